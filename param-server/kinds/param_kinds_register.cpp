/*
 * param_kinds_register.cpp - numeric and text kinds over cached controller
 * registers: simple integer, scaled (with offset, over several addresses,
 * over consecutive registers), multi-register integer, scaled difference,
 * wide string and serial number, plus the register checks of the 95x
 * family.
 *
 * Loads read the link's register cache only; stores queue writes at
 * priority 1 and block until the serial worker has done them. The numeric
 * stores leave the value fields alone: the next load reads the written
 * value back from the cache.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

namespace {

// The creators use this to turn away types whose value is not a number, because the loads of these
// kinds fill int_value and float_value and their stores expect a numeric input.
bool is_numeric(VALUE_TYPE value_type) {
    return value_type == VALUE_TYPE_INTEGER || value_type == VALUE_TYPE_FLOAT;
}

/* scale * raw + offset for a raw part, taken signed when asked. */
float scaled_value(uint16_t raw, register_part_t part, float scale, float offset, bool is_signed) {
    // Sign extension needs the width of the part, not of the register. A low byte of 0xFF taken
    // signed is -1, so scale 0.5 and offset 10 give 9.5; taken unsigned it is 255 and gives 137.5.
    // scaled_raw does the inverse.
    float number = is_signed ? (float)sign_extend(raw, part_bits(part)) : (float)raw;
    return scale * number + offset;
}

/* ---- simple_int_bic ------------------------------------------------------ */

param_error_t simple_int_load(param_t *param, device_t *dev) {
    auto *s = storage_of<simple_int_bic_storage_t>(param);
    uint16_t raw = 0;
    // The value fields are touched only after a good read, so a failed read leaves the last loaded
    // number in place.
    if (read_part(dev, s->register_address, s->part, &raw) != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error reading parameter '%s' at address 0x%x", __func__,
                    param->name, s->register_address);
        return PARAM_ERR_BIC;
    }
    // The raw number is taken unsigned and unscaled, at most 65535 for a whole register, which a
    // float holds exactly. Both fields are set so that either view of the parameter agrees.
    param->int_value = raw;
    param->float_value = raw;
    return PARAM_ERR_NONE;
}

// Turns the caller's value into a raw number in two checked steps, first to a float by
// numeric_input, then to an integer that fits the part by raw_from_float. Nothing is written
// unless both succeed.
param_error_t simple_int_store(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<simple_int_bic_storage_t>(param);
    float input = 0.0f;
    param_error_t err = numeric_input(param, value, &input);
    if (err != PARAM_ERR_NONE) return err;
    int64_t raw = 0;
    // The false asks for an unsigned range, matching the load, which never sign-extends. A byte
    // part therefore takes 0 to 255 and a whole register 0 to 65535.
    err = raw_from_float(param, input, part_bits(s->part), false, &raw);
    if (err != PARAM_ERR_NONE) return err;
    bic_error_t bic_err = write_part(dev, s->register_address, s->part, (uint16_t)raw);
    if (bic_err != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error: %d", __func__, (int)bic_err);
        return PARAM_ERR_BIC;
    }
    return PARAM_ERR_NONE;
}

/* A value whose raw number would not fit the register part is refused here,
 * before a write hook acts on the set; the stores keep their own check. */
int simple_int_validate(param_t *param, const void *value) {
    auto *s = storage_of<simple_int_bic_storage_t>(param);
    float input = 0.0f;
    int64_t raw = 0;
    // The order of the two tests matters: input holds the caller's number only once numeric_input
    // has succeeded. The raw result is thrown away, since only the fit is of interest here.
    return numeric_input(param, value, &input) == PARAM_ERR_NONE &&
           raw_from_float(param, input, part_bits(s->part), false, &raw) == PARAM_ERR_NONE;
}

/* ---- scaled_bic, scaled_offset_bic ---------------------------------------- */

param_error_t scaled_load(param_t *param, device_t *dev) {
    auto *s = storage_of<scaled_bic_storage_t>(param);
    uint16_t raw = 0;
    if (read_part(dev, s->register_address, s->part, &raw) != BIC_OK) return PARAM_ERR_BIC;
    // set_numeric is given the scaled result instead of the raw number, so an integer parameter
    // also goes through the scale and offset before its value fields are filled.
    set_numeric(param, scaled_value(raw, s->part, s->scale, s->offset, s->is_signed));
    return PARAM_ERR_NONE;
}

// Runs the same scaled_raw conversion as scaled_store with the same scale, offset, width and sign.
// The two calls must stay alike, or a value accepted here could still be refused by the store.
int scaled_validate(param_t *param, const void *value) {
    auto *s = storage_of<scaled_bic_storage_t>(param);
    int64_t raw = 0;
    return scaled_raw(param, value, s->scale, s->offset, part_bits(s->part), s->is_signed, &raw) ==
           PARAM_ERR_NONE;
}

// Converts the engineering value back to a raw number before any register is touched. With scale
// 0.5 and offset 10, an input of 9.5 gives (9.5 - 10) / 0.5 = -1, which a signed part can hold.
param_error_t scaled_store(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<scaled_bic_storage_t>(param);
    int64_t raw = 0;
    param_error_t err =
        scaled_raw(param, value, s->scale, s->offset, part_bits(s->part), s->is_signed, &raw);
    if (err != PARAM_ERR_NONE) return err;
    // The cast keeps the low 16 bits, so a signed raw of -1 becomes 0xFFFF, the two's complement
    // pattern that sign_extend turns back into -1 on the next load.
    if (write_part(dev, s->register_address, s->part, (uint16_t)raw) != BIC_OK)
        return PARAM_ERR_BIC;
    return PARAM_ERR_NONE;
}

/* ---- scaled multiwrite ------------------------------------------------------ */

param_error_t scaled_multiwrite_load(param_t *param, device_t *dev) {
    // The first address supplies the value; the others are only compared with it. Creation
    // guarantees at least one address, so addresses[0] exists.
    auto *s = storage_of<scaled_bic_multiwrite_storage_t>(param);
    uint16_t first = 0;
    if (read_part(dev, s->addresses[0], s->part, &first) != BIC_OK) return PARAM_ERR_BIC;
    bool differs = false;
    // The consistency flag is part of the loop condition, so without it the load reads one
    // register and ignores the copies. The comparison is on raw parts, before scaling, so float
    // rounding cannot hide or create a difference.
    for (int16_t i = 1; s->check_consistency && i < s->address_count; i++) {
        uint16_t other = 0;
        if (read_part(dev, s->addresses[i], s->part, &other) != BIC_OK)
            return PARAM_ERR_BIC; /* value and mark stay as they were */
        // The loop goes on after a mismatch, so a read error at a later address is still reported
        // instead of being masked by the difference already found.
        if (other != first) differs = true;
    }
    set_numeric(param, scaled_value(first, s->part, s->scale, s->offset, s->is_signed));
    // With checking on, each good load sets or clears the mark: parts 5, 5, 7 set it and 5, 5, 5
    // clear it. With checking off the mark is left alone, as nothing was compared.
    if (s->check_consistency) param->is_unknown = differs;
    return PARAM_ERR_NONE;
}

// Converts once and sends the same raw number to each address, so the copies cannot differ through
// separate rounding. A value out of range is refused before the first write.
param_error_t scaled_multiwrite_store(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<scaled_bic_multiwrite_storage_t>(param);
    int64_t raw = 0;
    param_error_t err =
        scaled_raw(param, value, s->scale, s->offset, part_bits(s->part), s->is_signed, &raw);
    if (err != PARAM_ERR_NONE) return err;
    bool failed = false;
    for (int16_t i = 0; i < s->address_count; i++) {
        // A failed write does not stop the loop; the remaining addresses still get the new value.
        // The store as a whole then reports an error even though some registers may have changed.
        if (write_part(dev, s->addresses[i], s->part, (uint16_t)raw) != BIC_OK) failed = true;
    }
    if (failed) return PARAM_ERR_BIC;
    // Cleared only when every write succeeded, since the registers then hold one common raw
    // number. After a partial failure the mark keeps its former state until a load compares the
    // registers again.
    param->is_unknown = false;
    return PARAM_ERR_NONE;
}

// Releases just the address array that creation copied into the storage record. The record itself
// is not freed here. A null array, as left by a failed copy, is harmless to free.
void scaled_multiwrite_free(param_t *, void *storage) {
    free(static_cast<scaled_bic_multiwrite_storage_t *>(storage)->addresses);
}

/* ---- consecutive registers --------------------------------------------------- */

/* Combines count registers (or one byte of each), most significant first;
 * positions shifted 32 bits or more contribute nothing. */
param_error_t read_combined(param_t *param, device_t *dev, uint32_t first, uint32_t count,
                            register_part_t part, uint32_t *out) {
    // bic_read_range hands back an allocated array through this pointer, and this function owns it
    // from the successful return until the free below.
    uint16_t *words = NULL;
    if (bic_read_range(device_bic(dev), first, count, &words) != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error reading parameter '%s' at address 0x%x", __func__,
                    param->name, first);
        return PARAM_ERR_BIC;
    }
    unsigned bits = part_bits(part);
    uint32_t combined = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t item = words[i];
        // Each register is cut down to its chosen byte before it is shifted, otherwise the unused
        // byte would spill into the neighbouring position. Low bytes of 0x0012, 0x0034 and 0x0056
        // combine to 0x123456.
        if (part == REGISTER_PART_MSB)
            item >>= 8;
        else if (part == REGISTER_PART_LSB)
            item &= 0xFFu;
        // The last register gets shift 0 and each earlier one sits one part width higher. The
        // product is formed in 64 bits so that a large count cannot wrap round to a small shift.
        uint64_t shift = (uint64_t)(count - 1 - i) * bits;
        // Shifting a 32-bit number by 32 or more is undefined in C++, hence the test. With three
        // whole registers the shifts are 32, 16 and 0, so the first one drops out and the last two
        // form the result.
        if (shift < 32) combined |= item << shift;
    }
    free(words);
    *out = combined;
    return PARAM_ERR_NONE;
}

/* Splits raw most significant first into count registers (a byte part puts
 * each byte in the low byte of its register) and range-writes them. */
param_error_t write_split(device_t *dev, uint32_t first, uint32_t count, register_part_t part,
                          uint32_t raw) {
    unsigned bits = part_bits(part);
    // For 8 bits the mask is 0xFF and for 16 bits 0xFFFF. It strips the more significant parts
    // that remain above the wanted one after the right shift.
    uint32_t mask = (1u << bits) - 1u;
    uint16_t *words = static_cast<uint16_t *>(calloc(count, sizeof(uint16_t)));
    if (words == NULL) return PARAM_ERR_OOM;
    for (uint32_t i = 0; i < count; i++) {
        uint64_t shift = (uint64_t)(count - 1 - i) * bits;
        // Two whole registers split 0x12345678 into 0x1234 and 0x5678. With a third register in
        // front, its shift is 32, so it is written as zero instead of using an undefined shift.
        words[i] = shift < 32 ? (uint16_t)((raw >> shift) & mask) : 0;
    }
    // One range write covers all the registers, including leading ones that hold only zeros. The
    // array stays owned here and is freed whatever the write returns.
    bic_error_t err = bic_write_range_normal(device_bic(dev), first, count, words);
    free(words);
    return err == BIC_OK ? PARAM_ERR_NONE : PARAM_ERR_BIC;
}

/* Significant width of count parts, at most limit bits. */
unsigned combined_bits(uint32_t count, register_part_t part, unsigned limit) {
    // Multiplying in 64 bits keeps a huge count from wrapping to a small width. Three byte parts
    // give 24 bits; under a limit of 16 they count as 16, under a limit of 32 they stay 24.
    uint64_t bits = (uint64_t)count * part_bits(part);
    return bits < limit ? (unsigned)bits : limit;
}

param_error_t scaled_multi_register_load(param_t *param, device_t *dev) {
    auto *s = storage_of<scaled_multi_register_bic_storage_t>(param);
    uint32_t combined = 0;
    param_error_t err =
        read_combined(param, dev, s->first_register, s->register_count, s->part, &combined);
    if (err != PARAM_ERR_NONE) return err;
    // Only the low 16 bits take part in the value, however many registers were combined. Two whole
    // registers holding 0x0001 and 0x0002 therefore load as 2 times the scale.
    combined &= 0xFFFFu;
    // The sign bit is bit 15 of the combined number, so a signed 0xFFFE is -2 and an unsigned one
    // 65534.
    float raw = s->is_signed ? (float)sign_extend(combined, 16) : (float)combined;
    set_numeric(param, raw * s->scale);
    return PARAM_ERR_NONE;
}

param_error_t scaled_multi_register_store(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<scaled_multi_register_bic_storage_t>(param);
    /* The load keeps 16 bits, so only values of that width read back. */
    int64_t raw = 0;
    // This kind has no offset, hence the 0.0f. The width is capped at 16 to match the load's mask,
    // so 70000 with scale 1 is refused even when two whole registers could hold it.
    param_error_t err =
        scaled_raw(param, value, s->scale, 0.0f, combined_bits(s->register_count, s->part, 16),
                   s->is_signed, &raw);
    if (err != PARAM_ERR_NONE) return err;
    // Converting a negative raw to uint32_t keeps its sign bits, so -2 over two whole registers is
    // written as 0xFFFF and 0xFFFE. The load looks at the lower 16 bits and gets -2 again.
    return write_split(dev, s->first_register, s->register_count, s->part, (uint32_t)raw);
}

param_error_t multi_register_int_load(param_t *param, device_t *dev) {
    auto *s = storage_of<multi_register_int_bic_storage_t>(param);
    uint32_t combined = 0;
    param_error_t err =
        read_combined(param, dev, s->first_register, s->register_count, s->part, &combined);
    if (err != PARAM_ERR_NONE) return err;
    // All 32 bits are used, so a combined 0xFFFFFFFF reads as -1. Fewer than 32 combined bits
    // leave the top bit clear and always give a non-negative number.
    param->int_value = (int32_t)combined;
    // The float copy is rounded for magnitudes above 2^24, where not every integer has a float of
    // its own; int_value remains the exact one.
    param->float_value = (float)param->int_value;
    return PARAM_ERR_NONE;
}

// Takes value as a pointer to int32_t and reads it directly, unlike the scaled kinds, which go
// through a float. This keeps large numbers exact on their way to the registers.
param_error_t multi_register_int_store(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<multi_register_int_bic_storage_t>(param);
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    int32_t input = *static_cast<const int32_t *>(value);
    unsigned bits = combined_bits(s->register_count, s->part, 32);
    // Below 32 bits the number must fit unsigned: one whole register takes 0 to 65535, and -1 is
    // refused because the load could not give it back. The raw result serves only as a check;
    // input itself is written.
    if (bits < 32) {
        int64_t raw = 0;
        param_error_t err = raw_from_float(param, input, bits, false, &raw);
        if (err != PARAM_ERR_NONE) return err;
    }
    /* 32 significant bits hold any int32 as its bit pattern. */
    return write_split(dev, s->first_register, s->register_count, s->part, (uint32_t)input);
}

/* ---- scaled_difference_bic ------------------------------------------------- */

param_error_t scaled_difference_load(param_t *param, device_t *dev) {
    auto *s = storage_of<scaled_difference_bic_storage_t>(param);
    // Both operands are loaded afresh before anything is computed, and an error from either one
    // ends the load with this parameter's own value fields untouched.
    param_error_t err = param_load(s->param1, dev);
    if (err != PARAM_ERR_NONE) return err;
    err = param_load(s->param2, dev);
    if (err != PARAM_ERR_NONE) return err;
    VALUE_TYPE value_type = value_type_of(param);
    switch (value_type) {
        case VALUE_TYPE_INTEGER:
            // The integer case subtracts the operands' converted integers, not their floats, so
            // the result equals the difference of the two int_value fields. float_value is then
            // derived from it and carries no fraction.
            param->int_value = s->param1->int_value - s->param2->int_value;
            param->float_value = (float)param->int_value;
            return PARAM_ERR_NONE;
        case VALUE_TYPE_FLOAT:
            set_numeric(param, s->param1->float_value - s->param2->float_value);
            return PARAM_ERR_NONE;
        default:
            log_message(LOG_ERR, "%s: Invalid value type: %d", __func__, (int)value_type);
            return PARAM_ERR_WRONG_TYPE;
    }
}

// The two operands are complete parameters owned by this one, so they are released through
// param_free and not with a plain free. The storage record itself is not freed here.
void scaled_difference_free(param_t *, void *storage) {
    auto *s = static_cast<scaled_difference_bic_storage_t *>(storage);
    param_free(&s->param1);
    param_free(&s->param2);
}

/* ---- wide_string_bic, serial_number_bic -------------------------------------- */

/* The low bytes of count registers; skip_zeros leaves zero bytes out,
 * otherwise the first zero ends the text. */
param_error_t low_bytes_load(param_t *param, device_t *dev, uint32_t first, uint32_t count,
                             bool skip_zeros) {
    uint16_t *words = NULL;
    if (bic_read_range(device_bic(dev), first, count, &words) != BIC_OK) return PARAM_ERR_BIC;
    // The extra zeroed byte guarantees a terminator even when all count registers hold text, so no
    // explicit end mark is written after the loop.
    char *text = static_cast<char *>(calloc(count + 1, 1));
    if (text == NULL) {
        free(words);
        return PARAM_ERR_OOM;
    }
    size_t length = 0;
    for (uint32_t i = 0; i < count; i++) {
        // The high byte of the register is dropped: 0x4142 yields only the character 0x42.
        char c = (char)(words[i] & 0xFFu);
        if (c == '\0') {
            // For the low bytes 'A', 0, 'B' skipping gives "AB", while stopping gives "A". length
            // advances only for kept characters, so skipped zeros leave no gap in the text.
            if (skip_zeros) continue;
            break;
        }
        text[length++] = c;
    }
    free(words);
    // The old text is given up only now that the new one is complete, so a failed read or
    // allocation keeps the previous string. The parameter takes over ownership of text.
    free(param->string_value);
    param->string_value = text;
    return PARAM_ERR_NONE;
}

param_error_t wide_string_load(param_t *param, device_t *dev) {
    auto *s = storage_of<wide_string_bic_storage_t>(param);
    return low_bytes_load(param, dev, s->first_register, s->register_count, false);
}

int wide_string_validate(param_t *param, const void *value) {
    auto *s = storage_of<wide_string_bic_storage_t>(param);
    const char *text = static_cast<const char *>(value);
    size_t limit = s->register_count;
    // Each character takes one register, so the register count is also the longest text in bytes,
    // terminator not counted. Four registers accept "ABCD" and refuse "ABCDE"; a null text passes.
    if (text != NULL && strlen(text) > limit) {
        log_message(LOG_ERR, "%s: parameter '%s' may specify at most %zu characters", __func__,
                    param->name, limit);
        return 0;
    }
    return 1;
}

// Fixed register count of a serial number; since zero bytes are skipped, the loaded text has at
// most this many characters.
constexpr uint32_t SERIAL_NUMBER_REGISTERS = 18;

param_error_t serial_number_load(param_t *param, device_t *dev) {
    auto *s = storage_of<wide_string_bic_storage_t>(param);
    return low_bytes_load(param, dev, s->first_register, s->register_count, true);
}

/* Constructor of both scaled single-register kinds. */
param_error_t create_scaled(const char *caller, const char *name, PARAM_MODE mode, PARAM_TYPE type,
                            const char *units, uint32_t address, register_part_t part,
                            bool is_signed, float scale, float offset, param_t **out) {
    *out = NULL;
    // A zero scale is refused at creation because scaled_raw divides by it on each store and
    // validation.
    if (!is_numeric(param_get_value_type_for_param_type(type)) || scale == 0.0f)
        return PARAM_ERR_INVALID_ARG;
    param_t *param = NULL;
    param_error_t err = create_with_storage(caller, name, mode, type, units,
                                            sizeof(scaled_bic_storage_t), false, &param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<scaled_bic_storage_t>(param);
    s->register_address = address;
    s->part = part;
    s->scale = scale;
    s->offset = offset;
    s->is_signed = is_signed ? 1 : 0;
    // The callbacks are attached after the storage fields are filled, and the caller receives the
    // pointer last, so it never sees a half-built parameter.
    param->load = scaled_load;
    param->store = scaled_store;
    param->validate = scaled_validate;
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t create_scaled_multiwrite(const char *caller, const char *name, PARAM_MODE mode,
                                       PARAM_TYPE type, const char *units,
                                       const uint32_t *addresses, int16_t count,
                                       register_part_t part, bool is_signed, float scale,
                                       float offset, bool check_consistency, param_t **out) {
    *out = NULL;
    // At least one address is required because the load reads addresses[0] without testing the
    // count. The count is signed, so negative values are caught here too.
    if (addresses == NULL || count <= 0) {
        log_message(LOG_DEBUG, "%s: addresses empty", caller);
        return PARAM_ERR_INVALID_ARG;
    }
    if (!is_numeric(param_get_value_type_for_param_type(type)) || scale == 0.0f)
        return PARAM_ERR_INVALID_ARG;
    param_t *param = NULL;
    param_error_t err = create_with_storage(caller, name, mode, type, units,
                                            sizeof(scaled_bic_multiwrite_storage_t), false, &param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<scaled_bic_multiwrite_storage_t>(param);
    // Installed before the array is copied, so that the cleanup callback is already in place if
    // the copy fails and the parameter is abandoned.
    param->free = scaled_multiwrite_free;
    // The parameter keeps its own copy of the list, so the caller's array need not outlive this
    // call.
    s->addresses = copy_addresses(addresses, count);
    if (s->addresses == NULL) return abandon(&param, PARAM_ERR_OOM);
    s->address_count = count;
    s->part = part;
    s->scale = scale;
    s->offset = offset;
    s->is_signed = is_signed ? 1 : 0;
    s->check_consistency = check_consistency ? 1 : 0;
    param->load = scaled_multiwrite_load;
    param->store = scaled_multiwrite_store;
    *out = param;
    return PARAM_ERR_NONE;
}

// Builds both text kinds over register low bytes, which differ only in the load callback passed
// in. No store callback is attached and the mode is fixed to reading. On failure out is not
// written, so the callers clear it first.
param_error_t create_low_bytes_text(const char *caller, const char *name, uint32_t first,
                                    uint32_t count, param_load_fn_t load, param_t **out) {
    param_t *param = NULL;
    param_error_t err = create_with_storage(caller, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL,
                                            sizeof(wide_string_bic_storage_t), false, &param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<wide_string_bic_storage_t>(param);
    s->first_register = first;
    s->register_count = count;
    param->load = load;
    *out = param;
    return PARAM_ERR_NONE;
}

}  // namespace

// Inverts value = scale * raw + offset and checks the result against the given width and sign. The
// single-register, multiwrite and multi-register stores share it. The scale must not be zero,
// which the creators in this group ensure.
param_error_t kinds::scaled_raw(const param_t *param, const void *value, float scale, float offset,
                                unsigned bits, bool is_signed, int64_t *raw) {
    float input = 0.0f;
    param_error_t err = numeric_input(param, value, &input);
    if (err != PARAM_ERR_NONE) return err;
    float quotient = (input - offset) / scale;
    // An overflowing division or a non-finite input skips the rounding step and goes straight to
    // raw_from_float, which then decides on the error.
    if (!isfinite(quotient)) return raw_from_float(param, quotient, bits, is_signed, raw);
    // Only float parameters get this rounding of the quotient; an integer parameter passes it on
    // unrounded.
    if (value_type_of(param) == VALUE_TYPE_FLOAT) quotient = param_round_float(quotient);
    return raw_from_float(param, quotient, bits, is_signed, raw);
}

extern "C" {

param_error_t create_simple_int_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                          const char *units, uint32_t register_address,
                                          register_part_t part, param_t **out) {
    *out = NULL;
    if (!is_numeric(param_get_value_type_for_param_type(type))) return PARAM_ERR_INVALID_ARG;
    param_t *param = NULL;
    param_error_t err = create_with_storage(__func__, name, mode, type, units, 0, true, &param);
    if (err != PARAM_ERR_NONE) return err;
    // The record is allocated here, separately from the parameter, because create_with_storage was
    // asked for a size of 0. It becomes reachable through param->storage only once it is filled.
    auto *s = static_cast<simple_int_bic_storage_t *>(calloc(1, sizeof(simple_int_bic_storage_t)));
    if (s == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate loc", __func__);
        return abandon(&param, PARAM_ERR_OOM);
    }
    s->register_address = register_address;
    s->part = part;
    param->storage = s;
    param->load = simple_int_load;
    param->store = simple_int_store;
    param->validate = simple_int_validate;
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t create_scaled_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                      const char *units, uint32_t register_address,
                                      register_part_t part, bool is_signed, float scale,
                                      param_t **out) {
    return create_scaled(__func__, name, mode, type, units, register_address, part, is_signed,
                         scale, 0.0f, out);
}

param_error_t create_scaled_offset_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                             const char *units, uint32_t register_address,
                                             register_part_t part, bool is_signed, float scale,
                                             float offset, param_t **out) {
    return create_scaled(__func__, name, mode, type, units, register_address, part, is_signed,
                         scale, offset, out);
}

param_error_t create_scaled_bic_multiwrite_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                                 const char *units, const uint32_t *addresses,
                                                 int16_t count, register_part_t part,
                                                 bool is_signed, float scale,
                                                 bool check_consistency, param_t **out) {
    return create_scaled_multiwrite(__func__, name, mode, type, units, addresses, count, part,
                                    is_signed, scale, 0.0f, check_consistency, out);
}

param_error_t create_scaled_offset_bic_multiwrite_param(const char *name, PARAM_MODE mode,
                                                        PARAM_TYPE type, const char *units,
                                                        const uint32_t *addresses, int16_t count,
                                                        register_part_t part, bool is_signed,
                                                        float scale, float offset,
                                                        bool check_consistency, param_t **out) {
    return create_scaled_multiwrite(__func__, name, mode, type, units, addresses, count, part,
                                    is_signed, scale, offset, check_consistency, out);
}

param_error_t create_scaled_multi_register_bic_param(const char *name, PARAM_MODE mode,
                                                     PARAM_TYPE type, const char *units,
                                                     uint32_t first_register, uint32_t count,
                                                     register_part_t part, bool is_signed,
                                                     float scale, param_t **out) {
    *out = NULL;
    // A count of zero would leave no register to read and a width of 0 bits in combined_bits, so
    // it is refused together with a zero scale.
    if (!is_numeric(param_get_value_type_for_param_type(type)) || scale == 0.0f || count == 0)
        return PARAM_ERR_INVALID_ARG;
    param_t *param = NULL;
    param_error_t err =
        create_with_storage(__func__, name, mode, type, units,
                            sizeof(scaled_multi_register_bic_storage_t), false, &param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<scaled_multi_register_bic_storage_t>(param);
    s->first_register = first_register;
    s->register_count = count;
    s->part = part;
    s->is_signed = is_signed ? 1 : 0;
    s->scale = scale;
    param->load = scaled_multi_register_load;
    param->store = scaled_multi_register_store;
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t create_multi_register_int_bic_param(const char *name, PARAM_MODE mode,
                                                  const char *units, uint32_t first_register,
                                                  uint32_t count, register_part_t part,
                                                  param_t **out) {
    *out = NULL;
    // The value type needs no test because this creator fixes it to integer itself.
    if (count == 0) return PARAM_ERR_INVALID_ARG;
    param_t *param = NULL;
    param_error_t err =
        create_with_storage(__func__, name, mode, PARAM_TYPE_INTEGER, units,
                            sizeof(multi_register_int_bic_storage_t), false, &param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<multi_register_int_bic_storage_t>(param);
    s->first_register = first_register;
    s->register_count = count;
    s->part = part;
    param->load = multi_register_int_load;
    param->store = multi_register_int_store;
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t create_scaled_difference_bic_param(const char *name, PARAM_TYPE type,
                                                 const char *units, uint32_t register1,
                                                 register_part_t part1, uint32_t register2,
                                                 register_part_t part2, float scale,
                                                 param_t **out) {
    *out = NULL;
    if (!is_numeric(param_get_value_type_for_param_type(type))) {
        log_message(LOG_ERR, "%s: Invalid value type for parameter '%s'", __func__,
                    name != NULL ? name : "(null)");
        return PARAM_ERR_WRONG_TYPE;
    }
    param_t *param = NULL;
    param_error_t err = create_with_storage(__func__, name, PARAM_MODE_R, type, units,
                                            sizeof(scaled_difference_bic_storage_t), false, &param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<scaled_difference_bic_storage_t>(param);
    // Set before the operands exist, so the callback is in place if creating the second one fails
    // after the first has succeeded. create_scaled nulls its output first, so an operand that
    // failed leaves a null pointer.
    param->free = scaled_difference_free;
    // Both operands are always signed and share type, units and scale, so a low byte of 0xFF
    // counts as -1 in the difference. A zero scale is refused inside this call and ends in the
    // abandon path below.
    err = create_scaled_bic_param("param1", PARAM_MODE_R, type, units, register1, part1, true,
                                  scale, &s->param1);
    if (err == PARAM_ERR_NONE)
        err = create_scaled_bic_param("param2", PARAM_MODE_R, type, units, register2, part2, true,
                                      scale, &s->param2);
    if (err != PARAM_ERR_NONE) return abandon(&param, err);
    param->load = scaled_difference_load;
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t create_wide_string_bic_param(const char *name, PARAM_MODE mode,
                                           uint32_t first_register, uint32_t count, param_t **out) {
    *out = NULL;
    if (mode != PARAM_MODE_R) {
        log_message(
            LOG_ERR,
            "%s: Invalid PARAM_MODE. Storage not yet implemented for wide string param type",
            __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    if (count == 0) return PARAM_ERR_INVALID_ARG;
    param_error_t err =
        create_low_bytes_text(__func__, name, first_register, count, wide_string_load, out);
    // The validator can be attached only on success, because *out is still null after a failure.
    if (err == PARAM_ERR_NONE) (*out)->validate = wide_string_validate;
    return err;
}

param_error_t create_serial_number_bic_param(const char *name, uint32_t first_register,
                                             param_t **out) {
    *out = NULL;
    return create_low_bytes_text(__func__, name, first_register, SERIAL_NUMBER_REGISTERS,
                                 serial_number_load, out);
}

/* ---- Register checks ------------------------------------------------------- */

register_check_t get_register_value(device_t *dev, uint32_t register_address) {
    // The value starts at 0 and stays 0 when the read fails, so callers must look at status before
    // they can tell a register holding 0 from an unread one.
    register_check_t check = {PARAM_ERR_NONE, 0};
    uint16_t value = 0;
    if (bic_read_register(device_bic(dev), register_address, &value) != BIC_OK) {
        check.status = PARAM_ERR_BIC;
        return check;
    }
    check.value = value;
    return check;
}

register_check_t check_register_equals(device_t *dev, uint32_t register_address, uint16_t value) {
    register_check_t check = get_register_value(dev, register_address);
    // The register's content is replaced by the answer, 1 or 0. On a read error the value is left
    // at 0, which looks like "not equal" unless status is tested.
    if (check.status == PARAM_ERR_NONE) check.value = check.value == value ? 1 : 0;
    return check;
}

register_check_t check_register_nonzero(device_t *dev, uint32_t register_address) {
    register_check_t check = get_register_value(dev, register_address);
    if (check.status == PARAM_ERR_NONE) check.value = check.value != 0 ? 1 : 0;
    return check;
}

register_check_t check_register_in_list(device_t *dev, uint32_t register_address, size_t count,
                                        const uint16_t *values) {
    register_check_t check = get_register_value(dev, register_address);
    if (check.status != PARAM_ERR_NONE) return check;
    // The register content is saved first because check.value is reused for the answer. An empty
    // or null list then simply gives 0, while a failed read has already been reported above.
    uint32_t cached = check.value;
    check.value = 0;
    for (size_t i = 0; values != NULL && i < count; i++) {
        if (values[i] == cached) {
            check.value = 1;
            break;
        }
    }
    return check;
}

}  // extern "C"
