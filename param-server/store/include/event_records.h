/*
 * event_records.h - lockout and block event records: the event_t record,
 * its orderings and its JSON texts. The local store keeps them in
 * ls_events; the event check (events.h) fills them. The record functions may
 * be called from any thread.
 */
#ifndef KEST_EVENT_RECORDS_H
#define KEST_EVENT_RECORDS_H

#include <kestutil.h>
#include <stdbool.h>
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
/* The type named text without regard to case; false when there is none. */
bool event_type_from_name(const char *text, event_type_t *out);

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

/* The JSON string form of text (quoted, escaped; NULL as ""). Fresh text,
 * NULL when out of memory. */
char *event_json_quoted(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* KEST_EVENT_RECORDS_H */
