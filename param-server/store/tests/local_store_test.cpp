/*
 * local_store_test.cpp - the store handle, stored parameter values, service
 * notes, concurrent use and the handling of a damaged database, all on real
 * SQLite files in a temporary directory.
 */
#include <jansson.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "local_store_fixture.h"
#include "local_store_private.h"

namespace {

/* ---- Schema and connection settings ---------------------------------------------- */

TEST_F(StoreTest, SchemaHoldsTheFiveDeclarations) {
    // SQLite keeps the text of a CREATE TABLE statement, and the comparison is exact. A changed
    // space, type or default fails here just like a changed column, so an intended schema change
    // must be made in both places.
    const struct {
        const char *table;
        const char *sql;
    } expected[] = {
        {"ls_params",
         "CREATE TABLE ls_params (name TEXT PRIMARY KEY NOT NULL, int_value INTEGER, float_value "
         "DOUBLE, bool_value BOOLEAN CHECK (bool_value in (0,1)), string_value TEXT)"},
        {"ls_service_notes",
         "CREATE TABLE ls_service_notes (id INTEGER PRIMARY KEY NOT NULL, user TEXT NOT NULL, "
         "text TEXT NOT NULL, timestamp TEXT NOT NULL)"},
        {"ls_events",
         "CREATE TABLE ls_events (id INTEGER PRIMARY KEY, timestamp NOT NULL, event_data)"},
        {"ls_snapshots",
         "CREATE TABLE ls_snapshots (param_name NOT NULL, timestamp NOT NULL, is_event BOOLEAN "
         "NOT NULL CHECK (is_event in (0,1)) DEFAULT 0, int_value INTEGER, float_value DOUBLE, "
         "bool_value BOOLEAN CHECK (bool_value in (0,1)), string_value TEXT, PRIMARY KEY "
         "(param_name, timestamp, is_event))"},
        {"ls_intents",
         "CREATE TABLE ls_intents (kind TEXT PRIMARY KEY NOT NULL, set_list TEXT, tables INTEGER "
         "NOT NULL DEFAULT 0, boiler_off BOOLEAN NOT NULL CHECK (boiler_off in (0,1)) DEFAULT 0, "
         "timestamp TEXT NOT NULL, phase INTEGER NOT NULL DEFAULT 0)"},
    };
    // A second connection reads the file, so the tables must really have been committed.
    RawDb raw(path_);
    for (const auto &row : expected) {
        SCOPED_TRACE(row.table);
        EXPECT_EQ(std::vector<std::string>{row.sql},
                  raw.rows(std::string("SELECT sql FROM sqlite_master WHERE type = 'table' AND "
                                       "name = '") +
                           row.table + "'"));
    }
    // The text primary keys also create automatic indexes. These have the type index, so the count
    // covers tables alone.
    EXPECT_EQ(std::vector<std::string>{"5"},
              raw.rows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"));

    /* The sqlite3 shell shows the same declarations, one per line. */
    std::string command = "sqlite3 '" + path_ + "' .schema 2>/dev/null";
    // The shell may not be installed. The command then ends with a nonzero status, its message is
    // discarded, and the comparison below is skipped.
    FILE *shell = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, shell);
    std::string schema;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, shell) != nullptr) {
        schema += buffer;
    }
    if (pclose(shell) == 0) {
        for (const auto &row : expected) {
            EXPECT_NE(std::string::npos, schema.find(std::string(row.sql) + ";\n")) << row.table;
        }
    }
}

std::string pragma_text(sqlite3 *db, const char *sql) {
    sqlite3_stmt *stmt = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        // Copied before the finalize, which ends the life of the column's text.
        out = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    }
    // Also reached when the prepare failed; finalizing a null statement does nothing.
    sqlite3_finalize(stmt);
    return out;
}

TEST_F(StoreTest, WriteAheadLogNormalSyncAndBusyTimeoutOfFiveSeconds) {
    // The sync level and the busy timeout belong to a connection and not to the file, so they can
    // only be checked on the store's own handle.
    EXPECT_EQ("wal", pragma_text(ls_->db, "PRAGMA journal_mode"));
    EXPECT_EQ("1", pragma_text(ls_->db, "PRAGMA synchronous")); /* NORMAL */
    EXPECT_EQ("5000", pragma_text(ls_->db, "PRAGMA busy_timeout"));
    /* The mode is kept in the file: another connection sees it too. */
    RawDb other(path_);
    EXPECT_EQ("wal", pragma_text(other.db(), "PRAGMA journal_mode"));
}

/* A database made with a rollback journal (as older versions made it) is
 * converted at open, and the log line names the mode actually set. */
TEST(StoreCreate, DatabaseInAnotherModeIsConvertedAtOpen) {
    // Of these modes only WAL is recorded in the file. The others differ in what they do with the
    // journal while the first connection is at work.
    for (const char *mode : {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string path = dir.file("local_store.db");
        sqlite3 *db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                          (std::string("PRAGMA journal_mode=") + mode +
                                           "; CREATE TABLE ls_params (name TEXT PRIMARY KEY "
                                           "NOT NULL, int_value INTEGER, float_value DOUBLE, "
                                           "bool_value BOOLEAN, string_value TEXT); INSERT "
                                           "INTO ls_params (name, int_value) VALUES ('kept', 7);")
                                              .c_str(),
                                          nullptr, nullptr, nullptr));
        // A switch to the write-ahead log needs the file to itself, so this connection has to be
        // closed before the store opens.
        sqlite3_close(db);

        LogCapture log;
        local_store_t *ls = nullptr;
        ASSERT_EQ(LS_OK, ls_create(path.c_str(), &ls));
        EXPECT_TRUE(log.has(LOG_INFO, "ls_create: Journal mode set to WAL successfully"));
        EXPECT_FALSE(log.contains("ls_create: Journal mode set to MEMORY successfully"));
        int32_t value = 0;
        EXPECT_EQ(LS_OK, ls_read_int(ls, "kept", &value));
        EXPECT_EQ(7, value);
        // Closing the last connection brings the log back into the file before its header is read.
        ls_close(&ls);
        /* File format bytes 18 and 19 are 2 for a write-ahead-log database. */
        const std::string header = kest_test::read_file(path).substr(0, 20);
        ASSERT_EQ(20u, header.size());
        EXPECT_EQ(2, header[18]);
        EXPECT_EQ(2, header[19]);
    }
}

TEST_F(StoreTest, WriteWaitsForAnotherConnectionsLock) {
    // In its open transaction this connection holds the write lock, so the store cannot write
    // until the COMMIT.
    RawDb other(path_);
    ASSERT_TRUE(
        other.exec("BEGIN EXCLUSIVE; INSERT INTO ls_params (name, int_value) VALUES ('x', 1);"));
    // The commit comes after 300 milliseconds, well within the five seconds the store is ready to
    // wait. The main thread must not use other again until the join.
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT;");
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LS_OK, ls_write_int(ls_, "y", 2));
    auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    // The clock starts after the thread was created, so part of the 300 milliseconds may already
    // have passed. 250 allows for that and still shows a real wait.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    int32_t value = 0;
    // The other connection's row is there too, so the store waited for the commit and did not push
    // it aside.
    EXPECT_EQ(LS_OK, ls_read_int(ls_, "x", &value));
    EXPECT_EQ(1, value);
}

/* ---- Handle and invalid use --------------------------------------------------------- */

TEST(StoreCreate, UnusablePathsFailWithoutHandle) {
    TempDir dir;
    // SQLite creates a database file but not the directories above it, and it cannot open a
    // directory as a file.
    const std::string paths[] = {
        dir.file("missing-dir/local_store.db"), dir.path(), /* a directory */
    };
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        // Starts non-null to show that a failed open resets the caller's pointer.
        local_store_t *ls = reinterpret_cast<local_store_t *>(0x1);
        EXPECT_EQ(LS_ERR_SQLITE, ls_create(path.c_str(), &ls));
        EXPECT_EQ(nullptr, ls);
    }
    local_store_t *ls = reinterpret_cast<local_store_t *>(0x1);
    // A null path is refused as invalid use, with another code than a path that cannot be opened.
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_create(nullptr, &ls));
    EXPECT_EQ(nullptr, ls);
}

TEST(StoreCreate, ReopenKeepsValuesAndCloseClearsPointer) {
    TempDir dir;
    std::string path = dir.file("local_store.db");
    local_store_t *ls = nullptr;
    ASSERT_EQ(LS_OK, ls_create(path.c_str(), &ls));
    EXPECT_EQ(LS_OK, ls_write_string(ls, "bas-name", "Boiler room 2"));
    ls_close(&ls);
    EXPECT_EQ(nullptr, ls);
    // The pointer is already null here, and the next call passes no pointer at all. Both must do
    // nothing, so a shutdown path may close twice.
    ls_close(&ls);
    ls_close(nullptr);

    ASSERT_EQ(LS_OK, ls_create(path.c_str(), &ls));
    char *text = nullptr;
    EXPECT_EQ(LS_OK, ls_read_string(ls, "bas-name", &text));
    EXPECT_STREQ("Boiler room 2", text);
    // The text is the caller's copy and is released with free().
    free(text);
    ls_close(&ls);
}

TEST(StoreArguments, NullStoreOrNameIsInvalidUse) {
    TempDir dir;
    local_store_t *ls = nullptr;
    ASSERT_EQ(LS_OK, ls_create(dir.file("a.db").c_str(), &ls));
    int32_t i = 0;
    float f = 0;
    bool b = false;
    char *s = nullptr;
    // One signature for all eight calls lets the loop below try a null store and a null name on
    // each. The readers write into the locals above, which are captured by reference.
    const std::pair<const char *, std::function<ls_error_t(local_store_t *, const char *)>> ops[] =
        {
            {"read_int", [&](local_store_t *st, const char *n) { return ls_read_int(st, n, &i); }},
            {"read_float",
             [&](local_store_t *st, const char *n) { return ls_read_float(st, n, &f); }},
            {"read_bool",
             [&](local_store_t *st, const char *n) { return ls_read_bool(st, n, &b); }},
            {"read_string",
             [&](local_store_t *st, const char *n) { return ls_read_string(st, n, &s); }},
            {"write_int", [](local_store_t *st, const char *n) { return ls_write_int(st, n, 1); }},
            {"write_float",
             [](local_store_t *st, const char *n) { return ls_write_float(st, n, 1); }},
            {"write_bool",
             [](local_store_t *st, const char *n) { return ls_write_bool(st, n, true); }},
            {"write_string",
             [](local_store_t *st, const char *n) { return ls_write_string(st, n, "v"); }},
        };
    for (const auto &op : ops) {
        SCOPED_TRACE(op.first);
        EXPECT_EQ(LS_ERR_NOT_LOCKED, op.second(nullptr, "name"));
        EXPECT_EQ(LS_ERR_NOT_LOCKED, op.second(ls, nullptr));
        // A call that returned early with the mutex held would block the next user of the store
        // for good.
        EXPECT_EQ(0, ls_is_locked(ls)) << "mutex left held";
    }
    // The store and the name are valid here; it is the output pointer, and next the value, that is
    // refused.
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_read_int(ls, "name", nullptr));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_write_string(ls, "name", nullptr));
    // This function returns a text and no error code, so null is its only way to refuse.
    EXPECT_EQ(nullptr, ls_get_error_string(nullptr));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_init_events_table(nullptr));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_init_snapshots_table(nullptr));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_delete_events(nullptr));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_delete_event_snapshots(nullptr));
    ls_close(&ls);
}

TEST_F(StoreTest, IsLockedSeesTheMutexFromAnyThread) {
    EXPECT_EQ(0, ls_is_locked(ls_));
    ASSERT_EQ(0, ls_lock(ls_));
    // Asking from the thread that holds the lock must answer 1 as well, and without blocking.
    EXPECT_EQ(1, ls_is_locked(ls_));
    int seen = -1;
    // Joined in the same statement, so seen is final before it is compared.
    std::thread([&] { seen = ls_is_locked(ls_); }).join();
    EXPECT_EQ(1, seen);
    ASSERT_EQ(0, ls_unlock(ls_));
    EXPECT_EQ(0, ls_is_locked(ls_));
    // A null store counts as not locked.
    EXPECT_EQ(0, ls_is_locked(nullptr));
}

TEST_F(StoreTest, BuildersRefuseAnUnlockedStore) {
    LogCapture log;
    sqlite3_stmt *stmt = reinterpret_cast<sqlite3_stmt *>(0x1);
    // The three builders leave locking to their caller, because the statement they return is used
    // after they return and must stay under the same lock.
    EXPECT_EQ(LS_ERR_NOT_LOCKED, run_read_query(ls_, "int_value", "a", &stmt));
    EXPECT_EQ(nullptr, stmt);
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_prepare_write_query(ls_, "int_value", "a", &stmt));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, prepare_multi_snapshot_query(ls_, "int_value", "a", 1, 3, &stmt));
    EXPECT_TRUE(log.contains("run_read_query: local_store not locked"));
    EXPECT_TRUE(log.contains("prepare_multi_snapshot_query: local_store not locked"));
    EXPECT_EQ(0, ls_is_locked(ls_)) << "the check's try-lock must be undone";

    ASSERT_EQ(0, ls_lock(ls_));
    // The name is already bound as parameter 1. The value stays open as parameter 2, which lets
    // one builder serve all value types.
    EXPECT_EQ(LS_OK, ls_prepare_write_query(ls_, "int_value", "a", &stmt));
    ASSERT_NE(nullptr, stmt);
    EXPECT_EQ(SQLITE_OK, sqlite3_bind_int(stmt, 2, 77));
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(stmt));
    sqlite3_finalize(stmt);
    // On success the statement already stands on its row, so the column is read without another
    // step. The caller still has to finalize it.
    EXPECT_EQ(LS_OK, run_read_query(ls_, "int_value", "a", &stmt));
    ASSERT_NE(nullptr, stmt);
    EXPECT_EQ(77, sqlite3_column_int(stmt, 0));
    sqlite3_finalize(stmt);
    // Without a row no statement is handed out, so there is nothing to finalize.
    EXPECT_EQ(LS_ERR_NO_ROW, run_read_query(ls_, "int_value", "b", &stmt));
    EXPECT_EQ(nullptr, stmt);
    ASSERT_EQ(0, ls_unlock(ls_));
}

/* ---- Parameter values ------------------------------------------------------------------ */

/* Each case writes one value and expects exactly the row "name|int|float|bool|string". */
struct value_case {
    const char *label;
    // Takes the store and the name, so the loop chooses the name and the case only fixes the
    // value.
    std::function<ls_error_t(local_store_t *, const char *)> write;
    std::function<void(local_store_t *, const char *)> check_read;
    // Null where the expected text cannot be written as a plain literal; the loop then compares in
    // another way.
    const char *row; /* the four value columns as "int|float|bool|string" */
};

TEST_F(StoreTest, ValuesRoundTripInTheirOwnColumnAlone) {
    // Spliced into SQL, this text would end the literal and run a second statement. It also holds
    // backslashes and a two-byte UTF-8 character, which must come back byte for byte.
    const char *tricky = "it's \"quoted\" \\ back\\slash; DROP TABLE ls_params; -- \xc3\xa9";
    const value_case cases[] = {
        {"int", [](local_store_t *ls, const char *n) { return ls_write_int(ls, n, -123456); },
         [](local_store_t *ls, const char *n) {
             // The start values in these checks differ from what was written, so a read that
             // returns LS_OK without setting its output is noticed.
             int32_t v = 0;
             EXPECT_EQ(LS_OK, ls_read_int(ls, n, &v));
             EXPECT_EQ(-123456, v);
         },
         "-123456|NULL|NULL|NULL"},
        {"int max", [](local_store_t *ls, const char *n) { return ls_write_int(ls, n, INT32_MAX); },
         [](local_store_t *ls, const char *n) {
             int32_t v = 0;
             EXPECT_EQ(LS_OK, ls_read_int(ls, n, &v));
             EXPECT_EQ(INT32_MAX, v);
         },
         "2147483647|NULL|NULL|NULL"},
        {"float", [](local_store_t *ls, const char *n) { return ls_write_float(ls, n, 21.1f); },
         [](local_store_t *ls, const char *n) {
             // Exact comparison is right for the float: it is widened to a double for the column
             // and narrowed again, and neither step loses a bit.
             float v = 0;
             EXPECT_EQ(LS_OK, ls_read_float(ls, n, &v));
             EXPECT_EQ(21.1f, v);
         },
         nullptr /* the widened float is not a short decimal; checked below */},
        {"float half",
         [](local_store_t *ls, const char *n) { return ls_write_float(ls, n, -65.5f); },
         [](local_store_t *ls, const char *n) {
             float v = 0;
             EXPECT_EQ(LS_OK, ls_read_float(ls, n, &v));
             EXPECT_EQ(-65.5f, v);
         },
         "NULL|-65.5|NULL|NULL"},
        {"bool true", [](local_store_t *ls, const char *n) { return ls_write_bool(ls, n, true); },
         [](local_store_t *ls, const char *n) {
             bool v = false;
             EXPECT_EQ(LS_OK, ls_read_bool(ls, n, &v));
             EXPECT_TRUE(v);
         },
         "NULL|NULL|1|NULL"},
        {"bool false", [](local_store_t *ls, const char *n) { return ls_write_bool(ls, n, false); },
         [](local_store_t *ls, const char *n) {
             // Starts true because false is the expected value.
             bool v = true;
             EXPECT_EQ(LS_OK, ls_read_bool(ls, n, &v));
             EXPECT_FALSE(v);
         },
         "NULL|NULL|0|NULL"},
        {"string",
         [tricky](local_store_t *ls, const char *n) { return ls_write_string(ls, n, tricky); },
         [tricky](local_store_t *ls, const char *n) {
             char *v = nullptr;
             EXPECT_EQ(LS_OK, ls_read_string(ls, n, &v));
             EXPECT_STREQ(tricky, v);
             free(v);
         },
         nullptr},
        {"empty string",
         [](local_store_t *ls, const char *n) { return ls_write_string(ls, n, ""); },
         [](local_store_t *ls, const char *n) {
             // An empty text is a value and not an absent one. The row below ends with a bar and
             // nothing after it, where a NULL would print as the word.
             char *v = nullptr;
             EXPECT_EQ(LS_OK, ls_read_string(ls, n, &v));
             EXPECT_STREQ("", v);
             free(v);
         },
         "NULL|NULL|NULL|"},
    };
    RawDb raw(path_);
    for (const value_case &c : cases) {
        SCOPED_TRACE(c.label);
        /* A name with a quote shows that names are bound, not spliced. */
        std::string name = std::string("p'") + c.label;
        /* A previous value of another type must be replaced entirely. */
        ASSERT_EQ(LS_OK, ls_write_string(ls_, name.c_str(), "previous"));
        ASSERT_EQ(LS_OK, c.write(ls_, name.c_str()));
        c.check_read(ls_, name.c_str());
        sqlite3_stmt *stmt = nullptr;
        // Read through the raw connection, so the check does not depend on the functions under
        // test.
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(raw.db(),
                                                "SELECT int_value, float_value, bool_value, "
                                                "string_value, typeof(float_value) FROM ls_params "
                                                "WHERE name = ?",
                                                -1, &stmt, nullptr));
        // SQLITE_TRANSIENT makes SQLite take its own copy of the name.
        sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
        std::string row;
        for (int col = 0; col < 4; ++col) {
            // A null pointer means SQL NULL. Printing it as a word keeps it apart from an empty
            // text.
            const unsigned char *t = sqlite3_column_text(stmt, col);
            row += (col ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
        }
        // Most cases compare the four columns as text. The inexact float and the long string have
        // a null row and take the branches below.
        if (c.row != nullptr) {
            EXPECT_EQ(c.row, row);
        } else if (std::string(c.label) == "float") {
            EXPECT_STREQ("real", reinterpret_cast<const char *>(sqlite3_column_text(stmt, 4)));
            // The nearest float to 21.1 is about 21.1000004, so the column must equal the widened
            // float and not the double 21.1.
            EXPECT_EQ(static_cast<double>(21.1f), sqlite3_column_double(stmt, 1));
            // The earlier text is gone, so the write replaced the whole row and did not just set
            // one column.
            EXPECT_EQ(SQLITE_NULL, sqlite3_column_type(stmt, 3));
        } else {
            EXPECT_EQ(std::string("NULL|NULL|NULL|") + tricky, row);
        }
        sqlite3_finalize(stmt);
    }
    // Each case wrote its name twice, yet there is one row per case.
    EXPECT_EQ(std::vector<std::string>{std::to_string(std::size(cases))},
              raw.rows("SELECT COUNT(*) FROM ls_params"));
}

TEST_F(StoreTest, MissingValueReadsAsNoRow) {
    ASSERT_EQ(LS_OK, ls_write_int(ls_, "as-int", 5));
    // Distinct start values show below what a failed read does to its output.
    int32_t i = 42;
    float f = 4.2f;
    bool b = true;
    char *s = reinterpret_cast<char *>(0x1);
    const char *names[] = {"never-written", "as-int"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // The integer and bool reads are tried on the absent name alone. The row written as an
        // integer is asked for a float and a text.
        if (std::string(name) == "never-written") {
            EXPECT_EQ(LS_ERR_NO_ROW, ls_read_int(ls_, name, &i));
            EXPECT_EQ(LS_ERR_NO_ROW, ls_read_bool(ls_, name, &b));
        }
        /* A row written through another value type has no value of this type. */
        EXPECT_EQ(LS_ERR_NO_ROW, ls_read_float(ls_, name, &f));
        EXPECT_EQ(LS_ERR_NO_ROW, ls_read_string(ls_, name, &s));
        // A failed string read sets its output to null, so the caller can pass it to free() in
        // either case.
        EXPECT_EQ(nullptr, s);
    }
    // A failed integer read leaves its output alone, which lets a caller put a default there
    // beforehand.
    EXPECT_EQ(42, i);
    EXPECT_EQ(LS_OK, ls_read_int(ls_, "as-int", &i));
    EXPECT_EQ(5, i);
}

TEST_F(StoreTest, FailedWriteLogsAndReportsSqliteError) {
    RawDb raw(path_);
    // The trigger refuses one name, so the same table can show a failing and a working write.
    ASSERT_TRUE(
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON ls_params WHEN NEW.name = 'locked' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    LogCapture log;
    EXPECT_EQ(LS_ERR_SQLITE, ls_write_int(ls_, "locked", 7));
    EXPECT_EQ(LS_ERR_SQLITE, ls_write_bool(ls_, "locked", true));
    EXPECT_EQ(LS_ERR_SQLITE, ls_write_string(ls_, "locked", "v"));
    EXPECT_EQ(LS_ERR_SQLITE, ls_write_float(ls_, "locked", 1.5f));
    EXPECT_TRUE(log.contains("ls_write_int: Could not write 7 to 'locked'"));
    EXPECT_TRUE(log.contains("ls_write_bool: Could not write true to 'locked'"));
    EXPECT_TRUE(log.contains("ls_write_string: Could not write 'v' to 'locked'"));
    // The float is logged with six decimals, hence 1.500000.
    EXPECT_TRUE(log.contains("ls_write_float: Could not write 1.500000 to 'locked'"));
    EXPECT_EQ(0, ls_is_locked(ls_));
    // The failed writes leave the connection usable for other names.
    EXPECT_EQ(LS_OK, ls_write_int(ls_, "free", 7));
}

TEST_F(StoreTest, FailedReadsReportSqliteErrorAndReleaseTheLock) {
    ASSERT_EQ(LS_OK, ls_write_int(ls_, "x", 1));
    // Another connection drops the table, so the store still holds a cached schema that knows it.
    RawDb(path_).exec("DROP TABLE ls_params");
    int32_t i = 0;
    float f = 0;
    bool b = false;
    char *s = nullptr;
    LogCapture log;
    /* The first read finds the stale schema at its step, later ones at the prepare. */
    const std::pair<const char *, std::function<ls_error_t()>> reads[] = {
        {"run_read_query: Error reading int_value for 'x'",
         [&] { return ls_read_int(ls_, "x", &i); }},
        {"run_read_query: Could not prepare query to read float_value for 'x'",
         [&] { return ls_read_float(ls_, "x", &f); }},
        {"run_read_query: Could not prepare query to read bool_value for 'x'",
         [&] { return ls_read_bool(ls_, "x", &b); }},
        {"run_read_query: Could not prepare query to read string_value for 'x'",
         [&] { return ls_read_string(ls_, "x", &s); }},
    };
    // The order of the array matters: the integer read has to come first, as the message it
    // expects appears just once.
    for (const auto &read : reads) {
        SCOPED_TRACE(read.first);
        EXPECT_EQ(LS_ERR_SQLITE, read.second());
        EXPECT_TRUE(log.contains(read.first));
        // The error path must release the lock too, or the next read in this loop would hang.
        EXPECT_EQ(0, ls_is_locked(ls_));
    }
    EXPECT_EQ(nullptr, s);
}

/* ---- Service notes ------------------------------------------------------------------------ */

TEST_F(StoreTest, ServiceNotesSurviveAndComeOutAsEscapedJson) {
    LogCapture log;
    // Saved first but with the later time, so order by id and order by time differ. The stamp has
    // a space and no zone letter, a form the store has to normalise.
    service_note_t later = {0, strdup("tech \"A\""), strdup("C:\\boiler\\trim \"ok\"\n/next"),
                            strdup("2024-03-05 07:08:09")};
    service_note_t earlier = {0, strdup("anna"), strdup("plain"), strdup("2024-03-01T00:00:00Z")};
    ASSERT_EQ(LS_OK, ls_save_service_note(ls_, &later));
    ASSERT_EQ(LS_OK, ls_save_service_note(ls_, &earlier));
    // The save writes the new id back into the caller's record.
    EXPECT_EQ(1, later.id);
    EXPECT_EQ(2, earlier.id);
    // The log line carries the text as it is, quotes and line break included, with no JSON
    // escaping.
    EXPECT_TRUE(log.contains(
        "ls_save_service_note: Successfully saved service note to local storage: id: 1, user: "
        "tech \"A\", text: C:\\boiler\\trim \"ok\"\n/next, timestamp: 2024-03-05 07:08:09"));

    service_note_t **notes = nullptr;
    ASSERT_EQ(LS_OK, ls_get_service_notes(ls_, &notes));
    ASSERT_NE(nullptr, notes);
    ASSERT_NE(nullptr, notes[0]);
    ASSERT_NE(nullptr, notes[1]);
    // The list ends with a null pointer after its two notes.
    EXPECT_EQ(nullptr, notes[2]);
    /* Ordered by time stamp; the stored time stamp is normalised. */
    EXPECT_EQ(2, notes[0]->id);
    EXPECT_STREQ("2024-03-01T00:00:00Z", notes[0]->timestamp);
    EXPECT_EQ(1, notes[1]->id);
    EXPECT_STREQ(later.user, notes[1]->user);
    EXPECT_STREQ(later.text, notes[1]->text);
    EXPECT_STREQ("2024-03-05T07:08:09Z", notes[1]->timestamp);

    // The JSON is a new string that the caller frees. Quotes, backslashes and the line break are
    // escaped, while the slash is left as it is.
    char *json = service_note_to_json(notes[1]);
    ASSERT_NE(nullptr, json);
    EXPECT_STREQ(
        "{\"id\":1,\"user\":\"tech \\\"A\\\"\",\"text\":\"C:\\\\boiler\\\\trim "
        "\\\"ok\\\"\\n/next\",\"timestamp\":\"2024-03-05T07:08:09Z\"}",
        json);
    // Parsing with a real JSON reader is a second check that does not rely on the expected text
    // above being right.
    json_error_t error;
    json_t *parsed = json_loads(json, 0, &error);
    ASSERT_NE(nullptr, parsed) << error.text;
    EXPECT_EQ(1, json_integer_value(json_object_get(parsed, "id")));
    EXPECT_STREQ(later.user, json_string_value(json_object_get(parsed, "user")));
    EXPECT_STREQ(later.text, json_string_value(json_object_get(parsed, "text")));
    // The strings compared above belong to the parsed object, so it is released after their last
    // use.
    json_decref(parsed);
    free(json);
    // Frees the list with its notes. The two records on the stack are not part of it, so their
    // texts are freed one by one.
    ls_free_service_notes(notes);
    free(later.user);
    free(later.text);
    free(later.timestamp);
    free(earlier.user);
    free(earlier.text);
    free(earlier.timestamp);
}

TEST_F(StoreTest, SixtyFourBitIdsKeepTheirWidth) {
    RawDb raw(path_);
    // 1099511627776 is 2 to the power of 40. Cut to 32 bits it would be 0, so a narrowed id
    // anywhere on the way would be noticed.
    ASSERT_TRUE(
        raw.exec("INSERT INTO ls_service_notes VALUES (1099511627776, 'u', 't', "
                 "'2024-01-01T00:00:00Z');"
                 "INSERT INTO ls_events VALUES (1099511627776, '2024-01-01T00:00:00Z', '{}');"));
    LogCapture log;
    /* The record owns its texts: the store replaces the time stamp with the
     * stored one. */
    service_note_t note = {0, strdup("u"), strdup("t"), strdup("2024-01-02T00:00:00Z")};
    ASSERT_EQ(LS_OK, ls_save_service_note(ls_, &note));
    // The next id is the largest present plus one, here 2 to the power of 40 plus 1.
    EXPECT_EQ(1099511627777, note.id);
    EXPECT_TRUE(
        log.contains("ls_save_service_note: Successfully saved service note to local "
                     "storage: id: 1099511627777, user: u, text: t, timestamp: "
                     "2024-01-02T00:00:00Z"));
    free(note.user);
    free(note.text);
    free(note.timestamp);
    event_t *event = nullptr;
    ASSERT_EQ(LS_OK, ls_get_event_by_id(ls_, 1099511627776, &event));
    EXPECT_EQ(1099511627776, event->id);
    ls_free_event(event);
    // The same check for events, whose ids follow the same rule. The event has no data, which is
    // allowed.
    event_t next = {};
    next.timestamp = const_cast<char *>("2024-01-03T00:00:00Z");
    ASSERT_EQ(LS_OK, ls_save_event(ls_, &next));
    EXPECT_EQ(1099511627777, next.id);
}

// A note read back by id carries the time stamp as the store normalised it.
TEST_F(StoreTest, ServiceNoteReadBackByIdIsAsStored) {
    char user[] = "u", text[] = "t", stamp[] = "2024-06-01T10:00:00+02:00";
    service_note_t note = {0, user, text, stamp};
    ASSERT_EQ(LS_OK, ls_save_service_note(ls_, &note));
    service_note_t *stored = nullptr;
    ASSERT_EQ(LS_OK, ls_get_service_note(ls_, note.id, &stored));
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(note.id, stored->id);
    EXPECT_STREQ("u", stored->user);
    EXPECT_STREQ("t", stored->text);
    // 10:00 at an offset of two hours is 08:00 in UTC, so the store converts the time and does not
    // just rewrite the suffix.
    EXPECT_STREQ("2024-06-01T08:00:00Z", stored->timestamp);
    ls_free_service_note(stored);

    // Any non-null address will do; the failed lookup must reset it.
    stored = reinterpret_cast<service_note_t *>(&note);
    EXPECT_EQ(LS_ERR_NO_ROW, ls_get_service_note(ls_, note.id + 1, &stored));
    EXPECT_EQ(nullptr, stored);
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_get_service_note(nullptr, 1, &stored));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_get_service_note(ls_, 1, nullptr));
}

/* The answer of GET "/service-notes" built from the rows is exactly the
 * per-note JSON joined, for texts that need every kind of escape. */
TEST_F(StoreTest, NotesJsonFromTheRowsEqualsThePerNoteJsonJoined) {
    char *body = nullptr;
    // Starts at a wrong value so that an unset length is noticed. An empty table gives the two
    // characters of an empty array.
    size_t length = 99;
    ASSERT_EQ(LS_OK, ls_get_service_notes_json(ls_, &body, &length));
    EXPECT_STREQ("[]", body);
    EXPECT_EQ(2u, length);
    free(body);

    // Covers the quote and backslash, control characters with and without a short escape, UTF-8 of
    // two, three and four bytes, and an empty text.
    const char *texts[] = {"plain", "quote \" backslash \\ slash /",
                           "controls \b\f\n\r\t \x01\x1f end",
                           "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa5", ""};
    int i = 0;
    for (const char *text : texts) {
        // The record and its texts come from the heap, so ls_free_service_note can release them
        // together.
        service_note_t *note = static_cast<service_note_t *>(calloc(1, sizeof(service_note_t)));
        // Every second user has quotes, so the user field needs escaping as well as the text.
        note->user = strdup(i % 2 ? "tech \"B\"" : "anna");
        note->text = strdup(text);
        // The third note is the oldest and must move to the front. Both ways of building the
        // answer have to agree on that order, not just on the text.
        note->timestamp = strdup(i == 2 ? "2024-01-01T00:00:00Z" : "2024-02-01T00:00:00Z");
        ASSERT_EQ(LS_OK, ls_save_service_note(ls_, note));
        ls_free_service_note(note);
        i++;
    }
    service_note_t **notes = nullptr;
    ASSERT_EQ(LS_OK, ls_get_service_notes(ls_, &notes));
    std::string joined = "[";
    for (service_note_t **n = notes; *n != nullptr; ++n) {
        char *json = service_note_to_json(*n);
        // The comma goes before every note but the first, with no space, exactly as the store
        // writes its array.
        joined += (n == notes ? "" : ",") + std::string(json);
        free(json);
    }
    joined += "]";
    ls_free_service_notes(notes);

    ASSERT_EQ(LS_OK, ls_get_service_notes_json(ls_, &body, &length));
    EXPECT_EQ(joined, std::string(body, length));
    // strlen equals the length, so the body is terminated and holds no zero byte; the control
    // characters must have been escaped.
    EXPECT_EQ(strlen(body), length);
    free(body);
    EXPECT_EQ(0, ls_is_locked(ls_));
}

TEST(ServiceNoteJson, WideIdsAndMissingTexts) {
    // Absent texts become empty JSON strings, so a reader finds all four keys in the object.
    service_note_t note = {(int64_t)1 << 40, nullptr, const_cast<char *>("x"), nullptr};
    char *json = service_note_to_json(&note);
    EXPECT_STREQ("{\"id\":1099511627776,\"user\":\"\",\"text\":\"x\",\"timestamp\":\"\"}", json);
    free(json);
    EXPECT_EQ(nullptr, service_note_to_json(nullptr));
}

TEST_F(StoreTest, ServiceNoteRefusals) {
    char user[] = "u", text[] = "t", stamp[] = "2024-01-01T00:00:00Z", bad[] = "not a time";
    // The first three notes are refused for a null field. The fourth has its fields but a time
    // that cannot be read, and is reported as an SQLite error.
    const struct {
        const char *label;
        service_note_t note;
        ls_error_t expected;
    } cases[] = {
        {"no user", {0, nullptr, text, stamp}, LS_ERR_NOT_LOCKED},
        {"no text", {0, user, nullptr, stamp}, LS_ERR_NOT_LOCKED},
        {"no timestamp", {0, user, text, nullptr}, LS_ERR_NOT_LOCKED},
        {"unreadable timestamp", {0, user, text, bad}, LS_ERR_SQLITE},
    };
    // Each case is copied because the save takes a record it may change, and the array is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.expected, ls_save_service_note(ls_, &c.note));
        // A refused note keeps id 0, so its caller cannot take it for a stored one.
        EXPECT_EQ(0, c.note.id);
    }
    service_note_t ok = {0, user, text, stamp};
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_save_service_note(nullptr, &ok));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_save_service_note(ls_, nullptr));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_get_service_notes(ls_, nullptr));
    service_note_t **notes = nullptr;
    // Reading the table at the end shows that the refusals wrote no row, not just that they
    // returned an error.
    ASSERT_EQ(LS_OK, ls_get_service_notes(ls_, &notes));
    ASSERT_NE(nullptr, notes);
    EXPECT_EQ(nullptr, notes[0]) << "no refused note may be stored";
    ls_free_service_notes(notes);
}

/* ---- Concurrency ---------------------------------------------------------------------------- */

/* ---- Write intents ---------------------------------------------------------------- */

/* A saved intent outlives the handle (the next process finds it), a save of
 * the same kind replaces the row, a clear removes only its own kind. */
TEST_F(StoreTest, IntentsSurviveReopenOneRowPerKind) {
    // Zeroed first, so this intent has no tables and phase 0, which the reads below expect.
    ls_intent_t program = {};
    program.kind = const_cast<char *>(LS_INTENT_939_PROGRAM);
    program.set_list = const_cast<char *>("[{\"name\":\"sh-setpoint\",\"value\":48.5}]");
    program.boiler_off = true;
    ASSERT_EQ(LS_OK, ls_save_intent(ls_, &program));
    ls_intent_t tables = {};
    tables.kind = const_cast<char *>(LS_INTENT_938_TABLES);
    // One bit per table number: bits 5 and 6 are 32 + 64 = 96, read back below as 0x60.
    tables.tables = (1u << 5) | (1u << 6);
    ASSERT_EQ(LS_OK, ls_save_intent(ls_, &tables));
    // The second save of this kind changes the flag and the phase. Two rows in the list below, and
    // not three, show that it replaced the first.
    tables.boiler_off = true;
    tables.phase = 3;
    ASSERT_EQ(LS_OK, ls_save_intent(ls_, &tables));

    // The fixture's own handle is closed and opened again, so what is read next comes from the
    // file.
    ls_close(&ls_);
    ASSERT_EQ(LS_OK, ls_create(path_.c_str(), &ls_));
    ls_intent_t **found = nullptr;
    ASSERT_EQ(LS_OK, ls_get_intents(ls_, &found));
    ASSERT_NE(nullptr, found[0]);
    ASSERT_NE(nullptr, found[1]);
    EXPECT_EQ(nullptr, found[2]);
    // The tables intent comes first although it was saved second. The test relies on that order
    // for its indexes.
    EXPECT_STREQ("938-tables", found[0]->kind);
    // A set list that was not given comes back as null, not as an empty text.
    EXPECT_EQ(nullptr, found[0]->set_list);
    EXPECT_EQ(0x60u, found[0]->tables);
    EXPECT_TRUE(found[0]->boiler_off);
    EXPECT_EQ(3u, found[0]->phase);
    EXPECT_STREQ("939-program", found[1]->kind);
    EXPECT_EQ(0u, found[1]->phase);
    EXPECT_STREQ("[{\"name\":\"sh-setpoint\",\"value\":48.5}]", found[1]->set_list);
    EXPECT_EQ(0u, found[1]->tables);
    EXPECT_TRUE(found[1]->boiler_off);
    // Neither intent was given a time here, so the store sets it during the save.
    ASSERT_NE(nullptr, found[1]->timestamp);
    EXPECT_EQ(20u, strlen(found[1]->timestamp)) << found[1]->timestamp;  // 2026-01-01T00:00:00Z
    ls_free_intents(found);

    EXPECT_EQ(LS_OK, ls_clear_intent(ls_, LS_INTENT_939_PROGRAM));
    EXPECT_EQ(LS_OK, ls_clear_intent(ls_, LS_INTENT_SERVICE_MODE));  // no row: not an error
    ASSERT_EQ(LS_OK, ls_get_intents(ls_, &found));
    // One row is left: the first clear removed its own kind, and the clear without a matching row
    // removed nothing.
    ASSERT_NE(nullptr, found[0]);
    EXPECT_STREQ("938-tables", found[0]->kind);
    EXPECT_EQ(nullptr, found[1]);
    ls_free_intents(found);

    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_save_intent(nullptr, &program));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_clear_intent(ls_, nullptr));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_get_intents(ls_, nullptr));
}

/* A file whose ls_intents predates the phase column gets it at open, its
 * rows kept with phase 0, and takes phases from then on. */
TEST(StoreCreate, IntentsOfAnOlderFileGainTheirPhase) {
    TempDir dir;
    const std::string path = dir.file("local_store.db");
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    // Has the columns of ls_intents except phase. A plain CREATE TABLE IF NOT EXISTS would leave
    // such a table as it is, so opening has to add the column itself.
    ASSERT_EQ(
        SQLITE_OK,
        sqlite3_exec(db,
                     "CREATE TABLE ls_intents (kind TEXT PRIMARY KEY NOT NULL, set_list TEXT, "
                     "tables INTEGER NOT NULL DEFAULT 0, boiler_off BOOLEAN NOT NULL CHECK "
                     "(boiler_off in (0,1)) DEFAULT 0, timestamp TEXT NOT NULL); INSERT INTO "
                     "ls_intents VALUES ('938-tables', NULL, 32, 1, '2026-01-02T03:04:05Z');",
                     nullptr, nullptr, nullptr));
    sqlite3_close(db);

    local_store_t *ls = nullptr;
    ASSERT_EQ(LS_OK, ls_create(path.c_str(), &ls));
    ls_intent_t **found = nullptr;
    ASSERT_EQ(LS_OK, ls_get_intents(ls, &found));
    ASSERT_NE(nullptr, found[0]);
    EXPECT_STREQ("938-tables", found[0]->kind);
    // The values written without the phase column are unchanged, and the old time stamp is kept
    // and not renewed.
    EXPECT_EQ(32u, found[0]->tables);
    EXPECT_TRUE(found[0]->boiler_off);
    EXPECT_STREQ("2026-01-02T03:04:05Z", found[0]->timestamp);
    EXPECT_EQ(0u, found[0]->phase);
    EXPECT_EQ(nullptr, found[1]);
    ls_free_intents(found);

    // A save after the upgrade uses the new column, and its phase must survive the next open.
    ls_intent_t program = {};
    program.kind = const_cast<char *>(LS_INTENT_939_PROGRAM);
    program.phase = 2;
    ASSERT_EQ(LS_OK, ls_save_intent(ls, &program));
    ls_close(&ls);
    ASSERT_EQ(LS_OK, ls_create(path.c_str(), &ls));  // a second open adds nothing
    ASSERT_EQ(LS_OK, ls_get_intents(ls, &found));
    ASSERT_NE(nullptr, found[1]);
    EXPECT_STREQ("939-program", found[1]->kind);
    EXPECT_EQ(2u, found[1]->phase);
    ls_free_intents(found);
    ls_close(&ls);
}

/* The default VFS, counting the syncs of the write-ahead logs it opens: a
 * commit reaches the disk only through such a sync. */
namespace sync_count {

// Atomic, since SQLite calls the sync method on whichever thread commits.
std::atomic<int> wal_syncs{0};
// The VFS that was the default before. While it is null, install() has not run yet.
sqlite3_vfs *base = nullptr;
// SQLite keeps a pointer to a registered VFS, so this has to live as long as the process.
sqlite3_vfs vfs;

struct File {
    sqlite3_file header;  // first: SQLite sees this part
    // Set once at open from the flags, so that a sync need not look at the file name.
    bool wal;
    // The base VFS's own file object, allocated at open and freed at close.
    sqlite3_file *real;
};
// SQLite passes the address of the header. As that is the first member, the same address is the
// whole File, and this gives the file to forward to.
sqlite3_file *real(sqlite3_file *f) { return reinterpret_cast<File *>(f)->real; }

// The base closes its file first and its memory is freed afterwards. These short names stay in
// this namespace, so the POSIX close and read used further down are not affected.
int close(sqlite3_file *f) {
    int rc = real(f)->pMethods->xClose(real(f));
    free(real(f));
    return rc;
}
// This and the other plain forwarders pass their arguments on unchanged, with the base's file in
// place of the wrapper.
int read(sqlite3_file *f, void *p, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), p, n, o);
}
int write(sqlite3_file *f, const void *p, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xWrite(real(f), p, n, o);
}
int truncate(sqlite3_file *f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); }
int sync(sqlite3_file *f, int flags) {
    // Syncs of the database file itself are left out: a checkpoint may cause those, and they say
    // nothing about a commit.
    if (reinterpret_cast<File *>(f)->wal) wal_syncs++;
    return real(f)->pMethods->xSync(real(f), flags);
}
int size(sqlite3_file *f, sqlite3_int64 *n) { return real(f)->pMethods->xFileSize(real(f), n); }
int lock(sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int unlock(sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int reserved(sqlite3_file *f, int *out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int control(sqlite3_file *f, int op, void *arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int sector(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
int device(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
// The shared-memory methods are needed because a write-ahead log keeps its index in shared memory;
// without them the store could not enter WAL mode.
int shm_map(sqlite3_file *f, int i, int n, int w, void volatile **p) {
    return real(f)->pMethods->xShmMap(real(f), i, n, w, p);
}
int shm_lock(sqlite3_file *f, int o, int n, int fl) {
    return real(f)->pMethods->xShmLock(real(f), o, n, fl);
}
void shm_barrier(sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); }
int shm_unmap(sqlite3_file *f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }

// Version 2: no memory-mapped reads through this VFS.
const sqlite3_io_methods methods = {
    2,       close,  read,   write,   truncate, sync,        size,      lock,    unlock, reserved,
    control, sector, device, shm_map, shm_lock, shm_barrier, shm_unmap, nullptr, nullptr};

// Opens a file in the base VFS and puts the counting methods in front of it. The caller's File
// block holds the wrapper, and the base's part is allocated separately because its size is known
// only at run time.
int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *out) {
    File *file = reinterpret_cast<File *>(f);
    // SQLite calls xClose after a failed open if pMethods is set, so it stays null until there is
    // something to close.
    file->header.pMethods = nullptr;
    file->wal = (flags & SQLITE_OPEN_WAL) != 0;
    file->real = static_cast<sqlite3_file *>(calloc(1, base->szOsFile));
    if (file->real == nullptr) return SQLITE_NOMEM;
    int rc = base->xOpen(base, name, file->real, flags, out);
    // A base that left its methods null needs no close, so the memory is freed here. If it set
    // them, even together with an error, the wrapper is completed and xClose frees the memory
    // later.
    if (file->real->pMethods == nullptr) {
        free(file->real);
        return rc;
    }
    file->header.pMethods = &methods;
    return rc;
}

/* Makes the counting VFS the default for the connections opened after it. */
void install() {
    // A second call would find this VFS as the default and make it its own base, so each call
    // would forward to itself without end.
    if (base != nullptr) return;
    base = sqlite3_vfs_find(nullptr);
    // The copy keeps the base's other functions and its private data, so deleting and looking up
    // files work as before.
    vfs = *base;
    vfs.zName = "kest-sync-count";
    // SQLite allocates this many bytes for a file and hands them to open(), so it has to be the
    // size of the wrapper.
    vfs.szOsFile = sizeof(File);
    vfs.xOpen = open;
    // The 1 makes it the default. It is not taken back, so stores opened by later tests in this
    // process run through it as well.
    sqlite3_vfs_register(&vfs, 1);
}

}  // namespace sync_count

/* A saved or cleared intent is on the disk when the call returns (its
 * commit syncs the log), where a stored value may wait for the next
 * checkpoint; the connection keeps synchronous=NORMAL for the rest. */
TEST(StoreDurability, IntentCommitsAreSyncedValueWritesAreNot) {
    // Must come before the store is opened, since a connection keeps the VFS it was opened with.
    sync_count::install();
    TempDir dir;
    local_store_t *ls = nullptr;
    ASSERT_EQ(LS_OK, ls_create(dir.file("local_store.db").c_str(), &ls));
    ASSERT_EQ(LS_OK, ls_write_int(ls, "warm-up", 1));  // the log is made by the first commit

    // A snapshot of the counter; the tests compare differences, as the total depends on what ran
    // before.
    int before = sync_count::wal_syncs;
    // Under NORMAL a commit to the log is written but not synced. A checkpoint would sync the log
    // too, so the number of writes is kept small enough not to start one.
    for (int i = 0; i < 5; i++) ASSERT_EQ(LS_OK, ls_write_int(ls, "value", i));
    EXPECT_EQ(before, sync_count::wal_syncs.load()) << "value writes keep synchronous=NORMAL";

    ls_intent_t intent = {};
    intent.kind = const_cast<char *>(LS_INTENT_938_TABLES);
    before = sync_count::wal_syncs;
    ASSERT_EQ(LS_OK, ls_save_intent(ls, &intent));
    // Asks for at least one more sync and not for an exact number, which is up to SQLite.
    EXPECT_LT(before, sync_count::wal_syncs.load()) << "a saved intent is synced";
    before = sync_count::wal_syncs;
    ASSERT_EQ(LS_OK, ls_clear_intent(ls, LS_INTENT_938_TABLES));
    EXPECT_LT(before, sync_count::wal_syncs.load()) << "a cleared intent is synced";

    before = sync_count::wal_syncs;
    // A raised sync level left behind by the intent calls would show here as an extra sync.
    ASSERT_EQ(LS_OK, ls_write_int(ls, "value", 9));
    EXPECT_EQ(before, sync_count::wal_syncs.load()) << "NORMAL again after the intent";
    EXPECT_EQ("1", pragma_text(ls->db, "PRAGMA synchronous"));
    ls_close(&ls);
}

TEST_F(StoreTest, ThreadsShareTheStoreSafely) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    // The threads count failures and do not assert, because a fatal assertion would only leave its
    // own lambda. The total is checked after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value as the loop changes it. failures is captured by reference, and
        // the join keeps it alive long enough.
        threads.emplace_back([this, t, &failures] {
            std::string name = "param-" + std::to_string(t);
            for (int r = 0; r < kRounds; ++r) {
                int32_t read = -1;
                // A name belongs to one thread, so the value read must be the one just written:
                // thread 2 in round 5 writes and expects 2005.
                if (ls_write_int(ls_, name.c_str(), t * 1000 + r) != LS_OK ||
                    ls_read_int(ls_, name.c_str(), &read) != LS_OK || read != t * 1000 + r) {
                    ++failures;
                }
                // Rounds 0, 8, 16, 24 and 32 make five events per thread and 30 in all, enough for
                // the prune to run while other threads list and save.
                if (r % 8 == 0) {
                    event_t event = {};
                    // t runs from 0 to 5, so the day stays a single digit behind the literal 0.
                    std::string stamp = "2024-01-0" + std::to_string(t + 1) + "T00:00:00Z";
                    event.timestamp = const_cast<char *>(stamp.c_str());
                    event.event_data_serialized = const_cast<char *>("{}");
                    if (ls_save_event(ls_, &event) != LS_OK) {
                        ++failures;
                    }
                    event_t **events = nullptr;
                    if (ls_get_events(ls_, &events) != LS_OK) {
                        ++failures;
                    }
                    ls_free_event_list(events);
                }
                // Rounds 0, 10, 20 and 30 make four notes per thread.
                if (r % 10 == 0) {
                    service_note_t *note =
                        static_cast<service_note_t *>(calloc(1, sizeof(service_note_t)));
                    note->user = strdup("tech");
                    note->text = strdup("note");
                    note->timestamp = strdup("2024-01-01T00:00:00Z");
                    service_note_t **notes = nullptr;
                    if (ls_save_service_note(ls_, note) != LS_OK ||
                        ls_get_service_notes(ls_, &notes) != LS_OK) {
                        ++failures;
                    }
                    ls_free_service_note(note);
                    ls_free_service_notes(notes);
                    snapshot_point_t **points = nullptr;
                    // The samples of rounds 0 to 39 lie in the minute before this time, so the
                    // query walks rows of a table that other threads are inserting into.
                    if (ls_get_event_snapshots(ls_, "2024-02-01T00:01:00Z", name.c_str(),
                                               VALUE_TYPE_FLOAT, &points) != LS_OK) {
                        ++failures;
                    }
                    ls_free_snapshot_points(points, false);
                }
                snapshot_point_t point = {};
                // Each round has its own second, so no sample replaces another and the rows can be
                // counted at the end.
                std::string stamp = iso_plus("2024-02-01T00:00:00Z", r);
                point.timestamp = const_cast<char *>(stamp.c_str());
                point.float_value = static_cast<float>(r);
                if (ls_save_snapshots_float(ls_, name.c_str(), 1, &point, 1) != LS_OK) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Read after the joins, when no thread can change it any more.
    EXPECT_EQ(0, failures.load());
    RawDb raw(path_);
    // 6 threads times 40 rounds give 240 samples. A lost or merged write would lower the count.
    EXPECT_EQ(std::vector<std::string>{std::to_string(kThreads * kRounds)},
              raw.rows("SELECT COUNT(*) FROM ls_snapshots"));
    // Of the 30 events the ten newest stay, and the sentinel, older than all of them, is kept
    // beside them.
    EXPECT_EQ(std::vector<std::string>{"11"}, raw.rows("SELECT COUNT(*) FROM ls_events"));
    // 240 / 10 = 24 notes, which matches because 40 rounds divide evenly by 10.
    EXPECT_EQ(std::vector<std::string>{std::to_string(kThreads * kRounds / 10)},
              raw.rows("SELECT COUNT(*) FROM ls_service_notes"));
}

/* ---- Damaged database ----------------------------------------------------------------------- */

void write_file(const std::string &path, const std::string &content) {
    // Truncates an existing file and writes the bytes as they are.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

using kest_test::read_file;

/* A real database whose ls_params pages (table and key index) are overwritten. */
void make_corrupt_pages(const std::string &path) {
    // These helpers return void because ASSERT needs that. A failed ASSERT leaves the helper but
    // not the test that called it.
    local_store_t *ls = nullptr;
    ASSERT_EQ(LS_OK, ls_create(path.c_str(), &ls));
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(LS_OK, ls_write_string(ls, ("name-" + std::to_string(i)).c_str(), "value"));
    }
    // Closing moves the rows from the log into the file. Damage done before that could be covered
    // again by pages from the log.
    ls_close(&ls);
    std::string content = read_file(path);
    // With pages of 4096 bytes the file must have at least the three pages that the loop below
    // reaches.
    ASSERT_GE(content.size(), 3u * 4096u);
    // Starts at the second page. The first holds the file header and the schema, so the file still
    // opens as a database and the damage shows when ls_params is used.
    for (size_t i = 4096; i < 3 * 4096; ++i) {
        content[i] = static_cast<char>(0xA5);
    }
    write_file(path, content);
}

/* Damaged ls_params pages, and a writer that then dies without closing
 * (killed), its note still in "<file>-wal". The log must go with its file,
 * or the next start would replay it into the fresh database. */
void damage_with_live_log(const std::string &path) {
    make_corrupt_pages(path);
    // The writer needs a process of its own: ending without a close is what leaves the log behind,
    // and in this process the handle would stay open.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        local_store_t *ls = nullptr;
        // Automatic checkpoints are switched off so that the note stays in the log. The exit codes
        // 2 and 3 tell a failed setup from a failed save.
        if (ls_create(path.c_str(), &ls) != LS_OK ||
            sqlite3_exec(ls->db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr) != 0) {
            _exit(2);
        }
        service_note_t *note = static_cast<service_note_t *>(calloc(1, sizeof(service_note_t)));
        note->user = strdup("tech");
        note->text = strdup("left in the log");
        note->timestamp = strdup("2024-01-01T00:00:00Z");
        _exit(ls_save_service_note(ls, note) == LS_OK ? 0 : 3); /* no close, no checkpoint */
    }
    int status = 0;
    // The child's status is checked first, as a failed setup would otherwise look like a store
    // that copes with the damage.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st;
    // A log that exists and is not empty is the point of this setup; without it the case would
    // equal the one with plain corrupt pages.
    ASSERT_EQ(0, stat((path + "-wal").c_str(), &st));
    ASSERT_GT(st.st_size, 0);
}

struct damage_case {
    const char *label;
    // Creates the file at the given path in its damaged state.
    std::function<void(const std::string &)> damage;
    // Expected not to return, since the store should end the process once it meets the damage.
    std::function<void(const std::string &)> use; /* runs in the child */
    // The line expected on stderr, without its line break.
    const char *logged;
};

/* Opens the store and reads a row of the damaged ls_params pages. */
void read_damaged_row(const std::string &path) {
    // The damage may show at the open or at the read. The handle is not closed, because the
    // calling child process ends right after this.
    local_store_t *ls = nullptr;
    if (ls_create(path.c_str(), &ls) == LS_OK) {
        int32_t value = 0;
        ls_read_int(ls, "name-7", &value);
    }
}

TEST(StoreDamage, DamagedFileIsMovedAsideAndTheProcessEnds) {
    // Two kinds of damage: a file with no valid header, which SQLite reports as code 26 at the
    // open, and a readable header with broken pages behind it, reported as code 11.
    const damage_case cases[] = {
        {"not a database",
         [](const std::string &path) { write_file(path, std::string(8192, 'x')); },
         [](const std::string &path) {
             local_store_t *ls = nullptr;
             ls_create(path.c_str(), &ls);
         },
         "ls_is_err_corrupt: Detected DB error code 26: file is not a database"},
        {"corrupt pages", make_corrupt_pages, read_damaged_row,
         "ls_is_err_corrupt: Detected DB error code 11: database disk image is malformed"},
        {"corrupt pages, with the log of a killed writer", damage_with_live_log, read_damaged_row,
         "ls_is_err_corrupt: Detected DB error code 11: database disk image is malformed"},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string path = dir.file("local_store.db");
        std::string aside = path + ".damaged";
        // A file left from an earlier incident already has the name the damaged one gets. It must
        // be replaced, not make the move fail.
        write_file(aside, "an older damaged file");
        c.damage(path);
        // Taken after the damage and before the store runs, to compare with the file moved aside.
        std::string damaged = read_file(path);

        // The store ends the process on damage, so it runs in a child, and the pipe brings the
        // child's stderr back.
        int pipe_fds[2];
        ASSERT_EQ(0, pipe(pipe_fds));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // From here on the child's stderr goes into the pipe, so the store's log lines can be
            // read by the parent.
            dup2(pipe_fds[1], STDERR_FILENO);
            close(pipe_fds[0]);
            c.use(path);
            _exit(42); /* the damage went unnoticed */
        }
        // The parent has to drop its own write end, or the loop below would wait for an end of
        // file that does not come.
        close(pipe_fds[1]);
        std::string stderr_text;
        char buffer[256];
        ssize_t n;
        // Reads to the end before waiting for the child. The other order could hang, with the
        // child blocked on a full pipe and the parent on the child.
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
            stderr_text.append(buffer, static_cast<size_t>(n));
        }
        close(pipe_fds[0]);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        // 1 is the status the store ends with. 42 would mean that it returned as if nothing were
        // wrong.
        EXPECT_EQ(1, WEXITSTATUS(status)) << stderr_text;
        EXPECT_NE(std::string::npos, stderr_text.find(std::string(c.logged) + "\n")) << stderr_text;
        EXPECT_NE(std::string::npos,
                  stderr_text.find("ls_reset: Deleting database instance at " + path + ".\n"))
            << stderr_text;

        struct stat st;
        // A failing stat means that the file is gone, which lets the next open start from nothing.
        EXPECT_NE(0, stat(path.c_str(), &st)) << "damaged file left in place";
        EXPECT_NE(0, stat((path + "-wal").c_str(), &st)) << "its log left in place";
        EXPECT_NE(0, stat((path + "-shm").c_str(), &st));
        // Moved and not rewritten: the bytes equal those read before the child ran, and the older
        // file is gone.
        EXPECT_EQ(damaged, read_file(aside)) << "damaged file not kept intact";

        // Plays the next start of the program, in the parent, on the same path.
        local_store_t *ls = nullptr;
        ASSERT_EQ(LS_OK, ls_create(path.c_str(), &ls));
        ASSERT_EQ(LS_OK, ls_init_events_table(ls));
        int32_t value = 0;
        // name-7 was a row of the corrupted table. The fresh database has none, and the read works
        // without an error.
        EXPECT_EQ(LS_ERR_NO_ROW, ls_read_int(ls, "name-7", &value));
        event_t *last = nullptr;
        ASSERT_EQ(LS_OK, ls_get_last_event(ls, &last));
        // The new events table has its sentinel again, so event reads and ids work from the first
        // start.
        EXPECT_EQ(999, last->id);
        ls_free_event(last);
        service_note_t **notes = nullptr;
        ASSERT_EQ(LS_OK, ls_get_service_notes(ls, &notes));
        // In the third case the killed writer's note was in the log; in the other two this list is
        // empty anyway.
        EXPECT_EQ(nullptr, notes[0]) << "an old log was replayed into the new database";
        ls_free_service_notes(notes);
        ls_close(&ls);
    }
}

}  // namespace
