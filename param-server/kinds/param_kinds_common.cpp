/*
 * param_kinds_common.cpp - helpers shared by the parameter kinds (see
 * param_kinds_base.h): construction with a storage record, register
 * and register part access over the link's cache, code/text rows, the raw-value range checks, and
 * replace_string.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include "param_kinds_base.h"

namespace kinds {

// *out receives the parameter only once both the parameter and its record exist, so a caller sees
// either a complete object or NULL.
param_error_t create_with_storage(const char *caller, const char *name, PARAM_MODE mode,
                                  PARAM_TYPE type, const char *units, size_t storage_size,
                                  bool log_create_error, param_t **out) {
    *out = NULL;
    param_t *param = NULL;
    param_error_t err = param_create(name, mode, type, units, &param);
    if (err != PARAM_ERR_NONE) {
        if (log_create_error)
            log_message(LOG_DEBUG, "%s: param_create() returned error %d", caller, (int)err);
        return err;
    }
    if (storage_size > 0) {
        // Zero-filling matters to kinds that own heap fields: their pointers start as NULL and can
        // be passed to free() when construction stops half way.
        param->storage = calloc(1, storage_size);
        if (param->storage == NULL) return abandon(&param, PARAM_ERR_OOM);
    }
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t abandon(param_t **param, param_error_t err) {
    param_free(param);
    return err;
}

param_error_t create_loaded(const char *caller, const char *name, PARAM_MODE mode, PARAM_TYPE type,
                            const char *units, size_t storage_size, param_load_fn_t load,
                            param_t **out, bool log_create_error) {
    param_error_t err =
        create_with_storage(caller, name, mode, type, units, storage_size, log_create_error, out);
    if (err == PARAM_ERR_NONE) (*out)->load = load;
    return err;
}

bic_t *device_bic(device_t *dev) { return dev != NULL ? dev->bic : NULL; }

// A byte arrives in the low eight bits of *raw whichever half it came from; *raw keeps its old
// content when the byte read fails.
bic_error_t read_part(device_t *dev, uint32_t address, register_part_t part, uint16_t *raw) {
    bic_t *bic = device_bic(dev);
    if (part_is_word(part)) return bic_read_register(bic, address, raw);
    uint8_t byte = 0;
    bic_error_t err = bic_read_byte(bic, address, part, &byte);
    if (err == BIC_OK) *raw = byte;
    return err;
}

bic_error_t write_part(device_t *dev, uint32_t address, register_part_t part, uint16_t raw) {
    bic_t *bic = device_bic(dev);
    if (part_is_word(part)) return bic_write_register_normal(bic, address, raw);
    // The cast drops the upper eight bits (0x0134 becomes 0x34), so a wider number has to be
    // range-checked before it gets here.
    return bic_write_byte(bic, address, part, (uint8_t)raw);
}

param_error_t read_word(device_t *dev, uint32_t address, uint16_t *out) {
    return bic_read_register(device_bic(dev), address, out) == BIC_OK ? PARAM_ERR_NONE
                                                                      : PARAM_ERR_BIC;
}

// On failure the entries before the refused register are already filled; a count of 0 succeeds
// without touching the link.
param_error_t read_words(device_t *dev, uint32_t first, uint32_t count, uint16_t *out) {
    for (uint32_t i = 0; i < count; i++) {
        if (read_word(dev, first + i, &out[i]) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    }
    return PARAM_ERR_NONE;
}

const char *lookup_text(const string_lookup_t *table, size_t rows, int code) {
    for (size_t i = 0; i < rows; i++) {
        if (table[i].code == code) return table[i].text;
    }
    return NULL;
}

// bits must be at least 1, since the sign sits at position bits - 1. With raw 0xFE and 8 bits the
// mask is 0xFF and the sign bit 0x80 is set, so the upper 24 bits are filled and the result is -2;
// 0x7E stays 126.
int32_t sign_extend(uint32_t raw, unsigned bits) {
    // Shifting a 32-bit number by 32 is undefined, so full width returns before the mask is built.
    if (bits >= 32) return (int32_t)raw;
    uint32_t mask = (1u << bits) - 1u;
    uint32_t sign = 1u << (bits - 1);
    raw &= mask;
    return (raw & sign) ? (int32_t)(raw | ~mask) : (int32_t)raw;
}

param_error_t numeric_input(const param_t *param, const void *value, float *out) {
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    switch (value_type_of(param)) {
        case VALUE_TYPE_INTEGER:
            *out = (float)*static_cast<const int32_t *>(value);
            return PARAM_ERR_NONE;
        case VALUE_TYPE_FLOAT:
            *out = *static_cast<const float *>(value);
            return PARAM_ERR_NONE;
        default:
            return PARAM_ERR_WRONG_TYPE;
    }
}

param_error_t raw_from_float(const param_t *param, double raw, unsigned bits, bool is_signed,
                             int64_t *out) {
    if (bits > 32) bits = 32;
    // For 8 bits the limits are -128 and 127 signed, 0 and 255 unsigned. The truncated number is
    // compared, so 255.9 passes as 255 while 256.0 is refused.
    double low = is_signed ? -ldexp(1.0, (int)bits - 1) : 0.0;
    double high = is_signed ? ldexp(1.0, (int)bits - 1) - 1.0 : ldexp(1.0, (int)bits) - 1.0;
    double whole = trunc(raw);
    // NaN compares false with both limits and would slip through without the isfinite test.
    if (!isfinite(raw) || whole < low || whole > high) {
        log_message(LOG_ERR, "%s: Value %f for parameter '%s' does not fit its register", __func__,
                    raw, param->name);
        return PARAM_ERR_OUT_OF_RANGE;
    }
    *out = (int64_t)whole;
    return PARAM_ERR_NONE;
}

// float_value keeps the number unclamped, so the two fields can differ. As a float, 2147483647
// rounds to 2147483648, so the >= test catches the first float that no longer fits int32_t.
void set_numeric(param_t *param, float value) {
    param->float_value = value;
    /* Truncation of a float outside int32 is undefined; such values come
     * only from absurd scales, and are clamped. */
    if (!isfinite(value))
        param->int_value = 0;
    else if (value >= 2147483647.0f)
        param->int_value = INT32_MAX;
    else if (value <= -2147483648.0f)
        param->int_value = INT32_MIN;
    else
        param->int_value = (int32_t)value;
}

param_error_t set_text(param_t *param, const char *text) {
    if (replace_string(text, &param->string_value) != 0) return PARAM_ERR_OOM;
    return PARAM_ERR_NONE;
}

bool text_equals_ignore_case(const char *a, const char *b) {
    if (a == NULL || b == NULL) return a == b;
    return strcasecmp(a, b) == 0;
}

VALUE_TYPE value_type_of(const param_t *param) {
    return param_get_value_type_for_param_type(param->type);
}

uint32_t *copy_addresses(const uint32_t *addresses, int16_t count) {
    // count must be positive, because a negative one would turn into a huge size here. The caller
    // owns the array.
    uint32_t *copy = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * (size_t)count));
    if (copy != NULL) memcpy(copy, addresses, sizeof(uint32_t) * (size_t)count);
    return copy;
}

}  // namespace kinds

// A NULL text clears the field and counts as success. Only a failed copy returns 1, and by then
// the old text is freed and the field is NULL.
extern "C" int replace_string(const char *text, char **field) {
    /* Copy before freeing: text may be the old value itself. */
    char *copy = text != NULL ? strdup(text) : NULL;
    free(*field);
    *field = copy;
    return (text != NULL && copy == NULL) ? 1 : 0;
}
