/*
 * manual_clock.cpp - the manual clock of libkestutil's timer threads, a test
 * seam.
 *
 * Off (the default), nothing here is used beyond one check at timer start:
 * timers measure their periods and delays on CLOCK_MONOTONIC. While a test
 * has the clock on, every timer started from then on is listed here and
 * sleeps on this clock instead, which stands still until the test moves it
 * with kest_manual_clock_advance. The list lets the test wait until every
 * listed timer is idle: asleep until a later time of the clock, or ended.
 *
 *   listed timer:  busy ──kest_manual_clock_sleep──> asleep
 *                  asleep ──clock reaches its deadline / cancel──> busy
 *                  busy ──kest_manual_clock_leave──> gone
 *
 * Advancing steps from deadline to deadline: it moves the clock to the
 * earliest one, waits until every timer is idle again, and goes on, so a
 * periodic timer makes every call that its period gives, in order. One
 * mutex guards the clock, the list and every listed sleeper's fields;
 * callers are the timer threads (timer_thread.cpp) and the test's thread.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kestutil_private.h"

namespace {

// Starts above zero: a reading of 0 means "clock unreadable" to the timers.
constexpr uint64_t kStartUsec = 1000000;
constexpr uint64_t kUsecPerMsec = 1000;

struct ManualClock {
    std::mutex mutex;
    std::condition_variable moved;    // the clock moved, went off, or a sleeper was cancelled
    std::condition_variable changed;  // a listed timer went to sleep or left
    bool on = false;
    uint64_t now_usec = kStartUsec;
    kest_clock_sleeper *listed = nullptr;
};

// Never destroyed: a released timer may still sleep while the process exits.
ManualClock &clock_state() {
    static ManualClock *const state = new ManualClock;
    return *state;
}

bool all_idle(const ManualClock &c) {
    for (const kest_clock_sleeper *s = c.listed; s != nullptr; s = s->next) {
        if (!s->asleep || s->cancelled || s->deadline_usec <= c.now_usec) return false;
    }
    return true;
}

bool wait_idle(ManualClock &c, std::unique_lock<std::mutex> &hold,
               std::chrono::steady_clock::time_point until) {
    return c.changed.wait_until(hold, until, [&c] { return all_idle(c); });
}

}  // namespace

extern "C" int kest_manual_clock_enlist(kest_clock_sleeper *sleeper) {
    ManualClock &c = clock_state();
    std::lock_guard<std::mutex> hold(c.mutex);
    if (!c.on) return 0;
    sleeper->asleep = 0;
    sleeper->cancelled = 0;
    sleeper->deadline_usec = 0;
    sleeper->next = c.listed;
    c.listed = sleeper;
    return 1;
}

extern "C" void kest_manual_clock_leave(kest_clock_sleeper *sleeper) {
    ManualClock &c = clock_state();
    std::lock_guard<std::mutex> hold(c.mutex);
    for (kest_clock_sleeper **at = &c.listed; *at != nullptr; at = &(*at)->next) {
        if (*at == sleeper) {
            *at = sleeper->next;
            break;
        }
    }
    c.changed.notify_all();
}

extern "C" uint64_t kest_manual_clock_sleep(kest_clock_sleeper *sleeper, uint64_t usec) {
    ManualClock &c = clock_state();
    std::unique_lock<std::mutex> hold(c.mutex);
    if (!c.on) return sleeper->cancelled ? 0 : usec;
    const uint64_t deadline = c.now_usec + usec;
    sleeper->deadline_usec = deadline;
    sleeper->asleep = 1;
    c.changed.notify_all();
    c.moved.wait(hold, [&] { return sleeper->cancelled || !c.on || c.now_usec >= deadline; });
    sleeper->asleep = 0;
    if (sleeper->cancelled || c.now_usec >= deadline) return 0;
    return deadline - c.now_usec;  // the clock went off: the rest on the real clock
}

extern "C" void kest_manual_clock_cancel(kest_clock_sleeper *sleeper) {
    ManualClock &c = clock_state();
    std::lock_guard<std::mutex> hold(c.mutex);
    sleeper->cancelled = 1;
    c.moved.notify_all();
}

extern "C" uint32_t kest_manual_clock_usec(void) {
    ManualClock &c = clock_state();
    std::lock_guard<std::mutex> hold(c.mutex);
    return static_cast<uint32_t>(c.now_usec);  // wraps as get_usec does
}

extern "C" void kest_set_manual_clock(int on) {
    ManualClock &c = clock_state();
    std::lock_guard<std::mutex> hold(c.mutex);
    c.on = on != 0;
    c.moved.notify_all();
}

extern "C" int kest_manual_clock_advance(uint32_t ms, uint32_t bound_ms) {
    ManualClock &c = clock_state();
    std::unique_lock<std::mutex> hold(c.mutex);
    if (!c.on) return 0;
    const uint64_t target = c.now_usec + static_cast<uint64_t>(ms) * kUsecPerMsec;
    if (bound_ms == 0) {
        c.now_usec = target;
        c.moved.notify_all();
        return 1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    for (;;) {
        if (!wait_idle(c, hold, until)) return 0;
        if (c.now_usec >= target) return 1;
        uint64_t next = target;
        for (const kest_clock_sleeper *s = c.listed; s != nullptr; s = s->next) {
            if (s->deadline_usec < next) next = s->deadline_usec;  // all are asleep, due later
        }
        c.now_usec = next;
        c.moved.notify_all();
    }
}

extern "C" int kest_manual_clock_wait_idle(uint32_t bound_ms) {
    ManualClock &c = clock_state();
    std::unique_lock<std::mutex> hold(c.mutex);
    return wait_idle(c, hold,
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms))
               ? 1
               : 0;
}
