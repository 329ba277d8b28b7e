/*
 * local_store_snapshots_test.cpp - parameter samples in ls_snapshots: the
 * multi-row inserts of at most 20 rows (observed with SQLite's statement
 * trace), values by type, the three-minute window of an event and the
 * clearing of old samples, on a real SQLite file.
 */
#include <cmath>

#include "local_store_fixture.h"
#include "local_store_private.h"

namespace {

/* Rows per executed snapshot insert, read from the statement trace. */
int trace_inserts(unsigned type, void *context, void *stmt, void *) {
    // For this trace type the third argument is the prepared statement.
    if (type != SQLITE_TRACE_STMT) {
        return 0;
    }
    const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(stmt));
    // 35 is the length of the compared text, so this matches by prefix whatever value column and
    // row groups follow.
    if (sql == nullptr || strncmp(sql, "INSERT OR REPLACE INTO ls_snapshots", 35) != 0) {
        return 0;
    }
    int rows = 0;
    // sqlite3_sql returns the text with its placeholders unexpanded, so a row shows up as one
    // group of four question marks. Stepping p by one is enough to leave the match just counted.
    for (const char *p = sql; (p = strstr(p, "(?, ?, ?, ?)")) != nullptr; ++p) {
        ++rows;
    }
    // context is the vector given to sqlite3_trace_v2, one entry per insert in the order they run.
    static_cast<std::vector<int> *>(context)->push_back(rows);
    return 0;
}

class SnapshotsTest : public StoreTest {
  protected:
    /* count points one second apart from start, values i * step. */
    void make_points(size_t count, const std::string &start) {
        stamps_.clear();
        points_.assign(count, snapshot_point_t{});
        // Stamps are completed in a first loop before pointers into them are taken. A push_back
        // that moves the strings would leave earlier c_str() pointers dangling.
        for (size_t i = 0; i < count; ++i) {
            stamps_.push_back(iso_plus(start, static_cast<double>(i)));
        }
        for (size_t i = 0; i < count; ++i) {
            points_[i].timestamp = const_cast<char *>(stamps_[i].c_str());
            points_[i].int_value = static_cast<int32_t>(i);
        }
    }
    // Owns the texts that points_ points into, so it must stay unchanged as long as points_ is
    // used.
    std::vector<std::string> stamps_;
    std::vector<snapshot_point_t> points_;
};

TEST_F(SnapshotsTest, InsertsAtMostTwentyRowsPerStatement) {
    // The sizes lie around the limit of 20: none, one, exactly full, one over, and several
    // statements. 181 points make nine full statements and a last one with a single row.
    const struct {
        size_t points;
        std::vector<int> statements;
    } cases[] = {
        {0, {}},       {1, {1}},          {20, {20}},
        {21, {20, 1}}, {45, {20, 20, 5}}, {181, {20, 20, 20, 20, 20, 20, 20, 20, 20, 1}},
    };
    std::vector<int> seen;
    // The trace is set on the store's own connection, so the raw queries below do not reach seen.
    ASSERT_EQ(SQLITE_OK, sqlite3_trace_v2(ls_->db, SQLITE_TRACE_STMT, trace_inserts, &seen));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.points);
        seen.clear();
        // The cases use the same time stamps, and the key is name, time and event flag. Without a
        // name of its own a case would replace rows of the one before.
        std::string name = "p" + std::to_string(c.points);
        make_points(c.points, "2024-01-01T00:00:00Z");
        ASSERT_EQ(LS_OK,
                  ls_save_snapshots_int(ls_, name.c_str(), 1, points_.data(), points_.size()));
        EXPECT_EQ(c.statements, seen);
        EXPECT_EQ(std::vector<std::string>{std::to_string(c.points)},
                  RawDb(path_).rows("SELECT COUNT(*) FROM ls_snapshots WHERE param_name = '" +
                                    name + "' AND is_event = 1"));
    }
    // seen is a local variable, so the trace must end before it goes out of scope; the store
    // outlives this function.
    sqlite3_trace_v2(ls_->db, 0, nullptr, nullptr);

    /* Rows hold the bound values in their places. */
    EXPECT_EQ((std::vector<std::string>{"p45|2024-01-01T00:00:44Z|1|44|NULL|NULL|NULL"}),
              RawDb(path_).rows("SELECT * FROM ls_snapshots WHERE param_name = 'p45' "
                                "ORDER BY timestamp DESC LIMIT 1"));
}

TEST_F(SnapshotsTest, ChunksWrittenBeforeAFailureStay) {
    // The refused stamp belongs to point 22, which falls in the second statement, holding points
    // 20 to 29.
    RawDb(path_).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON ls_snapshots WHEN "
        "NEW.timestamp = '2024-01-01T00:00:22Z' BEGIN SELECT RAISE(ABORT, 'no'); END;");
    make_points(30, "2024-01-01T00:00:00Z");
    LogCapture log;
    EXPECT_EQ(LS_ERR_SQLITE, ls_save_snapshots_int(ls_, "t", 1, points_.data(), points_.size()));
    EXPECT_TRUE(log.contains("ls_save_snapshots_int: Could not write snapshot values for 't'"));
    // ABORT undoes the failing statement alone. Points 20 and 21 go with it, and the 20 rows of
    // the first statement remain, so a caller that gets an error may have stored part of its
    // samples.
    EXPECT_EQ(std::vector<std::string>{"20"},
              RawDb(path_).rows("SELECT COUNT(*) FROM ls_snapshots"));
    EXPECT_EQ(0, ls_is_locked(ls_));
}

TEST_F(SnapshotsTest, ValuesByTypeAndReplaceOfTheSameKey) {
    std::string stamp = "2024-01-01T00:00:00Z";
    snapshot_point_t point = {};
    point.timestamp = const_cast<char *>(stamp.c_str());

    point.float_value = 65.5f;
    ASSERT_EQ(LS_OK, ls_save_snapshots_float(ls_, "flow-temp", 1, &point, 1));
    // 21.1 has no exact binary form. The column holds the float widened to a double, and narrowing
    // that gives the same float back, so the exact comparison below holds.
    point.float_value = 21.1f;
    ASSERT_EQ(LS_OK, ls_save_snapshots_float(ls_, "return-temp", 1, &point, 1));
    point.int_value = -7;
    ASSERT_EQ(LS_OK, ls_save_snapshots_int(ls_, "rate", 1, &point, 1));
    point.int_value = 8;
    ASSERT_EQ(LS_OK, ls_save_snapshots_int(ls_, "rate", 1, &point, 1)); /* replaces */
    point.int_value = 9;
    ASSERT_EQ(LS_OK, ls_save_snapshots_int(ls_, "rate", 0, &point, 1)); /* other flag */
    point.bool_value = true;
    ASSERT_EQ(LS_OK, ls_save_snapshots_bool(ls_, "flame", 1, &point, 1));
    // The text row is inserted with raw SQL. Its quotes and backslash must come back unchanged,
    // with no escaping added by the read.
    RawDb(path_).exec(
        "INSERT INTO ls_snapshots (param_name, timestamp, is_event, string_value) "
        "VALUES ('mode', '2024-01-01T00:00:00Z', 1, 'a \"b\" \\c')");

    EXPECT_EQ((std::vector<std::string>{"rate|0|9", "rate|1|8"}),
              RawDb(path_).rows("SELECT param_name, is_event, int_value FROM ls_snapshots WHERE "
                                "param_name = 'rate' ORDER BY is_event"));

    // Ten seconds after the samples, which puts them inside the window that ends at this time.
    const std::string anchor = "2024-01-01T00:00:10Z";
    snapshot_point_t **points = nullptr;
    ASSERT_EQ(LS_OK,
              ls_get_event_snapshots(ls_, anchor.c_str(), "flow-temp", VALUE_TYPE_FLOAT, &points));
    ASSERT_NE(nullptr, points[0]);
    EXPECT_EQ(65.5f, points[0]->float_value);
    EXPECT_STREQ("2024-01-01T00:00:00Z", points[0]->timestamp);
    EXPECT_EQ(nullptr, points[1]);
    // The flag is false for the number and boolean reads and true for the string read, whose
    // points carry a text.
    ls_free_snapshot_points(points, false);

    ASSERT_EQ(LS_OK, ls_get_event_snapshots(ls_, anchor.c_str(), "return-temp", VALUE_TYPE_FLOAT,
                                            &points));
    ASSERT_NE(nullptr, points[0]);
    EXPECT_EQ(21.1f, points[0]->float_value);
    ls_free_snapshot_points(points, false);

    ASSERT_EQ(LS_OK,
              ls_get_event_snapshots(ls_, anchor.c_str(), "rate", VALUE_TYPE_INTEGER, &points));
    ASSERT_NE(nullptr, points[0]);
    EXPECT_EQ(8, points[0]->int_value) << "only the event row";
    EXPECT_EQ(nullptr, points[1]);
    ls_free_snapshot_points(points, false);

    ASSERT_EQ(LS_OK,
              ls_get_event_snapshots(ls_, anchor.c_str(), "flame", VALUE_TYPE_BOOLEAN, &points));
    ASSERT_NE(nullptr, points[0]);
    EXPECT_TRUE(points[0]->bool_value);
    ls_free_snapshot_points(points, false);

    ASSERT_EQ(LS_OK,
              ls_get_event_snapshots(ls_, anchor.c_str(), "mode", VALUE_TYPE_STRING, &points));
    ASSERT_NE(nullptr, points[0]);
    EXPECT_STREQ("a \"b\" \\c", points[0]->string_value);
    ls_free_snapshot_points(points, true);

    // None of these numbers is an accepted value type. The refusal must also reset the output
    // pointer, which starts as garbage.
    for (int bad : {0, 5, -1}) {
        SCOPED_TRACE(bad);
        points = reinterpret_cast<snapshot_point_t **>(0x1);
        EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_get_event_snapshots(ls_, anchor.c_str(), "rate",
                                                            static_cast<VALUE_TYPE>(bad), &points));
        EXPECT_EQ(nullptr, points);
    }
}

TEST_F(SnapshotsTest, EventWindowIsThreeMinutesBothEndsIncludedNewestFirst) {
    const std::string event_time = "2024-03-10T12:00:00Z";
    /* Offsets in seconds from the event time, and whether each is in the window. */
    const struct {
        // Seconds relative to the event. -180 and 0 are the two edges that still count, -181 and 1
        // the first values outside.
        int offset;
        bool in_window;
    } samples[] = {
        {-181, false}, {-180, true}, {-179, true}, {-90, true}, {-1, true}, {0, true}, {1, false},
    };
    // Filled completely before points takes pointers into it, as in make_points.
    std::vector<std::string> stamps;
    for (const auto &s : samples) {
        stamps.push_back(iso_plus(event_time, s.offset));
    }
    std::vector<snapshot_point_t> points(std::size(samples));
    for (size_t i = 0; i < points.size(); ++i) {
        points[i].timestamp = const_cast<char *>(stamps[i].c_str());
        // The offset doubles as the value, so a returned row tells which sample it is and which
        // time stamp it must carry.
        points[i].int_value = samples[i].offset;
    }
    ASSERT_EQ(LS_OK, ls_save_snapshots_int(ls_, "flow", 1, points.data(), points.size()));
    /* Same times under another name and as non-event samples stay out. */
    ASSERT_EQ(LS_OK, ls_save_snapshots_int(ls_, "other", 1, points.data(), points.size()));
    ASSERT_EQ(LS_OK, ls_save_snapshots_int(ls_, "flow", 0, points.data(), points.size()));

    std::vector<int> expected;
    // Walks the samples backwards for newest-first order: 0, -1, -90, -179, -180. The
    // test-then-decrement form stops at 0 without wrapping the unsigned index.
    for (size_t i = std::size(samples); i-- > 0;) {
        if (samples[i].in_window) {
            expected.push_back(samples[i].offset);
        }
    }
    snapshot_point_t **found = nullptr;
    ASSERT_EQ(LS_OK,
              ls_get_event_snapshots(ls_, event_time.c_str(), "flow", VALUE_TYPE_INTEGER, &found));
    std::vector<int> got;
    for (snapshot_point_t **it = found; *it != nullptr; ++it) {
        got.push_back((*it)->int_value);
        EXPECT_EQ(iso_plus(event_time, (*it)->int_value), (*it)->timestamp);
    }
    EXPECT_EQ(expected, got);
    ls_free_snapshot_points(found, false);

    // A name without samples is a success with an empty list, not an error and not a null pointer.
    ASSERT_EQ(LS_OK, ls_get_event_snapshots(ls_, event_time.c_str(), "nothing", VALUE_TYPE_INTEGER,
                                            &found));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(nullptr, found[0]);
    ls_free_snapshot_points(found, false);
}

TEST_F(SnapshotsTest, ClearingOldAndAllEventSnapshots) {
    make_points(5, "2024-01-01T00:00:00Z");
    ASSERT_EQ(LS_OK, ls_save_snapshots_int(ls_, "a", 1, points_.data(), points_.size()));
    ASSERT_EQ(LS_OK, ls_save_snapshots_int(ls_, "a", 0, points_.data(), points_.size()));

    LogCapture log;
    // The limit itself is kept. Of the seconds 0 to 4, 0 and 1 are deleted and 2, 3 and 4 remain,
    // while the five rows without the event flag are untouched.
    ASSERT_EQ(LS_OK, ls_clear_old_event_snapshots(ls_, "2024-01-01T00:00:02Z"));
    EXPECT_TRUE(log.contains(
        "ls_clear_old_event_snapshots: Deleting event snapshots older than 2024-01-01T00:00:02Z"));
    EXPECT_EQ((std::vector<std::string>{"0|5", "1|3"}),
              RawDb(path_).rows("SELECT is_event, COUNT(*) FROM ls_snapshots GROUP BY is_event"));
    EXPECT_EQ(std::vector<std::string>{"2024-01-01T00:00:02Z"},
              RawDb(path_).rows("SELECT MIN(timestamp) FROM ls_snapshots WHERE is_event = 1"));

    // Takes the remaining event rows whatever their age, again leaving the others.
    ASSERT_EQ(LS_OK, ls_delete_event_snapshots(ls_));
    EXPECT_EQ((std::vector<std::string>{"0|5"}),
              RawDb(path_).rows("SELECT is_event, COUNT(*) FROM ls_snapshots GROUP BY is_event"));
}

TEST_F(SnapshotsTest, InvalidUse) {
    make_points(2, "2024-01-01T00:00:00Z");
    // A null array is accepted with a count of zero, but refused with a count of two further down.
    EXPECT_EQ(LS_OK, ls_save_snapshots_int(ls_, "a", 1, nullptr, 0)) << "zero points do nothing";
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_save_snapshots_int(nullptr, "a", 1, points_.data(), 2));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_save_snapshots_float(ls_, nullptr, 1, points_.data(), 2));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_save_snapshots_bool(ls_, "a", 1, nullptr, 2));
    // The bad stamp is in the second point. The points are checked before the first write, so the
    // valid first one is not stored either, as the count of 0 below shows.
    points_[1].timestamp = nullptr;
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_save_snapshots_int(ls_, "a", 1, points_.data(), 2));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_clear_old_event_snapshots(ls_, nullptr));
    snapshot_point_t **found = nullptr;
    EXPECT_EQ(LS_ERR_NOT_LOCKED,
              ls_get_event_snapshots(ls_, nullptr, "a", VALUE_TYPE_INTEGER, &found));
    EXPECT_EQ(std::vector<std::string>{"0"},
              RawDb(path_).rows("SELECT COUNT(*) FROM ls_snapshots"));

    LogCapture log;
    // The builder tests for the lock first, so it has to be held for the zero-row check to be
    // reached.
    ASSERT_EQ(0, ls_lock(ls_));
    sqlite3_stmt *stmt = reinterpret_cast<sqlite3_stmt *>(0x1);
    EXPECT_EQ(LS_ERR_NOT_LOCKED, prepare_multi_snapshot_query(ls_, "int_value", "a", 1, 0, &stmt));
    EXPECT_EQ(nullptr, stmt);
    ASSERT_EQ(0, ls_unlock(ls_));
    EXPECT_TRUE(log.contains("prepare_multi_snapshot_query: Trying to insert zero rows"));
    // Freeing a null list is allowed.
    ls_free_snapshot_points(nullptr, true);
}

}  // namespace
