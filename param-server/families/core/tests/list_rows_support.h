// Shared pieces of the families' list-row tests: a row of expectations typed
// from the controller documentation's list tables (key, mode, type, units,
// register field, batch-push id, encoder, and the value a seeded register
// map reads as), the checks of one row against a built list, the batch-push
// codes of text parameters, register maps from seed pairs, and the writes
// the simulated controller logged.
#pragma once

#include <gtest/gtest.h>
#include <jansson.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "param.h"
#include "sim_process.h"
#include "test_support.h"

namespace listrows {

// The encoder a row names: none, one by function, or one the tables leave
// unnamed (not checked).
struct Encoder {
    bool named;
    param_encode_fn_t fn;
};
constexpr Encoder no_encoder = {true, nullptr};
constexpr Encoder unnamed = {false, nullptr};
constexpr Encoder enc(param_encode_fn_t fn) { return {true, fn}; }

struct Row {
    const char *key;
    const char *mode;   // "r", "rw", "w"
    const char *type;   // the PARAM_TYPE name
    const char *units;  // nullptr: none
    uint32_t reg;       // the register field; 0: none
    uint16_t id;        // 0: not batch-pushed
    Encoder encoder;
    const char *value;  // the JSON value over the test's map; nullptr: not read
};

// The parameter of a row in the list, its attributes checked.
inline param_t *check_attributes(param_list_t list, const Row &row) {
    param_t *p = param_list_find(list, row.key);
    EXPECT_NE(p, nullptr) << row.key << " is not in the list";
    if (p == nullptr) return nullptr;
    EXPECT_STREQ(param_get_mode_name(p->mode), row.mode) << row.key;
    EXPECT_STREQ(param_get_type_name(p->type), row.type) << row.key;
    EXPECT_STREQ(p->units != nullptr ? p->units : "", row.units != nullptr ? row.units : "")
        << row.key;
    EXPECT_EQ(p->register_address, row.reg) << row.key;
    EXPECT_EQ(p->batch_push_id, row.id) << row.key;
    if (row.encoder.named) {
        EXPECT_EQ(p->encode, row.encoder.fn) << row.key;
    }
    return p;
}

// The loaded value of a parameter against a JSON text: a number against the
// integer or float value (floats within a relative 1e-5, as single
// precision keeps them), true or false against the boolean, a string
// against the text. The value fields, not the JSON text, whose reals carry
// four significant digits.
inline void check_value(param_t *p, device_t *dev, const char *want) {
    ASSERT_EQ(param_load(p, dev), PARAM_ERR_NONE) << p->name;
    json_error_t error;
    json_t *expected = json_loads(want, JSON_DECODE_ANY, &error);
    ASSERT_NE(expected, nullptr) << "bad expectation for " << p->name << ": " << want;
    switch (param_get_value_type(p)) {
        case VALUE_TYPE_INTEGER: {
            int32_t v = 0;
            EXPECT_EQ(param_read_int(p, &v), PARAM_ERR_NONE) << p->name;
            EXPECT_TRUE(json_is_integer(expected)) << p->name << ": want " << want;
            EXPECT_EQ(v, json_integer_value(expected)) << p->name;
            break;
        }
        case VALUE_TYPE_FLOAT: {
            float v = 0;
            EXPECT_EQ(param_read_float(p, &v), PARAM_ERR_NONE) << p->name;
            EXPECT_TRUE(json_is_number(expected)) << p->name << ": want " << want;
            double w = json_number_value(expected);
            EXPECT_LE(fabs(v - w), 1e-5 * fmax(1.0, fabs(w)))
                << p->name << ": " << v << ", want " << want;
            break;
        }
        case VALUE_TYPE_BOOLEAN: {
            bool v = false;
            EXPECT_EQ(param_read_bool(p, &v), PARAM_ERR_NONE) << p->name;
            EXPECT_TRUE(json_is_boolean(expected)) << p->name << ": want " << want;
            EXPECT_EQ(v, json_is_true(expected)) << p->name;
            break;
        }
        default: {
            char *v = nullptr;
            EXPECT_EQ(param_read_string(p, &v), PARAM_ERR_NONE) << p->name;
            EXPECT_TRUE(json_is_string(expected)) << p->name << ": want " << want;
            EXPECT_STREQ(v != nullptr ? v : "", json_string_value(expected)) << p->name;
            free(v);
            break;
        }
    }
    json_decref(expected);
}

// A register seed: register and value (negative values are 16-bit two's
// complement).
using Seed = std::pair<uint32_t, int32_t>;

inline std::string map_text(const std::vector<Seed> &seeds) {
    std::string text;
    char line[48];
    for (const Seed &s : seeds) {
        snprintf(line, sizeof line, "%u 0x%04X\n", s.first, (unsigned)(s.second & 0xFFFF));
        text += line;
    }
    return text;
}

// The seed of a register (the last one given wins, as in the map file).
inline uint16_t seed_of(const std::vector<Seed> &seeds, uint32_t reg) {
    uint16_t value = 0;
    bool found = false;
    for (const Seed &s : seeds) {
        if (s.first == reg) {
            value = (uint16_t)(s.second & 0xFFFF);
            found = true;
        }
    }
    EXPECT_TRUE(found) << "no seed for register " << reg;
    return value;
}

// Writes (fc 6 and 16) as "REG=WORD" or "REG=WORD,WORD,...", words in hex,
// registers in hex or, with decimal, in decimal.
inline std::vector<std::string> writes(const std::vector<kestsim::Request> &log,
                                       bool decimal = false) {
    std::vector<std::string> out;
    for (const kestsim::Request &r : log) {
        if (r.function != 6 && r.function != 16) continue;
        char part[16];
        snprintf(part, sizeof part, decimal ? "%u=" : "%04X=", r.address);
        std::string line = part;
        for (size_t i = 0; i < r.data.size(); i++) {
            snprintf(part, sizeof part, i == 0 ? "%04X" : ",%04X", r.data[i]);
            line += part;
        }
        if (r.reply != "ok") line += " " + r.reply;
        out.push_back(line);
    }
    return out;
}

// A text and the code the batch push gives it for one parameter (0xFFFF:
// the text is not in the parameter's table).
struct PushCase {
    const char *key;
    const char *text;
    uint16_t code;
};

// Each case's text through its parameter's encoder, as the batch push
// hands it the value.
inline void check_push_codes(param_list_t list, const std::vector<PushCase> &cases) {
    for (const PushCase &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " '" + c.text + "'");
        param_t *p = param_list_find(list, c.key);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->encode, nullptr);
        param_value_t value;
        value.string_value = c.text;
        uint16_t word = 0x5A5A;
        EXPECT_EQ(p->encode(p, value, &word), PARAM_ERR_NONE);
        EXPECT_EQ(word, c.code);
    }
}

using kest_test::operator<<;  // case rows print as their `what`

// One write of a parameter through its kind's store, and the frames it sends
// (rows print and name their tests by `what`, kest_test in test_support.h).
struct WriteCase {
    const char *what;
    const char *key;
    VALUE_TYPE type;
    double number;     // integer, float or boolean (not 0)
    const char *text;  // text values
    std::vector<std::string> frames;
};

inline param_error_t write_value(param_t *p, device_t *dev, const WriteCase &c) {
    switch (c.type) {
        case VALUE_TYPE_INTEGER:
            return param_write_int(p, dev, (int32_t)c.number);
        case VALUE_TYPE_FLOAT:
            return param_write_float(p, dev, (float)c.number);
        case VALUE_TYPE_BOOLEAN:
            return param_write_bool(p, dev, c.number != 0);
        default:
            return param_write_string(p, dev, c.text);
    }
}

}  // namespace listrows
