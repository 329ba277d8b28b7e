/*
 * family_pause.h - the one sleep seam of the controller families: the
 * pauses the controllers need between the steps of a write (after an
 * installer half-record or a pair store, after programming, between
 * readiness polls, around the 938's tables, the 95x commissioning waits).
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

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_FAMILY_PAUSE_H */
