/*
 * device_lifecycle.h - creation, update pass and release of the device.
 *
 * The device layer's top: it probes the families, builds the record from
 * the descriptor of the family that recognises the controller, completes
 * it (common parameters, register cache, health references, events,
 * snapshots, clock backup), runs the update pass of the main loop and the
 * writes of set lists, and releases the device at shutdown. The program and
 * the REST interface call it; nothing below it does.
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

/* The families' entry points, tried in this order: a new record of that
 * family for the device layer to complete, or NULL (the reason logged)
 * when the controller is not of the family or the record cannot be built.
 * Each runs the family's identification on the link. */
device_t *try_create_939_device(bic_t *bic);
device_t *try_create_938_device(bic_t *bic);
device_t *try_create_95x_device(bic_t *bic);
device_t *try_create_qrz_device(bic_t *bic);

/* The write_params hook of every family that takes writes: runs the steps
 * of the family's write rules (device_write_rules_t) over the set list,
 * which the order step may rearrange. 2 for a NULL argument or a device
 * without write rules, else the first failing step's status. Runs on a
 * REST connection thread; takes the device mutex for the writes. */
device_error_t device_write_params(param_value_model_t **set_list, device_t *dev);

/* At start-up, after the first full load and before the HTTP server
 * starts: runs the family's start-up check, then finishes or ends what
 * every write intent left in the store by the last process names, logging
 * each step, and clears the intents; a family's intent whose resume failed
 * stays for the update pass to finish. Writes nothing when there is none.
 * 2 for a NULL device or one without a store, 5 when the intents cannot
 * be read, 3 on a lock failure; the outcome of each intent is logged. */
device_error_t device_resume_writes(device_t *dev);

/* Stops the device's timers and waits for their threads, then frees the
 * device and everything it owns (not the link or the store). NULL is
 * ignored. */
void device_free(device_t *dev);

/* One update pass: fast ranges, a window of slow ranges (all of them with
 * load_all), a load of every readable parameter, then the family's resume
 * of the intents that writes of this process left open. 4 when a range read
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
