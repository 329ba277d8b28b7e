/*
 * family_pause.cpp - the families' sleep seam (see family_pause.h).
 */
#include "family_pause.h"

#include <math.h>
#include <stdlib.h>
#include <time.h>

namespace {

double pause_scale() {
    const char *text = getenv("KEST_FAMILY_PAUSE_SCALE");
    if (text == NULL) text = getenv("KEST_BIC939_PAUSE_SCALE");
    double value = text != NULL ? strtod(text, NULL) : 1.0;
    return (isfinite(value) && value >= 0.0) ? value : 1.0;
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

}  // extern "C"
