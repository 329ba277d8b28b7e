// BIC 939 parameter lists: every model's built list against the generated
// rows (name -> row -> name, with type, mode, units, id and encoder), the
// list sizes, and the variants' replaced rows.
#include "bic939_params.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bic939.h"

namespace {

// Builds the parameter list of each model and compares it, entry by entry, with the generated row
// table, then checks the base list and some variants on their own. The parameterized fixture makes
// a fresh list before each test and frees it afterwards; the plain tests do both by hand. Row
// numbers from bic939_model_rows index bic939_param_rows, and the list must keep their order.
struct ListCase {
    int model;
    size_t count;
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the model number instead
// of raw bytes.
void PrintTo(const ListCase &c, std::ostream *os) { *os << "model " << c.model; }

// Sizes are written out by hand, so a row lost from both the list and the generated table still
// fails.
const ListCase list_cases[] = {
    {1, 350}, {2, 354}, {3, 351}, {4, 347},  {5, 347},  {6, 347},
    {7, 347}, {8, 345}, {9, 345}, {10, 343}, {11, 345},
};

class ModelList : public ::testing::TestWithParam<ListCase> {
  protected:
    void SetUp() override {
        list_ = param_list_init();
        // A fatal failure here skips the test body, but TearDown still runs and frees the list.
        ASSERT_EQ(create_939_model_param_list(GetParam().model, &list_), PARAM_ERR_NONE);
    }
    void TearDown() override { param_list_free(&list_); }
    param_list_t list_ = NULL;
};

TEST_P(ModelList, MatchesTheGeneratedRowsInOrder) {
    // Room well above the longest list, 354 entries.
    std::vector<int> rows(1000);
    size_t n = bic939_model_rows(GetParam().model, rows.data(), rows.size());
    ASSERT_EQ(param_list_count(list_), GetParam().count);
    // With the list and the row numbers both at this count, rows[i] in the loop below stays within
    // the filled part.
    ASSERT_EQ(n, GetParam().count);
    size_t i = 0;
    for (param_t *p = param_list_first(list_); p != NULL; p = param_list_next(p), i++) {
        const bic939_param_row_t &row = bic939_param_rows[rows[i]];
        SCOPED_TRACE(p->name);
        EXPECT_STREQ(row.key, p->name);
        // Lookup must return this very entry; with a duplicated name, one of the two entries would
        // fail here.
        EXPECT_EQ(param_list_find(list_, row.key), p);
        EXPECT_EQ(row.type, p->type);
        EXPECT_EQ(row.mode, p->mode);
        // NULL and empty units count as equal, and EXPECT_STREQ would tell them apart.
        EXPECT_STREQ(row.units != NULL ? row.units : "", p->units != NULL ? p->units : "");
        EXPECT_EQ(row.id, p->batch_push_id);
        EXPECT_EQ(row.encode, p->encode);
    }
}

TEST_P(ModelList, HasItsOwnInstanceBase) {
    param_t *p = param_list_find(list_, "bas-bacnet-instance-base");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mode, PARAM_MODE_RW);
}

INSTANTIATE_TEST_SUITE_P(AllModels, ModelList, ::testing::ValuesIn(list_cases),
                         [](const ::testing::TestParamInfo<ListCase> &info) {
                             // Gives test names such as "model7"; GoogleTest accepts only letters,
                             // digits and underscores here.
                             return "model" + std::to_string(info.param.model);
                         });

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
        EXPECT_EQ(p->register_address, 0x1025u) << key;
    }
    param_list_free(&list);
}

// Walks the whole list from its head; an empty list gives NULL, which callers must check before
// use.
param_t *last_of(param_list_t list) {
    param_t *last = NULL;
    for (param_t *p = param_list_first(list); p != NULL; p = param_list_next(p)) last = p;
    return last;
}

// A replaced row is expected at the tail and not in its old position, so the last entry is the one
// to inspect.
TEST(Variants, ReplacedRowsMoveToTheEnd) {
    param_list_t list = param_list_init();
    ASSERT_EQ(create_939_tarnel_df_param_list(&list), PARAM_ERR_NONE);
    param_t *louver = last_of(list);
    ASSERT_NE(louver, nullptr);
    EXPECT_STREQ(louver->name, "louver-relay-output");
    EXPECT_EQ(louver->type, PARAM_TYPE_BOOLEAN);
    EXPECT_EQ(louver->register_address, 0x1022u);
    param_list_free(&list);

    list = param_list_init();
    ASSERT_EQ(create_939_morvath_param_list(&list), PARAM_ERR_NONE);
    param_t *condensing = last_of(list);
    ASSERT_NE(condensing, nullptr);
    EXPECT_STREQ(condensing->name, "cascade-setpoint-max-condensing");
    EXPECT_EQ(condensing->mode, PARAM_MODE_RW);
    // Only presence and mode are checked for this one, since the condensing row holds the tail.
    param_t *noncondensing = param_list_find(list, "cascade-setpoint-max-noncondensing");
    ASSERT_NE(noncondensing, nullptr);
    EXPECT_EQ(noncondensing->mode, PARAM_MODE_RW);
    param_list_free(&list);
}

TEST(Variants, OnlyTheWaterHeaterListsSyncTheOffsets) {
    param_list_t plain = param_list_init(), heater = param_list_init();
    ASSERT_EQ(create_939_brannic_param_list(&plain, false), PARAM_ERR_NONE);
    ASSERT_EQ(create_939_brannic_param_list(&heater, true), PARAM_ERR_NONE);
    param_t *p = param_list_find(plain, "hw-boiler-offset");
    param_t *h = param_list_find(heater, "hw-boiler-offset");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(h, nullptr);
    // The two lists share the parameter name, so the differing load callback is what tells them
    // apart.
    EXPECT_NE(p->load, h->load);
    EXPECT_EQ(param_list_find(heater, "cascade-setpoint-max-condensing"), nullptr);
    EXPECT_NE(param_list_find(plain, "cascade-setpoint-max-condensing"), nullptr);
    param_list_free(&plain);
    param_list_free(&heater);
}

}  // namespace
