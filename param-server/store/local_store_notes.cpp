/*
 * local_store_notes.cpp - service notes in ls_service_notes and their JSON
 * form. Notes are written by POST "/service-notes" and listed by GET
 * "/service-notes" on the REST connection threads; every store operation
 * holds the store mutex. SQLite normalises the time stamp on insert, so a
 * text it cannot read as a time fails the NOT NULL constraint.
 */
#include <jansson.h>
#include <kestutil.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "local_store_private.h"

namespace {

// Saves service notes, reads them back as structs or as one JSON array, and frees them. Public
// store operations check their arguments, take the mutex with ls_enter, run the helpers and pass
// the result through ls_leave, so the helpers expect the lock to be held already. The struct list
// is counted first and then read into a NULL-terminated array. The JSON list is walked twice
// inside one transaction, once to size the buffer and once to fill it. note_object gives a single
// note and the whole list the same JSON form.
const char kInsertNote[] =
    "INSERT INTO ls_service_notes (user, text, timestamp) "
    "VALUES (?, ?, STRFTIME('%Y-%m-%dT%H:%M:%SZ', ?))";
const char kCountNotes[] = "SELECT COUNT(*) FROM ls_service_notes";
const char kSelectNote[] = "SELECT id, user, text, timestamp FROM ls_service_notes WHERE id = ?";
// Stamps are stored in one fixed-width form, so ordering them as text also orders them by time.
// Notes saved within the same second compare equal, and the query sets no order between them.
const char kSelectAllNotes[] =
    "SELECT id, user, text, timestamp FROM ls_service_notes ORDER BY timestamp";
const char kSelectNotes[] =
    "SELECT id, user, text, timestamp FROM ls_service_notes ORDER BY timestamp LIMIT ?";

// Copies a text column to the heap, because SQLite's own pointer dies with the next step or
// finalize. A NULL column becomes an empty string. The flag is set on failure and left alone on
// success, so one flag can cover several calls.
char *column_copy(sqlite3_stmt *stmt, int column, bool *failed) {
    const unsigned char *text = sqlite3_column_text(stmt, column);
    char *copy = strdup(text != nullptr ? reinterpret_cast<const char *>(text) : "");
    if (copy == nullptr) {
        *failed = true;
    }
    return copy;
}

service_note_t *note_from_row(sqlite3_stmt *stmt) {
    // Zeroed memory leaves each string pointer NULL until it is filled.
    service_note_t *note = static_cast<service_note_t *>(calloc(1, sizeof(service_note_t)));
    if (note == nullptr) {
        return nullptr;
    }
    bool failed = false;
    note->id = sqlite3_column_int64(stmt, 0);
    note->user = column_copy(stmt, 1, &failed);
    note->text = column_copy(stmt, 2, &failed);
    note->timestamp = column_copy(stmt, 3, &failed);
    // Checked once after all three copies. A copy that failed left NULL in its field, which free
    // accepts, so the half-filled note can go through the normal free function.
    if (failed) {
        ls_free_service_note(note);
        return nullptr;
    }
    return note;
}

/* Binds and steps the insert; the note's id is set on success. */
ls_error_t insert_note(local_store_t *ls, const char *fn, service_note_t *note) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kInsertNote, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to save service note: %s", fn,
                    sqlite3_errmsg(ls->db));
        return LS_ERR_SQLITE;
    }
    // The order of these entries must match the order of the question marks in kInsertNote, since
    // entry i is bound to parameter i + 1. Each message takes the function name and SQLite's error
    // text.
    const struct {
        const char *value;
        const char *failure;
    } binds[] = {
        {note->user, "%s: Could not bind user parameter to save service note: %s"},
        {note->text, "%s: Could not bind text parameter to save service note: %s"},
        {note->timestamp, "%s: Could not bind timestamp parameter to save service note: %s"},
    };
    for (int i = 0; i < 3; ++i) {
        if (sqlite3_bind_text(stmt, i + 1, binds[i].value, -1, SQLITE_TRANSIENT) != SQLITE_OK) {
            log_message(LOG_ERR, binds[i].failure, fn, sqlite3_errmsg(ls->db));
            sqlite3_finalize(stmt);
            return LS_ERR_SQLITE;
        }
    }
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        // Ends the process when the database is damaged, finalising the statement itself. For
        // other codes it returns, and the statement is still ours to finalise below.
        ls_check_damaged(ls, rc, stmt);
        // The error text is read before the finalize, because a later call on the same connection
        // may replace it.
        log_message(LOG_ERR, "%s: Could not write service note: %s", fn, sqlite3_errmsg(ls->db));
        sqlite3_finalize(stmt);
        return LS_ERR_SQLITE;
    }
    sqlite3_finalize(stmt);
    // The row id belongs to the connection, not to the statement, so it must be read while the
    // mutex still keeps other inserts out. The note's timestamp keeps the caller's text:
    // '2024-05-01 12:30' is stored as '2024-05-01T12:30:00Z', and that form is seen when the note
    // is read back.
    note->id = sqlite3_last_insert_rowid(ls->db);
    log_message(LOG_INFO,
                "%s: Successfully saved service note to local storage: id: %lld, user: %s, "
                "text: %s, timestamp: %s",
                fn, static_cast<long long>(note->id), note->user, note->text, note->timestamp);
    return LS_OK;
}

/* Number of notes; -1 on failure (logged). */
int64_t count_notes(local_store_t *ls, const char *fn) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kCountNotes, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to count notes: %s", fn,
                    sqlite3_errmsg(ls->db));
        return -1;
    }
    // Gives -1 on failure without logging, so the message is written here. The statement remains
    // ours in both cases and is finalised below.
    int64_t count = ls_step_count(ls, stmt);
    if (count < 0) {
        log_message(LOG_ERR, "%s: Error executing query to count service notes: %s", fn,
                    sqlite3_errmsg(ls->db));
    }
    sqlite3_finalize(stmt);
    return count;
}

// Reads up to count notes into a new array and hands it over through out on success; on failure
// out is left untouched. The caller must hold the lock from the count through to this read, so
// that the array size and the rows agree.
ls_error_t read_notes(local_store_t *ls, const char *fn, int64_t count, service_note_t ***out) {
    // The extra zeroed slot is the NULL that ends the list. With count 0 the caller still gets an
    // array, holding just that NULL.
    service_note_t **notes = static_cast<service_note_t **>(
        calloc(static_cast<size_t>(count) + 1, sizeof(service_note_t *)));
    if (notes == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate service notes array", fn);
        return LS_ERR_NO_MEMORY;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kSelectNotes, -1, &stmt, nullptr) != SQLITE_OK ||
        sqlite3_bind_int64(stmt, 1, count) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Coule not prepare query to read all service notes: %s", fn,
                    sqlite3_errmsg(ls->db));
        // If the prepare failed, stmt is still NULL, and finalizing NULL does nothing.
        sqlite3_finalize(stmt);
        free(notes);
        return LS_ERR_SQLITE;
    }
    int64_t filled = 0;
    int rc = SQLITE_DONE;
    // The size test comes first, so a full array stops the loop without another step. With count 0
    // no step is made at all, which is why rc starts as SQLITE_DONE.
    while (filled < count && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        service_note_t *note = note_from_row(stmt);
        if (note == nullptr) {
            log_message(LOG_ERR, "%s: Coule not allocate service note array member", fn);
            sqlite3_finalize(stmt);
            // Slots not yet filled are still NULL, so the list free function stops at the right
            // place in a partly filled array.
            ls_free_service_notes(notes);
            return LS_ERR_NO_MEMORY;
        }
        notes[filled++] = note;
    }
    // A full array leaves rc at SQLITE_ROW, which is no error, so rc is judged only when the loop
    // ended early. Ending early with SQLITE_DONE means fewer rows than counted and is accepted.
    if (filled < count && rc != SQLITE_DONE) {
        ls_check_damaged(ls, rc, stmt);
        log_message(LOG_ERR, "%s: Error reading service notes: %s", fn, sqlite3_errmsg(ls->db));
        sqlite3_finalize(stmt);
        ls_free_service_notes(notes);
        return LS_ERR_SQLITE;
    }
    sqlite3_finalize(stmt);
    *out = notes;
    return LS_OK;
}

/* The JSON object of one note; texts may be NULL (written as ""). jansson
 * keeps insertion order and writes integers as json_int_t (long long), so
 * the 64-bit id is printed at full width. */
json_t *note_object(int64_t id, const char *user, const char *text, const char *timestamp) {
    json_t *object = json_object();
    if (object == nullptr) {
        return nullptr;
    }
    // json_object_set_new takes over the new value even when it fails, so only the object needs
    // releasing. A value that could not be made arrives as NULL and makes the call fail.
    // json_string also gives NULL for text that is not valid UTF-8, so such a note yields no
    // object.
    if (json_object_set_new(object, "id", json_integer(static_cast<json_int_t>(id))) != 0 ||
        json_object_set_new(object, "user", json_string(user != nullptr ? user : "")) != 0 ||
        json_object_set_new(object, "text", json_string(text != nullptr ? text : "")) != 0 ||
        json_object_set_new(object, "timestamp",
                            json_string(timestamp != nullptr ? timestamp : "")) != 0) {
        json_decref(object);
        return nullptr;
    }
    return object;
}

/* One pass over the notes in answer order. Without a buffer it adds up the
 * size of the JSON array text in *size; with one it writes the text there,
 * at most *size bytes, and sets *size to the bytes written. Only one note's
 * texts are held beside the buffer at a time. */
ls_error_t walk_notes_json(local_store_t *ls, const char *fn, char *buffer, size_t *size) {
    const size_t room = *size;
    size_t at = 0;
    // The position moves on even when nothing is copied. That makes the same code count in the
    // first pass, and lets the end of the second pass detect text that did not fit.
    auto put = [&](const char *bytes, size_t n) {
        if (buffer != nullptr && at + n <= room) {
            memcpy(buffer + at, bytes, n);
        }
        at += n;
    };
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kSelectAllNotes, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Coule not prepare query to read all service notes: %s", fn,
                    sqlite3_errmsg(ls->db));
        return LS_ERR_SQLITE;
    }
    put("[", 1);
    int rc;
    bool first = true;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // json_string copies its text, so the column pointers need to live only until the object
        // is built, before the next step.
        json_t *object = note_object(sqlite3_column_int64(stmt, 0),
                                     reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)),
                                     reinterpret_cast<const char *>(sqlite3_column_text(stmt, 2)),
                                     reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3)));
        const size_t flags = JSON_COMPACT | JSON_PRESERVE_ORDER;
        // Called without a buffer, json_dumpb just returns the length it needs, and 0 on an error.
        // A valid object takes at least two bytes, so 0 can stand for failure here.
        const size_t need = object != nullptr ? json_dumpb(object, nullptr, 0, flags) : 0;
        if (need == 0) {
            log_message(LOG_ERR, "%s: Could not convert service note to JSON string", fn);
            json_decref(object);
            sqlite3_finalize(stmt);
            return LS_ERR_NO_MEMORY;
        }
        // The comma goes before each note but the first. Two notes of 50 and 60 bytes give 1 + 50
        // + 1 + 60 + 1 = 113 bytes, and no notes give the two bytes "[]".
        if (!first) {
            put(",", 1);
        }
        first = false;
        if (buffer != nullptr && at + need <= room) {
            json_dumpb(object, buffer + at, need, flags);
        }
        at += need;
        json_decref(object);
    }
    if (rc != SQLITE_DONE) {
        ls_check_damaged(ls, rc, stmt);
        log_message(LOG_ERR, "%s: Error reading service notes: %s", fn, sqlite3_errmsg(ls->db));
        sqlite3_finalize(stmt);
        return LS_ERR_SQLITE;
    }
    sqlite3_finalize(stmt);
    put("]", 1);
    if (buffer != nullptr && at > room) {
        return LS_ERR_SQLITE; /* rows grew between the passes */
    }
    *size = at;
    return LS_OK;
}

}  // namespace

ls_error_t ls_save_service_note(local_store_t *ls, service_note_t *note) {
    const char *fn = "ls_save_service_note";
    const char *missing = nullptr;
    // The order matters: note must be known to be non-NULL before its fields are looked at.
    // LS_ERR_NOT_LOCKED serves as the result for a NULL argument too.
    if (ls == nullptr) {
        missing = "%s: ls is NULL";
    } else if (note == nullptr) {
        missing = "%s: notes is NULL";
    } else if (note->user == nullptr) {
        missing = "%s: user is NULL";
    } else if (note->text == nullptr) {
        missing = "%s: content is NULL";
    } else if (note->timestamp == nullptr) {
        missing = "%s: timestamp is NULL";
    }
    if (missing != nullptr) {
        log_message(LOG_ERR, missing, fn);
        return LS_ERR_NOT_LOCKED;
    }
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    return ls_leave(ls, fn, insert_note(ls, fn, note));
}

ls_error_t ls_get_service_notes(local_store_t *ls, service_note_t ***notes) {
    const char *fn = "ls_get_service_notes";
    if (ls == nullptr) {
        log_message(LOG_ERR, "%s: ls is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    if (notes == nullptr) {
        log_message(LOG_ERR, "%s: notes is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    *notes = nullptr;
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    // Count and read run under the same lock, so no other thread using this store can add a note
    // between them.
    int64_t count = count_notes(ls, fn);
    err = count < 0 ? LS_ERR_SQLITE : read_notes(ls, fn, count, notes);
    return ls_leave(ls, fn, err);
}

ls_error_t ls_get_service_note(local_store_t *ls, int64_t id, service_note_t **note) {
    const char *fn = "ls_get_service_note";
    if (ls == nullptr || note == nullptr) {
        log_message(LOG_ERR, "%s: %s is NULL", fn, ls == nullptr ? "ls" : "note");
        return LS_ERR_NOT_LOCKED;
    }
    *note = nullptr;
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, kSelectNote, -1, &stmt, nullptr) != SQLITE_OK ||
        sqlite3_bind_int64(stmt, 1, id) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query to read service note: %s", fn,
                    sqlite3_errmsg(ls->db));
        sqlite3_finalize(stmt);
        return ls_leave(ls, fn, LS_ERR_SQLITE);
    }
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        *note = note_from_row(stmt);
        // The row was found, so a NULL note can only mean that memory ran out while copying it.
        err = *note != nullptr ? LS_OK : LS_ERR_NO_MEMORY;
    } else if (rc == SQLITE_DONE) {
        // An unknown id is an ordinary answer: nothing is logged and *note stays NULL.
        err = LS_ERR_NO_ROW;
    } else {
        ls_check_damaged(ls, rc, stmt);
        log_message(LOG_ERR, "%s: Could not read service note: %s", fn, sqlite3_errmsg(ls->db));
        err = LS_ERR_SQLITE;
    }
    sqlite3_finalize(stmt);
    return ls_leave(ls, fn, err);
}

ls_error_t ls_get_service_notes_json(local_store_t *ls, char **out, size_t *length) {
    const char *fn = "ls_get_service_notes_json";
    if (ls == nullptr || out == nullptr || length == nullptr) {
        log_message(LOG_ERR, "%s: ls is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    *out = nullptr;
    *length = 0;
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) {
        return err;
    }
    /* One read transaction, so that both passes see the same rows. */
    if (ls_exec(ls, "BEGIN") != SQLITE_OK) {
        // The error text is logged before it is cleared, and the store is unlocked after both.
        log_message(LOG_ERR, "%s: Could not begin reading service notes: %s", fn,
                    ls_get_error_string(ls));
        ls_clear_error(ls);
        return ls_leave(ls, fn, LS_ERR_SQLITE);
    }
    size_t size = 0;
    err = walk_notes_json(ls, fn, nullptr, &size);
    char *buffer = nullptr;
    if (err == LS_OK) {
        // One byte more than the JSON text, for the terminating NUL, which the reported length
        // leaves out.
        buffer = static_cast<char *>(malloc(size + 1));
        if (buffer == nullptr) {
            log_message(LOG_ERR, "%s: Could not allocate %zu bytes of service notes", fn, size);
            err = LS_ERR_NO_MEMORY;
        }
    }
    if (err == LS_OK) {
        size_t written = size;
        err = walk_notes_json(ls, fn, buffer, &written);
        // The second pass already fails when the text outgrows the buffer. This test catches text
        // that became shorter, so success means exactly size bytes were filled.
        if (err == LS_OK && written != size) {
            log_message(LOG_ERR, "%s: Service notes changed while read", fn);
            err = LS_ERR_SQLITE;
        }
    }
    // Runs after a failure as well, because a transaction left open would make the next BEGIN on
    // this connection fail. It must come before the unlock, or another thread's statements could
    // join this transaction.
    ls_exec(ls, "COMMIT");
    ls_clear_error(ls);
    if (err != LS_OK) {
        free(buffer);
        return ls_leave(ls, fn, err);
    }
    buffer[size] = '\0';
    *out = buffer;
    *length = size;
    return ls_leave(ls, fn, LS_OK);
}

// Needs no store and no lock, as it works on the struct alone. The result is a heap string the
// caller must free, or NULL when the note is NULL or cannot be turned into JSON.
char *service_note_to_json(const service_note_t *note) {
    if (note == nullptr) {
        return nullptr;
    }
    json_t *object = note_object(note->id, note->user, note->text, note->timestamp);
    char *out =
        object != nullptr ? json_dumps(object, JSON_COMPACT | JSON_PRESERVE_ORDER) : nullptr;
    json_decref(object);
    return out;
}

// Frees the three strings along with the struct, so they must be separate heap blocks, as
// note_from_row makes them.
void ls_free_service_note(service_note_t *note) {
    if (note == nullptr) {
        return;
    }
    free(note->user);
    free(note->text);
    free(note->timestamp);
    free(note);
}

void ls_free_service_notes(service_note_t **notes) {
    if (notes == nullptr) {
        return;
    }
    // Walks to the NULL end mark, so an array passed here must have one.
    for (service_note_t **it = notes; *it != nullptr; ++it) {
        ls_free_service_note(*it);
    }
    free(notes);
}
