// Tests of timer_thread.cpp against real threads: fixed rate, overrun, the
// one-shot delay, cancel and stop (from outside and from the callback),
// release, the start log lines, and the sleep computation with its wrap and
// clock-failure cases. Intervals are short to keep the suite fast. A busy
// machine only ever delays a thread, so timing checks are lower bounds,
// counts compared with a reference timer, or bounds far from the wrong
// answer; an ended thread is waited for, not slept past.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
    int callback_ms = 0;            // how long each call takes
    std::vector<int> durations_ms;  // per call, in place of callback_ms (last one repeats)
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
    int duration_ms = r->callback_ms;
    if (!r->durations_ms.empty())
        duration_ms = r->durations_ms[std::min<size_t>(call, r->durations_ms.size()) - 1];
    if (duration_ms > 0) std::this_thread::sleep_for(milliseconds(duration_ms));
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

// The id of the timer thread named name, from its "is running" log line;
// 0 until that line is logged.
int32_t logged_thread_id(const LogCapture &sink, const std::string &name) {
    const std::string prefix = "thread_loop: '" + name + "' is running on thread ";
    for (const std::string &text : sink.texts_starting(prefix))
        return static_cast<int32_t>(std::stol(text.substr(prefix.size())));
    return 0;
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

// A reference timer of the given period whose callback takes no time sets
// the pace: a fixed-rate timer of the same period keeps up with it whatever
// its callback takes below the period, and an overrunning one (callback
// longer than its period) keeps up with a reference of the callback's
// length, since each call follows the last at once. Sleeping the whole
// interval after each call would lose a third of the calls in either case.
// Load delays both timers alike, so only their counts are compared.
TEST(TimerThread, FixedRateAndOverrun) {
    struct Case {
        int interval_ms, callback_ms, reference_ms;
    };
    const Case cases[] = {
        {100, 60, 100},  // sleeps interval - elapsed: 40 ms
        {40, 120, 120},  // overran: called again at once, no sleep
    };
    const int kReferenceCalls = 20;  // 19 periods
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.interval_ms << " ms timer, " << c.callback_ms << " ms callback");
        Recorder reference, r;
        r.callback_ms = c.callback_ms;
        timer_thread *pace = timer_thread_start(c.reference_ms, record_call, &reference, "pace");
        ASSERT_NE(pace, nullptr);
        timer_thread *timer = timer_thread_start(c.interval_ms, record_call, &r, "rate");
        ASSERT_NE(timer, nullptr);
        const bool paced =
            wait_for([&] { return reference.calls >= kReferenceCalls; }, milliseconds(60000));
        timer_thread_stop(timer);
        timer_thread_stop(pace);
        ASSERT_TRUE(paced);
        // Keeping pace gives about 20 calls; the whole interval after each
        // call gives 13 (100 + 60 ms) or 15 (120 + 40 ms).
        EXPECT_GE(r.calls, kReferenceCalls - 3);
        // And it never runs ahead of its period: sleeps are never short.
        auto starts = r.start_times();
        ASSERT_GE(starts.size(), 2u);
        const long period_ms = std::max(c.interval_ms, c.callback_ms);
        EXPECT_GE(ms_between(starts.front(), starts.back()),
                  static_cast<long>(starts.size() - 1) * period_ms - 20);
    }
}

// A call that overran several periods is followed at once by the next, and
// the calls after that are a whole period apart again: missed periods are
// not made up by calls in a row.
TEST(TimerThread, OverrunIsNotCaughtUp) {
    Recorder r;
    r.durations_ms = {450, 0};  // the first call spans four and a half periods
    timer_thread *timer = timer_thread_start(100, record_call, &r, "overrun");
    ASSERT_NE(timer, nullptr);
    const bool called = wait_for([&] { return r.calls >= 5; }, milliseconds(30000));
    timer_thread_stop(timer);
    ASSERT_TRUE(called);
    auto starts = r.start_times();
    ASSERT_GE(starts.size(), 5u);
    EXPECT_GE(ms_between(starts[0], starts[1]), 450);
    for (size_t i = 2; i < starts.size(); ++i)
        EXPECT_GE(ms_between(starts[i - 1], starts[i]), 90) << "call " << i + 1;
}

TEST(TimerThread, OneShotCallsOnceAfterDelayAndLaterCancelIsHarmless) {
    Recorder r;
    const auto started = Clock::now();
    timer_thread *timer = one_shot_thread_start(80, record_call, &r, "once");
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(wait_for([&] { return r.calls == 1; }, milliseconds(10000)));
    EXPECT_GE(ms_between(started, r.start_times().at(0)), 78);
    ASSERT_TRUE(wait_for([&] { return thread_gone(r.tid); }, milliseconds(10000)))
        << "one-shot thread did not end";
    EXPECT_EQ(r.calls, 1);
    timer_thread_cancel(timer);  // thread already ended: only releases the record
}

// Cancelled or stopped while it waits out a one-minute delay: neither waits
// for the delay, and the thread ends without a call.
TEST(TimerThread, OneShotCancelledDuringDelayNeverCalls) {
    for (bool use_stop : {false, true}) {
        SCOPED_TRACE(use_stop ? "stop" : "cancel");
        LogCapture sink;
        Recorder r;
        timer_thread *timer = one_shot_thread_start(60000, record_call, &r, "never");
        ASSERT_NE(timer, nullptr);
        int32_t tid = 0;
        ASSERT_TRUE(wait_for([&] { return (tid = logged_thread_id(sink, "never")) != 0; },
                             milliseconds(10000)));
        const auto before = Clock::now();
        if (use_stop) {
            timer_thread_stop(timer);
        } else {
            timer_thread_cancel(timer);
        }
        EXPECT_LT(ms_between(before, Clock::now()), 30000) << "waited for the delay";
        ASSERT_TRUE(wait_for([&] { return thread_gone(tid); }, milliseconds(30000)))
            << "the cancelled thread did not end";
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
        ASSERT_TRUE(wait_for([&] { return r.calls == 2; }, milliseconds(10000)));
        ASSERT_TRUE(wait_for([&] { return thread_gone(r.tid); }, milliseconds(10000)))
            << "timer thread did not end";
        EXPECT_EQ(r.calls, 2);
    }
}

TEST(TimerThread, StopWakesSleepingTimerAndWaitsForRunningCallback) {
    Recorder sleeping;
    timer_thread *slow = timer_thread_start(60000, record_call, &sleeping, "one-minute");
    ASSERT_NE(slow, nullptr);
    ASSERT_TRUE(wait_for([&] { return sleeping.calls == 1; }, milliseconds(10000)));
    auto before = Clock::now();
    timer_thread_stop(slow);
    EXPECT_LT(ms_between(before, Clock::now()), 30000) << "stop waited out the sleep";
    // The joined thread is still finishing its exit in the kernel for a
    // moment; it must be gone soon, never left sleeping for its minute.
    EXPECT_TRUE(wait_for([&] { return thread_gone(sleeping.tid); }, milliseconds(10000)))
        << "the woken timer thread did not end";

    Recorder busy;
    busy.callback_ms = 150;
    timer_thread *timer = timer_thread_start(50, record_call, &busy, "busy");
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(wait_for([&] { return busy.in_callback.load(); }, milliseconds(10000)));
    timer_thread_stop(timer);
    EXPECT_FALSE(busy.in_callback) << "stop returned while the callback ran";
    EXPECT_EQ(busy.calls, 1);
}

TEST(TimerThread, ReleaseKeepsTimerRunning) {
    // The timer outlives the test (it runs until the process ends), so its
    // recorder is never destroyed.
    static Recorder *const r = new Recorder;
    timer_thread *timer = timer_thread_start(20, record_call, r, "released");
    ASSERT_NE(timer, nullptr);
    timer_thread_release(timer);
    ASSERT_TRUE(wait_for([&] { return r->calls >= 2; }, milliseconds(10000)));
    const int seen = r->calls;
    EXPECT_TRUE(wait_for([&] { return r->calls >= seen + 3; }, milliseconds(10000)));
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

// get_usec between two readings of the same monotonic clock: at least the
// 20 ms slept, at most what the outer readings saw.
TEST(GetUsec, FollowsMonotonicClock) {
    const auto outer_start = Clock::now();
    uint32_t a = get_usec();
    std::this_thread::sleep_for(milliseconds(20));
    uint32_t b = get_usec();
    const auto outer_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - outer_start).count();
    ASSERT_NE(a, 0u);
    if (b > a) {  // skip the rare wrap
        EXPECT_GE(b - a, 19000u);
        EXPECT_LE(b - a, static_cast<uint64_t>(outer_us) + 1);
    }
}

}  // namespace
