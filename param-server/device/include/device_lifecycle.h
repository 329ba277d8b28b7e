/*
 * device_lifecycle.h - creation, update pass and release of the device.
 *
 * The device layer's top: it probes the families, completes the device a
 * family built (common parameters, register cache, health references,
 * events, snapshots, clock backup), runs the update pass of the main loop
 * and releases the device at shutdown. The program and the REST interface
 * call it; nothing below it does.
 *
 * The stop flag is the process-wide flag of the main loop: set by the SIGINT
 * handler and by the range reader after seven failed reads in a row, never
 * cleared.
 */
#ifndef KEST_DEVICE_LIFECYCLE_H
#define KEST_DEVICE_LIFECYCLE_H

#include <signal.h>
#include <stdbool.h>

#include "device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tries the families in order and completes the first device that
 * recognises the controller; NULL when none does or completion fails. The
 * link stays open either way (the caller closes it). */
device_t *device_try_create(bic_t *bic, local_store_t *ls);

/* Stops the device's timers and waits for their threads, then frees the
 * device and everything it owns (not the link or the store). NULL is
 * ignored. */
void device_free(device_t *dev);

/* One update pass: fast ranges, a window of slow ranges (all of them with
 * load_all), then a load of every readable parameter. 4 when a range read
 * failed (the pass still completes), 8 with param_error set when a
 * parameter load failed. */
device_error_t device_load_parameters(device_t *dev, bool load_all, volatile sig_atomic_t *stop);

/* Reads each range into the cache at priority 2 under the device lock;
 * 4 when any range failed, 3 on a lock failure. */
device_error_t load_address_ranges(device_t *dev, const address_range_t *ranges, int count,
                                   volatile sig_atomic_t *stop);

/* The end-of-loop statistics step (nothing while health tracking is off). */
void device_update_modbus_statistics(device_t *dev);

#ifdef __cplusplus
}
#endif

#endif /* KEST_DEVICE_LIFECYCLE_H */
