/*
 * param_rows_test.cpp - parameter rows against real peers: a simulated
 * controller (bic-sim on a pseudo-terminal) behind a real link, and a real
 * SQLite file for the local-store kinds.
 *
 * One table of rows (kRows) holds a row of every generic kind over a
 * seeded register map; the rows are built into one list by the row loop,
 * and each is checked against the value its columns make the register
 * contents read as, the batch-push id, encoder and register field the
 * loop stamps, and, for the writable ones, the words that go out on the
 * line. Further cases drive the loop itself: family kinds, groups,
 * companions and its failures.
 */
#include "param_rows.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "param_kinds.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using kest_test::LogCapture;
using kest_test::TempDir;

constexpr register_part_t MSB = REGISTER_PART_MSB, LSB = REGISTER_PART_LSB;

const string_lookup_t kOnOff[] = {{1, "Off"}, {2, "On"}};

/* Registers 0x10..0x2F, read into the cache before the list loads. Words
 * are the raw contents; the comments say what the rows below read. */
const char kMap[] =
    "0x10 0x12B4\n"  // low byte 180: 0.5 * 180 - 40 = 50
    "0x11 0xB469\n"  // -19351: -19351 / 45 + 500 = 69.9778 (signed word)
    "0x12 5\n"
    "0x13 6\n"       // mirrors 5 and 6: differ
    "0x14 0x1234\n"  // high byte 0x12
    "0x15 0x00FF\n"
    "0x16 0x009C\n"  // low bytes 0xFF9C: -100 * 0.1 = -10
    "0x17 1\n"
    "0x18 2\n"       // 0x00010002 = 65538
    "0x19 1\n"       // flag
    "0x1A 0x0097\n"  // low byte 151
    "0x1B 0x0008\n"  // bit 3 set
    "0x1C 0x0004\n"  // bit 2 set
    "0x1D 0x0102\n"  // low byte 2, high byte 1
    "0x1E 0x0020\n"  // bit 5 set
    "0x1F 3\n"       // no such code
    "0x20 2\n"
    "0x21 2\n"  // mirrored "On"
    "0x22 7\n"  // block 7
    "0x23 0x0054\n"
    "0x24 0x1249\n"
    "0x25 0\n"  // "TI"
    "0x26 100\n"
    "0x27 0x12F6\n";  // low byte -10: 100 * 0.1 - (-10 * 0.1) = 11

param_error_t encode_marker(const param_t *, param_value_t, uint16_t *out) {
    *out = 0x5A5A;
    return PARAM_ERR_NONE;
}

/* The rows; all but the first few are batch-pushed, so that the stamps show. */
const param_row_t kRows[] = {
    {.key = "c-text", .kind = "const", .type = PARAM_TYPE_TEXT, .text = "938"},
    {.key = "c-float",
     .kind = "const-float",
     .type = PARAM_TYPE_PERCENT,
     .units = "%",
     .value = 100.0f},
    {.key = "c-model", .kind = "model", .type = PARAM_TYPE_TEXT},
    {.key = "s-int",
     .kind = "store-int",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_INTEGER,
     .value = 610000.0f},
    {.key = "s-float",
     .kind = "store-float",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_TEMPERATURE,
     .units = "C",
     .value = 70.5f},
    {.key = "s-float-2",
     .kind = "store-float",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_TEMPERATURE,
     .units = "C",
     .value = 20.25f},
    {.key = "s-bool",
     .kind = "store-bool",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_BOOLEAN,
     .value = 1.0f},
    {.key = "s-text",
     .kind = "store-text",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_TEXT,
     .text = "",
     .blank_allowed = true},
    {.key = "scaled-byte",
     .kind = "scaled",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_TEMPERATURE,
     .units = "C",
     .regs = {{0x10, LSB}},
     .reg_count = 1,
     .scale = 0.5f,
     .offset = -40.0f,
     .id = 11,
     .encode = encode_temp_F},
    {.key = "scaled-signed-offset",
     .kind = "scaled",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_TEMPERATURE,
     .regs = {{0x11}},
     .reg_count = 1,
     .scale = 1.0f / 45.0f,
     .offset = 500.0f,
     .is_signed = true},
    {.key = "scaled-mirrored",
     .kind = "scaled",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_INTEGER,
     .regs = {{0x12}, {0x13}},
     .reg_count = 2},
    {.key = "int-msb", .kind = "int", .mode = PARAM_MODE_RW, .regs = {{0x14, MSB}}, .reg_count = 1},
    {.key = "multi-bytes",
     .kind = "multi",
     .type = PARAM_TYPE_FLOAT,
     .regs = {{0x15, LSB}},
     .reg_count = 1,
     .count = 2,
     .scale = 0.1f,
     .is_signed = true},
    {.key = "multi-int", .kind = "multi-int", .regs = {{0x17}}, .reg_count = 1, .count = 2},
    {.key = "flag", .kind = "flag", .type = PARAM_TYPE_SWITCH, .regs = {{0x19}}, .reg_count = 1},
    {.key = "equals",
     .kind = "equals",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_BOOLEAN,
     .regs = {{0x1A, LSB}},
     .reg_count = 1,
     .on_value = 151.0f,
     .off_value = 7.0f},
    {.key = "bit-inverted",
     .kind = "bit",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_BOOLEAN,
     .regs = {{0x1B, REGISTER_PART_WORD, 3}},
     .reg_count = 1,
     .inverted = true},
    {.key = "bit-text",
     .kind = "bit-text",
     .type = PARAM_TYPE_TEXT,
     .regs = {{0x1C, REGISTER_PART_WORD, 2}},
     .reg_count = 1,
     .text = "fail",
     .set_text = "pass",
     .encode = encode_bit_string},
    {.key = "threshold-high",
     .kind = "threshold",
     .type = PARAM_TYPE_SWITCH,
     .regs = {{0x1D, MSB}},
     .reg_count = 1,
     .minimum = 2.0f},
    {.key = "threshold-low",
     .kind = "threshold",
     .type = PARAM_TYPE_SWITCH,
     .regs = {{0x1D, LSB}},
     .reg_count = 1,
     .minimum = 2.0f},
    {.key = "power-bit",
     .kind = "power-bit",
     .type = PARAM_TYPE_PERCENT,
     .units = "%",
     .regs = {{0x1E, REGISTER_PART_WORD, 5}},
     .reg_count = 1,
     .on_value = 100.0f,
     .off_value = 25.0f},
    {.key = "lookup-default",
     .kind = "lookup",
     .type = PARAM_TYPE_TEXT,
     .regs = {{0x1F}},
     .reg_count = 1,
     .text = "Unrecognized",
     .lookup = kOnOff,
     .lookup_rows = 2},
    {.key = "lookup-mirrored",
     .kind = "lookup",
     .mode = PARAM_MODE_RW,
     .type = PARAM_TYPE_TEXT,
     .regs = {{0x20}, {0x21}},
     .reg_count = 2,
     .lookup = kOnOff,
     .lookup_rows = 2,
     .id = 52,
     .encode = encode_string_lookup},
    {.key = "block-text",
     .kind = "block-text",
     .type = PARAM_TYPE_TEXT,
     .regs = {{0x22}},
     .reg_count = 1},
    {.key = "wide-text",
     .kind = "text",
     .type = PARAM_TYPE_TEXT,
     .regs = {{0x23}},
     .reg_count = 1,
     .count = 3},
    {.key = "sum",
     .kind = "sum",
     .type = PARAM_TYPE_TEMPERATURE_DIFF,
     .units = "C",
     .companions = {"s-float", "s-float-2"}},
    {.key = "difference",
     .kind = "difference",
     .type = PARAM_TYPE_TEMPERATURE_DIFF,
     .units = "C",
     .companions = {"s-float", "s-float-2"},
     .id = 7,
     .encode = encode_marker},
    {.key = "register-difference",
     .kind = "register-difference",
     .type = PARAM_TYPE_TEMPERATURE_DIFF,
     .units = "C",
     .regs = {{0x26}, {0x27, LSB}},
     .reg_count = 2,
     .scale = 0.1f},
};

/* What a row of kRows reads and writes: the JSON value after a load, and
 * for a writable row a JSON value to write and the words the line then
 * carries ("fc6 addr=word" or "fc16 addr=w1,w2"). */
struct Expect {
    const char *key;
    const char *type;
    const char *value;
    bool is_unknown;
    const char *write = nullptr;
    std::vector<std::string> frames = {};
};

const Expect kExpect[] = {
    {"c-text", "text", "\"938\"", false},
    {"c-float", "percent", "100.0", false},
    {"c-model", "text", "\"Tessory 399\"", false},
    {"s-int", "integer", "610000", false, "12", {}},
    {"s-float", "temperature", "70.5", false},
    {"s-float-2", "temperature", "20.25", false},
    {"s-bool", "boolean", "true", false},
    {"s-text", "text", "\"\"", false, "\"  \"", {}},
    // 50.2 gives 180.4, which rounds to 180; the high byte stays.
    {"scaled-byte", "temperature", "50.0", false, "50.2", {"fc6 0010=12B4"}},
    {"scaled-signed-offset", "temperature", "69.97778", false, "70.0", {"fc6 0011=B46A"}},
    {"scaled-mirrored", "integer", "5", true, "9", {"fc6 0012=0009", "fc6 0013=0009"}},
    {"int-msb", "integer", "18", false, "86", {"fc6 0014=5634"}},
    {"multi-bytes", "float", "-10.0", false},
    {"multi-int", "integer", "65538", false},
    {"flag", "switch", "true", false},
    {"equals", "boolean", "true", false, "false", {"fc6 001A=0007"}},
    {"bit-inverted", "boolean", "false", false, "false", {"fc6 001B=0008"}},
    {"bit-text", "text", "\"pass\"", false},
    {"threshold-high", "switch", "false", false},
    {"threshold-low", "switch", "true", false},
    {"power-bit", "percent", "100.0", false},
    {"lookup-default", "text", "\"Unrecognized\"", false},
    {"lookup-mirrored", "text", "\"On\"", false, "\"off\"", {"fc6 0020=0001", "fc6 0021=0001"}},
    {"block-text", "text", "\"Low water\"", false},
    {"wide-text", "text", "\"TI\"", false},
    {"sum", "temperature-diff", "90.75", false},
    {"difference", "temperature-diff", "50.25", false},
    {"register-difference", "temperature-diff", "11.0", false},
};

/* A zero-filled device with a link to a simulated controller holding the
 * map, a store on a fresh SQLite file and one block text. */
class Peers {
  public:
    explicit Peers(const char *map) {
        dev_ = static_cast<device_t *>(calloc(1, sizeof(device_t)));
        dev_->model_name = "Tessory 399";
        EXPECT_EQ(LS_OK, ls_create((dir_.path() + "/local_store.db").c_str(), &dev_->ls));
        EXPECT_EQ(LS_OK, ls_init_events_table(dev_->ls));
        EXPECT_EQ(DEVICE_OK,
                  device_set_error_message(dev_, ERROR_TYPE_BLOCK, 7, "Low water", NULL));
        sim_ = std::make_unique<kestsim::SimProcess>(
            std::vector<std::string>{"--map", kestsim::write_map(dir_.path(), map)});
        EXPECT_EQ(BIC_OK, bic_init(sim_->tty().c_str(), 1, 115200, 'N', 8, 1, 500, &dev_->bic));
        if (dev_->bic != nullptr) {
            EXPECT_EQ(BIC_OK, bic_load_range_normal(dev_->bic, 0x10, 0x2F));
        }
    }
    ~Peers() {
        bic_close(dev_->bic);
        ls_close(&dev_->ls);
        for (int t = 0; t < ERROR_TYPE_COUNT; t++)
            device_free_error_messages(&dev_->error_messages[t]);
        free(dev_);
    }
    device_t *dev() { return dev_; }
    kestsim::SimProcess &sim() { return *sim_; }

    /* The register writes since the last clear, as "fc6 addr=word". */
    std::vector<std::string> frames() {
        std::vector<std::string> out;
        for (const kestsim::Request &r : sim_->requests()) {
            if (r.function != 6 && r.function != 16) continue;
            std::string line = "fc" + std::to_string(r.function) + " ";
            char buf[16];
            snprintf(buf, sizeof buf, "%04X=", r.address);
            line += buf;
            for (size_t i = 0; i < r.data.size(); i++) {
                snprintf(buf, sizeof buf, i == 0 ? "%04X" : ",%04X", r.data[i]);
                line += buf;
            }
            out.push_back(line);
        }
        return out;
    }

  private:
    TempDir dir_;
    device_t *dev_ = nullptr;
    std::unique_ptr<kestsim::SimProcess> sim_;
};

struct ListHolder {
    param_list_t list = param_list_init();
    ~ListHolder() { param_list_free(&list); }
};

/* The loaded value fields against a JSON text: an integer against the
 * integer field, a real against the float field within a relative 1e-5 (single
 * precision), true or false against the boolean, a string against the text. */
void expect_value(param_t *p, const char *want) {
    json_t *expected = json_loads(want, JSON_DECODE_ANY, nullptr);
    ASSERT_NE(nullptr, expected) << want;
    switch (param_get_value_type(p)) {
        case VALUE_TYPE_INTEGER:
            EXPECT_TRUE(json_is_integer(expected)) << want;
            EXPECT_EQ(json_integer_value(expected), p->int_value);
            break;
        case VALUE_TYPE_FLOAT: {
            EXPECT_TRUE(json_is_real(expected)) << want;
            double w = json_number_value(expected);
            EXPECT_NEAR(w, p->float_value, fabs(w) * 1e-5) << want;
            break;
        }
        case VALUE_TYPE_BOOLEAN:
            EXPECT_TRUE(json_is_boolean(expected)) << want;
            EXPECT_EQ(json_is_true(expected), p->bool_value);
            break;
        default:
            EXPECT_STREQ(json_string_value(expected), p->string_value);
    }
    json_decref(expected);
}

param_error_t write_json(param_t *p, device_t *dev, const char *text) {
    json_t *v = json_loads(text, JSON_DECODE_ANY, nullptr);
    param_error_t err = PARAM_ERR_INVALID_ARG;
    if (json_is_string(v))
        err = param_write_string(p, dev, json_string_value(v));
    else if (json_is_boolean(v))
        err = param_write_bool(p, dev, json_is_true(v));
    else if (param_get_value_type(p) == VALUE_TYPE_INTEGER)
        err = param_write_int(p, dev, (int32_t)json_integer_value(v));
    else
        err = param_write_float(p, dev, (float)json_number_value(v));
    json_decref(v);
    return err;
}

TEST(GenericRows, EachKindReadsItsColumns) {
    static_assert(sizeof kRows / sizeof kRows[0] == sizeof kExpect / sizeof kExpect[0],
                  "a check per row");
    Peers peers(kMap);
    device_t *dev = peers.dev();
    ASSERT_NE(nullptr, dev->bic);
    ListHolder h;
    LogCapture log;
    ASSERT_EQ(PARAM_ERR_NONE,
              param_rows_add(kRows, sizeof kRows / sizeof kRows[0], nullptr, &h.list))
        << log.dump();
    ASSERT_EQ(sizeof kRows / sizeof kRows[0], param_list_count(h.list));

    size_t i = 0;
    for (param_t *p = param_list_first(h.list); p != NULL; p = param_list_next(p), i++) {
        const param_row_t &row = kRows[i];
        const Expect &want = kExpect[i];
        SCOPED_TRACE(row.key);
        ASSERT_STREQ(want.key, p->name);
        EXPECT_EQ(row.mode, p->mode);
        EXPECT_STREQ(want.type, param_get_type_name(p->type));
        EXPECT_STREQ(row.units != nullptr ? row.units : "", p->units != nullptr ? p->units : "");
        EXPECT_EQ(row.id, p->batch_push_id);
        EXPECT_EQ(row.encode, p->encode);
        EXPECT_EQ(row.regs[0].address, p->register_address);
        ASSERT_EQ(PARAM_ERR_NONE, param_load(p, dev)) << log.dump();
        expect_value(p, want.value);
        EXPECT_EQ(want.is_unknown, p->is_unknown);
        if (want.write == nullptr) continue;
        peers.sim().clear_log();
        EXPECT_EQ(PARAM_ERR_NONE, write_json(p, dev, want.write)) << log.dump();
        EXPECT_EQ(want.frames, peers.frames());
    }
    // The stored texts and numbers read back as written.
    param_t *s_int = param_list_find(h.list, "s-int");
    ASSERT_EQ(PARAM_ERR_NONE, param_load(s_int, dev));
    EXPECT_EQ(12, s_int->int_value);
    param_t *s_text = param_list_find(h.list, "s-text");
    ASSERT_EQ(PARAM_ERR_NONE, param_load(s_text, dev));
    EXPECT_STREQ("  ", s_text->string_value);
}

/* ---- The loop with a family's kinds -------------------------------------------- */

// A family kind over a column the generic kinds leave alone.
param_error_t make_indexed(const param_row_t *row, param_list_t *, param_t **out) {
    return create_runtime_int_param(row->key, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, row->index,
                                    out);
}

// A group of two members, "g-a" and "g-b", made at the first member's row;
// every member row leaves *out NULL.
param_error_t make_group(const param_row_t *row, param_list_t *list, param_t **out) {
    *out = NULL;
    if (strcmp(row->key, "g-a") != 0) return PARAM_ERR_NONE;
    for (const char *key : {"g-a", "g-b"}) {
        param_t *p = NULL;
        param_error_t err =
            create_runtime_int_param(key, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0, &p);
        if (err == PARAM_ERR_NONE) err = param_list_add(list, p);
        if (err != PARAM_ERR_NONE) return err;
    }
    return PARAM_ERR_NONE;
}

// A kind that fails, as a constructor refusing its arguments does.
param_error_t make_failing(const param_row_t *, param_list_t *, param_t **out) {
    *out = NULL;
    return PARAM_ERR_OUT_OF_RANGE;
}

const param_row_kind_t kFamily[] = {
    {"indexed", make_indexed},
    {"group", make_group},
    {"failing", make_failing},
};
const param_row_kinds_t kFamilyKinds = {kFamily, sizeof kFamily / sizeof kFamily[0]};

TEST(RowLoop, FamilyKindsAndGroupsTakeTheRowsStamps) {
    const param_row_t rows[] = {
        {.key = "n", .kind = "indexed", .regs = {{0x40}}, .reg_count = 1, .index = 4, .id = 3},
        {.key = "g-a",
         .kind = "group",
         .regs = {{0x41}},
         .reg_count = 1,
         .id = 8,
         .encode = encode_direct},
        {.key = "g-b", .kind = "group", .regs = {{0x42}}, .reg_count = 1, .id = 9},
        {.key = "x",
         .kind = "const",
         .type = PARAM_TYPE_TEXT,
         .text = "after",
         .id = 10,
         .encode = encode_push_table,
         .push_table = kOnOff,
         .push_table_rows = 2},
    };
    ListHolder h;
    ASSERT_EQ(PARAM_ERR_NONE, param_rows_add(rows, 4, &kFamilyKinds, &h.list));
    ASSERT_EQ(4u, param_list_count(h.list));
    const char *order[] = {"n", "g-a", "g-b", "x"};
    size_t i = 0;
    for (param_t *p = param_list_first(h.list); p != NULL; p = param_list_next(p), i++) {
        EXPECT_STREQ(order[i], p->name);
        EXPECT_EQ(rows[i].id, p->batch_push_id) << p->name;
        EXPECT_EQ(rows[i].encode, p->encode) << p->name;
        EXPECT_EQ(rows[i].push_table, p->push_table) << p->name;
        EXPECT_EQ(rows[i].push_table_rows, p->push_table_rows) << p->name;
        EXPECT_EQ(rows[i].regs[0].address, p->register_address) << p->name;
    }
    EXPECT_EQ(4, param_list_find(h.list, "n")->int_value);
    // The push table the row gave is the one the encoder reads.
    param_t *x = param_list_find(h.list, "x");
    param_value_t on;
    on.string_value = "on";
    uint16_t word = 0;
    EXPECT_EQ(PARAM_ERR_NONE, x->encode(x, on, &word));
    EXPECT_EQ(2, word);
    // The generic kinds come first; the family's table is only asked for
    // the rest.
    EXPECT_EQ(param_row_find_kind("scaled", &kFamilyKinds), &param_row_scaled);
    EXPECT_EQ(param_row_find_kind("indexed", &kFamilyKinds), &make_indexed);
    EXPECT_EQ(param_row_find_kind("indexed", nullptr), nullptr);
}

struct FailureCase {
    const char *what;
    std::vector<param_row_t> rows;
    param_error_t err;
    size_t kept;          // parameters left in the list
    const char *message;  // the log line before "Could not add parameter"
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.what; }

class RowLoopFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RowLoopFailure, StopsAtTheRowAndKeepsWhatCameBefore) {
    const FailureCase &c = GetParam();
    LogCapture log;
    ListHolder h;
    EXPECT_EQ(c.err, param_rows_add(c.rows.data(), c.rows.size(), &kFamilyKinds, &h.list));
    EXPECT_EQ(c.kept, param_list_count(h.list));
    const param_row_t &failed = c.rows[c.kept < c.rows.size() ? c.kept : c.rows.size() - 1];
    std::string want =
        std::string("Could not add parameter '") + failed.key + "': " + param_error_string(c.err);
    EXPECT_EQ(1, log.count_with_message(want)) << log.dump();
    if (c.message != nullptr) {
        EXPECT_EQ(1, log.count_with_message(c.message)) << log.dump();
    }
}

const param_row_t kFirst = {.key = "first", .kind = "const", .text = "1"};

INSTANTIATE_TEST_SUITE_P(
    Cases, RowLoopFailure,
    ::testing::Values(FailureCase{"UnknownKind",
                                  {kFirst, param_row_t{.key = "u", .kind = "no-such-kind"}, kFirst},
                                  PARAM_ERR_INVALID_ARG,
                                  1,
                                  "Unknown kind 'no-such-kind' of parameter 'u'"},
                      FailureCase{"CompanionNotYetInTheList",
                                  {kFirst,
                                   param_row_t{.key = "d",
                                               .kind = "difference",
                                               .type = PARAM_TYPE_TEMPERATURE,
                                               .companions = {"first", "later"}},
                                   param_row_t{.key = "later", .kind = "const", .text = "2"}},
                                  PARAM_ERR_INVALID_ARG,
                                  1,
                                  "'d' needs 'later' before it"},
                      FailureCase{
                          "KeyTwice", {kFirst, kFirst}, PARAM_ERR_DUPLICATE_NAME, 1, nullptr},
                      FailureCase{"KindRefuses",
                                  {kFirst, param_row_t{.key = "f", .kind = "failing"}},
                                  PARAM_ERR_OUT_OF_RANGE,
                                  1,
                                  nullptr},
                      FailureCase{"ConstructorRefusesTheColumns",
                                  {param_row_t{.key = "b",
                                               .kind = "bit",
                                               .type = PARAM_TYPE_BOOLEAN,
                                               .regs = {{0x10, REGISTER_PART_WORD, 16}},
                                               .reg_count = 1}},
                                  PARAM_ERR_INVALID_ARG,
                                  0,
                                  nullptr},
                      FailureCase{"GroupLeavesOutAMember",
                                  {param_row_t{.key = "g-c", .kind = "group"}},
                                  PARAM_ERR_INVALID_ARG,
                                  0,
                                  "The group left out 'g-c'"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.what); });

}  // namespace
