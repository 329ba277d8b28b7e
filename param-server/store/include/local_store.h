/*
 * local_store.h - the parameter server's persistent state: one SQLite 3 file
 * holding stored parameter values (ls_params), lockout and block events
 * (ls_events), parameter samples taken around events (ls_snapshots),
 * service notes (ls_service_notes) and the intents of writes under way
 * (ls_intents).
 *
 * One local_store_t per process wraps the connection and a mutex. Every
 * public operation takes that mutex for its whole run, so the main loop, the
 * REST connection threads and the timer threads share one connection. Texts
 * and arrays handed out are heap buffers owned by the caller (free(), or the
 * matching *_free function below). A database that SQLite reports as damaged
 * is moved aside to "<path>.damaged" and the process ends with status 1; the
 * next start creates a fresh database.
 */
#ifndef KEST_LOCAL_STORE_H
#define KEST_LOCAL_STORE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "event_records.h"
#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LS_OK = 0,
    LS_ERR_NO_MEMORY = 1,
    LS_ERR_SQLITE = 2,
    LS_ERR_NO_ROW = 3,
    LS_ERR_NOT_LOCKED = 4, /* invalid use: also NULL arguments, zero rows, bad value type */
    LS_ERR_MUTEX = 5,
    LS_ERR_NO_EVENT = 6,
} ls_error_t;

typedef struct local_store local_store_t;

/* ---- Event records -------------------------------------------------------
 * Rows of ls_events come back as event_t with id, timestamp and
 * event_data_serialized filled in and data left NULL (the event layer parses
 * it). Lists are NULL-terminated arrays. The records are in events.h. */

typedef struct {
    int64_t id;
    char *user;
    char *text;
    char *timestamp;
} service_note_t;

/* One sample of a parameter. Which member of the union holds the value
 * follows the parameter's VALUE_TYPE; string_value is owned by the point. */
typedef struct {
    char *timestamp;
    union {
        int32_t int_value;
        float float_value;
        bool bool_value;
        char *string_value;
    };
} snapshot_point_t;

/* What a write under way set out to do (a row of ls_intents). Texts are
 * owned by the record. */
typedef struct {
    char *kind;      /* LS_INTENT_* */
    char *set_list;  /* the set list as JSON (set_list_to_json), or NULL */
    uint32_t tables; /* bit per slow-range index of the tables in change */
    bool boiler_off; /* the write switched (or was about to switch) the boiler off */
    char *timestamp; /* when the row was written, UTC; NULL in a record to save */
    uint32_t phase;  /* how far the write got, in its kind's own steps; 0 before the first */
} ls_intent_t;

#define LS_INTENT_939_PROGRAM "939-program"
#define LS_INTENT_938_TABLES "938-tables"
#define LS_INTENT_SERVICE_MODE "service-mode"
#define LS_INTENT_COMMISSIONING "commissioning"

/* ---- Handle ---------------------------------------------------------------- */

/* Opens (creating if needed) the database at path, puts it in write-ahead
 * log mode with synchronous=NORMAL (converting a file made in another mode),
 * sets a 5000 ms busy time-out, creates ls_params, ls_service_notes and
 * ls_intents.
 * *out is NULL on any failure. */
ls_error_t ls_create(const char *path, local_store_t **out);
/* Closes and frees the store, sets *ls to NULL; NULL is ignored. */
void ls_close(local_store_t **ls);
/* Last execute-text error if stored, else the connection's error message. */
const char *ls_get_error_string(local_store_t *ls);
void ls_clear_error(local_store_t *ls);
int ls_lock(local_store_t *ls);
int ls_unlock(local_store_t *ls);
/* 1 when some thread holds the store mutex, else 0. */
int ls_is_locked(local_store_t *ls);

/* ---- Parameter values (ls_params) -------------------------------------------
 * Reads give LS_ERR_NO_ROW when the name has no value of that type stored. */
ls_error_t ls_read_int(local_store_t *ls, const char *name, int32_t *value);
ls_error_t ls_read_float(local_store_t *ls, const char *name, float *value);
ls_error_t ls_read_bool(local_store_t *ls, const char *name, bool *value);
ls_error_t ls_read_string(local_store_t *ls, const char *name, char **value);
ls_error_t ls_write_int(local_store_t *ls, const char *name, int32_t value);
ls_error_t ls_write_float(local_store_t *ls, const char *name, float value);
ls_error_t ls_write_bool(local_store_t *ls, const char *name, bool value);
ls_error_t ls_write_string(local_store_t *ls, const char *name, const char *value);

/* ---- Events (ls_events) ------------------------------------------------------ */

/* Creates ls_events and (re)writes the sentinel row 999. */
ls_error_t ls_init_events_table(local_store_t *ls);
/* Inserts the event, sets event->id, keeps the ten newest events (and 999). */
ls_error_t ls_save_event(local_store_t *ls, event_t *event);
/* Events at least 30 s old, by id. */
ls_error_t ls_get_events(local_store_t *ls, event_t ***events);
/* The count newest events at least 30 s old, newest first. */
ls_error_t ls_get_latest_events(local_store_t *ls, int32_t count, event_t ***events);
ls_error_t ls_get_event_by_id(local_store_t *ls, int64_t id, event_t **event);
/* Newest row by time, then id; no age rule. */
ls_error_t ls_get_last_event(local_store_t *ls, event_t **event);
ls_error_t ls_get_event_count(local_store_t *ls, int32_t *count);
/* Deletes every event above id 999. */
ls_error_t ls_delete_events(local_store_t *ls);

/* Frees records handed out by the event operations. */
void ls_free_event(event_t *event);
void ls_free_event_list(event_t **events);

/* ---- Service notes (ls_service_notes) ----------------------------------------- */

ls_error_t ls_save_service_note(local_store_t *ls, service_note_t *note);
ls_error_t ls_get_service_notes(local_store_t *ls, service_note_t ***notes);
/* The note of row id as stored (its time stamp normalised); 3 for no row. */
ls_error_t ls_get_service_note(local_store_t *ls, int64_t id, service_note_t **note);
/* The JSON array text of all notes in that order (the objects of
 * service_note_to_json joined by ","), built from the rows into one buffer
 * of exactly its size: *out (caller frees, zero-terminated) and *length
 * without the terminator. 1 when a note cannot be converted or no memory. */
ls_error_t ls_get_service_notes_json(local_store_t *ls, char **out, size_t *length);
/* {"id":N,"user":"...","text":"...","timestamp":"..."}; NULL for NULL. */
char *service_note_to_json(const service_note_t *note);
void ls_free_service_note(service_note_t *note);
void ls_free_service_notes(service_note_t **notes);

/* ---- Snapshots (ls_snapshots) -------------------------------------------------- */

ls_error_t ls_init_snapshots_table(local_store_t *ls);
/* One row per point, at most 20 rows per statement; 0 points do nothing. */
ls_error_t ls_save_snapshots_int(local_store_t *ls, const char *name, int is_event,
                                 const snapshot_point_t *points, size_t count);
ls_error_t ls_save_snapshots_float(local_store_t *ls, const char *name, int is_event,
                                   const snapshot_point_t *points, size_t count);
ls_error_t ls_save_snapshots_bool(local_store_t *ls, const char *name, int is_event,
                                  const snapshot_point_t *points, size_t count);
/* Event snapshots of name in [event_time - 3 min, event_time], newest first. */
ls_error_t ls_get_event_snapshots(local_store_t *ls, const char *event_time, const char *name,
                                  VALUE_TYPE value_type, snapshot_point_t ***points);
void ls_free_snapshot_points(snapshot_point_t **points, bool values_are_text);
/* Deletes event snapshots whose time stamp text sorts before time. */
ls_error_t ls_clear_old_event_snapshots(local_store_t *ls, const char *time);
ls_error_t ls_delete_event_snapshots(local_store_t *ls);

/* ---- Write intents (ls_intents) ------------------------------------------------
 * One row per kind; a save replaces the row of its kind. */

ls_error_t ls_save_intent(local_store_t *ls, const ls_intent_t *intent);
/* Deletes the row of kind; no row is not an error. */
ls_error_t ls_clear_intent(local_store_t *ls, const char *kind);
/* Every row, by kind, as a NULL-terminated array (ls_free_intents). */
ls_error_t ls_get_intents(local_store_t *ls, ls_intent_t ***intents);
void ls_free_intent(ls_intent_t *intent);
void ls_free_intents(ls_intent_t **intents);

#ifdef __cplusplus
}
#endif

#endif /* KEST_LOCAL_STORE_H */
