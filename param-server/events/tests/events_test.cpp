/*
 * events_test.cpp - the event records, their orderings and JSON texts, the
 * generic hooks and the event check on a test-only device over a real
 * SQLite file: which history slots become events, the re-stamping of
 * recent ones, a future-dated last event, the delayed storage of event
 * snapshots and its stop, and the clearing of old event snapshots. The
 * delayed store runs on the timer threads' manual clock, so its 10 s pass
 * when the test advances the clock.
 */
#include <string.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "events_fixture.h"

namespace {

/* ---- Records ----------------------------------------------------------------- */

event_t make_event(const char *ts, event_data_t *data) {
    // The event only borrows its time stamp and data, so both must outlive it and it must never go
    // to event_free. The other fields are zero.
    event_t e{};
    e.timestamp = const_cast<char *>(ts);
    e.data = data;
    return e;
}

// Reduces a comparison result to -1, 0 or 1, because a comparator may return any magnitude: 5
// gives 1 and -3 gives -1.
int sign(int v) { return (v > 0) - (v < 0); }

// One pair of events with the expected order. data_a and data_b say whether the event gets a data
// record at all; when false, the type and code of that side are not used.
struct OrderCase {
    const char *name;
    const char *ts_a;
    bool data_a;
    event_type_t type_a;
    int code_a;
    const char *ts_b;
    bool data_b;
    event_type_t type_b;
    int code_b;
    int by_time;  // expected sign of event_compare_timestamps
    int full;     // expected sign of event_compare
};

// The rows are built so that a lower-ranking key would give the opposite answer. The first has the
// larger type and code on the earlier event, so time must win; the third sets error 9 against
// block 1, so type must win over code.
TEST(EventOrdering, TimestampThenTypeThenCode) {
    const OrderCase cases[] = {
        {"earlier first", "2024-01-01T00:00:00Z", true, EVENT_TYPE_BLOCK, 9, "2024-01-02T00:00:00Z",
         true, EVENT_TYPE_ERROR, 1, -1, -1},
        {"case-insensitive time", "2024-01-01t00:00:00z", true, EVENT_TYPE_ERROR, 1,
         "2024-01-01T00:00:00Z", true, EVENT_TYPE_ERROR, 1, 0, 0},
        {"same time, type", "2024-01-01T00:00:00Z", true, EVENT_TYPE_ERROR, 9,
         "2024-01-01T00:00:00Z", true, EVENT_TYPE_BLOCK, 1, 0, -1},
        {"same time and type, code", "2024-01-01T00:00:00Z", true, EVENT_TYPE_ERROR, 6,
         "2024-01-01T00:00:00Z", true, EVENT_TYPE_ERROR, 5, 0, 1},
        {"without data after with", "2024-01-01T00:00:00Z", false, EVENT_TYPE_ERROR, 0,
         "2024-01-01T00:00:00Z", true, EVENT_TYPE_ERROR, 5, 1, 1},
        {"NULL time after any", nullptr, true, EVENT_TYPE_ERROR, 0, "2099-01-01T00:00:00Z", true,
         EVENT_TYPE_ERROR, 0, 1, 1},
        {"both without time", nullptr, true, EVENT_TYPE_ERROR, 0, nullptr, true, EVENT_TYPE_ERROR,
         0, 0, 0},
    };
    for (const OrderCase &c : cases) {
        // Both records live for one round of the loop, which is as long as the events that point
        // to them.
        event_data_t da{c.type_a, c.code_a}, db{c.type_b, c.code_b};
        event_t a = make_event(c.ts_a, c.data_a ? &da : nullptr);
        event_t b = make_event(c.ts_b, c.data_b ? &db : nullptr);
        EXPECT_EQ(c.by_time, sign(event_compare_timestamps(&a, &b))) << c.name;
        EXPECT_EQ(c.full, sign(event_compare(&a, &b))) << c.name;
        // Swapping the arguments must flip the sign. A comparator without this symmetry would give
        // a sort an order that depends on its input.
        EXPECT_EQ(-c.full, sign(event_compare(&b, &a))) << c.name << " (swapped)";
    }
    // A missing event sorts after any real one, and two missing events are equal.
    event_t any = make_event("2024-01-01T00:00:00Z", nullptr);
    EXPECT_GT(event_compare(nullptr, &any), 0);
    EXPECT_LT(event_compare(&any, nullptr), 0);
    EXPECT_EQ(0, event_compare(nullptr, nullptr));
}

// Checks the exact texts, including the fallbacks: a value outside the enum has no name, a missing
// time stamp becomes the string "null", missing event data becomes a bare null, and a NULL event
// becomes the text null.
TEST(EventRecords, TypeNamesAndJsonTexts) {
    EXPECT_STREQ("error", event_type_to_string(EVENT_TYPE_ERROR));
    EXPECT_STREQ("block", event_type_to_string(EVENT_TYPE_BLOCK));
    EXPECT_EQ(nullptr, event_type_to_string(static_cast<event_type_t>(3)));

    event_t e{};
    e.id = 1004;
    e.timestamp = const_cast<char *>("2024-03-05T07:08:09Z");
    // The serialized data goes into the output as it stands, as a nested object and not as a
    // quoted string.
    e.event_data_serialized = const_cast<char *>("{\"event_type\":\"error\",\"code\":5}");
    struct Case {
        const event_t *event;
        const char *history;
        const char *expected;
    };
    // Has an id only, to reach the fallbacks for a missing time stamp and missing data.
    event_t bare{};
    bare.id = 7;
    const Case cases[] = {
        {&e, nullptr,
         "{\"id\":1004,\"timestamp\":\"2024-03-05T07:08:09Z\",\"event_data\":"
         "{\"event_type\":\"error\",\"code\":5}}"},
        {&e, "[{\"name\":\"x\"}]",
         "{\"id\":1004,\"timestamp\":\"2024-03-05T07:08:09Z\",\"event_data\":"
         "{\"event_type\":\"error\",\"code\":5},\"history\":[{\"name\":\"x\"}]}"},
        {&bare, nullptr, "{\"id\":7,\"timestamp\":\"null\",\"event_data\":null}"},
        {nullptr, nullptr, "null"},
    };
    // A history selects the longer form. Both functions return allocated text that the caller
    // frees.
    for (const Case &c : cases) {
        char *text = c.history != nullptr ? event_with_history_to_json(c.event, c.history)
                                          : event_to_json(c.event);
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.expected, text);
        free(text);
    }
}

/* ---- Serialize and deserialize -------------------------------------------------- */

using EventHooksTest = EventDeviceTest;

// Error and block texts are looked up separately: code 5 has a text as an error but is "Unknown
// block" as a block. The last case uses the fixture's text with quotes and a backslash to check
// the escaping.
TEST_F(EventHooksTest, SerializeWritesTypeCodeAndReason) {
    struct Case {
        event_type_t type;
        int code;
        const char *expected;
    };
    const Case cases[] = {
        {EVENT_TYPE_ERROR, 5,
         "{\"event_type\":\"error\",\"code\":5,\"reason\":\"Ignition failure\"}"},
        {EVENT_TYPE_ERROR, 77,
         "{\"event_type\":\"error\",\"code\":77,\"reason\":\"Unknown error\"}"},
        {EVENT_TYPE_BLOCK, 5, "{\"event_type\":\"block\",\"code\":5,\"reason\":\"Unknown block\"}"},
        {EVENT_TYPE_BLOCK, 7,
         "{\"event_type\":\"block\",\"code\":7,\"reason\":\"Low \\\"water\\\" \\\\ flow\"}"},
    };
    LogCapture log;
    for (const Case &c : cases) {
        // The event and its parts are allocated one by one because event_free releases them at the
        // end of the round.
        event_t *e = static_cast<event_t *>(calloc(1, sizeof(event_t)));
        e->data = static_cast<event_data_t *>(malloc(sizeof(event_data_t)));
        *e->data = {c.type, c.code};
        // Serializing must replace a text that is already there.
        e->event_data_serialized = strdup("old");
        ASSERT_EQ(DEVICE_OK, serialize_event_data(dev_, e));
        EXPECT_STREQ(c.expected, e->event_data_serialized);
        // The text parses back to the same data.
        free(e->data);
        // With the data gone, the values checked below can only come from the parsed text.
        e->data = nullptr;
        ASSERT_EQ(DEVICE_OK, deserialize_event_data(dev_, e));
        ASSERT_NE(nullptr, e->data);
        EXPECT_EQ(c.type, e->data->event_type);
        EXPECT_EQ(c.code, e->data->code);
        event_free(e);
    }
    // An unknown code is still serialized, with a generic reason, and leaves only a warning.
    EXPECT_TRUE(log.has(LOG_WARNING, "serialize_event_data: Unrecognized error code: 77"));
    EXPECT_TRUE(log.has(LOG_WARNING, "serialize_event_data: Unrecognized block code: 5"));

    event_t no_data{};
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, serialize_event_data(dev_, &no_data));
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, serialize_event_data(dev_, nullptr));
    EXPECT_TRUE(log.has(LOG_ERR, "serialize_event_data: event_data is NULL"));
}

// The reason may be absent, the type name is matched without regard to case and negative codes are
// accepted. An unknown type, a missing type and text that is not JSON must fail.
TEST_F(EventHooksTest, DeserializeReadsBothFormsAndKeepsDataOnError) {
    struct Case {
        const char *text;
        bool parses;
        event_type_t type;
        int code;
    };
    const Case cases[] = {
        {"{\"event_type\":\"error\",\"code\":5,\"reason\":\"Ignition failure\"}", true,
         EVENT_TYPE_ERROR, 5},
        {"{\"event_type\":\"block\",\"code\":0}", true, EVENT_TYPE_BLOCK, 0},  // sentinel row
        {"{\"event_type\":\"ERROR\",\"code\":-3}", true, EVENT_TYPE_ERROR, -3},
        {"{\"event_type\":\"fault\",\"code\":5}", false, EVENT_TYPE_ERROR, 0},
        {"{\"code\":5}", false, EVENT_TYPE_ERROR, 0},
        {"not json", false, EVENT_TYPE_ERROR, 0},
    };
    for (const Case &c : cases) {
        event_t *e = static_cast<event_t *>(calloc(1, sizeof(event_t)));
        e->data = static_cast<event_data_t *>(malloc(sizeof(event_data_t)));
        *e->data = {EVENT_TYPE_BLOCK, 4242};  // previous data
        e->event_data_serialized = strdup(c.text);
        device_error_t err = deserialize_event_data(dev_, e);
        if (c.parses) {
            EXPECT_EQ(DEVICE_OK, err) << c.text;
            EXPECT_EQ(c.type, e->data->event_type) << c.text;
            EXPECT_EQ(c.code, e->data->code) << c.text;
        } else {
            // The exact error code is left open. What counts is that the event keeps the data it
            // had before the call.
            EXPECT_NE(DEVICE_OK, err) << c.text;
            EXPECT_EQ(EVENT_TYPE_BLOCK, e->data->event_type) << c.text;
            EXPECT_EQ(4242, e->data->code) << c.text;
        }
        event_free(e);
    }
    event_t empty{};
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, deserialize_event_data(dev_, &empty));
}

/* ---- The event check --------------------------------------------------------------- */

using EventCheckTest = EventDeviceTest;

// Builds the text serialize_event_data would write for an error, with the same key order and no
// spaces, since stored rows are compared as whole strings. The reason is not escaped, so it must
// not contain quotes or backslashes.
std::string error_json(int code, const char *reason) {
    return "{\"event_type\":\"error\",\"code\":" + std::to_string(code) + ",\"reason\":\"" +
           reason + "\"}";
}

// The last stored event is an hour old. Of the ten slots, the three at -3000, -2000 and -1000 s
// must be stored, in that order, although they sit in slots 6, 1 and 4.
TEST_F(EventCheckTest, StoresOnlySlotsNewerThanTheLastEventOldestFirst) {
    const std::string now = iso_now_plus(0);  // one base: no second may tick between
    // This row sets the limit: with no kept copy on the device yet, the check takes the newest
    // stored event as the last known one.
    save_event(iso_plus(now, -3600), error_json(5, "Ignition failure"));
    // Slots out of order: five older than the stored event, three newer, two
    // in the future.
    const std::string newer[] = {iso_plus(now, -3000), iso_plus(now, -2000), iso_plus(now, -1000)};
    set_slot(1, newer[1], 12);
    set_slot(2, iso_plus(now, -7200), 1);
    set_slot(3, iso_plus(now, 600), 2);
    set_slot(4, newer[2], 5);
    set_slot(5, iso_plus(now, -5000), 3);
    set_slot(6, newer[0], 40);
    set_slot(7, iso_plus(now, 1200), 4);
    set_slot(8, iso_plus(now, -4000), 6);
    // One second older than the stored event, the closest case that must still be left out.
    set_slot(9, iso_plus(now, -3601), 7);
    // Slot 10 keeps the ancient date.
    LogCapture log;
    ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
    std::vector<std::string> rows = stored_events();
    ASSERT_EQ(4u, rows.size()) << ::testing::PrintToString(rows);  // earlier one + three new
    // Row 0 is the event saved above. Codes 40 and 12 have no text in the fixture and get the
    // generic reason; code 5 has one.
    EXPECT_EQ(newer[0] + "|" + error_json(40, "Unknown error"), rows[1]);
    EXPECT_EQ(newer[1] + "|" + error_json(12, "Unknown error"), rows[2]);
    EXPECT_EQ(newer[2] + "|" + error_json(5, "Ignition failure"), rows[3]);
    EXPECT_EQ(2, log.count_containing(LOG_INFO,
                                      "get_events_since_event: Dropping future-dated event ts="));
    EXPECT_EQ(3, log.count_containing(LOG_INFO, "device_check_for_events: Stored new event "));
    EXPECT_TRUE(log.has(LOG_INFO,
                        "device_check_for_events: New lockout event(s) detected; starting 10-sec "
                        "timer to store parameter snapshots"));
    // Three new events in one check start a single delayed store, as one copy of the buffers
    // serves them all.
    EXPECT_EQ(1, dev_->pending_event_store_count);

    // The same history read again holds nothing new.
    ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
    EXPECT_EQ(4u, stored_events().size());
    EXPECT_EQ(1, dev_->pending_event_store_count);
}

// With equal times, the type decides first and the code second. Against a stored error 5, codes 4
// and 5 are not new and 6 is; against a stored block 1, even error 99 is not new. The time lies
// ten minutes back, well clear of the re-stamping of recent events.
TEST_F(EventCheckTest, SameTimestampOrdersByTypeThenCode) {
    const std::string when = iso_now_plus(-600);
    struct Case {
        const char *stored;  // event data of the last stored event
        int slot_code;
        bool stored_new;
    };
    const Case cases[] = {
        {"{\"event_type\":\"error\",\"code\":5}", 4, false},
        {"{\"event_type\":\"error\",\"code\":5}", 5, false},
        {"{\"event_type\":\"error\",\"code\":5}", 6, true},
        {"{\"event_type\":\"block\",\"code\":1}", 99, false},  // error sorts before block
    };
    for (const Case &c : cases) {
        ASSERT_EQ(LS_OK, ls_delete_events(ls_));
        // The device keeps a copy of the last event between checks. It must go along with the
        // rows, or the case would be compared with the event of the round before.
        event_free(dev_->last_stored_event);
        dev_->last_stored_event = nullptr;
        save_event(when, c.stored);
        set_slot(1, when, c.slot_code);
        ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
        // Two rows mean that the slot was stored beside the saved event; one means that it was
        // not.
        EXPECT_EQ(c.stored_new ? 2u : 1u, stored_events().size())
            << c.stored << " vs code " << c.slot_code;
    }
}

// Events 30 s and 70 s old are stored with the board's current time, one 100 s old with the time
// from its slot, so the limit lies between 70 s and 100 s.
TEST_F(EventCheckTest, RecentEventsGetTheBoardTime) {
    struct Case {
        double age_s;
        bool restamped;
    };
    const Case cases[] = {{30, true}, {70, true}, {100, false}};
    for (const Case &c : cases) {
        ASSERT_EQ(LS_OK, ls_delete_events(ls_));
        event_free(dev_->last_stored_event);
        dev_->last_stored_event = nullptr;
        const std::string slot_time = iso_now_plus(-c.age_s);
        set_slot(1, slot_time, 5);
        // The board's time is taken before and after the check, as the exact second of the
        // re-stamping is not known.
        const std::string before = iso_now_plus(0);
        ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
        const std::string after = iso_now_plus(0);
        std::vector<std::string> rows = stored_events();
        ASSERT_EQ(1u, rows.size()) << c.age_s;
        std::string ts = rows[0].substr(0, rows[0].find('|'));
        if (c.restamped) {
            // Comparing the texts compares the times, because the stamps share one fixed-width
            // format with the largest unit first.
            EXPECT_LE(before, ts) << c.age_s;
            EXPECT_GE(after, ts) << c.age_s;
        } else {
            EXPECT_EQ(slot_time, ts) << c.age_s;
        }
    }
}

// The controller's clock runs 30 s behind the board: its first lockout is
// stored with the board's time; the next lockout, 10 s later, carries a
// controller time still before that stored time and must be stored too.
TEST_F(EventCheckTest, LaggingControllerClockDoesNotHideTheNextEvent) {
    // Say the board's time is T. The slot says T-30, but the row is stored with T. The next slot
    // says T-20: measured against the stored T it looks old, measured against the slot time T-30
    // it is new.
    const std::string first = iso_now_plus(-30);
    set_slot(1, first, 5);
    ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
    ASSERT_EQ(1u, stored_events().size());

    const std::string second = iso_now_plus(-20);
    set_slot(2, second, 6);
    ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
    std::vector<std::string> rows = stored_events();
    ASSERT_EQ(2u, rows.size());
    // The row is searched for its code because its time stamp is the board's and not known
    // exactly.
    EXPECT_NE(std::string::npos, rows[1].find("\"code\":6"));
    // Both were re-stamped: what is stored carries the board's time.
    EXPECT_GT(rows[1].substr(0, 20), second);

    // Nothing new: no duplicate of either.
    ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
    EXPECT_EQ(2u, stored_events().size());

    // Once the stored events are cleared, the kept copy no longer applies:
    // both slots are new again.
    ASSERT_EQ(LS_OK, ls_delete_events(ls_));
    ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
    EXPECT_EQ(2u, stored_events().size());
}

// A last event one minute ahead must clear the events and their snapshots; one stamped with the
// current time must clear nothing. Without the clearing, every real event would look older than
// the future one.
TEST_F(EventCheckTest, FutureDatedLastEventClearsEventsAndSnapshots) {
    struct Case {
        double offset_s;
        bool cleared;
    };
    const Case cases[] = {{60, true}, {0, false}};
    for (const Case &c : cases) {
        ASSERT_EQ(LS_OK, ls_delete_events(ls_));
        // A valid older event, to show that the clearing takes all events and not only the future
        // one.
        save_event(iso_now_plus(-3600), error_json(5, "Ignition failure"));
        save_event(iso_now_plus(c.offset_s), error_json(6, "Unknown error"));
        snapshot_point_t point{};
        std::string ts = iso_now_plus(-100);
        // The point borrows the text of ts, which lives until the end of the round.
        point.timestamp = const_cast<char *>(ts.c_str());
        point.float_value = 60.0f;
        ASSERT_EQ(LS_OK, ls_save_snapshots_float(ls_, "outlet-temperature", 1, &point, 1));
        LogCapture log;
        ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
        RawDb raw(path_);
        EXPECT_EQ(c.cleared ? 0u : 2u, stored_events().size()) << c.offset_s;
        EXPECT_EQ(c.cleared ? 0u : 1u,
                  raw.rows("SELECT * FROM ls_snapshots WHERE is_event = 1").size())
            << c.offset_s;
        // The sentinel row with id 999 must survive in both cases; stored_events leaves it out, so
        // it is counted here.
        EXPECT_EQ(1u, raw.rows("SELECT * FROM ls_events WHERE id = 999").size());
        EXPECT_EQ(c.cleared, log.has(LOG_ERR,
                                     "device_check_for_events: Database event with a future date "
                                     "detected. Clearing event and snapshot tables"));
        // A case that clears nothing leaves its snapshot row behind. Removing it keeps the count
        // of the next case right in any order of cases.
        ASSERT_EQ(LS_OK, ls_delete_event_snapshots(ls_));
    }
}

// The failures are set up one after another on the same device, and the parameter removed first
// stays removed for the rest of the test.
TEST_F(EventCheckTest, FailuresAreReportedWithTheirCodes) {
    LogCapture log;
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_check_for_events(nullptr));
    EXPECT_TRUE(log.has(LOG_ERR, "device_check_for_events: dev is NULL"));

    // A missing history parameter.
    ASSERT_EQ(PARAM_ERR_NONE, param_list_remove(&dev_->params, "error-7-code"));
    EXPECT_EQ(DEVICE_ERR_MISSING_PARAM, device_check_for_events(dev_));
    // Each level of the call chain logs its own line, from the slot read up to the check, so the
    // log shows where the failure began.
    EXPECT_TRUE(
        log.has(LOG_ERR, "fetch_event_from_device: Could not find parameter 'error-7-code'"));
    EXPECT_TRUE(log.has(LOG_ERR, "get_events_from_device: Could not fetch event from device"));
    EXPECT_TRUE(log.has(LOG_ERR, "get_events_since_event: Could not get events from device"));
    EXPECT_TRUE(log.has(LOG_ERR, "device_check_for_events: Could not get recent events"));

    // History ranges without a working link.
    address_range_t codes{0x100, 0x109, 0};
    address_range_t dates{0x110, 0x123, 0};
    dev_->lockout_code_history_range = &codes;
    dev_->date_history_range = &dates;
    EXPECT_EQ(DEVICE_ERR_BIC, device_check_for_events(dev_));
    EXPECT_EQ(1,
              log.count_containing(LOG_ERR,
                                   "refresh_event_history_ranges: Could not refresh lockout code "
                                   "history range (0x0100-0x0109): "));
    // The ranges are local variables, so the device must let go of them before the test ends.
    dev_->lockout_code_history_range = nullptr;
    dev_->date_history_range = nullptr;

    // No hooks.
    dev_->serialize_event_data = nullptr;
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_check_for_events(dev_));
    EXPECT_TRUE(log.has(
        LOG_INFO, "device_check_for_events: Event hooks not defined for this device, skipping"));
    // None of the failed checks may leave an event row behind.
    EXPECT_TRUE(stored_events().empty());
}

/* ---- Event snapshots ------------------------------------------------------------------ */

class EventSnapshotTest : public EventDeviceTest {
  protected:
    // Built with the fixture and so in place before SetUp and before any timer a test starts.
    kest_test::ManualClock clock_;  // outlives TearDown, which stops the stores
};

// An upper limit for waiting, not a delay: wait_until ends as soon as its condition holds, so only
// a failing test takes this long.
constexpr auto kBound = std::chrono::seconds(20);  // for another thread on a busy machine

// True while the thread sleeps in the kernel (state S in its stat line):
// blocked on a lock or a join, not running.
bool thread_sleeps(int32_t tid) {
    // The stat line reads like "4711 (name) S ...". The name may itself contain spaces and
    // brackets, so the last closing bracket is searched, and the state is the character two places
    // after it. A thread that has ended has no such file, which gives false.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return false;
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

// Never set back between tests. That does no harm, as the buffers work with time differences only.
std::atomic<double> g_clock{5000.0};
double test_clock() { return g_clock.load(); }

/* Fills the three buffers with n samples one second apart on the fake
 * clock: outlet 60.0 + i, fan 1000 + i, flame on when i % 7 is 3. */
void fill_buffers(device_t *dev, int n) {
    // The buffers are addressed by position, so the order here must match kSnapshotNames. The
    // clock moves after each round, which gives the three points of a round the same time.
    for (int i = 0; i < n; ++i) {
        cbuf_push_float(dev->snapshots[0], 60.0f + static_cast<float>(i));
        cbuf_push_int(dev->snapshots[1], 1000 + i);
        cbuf_push_bool(dev->snapshots[2], i % 7 == 3);
        g_clock = g_clock + 1.0;
    }
}

// Of 200 samples one second apart, the 180 s window keeps 181, namely i = 19 to 199. That gives
// 60+199 = 259 and 60+19 = 79 for the outlet, 1199 and 1019 for the fan. For the flame, 199 % 7 is
// 3 and so on, 19 % 7 is 5 and so off.
TEST_F(EventSnapshotTest, HelperStoresEveryBufferBackFromNow) {
    cbuf_set_clock(test_clock);
    fill_buffers(dev_, 200);
    // The real clock can come back before the copy is made, because ages are measured from the
    // newest sample and not from the moment of copying.
    cbuf_set_clock(nullptr);
    const std::string before = iso_now_plus(0);
    store_event_history_helper(dev_);
    const std::string after = iso_now_plus(0);

    RawDb raw(path_);
    struct Case {
        const char *name;
        const char *column;
        const char *newest;
        const char *oldest;
    };
    const Case cases[] = {{"outlet-temperature", "float_value", "259.0", "79.0"},
                          {"fan-speed", "int_value", "1199", "1019"},
                          {"flame-on", "bool_value", "1", "0"}};
    for (const Case &c : cases) {
        std::string where =
            std::string(" FROM ls_snapshots WHERE is_event = 1 AND param_name = '") + c.name + "'";
        std::vector<std::string> rows = raw.rows(std::string("SELECT timestamp, ") + c.column +
                                                 where + " ORDER BY timestamp DESC");
        ASSERT_EQ(181u, rows.size()) << c.name;
        // A time stamp such as 2024-03-05T07:08:09Z is 20 characters long; the separator and the
        // value follow it.
        std::string newest_ts = rows[0].substr(0, 20);
        EXPECT_LE(before, newest_ts);
        EXPECT_GE(after, newest_ts);
        EXPECT_EQ(std::string("|") + c.newest, rows[0].substr(20)) << c.name;
        // The newest point gets the current time and the oldest must lie exactly 180 s before it,
        // so the ages were carried over into the time stamps.
        EXPECT_EQ(iso_plus(newest_ts, -180) + "|" + c.oldest, rows[180]) << c.name;
    }
}

// Three situations in one run: the outlet buffer is empty, the fan buffer has one point, and
// flame-on still has a buffer but no parameter. Only the fan may give a row, and the other two
// must not stop it.
TEST_F(EventSnapshotTest, HelperSkipsMissingAndEmptyBuffers) {
    cbuf_set_clock(test_clock);
    cbuf_push_int(dev_->snapshots[1], 1500);
    cbuf_set_clock(nullptr);
    ASSERT_EQ(PARAM_ERR_NONE, param_list_remove(&dev_->params, "flame-on"));
    LogCapture log;
    store_event_history_helper(dev_);
    RawDb raw(path_);
    EXPECT_EQ(std::vector<std::string>{"fan-speed|1500"},
              raw.rows("SELECT param_name, int_value FROM ls_snapshots"));
    EXPECT_TRUE(log.has(
        LOG_INFO,
        "store_event_history_helper: No buffered points for 'outlet-temperature'... skipping"));
    EXPECT_TRUE(log.has(
        LOG_INFO, "store_event_history_helper: Could not find parameter 'flame-on'... skipping"));
}

// One end-to-end run: new events give ls_events rows at once and, 10 s
// later, ls_snapshots rows with is_event 1.
TEST_F(EventSnapshotTest, NewEventsStoreSnapshotsTenSecondsLater) {
    cbuf_set_clock(test_clock);
    fill_buffers(dev_, 5);
    cbuf_set_clock(nullptr);
    set_slot(1, iso_now_plus(-300), 5);
    LogCapture log;
    const std::string storing = "store_event_history_helper: Storing event parameter snapshots";
    ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
    EXPECT_EQ(1u, stored_events().size());

    // Up to a millisecond before the delay ends, the store has not begun:
    // its timer is still asleep, and nothing is stored.
    RawDb raw(path_);
    const std::string count = "SELECT COUNT(*) FROM ls_snapshots WHERE is_event = 1";
    // The manual clock now stands one millisecond short of the 10 s delay.
    ASSERT_TRUE(clock_.advance(9999));
    EXPECT_EQ(0, log.count(LOG_INFO, storing));
    EXPECT_EQ(std::vector<std::string>{"0"}, raw.rows(count));

    // Holding the first buffer's lock keeps the store, once it has begun, in
    // its copy of that buffer: a stop now must wait for it to finish.
    ASSERT_EQ(0, pthread_mutex_lock(&dev_->snapshots[0]->mutex));
    // Completes the 10000 ms, so the delayed store begins.
    clock_.jump(1);
    EXPECT_TRUE(
        kest_test::wait_until([&] { return log.has(LOG_INFO, storing); },
                              std::chrono::duration_cast<std::chrono::milliseconds>(kBound)));
    // The stop runs on a thread of its own because it is expected to block. The thread id lets the
    // test see when it has gone to sleep; 0 means that it has not started yet.
    std::atomic<int32_t> stopper_tid{0};
    std::atomic<bool> stopped{false};
    std::thread stopper([this, &stopped, &stopper_tid] {
        stopper_tid = get_thread_id();
        device_stop_event_stores(dev_);
        stopped = true;
    });
    // The stop has either returned, or sleeps waiting for the store.
    EXPECT_TRUE(kest_test::wait_until(
        [&] { return stopped.load() || (stopper_tid != 0 && thread_sleeps(stopper_tid)); },
        std::chrono::duration_cast<std::chrono::milliseconds>(kBound)));
    // The lock is still held, so the store cannot have finished. A stop that has returned by now
    // did not wait for it.
    EXPECT_FALSE(stopped.load()) << "stop returned while the store still ran";
    // Has to come before the join: the stopper waits for the store, and the store waits for this
    // lock.
    pthread_mutex_unlock(&dev_->snapshots[0]->mutex);
    stopper.join();

    // Five samples in each of three buffers make 15 rows. A stop that arrives during the store
    // does not cut it short.
    EXPECT_EQ(std::vector<std::string>{"15"}, raw.rows(count));
    EXPECT_EQ(0, dev_->pending_event_store_count);
}

// Two checks, each with a newer event, leave two stores waiting. Stopping must cancel both without
// sitting out their delays.
TEST_F(EventSnapshotTest, StopCancelsPendingStoresAtOnce) {
    cbuf_set_clock(test_clock);
    fill_buffers(dev_, 5);
    cbuf_set_clock(nullptr);
    set_slot(1, iso_now_plus(-300), 5);
    ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
    set_slot(2, iso_now_plus(-200), 6);
    ASSERT_EQ(DEVICE_OK, device_check_for_events(dev_));
    ASSERT_EQ(2, dev_->pending_event_store_count);

    // The clock stands before the 10 s: a stop that waited for the delays
    // would not return until the test moves it.
    std::atomic<bool> stopped{false};
    // On its own thread, so that a stop which does block makes the test fail instead of hang.
    std::thread stopper([this, &stopped] {
        device_stop_event_stores(dev_);
        stopped = true;
    });
    const bool at_once =
        kest_test::wait_until([&] { return stopped.load(); },
                              std::chrono::duration_cast<std::chrono::milliseconds>(kBound));
    // Moves the clock past both delays, so that the join below can return in the failing case as
    // well.
    if (!at_once) clock_.jump(10000);  // lets a waiting stop end
    stopper.join();
    EXPECT_TRUE(at_once) << "stop waited for the pending delays";
    EXPECT_EQ(0, dev_->pending_event_store_count);
    EXPECT_EQ(nullptr, dev_->pending_event_stores);
    // Cancelled, not only forgotten: past their time, nothing is stored.
    ASSERT_TRUE(clock_.advance(20000));
    RawDb raw(path_);
    EXPECT_TRUE(raw.rows("SELECT * FROM ls_snapshots").empty());
    device_stop_event_stores(dev_);  // a second stop is harmless
}

// The ten events lie one minute apart, from the oldest to 540 s after it. Snapshots are needed
// from 180 s before the oldest kept event onwards, so the row at -181 s goes and the one at -180 s
// stays.
TEST_F(EventSnapshotTest, ClearingKeepsWhatTheKeptEventsNeed) {
    // Ten kept events, the oldest an hour ago; an eleventh would be pruned.
    const std::string oldest = iso_now_plus(-3600);
    for (int i = 0; i < 10; ++i) {
        save_event(iso_plus(oldest, 60 * i), error_json(5, "Ignition failure"));
    }
    struct Row {
        double offset_s;  // from the oldest kept event
        bool kept;
    };
    const Row rows[] = {{-181, false}, {-180, true}, {-10, true}, {0, true}, {600, true}};
    for (const Row &r : rows) {
        snapshot_point_t point{};
        std::string ts = iso_plus(oldest, r.offset_s);
        point.timestamp = const_cast<char *>(ts.c_str());
        // The offset doubles as the stored value, so the rows left over can be recognised by it.
        point.int_value = static_cast<int32_t>(r.offset_s);
        ASSERT_EQ(LS_OK, ls_save_snapshots_int(ls_, "fan-speed", 1, &point, 1));
    }
    ASSERT_EQ(DEVICE_OK, clear_old_event_snapshots(dev_));
    RawDb raw(path_);
    std::vector<std::string> left =
        raw.rows("SELECT int_value FROM ls_snapshots ORDER BY timestamp");
    // The rows are listed by rising offset, so the expected values come out in the order of the
    // query: -180, -10, 0, 600.
    std::vector<std::string> expected;
    for (const Row &r : rows) {
        if (r.kept) {
            expected.push_back(std::to_string(static_cast<int>(r.offset_s)));
        }
    }
    EXPECT_EQ(expected, left);
}

// Needs no fixture: the device is all zero, so it has no store, and creating the events table must
// fail with the local store's code.
TEST(EventInit, NullDeviceAndBrokenStore) {
    LogCapture log;
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_init_events(nullptr));
    device_t dev{};
    EXPECT_EQ(DEVICE_ERR_LOCAL_STORE, device_init_events(&dev));  // no store
    EXPECT_TRUE(log.has(LOG_ERR, "device_init_events: Could not init events table in local store"));
}

}  // namespace
