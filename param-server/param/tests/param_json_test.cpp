/*
 * param_json_test.cpp - tests of the text forms of parameters: the JSON
 * object served per parameter (with its kept copy, which must never outlive
 * a change of any input), the sink form, the register JSON, the log text
 * the halves-to-even rounding and the JSON form of set lists.
 */
#include <gtest/gtest.h>
#include <jansson.h>
#include <math.h>
#include <string.h>
#include <syslog.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "param.h"
#include "param_test_support.h"
#include "set_list.h"

using namespace param_test;

namespace {

// How a row sets the value fields before the JSON is taken.
struct JsonRow {
    const char *label;
    const char *name;
    PARAM_TYPE type;
    PARAM_MODE mode;
    const char *units;
    // A row fills all four value fields, but the text shows the one that its type selects; the
    // others are just placeholders.
    int32_t int_value;
    float float_value;
    bool bool_value;
    const char *string_value;
    // Does not hold back the value: a row with false here still expects "value":0.
    bool loaded;
    bool is_unknown;
    const char *last_update;
    // Compared as a whole, so the order of the members and the lack of spaces are part of what is
    // tested.
    const char *json;
};

// Reals print with four significant digits, so 12345.0 becomes 1.234e4, and a whole number keeps
// its fraction as 3.0. A date without text has "value":null, while a write-only parameter has no
// value member at all. The degree sign is split from the C after it because a hex escape takes in
// every hex digit that follows, and C is one.
const JsonRow kJsonRows[] = {
    {"read-only temperature never written", "outlet-temperature", PARAM_TYPE_TEMPERATURE,
     PARAM_MODE_R,
     "\xC2\xB0"
     "C",
     0, 71.25f, false, nullptr, true, false, nullptr,
     "{\"name\":\"outlet-temperature\",\"type\":\"temperature\",\"last_update\":null,"
     "\"units\":\"\xC2\xB0"
     "C\",\"value\":71.25,\"mode\":\"r\",\"is_unknown\":false}"},
    {"four significant digits", "sh-setpoint", PARAM_TYPE_FLOAT, PARAM_MODE_RW, nullptr, 0,
     12345.0f, false, nullptr, true, false, nullptr,
     "{\"name\":\"sh-setpoint\",\"type\":\"float\",\"last_update\":null,\"units\":null,"
     "\"value\":1.234e4,\"mode\":\"rw\",\"is_unknown\":false}"},
    {"whole real keeps its fraction", "flow", PARAM_TYPE_RESISTANCE, PARAM_MODE_R, "ohm", 0, 3.0f,
     false, nullptr, true, false, nullptr,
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
    {"value is written even when not loaded", "count", PARAM_TYPE_INTEGER, PARAM_MODE_R, nullptr, 0,
     0, false, nullptr, false, false, nullptr,
     "{\"name\":\"count\",\"type\":\"integer\",\"last_update\":null,\"units\":null,"
     "\"value\":0,\"mode\":\"r\",\"is_unknown\":false}"},
    {"led", "flame", PARAM_TYPE_LED, PARAM_MODE_R, nullptr, 0, 0, true, nullptr, true, false,
     nullptr,
     "{\"name\":\"flame\",\"type\":\"led\",\"last_update\":null,\"units\":null,"
     "\"value\":true,\"mode\":\"r\",\"is_unknown\":false}"},
    {"switch", "pump", PARAM_TYPE_SWITCH, PARAM_MODE_RW, nullptr, 0, 0, false, nullptr, true, false,
     nullptr,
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
    {"write-only text has no value", "command", PARAM_TYPE_TEXT, PARAM_MODE_W, nullptr, 0, 0, false,
     "secret", true, false, "2024-01-01T00:00:00Z",
     "{\"name\":\"command\",\"type\":\"text\",\"last_update\":\"2024-01-01T00:00:00Z\","
     "\"units\":null,\"mode\":\"w\",\"is_unknown\":false}"},
};

// The text fields get heap copies, as set_text below frees what such a field holds; a literal from
// the table must not end up there.
ParamPtr param_from(const JsonRow &row) {
    ParamPtr p = make_param(row.name, row.mode, row.type, row.units);
    p->int_value = row.int_value;
    p->float_value = row.float_value;
    p->bool_value = row.bool_value;
    p->string_value = row.string_value != nullptr ? strdup(row.string_value) : nullptr;
    p->loaded = row.loaded;
    p->is_unknown = row.is_unknown;
    p->last_update = row.last_update != nullptr ? strdup(row.last_update) : nullptr;
    return p;
}

TEST(ParamToJson, ExactTextPerRow) {
    for (const JsonRow &row : kJsonRows) {
        SCOPED_TRACE(row.label);
        ParamPtr p = param_from(row);
        EXPECT_EQ(take_text(param_to_json(p.get())), row.json);
    }
}

TEST(ParamToJson, FailuresGiveNullAndLog) {
    LogCapture log;
    EXPECT_EQ(param_to_json(nullptr), nullptr);
    EXPECT_TRUE(log.has(LOG_WARNING, "param_to_json: param is NULL"));

    // A type number outside the table's types. The log line shows the value type found for it, 0,
    // and not the 77.
    ParamPtr odd = make_param("odd", PARAM_MODE_R, (PARAM_TYPE)77);
    EXPECT_EQ(param_to_json(odd.get()), nullptr);
    EXPECT_TRUE(log.has(LOG_ERR, "param_to_json: Unknown VALUE_TYPE: 0"));

    // Units that are not UTF-8 cannot be packed: the error and the value.
    ParamPtr bad = make_param("dhw-temperature", PARAM_MODE_R, PARAM_TYPE_TEMPERATURE,
                              "\xB0"
                              "F");
    bad->float_value = 120.0f;
    bad->loaded = true;
    // Leaves just the lines of the next call, so that their number and order can be checked.
    log.clear();
    EXPECT_EQ(param_to_json(bad.get()), nullptr);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, LOG_ERR);
    // Only the start of the line is fixed, because the rest is the error text of the JSON library.
    // It is streamed so that a failure shows it.
    EXPECT_EQ(lines[0].second.rfind("param_to_json: JSON packing error for parameter "
                                    "'dhw-temperature': ",
                                    0),
              0u)
        << lines[0].second;
    EXPECT_EQ(lines[1].first, LOG_ERR);
    // The second line gives the value with its units, the raw byte included, so the reading is not
    // lost when no JSON can be made.
    EXPECT_EQ(lines[1].second,
              "param_to_json: 120.0 \xB0"
              "F");
}

/* ---- The kept text --------------------------------------------------------- */

char *dup_or_null(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

// The text of a new parameter with the same fields: nothing kept, so it is
// what jansson renders from the current inputs.
std::string fresh_json(const param_t *p) {
    // The copy takes over the inputs of the text one by one. If param_to_json starts to read
    // another field, copy it here too; otherwise the comparison no longer describes the same
    // parameter.
    ParamPtr copy = make_param(p->name, p->mode, p->type, p->units);
    copy->int_value = p->int_value;
    copy->float_value = p->float_value;
    copy->bool_value = p->bool_value;
    copy->string_value = dup_or_null(p->string_value);
    copy->loaded = p->loaded;
    copy->is_unknown = p->is_unknown;
    // no_value and stale change the text like the value does, so they belong to the copy.
    copy->no_value = p->no_value;
    copy->stale = p->stale;
    copy->last_update = dup_or_null(p->last_update);
    return take_text(param_to_json(copy.get()));
}

// Frees the old text before copying the new one, so the argument must not point into the field
// being replaced.
void set_text(char **field, const char *text) {
    free(*field);
    *field = dup_or_null(text);
}

// Takes the text once so that the cache holds it before the final change.
void render(param_t *p) { free(param_to_json(p)); }

// Each change touches one input after the text has been taken once; the
// next text must equal a fresh rendering of the changed parameter.
struct ChangeRow {
    const char *label;
    PARAM_TYPE type;
    PARAM_MODE mode;
    // A plain function pointer: the lambdas in the table cannot capture anything and work on the
    // parameter and its source alone.
    void (*change)(param_t *p, MemorySource *src);
    // Compares the last text with the one taken before the change, not with texts rendered in
    // between. A row that sets a flag and clears it again therefore has false.
    bool shows;  // whether the change shows in the text
};

// A few rows have a change that must not show: 20.500002 prints as 20.5 like the value before it,
// and a write-only parameter does not print its value. Writing to a write-only parameter does
// show, so another member of the text moves with the write.
const ChangeRow kChangeRows[] = {
    {"nothing", PARAM_TYPE_INTEGER, PARAM_MODE_R, [](param_t *, MemorySource *) {}, false},
    {"int value", PARAM_TYPE_INTEGER, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { p->int_value = 6; }, true},
    {"int value to its minimum", PARAM_TYPE_INTEGER, PARAM_MODE_RW,
     [](param_t *p, MemorySource *) { p->int_value = INT32_MIN; }, true},
    {"int value by a write", PARAM_TYPE_INTEGER, PARAM_MODE_RW,
     [](param_t *p, MemorySource *) { param_write_int(p, nullptr, 77); }, true},
    {"int value by a load", PARAM_TYPE_INTEGER, PARAM_MODE_R,
     [](param_t *p, MemorySource *src) {
         // Changing the source alone leaves the parameter as it is; param_load brings the value
         // over.
         src->int_value = 1234;
         param_load(p, nullptr);
     },
     true},
    {"float value", PARAM_TYPE_TEMPERATURE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { p->float_value = 20.75f; }, true},
    {"float zero to negative zero", PARAM_TYPE_TEMPERATURE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         // 0.0 and -0.0 compare equal as floats, so a cache that used == on the value would hand
         // out the text of the first for the second. The render in between puts the text for 0.0
         // in place.
         p->float_value = 0.0f;
         render(p);
         p->float_value = -0.0f;
     },
     true},
    {"float zero to NaN", PARAM_TYPE_FLOAT, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         // NaN is shown as 0.0 too, so this row differs from the starting text of 20.5 and not
         // from the one rendered in between.
         p->float_value = 0.0f;
         render(p);
         p->float_value = NAN;
     },
     true},
    {"float below the printed precision", PARAM_TYPE_PERCENT, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { p->float_value = 20.500002f; }, false},
    {"float value by a write", PARAM_TYPE_TEMPERATURE, PARAM_MODE_RW,
     [](param_t *p, MemorySource *) { param_write_float(p, nullptr, 31.5f); }, true},
    {"float value by a load", PARAM_TYPE_RESISTANCE, PARAM_MODE_R,
     [](param_t *p, MemorySource *src) {
         src->float_value = 1.5e4f;
         param_load(p, nullptr);
     },
     true},
    {"bool value", PARAM_TYPE_SWITCH, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { p->bool_value = true; }, true},
    {"bool value by a write", PARAM_TYPE_VALVE, PARAM_MODE_RW,
     [](param_t *p, MemorySource *) { param_write_bool(p, nullptr, true); }, true},
    {"bool field of a float parameter", PARAM_TYPE_TEMPERATURE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { p->bool_value = true; }, false},
    {"text changed in place", PARAM_TYPE_TEXT, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { p->string_value[0] = 'A'; }, true},
    {"text replaced by one of the same length", PARAM_TYPE_TIME, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { set_text(&p->string_value, "omega"); }, true},
    {"text to invalid UTF-8", PARAM_TYPE_TEXT, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { set_text(&p->string_value, "AB\xFF"); }, true},
    {"invalid UTF-8 text to NULL", PARAM_TYPE_TEXT, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         // Invalid text and a missing text both give "value":null. The step from one to the other
         // must still leave a text equal to a fresh one.
         set_text(&p->string_value, "AB\xFF");
         render(p);
         set_text(&p->string_value, nullptr);
     },
     true},
    {"NULL text to empty", PARAM_TYPE_DATE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         // A missing text gives null and an empty one gives "", so the cache has to keep the two
         // apart.
         set_text(&p->string_value, nullptr);
         render(p);
         set_text(&p->string_value, "");
     },
     true},
    {"text by a write", PARAM_TYPE_TEXT, PARAM_MODE_RW,
     [](param_t *p, MemorySource *) { param_write_string(p, nullptr, "beta"); }, true},
    {"text by a load", PARAM_TYPE_TEXT, PARAM_MODE_R,
     [](param_t *p, MemorySource *src) {
         src->string_value = "delta";
         param_load(p, nullptr);
     },
     true},
    {"text of a write-only parameter", PARAM_TYPE_TEXT, PARAM_MODE_W,
     [](param_t *p, MemorySource *) { set_text(&p->string_value, "secret"); }, false},
    {"int of a write-only parameter", PARAM_TYPE_INTEGER, PARAM_MODE_W,
     [](param_t *p, MemorySource *) { p->int_value = 99; }, false},
    {"write of a write-only parameter", PARAM_TYPE_BOOLEAN, PARAM_MODE_W,
     [](param_t *p, MemorySource *) { param_write_bool(p, nullptr, true); }, true},
    {"is_unknown set under the lock", PARAM_TYPE_INTEGER, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         // Sets the field directly, past the write and load functions, so the kept text cannot
         // rely on those functions to drop it.
         param_lock(p);
         p->is_unknown = true;
         param_unlock(p);
     },
     true},
    {"is_unknown cleared", PARAM_TYPE_LED, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         // The flag goes up, is rendered, and comes down. A kept text that missed the last step
         // would still say true.
         p->is_unknown = true;
         render(p);
         p->is_unknown = false;
     },
     false},
    {"stale set under the lock", PARAM_TYPE_TEMPERATURE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         param_lock(p);
         p->stale = true;
         param_unlock(p);
     },
     true},
    {"stale cleared", PARAM_TYPE_TEXT, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         p->stale = true;
         render(p);
         p->stale = false;
     },
     false},
    {"last_update changed in place", PARAM_TYPE_INTEGER, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { p->last_update[3] = '5'; }, true},
    {"last_update to NULL", PARAM_TYPE_TEMPERATURE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { set_text(&p->last_update, nullptr); }, true},
    {"last_update from NULL", PARAM_TYPE_TEMPERATURE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         // The new stamp has the same characters as the first one at another time of allocation,
         // so the final text equals the starting one.
         set_text(&p->last_update, nullptr);
         render(p);
         set_text(&p->last_update, "2024-05-01T10:00:00Z");
     },
     false},
    {"units replaced", PARAM_TYPE_TEMPERATURE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { set_text(&p->units, "F"); }, true},
    {"units changed in place", PARAM_TYPE_TEMPERATURE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { p->units[0] = 'K'; }, true},
    {"units to NULL", PARAM_TYPE_PERCENT, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { set_text(&p->units, nullptr); }, true},
    {"units to invalid UTF-8", PARAM_TYPE_TEMPERATURE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         // Units that are not UTF-8 make the whole rendering fail, so the text kept from before
         // must not be returned in its place.
         set_text(&p->units,
                  "\xB0"
                  "F");
     },
     true},
    {"units back from invalid UTF-8", PARAM_TYPE_TEMPERATURE, PARAM_MODE_R,
     [](param_t *p, MemorySource *) {
         // Goes through a failed rendering and back to "C". The failure must not stick, and the
         // text must be the first one again.
         set_text(&p->units,
                  "\xB0"
                  "F");
         render(p);
         set_text(&p->units, "C");
     },
     false},
    {"name changed in place", PARAM_TYPE_SWITCH, PARAM_MODE_R,
     [](param_t *p, MemorySource *) { p->name[0] = 'X'; }, true},
};

TEST(ParamToJsonCache, EveryInputChangeShows) {
    LogCapture log;  // the invalid UTF-8 rows log packing errors
    for (const ChangeRow &row : kChangeRows) {
        SCOPED_TRACE(row.label);
        // Declared before the parameter that is attached to it, so it is destroyed after it.
        MemorySource src;
        // One set of starting values serves all rows. The changes use other values, such as 6
        // against 5, so that a change can show.
        src.int_value = 5;
        src.float_value = 20.5f;
        src.string_value = "alpha";
        ParamPtr p = make_param("boiler-value", row.mode, row.type, "C");
        ASSERT_NE(p, nullptr);
        attach_memory(p.get(), &src);
        // Copies the source into the fields by hand, so the parameter starts as if loaded without
        // a load having run.
        p->int_value = src.int_value;
        p->float_value = src.float_value;
        p->string_value = strdup(src.string_value);
        // A heap copy, as one row edits the stamp in place: index 3 turns 2024 into 2025 without a
        // change of address or length.
        p->last_update = strdup("2024-05-01T10:00:00Z");
        p->loaded = true;

        const std::string before = take_text(param_to_json(p.get()));
        ASSERT_EQ(before, fresh_json(p.get()));
        // Guards the row itself: if the first rendering failed, two failures would later compare
        // as equal.
        ASSERT_NE(before, "<NULL>");
        row.change(p.get(), &src);
        const std::string after = take_text(param_to_json(p.get()));
        // The main check: whatever is kept, the text must match one rendered from the current
        // fields.
        EXPECT_EQ(after, fresh_json(p.get()));
        // Checks the row as well: a change that was meant to show but had no effect would
        // otherwise pass unnoticed.
        EXPECT_EQ(after != before, row.shows) << before << "\n" << after;
        // Asked again without a change, the kept text is the same.
        EXPECT_EQ(take_text(param_to_json(p.get())), after);
    }
}

TEST(ParamToJsonCache, KeptTextIsReusedUntilAnInputChanges) {
    ParamPtr p = make_param("outlet-temperature", PARAM_MODE_R, PARAM_TYPE_TEMPERATURE, "C");
    p->float_value = 71.25f;
    p->loaded = true;
    const std::string first = take_text(param_to_json(p.get()));
    // The address held by the cache. An equal address after the second call proves reuse, which
    // equal text alone would not. After the value changes it is compared but not read through.
    const char *kept = p->json_cache.text;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept), first);
    EXPECT_EQ(take_text(param_to_json(p.get())), first);
    EXPECT_EQ(p->json_cache.text, kept) << "an unchanged parameter is rendered again";
    p->float_value = 72.0f;
    EXPECT_NE(take_text(param_to_json(p.get())), first);
    EXPECT_NE(p->json_cache.text, kept);
    EXPECT_EQ(std::string(p->json_cache.text), fresh_json(p.get()));
}

// Collects what the sink form hands over; refuses when told to.
struct Collected {
    // Holds the text of the last call, since collect assigns and does not append.
    std::string text;
    int calls = 0;
    bool refuse = false;
};

// A sink callback: user carries the Collected, and a result other than 0 refuses the text. The
// characters are copied, so nothing depends on the buffer after the return.
int collect(const char *text, size_t length, void *user) {
    Collected *c = static_cast<Collected *>(user);
    c->calls++;
    // The length must leave out the ending zero and agree with it, as a sink may use either.
    EXPECT_EQ(strlen(text), length);
    c->text.assign(text, length);
    return c->refuse ? 1 : 0;
}

TEST(ParamJsonToSink, SameTextAsParamToJson) {
    ParamPtr p = make_param("bas-name", PARAM_MODE_RW, PARAM_TYPE_TEXT);
    p->string_value = strdup("Boiler 1");
    p->loaded = true;
    // Round 0 starts with nothing kept, so the sink form has to render by itself. Round 1 finds a
    // kept text, and round 2 a kept text that the change to "Boiler 2" has made out of date.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        if (round == 2) {
            set_text(&p->string_value, "Boiler 2");
        }
        // New in each round, so the count of 2 below covers the two sink calls of that round.
        Collected c;
        // Before param_to_json (rendered or kept) and after it (kept).
        ASSERT_EQ(param_json_to_sink(p.get(), collect, &c), PARAM_ERR_NONE);
        const std::string direct = take_text(param_to_json(p.get()));
        EXPECT_EQ(c.text, direct);
        // The two forms could agree on the same outdated text; the fresh rendering rules that out.
        EXPECT_EQ(c.text, fresh_json(p.get()));
        ASSERT_EQ(param_json_to_sink(p.get(), collect, &c), PARAM_ERR_NONE);
        EXPECT_EQ(c.text, direct);
        EXPECT_EQ(c.calls, 2);
    }
}

TEST(ParamJsonToSink, Failures) {
    LogCapture log;
    Collected c;
    EXPECT_EQ(param_json_to_sink(nullptr, collect, &c), PARAM_ERR_INVALID_ARG);
    EXPECT_TRUE(log.has(LOG_WARNING, "param_json_to_sink: param is NULL"));
    ParamPtr p = make_param("flame", PARAM_MODE_R, PARAM_TYPE_LED);
    EXPECT_EQ(param_json_to_sink(p.get(), nullptr, nullptr), PARAM_ERR_INVALID_ARG);
    // A refusal by the sink comes back as PARAM_ERR_OOM. The flag stays set, but the failing calls
    // below do not reach the sink, so the count remains 1.
    c.refuse = true;
    EXPECT_EQ(param_json_to_sink(p.get(), collect, &c), PARAM_ERR_OOM);
    EXPECT_EQ(c.calls, 1);

    ParamPtr odd = make_param("odd", PARAM_MODE_R, (PARAM_TYPE)77);
    // The sink form tells the causes apart by code, where param_to_json has just a null pointer:
    // an unknown type is PARAM_ERR_WRONG_TYPE and units that cannot be packed are
    // PARAM_ERR_INVALID_ARG.
    EXPECT_EQ(param_json_to_sink(odd.get(), collect, &c), PARAM_ERR_WRONG_TYPE);
    ParamPtr bad = make_param("dhw-temperature", PARAM_MODE_R, PARAM_TYPE_TEMPERATURE,
                              "\xB0"
                              "F");
    log.clear();
    EXPECT_EQ(param_json_to_sink(bad.get(), collect, &c), PARAM_ERR_INVALID_ARG);
    EXPECT_EQ(c.calls, 1) << "no text, no call";
    EXPECT_EQ(log.lines().size(), 2u) << "the packing error and the value";
}

// A value kept from a source that no longer gives it: the last value,
// "is_unknown" true and one more member, "is_stale" true, present only then.
TEST(ParamToJson, StaleValueKeepsItsLastValueAndSaysSo) {
    const struct {
        const char *label;
        PARAM_MODE mode;
        // The flags as set on the parameter, which can differ from the text: the first row has
        // is_unknown false and still expects true, because the value is stale.
        bool is_unknown, no_value;
        const char *json;
    } rows[] = {
        {"stale", PARAM_MODE_R, false, false,
         "{\"name\":\"outlet-temperature\",\"type\":\"temperature\",\"last_update\":null,"
         "\"units\":\"C\",\"value\":65.4,\"mode\":\"r\",\"is_unknown\":true,"
         "\"is_stale\":true}"},
        {"stale and an unrecognized value", PARAM_MODE_RW, true, false,
         "{\"name\":\"outlet-temperature\",\"type\":\"temperature\",\"last_update\":null,"
         "\"units\":\"C\",\"value\":65.4,\"mode\":\"rw\",\"is_unknown\":true,"
         "\"is_stale\":true}"},
        {"no value to keep", PARAM_MODE_R, false, true,
         "{\"name\":\"outlet-temperature\",\"type\":\"temperature\",\"last_update\":null,"
         "\"units\":\"C\",\"value\":null,\"mode\":\"r\",\"is_unknown\":true}"},
        {"write-only", PARAM_MODE_W, false, false,
         "{\"name\":\"outlet-temperature\",\"type\":\"temperature\",\"last_update\":null,"
         "\"units\":\"C\",\"mode\":\"w\",\"is_unknown\":false}"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        ParamPtr p = make_param("outlet-temperature", row.mode, PARAM_TYPE_TEMPERATURE, "C");
        p->float_value = 65.4f;
        p->loaded = true;
        // Set for all rows, yet "is_stale" appears in two. With no value to keep the text has a
        // null value and "is_unknown" true, and a write-only parameter shows neither the value nor
        // the staleness.
        p->stale = true;
        p->is_unknown = row.is_unknown;
        p->no_value = row.no_value;
        EXPECT_EQ(row.json, take_text(param_to_json(p.get())));
        // The sink form must give the same text, here from a parameter whose JSON has just been
        // taken.
        Collected c;
        EXPECT_EQ(PARAM_ERR_NONE, param_json_to_sink(p.get(), collect, &c));
        EXPECT_EQ(row.json, c.text);
    }
}

// Writers through the parameter layer, a statistics writer that sets fields
// directly under the lock (as the device layer does) and readers of both
// JSON forms on the same parameters. The statistics parameter's value,
// is_unknown and last_update always change together, so a reader that saw
// a text kept from other inputs would find them out of step.
TEST(ParamToJsonCache, ConcurrentWritersAndReaders) {
    // The last check of this test has 1500 written into its text, so the two must change together.
    constexpr int kRounds = 1500;
    MemorySource int_src, float_src, text_src, bool_src;
    ParamPtr count = make_param("count", PARAM_MODE_RW, PARAM_TYPE_INTEGER);
    ParamPtr temp = make_param("temp", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, "C");
    ParamPtr text = make_param("label", PARAM_MODE_RW, PARAM_TYPE_TEXT);
    ParamPtr pump = make_param("pump", PARAM_MODE_RW, PARAM_TYPE_SWITCH);
    ParamPtr stat = make_param("stat", PARAM_MODE_R, PARAM_TYPE_INTEGER);
    attach_memory(count.get(), &int_src);
    attach_memory(temp.get(), &float_src);
    attach_memory(text.get(), &text_src);
    attach_memory(pump.get(), &bool_src);
    // Readers may run before the first write. Value 0, is_unknown false and "t0" already satisfy
    // the rule they check.
    stat->last_update = strdup("t0");
    stat->loaded = true;
    param_t *all[] = {count.get(), temp.get(), text.get(), pump.get(), stat.get()};

    // Shared by all the threads, hence atomic. It is judged once, after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; i++) {
            std::string label = "w" + std::to_string(i);
            // The chain stops at the first write that fails, so a bad round adds one to the count
            // however many writes it skipped.
            bool ok = param_write_int(count.get(), nullptr, i) == PARAM_ERR_NONE &&
                      param_write_float(temp.get(), nullptr, (float)i * 0.5f) == PARAM_ERR_NONE &&
                      param_write_string(text.get(), nullptr, label.c_str()) == PARAM_ERR_NONE &&
                      param_write_bool(pump.get(), nullptr, i % 2 == 1) == PARAM_ERR_NONE;
            failures += !ok;
        }
    });
    threads.emplace_back([&] {
        for (int i = 1; i <= kRounds; i++) {
            // The three fields change within one hold of the lock; for i = 7 they become 7, true
            // and "t7". Splitting the hold would let a reader see a mixture and fail the test.
            param_lock(stat.get());
            stat->int_value = i;
            stat->is_unknown = i % 2 == 1;
            // The temporary string lives to the end of this statement, by which time set_text has
            // made its copy.
            set_text(&stat->last_update, ("t" + std::to_string(i)).c_str());
            param_unlock(stat.get());
        }
    });
    for (int r = 0; r < 2; r++) {
        // r is captured by value, as the loop moves on while the thread runs; the other locals are
        // shared by reference.
        threads.emplace_back([&, r] {
            for (int i = 0; i < kRounds; i++) {
                for (param_t *p : all) {
                    std::string item;
                    // For the same i the two readers use different forms, and each reader switches
                    // form from round to round.
                    if ((i + r) % 2 == 0) {
                        item = take_text(param_to_json(p));
                    } else {
                        Collected c;
                        failures += param_json_to_sink(p, collect, &c) != PARAM_ERR_NONE;
                        item = c.text;
                    }
                    // Parsing catches a text that was cut short or changed while it was being
                    // read.
                    json_t *object = json_loads(item.c_str(), 0, nullptr);
                    if (object == nullptr) {
                        failures++;
                        continue;
                    }
                    // Just the statistics parameter has fields that must agree with one another;
                    // for the rest, valid JSON is enough.
                    if (p == stat.get()) {
                        const json_int_t v = json_integer_value(json_object_get(object, "value"));
                        const bool unknown = json_is_true(json_object_get(object, "is_unknown"));
                        const char *stamp =
                            json_string_value(json_object_get(object, "last_update"));
                        // Adds 1 if any part disagrees: an odd value must be unknown and value 7
                        // must have stamp "t7". The null test comes before the std::string is
                        // built, which needs a real pointer.
                        failures += unknown != (v % 2 == 1) || stamp == nullptr ||
                                    std::string(stamp) != "t" + std::to_string(v);
                    }
                    // Released last, because stamp points into the object.
                    json_decref(object);
                }
            }
        });
    }
    // All threads must end before the counter is read and before the parameters they refer to are
    // destroyed.
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (param_t *p : all) {
        SCOPED_TRACE(p->name);
        // With the writers gone, the text left in the cache must match the final fields.
        EXPECT_EQ(take_text(param_to_json(p)), fresh_json(p));
    }
    // The comma after the number keeps a longer one, such as 15000, from matching.
    EXPECT_NE(take_text(param_to_json(stat.get())).find("\"value\":1500,"), std::string::npos);
}

TEST(RegisterToJson, ValueOrNull) {
    // The largest register value must appear as 65535 and not as -1, which a signed 16-bit reading
    // would give.
    const uint16_t value = 0xFFFF;
    EXPECT_EQ(take_text(register_to_json("0x1054", &value)),
              "{\"name\":\"0x1054\",\"value\":65535}");
    // A null pointer means that there is no value. The name is copied as given: "4180" and
    // "0x1054" are the same number but stay different texts.
    EXPECT_EQ(take_text(register_to_json("4180", nullptr)), "{\"name\":\"4180\",\"value\":null}");
    LogCapture log;
    EXPECT_EQ(register_to_json(nullptr, &value), nullptr);
    EXPECT_TRUE(log.has(LOG_WARNING, "register_to_json: register is NULL"));
    EXPECT_EQ(register_to_json("\xFF", &value), nullptr);
    // The line ends with the library's own error text, so the search goes by level and prefix
    // instead of a whole line.
    bool logged = false;
    for (const auto &line : log.lines()) {
        logged |=
            line.first == LOG_ERR &&
            line.second.rfind("register_to_json: JSON packing error for register '\xFF': ", 0) == 0;
    }
    EXPECT_TRUE(logged);
}

TEST(ParamPrettyPrint, TextPerType) {
    struct Row {
        PARAM_TYPE type;
        const char *units;
        int32_t int_value;
        float float_value;
        bool bool_value;
        const char *string_value;
        const char *text;
    };
    // One decimal is printed, and an exact half goes to the even digit: 71.25 gives 71.2 and -3.75
    // gives -3.8. Percent adds its sign without a space, even with null units, while other numbers
    // put a space before theirs. Units are left out for on/off values and texts.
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
        // The same parameter with the flag cleared, so the values are still there and must not be
        // printed.
        p->loaded = false;
        EXPECT_EQ(take_text(param_pretty_print(p.get())), "(not loaded)");
    }
}

TEST(ParamPrettyPrint, NullWriteOnlyAndUnknownTypeGiveNull) {
    LogCapture log;
    EXPECT_EQ(param_pretty_print(nullptr), nullptr);
    EXPECT_TRUE(log.has(LOG_DEBUG, "param_pretty_print: NULL param"));
    ParamPtr w = make_param("reset", PARAM_MODE_W, PARAM_TYPE_BOOLEAN);
    // Marked as loaded so that the null result is due to the write-only mode and not to a missing
    // value.
    w->loaded = true;
    EXPECT_EQ(param_pretty_print(w.get()), nullptr);
    EXPECT_TRUE(log.has(LOG_DEBUG, "param_pretty_print: parameter 'reset' is write-only"));
    ParamPtr odd = make_param("odd", PARAM_MODE_R, (PARAM_TYPE)20);
    // Loaded here too, which rules out the "(not loaded)" answer and leads to the unknown type.
    odd->loaded = true;
    EXPECT_EQ(param_pretty_print(odd.get()), nullptr);
    EXPECT_TRUE(log.has(LOG_DEBUG, "param_pretty_print: Unknown PARAM_TYPE: 20"));
}

TEST(ParamRoundFloat, HalvesGoToTheEvenNeighbour) {
    // Halves go to the even neighbour: 20.5 gives 20 and 21.5 gives 22. For -0.5 the check accepts
    // either zero, as 0.0 and -0.0 compare equal. 1.0e10 must come back unchanged, which a pass
    // through a 32-bit integer would not manage.
    const std::pair<float, float> rows[] = {
        {0.5f, 0.0f},   {1.5f, 2.0f},   {2.5f, 2.0f},   {3.5f, 4.0f},         {-0.5f, 0.0f},
        {-1.5f, -2.0f}, {-2.5f, -2.0f}, {20.5f, 20.0f}, {21.5f, 22.0f},       {180.4f, 180.0f},
        {0.49f, 0.0f},  {0.51f, 1.0f},  {-7.6f, -8.0f}, {65535.0f, 65535.0f}, {1.0e10f, 1.0e10f},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(param_round_float(row.first), row.second) << row.first;
    }
    // NaN is not equal to itself, so it cannot be a row of the table.
    EXPECT_TRUE(isnan(param_round_float(NAN)));
}

}  // namespace

namespace {

// The JSON form a write intent keeps: written and read back, each item
// keeps its name, value type and value (a float exactly, a text with a
// quote and a backslash, an integral float still a float).
TEST(SetListJson, RoundTripKeepsTypesAndValues) {
    const char *body =
        R"([{"name":"sh-setpoint","value":70.5},{"name":"count","value":-7},)"
        R"({"name":"boiler-enable","value":false},{"name":"installer-name","value":"A \"B\" \\ C"},)"
        R"({"name":"volts","value":4.0}])";
    param_value_model_t **set = set_list_parse(body, strlen(body), "test");
    ASSERT_NE(nullptr, set);
    // A second parse of this text is compared with the expected items, so the test depends on the
    // meaning of the JSON and not on its spacing or order of members.
    char *text = set_list_to_json(set);
    ASSERT_NE(nullptr, text);
    param_value_model_t **back = set_list_parse(text, strlen(text), "test");
    ASSERT_NE(nullptr, back);
    struct {
        const char *name;
        VALUE_TYPE type;
    } want[] = {{"sh-setpoint", VALUE_TYPE_FLOAT},
                {"count", VALUE_TYPE_INTEGER},
                {"boiler-enable", VALUE_TYPE_BOOLEAN},
                {"installer-name", VALUE_TYPE_STRING},
                {"volts", VALUE_TYPE_FLOAT}};
    for (size_t i = 0; i < 5; i++) {
        // Stops the test at a missing item, before the lines below read through the pointer.
        ASSERT_NE(nullptr, back[i]) << i;
        EXPECT_STREQ(want[i].name, back[i]->name);
        EXPECT_EQ(want[i].type, back[i]->value_type) << want[i].name;
    }
    // The list ends with a null pointer right after its five items.
    EXPECT_EQ(nullptr, back[5]);
    // 70.5 and 4.0 are exact in binary, so plain equality is right for both.
    EXPECT_EQ(70.5f, back[0]->value.float_value);
    EXPECT_EQ(-7, back[1]->value.int_value);
    EXPECT_FALSE(back[2]->value.bool_value);
    EXPECT_STREQ("A \"B\" \\ C", back[3]->value.string_value);
    EXPECT_EQ(4.0f, back[4]->value.float_value);
    // The text is released with free, the two lists with set_list_free.
    free(text);
    set_list_free(set);
    set_list_free(back);

    // An empty array gives null just as an object in place of an array does, so a caller cannot
    // tell the two apart by the result.
    EXPECT_EQ(nullptr, set_list_parse("[]", 2, "test"));
    EXPECT_EQ(nullptr, set_list_parse("{}", 2, "test"));
    EXPECT_EQ(nullptr, set_list_to_json(nullptr));
}

}  // namespace
