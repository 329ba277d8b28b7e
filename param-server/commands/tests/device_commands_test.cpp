// device_commands_test.cpp - the command dispatcher and the generic
// handlers against the simulated controller and a real SQLite file, the
// single parameter write with its two mode switches, and the lockout test.
#include "device_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "device.h"
#include "device_lifecycle.h"
#include "device_test_support.h"
#include "param_kinds.h"
#include "service_mode.h"

namespace {

using devtest::QrzRig;

// Gives each test a fresh rig, device and command table. The device points straight at commands_,
// so a test can edit a row and the dispatcher sees the change; a new fixture object per test keeps
// such edits from leaking into the next one.
class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The exception range covers the single address 0x0700, the register of the "refused" row
        // below, so that this row's write fails while the one to 0x0600 succeeds.
        rig_ =
            std::make_unique<QrzRig>(std::vector<std::string>{"--exception", "0x0700-0x0700:6:6"});
        dev_ = rig_->create();
        ASSERT_NE(nullptr, dev_);
        dev_->commands = commands_;
        dev_->command_count = sizeof commands_ / sizeof commands_[0];
        // Drops the requests logged while the device was created, so that the tests see only their
        // own traffic.
        rig_->sim().clear_log();
    }
    // TearDown runs before the members are destroyed, so service mode is shut down while the rig
    // and its device still exist, even if a test ended early.
    void TearDown() override { service_mode_shutdown(); }

    // Function 6 is Modbus "write single register"; filtering on it keeps reads on the same line
    // out of the counts.
    std::vector<kestsim::Request> writes() {
        std::vector<kestsim::Request> out;
        for (const kestsim::Request &r : rig_->sim().requests())
            if (r.function == 6) out.push_back(r);
        return out;
    }

    // Each row holds name, register, value, delay in ms and handler. The size is written out, so
    // adding a row means raising it; command_count follows by itself.
    device_command_t commands_[7] = {
        {"reset-lockout", 0x0600, 0x00A5, 0, handle_write_register_cmd},
        {"refused", 0x0700, 1, 0, handle_write_register_cmd},
        {"no-handler", 0x0601, 1, 0, nullptr},
        {"clear-error-history", 0, 0, 0, handle_clear_error_history_cmd},
        {"service-mode-start", 0, 0, 0, handle_service_mode_start_cmd},
        {"service-mode-stop", 0, 0, 0, handle_service_mode_stop_cmd},
        {"service-mode-set-modulation", 0, 0, 0, handle_service_mode_set_modulation_cmd},
    };
    // Declared after commands_ and therefore destroyed before it, so the table the device points
    // to outlives the rig.
    std::unique_ptr<QrzRig> rig_;
    device_t *dev_ = nullptr;
};

// Covers each way out of device_run_command: a handler's success or error, a row without handler,
// an unknown name, and a NULL name or device. "reset" shows that a mere prefix does not match.
TEST_F(CommandTest, DispatchByNameInAnyLetterCase) {
    struct Case {
        const char *name;
        device_error_t result;
        int writes;  // register writes on the line
    };
    const Case cases[] = {
        {"reset-lockout", DEVICE_OK, 1},          {"RESET-Lockout", DEVICE_OK, 1},
        {"refused", DEVICE_ERR_BIC, 3},  // the link tries a refused write three times
        {"no-handler", DEVICE_ERR_NO_HANDLER, 0}, {"no-such-command", DEVICE_ERR_NOT_FOUND, 0},
        {"reset", DEVICE_ERR_NOT_FOUND, 0},       {nullptr, DEVICE_ERR_INVALID_ARG, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        // Cleared for each case, so the write count belongs to one command: 1 for an accepted
        // write, 3 for the refused one, 0 when no handler runs.
        rig_->sim().clear_log();
        EXPECT_EQ(c.result, device_run_command(dev_, c.name, nullptr));
        EXPECT_EQ((size_t)c.writes, writes().size());
    }
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_run_command(nullptr, "reset-lockout", nullptr));
}

TEST_F(CommandTest, WriteRegisterSendsTheRowsValueAndWaitsItsDelay) {
    devtest::LogCapture log;
    // Changes the row in place; the device reads this same array, so the next run waits 150 ms.
    commands_[0].delay_ms = 150;
    struct timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    ASSERT_EQ(DEVICE_OK, device_run_command(dev_, "reset-lockout", nullptr));
    clock_gettime(CLOCK_MONOTONIC, &after);
    double elapsed_ms =
        (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    // Only a lower bound: a busy machine can lengthen the pause but not shorten it. The monotonic
    // clock keeps changes of the system time out of the result.
    EXPECT_GE(elapsed_ms, 150.0);
    auto w = writes();
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(0x0600, w[0].address);
    ASSERT_EQ(1u, w[0].data.size());
    EXPECT_EQ(0x00A5, w[0].data[0]);
    EXPECT_EQ(1, log.count_containing(
                     "handle_write_register_cmd: Sending command 'reset-lockout' to device"));

    EXPECT_EQ(DEVICE_ERR_BIC, device_run_command(dev_, "refused", nullptr));
    // The row's value 1 and register 0x0700 are printed with four hex digits, as 0001 and 0700;
    // the 3 at the end is the link's error code in decimal.
    EXPECT_EQ(1, log.count_containing(
                     "handle_write_register_cmd: BIC error while sending command 'refused' "
                     "(0001 to address 0700): 3"));
}

TEST_F(CommandTest, ClearErrorHistoryEmptiesEventsAndSnapshots) {
    ASSERT_EQ(LS_OK, ls_init_snapshots_table(rig_->ls()));
    int32_t before = 0;
    ASSERT_EQ(LS_OK, ls_get_event_count(rig_->ls(), &before));
    for (int i = 0; i < 2; i++) {
        event_t event;
        memset(&event, 0, sizeof event);
        // Writable arrays rather than literals, because the event's members are plain char
        // pointers. They stay in scope until ls_save_event has returned.
        char stamp[] = "2024-05-06T07:08:09Z";
        char data[] = "{\"event_type\":\"error\",\"code\":3}";
        event.timestamp = stamp;
        event.event_data_serialized = data;
        ASSERT_EQ(LS_OK, ls_save_event(rig_->ls(), &event));
    }
    snapshot_point_t point;
    memset(&point, 0, sizeof point);
    char point_time[] = "2024-05-06T07:08:00Z";
    point.timestamp = point_time;
    point.int_value = 60;
    ASSERT_EQ(LS_OK, ls_save_snapshots_int(rig_->ls(), "outlet-temperature", 1, &point, 1));
    snapshot_point_t **saved = nullptr;
    // Asks for the snapshots of an event at 07:09:00, one minute after the stored point, so the
    // point counts as leading up to it. The same query is repeated after the command.
    ASSERT_EQ(LS_OK, ls_get_event_snapshots(rig_->ls(), "2024-05-06T07:09:00Z",
                                            "outlet-temperature", VALUE_TYPE_INTEGER, &saved));
    ASSERT_NE(nullptr, saved);
    ASSERT_NE(nullptr, saved[0]);  // the point is there before the command
    ls_free_snapshot_points(saved, false);
    int32_t with_events = 0;
    ASSERT_EQ(LS_OK, ls_get_event_count(rig_->ls(), &with_events));
    ASSERT_EQ(before + 2, with_events);

    ASSERT_EQ(DEVICE_OK, device_run_command(dev_, "clear-error-history", nullptr));
    // Starts at -1, which no count can equal, so a value left unset would fail the comparison.
    int32_t after = -1;
    ASSERT_EQ(LS_OK, ls_get_event_count(rig_->ls(), &after));
    EXPECT_EQ(before, after);
    snapshot_point_t **points = nullptr;
    ASSERT_EQ(LS_OK, ls_get_event_snapshots(rig_->ls(), "2024-05-06T07:09:00Z",
                                            "outlet-temperature", VALUE_TYPE_INTEGER, &points));
    // No snapshots means an array whose first entry is NULL, not a NULL array; it is still
    // released like a filled one.
    ASSERT_NE(nullptr, points);
    EXPECT_EQ(nullptr, points[0]);
    ls_free_snapshot_points(points, false);
}

// Walks through the states in order: setting the modulation fails before the start, a second start
// is refused, and setting works once active. The order of the calls is the test, so they cannot be
// rearranged.
TEST_F(CommandTest, ServiceModeCommands) {
    param_t *target = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, create_float_ls_param("bas-control-target-modulation", PARAM_MODE_RW,
                                                    PARAM_TYPE_PERCENT, "%", 0.0f, &target));
    ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&dev_->params, target));

    json_t *params = json_pack("{s:f}", "modulation", 55.0);
    EXPECT_EQ(DEVICE_ERR_TIMER, device_run_command(dev_, "service-mode-set-modulation", params))
        << "not active yet";
    EXPECT_EQ(DEVICE_OK, device_run_command(dev_, "service-mode-start", nullptr));
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_run_command(dev_, "service-mode-start", nullptr));
    EXPECT_EQ(DEVICE_OK, device_run_command(dev_, "service-mode-set-modulation", params));
    // The handler only reads params and keeps no reference, so one object serves both calls and is
    // released once here.
    json_decref(params);
    EXPECT_EQ(DEVICE_OK, device_run_command(dev_, "service-mode-stop", nullptr));
    float stored = -1.0f;
    ASSERT_EQ(LS_OK, ls_read_float(rig_->ls(), "bas-control-target-modulation", &stored));
    // After 55 was set and service mode stopped, the stored target reads 0. Starting stored at -1
    // shows that the zero came from the store.
    EXPECT_EQ(0.0f, stored);
}

TEST_F(CommandTest, SetModulationNeedsARealMember) {
    struct Case {
        const char *json;  // nullptr: no params
        const char *logged;
    };
    // The first case has no params, the second and fourth lack the member, and the third has it as
    // a string. The texts have no spaces because the handler logs the object in compact form,
    // which must match them exactly.
    const Case cases[] = {
        {nullptr, "null"},
        {"{}", "{}"},
        {"{\"modulation\":\"high\"}", "{\"modulation\":\"high\"}"},
        {"{\"level\":40}", "{\"level\":40}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        devtest::LogCapture log;
        json_t *params = c.json != nullptr ? json_loads(c.json, 0, nullptr) : nullptr;
        EXPECT_EQ(DEVICE_ERR_INVALID_ARG,
                  device_run_command(dev_, "service-mode-set-modulation", params));
        EXPECT_EQ(1, log.count_containing(
                         std::string("handle_service_mode_set_modulation_cmd: Error parsing "
                                     "modulation from params '") +
                         c.logged + "'"));
        // json_decref ignores NULL, so the case without params needs no branch.
        json_decref(params);
    }
    // An integer counts as a real number: parsing succeeds, and service mode
    // (not active) answers.
    json_t *whole = json_pack("{s:i}", "modulation", 40);
    EXPECT_EQ(DEVICE_ERR_TIMER, device_run_command(dev_, "service-mode-set-modulation", whole));
    json_decref(whole);
}

// ---- write_single_param ----------------------------------------------------------

param_value_model_t item_of(VALUE_TYPE type) {
    param_value_model_t item;
    // Zeroing makes a fresh boolean item false, which the raw-logging test relies on to switch
    // off. The name stays NULL as well, which is fine because write_single_param takes the
    // parameter itself and does not read the item's name.
    memset(&item, 0, sizeof item);
    item.value_type = type;
    return item;
}

TEST_F(CommandTest, SingleWriteByValueType) {
    struct Case {
        const char *param;
        VALUE_TYPE type;
        const char *text;
        int32_t i;
        float f;
        bool b;
        param_error_t result;
    };
    const Case cases[] = {
        {"bas-baud-rate", VALUE_TYPE_INTEGER, nullptr, 19200, 0, false, PARAM_ERR_NONE},
        {"hw-tank-alert-temperature", VALUE_TYPE_FLOAT, nullptr, 0, 60.5f, false, PARAM_ERR_NONE},
        {"bas-enabled-bacnet-ip", VALUE_TYPE_BOOLEAN, nullptr, 0, 0, false, PARAM_ERR_NONE},
        {"bas-name", VALUE_TYPE_STRING, "Plant room", 0, 0, false, PARAM_ERR_NONE},
        {"bas-parity", VALUE_TYPE_STRING, "mark", 0, 0, false, PARAM_ERR_LOOKUP},
        {"bas-name", VALUE_TYPE_UNKNOWN, nullptr, 0, 0, false, PARAM_ERR_INVALID_ARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param);
        param_value_model_t item = item_of(c.type);
        // Set first for every type; the member that belongs to the type is written after it, so
        // that one holds the value when the write reads it.
        item.value.int_value = c.i;
        if (c.type == VALUE_TYPE_FLOAT) item.value.float_value = c.f;
        if (c.type == VALUE_TYPE_BOOLEAN) item.value.bool_value = c.b;
        if (c.type == VALUE_TYPE_STRING) item.value.string_value = const_cast<char *>(c.text);
        EXPECT_EQ(c.result,
                  write_single_param(&item, param_list_find(dev_->params, c.param), dev_));
    }
    int32_t baud = 0;
    ASSERT_EQ(LS_OK, ls_read_int(rig_->ls(), "bas-baud-rate", &baud));
    EXPECT_EQ(19200, baud);
    char *name = nullptr;
    ASSERT_EQ(LS_OK, ls_read_string(rig_->ls(), "bas-name", &name));
    // The last case wrote to bas-name with an unknown type. Finding "Plant room" here shows that
    // the refused write left the earlier value in place.
    EXPECT_STREQ("Plant room", name);
    free(name);
}

// The raw-traffic switch follows a stored value only: it changes after the
// write succeeded and stays when the write fails.
TEST_F(CommandTest, RawLoggingSwitchesOnlyAfterASuccessfulWrite) {
    param_t *flag = param_list_find(dev_->params, "_modbus_log_output");
    ASSERT_NE(nullptr, flag);
    param_value_model_t on = item_of(VALUE_TYPE_BOOLEAN);
    on.value.bool_value = true;

    devtest::LogCapture log;
    local_store_t *ls = dev_->ls;
    dev_->ls = nullptr;  // the store write fails
    // EXPECT rather than ASSERT, so that the test goes on and puts the store pointer back even if
    // this check fails.
    EXPECT_NE(PARAM_ERR_NONE, write_single_param(&on, flag, dev_));
    dev_->ls = ls;
    EXPECT_EQ(0, log.count_containing("Raw BIC logging enabled"));
    // Produces traffic on the link, which would show up in the log if the failed write had
    // switched raw logging on.
    ASSERT_EQ(BIC_OK, bic_load_range_normal(rig_->bic(), 0, 0));
    EXPECT_EQ(0, log.count_containing("Modbus sending message"));

    EXPECT_EQ(PARAM_ERR_NONE, write_single_param(&on, flag, dev_));
    EXPECT_EQ(1, log.count_containing("Raw BIC logging enabled"));
    ASSERT_EQ(BIC_OK, bic_load_range_normal(rig_->bic(), 0, 0));
    // The capture spans the whole test, so a count of 1 means that only this second load was
    // logged. In the frame, 03 is the Modbus read function, followed by start address 0000 and a
    // count of 0001 for the range 0 to 0.
    EXPECT_EQ(1, log.count_containing("bic_log_bytes: Modbus sending message: 1C 03 00 00 00 01"));

    param_value_model_t off = item_of(VALUE_TYPE_BOOLEAN);
    EXPECT_EQ(PARAM_ERR_NONE, write_single_param(&off, flag, dev_));
    EXPECT_EQ(1, log.count_containing("Raw BIC logging disabled"));
    // Starts as true so that the false checked below must have been read from the store.
    bool stored = true;
    ASSERT_EQ(LS_OK, ls_read_bool(rig_->ls(), "_modbus_log_output", &stored));
    EXPECT_FALSE(stored);
}

TEST_F(CommandTest, HealthTrackingFollowsItsParameter) {
    param_t *tracking = param_list_find(dev_->params, "modbus-health-tracking-enabled");
    // Whatever the flag was at first, the steps to false and back to true are real changes, so a
    // switch that worked in one direction only would fail.
    for (bool value : {true, false, true}) {
        param_value_model_t item = item_of(VALUE_TYPE_BOOLEAN);
        item.value.bool_value = value;
        // Also covers a parameter missing from the device: write_single_param refuses a NULL
        // param, and the test stops here.
        ASSERT_EQ(PARAM_ERR_NONE, write_single_param(&item, tracking, dev_));
        EXPECT_EQ(value, dev_->health_tracking_enabled);
        // Starts as the opposite of the expected value, so a read that leaves it untouched is
        // noticed.
        bool read = !value;
        ASSERT_EQ(PARAM_ERR_NONE, param_read_bool(tracking, &read));
        EXPECT_EQ(value, read);
    }
}

// ---- is_in_lockout ---------------------------------------------------------------

TEST_F(CommandTest, LockoutReasonDecidesTheLockout) {
    EXPECT_FALSE(is_in_lockout(dev_));  // no such parameter
    EXPECT_FALSE(is_in_lockout(nullptr));
    param_t *reason = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, create_runtime_string_param("lockout-reason", PARAM_MODE_R,
                                                          PARAM_TYPE_TEXT, nullptr, "", &reason));
    ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&dev_->params, reason));
    struct Case {
        const char *text;
        bool lockout;
    };
    // A missing, empty or NULL reason is no lockout, nor is "no lockout" in any letter case. Any
    // other text is one, including "no lockout yet", so the whole text is compared and not just
    // its start.
    const Case cases[] = {
        {"", false},           {"no lockout", false}, {"No Lockout", false},
        {"NO LOCKOUT", false}, {"Flame loss", true},  {"no lockout yet", true},
        {nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // The text is swapped directly in the parameter, so its lock is held meanwhile and
        // released before is_in_lockout runs. The old string is freed and the new one comes from
        // strdup, so the parameter still owns an allocated string or NULL.
        ASSERT_EQ(PARAM_ERR_NONE, param_lock(reason));
        free(reason->string_value);
        reason->string_value = c.text != nullptr ? strdup(c.text) : nullptr;
        param_unlock(reason);
        EXPECT_EQ(c.lockout, is_in_lockout(dev_));
    }
}

}  // namespace
