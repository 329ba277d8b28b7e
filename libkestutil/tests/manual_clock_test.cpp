// Tests of manual_clock.cpp with real timer threads: periodic and one-shot
// timers on the manual clock call exactly when the clock reaches their
// times, in order; a callback's own time (the clock moved inside it) is
// taken off the sleep; cancel and stop reach a timer asleep on the clock;
// advance reports a timer that stays busy; timers started while the clock
// is off ignore it, and turning it off hands sleepers back to the real
// clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kestutil_private.h"
#include "test_support.h"

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kBoundMs = 10000;  // real time any step may take on a busy machine

// The calls of every timer of a test, in the order they happened.
struct Calls {
    std::mutex lock;
    std::vector<std::string> order;

    void add(const std::string &name) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(name);
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> guard(lock);
        return order;
    }
    size_t count() { return seen().size(); }
};

// One timer's callback: its name, the manual time its n-th call takes
// (the clock is moved inside the call), and an optional gate that holds
// calls from the given one on until opened.
struct Recorder {
    Recorder(Calls *c, const char *n) : calls(c), name(n) {}

    Calls *calls;
    std::string name;
    int slow_call = 0;  // 1-based; 0: none
    uint32_t slow_ms = 0;
    int gated_from = 0;  // 1-based; 0: never held
    std::mutex gate_lock;
    std::condition_variable gate;
    bool open = false;
    std::atomic<bool> held{false};
    int made = 0;  // only the timer's thread touches it

    void release() {
        std::lock_guard<std::mutex> guard(gate_lock);
        open = true;
        gate.notify_all();
    }
};

void record(void *arg) {
    auto *r = static_cast<Recorder *>(arg);
    ++r->made;
    r->calls->add(r->name);
    if (r->made == r->slow_call) kest_manual_clock_advance(r->slow_ms, 0);
    if (r->gated_from != 0 && r->made >= r->gated_from) {
        std::unique_lock<std::mutex> hold(r->gate_lock);
        r->held = true;
        r->gate.wait(hold, [r] { return r->open; });
        r->held = false;
    }
}

class ManualClockTest : public ::testing::Test {
  protected:
    void SetUp() override { kest_set_manual_clock(1); }
    void TearDown() override { kest_set_manual_clock(0); }

    Calls calls_;
};

TEST_F(ManualClockTest, PeriodicTimersCallAtEachPeriodInOrder) {
    Recorder fast(&calls_, "2s"), slow(&calls_, "5s");
    timer_thread *a = timer_thread_start(2000, record, &fast, "two seconds");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(kest_manual_clock_wait_idle(kBoundMs), 1);
    timer_thread *b = timer_thread_start(5000, record, &slow, "five seconds");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(kest_manual_clock_wait_idle(kBoundMs), 1);
    // Both call at once when started, then once per period.
    EXPECT_EQ(calls_.seen(), (std::vector<std::string>{"2s", "5s"}));

    ASSERT_EQ(kest_manual_clock_advance(1999, kBoundMs), 1);
    EXPECT_EQ(calls_.count(), 2u);
    ASSERT_EQ(kest_manual_clock_advance(1, kBoundMs), 1);
    EXPECT_EQ(calls_.count(), 3u);
    // From 2 s to 9 s: 4 s, 5 s, 6 s and 8 s, each its own step.
    ASSERT_EQ(kest_manual_clock_advance(7000, kBoundMs), 1);
    EXPECT_EQ(calls_.seen(), (std::vector<std::string>{"2s", "5s", "2s", "2s", "5s", "2s", "2s"}));

    timer_thread_stop(a);
    timer_thread_stop(b);
    ASSERT_EQ(kest_manual_clock_advance(60000, kBoundMs), 1);
    EXPECT_EQ(calls_.count(), 7u) << "a stopped timer makes no further call";
}

TEST_F(ManualClockTest, CallbackTimeIsTakenOffTheSleepAndAnOverrunCallsAgainAtOnce) {
    struct Case {
        const char *what;
        uint32_t call_ms;      // manual time the first call takes
        size_t calls_at_once;  // calls made before the clock moves again
        uint32_t next_ms;      // from then on, until the next call
    };
    const Case cases[] = {
        {"300 ms call in a 1000 ms period", 300, 1, 700},
        {"1200 ms call in a 1000 ms period", 1200, 2, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Calls calls;
        Recorder r(&calls, "t");
        r.slow_call = 1;
        r.slow_ms = c.call_ms;
        timer_thread *timer = timer_thread_start(1000, record, &r, "rate");
        ASSERT_NE(timer, nullptr);
        ASSERT_EQ(kest_manual_clock_wait_idle(kBoundMs), 1);
        EXPECT_EQ(calls.count(), c.calls_at_once);
        ASSERT_EQ(kest_manual_clock_advance(c.next_ms - 1, kBoundMs), 1);
        EXPECT_EQ(calls.count(), c.calls_at_once);
        ASSERT_EQ(kest_manual_clock_advance(1, kBoundMs), 1);
        EXPECT_EQ(calls.count(), c.calls_at_once + 1);
        timer_thread_stop(timer);
    }
}

TEST_F(ManualClockTest, OneShotCallsAtItsDelayOnlyUnlessCancelledBefore) {
    Recorder once(&calls_, "once");
    timer_thread *timer = one_shot_thread_start(10000, record, &once, "delayed");
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(kest_manual_clock_advance(9999, kBoundMs), 1);
    EXPECT_EQ(calls_.count(), 0u);
    ASSERT_EQ(kest_manual_clock_advance(1, kBoundMs), 1);  // idle: its thread has left
    EXPECT_EQ(calls_.count(), 1u);
    ASSERT_EQ(kest_manual_clock_advance(20000, kBoundMs), 1);
    EXPECT_EQ(calls_.count(), 1u);
    timer_thread_cancel(timer);  // already ended: only releases the record

    // Cancelled 5 s into its delay, and stopped while asleep: stop returns
    // with the clock where it is, and neither ever calls.
    Recorder never(&calls_, "never");
    timer_thread *cancelled = one_shot_thread_start(10000, record, &never, "cancelled");
    timer_thread *stopped = one_shot_thread_start(10000, record, &never, "stopped");
    ASSERT_NE(cancelled, nullptr);
    ASSERT_NE(stopped, nullptr);
    ASSERT_EQ(kest_manual_clock_advance(5000, kBoundMs), 1);
    timer_thread_cancel(cancelled);
    timer_thread_stop(stopped);
    ASSERT_EQ(kest_manual_clock_advance(20000, kBoundMs), 1);
    EXPECT_EQ(calls_.count(), 1u);
}

TEST_F(ManualClockTest, AdvanceReportsATimerThatStaysBusy) {
    Recorder r(&calls_, "held");
    r.gated_from = 2;
    timer_thread *timer = timer_thread_start(1000, record, &r, "held");
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(kest_manual_clock_wait_idle(kBoundMs), 1);
    // Its second call is held: the step to 1 s cannot end idle.
    EXPECT_EQ(kest_manual_clock_advance(3000, 100), 0);
    ASSERT_TRUE(kest_test::wait_until([&] { return r.held.load(); }, milliseconds(kBoundMs)));
    EXPECT_EQ(kest_manual_clock_wait_idle(50), 0);
    r.release();
    ASSERT_EQ(kest_manual_clock_wait_idle(kBoundMs), 1);
    EXPECT_EQ(calls_.count(), 2u) << "the clock stood at 1 s";
    timer_thread_stop(timer);
}

TEST_F(ManualClockTest, OffTheClockTimersFollowTheRealClock) {
    // Started while the clock is off: the manual clock does not drive it.
    kest_set_manual_clock(0);
    EXPECT_EQ(kest_manual_clock_advance(1000, kBoundMs), 0) << "the clock is off";
    Recorder real(&calls_, "real");
    timer_thread *timer = timer_thread_start(600000, record, &real, "ten minutes");
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(kest_test::wait_until([&] { return calls_.count() == 1; }, milliseconds(kBoundMs)));
    kest_set_manual_clock(1);
    ASSERT_EQ(kest_manual_clock_advance(1200000, kBoundMs), 1);
    EXPECT_EQ(calls_.count(), 1u);
    timer_thread_stop(timer);

    // Asleep on the manual clock when it goes off: the rest of the delay
    // runs on the real clock.
    Recorder rest(&calls_, "rest");
    timer_thread *shot = one_shot_thread_start(400, record, &rest, "rest");
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(kest_manual_clock_advance(300, kBoundMs), 1);
    EXPECT_EQ(calls_.count(), 1u);
    kest_set_manual_clock(0);
    EXPECT_TRUE(kest_test::wait_until([&] { return calls_.count() == 2; }, milliseconds(kBoundMs)));
    timer_thread_stop(shot);
}

}  // namespace
