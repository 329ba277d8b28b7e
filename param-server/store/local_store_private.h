/*
 * local_store_private.h - internals shared by the local store's own files
 * (local_store.cpp, local_store_events.cpp, local_store_notes.cpp,
 * local_store_snapshots.cpp, local_store_intents.cpp) and its tests: the handle layout, the lock
 * helpers every public operation uses, the damaged-database check and the
 * statement builders that require the store to be locked.
 */
#ifndef KEST_LOCAL_STORE_PRIVATE_H
#define KEST_LOCAL_STORE_PRIVATE_H

#include <pthread.h>
#include <sqlite3.h>

#include "local_store.h"

struct local_store {
    sqlite3 *db;
    char *last_error; /* from sqlite3_exec, freed with sqlite3_free */
    pthread_mutex_t mutex;
};

/* Sentinel row of ls_events: keeps ids of real events at 1000 and up. */
#define LS_SENTINEL_EVENT_ID 999
#define LS_SENTINEL_EVENT_TIMESTAMP "2016-01-01T00:00:00Z"
#define LS_SENTINEL_EVENT_DATA "{\"event_type\":\"block\",\"code\":0}"

/* Events kept by the prune after each save (the sentinel is kept besides). */
#define LS_EVENTS_KEPT 10
/* Rows per multi-row snapshot insert: 4 bound parameters each. */
#define LS_SNAPSHOT_ROWS_PER_STATEMENT 20

/* Takes the mutex; logs "<fn>: Could not lock mutex" and gives 5 on failure. */
ls_error_t ls_enter(local_store_t *ls, const char *fn);
/* Releases the mutex; a failed unlock turns a successful result into 5. */
ls_error_t ls_leave(local_store_t *ls, const char *fn, ls_error_t result);

/* When rc is SQLITE_CORRUPT or SQLITE_NOTADB: logs the code and returns true. */
bool ls_is_err_corrupt(local_store_t *ls, int rc);
/* For a damaged database: finalises stmt (may be NULL) and ends the process
 * through ls_reset. Returns normally for every other rc. */
void ls_check_damaged(local_store_t *ls, int rc, sqlite3_stmt *stmt);
/* Moves the damaged file to "<file>.damaged" and ends the process with _exit(1). */
[[noreturn]] void ls_reset(local_store_t *ls);

/* sqlite3_exec with the error text kept in ls->last_error; a damaged
 * database resets. Returns SQLite's result code. */
int ls_exec(local_store_t *ls, const char *sql);

/* One statement of ls_exec_locked and what its failure logs. */
struct ls_exec_step {
    const char *sql;
    const char *failure; /* logged as "<fn>: <failure>: <SQLite's error text>" */
};
/* The whole of a public operation that runs fixed SQL: checks ls ("<fn>: ls
 * is NULL", 4), locks, runs the steps in order and stops at the first that
 * fails (logged, error text cleared, 1). */
ls_error_t ls_exec_locked(local_store_t *ls, const char *fn, const ls_exec_step *steps,
                          size_t count);

/* Steps a COUNT(*) statement: the count, or -1 after the damaged-database
 * check (the caller logs the failure in its own words). */
int64_t ls_step_count(local_store_t *ls, sqlite3_stmt *stmt);

/* Column of ls_params / ls_snapshots for a value type; NULL (logged) else. */
const char *get_col_name(VALUE_TYPE value_type);

/* Builders: the store must be locked (else 4). */
ls_error_t run_read_query(local_store_t *ls, const char *column, const char *name,
                          sqlite3_stmt **stmt);
ls_error_t ls_prepare_write_query(local_store_t *ls, const char *column, const char *name,
                                  sqlite3_stmt **stmt);
ls_error_t prepare_multi_snapshot_query(local_store_t *ls, const char *column, const char *name,
                                        int is_event, size_t rows, sqlite3_stmt **stmt);

#endif /* KEST_LOCAL_STORE_PRIVATE_H */
