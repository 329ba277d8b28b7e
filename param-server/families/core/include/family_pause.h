/*
 * family_pause.h - the one sleep seam of the controller families: the
 * pauses the controllers need between the steps of a write (after an
 * installer half-record or a pair store, after programming, between
 * readiness polls, around the 938's tables, the 95x commissioning waits),
 * and the pauses of a resume, which in the update pass's retry let others
 * have the device while they wait.
 *
 * A device whose pause field is set (a test's function) has each pause
 * handed to that function and no real sleep. Otherwise a real sleep of ms
 * scaled by the environment setting KEST_FAMILY_PAUSE_SCALE (a factor,
 * default 1; the older name KEST_BIC939_PAUSE_SCALE is read when the new
 * one is not set), read at each pause. Any thread.
 */
#ifndef KEST_FAMILIES_FAMILY_PAUSE_H
#define KEST_FAMILIES_FAMILY_PAUSE_H

#include "device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pauses ms for dev: through dev->pause when set, else for real. */
void family_pause_ms(device_t *dev, unsigned ms);

/* How a pause of a resume went. */
typedef enum {
    FAMILY_PAUSE_HELD = 0,     /* the device stayed the caller's throughout */
    FAMILY_PAUSE_RELEASED = 1, /* others may have had the device meanwhile: the
                                * caller reads again what its next step relies on */
    FAMILY_PAUSE_STOPPED = 2,  /* a stop was requested: the caller ends, leaving
                                * its row for the next start */
} family_pause_t;

/* A pause between the steps of an intent's resume. In the update pass's
 * retry (device_retry_stop, device.h) the device lock is released for the
 * wait and taken again after it, and the wait ends early once the stop
 * flag is set (checked every 50 ms); elsewhere (start-up, a write) it is
 * family_pause_ms with the lock kept. The caller holds the device lock. */
family_pause_t family_pause_resume(device_t *dev, unsigned ms);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_FAMILY_PAUSE_H */
