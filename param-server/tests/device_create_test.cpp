// device_create_test.cpp - device creation and release against the
// simulated controller (Qrz profile) and a real SQLite file: the family
// probe, the common parameters, the preloaded cache, the start count and
// failures that must leave nothing behind.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "device.h"
#include "device_test_support.h"
#include "device_time.h"

namespace {

using devtest::QrzRig;

// The common parameters in list order with their shape and the value that
// the first pass loads on an empty store.
struct CommonCase {
    // The parameter's key, used both for the walk in list order and as the trace label when a row
    // fails.
    const char *name;
    PARAM_MODE mode;
    PARAM_TYPE type;
    const char *units;  // nullptr: none
    const char *value;  // loaded value as text
    // Id of the setting in a batch push, 0 for none. A row with an id also requires the parameter
    // to have an encoder; a row with 0 requires that it has none.
    uint16_t batch_push_id;
};

// The order of rows matters: the first test walks this table and the device's list in step, so a
// parameter added in the middle of the list needs its row at the same place, or every later row is
// compared with the wrong parameter. The degree sign is a separate literal because C is a hex
// digit and would otherwise be read as part of the \xB0 escape.
const CommonCase kCommon[] = {
    {"_modbus_log_output", PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, nullptr, "false", 0},
    {"board-serial-number", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"event-count", PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, "1", 0},
    {"ui-version", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"kernel-version", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"system-files-version", PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, "2.127", 0},
    {"last-update-to-ayla-date", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-name-1", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-phone-1", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-email-1", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-name-2", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-phone-2", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-email-2", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-name-3", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-phone-3", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-email-3", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-manager-name", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-manager-phone", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-manager-email", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-boiler-name", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"unit-serial-number", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-building", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-site", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-address", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-city", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-state", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-zip", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"hw-tank-alert-temperature", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, "\xC2\xB0""C", "0.0",
     192},
    {"system-supply-alert-temperature", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, "\xC2\xB0""C",
     "0.0", 191},
    {"bic-path", PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, nullptr, 0},  // the tty, checked apart
    {"bas-temperature-units", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "C", 0},
    {"bas-baud-rate", PARAM_MODE_RW, PARAM_TYPE_INTEGER, "bps", "9600", 0},
    {"bas-address", PARAM_MODE_RW, PARAM_TYPE_INTEGER, nullptr, "1", 257},
    {"bas-table-version", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "mtr", 0},
    {"bas-protocol", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "none", 260},
    {"bas-enabled-bacnet-ip", PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, nullptr, "true", 0},
    {"bas-enabled-bacnet-mstp", PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, nullptr, "true", 0},
    {"bas-parity", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "none", 0},
    {"bas-name", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "DVK Kestova Gateway", 0},
    {"modbus-health-tracking-enabled", PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, nullptr, "false", 0},
    {"modbus-communication-status", PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, "ok", 0},
    {"modbus-loop-error-count", PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, "0", 0},
    {"modbus-rolling-error-count", PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, "0", 0},
    {"modbus-fast-load-avg-duration-ms", PARAM_MODE_R, PARAM_TYPE_INTEGER, "ms", "0", 0},
    {"modbus-loop-avg-duration-ms", PARAM_MODE_R, PARAM_TYPE_INTEGER, "ms", "0", 0},
    {"startup-count", PARAM_MODE_RW, PARAM_TYPE_INTEGER, nullptr, "1", 0},
};

// Reads a parameter through the typed reader for its value type, so that one table column can hold
// all expected values as text. The checks are EXPECT and not ASSERT because ASSERT can only be
// used in functions that return void; after a failed read the start value is formatted.
std::string value_text(param_t *p)
{
    switch (param_get_value_type(p)) {
    case VALUE_TYPE_INTEGER: {
        int32_t v = 0;
        EXPECT_EQ(PARAM_ERR_NONE, param_read_int(p, &v));
        return std::to_string(v);
    }
    case VALUE_TYPE_FLOAT: {
        // NAN keeps a failed read from looking like the 0.0 that the temperature rows expect.
        float v = NAN;
        EXPECT_EQ(PARAM_ERR_NONE, param_read_float(p, &v));
        char buf[32];
        // One decimal, so 0.0f becomes "0.0" as the table writes it.
        snprintf(buf, sizeof buf, "%.1f", (double)v);
        return buf;
    }
    case VALUE_TYPE_BOOLEAN: {
        bool v = false;
        EXPECT_EQ(PARAM_ERR_NONE, param_read_bool(p, &v));
        return v ? "true" : "false";
    }
    default: {
        char *v = nullptr;
        // The string comes back as a heap copy that the caller frees, hence the copy into out
        // before the free.
        EXPECT_EQ(PARAM_ERR_NONE, param_read_string(p, &v));
        std::string out = v != nullptr ? v : "(null)";
        free(v);
        return out;
    }
    }
}

// Checks the state right after creation, then runs a load pass and compares the whole list with
// the table, including what follows the last common parameter.
TEST(DeviceCreate, QrzDeviceGetsTheCommonParametersInOrder)
{
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    EXPECT_STREQ("Qrz", dev->device_family);
    EXPECT_STREQ("", device_model_name(dev));
    EXPECT_EQ(rig.bic(), dev->bic);
    EXPECT_EQ(rig.ls(), dev->ls);
    EXPECT_EQ(-1, dev->next_slow_range);
    EXPECT_FALSE(dev->health_tracking_enabled);

    // The load has to come before the walk, since the rows check the loaded flag and the loaded
    // values.
    ASSERT_EQ(DEVICE_OK, device_load_parameters(dev, true, nullptr));

    // A Qrz device has no parameters of its own: the common ones come first,
    // then the clock-backup parameter.
    param_t *p = param_list_first(dev->params);
    for (const CommonCase &c : kCommon) {
        SCOPED_TRACE(c.name);
        // Stops the test when the list is shorter than the table, before p is dereferenced.
        ASSERT_NE(nullptr, p);
        EXPECT_STREQ(c.name, p->name);
        EXPECT_EQ(c.mode, p->mode);
        EXPECT_EQ(c.type, p->type);
        // STREQ takes two null pointers as equal but null and "" as different, so a row without
        // units demands a null pointer.
        EXPECT_STREQ(c.units, p->units);
        EXPECT_EQ(c.batch_push_id, p->batch_push_id);
        // Both directions count: id 192 must come with an encoder, id 0 must come without one.
        EXPECT_EQ(c.batch_push_id != 0, p->encode != nullptr);
        EXPECT_TRUE(p->loaded);
        // Only bic-path has no fixed value, because the simulator's tty is known only at run time.
        if (c.value != nullptr) {
            EXPECT_EQ(c.value, value_text(p));
        }
        p = param_list_next(p);
    }
    EXPECT_EQ(rig.sim().tty(), value_text(param_list_find(dev->params, "bic-path")));
    // The cursor now stands just past the common parameters; exactly one more entry may follow.
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("_backup_date", p->name);
    EXPECT_EQ(nullptr, param_list_next(p));

    // The monitoring references point into the list.
    EXPECT_EQ(param_list_find(dev->params, "modbus-health-tracking-enabled"),
              dev->health_tracking_param);
    // Compares addresses, not names. The walk has already found both names in the list, so a match
    // cannot come from two null pointers.
    EXPECT_EQ(param_list_find(dev->params, "modbus-loop-avg-duration-ms"), dev->loop_avg_param);
}

// Calls the encoders directly with a value as argument, so no load pass is needed.
TEST(DeviceCreate, BatchPushEncodersOfTheCommonSettings)
{
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    struct Case {
        const char *name;
        param_value_t value;
        uint16_t word;
    };
    param_value_t f100, addr, bacnet, modbus;
    f100.float_value = 100.0f;
    addr.int_value = 42;
    bacnet.string_value = "bacnet";
    modbus.string_value = "MODBUS";
    // The temperatures are held in Celsius but encoded in Fahrenheit: 100 * 9 / 5 + 32 = 212. The
    // protocol rows map names to numbers, and "MODBUS" in capitals shows that upper case is
    // accepted.
    const Case cases[] = {
        {"hw-tank-alert-temperature", f100, 212},
        {"system-supply-alert-temperature", f100, 212},
        {"bas-address", addr, 42},
        {"bas-protocol", bacnet, 1},
        {"bas-protocol", modbus, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        param_t *p = param_list_find(dev->params, c.name);
        ASSERT_NE(nullptr, p);
        // No row expects 0xFFFF, so an encoder that reports success without writing the word is
        // caught.
        uint16_t word = 0xFFFF;
        ASSERT_EQ(PARAM_ERR_NONE, p->encode(p, c.value, &word));
        EXPECT_EQ(c.word, word);
    }
    param_value_t bad;
    bad.string_value = "lonworks";
    param_t *protocol = param_list_find(dev->params, "bas-protocol");
    uint16_t word = 0;
    // A name the encoder does not know gives a lookup error; the word is not checked in that case.
    EXPECT_EQ(PARAM_ERR_LOOKUP, protocol->encode(protocol, bad, &word));
}

TEST(DeviceCreate, BlankBasNameIsRefusedOtherTextsAcceptBlank)
{
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    struct Case {
        const char *param;
        const char *value;
        int valid;
    };
    // A text of spaces only counts as blank for bas-name, while installation-zip accepts it.
    // Parity shows a third kind of check, a set of permitted words: "none" passes and "mark" does
    // not.
    const Case cases[] = {
        {"bas-name", "", 0},          {"bas-name", "  ", 0},
        {"bas-name", "Boiler 2", 1},  {"service-name-1", "", 1},
        {"installation-zip", " ", 1}, {"bas-parity", "none", 1},
        {"bas-parity", "mark", 0},    {"bas-temperature-units", "F", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.param) + " '" + c.value + "'");
        param_t *p = param_list_find(dev->params, c.param);
        ASSERT_NE(nullptr, p);
        ASSERT_NE(nullptr, p->validate);
        EXPECT_EQ(c.valid, p->validate(p, c.value));
    }
}

// Every creation raises the count by one and writes it to the store, so three rounds on the same
// file must give 1, 2 and 3.
TEST(DeviceCreate, StartupCountCountsStartsInTheStore)
{
    QrzRig rig;
    for (int start = 1; start <= 3; start++) {
        ASSERT_NE(nullptr, rig.create());
        int32_t stored = -1;
        ASSERT_EQ(LS_OK, ls_read_int(rig.ls(), "startup-count", &stored));
        EXPECT_EQ(start, stored);
        // The device must go before the next round, because create() overwrites the rig's pointer
        // without freeing the old one.
        rig.free_device();
    }
}

TEST(DeviceCreate, CachePreloadCoversTheRangesOnly)
{
    QrzRig rig;
    ASSERT_NE(nullptr, rig.create());
    struct Case {
        uint32_t address;
        bic_error_t expected;
    };
    // The addresses sit at the edges of the ranges: 124 is loaded and 125 is not, 639 is not and
    // 640 is, 33660 is loaded and 33661 is not.
    const Case cases[] = {
        {0, BIC_OK},     {124, BIC_OK},    {640, BIC_OK},
        {761, BIC_OK},   {33660, BIC_OK},  {125, BIC_ERR_NOT_LOADED},
        {639, BIC_ERR_NOT_LOADED}, {1149, BIC_ERR_NOT_LOADED}, {33661, BIC_ERR_NOT_LOADED},
    };
    for (const Case &c : cases) {
        // A start value other than 0 shows whether the read really wrote the 0 expected below.
        uint16_t value = 0xABCD;
        EXPECT_EQ(c.expected, bic_read_register(rig.bic(), c.address, &value)) << c.address;
        if (c.expected == BIC_OK) {
            EXPECT_EQ(0, value) << c.address;
        }
    }
}

TEST(DeviceCreate, UnrecognisedControllerGivesNullAndKeepsTheLinkOpen)
{
    devtest::LogCapture log;
    // The short timeout of 100 ms instead of the default 1000 keeps the unanswered probe quick.
    // Opening the link needs no reply, so the rig itself still comes up.
    QrzRig rig({"--silent"}, 100);
    EXPECT_EQ(nullptr, rig.create());
    EXPECT_EQ(1, log.count("device_try_create: Could not identify the BIC device"));
    rig.sim().control("silent off");
    // A read over the same link works once the simulator answers, which shows that the failed
    // creation left the caller's link open; the rig closes it later.
    EXPECT_EQ(BIC_OK, bic_load_range_normal(rig.bic(), 0, 3));
}

TEST(DeviceCreate, FailureAfterIdentificationReleasesTheDevice)
{
    // Without a store the snapshot table cannot be made; creation fails as a
    // whole (the address sanitizer build shows nothing of it is left).
    devtest::LogCapture log;
    QrzRig rig;
    // Calls the function directly to pass a null store, which the rig's create() cannot do.
    EXPECT_EQ(nullptr, device_try_create(rig.bic(), nullptr));
    // This message comes from a step after the probe, so it proves that the controller was
    // identified first.
    EXPECT_EQ(1, log.count("device_try_create: Could not initialize snapshots"));
    EXPECT_EQ(BIC_OK, bic_load_range_normal(rig.bic(), 0, 3));
}

TEST(DeviceFree, NullIsIgnored)
{
    device_free(nullptr);
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_lock(nullptr));
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_unlock(nullptr));
}

// A running clock-backup timer is stopped and awaited before the device goes:
// the timer's body uses the device's parameter list.
TEST(DeviceFree, WaitsForARunningBackupTimer)
{
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    ASSERT_EQ(DEVICE_OK, device_start_time_backup_thread(dev));
    ASSERT_NE(nullptr, dev->time_backup_timer);
    // The first run is at once and stores the board's time.
    char *stored = nullptr;
    // Polls for at most 200 * 10 ms = 2 seconds, as the timer runs beside the test. A read error,
    // a null and an empty string all mean that the time is not stored yet.
    for (int i = 0; i < 200 && stored == nullptr; i++) {
        if (ls_read_string(rig.ls(), "_backup_date", &stored) != LS_OK || stored == nullptr ||
            stored[0] == '\0') {
            free(stored);
            // Resetting the pointer keeps the loop going and prevents a second free of the same
            // string.
            stored = nullptr;
            usleep(10 * 1000);
        }
    }
    ASSERT_NE(nullptr, stored);
    EXPECT_TRUE(iso_string_is_valid(stored));
    free(stored);
    rig.free_device();  // the sanitizer builds show a use after free here
    EXPECT_EQ(nullptr, rig.dev());
}

}  // namespace
