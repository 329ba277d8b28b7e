/*
 * param_rows.h - parameter lists as data: one row type for every
 * controller family, a constructor from a row for each generic kind, and
 * the loop that turns rows into a list.
 *
 * A family's rows are generated from its data file by tools/familygen (the
 * generator reads the kind names of this header and of the family's own
 * kind table, and the type names of param.h). A row names its kind; the
 * kind is looked up among the generic kinds below first, then in the table
 * the family passes (param_row_kinds_t), which maps the family's own kind
 * names to its constructors. A family kind may add its parameters to the
 * list itself (a group whose members are rows of their own): it returns
 * success with *out left NULL, and each member row must then find its key
 * in the list.
 *
 * Which columns a kind reads is said at the kind. Lists are built once, on
 * the main thread, while the device is created. C++ only (the row has
 * default member initializers, so generated rows name only what they set).
 */
#ifndef KEST_PARAM_ROWS_H
#define KEST_PARAM_ROWS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "bic.h"
#include "encoders.h"
#include "param.h"

#define PARAM_ROW_MAX_REGISTERS 4

/* One register of a row: the whole register or a byte, and a bit of it. */
struct param_row_register_t {
    uint32_t address = 0;
    register_part_t part = REGISTER_PART_WORD;
    int8_t bit = -1; /* 0..15; -1: none */
};

/* One parameter definition. The columns:
 *   key, kind, mode, type, units  the parameter and the kind that makes it
 *   regs, reg_count   the registers in the order the kind reads them; the
 *                     first is the parameter's register field (0: none);
 *                     several mean mirrored copies for scaled and lookup
 *   count             consecutive registers from the first (texts, multi)
 *   scale, offset, is_signed  value = scale * raw + offset; raw two's
 *                     complement of its width when signed
 *   minimum, maximum  a threshold (minimum), a clamp, a length limit
 *   on_value, off_value  the raw values of true and false (equals); the
 *                     values of a set and a clear bit (power-bit)
 *   value             a numeric default (local store) or constant
 *   index             a family kind's own number (a day, a control bit,
 *                     which of a pair)
 *   text, set_text    a constant, a text default (local store, lookup),
 *                     the texts of a clear and of a set bit
 *   companions        keys of parameters earlier in the list that the kind
 *                     reads (pair operands, a counter)
 *   inverted, events, blank_allowed  a bit read inverted, a history slot
 *                     that raises events, a stored text that may be blank
 *   lookup, lookup_rows  a code table (not copied)
 *   id, encode        the batch-push identifier (0: none) and encoder
 *   push_table, push_table_rows  the batch-push code table of a text (not
 *                     copied), read by encode_push_table */
struct param_row_t {
    const char *key = nullptr;
    const char *kind = nullptr;
    PARAM_MODE mode = PARAM_MODE_R;
    PARAM_TYPE type = PARAM_TYPE_INTEGER;
    const char *units = nullptr;
    param_row_register_t regs[PARAM_ROW_MAX_REGISTERS] = {};
    uint8_t reg_count = 0;
    uint32_t count = 1;
    float scale = 1.0f;
    float offset = 0.0f;
    bool is_signed = false;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float on_value = 0.0f;
    float off_value = 0.0f;
    float value = 0.0f;
    int32_t index = 0;
    const char *text = nullptr;
    const char *set_text = nullptr;
    const char *companions[2] = {};
    bool inverted = false;
    bool events = false;
    bool blank_allowed = false;
    const string_lookup_t *lookup = nullptr;
    size_t lookup_rows = 0;
    uint16_t id = 0;
    param_encode_fn_t encode = nullptr;
    const string_lookup_t *push_table = nullptr;
    size_t push_table_rows = 0;
};

/* Makes the parameter of a row (earlier rows' parameters are in *list), or
 * adds a group's parameters to *list itself and leaves *out NULL. */
typedef param_error_t (*param_row_make_fn)(const param_row_t *row, param_list_t *list,
                                           param_t **out);

struct param_row_kind_t {
    const char *name;
    param_row_make_fn make;
};

/* A family's own kinds (none for NULL). */
struct param_row_kinds_t {
    const param_row_kind_t *kinds;
    size_t count;
};

/* The generic kinds: X(name in the data files, constructor from a row).
 * Columns besides key, mode, type and units:
 *   const           text                      create_static_string_param
 *   const-float     value                     create_static_float_param
 *   model           -                         create_boiler_model_param
 *   text            regs[0], count            create_wide_string_bic_param
 *   store-int, store-float, store-bool  value  the local-store kinds
 *   store-text      text, blank_allowed       create_string_ls_param
 *   scaled          regs[0] (several: mirrored, consistency checked),
 *                   scale, offset, is_signed  the scaled kinds
 *   int             regs[0]                   create_simple_int_bic_param
 *   multi           regs[0], count, scale, is_signed  scaled over registers
 *   multi-int       regs[0], count            create_multi_register_int_bic_param
 *   flag            regs[0]                   create_flag_bool_bic_param
 *   equals          regs[0], on/off_value     create_equals_bool_bic_param
 *   bit             regs[0] with bit, inverted  create_bit_bool_bic_param
 *   bit-text        regs[0] with bit, text, set_text  create_bit_string_bic_param
 *   threshold       regs[0], is_signed, minimum  create_threshold_bool_bic_param
 *   power-bit       regs[0] with bit, on/off_value  create_power_bit_bic_param
 *   lookup          regs[0] (several: mirrored), lookup, text (default)
 *   block-text      regs[0]                   block text of the code
 *   sum, difference companions[0], [1]        the numerical pair kinds
 *   register-difference  regs[0] minus regs[1], scale  scaled_difference */
#define PARAM_ROW_GENERIC_KINDS(X)          \
    X("const", param_row_const)             \
    X("const-float", param_row_const_float) \
    X("model", param_row_model)             \
    X("text", param_row_text)               \
    X("store-int", param_row_store_int)     \
    X("store-float", param_row_store_float) \
    X("store-bool", param_row_store_bool)   \
    X("store-text", param_row_store_text)   \
    X("scaled", param_row_scaled)           \
    X("int", param_row_int)                 \
    X("multi", param_row_multi)             \
    X("multi-int", param_row_multi_int)     \
    X("flag", param_row_flag)               \
    X("equals", param_row_equals)           \
    X("bit", param_row_bit)                 \
    X("bit-text", param_row_bit_text)       \
    X("threshold", param_row_threshold)     \
    X("power-bit", param_row_power_bit)     \
    X("lookup", param_row_lookup)           \
    X("block-text", param_row_block_text)   \
    X("sum", param_row_sum)                 \
    X("difference", param_row_difference)   \
    X("register-difference", param_row_register_difference)

#define PARAM_ROW_DECLARE(name, make) \
    param_error_t make(const param_row_t *row, param_list_t *list, param_t **out);
PARAM_ROW_GENERIC_KINDS(PARAM_ROW_DECLARE)
#undef PARAM_ROW_DECLARE

/* The constructor of a kind name: a generic kind, else one of the family's;
 * NULL when neither has it. */
param_row_make_fn param_row_find_kind(const char *name, const param_row_kinds_t *family);

/* The parameter named by companions[which] of row, from list; NULL (with a
 * log line) when the list does not hold it yet. */
param_t *param_row_companion(const param_row_t *row, int which, param_list_t list);

/* Adds the parameter of one row to *list with the row's batch-push id,
 * encoder, push table and register field (for a group member: the one the group put
 * there). The first failure is logged with the key and returned; the list
 * keeps what it held. */
param_error_t param_row_add(const param_row_t *row, const param_row_kinds_t *family,
                            param_list_t *list);

/* param_row_add of count rows in order; stops at the first failure. */
param_error_t param_rows_add(const param_row_t *rows, size_t count, const param_row_kinds_t *family,
                             param_list_t *list);

/* A family constructor that takes only the name, as a row constructor. */
template <param_error_t (*create)(const char *name, param_t **out)>
param_error_t param_row_by_key(const param_row_t *row, param_list_t *, param_t **out) {
    return create(row->key, out);
}

#endif /* KEST_PARAM_ROWS_H */
