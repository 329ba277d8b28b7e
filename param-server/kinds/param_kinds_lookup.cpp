/*
 * param_kinds_lookup.cpp - register kinds that map a register part or a
 * bit to a text or a truth value: string lookups (one or several
 * addresses), bit and bit-text kinds, equals/flag, threshold, power bit and
 * the device's lockout and block texts, and the two batch-push encoders
 * that read a lookup kind's own table.
 *
 * The text kinds keep the written text (the table's or the creation text)
 * at once; the boolean kinds leave the value to the next load, which reads
 * the register back from the cache.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

namespace {

// Takes the type rather than a parameter because the constructors check it before anything is
// allocated.
bool is_boolean(PARAM_TYPE type) {
    return param_get_value_type_for_param_type(type) == VALUE_TYPE_BOOLEAN;
}

/* ---- string lookups --------------------------------------------------------- */

const string_lookup_t *row_for_code(const string_lookup_t *table, size_t rows, uint16_t code) {
    // A NULL table behaves like one without rows, and the first of several rows with the same code
    // wins.
    for (size_t i = 0; table != NULL && i < rows; i++)
        if (table[i].code == code) return &table[i];
    return NULL;
}

// The first matching row wins here too. If codes 1 and 3 both read "Off", a load shows "Off" for
// either code, but storing "Off" writes 1.
const string_lookup_t *row_for_text(const string_lookup_t *table, size_t rows, const char *text) {
    if (table == NULL || text == NULL) return NULL;
    for (size_t i = 0; i < rows; i++)
        if (text_equals_ignore_case(table[i].text, text)) return &table[i];
    return NULL;
}

/* Shared load of both lookup kinds: the text of the code at address. */
param_error_t lookup_load(param_t *param, device_t *dev, uint32_t address, register_part_t part,
                          const string_lookup_t *table, size_t rows, const char *default_text) {
    uint16_t code = 0;
    // string_value is replaced only once a text has been chosen, so a refused read, or an unknown
    // code without a default, leaves the previous text in place.
    if (read_part(dev, address, part, &code) != BIC_OK) return PARAM_ERR_BIC;
    const string_lookup_t *row = row_for_code(table, rows, code);
    if (row != NULL) return set_text(param, row->text);
    // A default turns an unknown code into a warning and a successful load; without one the same
    // code is an error for the caller.
    if (default_text != NULL) {
        log_message(LOG_WARNING,
                    "%s: Unrecognized value %d for parameter '%s' at address 0x%04X.  "
                    "Defaulting string value to '%s'.",
                    __func__, (int)code, param->name, address, default_text);
        return set_text(param, default_text);
    }
    log_message(LOG_ERR, "%s: Unrecognized value %d for parameter '%s' at address 0x%04X", __func__,
                (int)code, param->name, address);
    return PARAM_ERR_LOOKUP;
}

/* The row a lookup store writes, or an error (logged). */
param_error_t lookup_row_for_store(param_t *param, const string_lookup_t *table, size_t rows,
                                   const void *value, const string_lookup_t **out) {
    // The value type is checked before value is cast, since only a string parameter's value may be
    // read as characters.
    if (table == NULL || value_type_of(param) != VALUE_TYPE_STRING) {
        log_message(LOG_ERR, "%s: parameter '%s' is not a string lookup param", __func__,
                    param->name);
        return PARAM_ERR_WRONG_TYPE;
    }
    const char *text = static_cast<const char *>(value);
    *out = row_for_text(table, rows, text);
    // A NULL value also ends up here, because row_for_text finds no row for it; it is therefore
    // reported as PARAM_ERR_LOOKUP and not as an invalid argument.
    if (*out == NULL) {
        log_message(LOG_ERR, "%s: Invalid lookup value for parameter '%s': '%s'", __func__,
                    param->name, text != NULL ? text : "(null)");
        return PARAM_ERR_LOOKUP;
    }
    return PARAM_ERR_NONE;
}

// The address of this function also marks the kind: lookup_table_of compares load with it before
// it reads the storage record. A parameter given another load callback is no longer recognized by
// encode_string_lookup.
param_error_t string_lookup_load(param_t *param, device_t *dev) {
    auto *s = storage_of<string_lookup_bic_storage_t>(param);
    return lookup_load(param, dev, s->register_address, s->part, s->table, s->row_count,
                       s->default_text);
}

param_error_t string_lookup_store(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<string_lookup_bic_storage_t>(param);
    const string_lookup_t *row = NULL;
    // The row is resolved before any write, so an unknown text never reaches the register.
    param_error_t err = lookup_row_for_store(param, s->table, s->row_count, value, &row);
    if (err != PARAM_ERR_NONE) return err;
    if (write_part(dev, s->register_address, s->part, row->code) != BIC_OK) return PARAM_ERR_BIC;
    // The table's spelling is kept, not the caller's: storing "auto" against a row "Auto" leaves
    // "Auto" in string_value, the same text a later load of that code gives.
    return set_text(param, row->text);
}

// Uses the same search as the store, so a text accepted here is one the store finds a row for;
// NULL is rejected.
int string_lookup_validate(param_t *param, const void *value) {
    auto *s = storage_of<string_lookup_bic_storage_t>(param);
    return row_for_text(s->table, s->row_count, static_cast<const char *>(value)) != NULL;
}

// Only the first address is read; the other copies are not compared with it. The constructor
// refuses an empty list, so addresses[0] exists.
param_error_t multiwrite_lookup_load(param_t *param, device_t *dev) {
    auto *s = storage_of<multiwrite_string_lookup_bic_storage_t>(param);
    return lookup_load(param, dev, s->addresses[0], s->part, s->table, s->row_count,
                       s->default_text);
}

param_error_t multiwrite_lookup_store(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<multiwrite_string_lookup_bic_storage_t>(param);
    const string_lookup_t *row = NULL;
    param_error_t err = lookup_row_for_store(param, s->table, s->row_count, value, &row);
    if (err != PARAM_ERR_NONE) return err;
    // A refused write does not end the loop, so the remaining copies still get the new code. One
    // failure is enough to return PARAM_ERR_BIC and keep the old string_value, although some
    // registers may already hold the new code.
    bool failed = false;
    for (int16_t i = 0; i < s->address_count; i++)
        if (write_part(dev, s->addresses[i], s->part, row->code) != BIC_OK) failed = true;
    if (failed) return PARAM_ERR_BIC;
    return set_text(param, row->text);
}

// Separate from string_lookup_validate because the two kinds have different storage records, and
// the cast must match the record the constructor allocated.
int multiwrite_lookup_validate(param_t *param, const void *value) {
    auto *s = storage_of<multiwrite_string_lookup_bic_storage_t>(param);
    return row_for_text(s->table, s->row_count, static_cast<const char *>(value)) != NULL;
}

// Releases only what the record owns. The table and the default text are borrowed pointers and
// must not be freed here.
void multiwrite_lookup_free(param_t *, void *storage) {
    free(static_cast<multiwrite_string_lookup_bic_storage_t *>(storage)->addresses);
}

/* ---- bit kinds ---------------------------------------------------------------- */

param_error_t read_bit(device_t *dev, uint32_t address, uint8_t bit, bool *set) {
    uint16_t word = 0;
    if (bic_read_register(device_bic(dev), address, &word) != BIC_OK) return PARAM_ERR_BIC;
    *set = ((word >> bit) & 1u) != 0;
    return PARAM_ERR_NONE;
}

/* Sets or clears one bit of the cached register and writes the register. */
param_error_t write_bit(device_t *dev, uint32_t address, uint8_t bit, bool set) {
    uint16_t word = 0;
    // The other 15 bits come from this read, so a refused read must stop the store: writing
    // without it would overwrite the neighbouring bits with zeros.
    if (bic_read_register(device_bic(dev), address, &word) != BIC_OK) return PARAM_ERR_BIC;
    uint16_t mask = (uint16_t)(1u << bit);
    // Clearing bit 5 of 0x0024 uses mask 0x0020 and leaves 0x0004; setting bit 0 of the same word
    // gives 0x0025. The casts bring the result back to 16 bits after integer promotion.
    word = set ? (uint16_t)(word | mask) : (uint16_t)(word & ~mask);
    if (bic_write_register_normal(device_bic(dev), address, word) != BIC_OK) return PARAM_ERR_BIC;
    return PARAM_ERR_NONE;
}

param_error_t bit_bool_load(param_t *param, device_t *dev) {
    auto *s = storage_of<bit_bool_bic_storage_t>(param);
    bool set = false;
    param_error_t err = read_bit(dev, s->register_address, s->bit, &set);
    // Comparing with inverted flips the bit only when inverted is true: a clear bit then reads as
    // true and a set bit as false.
    if (err == PARAM_ERR_NONE) param->bool_value = set != s->inverted;
    return err;
}

param_error_t bit_bool_store(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<bit_bool_bic_storage_t>(param);
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    bool wanted = *static_cast<const bool *>(value);
    // The same comparison undoes the one in bit_bool_load. With inverted true, storing true writes
    // a 0 bit, which the next load turns back into true. Both places must change together.
    return write_bit(dev, s->register_address, s->bit, wanted != s->inverted);
}

param_error_t bit_string_load(param_t *param, device_t *dev) {
    auto *s = storage_of<bit_string_bic_storage_t>(param);
    bool set = false;
    param_error_t err = read_bit(dev, s->register_address, s->bit, &set);
    if (err != PARAM_ERR_NONE) return err;
    // The record owns both texts and set_text makes a copy, so string_value never points into the
    // storage record.
    return set_text(param, set ? s->set_text : s->clear_text);
}

param_error_t bit_string_store(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<bit_string_bic_storage_t>(param);
    // Only a match with set_text, ignoring case, sets the bit; any other value, NULL included,
    // clears it. bit_string_validate is where a text is checked against both choices.
    bool set = text_equals_ignore_case(static_cast<const char *>(value), s->set_text);
    param_error_t err = write_bit(dev, s->register_address, s->bit, set);
    if (err != PARAM_ERR_NONE) return err;
    // string_value changes only after the register write succeeded, and it takes the spelling
    // given at creation.
    return set_text(param, set ? s->set_text : s->clear_text);
}

// The constructor refuses NULL for either text, so a NULL value equals neither of them and is
// rejected.
int bit_string_validate(param_t *param, const void *value) {
    auto *s = storage_of<bit_string_bic_storage_t>(param);
    const char *text = static_cast<const char *>(value);
    return text_equals_ignore_case(text, s->set_text) ||
           text_equals_ignore_case(text, s->clear_text);
}

// Also runs on a half-made record: the fields start as NULL, so a copy that failed is simply a
// free(NULL).
void bit_string_free(param_t *, void *storage) {
    auto *s = static_cast<bit_string_bic_storage_t *>(storage);
    free(s->clear_text);
    free(s->set_text);
}

/* ---- equals, flag, threshold, power bit -------------------------------------- */

param_error_t equals_bool_load(param_t *param, device_t *dev) {
    auto *s = storage_of<equals_bool_bic_storage_t>(param);
    uint16_t raw = 0;
    if (read_part(dev, s->register_address, s->part, &raw) != BIC_OK) return PARAM_ERR_BIC;
    // Everything other than on_value reads as false, not just off_value. With on_value 1, a raw 2
    // is false, and so is a whole register of 0x0101, because all 16 bits are compared.
    param->bool_value = raw == s->on_value;
    return PARAM_ERR_NONE;
}

param_error_t equals_bool_store(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<equals_bool_bic_storage_t>(param);
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    // Both raw values are eight bits wide even when the part is the whole register; write_part
    // then writes the upper byte as zero.
    uint8_t raw = *static_cast<const bool *>(value) ? s->on_value : s->off_value;
    if (write_part(dev, s->register_address, s->part, raw) != BIC_OK) return PARAM_ERR_BIC;
    return PARAM_ERR_NONE;
}

param_error_t threshold_bool_load(param_t *param, device_t *dev) {
    auto *s = storage_of<threshold_bool_bic_storage_t>(param);
    uint16_t raw = 0;
    if (read_part(dev, s->register_address, s->part, &raw) != BIC_OK) return PARAM_ERR_BIC;
    // read_part zero-extends, so the sign has to be restored from the width of the part. A signed
    // byte 0xF6 becomes -10 and is below a threshold of 0; unsigned it stays 246 and reaches it.
    // The limit itself counts as true.
    int32_t number = s->is_signed ? sign_extend(raw, part_bits(s->part)) : (int32_t)raw;
    param->bool_value = number >= s->threshold;
    return PARAM_ERR_NONE;
}

param_error_t power_bit_load(param_t *param, device_t *dev) {
    auto *s = storage_of<power_bit_bic_storage_t>(param);
    bool set = false;
    param_error_t err = read_bit(dev, s->register_address, s->bit, &set);
    // set_numeric fills both number fields, so a set value of 62.5 gives float_value 62.5 and
    // int_value 62. After a failed read both keep their earlier values.
    if (err == PARAM_ERR_NONE) set_numeric(param, set ? s->set_value : s->clear_value);
    return err;
}

/* ---- error_message_lookup_bic ---------------------------------------------- */

param_error_t error_message_load(param_t *param, device_t *dev) {
    auto *s = storage_of<error_message_lookup_bic_storage_t>(param);
    uint16_t code = 0;
    if (read_part(dev, s->register_address, s->part, &code) != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error reading parameter '%s' at address 0x%x", __func__,
                    param->name, s->register_address);
        return PARAM_ERR_BIC;
    }
    char *message = NULL;
    device_error_t err = device_get_error_message(dev, s->error_type, code, &message, NULL);
    // A failed message request returns the same error as a refused register read; only the log
    // line tells them apart.
    if (err != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Error fetching error message for code %d type %d: %d", __func__,
                    (int)code, (int)s->error_type, (int)err);
        return PARAM_ERR_BIC;
    }
    // The returned buffer becomes string_value without a copy, so the parameter owns it from here
    // on and it must not be freed separately. A successful call that leaves message NULL means
    // there is no text for the code.
    if (message != NULL) {
        free(param->string_value);
        param->string_value = message;
        return PARAM_ERR_NONE;
    }
    // Every error type other than lockout is worded as a block. Code 57 gives "Unknown lockout:
    // 57" or "Unknown block: 57", and the load still succeeds.
    bool lockout = s->error_type == ERROR_TYPE_LOCKOUT;
    log_message(LOG_WARNING,
                lockout ? "%s: Unrecognized lockout code: %d" : "%s: Unrecognized block code: %d",
                __func__, (int)code);
    char *text = sprintf_alloc(lockout ? "Unknown lockout: %d" : "Unknown block: %d", (int)code);
    if (text == NULL) return PARAM_ERR_OOM;
    free(param->string_value);
    param->string_value = text;
    return PARAM_ERR_NONE;
}

/* ---- batch-push encoders over the kinds' own tables ---------------------------- */

/* The code table of the string-lookup kinds, told by their load callback. */
bool lookup_table_of(const param_t *param, const string_lookup_t **table, size_t *rows) {
    if (param->storage == NULL) return false;
    // The storage pointer carries no type of its own, so the callback has to be compared before
    // the cast. A new lookup kind with another record needs its own branch here, or its parameters
    // are refused as not being lookups.
    if (param->load == string_lookup_load) {
        const auto *s = storage_of<string_lookup_bic_storage_t>(param);
        *table = s->table;
        *rows = s->row_count;
        return *table != NULL;
    }
    if (param->load == multiwrite_lookup_load) {
        const auto *s = storage_of<multiwrite_string_lookup_bic_storage_t>(param);
        *table = s->table;
        *rows = s->row_count;
        return *table != NULL;
    }
    return false;
}

// Finds the source of the number first, a code table or a choice list, and then searches it for
// the text. *out is written only on a match, so it is unchanged after an error.
param_error_t encode_string_lookup_value(const param_t *param, const char *text, uint16_t *out) {
    const string_lookup_t *table = NULL;
    size_t rows = 0;
    const char *const *choices = NULL;
    size_t choice_count = 0;
    bool is_table = false;
    bool is_choice_list = false;
    if (param->type == PARAM_TYPE_TEXT) {
        is_table = lookup_table_of(param, &table, &rows);
        // The choice list is tried only when no table was found, so at most one of the two flags
        // is true and the else branch below can rely on choices being set.
        is_choice_list =
            !is_table && fixed_string_choices(param, &choices, &choice_count) && choices != NULL;
    }
    if (!is_table && !is_choice_list) {
        log_message(LOG_ERR, "%s: parameter '%s' is not a string lookup param", __func__,
                    param->name);
        return PARAM_ERR_WRONG_TYPE;
    }
    if (is_table) {
        const string_lookup_t *row = row_for_text(table, rows, text);
        if (row != NULL) {
            *out = row->code;
            return PARAM_ERR_NONE;
        }
    } else {
        /* A stored choice travels as its position in the choice list. */
        for (size_t i = 0; text != NULL && i < choice_count && i <= 0xFFFF; i++) {
            // With the choices "Off", "On" and "Auto", the text "auto" gives 2, so reordering a
            // list changes the numbers sent. The loop limit of 0xFFFF keeps the position within
            // uint16_t.
            if (text_equals_ignore_case(choices[i], text)) {
                *out = (uint16_t)i;
                return PARAM_ERR_NONE;
            }
        }
    }
    // Reached by both searches when nothing matched, including a NULL text.
    log_message(LOG_ERR, "%s: Invalid lookup value for parameter '%s': '%s'", __func__, param->name,
                text != NULL ? text : "(null)");
    return PARAM_ERR_LOOKUP;
}

}  // namespace

extern "C" {

// Encodes the text passed in value, not the parameter's current string_value; param only supplies
// the table or the choices.
param_error_t encode_string_lookup(const param_t *param, param_value_t value, uint16_t *out) {
    if (param == NULL || out == NULL) {
        log_message(LOG_ERR, "%s: param is NULL", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    return encode_string_lookup_value(param, value.string_value, out);
}

param_error_t encode_bit_string(const param_t *param, param_value_t value, uint16_t *out) {
    if (param == NULL || out == NULL) {
        log_message(LOG_ERR, "%s: param is NULL", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    // The load callback proves that the storage is a bit_string_bic_storage_t, so this check must
    // stay ahead of the cast below.
    if (param->load != bit_string_load || param->storage == NULL ||
        param->type != PARAM_TYPE_TEXT) {
        log_message(LOG_ERR, "%s: Unsupported parameter type for '%s': %s", __func__, param->name,
                    param_get_type_name(param->type));
        return PARAM_ERR_WRONG_TYPE;
    }
    // The result is 1 for the set text and 0 for everything else; a text that is neither choice
    // gives 0 and no error. The NULL test on set_text is needed because two NULL texts compare as
    // equal.
    const auto *s = storage_of<bit_string_bic_storage_t>(param);
    *out = text_equals_ignore_case(value.string_value, s->set_text) && s->set_text != NULL ? 1 : 0;
    return PARAM_ERR_NONE;
}

// table and default_text are kept as pointers, not copied, so both must live as long as the
// parameter.
param_error_t create_string_lookup_bic_param(const char *name, PARAM_MODE mode,
                                             uint32_t register_address, register_part_t part,
                                             const string_lookup_t *table, size_t row_count,
                                             const char *default_text, param_t **out) {
    param_t *param = NULL;
    param_error_t err = create_with_storage(__func__, name, mode, PARAM_TYPE_TEXT, NULL,
                                            sizeof(string_lookup_bic_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    param = *out;
    auto *s = storage_of<string_lookup_bic_storage_t>(param);
    s->register_address = register_address;
    s->part = part;
    s->table = table;
    s->row_count = row_count;
    s->default_text = default_text;
    param->load = string_lookup_load;
    param->store = string_lookup_store;
    param->validate = string_lookup_validate;
    return PARAM_ERR_NONE;
}

param_error_t create_multiwrite_string_lookup_bic_param(const char *name, PARAM_MODE mode,
                                                        const uint32_t *addresses, int16_t count,
                                                        register_part_t part,
                                                        const string_lookup_t *table,
                                                        size_t row_count, const char *default_text,
                                                        param_t **out) {
    *out = NULL;
    // An empty list is refused because the load reads addresses[0] and copy_addresses needs a
    // positive count.
    if (addresses == NULL || count <= 0) {
        log_message(LOG_DEBUG, "%s: addresses empty", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    param_t *param = NULL;
    param_error_t err =
        create_with_storage(__func__, name, mode, PARAM_TYPE_TEXT, NULL,
                            sizeof(multiwrite_string_lookup_bic_storage_t), false, &param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<multiwrite_string_lookup_bic_storage_t>(param);
    // Set before the address array is allocated, so that the cleanup callback is in place on every
    // path that follows. The record is still zero-filled at this point, which makes an early call
    // harmless.
    param->free = multiwrite_lookup_free;
    // The addresses are copied, so the caller's array may be temporary; table and default_text are
    // still only borrowed.
    s->addresses = copy_addresses(addresses, count);
    if (s->addresses == NULL) return abandon(&param, PARAM_ERR_OOM);
    s->address_count = count;
    s->part = part;
    s->table = table;
    s->row_count = row_count;
    s->default_text = default_text;
    param->load = multiwrite_lookup_load;
    param->store = multiwrite_lookup_store;
    param->validate = multiwrite_lookup_validate;
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t create_bit_bool_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                        uint32_t register_address, uint8_t bit, bool inverted,
                                        param_t **out) {
    *out = NULL;
    // A register has 16 bits, and read_bit and write_bit shift by this number without checking it
    // again. The type must be boolean because the callbacks use bool_value and read the stored
    // value as a bool.
    if (bit > 15 || !is_boolean(type)) return PARAM_ERR_INVALID_ARG;
    param_error_t err = create_with_storage(__func__, name, mode, type, NULL,
                                            sizeof(bit_bool_bic_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<bit_bool_bic_storage_t>(*out);
    s->register_address = register_address;
    s->bit = bit;
    s->inverted = inverted;
    (*out)->load = bit_bool_load;
    (*out)->store = bit_bool_store;
    return PARAM_ERR_NONE;
}

param_error_t create_bit_string_bic_param(const char *name, PARAM_MODE mode,
                                          uint32_t register_address, uint8_t bit,
                                          const char *clear_text, const char *set_text,
                                          param_t **out) {
    *out = NULL;
    // Both texts are required: the load must have one for either state of the bit, and the
    // comparisons in store and validate rely on neither being NULL.
    if (bit > 15 || clear_text == NULL || set_text == NULL) return PARAM_ERR_INVALID_ARG;
    param_t *param = NULL;
    param_error_t err = create_with_storage(__func__, name, mode, PARAM_TYPE_TEXT, NULL,
                                            sizeof(bit_string_bic_storage_t), false, &param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<bit_string_bic_storage_t>(param);
    // Installed before the two copies are made, so that if only one strdup succeeds, abandon works
    // on a parameter that already knows how to release it.
    param->free = bit_string_free;
    s->register_address = register_address;
    s->bit = bit;
    s->clear_text = strdup(clear_text);
    s->set_text = strdup(set_text);
    if (s->clear_text == NULL || s->set_text == NULL) return abandon(&param, PARAM_ERR_OOM);
    param->load = bit_string_load;
    param->store = bit_string_store;
    param->validate = bit_string_validate;
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t create_equals_bool_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                           uint32_t register_address, register_part_t part,
                                           uint8_t on_value, uint8_t off_value, param_t **out) {
    *out = NULL;
    // The load writes bool_value and the store reads a bool, so a type with another value type is
    // refused before anything is allocated.
    if (!is_boolean(type)) return PARAM_ERR_INVALID_ARG;
    param_error_t err = create_with_storage(__func__, name, mode, type, NULL,
                                            sizeof(equals_bool_bic_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<equals_bool_bic_storage_t>(*out);
    s->register_address = register_address;
    s->part = part;
    s->on_value = on_value;
    s->off_value = off_value;
    (*out)->load = equals_bool_load;
    (*out)->store = equals_bool_store;
    return PARAM_ERR_NONE;
}

param_error_t create_flag_bool_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                         uint32_t register_address, register_part_t part,
                                         param_t **out) {
    // A flag is the equals kind with 1 for true and 0 for false, so it shares those callbacks; a
    // raw value of 2 therefore reads as false.
    return create_equals_bool_bic_param(name, mode, type, register_address, part, 1, 0, out);
}

// Installs a load callback only, as a comparison result has no single raw value to write back.
// threshold is compared with the raw register number, before any scaling.
param_error_t create_threshold_bool_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                              uint32_t register_address, register_part_t part,
                                              bool is_signed, int32_t threshold, param_t **out) {
    *out = NULL;
    if (!is_boolean(type)) return PARAM_ERR_INVALID_ARG;
    param_error_t err = create_with_storage(__func__, name, mode, type, NULL,
                                            sizeof(threshold_bool_bic_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<threshold_bool_bic_storage_t>(*out);
    s->register_address = register_address;
    s->part = part;
    s->is_signed = is_signed;
    s->threshold = threshold;
    (*out)->load = threshold_bool_load;
    return PARAM_ERR_NONE;
}

param_error_t create_power_bit_bic_param(const char *name, PARAM_MODE mode,
                                         uint32_t register_address, uint8_t bit, float clear_value,
                                         float set_value, param_t **out) {
    *out = NULL;
    // Only a load callback is installed for this kind, so any mode other than read is refused.
    if (mode != PARAM_MODE_R) {
        log_message(LOG_ERR, "%s: writable mode not yet implemented for power_bit_bic param type",
                    __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    // Keeps the shift in read_bit within the 16 bits of the register.
    if (bit > 15) return PARAM_ERR_INVALID_ARG;
    param_error_t err = create_with_storage(__func__, name, mode, PARAM_TYPE_PERCENT, "%",
                                            sizeof(power_bit_bic_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<power_bit_bic_storage_t>(*out);
    s->register_address = register_address;
    s->bit = bit;
    // The clear value comes before the set value in the argument list; swapping them compiles
    // without complaint and reverses the reading.
    s->clear_value = clear_value;
    s->set_value = set_value;
    (*out)->load = power_bit_load;
    return PARAM_ERR_NONE;
}

// The mode is fixed to read because the text is derived from a code and no store callback exists.
param_error_t create_error_message_lookup_bic_param(const char *name, error_type_t error_type,
                                                    uint32_t register_address, register_part_t part,
                                                    param_t **out) {
    *out = NULL;
    param_t *param = NULL;
    param_error_t err = param_create(name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, &param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = static_cast<error_message_lookup_bic_storage_t *>(
        calloc(1, sizeof(error_message_lookup_bic_storage_t)));
    if (s == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate storage data", __func__);
        // The record is not attached yet, so only the bare parameter is released here.
        return abandon(&param, PARAM_ERR_OOM);
    }
    s->register_address = register_address;
    s->part = part;
    s->error_type = error_type;
    // From here on the record belongs to the parameter. It holds no heap pointers of its own, so
    // no free callback is set.
    param->storage = s;
    param->load = error_message_load;
    *out = param;
    return PARAM_ERR_NONE;
}

}  // extern "C"
