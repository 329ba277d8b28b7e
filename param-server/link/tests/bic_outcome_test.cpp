// Tests of what a failed write leaves behind and of reads on a noisy line,
// against the simulated controller: a write whose outcome is unknown goes
// out once and is counted for its caller; a refused one is sent again; a
// stray octet ahead of an answer is not taken for the answer's start.
#include <gtest/gtest.h>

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
};

// A write that got no answer of its own (none, a garbled one, another
// slave's) may have been carried out: it goes out once, fails, and the
// caller's count of unsure writes goes up. A write the controller refused
// (busy) was not carried out: it is sent again and succeeds.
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
        {"another slave's answer first", "foreign-next slave 6", false, BIC_ERR_MODBUS, 1, 1},
        {"no answer", "fail-next 1 none", true, BIC_ERR_MODBUS, 1, 1},
        {"refused as busy", "fail-next 1 6", false, BIC_OK, 2, 0},
    };
    uint32_t address = kFirst;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim_->clear_log();
        sim_->control(c.fault);
        const unsigned long before = bic_unsure_writes();
        const uint16_t words[2] = {0x1234, 0x5678};
        bic_error_t rc = c.range ? bic_write_range_normal(bic_, address, 2, words)
                                 : bic_write_register_normal(bic_, address, words[0]);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(writes_at(address), c.sent);
        EXPECT_EQ(bic_unsure_writes() - before, c.unsure);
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

// A stray octet 6 ms ahead of an answer (silence between them) is line
// noise: the read gets its answer. One right against the answer spoils it:
// the read fails, and the next one is in step again.
TEST_F(OutcomeTest, StrayOctetAheadOfTheAnswerIsNotItsStart) {
    struct Case {
        const char *gap_ms;
        bic_error_t result;
    } cases[] = {{"6", BIC_OK}, {"40", BIC_OK}, {"0", BIC_ERR_MODBUS}};
    uint32_t first = kFirst;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("stray octet ") + c.gap_ms + " ms ahead");
        sim_->control(std::string("foreign-next noise ") + c.gap_ms);
        EXPECT_EQ(bic_load_range_priority(bic_, first, first + 3, BIC_PRIORITY_LOW), c.result);
        ASSERT_EQ(bic_load_range_priority(bic_, first + 4, first + 7, BIC_PRIORITY_LOW), BIC_OK);
        uint32_t from = c.result == BIC_OK ? first : first + 4;
        for (uint32_t a = from; a <= first + 7; a++) {
            uint16_t value = 0;
            ASSERT_EQ(bic_read_register(bic_, a, &value), BIC_OK);
            EXPECT_EQ(value, served(a)) << "address 0x" << std::hex << a;
        }
        first += 8;
    }
}

}  // namespace
