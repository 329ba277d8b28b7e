// 95x parameter lists: each group's built list against the generated rows
// (name -> row -> name, with kind, mode, type, units, register, id and
// encoder), the list sizes, what each group has and lacks, the code
// tables, the batch-push codes of the text parameters, and the builder's
// failures.
#include "bic95x_lists.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bic95x_trims.h"
#include "list_rows_support.h"
#include "param_kinds.h"

namespace {

// One row per list builder, tying it to the section of the generated rows that its list should
// match.
struct GroupCase {
    const char *name;
    param_error_t (*build)(param_list_t *);
    bic95x_section_t section;
    // A literal, so that rows lost from the generated table are noticed even when list and table
    // still agree. The group lists include the base: 679 - 640 leaves 39 rows of Tarnel's own, and
    // 818 - 640 leaves 178 for the other group.
    size_t count;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GroupCase. Without it a failure would print the struct's bytes.
void PrintTo(const GroupCase &c, std::ostream *os) { *os << c.name; }

const GroupCase group_cases[] = {
    {"Base", create_95x_param_list, BIC95X_SECTION_BASE, 640},
    {"Tarnel", create_95x_tarnel_param_list, BIC95X_SECTION_TARNEL, 679},
    {"SorrelleUlmar", create_95x_sorrelle_ulmar_param_list, BIC95X_SECTION_SORRELLE_ULMAR, 818},
};

// The rows a group's list holds, in list order.
std::vector<const param_row_t *> rows_of(bic95x_section_t section) {
    std::vector<const param_row_t *> rows;
    // A section is a run of row_count entries in the one shared row table, starting at first_row.
    auto take = [&](bic95x_section_t s) {
        for (size_t i = 0; i < bic95x_sections[s].row_count; i++)
            rows.push_back(&bic95x_param_rows[bic95x_sections[s].first_row + i]);
    };
    take(BIC95X_SECTION_BASE);
    // The base rows come first, as in the built lists. The test keeps the base case from adding
    // them twice, which would give 1280 rows.
    if (section != BIC95X_SECTION_BASE) take(section);
    return rows;
}

class GroupList : public ::testing::TestWithParam<GroupCase> {
  protected:
    // A fatal failure here skips the test body, so the tests can rely on a complete list. TearDown
    // still runs and frees what list_ holds.
    void SetUp() override { ASSERT_EQ(GetParam().build(&list_), PARAM_ERR_NONE); }
    void TearDown() override { param_list_free(&list_); }
    param_list_t list_ = param_list_init();
};

// Walks list and rows side by side, so a parameter in the wrong place shows up as a mismatch of
// its key and not just as a missing name.
TEST_P(GroupList, MatchesItsRowsInOrder) {
    std::vector<const param_row_t *> rows = rows_of(GetParam().section);
    ASSERT_EQ(rows.size(), GetParam().count);
    // Both sizes are asserted before the walk, because rows[i] is indexed by the list's position
    // and must not run past the end.
    ASSERT_EQ(param_list_count(list_), GetParam().count);
    // Parameters of one row kind share their callbacks (the kind), and a
    // row kind's constructor is the same on every row.
    std::map<std::pair<std::string, bool>, param_load_fn_t> loads;
    size_t i = 0;
    for (param_t *p = param_list_first(list_); p != NULL; p = param_list_next(p), i++) {
        const param_row_t &row = *rows[i];
        SCOPED_TRACE(row.key);
        EXPECT_STREQ(row.key, p->name);
        // The lookup by name must return this very parameter, which would fail if an earlier one
        // had the same name.
        EXPECT_EQ(param_list_find(list_, row.key), p);
        EXPECT_EQ(row.type, p->type);
        EXPECT_EQ(row.mode, p->mode);
        // A missing unit may be NULL on one side and empty on the other. Both are turned into ""
        // because EXPECT_STREQ treats the two as different.
        EXPECT_STREQ(row.units != NULL ? row.units : "", p->units != NULL ? p->units : "");
        EXPECT_EQ(row.regs[0].address, p->register_address);
        EXPECT_EQ(row.id, p->batch_push_id);
        EXPECT_EQ(row.encode, p->encode);
        EXPECT_EQ(row.push_table, p->push_table);
        EXPECT_EQ(row.push_table_rows, p->push_table_rows);
        const std::string kind = row.kind;
        // Checks both directions: trim parameters store with tracking, and no other kind does.
        EXPECT_EQ(p->store == store_with_tracking, kind == "trim");
        // emplace keeps the first load function seen for a key and returns that entry for later
        // rows, which are then compared with it. Whether a row has more than one register is part
        // of the key, since one kind may load the two forms differently.
        auto seen = loads.emplace(std::make_pair(kind, row.reg_count > 1), p->load);
        // A group's members are parameters of several kinds.
        if (kind != "outdoor" && kind != "nsb" && kind != "trim") {
            EXPECT_EQ(seen.first->second, p->load) << "kind " << kind;
        }
    }
    EXPECT_EQ(i, rows.size());
}

// Checks names as sets, in both directions and without regard to order: each row is found in the
// list, and each parameter in the list has a row.
TEST_P(GroupList, NameToRowToName) {
    std::vector<const param_row_t *> rows = rows_of(GetParam().section);
    std::set<std::string> names;
    for (const param_row_t *row : rows) {
        // insert returns false in second when the key was already there, which exposes duplicate
        // rows.
        EXPECT_TRUE(names.insert(row->key).second) << row->key << " twice";
        param_t *p = param_list_find(list_, row->key);
        ASSERT_NE(p, nullptr) << row->key;
        EXPECT_STREQ(p->name, row->key);
    }
    for (param_t *p = param_list_first(list_); p != NULL; p = param_list_next(p))
        EXPECT_EQ(names.count(p->name), 1u) << p->name << " has no row";
}

// Comparing presence with a bool checks each key in all three lists, so a group's own parameter
// that slips into another list fails as well.
TEST_P(GroupList, HasWhatItsGroupHas) {
    bool g2 = GetParam().section == BIC95X_SECTION_SORRELLE_ULMAR;
    bool g1 = GetParam().section == BIC95X_SECTION_TARNEL;
    for (const char *key : {"fuel-type-toggle", "fuel-type-last-changed", "o2-trim-3",
                            "o2-trim-3-changed", "commission-trim-flag-9-l-changed"})
        EXPECT_EQ(param_list_find(list_, key) != NULL, g2) << key;
    // The strategies belong to Tarnel alone, while the "bms-" key is in both groups. Its first
    // letter, b, is what tells it apart in the condition.
    for (const char *key : {"sh-strategy-1", "sh-strategy-4", "bms-setpoint-min-volts"})
        EXPECT_EQ(param_list_find(list_, key) != NULL, g1 || (g2 && key[0] == 'b')) << key;
    EXPECT_EQ(param_list_find(list_, "is-water-heater") != NULL, g1 || g2);
    // The pump delays have no registers, so they are in no list.
    for (const char *key :
         {"boiler-pump-delay", "system-pump-delay", "hw-pump-delay", "hw-recirc-pump-delay"})
        EXPECT_EQ(param_list_find(list_, key), nullptr) << key;
    // The oxygen-sensor bridge's values sit before its fault flag.
    param_t *p = param_list_find(list_, "sorvel-corrected-o2-concentration");
    ASSERT_NE(p, nullptr);
    // The expected neighbours in list order. The walk starts at the corrected concentration and
    // takes one step per name, so an extra parameter in between also fails.
    const char *next[] = {"sorvel-uncorrected-o2-concentration",
                          "sorvel-resistance-alternating-current", "sorvel-sensor-status",
                          "sorvel-sensor-fault"};
    for (const char *key : next) {
        p = param_list_next(p);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, key);
    }
    // Inner parameters of the composite kinds are not in the list.
    for (const char *key : {"outdoor-air-high-temperature", "sh-setpoint-raw",
                            "bas-control-target-modulation-power", "running-hours-reset"})
        EXPECT_EQ(param_list_find(list_, key), nullptr) << key;
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupList, ::testing::ValuesIn(group_cases),
                         [](const ::testing::TestParamInfo<GroupCase> &info) {
                             // Used as part of the test's name, where GoogleTest allows letters,
                             // digits and underscores; the names in group_cases have to keep to
                             // that.
                             return std::string(info.param.name);
                         });

// Batch-push codes of the text parameters with codes of their own (they
// differ from the register codes); matched ignoring case, any other text
// pushes 0xFFFF. Both groups have these; heat-demand-mode is pushed only
// in group 1.
const std::vector<listrows::PushCase> push_cases = {
    {"hw-type", "Normal", 0},
    {"hw-type", "Zone", 1},
    {"hw-type", "custom", 2},
    {"hw-type", "Tank", 0xFFFF},
    {"boiler-pump-mode", "Off", 0},
    {"boiler-pump-mode", "On No Changes", 1},
    {"boiler-pump-mode", "Custom", 2},
    {"boiler-pump-mode", "On", 0xFFFF},
    {"system-pump-mode", "Always On", 0},
    {"system-pump-mode", "On Demand", 1},
    {"system-pump-mode", "Always Off", 2},
    {"system-pump-mode", "On Demand - HW Zone On", 3},
    {"system-pump-mode", "On Demand - HW Zone Off", 4},
    {"system-pump-mode", "always on - hw zone off", 5},
    {"system-pump-mode", "Custom", 6},
    {"system-pump-mode", "Normal", 0xFFFF},
    {"sh-controlling-sensor", "outlet", 0},
    {"sh-controlling-sensor", "inlet", 1},
    {"sh-controlling-sensor", "custom", 2},
    {"sh-controlling-sensor", "tank", 0xFFFF},
    {"hw-controlling-sensor", "outlet", 0},
    {"hw-controlling-sensor", "inlet", 1},
    {"hw-controlling-sensor", "TANK", 2},
    {"hw-controlling-sensor", "custom", 0xFFFF},
    {"ramp-delay-mode", "no-delay", 0},
    {"ramp-delay-mode", "up", 1},
    {"ramp-delay-mode", "down", 2},
    {"ramp-delay-mode", "custom", 3},
    {"ramp-delay-mode", "Unrecognized", 0xFFFF},
    {"bms-mode", "Setpoint", 0},
    {"bms-mode", "Power", 1},
    {"bms-mode", "Neither", 0xFFFF},
    {"bms-enable-mode", "voltage", 0},
    {"bms-enable-mode", "tstat", 1},
    {"bms-enable-mode", "custom", 2},
    {"bms-enable-mode", "unknown", 3},
    {"bms-enable-mode", "", 0xFFFF},
    {"cascade-1-mode", "disabled", 0},
    {"cascade-1-mode", "enabled", 1},
    {"cascade-1-mode", "enhanced", 2},
    {"cascade-1-mode", "custom", 3},
    {"cascade-1-mode", "off", 0xFFFF},
    {"cascade-2-mode", "disabled", 0},
    {"cascade-2-mode", "Enhanced", 2},
    {"cascade-2-mode", "custom", 3},
    {"cascade-2-mode", "on", 0xFFFF},
    {"cascade-default-member-type", "Non-Condensing", 0},
    {"cascade-default-member-type", "Condensing", 1},
    {"cascade-default-member-type", "Mixed", 0xFFFF},
};
// Kept apart from push_cases because that table is checked against both groups. The last row shows
// that a text has to match as a whole: "BMS" is the start of two valid texts and still pushes
// 0xFFFF.
const std::vector<listrows::PushCase> tarnel_push_cases = {
    {"heat-demand-mode", "Outdoor Reset Fixed Setpoint", 0},
    {"heat-demand-mode", "BMS Controlled Setpoint", 1},
    {"heat-demand-mode", "BMS Controlled Power", 2},
    {"heat-demand-mode", "Custom", 3},
    {"heat-demand-mode", "BMS", 0xFFFF},
};

TEST(Rows, TextsPushTheirOwnCodes) {
    for (const GroupCase &c : group_cases) {
        // The base list is passed over; the table is meant for the two group lists, which are
        // built and freed in turn.
        if (c.section == BIC95X_SECTION_BASE) continue;
        SCOPED_TRACE(c.name);
        param_list_t list = param_list_init();
        ASSERT_EQ(c.build(&list), PARAM_ERR_NONE);
        listrows::check_push_codes(list, push_cases);
        if (c.section == BIC95X_SECTION_TARNEL) listrows::check_push_codes(list, tarnel_push_cases);
        param_list_free(&list);
    }
}

// A sample of rows with literal ids, encoders and registers. MatchesItsRowsInOrder compares the
// list with the generated table, so an error in the table itself would pass there and is caught
// here. The base list is enough, since the groups begin with the same rows.
TEST(Rows, GroupsCarryTheirIdsAndEncoders) {
    param_list_t list = param_list_init();
    ASSERT_EQ(create_95x_param_list(&list), PARAM_ERR_NONE);
    struct Want {
        const char *key;
        uint16_t id;
        param_encode_fn_t encode;
        uint32_t reg;
    };
    // The rows mix temperatures, which are encoded with encode_temp_F, with values sent as they
    // are. The composite "running-hours-total" has 0 as its register address.
    const Want wants[] = {
        {"outdoor-air-low-temperature", 8, encode_temp_F, 5130},
        {"outdoor-air-low-setpoint", 11, encode_temp_F, 5132},
        {"outdoor-air-high-setpoint", 9, encode_temp_F, 5133},
        {"outdoor-air-curve-shift", 14, encode_temp_F, 28752},
        {"outdoor-air-2-curve-shift", 21, encode_temp_F, 28753},
        {"outdoor-air-3-low-setpoint", 25, encode_temp_F, 5269},
        {"nsb-schedule-0-config", 535, encode_direct, 28876},
        {"nsb-schedule-11-end-time", 630, encode_direct, 28993},
        {"nsb-schedule-5-months", 552, encode_direct, 28927},
        {"fan-speed-min", 0, encode_direct, 153},
        {"running-hours-total", 0, encode_direct, 0},
    };
    for (const Want &w : wants) {
        param_t *p = param_list_find(list, w.key);
        ASSERT_NE(p, nullptr) << w.key;
        EXPECT_EQ(p->batch_push_id, w.id) << w.key;
        EXPECT_EQ(p->encode, w.encode) << w.key;
        EXPECT_EQ(p->register_address, w.reg) << w.key;
    }
    param_list_free(&list);
}

// Checks a table's size and one of its codes, again against literals. Some tables appear more than
// once, to probe several codes.
TEST(Lookups, TablesAsTheControllerCodesThem) {
    struct Want {
        const char *name;
        size_t rows;
        int code;
        const char *text;  // the first row of the code
    };
    const Want wants[] = {
        {"sh-strategy-1", 9, 8, "Strategy H"},
        {"active-demand-1", 12, 11, "No Demand"},
        {"active-demand-2", 12, 5, "No Demand"},
        {"bc-service-demand-set", 27, 63, "Spot Commission Pt3"},
        {"bc-service-demand-set", 27, 89, "EOL Spot Commission Pt9"},
        {"heat-function", 61, 60, "Commissioning Auto: Ignition"},
        {"heat-function", 61, 44, "Off State"},
        {"heat-function", 61, 107, "Commissioning: State 7 B"},
        {"burner-state-at-lockout", 34, 255, "Unknown"},
        {"cf-commiss-state-bc", 11, 0, "None"},
        {"cf-result-commiss-state-bc", 15, 14, "ComResultUnknown_14"},
        {"cascade-1-regulating-sensor", 7, 12, "Unrecognized"},
        {"bms-tstat-pers-key", 4, 3, "custom"},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        size_t rows = 0;
        const string_lookup_t *table = bic95x_lookup(w.name, &rows);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(rows, w.rows);
        // Stops at the first row with the code, because a table may list a code more than once. If
        // there is none, found stays null and EXPECT_STREQ reports it.
        const char *found = nullptr;
        for (size_t i = 0; i < rows && found == nullptr; i++)
            if (table[i].code == w.code) found = table[i].text;
        EXPECT_STREQ(found, w.text);
    }
    // An unknown name gives null, and the row count may be left out by passing nullptr.
    EXPECT_EQ(bic95x_lookup("no-such-table", nullptr), nullptr);
}

// A failed build does not leave a half-filled list behind: even the parameter that was in it
// before the call is gone.
TEST(Builder, FirstFailureEmptiesTheList) {
    // A key the base list makes is already there: the add fails.
    param_list_t list = param_list_init();
    param_t *p = nullptr;
    // "hw-type" is also a key of the generated rows, so the builder meets a name that is already
    // taken.
    ASSERT_EQ(create_static_string_param("hw-type", "x", &p), PARAM_ERR_NONE);
    ASSERT_EQ(param_list_add(&list, p), PARAM_ERR_NONE);
    EXPECT_NE(create_95x_sorrelle_ulmar_param_list(&list), PARAM_ERR_NONE);
    EXPECT_EQ(param_list_count(list), 0u);
    param_list_free(&list);
    EXPECT_EQ(create_95x_param_list(nullptr), PARAM_ERR_INVALID_ARG);
}

// A composite row finds its companions by name in the list built so far, so the order of the
// generated rows matters. Both group sections are walked with the base rows in front, which covers
// the base as well.
TEST(Builder, CompositeRowsNeedTheirCompanionsFirst) {
    // Every composite row names companions that precede it in its list.
    for (bic95x_section_t s : {BIC95X_SECTION_TARNEL, BIC95X_SECTION_SORRELLE_ULMAR}) {
        std::set<std::string> before;
        for (const param_row_t *row : rows_of(s)) {
            for (const char *key : row->companions) {
                // Unused companion places hold NULL.
                if (key != NULL) {
                    EXPECT_EQ(before.count(key), 1u) << row->key << " reads " << key;
                }
            }
            // Added after the row's own check, so a row that named itself as companion would fail.
            before.insert(row->key);
        }
    }
    // Alone, without them, the row is refused.
    param_list_t list = param_list_init();
    // Searches the whole row table for one composite row and offers it to an empty list. It must
    // be refused, and nothing may be left in the list.
    for (size_t i = 0; i < bic95x_param_row_count; i++) {
        if (strcmp(bic95x_param_rows[i].key, "running-hours-total") != 0) continue;
        EXPECT_EQ(param_row_add(&bic95x_param_rows[i], &bic95x_kinds, &list),
                  PARAM_ERR_INVALID_ARG);
    }
    EXPECT_EQ(param_list_count(list), 0u);
    param_list_free(&list);
}

}  // namespace
