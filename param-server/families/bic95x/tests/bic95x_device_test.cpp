// The 95x device in process: the whole device layer over bic-sim's
// profile 95x (key images from the profile and maps), a real link and a
// real SQLite store. Identification (key image -> family, model group, log
// lines), the device record and its texts, the write hook (set list ->
// frames in order or refusal with its log line), the commands and the
// event check.
#include <gtest/gtest.h>
#include <jansson.h>
#include <string.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "bic95x.h"
#include "bic95x_commissioning.h"
#include "bic95x_product.h"
#include "bic95x_pump.h"
#include "bic95x_test_rig.h"
#include "device_test_support.h"
#include "events.h"
#include "family_texts_support.h"

namespace {

using bic95xtest::Write;

using bic95xtest::Device;
using kest_test::operator<<;  // case rows print as their `what`

// ---- Identification --------------------------------------------------------------------------

struct IdCase {
    const char *what;
    // Any value but "qrz" takes the row through the 95x checks of the test body; "qrz" ends it
    // after the family and the model name.
    const char *profile;
    int model;
    // Lines of "register value" laid over the profile's image. "28672 77\n", for example, puts 77
    // into the register that "pr-product-model" reads; an empty text leaves the image as it is.
    const char *map;
    const char *family;
    const char *model_name;
    // Null when the row expects no particular line.
    const char *line;  // an information or error line of the identification
};

// The model name depends on the whole key. Model 2 gives "Sorrelle Ulmar" when its image is
// untouched; change register 28672, 28673 or the schema in 28751 and the same image becomes
// "Tarnel Wrenfell". An unrecognized product or schema therefore still yields a 95x device with
// the default group rather than no device.
const IdCase id_cases[] = {
    {"model 1", "95x", 1, "", "95x", "Tarnel Wrenfell",
     "try_create_95x_device: 95x PK SCHEMA VERSION '0'"},
    {"model 2", "95x", 2, "", "95x", "Sorrelle Ulmar",
     "try_create_95x_device: 95x PK SCHEMA VERSION '2'"},
    {"Sorrelle with Wrenfell", "95x", 2, "28673 1\n", "95x", "Tarnel Wrenfell", nullptr},
    {"Zandor", "95x", 2, "28672 3\n", "95x", "Tarnel Wrenfell", nullptr},
    {"Generic", "95x", 1, "28672 1\n", "95x", "Tarnel Wrenfell", nullptr},
    {"unrecognized product", "95x", 1, "28672 77\n", "95x", "Tarnel Wrenfell", nullptr},
    {"schema 5", "95x", 1, "28751 5\n", "95x", "Tarnel Wrenfell",
     "get_pk_schema_version_number: PK Register Schema Version '5' is not recognized, defaulting "
     "to v0"},
    {"Sorrelle Ulmar under schema 1 tables", "95x", 2, "28751 1\n", "95x", "Tarnel Wrenfell",
     nullptr},
    {"Qrz stays Qrz", "qrz", 0, "", "Qrz", "", nullptr},
};

class Identify : public ::testing::TestWithParam<IdCase> {};

TEST_P(Identify, FamilyAndModelGroup) {
    const IdCase &c = GetParam();
    // The capture has to exist before create(), because the lines it is asked for are logged
    // during identification.
    devtest::LogCapture log;
    Device d(c.map, c.model, c.profile);
    device_t *dev = d.create();
    ASSERT_NE(nullptr, dev);
    EXPECT_STREQ(c.family, dev->device_family);
    EXPECT_STREQ(c.model_name, device_model_name(dev));
    if (c.line != nullptr) {
        // The rows do not say at which level their line is logged, so the counts of both levels
        // are added. The sum must be 1, so a line logged twice fails as well.
        EXPECT_EQ(1, log.count(LOG_INFO, c.line) + log.count(LOG_ERR, c.line)) << c.line;
    }
    // What follows holds for 95x devices alone: key parameters, command count, snapshot size and
    // lockout texts.
    if (strcmp(c.profile, "qrz") == 0) return;
    // The nine key parameters lead the list.
    const char *keys[] = {
        "pr-pk-schema-version",      "pr-product-model", "pr-model-variant", "pr-type",
        "pr-product-generation",     "pr-branding",      "pr-size",          "pr-serial-number",
        "pr-serial-number-date-code"};
    param_t *p = param_list_first(dev->params);
    // The list and the array advance together, so this checks position as well as presence: a new
    // parameter put in front of these nine breaks it. The null check comes first because a shorter
    // list would end inside the loop.
    for (const char *key : keys) {
        ASSERT_NE(nullptr, p);
        EXPECT_STREQ(key, p->name);
        EXPECT_EQ(PARAM_MODE_R, p->mode);
        p = param_list_next(p);
    }
    EXPECT_EQ(BIC95X_COMMAND_COUNT, dev->command_count);
    // The group is taken from the expected name and not from the model column. The row "Sorrelle
    // with Wrenfell" starts from model 2 and must still get the 42 snapshot parameters and the
    // texts of the other group.
    bool group2 = strcmp(c.model_name, "Sorrelle Ulmar") == 0;
    EXPECT_EQ(group2 ? 38 : 42, dev->snapshot_param_count);
    char *message = nullptr, *description = nullptr;
    // Code 239 has a different text in each group, so it shows which table the device was given.
    // In the second group the description is null, which EXPECT_STREQ accepts only against another
    // null; the caller frees both texts, and free() takes a null.
    ASSERT_EQ(DEVICE_OK,
              device_get_error_message(dev, ERROR_TYPE_LOCKOUT, 239, &message, &description));
    EXPECT_STREQ(group2 ? "HEX Door Temp Switch/MRHL" : "External MRHL outlet", message);
    EXPECT_STREQ(group2 ? nullptr : "Max external MRHL limit exceeded", description);
    free(message);
    free(description);
}

INSTANTIATE_TEST_SUITE_P(Device95x, Identify, ::testing::ValuesIn(id_cases),
                         kest_test::NameFromWhat());

TEST(Device95x, KeyParametersReadTheImage) {
    // Schema 5 is not recognized and identification falls back to version 0, yet the parameter
    // must go on showing the 5 that the register holds. The fallback chooses tables and does not
    // alter the value.
    Device d("28751 5\n");
    ASSERT_NE(nullptr, d.create());
    EXPECT_EQ("5", d.value("pr-pk-schema-version"));
    // Values are compared as JSON text, so strings carry their quotes while numbers such as the
    // size 1000 do not.
    EXPECT_EQ("\"Tarnel\"", d.value("pr-product-model"));
    EXPECT_EQ("\"Production 1\"", d.value("pr-product-generation"));
    EXPECT_EQ("1000", d.value("pr-size"));
    EXPECT_EQ("\"TW95X-000000000001\"", d.value("pr-serial-number"));
    EXPECT_EQ("\"2406\"", d.value("pr-serial-number-date-code"));
    param_t *model = param_list_find(d.dev()->params, "pr-product-model");
    ASSERT_NE(nullptr, model);
    EXPECT_EQ(28672u, model->register_address);
}

TEST(Device95x, TextsAndTables) {
    Device d;
    device_t *dev = d.create();
    ASSERT_NE(nullptr, dev);
    int lockouts = 0;
    // A code without a text is no error: the call returns DEVICE_OK and the message stays null, so
    // the sum counts just the codes that have a text. The null passed for the description shows
    // that a caller may leave it out.
    for (int code = 0; code < 256; code++) {
        char *m = nullptr;
        ASSERT_EQ(DEVICE_OK, device_get_error_message(dev, ERROR_TYPE_LOCKOUT, code, &m, nullptr));
        lockouts += m != nullptr;
        free(m);
    }
    EXPECT_EQ(BIC95X_LOCKOUT_TEXT_COUNT, lockouts);
    // Block reasons have a text but no description, so desc must come back null for each row of
    // the table.
    for (const bic95x_block_reason_t &row : bic95x_block_reasons) {
        char *m = nullptr, *desc = nullptr;
        ASSERT_EQ(DEVICE_OK, device_get_error_message(dev, ERROR_TYPE_BLOCK, row.code, &m, &desc));
        EXPECT_STREQ(row.text, m);
        EXPECT_EQ(nullptr, desc);
        free(m);
        free(desc);
    }
    EXPECT_EQ(8, dev->fast_range_count);
    EXPECT_EQ(31, dev->slow_range_count);
    EXPECT_EQ(3146u, dev->lockout_code_history_range->first);
    EXPECT_EQ(3764u, dev->date_history_range->last);
    EXPECT_EQ(1u, dev->snapshot_period_s);
    EXPECT_EQ(180u, dev->snapshot_window_s);
    EXPECT_EQ(10u, dev->event_snapshot_count);
    // The family leaves this hook unset.
    EXPECT_EQ(nullptr, dev->post_first_load);
    // Every snapshot name that the list has is a parameter of it.
    EXPECT_NE(nullptr, param_list_find(dev->params, "outlet-temperature"));
}

// The hooks by which service mode and the program's stop reach the family:
// service mode is blocked while the controller's commissioning state
// "cf-commiss-state-bc" (register 224) is other than 0, "None" (the
// simulated controller enters state 3 on the commissioning demand 10, 10
// on 20, and leaves on 0); the shutdown ends a running commissioning demand
// timer.
// Each model group's device holds the lockout and block texts written out
// in tests/data/expected_texts.tsv; the block texts are also the
// "block-reason" texts.
TEST(Device95x, LockoutAndBlockTextsOfEachGroup) {
    // Both groups share one set of block texts, so it is loaded once outside the loop, while the
    // lockout texts are loaded per group under "group-1" and "group-2".
    const familytexts::Texts block = familytexts::expected(KEST_EXPECTED_TEXTS, "block");
    for (int model : {1, 2}) {
        SCOPED_TRACE(model);
        Device d("", model);
        device_t *dev = d.create();
        ASSERT_NE(nullptr, dev);
        EXPECT_EQ(familytexts::differences(
                      familytexts::expected(KEST_EXPECTED_TEXTS, "group-" + std::to_string(model)),
                      familytexts::held(dev, ERROR_TYPE_LOCKOUT)),
                  std::vector<std::string>{});
        EXPECT_EQ(familytexts::differences(block, familytexts::held(dev, ERROR_TYPE_BLOCK)),
                  std::vector<std::string>{});
    }
    familytexts::Texts reasons;
    // The range runs past 0 to 255 on both sides on purpose. A lookup that returned a text for -1
    // or 299 would add an entry that the expected set lacks, and the comparison would report it.
    for (int code = -1; code < 300; code++) {
        const char *text = bic95x_block_reason_text(code);
        if (text != nullptr) reasons[code] = {text};
    }
    EXPECT_EQ(familytexts::differences(block, reasons), std::vector<std::string>{});
}

// The three rows run in sequence on one device, since each demand moves the simulated controller
// on from the state the row before left.
TEST(Device95x, HooksFollowCommissioningAndStopTheDemandTimer) {
    Device d;
    device_t *dev = d.create();
    ASSERT_NE(nullptr, dev);
    ASSERT_NE(nullptr, dev->blocks_service_mode);
    param_t *state = param_list_find(dev->params, "cf-commiss-state-bc");
    ASSERT_NE(nullptr, state);
    EXPECT_FALSE(dev->blocks_service_mode(dev));
    const struct {
        uint16_t demand;
        const char *state;
        bool blocks;
    } rows[] = {{10, "\"FirstIgnition\"", true},
                {20, "\"CommissioningEnd\"", true},
                {0, "\"None\"", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.demand);
        ASSERT_EQ(BIC_OK, bic_write_register_normal(d.bic(), 1064, row.demand));
        // The order matters: the demand changes the controller's state, this load fetches register
        // 224 again, and param_load then turns it into the parameter's value. Without the fetch
        // the parameter would be filled from the older reading.
        ASSERT_EQ(BIC_OK, bic_load_range_normal(d.bic(), 224, 224));
        ASSERT_EQ(PARAM_ERR_NONE, param_load(state, dev));
        EXPECT_EQ(row.state, bic95xtest::json_value(state));
        EXPECT_EQ(row.blocks, dev->blocks_service_mode(dev));
    }

    ASSERT_NE(nullptr, dev->shutdown);
    // The demand functions take no device, so the running timer is state of the process and not of
    // this device. The shutdown must leave it stopped with the demand back at 0, or later tests
    // would start with a running demand.
    ASSERT_EQ(DEVICE_OK, commission_start(dev));
    EXPECT_TRUE(bic95x_commissioning_demand_running());
    dev->shutdown(dev);
    EXPECT_FALSE(bic95x_commissioning_demand_running());
    EXPECT_EQ(0, bic95x_commissioning_demand());
}

TEST(Device95x, UnreadableKeyIsNo95x) {
    devtest::LogCapture log;
    // The simulated controller refuses the whole key range, so the family's factory is called
    // directly: it must return null, and no device is left to free.
    devtest::QrzRig rig({"--exception", "28672-28751:2"}, 1000, "95x");
    device_t *dev = try_create_95x_device(rig.bic());
    EXPECT_EQ(nullptr, dev);
    EXPECT_EQ(1, log.count(LOG_ERR,
                           "try_create_95x_device: Error reading personality key schema version, "
                           "probably not a 95x device"));
    // Both lines are expected: the schema reader reports the failed read, and the factory then
    // reports what it concludes from it.
    EXPECT_EQ(1, log.count(LOG_ERR,
                           "get_pk_schema_version_number: Could not load/read 95x Personality Key "
                           "Register Schema Version Number"));
}

TEST(Device95x, KeyParametersAboveSchema2AreRefused) {
    param_list_t list = param_list_init();
    // A refused schema must leave the list untouched, not half filled, which the count of 0 shows.
    // The same list is then used for the valid schema 1.
    EXPECT_EQ(PARAM_ERR_INVALID_ARG, add_95x_pk_params(3, &list));
    EXPECT_EQ(PARAM_ERR_INVALID_ARG, add_95x_pk_params(13, &list));
    EXPECT_EQ(0u, param_list_count(list));
    ASSERT_EQ(PARAM_ERR_NONE, add_95x_pk_params(1, &list));
    // These are the nine parameters that the identification test expects at the head of a device's
    // list.
    EXPECT_EQ(9u, param_list_count(list));
    param_list_free(&list);
}

// ---- Write hook ------------------------------------------------------------------------------

struct Item {
    const char *name;
    const char *text;  // nullptr: a float item
    // Not read when the text is set, which is why the text rows carry a plain 0.
    float number;
};

// Builds the set in the form the write hook takes: an array of pointers to items that ends with a
// null pointer. The caller owns it and releases it with set_list_free.
param_value_model_t **set_list(const std::vector<Item> &items) {
    // One slot more than there are items, and calloc zeroes it, so two items give three pointers
    // with the last one null. That null is the end mark, since the set is passed without a length.
    auto **set = static_cast<param_value_model_t **>(calloc(items.size() + 1, sizeof(void *)));
    for (size_t i = 0; i < items.size(); i++) {
        auto *item = static_cast<param_value_model_t *>(calloc(1, sizeof(param_value_model_t)));
        // Name and text are heap copies, so the set does not depend on the case row and holds no
        // pointer to a string literal.
        item->name = strdup(items[i].name);
        if (items[i].text != nullptr) {
            item->value_type = VALUE_TYPE_STRING;
            item->value.string_value = strdup(items[i].text);
        } else {
            item->value_type = VALUE_TYPE_FLOAT;
            item->value.float_value = items[i].number;
        }
        set[i] = item;
    }
    return set;
}

// Copies a pattern into the form in which a recorded frame holds its words, so that expected and
// sent frames compare directly. The pattern must not be null, and a full BIC95X_PUMP_WORDS words
// are taken from it.
std::vector<uint16_t> words(const bic95x_pump_pattern_t *p) {
    return std::vector<uint16_t>(p->words, p->words + BIC95X_PUMP_WORDS);
}

// The boiler pump's registers 5698 to 5706 holding the off pattern. The match is exact: with
// 0x001D in 5703 in place of 0x001C the mode reads as "Custom" in PumpModesReadThePatterns. It
// lives as long as the program, so the case table can keep its c_str() pointer.
const std::string off_pump =
    "5698 0\n5699 0\n5700 0\n5701 0\n5702 0\n5703 0x001C\n5704 0\n"
    "5705 0\n5706 0\n";

struct WriteCase {
    const char *what;
    const char *map;
    std::vector<Item> items;
    device_error_t result;
    // The expected frames in the order sent, each with its first register and its words. Empty
    // means that nothing may reach the controller.
    std::vector<Write> writes;
    const char *line;  // an error line of the refusal
};

// The rows fix the order in which one set is sent, whatever order its items have: hw-type goes
// first (5312, then the mask 5553), the boiler pump block from 5698 next, the system pump block
// from 5707 last. A change of hw-type sends the boiler pump block too, even if the set does not
// name it. Bit 0 of 5553 is the zone bit: "Normal" turns 0x0003 into 2 and keeps bit 1. The tank
// setpoint 60.0 is sent as 120.
const std::vector<WriteCase> &write_cases() {
    static const std::vector<WriteCase> cases = {
        {"zone-off mode needs the zone",
         "",
         {{"system-pump-mode", "On Demand - HW Zone Off", 0}},
         DEVICE_ERR_INVALID_ARG,
         {},
         "validate_system_pump_mode: Setting system-pump-mode to 'On Demand - HW Zone Off' "
         "requires that hw-type be set to 'Zone'"},
        {"zone first makes it valid",
         "",
         {{"hw-type", "Zone", 0}, {"system-pump-mode", "On Demand - HW Zone Off", 0}},
         DEVICE_OK,
         {{5312, {2}},
          {5553, {1}},
          {5698, words(bic95x_boiler_pump_pattern(2))},
          {5707, words(bic95x_system_pump_pattern(3))}},
         nullptr},
        {"hw-type is written before the boiler pump",
         "",
         {{"boiler-pump-mode", "On No Changes", 0}, {"hw-type", "Zone", 0}},
         DEVICE_OK,
         {{5312, {2}}, {5553, {1}}, {5698, words(bic95x_boiler_pump_pattern(2))}},
         nullptr},
        {"pump off: the boiler pump follows the new fallback",
         off_pump.c_str(),
         {{"hw-type", "Zone", 0}, {"boiler-pump-mode", "On No Changes", 0}},
         DEVICE_OK,
         {{5312, {2}}, {5553, {1}}, {5698, words(bic95x_boiler_pump_pattern(2))}},
         nullptr},
        {"boiler pump off",
         "",
         {{"boiler-pump-mode", "Off", 0}},
         DEVICE_OK,
         {{5698, words(bic95x_boiler_pump_pattern(0))}},
         nullptr},
        {"normal clears the zone bit",
         "5312 2\n5553 0x0003\n",
         {{"hw-type", "Normal", 0}},
         DEVICE_OK,
         {{5312, {0}}, {5553, {2}}, {5698, words(bic95x_boiler_pump_pattern(1))}},
         nullptr},
        {"boiler pump needs a known hw-type",
         "5312 1\n",
         {{"boiler-pump-mode", "On No Changes", 0}},
         DEVICE_ERR_INVALID_ARG,
         {},
         "validate_boiler_pump_mode: Setting boiler-pump-mode to 'On No Changes' requires that "
         "hw-type be set to 'Normal' or 'Zone'"},
        {"normal needs a plain system pump",
         "5712 7\n",
         {{"hw-type", "Normal", 0}},
         DEVICE_ERR_INVALID_ARG,
         {},
         "validate_hw_type: Setting hw-type to 'Normal' requires that system-pump-mode be set to "
         "'Always Off', 'On Demand', or 'Always On'."},
        {"zone with a custom system pump",
         "5712 7\n",
         {{"hw-type", "Zone", 0}},
         DEVICE_ERR_INVALID_ARG,
         {},
         "validate_hw_type: Setting hw-type to 'Zone' requires that system-pump-mode be set to "
         "something other than 'Custom'."},
        {"zone with a custom boiler pump",
         "5699 5\n",
         {{"hw-type", "Zone", 0}},
         DEVICE_ERR_INVALID_ARG,
         {},
         "validate_hw_type: Setting hw-type to 'Normal' or 'Zone' requires that boiler-pump-mode "
         "be set to 'Off' or 'On No Changes'."},
        {"unparsed pump text",
         "",
         {{"hw-type", "Zonal", 0}},
         DEVICE_ERR_INVALID_ARG,
         {},
         "get_new_or_current_hw_type: Invalid hw-type value: Zonal"},
        {"setpoint above its maximum",
         "28755 40\n28756 160\n5127 120\n5132 120\n",
         {{"sh-setpoint", nullptr, 85.0f}},
         DEVICE_ERR_PARAM,
         {},
         "bic95x_write_params: Error while fixing up parameter update order"},
        {"auto reset above manual reset",
         "4429 180\n4441 170\n",
         {{"auto-reset-high-limit", nullptr, 190.0f}, {"manual-reset-high-limit", nullptr, 185.0f}},
         DEVICE_ERR_PARAM,
         {},
         "bic95x_write_params: Error while fixing up parameter update order"},
        {"tank setpoint",
         "28767 20\n28768 160\n",
         {{"hw-tank-setpoint", nullptr, 60.0f}},
         DEVICE_OK,
         {{5364, {120}}},
         nullptr},
        {"unknown name",
         "",
         {{"no-such-parameter", nullptr, 1.0f}},
         DEVICE_ERR_MISSING_PARAM,
         {},
         "bic95x_write_params: Unrecognized parameter name: 'no-such-parameter'"},
    };
    return cases;
}

class WriteHook : public ::testing::TestWithParam<size_t> {};

TEST_P(WriteHook, FramesInOrderOrRefusal) {
    const WriteCase &c = write_cases()[GetParam()];
    devtest::LogCapture log;
    Device d(c.map);
    device_t *dev = d.create();
    ASSERT_NE(nullptr, dev);
    // Drops the requests made while the device was created, so that the frames compared below come
    // from the write alone.
    d.sim().clear_log();
    param_value_model_t **set = set_list(c.items);
    EXPECT_EQ(c.result, dev->write_params(set, dev));
    // The set still belongs to the caller after the hook returns, whether the write was done or
    // refused.
    set_list_free(set);
    // Compared for refused rows as well: a set is checked as a whole before its first frame, so a
    // refusal must leave no partial write behind.
    EXPECT_EQ(c.writes, d.writes());
    if (c.line != nullptr) {
        EXPECT_EQ(1, log.count(LOG_ERR, c.line)) << c.line;
    }
    // A refused combination logs twice: the validator's own line with the reason, then this
    // general one. The rows with other results are not held to the second line.
    if (c.result == DEVICE_ERR_INVALID_ARG) {
        EXPECT_EQ(1, log.count(LOG_ERR,
                               "bic95x_write_params: Error while validating parameter "
                               "combinations... aborting write"));
    }
}

// The indexes 0 to 14 cover the fifteen rows of write_cases(). The bound is a plain number, so it
// has to change together with the table: a row added without it is not run, and a row removed
// would make the last index run past the end.
INSTANTIATE_TEST_SUITE_P(Device95x, WriteHook, ::testing::Range<size_t>(0, 15),
                         [](const auto &info) {
                             return kest_test::case_name(write_cases()[info.param].what);
                         });

// The cascade mask's range failed in the first load: once the controller
// answers again the hot-water write merges into the mask it holds (bit 1
// kept); while it still refuses the register nothing is written.
TEST(Device95x, HwTypeMergesIntoTheMaskTheControllerHolds) {
    for (bool answers_again : {true, false}) {
        SCOPED_TRACE(answers_again ? "answers again" : "still refused");
        Device d("5312 2\n5553 0x0003\n");
        // Set before create(), so that the first load already fails for this register. The device
        // is still built, and create() is told to expect DEVICE_ERR_BIC.
        d.sim().control("exception 5553-5553 4");
        device_t *dev = d.create(DEVICE_ERR_BIC);
        ASSERT_NE(nullptr, dev);
        if (answers_again) d.sim().control("exception clear");
        d.sim().clear_log();
        param_value_model_t **set = set_list({{"hw-type", "Normal", 0}});
        device_error_t result = dev->write_params(set, dev);
        set_list_free(set);
        if (answers_again) {
            EXPECT_EQ(DEVICE_OK, result);
            // The mask sent is 2, which is the controller's 0x0003 with the zone bit cleared. Had
            // the write started from an empty mask in place of a fresh read, it would have sent 0
            // and lost bit 1.
            EXPECT_EQ((std::vector<Write>{
                          {5312, {0}}, {5553, {2}}, {5698, words(bic95x_boiler_pump_pattern(1))}}),
                      d.writes());
        } else {
            EXPECT_NE(DEVICE_OK, result);
            // Not even 5312 may be written, although it comes before the mask in the normal order.
            // Otherwise the hot-water type and the mask would disagree.
            EXPECT_EQ(std::vector<Write>{}, d.writes());
        }
    }
}

TEST(Device95x, PumpModesReadThePatterns) {
    // The modes are read from patterns that depend on one another. The last two rows hold the same
    // words in 5707 to 5715: with hot water "Normal" they read as "Custom", with "Zone" as "On
    // Demand - HW Zone On". In the second row an unknown boiler pump pattern makes hw-type
    // "Custom" as well.
    struct Case {
        const char *map;
        const char *boiler, *hw, *system;
    } cases[] = {
        {"", "On No Changes", "Normal", "On Demand"},
        {"5698 0\n5699 0\n5700 0\n5701 0\n5702 0\n5703 0x001D\n5704 0\n5705 0\n5706 0\n", "Custom",
         "Custom", "On Demand"},
        {"5707 1\n5708 0x03FE\n5709 0x0400\n5710 0x0FFF\n5711 0x101C\n5712 0\n5713 0\n5714 "
         "0x0FF2\n5715 0\n",
         "On No Changes", "Normal", "Custom"},
        {"5707 1\n5708 0x03FE\n5709 0x0400\n5710 0x0FFF\n5711 0x101C\n5712 0\n5713 0\n5714 "
         "0x0FF2\n5715 0\n"
         "5312 2\n5553 1\n5698 1\n5699 0x037E\n5700 0\n5701 0x1000\n5702 0x0FFE\n5703 0\n5704 "
         "0\n5705 2\n5706 0\n",
         "On No Changes", "Zone", "On Demand - HW Zone On"},
    };
    for (const Case &c : cases) {
        Device d(c.map);
        ASSERT_NE(nullptr, d.create());
        EXPECT_EQ(std::string("\"") + c.boiler + "\"", d.value("boiler-pump-mode")) << c.map;
        EXPECT_EQ(std::string("\"") + c.hw + "\"", d.value("hw-type")) << c.map;
        EXPECT_EQ(std::string("\"") + c.system + "\"", d.value("system-pump-mode")) << c.map;
    }
}

TEST(Device95x, PumpTextsParseAndFormat) {
    bic95x_system_pump_mode_t s;
    // Parsing ignores case and returns 0 on success; an unknown text or a null gives -1.
    EXPECT_EQ(0, parse_95x_system_pump_mode("on demand - hw zone off", &s));
    EXPECT_EQ(BIC95X_SYSTEM_PUMP_ON_DEMAND_HW_ZONE_OFF, s);
    EXPECT_EQ(-1, parse_95x_system_pump_mode("On Demand Variable", &s));
    EXPECT_EQ(-1, parse_95x_system_pump_mode(nullptr, &s));
    bic95x_boiler_pump_mode_t b;
    EXPECT_EQ(0, parse_95x_boiler_pump_mode("CUSTOM", &b));
    EXPECT_EQ(BIC95X_BOILER_PUMP_CUSTOM, b);
    EXPECT_STREQ("On No Changes", format_95x_boiler_pump_mode(2));
    // Formatting a number outside the table, 4 here or -1 below, gives "Unknown" and not a null,
    // so the result can be printed as it is.
    EXPECT_STREQ("Unknown", format_95x_boiler_pump_mode(4));
    EXPECT_STREQ("Unknown", format_95x_hw_type(-1));
    EXPECT_STREQ("Always On - HW Zone Off", format_95x_system_pump_mode(5));
    param_t *p = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, create_95x_hw_type_param("hw-type", &p));
    EXPECT_EQ(1, p->validate(p, "zone"));
    // "Custom" is a state that can be read but not set: validate returns 1 for an accepted text
    // and 0 for this one, just as for an unknown text.
    EXPECT_EQ(0, p->validate(p, "Custom"));
    EXPECT_EQ(0, p->validate(p, "Other"));
    param_free(&p);
}

// ---- Commands ----------------------------------------------------------------------------------

uint16_t cached(Device &d, uint32_t reg) {
    // Starts at a value the callers do not expect, so a failed read cannot pass for the 0 they
    // check for.
    uint16_t v = 0xFFFF;
    EXPECT_EQ(BIC_OK, bic_load_range_normal(d.bic(), reg, reg));
    EXPECT_EQ(BIC_OK, bic_read_register(d.bic(), reg, &v));
    return v;
}

TEST(Device95x, ResetLockoutWritesTheWordWhereALockoutIs) {
    const uint16_t word = bic95x_word_value(BIC95X_WORD_LOCKOUT_RESET, 2815);
    ASSERT_NE(0, word);
    struct Case {
        const char *map;
        std::vector<Write> writes;
    } cases[] = {
        {"2203 5\n1191 16\n1251 232\n", {{2815, {word}}}},
        {"155 3\n", {{767, {bic95x_word_value(BIC95X_WORD_LOCKOUT_RESET, 767)}}}},
        {"2203 5\n155 3\n", {{2815, {word}}, {767, {word}}}},
        {"", {}},
    };
    for (const Case &c : cases) {
        Device d(c.map);
        ASSERT_NE(nullptr, d.create());
        d.sim().clear_log();
        EXPECT_EQ(DEVICE_OK, device_run_command(d.dev(), "RESET-LOCKOUT", nullptr)) << c.map;
        EXPECT_EQ(c.writes, d.writes()) << c.map;
        EXPECT_EQ(0, cached(d, 2203)) << "the lockout ends";
        EXPECT_EQ(0, cached(d, 155));
    }
}

TEST(Device95x, O2ResetsPulseTheirRegisters) {
    Device d("2212 40\n2213 50\n2373 1\n2376 4\n");
    ASSERT_NE(nullptr, d.create());
    d.sim().clear_log();
    EXPECT_EQ(DEVICE_OK, device_run_command(d.dev(), "o2-sensor-life-reset", nullptr));
    EXPECT_EQ(DEVICE_OK, device_run_command(d.dev(), "o2-sensor-errors-reset", nullptr));
    // Each reset is a pulse, 1 and then 0 to the same register. Both writes are needed: the second
    // takes the request back, so that a later reset can raise it again.
    std::vector<Write> want = {{2572, {1}}, {2572, {0}}, {2580, {1}}, {2580, {0}}};
    EXPECT_EQ(want, d.writes());
    EXPECT_EQ(0, cached(d, 2212));
    EXPECT_EQ(0, cached(d, 2213));
    EXPECT_EQ(0, cached(d, 2376));
}

TEST(Device95x, O2ResetFailureIsABicError) {
    devtest::LogCapture log;
    Device d;
    ASSERT_NE(nullptr, d.create());
    d.sim().control("exception 2572-2572 4 6");
    EXPECT_EQ(DEVICE_ERR_BIC, device_run_command(d.dev(), "o2-sensor-life-reset", nullptr));
    // The message names the register in hexadecimal: 0A0C is 2560 + 12 = 2572, the register
    // refused above.
    EXPECT_EQ(1, log.count_containing("Failed to prime O2 sensor life reset register 0A0C, err=3"));
}

TEST(Device95x, ClearCountersResetsTheSevenCounters) {
    devtest::LogCapture log;
    // Three low bytes each, most significant first.
    Device d("3183 100\n3179 20\n3195 7\n3199 30\n3203 4\n");
    ASSERT_NE(nullptr, d.create());
    EXPECT_EQ("100", d.value("hours-power-over-50"));
    // Two of these counters are derived: 120 is the 100 of register 3183 plus the 20 of 3179, and
    // 26 is the 30 of 3199 less the 4 of 3203.
    EXPECT_EQ("120", d.value("running-hours"));
    EXPECT_EQ("26", d.value("ignition-success-count"));
    EXPECT_EQ(DEVICE_OK, device_run_command(d.dev(), "clear-counters", nullptr));
    d.pass();
    for (const char *name : bic95x_counter_params) EXPECT_EQ("0", d.value(name)) << name;
    // The reset does not touch the controller's own count: the total still shows 100 while the
    // resettable counter shows 0.
    EXPECT_EQ("100", d.value("hours-power-over-50-total"));
    // A missing counter is a warning only.
    ASSERT_EQ(PARAM_ERR_NONE, param_list_remove(&d.dev()->params, "power-hours"));
    log.clear();
    EXPECT_EQ(DEVICE_OK, device_run_command(d.dev(), "clear-counters", nullptr));
    EXPECT_EQ(
        1,
        log.count(
            LOG_WARNING,
            "bic95x_handle_clear_counters_cmd: Could not find parameter 'power-hours' to reset"));
    // A failed reset is reported after all were tried.
    local_store_t *ls = d.dev()->ls;
    // Resets need the local store, so taking it away makes each of them fail. The pointer is put
    // back right after the command, before the device is torn down.
    d.dev()->ls = nullptr;
    log.clear();
    EXPECT_EQ(DEVICE_ERR_PARAM, device_run_command(d.dev(), "clear-counters", nullptr));
    d.dev()->ls = ls;
    int failed = 0;
    for (const std::string &line : log.texts())
        failed +=
            line.rfind("bic95x_handle_clear_counters_cmd: Error resetting parameter '", 0) == 0;
    // Six and not seven, because "power-hours" was removed from the list above. A command that
    // stopped at its first failure would give 1.
    EXPECT_EQ(6, failed) << "every present counter was tried";
}

TEST(Device95x, BadOperatingPointGivesInvalidArgumentWithoutTraffic) {
    devtest::LogCapture log;
    Device d;
    ASSERT_NE(nullptr, d.create());
    struct Case {
        const char *json;  // nullptr: no parameters
        const char *shown;
    } cases[] = {
        {"{}", "{}"},
        {"{\"operatingPoint\":\"3\"}", "{\"operatingPoint\":\"3\"}"},
        {nullptr, "null"},
    };
    for (const Case &c : cases) {
        json_error_t error;
        json_t *params = c.json != nullptr ? json_loads(c.json, 0, &error) : nullptr;
        d.sim().clear_log();
        log.clear();
        EXPECT_EQ(DEVICE_ERR_INVALID_ARG,
                  device_run_command(d.dev(), "commissioning-spot-start", params));
        // The operating point is parsed before anything is sent, so bad input causes no request of
        // any kind, not even a read.
        EXPECT_EQ(0u, d.sim().requests().size());
        EXPECT_EQ(
            1, log.count_containing(std::string("Error parsing op pt from data '") + c.shown + "'"))
            << c.shown;
        // The command does not take over the parameters, so the test releases them; json_decref
        // accepts the null of the last row.
        json_decref(params);
    }
    // A long object is shown cut to 256 characters.
    std::string filler(300, 'a');
    json_t *long_params = json_pack("{s:s}", "note", filler.c_str());
    std::string shown = std::string("{\"note\":\"") + filler;
    // The opening {"note":" takes 9 characters, so 247 of the 300 letters remain. The closing
    // quote of the message follows directly, which shows that the cut falls at exactly 256.
    shown.resize(256);
    log.clear();
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG,
              device_run_command(d.dev(), "commissioning-spot-start", long_params));
    EXPECT_EQ(1, log.count_containing("Error parsing op pt from data '" + shown + "'"));
    json_decref(long_params);
}

TEST(Device95x, DateHooksReadAndSetTheControllersClock) {
    // From 752 on the registers hold second, minute, hour, day, month, two-digit year and weekday:
    // 0, 30, 8, 2, 3, 24, 6 is Saturday 2024-03-02, 08:30:00.
    Device d("752 0\n753 30\n754 8\n755 2\n756 3\n757 24\n758 6\n");
    ASSERT_NE(nullptr, d.create());
    iso_string text = nullptr;
    ASSERT_EQ(DEVICE_OK, d.dev()->get_date(d.dev(), &text));
    EXPECT_STREQ("2024-03-02T08:30:00Z", text);
    free(text);
    d.sim().clear_log();
    ASSERT_EQ(DEVICE_OK, d.dev()->set_date(d.dev(), "2024-06-01T12:00:00Z"));
    // The clock is set in a single frame of eight words, so the controller does not see a date
    // that is half old and half new. The weekday is worked out from the date: 1 June 2024 is a
    // Saturday, hence the 6 after the year 24.
    std::vector<Write> want = {{752, {0, 0, 12, 1, 6, 24, 6, 1}}};
    EXPECT_EQ(want, d.writes());
    // The register has room for a two-digit year, so 2101 is refused and not wrapped to 01. The
    // device returns the general DEVICE_ERR_PARAM and keeps the exact parameter error for
    // device_get_param_error.
    EXPECT_EQ(DEVICE_ERR_PARAM, d.dev()->set_date(d.dev(), "2101-06-01T12:00:00Z"));
    EXPECT_EQ(PARAM_ERR_LOOKUP, device_get_param_error(d.dev()));
    // Both hooks work through the "boiler-date" parameter, so without it they report a missing
    // parameter. The text freed above is not written by the failing call and must not be freed
    // again.
    ASSERT_EQ(PARAM_ERR_NONE, param_list_remove(&d.dev()->params, "boiler-date"));
    EXPECT_EQ(DEVICE_ERR_MISSING_PARAM, d.dev()->get_date(d.dev(), &text));
    EXPECT_EQ(DEVICE_ERR_MISSING_PARAM, d.dev()->set_date(d.dev(), "2024-06-01T12:00:00Z"));
}

}  // namespace
