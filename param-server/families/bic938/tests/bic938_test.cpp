// BIC 938 family, in process: the built list and the rule tables against
// data/bic938_params.tsv; identification; register values of profile 938
// (with map changes) turned into parameter JSON; set lists turned into
// request frames; the lockout and block texts; the commands. Against
// bic-sim on a pty with a real SQLite store. The family's pauses are
// recorded, not slept.
#include "bic938.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bic938_kinds.h"
#include "bic938_product.h"
#include "device_test_support.h"
#include "family_frames_support.h"
#include "family_pause.h"
#include "family_texts_support.h"
#include "kestutil.h"

namespace {

using kest_test::operator<<;  // case rows print as their `what`

// Guards pauses. It is not recursive, so nobody may hold it across a call that can reach
// record_pause.
std::mutex pauses_lock;
// Pauses asked for, in milliseconds and in call order. It is global because dev->pause is a plain
// function that gets only the length and so has no way to tell which Device it belongs to.
std::vector<unsigned> pauses;

// Goes into dev->pause in place of a real wait: it notes the length and returns at once, so a
// write sequence with pauses of 5000 ms runs without delay and its pauses can still be compared.
void record_pause(unsigned ms) {
    std::lock_guard<std::mutex> hold(pauses_lock);
    pauses.push_back(ms);
}

// Hands out a copy made under the lock, so the caller can compare it without holding the lock.
std::vector<unsigned> recorded_pauses() {
    std::lock_guard<std::mutex> hold(pauses_lock);
    return pauses;
}

// A device over profile 938 (with optional map lines), loaded once.
class Device {
  public:
    // The members are built in the order they are declared: the directory, then the map file in
    // it, then the rig that gets the file's path. With no map the file holds just a newline, and
    // the simulator's own seeded values stand.
    explicit Device(const std::string &map = "", int model = 1)
        : map_path_(kestsim::write_map(dir_.path(), map + "\n")),
          rig_({"--model", std::to_string(model), "--map", map_path_}, 1000, "938") {
        // The list outlives a test, so pauses of an earlier Device would otherwise count in this
        // one.
        std::lock_guard<std::mutex> hold(pauses_lock);
        pauses.clear();
    }
    // Creates the device and runs the first full load, which must end with first_load. A load that
    // ends otherwise only marks the test as failed, and the device is still returned. That lets a
    // test pass DEVICE_ERR_BIC and go on with a partly loaded device. Null comes back when the rig
    // makes no device, so callers assert on it.
    device_t *create(device_error_t first_load = DEVICE_OK) {
        device_t *dev = rig_.create();
        if (dev != nullptr) {
            // Set before the load, so that a pause during the load is recorded too and not slept.
            dev->pause = record_pause;
            EXPECT_EQ(first_load, device_load_parameters(dev, true, &stop_));
        }
        return dev;
    }
    // Loads one parameter and returns the "value" member of its JSON as JSON text. Strings
    // therefore keep their quotes ("\"Running\""), while numbers and booleans come bare ("70.0",
    // "true"). An unknown key fails the test and gives an empty string, as does JSON without a
    // "value".
    std::string value(const char *key) {
        param_t *p = param_list_find(rig_.dev()->params, key);
        EXPECT_NE(p, nullptr) << key;
        if (p == nullptr) return "";
        param_load(p, rig_.dev());
        char *text = param_to_json(p);
        json_error_t error;
        json_t *json = json_loads(text, 0, &error);
        free(text);
        // JSON_ENCODE_ANY is needed because the value is mostly a bare number, boolean or string,
        // not an object or array. Six significant digits hide float noise, and jansson still
        // writes a whole real as "70.0", which tells it from an integer.
        char *v =
            json_dumps(json_object_get(json, "value"), JSON_ENCODE_ANY | JSON_REAL_PRECISION(6));
        std::string out = v != nullptr ? v : "";
        free(v);
        // json_object_get only borrows the member, so dropping the parent releases both. The
        // dumped text was a separate allocation, freed above.
        json_decref(json);
        return out;
    }
    kestsim::SimProcess &sim() { return rig_.sim(); }
    device_t *dev() { return rig_.dev(); }

  private:
    // Must stay ahead of map_path_ and rig_: both depend on it while being built, and destruction
    // runs the other way, so the rig goes before the directory that holds its map.
    devtest::TempDir dir_;
    std::string map_path_;
    devtest::QrzRig rig_;
    // Stop flag that the load receives by address. Nothing here sets it, so no load is asked to
    // stop early.
    volatile sig_atomic_t stop_ = 0;
};

// ---- The list and the rules against the data file -------------------------------------

std::vector<std::vector<std::string>> data_rows() {
    // Splits the "row" lines of the data file at tabs and skips all others. Field 0 is the word
    // "row", so the data columns count from 1. A file that can't be opened gives no rows, which
    // the row count check in the list test then catches.
    std::ifstream in(KEST_BIC938_PARAMS_TSV);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        if (line.rfind("row\t", 0) != 0) continue;
        std::vector<std::string> f;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) f.push_back(field);
        rows.push_back(f);
    }
    return rows;
}

// The limit word of a row's arguments ("limit=LOW..HIGH", quoted when it
// holds a space), or "-" for none.
std::string limit_of(const std::string &args) {
    size_t at = args.find("limit=");
    if (at == std::string::npos) return "-";
    // Steps over the six characters of "limit=" to the first character of the limit.
    at += 6;
    // Quoted form: limit='-450..450 signed' gives -450..450 signed, without the quotes.
    if (args[at] == '\'') return args.substr(at + 1, args.find('\'', at + 1) - at - 1);
    // When the limit is the last argument, find returns npos and substr stops at the end of the
    // string.
    return args.substr(at, args.find(' ', at) - at);
}

// The rule a limit text stands for, parsed here on its own.
bic938_range_check_t rule_of(const std::string &text) {
    // Builds the expected {type, a, b}. Type 0 is no limit, 1 two constants, 2 a register below
    // and a constant above, 3 the reverse, 4 two registers; signed limits add 4. For example,
    // "20..@04F2" gives {3, 20, 0x04F2}. It shares no code with the family, so a mistake in the
    // rule tables can't hide in the expectation as well.
    if (text == "none") return {0, 0, 0};
    // " signed" is seven characters long and is cut off before the bounds are split.
    bool is_signed = text.size() > 7 && text.compare(text.size() - 7, 7, " signed") == 0;
    std::string body = is_signed ? text.substr(0, text.size() - 7) : text;
    size_t dots = body.find("..");
    std::string lo = body.substr(0, dots), hi = body.substr(dots + 2);
    // A bound starting with "@" is a register address in hex; any other is a decimal constant. The
    // mask turns a negative constant into its 16-bit register form: -450 becomes 0xFE3E.
    auto bound = [](const std::string &b, bool *cell) {
        *cell = b[0] == '@';
        return (uint32_t)(*cell ? strtol(b.c_str() + 1, nullptr, 16)
                                : (strtol(b.c_str(), nullptr, 10) & 0xFFFF));
    };
    bool lo_cell = false, hi_cell = false;
    uint32_t l = bound(lo, &lo_cell), h = bound(hi, &hi_cell);
    uint32_t base = is_signed ? 4 : 0;
    // Two constants share field a, the low bound in the lower 16 bits and the high bound in the
    // upper. "-450..450 signed" gives {5, 0x01C2FE3E, 0}.
    if (!lo_cell && !hi_cell) return {base + 1, l | (h << 16), 0};
    if (lo_cell && !hi_cell) return {base + 2, l, h};
    if (!lo_cell) return {base + 3, l, h};
    return {base + 4, l, h};
}

// Walks the data rows and the built list side by side, so the order of the list is checked as well
// as its content: one parameter out of place fails the name check from there on.
TEST(Bic938List, BuiltListAndRulesFollowTheDataFile) {
    auto rows = data_rows();
    ASSERT_EQ(rows.size(), 338u);
    param_list_t list = nullptr;
    ASSERT_EQ(create_938_param_list(&list), PARAM_ERR_NONE);
    ASSERT_EQ(param_list_count(list), 338u);
    // Table number, first register and last register. Rules are looked up by offset from the first
    // register: 0x04F3 lies in table 5 at offset 0x73, that is 115.
    const int tables[][3] = {
        {3, 0x042C, 0x047F}, {5, 0x0480, 0x0504}, {6, 0x0505, 0x0510}, {9, 0x0640, 0x064A}};
    size_t limits = 0;
    param_t *p = param_list_first(list);
    for (const auto &f : rows) {
        ASSERT_NE(p, nullptr);
        const std::string &key = f[1];
        EXPECT_EQ(key, p->name);
        EXPECT_EQ(f[3], param_get_mode_name(p->mode)) << key;
        EXPECT_EQ(f[4], param_get_type_name(p->type)) << key;
        EXPECT_EQ(f[5] == "-" ? "" : f[5], p->units != nullptr ? p->units : "") << key;
        // The register column is hex without needing a prefix. "-" stands for a parameter with no
        // register of its own, which must hold address 0.
        uint32_t reg = f[6] == "-" ? 0 : (uint32_t)strtol(f[6].c_str(), nullptr, 16);
        EXPECT_EQ(reg, p->register_address) << key;
        EXPECT_EQ(f[11] == "-" ? 0 : atoi(f[11].c_str()), p->batch_push_id) << key;
        const std::string limit = limit_of(f[10]);
        if (limit != "-") {
            limits++;
            bool found = false;
            // A limit only has meaning for a register inside one of the four tables. A row that
            // has a limit but lies outside them leaves found false and fails below.
            for (const auto &t : tables) {
                if (reg >= (uint32_t)t[1] && reg <= (uint32_t)t[2]) {
                    found = true;
                    const bic938_range_check_t *rule = bic938_rule_at(t[0], reg - t[1]);
                    ASSERT_NE(rule, nullptr) << key;
                    bic938_range_check_t want = rule_of(limit);
                    EXPECT_EQ(rule->type, want.type) << key;
                    EXPECT_EQ(rule->a, want.a) << key;
                    EXPECT_EQ(rule->b, want.b) << key;
                }
            }
            EXPECT_TRUE(found) << key;
        }
        p = param_list_next(p);
    }
    // Counts the rows that had a limit. Without it, a change of the file's format that made
    // limit_of return "-" everywhere would skip the rule checks and still pass.
    EXPECT_EQ(limits, 177u);
    // One rule per register of each table; an offset past a table has none.
    EXPECT_EQ(bic938_rule_table(3)->count, 84u);
    EXPECT_EQ(bic938_rule_table(5)->count, 133u);
    EXPECT_EQ(bic938_rule_table(6)->count, 12u);
    EXPECT_EQ(bic938_rule_table(9)->count, 11u);
    // Table 9 has 11 registers, so its last offset is 10 and 11 is the first one past it. Table 7
    // has no rules at all, so even offset 0 gives null.
    EXPECT_EQ(bic938_rule_at(9, 11), nullptr);
    EXPECT_EQ(bic938_rule_at(7, 0), nullptr);
    param_list_free(&list);
}

TEST(Bic938Product, CrcAndIdentificationRows) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x4B37 is the well-known check value of the Modbus CRC-16 over the digits "123456789".
    EXPECT_EQ(kest_modbus_crc16(digits, sizeof digits), 0x4B37);
    // Registers low byte first: 0x3231, 0x3433 ... is the text "1234".
    const uint16_t words[] = {0x3231, 0x3433, 0x3635, 0x3837};
    const uint8_t bytes[] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    // Ties the table checksum to the plain CRC over bytes: each word goes in low byte first. Taken
    // high byte first, the same words would read "21436587" and the sums would differ.
    EXPECT_EQ(bic938_table_crc(words, 4), kest_modbus_crc16(bytes, sizeof bytes));
    // Expected model of each identification row, in row order. Model 1 has two rows, hence nine
    // rows for eight models.
    const int models[] = {1, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(bic938_id_row_count, 9u);
    for (size_t i = 0; i < bic938_id_row_count; i++) {
        EXPECT_EQ(bic938_id_rows[i].model, models[i]);
        EXPECT_EQ(match_938_boiler_id(bic938_id_rows[i].sample), models[i]);
        // One extra character in front or behind must give 0, so a sample has to match as a whole
        // and not merely occur within the text.
        EXPECT_EQ(match_938_boiler_id((std::string("#") + bic938_id_rows[i].sample).c_str()), 0);
        EXPECT_EQ(match_938_boiler_id((std::string(bic938_id_rows[i].sample) + "#").c_str()), 0);
    }
}

// ---- Identification ----------------------------------------------------------------------

struct IdCase {
    // Names the test through NameFromWhat. GoogleTest wants the names within one instantiation to
    // be unique, so a new row needs a text of its own.
    const char *what;
    int model;
    const char *map;
    const char *name;
    // Second character expected in the boiler-id value.
    char second;
};

// Register 0x042C can turn one model into another. Model 2 with bit 0 gets the name and second
// character of model 8, model 3 with bit 0 those of model 4, and model 6 with bit 6 those of model
// 7. For model 5 the bit must not lead to another model's name.
const IdCase id_cases[] = {
    {"model 1", 1, "", "QVRD", 'I'},
    {"model 2", 2, "", "Morvath II", 'I'},
    {"model 2 with bit 0", 2, "0x042C 0x0001", "Berevin Morvath II", '1'},
    {"model 3 with bit 0", 3, "0x042C 0x0001", "Berevin", '1'},
    {"model 4", 4, "", "Berevin", '1'},
    {"model 5 with bit 0 stays", 5, "0x042C 0x0001", "Corlane", '1'},
    {"model 6", 6, "", "Dessim", 'I'},
    {"model 6 with bit 6", 6, "0x042C 0x0040", "Dessim Combi", '1'},
    {"model 7", 7, "", "Dessim Combi", '1'},
    {"model 8", 8, "", "Berevin Morvath II", '1'},
};

class Bic938Identify : public ::testing::TestWithParam<IdCase> {};

TEST_P(Bic938Identify, ModelNameFramesAndBoilerId) {
    const IdCase &c = GetParam();
    Device d(c.map, c.model);
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(dev->device_family, "BIC 938");
    EXPECT_STREQ(dev->model_name, c.name);
    std::string id = d.value("boiler-id");
    ASSERT_GT(id.size(), 2u);
    // The value is JSON text, so index 0 is the opening quote and index 2 the second character of
    // the id.
    EXPECT_EQ(id[2], c.second) << id;
    auto reads = devtest::reads(d.sim());
    ASSERT_GE(reads.size(), 3u);
    // Start address and count of the first three reads since the simulator started, in order.
    // 0x042C has to be read on its own this early because its bits take part in choosing the model
    // name.
    EXPECT_EQ(reads[0], std::make_pair(0u, 17u));
    EXPECT_EQ(reads[1], std::make_pair(0x001Eu, 30u));
    EXPECT_EQ(reads[2], std::make_pair(0x042Cu, 1u));
}

// The prefix makes this suite "Cases/Bic938Identify", so the plain TEST below can use the bare
// name without a clash.
INSTANTIATE_TEST_SUITE_P(Cases, Bic938Identify, ::testing::ValuesIn(id_cases),
                         kest_test::NameFromWhat());

TEST(Bic938Identify, MarkedSampleIsNoBic938) {
    // "#" before the sample: the 938 refuses it and the Qrz family takes it.
    std::string map = "0x001E 0x4923\n";  // "#I", low byte first
    Device d(map, 1);
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    // Checks only that the 938 family did not take the device; the name of the one that did is
    // left open.
    EXPECT_STRNE(dev->device_family, "BIC 938");
}

// ---- Register values -> JSON ------------------------------------------------------------

struct ValueCase {
    const char *what;
    // Lines of "register value" laid over profile 938, separated by newlines. Registers not named
    // keep the profile's values.
    const char *map;
    const char *key;
    // Expected text exactly as Device::value returns it, so string values are written with their
    // inner quotes.
    const char *value;
};

// Temperatures are signed raw / 45 + 500: 0xB46A is -19350, -19350 / 45 is -430, which gives 70.0.
// Differences leave out the 500, so 0xA81C (-22500) is 0.0 as a temperature and -500.0 as a
// difference. History slots pack two bytes per register: 0x1A0C is year 26 and month 12, 0x1308
// day 19 and hour 8, 0x1E34 minute 30 and code 52. Years past 37 are held at 2037.
const ValueCase value_cases[] = {
    {"temperature", "0x009A 0xB46A", "outlet-temperature", "70.0"},
    {"zero degrees", "0x009E 0xA81C", "outdoor-temperature", "0.0"},
    {"zero degrees as a difference", "0x04B2 0xA81C", "cascade-differential", "-500.0"},
    {"difference of two temperatures", "0x009A 0xB46A\n0x009B 0xB2A8", "delta-temperature", "10.0"},
    {"switch true at 0", "0x0079 0", "flow-switch", "true"},
    {"switch false at 1", "0x0079 1", "flow-switch", "false"},
    {"lockout text", "0x005E 52", "lockout-reason", "\"Flow switch/LWCO\""},
    {"lockout unknown", "0x005E 200", "lockout-reason", "\"Unrecognized\""},
    {"status", "0x0054 9", "boiler-status", "\"Running\""},
    {"blocked status", "0x0054 9\n0x0089 1", "boiler-status", "\"Blocked\""},
    {"status out of range", "0x0054 11", "boiler-status", "\"Unrecognized Status\""},
    {"block code", "0x0088 0x1000", "block-code", "5"},
    {"block reason", "0x0088 0x0800", "block-reason", "\"Delta Temperature\""},
    {"active setback", "0x0088 0x0030", "active-setback", "\"both\""},
    {"demand", "0x008A 3", "boiler-demand", "\"CH Active: BMS\""},
    {"no demand", "0x008A 9", "boiler-demand", "\"No Demand\""},
    {"slave demand frost", "0x00AA 0x0004\n0x00A8 0x0004", "cascade-slave-demand-3",
     "\"frost protection\""},
    {"slave demand hw", "0x00A8 0x0004", "cascade-slave-demand-3", "\"hw\""},
    {"empty history slot", "", "error-1-date", "\"2037-12-28T23:59:00Z\""},
    {"history slot", "0x0537 0x1A0C\n0x0538 0x1308\n0x0539 0x1E34", "error-1-date",
     "\"2026-12-19T08:30:00Z\""},
    {"history code", "0x0539 0x1E34", "error-1-code", "52"},
    {"history year past 37", "0x0537 0x2A01\n0x0538 0x0100\n0x0539 0x0000", "error-1-date",
     "\"2037-01-01T00:00:00Z\""},
    {"member size", "0x00C4 0x0052", "cascade-leader-capacity", "990000"},
    {"member type", "0x00C7 0x00D2", "cascade-member-condensing-1", "\"Condensing\""},
    {"cascade info", "0x04B7 0x00D2", "cascade-leader-default-info", "33768"},
    {"modulation off without flame", "0x0042 0\n0x006E 2000", "modulation-master", "0.0"},
    {"modulation at a point", "0x0042 5\n0x006E 1500", "modulation-master", "25.0"},
    {"modulation between points", "0x0042 5\n0x006E 1250", "modulation-master", "17.5"},
    {"modulation above the curve", "0x0042 5\n0x006E 4000", "modulation-master", "100.0"},
    {"32-bit counter", "0x051C 1\n0x051D 2", "running-hours-total", "65538"},
    {"difference counter", "0x051D 10\n0x051F 4", "hours-power-over-50-total", "6"},
    {"power fraction", "0x051D 10\n0x051F 4", "percent-power-over-50", "60.0"},
    {"pump mode", "0x0480 0x0002", "hw-system-pump-mode", "\"Normal\""},
    {"pump mode off wins", "0x0480 0x0042", "hw-system-pump-mode", "\"Always Off\""},
    {"setback skip", "0x00AB 0x0100", "hw-setback-1-skip", "true"},
    {"voltage", "0x00A0 2500", "bms-input-voltage", "2.5"},
};

class Bic938Values : public ::testing::TestWithParam<ValueCase> {};

// Other rows combine registers. The 32-bit counter has its high word first: 1 x 65536 + 2 = 65538.
// The hours above 50 are 10 - 4 = 6, and their share is 6 of 10, or 60.0. Where two bits compete,
// the rows fix the winner: with 0x0042 in 0x0480, bit 6 (always off) beats bit 1 (normal), and a
// frost bit in 0x00AA beats the same bit in 0x00A8.
TEST_P(Bic938Values, RegisterValueToJson) {
    const ValueCase &c = GetParam();
    Device d(c.map);
    ASSERT_NE(d.create(), nullptr);
    EXPECT_EQ(d.value(c.key), c.value) << c.key;
}

INSTANTIATE_TEST_SUITE_P(Cases, Bic938Values, ::testing::ValuesIn(value_cases),
                         kest_test::NameFromWhat());

// ---- Set lists -> frames ------------------------------------------------------------------

using famtest::set_list;
using famtest::SetItem;

// Only the write requests, as short text: "0505=0001" is one register with its value in hex,
// "042C*84" a block of 84 registers starting at 0x042C.
std::vector<std::string> writes(const kestsim::SimProcess &sim) {
    return famtest::writes(sim.requests());
}

struct WriteCase {
    const char *what;
    // Registers changed before the load, so the device starts out knowing them.
    const char *map;
    std::vector<SetItem> items;
    device_error_t result;
    // Compared only when it is not PARAM_ERR_NONE, so a refusal row holding PARAM_ERR_NONE makes
    // no claim about the parameter error.
    param_error_t param_error;
    std::vector<std::string> frames;
    // Expected pauses in milliseconds, in order, without their position among the frames.
    std::vector<unsigned> pauses;
};

// Block rewrites follow a fixed order: the changed registers singly, boiler off (0505=0000), the
// whole tables, boiler on again. Table 5 has 133 registers but a Modbus write takes at most 123,
// so it goes out as 0480*123 and 04FB*10. Table 3 is rewritten without the switching, and table 6
// alone needs no block. A value outside its limit is written, found wrong and put back: 101.0 goes
// out as 03F2 (1010), then 0000 returns. The 10.0 of sh-setpoint is (10 - 500) x 45 = -22050, or
// A9DE.
const WriteCase write_cases[] = {
    {"unchanged writes nothing",
     "",
     {{"is-water-heater", VALUE_TYPE_BOOLEAN, 0, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {},
     {}},
    // The cache may not show the power the controller runs with.
    {"boiler-enable is written even when unchanged",
     "",
     {{"boiler-enable", VALUE_TYPE_BOOLEAN, 1, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"0505=0001"},
     {}},
    {"table 6 is one frame",
     "",
     {{"boiler-enable", VALUE_TYPE_BOOLEAN, 0, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"0505=0000"},
     {}},
    {"table 3 rewritten without switching the boiler",
     "",
     {{"is-water-heater", VALUE_TYPE_BOOLEAN, 1, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"042C=0001", "042C*84"},
     {5000}},
    {"table 4-5 with the boiler off",
     "",
     {{"bms-power-max", VALUE_TYPE_FLOAT, 50.0, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"04F5=01F4", "0505=0000", "0480*123", "04FB*10", "0505=0001"},
     {500, 5000, 500}},
    {"table 4-5 with 6 rewrites 6",
     "",
     {{"bms-power-max", VALUE_TYPE_FLOAT, 50.0, nullptr},
      {"sh-setpoint", VALUE_TYPE_FLOAT, 10.0, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"04F5=01F4", "0507=A9DE", "0505=0000", "0480*123", "04FB*10", "0505*12", "0505=0001"},
     {500, 5000, 5000, 500}},
    {"table 9 with the boiler off",
     "",
     {{"modulation-factor", VALUE_TYPE_FLOAT, 50.0, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"0644=01F4", "0505=0000", "0640*11", "0505=0001"},
     {500, 5000, 500}},
    {"limit violation restores the register",
     "",
     {{"bms-power-max", VALUE_TYPE_FLOAT, 101.0, nullptr}},
     DEVICE_ERR_PARAM,
     PARAM_ERR_OUT_OF_RANGE,
     {"04F5=03F2", "04F5=0000"},
     {}},
    {"bas-control items are always written",
     "",
     {{"bas-control-target-modulation", VALUE_TYPE_FLOAT, 0.0, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"0002=0000"},
     {}},
    {"target modulation interpolates multiplying first",
     "",
     {{"bas-control-target-modulation", VALUE_TYPE_FLOAT, 17.5, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"0002=04E2"},
     {}},
    {"target modulation at full power",
     "",
     {{"bas-control-target-modulation", VALUE_TYPE_FLOAT, 100.0, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"0002=0BB8"},
     {}},
    {"setback skip through 0x0003",
     "",
     {{"sh-setback-2-skip", VALUE_TYPE_BOOLEAN, 1, nullptr}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"0003=0002"},
     {1000}},
    {"boiler date plain numbers",
     "",
     {{"boiler-date", VALUE_TYPE_STRING, 0, "2026-12-19T08:30:00Z"}},
     DEVICE_OK,
     PARAM_ERR_NONE,
     {"000A*5"},
     {}},
    {"boiler date before 2000",
     "",
     {{"boiler-date", VALUE_TYPE_STRING, 0, "1999-12-31T23:00:00Z"}},
     DEVICE_ERR_PARAM,
     PARAM_ERR_LOOKUP,
     {},
     {}},
    {"fix-up rejects falling outdoor pair",
     "",
     {{"outdoor-air-low-temperature", VALUE_TYPE_FLOAT, 30.0, nullptr},
      {"outdoor-air-high-temperature", VALUE_TYPE_FLOAT, 20.0, nullptr}},
     DEVICE_ERR_PARAM,
     PARAM_ERR_NONE,
     {},
     {}},
    {"sh-setpoint outside min and max",
     "0x04A6 0xB2A8",
     {{"sh-setpoint", VALUE_TYPE_FLOAT, 80.0, nullptr}},
     DEVICE_ERR_PARAM,
     PARAM_ERR_NONE,
     {},
     {}},
};

class Bic938Writes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Bic938Writes, SetListToFrames) {
    const WriteCase &c = GetParam();
    Device d(c.map);
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    // The load's own traffic is dropped, so the frames compared below belong to the write alone.
    d.sim().clear_log();
    {
        // The inner block frees the lock before write_params runs. The write calls record_pause,
        // which takes the same lock, so holding it on would hang the test.
        std::lock_guard<std::mutex> hold(pauses_lock);
        pauses.clear();
    }
    // Clears whatever the load may have left, so an error read afterwards comes from this write.
    device_set_param_error(dev, PARAM_ERR_NONE);
    param_value_model_t **set = set_list(c.items);
    EXPECT_EQ(dev->write_params(set, dev), c.result);
    set_list_free(set);
    if (c.param_error != PARAM_ERR_NONE) {
        EXPECT_EQ(device_get_param_error(dev), c.param_error);
    }
    // Whole lists are compared, so an extra, missing or reordered frame fails the case. For
    // refused set lists the empty list shows that nothing reached the controller.
    EXPECT_EQ(writes(d.sim()), c.frames);
    EXPECT_EQ(recorded_pauses(), c.pauses);
}

INSTANTIATE_TEST_SUITE_P(Cases, Bic938Writes, ::testing::ValuesIn(write_cases),
                         kest_test::NameFromWhat());

// A table whose range failed in the first load is rewritten from what the
// controller holds once it answers again (the controller takes a table
// only with its checksum right and every register within its rule); while
// it still refuses the range nothing is written.
TEST(Bic938Writes, TableNeverReadIsReadBeforeItsRewrite) {
    // Both runs start with table 9 refused during the load. They differ only in whether the
    // refusal is lifted before the write.
    for (bool answers_again : {true, false}) {
        SCOPED_TRACE(answers_again ? "answers again" : "still refused");
        Device d;
        // Set before create, so that the first load already meets the refusal and ends with
        // DEVICE_ERR_BIC.
        d.sim().control("exception 0x0640-0x064A 4");
        device_t *dev = d.create(DEVICE_ERR_BIC);
        ASSERT_NE(dev, nullptr);
        if (answers_again) d.sim().control("exception clear");
        d.sim().clear_log();
        param_value_model_t **set =
            set_list({{"modulation-factor", VALUE_TYPE_FLOAT, 50.0, nullptr}});
        EXPECT_EQ(dev->write_params(set, dev), answers_again ? DEVICE_OK : DEVICE_ERR_BIC);
        set_list_free(set);
        EXPECT_EQ(writes(d.sim()),
                  answers_again
                      ? std::vector<std::string>({"0644=01F4", "0505=0000", "0640*11", "0505=0001"})
                      : std::vector<std::string>());
        // With the range answering, no request may fail. While it is refused, every request logged
        // must have got the exception, so the write sent nothing beyond its attempts at that
        // range.
        for (const kestsim::Request &r : d.sim().requests())
            EXPECT_EQ(r.reply, answers_again ? "ok" : "exception:4") << r.address;
    }
}

// A setpoint above the ceiling is not refused here: 95.0 is brought down to 87.7 and the write
// reports success. The register and the value held in the parameter must both show the lowered
// setpoint.
TEST(Bic938Writes, ClampedSetpointReportsTheAppliedValue) {
    Device d;
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    param_value_model_t **set =
        set_list({{"cascade-setpoint-max-condensing", VALUE_TYPE_FLOAT, 95.0, nullptr}});
    EXPECT_EQ(dev->write_params(set, dev), DEVICE_OK);
    set_list_free(set);
    uint16_t raw = 0;
    ASSERT_EQ(bic_read_register(dev->bic, 0x04B3, &raw), BIC_OK);
    EXPECT_EQ((int16_t)raw, -18553);  // (87.7 - 500) x 45, truncated
    // Read without loading the parameter again, so this is the value the write itself left in it.
    param_t *p = param_list_find(dev->params, "cascade-setpoint-max-condensing");
    float v = 0;
    ASSERT_EQ(param_read_float(p, &v), PARAM_ERR_NONE);
    // The tolerance is tighter than the register's step. Turned back, -18553 gives 87.711, which
    // would fail, so the parameter has to hold the clamped value itself and not one worked out
    // from the register.
    EXPECT_NEAR(v, 87.7, 0.001);
}

// ---- Limits, as the controller checks them ------------------------------------------------

// Writes at the edges of the controller's limits (raw register units: 938
// temperatures raw / 45 + 500 °C, differences raw / 45), each from a
// register the map puts inside them (0x0485 3000: 300 s, 0x04E5 0xA81C:
// 0 °C ...). In range, the value's register is written first, as raw; out
// of range the write ends with parameter error 11 and no table write. The simulated controller
// checks every table written in whole against its own copy of the limits,
// so a limit of the family's data wider than the controller's fails the
// in-range check there, and one narrower fails here.
struct LimitCase {
    const char *what;
    // Starts the register, and any register its limit refers to, at values that make the edge
    // under test the only thing in question.
    const char *map;
    SetItem item;
    const char *first_frame;  // in range: the value's register write; nullptr: refused
};

// The rows sit on an edge or just past it. For 0x04E5, 7.2 is (7.2 - 500) x 45 = -22176, one step
// inside the upper bound of -22175, while 7.3 comes to about -22171 and is refused. When a limit
// in the data file changes, both the accepted and the refused row of that edge have to move with
// it.
const LimitCase limit_cases[] = {
    // 0x0485, 600..6000 tenths of a second.
    {"anti-cycle-time 60",
     "0x0485 3000",
     {"anti-cycle-time", VALUE_TYPE_INTEGER, 60, nullptr},
     "0485=0258"},
    {"anti-cycle-time 600",
     "0x0485 3000",
     {"anti-cycle-time", VALUE_TYPE_INTEGER, 600, nullptr},
     "0485=1770"},
    {"anti-cycle-time 59",
     "0x0485 3000",
     {"anti-cycle-time", VALUE_TYPE_INTEGER, 59, nullptr},
     nullptr},
    {"anti-cycle-time 601",
     "0x0485 3000",
     {"anti-cycle-time", VALUE_TYPE_INTEGER, 601, nullptr},
     nullptr},
    // 0x0482, 0..100 months; 0x04B0, 0..7; 0x0645, 0..8.
    {"maintenance-notice-months 100",
     "",
     {"maintenance-notice-months", VALUE_TYPE_INTEGER, 100, nullptr},
     "0482=0064"},
    {"maintenance-notice-months 101",
     "",
     {"maintenance-notice-months", VALUE_TYPE_INTEGER, 101, nullptr},
     nullptr},
    {"cascade-address 7", "", {"cascade-address", VALUE_TYPE_INTEGER, 7, nullptr}, "04B0=0007"},
    {"cascade-address 8", "", {"cascade-address", VALUE_TYPE_INTEGER, 8, nullptr}, nullptr},
    {"cascade-number-of-pumps-always-on 8",
     "",
     {"cascade-number-of-pumps-always-on", VALUE_TYPE_INTEGER, 8, nullptr},
     "0645=0008"},
    {"cascade-number-of-pumps-always-on 9",
     "",
     {"cascade-number-of-pumps-always-on", VALUE_TYPE_INTEGER, 9, nullptr},
     nullptr},
    // 0x04F2, 50..1000 hundredths of a volt.
    {"bms-enable-volts 0.5",
     "0x04F2 500",
     {"bms-enable-volts", VALUE_TYPE_FLOAT, 0.5, nullptr},
     "04F2=0032"},
    {"bms-enable-volts 0.49",
     "0x04F2 500",
     {"bms-enable-volts", VALUE_TYPE_FLOAT, 0.49, nullptr},
     nullptr},
    {"bms-enable-volts 10",
     "0x04F2 500",
     {"bms-enable-volts", VALUE_TYPE_FLOAT, 10.0, nullptr},
     "04F2=03E8"},
    {"bms-enable-volts 10.01",
     "0x04F2 500",
     {"bms-enable-volts", VALUE_TYPE_FLOAT, 10.01, nullptr},
     nullptr},
    // 0x04F3, 20..the value of 0x04F2.
    {"bms-stop-differential-volts 5 under 5",
     "0x04F2 500\n0x04F3 100",
     {"bms-stop-differential-volts", VALUE_TYPE_FLOAT, 5.0, nullptr},
     "04F3=01F4"},
    {"bms-stop-differential-volts 5.01 under 5",
     "0x04F2 500\n0x04F3 100",
     {"bms-stop-differential-volts", VALUE_TYPE_FLOAT, 5.01, nullptr},
     nullptr},
    {"bms-stop-differential-volts 0.2",
     "0x04F2 500\n0x04F3 100",
     {"bms-stop-differential-volts", VALUE_TYPE_FLOAT, 0.2, nullptr},
     "04F3=0014"},
    {"bms-stop-differential-volts 0.19",
     "0x04F2 500\n0x04F3 100",
     {"bms-stop-differential-volts", VALUE_TYPE_FLOAT, 0.19, nullptr},
     nullptr},
    // 0x0487, the value of 0x0449..the value of 0x044A (in another table).
    {"hw-fan-speed-max 5000 of 1000..5000",
     "0x0449 1000\n0x044A 5000\n0x0487 3000",
     {"hw-fan-speed-max", VALUE_TYPE_INTEGER, 5000, nullptr},
     "0487=1388"},
    {"hw-fan-speed-max 5001 of 1000..5000",
     "0x0449 1000\n0x044A 5000\n0x0487 3000",
     {"hw-fan-speed-max", VALUE_TYPE_INTEGER, 5001, nullptr},
     nullptr},
    {"hw-fan-speed-max 999 of 1000..5000",
     "0x0449 1000\n0x044A 5000\n0x0487 3000",
     {"hw-fan-speed-max", VALUE_TYPE_INTEGER, 999, nullptr},
     nullptr},
    // 0x04E5, -23400..-22175 signed: -20 .. 7.22 °C.
    {"freeze-protection-pump-on -20",
     "0x04E5 0xA81C",
     {"freeze-protection-pump-on", VALUE_TYPE_FLOAT, -20.0, nullptr},
     "04E5=A498"},
    {"freeze-protection-pump-on -20.1",
     "0x04E5 0xA81C",
     {"freeze-protection-pump-on", VALUE_TYPE_FLOAT, -20.1, nullptr},
     nullptr},
    {"freeze-protection-pump-on 7.2",
     "0x04E5 0xA81C",
     {"freeze-protection-pump-on", VALUE_TYPE_FLOAT, 7.2, nullptr},
     "04E5=A960"},
    {"freeze-protection-pump-on 7.3",
     "0x04E5 0xA81C",
     {"freeze-protection-pump-on", VALUE_TYPE_FLOAT, 7.3, nullptr},
     nullptr},
    // 0x0488, 0..1350 signed: 0 .. 30 °C; 0x04AD, -450..450 signed: ±10 °C.
    {"anti-cycle-differential 30",
     "",
     {"anti-cycle-differential", VALUE_TYPE_FLOAT, 30.0, nullptr},
     "0488=0546"},
    {"anti-cycle-differential 30.1",
     "",
     {"anti-cycle-differential", VALUE_TYPE_FLOAT, 30.1, nullptr},
     nullptr},
    {"anti-cycle-differential -0.1",
     "",
     {"anti-cycle-differential", VALUE_TYPE_FLOAT, -0.1, nullptr},
     nullptr},
    {"outdoor-air-curve-shift -10",
     "0x04AD 0",
     {"outdoor-air-curve-shift", VALUE_TYPE_FLOAT, -10.0, nullptr},
     "04AD=FE3E"},
    {"outdoor-air-curve-shift 10.1",
     "0x04AD 0",
     {"outdoor-air-curve-shift", VALUE_TYPE_FLOAT, 10.1, nullptr},
     nullptr},
    // Table 6, no CRC: 0x050B, -22500..the value of 0x0416 (87.78 °C seeded).
    {"auto-reset-high-limit 0",
     "0x050B 0xB2A8",
     {"auto-reset-high-limit", VALUE_TYPE_FLOAT, 0.0, nullptr},
     "050B=A81C"},
    {"auto-reset-high-limit -0.1",
     "0x050B 0xB2A8",
     {"auto-reset-high-limit", VALUE_TYPE_FLOAT, -0.1, nullptr},
     nullptr},
    {"auto-reset-high-limit 88",
     "0x050B 0xB2A8",
     {"auto-reset-high-limit", VALUE_TYPE_FLOAT, 88.0, nullptr},
     nullptr},
    // Table 9: 0x0644, 400..1000 tenths of a percent; 0x0646, -21600..-16785
    // signed: 20 .. 127 °C.
    {"modulation-factor 40",
     "0x0644 700",
     {"modulation-factor", VALUE_TYPE_FLOAT, 40.0, nullptr},
     "0644=0190"},
    {"modulation-factor 39.9",
     "0x0644 700",
     {"modulation-factor", VALUE_TYPE_FLOAT, 39.9, nullptr},
     nullptr},
    {"modulation-factor 100",
     "0x0644 700",
     {"modulation-factor", VALUE_TYPE_FLOAT, 100.0, nullptr},
     "0644=03E8"},
    {"modulation-factor 100.1",
     "0x0644 700",
     {"modulation-factor", VALUE_TYPE_FLOAT, 100.1, nullptr},
     nullptr},
    {"cascade-setpoint-max-noncondensing 20",
     "0x0646 0xB2A8",
     {"cascade-setpoint-max-noncondensing", VALUE_TYPE_FLOAT, 20.0, nullptr},
     "0646=ABA0"},
    {"cascade-setpoint-max-noncondensing 19.9",
     "0x0646 0xB2A8",
     {"cascade-setpoint-max-noncondensing", VALUE_TYPE_FLOAT, 19.9, nullptr},
     nullptr},
    {"cascade-setpoint-max-noncondensing 127",
     "0x0646 0xB2A8",
     {"cascade-setpoint-max-noncondensing", VALUE_TYPE_FLOAT, 127.0, nullptr},
     "0646=BE6F"},
    {"cascade-setpoint-max-noncondensing 127.1",
     "0x0646 0xB2A8",
     {"cascade-setpoint-max-noncondensing", VALUE_TYPE_FLOAT, 127.1, nullptr},
     nullptr},
};

class Bic938Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Bic938Limits, EdgesAsTheControllerTakesThem) {
    const LimitCase &c = GetParam();
    Device d(c.map);
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    d.sim().clear_log();
    // Makes sure that the out-of-range error checked below was set by this write and not left by
    // the load.
    device_set_param_error(dev, PARAM_ERR_NONE);
    param_value_model_t **set = set_list({c.item});
    device_error_t result = dev->write_params(set, dev);
    set_list_free(set);
    std::vector<std::string> frames = writes(d.sim());
    if (c.first_frame != nullptr) {
        EXPECT_EQ(result, DEVICE_OK);
        // Stops the case here when nothing was written, since frames[0] would not exist.
        ASSERT_FALSE(frames.empty());
        // Only the first frame is fixed, as it shows the conversion to raw units. The order of the
        // frames after it is the matter of write_cases.
        EXPECT_EQ(frames[0], c.first_frame);
        for (const std::string &f : frames) EXPECT_NE(f.rfind("exception", 0), 0u) << f;
    } else {
        EXPECT_EQ(result, DEVICE_ERR_PARAM);
        EXPECT_EQ(device_get_param_error(dev), PARAM_ERR_OUT_OF_RANGE);
        // Single writes are allowed here, because a refused value may already be in its register
        // and then be put back. A "*" would mean that a whole table went out with it.
        for (const std::string &f : frames) EXPECT_EQ(f.find('*'), std::string::npos) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Bic938Limits, ::testing::ValuesIn(limit_cases),
                         kest_test::NameFromWhat());

// ---- Table sizes and commands --------------------------------------------------------------

// The device holds the lockout and block texts written out in
// tests/data/expected_texts.tsv.
TEST(Bic938Device, LockoutAndBlockTexts) {
    Device d;
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    // Comparing with an empty list, and not just testing for emptiness, makes a failure print the
    // texts that differ.
    EXPECT_EQ(familytexts::differences(familytexts::expected(KEST_EXPECTED_TEXTS, "lockout"),
                                       familytexts::held(dev, ERROR_TYPE_LOCKOUT)),
              std::vector<std::string>{});
    EXPECT_EQ(familytexts::differences(familytexts::expected(KEST_EXPECTED_TEXTS, "block"),
                                       familytexts::held(dev, ERROR_TYPE_BLOCK)),
              std::vector<std::string>{});
}

// The map supplies sizes of 4, 200 and 0 in registers 500 to 502. The range at index 9 must still
// end at 0x064A, the last register of table 9, and not be stretched by the 200.
TEST(Bic938Device, TableSizesTakenOnlyWhenTheyFit) {
    Device d("500 4\n501 200\n502 0");
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->slow_ranges[8].last, 0x05DFu);
    EXPECT_EQ(dev->slow_ranges[9].last, 0x064Au);
    EXPECT_EQ(dev->slow_ranges[10].last, 0x06A5u);
}

TEST(Bic938Commands, ResetLockoutWritesTheFourWordsAndClears) {
    Device d("0x005E 102");
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    d.sim().clear_log();
    EXPECT_EQ(device_run_command(dev, "reset-lockout", nullptr), DEVICE_OK);
    // Expected frames come from the family's own word list, all to register 0x001C. The test thus
    // fixes their order and target, while the words themselves are not checked against a second
    // source.
    std::vector<std::string> want;
    for (size_t i = 0; i < bic938_lockout_reset_word_count; i++) {
        char part[16];
        snprintf(part, sizeof part, "001C=%04X", bic938_lockout_reset_words[i].value);
        want.push_back(part);
    }
    EXPECT_EQ(writes(d.sim()), want);
    // The list has not been cleared since the Device was built, so this also shows that the load
    // made no pauses. Each 500 goes with one of the four words.
    EXPECT_EQ(recorded_pauses(), (std::vector<unsigned>{500, 500, 500, 500}));
    // Read again from the controller, so the code checked next is the one it holds after the
    // reset.
    ASSERT_EQ(bic_load_range_normal(dev->bic, 0x005E, 0x005E), BIC_OK);
    EXPECT_EQ(d.value("lockout-code"), "0");
}

// Clearing does not touch the controller's totals. The device counts from the total at the time of
// clearing: cleared at 10, a later total of 13 shows as 3 running hours, while running-hours-total
// still gives 13.
TEST(Bic938Commands, ClearCountersRestartsFromTheTotals) {
    Device d("0x051D 10\n0x0517 7");
    device_t *dev = d.create();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(d.value("running-hours"), "10");
    EXPECT_EQ(device_run_command(dev, "clear-counters", nullptr), DEVICE_OK);
    EXPECT_EQ(d.value("running-hours"), "0");
    EXPECT_EQ(d.value("power-hours"), "0");
    // Changes the counter behind the device's back, so the registers must be read again before it
    // can show. The range takes in 0x051C as well, the high word of the same 32-bit counter.
    d.sim().control("set 0x051D 13");
    ASSERT_EQ(bic_load_range_normal(dev->bic, 0x051C, 0x051D), BIC_OK);
    EXPECT_EQ(d.value("running-hours"), "3");
    EXPECT_EQ(d.value("running-hours-total"), "13");
}

}  // namespace
