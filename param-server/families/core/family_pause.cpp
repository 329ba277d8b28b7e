/*
 * family_pause.cpp - the families' sleep seam (see family_pause.h).
 */
#include "family_pause.h"

#include <math.h>
#include <stdlib.h>
#include <syslog.h>
#include <time.h>

namespace {

double pause_scale() {
    const char *text = getenv("KEST_FAMILY_PAUSE_SCALE");
    if (text == NULL) text = getenv("KEST_BIC939_PAUSE_SCALE");
    double value = text != NULL ? strtod(text, NULL) : 1.0;
    return (isfinite(value) && value >= 0.0) ? value : 1.0;
}

double monotonic_s() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* The stop flag as set by a signal handler or another thread. */
bool stopped(volatile sig_atomic_t *stop) { return __atomic_load_n(stop, __ATOMIC_ACQUIRE) != 0; }

/* The scaled pause in slices of at most 50 ms, ended early by a stop. */
void sleep_unless_stopped(unsigned ms, volatile sig_atomic_t *stop) {
    const double slice_s = 0.05;
    const double end = monotonic_s() + ms * pause_scale() / 1000.0;
    for (double left = end - monotonic_s(); left > 0 && !stopped(stop);
         left = end - monotonic_s()) {
        double part = left < slice_s ? left : slice_s;
        struct timespec wait;
        wait.tv_sec = (time_t)part;
        wait.tv_nsec = (long)((part - (double)wait.tv_sec) * 1e9);
        nanosleep(&wait, NULL);
    }
}

void real_sleep(unsigned ms) {
    double total = ms * pause_scale() / 1000.0;
    struct timespec left;
    left.tv_sec = (time_t)total;
    left.tv_nsec = (long)((total - (double)left.tv_sec) * 1e9);
    while (nanosleep(&left, &left) != 0) {
    }
}

}  // namespace

extern "C" {

void family_pause_ms(device_t *dev, unsigned ms) {
    if (dev != NULL && dev->pause != NULL)
        dev->pause(ms);
    else
        real_sleep(ms);
}

family_pause_t family_pause_resume(device_t *dev, unsigned ms) {
    volatile sig_atomic_t *stop = device_retry_stop(dev);
    if (stop == NULL) {
        family_pause_ms(dev, ms);
        return FAMILY_PAUSE_HELD;
    }
    if (stopped(stop)) return FAMILY_PAUSE_STOPPED;
    if (device_unlock(dev) != DEVICE_OK) {
        // Still held: a plain pause.
        log_message(LOG_ERR, "%s: Could not unlock mutex", __func__);
        family_pause_ms(dev, ms);
        return FAMILY_PAUSE_HELD;
    }
    if (dev->pause != NULL)
        dev->pause(ms);
    else
        sleep_unless_stopped(ms, stop);
    if (device_lock(dev) != DEVICE_OK) {
        // Not expected of a working mutex; the resume ends at once.
        log_message(LOG_ERR, "%s: Could not lock mutex", __func__);
        return FAMILY_PAUSE_STOPPED;
    }
    return stopped(stop) ? FAMILY_PAUSE_STOPPED : FAMILY_PAUSE_RELEASED;
}

}  // extern "C"
