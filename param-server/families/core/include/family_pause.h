/*
 * family_pause.h - the one sleep seam of the controller families: the
 * pauses the controllers need between the steps of a write (after an
 * installer half-record or a pair store, after programming, between
 * readiness polls, around the 938's tables, the 95x commissioning waits).
 *
 * By default a real sleep of ms scaled by the environment setting
 * KEST_FAMILY_PAUSE_SCALE (a factor, default 1; the older name
 * KEST_BIC939_PAUSE_SCALE is read when the new one is not set), read at
 * each pause. Tests may put their own function in place; NULL restores the
 * default. The hook is process-wide: a test's sleep stands in for every
 * device's. Any thread.
 */
#ifndef KEST_FAMILIES_FAMILY_PAUSE_H
#define KEST_FAMILIES_FAMILY_PAUSE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*family_sleep_fn)(unsigned ms);
void family_set_sleep(family_sleep_fn fn);
void family_pause_ms(unsigned ms);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_FAMILY_PAUSE_H */
