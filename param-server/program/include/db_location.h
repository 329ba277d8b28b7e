/*
 * db_location.h - where the parameter server's database lives.
 *
 * Before the local store opens, init_local_store makes sure the directory of
 * the database path exists, moves a database left at the old location
 * ("/tessory/local_store.db") to the configured path when nothing is there
 * yet, and then opens the store. The move copies to a temporary file beside
 * the target and renames it into place, so the target is either absent or
 * complete; the old file is removed only after the rename.
 *
 * Platform layer: KEST_OLD_DATABASE_PATH names another old location (tests).
 * Main thread, start-up only.
 */
#ifndef KEST_DB_LOCATION_H
#define KEST_DB_LOCATION_H

#include "local_store.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DB_OLD_DATABASE_PATH "/tessory/local_store.db"

/* The old location: KEST_OLD_DATABASE_PATH when set and not empty, else
 * DB_OLD_DATABASE_PATH. */
const char *db_old_database_path(void);

/* Creates the directory part of database_path (mode 0775); 0 when it exists
 * afterwards, -1 (logged, start-up goes on) otherwise. */
int db_prepare_directory(const char *database_path);

typedef enum {
    DB_MOVE_NOT_NEEDED = 0, /* a file is at the target, or none at the old path */
    DB_MOVE_DONE = 1,       /* copied, renamed into place, old file removed */
    DB_MOVE_FAILED = 2,     /* nothing at the target; the old file stays */
} db_move_result_t;

/* Moves old_path to database_path when only the old one exists. */
db_move_result_t db_move_old_database(const char *old_path, const char *database_path);

/* The whole start-up step: directory, move from the old location, open.
 * The store's result; *out is NULL on failure (logged). */
ls_error_t init_local_store(const char *database_path, local_store_t **out);

#ifdef __cplusplus
}
#endif

#endif /* KEST_DB_LOCATION_H */
