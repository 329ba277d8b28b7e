/*
 * local_store_fixture.h - shared helpers of the local store tests: a store
 * on a fresh SQLite file in a temporary directory (the shared TempDir), a
 * second raw connection to inspect what the store wrote, and the shared
 * capture of the store's log lines.
 */
#ifndef KEST_LOCAL_STORE_FIXTURE_H
#define KEST_LOCAL_STORE_FIXTURE_H

#include <gtest/gtest.h>
#include <kestutil.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "local_store.h"
#include "test_support.h"

using kest_test::LogCapture;
using kest_test::TempDir;

/* A second connection on the store's file, for checking rows directly. */
class RawDb {
  public:
    explicit RawDb(const std::string &path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        } else {
            sqlite3_busy_timeout(db_, 5000);
        }
    }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;
    sqlite3 *db() const { return db_; }

    /* Rows of a query as "a|b|c" lines, NULL shown as "NULL". */
    std::vector<std::string> rows(const std::string &sql) const {
        std::vector<std::string> out;
        sqlite3_stmt *stmt = nullptr;
        if (db_ == nullptr ||
            sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot prepare " << sql << ": " << (db_ ? sqlite3_errmsg(db_) : "");
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                if (c > 0) {
                    row += "|";
                }
                const unsigned char *text = sqlite3_column_text(stmt, c);
                row += text != nullptr ? reinterpret_cast<const char *>(text) : "NULL";
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }
    bool exec(const std::string &sql) const {
        char *error = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "");
        }
        sqlite3_free(error);
        return rc == SQLITE_OK;
    }

  private:
    sqlite3 *db_ = nullptr;
};

/* A store with all four tables on a fresh file. */
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        path_ = dir_.file("local_store.db");
        ASSERT_EQ(LS_OK, ls_create(path_.c_str(), &ls_));
        ASSERT_NE(nullptr, ls_);
        ASSERT_EQ(LS_OK, ls_init_events_table(ls_));
        ASSERT_EQ(LS_OK, ls_init_snapshots_table(ls_));
    }
    void TearDown() override { ls_close(&ls_); }

    TempDir dir_;
    std::string path_;
    local_store_t *ls_ = nullptr;
};

/* "now + seconds" as an iso_string held in a std::string. */
inline std::string iso_now_plus(double seconds) {
    char *now = get_current_timestamp_utc();
    char *shifted = iso_date_add_seconds(now, seconds);
    std::string out = shifted != nullptr ? shifted : "";
    free(now);
    free(shifted);
    return out;
}

inline std::string iso_plus(const std::string &base, double seconds) {
    char *shifted = iso_date_add_seconds(base.c_str(), seconds);
    std::string out = shifted != nullptr ? shifted : "";
    free(shifted);
    return out;
}

#endif /* KEST_LOCAL_STORE_FIXTURE_H */
