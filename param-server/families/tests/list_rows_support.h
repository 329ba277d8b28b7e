// Shared pieces of the families' list-row tests: a row of expectations typed
// from the controller documentation's list tables (key, mode, type, units,
// register field, batch-push id, encoder, and the value a seeded register
// map reads as), the checks of one row against a built list, register maps
// from seed pairs, and the writes the simulated controller logged.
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

// The loaded value of a parameter against its JSON text: numbers within a
// relative 1e-5 (single-precision values), anything else exactly.
inline void check_value(param_t *p, device_t *dev, const char *want) {
    ASSERT_EQ(param_load(p, dev), PARAM_ERR_NONE) << p->name;
    char *text = param_to_json(p);
    ASSERT_NE(text, nullptr) << p->name;
    json_error_t error;
    json_t *got_doc = json_loads(text, 0, &error);
    free(text);
    json_t *expected = json_loads(want, JSON_DECODE_ANY, &error);
    ASSERT_NE(expected, nullptr) << "bad expectation for " << p->name << ": " << want;
    json_t *got = json_object_get(got_doc, "value");
    char *shown = got != nullptr ? json_dumps(got, JSON_ENCODE_ANY) : nullptr;
    if (got != nullptr && json_is_number(got) && json_is_number(expected)) {
        double g = json_number_value(got), w = json_number_value(expected);
        EXPECT_LE(fabs(g - w), 1e-5 * fmax(1.0, fabs(w)))
            << p->name << ": " << shown << ", want " << want;
    } else {
        EXPECT_TRUE(got != nullptr && json_equal(got, expected))
            << p->name << ": " << (shown != nullptr ? shown : "no value") << ", want " << want;
    }
    free(shown);
    json_decref(expected);
    json_decref(got_doc);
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

// Writes (fc 6 and 16) as "REG=WORD" or "REG=WORD,WORD,..." in hex.
inline std::vector<std::string> writes(const std::vector<kestsim::Request> &log) {
    std::vector<std::string> out;
    for (const kestsim::Request &r : log) {
        if (r.function != 6 && r.function != 16) continue;
        char part[16];
        snprintf(part, sizeof part, "%04X=", r.address);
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

// A GoogleTest name from a description: every character that is not a
// letter or digit becomes '_'.
inline std::string case_name(const char *what) {
    std::string name;
    for (const char *p = what; *p; p++) name += isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

}  // namespace listrows
