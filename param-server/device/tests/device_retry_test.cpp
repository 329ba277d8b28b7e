// device_retry_test.cpp - the update pass's retry of the intents a write
// left open, with a resume hook of the test's own in a copy of the Qrz
// family's descriptor, over a real store and the simulated controller: how
// often the hook is called for a row, what the pass logs of it and what
// stays in the store; and the resume's pause, which in the retry lets
// another thread have the device and ends on a stop.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device.h"
#include "device_lifecycle.h"
#include "device_test_support.h"
#include "family_pause.h"

namespace {

using devtest::QrzRig;

const char kKind[] = "test-resume";
const uint16_t kRegister = 300;

// What the hook does at each call.
enum class Hook {
    write_then_fail,  // writes kRegister, fails when the write failed
    clear_then_fail,  // clears its row, then fails without a write
    fail,             // fails with nothing refused (as after a lost read)
    pause_long,       // one resume pause of a minute, then fails
};

Hook g_hook = Hook::write_then_fail;
std::atomic<int> g_calls{0};
std::atomic<bool> g_in_pause{false};
std::atomic<int> g_pause_result{-1};

device_error_t test_resume(device_t *dev, const ls_intent_t *intent) {
    if (strcmp(intent->kind, kKind) != 0) return DEVICE_ERR_NOT_FOUND;
    g_calls++;
    switch (g_hook) {
        case Hook::write_then_fail:
            return bic_write_register_normal(dev->bic, kRegister, 1) == BIC_OK ? DEVICE_OK
                                                                               : DEVICE_ERR_BIC;
        case Hook::clear_then_fail:
            device_clear_intent(dev, kKind);
            return DEVICE_ERR_BIC;
        case Hook::fail:
            return DEVICE_ERR_BIC;
        case Hook::pause_long:
            g_in_pause = true;
            g_pause_result = (int)family_pause_resume(dev, 60000);
            g_in_pause = false;
            return DEVICE_ERR_BIC;
    }
    return DEVICE_ERR_BIC;
}

class RetryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_ = std::make_unique<QrzRig>();
        dev_ = rig_->create();
        ASSERT_NE(nullptr, dev_);
        family_ = *dev_->family;
        family_.resume_intent = test_resume;
        dev_->family = &family_;
        fast_ = {{100, 100, 0}};
        dev_->fast_ranges = fast_.data();
        dev_->fast_range_count = 1;
        dev_->slow_range_count = 0;
        g_calls = 0;
        g_hook = Hook::write_then_fail;
    }

    // A write leaves its row open (a save made outside the pass).
    void save_row() { ASSERT_EQ(DEVICE_OK, device_save_intent(dev_, kKind, NULL, 0, true)); }

    bool row_present() {
        ls_intent_t **rows = nullptr;
        EXPECT_EQ(LS_OK, ls_get_intents(rig_->ls(), &rows));
        bool present = false;
        for (ls_intent_t **p = rows; p != nullptr && *p != nullptr; p++)
            present = present || strcmp((*p)->kind, kKind) == 0;
        ls_free_intents(rows);
        return present;
    }

    void passes(int n) {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(DEVICE_OK, device_load_parameters(dev_, false, &stop_));
    }

    std::unique_ptr<QrzRig> rig_;
    device_t *dev_ = nullptr;
    device_family_t family_{};
    std::vector<address_range_t> fast_;
    volatile sig_atomic_t stop_ = 0;
};

int lines_with(const std::vector<std::string> &lines, const std::string &part) {
    int n = 0;
    for (const std::string &line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

struct Ending {
    const char *what;
    Hook hook;
    const char *fault;  // the simulator's, for the hook's write
    int calls;          // in six passes
    int still_open;     // "still open" lines
    bool row_kept;
};

void PrintTo(const Ending &c, std::ostream *os) { *os << c.what; }

const Ending endings[] = {
    // Refused by the controller: no second call.
    {"refused", Hook::write_then_fail, "exception 300-300 3", 1, 0, true},
    // Of unknown outcome each time: tried twice, then given up.
    {"unknown_outcome", Hook::write_then_fail, "write-fault 300 1 lose 100", 2, 1, true},
    // Failed with nothing refused: tried once more.
    {"not_refused", Hook::fail, nullptr, 2, 1, true},
    // The hook ended the row itself and reports a failure.
    {"cleared_by_the_hook", Hook::clear_then_fail, nullptr, 1, 0, false},
};

class RetryEnding : public RetryTest, public ::testing::WithParamInterface<Ending> {};

// A row whose hook fails is called at most twice (once when nothing of
// unknown outcome happened), logged once as left for the next start and
// kept; "still open" is said only of a row that is tried again.
TEST_P(RetryEnding, FailedRowIsTriedAtMostTwiceAndLoggedOnce) {
    const Ending &c = GetParam();
    g_hook = c.hook;
    if (c.fault != nullptr) rig_->sim().control(c.fault);
    save_row();
    devtest::LogCapture log;
    passes(6);
    EXPECT_EQ(c.calls, g_calls.load());
    auto lines = log.texts();
    EXPECT_EQ(c.still_open, lines_with(lines, "is still open"));
    EXPECT_EQ(c.row_kept ? 1 : 0, lines_with(lines, "left for the next start"));
    EXPECT_EQ(c.row_kept, row_present());
}

INSTANTIATE_TEST_SUITE_P(Hook, RetryEnding, ::testing::ValuesIn(endings),
                         kest_test::NameFromWhat());

// A row given up on and then saved again by a write is a new row: the pass
// tries it afresh, and ends it once the hook succeeds.
TEST_F(RetryTest, RowSavedAgainByAWriteIsTriedAfresh) {
    rig_->sim().control("exception 300-300 3");
    save_row();
    passes(3);
    ASSERT_EQ(1, g_calls.load());
    save_row();
    passes(3);
    EXPECT_EQ(2, g_calls.load());
    rig_->sim().control("exception clear");
    save_row();
    passes(3);
    EXPECT_EQ(3, g_calls.load());
    EXPECT_FALSE(row_present());
}

// The hook's pause in the retry: another thread takes the device within
// it, and a stop ends it at once; the row stays for the next start and the
// failure is not counted.
TEST_F(RetryTest, PauseInTheRetryLetsOthersInAndEndsOnAStop) {
    g_hook = Hook::pause_long;
    save_row();
    auto start = std::chrono::steady_clock::now();
    std::thread pass([&] { device_load_parameters(dev_, false, &stop_); });
    ASSERT_TRUE(kest_test::wait_until([] { return g_in_pause.load(); }, std::chrono::seconds(10)));
    ASSERT_EQ(DEVICE_OK, device_lock(dev_));  // a minute's wait otherwise
    EXPECT_TRUE(g_in_pause.load());
    __atomic_store_n(&stop_, 1, __ATOMIC_SEQ_CST);  // as the signal handler does
    EXPECT_EQ(DEVICE_OK, device_unlock(dev_));
    pass.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              10.0);
    EXPECT_EQ((int)FAMILY_PAUSE_STOPPED, g_pause_result.load());
    EXPECT_TRUE(row_present());
}

// Outside the retry the pause keeps the device: another thread cannot take
// it meanwhile.
TEST_F(RetryTest, PauseOutsideTheRetryKeepsTheDevice) {
    static std::atomic<bool> taken{false};
    static device_t *dev = nullptr;
    dev = dev_;
    taken = false;
    dev_->pause = [](unsigned) {
        std::thread other([] {
            if (pthread_mutex_trylock(&dev->mutex) == 0) {
                taken = true;
                pthread_mutex_unlock(&dev->mutex);
            }
        });
        other.join();
    };
    ASSERT_EQ(DEVICE_OK, device_lock(dev_));
    EXPECT_EQ(FAMILY_PAUSE_HELD, family_pause_resume(dev_, 3000));
    EXPECT_EQ(DEVICE_OK, device_unlock(dev_));
    EXPECT_FALSE(taken.load());
}

}  // namespace
