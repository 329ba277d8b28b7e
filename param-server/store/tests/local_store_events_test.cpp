/*
 * local_store_events_test.cpp - events in ls_events: the sentinel row, the
 * prune to the ten newest, the 30-second rule of the listings and the
 * single-event reads, on a real SQLite file.
 */
#include "local_store_fixture.h"

namespace {

// Drives the event functions through the store handle the base fixture opens, and checks the
// outcome through separate raw connections to the same file. Events go in through save(), which
// hands back the id the store assigned; returned lists are reduced to ids by ids(), and table
// contents come from stored(). The tests count on a table that starts with one sentinel row, id
// 999, so the first saved event gets id 1000. Lists and events the store returns are freed by the
// test that asked for them.
class EventsTest : public StoreTest {
  protected:
    /* Saves one event and returns its new id (0 on failure). */
    int64_t save(const std::string &stamp,
                 const char *data = "{\"event_type\":\"error\",\"code\":3}") {
        // The event is zeroed, so its id reads 0 unless the store assigns one. It borrows the
        // caller's strings; the casts only fit them to the struct's char pointers.
        event_t event = {};
        event.timestamp = const_cast<char *>(stamp.c_str());
        event.event_data_serialized = const_cast<char *>(data);
        // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
        // function returning int64_t.
        EXPECT_EQ(LS_OK, ls_save_event(ls_, &event)) << stamp;
        return event.id;
    }
    std::vector<std::string> stored() const {
        // The temporary connection sees what has been committed to the file, not what the store's
        // own connection may still hold.
        return RawDb(path_).rows("SELECT id, timestamp, event_data FROM ls_events ORDER BY id");
    }
    static std::vector<int64_t> ids(event_t **events) {
        std::vector<int64_t> out;
        // Lists end with a null pointer. A null list also gives an empty vector, so a test that
        // must tell the two apart checks the pointer itself.
        for (event_t **it = events; it != nullptr && *it != nullptr; ++it) {
            out.push_back((*it)->id);
        }
        return out;
    }
};

// Columns in the order stored() selects them, joined by a bar.
const char kSentinelRow[] = "999|2016-01-01T00:00:00Z|{\"event_type\":\"block\",\"code\":0}";

TEST_F(EventsTest, FreshTableHoldsOnlyTheSentinel) {
    EXPECT_EQ(std::vector<std::string>{kSentinelRow}, stored());
    event_t *last = nullptr;
    ASSERT_EQ(LS_OK, ls_get_last_event(ls_, &last));
    EXPECT_EQ(999, last->id);
    EXPECT_STREQ("2016-01-01T00:00:00Z", last->timestamp);
    EXPECT_STREQ("{\"event_type\":\"block\",\"code\":0}", last->event_data_serialized);
    EXPECT_EQ(nullptr, last->data);
    ls_free_event(last);

    /* The sentinel is rewritten at every start, whatever happened to it. */
    RawDb(path_).exec("UPDATE ls_events SET event_data = 'changed' WHERE id = 999");
    ASSERT_EQ(LS_OK, ls_init_events_table(ls_));
    EXPECT_EQ(std::vector<std::string>{kSentinelRow}, stored());
}

TEST_F(EventsTest, PruneKeepsTheTenNewestByTime) {
    // Every case saves eleven events, one more than the prune keeps. The sentinel competes by time
    // but is kept even when it loses. In the first three cases its 2016 stamp is the oldest, so
    // ten events stay beside it. In the last it is newer than the 2015 events and fills one of the
    // ten places, which leaves nine: 1002 to 1010.
    const struct {
        const char *label;
        std::vector<std::string> stamps; /* saved in this order, ids 1000 up */
        std::vector<int64_t> kept;       /* ids left besides the sentinel */
    } cases[] = {
        {"in time order",
         {"2024-01-01T00:00:00Z", "2024-01-01T00:01:00Z", "2024-01-01T00:02:00Z",
          "2024-01-01T00:03:00Z", "2024-01-01T00:04:00Z", "2024-01-01T00:05:00Z",
          "2024-01-01T00:06:00Z", "2024-01-01T00:07:00Z", "2024-01-01T00:08:00Z",
          "2024-01-01T00:09:00Z", "2024-01-01T00:10:00Z"},
         {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010}},
        {"newest saved first: time wins over id",
         {"2024-01-01T00:10:00Z", "2024-01-01T00:09:00Z", "2024-01-01T00:08:00Z",
          "2024-01-01T00:07:00Z", "2024-01-01T00:06:00Z", "2024-01-01T00:05:00Z",
          "2024-01-01T00:04:00Z", "2024-01-01T00:03:00Z", "2024-01-01T00:02:00Z",
          "2024-01-01T00:01:00Z", "2024-01-01T00:00:00Z"},
         {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009}},
        {"equal times: the higher id stays",
         std::vector<std::string>(11, "2024-06-01T12:00:00Z"),
         {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010}},
        {"events older than the sentinel: it takes a place",
         {"2015-01-01T00:00:00Z", "2015-01-02T00:00:00Z", "2015-01-03T00:00:00Z",
          "2015-01-04T00:00:00Z", "2015-01-05T00:00:00Z", "2015-01-06T00:00:00Z",
          "2015-01-07T00:00:00Z", "2015-01-08T00:00:00Z", "2015-01-09T00:00:00Z",
          "2015-01-10T00:00:00Z", "2015-01-11T00:00:00Z"},
         {1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one table, so rows of the previous case must go or the ids would not
        // start at 1000 again.
        ASSERT_EQ(LS_OK, ls_delete_events(ls_));
        RawDb(path_).exec("DELETE FROM ls_events WHERE id > 999");
        int64_t expected_id = 1000;
        for (const std::string &stamp : c.stamps) {
            /* Ids continue after the largest present row. */
            int64_t max_present = std::stoll(RawDb(path_).rows("SELECT MAX(id) FROM ls_events")[0]);
            // The largest id is read before the save because the save may prune its own row: in
            // the second case the eleventh event gets 1010, is the oldest, and is gone at once.
            expected_id = max_present + 1;
            EXPECT_EQ(expected_id, save(stamp));
        }
        std::vector<std::string> rows = RawDb(path_).rows("SELECT id FROM ls_events ORDER BY id");
        std::vector<std::string> expected = {"999"};
        for (int64_t id : c.kept) {
            expected.push_back(std::to_string(id));
        }
        EXPECT_EQ(expected, rows);
    }
}

TEST_F(EventsTest, DeleteLeavesTheSentinelAndIdsContinueAfterTheLargest) {
    for (int i = 0; i < 3; ++i) {
        save("2024-01-01T00:00:0" + std::to_string(i) + "Z");
    }
    ASSERT_EQ(LS_OK, ls_delete_events(ls_));
    EXPECT_EQ(std::vector<std::string>{kSentinelRow}, stored());
    // The three events had ids 1000 to 1002. After the delete 999 is the largest again, so 1000 is
    // reused.
    EXPECT_EQ(1000, save("2024-02-01T00:00:00Z"));
}

TEST_F(EventsTest, RecentEventsWaitThirtySecondsButLastEventSeesThem) {
    // Ages of 45 and 15 seconds leave 15 seconds of slack on both sides of the 30-second limit, so
    // a slow run does not change the result.
    int64_t old_id = save(iso_now_plus(-45));
    int64_t recent_id = save(iso_now_plus(-15));
    int64_t now_id = save(iso_now_plus(0));

    event_t **events = nullptr;
    ASSERT_EQ(LS_OK, ls_get_events(ls_, &events));
    EXPECT_EQ((std::vector<int64_t>{999, old_id}), ids(events));
    ls_free_event_list(events);

    int32_t count = -1;
    ASSERT_EQ(LS_OK, ls_get_event_count(ls_, &count));
    EXPECT_EQ(2, count) << "the sentinel counts";

    ASSERT_EQ(LS_OK, ls_get_latest_events(ls_, 5, &events));
    EXPECT_EQ((std::vector<int64_t>{old_id, 999}), ids(events));
    ls_free_event_list(events);

    event_t *last = nullptr;
    ASSERT_EQ(LS_OK, ls_get_last_event(ls_, &last));
    EXPECT_EQ(now_id, last->id);
    ls_free_event(last);
    // The listings above leave recent_id out; a nonzero id shows that this was the waiting rule
    // and not a failed save.
    EXPECT_NE(recent_id, 0);
}

TEST_F(EventsTest, ListingsOrderAndLimit) {
    // b is second by id but oldest by time, and a and c share a time, so order by id, order by
    // time and the tie rule give different lists.
    int64_t a = save("2024-01-01T10:00:00Z", "{\"a\":1}");
    int64_t b = save("2023-01-01T10:00:00Z", "{\"b\":1}");
    int64_t c = save("2024-01-01T10:00:00Z", "{\"c\":1}");
    int64_t d = save("2024-05-01T10:00:00Z", nullptr);

    event_t **events = nullptr;
    ASSERT_EQ(LS_OK, ls_get_events(ls_, &events));
    EXPECT_EQ((std::vector<int64_t>{999, a, b, c, d}), ids(events)) << "by id";
    // Index 0 is the sentinel, which makes b index 2 and d, saved without data, index 4.
    EXPECT_STREQ("{\"b\":1}", events[2]->event_data_serialized);
    EXPECT_STREQ("2023-01-01T10:00:00Z", events[2]->timestamp);
    EXPECT_EQ(nullptr, events[4]->event_data_serialized);
    ls_free_event_list(events);

    // The limits ask for no rows, for a part of the five rows, and for more than exist.
    const struct {
        int32_t n;
        std::vector<int64_t> expected;
    } latest[] = {
        {0, {}},
        {3, {d, c, a}}, /* by time, then id, both descending */
        {10, {d, c, a, b, 999}},
    };
    for (const auto &l : latest) {
        SCOPED_TRACE(l.n);
        ASSERT_EQ(LS_OK, ls_get_latest_events(ls_, l.n, &events));
        // A limit of 0 still yields an allocated list holding just its terminator.
        ASSERT_NE(nullptr, events);
        EXPECT_EQ(l.expected, ids(events));
        ls_free_event_list(events);
    }
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_get_latest_events(ls_, -1, &events));

    int32_t count = 0;
    ASSERT_EQ(LS_OK, ls_get_event_count(ls_, &count));
    EXPECT_EQ(5, count);
}

TEST_F(EventsTest, SingleEventReads) {
    int64_t id = save("2024-01-01T10:00:00Z", "{\"x\":\"y\"}");
    event_t *event = nullptr;
    ASSERT_EQ(LS_OK, ls_get_event_by_id(ls_, id, &event));
    EXPECT_EQ(id, event->id);
    EXPECT_STREQ("2024-01-01T10:00:00Z", event->timestamp);
    EXPECT_STREQ("{\"x\":\"y\"}", event->event_data_serialized);
    ls_free_event(event);

    // A non-null start value shows that a failed lookup resets the pointer.
    event = reinterpret_cast<event_t *>(0x1);
    EXPECT_EQ(LS_ERR_NO_EVENT, ls_get_event_by_id(ls_, id + 1, &event));
    EXPECT_EQ(nullptr, event);
    EXPECT_EQ(LS_ERR_NO_EVENT, ls_get_event_by_id(ls_, (int64_t)1 << 40, &event));

    // With even the sentinel gone, the last-event read has no row to return, while a count of 0 is
    // still a success.
    RawDb(path_).exec("DELETE FROM ls_events");
    EXPECT_EQ(LS_ERR_NO_EVENT, ls_get_last_event(ls_, &event));
    int32_t count = -1;
    EXPECT_EQ(LS_OK, ls_get_event_count(ls_, &count));
    EXPECT_EQ(0, count);
}

TEST_F(EventsTest, InvalidUseAndMissingTable) {
    event_t no_stamp = {};
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_save_event(ls_, &no_stamp));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_save_event(ls_, nullptr));
    event_t ok = {};
    ok.timestamp = const_cast<char *>("2024-01-01T00:00:00Z");
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_save_event(nullptr, &ok));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_get_events(ls_, nullptr));
    EXPECT_EQ(LS_ERR_NOT_LOCKED, ls_get_event_count(nullptr, nullptr));
    EXPECT_EQ(0, ls_is_locked(ls_));

    // Dropped through another connection while the store stays open, so the store learns of it in
    // the middle of a call.
    RawDb(path_).exec("DROP TABLE ls_events");
    LogCapture log;
    EXPECT_EQ(LS_ERR_SQLITE, ls_save_event(ls_, &ok));
    /* The cached schema lets the prepare pass; the step finds the table gone. */
    EXPECT_TRUE(log.contains("ls_save_event: Could not write event 2024-01-01T00:00:00Z (null)"));
    event_t **events = nullptr;
    EXPECT_EQ(LS_ERR_SQLITE, ls_get_events(ls_, &events));
    EXPECT_EQ(nullptr, events);
    EXPECT_EQ(0, ls_is_locked(ls_));
    // Creating the table again on the same handle is enough to recover, and the restored sentinel
    // makes the next id 1000.
    ASSERT_EQ(LS_OK, ls_init_events_table(ls_));
    EXPECT_EQ(LS_OK, ls_save_event(ls_, &ok));
    EXPECT_EQ(1000, ok.id);
}

}  // namespace
