// Tests of the set-list checks: validation against a parameter list, the
// lookups, the three order operations and the two order checks, on real
// parameters of the parameter layer.
#include "set_list_checks.h"

#include <gtest/gtest.h>
#include <string.h>
#include <syslog.h>

#include <algorithm>
#include <string>
#include <vector>

#include "param_test_support.h"
#include "rest_parse.h"

namespace {

using param_test::LogCapture;

// Owns one parsed list for the length of a test. It is built from JSON by the REST parser, so the
// checks run on the same item layout that a request body produces.
struct SetList {
    param_value_model_t **items = nullptr;
    explicit SetList(const std::string &json)
        : items(parse_set_parameters(json.data(), json.size())) {}
    ~SetList() { set_list_free(items); }
    // Gives the names in slot order with the letter case of the JSON, which lets a test compare
    // the arrangement after an order operation. A list that failed to parse gives no names.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (param_value_model_t **i = items; i != nullptr && *i != nullptr; i++) {
            out.push_back((*i)->name);
        }
        return out;
    }
};

// Items of the given names with integer values 0, 1, 2 ...
std::string list_of(const std::vector<std::string> &names) {
    std::string json = "[";
    for (size_t i = 0; i < names.size(); i++) {
        // The value is the item's index, so items differ in value as well as in name. Names go in
        // unescaped and must not hold quotes or backslashes.
        json += (i ? "," : "") + std::string("{\"name\":\"") + names[i] +
                "\",\"value\":" + std::to_string(i) + "}";
    }
    return json + "]";
}

// A set-list body as its items, "name=value" apart by spaces, string values
// in their quotes: [{"name":"low","value":140},{"name":"t","value":"x"}]
// reads low=140 t="x".
std::string items_text(const std::string &body) {
    // The search relies on this exact spelling: name before value and no spaces between the
    // tokens. A row written otherwise would lose items from its printed text and its test name.
    static const std::string name_key = "{\"name\":\"", value_key = "\",\"value\":";
    std::string text;
    for (size_t at = body.find(name_key); at != std::string::npos; at = body.find(name_key, at)) {
        size_t name = at + name_key.size();
        size_t value = body.find(value_key, name);
        // A missing value key is carried over as npos, so the single check below covers both a
        // missing key and a missing brace. The value ends at the first closing brace, so a string
        // value in a row must not contain one.
        size_t close = value == std::string::npos ? value : body.find('}', value);
        if (close == std::string::npos) break;
        text += (text.empty() ? "" : " ") + body.substr(name, value - name) + "=" +
                body.substr(value + value_key.size(), close - value - value_key.size());
        // Continuing from the brace keeps the search from finding the same item again.
        at = close;
    }
    return text;
}

// Name generator for rows that send a set list in `body`: low_140_t_x.
struct NameFromBody {
    template <class Info>
    std::string operator()(const Info &info) const {
        // The name depends on the body alone. gtest wants unique names within an instantiation, so
        // two rows of one suite need different bodies.
        std::string text = items_text(info.param.body);
        text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
        return kest_test::case_name(text);
    }
};

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

// Rejects integers above 100 and the text "bad".
int limited(param_t *param, const void *value) {
    // The callback gets an untyped pointer and must read it by the parameter's declared type. This
    // matches what value_accepted passes, including the text pointer itself for strings. A nonzero
    // result means accepted.
    if (param_get_value_type(param) == VALUE_TYPE_INTEGER) {
        return *static_cast<const int32_t *>(value) <= 100;
    }
    // Negative infinity satisfies <= 100, so this callback would accept it. The row with -1e39 can
    // therefore only be refused by the finite check in validate_parameter_set_list.
    if (param_get_value_type(param) == VALUE_TYPE_FLOAT) {
        return *static_cast<const float *>(value) <= 100.0f;
    }
    if (param_get_value_type(param) == VALUE_TYPE_STRING) {
        return strcmp(static_cast<const char *>(value), "bad") != 0;
    }
    // Booleans are accepted only when false, which gives the suite a refused boolean to check the
    // message of.
    return *static_cast<const bool *>(value) == false;
}

// Gives each test a device with an empty parameter list of its own, so parameters added by one
// test are not seen by the next.
class Device : public ::testing::Test {
  protected:
    void SetUp() override { dev_.params = param_list_init(); }
    void TearDown() override { param_list_free(&dev_.params); }

    param_t *add(const char *name, PARAM_MODE mode, PARAM_TYPE type) {
        param_t *p = nullptr;
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns a pointer.
        EXPECT_EQ(PARAM_ERR_NONE, param_create(name, mode, type, nullptr, &p));
        // Each parameter gets the same callback, so the limits of limited apply throughout these
        // tests; the order checks never call it and may use values such as 140.
        p->validate = limited;
        EXPECT_EQ(PARAM_ERR_NONE, param_list_add(&dev_.params, p));
        return p;
    }
    void set_current(const char *name, double value) {
        param_t *p = param_list_find(dev_.params, name);
        ASSERT_NE(nullptr, p);
        // Both number fields are filled, so the helper serves integer and temperature parameters
        // alike. The loaded flag is what turns a read from PARAM_ERR_NOT_LOADED into a value.
        p->int_value = (int32_t)value;
        p->float_value = (float)value;
        p->loaded = true;
    }
    // Value-initialised, so the controller link is NULL. get_param_confirmed_value then skips its
    // register read and the tests work on whatever set_current stored.
    device_t dev_{};
};

// ---- Validation ---------------------------------------------------------------

struct ValidationCase {
    // The items as JSON, the status expected for them, and the exact message, where an empty text
    // stands for no message.
    const char *body;
    int status;
    const char *message;
};

// gtest finds this by the argument's type and uses it when it prints a row, giving readable items
// in place of raw bytes.
void PrintTo(const ValidationCase &c, std::ostream *os) { *os << items_text(c.body); }

class Validation : public Device, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(Validation, AnswersStatusAndMessage) {
    // One parameter for each value type and for each access mode. The write-only label shows that
    // being unreadable does not stop an item from being checked.
    add("mode", PARAM_MODE_RW, PARAM_TYPE_INTEGER);
    add("setpoint", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE);
    add("label", PARAM_MODE_W, PARAM_TYPE_TEXT);
    add("pump", PARAM_MODE_RW, PARAM_TYPE_SWITCH);
    add("status", PARAM_MODE_R, PARAM_TYPE_INTEGER);
    const ValidationCase &c = GetParam();
    SetList list(c.body);
    // A body the parser refuses would also give 400 from the NULL check, so the test stops here to
    // keep a typing error in a row from passing for a refusal.
    ASSERT_NE(nullptr, list.items) << c.body;
    char *message = nullptr;
    EXPECT_EQ(c.status, validate_parameter_set_list(list.items, dev_.params, &message));
    // A std::string cannot be built from NULL, so a missing message is compared as an empty text.
    EXPECT_EQ(std::string(c.message), message != nullptr ? message : "");
    free(message);
}

// Mode alone is unrecognized while mode with MODE is a duplicate: the parameter list is searched
// by exact case, duplicates without regard to it. The value 4294967297 is 2^32 + 1, so cutting it
// to 32 bits would give 1, which the callback accepts; the expected refusal rules that out.
INSTANTIATE_TEST_SUITE_P(
    SetLists, Validation,
    ::testing::Values(
        ValidationCase{R"([{"name":"mode","value":3},{"name":"setpoint","value":40.5}])", 0, ""},
        ValidationCase{
            R"([{"name":"mode","value":1},{"name":"pump","value":false},{"name":"MODE","value":2}])",
            400, "Duplicate parameter: 'mode'"},
        // A duplicate wins over an earlier unknown name.
        ValidationCase{
            R"([{"name":"nope","value":1},{"name":"Pump","value":true},{"name":"pump","value":true}])",
            400, "Duplicate parameter: 'Pump'"},
        // The earliest item with a later twin is named, not the first twin found.
        ValidationCase{
            R"([{"name":"mode","value":1},{"name":"pump","value":true},{"name":"PUMP","value":true},{"name":"Mode","value":2}])",
            400, "Duplicate parameter: 'mode'"},
        ValidationCase{R"([{"name":"Mode","value":1}])", 400, "Unrecognized parameter: 'Mode'"},
        ValidationCase{R"([{"name":"status","value":1}])", 400,
                       "Parameter 'status' is not writeable"},
        ValidationCase{R"([{"name":"mode","value":1.5}])", 400,
                       "Incorrect value type for parameter 'mode': float. Expected: integer"},
        ValidationCase{R"([{"name":"pump","value":1}])", 400,
                       "Incorrect value type for parameter 'pump': integer. Expected: boolean"},
        ValidationCase{R"([{"name":"label","value":true}])", 400,
                       "Incorrect value type for parameter 'label': boolean. Expected: string"},
        // Outside int32: a number, never cut to 32 bits.
        ValidationCase{R"([{"name":"mode","value":4294967297}])", 400,
                       "Incorrect value type for parameter 'mode': float. Expected: integer"},
        ValidationCase{R"([{"name":"mode","value":101}])", 400,
                       "Invalid value for parameter 'mode': 101"},
        ValidationCase{R"([{"name":"pump","value":true}])", 400,
                       "Invalid value for parameter 'pump': true"},
        ValidationCase{R"([{"name":"label","value":"bad"}])", 400,
                       "Invalid value for parameter 'label': 'bad'"},
        ValidationCase{R"([{"name":"setpoint","value":100.5}])", 400,
                       "Invalid value for parameter 'setpoint': 100.5"},
        // Finite as a double, not as a float.
        ValidationCase{R"([{"name":"setpoint","value":-1e39}])", 400,
                       "Invalid value for parameter 'setpoint': -inf"},
        // Every item's type is checked before any value.
        ValidationCase{R"([{"name":"mode","value":500},{"name":"status","value":1}])", 400,
                       "Parameter 'status' is not writeable"}),
    NameFromBody());

TEST_F(Device, IntegerForFloatBecomesFloatItem) {
    add("setpoint", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE);
    SetList list(R"([{"name":"setpoint","value":42}])");
    char *message = nullptr;
    ASSERT_EQ(0, validate_parameter_set_list(list.items, dev_.params, &message));
    // Both the type tag and the value must change together, since later readers choose the member
    // by the tag.
    EXPECT_EQ(VALUE_TYPE_FLOAT, list.items[0]->value_type);
    EXPECT_EQ(42.0f, list.items[0]->value.float_value);
}

// ---- Lookups ------------------------------------------------------------------

TEST_F(Device, LookupsMatchAnyCaseAndReportMissingAndWrongTypes) {
    // The names mix upper and lower case on purpose, and the values cover an integer, a float and
    // a string, so one list serves both the number and the text lookup.
    SetList list(
        R"([{"name":"Low","value":7},{"name":"rate","value":2.5},{"name":"t","value":"x"}])");
    double value = 0;
    EXPECT_TRUE(set_list_contains(list.items, "LOW"));
    // Empty and NULL names are plain misses for find_slot, not errors.
    EXPECT_FALSE(set_list_contains(list.items, ""));
    EXPECT_FALSE(set_list_contains(list.items, nullptr));
    EXPECT_EQ(0, get_param_new_value(list.items, "low", &value));
    EXPECT_EQ(7.0, value);
    EXPECT_EQ(0, get_param_new_value(list.items, "RATE", &value));
    EXPECT_EQ(2.5, value);
    // The codes are written as numbers here, which pins the values the header promises to callers
    // and not just the enum names.
    EXPECT_EQ(12, get_param_new_value(list.items, "high", &value));
    // The capture starts only now, right before the call whose error line is checked.
    LogCapture log;
    EXPECT_EQ(6, get_param_new_value(list.items, "t", &value));
    EXPECT_TRUE(log.has(LOG_ERR, "get_param_new_value: Error: unsupported value type: string"));
    char *text = nullptr;
    EXPECT_EQ(0, get_param_new_string(list.items, "T", &text));
    EXPECT_STREQ("x", text);
    free(text);
    EXPECT_EQ(12, get_param_new_string(list.items, "u", &text));
}

TEST_F(Device, OldValueNeedsALoadedNumber) {
    add("count", PARAM_MODE_RW, PARAM_TYPE_INTEGER);
    param_t *label = add("label", PARAM_MODE_RW, PARAM_TYPE_TEXT);
    double value = 0;
    LogCapture log;
    // Nothing has been loaded yet, so the typed read fails and its code is returned unchanged,
    // along with a log line naming the parameter.
    EXPECT_EQ(PARAM_ERR_NOT_LOADED,
              get_param_old_value(param_list_find(dev_.params, "count"), &value));
    EXPECT_TRUE(log.has(LOG_ERR,
                        "get_param_old_value: Error while reading value of 'count': "
                        "Parameter value not yet loaded"));
    set_current("count", -4);
    // A negative number checks that the sign survives the way from int32 to double.
    EXPECT_EQ(0, get_param_old_value(param_list_find(dev_.params, "count"), &value));
    EXPECT_EQ(-4.0, value);
    // The label was never loaded either, yet the answer is the wrong type and not the missing
    // load, because the type is looked at first.
    EXPECT_EQ(6, get_param_old_value(label, &value));
}

// ---- Order operations ----------------------------------------------------------

struct OrderCase {
    // Names in their starting slots, the names passed to the order operation, and the arrangement
    // expected afterwards.
    std::vector<std::string> before;
    std::vector<std::string> order;  // 2, 3 or 4 names
    std::vector<std::string> after;
};

void PrintTo(const OrderCase &c, std::ostream *os) {
    *os << "before " << joined(c.before) << " order " << joined(c.order);
}

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, RearrangesOnlyNamedSlots) {
    const OrderCase &c = GetParam();
    SetList list(list_of(c.before));
    const auto &o = c.order;
    // The number of names in the row picks the operation, so one table covers the three of them.
    if (o.size() == 2) set_list_order_2(list.items, o[0].c_str(), o[1].c_str());
    if (o.size() == 3) set_list_order_3(list.items, o[0].c_str(), o[1].c_str(), o[2].c_str());
    if (o.size() == 4)
        set_list_order_4(list.items, o[0].c_str(), o[1].c_str(), o[2].c_str(), o[3].c_str());
    EXPECT_EQ(c.after, list.names());
}

// Traced for b, d, x, c, a with order a, b, c, d: a-b gives a, d, x, c, b; b-c gives a, d, x, b,
// c; b-d gives a, b, x, d, c; c-d gives a, b, x, c, d. The x never leaves slot 2. Rows with a
// missing name show that the remaining ones are still sorted.
INSTANTIATE_TEST_SUITE_P(
    SetLists, Order,
    ::testing::Values(
        OrderCase{{"b", "x", "a"}, {"a", "b"}, {"a", "x", "b"}},
        OrderCase{{"a", "x", "b"}, {"a", "b"}, {"a", "x", "b"}},
        OrderCase{{"x", "a"}, {"a", "b"}, {"x", "a"}},
        OrderCase{{"B", "x", "A"}, {"a", "b"}, {"A", "x", "B"}},
        OrderCase{{"c", "b", "x", "a"}, {"a", "b", "c"}, {"a", "b", "x", "c"}},
        OrderCase{{"c", "x", "a"}, {"a", "b", "c"}, {"a", "x", "c"}},
        OrderCase{{"d", "c", "b", "a"}, {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        OrderCase{
            {"y", "c", "a", "x", "b", "d"}, {"a", "b", "c", "d"}, {"y", "a", "b", "x", "c", "d"}},
        OrderCase{{"b", "d", "x", "c", "a"}, {"a", "b", "c", "d"}, {"a", "b", "x", "c", "d"}}),
    [](const auto &info) { return kest_test::case_name(::testing::PrintToString(info.param)); });

// ---- Order checks ------------------------------------------------------------------

struct CheckCase {
    // The current values in argument order. The two-name suite reads only the first two, and its
    // rows leave the third at zero.
    double old_values[3];
    const char *body;  // the set list
    int result;
    // The names in slot order after the check. For a refused list this is the order it was sent
    // in, because the exchange comes after the comparison.
    std::vector<std::string> after;
    const char *warning;  // "" for none
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << items_text(c.body); }

// The case's one warning was logged, or nothing at all when it expects none.
void expect_warning_only(const LogCapture &log, const char *warning) {
    if (warning[0] != '\0') {
        EXPECT_TRUE(log.has(LOG_WARNING, warning)) << warning;
    } else {
        // The log must be empty, so an unexpected error line fails the row as well as an
        // unexpected warning.
        EXPECT_TRUE(log.lines().empty());
    }
}

class Increasing2 : public Device, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Increasing2, ChecksAndOrders) {
    // One temperature and one integer parameter, so the current values are read through both the
    // float and the integer path. The list is not validated first, so low stays an integer item,
    // which the lookup accepts for either kind.
    add("low", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE);
    add("high", PARAM_MODE_RW, PARAM_TYPE_INTEGER);
    const CheckCase &c = GetParam();
    set_current("low", c.old_values[0]);
    set_current("high", c.old_values[1]);
    SetList list(c.body);
    LogCapture log;
    EXPECT_EQ(c.result, check_increasing_2(list.items, &dev_, "low", "high"));
    EXPECT_EQ(c.after, list.names());
    expect_warning_only(log, c.warning);
}

// With 100/120 as the current pair, 130/150 needs high first because 130 > 120, and 80/90 needs
// low first because 90 < 100. The pair 110/115 crosses neither bound and keeps its order. The pair
// 125/125 shows that equal values are allowed and still count as rising, since 125 > 120.
INSTANTIATE_TEST_SUITE_P(
    SetLists, Increasing2,
    ::testing::Values(
        CheckCase{{100, 120},
                  R"([{"name":"low","value":140},{"name":"high","value":130}])",
                  8,
                  {"low", "high"},
                  "check_increasing_2: Attempted to set 'low' to 140.00, which is higher than "
                  "the value for 'high', 130.00"},
        CheckCase{{100, 120}, R"([{"name":"low","value":140}])", 0, {"low"}, ""},
        CheckCase{{100, 120},
                  R"([{"name":"low","value":130},{"name":"high","value":150}])",
                  0,
                  {"high", "low"},
                  ""},
        CheckCase{{100, 120},
                  R"([{"name":"HIGH","value":90},{"name":"Low","value":80}])",
                  0,
                  {"Low", "HIGH"},
                  ""},
        CheckCase{{100, 120},
                  R"([{"name":"high","value":115},{"name":"low","value":110}])",
                  0,
                  {"high", "low"},
                  ""},
        CheckCase{{100, 120},
                  R"([{"name":"low","value":125},{"name":"high","value":125}])",
                  0,
                  {"high", "low"},
                  ""}),
    NameFromBody());

TEST_F(Device, Increasing2ReportsMissingAndUnreadableParameters) {
    add("low", PARAM_MODE_RW, PARAM_TYPE_INTEGER);
    // Both names are in the list but only low exists as a parameter, so the check gets past the
    // list test and stops at the parameter lookup.
    SetList list(R"([{"name":"low","value":1},{"name":"high","value":2}])");
    LogCapture log;
    EXPECT_EQ(DEVICE_ERR_MISSING_PARAM, check_increasing_2(list.items, &dev_, "low", "high"));
    EXPECT_TRUE(log.has(LOG_ERR, "check_increasing_2: Parameter 'low' or 'high' not found"));
    add("high", PARAM_MODE_RW, PARAM_TYPE_INTEGER);  // never loaded
    // With low readable, the failure that follows can only come from high.
    set_current("low", 0);
    EXPECT_EQ(DEVICE_ERR_PARAM, check_increasing_2(list.items, &dev_, "low", "high"));
    // The device error says only that a parameter failed; the reason is kept separately in the
    // device, and this confirms it is the code of the read.
    EXPECT_EQ(PARAM_ERR_NOT_LOADED, dev_.param_error);
}

class Increasing3 : public Device, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Increasing3, ChecksAndOrders) {
    // The middle parameter is the float one, so both comparisons, a with b and b with c, are
    // between an integer and a float parameter.
    add("a", PARAM_MODE_RW, PARAM_TYPE_INTEGER);
    add("b", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE);
    add("c", PARAM_MODE_RW, PARAM_TYPE_INTEGER);
    const CheckCase &c = GetParam();
    set_current("a", c.old_values[0]);
    set_current("b", c.old_values[1]);
    set_current("c", c.old_values[2]);
    SetList list(c.body);
    LogCapture log;
    EXPECT_EQ(c.result, check_increasing_3(list.items, &dev_, "a", "b", "c"));
    EXPECT_EQ(c.after, list.names());
    expect_warning_only(log, c.warning);
}

// Current values are 10, 20, 30 throughout. Single-item rows are judged against the stored
// neighbours: b = 35 fails against c = 30. In the rising row the pairs c-b, c-a and b-a turn a, x,
// b, c into c, x, b, a, with x untouched. In the last row b stays 20, and a = 15 and c = 25 fit on
// either side of it, so no exchange is needed.
INSTANTIATE_TEST_SUITE_P(
    SetLists, Increasing3,
    ::testing::Values(
        CheckCase{{10, 20, 30}, R"([{"name":"x","value":1}])", 0, {"x"}, ""},
        CheckCase{{10, 20, 30},
                  R"([{"name":"b","value":35}])",
                  8,
                  {"b"},
                  "check_increasing_3: Attempted to set 'b' to 35.00, which is higher than the "
                  "value for 'c', 30.00"},
        CheckCase{{10, 20, 30},
                  R"([{"name":"c","value":15}])",
                  8,
                  {"c"},
                  "check_increasing_3: Attempted to set 'c' to 15.00, which is lower than the "
                  "value for 'b', 20.00"},
        CheckCase{{10, 20, 30},
                  R"([{"name":"b","value":5}])",
                  8,
                  {"b"},
                  "check_increasing_3: Attempted to set 'b' to 5.00, which is lower than the "
                  "value for 'a', 10.00"},
        CheckCase{{10, 20, 30},
                  R"([{"name":"a","value":25}])",
                  8,
                  {"a"},
                  "check_increasing_3: Attempted to set 'a' to 25.00, which is higher than the "
                  "value for 'b', 20.00"},
        // Rising: the top is written first.
        CheckCase{
            {10, 20, 30},
            R"([{"name":"a","value":25},{"name":"x","value":0},{"name":"b","value":35},{"name":"c","value":45}])",
            0,
            {"c", "x", "b", "a"},
            ""},
        // Falling: the bottom is written first.
        CheckCase{{10, 20, 30},
                  R"([{"name":"C","value":12},{"name":"B","value":8},{"name":"A","value":4}])",
                  0,
                  {"A", "B", "C"},
                  ""},
        // Inside the current span: order unchanged.
        CheckCase{{10, 20, 30},
                  R"([{"name":"c","value":25},{"name":"a","value":15}])",
                  0,
                  {"c", "a"},
                  ""}),
    NameFromBody());

}  // namespace
