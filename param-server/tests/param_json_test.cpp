/*
 * param_json_test.cpp - tests of the text forms of parameters: the JSON
 * object served per parameter, the register JSON, the log text and the
 * halves-to-even rounding.
 */
#include "param.h"

#include <gtest/gtest.h>
#include <math.h>
#include <syslog.h>

#include <string>

#include "param_test_support.h"

using namespace param_test;

namespace {

// How a row sets the value fields before the JSON is taken.
struct JsonRow {
    // Names the row in the failure trace; it is not part of the JSON.
    const char *label;
    const char *name;
    PARAM_TYPE type;
    PARAM_MODE mode;
    const char *units;
    int32_t int_value;
    float float_value;
    bool bool_value;
    const char *string_value;
    // Does not affect the JSON: the "count" row is not loaded and still shows its value.
    bool loaded;
    bool is_unknown;
    const char *last_update;
    // Compared character for character, so the order of the keys and the form of the numbers are
    // part of what is tested.
    const char *json;
};

// Reals are written with four significant digits, ties going to the even digit: 12345 becomes
// 1.234e4, while 3 keeps its fraction as 3.0. A missing text and a text that is not UTF-8 both
// give a null value, but a write-only parameter has no "value" key at all. The degree sign is
// split from the C because C is a hex digit and would extend the \xB0 escape.
const JsonRow kJsonRows[] = {
    {"read-only temperature never written", "outlet-temperature", PARAM_TYPE_TEMPERATURE,
     PARAM_MODE_R, "\xC2\xB0" "C", 0, 71.25f, false, nullptr, true, false, nullptr,
     "{\"name\":\"outlet-temperature\",\"type\":\"temperature\",\"last_update\":null,"
     "\"units\":\"\xC2\xB0" "C\",\"value\":71.25,\"mode\":\"r\",\"is_unknown\":false}"},
    {"four significant digits", "sh-setpoint", PARAM_TYPE_FLOAT, PARAM_MODE_RW, nullptr, 0,
     12345.0f, false, nullptr, true, false, nullptr,
     "{\"name\":\"sh-setpoint\",\"type\":\"float\",\"last_update\":null,\"units\":null,"
     "\"value\":1.234e4,\"mode\":\"rw\",\"is_unknown\":false}"},
    {"whole real keeps its fraction", "flow", PARAM_TYPE_RESISTANCE, PARAM_MODE_R, "ohm", 0,
     3.0f, false, nullptr, true, false, nullptr,
     "{\"name\":\"flow\",\"type\":\"resistance\",\"last_update\":null,\"units\":\"ohm\","
     "\"value\":3.0,\"mode\":\"r\",\"is_unknown\":false}"},
    {"NaN shows as 0.0", "flue", PARAM_TYPE_TEMPERATURE_DIFF, PARAM_MODE_R, "F", 0, NAN, false,
     nullptr, true, false, nullptr,
     "{\"name\":\"flue\",\"type\":\"temperature-diff\",\"last_update\":null,\"units\":\"F\","
     "\"value\":0.0,\"mode\":\"r\",\"is_unknown\":false}"},
    {"percent", "modulation", PARAM_TYPE_PERCENT, PARAM_MODE_R, "%", 0, 55.55f, false, nullptr,
     true, false, nullptr,
     "{\"name\":\"modulation\",\"type\":\"percent\",\"last_update\":null,\"units\":\"%\","
     "\"value\":55.55,\"mode\":\"r\",\"is_unknown\":false}"},
    {"integer, written and unknown", "lockout-code", PARAM_TYPE_INTEGER, PARAM_MODE_RW, nullptr,
     -17, 0, false, nullptr, true, true, "2024-03-04T05:06:07Z",
     "{\"name\":\"lockout-code\",\"type\":\"integer\",\"last_update\":\"2024-03-04T05:06:07Z\","
     "\"units\":null,\"value\":-17,\"mode\":\"rw\",\"is_unknown\":true}"},
    {"value is written even when not loaded", "count", PARAM_TYPE_INTEGER, PARAM_MODE_R,
     nullptr, 0, 0, false, nullptr, false, false, nullptr,
     "{\"name\":\"count\",\"type\":\"integer\",\"last_update\":null,\"units\":null,"
     "\"value\":0,\"mode\":\"r\",\"is_unknown\":false}"},
    {"led", "flame", PARAM_TYPE_LED, PARAM_MODE_R, nullptr, 0, 0, true, nullptr, true, false,
     nullptr,
     "{\"name\":\"flame\",\"type\":\"led\",\"last_update\":null,\"units\":null,"
     "\"value\":true,\"mode\":\"r\",\"is_unknown\":false}"},
    {"switch", "pump", PARAM_TYPE_SWITCH, PARAM_MODE_RW, nullptr, 0, 0, false, nullptr, true,
     false, nullptr,
     "{\"name\":\"pump\",\"type\":\"switch\",\"last_update\":null,\"units\":null,"
     "\"value\":false,\"mode\":\"rw\",\"is_unknown\":false}"},
    {"valve", "valve", PARAM_TYPE_VALVE, PARAM_MODE_R, nullptr, 0, 0, true, nullptr, true, false,
     nullptr,
     "{\"name\":\"valve\",\"type\":\"valve\",\"last_update\":null,\"units\":null,"
     "\"value\":true,\"mode\":\"r\",\"is_unknown\":false}"},
    {"boolean", "enabled", PARAM_TYPE_BOOLEAN, PARAM_MODE_RW, nullptr, 0, 0, true, nullptr, true,
     false, nullptr,
     "{\"name\":\"enabled\",\"type\":\"boolean\",\"last_update\":null,\"units\":null,"
     "\"value\":true,\"mode\":\"rw\",\"is_unknown\":false}"},
    {"text with quotes", "bas-name", PARAM_TYPE_TEXT, PARAM_MODE_RW, nullptr, 0, 0, false,
     "Boiler \"A\"", true, false, nullptr,
     "{\"name\":\"bas-name\",\"type\":\"text\",\"last_update\":null,\"units\":null,"
     "\"value\":\"Boiler \\\"A\\\"\",\"mode\":\"rw\",\"is_unknown\":false}"},
    {"time", "boiler-time", PARAM_TYPE_TIME, PARAM_MODE_R, nullptr, 0, 0, false, "12:30", true,
     false, nullptr,
     "{\"name\":\"boiler-time\",\"type\":\"time\",\"last_update\":null,\"units\":null,"
     "\"value\":\"12:30\",\"mode\":\"r\",\"is_unknown\":false}"},
    {"date without text", "boiler-date", PARAM_TYPE_DATE, PARAM_MODE_R, nullptr, 0, 0, false,
     nullptr, true, false, nullptr,
     "{\"name\":\"boiler-date\",\"type\":\"date\",\"last_update\":null,\"units\":null,"
     "\"value\":null,\"mode\":\"r\",\"is_unknown\":false}"},
    {"invalid UTF-8 text", "serial", PARAM_TYPE_TEXT, PARAM_MODE_R, nullptr, 0, 0, false,
     "AB\xFF\xFE", true, false, nullptr,
     "{\"name\":\"serial\",\"type\":\"text\",\"last_update\":null,\"units\":null,"
     "\"value\":null,\"mode\":\"r\",\"is_unknown\":false}"},
    {"write-only has no value", "reset-lockout", PARAM_TYPE_BOOLEAN, PARAM_MODE_W, nullptr, 0, 0,
     true, nullptr, true, false, nullptr,
     "{\"name\":\"reset-lockout\",\"type\":\"boolean\",\"last_update\":null,\"units\":null,"
     "\"mode\":\"w\",\"is_unknown\":false}"},
    {"write-only text has no value", "command", PARAM_TYPE_TEXT, PARAM_MODE_W, nullptr, 0, 0,
     false, "secret", true, false, "2024-01-01T00:00:00Z",
     "{\"name\":\"command\",\"type\":\"text\",\"last_update\":\"2024-01-01T00:00:00Z\","
     "\"units\":null,\"mode\":\"w\",\"is_unknown\":false}"},
};

// Builds a parameter by setting its fields directly, without a load callback, so that each row
// controls exactly what the JSON code sees.
ParamPtr param_from(const JsonRow &row)
{
    ParamPtr p = make_param(row.name, row.mode, row.type, row.units);
    p->int_value = row.int_value;
    p->float_value = row.float_value;
    p->bool_value = row.bool_value;
    // The text must be a heap copy because the parameter owns it; a pointer to the row's literal
    // could not be freed.
    p->string_value = row.string_value != nullptr ? strdup(row.string_value) : nullptr;
    p->loaded = row.loaded;
    p->is_unknown = row.is_unknown;
    // Null stands for never written and shows as null in the JSON.
    p->last_update = row.last_update != nullptr ? strdup(row.last_update) : nullptr;
    return p;
}

TEST(ParamToJson, ExactTextPerRow)
{
    for (const JsonRow &row : kJsonRows) {
        SCOPED_TRACE(row.label);
        ParamPtr p = param_from(row);
        // The JSON text is a heap result, and take_text takes it over so that the test need not
        // free it.
        EXPECT_EQ(take_text(param_to_json(p.get())), row.json);
    }
}

TEST(ParamToJson, FailuresGiveNullAndLog)
{
    LogCapture log;
    EXPECT_EQ(param_to_json(nullptr), nullptr);
    EXPECT_TRUE(log.has(LOG_WARNING, "param_to_json: param is NULL"));

    // A type number outside the enum. It has no value type, so the message below reports value
    // type 0 and not 77.
    ParamPtr odd = make_param("odd", PARAM_MODE_R, (PARAM_TYPE)77);
    EXPECT_EQ(param_to_json(odd.get()), nullptr);
    EXPECT_TRUE(log.has(LOG_ERR, "param_to_json: Unknown VALUE_TYPE: 0"));

    // Units that are not UTF-8 cannot be packed: the error and the value.
    ParamPtr bad = make_param("dhw-temperature", PARAM_MODE_R, PARAM_TYPE_TEMPERATURE, "\xB0" "F");
    bad->float_value = 120.0f;
    // The second expected line has the form that param_pretty_print gives, and for a parameter
    // that is not loaded that would be "(not loaded)" instead of the value.
    bad->loaded = true;
    // Drops the lines of the two failures above, so that exactly two remain to be counted.
    log.clear();
    EXPECT_EQ(param_to_json(bad.get()), nullptr);
    auto lines = log.lines();
    // Has to stop the test on a mismatch, because both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, LOG_ERR);
    // A search for the text at position 0 only, so this is a "starts with" test. What follows the
    // prefix is the JSON library's own message, which is left open.
    EXPECT_EQ(lines[0].second.rfind("param_to_json: JSON packing error for parameter "
                                    "'dhw-temperature': ",
                                    0),
              0u)
        << lines[0].second;
    EXPECT_EQ(lines[1].first, LOG_ERR);
    EXPECT_EQ(lines[1].second, "param_to_json: 120.0 \xB0" "F");
}

// A register without a value is a valid result with null in it, whereas a register without a name
// is an error.
TEST(RegisterToJson, ValueOrNull)
{
    // The highest 16-bit value must come out as 65535 and not as -1.
    const uint16_t value = 0xFFFF;
    // The name is passed on as given: 0x1054 and 4180 are the same number, but each keeps its own
    // spelling.
    EXPECT_EQ(take_text(register_to_json("0x1054", &value)), "{\"name\":\"0x1054\",\"value\":65535}");
    EXPECT_EQ(take_text(register_to_json("4180", nullptr)), "{\"name\":\"4180\",\"value\":null}");
    LogCapture log;
    EXPECT_EQ(register_to_json(nullptr, &value), nullptr);
    EXPECT_TRUE(log.has(LOG_WARNING, "register_to_json: register is NULL"));
    // The byte 0xFF never occurs in UTF-8, so the name cannot be packed.
    EXPECT_EQ(register_to_json("\xFF", &value), nullptr);
    bool logged = false;
    // The capture also holds the warning from the null name, so all lines are searched for one
    // with the right priority and prefix.
    for (const auto &line : log.lines()) {
        logged |= line.first == LOG_ERR &&
                  line.second.rfind("register_to_json: JSON packing error for register '\xFF': ", 0) == 0;
    }
    EXPECT_TRUE(logged);
}

TEST(ParamPrettyPrint, TextPerType)
{
    struct Row {
        PARAM_TYPE type;
        const char *units;
        int32_t int_value;
        float float_value;
        bool bool_value;
        const char *string_value;
        const char *text;
    };
    // Reals get one decimal, and exact ties go to the even digit: 7.25 gives 7.2 and -3.75 gives
    // -3.8. Percent adds its sign without a space even when the units are null; other numbers put
    // a space before their units. States and texts ignore units, as the "x" and "u" rows show.
    const Row rows[] = {
        {PARAM_TYPE_PERCENT, "%", 0, 55.0f, false, nullptr, "55.0%"},
        {PARAM_TYPE_PERCENT, nullptr, 0, 7.25f, false, nullptr, "7.2%"},
        {PARAM_TYPE_TEMPERATURE, "F", 0, 71.25f, false, nullptr, "71.2 F"},
        {PARAM_TYPE_TEMPERATURE_DIFF, "C", 0, -3.75f, false, nullptr, "-3.8 C"},
        {PARAM_TYPE_FLOAT, nullptr, 0, 1.0f, false, nullptr, "1.0"},
        {PARAM_TYPE_RESISTANCE, "ohm", 0, 10.04f, false, nullptr, "10.0 ohm"},
        {PARAM_TYPE_INTEGER, "h", 1234, 0, false, nullptr, "1234 h"},
        {PARAM_TYPE_INTEGER, nullptr, -5, 0, false, nullptr, "-5"},
        {PARAM_TYPE_LED, "x", 0, 0, true, nullptr, "on"},
        {PARAM_TYPE_SWITCH, nullptr, 0, 0, false, nullptr, "off"},
        {PARAM_TYPE_VALVE, nullptr, 0, 0, true, nullptr, "open"},
        {PARAM_TYPE_VALVE, nullptr, 0, 0, false, nullptr, "closed"},
        {PARAM_TYPE_BOOLEAN, nullptr, 0, 0, true, nullptr, "true"},
        {PARAM_TYPE_BOOLEAN, nullptr, 0, 0, false, nullptr, "false"},
        {PARAM_TYPE_TEXT, "u", 0, 0, false, "Boiler 1", "Boiler 1"},
        {PARAM_TYPE_TIME, nullptr, 0, 0, false, "12:30", "12:30"},
        {PARAM_TYPE_DATE, nullptr, 0, 0, false, "2024-05-06", "2024-05-06"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        ParamPtr p = make_param("p", PARAM_MODE_R, row.type, row.units);
        p->int_value = row.int_value;
        p->float_value = row.float_value;
        p->bool_value = row.bool_value;
        p->string_value = row.string_value != nullptr ? strdup(row.string_value) : nullptr;
        p->loaded = true;
        EXPECT_EQ(take_text(param_pretty_print(p.get())), row.text);
        // The fields still hold the value here, so the flag alone decides that the placeholder
        // text is printed.
        p->loaded = false;
        EXPECT_EQ(take_text(param_pretty_print(p.get())), "(not loaded)");
    }
}

TEST(ParamPrettyPrint, NullWriteOnlyAndUnknownTypeGiveNull)
{
    LogCapture log;
    EXPECT_EQ(param_pretty_print(nullptr), nullptr);
    EXPECT_TRUE(log.has(LOG_DEBUG, "param_pretty_print: NULL param"));
    ParamPtr w = make_param("reset", PARAM_MODE_W, PARAM_TYPE_BOOLEAN);
    // Marked as loaded so that the null below is due to the mode and not to a missing value.
    w->loaded = true;
    EXPECT_EQ(param_pretty_print(w.get()), nullptr);
    EXPECT_TRUE(log.has(LOG_DEBUG, "param_pretty_print: parameter 'reset' is write-only"));
    ParamPtr odd = make_param("odd", PARAM_MODE_R, (PARAM_TYPE)20);
    odd->loaded = true;
    EXPECT_EQ(param_pretty_print(odd.get()), nullptr);
    // The raw type number is logged here, unlike in param_to_json, which logs the value type
    // derived from it.
    EXPECT_TRUE(log.has(LOG_DEBUG, "param_pretty_print: Unknown PARAM_TYPE: 20"));
}

TEST(ParamRoundFloat, HalvesGoToTheEvenNeighbour)
{
    // The .5 inputs are exact in binary, so they are true ties: 2.5 goes down to 2 and 3.5 up to
    // 4, where rounding away from zero would give 3 for the first. 1.0e10 lies beyond the 32-bit
    // integer range and must come back unchanged.
    const std::pair<float, float> rows[] = {
        {0.5f, 0.0f},   {1.5f, 2.0f},   {2.5f, 2.0f},    {3.5f, 4.0f},     {-0.5f, 0.0f},
        {-1.5f, -2.0f}, {-2.5f, -2.0f}, {20.5f, 20.0f},  {21.5f, 22.0f},   {180.4f, 180.0f},
        {0.49f, 0.0f},  {0.51f, 1.0f},  {-7.6f, -8.0f},  {65535.0f, 65535.0f},
        {1.0e10f, 1.0e10f},
    };
    for (const auto &row : rows) {
        // Exact comparison is right here because the results are whole numbers. It takes -0.0 and
        // 0.0 as equal, so the sign of the result for -0.5 is not checked.
        EXPECT_EQ(param_round_float(row.first), row.second) << row.first;
    }
    // NaN is unequal even to itself, so it cannot be a row of the table and needs isnan.
    EXPECT_TRUE(isnan(param_round_float(NAN)));
}

}  // namespace
