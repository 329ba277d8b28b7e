// BIC 939 kinds and device, in process: register values of a plain map
// (with a model's sample Boiler ID) turned into parameter JSON, set lists
// turned into request frames, and each model's lockout and block texts,
// against bic-sim on a pty with a real SQLite store. The family's pauses
// are recorded, not slept.
#include "bic939_kinds.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "bic939.h"
#include "bic939_product.h"
#include "device_test_support.h"
#include "events.h"
#include "family_frames_support.h"
#include "family_pause.h"
#include "family_texts_support.h"

namespace {

using kest_test::operator<<;  // case rows print as their `what`

// Guards pauses. A test must release it before it calls into the device, because record_pause
// takes the same non-recursive mutex and would otherwise block the calling thread for good.
std::mutex pauses_lock;
// Milliseconds asked for, in call order. It is a global because the pause hook receives only the
// duration and so has no way to reach the Device under test.
std::vector<unsigned> pauses;

// Stands in for the device's pause hook and returns at once, so an expected pause of 2000 or 3000
// ms costs the test no time.
void record_pause(unsigned ms) {
    std::lock_guard<std::mutex> hold(pauses_lock);
    pauses.push_back(ms);
}

// The map lines that make the plain profile a model's controller.
std::string identity(int model) {
    // Models 9 and 10 share one Boiler ID, so model 10 borrows the sample of 9. The top bit of
    // 0x100C tells them apart: it is clear for 10 and set for the other models.
    const char *id = bic939_sample_id(model == 10 ? 9 : model);
    // A model without a sample gives an empty ID string instead of a null pointer in the
    // concatenation. A case's own map lines follow these, so a case that sets 0x100C for model 1
    // repeats the 0x8000 bit, as in 0x8080.
    return std::string("1 \"") + (id != nullptr ? id : "") + "\" hi\n" +
           (model == 10 ? "0x100C 0\n" : "0x100C 0x8000\n");
}

// A device of one model over a plain map, loaded once. The link waits up
// to 1 s for an answer, as sanitizer builds on a loaded machine are slow.
class Device {
  public:
    // Writes the identity lines and the case's map to a file, then starts the simulated controller
    // on it. No device exists until create() is called, which leaves a test room to send the
    // simulator a control command before the first load.
    Device(int model, const std::string &map)
        : map_path_(kestsim::write_map(dir_.path(), identity(model) + map)),
          rig_({"--slave", "28", "--map", map_path_}, 1000, "plain") {
        // The list outlives each Device, so pauses left by an earlier test are dropped here.
        std::lock_guard<std::mutex> hold(pauses_lock);
        pauses.clear();
    }
    // Creates the device and runs the full first load, whose result must be first_load. A test
    // that has the controller refuse a range passes DEVICE_ERR_BIC. A different result is recorded
    // as a failure but the device is still returned; null means that it could not be created.
    device_t *create(device_error_t first_load = DEVICE_OK) {
        device_t *dev = rig_.create();
        if (dev != nullptr) {
            // Set before the first load, so that a pause asked for during loading is recorded too.
            dev->pause = record_pause;
            EXPECT_EQ(first_load, device_load_parameters(dev, true, &stop_));
        }
        return dev;
    }
    // Serialises one parameter and returns its "value" member as a new reference, which the caller
    // releases. The result is a null pointer when the key is unknown, the text does not parse or
    // the member is missing; a parameter without a value gives a JSON null instead.
    json_t *value(const char *key) {
        param_t *p = param_list_find(rig_.dev()->params, key);
        EXPECT_NE(p, nullptr) << key;
        if (p == nullptr) return nullptr;
        char *text = param_to_json(p);
        json_error_t error;
        json_t *json = json_loads(text, 0, &error);
        free(text);
        // json_object_get only lends its result, so a reference is taken before the enclosing
        // object is released. Jansson accepts null in these calls, so text that failed to parse
        // passes through as null.
        json_t *v = json_incref(json_object_get(json, "value"));
        json_decref(json);
        return v;
    }
    kestsim::SimProcess &sim() { return rig_.sim(); }
    device_t *dev() { return rig_.dev(); }
    local_store_t *ls() { return rig_.ls(); }

  private:
    // The declaration order matters: the map path is built inside dir_, and rig_ is started with
    // that path. Members are destroyed in reverse, so the rig goes before the directory that holds
    // its map.
    devtest::TempDir dir_;
    std::string map_path_;
    devtest::QrzRig rig_;
    // The stop flag handed to create()'s load. It stays 0, so that load is never asked to stop
    // early.
    volatile sig_atomic_t stop_ = 0;
};

// ---- Register values -> JSON -----------------------------------------------------------

struct ValueCase {
    // Also the source of the generated test's name.
    const char *what;
    int model;
    // Lines added after the identity lines, each giving a start address and either a word or a
    // quoted string. An empty string leaves the model's plain profile as it is.
    const char *map;
    const char *key;
    const char *value;  // JSON text of the expected value
};

// Many registers pack two values. In 0x1101 = 0xE919 the high byte 0xE9 is lockout code 233 and
// the low byte is day 19 in BCD. Setback times are one byte: the top two bits count quarter hours
// and the rest is the hour in BCD, so 0x92 is 12:30, and on day 1 that makes 1440 + 750 = 2190
// minutes. The rows with dates expect the register's local time unchanged as UTC, so they need the
// process to run in the UTC zone.
const ValueCase value_cases[] = {
    {"signed tenths", 1, "0x1000 0xFF9C\n", "outlet-temperature", "-10.0"},
    {"difference", 1, "0x1000 100\n0x1001 50\n", "delta-temperature", "5.0"},
    {"full modulation", 1, "0x1007 65535\n", "modulation-master", "100.0"},
    {"half degrees", 1, "0x100A 80\n", "active-setpoint", "40.0"},
    {"offset after scale", 1, "0x4207 0\n", "outdoor-air-curve-shift", "-15.0"},
    {"status text", 1, "0x104E 0x0060\n0x1050 0x0D00\n", "boiler-status", "\"Running\""},
    {"blocked status", 1, "0x104E 0x0060\n0x1050 0x0200\n", "boiler-status", "\"Blocked\""},
    {"lock out status", 1, "0x104E 0xE990\n", "boiler-status", "\"Lock Out\""},
    {"status out of range", 1, "0x104E 0x00F0\n", "boiler-status", "\"Unrecognized\""},
    {"status nibble", 1, "0x104E 0x0060\n", "boiler-status-raw", "6"},
    {"lockout code", 1, "0x104E 0xE990\n", "lockout-code", "233"},
    {"no lockout outside lock out", 1, "0x104E 0xE960\n", "lockout-code", "0"},
    {"dual-burner text", 1, "0x104E 0xEC90\n", "lockout-reason", "\"APS Open 2\""},
    {"Brannic text", 8, "0x104E 0xEC90\n", "lockout-reason", "\"Flue Damper Switch Open\""},
    {"Ebbrin text", 3, "0x104E 0x8C90\n", "lockout-reason",
     "\"Blower Proving Switch Closed 1/Proof Of Closure Switch Closed\""},
    {"single-burner text", 7, "0x104E 0x8B90\n", "lockout-reason",
     "\"Air damper switch not open\""},
    {"base text", 5, "0x104E 0xF390\n", "lockout-reason", "\"Transition gas valve/relay failure\""},
    {"unknown lockout", 1, "0x104E 0x0190\n", "lockout-reason", "\"Unknown lockout: 1\""},
    {"no lockout", 1, "0x104E 0x0060\n", "lockout-reason", "\"No Lockout\""},
    {"block text", 1, "0x1050 0x1D00\n", "block-reason", "\"Mains Frequency\""},
    {"demand lookup", 1, "0x100B 0x1600\n", "boiler-demand", "\"CH Active: BMS\""},
    {"lookup default", 1, "0x100B 0x6300\n", "boiler-demand", "\"Unrecognized\""},
    {"setting lookup", 1, "0x4232 0x0200\n", "system-pump-mode", "\"On Demand\""},
    {"setback on, day 0", 1, "0x1038 0x0046\n", "sh-setback-1-on", "375"},
    {"setback off, day 1", 1, "0x103E 0x9200\n", "sh-setback-2-off", "2190"},
    {"setback hours 24+", 1, "0x1031 0x0025\n", "hw-setback-1-on", "0"},
    {"boiler date", 1, "0x101E 0x0726\n0x101F 0x1219\n0x1020 0x0830\n", "boiler-date",
     "\"2026-12-19T08:30:00Z\""},
    {"history date", 1, "0x1100 0x2612\n0x1101 0xE919\n0x1102 0x0830\n", "error-1-date",
     "\"2026-12-19T08:30:00Z\""},
    {"history code", 1, "0x1101 0xE919\n", "error-1-code", "233"},
    {"history year clamp", 1, "0x1100 0x4501\n0x1101 0x0001\n0x1102 0x0000\n", "error-1-date",
     "\"2037-01-01T00:00:00Z\""},
    {"32-bit counter", 1, "0x1158 1\n0x1159 2\n", "hours-power-over-75", "65538"},
    {"power fraction", 1, "0x1159 300\n0x115B 100\n0x115D 100\n0x115F 500\n",
     "percent-power-over-75", "30.0"},
    {"attempts", 1, "0x1161 10\n0x1163 5\n", "ignition-attempt-count-total", "15"},
    {"member capacity", 1, "0x1068 0xD200\n", "cascade-leader-capacity", "1000000"},
    {"condensing from 128", 1, "0x1068 0x00D2\n", "cascade-member-condensing-1", "\"Condensing\""},
    {"non-condensing", 1, "0x1068 0x0052\n", "cascade-member-condensing-1", "\"Non-Condensing\""},
    {"fixed capacity", 1, "0x1068 0x00FE\n", "cascade-member-capacity-1", "6000000"},
    {"cascade total", 1, "0x1068 0xD2FE\n0x106C 0x0101\n", "cascade-total-power", "7000000.0"},
    {"cascade current", 1, "0x1068 0xD2FE\n0x106C 0x0101\n0x1060 0xC8C8\n", "cascade-current-power",
     "100.0"},
    {"cascade current weighted", 1, "0x1068 0xD2D2\n0x106C 0x0101\n0x1060 0xC800\n",
     "cascade-current-power", "50.0"},
    {"inactive members", 1, "0x1068 0xD200\n0x1060 0xC800\n", "cascade-current-power", "0.0"},
    {"actual setpoint", 1, "0x1054 0x0001\n0x100A 0x0078\n", "actual-setpoint", "60.0"},
    {"frost setpoint", 1, "0x1054 0x0007\n0x4211 0x8000\n", "actual-setpoint", "0.0"},
    {"setpoint source", 1, "0x1054 0x0003\n", "modulating-setpoint", "\"HW Tank Setpoint\""},
    {"active setback", 1, "0x100C 0x8080\n", "active-setback", "\"sh\""},
    {"both setbacks", 1, "0x100C 0x8080\n0x100D 0x0400\n", "active-setback", "\"both\""},
    {"installer name", 1, "0x1205 \"ACME HEATING\" hi\n", "installer-name", "\"ACME HEATING\""},
    {"installer phone from the controller", 1, "0x1200 \"5550100\" hi\n", "installer-phone-number",
     "\"5550100\""},
    {"pair offset", 8, "0x422F 0x0006\n0x4230 0x1000\n", "hw-boiler-offset", "3.0"},
    {"pair differential", 8, "0x422F 0x0006\n0x4230 0x1000\n", "hw-boiler-differential", "5.0"},
    {"synced tank", 10, "0x4212 0x0800\n", "hw-tank-offset", "4.0"},
    {"burner modulation", 1, "0x1041 0x8100\n0x1014 1500\n0x101A 3000\n", "modulation-lower-burner",
     "50.0"},
    {"water heater bit", 10, "", "is-water-heater", "true"},
    {"not a water heater", 9, "", "is-water-heater", "false"},
    {"sensor never posted", 1, "", "sorvel-connected", "false"},
    {"bit text", 1, "0x100D 0x0100\n", "ignition-type", "\"high-voltage\""},
    {"redundant leader", 1, "0x4236 0x0097\n", "redundant-leader", "true"},
    {"boiler enable", 1, "0x104F 0x0001\n", "boiler-enable", "true"},
};

// Runs each row on a fresh device. Some values combine registers: for model 8, 0x422F = 0x0006
// gives an offset of 6 * 0.5 = 3.0, and 0x4230 = 0x1000 holds the sum 16 * 0.5 = 8.0, so the
// differential is 8.0 - 3.0 = 5.0. The power fraction is 300 / (300 + 100 + 100 + 500) = 30 %.
class Values : public ::testing::TestWithParam<ValueCase> {};

TEST_P(Values, RegisterValueToJson) {
    const ValueCase &c = GetParam();
    Device d(c.model, c.map);
    ASSERT_NE(d.create(), nullptr);
    json_t *got = d.value(c.key);
    json_error_t error;
    // The expected texts are bare scalars such as -10.0 or "Running", which Jansson refuses to
    // decode without JSON_DECODE_ANY.
    json_t *want = json_loads(c.value, JSON_DECODE_ANY, &error);
    ASSERT_NE(want, nullptr) << c.value;
    ASSERT_NE(got, nullptr);
    // json_equal treats an integer and a real as different even when their values match, so
    // numbers take their own branch. The tolerance there also absorbs floating-point rounding.
    if (json_is_number(want)) {
        ASSERT_TRUE(json_is_number(got)) << json_dumps(got, JSON_ENCODE_ANY);
        EXPECT_NEAR(json_number_value(got), json_number_value(want), 1e-3);
    } else {
        EXPECT_TRUE(json_equal(got, want)) << json_dumps(got, JSON_ENCODE_ANY);
    }
    json_decref(got);
    json_decref(want);
}

INSTANTIATE_TEST_SUITE_P(Table, Values, ::testing::ValuesIn(value_cases),
                         kest_test::NameFromWhat());

TEST(Identify, ModelsAndTheirTables) {
    struct Case {
        int model;
        int slow_ranges;
        int commands;
        int lockout_texts;
    };
    // Models 8, 10 and 11 take the full tables, 53 slow ranges and 18 commands. The other models
    // listed stop at the common rows, 49 and 17, which leaves out the flue-gradient block and its
    // command.
    const Case cases[] = {
        {1, 49, 17, 82}, {3, 49, 17, 82}, {5, 49, 17, 62},  {7, 49, 17, 69},
        {8, 53, 18, 55}, {9, 49, 17, 62}, {10, 53, 18, 55}, {11, 53, 18, 55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        Device d(c.model, "");
        device_t *dev = d.create();
        ASSERT_NE(dev, nullptr);
        EXPECT_STREQ(dev->model_name, bic939_model_name(c.model));
        EXPECT_EQ(dev->slow_range_count, c.slow_ranges);
        EXPECT_EQ(dev->command_count, c.commands);
        // HASH_COUNT gives an unsigned number, hence the cast for comparison with the int in the
        // table.
        EXPECT_EQ((int)HASH_COUNT(dev->error_messages[ERROR_TYPE_LOCKOUT]), c.lockout_texts);
        EXPECT_EQ((int)HASH_COUNT(dev->error_messages[ERROR_TYPE_BLOCK]), 19);
        EXPECT_EQ(dev->fast_range_count, 7);
        EXPECT_EQ(dev->snapshot_param_count, 44);
    }
}

// Every model holds the lockout texts of its set and the block texts, as
// written out in tests/data/expected_texts.tsv.
TEST(Identify, EveryModelHoldsTheTextsOfItsSet) {
    struct Case {
        int model;
        const char *set;
    };
    // Covers the eleven models. Counts alone cannot tell every set apart: models 1 and 3 both hold
    // 82 lockout texts, yet model 3 has its own set with different wording for some codes.
    const Case cases[] = {
        {1, "dual-burner"}, {2, "dual-burner"}, {3, "dual-burner-ebbrin"}, {4, "single-burner"},
        {5, "base"},        {6, "base"},        {7, "single-burner"},      {8, "brannic"},
        {9, "base"},        {10, "brannic"},    {11, "brannic"},
    };
    // Read once, outside the loop, because the models share one set of block texts.
    const familytexts::Texts block = familytexts::expected(KEST_EXPECTED_TEXTS, "block");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        Device d(c.model, "");
        device_t *dev = d.create();
        ASSERT_NE(dev, nullptr);
        // The comparison yields a list of mismatches, so a failure prints the codes or texts that
        // differ instead of a bare false.
        EXPECT_EQ(familytexts::differences(familytexts::expected(KEST_EXPECTED_TEXTS, c.set),
                                           familytexts::held(dev, ERROR_TYPE_LOCKOUT)),
                  std::vector<std::string>{});
        EXPECT_EQ(familytexts::differences(block, familytexts::held(dev, ERROR_TYPE_BLOCK)),
                  std::vector<std::string>{});
    }
}

// Guards the row order as well as the patterns. The first match wins, so a broad pattern placed
// above another model's row would claim that row's sample and return the wrong model.
TEST(Identify, EverySampleSelectsItsModel) {
    for (size_t i = 0; i < bic939_id_row_count; i++) {
        SCOPED_TRACE(bic939_id_rows[i].sample);
        EXPECT_EQ(match_939_boiler_id(bic939_id_rows[i].sample), bic939_id_rows[i].model);
        // A leading space must defeat the patterns, which shows that they match from the start of
        // the ID and not somewhere inside it.
        std::string prefixed = std::string(" ") + bic939_id_rows[i].sample;
        EXPECT_EQ(match_939_boiler_id(prefixed.c_str()), 0);
    }
    EXPECT_EQ(match_939_boiler_id(""), 0);
    EXPECT_EQ(match_939_boiler_id(nullptr), 0);
    // 0 and 12 are the nearest numbers outside the range 1 to 11, one at each end.
    EXPECT_STREQ(bic939_model_name(0), "Unknown model");
    EXPECT_STREQ(bic939_model_name(12), "Unknown model");
}

// ---- Set lists -> frames -------------------------------------------------------------------

using famtest::set_list;
using famtest::SetItem;

// Writes since the last clear as "addr=words".
std::vector<std::string> writes(const kestsim::SimProcess &sim) {
    // Turns each logged write into one line, so a three-word write at 0x4001 becomes
    // "4001=0626,1219,0830". Order is kept, which lets a test check the sequence of writes as well
    // as their content.
    std::vector<std::string> out;
    for (const kestsim::Request &r : sim.requests()) {
        // Modbus function 6 writes one register and 16 writes several; reads are skipped. A
        // one-word write looks the same in the result whichever function carried it.
        if (r.function != 6 && r.function != 16) continue;
        char part[16];
        snprintf(part, sizeof part, "%04X=", r.address);
        std::string line = part;
        for (size_t k = 0; k < r.data.size(); k++) {
            snprintf(part, sizeof part, k ? ",%04X" : "%04X", r.data[k]);
            line += part;
        }
        out.push_back(line);
    }
    return out;
}

// One write through device_write_params on model 1, with the result, the frames and the pauses it
// must produce. An empty frame list means that nothing may be sent, whether the item was refused,
// ignored or kept locally.
struct StoreCase {
    const char *what;
    const char *map;
    SetItem item;
    device_error_t result;
    std::vector<std::string> frames;
    std::vector<unsigned> pauses;
};

// In the BAS rows the value is written first, then a flag word at 0x4320 whose bit number is the
// register's offset: 0x4325 sets bit 5 (0x20), and with bit 0 already set in 0x105F the word is
// 0x0021. 2.26 V is 22.6 tenths, rounded to 23 = 0x17. The installer frame is 18 words, 5 for the
// phone number and 13 for the name, so writing the name has to resend the phone. The date frame
// opens with the weekday, 06 for Saturday.
const StoreCase store_cases[] = {
    {"date",
     "",
     {"boiler-date", VALUE_TYPE_STRING, 0, "2026-12-19T08:30:00Z"},
     DEVICE_OK,
     {"4001=0626,1219,0830"},
     {}},
    {"date after 2099",
     "",
     {"boiler-date", VALUE_TYPE_STRING, 0, "2100-01-01T00:00:00Z"},
     DEVICE_ERR_PARAM,
     {},
     {}},
    {"date before 2000",
     "",
     {"boiler-date", VALUE_TYPE_STRING, 0, "1999-12-31T23:00:00Z"},
     DEVICE_ERR_PARAM,
     {},
     {}},
    {"setback keeps the other days",
     "0x1038 0x1111\n0x103E 0x2222\n",
     {"sh-setback-2-on", VALUE_TYPE_INTEGER, 1440 + 8 * 60 + 45, nullptr},
     DEVICE_OK,
     {"4004=22C8,0000,0000,0000,0000,0000,1111"},
     {}},
    {"BAS sensor",
     "0x422E 0x0100\n0x105F 0x0001\n",
     {"bas-control-outdoor-temperature", VALUE_TYPE_FLOAT, -10.0, nullptr},
     DEVICE_OK,
     {"4325=FF9C", "4320=0021"},
     {}},
    {"BAS sensor rounds to nearest",
     "0x422E 0x0100\n",
     {"bas-control-bms-input-voltage", VALUE_TYPE_FLOAT, 2.26, nullptr},
     DEVICE_OK,
     {"4322=0017", "4320=0004"},
     {}},
    {"BAS off writes nothing",
     "0x422E 0x0000\n",
     {"bas-control-outdoor-temperature", VALUE_TYPE_FLOAT, 5.0, nullptr},
     DEVICE_OK,
     {},
     {}},
    {"thermostat false clears both",
     "0x422E 0x0100\n0x1022 0x0100\n0x1024 0x0004\n",
     {"bas-control-hw-thermostat", VALUE_TYPE_BOOLEAN, 0, nullptr},
     DEVICE_OK,
     {"4321=0000", "4320=0002"},
     {}},
    {"thermostat true keeps the other",
     "0x422E 0x0100\n0x1024 0x0004\n",
     {"bas-control-hw-thermostat", VALUE_TYPE_BOOLEAN, 1, nullptr},
     DEVICE_OK,
     {"4321=0011", "4320=0002"},
     {}},
    {"installer name keeps the phone",
     "0x1200 \"5550100\" hi\n",
     {"installer-name", VALUE_TYPE_STRING, 0, "ACME"},
     DEVICE_OK,
     {"4300=3535,3530,3130,3000,0000,4143,4D45,0000,0000,0000,0000,0000,0000,0000,0000,0000,"
      "0000,0000"},
     {2000}},
    {"local setting never stops the boiler",
     "",
     {"bas-name", VALUE_TYPE_STRING, 0, "Plant room"},
     DEVICE_OK,
     {},
     {}},
    {"installer phone goes to the store",
     "",
     {"installer-phone-number", VALUE_TYPE_STRING, 0, "5550199"},
     DEVICE_OK,
     {},
     {}},
};

class Stores : public ::testing::TestWithParam<StoreCase> {};

TEST_P(Stores, NoProgramItemFrames) {
    const StoreCase &c = GetParam();
    Device d(1, c.map);
    ASSERT_NE(d.create(), nullptr);
    // Drops the requests of the first load, so that only the frames of the write under test are
    // compared.
    d.sim().clear_log();
    {
        // Held only for this block. The write below may call record_pause, which needs the mutex.
        std::lock_guard<std::mutex> hold(pauses_lock);
        pauses.clear();
    }
    param_value_model_t **set = set_list({c.item});
    EXPECT_EQ(device_write_params(set, d.dev()), c.result);
    set_list_free(set);
    EXPECT_EQ(writes(d.sim()), c.frames);
    std::lock_guard<std::mutex> hold(pauses_lock);
    EXPECT_EQ(pauses, c.pauses);
}

INSTANTIATE_TEST_SUITE_P(Table, Stores, ::testing::ValuesIn(store_cases),
                         kest_test::NameFromWhat());

// A register a write is decided from (the BAS enable switch, the phone
// number merged into the installer name, a limit of the set-list checks)
// whose range failed in the first load: once the controller answers again
// the write reads it afresh and goes out as it would have; while the
// controller still refuses it, the write fails with nothing sent.
struct UnreadCase {
    // Rows mostly come in pairs with the same refused range and item: in one the refusal ends
    // before the write, in the other it goes on.
    const char *what;
    const char *map;
    // Covers the register that the decision rests on, which need not be the one written. For the
    // tank setpoint, 0x4213 itself is readable and only the limits in 0x4229-0x423C are refused.
    const char *refused;  // range the controller refuses during the first load
    bool answers_again;   // the refusal ends before the write
    SetItem item;
    device_error_t result;
    // Any other text is compared as it stands, in the "addr=words" form of writes().
    std::vector<std::string> frames;  // "OFF", "ON", "PROGRAM": the command words
};

// Turns the BAS switch on and supplies the tank setpoint with its limits. The low byte of 0x4233,
// 0xA0, is a maximum of 80.0 in half degrees, so 60.0 is accepted. It is sent as 0x78 in the low
// byte of 0x4213, where the high byte 0x12 is kept.
const char *const settings_map = "0x422E 0x0100\n0x4213 0x1200\n0x4233 0x5AA0\n";

const UnreadCase unread_cases[] = {
    {"BAS sensor after the switch is read again",
     settings_map,
     "0x4229-0x423C",
     true,
     {"bas-control-outdoor-temperature", VALUE_TYPE_FLOAT, -10.0, nullptr},
     DEVICE_OK,
     {"4325=FF9C", "4320=0020"}},
    {"BAS sensor with the switch unreadable",
     settings_map,
     "0x4229-0x423C",
     false,
     {"bas-control-outdoor-temperature", VALUE_TYPE_FLOAT, -10.0, nullptr},
     DEVICE_ERR_PARAM,
     {}},
    {"BAS sensor with the switch read again as off",
     "0x422E 0x0000\n",
     "0x4229-0x423C",
     true,
     {"bas-control-outdoor-temperature", VALUE_TYPE_FLOAT, -10.0, nullptr},
     DEVICE_OK,
     {}},
    {"installer name after the phone is read again",
     "0x1200 \"5550100\" hi\n",
     "0x1200-0x1205",
     true,
     {"installer-name", VALUE_TYPE_STRING, 0, "ACME"},
     DEVICE_OK,
     {"4300=3535,3530,3130,3000,0000,4143,4D45,0000,0000,0000,0000,0000,0000,0000,0000,0000,"
      "0000,0000"}},
    {"installer name with the phone unreadable",
     "0x1200 \"5550100\" hi\n",
     "0x1200-0x1205",
     false,
     {"installer-name", VALUE_TYPE_STRING, 0, "ACME"},
     DEVICE_ERR_PARAM,
     {}},
    {"tank setpoint checked against limits read again",
     settings_map,
     "0x4229-0x423C",
     true,
     {"hw-tank-setpoint", VALUE_TYPE_FLOAT, 60.0, nullptr},
     DEVICE_OK,
     {"OFF", "4213=1278", "PROGRAM", "ON"}},
    {"tank setpoint with its limits unreadable",
     settings_map,
     "0x4229-0x423C",
     false,
     {"hw-tank-setpoint", VALUE_TYPE_FLOAT, 60.0, nullptr},
     DEVICE_ERR_PARAM,
     {}},
};

class WritesFromUnread : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(WritesFromUnread, ReadAgainOrRefused) {
    const UnreadCase &c = GetParam();
    // The added lines make boiler-enable true and the status nibble 1. They are the starting state
    // for the rows that expect the boiler to be switched off and on again.
    Device d(1, std::string(c.map) + "0x104F 0x0001\n0x104E 0x0010\n");
    // Modbus exception 4 is the controller's own refusal, not a silent link. It is set before
    // create() so that the first load runs into it and ends with DEVICE_ERR_BIC.
    d.sim().control(std::string("exception ") + c.refused + " 4");
    ASSERT_NE(d.create(DEVICE_ERR_BIC), nullptr);
    // Has to come after the first load: ended any sooner, the range would have been read and the
    // case would no longer test an unread register.
    if (c.answers_again) d.sim().control("exception clear");
    d.sim().clear_log();
    param_value_model_t **set = set_list({c.item});
    EXPECT_EQ(device_write_params(set, d.dev()), c.result);
    set_list_free(set);
    std::vector<std::string> expected;
    for (const std::string &frame : c.frames) {
        // Resolves the symbolic frame names. OFF and ON go to the same register and differ only in
        // the value, which comes from the product table, so no command word is spelled out here.
        struct {
            const char *name;
            bic939_word_role_t id;
            uint32_t address;
        } const words[] = {{"OFF", BIC939_WORD_BOILER_OFF, 0x4020},
                           {"ON", BIC939_WORD_BOILER_ON, 0x4020},
                           {"PROGRAM", BIC939_WORD_PROGRAM_BOILER, 0x4100}};
        std::string text = frame;
        for (const auto &w : words) {
            if (frame != w.name) continue;
            char word[16];
            snprintf(word, sizeof word, "%04X=%04X", w.address, bic939_word(w.id)->value);
            text = word;
        }
        expected.push_back(text);
    }
    EXPECT_EQ(writes(d.sim()), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, WritesFromUnread, ::testing::ValuesIn(unread_cases),
                         kest_test::NameFromWhat());

// The same registers read: while the controller has never given them,
// the parameters over them have no value to serve (not the cache's 0);
// once a pass reads them their values are served.
TEST(Reads, RegistersNeverGivenServeNoValue) {
    Device d(1, std::string(settings_map) + "0x104F 0x0001\n0x104E 0x0010\n");
    d.sim().control("exception 0x4229-0x423C 4");
    device_t *dev = d.create(DEVICE_ERR_BIC);
    ASSERT_NE(dev, nullptr);
    // Both come from the refused range: the BAS switch at 0x422E and the tank maximum at 0x4233.
    for (const char *key : {"bas-enable", "hw-setpoint-max"}) {
        json_t *v = d.value(key);
        // True only for a JSON null. A null pointer from value(), as for a parameter that does not
        // exist, fails here too.
        EXPECT_TRUE(json_is_null(v)) << key;
        json_decref(v);
    }
    // The refusal of one range does not spoil the rest: this parameter lies outside it and must
    // already have its value.
    json_t *given = d.value("boiler-demand");
    EXPECT_FALSE(json_is_null(given)) << "a register the first load read";
    json_decref(given);

    d.sim().control("exception clear");
    volatile sig_atomic_t stop = 0;
    // A pass with false reads only a window of three slow ranges, so several are needed before the
    // refused one comes round. One pass per range is more than enough: 49 ranges take 17 windows.
    for (int pass = 0; pass <= dev->slow_range_count; pass++)
        ASSERT_EQ(device_load_parameters(dev, false, &stop), DEVICE_OK);
    json_t *enable = d.value("bas-enable");
    EXPECT_TRUE(json_is_true(enable));
    json_decref(enable);
    json_t *max = d.value("hw-setpoint-max");
    EXPECT_TRUE(json_is_number(max));
    EXPECT_DOUBLE_EQ(json_number_value(max), 0xA0 * 0.5);
    json_decref(max);
}

TEST(Stores, InstallerNameOfAtMost26Bytes) {
    Device d(1, "");
    ASSERT_NE(d.create(), nullptr);
    param_t *name = param_list_find(d.dev()->params, "installer-name");
    ASSERT_NE(name, nullptr);
    // validate answers 1 for accepted and 0 for refused. 26 bytes fill the 13 registers of the
    // name exactly, with no room left for a terminator.
    EXPECT_EQ(name->validate(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 1);
    EXPECT_EQ(name->validate(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1"), 0);
    // 13 two-byte characters are 26 bytes; one more is too many.
    std::string wide;
    // The two bytes are one accented letter in UTF-8. They show that the limit counts bytes: 14
    // such letters are only 14 characters but 28 bytes.
    for (int i = 0; i < 13; i++) wide += "\xC3\xA9";
    EXPECT_EQ(name->validate(name, wide.c_str()), 1);
    EXPECT_EQ(name->validate(name, (wide + "\xC3\xA9").c_str()), 0);
}

TEST(Stores, PairOffsetWritesOffsetAndSum) {
    // Old offset 3, offset + differential 8: a new offset of 5 writes 5 and 10,
    // both in one request, with the other bytes of the two registers kept.
    Device d(8, "0x422F 0x1E06\n0x4230 0x10C8\n");
    ASSERT_NE(d.create(), nullptr);
    param_t *offset = param_list_find(d.dev()->params, "hw-boiler-offset");
    ASSERT_NE(offset, nullptr);
    d.sim().clear_log();
    // Writes through the parameter itself, not through device_write_params, so the frames contain
    // no boiler-off, programming or boiler-on step.
    EXPECT_EQ(param_write_float(offset, d.dev(), 5.0f), PARAM_ERR_NONE);
    // In half degrees 5 is 0x0A, placed in the low byte of 0x422F beside the kept 0x1E, and 10 is
    // 0x14, placed in the high byte of 0x4230 beside the kept 0xC8. Had the sum stayed at 8, the
    // differential would have shrunk from 5 to 3.
    EXPECT_EQ(writes(d.sim()), std::vector<std::string>({"422F=1E0A,14C8"}));
    std::lock_guard<std::mutex> hold(pauses_lock);
    EXPECT_EQ(pauses, std::vector<unsigned>({2000}));
}

TEST(Stores, ProgrammedWritePausesAfterProgramming) {
    Device d(1, "0x4201 0x0014\n0x4202 0x5A00\n0x104F 0x0001\n0x104E 0x0010\n");
    ASSERT_NE(d.create(), nullptr);
    d.sim().clear_log();
    // 60.0 in half degrees is 120 = 0x78 and goes into the high byte of 0x4201. The low byte 0x14
    // belongs to another value and must come back unchanged.
    param_value_model_t **set = set_list({{"sh-setpoint", VALUE_TYPE_FLOAT, 60.0, nullptr}});
    EXPECT_EQ(device_write_params(set, d.dev()), DEVICE_OK);
    set_list_free(set);
    // The expected command words are looked up by role, so a change in the product table needs no
    // change here.
    const bic939_word_t *off = bic939_word(BIC939_WORD_BOILER_OFF);
    const bic939_word_t *on = bic939_word(BIC939_WORD_BOILER_ON);
    const bic939_word_t *program = bic939_word(BIC939_WORD_PROGRAM_BOILER);
    char off_text[16], on_text[16], program_text[16];
    snprintf(off_text, sizeof off_text, "4020=%04X", off->value);
    snprintf(on_text, sizeof on_text, "4020=%04X", on->value);
    snprintf(program_text, sizeof program_text, "4100=%04X", program->value);
    // The order is the point: boiler off, the setting, the programming command, boiler on.
    EXPECT_EQ(writes(d.sim()),
              std::vector<std::string>({off_text, "4201=7814", program_text, on_text}));
    std::lock_guard<std::mutex> hold(pauses_lock);
    // Shows that exactly one pause of 3000 ms was asked for. The list holds no frames, so it
    // cannot show between which two writes the pause fell.
    EXPECT_EQ(pauses, std::vector<unsigned>({3000}));
}

TEST(Dates, SummerTimeIsTheControllersLocalTime) {
    // Set before the device is created, so loading, reading and writing convert under the same
    // zone. The scope object limits the change to this test.
    kest_test::ScopedTimeZone zone("Europe/Berlin");
    // 08:30 local on Wednesday 1 July 2026 is 06:30 UTC (CEST).
    Device d(1,
             "0x101E 0x0326\n0x101F 0x0701\n0x1020 0x0830\n"
             "0x1100 0x2607\n0x1101 0x0001\n0x1102 0x0830\n");
    ASSERT_NE(d.create(), nullptr);
    // The two dates have different layouts. boiler-date starts with weekday and year (0x0326), the
    // history slot with year and month (0x2607), and both must subtract the two hours of summer
    // time.
    for (const char *key : {"boiler-date", "error-1-date"}) {
        json_t *v = d.value(key);
        EXPECT_STREQ(json_string_value(v), "2026-07-01T06:30:00Z") << key;
        json_decref(v);
    }
    d.sim().clear_log();
    // 22:15 UTC plus two hours crosses midnight, so the day and the weekday in the frame have to
    // move on as well as the time.
    param_value_model_t **set =
        set_list({{"boiler-date", VALUE_TYPE_STRING, 0, "2026-07-01T22:15:00Z"}});
    EXPECT_EQ(device_write_params(set, d.dev()), DEVICE_OK);
    set_list_free(set);
    // 00:15 local on Thursday 2 July.
    EXPECT_EQ(writes(d.sim()), std::vector<std::string>({"4001=0426,0702,0015"}));
}

TEST(Pass, SevenFastRangesAndAWindowOfThreeSlowOnes) {
    // One model with the common slow ranges and one with the full table. Both must start with the
    // same first three rows.
    for (int model : {1, 8}) {
        SCOPED_TRACE(model);
        Device d(model, "");
        device_t *dev = d.create();
        ASSERT_NE(dev, nullptr);
        d.sim().clear_log();
        volatile sig_atomic_t stop = 0;
        // Passing false asks for the periodic pass. The full load in create() must leave the
        // window at the first slow range.
        ASSERT_EQ(device_load_parameters(dev, false, &stop), DEVICE_OK);
        std::vector<std::pair<unsigned, unsigned>> got = devtest::reads(d.sim());
        std::vector<std::pair<unsigned, unsigned>> want;
        // last is inclusive, so the number of registers is the difference plus one.
        for (const address_range_t &r : bic939_fast_ranges)
            want.emplace_back(r.first, r.last - r.first + 1);
        for (int i = 0; i < 3; i++)
            want.emplace_back(bic939_slow_ranges[i].first,
                              bic939_slow_ranges[i].last - bic939_slow_ranges[i].first + 1);
        EXPECT_EQ(got, want);
    }
}

TEST(Commands, NamesInOrderAndTheirWords) {
    Device d(8, "");
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    const char *names[] = {
        "reset-lockout",
        "clear-counters",
        "clear-error-history",
        "clear-block-history",
        "clear-service-notification",
        "service-mode-start",
        "service-mode-stop",
        "service-mode-increase-demand",
        "service-mode-decrease-demand",
        "service-mode-set-valve-1-high",
        "service-mode-set-valve-1-low",
        "service-mode-set-valve-2-high",
        "service-mode-set-valve-2-low",
        "service-mode-max-demand",
        "service-mode-min-demand",
        "service-mode-large-increase-demand",
        "service-mode-large-decrease-demand",
        "clear-flue-gradient",
    };
    ASSERT_EQ(dev->command_count, 18);
    // Compares by position, so a reordered table fails even when every name is still there.
    for (int i = 0; i < dev->command_count; i++) EXPECT_STREQ(dev->commands[i].name, names[i]);
    d.sim().clear_log();
    EXPECT_EQ(device_run_command(dev, "clear-flue-gradient", nullptr), DEVICE_OK);
    char frame[16];
    snprintf(frame, sizeof frame, "4026=%04X", bic939_word(BIC939_WORD_CLEAR_FLUE_GRADIENT)->value);
    EXPECT_EQ(writes(d.sim()), std::vector<std::string>({frame}));
}

TEST(Commands, ResetLockoutAnswersAfterThreeSeconds) {
    Device d(1, "");
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    d.sim().clear_log();
    // A steady clock does not jump when the system time is changed, so the lower bound below
    // holds.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device_run_command(dev, "reset-lockout", nullptr), DEVICE_OK);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // This wait takes real time. It does not go through the pause hook, where record_pause would
    // have returned at once, so the test itself lasts at least three seconds.
    EXPECT_GE(seconds, 3.0);
    char frame[16];
    snprintf(frame, sizeof frame, "4021=%04X", bic939_word(BIC939_WORD_RESET_LOCKOUT)->value);
    EXPECT_EQ(writes(d.sim()), std::vector<std::string>({frame}));
}

TEST(Commands, ClearErrorHistoryDeletesStoredEventsFirst) {
    Device d(1, "");
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    // The starting count is measured, not assumed to be zero, and the later checks are relative to
    // it.
    int32_t empty = 0;
    ASSERT_EQ(ls_get_event_count(d.ls(), &empty), LS_OK);
    event_t event = {};
    event.timestamp = strdup("2026-01-01T08:30:00Z");
    event.event_data_serialized = strdup("{\"event_type\":\"error\",\"code\":233}");
    ASSERT_EQ(ls_save_event(d.ls(), &event), LS_OK);
    // The test made these strings with strdup and still owns them after the save.
    free(event.timestamp);
    free(event.event_data_serialized);
    int32_t count = 0;
    ASSERT_EQ(ls_get_event_count(d.ls(), &count), LS_OK);
    EXPECT_EQ(count, empty + 1);
    d.sim().clear_log();
    EXPECT_EQ(device_run_command(dev, "clear-error-history", nullptr), DEVICE_OK);
    ASSERT_EQ(ls_get_event_count(d.ls(), &count), LS_OK);
    // Together with the frame check below, this shows that one command clears both places, the
    // local store and the controller. It does not show which was cleared first.
    EXPECT_EQ(count, empty);
    char frame[16];
    snprintf(frame, sizeof frame, "4023=%04X", bic939_word(BIC939_WORD_CLEAR_ERROR_HISTORY)->value);
    EXPECT_EQ(writes(d.sim()), std::vector<std::string>({frame}));
}

// ---- Fix-up ------------------------------------------------------------------------------

TEST(FixUp, FreezeProtectionOrder) {
    // Current: pump on 5, pump differential 5, burner on 3, burner differential 5.
    // Raw = (value + 64) / 0.5.
    const char *map = "0x4210 0x8A0A\n0x4211 0x860A\n";
    // Decoding the bytes with value = raw * 0.5 - 64: 0x8A is 138, so 69 - 64 = 5, and 0x86 is
    // 134, so 67 - 64 = 3. The differentials use plain half degrees, 0x0A = 5.
    Device d(1, map);
    ASSERT_NE(d.create(), nullptr);
    // Lowering the pump below the burner needs the burner lowered first.
    param_value_model_t **set =
        set_list({{"freeze-protection-pump-on", VALUE_TYPE_FLOAT, 1.0, nullptr},
                  {"freeze-protection-burner-on", VALUE_TYPE_FLOAT, 0.0, nullptr}});
    // Written as given, pump on 1 would meet the old burner on 3 and break burner <= pump. With
    // burner 0 first, each step keeps the rule: 0 <= 5, then 0 <= 1. The list is reordered in
    // place, which is why set itself is inspected next.
    EXPECT_EQ(bic939_fix_param_order(set, d.dev()), DEVICE_OK);
    EXPECT_STREQ(set[0]->name, "freeze-protection-burner-on");
    EXPECT_STREQ(set[1]->name, "freeze-protection-pump-on");
    set_list_free(set);
    // One name alone is never reordered or checked.
    set = set_list({{"freeze-protection-burner-on", VALUE_TYPE_FLOAT, 20.0, nullptr}});
    // 20 is well above the current pump value of 5, yet the call succeeds. The fix-up compares
    // only when both names are in the list.
    EXPECT_EQ(bic939_fix_param_order(set, d.dev()), DEVICE_OK);
    set_list_free(set);
    // No order keeps burner on <= pump on.
    set = set_list({{"freeze-protection-pump-on", VALUE_TYPE_FLOAT, 1.0, nullptr},
                    {"freeze-protection-burner-on", VALUE_TYPE_FLOAT, 2.0, nullptr}});
    // Here the final values themselves conflict, burner 2 above pump 1, so the list is refused
    // instead of being put in some order.
    EXPECT_EQ(bic939_fix_param_order(set, d.dev()), DEVICE_ERR_PARAM);
    set_list_free(set);
}

// ---- Events --------------------------------------------------------------------------------

TEST(Events, SerialisedWithTheirReasons) {
    Device d(1, "");
    ASSERT_NE(d.create(), nullptr);
    struct Case {
        event_type_t type;
        int code;
        const char *text;
    };
    // Each event type has one code with a text and one without. An unknown code still serialises
    // successfully, with a generic reason that leaves out the number, unlike the lockout-reason
    // parameter's "Unknown lockout: 1".
    const Case cases[] = {
        {EVENT_TYPE_ERROR, 233,
         "{\"event_type\":\"error\",\"code\":233,\"reason\":\"Flame fail ignition\"}"},
        {EVENT_TYPE_ERROR, 1, "{\"event_type\":\"error\",\"code\":1,\"reason\":\"Unknown error\"}"},
        {EVENT_TYPE_BLOCK, 21, "{\"event_type\":\"block\",\"code\":21,\"reason\":\"Boiler Off\"}"},
        {EVENT_TYPE_BLOCK, 3, "{\"event_type\":\"block\",\"code\":3,\"reason\":\"Unknown block\"}"},
    };
    for (const Case &c : cases) {
        event_data_t data = {c.type, c.code};
        event_t event = {};
        event.data = &data;
        EXPECT_EQ(bic939_serialize_event_data(d.dev(), &event), DEVICE_OK);
        EXPECT_STREQ(event.event_data_serialized, c.text);
        // The serialiser allocates this string and the caller frees it. The data member points at
        // a local variable and must not be freed.
        free(event.event_data_serialized);
    }
}

// A block event's reason is the text of its code in the events' own
// numbering (tests/data/expected_texts.tsv), "Unknown block" for any other.
TEST(Events, BlockReasonOfEveryCode) {
    Device d(1, "");
    ASSERT_NE(d.create(), nullptr);
    familytexts::Texts reasons;
    // Runs beyond 255, the largest code that fits the one-byte field of a history slot, so larger
    // codes are checked as well.
    for (int code = 0; code < 300; code++) {
        event_data_t data = {EVENT_TYPE_BLOCK, code};
        event_t event = {};
        event.data = &data;
        ASSERT_EQ(bic939_serialize_event_data(d.dev(), &event), DEVICE_OK);
        json_error_t error;
        json_t *json = json_loads(event.event_data_serialized, 0, &error);
        free(event.event_data_serialized);
        ASSERT_NE(json, nullptr) << code;
        const char *reason = json_string_value(json_object_get(json, "reason"));
        ASSERT_NE(reason, nullptr) << code;
        // Only codes with a real text are collected. The comparison then catches a missing text
        // and also a code that has one but should not. The reason belongs to json, so it is taken
        // over before json is released.
        if (strcmp(reason, "Unknown block") != 0) reasons[code] = {reason};
        json_decref(json);
    }
    EXPECT_EQ(familytexts::differences(familytexts::expected(KEST_EXPECTED_TEXTS, "event-block"),
                                       reasons),
              std::vector<std::string>{});
}

TEST(Events, NewHistorySlotRaisesThePendingFlag) {
    Device d(1, "0x1100 0x2612\n0x1101 0xE919\n0x1102 0x0830\n");
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    // The first load may have raised the flag for the slot already in the map, so it is reset to
    // start from a known state.
    dev->events_pending = false;
    volatile sig_atomic_t stop = 0;
    ASSERT_EQ(device_load_parameters(dev, true, &stop), DEVICE_OK);
    // Reading an unchanged slot again must not announce it a second time.
    EXPECT_FALSE(dev->events_pending);
    // Moves only the minute, from 08:30 to 08:31. The code and the day stay the same, so a changed
    // time alone has to count as a new entry.
    d.sim().control("set 0x1102 0x0831");
    ASSERT_EQ(device_load_parameters(dev, true, &stop), DEVICE_OK);
    EXPECT_TRUE(dev->events_pending);
    // Block slots do not announce events.
    dev->events_pending = false;
    // 0x111E lies in the block history. The same kind of change there must leave the flag down.
    d.sim().control("set 0x111E 0x2612");
    ASSERT_EQ(device_load_parameters(dev, true, &stop), DEVICE_OK);
    EXPECT_FALSE(dev->events_pending);
}

}  // namespace
