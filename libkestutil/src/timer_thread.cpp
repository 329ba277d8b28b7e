/*
 * timer_thread.cpp - periodic and one-shot timer threads of libkestutil.
 *
 * Each timer is one heap record and one thread. The record is shared by the
 * caller (through the handle) and by the thread, with an atomic count of two
 * owners; whoever lets go last frees it and reclaims the thread:
 *
 *   caller lets go last (thread already ended)  -> pthread_join, free
 *   thread lets go last (caller already let go) -> pthread_detach(self), free
 *   timer_thread_stop                           -> wake, pthread_join, free
 *
 * Thread body (thread_loop), a fixed-rate loop measured on CLOCK_MONOTONIC:
 *
 *   start ──one-shot──> sleep_usec(interval) ──┐
 *     │ periodic                                v
 *     └──────────────────────────────> cancel set? ──yes──> thread_let_go, end
 *                                          │ no
 *                                     fn(arg), timed by get_usec
 *                                          │ ──one-shot──> thread_let_go, end
 *                                          v
 *                  sleep_usec(get_sleep_time_usec(interval, start, end))
 *                                          └──> cancel set? ...
 *
 * cancel_and_wake (from timer_thread_cancel / timer_thread_stop) sets the
 * flag and wakes sleep_usec: a sleeping timer goes straight to the check and
 * ends; a running callback finishes first and is not called again.
 *
 * Sleeps are timed waits on a condition variable, so cancel and stop wake a
 * sleeping timer at once. The callback runs on the timer's thread and must
 * take the locks of what it touches; it may cancel its own timer.
 *
 * A timer started while the manual clock is on (manual_clock.cpp, a test
 * seam) reads that clock instead of get_usec and sleeps on it; cancel wakes
 * it there too.
 */
#include <assert.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "kestutil_private.h"

struct timer_thread {
    pthread_t thread;
    void *arg;
    int32_t interval_ms;
    timer_thread_fn fn;
    std::atomic<uint8_t> cancel{0};
    const char *name;
    uint8_t one_shot;

    std::atomic<int> owners{2};   // the caller's handle and the thread
    std::atomic<int32_t> tid{0};  // kernel id of the timer's thread once running
    pthread_mutex_t lock;
    pthread_cond_t wake;  // timed on CLOCK_MONOTONIC

    bool manual = false;  // on the manual clock; fixed before the thread starts
    kest_clock_sleeper sleeper{};
};

namespace {

constexpr uint64_t kUsecPerMsec = 1000;
constexpr uint64_t kNsecPerSec = 1000000000;

void destroy(timer_thread *timer) {
    pthread_cond_destroy(&timer->wake);
    pthread_mutex_destroy(&timer->lock);
    delete timer;
}

// Sets the cancel flag and wakes the thread if it sleeps. The flag is set
// before the lock is taken, and the sleeper tests it under the lock before
// each wait, so the wake-up cannot be lost.
void cancel_and_wake(timer_thread *timer) {
    timer->cancel.store(1);
    pthread_mutex_lock(&timer->lock);
    pthread_cond_broadcast(&timer->wake);
    pthread_mutex_unlock(&timer->lock);
    if (timer->manual) kest_manual_clock_cancel(&timer->sleeper);
}

// The caller gives up its handle; the last owner reclaims thread and record.
void caller_let_go(timer_thread *timer) {
    if (timer->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pthread_join(timer->thread, nullptr);
        destroy(timer);
    }
}

void thread_let_go(timer_thread *timer) {
    if (timer->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pthread_detach(pthread_self());
        destroy(timer);
    }
}

// Sleeps usec microseconds or until the timer is cancelled.
void sleep_usec(timer_thread *timer, uint64_t usec) {
    if (usec > 0 && timer->manual) usec = kest_manual_clock_sleep(&timer->sleeper, usec);
    if (usec == 0) return;
    struct timespec deadline;
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        // No clock for a deadline: sleep in short steps, still honouring cancel.
        for (uint64_t left = usec; left > 0 && timer->cancel.load() == 0;) {
            uint64_t step = left < 10000 ? left : 10000;
            usleep(static_cast<useconds_t>(step));
            left -= step;
        }
        return;
    }
    uint64_t nsec = static_cast<uint64_t>(deadline.tv_nsec) + (usec % 1000000) * 1000;
    deadline.tv_sec += static_cast<time_t>(usec / 1000000 + nsec / kNsecPerSec);
    deadline.tv_nsec = static_cast<long>(nsec % kNsecPerSec);

    pthread_mutex_lock(&timer->lock);
    while (timer->cancel.load() == 0) {
        if (pthread_cond_timedwait(&timer->wake, &timer->lock, &deadline) == ETIMEDOUT) break;
    }
    pthread_mutex_unlock(&timer->lock);
}

uint32_t now_usec(const timer_thread *timer) {
    return timer->manual ? kest_manual_clock_usec() : get_usec();
}

void *thread_loop(void *data) {
    timer_thread *timer = static_cast<timer_thread *>(data);
    timer->tid.store(get_thread_id());
    log_message(7, "%s: '%s' is running on thread %ld", "thread_loop", timer->name,
                static_cast<long>(get_thread_id()));
    if (timer->one_shot) {
        sleep_usec(timer, static_cast<uint64_t>(timer->interval_ms) * kUsecPerMsec);
    }
    while (timer->cancel.load() == 0) {
        uint32_t start = now_usec(timer);
        timer->fn(timer->arg);
        uint32_t end = now_usec(timer);
        if (timer->one_shot) break;
        sleep_usec(timer, get_sleep_time_usec(timer->interval_ms, start, end));
    }
    if (timer->manual) kest_manual_clock_leave(&timer->sleeper);
    thread_let_go(timer);
    return nullptr;
}

timer_thread *_timer_thread_start(int32_t interval_ms, timer_thread_fn fn, void *arg,
                                  const char *name, bool one_shot) {
    if (name == nullptr) name = "";
    log_message(7, "%s: Thread %ld is starting new timer thread '%s' with %d ms interval",
                "_timer_thread_start", static_cast<long>(get_thread_id()), name, interval_ms);
    if (interval_ms < 0 || fn == nullptr) {
        log_message(3, "%s: Invalid interval %d ms or no callback for timer thread '%s'",
                    "_timer_thread_start", interval_ms, name);
        return nullptr;
    }
    timer_thread *timer = new (std::nothrow) timer_thread;
    if (timer == nullptr) {
        log_message(3, "%s: Could not allocate timer_thread object", "_timer_thread_start");
        return nullptr;
    }
    timer->arg = arg;
    timer->interval_ms = interval_ms;
    timer->fn = fn;
    timer->name = name;
    timer->one_shot = one_shot ? 1 : 0;
    pthread_mutex_init(&timer->lock, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&timer->wake, &attr);
    pthread_condattr_destroy(&attr);
    timer->manual = kest_manual_clock_enlist(&timer->sleeper) != 0;

    if (pthread_create(&timer->thread, nullptr, thread_loop, timer) != 0) {
        log_message(3, "%s: Could not create pthread", "_timer_thread_start");
        if (timer->manual) kest_manual_clock_leave(&timer->sleeper);
        destroy(timer);
        return nullptr;
    }
    return timer;
}

}  // namespace

extern "C" uint32_t get_usec(void) {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        log_message(3, "%s: Could not get value for CLOCK_MONOTONIC: %s", "get_usec",
                    strerror(errno));
        return 0;
    }
    uint64_t usec =
        static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
    return static_cast<uint32_t>(usec);  // wraps every 2^32 microseconds
}

extern "C" uint64_t get_sleep_time_usec(int32_t interval_ms, uint32_t start, uint32_t end) {
    const uint64_t period = static_cast<uint64_t>(interval_ms > 0 ? interval_ms : 0) * kUsecPerMsec;
    // get_usec could not read the clock: wait a whole period rather than spin.
    if (start == 0 || end == 0) return period;
    if (end < start) {
        // The counter wrapped during the call: the next call follows at once.
        log_message(3, "%s: Invalid start time %lu or end time %lu", "get_sleep_time_usec",
                    static_cast<unsigned long>(start), static_cast<unsigned long>(end));
        return 0;
    }
    const uint64_t elapsed = end - start;
    return elapsed < period ? period - elapsed : 0;
}

extern "C" timer_thread *timer_thread_start(int32_t interval_ms, timer_thread_fn fn, void *arg,
                                            const char *name) {
    return _timer_thread_start(interval_ms, fn, arg, name, false);
}

extern "C" timer_thread *one_shot_thread_start(int32_t interval_ms, timer_thread_fn fn, void *arg,
                                               const char *name) {
    return _timer_thread_start(interval_ms, fn, arg, name, true);
}

extern "C" void timer_thread_cancel(timer_thread *timer) {
    if (timer == nullptr) return;
    cancel_and_wake(timer);
    caller_let_go(timer);
}

extern "C" void timer_thread_stop(timer_thread *timer) {
    if (timer == nullptr) return;
    if (timer->tid.load() == get_thread_id()) {
        // Called from the timer's own callback: waiting would never end.
        timer_thread_cancel(timer);
        return;
    }
    cancel_and_wake(timer);
    pthread_join(timer->thread, nullptr);
    // The thread let go before it ended, so this is the last owner.
    const int left = timer->owners.fetch_sub(1, std::memory_order_acq_rel);
    assert(left == 1 && "stop is the caller's only let-go and the thread has let go");
    (void)left;
    destroy(timer);
}

extern "C" void timer_thread_release(timer_thread *timer) {
    if (timer == nullptr) return;
    caller_let_go(timer);
}
