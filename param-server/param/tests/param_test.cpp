/*
 * param_test.cpp - tests of parameter records, type tables, the list, the
 * locked load/read/write rules, the batch-push encoding and concurrent use.
 */
#include "param.h"

#include <gtest/gtest.h>
#include <math.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "encoders.h"
#include "param_test_support.h"
#include "set_list.h"

using namespace param_test;

namespace {

/* ---- Records and type tables ------------------------------------------------- */

TEST(ParamCreate, RejectsMissingNameAndInitialisesRecord) {
    // Missing and empty names are refused alike. Each refusal logs the same debug line, so the
    // count of 2 below shows that neither call slipped through or logged twice.
    LogCapture log;
    param_t *p = reinterpret_cast<param_t *>(0x1);
    EXPECT_EQ(param_create(nullptr, PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, &p),
              PARAM_ERR_INVALID_ARG);
    EXPECT_EQ(param_create("", PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, &p),
              PARAM_ERR_INVALID_ARG);
    EXPECT_EQ(log.count(LOG_DEBUG, "param_create: Invalid parameter name"), 2);

    const char units[] = "F";
    ASSERT_EQ(param_create("sh-setpoint", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, units, &p),
              PARAM_ERR_NONE);
    // The owner takes the record over as soon as creation has succeeded, so an ASSERT that leaves
    // the test early further down still releases it.
    ParamPtr owner(p);
    EXPECT_STREQ(p->name, "sh-setpoint");
    EXPECT_STREQ(p->units, "F");
    EXPECT_NE(p->units, units);  // a copy
    EXPECT_EQ(p->mode, PARAM_MODE_RW);
    EXPECT_EQ(p->type, PARAM_TYPE_TEMPERATURE);
    EXPECT_EQ(p->batch_push_id, 0);
    EXPECT_EQ(p->register_address, 0u);
    EXPECT_EQ(p->encode, nullptr);
    EXPECT_EQ(p->load, nullptr);
    EXPECT_EQ(p->store, nullptr);
    EXPECT_EQ(p->free, nullptr);
    // A new record gets a working validate callback instead of NULL, unlike its other callbacks.
    // The default accepts even a NULL value and answers 1, so code can call validate without
    // testing the pointer first.
    EXPECT_EQ(p->validate, param_validate_default);
    EXPECT_EQ(p->validate(p, nullptr), 1);
    EXPECT_EQ(p->storage, nullptr);
    EXPECT_EQ(p->last_update, nullptr);
    EXPECT_FALSE(p->loaded);
    EXPECT_FALSE(p->is_unknown);
    EXPECT_EQ(p->int_value, 0);
    EXPECT_EQ(p->float_value, 0.0f);
    EXPECT_FALSE(p->bool_value);
    EXPECT_EQ(p->string_value, nullptr);

    // The mutex is recursive: a callback may take it again.
    ASSERT_EQ(param_lock(p), PARAM_ERR_NONE);
    // With a plain mutex this second lock by the same thread would hang or fail. Each successful
    // lock needs its own unlock, hence the two unlock calls that follow.
    ASSERT_EQ(param_lock(p), PARAM_ERR_NONE);
    EXPECT_EQ(param_unlock(p), PARAM_ERR_NONE);
    EXPECT_EQ(param_unlock(p), PARAM_ERR_NONE);
}

// Sum of the integers found in the storage passed to count_free. The test sets it to zero before
// the call it measures.
int g_freed_storage = 0;
// Adding the stored number, instead of counting calls, checks two things at once: a total of 5
// means the callback ran exactly once and was given the right storage pointer.
void count_free(param_t *, void *storage) { g_freed_storage += *static_cast<int *>(storage); }

// Fills the optional heap fields of a record before freeing it, so the free path has storage, a
// text value and a timestamp to deal with as well as the bare record.
TEST(ParamFree, CallsFreeCallbackThenReleasesRecordAndClearsPointer) {
    ParamPtr p = make_param("runtime", PARAM_MODE_R, PARAM_TYPE_TEXT, "h");
    ASSERT_TRUE(p);
    int *storage = static_cast<int *>(malloc(sizeof(int)));
    *storage = 5;
    p->storage = storage;
    p->free = count_free;
    p->string_value = strdup("x");
    p->last_update = strdup("2024-01-01T00:00:00Z");
    g_freed_storage = 0;
    // The smart pointer has to give up the record before param_free gets it, otherwise its
    // destructor would free the same record a second time.
    param_t *raw = p.release();
    param_free(&raw);
    // param_free takes the address of the pointer so that it can set it to NULL. That makes the
    // repeated call below harmless, where a stale pointer would mean a double free.
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(g_freed_storage, 5);
    param_free(&raw);  // NULL is ignored
    param_free(nullptr);
}

// One expected line of the type tables: the type code, the text it is shown as and the kind of
// value that holds it.
struct TypeRow {
    PARAM_TYPE type;
    const char *name;
    VALUE_TYPE value_type;
};

// The position of a row is also the expected numeric code of its type, for example index 5 for
// percent. A new type must therefore be placed at the index equal to its enum value, not simply
// wherever it reads best.
const TypeRow kTypeRows[] = {
    {PARAM_TYPE_INTEGER, "integer", VALUE_TYPE_INTEGER},
    {PARAM_TYPE_FLOAT, "float", VALUE_TYPE_FLOAT},
    {PARAM_TYPE_RESISTANCE, "resistance", VALUE_TYPE_FLOAT},
    {PARAM_TYPE_TEMPERATURE, "temperature", VALUE_TYPE_FLOAT},
    {PARAM_TYPE_TEMPERATURE_DIFF, "temperature-diff", VALUE_TYPE_FLOAT},
    {PARAM_TYPE_PERCENT, "percent", VALUE_TYPE_FLOAT},
    {PARAM_TYPE_LED, "led", VALUE_TYPE_BOOLEAN},
    {PARAM_TYPE_SWITCH, "switch", VALUE_TYPE_BOOLEAN},
    {PARAM_TYPE_VALVE, "valve", VALUE_TYPE_BOOLEAN},
    {PARAM_TYPE_BOOLEAN, "boolean", VALUE_TYPE_BOOLEAN},
    {PARAM_TYPE_TEXT, "text", VALUE_TYPE_STRING},
    {PARAM_TYPE_TIME, "time", VALUE_TYPE_STRING},
    {PARAM_TYPE_DATE, "date", VALUE_TYPE_STRING},
};

TEST(ParamTypes, EachTypeHasItsNameAndValueType) {
    for (const TypeRow &row : kTypeRows) {
        SCOPED_TRACE(row.name);
        // Subtracting the start of the array from the row's address gives the row index, which
        // pins the numeric enum values. Renumbering the enum fails here even if the names still
        // match.
        EXPECT_EQ((int)row.type, (int)(&row - kTypeRows));  // numbered 0..12 in this order
        EXPECT_STREQ(param_get_type_name(row.type), row.name);
        EXPECT_EQ(param_get_value_type_for_param_type(row.type), row.value_type);
        // The value type is asked for twice, once from the bare type code and once through a
        // record, so the two lookups cannot drift apart.
        ParamPtr p = make_param("p", PARAM_MODE_R, row.type);
        EXPECT_EQ(param_get_value_type(p.get()), row.value_type);
    }
}

TEST(ParamTypes, UnknownCodesAreNamedUnknownAndLogged) {
    LogCapture log;
    // 13 is the first code past the table, whose last row is 12, and -1 lies below it. Both ends
    // of the range must give a printable name, not an index outside the table.
    EXPECT_STREQ(param_get_type_name((PARAM_TYPE)13), "unknown");
    EXPECT_TRUE(log.has(LOG_ERR, "param_get_type_name: Unrecognized PARAM_TYPE: 13"));
    EXPECT_STREQ(param_get_type_name((PARAM_TYPE)-1), "unknown");
    EXPECT_EQ(param_get_value_type_for_param_type((PARAM_TYPE)99), VALUE_TYPE_UNKNOWN);
    EXPECT_TRUE(
        log.has(LOG_NOTICE, "param_get_value_type_for_param_type: Unknown PARAM_TYPE '99'"));

    // A record can be created with a type code that has no table row. The problem shows only when
    // its value type is asked for, which gives VALUE_TYPE_UNKNOWN and a notice.
    ParamPtr p = make_param("odd", PARAM_MODE_R, (PARAM_TYPE)42);
    EXPECT_EQ(param_get_value_type(p.get()), VALUE_TYPE_UNKNOWN);
    EXPECT_TRUE(
        log.has(LOG_NOTICE, "param_get_value_type_for_param_type: Unknown PARAM_TYPE '42'"));
    EXPECT_EQ(param_get_value_type(nullptr), VALUE_TYPE_UNKNOWN);
    EXPECT_TRUE(log.has(LOG_DEBUG, "param_get_value_type: NULL param"));

    // The last two rows are both named unknown: the enum's own unknown value, which is 0, and 5,
    // which lies past the known values. Asking for the name of either one logs an error, so even
    // the legitimate VALUE_TYPE_UNKNOWN is reported as unrecognized.
    const std::pair<VALUE_TYPE, const char *> value_names[] = {
        {VALUE_TYPE_INTEGER, "integer"}, {VALUE_TYPE_FLOAT, "float"},
        {VALUE_TYPE_BOOLEAN, "boolean"}, {VALUE_TYPE_STRING, "string"},
        {VALUE_TYPE_UNKNOWN, "unknown"}, {(VALUE_TYPE)5, "unknown"}};
    for (const auto &row : value_names) {
        EXPECT_STREQ(param_get_value_type_name(row.first), row.second);
    }
    EXPECT_TRUE(log.has(LOG_ERR, "param_get_value_type_name: Unrecognized VALUE_TYPE: 0"));
    EXPECT_TRUE(log.has(LOG_ERR, "param_get_value_type_name: Unrecognized VALUE_TYPE: 5"));
}

// The array index is the error code, so the order of the texts fixes the numbering 0 to 11.
// Inserting a code in the middle shifts each later text and fails here.
TEST(ParamErrors, TextsOfEveryCode) {
    const char *texts[] = {"No error",
                           "Out of memory",
                           "Invalid argument",
                           "Mutex lock error",
                           "BIC error",
                           "Local storage error",
                           "Wrong parameter type",
                           "Wrong parameter mode",
                           "Duplicate parameter name",
                           "Parameter value not yet loaded",
                           "Lookup value was not recognized",
                           "Parameter value out of range"};
    for (int code = 0; code < 12; code++) {
        EXPECT_STREQ(param_error_string((param_error_t)code), texts[code]) << code;
    }
    // Not every error code has a text: PARAM_ERR_NOT_FOUND and values outside the enum give NULL.
    // A caller that prints the result must be ready for that.
    EXPECT_EQ(param_error_string(PARAM_ERR_NOT_FOUND), nullptr);
    EXPECT_EQ(param_error_string((param_error_t)-1), nullptr);
}

/* ---- List -------------------------------------------------------------- */

class ParamListTest : public ::testing::Test {
  protected:
    // Runs after each list test. Freeing through the address of the list must also reset it to
    // NULL, the same value an empty list has.
    void TearDown() override {
        param_list_free(&list_);
        EXPECT_EQ(list_, nullptr);
    }
    // Creates an integer parameter and offers it to the list. When the add succeeds the list owns
    // the record and the returned pointer is only a view of it; when a refusal is expected, the
    // record still belongs to the caller, who must free it.
    param_t *add(const char *name, uint16_t id = 0, param_encode_fn_t encode = nullptr,
                 param_error_t expected = PARAM_ERR_NONE) {
        param_t *p = nullptr;
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns one.
        EXPECT_EQ(param_create(name, PARAM_MODE_RW, PARAM_TYPE_INTEGER, nullptr, &p),
                  PARAM_ERR_NONE);
        p->batch_push_id = id;
        p->encode = encode;
        EXPECT_EQ(param_list_add(&list_, p), expected) << name;
        return p;
    }
    // Collects the names by walking the list from first to next until NULL, which makes the
    // iteration order visible to the tests.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (param_t *p = param_list_first(list_); p != nullptr; p = param_list_next(p)) {
            out.push_back(p->name);
        }
        return out;
    }
    param_list_t list_ = param_list_init();
};

TEST_F(ParamListTest, KeepsInsertionOrderThroughAddsAndRemoves) {
    // An empty list is represented by a NULL pointer, so count and first have to accept NULL as a
    // valid list.
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(param_list_count(list_), 0u);
    EXPECT_EQ(param_list_first(list_), nullptr);
    // Enough names to make the hash table grow past its first buckets.
    std::vector<std::string> expected;
    for (int i = 0; i < 300; i++) {
        // 7919 shares no factor with 1000, so the 300 products give 300 different remainders and
        // no duplicate name. The order is scrambled too: it starts param-0, param-919, param-838,
        // so sorted iteration could not pass for insertion order.
        std::string name = "param-" + std::to_string((i * 7919) % 1000);
        add(name.c_str());
        expected.push_back(name);
    }
    EXPECT_EQ(names(), expected);
    // param-850 comes from i = 150, since 150 * 7919 = 1187850. Together with the removal of the
    // last name below, this unlinks a head, a middle and a tail entry, the three cases where a
    // linked order can break.
    const char *removed[] = {"param-0", "param-850"};  // the first and one from the middle
    for (const char *name : removed) {
        EXPECT_EQ(param_list_remove(&list_, name), PARAM_ERR_NONE);
        expected.erase(std::find(expected.begin(), expected.end(), name));
    }
    std::string last = expected.back();
    EXPECT_EQ(param_list_remove(&list_, last.c_str()), PARAM_ERR_NONE);
    expected.pop_back();
    // The add also shows that the earlier removal really gave the name up, because a leftover
    // entry would make it a duplicate. The list now holds 300 - 3 + 1 = 298 names.
    add("param-0");  // a re-added name goes to the end
    expected.push_back("param-0");
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(param_list_count(list_), expected.size());
    // Order and lookup are separate views of the same list. Finding each survivor by name shows
    // that the removals did not cut other entries out of the hash table.
    for (const std::string &name : expected) {
        param_t *p = param_list_find(list_, name.c_str());
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->name, name);
    }
    EXPECT_EQ(param_list_find(list_, "param-850"), nullptr);
    EXPECT_EQ(param_list_find(list_, last.c_str()), nullptr);
}

TEST_F(ParamListTest, DuplicateNamesAreRefusedAndCaseCounts) {
    LogCapture log;
    add("outlet-temperature");
    // The refused record is returned by the helper, because the list did not take it. Without the
    // param_free below it would leak, and the list still holds the first record under that name.
    param_t *second = add("outlet-temperature", 0, nullptr, PARAM_ERR_DUPLICATE_NAME);
    EXPECT_TRUE(
        log.has(LOG_DEBUG, "param_list_add: Duplicate parameter name 'outlet-temperature'"));
    param_free(&second);  // stays the caller's
    param_t *upper = add("Outlet-Temperature");
    EXPECT_EQ(param_list_count(list_), 2u);
    EXPECT_EQ(param_list_find(list_, "Outlet-Temperature"), upper);
    // Lookup needs the exact name: another mix of capitals is a different parameter, and the
    // prefix outlet-temp does not match either. A NULL name finds nothing instead of crashing.
    EXPECT_EQ(param_list_find(list_, "OUTLET-TEMPERATURE"), nullptr);
    EXPECT_EQ(param_list_find(list_, "outlet-temp"), nullptr);
    EXPECT_EQ(param_list_find(list_, nullptr), nullptr);
}

TEST_F(ParamListTest, BatchPushIdWarningsStillAdd) {
    LogCapture log;
    // Three parameters share id 0x10, which the log prints as 16. A shared id or a missing encoder
    // only causes a warning, and the parameter is added anyway.
    add("a", 0x10, encode_direct);
    add("b", 0x10, encode_direct);
    add("c", 0x10, nullptr);
    // Without an id the missing encode function is not worth a warning either, since the parameter
    // takes no part in batch pushes.
    add("d", 0, nullptr);
    add("e", 0, nullptr);  // id 0 is no id: no duplicate warning
    EXPECT_EQ(param_list_count(list_), 5u);
    EXPECT_EQ(log.count(LOG_WARNING, "param_list_add: Duplicate batch_push_id 16 for b and a"), 1);
    EXPECT_EQ(log.count(LOG_WARNING, "param_list_add: Duplicate batch_push_id 16 for c and a"), 1);
    EXPECT_EQ(log.count(LOG_WARNING, "param_list_add: Duplicate batch_push_id 16 for c and b"), 1);
    EXPECT_EQ(
        log.count(LOG_WARNING,
                  "param_list_add: Parameter 'c' has batch_push_id 16, but no encode function"),
        1);
    // The total guards against extra warnings that the exact matches above would miss: b clashes
    // with a, c clashes with a and with b, and c lacks an encoder, which makes 1 + 2 + 1 = 4.
    int warnings = 0;
    for (const auto &line : log.lines()) {
        warnings += line.first == LOG_WARNING;
    }
    EXPECT_EQ(warnings, 4);
}

TEST_F(ParamListTest, BadArgumentsAndMissingNames) {
    LogCapture log;
    // The smart pointer keeps the record through the refused add, so nothing is handed to the list
    // and teardown has nothing of this test to free.
    ParamPtr p = make_param("x", PARAM_MODE_R, PARAM_TYPE_INTEGER);
    EXPECT_EQ(param_list_add(nullptr, p.get()), PARAM_ERR_INVALID_ARG);
    EXPECT_EQ(param_list_add(&list_, nullptr), PARAM_ERR_INVALID_ARG);
    EXPECT_EQ(log.count(LOG_DEBUG, "param_list_add: NULL list or param"), 2);
    // Removing a missing name is an error for the caller and is logged as one, while a failed find
    // just returns NULL. Here the list is also empty, so the removal has to cope with a NULL list
    // value.
    EXPECT_EQ(param_list_remove(&list_, "missing"), PARAM_ERR_NOT_FOUND);
    EXPECT_TRUE(log.has(LOG_ERR, "param_list_remove: Could not find parameter 'missing'"));
    EXPECT_EQ(param_list_count(list_), 0u);
    param_list_free(nullptr);
}

/* ---- Load ---------------------------------------------------------------- */

TEST(ParamLoad, RulesAndResults) {
    LogCapture log;
    EXPECT_EQ(param_load(nullptr, nullptr), PARAM_ERR_INVALID_ARG);
    EXPECT_TRUE(log.has(LOG_DEBUG, "param_load: NULL param"));

    MemorySource src;
    // A load function is attached although the parameter is write-only. The load count of 0 then
    // shows that the mode is checked before the callback is reached.
    ParamPtr w = make_param("w-only", PARAM_MODE_W, PARAM_TYPE_INTEGER);
    attach_memory(w.get(), &src);
    EXPECT_EQ(param_load(w.get(), nullptr), PARAM_ERR_WRONG_MODE);
    EXPECT_TRUE(log.has(LOG_ERR, "param_load: Parameter 'w-only' is write-only"));
    EXPECT_EQ(src.loads, 0);

    ParamPtr none = make_param("no-load", PARAM_MODE_R, PARAM_TYPE_INTEGER);
    // A missing load function counts as an invalid argument. The write functions answer a missing
    // store with PARAM_ERR_WRONG_MODE instead, so callers cannot treat the two alike.
    EXPECT_EQ(param_load(none.get(), nullptr), PARAM_ERR_INVALID_ARG);
    EXPECT_TRUE(log.has(LOG_ERR, "param_load: Parameter 'no-load' has no load function"));

    ParamPtr p = make_param("outlet-temperature", PARAM_MODE_R, PARAM_TYPE_TEMPERATURE);
    attach_memory(p.get(), &src);
    // The error of the load callback is passed on unchanged, and a parameter that has never loaded
    // successfully stays marked as not loaded.
    src.load_result = PARAM_ERR_BIC;
    EXPECT_EQ(param_load(p.get(), nullptr), PARAM_ERR_BIC);
    EXPECT_FALSE(p->loaded);
    src.load_result = PARAM_ERR_NONE;
    // 71.25 has an exact binary form, so the value can be compared with plain equality after the
    // load.
    src.float_value = 71.25f;
    EXPECT_EQ(param_load(p.get(), nullptr), PARAM_ERR_NONE);
    EXPECT_TRUE(p->loaded);
    EXPECT_EQ(p->float_value, 71.25f);
    EXPECT_EQ(p->last_update, nullptr);  // loads do not stamp the time

    // A failed load afterwards keeps the value and the loaded flag.
    src.load_result = PARAM_ERR_BIC;
    // The source now offers a different number, so a failed load that copied it anyway would be
    // noticed.
    src.float_value = 1.0f;
    EXPECT_EQ(param_load(p.get(), nullptr), PARAM_ERR_BIC);
    EXPECT_TRUE(p->loaded);
    EXPECT_EQ(p->float_value, 71.25f);
}

TEST(ParamLoad, NonFiniteFloatBecomesZero) {
    // NaN and both infinities are what a float can hold without being a usable number. The load
    // still succeeds and marks the parameter as loaded, so the warning is the only sign that the 0
    // was not the value delivered.
    const float bad[] = {NAN, INFINITY, -INFINITY};
    for (float value : bad) {
        // The capture is created anew for each value, so the count of one warning applies to that
        // value alone.
        LogCapture log;
        MemorySource src;
        src.float_value = value;
        ParamPtr p = make_param("flue", PARAM_MODE_R, PARAM_TYPE_TEMPERATURE);
        attach_memory(p.get(), &src);
        EXPECT_EQ(param_load(p.get(), nullptr), PARAM_ERR_NONE);
        EXPECT_EQ(p->float_value, 0.0f);
        EXPECT_TRUE(p->loaded);
        int warnings = 0;
        for (const auto &line : log.lines()) {
            // The text of a NaN or an infinity depends on how it is formatted, so only the start
            // of the message and the part after the value are matched. Calling rfind with position
            // 0 tests for a prefix.
            warnings += line.first == LOG_WARNING &&
                        line.second.rfind("param_load: Non-numeric value ", 0) == 0 &&
                        line.second.find(" loaded for 'flue'") != std::string::npos;
        }
        EXPECT_EQ(warnings, 1) << value;
    }
}

/* ---- Read ---------------------------------------------------------------- */

// Runs one of the four reads on a parameter; the result and the value read
// as text ("untouched" when the out value kept its sentinel).
std::pair<param_error_t, std::string> read_as(param_t *p, VALUE_TYPE as) {
    // Each case presets the out value with something the test parameters do not hold, or for a
    // bool judges it by the return code. An error that still wrote to the caller's variable can
    // then be told from one that left it alone.
    switch (as) {
        case VALUE_TYPE_INTEGER: {
            int32_t v = -777;
            param_error_t rc = param_read_int(p, &v);
            return {rc, v == -777 ? "untouched" : std::to_string(v)};
        }
        case VALUE_TYPE_FLOAT: {
            float v = -777.0f;
            param_error_t rc = param_read_float(p, &v);
            return {rc, v == -777.0f ? "untouched" : std::to_string(v)};
        }
        case VALUE_TYPE_BOOLEAN: {
            // A bool has no spare value to serve as a sentinel, so the return code decides how it
            // is read: after an error, true means untouched and false means changed; after success
            // it is simply the value.
            bool v = true;
            param_error_t rc = param_read_bool(p, &v);
            return {rc,
                    rc != PARAM_ERR_NONE ? (v ? "untouched" : "changed") : (v ? "true" : "false")};
        }
        default: {
            // The address is only compared, never followed. NULL would not do as a sentinel here,
            // because NULL is a valid result of a successful string read.
            char *v = reinterpret_cast<char *>(0x1);
            param_error_t rc = param_read_string(p, &v);
            if (v == reinterpret_cast<char *>(0x1)) {
                return {rc, "untouched"};
            }
            return {rc, take_text(v)};
        }
    }
}

TEST(ParamRead, TypeModeAndLoadedRules) {
    // One read attempt: the parameter's type, mode and loaded flag, the read function to use, and
    // the expected result. A NULL log means that the log is not checked for that row.
    struct Row {
        PARAM_TYPE type;
        PARAM_MODE mode;
        bool loaded;
        VALUE_TYPE read_as;
        param_error_t rc;
        const char *value;
        const char *log;
    };
    // The rows cover success for the four value types, then a wrong type, a missing value and a
    // write-only mode. Each failing row breaks just one rule, for instance the write-only rows are
    // loaded and read with the right type, so the error code points to a single check.
    const Row rows[] = {
        {PARAM_TYPE_INTEGER, PARAM_MODE_R, true, VALUE_TYPE_INTEGER, PARAM_ERR_NONE, "42", nullptr},
        {PARAM_TYPE_PERCENT, PARAM_MODE_RW, true, VALUE_TYPE_FLOAT, PARAM_ERR_NONE, "55.500000",
         nullptr},
        {PARAM_TYPE_VALVE, PARAM_MODE_R, true, VALUE_TYPE_BOOLEAN, PARAM_ERR_NONE, "true", nullptr},
        {PARAM_TYPE_DATE, PARAM_MODE_R, true, VALUE_TYPE_STRING, PARAM_ERR_NONE, "2024-05-06",
         nullptr},
        {PARAM_TYPE_INTEGER, PARAM_MODE_R, true, VALUE_TYPE_FLOAT, PARAM_ERR_WRONG_TYPE,
         "untouched", "param_read_float: Parameter 'p' does not have the correct type"},
        {PARAM_TYPE_TEXT, PARAM_MODE_R, true, VALUE_TYPE_INTEGER, PARAM_ERR_WRONG_TYPE, "untouched",
         "param_read_int: Parameter 'p' does not have the correct type"},
        {PARAM_TYPE_LED, PARAM_MODE_R, true, VALUE_TYPE_STRING, PARAM_ERR_WRONG_TYPE, "untouched",
         "param_read_string: Parameter 'p' does not have the correct type"},
        {PARAM_TYPE_FLOAT, PARAM_MODE_R, true, VALUE_TYPE_BOOLEAN, PARAM_ERR_WRONG_TYPE,
         "untouched", "param_read_bool: Parameter 'p' does not have the correct type"},
        {PARAM_TYPE_RESISTANCE, PARAM_MODE_R, false, VALUE_TYPE_FLOAT, PARAM_ERR_NOT_LOADED,
         "untouched",
         "param_read_float: Attempted to read from parameter 'p' without loaded value"},
        {PARAM_TYPE_TEXT, PARAM_MODE_RW, false, VALUE_TYPE_STRING, PARAM_ERR_NOT_LOADED,
         "untouched",
         "param_read_string: Attempted to read from parameter 'p' without loaded value"},
        {PARAM_TYPE_INTEGER, PARAM_MODE_W, true, VALUE_TYPE_INTEGER, PARAM_ERR_WRONG_MODE,
         "untouched", "param_read_int: param 'p' is write-only"},
        {PARAM_TYPE_SWITCH, PARAM_MODE_W, true, VALUE_TYPE_BOOLEAN, PARAM_ERR_WRONG_MODE,
         "untouched", "param_read_bool: param 'p' is write-only"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(param_get_type_name(row.type)) + " read as " +
                     param_get_value_type_name(row.read_as));
        LogCapture log;
        ParamPtr p = make_param("p", row.mode, row.type);
        // All four value fields are filled whatever the type is, so a read that took the wrong
        // field would return a recognisably different value. The float 55.5 appears as 55.500000
        // because std::to_string prints six decimals.
        p->int_value = 42;
        p->float_value = 55.5f;
        p->bool_value = true;
        p->string_value = strdup("2024-05-06");
        p->loaded = row.loaded;
        auto result = read_as(p.get(), row.read_as);
        EXPECT_EQ(result.first, row.rc);
        EXPECT_EQ(result.second, row.value);
        if (row.log != nullptr) {
            EXPECT_TRUE(log.has(LOG_DEBUG, row.log));
        }
    }
    LogCapture log;
    int32_t v = 0;
    EXPECT_EQ(param_read_int(nullptr, &v), PARAM_ERR_INVALID_ARG);
    EXPECT_TRUE(log.has(LOG_DEBUG, "param_read_int: NULL param"));
}

TEST(ParamRead, StringReadIsAnIndependentCopyOrNull) {
    ParamPtr p = make_param("name", PARAM_MODE_R, PARAM_TYPE_TEXT);
    p->loaded = true;
    // The pointer starts out non-NULL, so finding NULL after the call shows that the read wrote
    // it. A loaded parameter without text is a success with a NULL result, not an error.
    char *out = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(param_read_string(p.get(), &out), PARAM_ERR_NONE);
    EXPECT_EQ(out, nullptr);
    p->string_value = strdup("Boiler 1");
    ASSERT_EQ(param_read_string(p.get(), &out), PARAM_ERR_NONE);
    EXPECT_STREQ(out, "Boiler 1");
    // The address must differ from the parameter's own text. The copy stays valid when a later
    // load or write replaces that text, and the caller has to free it.
    EXPECT_NE(out, p->string_value);
    free(out);
}

/* ---- Write --------------------------------------------------------------- */

// Writes `text` through the write function of the value type.
param_error_t write_as(param_t *p, VALUE_TYPE as, const char *text) {
    // Lets the table in the next test hold the values of every kind as text. For a bool only the
    // exact word true counts as true, and anything without a case of its own is written as a
    // string.
    switch (as) {
        case VALUE_TYPE_INTEGER:
            return param_write_int(p, nullptr, atoi(text));
        case VALUE_TYPE_FLOAT:
            return param_write_float(p, nullptr, strtof(text, nullptr));
        case VALUE_TYPE_BOOLEAN:
            return param_write_bool(p, nullptr, strcmp(text, "true") == 0);
        default:
            return param_write_string(p, nullptr, text);
    }
}

TEST(ParamWrite, ModeTypeAndStoreRules) {
    struct Row {
        PARAM_TYPE type;
        PARAM_MODE mode;
        bool has_store;
        VALUE_TYPE write_as;
        const char *value;
        param_error_t rc;
        int stores;
        const char *log;  // debug line (or error line for a missing store)
    };
    // The first four rows succeed, two of them on write-only parameters. The others fail before
    // the store is reached, so their store count is 0. The read-only rows do have a store
    // function, which leaves the mode as the only reason to refuse them.
    const Row rows[] = {
        {PARAM_TYPE_INTEGER, PARAM_MODE_RW, true, VALUE_TYPE_INTEGER, "-12", PARAM_ERR_NONE, 1,
         "param_write_int: Writing parameter 'p' with value -12"},
        {PARAM_TYPE_TEMPERATURE, PARAM_MODE_RW, true, VALUE_TYPE_FLOAT, "21.456", PARAM_ERR_NONE, 1,
         "param_write_float: Writing parameter 'p' with value 21.46"},
        {PARAM_TYPE_SWITCH, PARAM_MODE_W, true, VALUE_TYPE_BOOLEAN, "true", PARAM_ERR_NONE, 1,
         "param_write_bool: Writing parameter 'p' with value true"},
        {PARAM_TYPE_TEXT, PARAM_MODE_W, true, VALUE_TYPE_STRING, "Boiler", PARAM_ERR_NONE, 1,
         "param_write_string: Writing parameter 'p' with value 'Boiler'"},
        {PARAM_TYPE_INTEGER, PARAM_MODE_R, true, VALUE_TYPE_INTEGER, "5", PARAM_ERR_WRONG_MODE, 0,
         "param_write_int: Attempt to write read-only parameter 'p'"},
        {PARAM_TYPE_TEXT, PARAM_MODE_R, true, VALUE_TYPE_STRING, "x", PARAM_ERR_WRONG_MODE, 0,
         "param_write_string: Attempt to write read-only parameter 'p'"},
        {PARAM_TYPE_FLOAT, PARAM_MODE_RW, true, VALUE_TYPE_INTEGER, "5", PARAM_ERR_WRONG_TYPE, 0,
         "param_write_int: Parameter 'p' does not have the correct type"},
        {PARAM_TYPE_TIME, PARAM_MODE_RW, true, VALUE_TYPE_BOOLEAN, "true", PARAM_ERR_WRONG_TYPE, 0,
         "param_write_bool: Parameter 'p' does not have the correct type"},
        {PARAM_TYPE_INTEGER, PARAM_MODE_RW, false, VALUE_TYPE_INTEGER, "5", PARAM_ERR_WRONG_MODE, 0,
         "param_write_int: Parameter 'p' has no store function"},
        {PARAM_TYPE_DATE, PARAM_MODE_W, false, VALUE_TYPE_STRING, "x", PARAM_ERR_WRONG_MODE, 0,
         "param_write_string: Parameter 'p' has no store function"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.log);
        LogCapture log;
        MemorySource src;
        ParamPtr p = make_param("p", row.mode, row.type);
        // The source is attached in every row, and the last argument decides whether the parameter
        // gets its store function.
        attach_memory(p.get(), &src, row.has_store);
        EXPECT_EQ(write_as(p.get(), row.write_as, row.value), row.rc);
        EXPECT_EQ(src.stores, row.stores);
        // A refusal for a wrong mode or type is logged at debug level, as is the write itself. A
        // missing store function is logged as an error, so has_store is enough to select the
        // level.
        EXPECT_TRUE(log.has(row.has_store ? LOG_DEBUG : LOG_ERR, row.log));
        // A fresh parameter has neither a loaded value nor a timestamp. A successful write
        // supplies both without a load beforehand, and a refused write supplies neither.
        EXPECT_EQ(p->loaded, row.rc == PARAM_ERR_NONE);
        EXPECT_EQ(p->last_update != nullptr, row.rc == PARAM_ERR_NONE);
        if (row.rc == PARAM_ERR_NONE) {
            EXPECT_TRUE(iso_string_is_valid(p->last_update)) << p->last_update;
        }
    }
    LogCapture log;
    EXPECT_EQ(param_write_bool(nullptr, nullptr, true), PARAM_ERR_INVALID_ARG);
    EXPECT_TRUE(log.has(LOG_DEBUG, "param_write_bool: NULL param"));
}

TEST(ParamWrite, SuccessSetsValueLoadedAndTimeFailureChangesNothing) {
    MemorySource src;
    ParamPtr p = make_param("sh-setpoint", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, "F");
    attach_memory(p.get(), &src);

    EXPECT_EQ(param_write_float(p.get(), nullptr, 60.5f), PARAM_ERR_NONE);
    // The source keeps what it was given as text, so the expected side is built with
    // std::to_string as well.
    EXPECT_EQ(src.stored, std::to_string(60.5f));
    EXPECT_EQ(p->float_value, 60.5f);
    EXPECT_TRUE(p->loaded);
    ASSERT_NE(p->last_update, nullptr);
    // The text is copied because a write may replace last_update, after which the old pointer
    // could no longer be compared.
    std::string first_update = p->last_update;

    src.store_result = PARAM_ERR_BIC;
    EXPECT_EQ(param_write_float(p.get(), nullptr, 70.0f), PARAM_ERR_BIC);
    // The second store was really attempted and then failed. The record must keep 60.5 and its old
    // timestamp, so that it goes on describing the last value that was stored.
    EXPECT_EQ(src.stores, 2);
    EXPECT_EQ(p->float_value, 60.5f);
    ASSERT_NE(p->last_update, nullptr);
    EXPECT_EQ(first_update, p->last_update);

    // The failed write leaves the loaded flag set too, so reading still gives the last good value.
    float read = 0;
    EXPECT_EQ(param_read_float(p.get(), &read), PARAM_ERR_NONE);
    EXPECT_EQ(read, 60.5f);
}

// A store that takes at most 50 (false for a switch) and says so; the
// source's store_result still decides the outcome.
param_error_t clamping_store(param_t *param, device_t *device, const void *value) {
    // The full value is passed on first, so the source remembers what was asked for while the
    // record receives what was applied. The report is made even when rc is an error, which lets a
    // test check that a report from a failed store is dropped.
    param_error_t rc = memory_store(param, device, value);
    // The value type tells what the untyped pointer refers to: an int32_t, a float or a bool. Text
    // has no case here and would be treated as a bool, so this store suits numeric and switch
    // parameters only.
    switch (param_get_value_type(param)) {
        case VALUE_TYPE_INTEGER: {
            // The reported value is a local variable that ends with its case, so
            // param_store_applied has to take it over during the call.
            int32_t v = std::min<int32_t>(*static_cast<const int32_t *>(value), 50);
            param_store_applied(param, &v);
            break;
        }
        case VALUE_TYPE_FLOAT: {
            float v = std::min(*static_cast<const float *>(value), 50.0f);
            param_store_applied(param, &v);
            break;
        }
        default: {
            bool v = false;
            param_store_applied(param, &v);
            break;
        }
    }
    return rc;
}

TEST(ParamWrite, StoreReportsTheValueItApplied) {
    MemorySource src;
    ParamPtr f = make_param("f", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE);
    attach_memory(f.get(), &src);
    f->store = clamping_store;
    // A write of 95 reaches the source as 95, but the record ends up with the reported 50. The
    // next write of 20.5 is below the limit and is kept as it is.
    EXPECT_EQ(param_write_float(f.get(), nullptr, 95.0f), PARAM_ERR_NONE);
    EXPECT_EQ(src.stored, std::to_string(95.0f));
    EXPECT_EQ(f->float_value, 50.0f);
    EXPECT_EQ(param_write_float(f.get(), nullptr, 20.5f), PARAM_ERR_NONE);
    EXPECT_EQ(f->float_value, 20.5f);
    // A failed store records nothing, whatever it reported.
    src.store_result = PARAM_ERR_BIC;
    // If the failed write were recorded, the record would hold 50, the report for 99, or 99
    // itself. It stays at 20.5.
    EXPECT_EQ(param_write_float(f.get(), nullptr, 99.0f), PARAM_ERR_BIC);
    EXPECT_EQ(f->float_value, 20.5f);
    // A report does not outlive its store: the next store without one
    // records the caller's value.
    src.store_result = PARAM_ERR_NONE;
    EXPECT_EQ(param_write_float(f.get(), nullptr, 70.0f), PARAM_ERR_NONE);
    EXPECT_EQ(f->float_value, 50.0f);
    // The two writes of 70 differ only in the store function. The first records the reported 50,
    // and the second must record 70, which would come out as 50 if the earlier report were still
    // pending.
    f->store = memory_store;
    EXPECT_EQ(param_write_float(f.get(), nullptr, 70.0f), PARAM_ERR_NONE);
    EXPECT_EQ(f->float_value, 70.0f);

    // Integer and switch writes each have their own code path, so the report is checked for them
    // as well: 80 becomes 50, and true becomes false.
    MemorySource isrc;
    ParamPtr i = make_param("i", PARAM_MODE_RW, PARAM_TYPE_INTEGER);
    attach_memory(i.get(), &isrc);
    i->store = clamping_store;
    EXPECT_EQ(param_write_int(i.get(), nullptr, 80), PARAM_ERR_NONE);
    EXPECT_EQ(i->int_value, 50);

    MemorySource bsrc;
    ParamPtr b = make_param("b", PARAM_MODE_RW, PARAM_TYPE_SWITCH);
    attach_memory(b.get(), &bsrc);
    b->store = clamping_store;
    EXPECT_EQ(param_write_bool(b.get(), nullptr, true), PARAM_ERR_NONE);
    EXPECT_FALSE(b->bool_value);
    float read = 0;
    EXPECT_EQ(param_read_float(f.get(), &read), PARAM_ERR_NONE);
    EXPECT_EQ(read, 70.0f);
}

TEST(ParamWrite, TextStoreThatLeavesNoTextFails) {
    LogCapture log;
    MemorySource src;
    // The store now succeeds without leaving a text in the record. For text parameters the store
    // itself is expected to set string_value, so the write function takes a missing text as a
    // failed allocation.
    src.store_keeps_text = false;
    ParamPtr p = make_param("bas-name", PARAM_MODE_RW, PARAM_TYPE_TEXT);
    attach_memory(p.get(), &src);
    EXPECT_EQ(param_write_string(p.get(), nullptr, "Boiler"), PARAM_ERR_OOM);
    EXPECT_TRUE(log.has(LOG_ERR,
                        "param_write_string: Could not allocate param->stringValue for parameter "
                        "'bas-name'"));
    EXPECT_FALSE(p->loaded);
    EXPECT_EQ(p->last_update, nullptr);

    src.store_keeps_text = true;
    EXPECT_EQ(param_write_string(p.get(), nullptr, "Boiler"), PARAM_ERR_NONE);
    EXPECT_STREQ(p->string_value, "Boiler");
    EXPECT_TRUE(p->loaded);
    // A NULL text reaches the store, which decides what it means.
    EXPECT_EQ(param_write_string(p.get(), nullptr, nullptr), PARAM_ERR_NONE);
    // The source marks a NULL with this text, which keeps it apart from an empty string. The
    // record ends up with an empty string, so the check for a missing text passes.
    EXPECT_EQ(src.stored, "<NULL>");
    EXPECT_STREQ(p->string_value, "");
}

/* ---- Batch push ------------------------------------------------------------ */

param_error_t encode_fixed_0304(const param_t *, param_value_t, uint16_t *out) {
    *out = 0x0304;
    // The fixed result makes the encoded bytes independent of the parameter's value. Its two bytes
    // differ, so their order shows in the output.
    return PARAM_ERR_NONE;
}

// Stands for an encoder that cannot translate the value. It leaves the output alone, so the caller
// must go by the return code.
param_error_t encode_failing(const param_t *, param_value_t, uint16_t *) {
    return PARAM_ERR_LOOKUP;
}

// Fixture for the batch encoding. Parameters are owned by the list, set list items by items_, and
// the last encoded buffer by bytes_; teardown releases all three.
class BatchPushTest : public ::testing::Test {
  protected:
    void TearDown() override {
        param_list_free(&list_);
        // The items are freed by hand because their array lives in a vector, while set_list_free
        // is for an array that was itself allocated on the heap.
        for (param_value_model_t *item : items_) {
            free(item->name);
            // The value type decides whether the value holds a pointer at all, so it must be
            // looked at before anything is freed.
            if (item->value_type == VALUE_TYPE_STRING) {
                free(item->value.string_value);
            }
            free(item);
        }
        free(bytes_);
    }
    // Marks the parameter as loaded by default, since the encoding refuses values that were not
    // loaded. The caller sets the value itself through the returned pointer, which is valid as
    // long as the list holds the record.
    param_t *add(const char *name, PARAM_TYPE type, uint16_t id, param_encode_fn_t encode,
                 bool loaded = true, PARAM_MODE mode = PARAM_MODE_RW) {
        param_t *p = nullptr;
        EXPECT_EQ(param_create(name, mode, type, nullptr, &p), PARAM_ERR_NONE);
        p->batch_push_id = id;
        p->encode = encode;
        p->loaded = loaded;
        EXPECT_EQ(param_list_add(&list_, p), PARAM_ERR_NONE);
        return p;
    }
    // The set list of the given names (values are irrelevant to the encoding).
    param_value_model_t **set_list(const std::vector<std::string> &names) {
        // Only the array is reused. Items of earlier calls stay in items_ until teardown, but an
        // array pointer returned before must not be used any more.
        set_list_.clear();
        for (const std::string &name : names) {
            auto *item = static_cast<param_value_model_t *>(calloc(1, sizeof(param_value_model_t)));
            item->name = strdup(name.c_str());
            item->value_type = VALUE_TYPE_INTEGER;
            items_.push_back(item);
            set_list_.push_back(item);
        }
        // The encoding gets no length, so the NULL entry is what ends the list.
        set_list_.push_back(nullptr);
        return set_list_.data();
    }
    std::vector<uint8_t> encode(const std::vector<std::string> &names, int version,
                                param_error_t expected = PARAM_ERR_NONE) {
        // The result of the previous call is released first, which lets a test encode several
        // times. The buffer comes from the encoding function and belongs to the caller.
        free(bytes_);
        // The false pointer and length show whether the encoding sets its outputs. On an error,
        // and when there is nothing to send, it must replace them with NULL and 0.
        bytes_ = reinterpret_cast<uint8_t *>(0x1);
        length_ = 99;
        EXPECT_EQ(applied_props_encode(list_, set_list(names), &bytes_, &length_, version),
                  expected);
        if (bytes_ == nullptr) {
            EXPECT_EQ(length_, 0u);
            return {};
        }
        // The bytes are copied so that a test can keep and compare them after bytes_ has been
        // replaced.
        return std::vector<uint8_t>(bytes_, bytes_ + length_);
    }
    param_list_t list_ = param_list_init();
    std::vector<param_value_model_t *> items_;
    std::vector<param_value_model_t *> set_list_;
    uint8_t *bytes_ = nullptr;
    size_t length_ = 0;
};

TEST_F(BatchPushTest, OneItemInBothVersions) {
    add("sh-setpoint", PARAM_TYPE_INTEGER, 0x0102, encode_fixed_0304);
    // Both versions begin with a count byte. Version 2 sends the id as two bytes, low byte first,
    // so 0x0102 becomes 02 01, followed by the value 0x0304 as 04 03. Version 1 sends only the low
    // byte of the id, which makes 3 bytes per item instead of 4.
    EXPECT_EQ(encode({"sh-setpoint"}, 2), (std::vector<uint8_t>{0x01, 0x02, 0x01, 0x04, 0x03}));
    EXPECT_EQ(encode({"sh-setpoint"}, 1), (std::vector<uint8_t>{0x01, 0x02, 0x04, 0x03}));
}

TEST_F(BatchPushTest, SeveralItemsInSetListOrderSkippingThoseWithoutIdOrEncoder) {
    param_t *temp = add("sh-setpoint", PARAM_TYPE_TEMPERATURE, 0x0A0B, encode_temp_F);
    // The parameter holds Celsius and the encoder converts it: 20 * 9 / 5 + 32 = 68.
    temp->float_value = 20.0f;  // 68 F
    param_t *count = add("max-count", PARAM_TYPE_INTEGER, 0x0304, encode_direct);
    count->int_value = 0x1234;
    param_t *on = add("pump", PARAM_TYPE_SWITCH, 0x00FF, encode_direct);
    on->bool_value = true;
    add("no-id", PARAM_TYPE_INTEGER, 0, encode_direct);
    add("no-encoder", PARAM_TYPE_INTEGER, 0x0505, nullptr);

    // The set list is ordered differently from the parameter list, where sh-setpoint was added
    // first, so the output shows which order counts. Of the six names three are skipped without an
    // error: one has no id, one has no encoder and one is not in the list.
    std::vector<std::string> names = {"pump",         "no-id",      "max-count",
                                      "unknown-name", "no-encoder", "sh-setpoint"};
    // The count byte covers only the items that were encoded, not the names given. The size is 1 +
    // 3 * 4 = 13 bytes here and 1 + 3 * 3 = 10 in version 1.
    EXPECT_EQ(encode(names, 2), (std::vector<uint8_t>{3,                        //
                                                      0xFF, 0x00, 0x01, 0x00,   // pump
                                                      0x04, 0x03, 0x34, 0x12,   // max-count
                                                      0x0B, 0x0A, 68, 0x00}));  // sh-setpoint
    EXPECT_EQ(encode(names, 1), (std::vector<uint8_t>{3,                        //
                                                      0xFF, 0x01, 0x00,         //
                                                      0x04, 0x34, 0x12,         //
                                                      0x0B, 68, 0x00}));        //
}

TEST_F(BatchPushTest, NothingToEncodeGivesNoBytes) {
    add("no-id", PARAM_TYPE_INTEGER, 0, encode_direct);
    // An empty batch is a success with no buffer, not a buffer holding a count of 0. The same goes
    // for a set list whose names are all skipped and for a NULL set list, so callers must check
    // for NULL before sending.
    EXPECT_TRUE(encode({}, 2).empty());
    EXPECT_EQ(bytes_, nullptr);
    EXPECT_TRUE(encode({"no-id", "missing"}, 1).empty());
    EXPECT_EQ(bytes_, nullptr);
    bytes_ = reinterpret_cast<uint8_t *>(0x1);
    EXPECT_EQ(applied_props_encode(list_, nullptr, &bytes_, &length_, 2), PARAM_ERR_NONE);
    EXPECT_EQ(bytes_, nullptr);
    EXPECT_EQ(length_, 0u);
}

TEST_F(BatchPushTest, AnyFailedItemDiscardsTheWholeEncoding) {
    // One parameter that cannot be encoded, with the error that its own defect should produce.
    struct Row {
        const char *name;
        PARAM_TYPE type;
        PARAM_MODE mode;
        bool loaded;
        param_encode_fn_t encode;
        param_error_t rc;
    };
    const Row rows[] = {
        {"not-loaded", PARAM_TYPE_INTEGER, PARAM_MODE_RW, false, encode_direct,
         PARAM_ERR_NOT_LOADED},
        {"write-only", PARAM_TYPE_INTEGER, PARAM_MODE_W, true, encode_direct, PARAM_ERR_WRONG_MODE},
        {"bad-encoder", PARAM_TYPE_TEXT, PARAM_MODE_RW, true, encode_failing, PARAM_ERR_LOOKUP},
        {"too-big", PARAM_TYPE_INTEGER, PARAM_MODE_RW, true, encode_scale_0_01,
         PARAM_ERR_OUT_OF_RANGE},
    };
    // This item comes first in each batch and encodes properly, so a partial result already exists
    // when the second item fails. None of it may reach the caller.
    param_t *good = add("good", PARAM_TYPE_INTEGER, 1, encode_direct);
    good->int_value = 7;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        // The parameters pile up in the list and share id 2. That only causes warnings, and each
        // batch names just the good one and the current row.
        param_t *p = add(row.name, row.type, 2, row.encode, row.loaded, row.mode);
        // At a scale of 0.01 the value 1000 becomes 1000 / 0.01 = 100000, which is more than the
        // 65535 a uint16_t can hold. The other rows fail for reasons that do not depend on the
        // value.
        p->int_value = 1000;
        EXPECT_TRUE(encode({"good", row.name}, 2, row.rc).empty());
        EXPECT_EQ(bytes_, nullptr);
        EXPECT_TRUE(log.has(LOG_ERR, std::string("applied_props_encode: Could not encode value "
                                                 "for parameter '") +
                                         row.name + "'"));
    }
}

TEST_F(BatchPushTest, MoreThan255ItemsFailInsteadOfWrappingTheCount) {
    std::vector<std::string> names;
    for (int i = 0; i < 256; i++) {
        std::string name = "p" + std::to_string(i);
        // Ids start at 1 because an id of 0 would leave the parameter out of the batch, and then
        // fewer than 256 items would be counted.
        add(name.c_str(), PARAM_TYPE_INTEGER, (uint16_t)(i + 1), encode_direct)->int_value = i;
        names.push_back(name);
    }
    {
        LogCapture log;
        // The count is a single byte, so 256 items would be announced as 0. The whole batch is
        // refused instead of being cut short or sent with a wrong count.
        EXPECT_TRUE(encode(names, 2, PARAM_ERR_OUT_OF_RANGE).empty());
        EXPECT_TRUE(log.has(LOG_ERR, "applied_props_encode: More than 255 parameters in batch"));
    }
    names.pop_back();  // 255 items fit
    std::vector<uint8_t> bytes = encode(names, 1);
    // Each version 1 item takes 3 bytes, one for the id and two for the value, after the count
    // byte: 3 * 255 + 1 = 766. Item n therefore starts at 3 * n + 1, which is 763 for the last
    // one.
    ASSERT_EQ(bytes.size(), 3u * 255 + 1);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[3 * 254 + 1], 255);  // id of p254
    EXPECT_EQ(bytes[3 * 254 + 2], 254);  // its value
}

TEST_F(BatchPushTest, StringValuesReachTheEncoder) {
    static const string_lookup_t table[] = {{3, "Normal"}, {9, "Always On"}};
    // The lookup needs a table and its length, which the encoder signature has no room for. A
    // small wrapper supplies them, and the table has to be static because a local struct cannot
    // use the automatic variables of the function around it.
    struct Wrap {
        static param_error_t encode(const param_t *p, param_value_t v, uint16_t *out) {
            return encode_custom_string_lookup(p, v, table, 2, out);
        }
    };
    param_t *mode = add("pump-mode", PARAM_TYPE_TEXT, 0x0201, Wrap::encode);
    // The text differs from the table entry in its capitals and still gives 9, so table texts
    // match without regard to case, whereas parameter names must match exactly.
    mode->string_value = strdup("always on");
    EXPECT_EQ(encode({"pump-mode"}, 2), (std::vector<uint8_t>{1, 0x01, 0x02, 9, 0}));
}

TEST_F(BatchPushTest, RejectsUnknownVersionAndMissingOutputs) {
    add("a", PARAM_TYPE_INTEGER, 1, encode_direct);
    // Only versions 1 and 2 have a layout. For another version the outputs are still cleared,
    // which the helper checks through the empty result.
    EXPECT_TRUE(encode({"a"}, 3, PARAM_ERR_INVALID_ARG).empty());
    size_t length = 0;
    EXPECT_EQ(applied_props_encode(list_, set_list({"a"}), nullptr, &length, 2),
              PARAM_ERR_INVALID_ARG);
}

TEST(SetList, FreesItemsAndTheirTexts) {
    // Run under the address sanitizer, a missed free shows as a leak.
    auto **list = static_cast<param_value_model_t **>(calloc(3, sizeof(param_value_model_t *)));
    // The array has room for three entries and only two are filled, so the zeroed third one serves
    // as the end marker.
    list[0] = static_cast<param_value_model_t *>(calloc(1, sizeof(param_value_model_t)));
    list[0]->name = strdup("bas-name");
    list[0]->value_type = VALUE_TYPE_STRING;
    list[0]->value.string_value = strdup("Boiler");
    list[1] = static_cast<param_value_model_t *>(calloc(1, sizeof(param_value_model_t)));
    list[1]->name = strdup("sh-setpoint");
    list[1]->value_type = VALUE_TYPE_FLOAT;
    // The float shares its storage with the text pointer. Only the value type keeps set_list_free
    // from treating these bits as an address.
    list[1]->value.float_value = 1.0e30f;  // its bits are no pointer to free
    set_list_free(list);
    set_list_free(nullptr);
}

/* ---- Concurrency ----------------------------------------------------------- */

// Loads, writes, JSON, pretty prints and reads of the same parameters from
// several threads; the sanitizer builds turn any unguarded access into a
// failure.
TEST(ParamConcurrency, LoadsWritesAndJsonOnSharedParameters) {
    // Each parameter has its own source, so the counters checked at the end belong to a single
    // parameter.
    MemorySource text_src;
    text_src.string_value = "loaded text";
    MemorySource temp_src;
    temp_src.float_value = 71.25f;
    ParamPtr text = make_param("bas-name", PARAM_MODE_RW, PARAM_TYPE_TEXT);
    ParamPtr temp = make_param("sh-setpoint", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, "F");
    attach_memory(text.get(), &text_src);
    attach_memory(temp.get(), &temp_src);

    // Loaded once first, so every reader sees a value.
    ASSERT_EQ(param_load(text.get(), nullptr), PARAM_ERR_NONE);
    ASSERT_EQ(param_load(temp.get(), nullptr), PARAM_ERR_NONE);

    // The worker threads only count failures, and the main thread checks the total once. The
    // counter is atomic because all four workers may add to it at the same moment.
    std::atomic<int> failures{0};
    auto check = [&failures](bool ok) {
        if (!ok) {
            failures++;
        }
    };
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    // The loading thread and the writing thread replace the same text and number again and again,
    // so the readers keep meeting values that are about to be released or overwritten.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; i++) {
            check(param_load(text.get(), nullptr) == PARAM_ERR_NONE);
            check(param_load(temp.get(), nullptr) == PARAM_ERR_NONE);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; i++) {
            std::string value = "written " + std::to_string(i);
            check(param_write_string(text.get(), nullptr, value.c_str()) == PARAM_ERR_NONE);
            check(param_write_float(temp.get(), nullptr, (float)i) == PARAM_ERR_NONE);
        }
    });
    // With two readers, reads also overlap each other and not only the loads and writes.
    for (int t = 0; t < 2; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                char *json = param_to_json(text.get());
                // The opening quote after the colon shows that the value was printed as a text.
                // The parameter was loaded before the threads started, so a missing value would
                // mean that a reader saw a half-finished update.
                check(json != nullptr && strstr(json, "\"value\":\"") != nullptr);
                free(json);
                json = param_to_json(temp.get());
                check(json != nullptr);
                free(json);
                char *pretty = param_pretty_print(text.get());
                check(pretty != nullptr);
                free(pretty);
                // Starting from NaN makes an unset result fail the isfinite test. Valid results
                // are 71.25 from a load or a whole number from 0 to 299 from a write.
                float f = NAN;
                check(param_read_float(temp.get(), &f) == PARAM_ERR_NONE && isfinite(f));
                char *s = nullptr;
                check(param_read_string(text.get(), &s) == PARAM_ERR_NONE && s != nullptr);
                // The copy belongs to this thread, so it can be used and freed without holding the
                // parameter's lock.
                free(s);
            }
        });
    }
    // The threads work on local variables by reference, so they have to end before the function
    // does. Joining also makes the counters below final.
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(text_src.stores, kRounds);
    // The initial load before the threads started adds one to the 300 loads of the loading thread.
    EXPECT_EQ(temp_src.loads, kRounds + 1);
}

}  // namespace
