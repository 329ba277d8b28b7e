// Tests of the REST document readers: a parameter by name, a member's
// value as text by the element's type (every kind checked), and the
// computed points.
#include <gtest/gtest.h>

#include "dvk_app.h"
#include "dvk_points.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"

using dvk_test::Param;
using dvk_test::ParametersBody;

namespace {

// Builds small JSON documents from text and follows them through the readers: Parse makes the
// document, FindParameterByName picks an element, and GetValueFromJSON or GetComputedPointValue
// turns it into text. Temperature results also depend on the units in the global settings store,
// which a Units object sets for the length of a scope. The computed points additionally need the
// global point database to be initialised first.
rapidjson::Document Parse(const std::string &text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}

// The destructor empties the whole store, not just the units, so other settings do not outlive the
// object.
struct Units {
    explicit Units(const char *units) { GetSettingValue("bas-temperature-units") = units; }
    ~Units() { g_Settings.clear(); }
};

}  // namespace

// A value of the wrong kind gives empty text, except for the boolean row, where "yes" gives "0".
// The units match is case-sensitive: "c" converts to Fahrenheit just as "F" does, so 20 becomes 20
// * 1.8 + 32 = 68, and a difference of 10 becomes 18.
TEST(Documents, ValueTextByType) {
    struct Case {
        const char *units;
        const char *type;
        const char *value;  // JSON
        const char *text;
    } cases[] = {
        {"C", "integer", "42", "42"},
        {"C", "integer", "-3", "-3"},
        {"C", "integer", "4.5", ""},
        {"C", "integer", "\"42\"", ""},
        {"C", "float", "1.25", "1.25"},
        {"C", "percent", "37.8", "37.8"},
        {"C", "percent", "true", ""},
        {"C", "temperature", "20.3", "20.3"},
        {"F", "temperature", "20", "68"},
        {"c", "temperature", "20", "68"},
        {"F", "temperature-diff", "10", "18"},
        {"C", "temperature-diff", "10", "10"},
        {"C", "temperature", "null", ""},
        {"C", "switch", "true", "1"},
        {"C", "valve", "false", "0"},
        {"C", "boolean", "\"yes\"", "0"},
        {"C", "led", "true", ""},
        {"C", "text", "\"modbus\"", "modbus"},
        {"C", "text", "7", ""},
        {"C", "date", "\"2026-01-01\"", "2026-01-01"},
    };
    for (const Case &c : cases) {
        // Lives for one pass, so the next row starts from an empty store.
        Units units(c.units);
        auto doc = Parse(ParametersBody({{"p", c.type, c.value}}));
        const rapidjson::Value *p = FindParameterByName("p", doc);
        // Must stop the test here, since the pointer is dereferenced next.
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.text, GetValueFromJSON(*p, "value"))
            << c.units << " " << c.type << " " << c.value;
    }
}

// Three of the reads give empty text, yet two log lines are expected: for the element without a
// value and for the bare number 7. A member that is present but of the wrong kind, such as the
// type 5, is not logged.
TEST(Documents, MissingOrWrongKindGivesEmptyText) {
    g_LogThreshold = Verbose;
    g_LogToFile = false;
    auto doc =
        Parse("[{\"name\":\"a\",\"type\":5,\"value\":\"x\"},{\"name\":\"b\"},7,{\"name\":3}]");
    dvk_test::StdoutCapture capture;
    const rapidjson::Value *a = FindParameterByName("a", doc);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ("x", GetValueFromJSON(*a, "value"));  // a type that is no text: any other type
    EXPECT_EQ("", GetValueFromJSON(*a, "type"));
    const rapidjson::Value *b = FindParameterByName("b", doc);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ("", GetValueFromJSON(*b, "value"));
    EXPECT_EQ("", GetValueFromJSON(doc[2], "value"));
    // A numeric name of 3 does not match the text "3".
    EXPECT_EQ(nullptr, FindParameterByName("3", doc));
    auto lines = dvk_test::LogLines(capture.finish());
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("GetValueFromJSON: Error - missing value element", lines[0]);
    EXPECT_EQ(lines[0], lines[1]);
}

// The last document shows that the search does not descend into the members of an object.
TEST(Documents, OnlyANonEmptyArrayFindsParameters) {
    for (const char *text :
         {"{\"name\":\"a\"}", "[]", "\"a\"", "null", "{\"a\":{\"name\":\"a\"}}"}) {
        auto doc = Parse(text);
        EXPECT_EQ(nullptr, FindParameterByName("a", doc)) << text;
    }
    // A failed parse leaves the new document null, so there is no array to search.
    rapidjson::Document unparsed;
    unparsed.Parse("[{\"name\":");
    EXPECT_TRUE(unparsed.HasParseError());
    EXPECT_EQ(nullptr, FindParameterByName("a", unparsed));
}

// The words add up bits: 5 is 1 + 4, 17 is 1 + 16. The total power of 240 is 100 + 80 + 60, and it
// is empty when the leader's capacity is absent.
TEST(Documents, ComputedPoints) {
    ASSERT_TRUE(g_PointDatabase.Init(TarnelBIC939, MTR));
    Units units("C");
    struct Case {
        const char *point;
        std::vector<Param> params;
        const char *text;
    } cases[] = {
        {"discrete-inputs-0-15",
         {{"mrhl-status", "boolean", "true"}, {"gas-pressure-switch", "switch", "true"}},
         "5"},
        {"discrete-inputs-0-15", {{"flow-switch", "switch", "false"}}, "0"},
        {"discrete-inputs-0-15", {{"sh-thermostat", "switch", "true"}}, "256"},
        {"discrete-inputs-32-47", {{"run-time-relay", "switch", "true"}}, "1"},
        {"discrete-inputs-48-63",
         {{"air-damper-proving-switch", "switch", "true"}, {"mains-fan", "switch", "true"}},
         "17"},
        {"discrete-inputs-16-31", {{"flame-status-2", "switch", "true"}}, "64"},
        {"cascade-total-power",
         {{"cascade-leader-capacity", "integer", "100"},
          {"cascade-member-capacity-1", "integer", "80"},
          {"cascade-member-capacity-3", "integer", "60"},
          {"cascade-slave-capacity-2", "integer", "1000"}},
         "240"},
        {"cascade-total-power", {{"cascade-member-capacity-1", "integer", "80"}}, ""},
        {"cascade-current-power",
         {{"cascade-leader-power", "percent", "50.5"}, {"cascade-slave-power-7", "percent", "20"}},
         "70.5"},
        {"cascade-current-power", {}, ""},
        {"configuration", {}, "0"},
        {"something-else", {}, ""},
    };
    for (const Case &c : cases) {
        auto doc = Parse(ParametersBody(c.params));
        EXPECT_EQ(c.text, GetComputedPointValue(c.point, doc)) << c.point;
    }
    *g_PointDatabase.FindValueByName("coils") = 3;
    // The document is empty, so the 3 can only come from the value just written into the database.
    EXPECT_EQ("3", GetComputedPointValue("coils", Parse("[]")));
    // The database is global and would carry the 3 into later tests.
    g_PointDatabase.Clear();
}
