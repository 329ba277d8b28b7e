// Tests of what a failed write leaves behind and of reads on a noisy line,
// against the simulated controller: a write whose outcome is unknown goes
// out once and is counted for its caller; a refused one is sent again; a
// stray octet ahead of an answer is not taken for the answer's start; an
// answer whose count octet noise hit costs no more than one frame's time.
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <memory>
#include <string>

#include "bic.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr uint32_t kFirst = 0x100;
constexpr uint32_t kLast = 0x11F;

uint16_t served(uint32_t address) { return static_cast<uint16_t>(0xB000 + address); }

class OutcomeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::make_unique<kest_test::TempDir>();
        std::string text;
        char line[32];
        for (uint32_t a = kFirst; a <= kLast; a++) {
            snprintf(line, sizeof line, "0x%04X 0x%04X\n", a, served(a));
            text += line;
        }
        sim_ = std::make_unique<kestsim::SimProcess>(
            std::vector<std::string>{"--map", kestsim::write_map(dir_->path(), text)});
        ASSERT_EQ(bic_init(sim_->tty().c_str(), 1, 115200, 'N', 8, 1, 300, &bic_), BIC_OK);
    }
    void TearDown() override { bic_close(bic_); }

    int writes_at(uint32_t address) {
        int n = 0;
        for (const kestsim::Request &r : sim_->requests())
            if ((r.function == 6 || r.function == 16) && r.address == address) n++;
        return n;
    }

    std::unique_ptr<kest_test::TempDir> dir_;
    std::unique_ptr<kestsim::SimProcess> sim_;
    bic_t *bic_ = nullptr;
    kest_test::LogCapture log_;
};

// A write that got no answer of its own (none, a garbled one, another
// slave's) may have been carried out, and so may one answered with
// exception 4 (server device failure) or 5 (acknowledge: taken, still being
// carried out): it goes out once, fails, the caller's count of unsure
// writes goes up and the log says it was not sent again. A write the
// controller refused (busy) was not carried out: it is sent again and
// succeeds. Its own answer behind a stray octet is its answer; behind a
// garbled frame that starts with the slave's address it is not.
TEST_F(OutcomeTest, WriteOfUnknownOutcomeGoesOutOnce) {
    struct Case {
        const char *what;
        const char *fault;
        bool range;  // function 16, else 6
        bic_error_t result;
        int sent;
        unsigned long unsure;
    } cases[] = {
        {"garbled answer first", "foreign-next crc 6", false, BIC_ERR_MODBUS, 1, 1},
        {"garbled answer first, range", "foreign-next crc 6", true, BIC_ERR_MODBUS, 1, 1},
        {"garbled answer right against it", "foreign-next crc 0", false, BIC_ERR_MODBUS, 1, 1},
        {"another slave's answer first", "foreign-next slave 6", false, BIC_ERR_MODBUS, 1, 1},
        {"no answer", "fail-next 1 none", true, BIC_ERR_MODBUS, 1, 1},
        {"refused as busy", "fail-next 1 6", false, BIC_OK, 2, 0},
        {"server device failure", "fail-next 1 4", false, BIC_ERR_MODBUS, 1, 1},
        {"server device failure, range", "fail-next 1 4", true, BIC_ERR_MODBUS, 1, 1},
        {"acknowledge", "fail-next 1 5", false, BIC_ERR_MODBUS, 1, 1},
        {"acknowledge, range", "fail-next 1 5", true, BIC_ERR_MODBUS, 1, 1},
        {"its answer right behind a stray octet", "foreign-next noise 0", false, BIC_OK, 1, 0},
        {"its answer right behind a stray octet, range", "foreign-next noise 0", true, BIC_OK, 1,
         0},
    };
    uint32_t address = kFirst;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim_->clear_log();
        log_.clear();
        sim_->control(c.fault);
        const unsigned long before = bic_unsure_writes();
        const uint16_t words[2] = {0x1234, 0x5678};
        bic_error_t rc = c.range ? bic_write_range_normal(bic_, address, 2, words)
                                 : bic_write_register_normal(bic_, address, words[0]);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(writes_at(address), c.sent);
        EXPECT_EQ(bic_unsure_writes() - before, c.unsure);
        EXPECT_EQ(log_.count_containing(LOG_WARNING,
                                        "the controller may have carried it out; "
                                        "not sent again"),
                  static_cast<int>(c.unsure))
            << log_.dump();
        // The next read gets its own registers.
        ASSERT_EQ(bic_load_range_priority(bic_, kLast - 3, kLast, BIC_PRIORITY_LOW), BIC_OK);
        for (uint32_t a = kLast - 3; a <= kLast; a++) {
            uint16_t value = 0;
            ASSERT_EQ(bic_read_register(bic_, a, &value), BIC_OK);
            EXPECT_EQ(value, served(a)) << "address 0x" << std::hex << a;
        }
        address += 4;
    }
}

// A stray octet ahead of an answer is line noise: 6 or 40 ms ahead (silence
// between them) or right against it, the read gets its answer, and an
// exception answer right behind one is that answer (a refusal, at once).
TEST_F(OutcomeTest, StrayOctetAheadOfTheAnswerIsNotItsStart) {
    struct Case {
        const char *gap_ms;
        bool refused;  // the read is answered with exception 2
    } cases[] = {{"6", false}, {"40", false}, {"0", false}, {"0", true}};
    uint32_t first = kFirst;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("stray octet ") + c.gap_ms + " ms ahead" +
                     (c.refused ? ", exception answer" : ""));
        if (c.refused)
            sim_->control("exception " + std::to_string(first) + "-" + std::to_string(first + 3) +
                          " 2");
        sim_->control(std::string("foreign-next noise ") + c.gap_ms);
        const auto start = std::chrono::steady_clock::now();
        bic_error_t rc = bic_load_range_priority(bic_, first, first + 3, BIC_PRIORITY_LOW);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        if (c.refused) {
            EXPECT_EQ(rc, BIC_ERR_MODBUS);
            EXPECT_STREQ(bic_get_error_string(bic_), modbus_strerror(EMBXILADD));
            EXPECT_LT(ms, 250) << "the refusal was not taken at once";
            sim_->control("exception clear");
        } else {
            EXPECT_EQ(rc, BIC_OK);
        }
        ASSERT_EQ(bic_load_range_priority(bic_, first + 4, first + 7, BIC_PRIORITY_LOW), BIC_OK);
        for (uint32_t a = c.refused ? first + 4 : first; a <= first + 7; a++) {
            uint16_t value = 0;
            ASSERT_EQ(bic_read_register(bic_, a, &value), BIC_OK);
            EXPECT_EQ(value, served(a)) << "address 0x" << std::hex << a;
        }
        first += 8;
    }
}

// The count octet of an answer hit by noise (0xF4: 244 more octets owed)
// on a line with a stray octet every 20 ms: the read ends as a broken
// answer within the answer time, the longest frame and the drain, not when
// 244 stray octets have come, and the next read is in step again.
TEST(NoisyLineTest, AnswerWithItsCountOctetHitEndsSoon) {
    kest_test::TempDir dir;
    std::string map;
    for (uint32_t a = kFirst; a <= kLast; a++)
        map += std::to_string(a) + " " + std::to_string(served(a)) + "\n";
    kestsim::SimProcess sim(
        {"--map", kestsim::write_map(dir.path(), map), "--noise-ms", "20", "--pace-baud", "9600"});
    bic_t *bic = nullptr;
    ASSERT_EQ(bic_init(sim.tty().c_str(), 1, 9600, 'N', 8, 2, 500, &bic), BIC_OK);
    for (uint32_t first : {kFirst, kFirst + 8}) {
        SCOPED_TRACE("read at 0x" + std::to_string(first));
        sim.control("hit-next " + std::to_string(first) + " 2 0xF4");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(bic_load_range_priority(bic, first, first + 3, BIC_PRIORITY_LOW), BIC_ERR_MODBUS);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        printf("read with its count octet hit: failed after %lld ms\n", static_cast<long long>(ms));
        // Answer time 500 ms, the longest frame at 9600 baud with 11 bits
        // 293 ms plus the 500 ms byte time-out, and the drain of 500 ms and
        // at most one frame after it, with room for a busy machine.
        EXPECT_LT(ms, 2500);
        EXPECT_STREQ(bic_get_error_string(bic), modbus_strerror(EMBBADCRC));
        ASSERT_EQ(bic_load_range_priority(bic, first + 4, first + 7, BIC_PRIORITY_LOW), BIC_OK);
        for (uint32_t a = first + 4; a <= first + 7; a++) {
            uint16_t value = 0;
            ASSERT_EQ(bic_read_register(bic, a, &value), BIC_OK);
            EXPECT_EQ(value, served(a));
        }
    }
    bic_close(bic);
}

}  // namespace
