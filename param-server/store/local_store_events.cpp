/*
 * local_store_events.cpp - lockout and block events in ls_events.
 *
 * The table holds a sentinel row (id 999, 2016-01-01T00:00:00Z) so that real
 * events get ids from 1000 up and the event check always finds a "last
 * event". After every save only the ten newest events (by time, then id) are
 * kept besides the sentinel. Listing and counting skip events younger than
 * 30 seconds, so that an event becomes visible only once its snapshots have
 * been stored. Called by the event check (main loop and one-shot timer) and
 * the REST handlers; every operation holds the store mutex.
 */
#include <inttypes.h>
#include <kestutil.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "local_store_private.h"

namespace {

// Stores, lists, counts, prunes and deletes events through prepared SQLite statements on the
// connection in local_store_t. A read or save checks its pointers, enters the store with ls_enter,
// prepares, binds and steps a statement, finalizes it, and only then goes out through ls_leave
// with its result code. List reads go through list_aged_events, which counts the aged rows and
// then reads them into an array of that size, while single reads share select_single_event and
// differ only in SQL and parameter binding. Returned events are heap copies that no longer depend
// on the statement, to be released with ls_free_event or ls_free_event_list.
const char kCreateEvents[] =
    "CREATE TABLE IF NOT EXISTS ls_events (id INTEGER PRIMARY KEY, timestamp NOT NULL, "
    "event_data);";
// REPLACE lets this run against a table that already holds row 999: the row is rewritten instead
// of failing on the primary key.
const char kInsertSentinel[] =
    "INSERT OR REPLACE INTO ls_events (id, timestamp, event_data) VALUES (999, "
    "'" LS_SENTINEL_EVENT_TIMESTAMP "', '" LS_SENTINEL_EVENT_DATA "');";
// The id is left out, so SQLite assigns one above the largest id in the table: 1000 when only the
// sentinel is there. Two events with the same timestamp get different ids and are both kept.
const char kInsertEvent[] =
    "INSERT OR REPLACE INTO ls_events (timestamp, event_data) VALUES (?, ?)";
// The inner SELECT also ranks the sentinel, but its 2016 date puts it behind newer events, so it
// takes up a place only while there are fewer real events than the limit. With a limit of 10 and
// events 1000 to 1010 in time order, event 1000 is deleted. The id != 999 test keeps the sentinel
// once it has dropped out of the ranking.
const char kPruneEvents[] =
    "DELETE FROM ls_events WHERE id != 999 AND id NOT IN (SELECT id FROM ls_events "
    "ORDER BY DATETIME(timestamp) DESC, id DESC LIMIT ?)";
// DATETIME brings both sides to the same text form, so that comparing them as strings compares
// times. With now at 12:00:40 the cutoff is 12:00:10: an event of 12:00:10 counts, one of 12:00:11
// does not. A timestamp SQLite cannot parse gives NULL and the row is left out. The sentinel is
// old enough to be counted.
const char kCountAged[] =
    "SELECT COUNT(*) FROM ls_events WHERE DATETIME(timestamp) <= DATETIME(?, '-30 seconds')";
const char kSelectAged[] =
    "SELECT id, timestamp, event_data FROM ls_events WHERE DATETIME(timestamp) <= "
    "DATETIME(?, '-30 seconds') ORDER BY id LIMIT ?";
// The WHERE clause must stay the same as in kCountAged, because the row count from there sizes the
// array that these rows are read into.
const char kSelectLatestAged[] =
    "SELECT id, timestamp, event_data FROM ls_events WHERE DATETIME(timestamp) <= "
    "DATETIME(?, '-30 seconds') ORDER BY DATETIME(timestamp) DESC, id DESC LIMIT ?";
const char kSelectById[] = "SELECT id, timestamp, event_data FROM ls_events WHERE id = ?";
const char kSelectLast[] =
    "SELECT id, timestamp, event_data FROM ls_events ORDER BY DATETIME(timestamp) DESC, "
    "id DESC LIMIT 1";
const char kDeleteEvents[] = "DELETE FROM ls_events WHERE id > 999;";

// Copies a text column, since SQLite's own pointer is valid only until the statement is stepped or
// finalized. A NULL result has two meanings: for an SQL NULL *failed stays as it was, while a
// failed conversion or strdup sets it. Callers can therefore check one flag after several columns.
char *column_copy(sqlite3_stmt *stmt, int column, bool *failed) {
    const unsigned char *text = sqlite3_column_text(stmt, column);
    if (text == nullptr) {
        if (sqlite3_column_type(stmt, column) != SQLITE_NULL) {
            *failed = true;
        }
        return nullptr;
    }
    char *copy = strdup(reinterpret_cast<const char *>(text));
    if (copy == nullptr) {
        *failed = true;
    }
    return copy;
}

/* The event of the current row (id, timestamp, event_data); NULL when out
 * of memory. */
event_t *event_from_row(sqlite3_stmt *stmt) {
    // Zeroed memory leaves the fields that have no column here, such as data and device_timestamp,
    // NULL, so ls_free_event can take the event at any stage of filling.
    event_t *event = static_cast<event_t *>(calloc(1, sizeof(event_t)));
    if (event == nullptr) {
        return nullptr;
    }
    bool failed = false;
    event->id = sqlite3_column_int64(stmt, 0);
    event->timestamp = column_copy(stmt, 1, &failed);
    event->event_data_serialized = column_copy(stmt, 2, &failed);
    if (failed) {
        ls_free_event(event);
        return nullptr;
    }
    return event;
}

// Runs before ls_enter, so callers return their error code directly on false and must not call
// ls_leave.
bool check_args(local_store_t *ls, const void *out, const char *fn, const char *out_name) {
    if (ls == nullptr) {
        log_message(LOG_ERR, "%s: ls is NULL", fn);
        return false;
    }
    if (out == nullptr) {
        log_message(LOG_ERR, "%s: %s is NULL", fn, out_name);
        return false;
    }
    return true;
}

/* COUNT(*) of events at least 30 s before now; -1 on failure (logged). */
int64_t count_aged_events(local_store_t *ls, const char *fn, const char *now) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kCountAged, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to count events: %s", fn,
                    sqlite3_errmsg(ls->db));
        return -1;
    }
    // Starting at -1 sends a failed bind down the same error path as a failed count.
    int64_t count = -1;
    if (sqlite3_bind_text(stmt, 1, now, -1, SQLITE_TRANSIENT) == SQLITE_OK) {
        count = ls_step_count(ls, stmt);
    }
    // The message is read before sqlite3_finalize, as later calls on the connection may replace
    // it.
    if (count < 0) {
        log_message(LOG_ERR, "%s: Error counting rows for: %s", fn, sqlite3_errmsg(ls->db));
    }
    sqlite3_finalize(stmt);
    return count;
}

/* Reads up to limit aged events with one of the SELECT ... LIMIT ? queries
 * into a NULL-terminated list of limit+1 slots. */
ls_error_t read_aged_events(local_store_t *ls, const char *fn, const char *sql, const char *now,
                            int64_t limit, event_t ***out) {
    // The extra zeroed slot ends the list, and the unused slots are NULL too, so
    // ls_free_event_list also works on a partly filled array in the error paths below. A limit of
    // 0 gives an empty list, not a NULL pointer.
    event_t **events =
        static_cast<event_t **>(calloc(static_cast<size_t>(limit) + 1, sizeof(event_t *)));
    if (events == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate events array", fn);
        return LS_ERR_NO_MEMORY;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to read events: %s", fn,
                    sqlite3_errmsg(ls->db));
        free(events);
        return LS_ERR_SQLITE;
    }
    if (sqlite3_bind_text(stmt, 1, now, -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_int64(stmt, 2, limit) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not bind limit parameter: %s", fn, sqlite3_errmsg(ls->db));
        sqlite3_finalize(stmt);
        free(events);
        return LS_ERR_SQLITE;
    }
    int64_t filled = 0;
    int rc = SQLITE_DONE;
    // The bound is tested before stepping, so no row is fetched without a slot for it. With a
    // limit of 0 nothing is stepped and rc keeps its initial SQLITE_DONE.
    while (filled < limit && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        event_t *event = event_from_row(stmt);
        if (event == nullptr) {
            log_message(LOG_ERR, "%s: Could not allocate event array member", fn);
            sqlite3_finalize(stmt);
            ls_free_event_list(events);
            return LS_ERR_NO_MEMORY;
        }
        events[filled++] = event;
    }
    // A full array ends the loop with rc still at SQLITE_ROW, which is no error. Only a loop that
    // stopped short of the limit must have ended with SQLITE_DONE.
    if (filled < limit && rc != SQLITE_DONE) {
        ls_check_damaged(ls, rc, stmt);
        log_message(LOG_ERR, "%s: Error reading events: %s", fn, sqlite3_errmsg(ls->db));
        sqlite3_finalize(stmt);
        ls_free_event_list(events);
        return LS_ERR_SQLITE;
    }
    sqlite3_finalize(stmt);
    *out = events;
    return LS_OK;
}

/* Lists aged events: count, allocate once, read at most min(count, cap). */
ls_error_t list_aged_events(local_store_t *ls, const char *fn, const char *sql, int64_t cap,
                            event_t ***out) {
    *out = nullptr;
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    // One time value serves both the count and the read, so both use the same cutoff. As the store
    // stays locked between them, the count matches the rows that are read.
    char *now = get_current_timestamp_utc();
    if (now == nullptr) {
        return ls_leave(ls, fn, LS_ERR_NO_MEMORY);
    }
    int64_t count = count_aged_events(ls, fn, now);
    if (count < 0) {
        err = LS_ERR_SQLITE;
    } else {
        // A negative cap means no cap. With 11 aged rows, a cap of 5 reads 5, while a cap of 20 or
        // -1 reads 11.
        err = read_aged_events(ls, fn, sql, now, cap >= 0 && cap < count ? cap : count, out);
    }
    free(now);
    return ls_leave(ls, fn, err);
}

/* One event from a query yielding at most one row; 6 when there is none. */
ls_error_t get_single_event(local_store_t *ls, sqlite3_stmt *stmt, event_t **out) {
    // The caller keeps ownership of stmt and finalizes it on every outcome. *out is written only
    // on success, so it keeps the NULL that select_single_event put there.
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        return LS_ERR_NO_EVENT;
    }
    if (rc != SQLITE_ROW) {
        ls_check_damaged(ls, rc, stmt);
        log_message(LOG_ERR, "%s: Error reading event: %s", "get_single_event",
                    sqlite3_errmsg(ls->db));
        return LS_ERR_SQLITE;
    }
    event_t *event = event_from_row(stmt);
    if (event == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate event", "get_single_event");
        return LS_ERR_NO_MEMORY;
    }
    *out = event;
    return LS_OK;
}

/* The whole of a public single-event read: checks the arguments, locks,
 * prepares sql, lets bind set its parameters (false: it logged a failure)
 * and reads the row. */
template <typename Bind>
ls_error_t select_single_event(local_store_t *ls, const char *fn, const char *sql, event_t **event,
                               Bind bind) {
    if (!check_args(ls, event, fn, "event")) {
        return LS_ERR_NOT_LOCKED;
    }
    *event = nullptr;
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to read events: %s", fn,
                    sqlite3_errmsg(ls->db));
        return ls_leave(ls, fn, LS_ERR_SQLITE);
    }
    // The row is read only if bind succeeded. The statement is then finalized in either case,
    // before ls_leave, because it belongs to the shared connection.
    err = bind(stmt) ? get_single_event(ls, stmt, event) : LS_ERR_SQLITE;
    sqlite3_finalize(stmt);
    return ls_leave(ls, fn, err);
}

}  // namespace

void ls_free_event(event_t *event) {
    if (event == nullptr) {
        return;
    }
    free(event->timestamp);
    free(event->data);
    free(event->event_data_serialized);
    free(event->device_timestamp);
    free(event);
}

// Relies on the terminating NULL slot to find the end; an array without one would be read past its
// end.
void ls_free_event_list(event_t **events) {
    if (events == nullptr) {
        return;
    }
    for (event_t **it = events; *it != nullptr; ++it) {
        ls_free_event(*it);
    }
    free(events);
}

ls_error_t ls_init_events_table(local_store_t *ls) {
    // The steps are listed in the order they depend on: the sentinel can only be inserted once the
    // table exists.
    const ls_exec_step steps[] = {
        {kCreateEvents, "Could not create ls_events table"},
        {kInsertSentinel, "Could do initial ID insert in ls_events table"},
    };
    return ls_exec_locked(ls, "ls_init_events_table", steps, 2);
}

// Inserts the event, stores the new id in the caller's struct and then prunes. An event whose
// timestamp is older than all those kept is removed again by its own save, although the call
// returns LS_OK with an id.
ls_error_t ls_save_event(local_store_t *ls, event_t *event) {
    const char *fn = "ls_save_event";
    if (ls == nullptr) {
        log_message(LOG_ERR, "%s: ls is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    if (event == nullptr) {
        log_message(LOG_ERR, "%s: event is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    if (event->timestamp == nullptr) {
        log_message(LOG_ERR, "%s: event->timestamp is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    const char *stamp = event->timestamp;
    const char *data = event->event_data_serialized;
    // Used for log messages only, as passing NULL to %s is undefined. The row itself gets an SQL
    // NULL, which column_copy reads back as a NULL pointer.
    const char *shown_data = data != nullptr ? data : "(null)";

    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kInsertEvent, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to save event %s %s", fn, stamp,
                    shown_data);
        return ls_leave(ls, fn, LS_ERR_SQLITE);
    }
    if (sqlite3_bind_text(stmt, 1, stamp, -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not bind timestamp parameter to save event %s %s", fn,
                    stamp, shown_data);
        sqlite3_finalize(stmt);
        return ls_leave(ls, fn, LS_ERR_SQLITE);
    }
    int rc = data != nullptr ? sqlite3_bind_text(stmt, 2, data, -1, SQLITE_TRANSIENT)
                             : sqlite3_bind_null(stmt, 2);
    if (rc != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not bind event_data parameter to save event %s %s", fn,
                    stamp, shown_data);
        sqlite3_finalize(stmt);
        return ls_leave(ls, fn, LS_ERR_SQLITE);
    }
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        ls_check_damaged(ls, rc, stmt);
        log_message(LOG_ERR, "%s: Could not write event %s %s", fn, stamp, shown_data);
        sqlite3_finalize(stmt);
        return ls_leave(ls, fn, LS_ERR_SQLITE);
    }
    sqlite3_finalize(stmt);
    // The last rowid belongs to the connection, so it has to be read while the store is still
    // held, before another insert can change it.
    event->id = sqlite3_last_insert_rowid(ls->db);

    /* Prune: failures are logged at warning level and do not fail the save. */
    if (sqlite3_prepare_v2(ls->db, kPruneEvents, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_WARNING, "%s: Could not prepare prune query: %s", fn,
                    sqlite3_errmsg(ls->db));
    } else {
        rc = sqlite3_bind_int(stmt, 1, LS_EVENTS_KEPT);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
        }
        // A failed bind leaves its own code in rc, so this one test covers both bind and step.
        if (rc != SQLITE_DONE && !ls_is_err_corrupt(ls, rc)) {
            log_message(LOG_WARNING, "%s: Could not prune old events (err=%d)", fn, rc);
        }
        sqlite3_finalize(stmt);
    }
    return ls_leave(ls, fn, LS_OK);
}

ls_error_t ls_get_events(local_store_t *ls, event_t ***events) {
    if (!check_args(ls, events, "ls_get_events", "events")) {
        return LS_ERR_NOT_LOCKED;
    }
    // Events come in id order, which is the order of saving and not necessarily of time. The
    // sentinel comes first in the list.
    return list_aged_events(ls, "ls_get_events", kSelectAged, -1, events);
}

ls_error_t ls_get_latest_events(local_store_t *ls, int32_t count, event_t ***events) {
    if (!check_args(ls, events, "ls_get_latest_events", "events")) {
        return LS_ERR_NOT_LOCKED;
    }
    // Negative counts have to be refused here, because list_aged_events would take one as a
    // request for all events.
    if (count < 0) {
        log_message(LOG_ERR, "%s: count is negative", "ls_get_latest_events");
        *events = nullptr;
        return LS_ERR_NOT_LOCKED;
    }
    return list_aged_events(ls, "ls_get_latest_events", kSelectLatestAged, count, events);
}

// No age limit applies: an event can be fetched by id as soon as it is saved, and id 999 returns
// the sentinel.
ls_error_t ls_get_event_by_id(local_store_t *ls, int64_t id, event_t **event) {
    const char *fn = "ls_get_event_by_id";
    return select_single_event(ls, fn, kSelectById, event, [fn, id](sqlite3_stmt *stmt) {
        if (sqlite3_bind_int64(stmt, 1, id) != SQLITE_OK) {
            log_message(LOG_ERR, "%s: Could not bind 'id' parameter to get event %" PRId64, fn, id);
            return false;
        }
        return true;
    });
}

// Also ignores the age limit, so it can return an event that the lists do not show yet. For equal
// timestamps the higher id wins, and with no real events the sentinel is returned.
ls_error_t ls_get_last_event(local_store_t *ls, event_t **event) {
    return select_single_event(ls, "ls_get_last_event", kSelectLast, event,
                               [](sqlite3_stmt *) { return true; });
}

ls_error_t ls_get_event_count(local_store_t *ls, int32_t *count) {
    const char *fn = "ls_get_event_count";
    if (!check_args(ls, count, fn, "count")) {
        return LS_ERR_NOT_LOCKED;
    }
    *count = 0;
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    char *now = get_current_timestamp_utc();
    if (now == nullptr) {
        return ls_leave(ls, fn, LS_ERR_NO_MEMORY);
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kCountAged, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to count events: %s", fn,
                    sqlite3_errmsg(ls->db));
        err = LS_ERR_SQLITE;
    } else if (sqlite3_bind_text(stmt, 1, now, -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Error counting events: %s", fn, sqlite3_errmsg(ls->db));
        err = LS_ERR_SQLITE;
    } else {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            *count = sqlite3_column_int(stmt, 0);
        } else if (rc == SQLITE_DONE) {
            err = LS_ERR_NO_EVENT;
        } else {
            ls_check_damaged(ls, rc, stmt);
            log_message(LOG_ERR, "%s: Error counting events: %s", fn, sqlite3_errmsg(ls->db));
            err = LS_ERR_SQLITE;
        }
    }
    // Reached from all three branches. After a failed prepare stmt is NULL, which sqlite3_finalize
    // accepts as a no-op.
    sqlite3_finalize(stmt);
    free(now);
    return ls_leave(ls, fn, err);
}

// The sentinel stays, so ls_get_last_event still finds a row. Numbering starts again at 1000,
// which means ids from before the deletion are used a second time.
ls_error_t ls_delete_events(local_store_t *ls) {
    const ls_exec_step step = {kDeleteEvents, "Could not remove events "};
    return ls_exec_locked(ls, "ls_delete_events", &step, 1);
}
