// device_create_test.cpp - device creation and release against the
// simulated controller (Qrz profile) and a real SQLite file: the family
// probe, the common parameters, the preloaded cache, the start count and
// failures that must leave nothing behind.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "device.h"
#include "device_commands.h"
#include "device_lifecycle.h"
#include "device_test_support.h"
#include "device_time.h"
#include "encoders.h"
#include "param_kinds.h"

namespace {

using devtest::QrzRig;

// The constructor a common parameter must be made with; told apart by the
// load and store callbacks that a parameter made with it gets.
enum class K {
    boolean_ls,
    string_ls,
    event_count_ls,
    float_ls,
    bic_path,
    fixed_string_ls,
    int_ls,
    runtime_bool,
    runtime_string,
    runtime_int,
};

// The common parameters in list order with their shape and the value that
// the first pass loads on an empty store.
struct CommonCase {
    // Compared with the parameter at the same position of the device's list, so a row out of place
    // fails here even when the parameter exists.
    const char *name;
    // Only the load and store callbacks are compared, so two constructors that install the same
    // pair would pass for each other.
    K kind;
    PARAM_MODE mode;
    PARAM_TYPE type;
    const char *units;  // nullptr: none
    // A nullptr skips the comparison; "bic-path" uses it because its text is known only while the
    // simulator runs.
    const char *value;  // loaded value as text
    // 0 stands for a parameter without a batch-push encoder; the test requires an encoder exactly
    // where this is nonzero.
    uint16_t batch_push_id;
};

// The walk goes through this table and the device's list in step and expects "_backup_date" right
// after the last row. A common parameter that is added, moved or removed therefore needs the same
// change here, or the names stop matching from that position on.
const CommonCase kCommon[] = {
    {"_modbus_log_output", K::boolean_ls, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, nullptr, "false", 0},
    {"board-serial-number", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"event-count", K::event_count_ls, PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, "1", 0},
    {"ui-version", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"kernel-version", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"system-files-version", K::string_ls, PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, "2.127", 0},
    {"last-update-to-ayla-date", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-name-1", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-phone-1", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-email-1", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-name-2", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-phone-2", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-email-2", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-name-3", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-phone-3", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-email-3", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-manager-name", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-manager-phone", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"service-manager-email", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-boiler-name", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"unit-serial-number", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-building", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-site", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-address", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-city", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-state", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"installation-zip", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", 0},
    {"hw-tank-alert-temperature", K::float_ls, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE,
     "\xC2\xB0"
     "C",
     "0.0", 192},
    {"system-supply-alert-temperature", K::float_ls, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE,
     "\xC2\xB0"
     "C",
     "0.0", 191},
    {"bic-path", K::bic_path, PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, nullptr,
     0},  // the tty, checked apart
    {"bas-temperature-units", K::fixed_string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "C", 0},
    {"bas-baud-rate", K::int_ls, PARAM_MODE_RW, PARAM_TYPE_INTEGER, "bps", "9600", 0},
    {"bas-address", K::int_ls, PARAM_MODE_RW, PARAM_TYPE_INTEGER, nullptr, "1", 257},
    {"bas-table-version", K::fixed_string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "mtr", 0},
    {"bas-protocol", K::fixed_string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "none", 260},
    {"bas-enabled-bacnet-ip", K::boolean_ls, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, nullptr, "true", 0},
    {"bas-enabled-bacnet-mstp", K::boolean_ls, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, nullptr, "true",
     0},
    {"bas-parity", K::fixed_string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "none", 0},
    {"bas-name", K::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "DVK Kestova Gateway", 0},
    {"modbus-health-tracking-enabled", K::runtime_bool, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, nullptr,
     "false", 0},
    {"modbus-communication-status", K::runtime_string, PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, "ok",
     0},
    {"modbus-loop-error-count", K::runtime_int, PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, "0", 0},
    {"modbus-rolling-error-count", K::runtime_int, PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, "0",
     0},
    {"modbus-fast-load-avg-duration-ms", K::runtime_int, PARAM_MODE_R, PARAM_TYPE_INTEGER, "ms",
     "0", 0},
    {"modbus-loop-avg-duration-ms", K::runtime_int, PARAM_MODE_R, PARAM_TYPE_INTEGER, "ms", "0", 0},
    {"startup-count", K::int_ls, PARAM_MODE_RW, PARAM_TYPE_INTEGER, nullptr, "1", 0},
};

// A parameter made with the constructor of kind, for its callbacks.
param_t *reference_of(K kind) {
    // Static, so the array stays valid after this function returns, whatever the parameter keeps
    // of it.
    static const char *const choices[] = {"a", "b"};
    param_t *p = nullptr;
    // A kind added to the enum without a case below leaves this error and the null pointer in
    // place, so the expectation at the end fails instead of a wrong reference being returned.
    param_error_t err = PARAM_ERR_INVALID_ARG;
    // Names, modes, types and defaults are arbitrary here, since the caller looks at nothing but
    // the callbacks of the result.
    switch (kind) {
        case K::boolean_ls:
            err = create_boolean_ls_param("ref", PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, false, &p);
            break;
        case K::string_ls:
            err = create_string_ls_param("ref", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, "", true,
                                         &p);
            break;
        case K::event_count_ls:
            err = create_event_count_ls_param("ref", &p);
            break;
        case K::float_ls:
            err = create_float_ls_param("ref", PARAM_MODE_RW, PARAM_TYPE_FLOAT, nullptr, 0.0f, &p);
            break;
        case K::bic_path:
            err = create_bic_path_param("ref", &p);
            break;
        case K::fixed_string_ls:
            err = create_fixed_string_ls_param("ref", PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr,
                                               choices, 2, "a", &p);
            break;
        case K::int_ls:
            err = create_int_ls_param("ref", PARAM_MODE_RW, PARAM_TYPE_INTEGER, nullptr, 0, &p);
            break;
        case K::runtime_bool:
            err = create_runtime_bool_param("ref", PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, nullptr,
                                            false, &p);
            break;
        case K::runtime_string:
            err =
                create_runtime_string_param("ref", PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, "", &p);
            break;
        case K::runtime_int:
            err = create_runtime_int_param("ref", PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, 0, &p);
            break;
    }
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void. The caller checks for null itself and frees the parameter.
    EXPECT_EQ(PARAM_ERR_NONE, err);
    return p;
}

// Reads the parameter through the reader that fits its value type and gives the text form used in
// kCommon. A failed read is recorded as a test failure, but the function still returns the text of
// the starting value.
std::string value_text(param_t *p) {
    switch (param_get_value_type(p)) {
        case VALUE_TYPE_INTEGER: {
            int32_t v = 0;
            EXPECT_EQ(PARAM_ERR_NONE, param_read_int(p, &v));
            return std::to_string(v);
        }
        case VALUE_TYPE_FLOAT: {
            // NAN cannot print as "0.0", so a read that leaves the value alone also fails the
            // comparison with the table.
            float v = NAN;
            EXPECT_EQ(PARAM_ERR_NONE, param_read_float(p, &v));
            char buf[32];
            // One decimal gives "0.0" for zero, as the table writes it; differences that vanish in
            // rounding, such as 0.04 against 0, go unnoticed.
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
            EXPECT_EQ(PARAM_ERR_NONE, param_read_string(p, &v));
            // A std::string must not be built from a null pointer, and the marker keeps a missing
            // text apart from the empty one that many rows expect.
            std::string out = v != nullptr ? v : "(null)";
            // The reader hands over an allocated string, so it is released once the copy is made.
            free(v);
            return out;
        }
    }
}

TEST(DeviceCreate, QrzDeviceGetsTheCommonParametersInOrder) {
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    EXPECT_STREQ("Qrz", dev->device_family);
    // EXPECT_STREQ tells an empty string from a null pointer, so the name has to be present and
    // blank.
    EXPECT_STREQ("", device_model_name(dev));
    EXPECT_EQ(rig.bic(), dev->bic);
    EXPECT_EQ(rig.ls(), dev->ls);
    // The index of the last slow range read; -1 means the next window starts at range 0. The pass
    // tests show it moving to 2 after the window 0-2.
    EXPECT_EQ(-1, dev->next_slow_range);
    EXPECT_FALSE(dev->health_tracking_enabled);

    // The loaded flags and values checked below come from this full pass, so it has to precede the
    // walk. It is given no stop flag and must still succeed.
    ASSERT_EQ(DEVICE_OK, device_load_parameters(dev, true, nullptr));

    // A Qrz device has no parameters of its own: the common ones come first,
    // then the clock-backup parameter.
    param_t *p = param_list_first(dev->params);
    // p moves on by one parameter for each row; a list shorter than the table ends the test at the
    // null check.
    for (const CommonCase &c : kCommon) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, p);
        EXPECT_STREQ(c.name, p->name);
        EXPECT_EQ(c.mode, p->mode);
        EXPECT_EQ(c.type, p->type);
        // Two null pointers count as equal, but null and "" do not, so a row with nullptr demands
        // that no units are set at all.
        EXPECT_STREQ(c.units, p->units);
        EXPECT_EQ(c.batch_push_id, p->batch_push_id);
        // Id and encoder come together: 192 needs an encoder, 0 must have none.
        EXPECT_EQ(c.batch_push_id != 0, p->encode != nullptr);
        EXPECT_TRUE(p->loaded);
        param_t *ref = reference_of(c.kind);
        ASSERT_NE(nullptr, ref);
        EXPECT_EQ(ref->load, p->load);
        EXPECT_EQ(ref->store, p->store);
        param_free(&ref);
        if (c.value != nullptr) {
            EXPECT_EQ(c.value, value_text(p));
        }
        p = param_list_next(p);
    }
    EXPECT_EQ(rig.sim().tty(), value_text(param_list_find(dev->params, "bic-path")));
    // p is now one past the last common parameter. With the two checks after it this fixes the
    // list's length at the rows of kCommon plus one.
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("_backup_date", p->name);
    EXPECT_EQ(nullptr, param_list_next(p));

    // The monitoring references point into the list.
    EXPECT_EQ(param_list_find(dev->params, "modbus-health-tracking-enabled"),
              dev->health_tracking_param);
    // Pointers are compared, so a separate parameter of the same name would not do.
    EXPECT_EQ(param_list_find(dev->params, "modbus-loop-avg-duration-ms"), dev->loop_avg_param);
}

TEST(DeviceCreate, BatchPushEncodersOfTheCommonSettings) {
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    struct Case {
        const char *name;
        param_encode_fn_t encoder;
        param_value_t value;
        param_error_t result;
        uint16_t word;
    };
    param_value_t f100, addr, none, bacnet, modbus, lonworks;
    // The parameter holds °C and the pushed word is whole °F: 100 * 9 / 5 + 32 = 212.
    f100.float_value = 100.0f;
    addr.int_value = 42;
    none.string_value = "none";
    bacnet.string_value = "bacnet";
    // Upper case is deliberate: the lookup has to ignore case and give 2, the index of "modbus".
    modbus.string_value = "MODBUS";
    // Not one of the choices, so the encoder must report a lookup error instead of pushing some
    // index.
    lonworks.string_value = "lonworks";
    const Case cases[] = {
        {"hw-tank-alert-temperature", encode_temp_F, f100, PARAM_ERR_NONE, 212},
        {"system-supply-alert-temperature", encode_temp_F, f100, PARAM_ERR_NONE, 212},
        {"bas-address", encode_direct, addr, PARAM_ERR_NONE, 42},
        {"bas-protocol", encode_string_lookup, none, PARAM_ERR_NONE, 0},
        {"bas-protocol", encode_string_lookup, bacnet, PARAM_ERR_NONE, 1},
        {"bas-protocol", encode_string_lookup, modbus, PARAM_ERR_NONE, 2},
        {"bas-protocol", encode_string_lookup, lonworks, PARAM_ERR_LOOKUP, 0xFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        param_t *p = param_list_find(dev->params, c.name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.encoder, p->encode);
        // No successful row expects 0xFFFF, so a word that was never written shows up as a
        // mismatch. The failing row expects exactly this value afterwards.
        uint16_t word = 0xFFFF;
        // The encoder is called directly with the case's value; nothing is written to the
        // parameter or the store first.
        ASSERT_EQ(c.result, p->encode(p, c.value, &word));
        EXPECT_EQ(c.word, word);
    }
}

// "bas-protocol" as a set list reports it: id 260, then the position of the
// stored text in its choice list.
TEST(DeviceCreate, BasProtocolBatchPushesItsChoiceIndex) {
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    param_t *protocol = param_list_find(dev->params, "bas-protocol");
    ASSERT_NE(nullptr, protocol);
    struct Case {
        const char *text;
        uint8_t code;
    };
    // "none" is also the default, so it does not come first: its 0 has to replace a stored 2 and
    // cannot come from a write that did nothing.
    const Case cases[] = {{"modbus", 2}, {"none", 0}, {"bacnet", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        param_value_model_t item;
        // Members not set below are then zero or null rather than stack garbage.
        memset(&item, 0, sizeof item);
        // The casts only satisfy the model's non-const members. The texts are literals and the
        // item is on the stack, so neither may be modified through them or passed to anything that
        // frees a set list.
        item.name = const_cast<char *>("bas-protocol");
        item.value_type = VALUE_TYPE_STRING;
        item.value.string_value = const_cast<char *>(c.text);
        ASSERT_EQ(PARAM_ERR_NONE, write_single_param(&item, protocol, dev));
        // A null pointer ends a set list; no count is passed along.
        param_value_model_t *set_list[] = {&item, nullptr};
        uint8_t *bytes = nullptr;
        size_t length = 0;
        ASSERT_EQ(PARAM_ERR_NONE, applied_props_encode(dev->params, set_list, &bytes, &length, 2));
        std::vector<uint8_t> got(bytes, bytes + length);
        free(bytes);
        // Id and index are two bytes each, low byte first: 260 is 1 * 256 + 4, hence 0x04, 0x01,
        // and "modbus" gives 2, 0.
        EXPECT_EQ((std::vector<uint8_t>{1, 0x04, 0x01, c.code, 0x00}), got);
    }
}

TEST(DeviceCreate, BlankBasNameIsRefusedOtherTextsAcceptBlank) {
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    struct Case {
        const char *param;
        const char *value;
        int valid;
    };
    // The two blank "bas-name" rows against the blank service name and zip show that the rule
    // belongs to that one parameter. "Boiler 2" shows that a space inside a name is fine, and
    // "mark" is refused because it is not among the parity choices.
    const Case cases[] = {
        {"bas-name", "", 0},          {"bas-name", "  ", 0},
        {"bas-name", "Boiler 2", 1},  {"service-name-1", "", 1},
        {"installation-zip", " ", 1}, {"bas-parity", "none", 1},
        {"bas-parity", "mark", 0},    {"bas-temperature-units", "F", 1},
    };
    for (const Case &c : cases) {
        // The quotes make the blank values visible in a failure message.
        SCOPED_TRACE(std::string(c.param) + " '" + c.value + "'");
        param_t *p = param_list_find(dev->params, c.param);
        ASSERT_NE(nullptr, p);
        ASSERT_NE(nullptr, p->validate);
        // Validation is called by itself and nothing is written, so the cases do not depend on
        // their order.
        EXPECT_EQ(c.valid, p->validate(p, c.value));
    }
}

// Each start adds one to the count kept in the database file, across
// closing and reopening it; the parameter shows the new count.
TEST(DeviceCreate, StartupCountCountsStartsInTheStore) {
    // One rig serves all three starts; a new one for each would not show the count surviving in
    // the same file.
    QrzRig rig;
    for (int start = 1; start <= 3; start++) {
        SCOPED_TRACE("start " + std::to_string(start));
        device_t *dev = rig.create();
        ASSERT_NE(nullptr, dev);
        int32_t stored = -1;
        // Read straight from the store and before any update pass, so the count must have been
        // raised and saved during creation itself.
        ASSERT_EQ(LS_OK, ls_read_int(rig.ls(), "startup-count", &stored));
        EXPECT_EQ(start, stored);
        int32_t shown = -1;
        ASSERT_EQ(PARAM_ERR_NONE,
                  param_read_int(param_list_find(dev->params, "startup-count"), &shown));
        EXPECT_EQ(start, shown);
        // The device keeps a pointer to the store (dev->ls), so it has to go before the store is
        // closed and reopened.
        rig.free_device();
        rig.reopen_store();
    }
}

TEST(DeviceCreate, CachePreloadCoversTheRangesOnly) {
    QrzRig rig;
    ASSERT_NE(nullptr, rig.create());
    struct Case {
        uint32_t address;
        bic_error_t expected;
    };
    // The rows sit on the edges: 0 to 124 is one range, so 125 is the first address outside it,
    // and likewise 639 lies just below 640 and 33661 just above 33660. No update pass has run, so
    // an address outside the ranges must report that it is not loaded.
    const Case cases[] = {
        {0, BIC_OK},
        {124, BIC_OK},
        {640, BIC_OK},
        {761, BIC_OK},
        {33660, BIC_OK},
        {125, BIC_ERR_NOT_LOADED},
        {639, BIC_ERR_NOT_LOADED},
        {1149, BIC_ERR_NOT_LOADED},
        {33661, BIC_ERR_NOT_LOADED},
    };
    for (const Case &c : cases) {
        // A nonzero start shows that the 0 expected below really came from the cache. For
        // addresses not loaded the value is not checked.
        uint16_t value = 0xABCD;
        EXPECT_EQ(c.expected, bic_read_register(rig.bic(), c.address, &value)) << c.address;
        if (c.expected == BIC_OK) {
            EXPECT_EQ(0, value) << c.address;
        }
    }
}

TEST(DeviceCreate, UnrecognisedControllerGivesNullAndKeepsTheLinkOpen) {
    devtest::LogCapture log;
    // The controller answers nothing from the start, so identification reads run into the 400 ms
    // timeout; a larger value makes the test slower.
    QrzRig rig({"--silent"}, 400);
    EXPECT_EQ(nullptr, rig.create());
    EXPECT_EQ(1, log.count_containing("device_try_create: Could not identify the BIC device"));
    // The same link is used again once the simulator answers. A successful read shows that the
    // failed probe left it open for its owner to close.
    rig.sim().control("silent off");
    EXPECT_EQ(BIC_OK, bic_load_range_normal(rig.bic(), 0, 3));
}

TEST(DeviceCreate, FailureAfterIdentificationReleasesTheDevice) {
    // Without a store the snapshot table cannot be made; creation fails as a
    // whole (the address sanitizer build shows nothing of it is left).
    devtest::LogCapture log;
    QrzRig rig;
    // Called directly rather than through the rig, which would pass its own store. The controller
    // is recognised, so a device already exists when creation fails, and this test holds no
    // pointer with which to free it.
    EXPECT_EQ(nullptr, device_try_create(rig.bic(), nullptr));
    EXPECT_EQ(1, log.count_containing("device_try_create: Could not initialize snapshots"));
    EXPECT_EQ(BIC_OK, bic_load_range_normal(rig.bic(), 0, 3));
}

TEST(DeviceFree, NullIsIgnored) {
    // Nothing to compare: the test passes this point if the call returns. The lock functions, in
    // contrast, report null as an invalid argument.
    device_free(nullptr);
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_lock(nullptr));
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_unlock(nullptr));
}

// A running clock-backup timer is stopped and awaited before the device goes:
// the timer's body uses the device's parameter list.
TEST(DeviceFree, WaitsForARunningBackupTimer) {
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    ASSERT_EQ(DEVICE_OK, device_start_time_backup_thread(dev));
    ASSERT_NE(nullptr, dev->time_backup_timer);
    // The first run is at once and stores the board's time.
    char *stored = nullptr;
    // Up to 3000 tries with 10 ms between them, so about 30 seconds before the check after the
    // loop fails.
    for (int i = 0; i < 3000 && stored == nullptr; i++) {
        // The row may be missing or still empty at first, and both mean try again. The null test
        // comes before the look at the first character, which would otherwise read through a null
        // pointer.
        if (ls_read_string(rig.ls(), "_backup_date", &stored) != LS_OK || stored == nullptr ||
            stored[0] == '\0') {
            free(stored);
            // Reset after the free, so the loop goes on and the next read does not start from a
            // dangling pointer.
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
