/*
 * local_store.cpp - the store handle (open, pragmas, close, error text, the
 * mutex), the damaged-database reset, and stored parameter values in
 * ls_params. Events, service notes, snapshots and write intents live in the
 * sibling files local_store_events.cpp, local_store_notes.cpp,
 * local_store_snapshots.cpp and local_store_intents.cpp.
 *
 * Called from every thread of the parameter server; each public operation
 * holds the store mutex for its whole run, and the statement builders check
 * that it is held. All SQL is fixed text with bound parameters; only column
 * names taken from a fixed table are formatted into statements.
 */
#include <ctype.h>
#include <errno.h>
#include <kestutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "local_store_private.h"

namespace {

const char kCreateParams[] =
    "CREATE TABLE IF NOT EXISTS ls_params (name TEXT PRIMARY KEY NOT NULL, int_value INTEGER, "
    "float_value DOUBLE, bool_value BOOLEAN CHECK (bool_value in (0,1)), string_value TEXT);";
const char kCreateServiceNotes[] =
    "CREATE TABLE IF NOT EXISTS ls_service_notes (id INTEGER PRIMARY KEY NOT NULL, "
    "user TEXT NOT NULL, text TEXT NOT NULL, timestamp TEXT NOT NULL);";
const char kCreateIntents[] =
    "CREATE TABLE IF NOT EXISTS ls_intents (kind TEXT PRIMARY KEY NOT NULL, set_list TEXT, "
    "tables INTEGER NOT NULL DEFAULT 0, boiler_off BOOLEAN NOT NULL CHECK (boiler_off in (0,1)) "
    "DEFAULT 0, timestamp TEXT NOT NULL, phase INTEGER NOT NULL DEFAULT 0);";
/* Files made before ls_intents had its phase column. */
const char kCountIntentPhase[] =
    "SELECT COUNT(*) FROM pragma_table_info('ls_intents') WHERE name = 'phase'";
const char kAddIntentPhase[] =
    "ALTER TABLE ls_intents ADD COLUMN phase INTEGER NOT NULL DEFAULT 0;";

/* Value column by VALUE_TYPE (1 integer, 2 float, 3 boolean, 4 string). */
const char *const kValueColumns[] = {nullptr, "int_value", "float_value", "bool_value",
                                     "string_value"};

/* Gives up a half-built handle. */
void release_handle(local_store_t *ls) {
    if (ls->db != nullptr) {
        sqlite3_close(ls->db);
    }
    sqlite3_free(ls->last_error);
    pthread_mutex_destroy(&ls->mutex);
    free(ls);
}

/* Runs one creation statement of ls_create; a damaged file resets. */
bool create_table(local_store_t *ls, const char *sql, const char *failure_format) {
    if (ls_exec(ls, sql) == SQLITE_OK) {
        return true;
    }
    log_message(LOG_ERR, failure_format, "ls_create", ls_get_error_string(ls));
    ls_clear_error(ls);
    return false;
}

/* Gives ls_intents of an older file its phase column. */
bool add_intent_phase(local_store_t *ls) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kCountIntentPhase, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not read the columns of ls_intents: %s", "ls_create",
                    sqlite3_errmsg(ls->db));
        return false;
    }
    int64_t count = ls_step_count(ls, stmt);
    sqlite3_finalize(stmt);
    if (count < 0) {
        log_message(LOG_ERR, "%s: Could not read the columns of ls_intents: %s", "ls_create",
                    sqlite3_errmsg(ls->db));
        return false;
    }
    return count > 0 ||
           create_table(ls, kAddIntentPhase, "%s: Could not add the phase of ls_intents: %s");
}

/* Renames "<file>-wal" to "<aside>-wal" and removes "<file>-shm"; missing
 * ones are fine. */
void move_log_aside(const char *file, const char *aside) {
    char *wal = sprintf_alloc("%s-wal", file);
    char *wal_aside = sprintf_alloc("%s-wal", aside);
    char *shm = sprintf_alloc("%s-shm", file);
    if (wal != nullptr && wal_aside != nullptr && rename(wal, wal_aside) != 0 && errno != ENOENT) {
        log_message(LOG_ERR, "%s: Could not move %s aside: %s", "ls_reset", wal, strerror(errno));
    }
    if (shm != nullptr) {
        unlink(shm);
    }
    free(wal);
    free(wal_aside);
    free(shm);
}

/* Asks for the write-ahead log and hands back the mode SQLite actually set,
 * in capitals (it keeps the old mode where the file system cannot share
 * memory between connections). A damaged file resets. */
bool set_journal_mode(local_store_t *ls, char **mode) {
    *mode = nullptr;
    sqlite3_stmt *stmt = nullptr;
    /* The first statement on a file reads its header: check it as an
     * execute-text call would be checked. */
    int rc = sqlite3_prepare_v2(ls->db, "PRAGMA journal_mode=WAL;", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        ls_check_damaged(ls, rc, nullptr);
        return false;
    }
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) {
        ls_check_damaged(ls, rc, stmt);
        sqlite3_finalize(stmt);
        return false;
    }
    const unsigned char *text = sqlite3_column_text(stmt, 0);
    *mode = strdup(text != nullptr ? reinterpret_cast<const char *>(text) : "");
    sqlite3_finalize(stmt);
    if (*mode == nullptr) {
        return false;
    }
    for (char *c = *mode; *c != '\0'; ++c) {
        *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    }
    return true;
}

}  // namespace

/* ---- Lock helpers and damaged-database handling ------------------------------ */

ls_error_t ls_enter(local_store_t *ls, const char *fn) {
    if (pthread_mutex_lock(&ls->mutex) != 0) {
        log_message(LOG_ERR, "%s: Could not lock mutex", fn);
        return LS_ERR_MUTEX;
    }
    return LS_OK;
}

ls_error_t ls_leave(local_store_t *ls, const char *fn, ls_error_t result) {
    if (pthread_mutex_unlock(&ls->mutex) != 0) {
        log_message(LOG_ERR, "%s: Could not unlock mutex", fn);
        return result == LS_OK ? LS_ERR_MUTEX : result;
    }
    return result;
}

bool ls_is_err_corrupt(local_store_t *ls, int rc) {
    (void)ls;
    int primary = rc & 0xff;
    if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) {
        return false;
    }
    log_message(LOG_ERR, "%s: Detected DB error code %d: %s", "ls_is_err_corrupt", rc,
                sqlite3_errstr(rc));
    return true;
}

void ls_check_damaged(local_store_t *ls, int rc, sqlite3_stmt *stmt) {
    if (!ls_is_err_corrupt(ls, rc)) {
        return;
    }
    sqlite3_finalize(stmt);
    ls_reset(ls);
}

/* Other threads may be waiting on the store mutex (held by the caller) or
 * using texts it handed out, so nothing shared is freed here. The damaged
 * file is kept as "<file>.damaged" rather than deleted, and the process ends
 * at once without running exit handlers that could touch shared state. */
void ls_reset(local_store_t *ls) {
    const char *file = ls != nullptr ? sqlite3_db_filename(ls->db, "main") : nullptr;
    if (file != nullptr && file[0] == '\0') {
        file = nullptr;
    }
    log_message(LOG_INFO, "%s: Deleting database instance at %s.", "ls_reset",
                file != nullptr ? file : "(null)");
    char *aside = file != nullptr ? sprintf_alloc("%s.damaged", file) : nullptr;
    if (aside == nullptr || rename(file, aside) != 0) {
        log_message(LOG_ERR, "%s: Error deleting database instance at %s.", "ls_reset",
                    file != nullptr ? file : "(null)");
    } else {
        log_message(LOG_INFO, "%s: Damaged database kept as %s", "ls_reset", aside);
        /* The write-ahead log goes with its file: left in place, it would be
         * replayed into the fresh database of the next start. */
        move_log_aside(file, aside);
    }
    free(aside);
    _exit(1);
}

int ls_exec(local_store_t *ls, const char *sql) {
    sqlite3_free(ls->last_error);
    ls->last_error = nullptr;
    int rc = sqlite3_exec(ls->db, sql, nullptr, nullptr, &ls->last_error);
    if (rc != SQLITE_OK) {
        ls_check_damaged(ls, rc, nullptr);
    }
    return rc;
}

ls_error_t ls_exec_locked(local_store_t *ls, const char *fn, const ls_exec_step *steps,
                          size_t count) {
    if (ls == nullptr) {
        log_message(LOG_ERR, "%s: ls is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    for (size_t i = 0; i < count; ++i) {
        if (ls_exec(ls, steps[i].sql) != SQLITE_OK) {
            log_message(LOG_ERR, "%s: %s: %s", fn, steps[i].failure, ls_get_error_string(ls));
            ls_clear_error(ls);
            err = LS_ERR_SQLITE;
            break;
        }
    }
    return ls_leave(ls, fn, err);
}

int64_t ls_step_count(local_store_t *ls, sqlite3_stmt *stmt) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        return sqlite3_column_int64(stmt, 0);
    }
    ls_check_damaged(ls, rc, stmt);
    return -1;
}

const char *get_col_name(VALUE_TYPE value_type) {
    int index = static_cast<int>(value_type);
    if (index < 1 || index > 4) {
        log_message(LOG_ERR, "%s: Unrecognized value_type %d", "get_col_name", index);
        return nullptr;
    }
    return kValueColumns[index];
}

/* ---- Handle ---------------------------------------------------------------- */

ls_error_t ls_create(const char *path, local_store_t **out) {
    if (out == nullptr) {
        log_message(LOG_ERR, "%s: out is NULL", "ls_create");
        return LS_ERR_NOT_LOCKED;
    }
    *out = nullptr;
    if (path == nullptr) {
        log_message(LOG_ERR, "%s: path is NULL", "ls_create");
        return LS_ERR_NOT_LOCKED;
    }
    local_store_t *ls = static_cast<local_store_t *>(calloc(1, sizeof(local_store_t)));
    if (ls == nullptr) {
        return LS_ERR_NO_MEMORY;
    }
    if (pthread_mutex_init(&ls->mutex, nullptr) != 0) {
        log_message(LOG_ERR, "%s: Could not init mutex", "ls_create");
        free(ls);
        return LS_ERR_MUTEX;
    }

    int rc = sqlite3_open_v2(
        path, &ls->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not open SQLite3 DB at '%s': %s", "ls_create", path,
                    sqlite3_errstr(rc));
        release_handle(ls);
        return LS_ERR_SQLITE;
    }

    /* A write-ahead log survives the process being killed at any point (and,
     * with synchronous=NORMAL, costs flash fewer writes than a rollback
     * journal). The mode is kept in the file, so a database made in another
     * mode is converted here. */
    char *mode = nullptr;
    if (!set_journal_mode(ls, &mode) || ls_exec(ls, "PRAGMA synchronous=NORMAL;") != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not set the sqlite3 journal mode: %s", "ls_create",
                    ls_get_error_string(ls));
        free(mode);
        release_handle(ls);
        return LS_ERR_SQLITE;
    }
    log_message(LOG_INFO, "%s: Journal mode set to %s successfully", "ls_create", mode);
    if (strcmp(mode, "WAL") != 0) {
        log_message(LOG_WARNING,
                    "%s: The file system refused a write-ahead log; a killed process "
                    "may leave the database damaged",
                    "ls_create");
    }
    free(mode);

    if (sqlite3_busy_timeout(ls->db, 5000) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not set sqlite3 busy_timeout: %s", "ls_create",
                    sqlite3_errmsg(ls->db));
        release_handle(ls);
        return LS_ERR_SQLITE;
    }

    if (!create_table(ls, kCreateParams, "%s: Could not create ls_params table: %s") ||
        !create_table(ls, kCreateServiceNotes, "%s: Could not create ls_service_notes table: %s") ||
        !create_table(ls, kCreateIntents, "%s: Could not create ls_intents table: %s") ||
        !add_intent_phase(ls)) {
        release_handle(ls);
        return LS_ERR_SQLITE;
    }
    *out = ls;
    return LS_OK;
}

void ls_close(local_store_t **ls) {
    if (ls == nullptr || *ls == nullptr) {
        return;
    }
    release_handle(*ls);
    *ls = nullptr;
}

const char *ls_get_error_string(local_store_t *ls) {
    if (ls == nullptr) {
        return nullptr;
    }
    if (ls->last_error != nullptr) {
        return ls->last_error;
    }
    return sqlite3_errmsg(ls->db);
}

void ls_clear_error(local_store_t *ls) {
    if (ls == nullptr) {
        return;
    }
    sqlite3_free(ls->last_error);
    ls->last_error = nullptr;
}

int ls_lock(local_store_t *ls) { return ls == nullptr ? EINVAL : pthread_mutex_lock(&ls->mutex); }

int ls_unlock(local_store_t *ls) {
    return ls == nullptr ? EINVAL : pthread_mutex_unlock(&ls->mutex);
}

int ls_is_locked(local_store_t *ls) {
    if (ls == nullptr) {
        return 0;
    }
    if (pthread_mutex_trylock(&ls->mutex) != 0) {
        return 1;
    }
    pthread_mutex_unlock(&ls->mutex);
    return 0;
}

/* ---- Statement builders for ls_params ------------------------------------------ */

ls_error_t run_read_query(local_store_t *ls, const char *column, const char *name,
                          sqlite3_stmt **stmt) {
    *stmt = nullptr;
    if (!ls_is_locked(ls)) {
        log_message(LOG_ERR, "%s: local_store not locked", "run_read_query");
        return LS_ERR_NOT_LOCKED;
    }
    char *sql = sprintf_alloc("SELECT %s FROM ls_params WHERE name = ?;", column);
    if (sql == nullptr) {
        return LS_ERR_NO_MEMORY;
    }
    sqlite3_stmt *query = nullptr;
    int rc = sqlite3_prepare_v2(ls->db, sql, -1, &query, nullptr);
    free(sql);
    if (rc != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to read %s for '%s'", "run_read_query",
                    column, name);
        return LS_ERR_SQLITE;
    }
    if (sqlite3_bind_text(query, 1, name, -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not bind key parameter to read %s for '%s'",
                    "run_read_query", column, name);
        sqlite3_finalize(query);
        return LS_ERR_SQLITE;
    }
    rc = sqlite3_step(query);
    if (rc == SQLITE_ROW) {
        *stmt = query;
        return LS_OK;
    }
    if (rc == SQLITE_DONE) {
        sqlite3_finalize(query);
        return LS_ERR_NO_ROW;
    }
    ls_check_damaged(ls, rc, query);
    log_message(LOG_ERR, "%s: Error reading %s for '%s'", "run_read_query", column, name);
    sqlite3_finalize(query);
    return LS_ERR_SQLITE;
}

ls_error_t ls_prepare_write_query(local_store_t *ls, const char *column, const char *name,
                                  sqlite3_stmt **stmt) {
    *stmt = nullptr;
    if (!ls_is_locked(ls)) {
        log_message(LOG_ERR, "%s: local_store not locked", "ls_prepare_write_query");
        return LS_ERR_NOT_LOCKED;
    }
    char *sql = sprintf_alloc("INSERT OR REPLACE INTO ls_params (name, %s) VALUES (?, ?)", column);
    if (sql == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate query to write %s for '%s'",
                    "ls_prepare_write_query", column, name);
        return LS_ERR_NO_MEMORY;
    }
    sqlite3_stmt *query = nullptr;
    int rc = sqlite3_prepare_v2(ls->db, sql, -1, &query, nullptr);
    free(sql);
    if (rc != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to write %s for '%s'",
                    "ls_prepare_write_query", column, name);
        return LS_ERR_SQLITE;
    }
    if (sqlite3_bind_text(query, 1, name, -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not bind key parameter to write %s for '%s'",
                    "ls_prepare_write_query", column, name);
        sqlite3_finalize(query);
        return LS_ERR_SQLITE;
    }
    *stmt = query;
    return LS_OK;
}

/* ---- Reads ------------------------------------------------------------------------ */

namespace {

/* Argument checks shared by the value reads and writes, then the lock. */
ls_error_t enter_named(local_store_t *ls, const char *fn, const char *name) {
    if (ls == nullptr) {
        log_message(LOG_ERR, "%s: ls is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    if (name == nullptr) {
        log_message(LOG_ERR, "%s: name is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    return ls_enter(ls, fn);
}

/* A value of one type read from column 0 of the located row. A NULL column
 * means the name was last written with another value type: no value of this
 * type is stored, which reads as "no row" so that the caller's default
 * applies. Checks value, ls and name first, in that order. */
template <typename T, typename Take>
ls_error_t read_value(local_store_t *ls, const char *fn, const char *column, const char *name,
                      T *value, Take take) {
    if (value == nullptr) {
        log_message(LOG_ERR, "%s: value is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    ls_error_t err = enter_named(ls, fn, name);
    if (err != LS_OK) {
        return err;
    }
    sqlite3_stmt *stmt = nullptr;
    err = run_read_query(ls, column, name, &stmt);
    if (err == LS_OK) {
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
            err = LS_ERR_NO_ROW;
        } else {
            err = take(stmt);
        }
        if (sqlite3_finalize(stmt) != SQLITE_OK && err == LS_OK) {
            err = LS_ERR_SQLITE;
        }
    }
    return ls_leave(ls, fn, err);
}

}  // namespace

ls_error_t ls_read_int(local_store_t *ls, const char *name, int32_t *value) {
    return read_value(ls, "ls_read_int", "int_value", name, value, [value](sqlite3_stmt *stmt) {
        *value = sqlite3_column_int(stmt, 0);
        return LS_OK;
    });
}

ls_error_t ls_read_float(local_store_t *ls, const char *name, float *value) {
    return read_value(ls, "ls_read_float", "float_value", name, value, [value](sqlite3_stmt *stmt) {
        *value = static_cast<float>(sqlite3_column_double(stmt, 0));
        return LS_OK;
    });
}

ls_error_t ls_read_bool(local_store_t *ls, const char *name, bool *value) {
    return read_value(ls, "ls_read_bool", "bool_value", name, value, [value](sqlite3_stmt *stmt) {
        *value = sqlite3_column_int64(stmt, 0) == 1;
        return LS_OK;
    });
}

ls_error_t ls_read_string(local_store_t *ls, const char *name, char **value) {
    if (value != nullptr) {
        *value = nullptr;
    }
    return read_value(ls, "ls_read_string", "string_value", name, value,
                      [value](sqlite3_stmt *stmt) {
                          const unsigned char *text = sqlite3_column_text(stmt, 0);
                          int length = sqlite3_column_bytes(stmt, 0);
                          if (text == nullptr) {
                              return LS_ERR_NO_MEMORY;
                          }
                          char *copy = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
                          if (copy == nullptr) {
                              return LS_ERR_NO_MEMORY;
                          }
                          memcpy(copy, text, static_cast<size_t>(length));
                          copy[length] = '\0';
                          *value = copy;
                          return LS_OK;
                      });
}

/* ---- Writes ------------------------------------------------------------------------ */

namespace {

/* Messages of one value type's write; shown is the value as logged. */
struct write_messages {
    const char *bind_failed; /* "%s" fn, "%s" shown value, "%s" name */
    const char *step_failed;
};

template <typename Bind>
ls_error_t write_value(local_store_t *ls, const char *fn, const char *column, const char *name,
                       const write_messages &messages, const char *shown, Bind bind) {
    ls_error_t err = enter_named(ls, fn, name);
    if (err != LS_OK) {
        return err;
    }
    sqlite3_stmt *stmt = nullptr;
    err = ls_prepare_write_query(ls, column, name, &stmt);
    if (err == LS_OK) {
        if (bind(stmt) != SQLITE_OK) {
            log_message(LOG_ERR, messages.bind_failed, fn, shown, name);
            sqlite3_finalize(stmt);
            err = LS_ERR_SQLITE;
        } else {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                err = sqlite3_finalize(stmt) == SQLITE_OK ? LS_OK : LS_ERR_SQLITE;
            } else {
                ls_check_damaged(ls, rc, stmt);
                log_message(LOG_ERR, messages.step_failed, fn, shown, name);
                sqlite3_finalize(stmt);
                err = LS_ERR_SQLITE;
            }
        }
    }
    return ls_leave(ls, fn, err);
}

/* The logged forms of the numbers; %s so one message pair serves each type. */
const write_messages kIntMessages = {"%s: Could not bind value parameter to write %s for '%s'",
                                     "%s: Could not write %s to '%s'"};
const write_messages kStringMessages = {"%s: Could not bind value parameter to write '%s' for '%s'",
                                        "%s: Could not write '%s' to '%s'"};

}  // namespace

ls_error_t ls_write_int(local_store_t *ls, const char *name, int32_t value) {
    char shown[16];
    snprintf(shown, sizeof shown, "%d", static_cast<int>(value));
    return write_value(ls, "ls_write_int", "int_value", name, kIntMessages, shown,
                       [value](sqlite3_stmt *stmt) { return sqlite3_bind_int(stmt, 2, value); });
}

ls_error_t ls_write_float(local_store_t *ls, const char *name, float value) {
    char shown[64];
    snprintf(shown, sizeof shown, "%f", static_cast<double>(value));
    return write_value(ls, "ls_write_float", "float_value", name, kIntMessages, shown,
                       [value](sqlite3_stmt *stmt) {
                           return sqlite3_bind_double(stmt, 2, static_cast<double>(value));
                       });
}

ls_error_t ls_write_bool(local_store_t *ls, const char *name, bool value) {
    return write_value(
        ls, "ls_write_bool", "bool_value", name, kIntMessages, value ? "true" : "false",
        [value](sqlite3_stmt *stmt) { return sqlite3_bind_int(stmt, 2, value ? 1 : 0); });
}

ls_error_t ls_write_string(local_store_t *ls, const char *name, const char *value) {
    if (value == nullptr) {
        log_message(LOG_ERR, "%s: value is NULL", "ls_write_string");
        return LS_ERR_NOT_LOCKED;
    }
    return write_value(ls, "ls_write_string", "string_value", name, kStringMessages, value,
                       [value](sqlite3_stmt *stmt) {
                           return sqlite3_bind_text(stmt, 2, value, -1, SQLITE_TRANSIENT);
                       });
}
