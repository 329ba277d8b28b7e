/*
 * param_rows.cpp - the generic kinds' constructors from a row and the list
 * loop (see param_rows.h). Each constructor passes the row's columns to one
 * constructor of param_kinds.h; the loop finds a row's kind, makes its
 * parameter, stamps the row's batch-push id, encoder, push table and
 * register field on it and adds it to the list.
 */
#include "param_rows.h"

#include <string.h>
#include <syslog.h>

#include "param_kinds.h"

namespace {

// The header's kind list is expanded here with PARAM_ROW_ENTRY, giving one {name, make} pair for
// each kind. A new generic kind is therefore added to the list macro, not to this array, and the
// helper macro is undefined again right after its one use.
const param_row_kind_t generic_kinds[] = {
#define PARAM_ROW_ENTRY(name, make) {name, make},
    PARAM_ROW_GENERIC_KINDS(PARAM_ROW_ENTRY)
#undef PARAM_ROW_ENTRY
};

// These three helpers read the first register slot of a row and no other. Kinds that work on more
// registers go to regs themselves, as the register difference does, or through Addresses.
uint32_t reg(const param_row_t *r) { return r->regs[0].address; }
register_part_t part(const param_row_t *r) { return r->regs[0].part; }
uint8_t bit(const param_row_t *r) { return (uint8_t)r->regs[0].bit; }

// The addresses of a row's mirrored registers.
struct Addresses {
    // The mirrored-register constructors want a plain array of addresses, while a row keeps
    // address, part and bit together. All slots are copied, used or not, and the reg_count passed
    // beside the array tells how many count. The array lives on the caller's stack, for the
    // duration of that call.
    uint32_t at[PARAM_ROW_MAX_REGISTERS];
    explicit Addresses(const param_row_t *r) {
        for (size_t i = 0; i < PARAM_ROW_MAX_REGISTERS; i++) at[i] = r->regs[i].address;
    }
};

// Both companions are looked up before either result is tested, so a row that lacks both gets a
// log line for each. The order is kept: companion 0 becomes the first operand, which matters for a
// difference.
param_error_t pair(const param_row_t *r, param_list_t list, param_t **out,
                   param_error_t (*make)(const char *, param_t *, param_t *, param_t **)) {
    param_t *first = param_row_companion(r, 0, list);
    param_t *second = param_row_companion(r, 1, list);
    if (first == NULL || second == NULL) return PARAM_ERR_INVALID_ARG;
    return make(r->key, first, second, out);
}

}  // namespace

param_error_t param_row_const(const param_row_t *r, param_list_t *, param_t **out) {
    return create_static_string_param(r->key, r->text, out);
}

param_error_t param_row_const_float(const param_row_t *r, param_list_t *, param_t **out) {
    return create_static_float_param(r->key, r->type, r->units, r->value, out);
}

param_error_t param_row_model(const param_row_t *r, param_list_t *, param_t **out) {
    return create_boiler_model_param(r->key, out);
}

param_error_t param_row_text(const param_row_t *r, param_list_t *, param_t **out) {
    return create_wide_string_bic_param(r->key, r->mode, reg(r), r->count, out);
}

param_error_t param_row_store_int(const param_row_t *r, param_list_t *, param_t **out) {
    return create_int_ls_param(r->key, r->mode, r->type, r->units, (int32_t)r->value, out);
}

param_error_t param_row_store_float(const param_row_t *r, param_list_t *, param_t **out) {
    return create_float_ls_param(r->key, r->mode, r->type, r->units, r->value, out);
}

// Any value other than zero in the value column means a default of true.
param_error_t param_row_store_bool(const param_row_t *r, param_list_t *, param_t **out) {
    return create_boolean_ls_param(r->key, r->mode, r->type, r->value != 0.0f, out);
}

param_error_t param_row_store_text(const param_row_t *r, param_list_t *, param_t **out) {
    return create_string_ls_param(r->key, r->mode, r->type, r->units, r->text, r->blank_allowed,
                                  out);
}

// Two columns choose among four constructors: more than one register selects the mirrored form,
// and a non-zero offset selects the offset form. With offset 0 the plain constructor is enough,
// since raw * scale needs no shift. The literal true asks the mirrored kinds to mark the value
// unknown when the registers disagree.
param_error_t param_row_scaled(const param_row_t *r, param_list_t *, param_t **out) {
    if (r->reg_count > 1) {
        Addresses a(r);
        if (r->offset != 0.0f)
            return create_scaled_offset_bic_multiwrite_param(
                r->key, r->mode, r->type, r->units, a.at, (int16_t)r->reg_count, part(r),
                r->is_signed, r->scale, r->offset, true, out);
        return create_scaled_bic_multiwrite_param(r->key, r->mode, r->type, r->units, a.at,
                                                  (int16_t)r->reg_count, part(r), r->is_signed,
                                                  r->scale, true, out);
    }
    if (r->offset != 0.0f)
        return create_scaled_offset_bic_param(r->key, r->mode, r->type, r->units, reg(r), part(r),
                                              r->is_signed, r->scale, r->offset, out);
    return create_scaled_bic_param(r->key, r->mode, r->type, r->units, reg(r), part(r),
                                   r->is_signed, r->scale, out);
}

param_error_t param_row_int(const param_row_t *r, param_list_t *, param_t **out) {
    return create_simple_int_bic_param(r->key, r->mode, r->type, r->units, reg(r), part(r), out);
}

// Here count is the length of a run of registers that starts at the first address and holds one
// number. It is not reg_count, which counts mirrored registers with the same content.
param_error_t param_row_multi(const param_row_t *r, param_list_t *, param_t **out) {
    return create_scaled_multi_register_bic_param(r->key, r->mode, r->type, r->units, reg(r),
                                                  r->count, part(r), r->is_signed, r->scale, out);
}

param_error_t param_row_multi_int(const param_row_t *r, param_list_t *, param_t **out) {
    return create_multi_register_int_bic_param(r->key, r->mode, r->units, reg(r), r->count, part(r),
                                               out);
}

param_error_t param_row_flag(const param_row_t *r, param_list_t *, param_t **out) {
    return create_flag_bool_bic_param(r->key, r->mode, r->type, reg(r), part(r), out);
}

// The value for true goes first here, whereas param_row_power_bit passes the value for a clear bit
// first. Both casts keep the low eight bits.
param_error_t param_row_equals(const param_row_t *r, param_list_t *, param_t **out) {
    return create_equals_bool_bic_param(r->key, r->mode, r->type, reg(r), part(r),
                                        (uint8_t)r->on_value, (uint8_t)r->off_value, out);
}

param_error_t param_row_bit(const param_row_t *r, param_list_t *, param_t **out) {
    return create_bit_bool_bic_param(r->key, r->mode, r->type, reg(r), bit(r), r->inverted, out);
}

// The text column belongs to the clear bit and set_text to the set bit.
param_error_t param_row_bit_text(const param_row_t *r, param_list_t *, param_t **out) {
    return create_bit_string_bic_param(r->key, r->mode, reg(r), bit(r), r->text, r->set_text, out);
}

param_error_t param_row_threshold(const param_row_t *r, param_list_t *, param_t **out) {
    return create_threshold_bool_bic_param(r->key, r->mode, r->type, reg(r), part(r), r->is_signed,
                                           (int32_t)r->minimum, out);
}

param_error_t param_row_power_bit(const param_row_t *r, param_list_t *, param_t **out) {
    return create_power_bit_bic_param(r->key, r->mode, reg(r), bit(r), r->off_value, r->on_value,
                                      out);
}

// The text column is the fallback for a code that the lookup table lacks. With no fallback,
// loading such a code is an error.
param_error_t param_row_lookup(const param_row_t *r, param_list_t *, param_t **out) {
    if (r->reg_count > 1) {
        Addresses a(r);
        return create_multiwrite_string_lookup_bic_param(r->key, r->mode, a.at,
                                                         (int16_t)r->reg_count, part(r), r->lookup,
                                                         r->lookup_rows, r->text, out);
    }
    return create_string_lookup_bic_param(r->key, r->mode, reg(r), part(r), r->lookup,
                                          r->lookup_rows, r->text, out);
}

param_error_t param_row_block_text(const param_row_t *r, param_list_t *, param_t **out) {
    return create_error_message_lookup_bic_param(r->key, ERROR_TYPE_BLOCK, reg(r), part(r), out);
}

param_error_t param_row_sum(const param_row_t *r, param_list_t *list, param_t **out) {
    return pair(r, *list, out, create_numerical_pair_sum_param);
}

// The second companion is subtracted from the first, so swapping them in the row changes the sign.
param_error_t param_row_difference(const param_row_t *r, param_list_t *list, param_t **out) {
    return pair(r, *list, out, create_numerical_pair_difference_param);
}

param_error_t param_row_register_difference(const param_row_t *r, param_list_t *, param_t **out) {
    return create_scaled_difference_bic_param(r->key, r->type, r->units, reg(r), part(r),
                                              r->regs[1].address, r->regs[1].part, r->scale, out);
}

// Names are compared with case. Generic kinds are searched first, so a family entry with the name
// of a generic kind would not be reached. A NULL family is allowed and just skips the second loop.
param_row_make_fn param_row_find_kind(const char *name, const param_row_kinds_t *family) {
    if (name == NULL) return NULL;
    for (const param_row_kind_t &kind : generic_kinds) {
        if (strcmp(kind.name, name) == 0) return kind.make;
    }
    for (size_t i = 0; family != NULL && i < family->count; i++) {
        if (strcmp(family->kinds[i].name, name) == 0) return family->kinds[i].make;
    }
    return NULL;
}

// The companion must already be in the list, so its row has to stand before the row that refers to
// it. The result still belongs to the list and the caller must not free it.
param_t *param_row_companion(const param_row_t *row, int which, param_list_t list) {
    const char *key = row->companions[which];
    param_t *p = key != NULL ? param_list_find(list, key) : NULL;
    if (p == NULL)
        log_message(LOG_ERR, "%s: '%s' needs '%s' before it", __func__, row->key,
                    key != NULL ? key : "(none)");
    return p;
}

param_error_t param_row_add(const param_row_t *row, const param_row_kinds_t *family,
                            param_list_t *list) {
    if (row == NULL || list == NULL) return PARAM_ERR_INVALID_ARG;
    // Starting from an error lets an unknown kind fall through to the common log line below
    // without setting err again.
    param_error_t err = PARAM_ERR_INVALID_ARG;
    param_t *param = NULL;
    param_row_make_fn make = param_row_find_kind(row->kind, family);
    if (make == NULL) {
        log_message(LOG_ERR, "%s: Unknown kind '%s' of parameter '%s'", __func__,
                    row->kind != NULL ? row->kind : "(none)", row->key);
    } else {
        err = make(row, list, &param);
    }
    // Two pointers are kept because param also records who owns the parameter. It stays NULL when
    // a group constructor has filled the list itself, and stamped then points at the list's entry
    // with the row's key.
    param_t *stamped = param;
    if (err == PARAM_ERR_NONE && param == NULL) {
        // A group put its parameters in the list.
        stamped = param_list_find(*list, row->key);
        if (stamped == NULL) {
            log_message(LOG_ERR, "%s: The group left out '%s'", __func__, row->key);
            err = PARAM_ERR_INVALID_ARG;
        }
    }
    if (err == PARAM_ERR_NONE) {
        // Stamping comes before the list insertion, so a parameter made here enters the list
        // complete. One that a group added is already there and gets its columns in place.
        stamped->batch_push_id = row->id;
        stamped->encode = row->encode;
        stamped->push_table = row->push_table;
        stamped->push_table_rows = row->push_table_rows;
        stamped->register_address = reg(row);
        // A parameter from a group must not be added twice. If the insertion fails, the parameter
        // still belongs to this function and is freed here.
        if (param != NULL) {
            err = param_list_add(list, param);
            if (err != PARAM_ERR_NONE) param_free(&param);
        }
    }
    // Failures past the argument check end with this line, which names the row, after any more
    // specific message.
    if (err != PARAM_ERR_NONE)
        log_message(LOG_ERR, "%s: Could not add parameter '%s': %s", __func__, row->key,
                    param_error_string(err));
    return err;
}

// Rows are added in table order, which is what companions depend on. The first failure stops the
// loop and is returned; rows added before it stay in the list. A count of 0 succeeds.
param_error_t param_rows_add(const param_row_t *rows, size_t count, const param_row_kinds_t *family,
                             param_list_t *list) {
    for (size_t i = 0; i < count; i++) {
        param_error_t err = param_row_add(&rows[i], family, list);
        if (err != PARAM_ERR_NONE) return err;
    }
    return PARAM_ERR_NONE;
}
