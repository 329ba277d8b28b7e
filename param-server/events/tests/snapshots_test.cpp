/*
 * snapshots_test.cpp - the snapshot buffers of the test-only device: set-up
 * with and without snapshot parameters, taking a snapshot from loaded
 * parameters, the "snapshots" timer and its stop, and the JSON texts of
 * stored and buffered samples.
 */
#include <syslog.h>

#include "events_fixture.h"

namespace {

using SnapshotTest = EventDeviceTest;

// Counts the points a buffer hands out by walking the array to its null end marker. An empty
// buffer, or a null array, counts as 0. The array belongs to the caller, so it is given back here
// and tests can call this as often as they like.
size_t buffered(struct cbuf *buffer) {
    cbuf_point_t **points = cbuf_get_points(buffer);
    size_t n = 0;
    while (points != nullptr && points[n] != nullptr) {
        ++n;
    }
    cbuf_free_points(points);
    return n;
}

// Loads each snapshot parameter by name, which has to happen before device_take_snapshot can read
// a value from it. A failed ASSERT leaves only this helper, and the calling test carries on after
// it.
void load_snapshot_params(device_t *dev) {
    for (const char *name : kSnapshotNames) {
        ASSERT_EQ(PARAM_ERR_NONE, param_load(param_list_find(dev->params, name), dev));
    }
}

TEST_F(SnapshotTest, SetUpMakesOneBufferPerParameter) {
    ASSERT_NE(nullptr, dev_->snapshots);
    for (int i = 0; i < kSnapshotCount; ++i) {
        ASSERT_NE(nullptr, dev_->snapshots[i]);
        // 180 seconds is three minutes, the same span the event history test below expects.
        EXPECT_EQ(180u, dev_->snapshots[i]->window_s);
    }
}

// A device without snapshot parameters gets no buffers and no timer, but
// the snapshots table exists, so clearing the event history works.
TEST(SnapshotSetUp, DeviceWithoutSnapshotParameters) {
    TempDir dir;
    local_store_t *ls = nullptr;
    ASSERT_EQ(LS_OK, ls_create(dir.file("local_store.db").c_str(), &ls));
    // Value-initialised, so every field starts as zero or null; only the store is filled in, and
    // there is no parameter list to find snapshot names in.
    device_t dev{};
    dev.ls = ls;
    LogCapture log;
    EXPECT_EQ(DEVICE_OK, device_init_snapshots(&dev));
    EXPECT_EQ(nullptr, dev.snapshots);
    EXPECT_TRUE(
        log.has(LOG_INFO, "device_init_snapshots: No snapshot parameters defined... skipping"));
    EXPECT_EQ(LS_OK, ls_delete_event_snapshots(ls));

    EXPECT_EQ(DEVICE_OK, device_start_snapshot_threads(&dev));
    EXPECT_EQ(nullptr, dev.snapshot_timer);
    EXPECT_TRUE(log.has(LOG_INFO,
                        "device_start_snapshot_threads: Snapshot array not initialized... "
                        "skipping snapshot timer creation."));
    // Having nothing to snapshot counts as success with an info line, so a device set up this way
    // does not report errors.
    EXPECT_EQ(DEVICE_OK, device_take_snapshot(&dev));
    EXPECT_TRUE(
        log.has(LOG_INFO, "device_take_snapshot: Snapshot array not initialized... aborting."));

    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_init_snapshots(nullptr));
    device_t no_store{};
    // With a null store the snapshots table cannot be made. That is an error even though this
    // device has no snapshot parameters either, so the table step is not skipped for such devices.
    EXPECT_EQ(DEVICE_ERR_LOCAL_STORE, device_init_snapshots(&no_store));
    EXPECT_TRUE(
        log.has(LOG_ERR, "device_init_snapshots: Could not init snapshots table in local store"));
    ls_close(&ls);
}

TEST_F(SnapshotTest, TakeSnapshotPushesCurrentValues) {
    // The store is written before the parameters are loaded, because loading is what brings the
    // stored values into them.
    ASSERT_EQ(LS_OK, ls_write_float(ls_, "outlet-temperature", 71.25f));
    ASSERT_EQ(LS_OK, ls_write_int(ls_, "fan-speed", 3200));
    ASSERT_EQ(LS_OK, ls_write_bool(ls_, "flame-on", true));
    load_snapshot_params(dev_);
    // Each call adds one point to every buffer, so after two calls slots 0 and 1 are filled and
    // slot 2 is the null end marker.
    ASSERT_EQ(DEVICE_OK, device_take_snapshot(dev_));
    ASSERT_EQ(DEVICE_OK, device_take_snapshot(dev_));

    cbuf_point_t **points[kSnapshotCount];
    for (int i = 0; i < kSnapshotCount; ++i) {
        points[i] = cbuf_get_points(dev_->snapshots[i]);
        ASSERT_NE(nullptr, points[i][0]);
        ASSERT_NE(nullptr, points[i][1]);
        EXPECT_EQ(nullptr, points[i][2]);
    }
    // The buffers follow the order of kSnapshotNames: temperature, fan speed, flame. 71.25 has an
    // exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(71.25f, points[0][0]->float_value);
    EXPECT_EQ(3200, points[1][0]->int_value);
    EXPECT_TRUE(points[2][0]->bool_value);
    for (auto &p : points) {
        cbuf_free_points(p);
    }
}

TEST_F(SnapshotTest, TakeSnapshotFailures) {
    LogCapture log;
    // Not loaded yet: the parameter's code is kept and the result is 8.
    EXPECT_EQ(DEVICE_ERR_PARAM, device_take_snapshot(dev_));
    EXPECT_EQ(PARAM_ERR_NOT_LOADED, dev_->param_error);

    // A missing parameter is skipped.
    load_snapshot_params(dev_);
    ASSERT_EQ(PARAM_ERR_NONE, param_list_remove(&dev_->params, "fan-speed"));
    EXPECT_EQ(DEVICE_OK, device_take_snapshot(dev_));
    // Counts of 1, 0 and 1 show two things: the failed call above left no point in these buffers,
    // and a missing parameter neither ends the pass nor shifts the others to a different buffer.
    EXPECT_EQ(1u, buffered(dev_->snapshots[0]));
    EXPECT_EQ(0u, buffered(dev_->snapshots[1]));
    EXPECT_EQ(1u, buffered(dev_->snapshots[2]));

    // A text parameter cannot be buffered.
    param_t *text = nullptr;
    // The text parameter reuses the name "fan-speed" because snapshots look parameters up by name;
    // under another name it would not be reached.
    ASSERT_EQ(PARAM_ERR_NONE, create_string_ls_param("fan-speed", PARAM_MODE_R, PARAM_TYPE_TEXT,
                                                     nullptr, "x", true, &text));
    ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&dev_->params, text));
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_take_snapshot(dev_));
    EXPECT_TRUE(
        log.has(LOG_ERR, "device_take_snapshot: Unhandled param value type for 'fan-speed': 4"));

    // The timer callback logs the failure and the parameter error text.
    ASSERT_EQ(PARAM_ERR_NONE, param_list_remove(&dev_->params, "fan-speed"));
    // An integer parameter that is never loaded brings back the first failure of this test, result
    // 8, this time by way of the timer callback.
    param_t *unloaded = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, create_int_ls_param("fan-speed", PARAM_MODE_R, PARAM_TYPE_INTEGER,
                                                  nullptr, 0, &unloaded));
    ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&dev_->params, unloaded));
    // Called directly, with no timer thread running, so the log lines can be checked as soon as it
    // returns.
    timer_snapshot_func(dev_);
    EXPECT_TRUE(log.has(LOG_ERR, "timer_snapshot_func: Error taking parameter snapshots: 8"));
    EXPECT_TRUE(log.has(LOG_ERR, std::string("timer_snapshot_func: Parameter error: ") +
                                     param_error_string(PARAM_ERR_NOT_LOADED)));
}

TEST_F(SnapshotTest, TimerFillsBuffersUntilStopped) {
    // Created before the timer starts, so that the timer's waiting is governed by this clock from
    // its first period.
    kest_test::ManualClock clock;  // the timer's period passes as the test advances it
    load_snapshot_params(dev_);
    LogCapture log;
    ASSERT_EQ(DEVICE_OK, device_start_snapshot_threads(dev_));
    ASSERT_NE(nullptr, dev_->snapshot_timer);
    // The pointer is kept to show that a second start reports success but leaves the running timer
    // in place, rather than replacing it.
    timer_thread *running = dev_->snapshot_timer;
    EXPECT_EQ(DEVICE_OK, device_start_snapshot_threads(dev_));
    EXPECT_EQ(running, dev_->snapshot_timer);
    EXPECT_TRUE(log.has(LOG_INFO,
                        "device_start_snapshot_threads: Snapshot timer thread is already running"));

    // One sample at start, then one a second.
    ASSERT_TRUE(clock.idle());
    EXPECT_EQ(1u, buffered(dev_->snapshots[0]));
    // 999 ms is one short of the period, so the count must stay at 1; the next single millisecond
    // completes the second and makes it 2.
    ASSERT_TRUE(clock.advance(999));
    EXPECT_EQ(1u, buffered(dev_->snapshots[0]));
    ASSERT_TRUE(clock.advance(1));
    EXPECT_EQ(2u, buffered(dev_->snapshots[0]));
    // Three more periods add three samples: 2 + 3 = 5 in each buffer.
    ASSERT_TRUE(clock.advance(3000));
    for (int i = 0; i < kSnapshotCount; ++i) {
        EXPECT_EQ(5u, buffered(dev_->snapshots[i])) << kSnapshotNames[i];
    }
    device_stop_snapshot_threads(dev_);
    EXPECT_EQ(nullptr, dev_->snapshot_timer);
    // Stopped means stopped: past several periods, no push.
    ASSERT_TRUE(clock.advance(5000));
    // Five further seconds would have raised the count to 10 if the timer were still running.
    EXPECT_EQ(5u, buffered(dev_->snapshots[0]));
    device_stop_snapshot_threads(dev_);  // harmless when not running
}

TEST(SnapshotJson, PointTextsByValueType) {
    // One point serves all the cases. Each setter writes the member that belongs to its case's
    // type, and the timestamp stays the same throughout.
    snapshot_point_t point{};
    point.timestamp = const_cast<char *>("2024-03-05T07:08:09Z");
    struct Case {
        VALUE_TYPE type;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*set)(snapshot_point_t *);
        const char *expected;
    };
    // The expected texts fix the format: floats always get two decimals (65.5 becomes 65.50, a
    // third becomes 0.33), booleans are bare words, and quotes inside a string are escaped.
    const Case cases[] = {
        {VALUE_TYPE_INTEGER, [](snapshot_point_t *p) { p->int_value = -42; },
         "{\"timestamp\":\"2024-03-05T07:08:09Z\",\"value\":-42}"},
        {VALUE_TYPE_FLOAT, [](snapshot_point_t *p) { p->float_value = 65.5f; },
         "{\"timestamp\":\"2024-03-05T07:08:09Z\",\"value\":65.50}"},
        {VALUE_TYPE_FLOAT, [](snapshot_point_t *p) { p->float_value = 1.0f / 3.0f; },
         "{\"timestamp\":\"2024-03-05T07:08:09Z\",\"value\":0.33}"},
        {VALUE_TYPE_BOOLEAN, [](snapshot_point_t *p) { p->bool_value = true; },
         "{\"timestamp\":\"2024-03-05T07:08:09Z\",\"value\":true}"},
        {VALUE_TYPE_BOOLEAN, [](snapshot_point_t *p) { p->bool_value = false; },
         "{\"timestamp\":\"2024-03-05T07:08:09Z\",\"value\":false}"},
        {VALUE_TYPE_STRING,
         [](snapshot_point_t *p) { p->string_value = const_cast<char *>("on \"hi\""); },
         "{\"timestamp\":\"2024-03-05T07:08:09Z\",\"value\":\"on \\\"hi\\\"\"}"},
    };
    for (const Case &c : cases) {
        c.set(&point);
        // The returned text is allocated for the caller, who releases it with free.
        char *text = snapshot_point_to_json(&point, c.type);
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.expected, text);
        free(text);
    }
    LogCapture log;
    EXPECT_EQ(nullptr, snapshot_point_to_json(&point, VALUE_TYPE_UNKNOWN));
    EXPECT_TRUE(log.has(LOG_ERR, "snapshot_point_to_json: Unrecognized value type: 0"));
    EXPECT_EQ(nullptr, snapshot_point_to_json(nullptr, VALUE_TYPE_INTEGER));
    EXPECT_TRUE(log.has(LOG_ERR, "snapshot_point_to_json: point is NULL"));
}

// Event history: the stored event snapshots in the three minutes up to the
// anchor, newest first, as one list text.
TEST_F(SnapshotTest, EventSnapshotsInTheWindowUpToTheAnchor) {
    const std::string anchor = "2024-03-05T07:10:00Z";
    struct Row {
        double offset_s;
        float value;
    };
    // The rows test both edges. -181 s is 07:06:59 and falls outside, -180 s is 07:07:00 and is
    // included, 0 is the anchor itself and is included, and +1 s is too late. Values 2, 3.5 and
    // 4.25 remain.
    const Row rows[] = {{-181, 1.0f}, {-180, 2.0f}, {-10, 3.5f}, {0, 4.25f}, {1, 5.0f}};
    for (const Row &r : rows) {
        snapshot_point_t point{};
        // The point only borrows this string's characters, so the string has to live until the
        // save call returns.
        std::string ts = iso_plus(anchor, r.offset_s);
        point.timestamp = const_cast<char *>(ts.c_str());
        point.float_value = r.value;
        ASSERT_EQ(LS_OK, ls_save_snapshots_float(ls_, "outlet-temperature", 1, &point, 1));
    }
    // A live sample (is_event 0) in the window is not an event snapshot.
    snapshot_point_t live{};
    // Five seconds before the anchor is well inside the window, so only the event flag can keep
    // this row out of the result.
    std::string live_ts = iso_plus(anchor, -5);
    live.timestamp = const_cast<char *>(live_ts.c_str());
    ASSERT_EQ(LS_OK, ls_save_snapshots_float(ls_, "outlet-temperature", 0, &live, 1));

    char *text = event_snapshots_to_json(dev_, anchor.c_str(), "outlet-temperature");
    ASSERT_NE(nullptr, text);
    // Bytes C2 B0 are the degree sign in UTF-8. The literal is split before the "C" because C is
    // also a hex digit and would be read as part of the escape.
    EXPECT_STREQ(
        "{\"name\":\"outlet-temperature\",\"type\":\"temperature\",\"units\":\"\xC2\xB0"
        "C\","
        "\"values\":[{\"timestamp\":\"2024-03-05T07:10:00Z\",\"value\":4.25},"
        "{\"timestamp\":\"2024-03-05T07:09:50Z\",\"value\":3.50},"
        "{\"timestamp\":\"2024-03-05T07:07:00Z\",\"value\":2.00}]}",
        text);
    free(text);

    // No samples: an empty list; units absent: empty text.
    text = event_snapshots_to_json(dev_, anchor.c_str(), "flame-on");
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("{\"name\":\"flame-on\",\"type\":\"boolean\",\"units\":\"\",\"values\":[]}", text);
    free(text);

    LogCapture log;
    // An unknown parameter gives null, unlike a known one without samples, which gives a text with
    // an empty list.
    EXPECT_EQ(nullptr, event_snapshots_to_json(dev_, anchor.c_str(), "no-such"));
    EXPECT_TRUE(log.has(LOG_ERR, "event_snapshots_to_json: parameter 'no-such' not found"));
    EXPECT_EQ(nullptr, event_snapshots_to_json(dev_, nullptr, "flame-on"));
    EXPECT_EQ(nullptr, event_snapshots_to_json(nullptr, anchor.c_str(), "flame-on"));
}

// The clock hook is a plain function with no arguments, so the time it reports has to be kept in a
// global.
std::atomic<double> g_clock{100.0};
double test_clock() { return g_clock.load(); }

// Realtime history: the buffer's points stamped anchor minus age.
TEST_F(SnapshotTest, RealtimeSnapshotsCountBackFromTheAnchor) {
    // The test clock must be in place before the pushes. The values 900, 901 and 902 are pushed at
    // 100, 101 and 102 seconds.
    cbuf_set_clock(test_clock);
    for (int i = 0; i < 3; ++i) {
        cbuf_push_int(dev_->snapshots[1], 900 + i);
        g_clock = g_clock + 1.0;
    }
    cbuf_push_bool(dev_->snapshots[2], true);
    // The hook is shared by all buffers, so it is reset before the test goes on.
    cbuf_set_clock(nullptr);

    cbuf_point_t **points = cbuf_get_points(dev_->snapshots[1]);
    char *text = realtime_snapshots_to_json(dev_, "fan-speed", points, "2024-03-05T07:10:00Z");
    ASSERT_NE(nullptr, text);
    // Age is counted from the newest point, not from the present: 902 has age 0 and gets the
    // anchor time, 901 is one second earlier and 900 two.
    EXPECT_STREQ(
        "{\"name\":\"fan-speed\",\"type\":\"integer\",\"units\":\"rpm\",\"values\":["
        "{\"timestamp\":\"2024-03-05T07:10:00Z\",\"value\":902},"
        "{\"timestamp\":\"2024-03-05T07:09:59Z\",\"value\":901},"
        "{\"timestamp\":\"2024-03-05T07:09:58Z\",\"value\":900}]}",
        text);
    free(text);
    // The caller's points are still the caller's.
    EXPECT_EQ(902, points[0]->int_value);
    cbuf_free_points(points);

    points = cbuf_get_points(dev_->snapshots[2]);
    text = realtime_snapshots_to_json(dev_, "flame-on", points, "2024-03-05T07:10:00Z");
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ(
        "{\"name\":\"flame-on\",\"type\":\"boolean\",\"units\":\"\",\"values\":["
        "{\"timestamp\":\"2024-03-05T07:10:00Z\",\"value\":true}]}",
        text);
    free(text);

    LogCapture log;
    // The single point has age 0, which is why the logged offset reads -0.000.
    EXPECT_EQ(nullptr, realtime_snapshots_to_json(dev_, "flame-on", points, "not a time"));
    EXPECT_TRUE(log.has(LOG_ERR,
                        "realtime_snapshots_to_json: Could not generate new timestamp adding "
                        "-0.000 seconds to not a time for parameter 'flame-on'"));
    // The value type comes from the named parameter and not from the points, so boolean points
    // under a text parameter's name are refused.
    EXPECT_EQ(nullptr,
              realtime_snapshots_to_json(dev_, "error-1-date", points, "2024-03-05T07:10:00Z"));
    EXPECT_TRUE(log.has(LOG_ERR,
                        "realtime_snapshots_to_json: Unhandled value type for param "
                        "'error-1-date': 4"));
    EXPECT_EQ(nullptr,
              realtime_snapshots_to_json(dev_, "flame-on", nullptr, "2024-03-05T07:10:00Z"));
    EXPECT_TRUE(log.has(LOG_ERR, "realtime_snapshots_to_json: param buffer is NULL"));
    // The failed calls did not take the points over either, so they are released here, once.
    cbuf_free_points(points);
}

}  // namespace
