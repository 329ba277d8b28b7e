// BIC 939 parameter lists: every model's built list against the generated
// rows (name -> row -> name, with type, mode, units, id and encoder), the
// list sizes and the variants' replaced rows; then rows typed from the
// controller's register map documentation, independent of the list data:
// each list's shape rows, absent keys and tail order, register values read
// from the simulated controller (plain map) through a list's parameters,
// and writes of its settings as the controller receives them.
#include "bic939_params.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bic939.h"
#include "bic939_kinds.h"
#include "device_test_support.h"
#include "family_pause.h"
#include "list_rows_support.h"
#include "param_kinds.h"

namespace {

using kest_test::operator<<;  // case rows print as their `what`

// The count is typed by hand, so the list a builder makes and the row table it is compared with
// are both held to a number that comes from neither of them.
struct ListCase {
    int model;
    size_t count;
};

// GoogleTest finds this by argument-dependent lookup when it prints a case. Without it the struct
// would be printed as raw bytes, and a failing case could not be told by its model.
void PrintTo(const ListCase &c, std::ostream *os) { *os << "model " << c.model; }

// The counts follow from the base list's 339 rows. Model 1 adds 11 new keys and only replaces the
// louver relay, which gives 350. Model 10 adds 5 keys and drops cascade-setpoint-max-condensing:
// 339 + 5 - 1 = 343. A new base row therefore shifts every count here, while a replaced row shifts
// none.
const ListCase list_cases[] = {
    {1, 350}, {2, 354}, {3, 351}, {4, 347},  {5, 347},  {6, 347},
    {7, 347}, {8, 345}, {9, 345}, {10, 343}, {11, 345},
};

// Each test gets a list of its own, built for the model in its case and freed afterwards, so a
// test may not keep a param_t pointer beyond its own body.
class ModelList : public ::testing::TestWithParam<ListCase> {
  protected:
    void SetUp() override {
        list_ = param_list_init();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use list_
        // without asking again whether it was built. TearDown still runs after such a failure.
        ASSERT_EQ(create_939_model_param_list(GetParam().model, &list_), PARAM_ERR_NONE);
    }
    void TearDown() override { param_list_free(&list_); }
    param_list_t list_ = NULL;
};

// bic939_model_rows fills in indexes into bic939_param_rows in the order the list should have, and
// the loop walks list and indexes in step. A row that is present but in the wrong place fails as
// surely as a missing one.
TEST_P(ModelList, MatchesTheGeneratedRowsInOrder) {
    // The buffer is well above the largest count in list_cases, 354, and its size goes along as
    // the capacity. A list that grows past 1000 rows needs a larger buffer.
    std::vector<int> rows(1000);
    size_t n = bic939_model_rows(GetParam().model, rows.data(), rows.size());
    // Both counts are asserted before the walk because the loop is bounded by the list alone: with
    // more list items than filled indexes, rows[i] would name rows that do not belong to the
    // model.
    ASSERT_EQ(param_list_count(list_), GetParam().count);
    ASSERT_EQ(n, GetParam().count);
    size_t i = 0;
    for (param_t *p = param_list_first(list_); p != NULL; p = param_list_next(p), i++) {
        const param_row_t &row = bic939_param_rows[rows[i]];
        SCOPED_TRACE(p->name);
        EXPECT_STREQ(row.key, p->name);
        // Finding the name must give this very item and not just one of the same name. If two
        // items shared a name, the lookup could return only one of them, and the other would fail
        // here.
        EXPECT_EQ(param_list_find(list_, row.key), p);
        EXPECT_EQ(row.type, p->type);
        EXPECT_EQ(row.mode, p->mode);
        // No units may be held as NULL or as an empty text. Both sides are brought to the empty
        // text first, so the two forms count as equal.
        EXPECT_STREQ(row.units != NULL ? row.units : "", p->units != NULL ? p->units : "");
        EXPECT_EQ(row.id, p->batch_push_id);
        // The encoder is compared as a function pointer. Two encoders that give the same results
        // are still different here, so the row has to name the same function the list holds.
        EXPECT_EQ(row.encode, p->encode);
        EXPECT_EQ(row.push_table, p->push_table);
        EXPECT_EQ(row.push_table_rows, p->push_table_rows);
    }
}

// The base list has no such row, so every model's builder has to add it. This test checks that it
// is there and writable; the numbers themselves, such as 610000 for model 1, are checked by
// value_probes.
TEST_P(ModelList, HasItsOwnInstanceBase) {
    param_t *p = param_list_find(list_, "bas-bacnet-instance-base");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mode, PARAM_MODE_RW);
}

INSTANTIATE_TEST_SUITE_P(AllModels, ModelList, ::testing::ValuesIn(list_cases),
                         [](const ::testing::TestParamInfo<ListCase> &info) {
                             // Without a name generator GoogleTest would number the cases from 0,
                             // and model 1 would show as case 0. The returned name may hold only
                             // letters, digits and underscores.
                             return "model" + std::to_string(info.param.model);
                         });

// The base list is what the model lists are measured against. It lacks the instance base because
// that row is added per model, so a lookup that finds it here means that a variant's row has
// slipped into the shared part.
TEST(BaseList, HoldsTheBaseRowsWithoutInstanceBase) {
    param_list_t list = param_list_init();
    ASSERT_EQ(create_939_param_list(&list), PARAM_ERR_NONE);
    EXPECT_EQ(param_list_count(list), 339u);
    EXPECT_EQ(param_list_find(list, "bas-bacnet-instance-base"), nullptr);
    // Three switches share bit 5 of 0x1025 in the base list.
    for (const char *key :
         {"air-metering-switch", "fan-proving-switch-2", "proof-of-closure-switch"}) {
        param_t *p = param_list_find(list, key);
        ASSERT_NE(p, nullptr) << key;
        // Only the shared address is compared here. The bit is covered by value_probes, where
        // 0x1025 set to 0x0020 turns each of the three on in list 5. Other lists may move one of
        // them: list 4 takes air-metering-switch from bit 9 of 0x1022.
        EXPECT_EQ(p->register_address, 0x1025u) << key;
    }
    param_list_free(&list);
}

// Walks the whole list and keeps the latest item seen, so an empty list gives NULL and the callers
// check for that before they use the result.
param_t *last_of(param_list_t list) {
    param_t *last = NULL;
    for (param_t *p = param_list_first(list); p != NULL; p = param_list_next(p)) last = p;
    return last;
}

// A variant that changes a base row removes it and adds its own version, so the key leaves its
// base position and turns up at the end. Code that relies on list order sees that move, and a
// replacement made in place would fail here although every field was right.
TEST(Variants, ReplacedRowsMoveToTheEnd) {
    param_list_t list = param_list_init();
    ASSERT_EQ(create_939_tarnel_df_param_list(&list), PARAM_ERR_NONE);
    param_t *louver = last_of(list);
    ASSERT_NE(louver, nullptr);
    EXPECT_STREQ(louver->name, "louver-relay-output");
    // The base row is a switch, so the type together with the address shows that the replacement
    // was found and not the base row. Bit 1 of 0x1022 drives this version and bit 10 of 0x1025 the
    // base one, as the louver probes in value_probes show.
    EXPECT_EQ(louver->type, PARAM_TYPE_BOOLEAN);
    EXPECT_EQ(louver->register_address, 0x1022u);
    param_list_free(&list);

    // The handle is used again only after the first list has been freed. Building over a list that
    // is still held would lose it.
    list = param_list_init();
    ASSERT_EQ(create_939_morvath_param_list(&list), PARAM_ERR_NONE);
    // This variant ends with the two cascade maximums, the condensing one last. Both must be
    // writable, whereas models 2 to 7 hold the non-condensing maximum as read-only, so the mode is
    // what tells the versions of the row apart.
    param_t *condensing = last_of(list);
    ASSERT_NE(condensing, nullptr);
    EXPECT_STREQ(condensing->name, "cascade-setpoint-max-condensing");
    EXPECT_EQ(condensing->mode, PARAM_MODE_RW);
    param_t *noncondensing = param_list_find(list, "cascade-setpoint-max-noncondensing");
    ASSERT_NE(noncondensing, nullptr);
    EXPECT_EQ(noncondensing->mode, PARAM_MODE_RW);
    param_list_free(&list);
}

// The flag of the same builder chooses between two behaviours. With true, the boiler offset row
// gets another load function and the condensing maximum is missing; with false, the base versions
// stay. Both lists are built side by side so that the difference shows directly.
TEST(Variants, OnlyTheWaterHeaterListsSyncTheOffsets) {
    param_list_t plain = param_list_init(), heater = param_list_init();
    ASSERT_EQ(create_939_brannic_param_list(&plain, false), PARAM_ERR_NONE);
    ASSERT_EQ(create_939_brannic_param_list(&heater, true), PARAM_ERR_NONE);
    param_t *p = param_list_find(plain, "hw-boiler-offset");
    param_t *h = param_list_find(heater, "hw-boiler-offset");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(h, nullptr);
    // This shows only that the load functions differ, not what they do. The effect is covered by
    // the synced rows of value_probes and write_probes, for instance the write to hw-boiler-offset
    // in list 10 that sends nothing to the controller.
    EXPECT_NE(p->load, h->load);
    EXPECT_EQ(param_list_find(heater, "cascade-setpoint-max-condensing"), nullptr);
    EXPECT_NE(param_list_find(plain, "cascade-setpoint-max-condensing"), nullptr);
    param_list_free(&plain);
    param_list_free(&heater);
}

// ---- Rows typed from the register map documentation ----------------------------
//
// Everything below is typed from the controller's register map tables (the
// base list, the variant tables and the kinds' register layouts), not from
// data/bic939_params.tsv or the generated tables. Lists are numbered 0 (the
// base list) and 1..11 (the models' lists).

using Lists = uint32_t;
// One bit for each list, so a row can name several lists at once: in(0) is 0x001 and in(11) is
// 0x800. Twelve bits are in use, and uint32_t leaves room for list numbers up to 31.
constexpr Lists in(int list) { return 1u << list; }
constexpr Lists kBaseList = in(0);
// The value is bits 1 to 11 set and bit 0 clear, since bit 0 is the base list. With bit 0 added,
// kEveryList is 0xFFF. A twelfth model would need this mask widened, or rows marked for every
// model would silently pass it by.
constexpr Lists kEveryModel = 0xFFEu;  // lists 1..11
constexpr Lists kEveryList = kBaseList | kEveryModel;
// The three groups split the models without overlap: 0x00E, 0x0F0 and 0xF00 add up to 0xFFE. Rows
// built from the groups rely on that, because a model in two groups could be told both that a key
// is present and that it is absent.
constexpr Lists kDual = in(1) | in(2) | in(3);
constexpr Lists kSingle = in(4) | in(5) | in(6) | in(7);
constexpr Lists kBrannic = in(8) | in(9) | in(10) | in(11);

// List 0 has a builder of its own and the others go through the model number. The caller owns the
// result and has to free it, or hand it to a device that does.
param_list_t build_list(int list) {
    param_list_t out = param_list_init();
    param_error_t err =
        list == 0 ? create_939_param_list(&out) : create_939_model_param_list(list, &out);
    // A fatal assertion returns from the function without a value, which a function that returns a
    // list cannot do. A failure is therefore recorded and the list is still returned, so the
    // caller goes on with whatever the builder left in it.
    EXPECT_EQ(err, PARAM_ERR_NONE) << "list " << list;
    return out;
}

std::string list_name(int list) { return list == 0 ? "base" : "model" + std::to_string(list); }

// The text is split because a hexadecimal escape takes in every hex digit that follows. Written in
// one piece, the C after B0 would become part of the escape. The two bytes are the degree sign in
// UTF-8.
const char *const kDegC =
    "\xC2\xB0"
    "C";
// The letter A is a hex digit too, so the same split is needed here. The bytes C2 B5 are the micro
// sign in UTF-8; another character that looks the same would have other bytes and fail the
// comparison of units.
const char *const kMicroA =
    "\xC2\xB5"
    "A";

// One row as the documentation gives it. units nullptr: none; id 0: not
// batch-pushed; encode nullptr: none.
struct ShapeRow {
    // The lists in which the key must have exactly this shape. A list outside the mask is not
    // checked by this row at all, so a key's absence has to be stated in absent_rows.
    Lists lists;
    const char *key;
    PARAM_MODE mode;
    PARAM_TYPE type;
    const char *units;
    uint16_t id;
    // Compared by address, as the generated rows are. nullptr demands that the parameter has no
    // encoder, so it is a check and not a way to leave the field open.
    param_encode_fn_t encode;
};

constexpr PARAM_MODE R = PARAM_MODE_R;
constexpr PARAM_MODE RW = PARAM_MODE_RW;
constexpr PARAM_MODE W = PARAM_MODE_W;

// A key whose shape differs between lists has several rows with masks that do not overlap. The
// non-condensing maximum is read-only in lists 2 to 7 and writable in 8, 9 and 11, and lists 0, 1
// and 10 must not hold it. Overlapping masks with different shapes could never both pass. The
// table holds samples rather than every key, so a key that is not named here is covered only by
// the comparison with the generated rows.
const ShapeRow shape_rows[] = {
    // Base rows, every list: one or more of each kind.
    {kEveryList, "boiler-family", R, PARAM_TYPE_TEXT, nullptr, 369, nullptr},
    {kEveryList, "boiler-id", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "boiler-model", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "outlet-temperature", R, PARAM_TYPE_TEMPERATURE, kDegC, 0, encode_temp_F},
    {kEveryList, "delta-temperature", R, PARAM_TYPE_TEMPERATURE_DIFF, kDegC, 0, encode_temp_F},
    {kEveryList, "system-return-temperature", R, PARAM_TYPE_TEMPERATURE, kDegC, 0, nullptr},
    {kEveryList, "modulation-master", R, PARAM_TYPE_PERCENT, "%", 0, encode_round},
    {kEveryList, "hw-tank-setpoint-actual", R, PARAM_TYPE_TEMPERATURE, kDegC, 0, nullptr},
    {kEveryList, "boiler-status", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "boiler-status-raw", R, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    {kEveryList, "block-code", R, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    {kEveryList, "block-reason", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "boiler-demand", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "demand-blocked-reason", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "fan-target-speed-1", R, PARAM_TYPE_INTEGER, "RPM", 0, encode_direct},
    {kEveryList, "fan-speed-max", R, PARAM_TYPE_INTEGER, "RPM", 0, nullptr},
    {kEveryList, "flame-status-1", R, PARAM_TYPE_SWITCH, nullptr, 0, nullptr},
    {kEveryList, "flame-current-1", R, PARAM_TYPE_FLOAT, kMicroA, 0, encode_scale_0_001},
    {kEveryList, "bms-input-voltage", R, PARAM_TYPE_FLOAT, "V", 0, encode_scale_0_001},
    {kEveryList, "hot-surface-ignition-current", R, PARAM_TYPE_INTEGER, "mA", 0, nullptr},
    {kEveryList, "lockout-code", R, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    {kEveryList, "lockout-reason", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "hours-power-over-75", R, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    {kEveryList, "percent-power-over-75", R, PARAM_TYPE_PERCENT, "%", 0, encode_round},
    {kEveryList, "percent-power-under-25", R, PARAM_TYPE_PERCENT, "%", 0, encode_round},
    {kEveryList, "boiler-date", RW, PARAM_TYPE_DATE, nullptr, 0, nullptr},
    {kEveryList, "proof-of-closure-output", R, PARAM_TYPE_BOOLEAN, nullptr, 0, nullptr},
    {kEveryList, "gas-pressure-switch", R, PARAM_TYPE_SWITCH, nullptr, 0, encode_direct},
    {kEveryList, "hw-pump-speed", R, PARAM_TYPE_PERCENT, "%", 0, nullptr},
    {kEveryList, "hw-thermostat", R, PARAM_TYPE_SWITCH, nullptr, 0, nullptr},
    {kEveryList, "flue-damper-proving-switch", R, PARAM_TYPE_SWITCH, nullptr, 0, nullptr},
    {kEveryList, "sh-thermostat", R, PARAM_TYPE_SWITCH, nullptr, 373, encode_direct},
    {kEveryList, "air-pressure-switch", R, PARAM_TYPE_SWITCH, nullptr, 0, encode_direct},
    {kEveryList, "air-metering-switch", R, PARAM_TYPE_SWITCH, nullptr, 0, encode_direct},
    {kEveryList, "proof-of-closure-switch", R, PARAM_TYPE_SWITCH, nullptr, 0, nullptr},
    {kEveryList, "ignition-type", R, PARAM_TYPE_TEXT, nullptr, 193, encode_bit_string},
    {kEveryList, "pilot-valve-switch", R, PARAM_TYPE_VALVE, nullptr, 0, encode_direct},
    {kEveryList, "flue-damper-output", R, PARAM_TYPE_SWITCH, nullptr, 0, nullptr},
    {kEveryList, "active-setback", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "gas-valve-1", R, PARAM_TYPE_VALVE, nullptr, 0, encode_direct},
    {kEveryList, "is-water-heater", R, PARAM_TYPE_BOOLEAN, nullptr, 0, nullptr},
    {kEveryList, "modulating-setpoint", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "actual-setpoint", R, PARAM_TYPE_TEMPERATURE, kDegC, 0, encode_temp_F},
    {kEveryList, "cascade-total-power", R, PARAM_TYPE_FLOAT, "BTU/h", 0, nullptr},
    {kEveryList, "cascade-current-power", R, PARAM_TYPE_PERCENT, "%", 0, nullptr},
    {kEveryList, "cascade-time-to-next-boiler-available", R, PARAM_TYPE_INTEGER, "s", 110,
     encode_scale_0_1},
    {kEveryList, "cascade-slave-error-code-7", R, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    {kEveryList, "cascade-leader-power", R, PARAM_TYPE_PERCENT, "%", 0, encode_round},
    {kEveryList, "cascade-slave-power-3", R, PARAM_TYPE_PERCENT, "%", 0, nullptr},
    {kEveryList, "cascade-slave-setpoint-7", R, PARAM_TYPE_TEMPERATURE, kDegC, 0, nullptr},
    {kEveryList, "cascade-member-capacity-3", R, PARAM_TYPE_INTEGER, "BTU/h", 0, nullptr},
    {kEveryList, "cascade-member-condensing-3", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "cascade-slave-present-4", R, PARAM_TYPE_BOOLEAN, nullptr, 0, nullptr},
    {kEveryList, "cascade-slave-demand-5", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "cascade-slave-on-6", R, PARAM_TYPE_BOOLEAN, nullptr, 0, nullptr},
    {kEveryList, "sh-setback-1-on", RW, PARAM_TYPE_INTEGER, "minute of week", 166, encode_direct},
    {kEveryList, "sh-setback-4-off", RW, PARAM_TYPE_INTEGER, "minute of week", 173, encode_direct},
    {kEveryList, "hw-setback-7-off", RW, PARAM_TYPE_INTEGER, "minute of week", 162, encode_direct},
    {kEveryList, "service-mode-time-remaining", R, PARAM_TYPE_INTEGER, "s", 0, nullptr},
    {kEveryList, "cascade-setpoint", R, PARAM_TYPE_TEMPERATURE, kDegC, 114, encode_temp_F},
    {kEveryList, "boiler-enable", RW, PARAM_TYPE_SWITCH, nullptr, 101, encode_direct},
    {kEveryList, "sh-setpoint", RW, PARAM_TYPE_TEMPERATURE, kDegC, 38, encode_temp_F},
    {kEveryList, "sh-setpoint-min", RW, PARAM_TYPE_TEMPERATURE, kDegC, 48, encode_temp_F},
    {kEveryList, "sh-control", RW, PARAM_TYPE_TEXT, nullptr, 180, nullptr},
    {kEveryList, "bms-mode", RW, PARAM_TYPE_TEXT, nullptr, 88, encode_push_table},
    {kEveryList, "cascade-address", RW, PARAM_TYPE_INTEGER, nullptr, 105, encode_direct},
    {kEveryList, "outdoor-air-curve-shift", RW, PARAM_TYPE_TEMPERATURE_DIFF, kDegC, 14,
     encode_temp_F},
    {kEveryList, "boost-time", RW, PARAM_TYPE_INTEGER, "s", 29, encode_direct},
    {kEveryList, "anti-cycle-time", RW, PARAM_TYPE_INTEGER, "s", 1, encode_scale_0_1},
    {kEveryList, "service-mode-timeout", RW, PARAM_TYPE_INTEGER, "s", 182, nullptr},
    {kEveryList, "freeze-protection-pump-on", RW, PARAM_TYPE_TEMPERATURE, kDegC, 129,
     encode_temp_F},
    {kEveryList, "freeze-protection-pump-differential", RW, PARAM_TYPE_TEMPERATURE_DIFF, kDegC, 183,
     encode_temp_F},
    {kEveryList, "sh-controlling-sensor", RW, PARAM_TYPE_TEXT, nullptr, 126, encode_push_table},
    {kEveryList, "hw-tank-setpoint", RW, PARAM_TYPE_TEMPERATURE, kDegC, 103, encode_temp_F},
    {kEveryList, "hw-tank-offset", RW, PARAM_TYPE_TEMPERATURE_DIFF, kDegC, 144, encode_temp_F},
    {kEveryList, "hw-tank-differential", RW, PARAM_TYPE_TEMPERATURE_DIFF, kDegC, 143,
     encode_temp_F},
    {kEveryList, "ramp-delay-mode", RW, PARAM_TYPE_TEXT, nullptr, 145, encode_string_lookup},
    {kEveryList, "bms-active", RW, PARAM_TYPE_BOOLEAN, nullptr, 104, encode_direct},
    {kEveryList, "maintenance-notice-months", RW, PARAM_TYPE_INTEGER, "months", 148, encode_direct},
    {kEveryList, "maintenance-notice-running-hours", RW, PARAM_TYPE_INTEGER, "hours", 147,
     encode_scale_10},
    {kEveryList, "maintenance-notice-cycles", RW, PARAM_TYPE_INTEGER, "cycles", 146,
     encode_scale_10},
    {kEveryList, "hw-fan-rate-max", RW, PARAM_TYPE_PERCENT, "%", 3, encode_direct},
    {kEveryList, "bms-setpoint-min-volts", RW, PARAM_TYPE_FLOAT, "V", 79, encode_scale_0_01},
    {kEveryList, "bms-power-min-volts", RW, PARAM_TYPE_FLOAT, "V", 0, nullptr},
    {kEveryList, "bms-enable-mode", RW, PARAM_TYPE_TEXT, nullptr, 87, encode_string_lookup},
    {kEveryList, "personality-plug-code", RW, PARAM_TYPE_INTEGER, nullptr, 185, nullptr},
    {kEveryList, "ramp-delay-limit-6", RW, PARAM_TYPE_PERCENT, "%", 100, encode_scale_0_1},
    {kEveryList, "boiler-pump-delay", RW, PARAM_TYPE_FLOAT, "s", 134, encode_scale_0_1},
    {kEveryList, "bas-out-of-order-timer", RW, PARAM_TYPE_INTEGER, "s", 186, nullptr},
    {kEveryList, "boiler-pump-mode", RW, PARAM_TYPE_TEXT, nullptr, 187, encode_push_table},
    {kEveryList, "hw-type", RW, PARAM_TYPE_TEXT, nullptr, 7, encode_string_lookup},
    {kEveryList, "bas-enable", RW, PARAM_TYPE_SWITCH, nullptr, 188, encode_direct},
    {kEveryList, "cascade-min-next-on-time", RW, PARAM_TYPE_INTEGER, "s", 109, encode_scale_0_1},
    {kEveryList, "hw-boiler-offset", RW, PARAM_TYPE_TEMPERATURE_DIFF, kDegC, 36, encode_temp_F},
    {kEveryList, "hw-boiler-differential", RW, PARAM_TYPE_TEMPERATURE_DIFF, kDegC, 33,
     encode_temp_F},
    {kEveryList, "system-pump-mode", RW, PARAM_TYPE_TEXT, nullptr, 140, encode_push_table},
    {kEveryList, "hw-system-pump-mode", RW, PARAM_TYPE_TEXT, nullptr, 139, encode_push_table},
    {kEveryList, "redundant-leader", RW, PARAM_TYPE_BOOLEAN, nullptr, 165, encode_direct},
    {kEveryList, "error-1-date", R, PARAM_TYPE_DATE, nullptr, 0, nullptr},
    {kEveryList, "error-10-code", R, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    {kEveryList, "block-10-date", R, PARAM_TYPE_DATE, nullptr, 0, nullptr},
    {kEveryList, "installer-phone-number", RW, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "installer-name", RW, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryList, "power-hours-total", R, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    {kEveryList, "ignition-success-count-total", R, PARAM_TYPE_INTEGER, nullptr, 0, encode_direct},
    {kEveryList, "ignition-attempt-count-total", R, PARAM_TYPE_INTEGER, nullptr, 0, encode_direct},
    {kEveryList, "ignition-attempt-count", R, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    {kEveryList, "bas-control-sh-thermostat", W, PARAM_TYPE_SWITCH, nullptr, 0, nullptr},
    {kEveryList, "bas-control-bms-input-voltage", W, PARAM_TYPE_FLOAT, "V", 0, nullptr},
    {kEveryList, "bas-control-system-return-temperature", W, PARAM_TYPE_TEMPERATURE, kDegC, 0,
     nullptr},
    {kEveryList, "sorvel-corrected-o2-concentration", RW, PARAM_TYPE_PERCENT, "%", 0, nullptr},
    {kEveryList, "sorvel-resistance-alternating-current", RW, PARAM_TYPE_RESISTANCE, "ohms", 0,
     nullptr},
    {kEveryList, "sorvel-tavrin-version", RW, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    {kEveryList, "sorvel-connected", R, PARAM_TYPE_BOOLEAN, nullptr, 0, nullptr},
    {kEveryList, "bas-mtr-address", R, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    // The louver relay: a switch in the base row, a boolean in the dual-burner lists.
    {kBaseList | kSingle | kBrannic, "louver-relay-output", R, PARAM_TYPE_SWITCH, nullptr, 0,
     encode_direct},
    {kDual, "louver-relay-output", R, PARAM_TYPE_BOOLEAN, nullptr, 0, encode_direct},
    // Rows of the variants.
    {kEveryModel, "boiler-type", R, PARAM_TYPE_TEXT, nullptr, 0, nullptr},
    {kEveryModel, "bas-bacnet-instance-base", RW, PARAM_TYPE_INTEGER, nullptr, 0, nullptr},
    {kDual | kSingle, "premix-temperature-1", R, PARAM_TYPE_TEMPERATURE, kDegC, 0, encode_temp_F},
    {kDual | kSingle, "flame-current-2", R, PARAM_TYPE_FLOAT, kMicroA, 0, encode_scale_0_001},
    {kDual, "premix-temperature-2", R, PARAM_TYPE_TEMPERATURE, kDegC, 0, encode_temp_F},
    {kDual, "fan-target-speed-2", R, PARAM_TYPE_INTEGER, "RPM", 0, nullptr},
    {kDual, "fan-speed-2", R, PARAM_TYPE_INTEGER, "RPM", 0, nullptr},
    {kDual, "flame-status-2", R, PARAM_TYPE_SWITCH, nullptr, 0, nullptr},
    {kDual, "modulation-upper-burner", R, PARAM_TYPE_PERCENT, "%", 0, nullptr},
    {kDual, "modulation-lower-burner", R, PARAM_TYPE_PERCENT, "%", 0, nullptr},
    {kDual, "mains-fan-2", R, PARAM_TYPE_SWITCH, nullptr, 0, nullptr},
    {in(2) | kSingle, "boiler-rate-min", RW, PARAM_TYPE_PERCENT, "%", 0, nullptr},
    {in(2) | kSingle, "min-boiler-rate-min", R, PARAM_TYPE_PERCENT, "%", 0, nullptr},
    {in(2) | kSingle, "min-boiler-rate-max", R, PARAM_TYPE_PERCENT, "%", 0, nullptr},
    {in(2) | in(3) | kSingle, "cascade-setpoint-max-noncondensing", R, PARAM_TYPE_TEMPERATURE,
     kDegC, 116, encode_temp_F},
    {in(8) | in(9) | in(11), "cascade-setpoint-max-noncondensing", RW, PARAM_TYPE_TEMPERATURE,
     kDegC, 116, encode_temp_F},
    {kEveryList & ~in(10), "cascade-setpoint-max-condensing", RW, PARAM_TYPE_TEMPERATURE, kDegC,
     115, encode_temp_F},
    {kBrannic, "three-way-valve-position", R, PARAM_TYPE_PERCENT, "%", 0, nullptr},
    {kBrannic, "pilot-flame-current", R, PARAM_TYPE_FLOAT, kMicroA, 0, encode_scale_0_001},
    {kBrannic, "fan-speed-regard-at-zero", R, PARAM_TYPE_FLOAT, "RPM", 0, nullptr},
};

// Keys a list must not hold.
struct AbsentRow {
    Lists lists;
    const char *key;
};

// For the variants' keys this is the other half of shape_rows. For boiler-rate-min the shape mask
// is 0x0F4 and the absent mask 0xF0B, together 0xFFF, so every list is decided one way or the
// other. When a list gains such a key, both tables have to change.
const AbsentRow absent_rows[] = {
    {kBaseList, "boiler-type"},
    {kBaseList, "bas-bacnet-instance-base"},
    {kBaseList | kBrannic, "premix-temperature-1"},
    {kBaseList | kBrannic, "flame-current-2"},
    {kBaseList | kSingle | kBrannic, "premix-temperature-2"},
    {kBaseList | kSingle | kBrannic, "fan-speed-2"},
    {kBaseList | kSingle | kBrannic, "modulation-upper-burner"},
    {kBaseList | kSingle | kBrannic, "mains-fan-2"},
    {kBaseList | in(1) | in(3) | kBrannic, "boiler-rate-min"},
    {kBaseList | in(1) | in(3) | kBrannic, "min-boiler-rate-max"},
    {kBaseList | in(1) | in(10), "cascade-setpoint-max-noncondensing"},
    {in(10), "cascade-setpoint-max-condensing"},
    {kBaseList | kDual | kSingle, "three-way-valve-position"},
    {kBaseList | kDual | kSingle, "pilot-flame-current"},
    {kBaseList | kDual | kSingle, "fan-speed-regard-at-zero"},
    // Snapshot names that no 939 list defines.
    {kEveryList, "louver-relay-switch"},
    {kEveryList, "system-pump-status"},
    {kEveryList, "boiler-pump-status"},
    {kEveryList, "hw-pump-status"},
};

// The keys a list starts and ends with, in list order: the base rows kept,
// then the variant's rows in the order of adding.
struct OrderCase {
    int list;
    // Only the end of the list is given, as far back as the case needs. A tail that begins with
    // bas-mtr-address, the last base row, also proves that nothing else lies between the base rows
    // and the variant's.
    std::vector<const char *> tail;
};

// Base keys that appear in a tail are replaced rows. Lists 4 and 7 end with air-metering-switch
// because they read it from another register, lists 8 to 11 move the damper and air pressure
// switches, and list 10 also moves the four offset and differential rows that it keeps in step.
// Every list from 0 to 11 has one case. A list without one would be checked for its first three
// keys only, with no failure to show the gap.
const OrderCase order_cases[] = {
    {0, {"sorvel-connected", "bas-mtr-address"}},
    {1,
     {"bas-mtr-address", "boiler-type", "premix-temperature-1", "premix-temperature-2",
      "fan-target-speed-2", "fan-speed-2", "flame-current-2", "flame-status-2",
      "modulation-upper-burner", "modulation-lower-burner", "mains-fan-2",
      "bas-bacnet-instance-base", "louver-relay-output"}},
    {2,
     {"bas-bacnet-instance-base", "louver-relay-output", "boiler-rate-min", "min-boiler-rate-min",
      "min-boiler-rate-max", "cascade-setpoint-max-noncondensing"}},
    {3,
     {"mains-fan-2", "louver-relay-output", "bas-bacnet-instance-base",
      "cascade-setpoint-max-noncondensing"}},
    {5,
     {"bas-mtr-address", "boiler-type", "premix-temperature-1", "flame-current-2",
      "boiler-rate-min", "min-boiler-rate-min", "min-boiler-rate-max", "bas-bacnet-instance-base",
      "cascade-setpoint-max-noncondensing"}},
    {6, {"bas-bacnet-instance-base", "cascade-setpoint-max-noncondensing"}},
    {4, {"bas-bacnet-instance-base", "cascade-setpoint-max-noncondensing", "air-metering-switch"}},
    {7, {"bas-bacnet-instance-base", "cascade-setpoint-max-noncondensing", "air-metering-switch"}},
    {8,
     {"bas-mtr-address", "boiler-type", "three-way-valve-position", "pilot-flame-current",
      "fan-speed-regard-at-zero", "bas-bacnet-instance-base", "cascade-setpoint-max-noncondensing",
      "flue-damper-proving-switch", "air-pressure-switch"}},
    {9,
     {"cascade-setpoint-max-noncondensing", "flue-damper-proving-switch", "air-pressure-switch"}},
    {10,
     {"bas-mtr-address", "boiler-type", "three-way-valve-position", "pilot-flame-current",
      "fan-speed-regard-at-zero", "bas-bacnet-instance-base", "hw-boiler-offset",
      "hw-boiler-differential", "hw-tank-offset", "hw-tank-differential",
      "flue-damper-proving-switch", "air-pressure-switch"}},
    {11,
     {"hw-tank-differential", "flue-damper-proving-switch", "air-pressure-switch",
      "cascade-setpoint-max-noncondensing", "cascade-setpoint-max-condensing"}},
};

// The parameter is the list number used throughout the typed tables, with 0 for the base list, so
// the same tests run over the base list and the models' lists.
class DocumentedList : public ::testing::TestWithParam<int> {
  protected:
    // A failed build is only recorded by build_list, so the test body still runs and may add
    // failures that come from the same cause. Read the message that carries the list number first.
    void SetUp() override { list_ = build_list(GetParam()); }
    void TearDown() override { param_list_free(&list_); }
    param_list_t list_ = NULL;
};

TEST_P(DocumentedList, HoldsTheDocumentedRows) {
    const int list = GetParam();
    for (const ShapeRow &row : shape_rows) {
        // The row counts only if the list's bit is in its mask. For list 10 the bit is 0x400, and
        // the condensing maximum's mask is 0xFFF without it, 0xBFF, so that row is passed over
        // here and its absence is checked in the second loop.
        if ((row.lists & in(list)) == 0) continue;
        SCOPED_TRACE(row.key);
        param_t *p = param_list_find(list_, row.key);
        // A missing key ends the whole test for this list, since the checks below need the item.
        // Rows after it are then not checked until the key is back.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->mode, row.mode);
        EXPECT_EQ(p->type, row.type);
        EXPECT_STREQ(p->units != nullptr ? p->units : "", row.units != nullptr ? row.units : "");
        EXPECT_EQ(p->batch_push_id, row.id);
        EXPECT_EQ(p->encode, row.encode);
    }
    for (const AbsentRow &row : absent_rows) {
        if (row.lists & in(list)) {
            // Each absent key stands alone and nothing is read through the result, so a failure is
            // recorded and the loop goes on to report the others too.
            EXPECT_EQ(param_list_find(list_, row.key), nullptr) << row.key;
        }
    }
}

// Batch-push codes of the text parameters with codes of their own (they
// differ from the register codes); matched ignoring case, any other text
// pushes 0xFFFF.
const std::vector<listrows::PushCase> push_cases = {
    {"bms-mode", "Setpoint", 0},
    {"bms-mode", "power", 1},
    {"bms-mode", "Unrecognized", 0xFFFF},
    {"sh-controlling-sensor", "outlet", 0},
    {"sh-controlling-sensor", "INLET", 1},
    {"sh-controlling-sensor", "tank", 0xFFFF},
    {"hw-system-pump-mode", "Always On", 0},
    {"hw-system-pump-mode", "Normal", 1},
    {"hw-system-pump-mode", "Always Off", 2},
    {"hw-system-pump-mode", "On Demand", 0xFFFF},
    {"system-pump-mode", "Always On", 0},
    {"system-pump-mode", "On Demand", 1},
    {"system-pump-mode", "Always Off", 2},
    {"system-pump-mode", "Always On Variable", 3},
    {"system-pump-mode", "On Demand Variable", 4},
    {"system-pump-mode", "Normal", 0xFFFF},
    {"boiler-pump-mode", "Off", 0},
    {"boiler-pump-mode", "On No Changes", 1},
    {"boiler-pump-mode", "Variable No Changes", 2},
    {"boiler-pump-mode", "", 0xFFFF},
};

// The same codes must hold in every list, so the five keys used here are ones that every list
// contains. Push codes and register codes are easy to mix up: system-pump-mode has On Demand as 2
// in the high byte of 0x4232 and Always Off as 1, but pushes On Demand as 1 and Always Off as 2.
TEST_P(DocumentedList, PushesTheDocumentedCodes) { listrows::check_push_codes(list_, push_cases); }

// Presence is not enough here, because the order is part of what a list promises. The first three
// keys are the same for every list, and the tail shows both which rows the variant added and in
// which order its builder ran.
TEST_P(DocumentedList, StartsWithTheFamilyAndEndsWithTheVariantRows) {
    std::vector<std::string> keys;
    for (param_t *p = param_list_first(list_); p != NULL; p = param_list_next(p))
        keys.push_back(p->name);
    // This has to be fatal, because the next three lines index the vector directly.
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0], "boiler-family");
    EXPECT_EQ(keys[1], "boiler-id");
    EXPECT_EQ(keys[2], "boiler-model");
    for (const OrderCase &c : order_cases) {
        if (c.list != GetParam()) continue;
        // Guards the iterator arithmetic below: stepping back from the end by more than the vector
        // holds would leave its bounds.
        ASSERT_GE(keys.size(), c.tail.size());
        std::vector<std::string> tail(keys.end() - c.tail.size(), keys.end());
        // The expected keys are turned into strings because two const char pointers compare by
        // address. As vectors of strings, a mismatch in length, order or spelling fails and both
        // tails are printed.
        EXPECT_EQ(tail, std::vector<std::string>(c.tail.begin(), c.tail.end()));
    }
}

// The upper end of Range is not included, so this runs lists 0 to 11. It has to grow together with
// kEveryModel, order_cases and lockout_sets.
INSTANTIATE_TEST_SUITE_P(EveryList, DocumentedList, ::testing::Range(0, 12),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return list_name(info.param);
                         });

// ---- Register values through a list's parameters ------------------------------------

// The lockout text set of each list, by the model table of the family.
device_error_t (*const lockout_sets[])(device_t *) = {
    bic939_set_error_codes,                   // base list
    bic939_set_tarnel_df_error_codes,         // 1
    bic939_set_tarnel_df_error_codes,         // 2
    bic939_set_tarnel_df_ebbrin_error_codes,  // 3
    bic939_set_tarnel_sf_error_codes,         // 4
    bic939_set_error_codes,                   // 5
    bic939_set_error_codes,                   // 6
    bic939_set_tarnel_sf_error_codes,         // 7
    bic939_set_brannic_error_codes,           // 8
    bic939_set_error_codes,                   // 9
    bic939_set_brannic_error_codes,           // 10
    bic939_set_morvath_error_codes,           // 11
};

// The register blocks the lists read: identification, status, history,
// counters, installer texts, settings (at most 125 registers a read).
const std::pair<uint32_t, uint32_t> read_blocks[] = {
    {0x0000, 0x0010}, {0x1000, 0x1063}, {0x1064, 0x1081}, {0x1100, 0x113B},
    {0x1150, 0x116D}, {0x1200, 0x1211}, {0x4201, 0x424A},
};

// Takes the place of the device's pause hook, so code that waits between requests goes straight on
// and the many cases that each start a simulator don't add up real waiting time.
void no_pause(unsigned) {}

// A device that holds one list over the simulated controller with a plain
// map (nothing but the registers the map gives, all others 0), with its
// lockout and block texts and the read blocks in the link's cache.
class ListDevice {
  public:
    // The steps depend on each other. The map file is written and the simulator rig started before
    // the device is put together, the device then borrows the rig's links, and the blocks are read
    // last over those links. A map is the text of the simulator's register file, so an empty one
    // means that every register reads 0.
    ListDevice(int list, const std::string &map)
        : rig_({"--slave", "28", "--map", kestsim::write_map(dir_.path(), map)}, 1000, "plain") {
        // Zeroed memory matters, because only the fields set below are given values and the rest
        // have to start as null or 0. The device is released by device_free in the destructor and
        // not by delete.
        dev_ = static_cast<device_t *>(calloc(1, sizeof(device_t)));
        dev_->pause = no_pause;
        dev_->device_family = "BIC 939";
        // The boiler-model probe expects this exact text, since that parameter takes its value
        // from the device and not from a register. Changing one means changing the other.
        dev_->model_name = "Model under test";
        dev_->bic = rig_.bic();
        dev_->ls = rig_.ls();
        // From here the device holds the list, and the tests reach its parameters through param().
        // The list must not be freed separately.
        dev_->params = build_list(list);
        // The table is indexed by the same list number as build_list, so list and texts belong
        // together. It matters for the result: code 230 (0xE6) reads "Fan speed low 1" with the
        // texts of list 1 and "Fan speed low" with those of list 5. The check is not fatal because
        // GoogleTest's fatal assertions cannot be used in a constructor.
        EXPECT_EQ(lockout_sets[list](dev_), DEVICE_OK);
        EXPECT_EQ(bic939_set_block_codes(dev_), DEVICE_OK);
        // The ends are inclusive. The status registers run from 0x1000 to 0x1081, which is 130
        // registers and more than one read may carry, so they take two blocks that meet at 0x1063
        // and 0x1064. A new parameter that reads outside these ranges needs its block added to the
        // table.
        for (const auto &block : read_blocks)
            EXPECT_EQ(bic_load_range_normal(rig_.bic(), block.first, block.second), BIC_OK)
                << block.first;
    }
    // The body of the destructor runs before the members are destroyed, so the device goes while
    // the links it borrowed from the rig still exist.
    ~ListDevice() { device_free(dev_); }
    // A copy would hold the same device pointer, and both destructors would then free it.
    ListDevice(const ListDevice &) = delete;
    ListDevice &operator=(const ListDevice &) = delete;

    // The result is null when the list has no such key. The list owns the item, so the pointer is
    // good only as long as this device lives.
    param_t *param(const char *key) { return param_list_find(dev_->params, key); }
    device_t *dev() { return dev_; }
    kestsim::SimProcess &sim() { return rig_.sim(); }

  private:
    // Declaration order is construction order. The rig's initializer writes the map file into this
    // directory, so the directory must come first; on the way out the rig is gone before the
    // directory is removed.
    devtest::TempDir dir_;
    devtest::QrzRig rig_;
    device_t *dev_ = nullptr;
};

// The loaded value against its text: numbers within 0.005, booleans as
// "true"/"false", texts as they stand.
void expect_loaded_value(ListDevice &d, const char *key, const char *want) {
    param_t *p = d.param(key);
    ASSERT_NE(p, nullptr) << key;
    // Loading fills the parameter from the registers, the device or its stored value, and the read
    // functions below only hand out what was loaded. The fatal checks leave this helper alone, so
    // the calling test goes on after a failure.
    ASSERT_EQ(param_load(p, d.dev()), PARAM_ERR_NONE) << key;
    // The value type decides how the expected text is understood, so the tables can give all
    // values as text. A parameter whose value type changes needs its expected text changed as
    // well, for instance from "60" to "60.0" or to a word.
    switch (param_get_value_type(p)) {
        case VALUE_TYPE_FLOAT: {
            float v = 0;
            ASSERT_EQ(param_read_float(p, &v), PARAM_ERR_NONE);
            // The tolerance lets the table round its numbers. The word 0x8000 as a share of 65535
            // is 50.00076 percent, and the table says 50.0008. It is still far finer than the half
            // degrees and tenths the registers hold.
            EXPECT_NEAR(v, strtod(want, nullptr), 0.005) << key;
            break;
        }
        case VALUE_TYPE_INTEGER: {
            int32_t v = 0;
            ASSERT_EQ(param_read_int(p, &v), PARAM_ERR_NONE);
            // Integers are compared as text, so the expected value has to be plain decimal without
            // leading zeros, a plus sign or a fraction.
            EXPECT_EQ(std::to_string(v), want) << key;
            break;
        }
        case VALUE_TYPE_BOOLEAN: {
            bool v = false;
            ASSERT_EQ(param_read_bool(p, &v), PARAM_ERR_NONE);
            EXPECT_STREQ(v ? "true" : "false", want) << key;
            break;
        }
        default: {
            char *v = nullptr;
            ASSERT_EQ(param_read_string(p, &v), PARAM_ERR_NONE);
            EXPECT_STREQ(v != nullptr ? v : "(null)", want) << key;
            // param_read_string hands over a copy of its own that the caller has to free. A null
            // text is compared as "(null)", so it fails with a readable message and never reaches
            // the comparison as a null pointer.
            free(v);
        }
    }
}

// One probe is one register picture, one key and one expected value. Each runs as its own test on
// a fresh simulator, so probes cannot influence each other and their order in the table is free.
struct ValueProbe {
    const char *what;
    // Chooses the list and with it the lockout texts. The same key and registers may have to give
    // another value elsewhere: 0x1025 at 0x0400 turns the louver relay on in list 5 and leaves it
    // off in list 1.
    int list;
    // One line for each register, with the address first. Many words hold two settings, so the map
    // fills both bytes with different values to show which one is taken: in 0x4201 at 0x8C14 the
    // high byte, 140 half degrees, is sh-setpoint 70.0, and the low byte, 20 whole degrees, is
    // sh-setpoint-min 20.0. Texts are written in quotes with hi after them.
    const char *map;  // register values; every other register reads 0
    const char *key;
    // The value in the parameter's own units after scaling, not the raw register: Celsius, volts,
    // seconds or percent. Signed tenths show it best, as 0xFF38 is -200 and so -20.0 degrees.
    const char *value;
};

// Derived rows use several registers. The share over 75 is 100 of 100 + 200 + 300 + 400 hours,
// 10.0, and with no hours at all it is 0.0 rather than a division by zero. The minimum rate is
// interpolated: 2000 lies halfway from 1000 to 3000, so the result lies halfway from 10000 to
// 30000, and 20000 of 65535 is 30.518 percent. With equal end words the lower rate stands alone,
// 13107 or 20.0, and a result above 100 is cut to 100.
const ValueProbe value_probes[] = {
    // Constants, identification and stored defaults.
    {"family text", 0, "", "boiler-family", "939"},
    {"boiler id text", 5, "1 \"SIT ABC 123\" hi\n", "boiler-id", "SIT ABC 123"},
    {"device model name", 9, "", "boiler-model", "Model under test"},
    {"dual burner type", 2, "", "boiler-type", "dual"},
    {"single burner type", 7, "", "boiler-type", "single"},
    {"Brannic type", 10, "", "boiler-type", "single"},
    {"instance base of model 1", 1, "", "bas-bacnet-instance-base", "610000"},
    {"instance base of model 2", 2, "", "bas-bacnet-instance-base", "610000"},
    {"instance base of model 3", 3, "", "bas-bacnet-instance-base", "611000"},
    {"instance base of model 4", 4, "", "bas-bacnet-instance-base", "650000"},
    {"instance base of model 6", 6, "", "bas-bacnet-instance-base", "650000"},
    {"instance base of model 8", 8, "", "bas-bacnet-instance-base", "640000"},
    {"instance base of model 11", 11, "", "bas-bacnet-instance-base", "640000"},
    {"sensor float default", 1, "", "sorvel-resistance-alternating-current", "0.0"},
    {"sensor never posted", 4, "", "sorvel-connected", "false"},
    // Temperatures and scaled values.
    {"signed tenths outlet", 1, "0x1000 0xFF38\n", "outlet-temperature", "-20.0"},
    {"flue tenths", 8, "0x1002 1234\n", "flue-temperature", "123.4"},
    {"signed return", 5, "0x1006 0xFFFB\n", "system-return-temperature", "-0.5"},
    {"difference of signed registers", 1, "0x1000 0x0064\n0x1001 0xFFCE\n", "delta-temperature",
     "15.0"},
    {"modulation of 65535", 1, "0x1007 0x8000\n", "modulation-master", "50.0008"},
    {"active setpoint low byte", 1, "0x100A 0x3C78\n", "active-setpoint", "60.0"},
    {"tank setpoint low byte", 11, "0x1008 0x5090\n", "hw-tank-setpoint-actual", "72.0"},
    {"flame current low byte", 1, "0x1019 0x0A7B\n", "flame-current-1", "12.3"},
    {"bms volts", 1, "0x1011 7500\n", "bms-input-voltage", "7.5"},
    {"pump output volts", 1, "0x100E 10000\n", "boiler-pump-output-voltage", "10.0"},
    {"cascade slave power", 1, "0x1061 0x10C8\n", "cascade-slave-power-3", "100.0"},
    {"cascade slave setpoint", 1, "0x1066 0x9001\n", "cascade-slave-setpoint-4", "72.0"},
    {"cascade setpoint", 1, "0x107C 0x0A96\n", "cascade-setpoint", "75.0"},
    {"service time in tens", 1, "0x1050 0x1D07\n", "service-mode-time-remaining", "70"},
    // Integers over registers and bytes.
    {"block code high byte", 1, "0x1050 0x1D07\n", "block-code", "29"},
    {"plug high byte", 1, "0x1018 0x2A05\n", "personality-plug-external", "42"},
    {"fan speed", 1, "0x1014 4321\n", "fan-speed-1", "4321"},
    {"ignition current", 1, "0x101D 850\n", "hot-surface-ignition-current", "850"},
    {"cascade wait high byte", 1, "0x107E 0x3C01\n", "cascade-time-to-next-boiler-available", "60"},
    {"slave error low byte", 1, "0x107B 0x0911\n", "cascade-slave-error-code-7", "17"},
    {"gateway address high byte", 1, "0x1027 0x0502\n", "bas-mtr-address", "5"},
    {"counter high word first", 1, "0x115C 2\n0x115D 3\n", "hours-power-over-25", "131075"},
    {"power hours", 1, "0x1152 1\n", "power-hours", "65536"},
    // Status, lockout and block texts.
    {"status text of the nibble", 1, "0x104E 0x0050\n0x1050 0x1800\n", "boiler-status", "Ignition"},
    {"status blocked", 1, "0x104E 0x0050\n0x1050 0x0300\n", "boiler-status", "Blocked"},
    {"status nibble", 1, "0x104E 0x00A3\n", "boiler-status-raw", "10"},
    {"lockout code in lock out", 1, "0x104E 0xE790\n", "lockout-code", "231"},
    {"lockout text of the dual set", 1, "0x104E 0xE690\n", "lockout-reason", "Fan speed low 1"},
    {"lockout text of the base set", 5, "0x104E 0xE690\n", "lockout-reason", "Fan speed low"},
    {"lockout text of the single set", 4, "0x104E 0x8D90\n", "lockout-reason",
     "Proof-of-closure valve not open"},
    {"block text", 1, "0x1050 0x1B00\n", "block-reason", "False Personality Plug"},
    {"demand high byte", 1, "0x100B 0x2201\n", "boiler-demand", "No Demand"},
    {"blocked reason low byte", 1, "0x100B 0x221B\n", "demand-blocked-reason", "Anti-Cycling"},
    {"cascade demand", 1, "0x1075 0x0002\n", "cascade-slave-demand-3", "hw"},
    {"cascade demand default", 1, "0x1075 0x0009\n", "cascade-slave-demand-3", "Unrecognized"},
    // Bits, flags and thresholds.
    {"flame threshold low byte", 1, "0x1019 0x0003\n", "flame-status-1", "true"},
    {"closure output bit 0", 1, "0x1021 0x0001\n", "proof-of-closure-output", "true"},
    {"gas pressure bit 14", 1, "0x1021 0x4000\n", "gas-pressure-switch", "true"},
    {"hw pump bit 6", 1, "0x1021 0x0040\n", "hw-pump-speed", "100.0"},
    {"boiler pump bit 7", 1, "0x1021 0x0040\n", "boiler-pump-speed", "0.0"},
    {"hw thermostat inverted", 1, "0x1022 0x0100\n", "hw-thermostat", "false"},
    {"sh thermostat inverted", 1, "0x1024 0xFFFB\n", "sh-thermostat", "true"},
    {"fan proving bit 9", 1, "0x1022 0x0200\n", "fan-proving-switch-1", "true"},
    {"run-time relay bit 6", 1, "0x1023 0x0040\n", "run-time-relay", "true"},
    {"flow bit 4", 1, "0x1025 0x0010\n", "flow-switch", "true"},
    {"air metering bit 5 of 0x1025", 5, "0x1025 0x0020\n", "air-metering-switch", "true"},
    {"fan proving 2 bit 5", 5, "0x1025 0x0020\n", "fan-proving-switch-2", "true"},
    {"closure switch bit 5", 5, "0x1025 0x0020\n", "proof-of-closure-switch", "true"},
    {"air metering bit 9 of 0x1022", 4, "0x1022 0x0200\n", "air-metering-switch", "true"},
    {"air metering not 0x1025", 7, "0x1025 0x0020\n", "air-metering-switch", "false"},
    {"mains fan bit 13", 1, "0x1025 0x2000\n", "mains-fan-2", "true"},
    {"ignition type set", 1, "0x100D 0x0100\n", "ignition-type", "high-voltage"},
    {"ignition type clear", 1, "0x100D 0xFEFF\n", "ignition-type", "hot-surface"},
    {"pilot valve bit 13", 1, "0x100D 0x2000\n", "pilot-valve-switch", "true"},
    {"louver relay bit 10 of 0x1025", 5, "0x1025 0x0400\n", "louver-relay-output", "true"},
    {"louver relay bit 1 of 0x1022", 1, "0x1022 0x0002\n", "louver-relay-output", "true"},
    {"louver relay not 0x1025", 1, "0x1025 0x0400\n", "louver-relay-output", "false"},
    {"flue damper output bit 10", 1, "0x1025 0x0400\n", "flue-damper-output", "true"},
    {"flue damper proving bit 0 of 0x1024", 1, "0x1024 0x0001\n", "flue-damper-proving-switch",
     "true"},
    {"flue damper proving bit 5 of 0x1025", 8, "0x1025 0x0020\n", "flue-damper-proving-switch",
     "true"},
    {"flue damper proving not 0x1024", 10, "0x1024 0x0001\n", "flue-damper-proving-switch",
     "false"},
    {"air pressure bit 5 of 0x1024", 2, "0x1024 0x0020\n", "air-pressure-switch", "true"},
    {"air pressure bit 9 of 0x1022", 9, "0x1022 0x0200\n", "air-pressure-switch", "true"},
    {"cascade leader bit 1", 1, "0x1027 0x0502\n", "is-cascade-leader", "true"},
    {"gas valve 1 bit 12", 1, "0x100C 0x1000\n", "gas-valve-1", "true"},
    {"water heater bit inverted", 1, "0x100C 0x7FFF\n", "is-water-heater", "true"},
    {"member present is 1", 1, "0x106F 0x0100\n", "cascade-slave-present-6", "true"},
    {"member present not 2", 1, "0x106F 0x0200\n", "cascade-slave-present-6", "false"},
    {"leader on bit 10", 1, "0x1074 0x0400\n", "cascade-leader-on", "true"},
    {"slave on bit 2", 1, "0x1077 0x0004\n", "cascade-slave-on-7", "true"},
    {"boiler on", 1, "0x104F 0x0201\n", "boiler-enable", "true"},
    {"boiler off", 1, "0x104F 0x0100\n", "boiler-enable", "false"},
    // Derived rows.
    {"power share over 75", 1, "0x1159 100\n0x115B 200\n0x115D 300\n0x115F 400\n",
     "percent-power-over-75", "10.0"},
    {"power share over 50", 1, "0x1159 100\n0x115B 200\n0x115D 300\n0x115F 400\n",
     "percent-power-over-50", "20.0"},
    {"power share over 25", 1, "0x1159 100\n0x115B 200\n0x115D 300\n0x115F 400\n",
     "percent-power-over-25", "30.0"},
    {"power share under 25", 1, "0x1159 100\n0x115B 200\n0x115D 300\n0x115F 400\n",
     "percent-power-under-25", "40.0"},
    {"power share without hours", 1, "", "percent-power-over-50", "0.0"},
    {"ignition attempts total", 1, "0x1160 1\n0x1161 7\n0x1163 3\n", "ignition-attempt-count-total",
     "65546"},
    {"ignition attempts", 1, "0x116B 40\n0x116D 2\n", "ignition-attempt-count", "42"},
    {"setpoint source name", 1, "0x1054 0x00F7\n", "modulating-setpoint", "Frost Protection"},
    {"cascade setpoint source", 1, "0x1054 0x0005\n", "modulating-setpoint", "Cascade Setpoint"},
    {"setpoint of source 6", 1, "0x1054 0x0006\n0x100A 0x1020\n0x107C 0x0008\n", "actual-setpoint",
     "12.0"},
    {"setpoint of source 2", 1, "0x1054 0x0002\n0x100A 0x1020\n0x107C 0x0008\n", "actual-setpoint",
     "24.0"},
    {"setpoint of source 4", 1, "0x1054 0x0004\n0x1008 0x8C00\n", "actual-setpoint", "70.0"},
    {"frost setpoint from -64", 1, "0x1054 0x0007\n0x4211 0x9000\n", "actual-setpoint", "8.0"},
    {"hot water setback", 1, "0x100D 0x0400\n", "active-setback", "hw"},
    {"member capacity code", 1, "0x106A 0x00FE\n", "cascade-member-capacity-5", "6000000"},
    {"member condensing", 1, "0x106A 0x00FE\n", "cascade-member-condensing-5", "Condensing"},
    {"member non-condensing", 1, "0x1069 0x5000\n", "cascade-member-condensing-2",
     "Non-Condensing"},
    {"member capacity of code 80", 1, "0x1069 0x5000\n", "cascade-member-capacity-2", "900000"},
    {"cascade total of active members", 1,
     "0x1068 0xD200\n0x1069 0x0050\n0x106A 0xD200\n0x106C 0x0100\n0x106D 0x0001\n",
     "cascade-total-power", "1900000.0"},
    {"cascade current without members", 1, "0x1060 0xC8C8\n0x1068 0xD2D2\n",
     "cascade-current-power", "0.0"},
    {"upper burner of state 0x94", 1, "0x1041 0x9400\n0x1016 3000\n0x104D 6000\n",
     "modulation-upper-burner", "50.0"},
    {"upper burner of state 0x93", 3, "0x1041 0x9300\n0x1016 1000\n0x104B 4000\n",
     "modulation-upper-burner", "25.0"},
    {"lower burner of state 0x82", 2, "0x1041 0x8200\n0x1014 1500\n0x1045 6000\n",
     "modulation-lower-burner", "25.0"},
    {"lower burner of another state", 1, "0x1041 0x9500\n0x1014 1500\n0x101A 3000\n",
     "modulation-lower-burner", "0.0"},
    {"minimum rate interpolated", 2,
     "0x1043 2000\n0x1044 1000\n0x1045 3000\n0x1048 10000\n0x1049 30000\n", "min-boiler-rate-max",
     "30.518"},
    {"minimum rate of equal words", 5, "0x1043 5\n0x1044 7\n0x1045 7\n0x1048 13107\n0x1049 20000\n",
     "min-boiler-rate-max", "20.0"},
    {"minimum rate at most 100", 7,
     "0x1043 30000\n0x1044 1000\n0x1045 2000\n0x1048 20000\n0x1049 22000\n", "min-boiler-rate-max",
     "100.0"},
    {"minimum rate minimum", 6, "0x1048 0x4000\n", "min-boiler-rate-min", "25.0004"},
    {"pair offset", 8, "0x422F 0x1E06\n0x4230 0x10C8\n", "hw-boiler-offset", "3.0"},
    {"pair differential", 1, "0x422F 0x1E06\n0x4230 0x10C8\n", "hw-boiler-differential", "5.0"},
    {"synced boiler offset", 10, "0x422F 0x1E06\n0x4230 0x10C8\n", "hw-boiler-offset", "3.0"},
    {"synced boiler differential", 11, "0x422F 0x1E06\n0x4230 0x10C8\n", "hw-boiler-differential",
     "5.0"},
    {"synced tank offset", 10, "0x4212 0x0C04\n", "hw-tank-offset", "6.0"},
    {"synced tank differential", 11, "0x4214 0x1405\n", "hw-tank-differential", "10.0"},
    // Setbacks, dates, history and installer texts.
    {"sh setback day 3 off", 1, "0x103C 0x8612\n", "sh-setback-4-off", "4710"},
    {"hw setback day 0 on", 1, "0x1031 0x12D9\n", "hw-setback-1-on", "1185"},
    {"hw setback day 6 off", 1, "0x1032 0x2300\n", "hw-setback-7-off", "10020"},
    {"boiler date", 1, "0x101E 0x0324\n0x101F 0x0229\n0x1020 0x2359\n", "boiler-date",
     "2024-02-29T23:59:00Z"},
    {"error date slot 3", 1, "0x1106 0x2407\n0x1107 0xE615\n0x1108 0x1005\n", "error-3-date",
     "2024-07-15T10:05:00Z"},
    {"error code slot 3", 1, "0x1107 0xE615\n", "error-3-code", "230"},
    {"block date slot 10", 1, "0x1139 0x2512\n0x113A 0x0B31\n0x113B 0x0000\n", "block-10-date",
     "2025-12-31T00:00:00Z"},
    {"block code slot 10", 1, "0x113A 0x0B31\n", "block-10-code", "11"},
    {"installer name", 1, "0x1205 \"KESTOVA SERVICE\" hi\n", "installer-name", "KESTOVA SERVICE"},
    {"installer phone", 1, "0x1200 \"0123456789\" hi\n", "installer-phone-number", "0123456789"},
    // Settings.
    {"sh setpoint high byte", 1, "0x4201 0x8C14\n", "sh-setpoint", "70.0"},
    {"sh setpoint min low byte", 1, "0x4201 0x8C14\n", "sh-setpoint-min", "20.0"},
    {"sh setpoint max whole degrees", 1, "0x4202 0x5A0A\n", "sh-setpoint-max", "90.0"},
    {"sh offset halves", 1, "0x4202 0x5A0A\n", "sh-offset", "5.0"},
    {"sh control", 1, "0x4203 0x0004\n", "sh-control", "BMS"},
    {"bms mode", 1, "0x4204 0x0203\n", "bms-mode", "Setpoint"},
    {"cascade address", 1, "0x4204 0x0203\n", "cascade-address", "3"},
    {"curve shift offset -15", 1, "0x4207 0x0A14\n", "outdoor-air-curve-shift", "-5.0"},
    {"boost time minutes", 1, "0x4208 0x0514\n", "boost-time", "300"},
    {"hw boiler setpoint low byte", 1, "0x420D 0x06A0\n", "hw-boiler-setpoint", "80.0"},
    {"pump anti-seize high byte", 1, "0x420D 0x06A0\n", "system-pump-anti-seize-time", "60"},
    {"anti-cycle time tens", 1, "0x420E 0x0C03\n", "anti-cycle-time", "120"},
    {"boiler pump anti-seize low byte", 1, "0x420E 0x0C03\n", "boiler-pump-anti-seize-time", "30"},
    {"freeze pump on offset -64", 1, "0x4210 0x8C00\n", "freeze-protection-pump-on", "6.0"},
    {"freeze burner differential", 1, "0x4211 0x9006\n", "freeze-protection-burner-differential",
     "3.0"},
    {"controlling sensor", 1, "0x4212 0x0C04\n", "sh-controlling-sensor", "inlet"},
    {"tank offset", 1, "0x4212 0x0C04\n", "hw-tank-offset", "6.0"},
    {"tank setpoint low byte", 1, "0x4213 0x0C78\n", "hw-tank-setpoint", "60.0"},
    {"inlet delay tens", 1, "0x4213 0x0C78\n", "inlet-control-delay", "120"},
    {"sh to hw switching minutes", 1, "0x4214 0x1405\n", "sh-hw-switching-time", "300"},
    {"outdoor low offset -30", 1, "0x4216 0x0028\n", "outdoor-air-low-temperature", "-10.0"},
    {"outdoor high offset -30", 1, "0x4217 0x5002\n", "outdoor-air-high-temperature", "10.0"},
    {"ramp delay mode", 1, "0x4217 0x5002\n", "ramp-delay-mode", "up-down"},
    {"manual reset limit whole degrees", 1, "0x4219 0x6201\n", "manual-reset-high-limit", "98.0"},
    {"bms active flag", 1, "0x4219 0x6201\n", "bms-active", "true"},
    {"maintenance months", 1, "0x421A 0x050C\n", "maintenance-notice-months", "12"},
    {"maintenance hours of 500", 1, "0x421B 0x0403\n", "maintenance-notice-running-hours", "2000"},
    {"maintenance cycles of 500", 1, "0x421B 0x0403\n", "maintenance-notice-cycles", "1500"},
    {"fan rate halves", 1, "0x421C 0x55C8\n", "hw-fan-rate-max", "100.0"},
    {"auto reset limit", 1, "0x421C 0x55C8\n", "auto-reset-high-limit", "85.0"},
    {"bms max volts tenths", 1, "0x421E 0x1464\n", "bms-setpoint-max-volts", "10.0"},
    {"bms enable mode", 1, "0x4222 0x0107\n", "bms-enable-mode", "tstat"},
    {"plug code", 1, "0x4222 0x0107\n", "personality-plug-code", "7"},
    {"ramp time tens", 1, "0x4225 0x0300\n", "ramp-delay-time-5", "30"},
    {"pump delay tenths", 1, "0x4229 305\n", "boiler-pump-delay", "30.5"},
    {"out of order timer", 1, "0x422C 600\n", "bas-out-of-order-timer", "600"},
    {"boiler pump mode", 1, "0x422D 0x0201\n", "boiler-pump-mode", "Variable No Changes"},
    {"hw type", 1, "0x422D 0x0201\n", "hw-type", "Zone"},
    {"bas enable flag", 1, "0x422E 0x0101\n", "bas-enable", "true"},
    {"cascade type", 1, "0x422E 0x0101\n", "cascade-type", "Efficiency Optimized"},
    {"next on time high byte", 1, "0x422F 0x1E06\n", "cascade-min-next-on-time", "30"},
    {"next on rate low byte", 1, "0x4230 0x10C8\n", "cascade-next-on-rate", "100.0"},
    {"system pump mode", 1, "0x4232 0x0203\n", "system-pump-mode", "On Demand"},
    {"pumps always on", 1, "0x4232 0x0203\n", "cascade-number-of-pumps-always-on", "3"},
    {"hw system pump mode", 1, "0x4235 0x0100\n", "hw-system-pump-mode", "Always On"},
    {"redundant leader of 151", 1, "0x4236 0x6497\n", "redundant-leader", "true"},
    {"modulation factor", 1, "0x4236 0x6497\n", "modulation-factor", "50.0"},
    {"condensing maximum", 11, "0x420A 0x8C00\n", "cascade-setpoint-max-condensing", "70.0"},
    {"non-condensing maximum", 9, "0x4239 0xA000\n", "cascade-setpoint-max-noncondensing", "80.0"},
    {"boiler rate minimum", 2, "0x4237 0x3C00\n", "boiler-rate-min", "30.0"},
    // Variant rows.
    {"premix 1 signed", 1, "0x102B 0xFFEC\n", "premix-temperature-1", "-2.0"},
    {"premix 1 of the single burner", 5, "0x102B 0x00C8\n", "premix-temperature-1", "20.0"},
    {"premix 2", 2, "0x102C 0x0190\n", "premix-temperature-2", "40.0"},
    {"fan target 2", 3, "0x1015 2500\n", "fan-target-speed-2", "2500"},
    {"fan speed 2", 1, "0x1016 2400\n", "fan-speed-2", "2400"},
    {"flame current 2 high byte", 6, "0x1019 0x5003\n", "flame-current-2", "8.0"},
    {"flame status 2 high byte", 1, "0x1019 0x0200\n", "flame-status-2", "true"},
    {"three-way valve", 8, "0x101C 0xC801\n", "three-way-valve-position", "100.0"},
    {"pilot flame low byte", 9, "0x1019 0x0332\n", "pilot-flame-current", "5.0"},
    {"fan regard hundreds", 10, "0x1015 12\n", "fan-speed-regard-at-zero", "1200.0"},
};

// Carries no state of its own. Everything a case needs is in its probe and in the ListDevice that
// the test builds.
class ListValues : public ::testing::TestWithParam<ValueProbe> {};

// Setbacks are the least obvious values here. Each day's word has the off time in its high byte
// and the on time in its low byte; the top two bits count quarter hours and the rest is the hour
// in binary-coded decimal. So 0x86 is 6:30, and on day 3 that is 3 * 1440 + 390 = 4710 minutes of
// the week, while 0xD9 is 19:45, 1185 on day 0.
TEST_P(ListValues, RegisterValueThroughTheList) {
    const ValueProbe &c = GetParam();
    // The registers are already cached when the constructor returns, so the map has to be complete
    // before this line and cannot be changed afterwards.
    ListDevice d(c.list, c.map);
    expect_loaded_value(d, c.key, c.value);
}

INSTANTIATE_TEST_SUITE_P(Documented, ListValues, ::testing::ValuesIn(value_probes),
                         [](const ::testing::TestParamInfo<ValueProbe> &info) {
                             // GoogleTest wants every name in a suite to be unique. List number
                             // and description together make the name, so two probes of one list
                             // need different descriptions, while different lists may share one.
                             return list_name(info.param.list) + "_" +
                                    kest_test::case_name(info.param.what);
                         });

// ---- Writes of a list's parameters ------------------------------------------------

// Writes as the controller receives them: "ADDR=WORD,WORD" per request, in
// hexadecimal, separated by blanks.
struct WriteProbe {
    const char *what;
    int list;
    // The registers before the write. Where two settings share a word, the map gives the
    // neighbouring byte a value that must come back unchanged: writing sh-setpoint 65.0 over
    // 0x8C14 has to send 0x8214, with 0x14 kept. A write that cleared the other byte would change
    // a second setting unnoticed.
    const char *map;
    const char *key;
    // Given in the parameter's units, so the write has to undo the scaling and the offset. A curve
    // shift of 0.0 is stored as (0 + 15) * 2 = 30, 0x1E, and a freeze burner temperature of 5.0 as
    // (5 + 64) * 2 = 138, 0x8A.
    const char *value;  // by the parameter's value type
    // An empty text demands that nothing is written to the controller. Setbacks always go out as a
    // whole week in another order than they are read: day 1 to day 6 first and day 0 last. Day 0
    // is read from 0x1038 but is the seventh word from 0x4004, with the six other days sent along
    // unchanged.
    const char *writes;
    // Meant for values that are kept on this side and not in the controller. The key may differ
    // from the one written: posting sorvel-sensor-status must turn sorvel-connected to true.
    const char *after_key;  // loaded after the write (nullptr: none)
    const char *after_value;
};

// The boiler pair is stored as an offset and as the sum of offset and differential, in half
// degrees. With 0x06 and 0x10 the offset is 3.0 and the differential 8.0 - 3.0 = 5.0. Raising the
// offset to 4.0 must keep the 5.0, so the sum becomes 9.0, 0x12, and both words go out. Changing
// only the differential to 6.0 gives the same sum but leaves the offset word alone. In lists 10
// and 11 the tank settings move the boiler pair by the same rule.
const WriteProbe write_probes[] = {
    {"sh setpoint into the high byte", 1, "0x4201 0x8C14\n", "sh-setpoint", "65.0", "4201=8214",
     nullptr, nullptr},
    {"sh setpoint min into the low byte", 1, "0x4201 0x8C14\n", "sh-setpoint-min", "25.0",
     "4201=8C19", nullptr, nullptr},
    {"curve shift less its offset", 1, "0x4207 0x0A14\n", "outdoor-air-curve-shift", "0.0",
     "4207=0A1E", nullptr, nullptr},
    {"freeze burner on less -64", 1, "0x4211 0x0006\n", "freeze-protection-burner-on", "5.0",
     "4211=8A06", nullptr, nullptr},
    {"boost time in minutes", 1, "0x4208 0x0514\n", "boost-time", "600", "4208=0A14", nullptr,
     nullptr},
    {"cycles in 500s", 1, "0x421B 0x0403\n", "maintenance-notice-cycles", "2500", "421B=0405",
     nullptr, nullptr},
    {"pump delay in tenths", 1, "", "boiler-pump-delay", "12.5", "4229=007D", nullptr, nullptr},
    {"system pump mode code", 1, "0x4232 0x0203\n", "system-pump-mode", "Always Off", "4232=0103",
     nullptr, nullptr},
    {"ramp delay mode code", 1, "0x4217 0x5002\n", "ramp-delay-mode", "up", "4217=5001", nullptr,
     nullptr},
    {"redundant leader on word", 1, "0x4236 0x6400\n", "redundant-leader", "true", "4236=6497",
     nullptr, nullptr},
    {"redundant leader off word", 1, "0x4236 0x6497\n", "redundant-leader", "false", "4236=6400",
     nullptr, nullptr},
    {"bas enable flag", 1, "0x422E 0x0001\n", "bas-enable", "true", "422E=0101", nullptr, nullptr},
    {"bms active flag", 1, "0x4219 0x6201\n", "bms-active", "false", "4219=6200", nullptr, nullptr},
    {"non-condensing maximum", 11, "0x4239 0x0012\n", "cascade-setpoint-max-noncondensing", "75.0",
     "4239=9612", nullptr, nullptr},
    {"boiler rate minimum", 5, "0x4237 0x0011\n", "boiler-rate-min", "20.0", "4237=2811", nullptr,
     nullptr},
    {"sh setback of day 0 into the seventh word", 1,
     "0x1038 0x2100\n0x1039 7\n0x103A 6\n0x103B 5\n0x103C 4\n0x103D 3\n0x103E 2\n",
     "sh-setback-1-on", "375", "4004=0002,0003,0004,0005,0006,0007,2146", nullptr, nullptr},
    {"hw setback of day 2 into the second word", 1,
     "0x1031 1\n0x1032 2\n0x1033 3\n0x1034 4\n0x1035 5\n0x1036 6\n0x1037 7\n", "hw-setback-3-off",
     "4230", "400B=0007,A206,0005,0004,0003,0002,0001", nullptr, nullptr},
    {"tank offset alone", 1, "0x4212 0x0C04\n", "hw-tank-offset", "4.0", "4212=0804", nullptr,
     nullptr},
    {"pair offset and sum", 8, "0x422F 0x1E06\n0x4230 0x10C8\n", "hw-boiler-offset", "4.0",
     "422F=1E08,12C8", nullptr, nullptr},
    {"pair differential as sum", 1, "0x422F 0x1E06\n0x4230 0x10C8\n", "hw-boiler-differential",
     "6.0", "4230=12C8", nullptr, nullptr},
    {"synced boiler offset ignored", 10, "0x422F 0x1E06\n0x4230 0x10C8\n", "hw-boiler-offset",
     "4.0", "", nullptr, nullptr},
    {"synced tank offset moves the boiler pair", 10,
     "0x4212 0x0C04\n0x422F 0x1E06\n0x4230 0x10C8\n", "hw-tank-offset", "4.0",
     "4212=0804 422F=1E08,12C8", nullptr, nullptr},
    {"synced tank differential moves the boiler sum", 11,
     "0x4214 0x1405\n0x422F 0x1E06\n0x4230 0x10C8\n", "hw-tank-differential", "6.0",
     "4214=0C05 4230=12C8", nullptr, nullptr},
    {"bas supply temperature", 1, "0x422E 0x0100\n0x105F 0x0081\n",
     "bas-control-system-supply-temperature", "21.5", "4326=00D7 4320=0091", nullptr, nullptr},
    {"bas tank setpoint", 1, "0x422E 0x0100\n0x105F 0x0081\n",
     "bas-control-hw-tank-setpoint-actual", "60.0", "4323=0078 4320=0089", nullptr, nullptr},
    {"bas bms volts", 1, "0x422E 0x0100\n", "bas-control-bms-input-voltage", "7.5",
     "4322=004B 4320=0004", nullptr, nullptr},
    {"bas hw thermostat on", 1, "0x422E 0x0100\n0x1024 0x0004\n", "bas-control-hw-thermostat",
     "true", "4321=0011 4320=0002", nullptr, nullptr},
    {"bas sh thermostat off", 1, "0x422E 0x0100\n0x105F 0x0080\n", "bas-control-sh-thermostat",
     "false", "4321=0000 4320=0081", nullptr, nullptr},
    {"stored sensor value", 3, "", "sorvel-uncorrected-o2-concentration", "20.5", "",
     "sorvel-uncorrected-o2-concentration", "20.5"},
    {"stored instance base", 8, "", "bas-bacnet-instance-base", "640123", "",
     "bas-bacnet-instance-base", "640123"},
    {"posted sensor status", 1, "", "sorvel-sensor-status", "1", "", "sorvel-connected", "true"},
    {"installer phone in the store", 1, "0x1200 \"0123456789\" hi\n", "installer-phone-number",
     "5551234", "", "installer-phone-number", "5551234"},
};

// The counterpart of expect_loaded_value: it turns the table's text into the parameter's value
// type and calls the matching write function. The error is returned rather than checked, so the
// caller decides what a refused write means.
param_error_t write_text(param_t *p, device_t *dev, const char *value) {
    switch (param_get_value_type(p)) {
        case VALUE_TYPE_FLOAT:
            return param_write_float(p, dev, strtof(value, nullptr));
        case VALUE_TYPE_INTEGER:
            // Base 10 is fixed, so a hexadecimal value in the table would stop at the x and be
            // written as 0.
            return param_write_int(p, dev, (int32_t)strtol(value, nullptr, 10));
        case VALUE_TYPE_BOOLEAN:
            // Every text other than "true" is written as false, so a misspelt value in the table
            // turns into a false without an error.
            return param_write_bool(p, dev, strcmp(value, "true") == 0);
        default:
            return param_write_string(p, dev, value);
    }
}

class ListWrites : public ::testing::TestWithParam<WriteProbe> {};

// The test compares what went over the wire and not what the parameter holds afterwards, so a
// wrong address, a lost neighbouring byte or an extra request all show. The order counts too: the
// bas-control rows send the value first and then the word at 0x4320, which is the word from 0x105F
// with the value's own bit added, as in 0x0081 becoming 0x0091.
TEST_P(ListWrites, ValueToTheDocumentedRegisters) {
    const WriteProbe &c = GetParam();
    ListDevice d(c.list, c.map);
    param_t *p = d.param(c.key);
    ASSERT_NE(p, nullptr);
    // The constructor has already loaded the read blocks, so the log is emptied to leave only what
    // the write itself causes.
    d.sim().clear_log();
    ASSERT_EQ(write_text(p, d.dev(), c.value), PARAM_ERR_NONE);
    std::string seen;
    for (const kestsim::Request &r : d.sim().requests()) {
        // Modbus function 6 writes a single register and 16 writes several. A write may read the
        // current word first, and such reads are left out, so the table does not depend on how
        // often a value is fetched.
        if (r.function != 6 && r.function != 16) continue;
        // The buffer serves both formats below. Each gives five characters and the closing zero
        // for a 16-bit value.
        char word[16];
        snprintf(word, sizeof word, "%04X=", r.address);
        // The blank goes only between requests, and the empty text at the start marks the first
        // one. Two requests then read as "4212=0804 422F=1E08,12C8", the form the table uses.
        seen += (seen.empty() ? "" : " ") + std::string(word);
        for (size_t k = 0; k < r.data.size(); k++) {
            // The comma belongs to every word but the first, since the first one follows the
            // equals sign. Letters come out as upper-case hex, so the table has to use upper case
            // as well.
            snprintf(word, sizeof word, k == 0 ? "%04X" : ",%04X", r.data[k]);
            seen += word;
        }
    }
    // The whole sequence is compared at once. A write split into two requests fails even if the
    // same registers end up with the same words.
    EXPECT_EQ(seen, c.writes);
    // The value is loaded afresh, so it has to come back from where it was kept and not merely
    // linger in the parameter. For the installer phone, the controller still holds the old number
    // in 0x1200, and the stored one must win.
    if (c.after_key != nullptr) expect_loaded_value(d, c.after_key, c.after_value);
}

INSTANTIATE_TEST_SUITE_P(Documented, ListWrites, ::testing::ValuesIn(write_probes),
                         [](const ::testing::TestParamInfo<WriteProbe> &info) {
                             // As with the value probes, list and description have to be unique
                             // together within this suite. The same description may appear in both
                             // suites, because the suite name keeps them apart.
                             return list_name(info.param.list) + "_" +
                                    kest_test::case_name(info.param.what);
                         });

}  // namespace
