/*
 * local_store_snapshots.cpp - parameter samples in ls_snapshots: the samples
 * of the snapshot buffers stored beside each event (is_event 1), read back
 * for an event's history, and cleared when their events are gone.
 *
 * Samples are written as multi-row inserts of at most 20 rows (80 bound
 * parameters) per statement, so a three-minute window of one-second samples
 * costs nine statements, all in one transaction (one commit per set).
 * Called by the one-shot event storage timer, the event check and the REST
 * event route; every operation holds the store mutex.
 */
#include <kestutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "local_store_private.h"

namespace {

// Writes parameter samples to ls_snapshots in chunks and reads back the three minutes up to an
// event. The typed save functions differ only in the value type and the bind function they pass to
// save_snapshots, which checks the input, locks, and feeds chunks to write_chunk over statements
// built by prepare_multi_snapshot_query. Reading counts the window first, then fills a
// NULL-terminated array of that size under the same lock. The caller releases that array with
// ls_free_snapshot_points. Two deletes clear event samples, by age or altogether.
const char kCreateSnapshots[] =
    "CREATE TABLE IF NOT EXISTS ls_snapshots (param_name NOT NULL, timestamp NOT NULL, "
    "is_event BOOLEAN NOT NULL CHECK (is_event in (0,1)) DEFAULT 0, int_value INTEGER, "
    "float_value DOUBLE, bool_value BOOLEAN CHECK (bool_value in (0,1)), string_value TEXT, "
    "PRIMARY KEY (param_name, timestamp, is_event));";
// The %s takes a column name, which SQL cannot bind as a parameter. Row i uses parameters 4i+1 to
// 4i+4 for name, time, value and flag, so the third row (i = 2) has 9, 10, 11 and 12. REPLACE
// makes a sample with the same name, time and flag overwrite the earlier one instead of failing.
const char kInsertHead[] =
    "INSERT OR REPLACE INTO ls_snapshots (param_name, timestamp, %s, is_event) VALUES (?, ?, ?, ?)";
const char kInsertMoreRow[] = ", (?, ?, ?, ?)";
// Both ends of the window count: an event at 12:03:00 takes samples from 12:00:00 to 12:03:00, up
// to 181 at one per second. DATETIME brings both sides to the same form before comparing. A time
// it cannot read becomes NULL, and the comparison then matches no row.
const char kCountWindow[] =
    "SELECT COUNT(*) FROM ls_snapshots WHERE is_event = 1 AND DATETIME(timestamp) >= "
    "DATETIME(?, '-3 minutes') AND DATETIME(timestamp) <= DATETIME(?) AND param_name = ?";
// The conditions must stay the same as in kCountWindow, because that count sizes the array and is
// bound as the LIMIT. Rows come newest first.
const char kSelectWindow[] =
    "SELECT timestamp, %s FROM ls_snapshots WHERE is_event = 1 AND DATETIME(timestamp) >= "
    "DATETIME(?, '-3 minutes') AND DATETIME(timestamp) <= DATETIME(?) AND param_name = ? "
    "ORDER BY timestamp DESC LIMIT ?";
// Compares the raw text without DATETIME, so the given time must have the same layout as the
// stored stamps for the order to be that of time. A sample stamped exactly at the given time
// stays.
const char kDeleteOlder[] = "DELETE FROM ls_snapshots WHERE is_event = 1 AND timestamp < ?";
const char kDeleteEventSnapshots[] = "DELETE FROM ls_snapshots WHERE is_event = 1;";

/* Binds the value of one point into its slot (parameter 4i+3). */
typedef int (*bind_value_fn)(sqlite3_stmt *stmt, int slot, const snapshot_point_t *point);

int bind_int(sqlite3_stmt *stmt, int slot, const snapshot_point_t *point) {
    return sqlite3_bind_int(stmt, slot, point->int_value);
}

int bind_float(sqlite3_stmt *stmt, int slot, const snapshot_point_t *point) {
    // Each float fits a double exactly, so the value read back and narrowed again is the one that
    // was saved.
    return sqlite3_bind_double(stmt, slot, static_cast<double>(point->float_value));
}

int bind_bool(sqlite3_stmt *stmt, int slot, const snapshot_point_t *point) {
    // Writes exactly 0 or 1, the two values the column's CHECK allows.
    return sqlite3_bind_int(stmt, slot, point->bool_value ? 1 : 0);
}

/* One chunk of up to 20 rows: bind each row's time stamp and value, step.
 * *stmt is prepared for the chunk's row count when NULL (with the name and
 * flag bound). With keep the statement is reset for the next chunk of the
 * same size, else finalised; on failure it is always finalised (and NULL). */
ls_error_t write_chunk(local_store_t *ls, const char *fn, const char *column, const char *name,
                       int is_event, const snapshot_point_t *points, size_t rows,
                       bind_value_fn bind_value, sqlite3_stmt **stmt, bool keep) {
    // A statement kept from the chunk before is used as it is, so rows must equal the row count it
    // was prepared for.
    if (*stmt == nullptr) {
        ls_error_t err = prepare_multi_snapshot_query(ls, column, name, is_event, rows, stmt);
        if (err != LS_OK) {
            return err;
        }
    }
    sqlite3_stmt *query = *stmt;
    for (size_t i = 0; i < rows; ++i) {
        // Only slots base + 2 and base + 3 are bound here. Slots base + 1 and base + 4 hold the
        // name and the flag, which are the same for the whole set.
        int base = static_cast<int>(4 * i);
        if (sqlite3_bind_text(query, base + 2, points[i].timestamp, -1, SQLITE_TRANSIENT) !=
            SQLITE_OK) {
            log_message(LOG_ERR, "%s: Could not bind timestamp parameter to save snapshot for '%s'",
                        fn, name);
            // The caller's pointer is cleared along with each finalize, so that the caller does
            // not finalise the same statement again.
            sqlite3_finalize(query);
            *stmt = nullptr;
            return LS_ERR_SQLITE;
        }
        if (bind_value(query, base + 3, &points[i]) != SQLITE_OK) {
            log_message(LOG_ERR, "%s: Could not bind value parameter to save snapshot for '%s'", fn,
                        name);
            sqlite3_finalize(query);
            *stmt = nullptr;
            return LS_ERR_SQLITE;
        }
    }
    // The rows of a chunk go in with one statement, so a failing row leaves none of that chunk
    // behind.
    int rc = sqlite3_step(query);
    if (rc != SQLITE_DONE) {
        ls_check_damaged(ls, rc, query);
        log_message(LOG_ERR, "%s: Could not write snapshot values for '%s'", fn, name);
        sqlite3_finalize(query);
        *stmt = nullptr;
        return LS_ERR_SQLITE;
    }
    if (keep) {
        // A reset makes the statement ready to step again; the next chunk then overwrites each
        // time and value slot.
        sqlite3_reset(query); /* the name and flag stay bound */
        return LS_OK;
    }
    *stmt = nullptr;
    if (sqlite3_finalize(query) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not finalize statement for '%s'", fn, name);
        return LS_ERR_SQLITE;
    }
    return LS_OK;
}

ls_error_t save_snapshots(local_store_t *ls, const char *fn, VALUE_TYPE value_type,
                          const char *name, int is_event, const snapshot_point_t *points,
                          size_t count, bind_value_fn bind_value) {
    if (ls == nullptr) {
        log_message(LOG_ERR, "%s: ls is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    // An empty set succeeds without locking, and points may be NULL in that case.
    if (count == 0) {
        return LS_OK;
    }
    if (name == nullptr || points == nullptr) {
        log_message(LOG_ERR, "%s: %s is NULL", fn, name == nullptr ? "name" : "points");
        return LS_ERR_NOT_LOCKED;
    }
    // The stamps are checked before anything is written, so one missing stamp refuses the whole
    // set and not just its own chunk.
    for (size_t i = 0; i < count; ++i) {
        if (points[i].timestamp == nullptr) {
            log_message(LOG_ERR, "%s: timestamp is NULL", fn);
            return LS_ERR_NOT_LOCKED;
        }
    }
    const char *column = get_col_name(value_type);
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    /* All chunks of one call share one transaction, so the set costs one
     * commit instead of one per chunk. A failed chunk still commits the
     * chunks before it, as separate statements would have left them. When
     * no transaction can be opened the chunks commit one by one. */
    bool in_transaction =
        count > LS_SNAPSHOT_ROWS_PER_STATEMENT && ls_exec(ls, "BEGIN;") == SQLITE_OK;
    // Drops the error text a failed BEGIN may have left, since the save carries on without a
    // transaction.
    ls_clear_error(ls);
    /* Every full chunk reuses one 20-row statement; a shorter last chunk
     * gets its own. */
    sqlite3_stmt *full = nullptr;
    // For 45 points the chunks are 20, 20 and 5. The first error ends the loop, and the chunks
    // after it are not tried.
    for (size_t done = 0; done < count && err == LS_OK;) {
        size_t rows = count - done;
        if (rows > LS_SNAPSHOT_ROWS_PER_STATEMENT) {
            rows = LS_SNAPSHOT_ROWS_PER_STATEMENT;
        }
        if (rows == LS_SNAPSHOT_ROWS_PER_STATEMENT) {
            // True when another full chunk follows this one. With 45 points the first chunk sees
            // 25 left and keeps the statement; the second sees 5 left and has it finalised.
            bool more_full = count - done - rows >= LS_SNAPSHOT_ROWS_PER_STATEMENT;
            err = write_chunk(ls, fn, column, name, is_event, points + done, rows, bind_value,
                              &full, more_full);
        } else {
            // A shorter chunk needs SQL with fewer value groups, so it cannot share the 20-row
            // statement.
            sqlite3_stmt *last = nullptr;
            err = write_chunk(ls, fn, column, name, is_event, points + done, rows, bind_value,
                              &last, false);
        }
        done += rows;
    }
    // write_chunk sets full to NULL whenever it finalises it, so no statement is finalised twice.
    // An earlier error is not replaced by one from here.
    if (full != nullptr && sqlite3_finalize(full) != SQLITE_OK && err == LS_OK) {
        log_message(LOG_ERR, "%s: Could not finalize statement for '%s'", fn, name);
        err = LS_ERR_SQLITE;
    }
    /* SQLite may have rolled the transaction back itself after a failed
     * chunk (disk full, I/O error); then there is nothing left to commit. */
    if (in_transaction && !sqlite3_get_autocommit(ls->db) && ls_exec(ls, "COMMIT;") != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not write snapshot values for '%s'", fn, name);
        ls_clear_error(ls);
        // A COMMIT that fails can leave the transaction open, and the next BEGIN would then fail.
        // The rollback closes it and discards the chunks of this call.
        ls_exec(ls, "ROLLBACK;");
        ls_clear_error(ls);
        err = LS_ERR_SQLITE;
    }
    return ls_leave(ls, fn, err);
}

/* Binds event time (twice) and name into the first three parameters. */
int bind_window(sqlite3_stmt *stmt, const char *event_time, const char *name, int *failed_slot) {
    // The order follows the question marks shared by both window queries: the start of the window,
    // its end, then the name. The event time is bound twice because each bound is a parameter of
    // its own.
    const char *values[] = {event_time, event_time, name};
    for (int i = 0; i < 3; ++i) {
        int rc = sqlite3_bind_text(stmt, i + 1, values[i], -1, SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) {
            *failed_slot = i + 1;
            return rc;
        }
    }
    return SQLITE_OK;
}

// Gives the number of samples in the window, or -1 after logging the failure. The slot reported by
// bind_window picks the message: 3 is the name, 1 and 2 are the event time.
int64_t count_window(local_store_t *ls, const char *fn, const char *event_time, const char *name) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kCountWindow, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to count snapshots for '%s': %s", fn,
                    name, sqlite3_errmsg(ls->db));
        return -1;
    }
    int slot = 0;
    if (bind_window(stmt, event_time, name, &slot) != SQLITE_OK) {
        log_message(LOG_ERR,
                    slot == 3 ? "%s: Could not bind param_name parameter to count snapshots for "
                                "'%s': %s"
                              : "%s: Could not bind timestamp parameter to count snapshots for "
                                "'%s': %s",
                    fn, name, sqlite3_errmsg(ls->db));
        sqlite3_finalize(stmt);
        return -1;
    }
    int64_t count = ls_step_count(ls, stmt);
    if (count < 0) {
        log_message(LOG_ERR, "%s: Error counting rows for '%s': %s", fn, name,
                    sqlite3_errmsg(ls->db));
    }
    sqlite3_finalize(stmt);
    return count;
}

/* Fills one point from the current row (timestamp, value column). */
bool point_from_row(sqlite3_stmt *stmt, VALUE_TYPE value_type, snapshot_point_t *point) {
    // On failure the strings made here are freed again but the struct is not, so the caller must
    // free just the struct and must not read its fields.
    const unsigned char *stamp = sqlite3_column_text(stmt, 0);
    point->timestamp = strdup(stamp != nullptr ? reinterpret_cast<const char *>(stamp) : "");
    if (point->timestamp == nullptr) {
        return false;
    }
    switch (value_type) {
        case VALUE_TYPE_INTEGER:
            // SQLite reads a NULL as 0, so a row whose value sits in another type's column comes
            // back as 0 here.
            point->int_value = sqlite3_column_int(stmt, 1);
            return true;
        case VALUE_TYPE_FLOAT:
            point->float_value = static_cast<float>(sqlite3_column_double(stmt, 1));
            return true;
        case VALUE_TYPE_BOOLEAN:
            point->bool_value = sqlite3_column_int(stmt, 1) != 0;
            return true;
        case VALUE_TYPE_STRING: {
            // A NULL text becomes an empty string, so a point returned with success has a string
            // to free.
            const unsigned char *text = sqlite3_column_text(stmt, 1);
            point->string_value =
                strdup(text != nullptr ? reinterpret_cast<const char *>(text) : "");
            if (point->string_value == nullptr) {
                free(point->timestamp);
                return false;
            }
            return true;
        }
        default:
            free(point->timestamp);
            return false;
    }
}

// Reads up to count samples of the window, newest first, and sets out only on success. The count
// must come from count_window under the same lock.
ls_error_t read_window(local_store_t *ls, const char *fn, const char *event_time, const char *name,
                       VALUE_TYPE value_type, const char *column, int64_t count,
                       snapshot_point_t ***out) {
    bool text_values = value_type == VALUE_TYPE_STRING;
    // One slot more than the count, left NULL, marks the end of the list, also when the window is
    // empty.
    snapshot_point_t **points = static_cast<snapshot_point_t **>(
        calloc(static_cast<size_t>(count) + 1, sizeof(snapshot_point_t *)));
    if (points == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate points array for '%s'", fn, name);
        return LS_ERR_NO_MEMORY;
    }
    char *sql = sprintf_alloc(kSelectWindow, column);
    if (sql == nullptr) {
        free(points);
        return LS_ERR_NO_MEMORY;
    }
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(ls->db, sql, -1, &stmt, nullptr);
    // SQLite keeps its own copy of the SQL once it is prepared, so the text can go before the
    // result is checked.
    free(sql);
    if (rc != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to read snapshots for '%s'", fn, name);
        free(points);
        return LS_ERR_SQLITE;
    }
    int slot = 0;
    if (bind_window(stmt, event_time, name, &slot) != SQLITE_OK ||
        sqlite3_bind_int64(stmt, 4, count) != SQLITE_OK) {
        log_message(LOG_ERR,
                    slot == 1 || slot == 2
                        ? "%s: Could not bind timestamp parameter to read snapshots for '%s'"
                        : "%s: Could not bind param_name parameter to read snapshots for '%s'",
                    fn, name);
        sqlite3_finalize(stmt);
        free(points);
        return LS_ERR_SQLITE;
    }
    int64_t filled = 0;
    rc = SQLITE_DONE;
    // Stops at the array's end without another step, leaving rc at SQLITE_ROW. With count 0
    // nothing is stepped and rc keeps its starting value.
    while (filled < count && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        snapshot_point_t *point =
            static_cast<snapshot_point_t *>(calloc(1, sizeof(snapshot_point_t)));
        // The new point is not in the array yet, so it is freed by itself; free accepts NULL when
        // the calloc was what failed. The points stored before it are released through the array.
        if (point == nullptr || !point_from_row(stmt, value_type, point)) {
            free(point);
            log_message(LOG_ERR, "%s: Could not allocate snapshot point array member for '%s'", fn,
                        name);
            sqlite3_finalize(stmt);
            ls_free_snapshot_points(points, text_values);
            return LS_ERR_NO_MEMORY;
        }
        points[filled++] = point;
    }
    // Only an early end is examined: SQLITE_DONE there means fewer rows than counted, and other
    // codes are errors.
    if (filled < count && rc != SQLITE_DONE) {
        ls_check_damaged(ls, rc, stmt);
        log_message(LOG_ERR, "%s: Error reading snapshots for '%s': %s", fn, name,
                    sqlite3_errmsg(ls->db));
        sqlite3_finalize(stmt);
        ls_free_snapshot_points(points, text_values);
        return LS_ERR_SQLITE;
    }
    sqlite3_finalize(stmt);
    *out = points;
    return LS_OK;
}

}  // namespace

// Builds and prepares an insert for the given number of rows, with the name and flag already bound
// in each. The caller still has to bind times and values, and owns the statement. On failure *stmt
// is NULL, which write_chunk relies on.
ls_error_t prepare_multi_snapshot_query(local_store_t *ls, const char *column, const char *name,
                                        int is_event, size_t rows, sqlite3_stmt **stmt) {
    const char *fn = "prepare_multi_snapshot_query";
    *stmt = nullptr;
    // The statement runs on the shared connection, so building it without the lock is refused.
    if (!ls_is_locked(ls)) {
        log_message(LOG_ERR, "%s: local_store not locked", fn);
        return LS_ERR_NOT_LOCKED;
    }
    // Zero has to be stopped before the length is worked out, because rows - 1 would wrap around
    // to a huge unsigned number.
    if (rows == 0) {
        log_message(LOG_ERR, "%s: Trying to insert zero rows", fn);
        return LS_ERR_NOT_LOCKED;
    }
    if (column == nullptr) {
        return LS_ERR_NOT_LOCKED;
    }
    /* Head with the column substituted for "%s", then rows-1 more groups. */
    size_t head = sizeof kInsertHead - 1 - 2 + strlen(column);
    size_t more = sizeof kInsertMoreRow - 1;
    // With the nine characters of int_value the head is 93 - 2 + 9 = 100 long and each further
    // group is 14, so 20 rows need 100 + 19 * 14 = 366 characters, plus one for the NUL.
    size_t length = head + (rows - 1) * more;
    char *sql = static_cast<char *>(malloc(length + 1));
    if (sql == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate query string for '%s'", fn, name);
        return LS_ERR_NO_MEMORY;
    }
    // The NUL written at the end of the head is overwritten by the first extra group when there is
    // one.
    snprintf(sql, head + 1, kInsertHead, column);
    for (size_t i = 1; i < rows; ++i) {
        // The second row lands directly behind the head, and each later one 14 characters further
        // on. The groups are copied without their NUL, which is why the end is set by hand
        // afterwards.
        memcpy(sql + head + (i - 1) * more, kInsertMoreRow, more);
    }
    sql[length] = '\0';

    sqlite3_stmt *query = nullptr;
    // The length passed includes the terminating NUL, as SQLite allows.
    int rc = sqlite3_prepare_v2(ls->db, sql, static_cast<int>(length + 1), &query, nullptr);
    free(sql);
    if (rc != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to save snapshot for '%s'", fn, name);
        return LS_ERR_SQLITE;
    }
    for (size_t i = 0; i < rows; ++i) {
        int base = static_cast<int>(4 * i);
        // SQLite copies the name for each row, so the statement does not depend on the caller's
        // string afterwards.
        if (sqlite3_bind_text(query, base + 1, name, -1, SQLITE_TRANSIENT) != SQLITE_OK) {
            log_message(LOG_ERR,
                        "%s: Could not bind param_name parameter to save snapshot for '%s'", fn,
                        name);
            sqlite3_finalize(query);
            return LS_ERR_SQLITE;
        }
        if (sqlite3_bind_int(query, base + 4, is_event) != SQLITE_OK) {
            log_message(LOG_ERR, "%s: Could not bind is_event parameter to save snapshot for '%s'",
                        fn, name);
            sqlite3_finalize(query);
            return LS_ERR_SQLITE;
        }
    }
    *stmt = query;
    return LS_OK;
}

ls_error_t ls_init_snapshots_table(local_store_t *ls) {
    // Does nothing when the table is already there. A sample fills one value column and leaves the
    // others NULL; the CHECK on bool_value lets NULL pass, so samples of other types are accepted.
    const ls_exec_step step = {kCreateSnapshots, "Could not create ls_snapshots table"};
    return ls_exec_locked(ls, "ls_init_snapshots_table", &step, 1);
}

// The value type selects the column and bind_int reads the matching field, so the two must be
// changed together. The same holds for the float and bool versions.
ls_error_t ls_save_snapshots_int(local_store_t *ls, const char *name, int is_event,
                                 const snapshot_point_t *points, size_t count) {
    return save_snapshots(ls, "ls_save_snapshots_int", VALUE_TYPE_INTEGER, name, is_event, points,
                          count, bind_int);
}

ls_error_t ls_save_snapshots_float(local_store_t *ls, const char *name, int is_event,
                                   const snapshot_point_t *points, size_t count) {
    return save_snapshots(ls, "ls_save_snapshots_float", VALUE_TYPE_FLOAT, name, is_event, points,
                          count, bind_float);
}

ls_error_t ls_save_snapshots_bool(local_store_t *ls, const char *name, int is_event,
                                  const snapshot_point_t *points, size_t count) {
    return save_snapshots(ls, "ls_save_snapshots_bool", VALUE_TYPE_BOOLEAN, name, is_event, points,
                          count, bind_bool);
}

// On success *points is a NULL-terminated array, which may be empty; an event without samples is
// not an error. To free it, the caller must remember whether it asked for strings.
ls_error_t ls_get_event_snapshots(local_store_t *ls, const char *event_time, const char *name,
                                  VALUE_TYPE value_type, snapshot_point_t ***points) {
    const char *fn = "ls_get_event_snapshots";
    if (ls == nullptr || event_time == nullptr || name == nullptr || points == nullptr) {
        log_message(LOG_ERR, "%s: %s is NULL", fn,
                    ls == nullptr           ? "ls"
                    : event_time == nullptr ? "event_time"
                    : name == nullptr       ? "name"
                                            : "points");
        return LS_ERR_NOT_LOCKED;
    }
    *points = nullptr;
    const char *column = get_col_name(value_type);
    // Checked before locking, since the column name is put straight into the query text.
    if (column == nullptr) {
        log_message(LOG_ERR, "%s: Unrecognized value_type for '%s': %d", fn, name,
                    static_cast<int>(value_type));
        return LS_ERR_NOT_LOCKED;
    }
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    // Both queries run under one lock, so other threads using this store cannot change the window
    // between the count and the read.
    int64_t count = count_window(ls, fn, event_time, name);
    err = count < 0 ? LS_ERR_SQLITE
                    : read_window(ls, fn, event_time, name, value_type, column, count, points);
    return ls_leave(ls, fn, err);
}

// The points do not say what type they hold, so values_are_text must match the type they were read
// with: true for string values, whose text is a heap block of its own, and false for the others.
void ls_free_snapshot_points(snapshot_point_t **points, bool values_are_text) {
    if (points == nullptr) {
        return;
    }
    for (snapshot_point_t **it = points; *it != nullptr; ++it) {
        free((*it)->timestamp);
        if (values_are_text) {
            free((*it)->string_value);
        }
        free(*it);
    }
    free(points);
}

// Removes event samples stamped before the given time; rows with is_event 0 are not touched.
// Finding nothing to delete is a success.
ls_error_t ls_clear_old_event_snapshots(local_store_t *ls, const char *time) {
    const char *fn = "ls_clear_old_event_snapshots";
    if (ls == nullptr || time == nullptr) {
        log_message(LOG_ERR, "%s: %s is NULL", fn, ls == nullptr ? "ls" : "time");
        return LS_ERR_NOT_LOCKED;
    }
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    log_message(LOG_INFO, "%s: Deleting event snapshots older than %s", fn, time);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kDeleteOlder, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query", fn);
        // A failed prepare leaves no statement to finalise, but the mutex is held by now, so the
        // return must go through ls_leave.
        return ls_leave(ls, fn, LS_ERR_SQLITE);
    }
    if (sqlite3_bind_text(stmt, 1, time, -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not bind timestamp parameter", fn);
        err = LS_ERR_SQLITE;
    } else {
        int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) {
            // The statement is passed along because a damaged database ends the process there.
            // Otherwise control comes back and the shared finalize below handles it.
            ls_check_damaged(ls, rc, stmt);
            log_message(LOG_ERR, "%s: Could not clear snapshots: %s", fn, sqlite3_errmsg(ls->db));
            err = LS_ERR_SQLITE;
        }
    }
    sqlite3_finalize(stmt);
    return ls_leave(ls, fn, err);
}

// Clears the samples of all events at once and keeps rows with is_event 0. The NULL check, locking
// and error logging are done by ls_exec_locked.
ls_error_t ls_delete_event_snapshots(local_store_t *ls) {
    const ls_exec_step step = {kDeleteEventSnapshots, "Could not remove event snapshots"};
    return ls_exec_locked(ls, "ls_delete_event_snapshots", &step, 1);
}
