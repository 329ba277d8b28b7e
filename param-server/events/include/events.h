/*
 * events.h - lockout and block events of the parameter server.
 *
 * The controller keeps a short history of its lockouts (a code and a date
 * per slot). The event check copies the slots that are newer than the last
 * stored event into ls_events, each with a JSON description, and 10 s later
 * a one-shot thread stores the snapshot buffers (snapshots.h) beside them as
 * event snapshots. This header holds the generic event hooks that the
 * families install in the device, the event check that the main loop runs
 * when events_pending is set, and the stop of the delayed stores that
 * shutdown calls; the records themselves are in event_records.h.
 *
 * Threads: the event check, its hooks and device_stop_event_stores run on
 * the main thread; each delayed store runs on a one-shot timer thread of its
 * own.
 */
#ifndef KEST_EVENTS_H
#define KEST_EVENTS_H

#include "device.h"
#include "event_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Generic hooks (device_get_events_hook_t and friends) ---------------------
 * Their types are those of the hooks in device.h. */

/* The slots "error-N-date"/"error-N-code" (N = 1..10) that are newer than
 * last_event (any, when NULL) and not in the future, oldest first; those
 * within 80 s of now are stamped now (device_timestamp keeps the
 * controller's time). *out_events is a fresh list, possibly empty. */
device_error_t get_events_since_event(device_t *dev, const event_t *last_event,
                                      event_t ***out_events);
/* Replaces event_data_serialized with the JSON text of the parsed data:
 * {"event_type":"...","code":N,"reason":"..."}. */
device_error_t serialize_event_data(device_t *dev, event_t *event);
/* Replaces the parsed data with that of event_data_serialized (the reason
 * member may be absent). */
device_error_t deserialize_event_data(device_t *dev, event_t *event);

/* ---- Device operations ---------------------------------------------------------- */

/* Creates ls_events with its sentinel row; 5 on failure. */
device_error_t device_init_events(device_t *dev);

/* Stores the controller's new events and schedules the storage of their
 * snapshots 10 s later. 0, 2 without device or hooks, or another
 * device_error_t code. */
device_error_t device_check_for_events(device_t *dev);

/* Stores every snapshot buffer as event snapshots (timer_thread_fn; the
 * argument is the device). Failures are logged and ignored. */
void store_event_history_helper(void *dev);

/* Deletes the event snapshots older than the kept events need. */
device_error_t clear_old_event_snapshots(device_t *dev);

/* Cancels every delayed store still pending and waits until each thread has
 * finished, also one that is running. Main thread; safe to call twice. */
void device_stop_event_stores(device_t *dev);
/* device_stop_event_stores, then frees what the event check keeps in the
 * device. Called by device_free. */
void device_free_events(device_t *dev);

#ifdef __cplusplus
}
#endif

#endif /* KEST_EVENTS_H */
