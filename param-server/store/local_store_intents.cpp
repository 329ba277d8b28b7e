/*
 * local_store_intents.cpp - write intents in ls_intents: what a write that
 * leaves the boiler in another state for a while (switched off, a
 * checksummed table half written, service mode or a commissioning sequence
 * on) set out to do, kept until the write has ended with the boiler back
 * in the state it found. A row found at start-up means the last process
 * died in the middle; start-up finishes or ends what the row names and
 * clears it.
 *
 *   kind        TEXT PRIMARY KEY   one row per kind of write: "939-program",
 *                                  "938-tables", "service-mode", "commissioning"
 *   set_list    TEXT               the write's set list as JSON, or NULL
 *   tables      INTEGER            bit per slow-range index of the tables in change
 *   boiler_off  BOOLEAN            the write switched (or was about to switch)
 *                                  the boiler off
 *   timestamp   TEXT               when the row was written, UTC
 *   phase       INTEGER            how far the write got, in its kind's own steps
 *                                  (0: none yet); added to older files at open
 *
 * A save or clear is committed with synchronous=FULL, so that a row (or its
 * removal) outlives a power cut right after the call returns; the other
 * tables keep synchronous=NORMAL, which loses at most the last commits.
 *
 * Written by REST connection threads and timer threads, read and cleared by
 * the main thread at start-up; every operation holds the store mutex.
 */
#include <kestutil.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <vector>

#include "local_store_private.h"

namespace {

const char kSaveIntent[] =
    "INSERT OR REPLACE INTO ls_intents (kind, set_list, tables, boiler_off, timestamp, phase) "
    "VALUES (?, ?, ?, ?, STRFTIME('%Y-%m-%dT%H:%M:%SZ', 'now'), ?)";
const char kClearIntent[] = "DELETE FROM ls_intents WHERE kind = ?";
const char kSelectIntents[] =
    "SELECT kind, set_list, tables, boiler_off, timestamp, phase FROM ls_intents ORDER BY kind";

char *column_text(sqlite3_stmt *stmt, int column, bool *failed) {
    const unsigned char *text = sqlite3_column_text(stmt, column);
    if (text == nullptr) return nullptr;
    char *copy = strdup(reinterpret_cast<const char *>(text));
    if (copy == nullptr) *failed = true;
    return copy;
}

ls_intent_t *intent_from_row(sqlite3_stmt *stmt) {
    ls_intent_t *intent = static_cast<ls_intent_t *>(calloc(1, sizeof(ls_intent_t)));
    if (intent == nullptr) return nullptr;
    bool failed = false;
    intent->kind = column_text(stmt, 0, &failed);
    intent->set_list = column_text(stmt, 1, &failed);
    intent->tables = static_cast<uint32_t>(sqlite3_column_int64(stmt, 2));
    intent->boiler_off = sqlite3_column_int(stmt, 3) != 0;
    intent->timestamp = column_text(stmt, 4, &failed);
    intent->phase = static_cast<uint32_t>(sqlite3_column_int64(stmt, 5));
    if (failed || intent->kind == nullptr) {
        ls_free_intent(intent);
        return nullptr;
    }
    return intent;
}

/* Prepares sql, or logs why not. */
sqlite3_stmt *prepare(local_store_t *ls, const char *fn, const char *sql) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(ls->db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not prepare query: %s", fn, sqlite3_errmsg(ls->db));
        return nullptr;
    }
    return stmt;
}

/* Steps a statement that returns no rows, its commit synced to the disk
 * (the store mutex is held, so no other statement runs meanwhile). */
ls_error_t step_done(local_store_t *ls, const char *fn, sqlite3_stmt *stmt, const char *kind) {
    if (ls_exec(ls, "PRAGMA synchronous=FULL;") != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not make the write of intent '%s' durable: %s", fn, kind,
                    ls_get_error_string(ls));
        ls_clear_error(ls);
        sqlite3_finalize(stmt);
        return LS_ERR_SQLITE;
    }
    int rc = sqlite3_step(stmt);
    if (ls_exec(ls, "PRAGMA synchronous=NORMAL;") != SQLITE_OK) {
        log_message(LOG_WARNING, "%s: Could not set synchronous=NORMAL again: %s", fn,
                    ls_get_error_string(ls));
        ls_clear_error(ls);
    }
    if (rc != SQLITE_DONE) {
        ls_check_damaged(ls, rc, stmt);
        log_message(LOG_ERR, "%s: Could not write intent '%s': %s", fn, kind,
                    sqlite3_errmsg(ls->db));
        sqlite3_finalize(stmt);
        return LS_ERR_SQLITE;
    }
    return sqlite3_finalize(stmt) == SQLITE_OK ? LS_OK : LS_ERR_SQLITE;
}

}  // namespace

ls_error_t ls_save_intent(local_store_t *ls, const ls_intent_t *intent) {
    const char *fn = "ls_save_intent";
    if (ls == nullptr || intent == nullptr || intent->kind == nullptr) {
        log_message(LOG_ERR, "%s: ls, intent or kind is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) return err;
    sqlite3_stmt *stmt = prepare(ls, fn, kSaveIntent);
    if (stmt == nullptr) return ls_leave(ls, fn, LS_ERR_SQLITE);
    bool bound = sqlite3_bind_text(stmt, 1, intent->kind, -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                 (intent->set_list != nullptr
                      ? sqlite3_bind_text(stmt, 2, intent->set_list, -1, SQLITE_TRANSIENT)
                      : sqlite3_bind_null(stmt, 2)) == SQLITE_OK &&
                 sqlite3_bind_int64(stmt, 3, intent->tables) == SQLITE_OK &&
                 sqlite3_bind_int(stmt, 4, intent->boiler_off ? 1 : 0) == SQLITE_OK &&
                 sqlite3_bind_int64(stmt, 5, intent->phase) == SQLITE_OK;
    if (!bound) {
        log_message(LOG_ERR, "%s: Could not bind parameters to save intent '%s'", fn, intent->kind);
        sqlite3_finalize(stmt);
        return ls_leave(ls, fn, LS_ERR_SQLITE);
    }
    return ls_leave(ls, fn, step_done(ls, fn, stmt, intent->kind));
}

ls_error_t ls_clear_intent(local_store_t *ls, const char *kind) {
    const char *fn = "ls_clear_intent";
    if (ls == nullptr || kind == nullptr) {
        log_message(LOG_ERR, "%s: ls or kind is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) return err;
    sqlite3_stmt *stmt = prepare(ls, fn, kClearIntent);
    if (stmt == nullptr) return ls_leave(ls, fn, LS_ERR_SQLITE);
    if (sqlite3_bind_text(stmt, 1, kind, -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        log_message(LOG_ERR, "%s: Could not bind kind to clear intent '%s'", fn, kind);
        sqlite3_finalize(stmt);
        return ls_leave(ls, fn, LS_ERR_SQLITE);
    }
    return ls_leave(ls, fn, step_done(ls, fn, stmt, kind));
}

ls_error_t ls_get_intents(local_store_t *ls, ls_intent_t ***out) {
    const char *fn = "ls_get_intents";
    if (ls == nullptr || out == nullptr) {
        log_message(LOG_ERR, "%s: ls or out is NULL", fn);
        return LS_ERR_NOT_LOCKED;
    }
    *out = nullptr;
    ls_error_t err = ls_enter(ls, fn);
    if (err != LS_OK) return err;
    sqlite3_stmt *stmt = prepare(ls, fn, kSelectIntents);
    if (stmt == nullptr) return ls_leave(ls, fn, LS_ERR_SQLITE);
    std::vector<ls_intent_t *> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ls_intent_t *intent = intent_from_row(stmt);
        if (intent == nullptr) {
            err = LS_ERR_NO_MEMORY;
            break;
        }
        rows.push_back(intent);
    }
    if (err == LS_OK && rc != SQLITE_DONE) {
        ls_check_damaged(ls, rc, stmt);
        log_message(LOG_ERR, "%s: Error reading intents: %s", fn, sqlite3_errmsg(ls->db));
        err = LS_ERR_SQLITE;
    }
    sqlite3_finalize(stmt);
    ls_intent_t **list = nullptr;
    if (err == LS_OK) {
        list = static_cast<ls_intent_t **>(calloc(rows.size() + 1, sizeof(*list)));
        if (list == nullptr) err = LS_ERR_NO_MEMORY;
    }
    if (err != LS_OK) {
        for (ls_intent_t *intent : rows) ls_free_intent(intent);
        return ls_leave(ls, fn, err);
    }
    for (size_t i = 0; i < rows.size(); i++) list[i] = rows[i];
    *out = list;
    return ls_leave(ls, fn, LS_OK);
}

void ls_free_intent(ls_intent_t *intent) {
    if (intent == nullptr) return;
    free(intent->kind);
    free(intent->set_list);
    free(intent->timestamp);
    free(intent);
}

void ls_free_intents(ls_intent_t **intents) {
    if (intents == nullptr) return;
    for (ls_intent_t **p = intents; *p != nullptr; p++) ls_free_intent(*p);
    free(intents);
}
