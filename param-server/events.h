/*
 * events.h - lockout and block events of the parameter server.
 *
 * The controller keeps a short history of its lockouts (a code and a date
 * per slot). The event check copies the slots that are newer than the last
 * stored event into ls_events, each with a JSON description, and 10 s later
 * a one-shot thread stores the snapshot buffers (snapshots.h) beside them as
 * event snapshots. This header holds the event records, their orderings and
 * JSON texts, the generic event hooks that the families install in the
 * device, the event check that the main loop runs when events_pending is
 * set, and the stop of the delayed stores that shutdown calls.
 *
 * Threads: the event check, its hooks and device_stop_event_stores run on
 * the main thread; each delayed store runs on a one-shot timer thread of its
 * own; the record functions may be called from any thread.
 */
/* Two parts: the records (included by local_store.h, which defines
 * KEST_EVENT_RECORDS_ONLY around its include because device.h includes the
 * store's header before the device's status codes exist) and the device
 * operations, which need device.h. */
#ifndef KEST_EVENT_RECORDS_H
#define KEST_EVENT_RECORDS_H

#include <kestutil.h>
#include <stdint.h>

#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row per event type: enumerator, value, name. */
#define EVENT_TYPE_LIST(X)                          \
    X(EVENT_TYPE_ERROR, 1, "error") /* a lockout */ \
    X(EVENT_TYPE_BLOCK, 2, "block")

#define EVENT_TYPE_ENUMERATOR(id, value, name) id = value,
typedef enum { EVENT_TYPE_LIST(EVENT_TYPE_ENUMERATOR) } event_type_t;
#undef EVENT_TYPE_ENUMERATOR

/* The parsed form of an event's JSON text. */
typedef struct {
    event_type_t event_type;
    int32_t code;
} event_data_t;

/* An event. Rows of ls_events come back with id, timestamp and
 * event_data_serialized filled in and data NULL. Lists are NULL-terminated
 * arrays. */
typedef struct {
    int64_t id;                  /* row id in ls_events */
    char *timestamp;             /* iso_string, owned */
    event_data_t *data;          /* parsed form, owned, may be NULL */
    char *event_data_serialized; /* JSON text kept in the store, owned */
    /* The controller's own time stamp of an event read from its history when
     * timestamp was replaced by the board's time; owned, NULL otherwise.
     * Never stored: the event check keeps it in memory only. */
    char *device_timestamp;
} event_t;

/* Kept-event count of the history check and of the snapshot clearing. */
#define EVENT_HISTORY_SLOTS 10
/* Delay between new events and the storage of their snapshots. */
#define EVENT_SNAPSHOT_DELAY_S 10
/* A new event within this many seconds of now gets now as its time stamp. */
#define EVENT_RESTAMP_WINDOW_S 80

/* ---- Records ---------------------------------------------------------------- */

/* Frees the owned fields and the record; NULL is ignored. */
void event_free(event_t *event);
/* Frees every member and the array; NULL is ignored. */
void event_list_free(event_t **events);

/* "error" for 1, "block" for 2, NULL otherwise. */
const char *event_type_to_string(event_type_t type);

/* Orderings for qsort-style use (negative: a before b). A NULL event or time
 * stamp sorts after any other; time stamps compare without regard to case;
 * for equal time stamps an event without parsed data sorts after one with
 * data. event_compare then orders by event type and then by code. */
int event_compare_timestamps(const event_t *a, const event_t *b);
int event_compare(const event_t *a, const event_t *b);

/* {"id":N,"timestamp":"...","event_data":<stored text>}; a NULL time stamp
 * is written as "null", a NULL text as null; a NULL event gives "null".
 * Fresh text, NULL when out of memory. */
char *event_to_json(const event_t *event);
/* As event_to_json with a fourth member "history" holding history_json. */
char *event_with_history_to_json(const event_t *event, const char *history_json);

#ifdef __cplusplus
}
#endif

#endif /* KEST_EVENT_RECORDS_H */

#if !defined(KEST_EVENT_RECORDS_ONLY) && !defined(KEST_EVENTS_H)
#define KEST_EVENTS_H

#include "device.h"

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
