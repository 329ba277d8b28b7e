/*
 * snapshots.h - the device's snapshot buffers and their timer, and the JSON
 * texts of buffered and stored samples.
 *
 * A family names a few snapshot parameters; the device keeps one ring
 * buffer (cbuf.h) per name, filled by the periodic timer "snapshots" every
 * snapshot period with the parameters' current values. The delayed event
 * store (events.h) writes the buffers into ls_snapshots; the REST routes
 * for an event's history and for the realtime history turn stored and
 * buffered samples into JSON with the functions below.
 *
 * Threads: set-up, start, stop and release run on the main thread; the
 * timer callback on the timer's thread; the JSON functions on REST threads.
 */
#ifndef KEST_SNAPSHOTS_H
#define KEST_SNAPSHOTS_H

#include "cbuf.h"
#include "device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One buffer per snapshot parameter (window snapshot_window_s) and the
 * ls_snapshots table; 0 with no buffers for a device without snapshot
 * parameters (the table is created all the same). */
device_error_t device_init_snapshots(device_t *dev);
/* Frees the buffers and their array; the timer must be stopped first. */
void device_free_snapshots(device_t *dev);

/* Pushes the current value of every snapshot parameter into its buffer. */
device_error_t device_take_snapshot(device_t *dev);
/* The "snapshots" timer's callback (the argument is the device). */
void timer_snapshot_func(void *dev);

/* Starts the timer every snapshot_period_s seconds; 0 without buffers or
 * when it already runs, 10 when it cannot start. */
device_error_t device_start_snapshot_threads(device_t *dev);
/* Stops the timer and waits until its thread has finished. */
void device_stop_snapshot_threads(device_t *dev);

/* {"timestamp":"...","value":...} by value type; NULL on failure. */
char *snapshot_point_to_json(const snapshot_point_t *point, VALUE_TYPE value_type);
/* {"name":"...","type":"...","units":"...","values":[...]}; frees points
 * (NULL-terminated) in every case. */
char *snapshot_list_to_json(snapshot_point_t **points, param_t *param);
/* The stored event snapshots of name in the three minutes up to anchor. */
char *event_snapshots_to_json(device_t *dev, const char *anchor, const char *name);
/* The buffered points of name with time stamps anchor minus age; points
 * stay the caller's. */
char *realtime_snapshots_to_json(device_t *dev, const char *name, cbuf_point_t **points,
                                 const char *anchor);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SNAPSHOTS_H */
