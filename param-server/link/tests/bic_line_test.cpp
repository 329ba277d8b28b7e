// Tests of the link staying in step with the controller: an answer owed to
// a request of a master that died (pending when the link opens), a foreign
// frame ahead of the right answer, and an answer that comes while the next
// request waits. Each time the next read must return its own registers,
// and no cached register may ever hold another register's value. The
// simulated controller's map gives every register a value of its own.
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "bic.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kFirst = 0x100;
constexpr uint32_t kLast = 0x13F;

// The map the simulator serves: register a holds 0xA000 + a.
std::map<uint32_t, uint16_t> served_map() {
    std::map<uint32_t, uint16_t> map;
    for (uint32_t a = kFirst; a <= kLast; a++) map[a] = static_cast<uint16_t>(0xA000 + a);
    return map;
}

std::string map_text() {
    std::string text;
    char line[32];
    for (const auto &entry : served_map()) {
        snprintf(line, sizeof line, "0x%04X 0x%04X\n", entry.first, entry.second);
        text += line;
    }
    return text;
}

class LineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        map_dir_ = std::make_unique<kest_test::TempDir>();
        map_path_ = kestsim::write_map(map_dir_->path(), map_text());
    }
    void TearDown() override { bic_close(bic_); }

    void start_sim(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--map", map_path_});
        sim_ = std::make_unique<kestsim::SimProcess>(std::move(extra));
    }
    void open_link(int timeout_ms) {
        ASSERT_EQ(bic_init(sim_->tty().c_str(), 1, 115200, 'N', 8, 1, timeout_ms, &bic_), BIC_OK);
    }

    // The registers first..last read through the cache, as the simulator
    // serves them or not.
    void expect_own_values(uint32_t first, uint32_t last) {
        for (uint32_t a = first; a <= last; a++) {
            uint16_t value = 0;
            ASSERT_EQ(bic_read_register(bic_, a, &value), BIC_OK) << "address " << a;
            EXPECT_EQ(value, served_map()[a]) << "address 0x" << std::hex << a;
        }
    }
    // Every cached register holds the value the simulator serves for it.
    void expect_cache_in_step() {
        struct Walk {
            std::map<uint32_t, uint16_t> map = served_map();
            std::vector<std::string> wrong;
        } walk;
        ASSERT_EQ(bic_cache_foreach(
                      bic_,
                      [](uint32_t address, uint16_t value, int, void *arg) {
                          Walk *w = static_cast<Walk *>(arg);
                          auto it = w->map.find(address);
                          if (it == w->map.end() || it->second != value) {
                              char text[64];
                              snprintf(text, sizeof text, "0x%04X holds 0x%04X", address, value);
                              w->wrong.push_back(text);
                          }
                          return 0;
                      },
                      &walk),
                  BIC_OK);
        EXPECT_TRUE(walk.wrong.empty()) << ::testing::PrintToString(walk.wrong);
    }

    std::unique_ptr<kest_test::TempDir> map_dir_;
    std::string map_path_;
    std::unique_ptr<kestsim::SimProcess> sim_;
    bic_t *bic_ = nullptr;
};

// A master of its own (plain libmodbus) sends a read of 0x100-0x103 and
// goes away without reading the answer, as a process killed in the middle
// of a transaction does. The link opened next must not take that answer
// for its own first read of the same size.
TEST_F(LineTest, AnswerOwedToADeadMasterIsNotTakenForTheFirstRead) {
    struct Case {
        const char *name;
        bool answer_already_there;  // else it comes after the link opened
    } cases[] = {{"answer on its way", false}, {"answer already on the line", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start_sim({"--delay-ms", "150"});
        modbus_t *dead = modbus_new_rtu(sim_->tty().c_str(), 115200, 'N', 8, 1);
        ASSERT_NE(dead, nullptr);
        ASSERT_EQ(modbus_connect(dead), 0);
        modbus_set_slave(dead, 1);
        const uint8_t read_100[] = {0x01, 0x03, 0x01, 0x00, 0x00, 0x04};
        ASSERT_GT(modbus_send_raw_request(dead, read_100, sizeof read_100), 0);
        ASSERT_TRUE(kest_test::wait_until([&] { return sim_->requests().size() == 1; },
                                          milliseconds(5000)));
        if (c.answer_already_there) {
            struct pollfd answer = {modbus_get_socket(dead), POLLIN, 0};
            ASSERT_EQ(poll(&answer, 1, 5000), 1) << "the answer never came";
        }
        modbus_close(dead);
        modbus_free(dead);

        open_link(500);
        EXPECT_EQ(bic_load_range_priority(bic_, 0x120, 0x123, BIC_PRIORITY_LOW), BIC_OK);
        expect_own_values(0x120, 0x123);
        expect_cache_in_step();
        bic_close(bic_);
        bic_ = nullptr;
        sim_.reset();
    }
}

// A frame that is not the answer (too long, for another slave, under
// another function, a broken CRC) comes first and the right answer 6 or
// 70 ms after it. A priority-2 read fails without retry; a priority-1 read
// is retried and gets its own registers. The next read of the same size
// gets its own registers either way.
TEST_F(LineTest, ForeignFrameThenTheAnswerKeepsTheNextReadInStep) {
    start_sim();
    open_link(300);
    const char *kinds[] = {"length", "slave", "function", "crc"};
    const unsigned gaps_ms[] = {6, 70};
    const bic_priority_t priorities[] = {BIC_PRIORITY_LOW, BIC_PRIORITY_NORMAL};
    uint32_t base = kFirst;
    for (const char *kind : kinds) {
        for (unsigned gap : gaps_ms) {
            for (bic_priority_t priority : priorities) {
                SCOPED_TRACE(std::string(kind) + " frame, answer " + std::to_string(gap) +
                             " ms later, priority " + std::to_string(priority));
                uint32_t first = base;
                uint32_t next = base + 4;
                base = base + 8 > kLast - 7 ? kFirst : base + 8;
                sim_->control("foreign-next " + std::string(kind) + " " + std::to_string(gap));
                bic_error_t rc = bic_load_range_priority(bic_, first, first + 3, priority);
                if (priority == BIC_PRIORITY_LOW) {
                    EXPECT_EQ(rc, BIC_ERR_MODBUS);
                } else {
                    EXPECT_EQ(rc, BIC_OK);
                    expect_own_values(first, first + 3);
                }
                EXPECT_EQ(bic_load_range_priority(bic_, next, next + 3, BIC_PRIORITY_LOW), BIC_OK);
                expect_own_values(next, next + 3);
                expect_cache_in_step();
            }
        }
    }
}

// The answer to one read comes so late that the next read (of another size)
// is waiting when it arrives; that read is not answered by it and fails
// (a low-priority read is not tried again), and the read after that, of
// the next read's size, gets its own registers. Time-outs of 2 s leave seconds between each arrival
// and the time-outs around it.
TEST_F(LineTest, AnswerThatComesDuringTheNextRequestIsNotTakenLater) {
    start_sim({"--delay-ms", "20"});  // each answer some way behind the one before
    constexpr int kTimeoutMs = 2000;
    open_link(kTimeoutMs);
    // The link times out at 2 s and sends the next read once the line has
    // been quiet for another 2 s; the late answer comes half-way through
    // that read's wait.
    sim_->control("late-next " + std::to_string(5 * kTimeoutMs / 2 - 20));
    EXPECT_EQ(bic_load_range_priority(bic_, 0x100, 0x103, BIC_PRIORITY_LOW), BIC_ERR_MODBUS);
    EXPECT_EQ(bic_load_range_priority(bic_, 0x110, 0x111, BIC_PRIORITY_LOW), BIC_ERR_MODBUS);
    EXPECT_EQ(bic_load_range_priority(bic_, 0x120, 0x121, BIC_PRIORITY_LOW), BIC_OK);
    expect_own_values(0x120, 0x121);
    EXPECT_EQ(bic_load_range_priority(bic_, 0x130, 0x131, BIC_PRIORITY_LOW), BIC_OK);
    expect_own_values(0x130, 0x131);
    expect_cache_in_step();
    auto seen = sim_->requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_GE(seen[1].t_ms - seen[0].t_ms, 2 * kTimeoutMs - 50)
        << "the next read went out before the line was quiet for an answer time";
}

}  // namespace
