// Tests of timer_thread.cpp against real threads: fixed rate, overrun, the
// one-shot delay, cancel and stop (from outside and from the callback),
// release, the start log lines, and the sleep computation with its wrap and
// clock-failure cases. Intervals are short to keep the suite fast.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestutil_private.h"
#include "test_support.h"

using kest_test::LogCapture;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Shared with a timer's callback; records when each call started.
struct Recorder {
    int callback_ms = 0;  // how long each call takes
    enum SelfAction { kNone, kCancel, kStop } self_action = kNone;
    int self_action_at_call = 0;  // 1-based call that cancels or stops its own timer
    std::atomic<timer_thread *> handle{nullptr};
    std::atomic<int> calls{0};
    std::atomic<bool> in_callback{false};
    std::atomic<int32_t> tid{0};
    std::mutex lock;
    std::vector<Clock::time_point> starts;

    std::vector<Clock::time_point> start_times() {
        std::lock_guard<std::mutex> guard(lock);
        return starts;
    }
};

void record_call(void *arg) {
    auto *r = static_cast<Recorder *>(arg);
    r->in_callback = true;
    r->tid = get_thread_id();
    {
        std::lock_guard<std::mutex> guard(r->lock);
        r->starts.push_back(Clock::now());
    }
    int call = r->calls.load() + 1;
    if (r->callback_ms > 0) std::this_thread::sleep_for(milliseconds(r->callback_ms));
    if (r->self_action != Recorder::kNone && call == r->self_action_at_call) {
        timer_thread *self;
        while ((self = r->handle.load()) == nullptr) std::this_thread::sleep_for(milliseconds(1));
        if (r->self_action == Recorder::kCancel) {
            timer_thread_cancel(self);
        } else {
            timer_thread_stop(self);
        }
    }
    r->in_callback = false;
    r->calls = call;
}

bool wait_for(const std::function<bool()> &done, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// True once the thread has exited: its task entry is gone or dead (zombie
// or dead state).
bool thread_gone(int32_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return true;
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size()) return true;
    const char state = text[paren + 2];
    return state == 'Z' || state == 'X' || state == 'x';
}

long ms_between(Clock::time_point a, Clock::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(b - a).count());
}

TEST(TimerThread, FixedRateAndOverrun) {
    struct Case {
        int interval_ms, callback_ms;
        long min_gap_ms, max_gap_ms;  // between starts of consecutive calls
    };
    const Case cases[] = {
        {200, 100, 180, 260},  // sleeps interval - elapsed, not the whole interval
        {60, 120, 115, 170},   // overran: called again at once, no catching up
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.interval_ms << " ms timer, " << c.callback_ms << " ms callback");
        Recorder r;
        r.callback_ms = c.callback_ms;
        timer_thread *timer = timer_thread_start(c.interval_ms, record_call, &r, "rate");
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(wait_for([&] { return r.calls >= 4; }, milliseconds(3000)));
        timer_thread_stop(timer);
        auto starts = r.start_times();
        ASSERT_GE(starts.size(), 4u);
        for (size_t i = 1; i < starts.size(); ++i) {
            long gap = ms_between(starts[i - 1], starts[i]);
            EXPECT_GE(gap, c.min_gap_ms) << "call " << i;
            EXPECT_LE(gap, c.max_gap_ms) << "call " << i;
        }
    }
}

TEST(TimerThread, OneShotCallsOnceAfterDelayAndLaterCancelIsHarmless) {
    Recorder r;
    const auto started = Clock::now();
    timer_thread *timer = one_shot_thread_start(80, record_call, &r, "once");
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(wait_for([&] { return r.calls == 1; }, milliseconds(2000)));
    EXPECT_GE(ms_between(started, r.start_times().at(0)), 78);
    ASSERT_TRUE(wait_for([&] { return thread_gone(r.tid); }, milliseconds(2000)))
        << "one-shot thread did not end";
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(r.calls, 1);
    timer_thread_cancel(timer);  // thread already ended: only releases the record
}

TEST(TimerThread, OneShotCancelledDuringDelayNeverCalls) {
    for (bool use_stop : {false, true}) {
        SCOPED_TRACE(use_stop ? "stop" : "cancel");
        Recorder r;
        timer_thread *timer = one_shot_thread_start(300, record_call, &r, "never");
        ASSERT_NE(timer, nullptr);
        std::this_thread::sleep_for(milliseconds(50));
        const auto before = Clock::now();
        if (use_stop) {
            timer_thread_stop(timer);
            EXPECT_LT(ms_between(before, Clock::now()), 150) << "stop must wake the sleeper";
        } else {
            timer_thread_cancel(timer);
            EXPECT_LT(ms_between(before, Clock::now()), 50) << "cancel returns at once";
        }
        std::this_thread::sleep_for(milliseconds(400));
        EXPECT_EQ(r.calls, 0);
    }
}

TEST(TimerThread, CallbackEndsItsOwnTimer) {
    for (auto action : {Recorder::kCancel, Recorder::kStop}) {
        SCOPED_TRACE(action == Recorder::kCancel ? "cancel" : "stop");
        Recorder r;
        r.self_action = action;
        r.self_action_at_call = 2;
        timer_thread *timer = timer_thread_start(30, record_call, &r, "self");
        ASSERT_NE(timer, nullptr);
        r.handle = timer;  // the caller hands its handle to the callback
        ASSERT_TRUE(wait_for([&] { return r.calls == 2; }, milliseconds(2000)));
        ASSERT_TRUE(wait_for([&] { return thread_gone(r.tid); }, milliseconds(2000)))
            << "timer thread did not end";
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(r.calls, 2);
    }
}

TEST(TimerThread, StopWakesSleepingTimerAndWaitsForRunningCallback) {
    Recorder sleeping;
    timer_thread *slow = timer_thread_start(10000, record_call, &sleeping, "ten-seconds");
    ASSERT_NE(slow, nullptr);
    ASSERT_TRUE(wait_for([&] { return sleeping.calls == 1; }, milliseconds(2000)));
    auto before = Clock::now();
    timer_thread_stop(slow);
    EXPECT_LT(ms_between(before, Clock::now()), 200);
    // The joined thread is still finishing its exit in the kernel for a
    // moment; it must be gone soon, never left sleeping for its ten seconds.
    EXPECT_TRUE(wait_for([&] { return thread_gone(sleeping.tid); }, milliseconds(1000)))
        << "the woken timer thread did not end";

    Recorder busy;
    busy.callback_ms = 150;
    timer_thread *timer = timer_thread_start(50, record_call, &busy, "busy");
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(wait_for([&] { return busy.in_callback.load(); }, milliseconds(2000)));
    timer_thread_stop(timer);
    EXPECT_FALSE(busy.in_callback) << "stop returned while the callback ran";
    const int calls = busy.calls;
    EXPECT_EQ(calls, 1);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(busy.calls, calls);
}

TEST(TimerThread, ReleaseKeepsTimerRunning) {
    // The timer outlives the test (it runs until the process ends), so its
    // recorder is never destroyed.
    static Recorder *const r = new Recorder;
    timer_thread *timer = timer_thread_start(20, record_call, r, "released");
    ASSERT_NE(timer, nullptr);
    timer_thread_release(timer);
    ASSERT_TRUE(wait_for([&] { return r->calls >= 2; }, milliseconds(2000)));
    const int seen = r->calls;
    EXPECT_TRUE(wait_for([&] { return r->calls >= seen + 3; }, milliseconds(2000)));
}

TEST(TimerThread, NullHandlesDoNothing) {
    timer_thread_cancel(nullptr);
    timer_thread_stop(nullptr);
    timer_thread_release(nullptr);
}

TEST(TimerThread, StartLogsCallerAndTimerThreads) {
    LogCapture sink;
    Recorder r;
    timer_thread *timer = timer_thread_start(50, record_call, &r, "snapshot");
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(wait_for([&] { return r.calls >= 1; }, milliseconds(2000)));
    timer_thread_stop(timer);
    const std::string starting = "_timer_thread_start: Thread " + std::to_string(get_thread_id()) +
                                 " is starting new timer thread 'snapshot' with 50 ms interval";
    const std::string running =
        "thread_loop: 'snapshot' is running on thread " + std::to_string(r.tid.load());
    auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(7, starting));
    EXPECT_EQ(lines[1], std::make_pair(7, running));
}

TEST(TimerThread, RefusesNegativeIntervalAndMissingCallback) {
    Recorder r;
    LogCapture sink;
    EXPECT_EQ(timer_thread_start(-1, record_call, &r, "negative"), nullptr);
    EXPECT_EQ(one_shot_thread_start(10, nullptr, &r, "no-callback"), nullptr);
    auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].first, 3);
    EXPECT_EQ(lines[3].first, 3);
}

TEST(GetSleepTimeUsec, Table) {
    struct Case {
        int32_t interval_ms;
        uint32_t start, end;
        uint64_t expected;
        bool logs;
    };
    const Case cases[] = {
        {1000, 1000, 301000, 700000, false},  // 300 ms call in a 1000 ms period
        {1000, 1000, 1201000, 0, false},      // overran
        {1000, 1000, 1001000, 0, false},      // exactly one period
        {1000, 5, 5, 1000000, false},
        {2147483647, 1, 1, 2147483647000ull, false},  // no 32-bit overflow
        {1000, 0, 500, 1000000, false},               // clock unreadable: full period
        {1000, 500, 0, 1000000, false},
        {1000, 4294967000u, 500, 0, true},  // counter wrapped during the call
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.interval_ms << " " << c.start << " " << c.end);
        LogCapture sink;
        EXPECT_EQ(get_sleep_time_usec(c.interval_ms, c.start, c.end), c.expected);
        auto lines = sink.lines();
        if (c.logs) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].first, 3);
            EXPECT_EQ(lines[0].second, "get_sleep_time_usec: Invalid start time " +
                                           std::to_string(c.start) + " or end time " +
                                           std::to_string(c.end));
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(GetUsec, FollowsMonotonicClock) {
    uint32_t a = get_usec();
    std::this_thread::sleep_for(milliseconds(20));
    uint32_t b = get_usec();
    ASSERT_NE(a, 0u);
    if (b > a) {  // skip the rare wrap
        EXPECT_GE(b - a, 19000u);
        EXPECT_LT(b - a, 1000000u);
    }
}

}  // namespace
