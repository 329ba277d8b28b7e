/*
 * encoders_test.cpp - tests of the batch-push encoders and the cascade
 * member size codes.
 */
#include "encoders.h"

#include <gtest/gtest.h>
#include <math.h>
#include <syslog.h>

#include <string>

#include "param_test_support.h"

using namespace param_test;

namespace {

// Sets the int member alone, so a row should pair it with a type whose encoder reads that member,
// such as PARAM_TYPE_INTEGER.
param_value_t int_value(int32_t v) {
    param_value_t value;
    value.int_value = v;
    return value;
}
param_value_t float_value(float v) {
    param_value_t value;
    value.float_value = v;
    return value;
}
param_value_t bool_value(bool v) {
    param_value_t value;
    value.bool_value = v;
    return value;
}
// Stores the pointer as given, with no copy of the characters, so the text must outlive the value.
// A null pointer passes through as well; the lookup test below uses that.
param_value_t text_value(const char *v) {
    param_value_t value;
    value.string_value = v;
    return value;
}

// One call of an encoder and its expected result. Encoders of one signature share the table, so a
// new case needs a row and no new test body.
struct EncodeRow {
    const char *label;
    param_encode_fn_t encode;
    PARAM_TYPE type;
    param_value_t value;
    param_error_t rc;
    uint16_t word;  // checked when rc is 0
};

// Finite, yet close to the top of the float range, so it takes the range check by another route
// than INFINITY does.
const float kHuge = 3.0e38f;

// A word takes signed and unsigned values alike: -32768 gives 0x8000, 65535 gives 0xFFFF, and one
// step outside either end is refused. temp_F adds 32 for a temperature but not for a difference:
// -40 C gives -40, stored as 0xFFD8, while a difference of 10 gives 18. When scaling, floats round
// halves away from zero and ints drop the fraction: 25.0 by 10 is 2.5 and gives 3, while 19 gives
// 1. Float -15.0 gives -2 as 0xFFFE, but int -15 gives 0.
const EncodeRow kEncodeRows[] = {
    // direct
    {"direct int", encode_direct, PARAM_TYPE_INTEGER, int_value(1234), PARAM_ERR_NONE, 1234},
    {"direct int negative", encode_direct, PARAM_TYPE_INTEGER, int_value(-2), PARAM_ERR_NONE,
     0xFFFE},
    {"direct int word max", encode_direct, PARAM_TYPE_INTEGER, int_value(65535), PARAM_ERR_NONE,
     0xFFFF},
    {"direct int signed min", encode_direct, PARAM_TYPE_INTEGER, int_value(-32768), PARAM_ERR_NONE,
     0x8000},
    {"direct int too big", encode_direct, PARAM_TYPE_INTEGER, int_value(65536),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"direct int too small", encode_direct, PARAM_TYPE_INTEGER, int_value(-32769),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"direct float truncates", encode_direct, PARAM_TYPE_PERCENT, float_value(55.9f),
     PARAM_ERR_NONE, 55},
    {"direct float negative truncates", encode_direct, PARAM_TYPE_FLOAT, float_value(-1.9f),
     PARAM_ERR_NONE, 0xFFFF},
    {"direct float NaN", encode_direct, PARAM_TYPE_FLOAT, float_value(NAN), PARAM_ERR_OUT_OF_RANGE,
     0},
    {"direct float inf", encode_direct, PARAM_TYPE_FLOAT, float_value(INFINITY),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"direct float huge", encode_direct, PARAM_TYPE_FLOAT, float_value(kHuge),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"direct float 70000", encode_direct, PARAM_TYPE_FLOAT, float_value(70000.0f),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"direct bool", encode_direct, PARAM_TYPE_SWITCH, bool_value(true), PARAM_ERR_NONE, 1},
    {"direct bool false", encode_direct, PARAM_TYPE_VALVE, bool_value(false), PARAM_ERR_NONE, 0},
    {"direct text", encode_direct, PARAM_TYPE_TEXT, text_value("5"), PARAM_ERR_WRONG_TYPE, 0},
    // temp_F
    {"temp_F 20 C", encode_temp_F, PARAM_TYPE_TEMPERATURE, float_value(20.0f), PARAM_ERR_NONE, 68},
    {"temp_F diff 10", encode_temp_F, PARAM_TYPE_TEMPERATURE_DIFF, float_value(10.0f),
     PARAM_ERR_NONE, 18},
    {"temp_F -40", encode_temp_F, PARAM_TYPE_TEMPERATURE, float_value(-40.0f), PARAM_ERR_NONE,
     0xFFD8},
    {"temp_F half up", encode_temp_F, PARAM_TYPE_TEMPERATURE_DIFF, float_value(2.5f),
     PARAM_ERR_NONE, 5},  // 4.5
    {"temp_F half away from zero", encode_temp_F, PARAM_TYPE_TEMPERATURE_DIFF, float_value(-2.5f),
     PARAM_ERR_NONE, 0xFFFB},
    {"temp_F 71.25", encode_temp_F, PARAM_TYPE_TEMPERATURE, float_value(71.25f), PARAM_ERR_NONE,
     160},  // 160.25
    {"temp_F NaN", encode_temp_F, PARAM_TYPE_TEMPERATURE, float_value(NAN), PARAM_ERR_OUT_OF_RANGE,
     0},
    {"temp_F out of word", encode_temp_F, PARAM_TYPE_TEMPERATURE, float_value(40000.0f),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"temp_F on float type", encode_temp_F, PARAM_TYPE_FLOAT, float_value(20.0f),
     PARAM_ERR_WRONG_TYPE, 0},
    // scale
    {"scale_0_1 float", encode_scale_0_1, PARAM_TYPE_TEMPERATURE, float_value(21.5f),
     PARAM_ERR_NONE, 215},
    {"scale_0_1 int", encode_scale_0_1, PARAM_TYPE_INTEGER, int_value(7), PARAM_ERR_NONE, 70},
    {"scale_10 int negative", encode_scale_10, PARAM_TYPE_INTEGER, int_value(-15), PARAM_ERR_NONE,
     0},
    {"scale_10 int truncates", encode_scale_10, PARAM_TYPE_INTEGER, int_value(19), PARAM_ERR_NONE,
     1},
    {"scale_10 float negative", encode_scale_10, PARAM_TYPE_FLOAT, float_value(-15.0f),
     PARAM_ERR_NONE, 0xFFFE},
    {"scale_10 float half", encode_scale_10, PARAM_TYPE_FLOAT, float_value(25.0f), PARAM_ERR_NONE,
     3},
    {"scale_0_01 float", encode_scale_0_01, PARAM_TYPE_FLOAT, float_value(1.23f), PARAM_ERR_NONE,
     123},
    {"scale_0_001 float", encode_scale_0_001, PARAM_TYPE_FLOAT, float_value(0.5f), PARAM_ERR_NONE,
     500},
    {"scale_0_001 int", encode_scale_0_001, PARAM_TYPE_INTEGER, int_value(65), PARAM_ERR_NONE,
     65000},
    {"scale_1000 float", encode_scale_1000, PARAM_TYPE_FLOAT, float_value(1500.0f), PARAM_ERR_NONE,
     2},
    {"scale_1000 int", encode_scale_1000, PARAM_TYPE_INTEGER, int_value(1999), PARAM_ERR_NONE, 1},
    {"scale_0_01 int too big", encode_scale_0_01, PARAM_TYPE_INTEGER, int_value(1000),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"scale_0_1 float too big", encode_scale_0_1, PARAM_TYPE_FLOAT, float_value(7000.0f),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"scale_0_1 float too small", encode_scale_0_1, PARAM_TYPE_FLOAT, float_value(-3300.0f),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"scale_10 float inf", encode_scale_10, PARAM_TYPE_FLOAT, float_value(-INFINITY),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"scale_0_1 float NaN", encode_scale_0_1, PARAM_TYPE_FLOAT, float_value(NAN),
     PARAM_ERR_OUT_OF_RANGE, 0},
    {"scale_10 bool", encode_scale_10, PARAM_TYPE_BOOLEAN, bool_value(true), PARAM_ERR_WRONG_TYPE,
     0},
    // round
    {"round half away", encode_round, PARAM_TYPE_FLOAT, float_value(2.5f), PARAM_ERR_NONE, 3},
    {"round down", encode_round, PARAM_TYPE_PERCENT, float_value(49.4f), PARAM_ERR_NONE, 49},
    {"round negative gives 0", encode_round, PARAM_TYPE_FLOAT, float_value(-3.0f), PARAM_ERR_NONE,
     0},
    {"round too big", encode_round, PARAM_TYPE_FLOAT, float_value(65535.6f), PARAM_ERR_OUT_OF_RANGE,
     0},
    {"round NaN", encode_round, PARAM_TYPE_FLOAT, float_value(NAN), PARAM_ERR_OUT_OF_RANGE, 0},
    {"round int", encode_round, PARAM_TYPE_INTEGER, int_value(3), PARAM_ERR_WRONG_TYPE, 0},
};

// Runs each row against a new parameter, with SCOPED_TRACE adding the row's label to a failure,
// since the checks themselves show bare numbers.
TEST(Encoders, ValueToWord) {
    for (const EncodeRow &row : kEncodeRows) {
        SCOPED_TRACE(row.label);
        // The encoder learns the type from the parameter: 20.0 through encode_temp_F gives 68 for
        // a temperature and PARAM_ERR_WRONG_TYPE for a plain float.
        ParamPtr p = make_param("p", PARAM_MODE_RW, row.type);
        // No row expects 0xABCD, so an encoder that reports success without storing a word fails
        // the comparison.
        uint16_t word = 0xABCD;
        EXPECT_EQ(row.encode(p.get(), row.value, &word), row.rc);
        // After a refusal the word is left out of the test, so rows with an error code carry a 0
        // that means nothing.
        if (row.rc == PARAM_ERR_NONE) {
            EXPECT_EQ(word, row.word);
        }
    }
}

TEST(Encoders, LogLinesOfRefusals) {
    LogCapture log;
    // Left unset on purpose of the checks: this test looks at return codes and log lines and does
    // not read the word.
    uint16_t word;
    ParamPtr text = make_param("pump-mode", PARAM_MODE_RW, PARAM_TYPE_TEXT);
    EXPECT_EQ(encode_direct(text.get(), text_value("x"), &word), PARAM_ERR_WRONG_TYPE);
    EXPECT_TRUE(
        log.has(LOG_ERR, "encode_direct: Unsupported parameter type for 'pump-mode': text"));
    // The line names encode_scale, not the function called, so a search of the log for
    // encode_scale_0_1 finds nothing.
    EXPECT_EQ(encode_scale_0_1(text.get(), text_value("x"), &word), PARAM_ERR_WRONG_TYPE);
    EXPECT_TRUE(log.has(LOG_ERR, "encode_scale: Unsupported parameter type for 'pump-mode': text"));
    ParamPtr flt = make_param("rate", PARAM_MODE_RW, PARAM_TYPE_FLOAT);
    EXPECT_EQ(encode_temp_F(flt.get(), float_value(1.0f), &word), PARAM_ERR_WRONG_TYPE);
    EXPECT_TRUE(log.has(LOG_ERR, "encode_temp_F: Unsupported parameter type for 'rate': float"));
    // The type is accepted here, so the call gets as far as the range check: 1.0e6 in steps of 0.1
    // is 10000000, far above 65535.
    EXPECT_EQ(encode_scale_0_1(flt.get(), float_value(1.0e6f), &word), PARAM_ERR_OUT_OF_RANGE);
    EXPECT_TRUE(log.has(LOG_ERR, "encode_scale: Value out of range for parameter 'rate'"));

    // encode_round refuses other value types without a line.
    ParamPtr integer = make_param("count", PARAM_MODE_RW, PARAM_TYPE_INTEGER);
    // Drops the lines of the refusals above; otherwise the check for an empty log would fail on
    // them.
    log.clear();
    EXPECT_EQ(encode_round(integer.get(), int_value(1), &word), PARAM_ERR_WRONG_TYPE);
    EXPECT_TRUE(log.lines().empty());

    // Pairs an encoder with the prefix of its log line. Two scale encoders share one prefix.
    const std::pair<param_encode_fn_t, const char *> named[] = {
        {encode_direct, "encode_direct"},  {encode_temp_F, "encode_temp_F"},
        {encode_scale_10, "encode_scale"}, {encode_scale_1000, "encode_scale"},
        {encode_round, "encode_round"},
    };
    for (const auto &row : named) {
        // Both scale rows expect the same line, so without this the second would pass on the line
        // left by the first.
        log.clear();
        EXPECT_EQ(row.first(nullptr, int_value(0), &word), PARAM_ERR_INVALID_ARG) << row.second;
        EXPECT_TRUE(log.has(LOG_ERR, std::string(row.second) + ": param is NULL")) << row.second;
    }
}

// The table has no end mark; its row count, 3, travels beside it and has to change with it.
const string_lookup_t kPumpModes[] = {{0, "Always On"}, {1, "Normal"}, {2, "Always Off"}};

// An unknown text is not an error to the caller: the return code stays PARAM_ERR_NONE and the word
// becomes 0xFFFF. Letter case does not matter, so "always off" finds "Always Off" and gives 2.
TEST(Encoders, CustomLookupSubstitutesFFFF) {
    ParamPtr p = make_param("hw-system-pump-mode", PARAM_MODE_RW, PARAM_TYPE_TEXT);
    const std::pair<const char *, uint16_t> rows[] = {{"Normal", 1},    {"always off", 2},
                                                      {"ALWAYS ON", 0}, {"Invalid", 0xFFFF},
                                                      {"", 0xFFFF},     {nullptr, 0xFFFF}};
    for (const auto &row : rows) {
        // A new capture for each row ties the warning to that row's text.
        LogCapture log;
        uint16_t word = 0x1234;
        EXPECT_EQ(encode_custom_string_lookup(p.get(), text_value(row.first), kPumpModes, 3, &word),
                  PARAM_ERR_NONE);
        EXPECT_EQ(word, row.second) << text_or_null(row.first);
        // The null row is left out because its text could not be joined to a std::string. The
        // empty text stays in and expects a warning with nothing between the quotes.
        if (row.second == 0xFFFF && row.first != nullptr) {
            EXPECT_TRUE(log.has(LOG_WARNING,
                                std::string("encode_custom_string_lookup: Invalid lookup value for "
                                            "parameter 'hw-system-pump-mode': '") +
                                    row.first + "'.  Using 0xFFFF."));
        }
    }
    LogCapture log;
    // "Normal" is in the table, so the refusal can come only from the parameter's date type.
    ParamPtr date = make_param("boiler-date", PARAM_MODE_RW, PARAM_TYPE_DATE);
    uint16_t word;
    EXPECT_EQ(encode_custom_string_lookup(date.get(), text_value("Normal"), kPumpModes, 3, &word),
              PARAM_ERR_WRONG_TYPE);
    EXPECT_TRUE(log.has(LOG_ERR,
                        "encode_custom_string_lookup: parameter 'boiler-date' is not a "
                        "string lookup param"));
}

// Each parameter pushes the codes of its own table; one without a table
// pushes 0xFFFF for every text.
TEST(Encoders, PushTableReadsTheParametersTable) {
    // The parameter below keeps a pointer to this local array. Declared first, the array is
    // destroyed last and outlives its user.
    const string_lookup_t sensors[] = {{0, "outlet"}, {1, "inlet"}, {2, "tank"}};
    ParamPtr pump = make_param("hw-system-pump-mode", PARAM_MODE_RW, PARAM_TYPE_TEXT);
    pump->push_table = kPumpModes;
    pump->push_table_rows = 3;
    ParamPtr sensor = make_param("hw-controlling-sensor", PARAM_MODE_RW, PARAM_TYPE_TEXT);
    sensor->push_table = sensors;
    sensor->push_table_rows = 2;  // "tank" lies past the rows given
    ParamPtr bare = make_param("hw-type", PARAM_MODE_RW, PARAM_TYPE_TEXT);
    // Some texts are right for one parameter and wrong for the other: "inlet" on the pump and
    // "Normal" on the sensor both expect 0xFFFF. A lookup that mixed up the tables would return 1
    // for either.
    const struct {
        const param_t *param;
        const char *text;
        uint16_t word;
    } rows[] = {
        {pump.get(), "always off", 2},    {pump.get(), "Normal", 1},
        {pump.get(), "inlet", 0xFFFF},    {sensor.get(), "INLET", 1},
        {sensor.get(), "outlet", 0},      {sensor.get(), "tank", 0xFFFF},
        {sensor.get(), "Normal", 0xFFFF}, {bare.get(), "Normal", 0xFFFF},
    };
    for (const auto &row : rows) {
        LogCapture log;
        // No row expects 0x1234, so a word left unwritten shows.
        uint16_t word = 0x1234;
        EXPECT_EQ(encode_push_table(row.param, text_value(row.text), &word), PARAM_ERR_NONE);
        EXPECT_EQ(word, row.word) << row.param->name << " " << row.text;
        if (row.word == 0xFFFF) {
            // The warning carries the name encode_custom_string_lookup although encode_push_table
            // was called.
            EXPECT_TRUE(log.has(LOG_WARNING,
                                std::string("encode_custom_string_lookup: Invalid lookup value for "
                                            "parameter '") +
                                    row.param->name + "': '" + row.text + "'.  Using 0xFFFF."));
        }
    }
    uint16_t word;
    EXPECT_EQ(encode_push_table(nullptr, text_value("Normal"), &word), PARAM_ERR_INVALID_ARG);
    ParamPtr date = make_param("boiler-date", PARAM_MODE_RW, PARAM_TYPE_DATE);
    // With a full table in place, the refusal is due to the date type. A missing table would not
    // give an error, as the row for "hw-type" shows.
    date->push_table = kPumpModes;
    date->push_table_rows = 3;
    EXPECT_EQ(encode_push_table(date.get(), text_value("Normal"), &word), PARAM_ERR_WRONG_TYPE);
}

/* ---- Cascade size codes ------------------------------------------------------ */

TEST(SizeCodes, SizeToCode) {
    // The size is a float in whole units, whereas get_size_for_byte below returns thousandths of
    // them.
    struct Row {
        float size;
        int series;
        uint8_t code;
    };
    // Series 1 uses codes 1 to 127; the other series numbers tried, 0, 2, -1 and 7, use 128 to
    // 255. The nearest size wins and a tie goes up: codes 81 and 82 stand for 950 and 990, so 969
    // gives 81 and the midpoint 970 gives 82. Sizes beyond the ends take the end code: 9999 gives
    // 127 and -5 gives 1.
    const Row rows[] = {
        {1000.0f, 1, 82},   {1000.0f, 0, 210},  {20.0f, 0, 128},    {425.0f, 0, 199},
        {30.0f, 1, 1},      {55.0f, 1, 1},      {57.0f, 1, 1},      {58.0f, 1, 2},
        {395.9f, 1, 69},    {396.0f, 1, 69},    {397.0f, 1, 69},    {398.0f, 1, 70},
        {399.0f, 1, 70},    {425.0f, 1, 71},    {950.0f, 1, 81},    {951.0f, 1, 81},
        {969.0f, 1, 81},    {970.0f, 1, 82},    {989.0f, 1, 82},    {1440.0f, 1, 91},
        {1441.0f, 1, 91},   {1469.0f, 1, 91},   {1470.0f, 1, 92},   {1499.0f, 1, 92},
        {1500.0f, 1, 92},   {1550.0f, 1, 93},   {5000.0f, 1, 127},  {9999.0f, 1, 127},
        {INFINITY, 1, 127}, {-INFINITY, 1, 1},  {-5.0f, 1, 1},      {50.0f, 2, 128},
        {395.0f, 2, 197},   {396.0f, 2, 197},   {398.0f, 2, 198},   {1450.0f, 2, 219},
        {1451.0f, 2, 219},  {1474.0f, 2, 219},  {1475.0f, 2, 220},  {1499.0f, 2, 220},
        {1500.0f, 2, 220},  {5000.0f, -1, 255}, {INFINITY, 7, 255},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(get_byte_for_size(row.size, row.series), row.code)
            << row.size << " series " << row.series;
    }
}

TEST(SizeCodes, NotANumberGivesZeroWithWarning) {
    // One series number from each half of the code range, as both must give 0 and not their own
    // lowest code.
    for (int series : {1, 0}) {
        LogCapture log;
        EXPECT_EQ(get_byte_for_size(NAN, series), 0);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].first, LOG_WARNING);
        // rfind with position 0 tests for a prefix. How NaN itself is printed is left open.
        EXPECT_EQ(
            log.lines()[0].second.rfind("get_byte_for_size: Unexpected member size value ", 0), 0u);
    }
}

// Sizes come back in thousandths: code 1 is 55000, the 55.0 that get_byte_for_size takes. Code 0
// has size 0 and is the one that size_byte_is_valid refuses below.
TEST(SizeCodes, CodeToSize) {
    const std::pair<uint8_t, int32_t> rows[] = {
        {0, 0},         {1, 55000},     {69, 395000},   {70, 400000},
        {81, 950000},   {82, 990000},   {91, 1440000},  {92, 1500000},
        {127, 5000000}, {128, 50000},   {197, 395000},  {198, 400000},
        {210, 1000000}, {219, 1450000}, {220, 1500000}, {255, 5000000},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(get_size_for_byte(row.first), row.second) << (int)row.first;
    }
    EXPECT_EQ(size_byte_is_valid(0), 0);
    EXPECT_EQ(size_byte_is_valid(1), 1);
    EXPECT_EQ(size_byte_is_valid(255), 1);
}

TEST(SizeCodes, EveryCodeRoundTripsInItsSeries) {
    // One slot for each series, because sizes start again at code 128: 5000000 for 127 is followed
    // by 50000, which a single slot would report as a fall.
    int32_t previous_size[2] = {0, 0};
    // An int counter, since a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int code = 1; code <= 255; code++) {
        const int series = code < 128 ? 1 : 2;
        const int32_t size = get_size_for_byte((uint8_t)code);
        // Brings thousandths back to units: code 70 gives 400000, then 400.0, then 70 again.
        EXPECT_EQ(get_byte_for_size((float)size / 1000.0f, series), code) << code;
        // Sizes grow with the code inside each series.
        EXPECT_GT(size, previous_size[series - 1]) << code;
        previous_size[series - 1] = size;
    }
}

}  // namespace
