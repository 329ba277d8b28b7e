/*
 * param_kinds_test.cpp - the parameter kinds against real peers: a
 * simulated controller (bic-sim on a pseudo-terminal) behind a real link,
 * and a real SQLite file for the local-store kinds.
 *
 * Most behaviour is driven from one table of cases (kCases): each row
 * builds a parameter of one kind, puts register contents into the
 * simulator (or values into the store), loads it through param_load and
 * checks the value, is_unknown, the result and the log line; rows with a
 * store step then write a value through the model's write functions and
 * check the result, the register words that went out on the line (from
 * the simulator's request log) and the value read back afterwards.
 */
#include "param_kinds.h"

#include <gtest/gtest.h>
#include <math.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "set_list.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using kest_test::LogCapture;
using kest_test::TempDir;

/* ---- Values ---------------------------------------------------------------- */

struct Val {
    // The type tells which one of the fields below counts. Left at VALUE_TYPE_UNKNOWN, it makes
    // expect_value report a failure, so a case that loads successfully but was given no expected
    // value cannot pass unnoticed.
    VALUE_TYPE type = VALUE_TYPE_UNKNOWN;
    int32_t i = 0;
    float f = 0.0f;
    bool b = false;
    // Not owned: the cases pass string literals. A nullptr is a real expectation here, namely a
    // text parameter without a value.
    const char *s = nullptr;
};
// The four builders I, F, B and S set the type together with its matching field, so that a case
// row can say I(5) or S("On"). The other fields keep their defaults.
Val I(int32_t v) {
    Val x;
    x.type = VALUE_TYPE_INTEGER;
    x.i = v;
    return x;
}
Val F(float v) {
    Val x;
    x.type = VALUE_TYPE_FLOAT;
    x.f = v;
    return x;
}
Val B(bool v) {
    Val x;
    x.type = VALUE_TYPE_BOOLEAN;
    x.b = v;
    return x;
}
Val S(const char *v) {
    Val x;
    x.type = VALUE_TYPE_STRING;
    x.s = v;
    return x;
}

/* A write seen on the line: function 6 (one register) or 16 (a range). */
struct Write {
    int function;
    // The register address as it stands in the request. For function 16 it is the first one of the
    // range, and words holds the contents in ascending address order.
    uint16_t address;
    std::vector<uint16_t> words;
};
// Function 6 carries exactly one word, so the list has one element. Expected words are whole
// registers, even for kinds that own just one byte: the other half has to be spelled out too.
Write W6(uint16_t address, uint16_t word) { return {6, address, {word}}; }
Write W16(uint16_t address, std::vector<uint16_t> words) { return {16, address, words}; }

/* Registers 0x00..0x3F are read into the cache before each case; 0x5000 is
 * never loaded, so a kind over it fails its read. */
constexpr uint32_t kLoadedLast = 0x3F;
// The log lines expected further down spell this address as 0x5000, so changing the constant means
// changing those texts as well.
constexpr uint32_t kUncached = 0x5000;
// The link's answer time-out against the simulator, a bound for a busy
// machine: the simulator answers at once.
constexpr int kAnswerBoundMs = 2000;

using Maker = std::function<param_error_t(const char *name, param_t **out)>;

/* One row of the case table, built with chained setters. */
struct Case {
    // Used three times over: as the parameter's name, inside the expected log lines, and, with
    // dashes turned into underscores, as the name of the test. It must therefore be unique and
    // consist of letters, digits and dashes.
    std::string name;
    // Called a second time by cases that reopen the store, so a maker has to be repeatable and not
    // depend on having run just once.
    Maker make;
    // Left empty for kinds that need no register contents; the simulator is then started without a
    // map.
    std::string map;                           /* simulator map lines */
    std::function<void(local_store_t *)> seed; /* store contents before the load */
    param_error_t load_err = PARAM_ERR_NONE;
    Val loaded;
    // The is_unknown mark expected after a successful load. A failed load is checked against a
    // preset mark instead.
    bool unknown = false;
    // A nullptr means that the log is not checked, not that it must be empty.
    const char *load_log = nullptr;
    int load_log_count = 1;
    PARAM_TYPE type = PARAM_TYPE_COUNT; /* checked unless PARAM_TYPE_COUNT */
    const char *units = nullptr;
    // Kept apart from units so that a NULL unit could be expected too and is not mistaken for "do
    // not check".
    bool check_units = false;

    bool has_store = false;
    Val input;
    param_error_t store_err = PARAM_ERR_NONE;
    // Compared in order and in number. Store and in-memory kinds leave it empty, which also proves
    // that writing them puts nothing on the line.
    std::vector<Write> writes;
    const char *store_log = nullptr;
    // This may differ from input when the register cannot hold the written number exactly: 50.2
    // with a step of 0.5 comes back as 50.0.
    Val reloaded; /* value after the store and a new load */
    bool reloaded_unknown = false;
    bool reopen_store = false; /* close and reopen the database before reloading */

    Case(std::string n, Maker m) : name(std::move(n)), make(std::move(m)) {}
    // The setters return the same object, so calls can be chained on a temporary. That temporary
    // lives until the end of the push_back statement, which copies it into the table before it is
    // gone.
    Case &regs(std::string lines) {
        map = std::move(lines);
        return *this;
    }
    Case &stored(std::function<void(local_store_t *)> f) {
        seed = std::move(f);
        return *this;
    }
    Case &loads(Val v, bool is_unknown = false) {
        loaded = v;
        unknown = is_unknown;
        return *this;
    }
    Case &load_fails(param_error_t e) {
        load_err = e;
        return *this;
    }
    // The count is exact: a message logged twice fails the case just as a missing one does.
    Case &load_logs(const char *line, int count = 1) {
        load_log = line;
        load_log_count = count;
        return *this;
    }
    Case &typed(PARAM_TYPE t) {
        type = t;
        return *this;
    }
    Case &unit(const char *u) {
        units = u;
        check_units = true;
        return *this;
    }
    // Describes a write that succeeds: what is written, the register writes it causes and what a
    // new load then gives. A case uses either this or store_fails, since both set the same input.
    Case &stores(Val v, std::vector<Write> w, Val after, bool after_unknown = false) {
        has_store = true;
        input = v;
        writes = std::move(w);
        reloaded = after;
        reloaded_unknown = after_unknown;
        return *this;
    }
    // A refused write is also required to send nothing, without the case having to say so, and the
    // test ends there with no reload.
    Case &store_fails(Val v, param_error_t e, const char *log = nullptr) {
        has_store = true;
        input = v;
        store_err = e;
        store_log = log;
        return *this;
    }
    // Meant for the local-store kinds: values of the in-memory kinds would not outlive a new
    // parameter.
    Case &after_restart() {
        reopen_store = true;
        return *this;
    }
};

// The codes are not the positions on purpose. "Standby" is at position 2 but has code 7, so a
// mix-up of the two shows in the written word.
const string_lookup_t kOnOff[] = {{1, "Off"}, {2, "On"}, {7, "Standby"}};
// Choices without codes; the stored value is one of these texts, in this spelling.
const char *const kChoices[] = {"On", "Off"};
// Two neighbouring registers that hold copies of one setting. The mirrored kinds write them with
// one function 6 request each, not as a range.
const uint32_t kPair[] = {0x10, 0x11};

/* A numerical pair over two float local-store parameters that the case
 * keeps alive; they share the database of the pair. */
struct PairSources {
    param_t *first = nullptr;
    param_t *second = nullptr;
    // Runs when the last copy of the maker goes away. The table of cases is static, so the sources
    // live longer than the pair parameters that a test builds on them.
    ~PairSources() {
        param_free(&first);
        param_free(&second);
    }
};

// A std::function may be copied, and here it is copied into the table. Holding the sources through
// a shared_ptr lets the copies share one set, and keeps it alive while a pair refers to it.
Maker pair_maker(PARAM_TYPE type, bool sum) {
    auto sources = std::make_shared<PairSources>();
    return [sources, type, sum](const char *name, param_t **out) {
        // Sources of an earlier call are released before new ones are made. On the first call both
        // pointers are still nullptr.
        param_free(&sources->first);
        param_free(&sources->second);
        // Both defaults are exact in binary, so the results are too: 70.5 + 20.25 = 90.75 and 70.5
        // - 20.25 = 50.25. Nothing is stored under these names, so loading the sources gives the
        // defaults.
        EXPECT_EQ(PARAM_ERR_NONE, create_float_ls_param("pair-a", PARAM_MODE_RW, type, "F", 70.5f,
                                                        &sources->first));
        EXPECT_EQ(PARAM_ERR_NONE, create_float_ls_param("pair-b", PARAM_MODE_RW, type, "F", 20.25f,
                                                        &sources->second));
        return sum ? create_numerical_pair_sum_param(name, sources->first, sources->second, out)
                   : create_numerical_pair_difference_param(name, sources->first, sources->second,
                                                            out);
    };
}

// Builds the table, one push_back for each case. The lambdas run long after this function has
// returned, which is why they capture the short names below by value. Cases with registers mostly
// use 0x10 and upwards, inside the range that Peers loads into the cache.
std::vector<Case> make_cases() {
    const PARAM_MODE RW = PARAM_MODE_RW, R = PARAM_MODE_R;
    const PARAM_TYPE TEMP = PARAM_TYPE_TEMPERATURE, INT = PARAM_TYPE_INTEGER;
    const register_part_t MSB = REGISTER_PART_MSB, LSB = REGISTER_PART_LSB,
                          WORD = REGISTER_PART_WORD;
    std::vector<Case> c;

    /* simple_int_bic */
    c.push_back(Case("simple-msb",
                     [=](const char *n, param_t **o) {
                         // The high byte of 0x1234 is 0x12. Writing 0x56 has to leave the low byte
                         // alone, so the whole register goes out as 0x5634.
                         return create_simple_int_bic_param(n, RW, INT, NULL, 0x10, MSB, o);
                     })
                    .regs("0x10 0x1234")
                    .loads(I(0x12))
                    .stores(I(0x56), {W6(0x10, 0x5634)}, I(0x56)));
    // A byte holds 0 to 255, so 256 is the first value to be refused. Cutting it to 8 bits would
    // write 0 instead.
    c.push_back(Case("simple-byte-too-big",
                     [=](const char *n, param_t **o) {
                         return create_simple_int_bic_param(n, RW, INT, NULL, 0x10, LSB, o);
                     })
                    .regs("0x10 0x1234")
                    .loads(I(0x34))
                    .store_fails(I(256), PARAM_ERR_OUT_OF_RANGE));
    // This kind has no sign: 0xFFFF reads as 65535. Writing -1 is refused, because its 16-bit
    // pattern would read back as 65535.
    c.push_back(Case("simple-word-negative",
                     [=](const char *n, param_t **o) {
                         return create_simple_int_bic_param(n, RW, INT, NULL, 0x10, WORD, o);
                     })
                    .regs("0x10 65535")
                    .loads(I(65535))
                    .store_fails(I(-1), PARAM_ERR_OUT_OF_RANGE));
    // Neither direction may fall back on asking the controller: the load fails because the
    // register is not cached, and the store fails without a write on the line.
    c.push_back(Case("simple-uncached",
                     [=](const char *n, param_t **o) {
                         return create_simple_int_bic_param(n, RW, INT, NULL, kUncached, LSB, o);
                     })
                    .load_fails(PARAM_ERR_BIC)
                    .load_logs("BIC error reading parameter 'simple-uncached' at address 0x5000")
                    .store_fails(I(1), PARAM_ERR_BIC, "BIC error: 5"));

    /* scaled_bic, scaled_offset_bic */
    c.push_back(Case("scaled-signed-word",
                     [=](const char *n, param_t **o) {
                         // The word 0xFF9C is -100 as a signed 16-bit number, times 0.1 gives
                         // -10.0. In the other direction 21.5 / 0.1 is 215.
                         return create_scaled_bic_param(n, RW, TEMP, "C", 0x10, WORD, true, 0.1f,
                                                        o);
                     })
                    .regs("0x10 0xFF9C")
                    .loads(F(-10.0f))
                    .stores(F(21.5f), {W6(0x10, 215)}, F(21.5f)));
    // -3.2 / 0.1 is -32, sent as the two's complement word 0xFFE0 (65536 - 32).
    c.push_back(Case("scaled-negative-to-word",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_param(n, RW, TEMP, "C", 0x10, WORD, true, 0.1f,
                                                        o);
                     })
                    .regs("0x10 0")
                    .loads(F(0.0f))
                    .stores(F(-3.2f), {W6(0x10, 0xFFE0)}, F(-3.2f)));
    // The low byte 0xB4 is 180, and 180 * 0.5 - 40 = 50. Writing 50.2 gives (50.2 + 40) / 0.5 =
    // 180.4, rounded to 180. The word is the same as before, yet a write is still expected, and
    // 50.0 is read back.
    c.push_back(Case("scaled-offset-byte",
                     [=](const char *n, param_t **o) {
                         return create_scaled_offset_bic_param(n, RW, TEMP, "C", 0x10, LSB, false,
                                                               0.5f, -40.0f, o);
                     })
                    .regs("0x10 0x12B4")
                    .loads(F(50.0f))
                    .stores(F(50.2f), {W6(0x10, 0x12B4)}, F(50.0f)));
    // The same scaling with a real change: 0x64 is 100, so 100 * 0.5 - 40 = 10, and 50.0 becomes
    // 180 or 0xB4. The high byte 0x12 stays.
    c.push_back(Case("scaled-offset-byte-low",
                     [=](const char *n, param_t **o) {
                         return create_scaled_offset_bic_param(n, RW, TEMP, "C", 0x10, LSB, false,
                                                               0.5f, -40.0f, o);
                     })
                    .regs("0x10 0x1264")
                    .loads(F(10.0f))
                    .stores(F(50.0f), {W6(0x10, 0x12B4)}, F(50.0f)));
    // Signed bytes run from -128 to 127. The high byte 0x80 is the lower end, and one below it is
    // refused.
    c.push_back(Case("scaled-signed-msb",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_param(n, RW, INT, NULL, 0x10, MSB, true, 1.0f, o);
                     })
                    .regs("0x10 0x80FF")
                    .loads(I(-128))
                    .store_fails(I(-129), PARAM_ERR_OUT_OF_RANGE));
    // Integer types cut the fraction off when they store: 7 / 2 = 3.5 becomes 3, which reads back
    // as 6. Rounding would have given 4 and a value of 8.
    c.push_back(Case("scaled-int-truncates",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_param(n, RW, INT, NULL, 0x10, WORD, false, 2.0f,
                                                        o);
                     })
                    .regs("0x10 3")
                    .loads(I(6))
                    .stores(I(7), {W6(0x10, 3)}, I(6)));
    // Float types round an exact half to the even neighbour. 10.25 / 0.5 = 20.5 becomes 20, where
    // rounding halves up would give 21.
    c.push_back(Case("scaled-half-even-down",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_param(n, RW, TEMP, NULL, 0x10, WORD, false, 0.5f,
                                                        o);
                     })
                    .regs("0x10 0")
                    .loads(F(0.0f))
                    .stores(F(10.25f), {W6(0x10, 20)}, F(10.0f)));
    // The counterpart of the case before: 10.75 / 0.5 = 21.5 goes up to the even 22, where cutting
    // the fraction off would give 21. Together the two pin the rounding down.
    c.push_back(Case("scaled-half-even-up",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_param(n, RW, TEMP, NULL, 0x10, WORD, false, 0.5f,
                                                        o);
                     })
                    .regs("0x10 0")
                    .loads(F(0.0f))
                    .stores(F(10.75f), {W6(0x10, 22)}, F(11.0f)));
    // The largest unsigned word is 65535, so with a scale of 1 this is the first value that does
    // not fit.
    c.push_back(Case("scaled-word-overflow",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_param(n, RW, TEMP, NULL, 0x10, WORD, false, 1.0f,
                                                        o);
                     })
                    .regs("0x10 9")
                    .loads(F(9.0f))
                    .store_fails(F(65536.0f), PARAM_ERR_OUT_OF_RANGE));
    // Without the range check -1 could wrap round to 65535, a large and valid-looking setting.
    c.push_back(Case("scaled-unsigned-negative",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_param(n, RW, TEMP, NULL, 0x10, WORD, false, 1.0f,
                                                        o);
                     })
                    .regs("0x10 9")
                    .loads(F(9.0f))
                    .store_fails(F(-1.0f), PARAM_ERR_OUT_OF_RANGE));
    c.push_back(Case("scaled-not-finite",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_param(n, RW, TEMP, NULL, 0x10, WORD, true, 1.0f,
                                                        o);
                     })
                    .regs("0x10 9")
                    .loads(F(9.0f))
                    .store_fails(F(INFINITY), PARAM_ERR_OUT_OF_RANGE));
    // A NaN needs a case of its own, because it compares false against both limits: a test for
    // "below the minimum or above the maximum" lets it through.
    c.push_back(Case("scaled-nan",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_param(n, RW, TEMP, NULL, 0x10, WORD, true, 1.0f,
                                                        o);
                     })
                    .regs("0x10 9")
                    .loads(F(9.0f))
                    .store_fails(F(NAN), PARAM_ERR_OUT_OF_RANGE));
    c.push_back(Case("scaled-uncached", [=](const char *n, param_t **o) {
                    return create_scaled_bic_param(n, RW, TEMP, NULL, kUncached, WORD, true, 1.0f,
                                                   o);
                }).load_fails(PARAM_ERR_BIC));

    /* scaled multiwrite */
    c.push_back(Case("multiwrite-differs",
                     [=](const char *n, param_t **o) {
                         // The value comes from the first register, but the second one disagrees,
                         // so the load marks it unknown. A write sends 7 to both, in table order,
                         // and the next load clears the mark.
                         return create_scaled_bic_multiwrite_param(n, RW, TEMP, NULL, kPair, 2,
                                                                   WORD, false, 1.0f, true, o);
                     })
                    .regs("0x10 5\n0x11 6")
                    .loads(F(5.0f), true)
                    .stores(F(7.0f), {W6(0x10, 7), W6(0x11, 7)}, F(7.0f), false));
    // The check looks at the chosen part alone: the high bytes are both 5, and the low bytes 1 and
    // 2 do not matter. The value is 5 + 10 = 15. Writing 300 would need 290 in one byte, which is
    // refused before either register is touched.
    c.push_back(Case("multiwrite-equal-bytes",
                     [=](const char *n, param_t **o) {
                         return create_scaled_offset_bic_multiwrite_param(
                             n, RW, TEMP, NULL, kPair, 2, MSB, false, 1.0f, 10.0f, true, o);
                     })
                    .regs("0x10 0x0501\n0x11 0x0502")
                    .loads(F(15.0f), false)
                    .store_fails(F(300.0f), PARAM_ERR_OUT_OF_RANGE));
    // Static storage, because the lambda that uses the array runs after make_cases has returned.
    // The second address is missing from the cache, and that fails the whole load even though the
    // first could be read.
    static const uint32_t kHalfCached[] = {0x10, kUncached};
    c.push_back(Case("multiwrite-second-uncached",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_multiwrite_param(n, RW, TEMP, NULL, kHalfCached,
                                                                   2, WORD, false, 1.0f, true, o);
                     })
                    .regs("0x10 5")
                    .load_fails(PARAM_ERR_BIC));
    // The same registers as in multiwrite-differs, but built with the check switched off: 5 and 6
    // disagree and the value is still not marked unknown.
    c.push_back(Case("multiwrite-unchecked",
                     [=](const char *n, param_t **o) {
                         return create_scaled_bic_multiwrite_param(n, RW, TEMP, NULL, kPair, 2,
                                                                   WORD, false, 1.0f, false, o);
                     })
                    .regs("0x10 5\n0x11 6")
                    .loads(F(5.0f), false));

    /* consecutive registers */
    c.push_back(Case("multi-register-bytes",
                     [=](const char *n, param_t **o) {
                         // Each register gives its low byte, highest first: 0x12 and 0x34 make
                         // 0x1234 = 4660, times 0.1 is 466. For the store, 100.0 becomes 1000 =
                         // 0x03E8, sent as one range write. The high bytes 0xAA and 0xBB are not
                         // kept here, unlike in the single-register byte kinds.
                         return create_scaled_multi_register_bic_param(n, RW, TEMP, NULL, 0x10, 2,
                                                                       LSB, false, 0.1f, o);
                     })
                    .regs("0x10 0xAA12\n0x11 0xBB34")
                    .loads(F(466.0f))
                    .stores(F(100.0f), {W16(0x10, {0x03, 0xE8})}, F(100.0f)));
    // The sign is applied to the joined number, not to single bytes: 0xFF and 0x9C make 0xFF9C, or
    // -100. The largest value is 32767 * 0.1 = 3276.7, so 3276.8 is one step too far.
    c.push_back(Case("multi-register-signed",
                     [=](const char *n, param_t **o) {
                         return create_scaled_multi_register_bic_param(n, RW, TEMP, NULL, 0x10, 2,
                                                                       LSB, true, 0.1f, o);
                     })
                    .regs("0x10 0x00FF\n0x11 0x009C")
                    .loads(F(-10.0f))
                    .store_fails(F(3276.8f), PARAM_ERR_OUT_OF_RANGE));
    // With whole words the scaled kind still works with a 16-bit number: the 1 in the first
    // register does not count and the value is 5. The integer kind below joins the words to 32
    // bits instead.
    c.push_back(Case("multi-register-words",
                     [=](const char *n, param_t **o) {
                         return create_scaled_multi_register_bic_param(n, RW, INT, NULL, 0x10, 2,
                                                                       WORD, false, 1.0f, o);
                     })
                    .regs("0x10 0x0001\n0x11 0x0005")
                    .loads(I(5))
                    .stores(I(7), {W16(0x10, {0, 7})}, I(7)));
    c.push_back(
        Case("multi-register-uncached",
             [=](const char *n, param_t **o) {
                 // The log names the first address of the run, whatever its length.
                 return create_scaled_multi_register_bic_param(n, R, TEMP, NULL, kUncached, 2, LSB,
                                                               false, 1.0f, o);
             })
            .load_fails(PARAM_ERR_BIC)
            .load_logs("BIC error reading parameter 'multi-register-uncached' at address 0x5000"));
    c.push_back(Case("multi-int-words",
                     [=](const char *n, param_t **o) {
                         // The first register is the high word: 1 * 65536 + 2 = 65538. Writing
                         // 0x00030004 splits it the same way and sends both words in one request.
                         return create_multi_register_int_bic_param(n, RW, NULL, 0x10, 2, WORD, o);
                     })
                    .regs("0x10 0x0001\n0x11 0x0002")
                    .loads(I(65538))
                    .stores(I(0x00030004), {W16(0x10, {3, 4})}, I(0x00030004)));
    // Three words are more than an int32_t holds. The earliest one, 0x7777, is shifted out and the
    // last two remain.
    c.push_back(Case("multi-int-three-words",
                     [=](const char *n, param_t **o) {
                         return create_multi_register_int_bic_param(n, R, NULL, 0x10, 3, WORD, o);
                     })
                    .regs("0x10 0x7777\n0x11 0x1234\n0x12 0x5678")
                    .loads(I(0x12345678)));
    // Two bytes make a 16-bit number, so 0xFFFF is the limit and 0x10000 is refused, although it
    // would fit an int32_t with ease.
    c.push_back(Case("multi-int-bytes-too-big",
                     [=](const char *n, param_t **o) {
                         return create_multi_register_int_bic_param(n, RW, NULL, 0x10, 2, MSB, o);
                     })
                    .regs("0x10 0x1200\n0x11 0x3400")
                    .loads(I(0x1234))
                    .store_fails(I(0x10000), PARAM_ERR_OUT_OF_RANGE));

    /* scaled difference */
    c.push_back(Case("difference",
                     [=](const char *n, param_t **o) {
                         // Both words are read as signed: 0xFFF6 is -10, so (100 - -10) * 0.5 =
                         // 55. A computed value has nowhere to be written, hence the wrong-mode
                         // error.
                         return create_scaled_difference_bic_param(n, TEMP, "C", 0x10, WORD, 0x11,
                                                                   WORD, 0.5f, o);
                     })
                    .regs("0x10 100\n0x11 0xFFF6")
                    .loads(F(55.0f))
                    .typed(TEMP)
                    .store_fails(F(1.0f), PARAM_ERR_WRONG_MODE));

    /* string lookups */
    c.push_back(Case("lookup",
                     [=](const char *n, param_t **o) {
                         // The text is matched without regard to case, the register receives the
                         // code from the table, and the reload shows the table's own spelling.
                         return create_string_lookup_bic_param(n, RW, 0x10, WORD, kOnOff, 3, NULL,
                                                               o);
                     })
                    .regs("0x10 1")
                    .loads(S("Off"))
                    .stores(S("on"), {W6(0x10, 2)}, S("On")));
    // Code 3 is not in the table and no fallback was given, so the load fails rather than
    // inventing a text. The log shows the code of the low byte, not the whole word 0x0103.
    c.push_back(
        Case("lookup-unknown-code",
             [=](const char *n, param_t **o) {
                 return create_string_lookup_bic_param(n, RW, 0x10, LSB, kOnOff, 3, NULL, o);
             })
            .regs("0x10 0x0103")
            .load_fails(PARAM_ERR_LOOKUP)
            .load_logs("Unrecognized value 3 for parameter 'lookup-unknown-code' at address 0x0010")
            .store_fails(S("bogus"), PARAM_ERR_LOOKUP,
                         "Invalid lookup value for parameter 'lookup-unknown-code': 'bogus'"));
    // With a fallback the same situation is a successful load plus a log line. For the store,
    // "Standby" is code 7 in the high byte, while the low byte, which happens to be 7 as well, is
    // kept from the register.
    c.push_back(
        Case("lookup-default",
             [=](const char *n, param_t **o) {
                 return create_string_lookup_bic_param(n, RW, 0x10, MSB, kOnOff, 3, "Unknown", o);
             })
            .regs("0x10 0x0907")
            .loads(S("Unknown"))
            .load_logs("Unrecognized value 9 for parameter 'lookup-default' at address 0x0010.  "
                       "Defaulting string value to 'Unknown'.")
            .stores(S("STANDBY"), {W6(0x10, 0x0707)}, S("Standby")));
    // Codes 2 and 1 disagree, but the lookup form takes the first register and does not mark the
    // value unknown, unlike the scaled form with its check on. Writes still go to both registers.
    c.push_back(Case("lookup-multiwrite",
                     [=](const char *n, param_t **o) {
                         return create_multiwrite_string_lookup_bic_param(n, RW, kPair, 2, WORD,
                                                                          kOnOff, 3, NULL, o);
                     })
                    .regs("0x10 2\n0x11 1")
                    .loads(S("On"), false)
                    .stores(S("off"), {W6(0x10, 1), W6(0x11, 1)}, S("Off")));

    /* bit kinds */
    c.push_back(Case("bit",
                     [=](const char *n, param_t **o) {
                         // Bit numbers count from 0 at the low end, so bit 2 is the mask 0x0004.
                         return create_bit_bool_bic_param(n, RW, PARAM_TYPE_SWITCH, 0x10, 2, false,
                                                          o);
                     })
                    .regs("0x10 0x0004")
                    .loads(B(true))
                    .stores(B(false), {W6(0x10, 0x0000)}, B(false)));
    // Inverted means that a clear bit reads as true. Writing false therefore sets bit 15, and bit
    // 0 keeps its value: 0x0001 becomes 0x8001.
    c.push_back(Case("bit-inverted",
                     [=](const char *n, param_t **o) {
                         return create_bit_bool_bic_param(n, RW, PARAM_TYPE_LED, 0x10, 15, true, o);
                     })
                    .regs("0x10 0x0001")
                    .loads(B(true))
                    .stores(B(false), {W6(0x10, 0x8001)}, B(false)));
    // The first text stands for the clear bit, the second for the set one. Bit 8 is set as well,
    // to show that neighbours neither count nor change.
    c.push_back(Case("bit-text",
                     [=](const char *n, param_t **o) {
                         return create_bit_string_bic_param(n, RW, 0x10, 0, "Closed", "Open", o);
                     })
                    .regs("0x10 0x0100")
                    .loads(S("Closed"))
                    .stores(S("OPEN"), {W6(0x10, 0x0101)}, S("Open")));
    // The store compares with the text for the set bit and treats anything else as clear, so
    // "ajar" is not an error here. Refusing such a text is the work of the validate callback,
    // tested in KindValidation.
    c.push_back(Case("bit-text-other",
                     [=](const char *n, param_t **o) {
                         return create_bit_string_bic_param(n, RW, 0x10, 0, "Closed", "Open", o);
                     })
                    .regs("0x10 0x0101")
                    .loads(S("Open"))
                    .stores(S("ajar"), {W6(0x10, 0x0100)}, S("Closed")));
    // The number for true is 3 and for false 5, compared with the low byte alone. The high byte
    // 0x44 survives the write.
    c.push_back(Case("equals",
                     [=](const char *n, param_t **o) {
                         return create_equals_bool_bic_param(n, RW, PARAM_TYPE_BOOLEAN, 0x10, LSB,
                                                             3, 5, o);
                     })
                    .regs("0x10 0x4403")
                    .loads(B(true))
                    .stores(B(false), {W6(0x10, 0x4405)}, B(false)));
    // A flag is true for the value 1, not for any non-zero value: 2 reads as false.
    c.push_back(Case("flag",
                     [=](const char *n, param_t **o) {
                         return create_flag_bool_bic_param(n, RW, PARAM_TYPE_VALVE, 0x10, WORD, o);
                     })
                    .regs("0x10 2")
                    .loads(B(false))
                    .stores(B(true), {W6(0x10, 1)}, B(true)));
    // The low byte 0xFA is -6, just under the limit of -5. The parameter is declared read-write,
    // yet writing is refused, because several register values lie above a limit and none of them
    // is "the" value for true.
    c.push_back(Case("threshold-signed-below",
                     [=](const char *n, param_t **o) {
                         return create_threshold_bool_bic_param(n, RW, PARAM_TYPE_BOOLEAN, 0x10,
                                                                LSB, true, -5, o);
                     })
                    .regs("0x10 0x00FA")
                    .loads(B(false))
                    .store_fails(B(true), PARAM_ERR_WRONG_MODE));
    // 0xFB is -5: the limit itself already counts as true.
    c.push_back(Case("threshold-signed-at",
                     [=](const char *n, param_t **o) {
                         return create_threshold_bool_bic_param(n, R, PARAM_TYPE_BOOLEAN, 0x10, LSB,
                                                                true, -5, o);
                     })
                    .regs("0x10 0x00FB")
                    .loads(B(true)));
    // As an unsigned word 0xFFFA is 65530 and above 200. Read as signed it would be -6 and the
    // result false, so this case tells the two readings apart.
    c.push_back(Case("threshold-unsigned",
                     [=](const char *n, param_t **o) {
                         return create_threshold_bool_bic_param(n, R, PARAM_TYPE_BOOLEAN, 0x10,
                                                                WORD, false, 200, o);
                     })
                    .regs("0x10 0xFFFA")
                    .loads(B(true)));
    // The mask for bit 3 is 0x0008. A set bit gives the second number, and the kind chooses its
    // type and the "%" unit by itself.
    c.push_back(Case("power-bit",
                     [=](const char *n, param_t **o) {
                         return create_power_bit_bic_param(n, R, 0x10, 3, 0.0f, 100.0f, o);
                     })
                    .regs("0x10 0x0008")
                    .loads(F(100.0f))
                    .typed(PARAM_TYPE_PERCENT)
                    .unit("%"));
    // 0xFFF7 has every bit set except bit 3, so a test of the wrong bit would give 100 and not 25.
    c.push_back(Case("power-bit-clear",
                     [=](const char *n, param_t **o) {
                         return create_power_bit_bic_param(n, R, 0x10, 3, 25.0f, 100.0f, o);
                     })
                    .regs("0x10 0xFFF7")
                    .loads(F(25.0f)));

    /* device error texts */
    c.push_back(Case("lockout-text",
                     [=](const char *n, param_t **o) {
                         // The low byte 0x0C is code 12, which Peers registers as a lockout text.
                         // The whole word would be 268, a code with no text.
                         return create_error_message_lookup_bic_param(n, ERROR_TYPE_LOCKOUT, 0x10,
                                                                      LSB, o);
                     })
                    .regs("0x10 0x010C")
                    .loads(S("Flame loss"))
                    .store_fails(S("x"), PARAM_ERR_WRONG_MODE));
    // A code without a text is not a failed load: the number is put into a readable text, so that
    // it can still be reported, and the log records it.
    c.push_back(Case("lockout-text-unknown",
                     [=](const char *n, param_t **o) {
                         return create_error_message_lookup_bic_param(n, ERROR_TYPE_LOCKOUT, 0x10,
                                                                      WORD, o);
                     })
                    .regs("0x10 13")
                    .loads(S("Unknown lockout: 13"))
                    .load_logs("Unrecognized lockout code: 13"));
    // Code 12 has a text, but for lockouts. Finding none here shows that the two kinds of errors
    // do not share a table.
    c.push_back(Case("block-text-unknown",
                     [=](const char *n, param_t **o) {
                         return create_error_message_lookup_bic_param(n, ERROR_TYPE_BLOCK, 0x10,
                                                                      WORD, o);
                     })
                    .regs("0x10 12")
                    .loads(S("Unknown block: 12"))
                    .load_logs("Unrecognized block code: 12"));
    c.push_back(Case("block-text",
                     [=](const char *n, param_t **o) {
                         return create_error_message_lookup_bic_param(n, ERROR_TYPE_BLOCK, 0x10,
                                                                      WORD, o);
                     })
                    .regs("0x10 7")
                    .loads(S("Low water")));
    c.push_back(
        Case("lockout-text-uncached",
             [=](const char *n, param_t **o) {
                 return create_error_message_lookup_bic_param(n, ERROR_TYPE_LOCKOUT, kUncached,
                                                              WORD, o);
             })
            .load_fails(PARAM_ERR_BIC)
            .load_logs("BIC error reading parameter 'lockout-text-uncached' at address 0x5000"));
    // The constructor does not look at the error type; a bad one first shows when the value is
    // loaded. ERROR_TYPE_COUNT has the value 2 and is one past the last valid type.
    c.push_back(Case("lookup-bad-error-type",
                     [=](const char *n, param_t **o) {
                         return create_error_message_lookup_bic_param(n, ERROR_TYPE_COUNT, 0x10,
                                                                      WORD, o);
                     })
                    .regs("0x10 7")
                    .load_fails(PARAM_ERR_BIC)
                    .load_logs("Error fetching error message for code 7 type 2: 2"));

    /* texts from low bytes */
    c.push_back(Case("wide-string",
                     [=](const char *n, param_t **o) {
                         // The low bytes are 'A', 'B', 0 and 'C'. The zero ends the text, so the
                         // 'C' behind it is not reached, and the varied high bytes are ignored.
                         return create_wide_string_bic_param(n, R, 0x10, 5, o);
                     })
                    .regs("0x10 0x1141\n0x11 0x2242\n0x12 0x3300\n0x13 0x0043")
                    .loads(S("AB")));
    // Unlike in a wide string, a zero byte is skipped here and does not end the text: 'S', 0, 'N'
    // gives "SN". Then come fourteen '1' from 0x13 to 0x20 and one '9' from 0x21. The '9' at 0x22
    // must not appear, as it lies past the 18 registers that make up the number.
    c.push_back(
        Case("serial-number",
             [=](const char *n, param_t **o) { return create_serial_number_bic_param(n, 0x10, o); })
            .regs(
                "0x10 0x0053\n0x11 0x0000\n0x12 0xFF4E\n0x13-0x20 0x0031\n0x21 0x0039\n0x22 0x0039")
            .loads(S("SN"
                     "11111111111111"
                     "9")));

    /* local store */
    c.push_back(
        Case("int-ls", [=](const char *n,
                           param_t **o) { return create_int_ls_param(n, RW, INT, "bps", 9600, o); })
            .loads(I(9600))
            .stores(I(19200), {}, I(19200))
            .after_restart());
    // A value already in the store wins over the default of 1. The seed uses the name of the case
    // as its key, because that is the name the parameter gets.
    c.push_back(Case("int-ls-stored", [=](const char *n, param_t **o) {
                    return create_int_ls_param(n, RW, INT, NULL, 1, o);
                }).stored([](local_store_t *ls) {
                      ls_write_int(ls, "int-ls-stored", -4);
                  }).loads(I(-4)));
    // The negative value also tests the integer field, which expect_value wants cut towards zero:
    // -2.25 gives -2.
    c.push_back(Case("float-ls",
                     [=](const char *n, param_t **o) {
                         return create_float_ls_param(n, RW, TEMP, "C", 1.5f, o);
                     })
                    .loads(F(1.5f))
                    .stores(F(-2.25f), {}, F(-2.25f))
                    .after_restart());
    // The default is true and the stored value false, so after the restart a stored false has to
    // be told apart from a value that is not there.
    c.push_back(Case("boolean-ls",
                     [=](const char *n, param_t **o) {
                         return create_boolean_ls_param(n, RW, PARAM_TYPE_BOOLEAN, true, o);
                     })
                    .loads(B(true))
                    .stores(B(false), {}, B(false))
                    .after_restart());
    // Without a default the parameter loads successfully and its text stays NULL, which is not the
    // same as an empty text.
    c.push_back(Case("string-ls",
                     [=](const char *n, param_t **o) {
                         return create_string_ls_param(n, RW, PARAM_TYPE_TEXT, NULL, NULL, true, o);
                     })
                    .loads(S(nullptr))
                    .stores(S("Main St 1"), {}, S("Main St 1"))
                    .after_restart());
    c.push_back(Case("string-ls-default",
                     [=](const char *n, param_t **o) {
                         return create_string_ls_param(n, RW, PARAM_TYPE_TEXT, NULL,
                                                       "DVK Kestova Gateway", false, o);
                     })
                    .loads(S("DVK Kestova Gateway"))
                    .stores(S("Kestova"), {}, S("Kestova"))
                    .after_restart());
    // The choice is kept in the list's spelling: writing "on" gives "On", also after the restart.
    c.push_back(Case("fixed-string-ls",
                     [=](const char *n, param_t **o) {
                         return create_fixed_string_ls_param(n, RW, PARAM_TYPE_TEXT, NULL, kChoices,
                                                             2, "Off", o);
                     })
                    .loads(S("Off"))
                    .stores(S("on"), {}, S("On"))
                    .after_restart());
    c.push_back(
        Case("fixed-string-ls-refused",
             [=](const char *n, param_t **o) {
                 return create_fixed_string_ls_param(n, RW, PARAM_TYPE_TEXT, NULL, kChoices, 2,
                                                     "On", o);
             })
            .loads(S("On"))
            .store_fails(S("maybe"), PARAM_ERR_LOOKUP,
                         "Unrecognized value 'maybe' for parameter 'fixed-string-ls-refused'"));
    // Peers creates the events table and adds no event of its own, so 1 is the count that a newly
    // created store reports.
    c.push_back(Case("event-count",
                     [=](const char *n, param_t **o) { return create_event_count_ls_param(n, o); })
                    .loads(I(1))
                    .typed(INT)
                    .store_fails(I(3), PARAM_ERR_WRONG_MODE));

    /* in memory */
    c.push_back(Case("runtime-int",
                     [=](const char *n, param_t **o) {
                         // The list of writes is empty and there is no restart step, as the value
                         // lives in the parameter alone.
                         return create_runtime_int_param(n, RW, INT, "ms", 3, o);
                     })
                    .loads(I(3))
                    .stores(I(9), {}, I(9)));
    c.push_back(Case("runtime-bool",
                     [=](const char *n, param_t **o) {
                         return create_runtime_bool_param(n, RW, PARAM_TYPE_BOOLEAN, NULL, false,
                                                          o);
                     })
                    .loads(B(false))
                    .stores(B(true), {}, B(true)));
    // Writing NULL leaves an empty text here, not a NULL one.
    c.push_back(Case("runtime-string",
                     [=](const char *n, param_t **o) {
                         return create_runtime_string_param(n, RW, PARAM_TYPE_TEXT, NULL, "ok", o);
                     })
                    .loads(S("ok"))
                    .stores(S(nullptr), {}, S("")));
    c.push_back(Case("static-float",
                     [=](const char *n, param_t **o) {
                         return create_static_float_param(n, PARAM_TYPE_RESISTANCE, "ohm", 12.5f,
                                                          o);
                     })
                    .loads(F(12.5f))
                    .unit("ohm")
                    .store_fails(F(1.0f), PARAM_ERR_WRONG_MODE));
    c.push_back(
        Case("static-string",
             [=](const char *n, param_t **o) { return create_static_string_param(n, "2.127", o); })
            .loads(S("2.127"))
            .typed(PARAM_TYPE_TEXT));
    // The expected text is the model name that Peers puts into the device; the parameter itself is
    // given no value when it is made.
    c.push_back(Case("boiler-model", [=](const char *n, param_t **o) {
                    return create_boiler_model_param(n, o);
                }).loads(S("Tessory 399")));

    /* computed */
    c.push_back(Case("pair-sum", pair_maker(TEMP, true))
                    .loads(F(90.75f))
                    .typed(PARAM_TYPE_TEMPERATURE_DIFF)
                    .unit("F"));
    // The first source minus the second, 70.5 - 20.25. Percent stays percent, whereas the pair of
    // temperatures above turns into a temperature difference, which is a type of its own.
    c.push_back(Case("pair-difference", pair_maker(PARAM_TYPE_PERCENT, false))
                    .loads(F(50.25f))
                    .typed(PARAM_TYPE_PERCENT)
                    .store_fails(F(1.0f), PARAM_ERR_WRONG_MODE));
    return c;
}

// Built on first use and then kept, so the suite's size, its test names and the test bodies work
// on the same vector, and a reference to a case stays valid.
const std::vector<Case> &cases() {
    static const std::vector<Case> all = make_cases();
    return all;
}

/* ---- The peers ------------------------------------------------------------------ */

/* A zero-filled device with a link to a simulated controller whose map is
 * given, a store on a fresh SQLite file and the error texts of one family. */
class Peers {
  public:
    // Checks in here are EXPECT and not ASSERT, because an ASSERT returns from its function and
    // cannot be used in a constructor. The test body therefore has to look at the link itself
    // before it goes on.
    explicit Peers(const std::string &map) {
        dev_ = static_cast<device_t *>(calloc(1, sizeof(device_t)));
        // Points at a literal, so the destructor frees the device without freeing this text.
        dev_->model_name = "Tessory 399";
        db_path_ = dir_.path() + "/local_store.db";
        EXPECT_EQ(LS_OK, ls_create(db_path_.c_str(), &dev_->ls));
        EXPECT_EQ(LS_OK, ls_init_events_table(dev_->ls));
        // One code in each table, and different ones, so that a lookup in the wrong table finds
        // nothing.
        EXPECT_EQ(DEVICE_OK,
                  device_set_error_message(dev_, ERROR_TYPE_LOCKOUT, 12, "Flame loss", NULL));
        EXPECT_EQ(DEVICE_OK, device_set_error_message(dev_, ERROR_TYPE_BLOCK, 7, "Low water",
                                                      "Check the fill"));
        std::vector<std::string> args;
        // Case maps do not end with a line break, so one is added. Without a map the simulator
        // gets no arguments at all.
        if (!map.empty()) args = {"--map", kestsim::write_map(dir_.path(), map + "\n")};
        sim_.reset(new kestsim::SimProcess(args));
        EXPECT_EQ(BIC_OK, bic_init(sim_->tty().c_str(), 1, 115200, 'N', 8, 1, 500, &dev_->bic));
        if (dev_->bic != nullptr) {
            // Fills the cache that the register kinds load from. Skipped if the link could not be
            // opened, as there is nothing to read through then.
            EXPECT_EQ(BIC_OK, bic_load_range_normal(dev_->bic, 0, kLoadedLast));
        }
        // Removes the requests made by the cache load, so that the request log starts empty for
        // the case.
        sim_->clear_log();
    }
    // The link and the store are closed in the body, while the simulator and the directory still
    // exist: members are destroyed after it. The error tables hang off the device and so have to
    // go before the device does.
    ~Peers() {
        bic_close(dev_->bic);
        ls_close(&dev_->ls);
        for (int t = 0; t < ERROR_TYPE_COUNT; t++)
            device_free_error_messages(&dev_->error_messages[t]);
        free(dev_);
    }
    device_t *dev() { return dev_; }
    kestsim::SimProcess &sim() { return *sim_; }
    // Closes and opens the same file under the same device. A failed ASSERT leaves this helper but
    // not the test that called it.
    void reopen_store() {
        ls_close(&dev_->ls);
        ASSERT_EQ(LS_OK, ls_create(db_path_.c_str(), &dev_->ls));
    }

    /* The register writes the simulator answered since the last clear. */
    std::vector<Write> writes() {
        // Reads of registers appear in the same request log and are left out, so a kind may read
        // while it stores without upsetting the comparison.
        std::vector<Write> seen;
        for (const kestsim::Request &r : sim_->requests())
            if (r.function == 6 || r.function == 16)
                seen.push_back({r.function, r.address, r.data});
        return seen;
    }

  private:
    // Declared before the simulator and therefore destroyed after it, since the map file of the
    // simulator lies in this directory.
    TempDir dir_;
    std::string db_path_;
    device_t *dev_ = nullptr;
    std::unique_ptr<kestsim::SimProcess> sim_;
};

struct ParamHolder {
    // Frees the parameter when the scope ends, including when a failed ASSERT leaves the test
    // early. Pass &p to a constructor only while it is empty, or the old parameter is lost.
    param_t *p = nullptr;
    ~ParamHolder() { param_free(&p); }
};

// The parameter's fields are read directly, not through the read functions. Numeric kinds must
// keep their integer and float fields in step, so both are compared for either type.
void expect_value(const param_t *p, const Val &v, const std::string &where) {
    SCOPED_TRACE(where);
    switch (v.type) {
        case VALUE_TYPE_INTEGER:
            EXPECT_EQ(v.i, p->int_value);
            EXPECT_FLOAT_EQ((float)v.i, p->float_value);
            break;
        case VALUE_TYPE_FLOAT:
            // Compared within a few units in the last place, because a product such as 215 * 0.1f
            // need not be exactly 21.5f.
            EXPECT_FLOAT_EQ(v.f, p->float_value);
            // This one is exact. An expected value that is a whole number thus needs a result that
            // does not fall just below it: 99.99999 would give 99 and not 100.
            EXPECT_EQ((int32_t)v.f, p->int_value) << "integer field is the float truncated";
            break;
        case VALUE_TYPE_BOOLEAN:
            EXPECT_EQ(v.b, p->bool_value);
            break;
        case VALUE_TYPE_STRING:
            if (v.s == nullptr) {
                EXPECT_EQ(nullptr, p->string_value);
            } else {
                EXPECT_STREQ(v.s, p->string_value);
            }
            break;
        default:
            ADD_FAILURE() << "case has no expected value";
    }
}

// Goes through the public write functions, so mode, type and range checks take part as they would
// in normal use. The type of the Val chooses the function, and a text may be nullptr.
param_error_t write_value(param_t *p, device_t *dev, const Val &v) {
    switch (v.type) {
        case VALUE_TYPE_INTEGER:
            return param_write_int(p, dev, v.i);
        case VALUE_TYPE_FLOAT:
            return param_write_float(p, dev, v.f);
        case VALUE_TYPE_BOOLEAN:
            return param_write_bool(p, dev, v.b);
        default:
            return param_write_string(p, dev, v.s);
    }
}

// The parameter of the suite is an index into cases(), so that the suite can be listed without
// copying the cases and their functions.
class KindCaseTest : public ::testing::TestWithParam<size_t> {};

// Runs one case in up to three steps: load, store, load again. Each case gets its own simulator,
// database and device, so the cases do not depend on their order.
TEST_P(KindCaseTest, LoadsAndStores) {
    const Case &c = cases()[GetParam()];
    LogCapture log;
    Peers peers(c.map);
    device_t *dev = peers.dev();
    ASSERT_NE(nullptr, dev->bic);
    // The seed has to run before the load, which is the step expected to find the stored value.
    if (c.seed) c.seed(dev->ls);

    // Declared after peers and so destroyed first: the parameter is gone before the device and its
    // store are closed.
    ParamHolder holder;
    ASSERT_EQ(PARAM_ERR_NONE, c.make(c.name.c_str(), &holder.p));
    param_t *p = holder.p;
    ASSERT_NE(nullptr, p);
    if (c.type != PARAM_TYPE_COUNT) {
        EXPECT_EQ(c.type, p->type);
    }
    if (c.check_units) {
        EXPECT_STREQ(c.units, p->units);
    }

    if (c.load_err != PARAM_ERR_NONE) {
        /* A failed load must leave the previous value alone. */
        p->int_value = 4242;
        p->float_value = 42.5f;
        p->bool_value = true;
        p->is_unknown = true;
    }
    // The capture began before the peers were set up, so their log lines are dropped here. Only
    // those of the load count.
    log.clear();
    EXPECT_EQ(c.load_err, param_load(p, dev)) << log.dump();
    if (c.load_err == PARAM_ERR_NONE) {
        expect_value(p, c.loaded, "after load");
        EXPECT_EQ(c.unknown, p->is_unknown);
    } else {
        // The preset 4242 and 42.5 do not belong together, so a failed load that sets one number
        // from the other is caught as well. The text was not preset and has to be NULL still.
        EXPECT_EQ(4242, p->int_value);
        EXPECT_FLOAT_EQ(42.5f, p->float_value);
        EXPECT_TRUE(p->bool_value);
        EXPECT_TRUE(p->is_unknown);
        EXPECT_EQ(nullptr, p->string_value);
    }
    if (c.load_log != nullptr) {
        EXPECT_EQ(c.load_log_count, log.count_with_message(c.load_log)) << log.dump();
    }
    if (!c.has_store) return;

    // Both logs are emptied again, so that traffic and messages of the load are not put down to
    // the store.
    peers.sim().clear_log();
    log.clear();
    param_error_t stored = write_value(p, dev, c.input);
    EXPECT_EQ(c.store_err, stored) << log.dump();
    if (c.store_log != nullptr) {
        EXPECT_EQ(1, log.count_with_message(c.store_log)) << log.dump();
    }

    std::vector<Write> seen = peers.writes();
    const std::vector<Write> none;
    // A store that fails is held to an empty list, whatever the case says: a refused value must
    // not reach the controller even in part.
    const std::vector<Write> &wanted = c.store_err == PARAM_ERR_NONE ? c.writes : none;
    // An ASSERT, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(wanted.size(), seen.size()) << "register writes on the line";
    for (size_t i = 0; i < wanted.size(); i++) {
        EXPECT_EQ(wanted[i].function, seen[i].function) << "write " << i;
        EXPECT_EQ(wanted[i].address, seen[i].address) << "write " << i;
        EXPECT_EQ(wanted[i].words, seen[i].words) << "write " << i;
    }
    if (c.store_err != PARAM_ERR_NONE) return;

    if (c.reopen_store) {
        /* A new parameter over a reopened database: the value outlives both. */
        peers.reopen_store();
        // The old parameter is freed first, since the maker overwrites the pointer. p has to be
        // set again afterwards, as it still points at the freed one.
        param_free(&holder.p);
        ASSERT_EQ(PARAM_ERR_NONE, c.make(c.name.c_str(), &holder.p));
        p = holder.p;
    }
    // No new range read takes place between the store and this load, so for register kinds a right
    // value also shows that the store brought the cache up to date.
    ASSERT_EQ(PARAM_ERR_NONE, param_load(p, dev)) << log.dump();
    expect_value(p, c.reloaded, "after store and reload");
    EXPECT_EQ(c.reloaded_unknown, p->is_unknown);
}

// One test is made for each index of the table, so a new case needs no further registration.
INSTANTIATE_TEST_SUITE_P(Kinds, KindCaseTest, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             // GoogleTest allows just letters, digits and underscores in a test
                             // name, so "simple-msb" runs as "simple_msb".
                             std::string name = cases()[info.param].name;
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

/* ---- Constructor refusals ---------------------------------------------------------- */

struct RefusalCase {
    const char *label;
    // Takes the output pointer alone; the name is fixed inside each lambda, mostly as "x", which
    // the expected log lines repeat.
    std::function<param_error_t(param_t **)> make;
    param_error_t err;
    const char *log; /* message after "function: ", or nullptr */
};

// Sources for the refused pairs, built by hand and not by a constructor. Their texts are literals,
// hence the const_cast, and these objects must not be handed to param_free.
param_t g_temp_a = [] {
    param_t p{};
    p.name = const_cast<char *>("temp-a");
    p.type = PARAM_TYPE_TEMPERATURE;
    p.units = const_cast<char *>("F");
    return p;
}();
// Differs from temp-a in its unit and nothing else that counts, so a refusal of the two can be put
// down to the unit.
param_t g_temp_c = [] {
    param_t p{};
    p.name = const_cast<char *>("temp-c");
    p.type = PARAM_TYPE_TEMPERATURE;
    p.units = const_cast<char *>("C");
    return p;
}();
// Has the same unit as temp-a, odd as that is for a percentage, so that the type is the one
// difference between them.
param_t g_percent = [] {
    param_t p{};
    p.name = const_cast<char *>("percent");
    p.type = PARAM_TYPE_PERCENT;
    p.units = const_cast<char *>("F");
    return p;
}();
param_t g_text = [] {
    param_t p{};
    p.name = const_cast<char *>("text");
    p.type = PARAM_TYPE_TEXT;
    return p;
}();

// One row for each way to call a constructor wrongly. Where the log field is nullptr, the error
// code alone is checked. Most bad arguments give PARAM_ERR_INVALID_ARG; a type that cannot be
// computed with gives PARAM_ERR_WRONG_TYPE and a bad default choice PARAM_ERR_LOOKUP.
const RefusalCase kRefusals[] = {
    {"scale 0",
     [](param_t **o) {
         // A write divides by the scale, so zero has to be refused when the parameter is made.
         return create_scaled_bic_param("x", PARAM_MODE_RW, PARAM_TYPE_FLOAT, NULL, 1,
                                        REGISTER_PART_WORD, false, 0.0f, o);
     },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"scaled text",
     [](param_t **o) {
         return create_scaled_offset_bic_param("x", PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 1,
                                               REGISTER_PART_WORD, false, 1.0f, 2.0f, o);
     },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"multiwrite without addresses",
     [](param_t **o) {
         return create_scaled_bic_multiwrite_param("x", PARAM_MODE_RW, PARAM_TYPE_FLOAT, NULL, NULL,
                                                   0, REGISTER_PART_WORD, false, 1.0f, true, o);
     },
     PARAM_ERR_INVALID_ARG, "addresses empty"},
    {"multiwrite lookup without addresses",
     [](param_t **o) {
         // The array is valid but its length is 0, which counts as empty just as the NULL array in
         // the row above does.
         return create_multiwrite_string_lookup_bic_param("x", PARAM_MODE_RW, kPair, 0,
                                                          REGISTER_PART_WORD, kOnOff, 3, NULL, o);
     },
     PARAM_ERR_INVALID_ARG, "addresses empty"},
    {"difference of texts",
     [](param_t **o) {
         return create_scaled_difference_bic_param(
             "x", PARAM_TYPE_TEXT, NULL, 1, REGISTER_PART_WORD, 2, REGISTER_PART_WORD, 1.0f, o);
     },
     PARAM_ERR_WRONG_TYPE, "Invalid value type for parameter 'x'"},
    {"bit 16",
     [](param_t **o) {
         // A register has the bits 0 to 15, so 16 is the first number past the end.
         return create_bit_bool_bic_param("x", PARAM_MODE_RW, PARAM_TYPE_LED, 1, 16, false, o);
     },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"bit of an integer",
     [](param_t **o) {
         // The type has to hold a boolean; the bit number is fine here.
         return create_bit_bool_bic_param("x", PARAM_MODE_RW, PARAM_TYPE_INTEGER, 1, 3, false, o);
     },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"bit text missing",
     [](param_t **o) {
         return create_bit_string_bic_param("x", PARAM_MODE_RW, 1, 3, "Closed", NULL, o);
     },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"bit text bit 16",
     [](param_t **o) {
         return create_bit_string_bic_param("x", PARAM_MODE_RW, 1, 16, "a", "b", o);
     },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"equals of a float",
     [](param_t **o) {
         return create_equals_bool_bic_param("x", PARAM_MODE_RW, PARAM_TYPE_PERCENT, 1,
                                             REGISTER_PART_LSB, 1, 0, o);
     },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"threshold of a text",
     [](param_t **o) {
         return create_threshold_bool_bic_param("x", PARAM_MODE_R, PARAM_TYPE_TEXT, 1,
                                                REGISTER_PART_LSB, true, 3, o);
     },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"writable power bit",
     [](param_t **o) {
         // Refused when it is made. The threshold kind differs: it accepts the read-write mode and
         // rejects the write later.
         return create_power_bit_bic_param("x", PARAM_MODE_RW, 1, 3, 0.0f, 1.0f, o);
     },
     PARAM_ERR_INVALID_ARG, "writable mode not yet implemented for power_bit_bic param type"},
    {"power bit 16",
     [](param_t **o) {
         return create_power_bit_bic_param("x", PARAM_MODE_R, 1, 16, 0.0f, 1.0f, o);
     },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"writable wide string",
     [](param_t **o) { return create_wide_string_bic_param("x", PARAM_MODE_RW, 1, 4, o); },
     PARAM_ERR_INVALID_ARG,
     "Invalid PARAM_MODE. Storage not yet implemented for wide string param type"},
    {"empty name",
     [](param_t **o) {
         return create_int_ls_param("", PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL, 0, o);
     },
     PARAM_ERR_INVALID_ARG, "param_create() returned error 2"},
    {"int store of a float type",
     [](param_t **o) {
         return create_int_ls_param("x", PARAM_MODE_RW, PARAM_TYPE_FLOAT, NULL, 0, o);
     },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"fixed default not a choice",
     [](param_t **o) {
         // The default has to be one of the choices, and the error is the same as for writing a
         // text that is not a choice.
         return create_fixed_string_ls_param("x", PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, kChoices, 2,
                                             "Auto", o);
     },
     PARAM_ERR_LOOKUP, "Unrecognized default value 'Auto' for parameter 'x'"},
    {"static float of an integer",
     [](param_t **o) { return create_static_float_param("x", PARAM_TYPE_INTEGER, NULL, 1.0f, o); },
     PARAM_ERR_INVALID_ARG, "Invalid param type for param x.  Must have float value-type."},
    {"pair without source",
     [](param_t **o) { return create_numerical_pair_sum_param("x", &g_temp_a, NULL, o); },
     PARAM_ERR_INVALID_ARG, nullptr},
    {"pair of texts",
     [](param_t **o) { return create_numerical_pair_sum_param("x", &g_text, &g_text, o); },
     PARAM_ERR_WRONG_TYPE, "Unsupported parameter type text for parameter 'text'"},
    {"pair of different types",
     [](param_t **o) {
         // Type and unit are separate checks. These two share the unit "F", so the message about
         // types is the one expected.
         return create_numerical_pair_difference_param("x", &g_temp_a, &g_percent, o);
     },
     PARAM_ERR_WRONG_TYPE,
     "Parameter type temperature for parameter 'temp-a' does not match type percent for parameter "
     "'percent'"},
    {"pair of different units",
     [](param_t **o) { return create_numerical_pair_sum_param("x", &g_temp_a, &g_temp_c, o); },
     PARAM_ERR_INVALID_ARG,
     "Parameter units 'F' for parameter 'temp-a' do not match units 'C for parameter 'temp-c'"},
};

// A failing constructor has two duties: return the right error and set the output to NULL, so that
// a caller can pass it to its clean-up without asking.
TEST(KindConstruction, RefusesBadArgumentsAndLeavesNothing) {
    for (const RefusalCase &c : kRefusals) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        // Neither NULL nor a real object, so finding nullptr afterwards proves that the
        // constructor has set it. The value is not to be dereferenced or freed.
        param_t *p = reinterpret_cast<param_t *>(0x1);
        EXPECT_EQ(c.err, c.make(&p));
        EXPECT_EQ(nullptr, p);
        if (c.log != nullptr) {
            EXPECT_EQ(1, log.count_with_message(c.log)) << log.dump();
        }
    }
}

// Checks what a kind decides for itself: the mode, type and unit that the caller cannot choose,
// and whether it can be written at all. No device is involved, as nothing is loaded.
TEST(KindConstruction, FixedPropertiesOfTheKinds) {
    struct Fixed {
        const char *label;
        std::function<param_error_t(param_t **)> make;
        PARAM_MODE mode;
        PARAM_TYPE type;
        const char *units;
        // Whether the store callback is set. It does not follow from the mode, as the "multi int"
        // and "threshold" rows show.
        bool has_store;
    };
    const Fixed kFixed[] = {
        {"multi int",
         [](param_t **o) {
             // Made read-only, but the store callback is there all the same; for this kind it is
             // the mode that forbids writing.
             return create_multi_register_int_bic_param("x", PARAM_MODE_R, "h", 1, 2,
                                                        REGISTER_PART_WORD, o);
         },
         PARAM_MODE_R, PARAM_TYPE_INTEGER, "h", true},
        {"difference",
         [](param_t **o) {
             // Takes no mode argument: a difference is read-only.
             return create_scaled_difference_bic_param("x", PARAM_TYPE_TEMPERATURE_DIFF, "C", 1,
                                                       REGISTER_PART_WORD, 2, REGISTER_PART_WORD,
                                                       0.1f, o);
         },
         PARAM_MODE_R, PARAM_TYPE_TEMPERATURE_DIFF, "C", false},
        {"lookup",
         [](param_t **o) {
             return create_string_lookup_bic_param("x", PARAM_MODE_RW, 1, REGISTER_PART_LSB, kOnOff,
                                                   3, NULL, o);
         },
         PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr, true},
        {"flag",
         [](param_t **o) {
             return create_flag_bool_bic_param("x", PARAM_MODE_RW, PARAM_TYPE_LED, 1,
                                               REGISTER_PART_LSB, o);
         },
         PARAM_MODE_RW, PARAM_TYPE_LED, nullptr, true},
        {"threshold",
         [](param_t **o) {
             // The opposite of the "multi int" row: the mode allows writing, but there is no store
             // callback.
             return create_threshold_bool_bic_param("x", PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, 1,
                                                    REGISTER_PART_LSB, false, 1, o);
         },
         PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, nullptr, false},
        {"power bit",
         [](param_t **o) {
             return create_power_bit_bic_param("x", PARAM_MODE_R, 1, 1, 0.0f, 50.0f, o);
         },
         PARAM_MODE_R, PARAM_TYPE_PERCENT, "%", false},
        {"lockout text",
         [](param_t **o) {
             return create_error_message_lookup_bic_param("x", ERROR_TYPE_LOCKOUT, 1,
                                                          REGISTER_PART_WORD, o);
         },
         PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, false},
        {"serial number", [](param_t **o) { return create_serial_number_bic_param("x", 1, o); },
         PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, false},
        {"event count", [](param_t **o) { return create_event_count_ls_param("x", o); },
         PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, false},
        {"static text", [](param_t **o) { return create_static_string_param("x", "v", o); },
         PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, false},
        {"boiler model", [](param_t **o) { return create_boiler_model_param("x", o); },
         PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, false},
        {"bic path", [](param_t **o) { return create_bic_path_param("x", o); }, PARAM_MODE_R,
         PARAM_TYPE_TEXT, nullptr, false},
    };
    for (const Fixed &f : kFixed) {
        SCOPED_TRACE(f.label);
        ParamHolder h;
        ASSERT_EQ(PARAM_ERR_NONE, f.make(&h.p));
        EXPECT_EQ(f.mode, h.p->mode);
        EXPECT_EQ(f.type, h.p->type);
        // Kinds without a unit must leave the pointer NULL and not point it at an empty text.
        if (f.units == nullptr) {
            EXPECT_EQ(nullptr, h.p->units);
        } else {
            EXPECT_STREQ(f.units, h.p->units);
        }
        EXPECT_EQ(f.has_store, h.p->store != nullptr);
        EXPECT_NE(nullptr, h.p->load);
    }
}

// A runtime value has no source to be loaded from, so the parameter must be readable at once, with
// no param_load before it, and carry a valid time stamp.
TEST(KindConstruction, RuntimeKindsAreLoadedAndStampedAtCreation) {
    ParamHolder h;
    ASSERT_EQ(PARAM_ERR_NONE,
              create_runtime_string_param("modbus-communication-status", PARAM_MODE_R,
                                          PARAM_TYPE_TEXT, NULL, "ok", &h.p));
    EXPECT_TRUE(h.p->loaded);
    ASSERT_NE(nullptr, h.p->last_update);
    EXPECT_EQ(1, iso_string_is_valid(h.p->last_update));
    // The text that is read belongs to the caller, who frees it.
    char *value = nullptr;
    EXPECT_EQ(PARAM_ERR_NONE, param_read_string(h.p, &value));
    EXPECT_STREQ("ok", value);
    free(value);

    /* A NULL value pointer reaching the store is refused, not dereferenced. */
    LogCapture log;
    ParamHolder i, b;
    ASSERT_EQ(PARAM_ERR_NONE,
              create_runtime_int_param("ri", PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL, 1, &i.p));
    ASSERT_EQ(PARAM_ERR_NONE,
              create_runtime_bool_param("rb", PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, NULL, true, &b.p));
    // The callback is called directly, since the write functions for numbers and booleans pass a
    // value and could not produce this NULL. The NULL device is harmless, as these kinds do not
    // use one.
    EXPECT_EQ(PARAM_ERR_INVALID_ARG, i.p->store(i.p, nullptr, nullptr));
    EXPECT_EQ(PARAM_ERR_INVALID_ARG, b.p->store(b.p, nullptr, nullptr));
    EXPECT_EQ(1, log.count_with_message("NULL value for runtime int 'ri'")) << log.dump();
    EXPECT_EQ(1, log.count_with_message("NULL value for runtime bool 'rb'")) << log.dump();
}

/* ---- Validation --------------------------------------------------------------------- */

TEST(KindValidation, AcceptsOnlyWhatTheKindCanStore) {
    struct V {
        const char *label;
        std::function<param_error_t(param_t **)> make;
        const char *value;
        // The callback answers with an int, 1 for accepted and 0 for refused.
        int accepted;
    };
    auto lookup = [](param_t **o) {
        return create_string_lookup_bic_param("x", PARAM_MODE_RW, 1, REGISTER_PART_LSB, kOnOff, 3,
                                              NULL, o);
    };
    auto multi = [](param_t **o) {
        return create_multiwrite_string_lookup_bic_param("x", PARAM_MODE_RW, kPair, 2,
                                                         REGISTER_PART_LSB, kOnOff, 3, NULL, o);
    };
    // For this kind the callback is stricter than the store: "ajar" is refused here, while a
    // direct write of it clears the bit.
    auto bits = [](param_t **o) {
        return create_bit_string_bic_param("x", PARAM_MODE_RW, 1, 0, "Closed", "Open", o);
    };
    auto blank_ok = [](param_t **o) {
        return create_string_ls_param("x", PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, "", true, o);
    };
    // The default is "a" because the kind is told not to allow blanks. Spaces, tabs and line
    // breaks alone count as blank, but " a " is accepted, as it holds a visible character.
    auto no_blank = [](param_t **o) {
        return create_string_ls_param("x", PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, "a", false, o);
    };
    auto fixed = [](param_t **o) {
        return create_fixed_string_ls_param("x", PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, kChoices, 2,
                                            "On", o);
    };
    // The length limit is the number of registers, with no room set aside for an end mark: three
    // registers take "abc" and refuse "abcd".
    auto wide = [](param_t **o) {
        return create_wide_string_bic_param("x", PARAM_MODE_R, 1, 3, o);
    };
    const V kValues[] = {
        {"lookup any case", lookup, "sTaNdBy", 1},
        {"lookup unknown", lookup, "Auto", 0},
        {"lookup NULL", lookup, nullptr, 0},
        {"multiwrite lookup", multi, "on", 1},
        {"multiwrite lookup unknown", multi, "o", 0},
        {"bit text set", bits, "open", 1},
        {"bit text clear", bits, "CLOSED", 1},
        {"bit text other", bits, "ajar", 0},
        {"blank allowed empty", blank_ok, "", 1},
        {"blank allowed NULL", blank_ok, nullptr, 1},
        {"no blank text", no_blank, " a ", 1},
        {"no blank empty", no_blank, "", 0},
        {"no blank spaces", no_blank, " \t\n", 0},
        {"no blank NULL", no_blank, nullptr, 0},
        {"fixed choice", fixed, "off", 1},
        {"fixed other", fixed, "auto", 0},
        {"wide at limit", wide, "abc", 1},
        {"wide too long", wide, "abcd", 0},
    };
    for (const V &v : kValues) {
        SCOPED_TRACE(v.label);
        ParamHolder h;
        ASSERT_EQ(PARAM_ERR_NONE, v.make(&h.p));
        // An ASSERT, since the next line calls through this pointer.
        ASSERT_NE(nullptr, h.p->validate);
        EXPECT_EQ(v.accepted, h.p->validate(h.p, v.value));
    }
    // Repeats the "too long" case with a fresh capture to check its message, which has to name the
    // limit and not the length that was tried.
    LogCapture log;
    ParamHolder h;
    ASSERT_EQ(PARAM_ERR_NONE, wide(&h.p));
    EXPECT_EQ(0, h.p->validate(h.p, "abcdef"));
    EXPECT_EQ(1, log.count_with_message("parameter 'x' may specify at most 3 characters"))
        << log.dump();
}

/* ---- Failures of the peers ----------------------------------------------------------- */

TEST(KindPeerFailures, WriteToEveryAddressIsAttemptedWhenOneFails) {
    TempDir dir;
    std::string map = kestsim::write_map(dir.path(), "0x10 5\n0x11 5\n0x12 5\n");
    /* The middle address answers every write with exception 2. */
    kestsim::SimProcess sim({"--map", map, "--exception", "0x11-0x11:2:6"});
    device_t dev{};
    ASSERT_EQ(BIC_OK, bic_init(sim.tty().c_str(), 1, 115200, 'N', 8, 1, kAnswerBoundMs, &dev.bic));
    // The loads below are answered from the cache, so it has to hold all three registers first.
    ASSERT_EQ(BIC_OK, bic_load_range_normal(dev.bic, 0x10, 0x12));
    const uint32_t addresses[] = {0x10, 0x11, 0x12};

    ParamHolder scaled, lookup;
    ASSERT_EQ(PARAM_ERR_NONE, create_scaled_bic_multiwrite_param(
                                  "m", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, NULL, addresses, 3,
                                  REGISTER_PART_WORD, false, 1.0f, true, &scaled.p));
    ASSERT_EQ(PARAM_ERR_NONE, create_multiwrite_string_lookup_bic_param(
                                  "l", PARAM_MODE_RW, addresses, 3, REGISTER_PART_WORD, kOnOff, 3,
                                  NULL, &lookup.p));
    // Set by hand, because the three registers start out equal and a load would not set it. A
    // complete write would clear the mark.
    scaled.p->is_unknown = true;
    sim.clear_log();
    EXPECT_EQ(PARAM_ERR_BIC, param_write_float(scaled.p, &dev, 9.0f));
    EXPECT_TRUE(scaled.p->is_unknown) << "a partial write leaves the mark";
    // After the partial write the registers hold 9, 5 and 9. The value is taken from the first one
    // and the disagreement sets the mark again.
    ASSERT_EQ(PARAM_ERR_NONE, param_load(scaled.p, &dev));
    EXPECT_FLOAT_EQ(9.0f, scaled.p->float_value);
    EXPECT_TRUE(scaled.p->is_unknown) << "0x11 still holds 5";
    EXPECT_EQ(PARAM_ERR_BIC, param_write_string(lookup.p, &dev, "On"));

    // Collects the targets of both writes, the scaled one and the lookup, in the order they were
    // sent.
    std::vector<uint16_t> targets;
    for (const kestsim::Request &r : sim.requests())
        if (r.function == 6) targets.push_back(r.address);
    /* The failing register is retried by the link; the next one is still written. */
    EXPECT_EQ(2, std::count(targets.begin(), targets.end(), 0x10));
    EXPECT_EQ(2, std::count(targets.begin(), targets.end(), 0x12));
    bic_close(dev.bic);
}

// Each local-store kind is made to fail in SQLite itself, to see that the database's own message
// reaches the log together with the parameter's name.
TEST(KindPeerFailures, StoreErrorsAreReportedWithTheDatabaseText) {
    TempDir dir;
    std::string path = dir.path() + "/local_store.db";
    device_t dev{};
    ASSERT_EQ(LS_OK, ls_create(path.c_str(), &dev.ls));
    ASSERT_EQ(LS_OK, ls_init_events_table(dev.ls));
    // A second connection drops the tables behind the store's back. The store stays open, so the
    // failure comes from the statement and not from a missing link to the database.
    sqlite3 *raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &raw));
    // Waits up to 30 seconds if the file is locked by the other connection, instead of failing at
    // once.
    sqlite3_busy_timeout(raw, 30000);
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(raw, "DROP TABLE ls_params; DROP TABLE ls_events;", NULL, NULL, NULL));
    sqlite3_close(raw);

    // Their constructors do not touch the database, so they succeed although the tables are gone.
    ParamHolder i, f, b, s, x, e;
    ASSERT_EQ(PARAM_ERR_NONE,
              create_int_ls_param("i", PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL, 0, &i.p));
    ASSERT_EQ(PARAM_ERR_NONE,
              create_float_ls_param("f", PARAM_MODE_RW, PARAM_TYPE_FLOAT, NULL, 0, &f.p));
    ASSERT_EQ(PARAM_ERR_NONE,
              create_boolean_ls_param("b", PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, false, &b.p));
    ASSERT_EQ(PARAM_ERR_NONE,
              create_string_ls_param("s", PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, NULL, true, &s.p));
    ASSERT_EQ(PARAM_ERR_NONE, create_fixed_string_ls_param("x", PARAM_MODE_RW, PARAM_TYPE_TEXT,
                                                           NULL, kChoices, 2, "On", &x.p));
    ASSERT_EQ(PARAM_ERR_NONE, create_event_count_ls_param("e", &e.p));

    LogCapture log;
    // These four kinds word a failed load alike, so one loop covers them. The fixed choice and the
    // event count have texts of their own and follow separately.
    for (param_t *p : {i.p, f.p, b.p, s.p}) {
        EXPECT_EQ(PARAM_ERR_LOCAL_STORE, param_load(p, &dev)) << p->name;
        EXPECT_EQ(1, log.count_with_message(std::string("Local store error while loading param '") +
                                            p->name + "': no such table: ls_params"))
            << log.dump();
    }
    /* The fixed-choice kind words its load failures as a store failure. */
    EXPECT_EQ(PARAM_ERR_LOCAL_STORE, param_load(x.p, &dev));
    EXPECT_EQ(1, log.count_with_message(
                     "Local store error while storing param 'x': no such table: ls_params"))
        << log.dump();
    EXPECT_EQ(PARAM_ERR_LOCAL_STORE, param_load(e.p, &dev));
    EXPECT_EQ(1, log.count_with_message(
                     "Local store error while counting events: no such table: ls_events"))
        << log.dump();

    // The fixed choice logs the same words for a load and for a store, so the count of 1 below
    // needs an empty log.
    log.clear();
    EXPECT_EQ(PARAM_ERR_LOCAL_STORE, param_write_int(i.p, &dev, 1));
    EXPECT_EQ(PARAM_ERR_LOCAL_STORE, param_write_float(f.p, &dev, 1.0f));
    EXPECT_EQ(PARAM_ERR_LOCAL_STORE, param_write_bool(b.p, &dev, true));
    EXPECT_EQ(PARAM_ERR_LOCAL_STORE, param_write_string(s.p, &dev, "t"));
    EXPECT_EQ(PARAM_ERR_LOCAL_STORE, param_write_string(x.p, &dev, "off"));
    for (const char *name : {"i", "f", "b", "s", "x"}) {
        EXPECT_EQ(1, log.count_with_message(std::string("Local store error while storing param '") +
                                            name + "': no such table: ls_params"))
            << log.dump();
    }
    // Both the load and the store of this parameter have failed by now, so it must not claim to
    // hold a loaded value.
    EXPECT_FALSE(i.p->loaded) << "a failed store leaves the value alone";

    /* Without a store the code itself is logged. */
    device_t bare{};
    log.clear();
    EXPECT_EQ(PARAM_ERR_LOCAL_STORE, param_load(i.p, &bare));
    EXPECT_EQ(1, log.count_with_message("Local store error while loading param 'i': 4"))
        << log.dump();
    EXPECT_EQ(PARAM_ERR_LOCAL_STORE, param_load(e.p, &bare));
    EXPECT_EQ(1, log.count_with_message("Local store error while counting events: 4"))
        << log.dump();
    ls_close(&dev.ls);
}

// A zeroed device has neither a model name nor a link. Making the parameters works regardless; the
// missing source shows up at the load, with a different error for each.
TEST(KindPeerFailures, ModelAndPathNeedTheirSources) {
    device_t dev{};
    ParamHolder model, path;
    ASSERT_EQ(PARAM_ERR_NONE, create_boiler_model_param("boiler-model", &model.p));
    ASSERT_EQ(PARAM_ERR_NONE, create_bic_path_param("bic-path", &path.p));
    EXPECT_EQ(PARAM_ERR_LOOKUP, param_load(model.p, &dev)) << "no model name";
    EXPECT_EQ(PARAM_ERR_BIC, param_load(path.p, &dev)) << "no link";
    EXPECT_FALSE(path.p->loaded);
}

TEST(KindPeerFailures, PairFailsWhenASourceFails) {
    // The pair does not pass on its source's error: the sources fail for lack of a store, and the
    // pair reports PARAM_ERR_BIC.
    device_t dev{}; /* no store: both sources fail */
    ParamHolder a, b, sum;
    ASSERT_EQ(PARAM_ERR_NONE,
              create_int_ls_param("a", PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL, 4, &a.p));
    ASSERT_EQ(PARAM_ERR_NONE,
              create_int_ls_param("b", PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL, 4, &b.p));
    ASSERT_EQ(PARAM_ERR_NONE, create_numerical_pair_sum_param("sum", a.p, b.p, &sum.p));
    // The sum of two integers keeps the integer type.
    EXPECT_EQ(PARAM_TYPE_INTEGER, sum.p->type);
    EXPECT_EQ(PARAM_ERR_BIC, param_load(sum.p, &dev));
}

TEST(KindPeerFailures, BicPathIsTheOpenPort) {
    // Started without a map, since the test needs an open port and no register contents.
    kestsim::SimProcess sim;
    device_t dev{};
    ASSERT_EQ(BIC_OK, bic_init(sim.tty().c_str(), 1, 115200, 'N', 8, 1, kAnswerBoundMs, &dev.bic));
    ParamHolder path;
    ASSERT_EQ(PARAM_ERR_NONE, create_bic_path_param("bic-path", &path.p));
    EXPECT_EQ(PARAM_ERR_NONE, param_load(path.p, &dev));
    EXPECT_STREQ(sim.tty().c_str(), path.p->string_value);
    bic_close(dev.bic);
}

/* ---- Register checks -------------------------------------------------------------------- */

TEST(RegisterChecks, AnswerFromTheCache) {
    TempDir dir;
    kestsim::SimProcess sim({"--map", kestsim::write_map(dir.path(), "0x20 7\n0x21 0\n")});
    device_t dev{};
    ASSERT_EQ(BIC_OK, bic_init(sim.tty().c_str(), 1, 115200, 'N', 8, 1, kAnswerBoundMs, &dev.bic));
    // Has to come before the table below, whose entries call the checks while the table is being
    // built.
    ASSERT_EQ(BIC_OK, bic_load_range_normal(dev.bic, 0x20, 0x21));
    const uint16_t list[] = {3, 7, 9};
    struct Check {
        const char *label;
        register_check_t got;
        param_error_t status;
        uint32_t value;
    };
    // The uncached rows are the ones to watch. Comparing the missing register with 0 must give an
    // error and the value 0, although a failed read that counted as 0 would make the comparison
    // true.
    const Check kChecks[] = {
        {"equals", check_register_equals(&dev, 0x20, 7), PARAM_ERR_NONE, 1},
        {"equals other", check_register_equals(&dev, 0x20, 8), PARAM_ERR_NONE, 0},
        {"nonzero", check_register_nonzero(&dev, 0x20), PARAM_ERR_NONE, 1},
        {"zero", check_register_nonzero(&dev, 0x21), PARAM_ERR_NONE, 0},
        {"in list", check_register_in_list(&dev, 0x20, 3, list), PARAM_ERR_NONE, 1},
        {"not in list", check_register_in_list(&dev, 0x21, 3, list), PARAM_ERR_NONE, 0},
        {"empty list", check_register_in_list(&dev, 0x20, 0, list), PARAM_ERR_NONE, 0},
        {"value", get_register_value(&dev, 0x20), PARAM_ERR_NONE, 7},
        {"uncached value", get_register_value(&dev, kUncached), PARAM_ERR_BIC, 0},
        {"uncached equals", check_register_equals(&dev, kUncached, 0), PARAM_ERR_BIC, 0},
        {"uncached list", check_register_in_list(&dev, kUncached, 3, list), PARAM_ERR_BIC, 0},
    };
    for (const Check &c : kChecks) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.status, c.got.status);
        EXPECT_EQ(c.value, c.got.value);
    }
    bic_close(dev.bic);
}

/* ---- Error texts and replace_string ------------------------------------------------------ */

TEST(DeviceErrorMessages, AddReplaceRemoveAndFree) {
    device_t dev{};
    char *message = nullptr, *description = nullptr;
    // A code without a text is not an error for this call: it succeeds and gives NULL.
    EXPECT_EQ(DEVICE_OK,
              device_get_error_message(&dev, ERROR_TYPE_LOCKOUT, 4, &message, &description));
    EXPECT_EQ(nullptr, message) << "nothing before the first insertion";

    ASSERT_EQ(DEVICE_OK, device_set_error_message(&dev, ERROR_TYPE_LOCKOUT, 4, "Ignition failure",
                                                  "Check the gas"));
    ASSERT_EQ(DEVICE_OK, device_set_error_message(&dev, ERROR_TYPE_BLOCK, 4, "Low flow", NULL));
    EXPECT_EQ(DEVICE_OK,
              device_get_error_message(&dev, ERROR_TYPE_LOCKOUT, 4, &message, &description));
    EXPECT_STREQ("Ignition failure", message);
    EXPECT_STREQ("Check the gas", description);
    // device_get_error_message hands out copies, which the caller frees. The entries from
    // lookup_error_message below belong to the table and are not freed here.
    free(message);
    free(description);

    /* The tables are separate, and a replacement with no description clears it. */
    ASSERT_EQ(DEVICE_OK,
              device_set_error_message(&dev, ERROR_TYPE_LOCKOUT, 4, "Flame failure", NULL));
    error_message_t *entry = nullptr;
    ASSERT_EQ(DEVICE_OK, lookup_error_message(&dev, ERROR_TYPE_LOCKOUT, 4, &entry));
    ASSERT_NE(nullptr, entry);
    EXPECT_STREQ("Flame failure", entry->message);
    EXPECT_EQ(nullptr, entry->description);
    ASSERT_EQ(DEVICE_OK, lookup_error_message(&dev, ERROR_TYPE_BLOCK, 4, &entry));
    EXPECT_STREQ("Low flow", entry->message);
    // Setting code 4 twice must replace the entry, not add a second one under the same code.
    EXPECT_EQ(1u, HASH_COUNT(dev.error_messages[ERROR_TYPE_LOCKOUT]));

    LogCapture log;
    EXPECT_EQ(DEVICE_OK, device_remove_error_message(&dev, ERROR_TYPE_LOCKOUT, 4));
    // The pointer obtained earlier is stale after the removal, so it is looked up afresh. Finding
    // nothing gives success and a NULL entry.
    ASSERT_EQ(DEVICE_OK, lookup_error_message(&dev, ERROR_TYPE_LOCKOUT, 4, &entry));
    EXPECT_EQ(nullptr, entry);
    // Removing a code that is not there succeeds as well and leaves just a log line. The type-0 in
    // that text is the number of ERROR_TYPE_LOCKOUT.
    EXPECT_EQ(DEVICE_OK, device_remove_error_message(&dev, ERROR_TYPE_LOCKOUT, 4));
    EXPECT_EQ(1, log.count_with_message(
                     "Attempted to delete non-existent type-0 error message with code 4"))
        << log.dump();

    // ERROR_TYPE_COUNT is the size of the array of tables, so it has to be caught before it is
    // used as an index.
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, lookup_error_message(&dev, ERROR_TYPE_COUNT, 4, &entry));
    EXPECT_EQ(1, log.count_with_message("Unrecognized error_type_t: 2")) << log.dump();
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG,
              device_set_error_message(nullptr, ERROR_TYPE_BLOCK, 1, "x", NULL));
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG,
              device_get_error_message(nullptr, ERROR_TYPE_BLOCK, 1, &message, NULL));
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_remove_error_message(nullptr, ERROR_TYPE_BLOCK, 1));
    // One line for each of the three calls above: set, get and remove.
    EXPECT_EQ(3, log.count_with_message("dev is NULL")) << log.dump();

    // Both tables are released, whether or not they still have entries, and the pointer is set to
    // NULL, so a later use would find an empty table.
    for (int t = 0; t < ERROR_TYPE_COUNT; t++) device_free_error_messages(&dev.error_messages[t]);
    EXPECT_EQ(nullptr, dev.error_messages[ERROR_TYPE_BLOCK]);
}

TEST(ReplaceString, CopiesAndFreesTheOldText) {
    char *field = strdup("old");
    EXPECT_EQ(0, replace_string("new", &field));
    EXPECT_STREQ("new", field);
    // Works only if the new copy is made before the old text is freed; in the other order the
    // source would be gone.
    EXPECT_EQ(0, replace_string(field, &field)) << "the old text may be the new one";
    EXPECT_STREQ("new", field);
    // NULL clears the field and frees the old text, so the test has nothing left to free.
    EXPECT_EQ(0, replace_string(nullptr, &field));
    EXPECT_EQ(nullptr, field);
}

/* ---- Encoders over the kinds' own tables ----------------------------------------
 * Each row builds a real parameter of one kind and encodes a text with
 * encode_string_lookup and encode_bit_string. Kinds whose storage is not a
 * code table must be refused by their callbacks, not by reading their
 * storage record as one. */

const char *const kProtocols[] = {"none", "bacnet", "modbus"};

struct EncodeKindCase {
    const char *label;
    Maker make;
    const char *text;
    // The two words below are compared only where the matching error is PARAM_ERR_NONE; in the
    // other rows the 0 is a filler.
    param_error_t lookup_err; /* encode_string_lookup */
    uint16_t lookup_word;
    const char *lookup_log; /* message after "encode_string_lookup_value: " */
    param_error_t bit_err;  /* encode_bit_string */
    uint16_t bit_word;
};

// A row pairs one parameter with one text and says what both encoders make of it. No maker here is
// expected to satisfy both: a kind is a code table, a bit text or neither.
std::vector<EncodeKindCase> encode_kind_cases() {
    const PARAM_MODE RW = PARAM_MODE_RW;
    const register_part_t WORD = REGISTER_PART_WORD;
    const param_error_t OK = PARAM_ERR_NONE, TYPE = PARAM_ERR_WRONG_TYPE, LOOKUP = PARAM_ERR_LOOKUP;
    // A fixed choice has no codes, so its encoding is the position in the list: "none" is 0,
    // "bacnet" 1 and "modbus" 2.
    auto fixed = [=](const char *n, param_t **o) {
        return create_fixed_string_ls_param(n, RW, PARAM_TYPE_TEXT, NULL, kProtocols, 3, "none", o);
    };
    // Here the code of the table row is used: "Standby" gives 7 and not its position 2.
    auto lookup = [=](const char *n, param_t **o) {
        return create_string_lookup_bic_param(n, RW, 0x10, WORD, kOnOff, 3, NULL, o);
    };
    auto multi = [=](const char *n, param_t **o) {
        return create_multiwrite_string_lookup_bic_param(n, RW, kPair, 2, WORD, kOnOff, 3, NULL, o);
    };
    // The bit encoder gives 1 for the text of the set bit and 0 for anything else, in line with
    // the store of this kind.
    auto bits = [=](const char *n, param_t **o) {
        return create_bit_string_bic_param(n, RW, 0x10, 0, "Closed", "Open", o);
    };
    // Its default "none" is also one of the protocol names, so a refusal shows that the kind
    // decides and not the text.
    auto free_text = [=](const char *n, param_t **o) {
        return create_string_ls_param(n, RW, PARAM_TYPE_TEXT, NULL, "none", true, o);
    };
    auto runtime = [=](const char *n, param_t **o) {
        return create_runtime_string_param(n, RW, PARAM_TYPE_TEXT, NULL, "ok", o);
    };
    // The same kind and choices as the first maker, but declared as a date. The lookup encoder
    // checks the type too and refuses it.
    auto fixed_date = [=](const char *n, param_t **o) {
        return create_fixed_string_ls_param(n, RW, PARAM_TYPE_DATE, NULL, kProtocols, 3, "none", o);
    };
    const char *not_lookup = "parameter 'p' is not a string lookup param";
    return {
        {"choice-first", fixed, "none", OK, 0, nullptr, TYPE, 0},
        {"choice-any-case", fixed, "MODBUS", OK, 2, nullptr, TYPE, 0},
        {"choice-unknown", fixed, "knx", LOOKUP, 0, "Invalid lookup value for parameter 'p': 'knx'",
         TYPE, 0},
        {"choice-null", fixed, nullptr, LOOKUP, 0,
         "Invalid lookup value for parameter 'p': '(null)'", TYPE, 0},
        {"choice-not-text-type", fixed_date, "bacnet", TYPE, 0, not_lookup, TYPE, 0},
        {"table-code", lookup, "standby", OK, 7, nullptr, TYPE, 0},
        {"table-unknown", lookup, "Invalid", LOOKUP, 0,
         "Invalid lookup value for parameter 'p': 'Invalid'", TYPE, 0},
        {"multiwrite-table-code", multi, "On", OK, 2, nullptr, TYPE, 0},
        {"bit-text-set", bits, "OPEN", TYPE, 0, not_lookup, OK, 1},
        {"bit-text-clear", bits, "Closed", TYPE, 0, not_lookup, OK, 0},
        {"bit-text-other", bits, "ajar", TYPE, 0, not_lookup, OK, 0},
        {"free-text", free_text, "none", TYPE, 0, not_lookup, TYPE, 0},
        {"runtime-text", runtime, "ok", TYPE, 0, not_lookup, TYPE, 0},
    };
}

TEST(KindEncoders, TellTheKindByItsCallbacks) {
    for (const EncodeKindCase &c : encode_kind_cases()) {
        SCOPED_TRACE(c.label);
        ParamHolder holder;
        // The name "p" is part of the expected log lines.
        ASSERT_EQ(PARAM_ERR_NONE, c.make("p", &holder.p));
        param_value_t value;
        value.string_value = c.text;
        LogCapture log;
        // A word that no row expects, so an encoder that reports success without writing its
        // result is caught. It is set again before the second encoder for the same reason.
        uint16_t word = 0xBEEF;
        EXPECT_EQ(c.lookup_err, encode_string_lookup(holder.p, value, &word)) << log.dump();
        if (c.lookup_err == PARAM_ERR_NONE) {
            EXPECT_EQ(c.lookup_word, word);
        }
        if (c.lookup_log != nullptr) {
            EXPECT_EQ(1, log.count_with_message(c.lookup_log)) << log.dump();
        }
        word = 0xBEEF;
        EXPECT_EQ(c.bit_err, encode_bit_string(holder.p, value, &word));
        if (c.bit_err == PARAM_ERR_NONE) {
            EXPECT_EQ(c.bit_word, word);
        }
    }
    // A missing parameter is an invalid argument, apart from the wrong-type answer that a
    // parameter of another kind gets.
    param_value_t none;
    none.string_value = "x";
    uint16_t word = 0;
    EXPECT_EQ(PARAM_ERR_INVALID_ARG, encode_string_lookup(nullptr, none, &word));
    EXPECT_EQ(PARAM_ERR_INVALID_ARG, encode_bit_string(nullptr, none, &word));
}

/* The custom lookup substitutes 0xFFFF for an unknown text; the own-table
 * lookup of the same text fails. */
TEST(KindEncoders, OwnTableFailsWhereCustomTableSubstitutes) {
    ParamHolder holder;
    ASSERT_EQ(PARAM_ERR_NONE,
              create_string_lookup_bic_param("pump", PARAM_MODE_RW, 0x10, REGISTER_PART_WORD,
                                             kOnOff, 3, NULL, &holder.p));
    param_value_t value;
    value.string_value = "Sometimes";
    uint16_t word = 0;
    // Both encoders see the same table and the same unknown text. A caller of the custom form gets
    // success and has to recognise 0xFFFF itself.
    EXPECT_EQ(PARAM_ERR_NONE, encode_custom_string_lookup(holder.p, value, kOnOff, 3, &word));
    EXPECT_EQ(0xFFFF, word);
    EXPECT_EQ(PARAM_ERR_LOOKUP, encode_string_lookup(holder.p, value, &word));
}

/* The common "bas-protocol" setting: a fixed choice kept in the local store,
 * batch-pushed as id 260 with the position of its choice. */
TEST(KindEncoders, ProtocolSettingIsBatchPushedFromTheStore) {
    Peers peers("");
    device_t *dev = peers.dev();
    param_list_t list = param_list_init();
    param_t *p = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE,
              create_fixed_string_ls_param("bas-protocol", PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL,
                                           kProtocols, 3, "none", &p));
    p->batch_push_id = 260;
    p->encode = encode_string_lookup;
    // From here on the list owns the parameter. p is kept for direct access and must not be freed
    // on its own.
    ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&list, p));

    // Item, texts and array are allocated with the C functions because set_list_free releases them
    // at the end.
    auto *item = static_cast<param_value_model_t *>(calloc(1, sizeof(param_value_model_t)));
    item->name = strdup("bas-protocol");
    item->value_type = VALUE_TYPE_STRING;
    item->value.string_value = strdup("MODBUS");
    // Two slots for one item: calloc leaves the second NULL, which ends the set.
    auto **set = static_cast<param_value_model_t **>(calloc(2, sizeof(param_value_model_t *)));
    set[0] = item;

    // Encodes the set against the current state of the list and copies the bytes into a vector, so
    // that the allocated buffer can be freed at once and the result compared directly.
    auto push = [&]() {
        uint8_t *bytes = nullptr;
        size_t length = 0;
        EXPECT_EQ(PARAM_ERR_NONE, applied_props_encode(list, set, &bytes, &length, 2));
        std::vector<uint8_t> out(bytes, bytes + length);
        free(bytes);
        return out;
    };
    ASSERT_EQ(PARAM_ERR_NONE, param_load(p, dev));
    // The item asks for "MODBUS", but what is sent is the value that the parameter has now, still
    // the default. After the leading 1 come 0x04 0x01, which is id 260 (0x0104) with the low byte
    // first, and then position 0 as two bytes.
    EXPECT_EQ((std::vector<uint8_t>{1, 0x04, 0x01, 0x00, 0x00}), push()) << "default \"none\"";

    // Writes the item's text and so turns position 0 into 2. The parameter takes the spelling of
    // the list, "modbus".
    ASSERT_EQ(PARAM_ERR_NONE, param_write_string(p, dev, item->value.string_value));
    EXPECT_STREQ("modbus", p->string_value);
    EXPECT_EQ((std::vector<uint8_t>{1, 0x04, 0x01, 0x02, 0x00}), push()) << "after the write";

    /* Read back from the database by a fresh parameter after a restart. */
    peers.reopen_store();
    // Frees the old parameter along with the list, so p is stale until the constructor below sets
    // it again.
    param_list_free(&list);
    ASSERT_EQ(PARAM_ERR_NONE,
              create_fixed_string_ls_param("bas-protocol", PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL,
                                           kProtocols, 3, "none", &p));
    p->batch_push_id = 260;
    p->encode = encode_string_lookup;
    ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&list, p));
    // Without a new write the value can only come from the file; the default would have encoded as
    // 0.
    ASSERT_EQ(PARAM_ERR_NONE, param_load(p, dev));
    EXPECT_EQ((std::vector<uint8_t>{1, 0x04, 0x01, 0x02, 0x00}), push()) << "after a restart";

    set_list_free(set);
    param_list_free(&list);
}

/* A pair computed on one thread while another writes its sources: the
 * sources' values are read under their own locks (clean under TSan), and
 * every sum seen is one the writer produced. */
TEST(KindConcurrency, PairReadsItsSourcesUnderTheirLocks) {
    ParamHolder first, second, sum;
    ASSERT_EQ(PARAM_ERR_NONE, create_runtime_int_param("burner-starts", PARAM_MODE_RW,
                                                       PARAM_TYPE_INTEGER, NULL, 0, &first.p));
    ASSERT_EQ(PARAM_ERR_NONE, create_runtime_int_param("pilot-starts", PARAM_MODE_RW,
                                                       PARAM_TYPE_INTEGER, NULL, 0, &second.p));
    ASSERT_EQ(PARAM_ERR_NONE,
              create_numerical_pair_sum_param("all-starts", first.p, second.p, &sum.p));
    // The two counters are raised in turn, so the sum climbs by one with each write, up to 4000.
    // The device is NULL because runtime kinds do not need one.
    std::thread writer([&] {
        for (int32_t n = 1; n <= 2000; n++) {
            param_write_int(first.p, nullptr, n);
            param_write_int(second.p, nullptr, n);
        }
    });
    bool monotonic = true;
    int32_t previous = 0;
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(PARAM_ERR_NONE, param_load(sum.p, nullptr));
        int32_t value = 0;
        ASSERT_EQ(PARAM_ERR_NONE, param_read_int(sum.p, &value));
        // Neither source ever decreases, so each sum must be at least as large as the one before,
        // even if a write falls between the reading of the two sources: first read as 3, second
        // already at 5, gives 8. A value outside that order or above 4000 would point to a torn or
        // stale read.
        monotonic = monotonic && value >= previous && value <= 4000;
        previous = value;
    }
    // The writer must have finished before the final check, which expects exactly 2000 + 2000.
    writer.join();
    EXPECT_TRUE(monotonic);
    ASSERT_EQ(PARAM_ERR_NONE, param_load(sum.p, nullptr));
    EXPECT_EQ(4000, sum.p->int_value);
}

}  // namespace
