// The composite 95x kinds inside the real lists: the group-1 and group-2
// BMS sets decided row by row from register images, their stores as
// frames, the outdoor reset curve (slope, flat curves, a T_S its byte
// cannot hold) and the setpoint that re-stores the first curve; and a walk
// of both lists that finds every composite reading only companions made
// before it.
#include <gtest/gtest.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "bic95x_test_rig.h"

namespace {

using bic95xtest::Device;
using bic95xtest::Write;
using kest_test::operator<<;  // case rows print as their `what`

// One read case: a register image and the value a parameter must show for it. The struct holds
// only plain values and literals, so the table below can be a constant array and gtest can copy a
// row into each test.
struct Row {
    const char *what;
    int model;
    // Text of "register value" lines, one per register. Each line ends in a newline because the
    // macros below are joined to further lines by literal concatenation; without it two entries
    // would run together.
    const char *map;
    const char *key;
    // The JSON form of the value, so texts carry their own quotes while numbers and booleans do
    // not.
    const char *value;
    // Checked apart from `value`, since a parameter can still show a value while it is marked
    // unknown: a group 1 tstat key of 12 shows 12.0 and is unknown.
    bool unknown;
};

// Group 1 companions: 5140L strategy 1 (0 A, 3 D, 5 F, 7 None), 5143L
// strategy 4, 5283 demand sources, 5320/5321 before/after, 5154L/5155L
// setpoint control volts and delta, 5162L/5163L power control, 28763L the
// tstat key (0 unknown, 1 voltage, 2 tstat), 28764L the enable volts key,
// 5241L the enable volts register. Group 2: 5303 demand sources, 5211L
// hw-direct strategy (5 E, 6 F), 5249L/5250L power control.
#define ORFS_1 "5283 65\n5140 0\n5320 0\n5321 0\n5143 7\n"
// Leaves 5283 out on purpose. A row appends 65 for the tstat demand source or 80 for the voltage
// one; both keep the setpoint mode, while 70 turns it into Custom.
#define BMS_SP_1 "5140 0\n5320 3\n5321 3\n5143 3\n"
// Power mode is decided without 5320 and 5321, and the store of that mode likewise writes just
// 5140 and 5143.
#define BMS_PW_1 "5140 5\n5143 3\n"
#define USER_2 "5303 4\n5211 5\n"
// Leaves 5303 for the row to add: 4 is the tstat source and 40 the voltage source. With 5211 at 6
// both give the BMS setpoint mode, whereas USER_2 needs 5303 at 4, and 40 beside strategy 5 is
// Custom.
#define BMS_2 "5211 6\n"

// Units differ between the groups. In group 1 the control volts are tenths but key 28764 is whole
// volts: 5154 at 50 is 5.0 V and agrees with a key of 5, while a key of 6 still shows 5.0 from the
// register and makes it unknown. In group 2 both are tenths, so 5249 at 30 agrees with 28764 at
// 30. The heat demand mode also picks which volts count: in group 1 power mode 5154 at 50 does not
// disturb tstat, but 5163 at 3 makes the mode custom.
const Row rows[] = {
    // group 1 heat-demand-mode
    {"g1 outdoor reset", 1, ORFS_1, "heat-demand-mode", "\"Outdoor Reset Fixed Setpoint\"", false},
    {"g1 bms setpoint 80", 1, BMS_SP_1 "5283 80\n", "heat-demand-mode",
     "\"BMS Controlled Setpoint\"", false},
    {"g1 bms setpoint 65", 1, BMS_SP_1 "5283 65\n", "heat-demand-mode",
     "\"BMS Controlled Setpoint\"", false},
    {"g1 bms power", 1, BMS_PW_1 "5283 80\n", "heat-demand-mode", "\"BMS Controlled Power\"",
     false},
    {"g1 other sources", 1, BMS_SP_1 "5283 70\n", "heat-demand-mode", "\"Custom\"", true},
    {"g1 other strategy", 1, "5283 80\n5140 2\n", "heat-demand-mode", "\"Custom\"", true},
    // group 1 bms-enable-mode
    {"g1 tstat in setpoint mode", 1, BMS_SP_1 "5283 65\n", "bms-enable-mode", "\"tstat\"", false},
    {"g1 setpoint volts set", 1, BMS_SP_1 "5283 65\n5154 50\n", "bms-enable-mode", "\"custom\"",
     true},
    {"g1 tstat in power mode", 1, BMS_PW_1 "5283 65\n5154 50\n", "bms-enable-mode", "\"tstat\"",
     false},
    {"g1 power volts set", 1, BMS_PW_1 "5283 65\n5163 3\n", "bms-enable-mode", "\"custom\"", true},
    {"g1 voltage", 1, BMS_SP_1 "5283 80\n5154 50\n", "bms-enable-mode", "\"voltage\"", false},
    {"g1 outdoor with tstat key", 1, ORFS_1 "28763 2\n", "bms-enable-mode", "\"tstat\"", false},
    {"g1 outdoor with voltage key", 1, ORFS_1 "28763 1\n", "bms-enable-mode", "\"voltage\"", false},
    {"g1 outdoor with unknown key", 1, ORFS_1 "28763 0\n", "bms-enable-mode", "\"voltage\"", false},
    {"g1 custom mode", 1, "5283 70\n", "bms-enable-mode", "\"custom\"", true},
    // group 1 volts
    {"g1 tstat shows the key", 1, BMS_SP_1 "5283 65\n28764 8\n5241 3\n", "bms-enable-volts", "8.0",
     false},
    {"g1 tstat key too high", 1, BMS_SP_1 "5283 65\n28764 12\n", "bms-enable-volts", "12.0", true},
    {"g1 voltage agreeing", 1, BMS_SP_1 "5283 80\n5154 50\n28764 5\n", "bms-enable-volts", "5.0",
     false},
    {"g1 voltage disagreeing", 1, BMS_SP_1 "5283 80\n5154 50\n28764 6\n", "bms-enable-volts", "5.0",
     true},
    {"g1 power voltage", 1, BMS_PW_1 "5283 80\n5162 40\n28764 4\n", "bms-enable-volts", "4.0",
     false},
    {"g1 outdoor raw", 1, ORFS_1 "5241 7\n", "bms-enable-volts", "7.0", false},
    {"g1 outdoor raw too high", 1, ORFS_1 "5241 12\n", "bms-enable-volts", "12.0", true},
    {"g1 outdoor with volts set", 1, ORFS_1 "5241 7\n5154 10\n", "bms-enable-volts", "7.0", true},
    {"g1 stop differential", 1, BMS_SP_1 "5283 80\n5155 20\n28765 2\n",
     "bms-stop-differential-volts", "2.0", false},
    // group 1 bms-mode and bms-active
    {"g1 strategy 4 is setpoint", 1, "5140 4\n", "bms-mode", "\"Setpoint\"", false},
    {"g1 strategy 5 is power", 1, "5140 5\n", "bms-mode", "\"Power\"", false},
    {"g1 other strategy keeps the flag", 1, "5140 3\n", "bms-mode", "\"Setpoint\"", false},
    {"g1 active", 1, "5140 5\n", "bms-active", "true", false},
    {"g1 not active", 1, "5140 3\n", "bms-active", "false", false},
    // group 2 heat-demand-mode
    {"g2 user setpoint", 2, USER_2, "heat-demand-mode", "\"User Setpoint\"", false},
    {"g2 bms 4", 2, BMS_2 "5303 4\n", "heat-demand-mode", "\"BMS Controlled Setpoint\"", false},
    {"g2 bms 40", 2, BMS_2 "5303 40\n", "heat-demand-mode", "\"BMS Controlled Setpoint\"", false},
    {"g2 other", 2, "5303 40\n5211 5\n", "heat-demand-mode", "\"Custom\"", true},
    // group 2 bms-enable-mode: the decision table of the family's kind
    {"g2 bms tstat", 2, BMS_2 "5303 4\n", "bms-enable-mode", "\"tstat\"", false},
    {"g2 bms tstat with power volts", 2, BMS_2 "5303 4\n5249 20\n", "bms-enable-mode", "\"custom\"",
     true},
    {"g2 bms voltage", 2, BMS_2 "5303 40\n5249 20\n", "bms-enable-mode", "\"voltage\"", false},
    {"g2 user with tstat key", 2, USER_2 "28763 2\n", "bms-enable-mode", "\"tstat\"", false},
    {"g2 user with custom key", 2, USER_2 "28763 3\n", "bms-enable-mode", "\"voltage\"", false},
    {"g2 user with unknown key", 2, USER_2 "28763 0\n", "bms-enable-mode", "\"voltage\"", false},
    {"g2 custom mode", 2, "5303 7\n", "bms-enable-mode", "\"custom\"", true},
    // group 2 volts (keys in tenths)
    {"g2 tstat shows the key", 2, BMS_2 "5303 4\n28764 80\n", "bms-enable-volts", "8.0", false},
    {"g2 tstat key too high", 2, BMS_2 "5303 4\n28764 120\n", "bms-enable-volts", "12.0", true},
    {"g2 voltage agreeing", 2, BMS_2 "5303 40\n5249 30\n28764 30\n", "bms-enable-volts", "3.0",
     false},
    {"g2 voltage disagreeing", 2, BMS_2 "5303 40\n5249 30\n28764 40\n", "bms-enable-volts", "3.0",
     true},
    {"g2 user setpoint key", 2, USER_2 "28764 70\n", "bms-enable-volts", "7.0", false},
    {"g2 user setpoint with volts set", 2, USER_2 "28764 70\n5250 5\n", "bms-enable-volts", "7.0",
     true},
    {"g2 stop differential", 2, BMS_2 "5303 40\n5250 15\n28765 15\n", "bms-stop-differential-volts",
     "1.5", false},
    {"g2 bms active", 2, BMS_2 "5303 40\n", "bms-active", "true", false},
    {"g2 bms not active", 2, USER_2, "bms-active", "false", false},
    {"g2 bms mode", 2, "", "bms-mode", "\"Setpoint\"", false},
};

class Decide : public ::testing::TestWithParam<Row> {};

// Builds a device of the row's model from its register image, then looks the parameter up in the
// real list by name, so a row also fails when its kind is not in that group's list.
TEST_P(Decide, RowByRow) {
    const Row &r = GetParam();
    Device d(r.map, r.model);
    // Fatal on failure, because the lookup that follows goes through the created device.
    ASSERT_NE(nullptr, d.create());
    param_t *p = param_list_find(d.dev()->params, r.key);
    ASSERT_NE(nullptr, p) << r.key;
    bool unknown = false;
    EXPECT_EQ(r.value, bic95xtest::json_value(p, &unknown));
    EXPECT_EQ(r.unknown, unknown);
}

// gtest needs a distinct name for each case of a suite, and the names come from `what`, so two
// rows must not share one.
INSTANTIATE_TEST_SUITE_P(Groups95x, Decide, ::testing::ValuesIn(rows), kest_test::NameFromWhat());

// ---- Stores -------------------------------------------------------------------------------

struct Store {
    const char *what;
    int model;
    const char *map;
    const char *key;
    const char *text;  // nullptr: a number
    // Used when `text` is null. For a boolean parameter zero means false and anything else true.
    float number;
    // A refused store must leave the device untouched, so the cases that expect an error here all
    // have an empty `writes`. Empty writes with PARAM_ERR_NONE are valid too: group 2 accepts a
    // store to bms-active and sends nothing.
    param_error_t result;
    // The exact frames in the order sent, each a start register and its words. Order and repeats
    // matter in the comparison, so a changed sequence fails even when the final register contents
    // are equal.
    std::vector<Write> writes;
};

// Built once, on the first call, and returned by reference, so the test body and the name
// generator index the same table.
const std::vector<Store> &stores() {
    // A volts store shows how one value spreads. In group 1 voltage mode 6.0 goes to key 28764 as
    // 6 and to 5154 and 5162 as 60; in tstat mode just the key is written, so the control volts
    // stay clear. In group 2, 3.5 goes out as 35 to both the key and 5249. Choosing tstat in a BMS
    // mode zeroes the control volts and deltas as well, since any left over would make the mode
    // read as custom.
    static const std::vector<Store> cases = {
        {"g1 to outdoor reset",
         1,
         BMS_SP_1 "5283 80\n",
         "heat-demand-mode",
         "outdoor reset fixed setpoint",
         0,
         PARAM_ERR_NONE,
         {{5140, {0}}, {5320, {0}}, {5321, {0}}, {5143, {7}}, {5283, {65}}}},
        {"g1 to bms setpoint",
         1,
         ORFS_1,
         "heat-demand-mode",
         "BMS Controlled Setpoint",
         0,
         PARAM_ERR_NONE,
         {{5140, {0}}, {5320, {3}}, {5321, {3}}, {5143, {3}}}},
        {"g1 to bms power",
         1,
         ORFS_1,
         "heat-demand-mode",
         "BMS Controlled Power",
         0,
         PARAM_ERR_NONE,
         {{5140, {5}}, {5143, {3}}}},
        {"g1 heat demand text",
         1,
         ORFS_1,
         "heat-demand-mode",
         "Custom",
         0,
         PARAM_ERR_INVALID_ARG,
         {}},
        {"g1 tstat in a bms mode",
         1,
         BMS_SP_1 "5283 80\n5154 50\n5162 10\n",
         "bms-enable-mode",
         "tstat",
         0,
         PARAM_ERR_NONE,
         {{28763, {2}}, {5283, {65}}, {5154, {0}}, {5155, {0}}, {5162, {0}}, {5163, {0}}}},
        {"g1 voltage in a bms mode",
         1,
         BMS_SP_1 "5283 65\n28763 1\n",
         "bms-enable-mode",
         "VOLTAGE",
         0,
         PARAM_ERR_NONE,
         {{5283, {80}}}},
        {"g1 tstat in outdoor reset",
         1,
         ORFS_1,
         "bms-enable-mode",
         "tstat",
         0,
         PARAM_ERR_NONE,
         {{28763, {2}}}},
        {"g1 volts in voltage mode",
         1,
         BMS_SP_1 "5283 80\n",
         "bms-enable-volts",
         nullptr,
         6.0f,
         PARAM_ERR_NONE,
         {{28764, {6}}, {5154, {60}}, {5162, {60}}}},
        {"g1 volts in tstat mode",
         1,
         BMS_SP_1 "5283 65\n",
         "bms-enable-volts",
         nullptr,
         6.0f,
         PARAM_ERR_NONE,
         {{28764, {6}}}},
        {"g1 bms mode power", 1, "5140 4\n", "bms-mode", "power", 0, PARAM_ERR_NONE, {{5140, {5}}}},
        {"g1 bms mode outside bms", 1, "5140 3\n", "bms-mode", "Power", 0, PARAM_ERR_NONE, {}},
        {"g1 bms mode text", 1, "5140 3\n", "bms-mode", "volts", 0, PARAM_ERR_INVALID_ARG, {}},
        {"g1 bms active off",
         1,
         "5140 5\n",
         "bms-active",
         nullptr,
         0,
         PARAM_ERR_NONE,
         {{5140, {3}}}},
        {"g2 to user setpoint",
         2,
         BMS_2 "5303 40\n",
         "heat-demand-mode",
         "User Setpoint",
         0,
         PARAM_ERR_NONE,
         {{5211, {5}}, {5303, {4}}, {28763, {1}}}},
        {"g2 to bms keeps tstat",
         2,
         USER_2 "28763 2\n",
         "heat-demand-mode",
         "BMS Controlled Setpoint",
         0,
         PARAM_ERR_NONE,
         {{5211, {6}}, {5303, {4}}, {5249, {0}}, {5250, {0}}}},
        {"g2 voltage in bms",
         2,
         BMS_2 "5303 4\n",
         "bms-enable-mode",
         "voltage",
         0,
         PARAM_ERR_NONE,
         {{28763, {1}}, {5303, {40}}, {5249, {0}}, {5250, {0}}}},
        {"g2 tstat in bms",
         2,
         BMS_2 "5303 40\n5249 20\n28763 1\n",
         "bms-enable-mode",
         "tstat",
         0,
         PARAM_ERR_NONE,
         {{28763, {2}}, {5303, {4}}, {5249, {0}}, {5250, {0}}}},
        {"g2 volts in bms voltage",
         2,
         BMS_2 "5303 40\n",
         "bms-enable-volts",
         nullptr,
         3.5f,
         PARAM_ERR_NONE,
         {{28764, {35}}, {5249, {35}}}},
        {"g2 volts in user setpoint",
         2,
         USER_2,
         "bms-enable-volts",
         nullptr,
         3.5f,
         PARAM_ERR_NONE,
         {{28764, {35}}}},
        {"g2 bms active does nothing", 2, USER_2, "bms-active", nullptr, 1, PARAM_ERR_NONE, {}},
        {"g2 bms mode setpoint only", 2, "", "bms-mode", "Power", 0, PARAM_ERR_INVALID_ARG, {}},
    };
    return cases;
}

// The parameter is an index into stores() rather than the case itself, which keeps the vectors in
// one place.
class StoreRow : public ::testing::TestWithParam<size_t> {};

TEST_P(StoreRow, Frames) {
    const Store &c = stores()[GetParam()];
    Device d(c.map, c.model);
    ASSERT_NE(nullptr, d.create());
    param_t *p = param_list_find(d.dev()->params, c.key);
    ASSERT_NE(nullptr, p);
    // Drops what creating the device logged, so the comparison below sees the frames of this one
    // store.
    d.sim().clear_log();
    param_error_t err;
    // The case table has one numeric field for two kinds of parameter, so the parameter's own
    // value type decides between the boolean and the float write.
    if (c.text != nullptr)
        err = param_write_string(p, d.dev(), c.text);
    else if (param_get_value_type(p) == VALUE_TYPE_BOOLEAN)
        err = param_write_bool(p, d.dev(), c.number != 0);
    else
        err = param_write_float(p, d.dev(), c.number);
    EXPECT_EQ(c.result, err);
    EXPECT_EQ(c.writes, d.writes());
    // Refused texts are skipped, as are numbers, which have no text to compare. This step also
    // covers state that sends no frame: with 5140 at 3, storing Power to bms-mode writes nothing,
    // yet Power must be shown afterwards.
    if (c.result == PARAM_ERR_NONE && c.text != nullptr) {
        // The stored text reads back.
        d.pass();
        std::string shown = bic95xtest::json_value(p);
        // Texts are accepted in any case but shown in the parameter's own spelling, so VOLTAGE
        // reads back as voltage. The quotes are added because json_value returns the text quoted.
        EXPECT_EQ(0, strcasecmp(shown.c_str(), (std::string("\"") + c.text + "\"").c_str()))
            << shown;
    }
}

// The end of the range is exclusive and must equal the number of cases in stores(): a row added
// there runs only once this bound is raised, and a bound beyond the table would index past its
// end.
INSTANTIATE_TEST_SUITE_P(Groups95x, StoreRow, ::testing::Range<size_t>(0, 21),
                         [](const auto &info) {
                             return kest_test::case_name(stores()[info.param].what);
                         });

// ---- Outdoor reset curve ------------------------------------------------------------------

// S 70 (min 20, max 80); LT -10, HT 10, LS 80, HS 40, CS 0: slope -2.
#define CURVE                                                                             \
    "5127 140\n5132 140\n28755 40\n28756 160\n28757 0xEC\n5131 20\n28758 160\n28770 80\n" \
    "5133 80\n28752 0\n5130 0\n"

// One store to a curve parameter. `value` is in degrees, while the registers hold half degrees,
// with temperatures and the shift as signed bytes: -10 is -20, stored as 0xEC.
struct CurveCase {
    const char *what;
    const char *map;
    const char *key;
    float value;
    param_error_t result;
    std::vector<Write> writes;
};

// The expected T_S in 5130 is LT + (S - LS - CS) / slope, with slope (HS - LS) / (HT - LT). For a
// shift of 5 that is -10 + (70 - 85) / -2 = -2.5, or 0xFB. Register 5133 takes HS + CS limited to
// S: 45 is written as 90, while an HS of 75 gives 140 there and the full 150 in 28770.
const std::vector<CurveCase> &curve_cases() {
    // The edge cases avoid or reject a bad division. LS 40 equals HS, so the slope is zero and T_S
    // becomes LT; the same holds when HT equals LT. LS 40.5 gives a slope of -0.025 and T_S of
    // -1190, far outside a signed byte, so not even the new LS in 28758 is written. An S of 100 is
    // first cut to the maximum 80, which puts T_S at LT and 160 in 5132.
    static const std::vector<CurveCase> cases = {
        {"curve shift",
         CURVE,
         "outdoor-air-curve-shift",
         5.0f,
         PARAM_ERR_NONE,
         {{28752, {10}}, {5133, {90}}, {5130, {0xFB}}, {5132, {140}}}},
        {"low temperature",
         CURVE,
         "outdoor-air-low-temperature",
         -30.0f,
         PARAM_ERR_NONE,
         {{5130, {0xD8}}, {5132, {140}}, {28757, {0xC4}}}},
        {"high setpoint under S",
         CURVE,
         "outdoor-air-high-setpoint",
         30.0f,
         PARAM_ERR_NONE,
         {{5133, {60}}, {28770, {60}}, {5133, {60}}, {5130, {0xF4}}, {5132, {140}}}},
        {"high setpoint limited by S",
         CURVE,
         "outdoor-air-high-setpoint",
         75.0f,
         PARAM_ERR_NONE,
         {{5133, {140}}, {28770, {150}}, {5133, {140}}, {5130, {0x3C}}, {5132, {140}}}},
        {"flat curve takes LT",
         CURVE,
         "outdoor-air-low-setpoint",
         40.0f,
         PARAM_ERR_NONE,
         {{5130, {0xEC}}, {5132, {140}}, {28758, {80}}}},
        {"HT equal to LT takes LT",
         CURVE "5131 0xEC\n",
         "outdoor-air-low-setpoint",
         70.0f,
         PARAM_ERR_NONE,
         {{5130, {0xEC}}, {5132, {140}}, {28758, {140}}}},
        {"T_S beyond its byte writes nothing",
         CURVE,
         "outdoor-air-low-setpoint",
         40.5f,
         PARAM_ERR_OUT_OF_RANGE,
         {}},
        {"S limited to its maximum",
         CURVE "5127 200\n5132 200\n",
         "outdoor-air-curve-shift",
         0.0f,
         PARAM_ERR_NONE,
         {{28752, {0}}, {5133, {80}}, {5130, {0xEC}}, {5132, {160}}}},
    };
    return cases;
}

class Curve : public ::testing::TestWithParam<size_t> {};

// Compares the whole write sequence, so the points derived from the curve are checked together
// with the user's own point and its place among them.
TEST_P(Curve, RawPointsFollowTheSetpoint) {
    const CurveCase &c = curve_cases()[GetParam()];
    Device d(c.map);
    ASSERT_NE(nullptr, d.create());
    param_t *p = param_list_find(d.dev()->params, c.key);
    ASSERT_NE(nullptr, p);
    d.sim().clear_log();
    EXPECT_EQ(c.result, param_write_float(p, d.dev(), c.value));
    EXPECT_EQ(c.writes, d.writes());
}

// As with the stores, this exclusive bound has to follow the number of entries in curve_cases().
INSTANTIATE_TEST_SUITE_P(Groups95x, Curve, ::testing::Range<size_t>(0, 8), [](const auto &info) {
    return kest_test::case_name(curve_cases()[info.param].what);
});

TEST(Groups95x, VisibleOutdoorParametersReadTheUserPoints) {
    // The appended line overrides the 28752 entry already in CURVE, so a case can change one
    // register without repeating the rest.
    Device d(CURVE "28752 0xFE\n");
    ASSERT_NE(nullptr, d.create());
    // Comes from the user point 28757. The working point 5130 holds 0 in this image and would show
    // 0.0 instead.
    EXPECT_EQ("-10.0", d.value("outdoor-air-low-temperature"));
    EXPECT_EQ("80.0", d.value("outdoor-air-low-setpoint"));
    // The shift of -1 is not added to the high setpoint; the user's 40 is shown as it was set.
    EXPECT_EQ("40.0", d.value("outdoor-air-high-setpoint"));
    // 0xFE is -2 half degrees; read as unsigned it would show 127.0.
    EXPECT_EQ("-1.0", d.value("outdoor-air-curve-shift")) << "the shift is signed";
    param_t *p = param_list_find(d.dev()->params, "outdoor-air-low-temperature");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(8, p->batch_push_id);
}

TEST(Groups95x, SetpointRestoresTheFirstCurve) {
    Device d(CURVE);
    ASSERT_NE(nullptr, d.create());
    param_t *s = param_list_find(d.dev()->params, "sh-setpoint");
    ASSERT_NE(nullptr, s);
    d.sim().clear_log();
    ASSERT_EQ(PARAM_ERR_NONE, param_write_float(s, d.dev(), 60.0f));
    std::vector<Write> w = d.writes();
    // Guards the two indexed reads below and asks for at least one more frame, which the curve has
    // to supply.
    ASSERT_GE(w.size(), 3u);
    // The new setpoint goes out before the curve is worked out again, to 5127 and then 5132, as
    // 120 half degrees.
    EXPECT_EQ((Write{5127, {120}}), w[0]);
    EXPECT_EQ((Write{5132, {120}}), w[1]);
    // Re-storing the low setpoint puts T_S for S 60 (0 degC) into LTr.
    bool recomputed = false;
    // T_S is now -10 + (60 - 80) / -2 = 0. CURVE already holds 0 in 5130, so reading the register
    // back would prove nothing; the frame itself must be found. Its place in the sequence is left
    // open.
    for (const Write &x : w)
        recomputed = recomputed || (x.first == 5130 && x.second == std::vector<uint16_t>{0});
    EXPECT_TRUE(recomputed);
    EXPECT_EQ("60.0", d.value("sh-setpoint"));
}

// ---- Companions are made before the kinds that read them ----------------------------------

TEST(Groups95x, CompositesReadOnlyEarlierCompanions) {
    // Each row is a composite followed by up to five companions it reads. A null pointer ends a
    // shorter row; a full row has no terminator, so the loop below also stops at the row width.
    const char *composites[][6] = {
        {"heat-demand-mode", "sh-heat-demand-mode-before", "sh-heat-demand-mode-after",
         "sh-1-demand-sources-and", "sh-strategy-1", "sh-strategy-4"},
        {"bms-enable-mode", "heat-demand-mode", "sh-1-demand-sources-and",
         "algorithm-4-setpoint-control-voltage", "bms-power-control-voltage",
         "bms-power-control-delta"},
        {"bms-enable-volts", "bms-enable-volts-pers-key", "heat-demand-mode", "bms-enable-mode",
         "algorithm-4-setpoint-control-voltage", "bms-power-control-voltage"},
        {"bms-stop-differential-volts", "bms-stop-differential-volts-pers-key", "heat-demand-mode",
         "bms-enable-mode", "algorithm-4-setpoint-control-delta", "bms-power-control-delta"},
        {"running-hours", "running-hours-total", nullptr, nullptr, nullptr, nullptr},
        {"cascade-setpoint-max-condensing", "cascade-1-setpoint-max-condensing",
         "cascade-2-setpoint-max-condensing", nullptr, nullptr, nullptr},
    };
    // Group 2 has its own table because composites of the same name read different companions
    // there: bms-active, for one, depends on heat-demand-mode.
    const char *composites_2[][6] = {
        {"heat-demand-mode", "hw-1-demand-sources-and", "hw-direct-strategy", nullptr, nullptr,
         nullptr},
        {"bms-enable-mode", "heat-demand-mode", "bms-tstat-pers-key", "hw-1-demand-sources-and",
         "bms-power-control-voltage", "bms-power-control-delta"},
        {"bms-enable-volts", "bms-enable-volts-pers-key", "heat-demand-mode", "bms-enable-mode",
         "bms-power-control-voltage", nullptr},
        {"bms-active", "heat-demand-mode", nullptr, nullptr, nullptr, nullptr},
    };
    for (int model = 1; model <= 2; model++) {
        // An empty register image is enough, since just the names and their order in the list are
        // examined.
        Device d("", model);
        ASSERT_NE(nullptr, d.create());
        std::vector<std::string> order;
        // Records the names in list order, which stands for the order in which the parameters were
        // made.
        for (param_t *p = param_list_first(d.dev()->params); p; p = param_list_next(p))
            order.push_back(p->name);
        // Index of the first parameter with this name, or -1 when the list has none. The result is
        // signed so that -1 can be told apart from a real position.
        auto position = [&](const char *name) {
            for (size_t i = 0; i < order.size(); i++) {
                if (order[i] == name) return (long)i;
            }
            return -1L;
        };
        size_t rows = model == 1 ? sizeof composites / sizeof composites[0]
                                 : sizeof composites_2 / sizeof composites_2[0];
        for (size_t r = 0; r < rows; r++) {
            // Both tables share the row width of six, which lets either row be used through the
            // same pointer type.
            const char *const *row = model == 1 ? composites[r] : composites_2[r];
            long at = position(row[0]);
            // Stops the test when the composite itself is absent, as there is then no position to
            // measure its companions against.
            ASSERT_GE(at, 0) << row[0];
            for (int k = 1; k < 6 && row[k] != nullptr; k++) {
                long companion = position(row[k]);
                // Needed beside the order check: a companion that is not in the list has position
                // -1, which would pass as earlier than the composite.
                EXPECT_GE(companion, 0) << row[k] << " of " << row[0] << " in group " << model;
                EXPECT_LT(companion, at) << row[k] << " of " << row[0] << " in group " << model;
            }
        }
    }
}

}  // namespace
