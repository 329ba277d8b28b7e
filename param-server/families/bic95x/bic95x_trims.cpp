/*
 * bic95x_trims.cpp - the tracked trims: their constructor, the store that
 * marks a trim as changed, and the helpers the overrides use. The two trim
 * tables and the fuel-type flag names are generated with the lists
 * (bic95x_params_gen.cpp). Stores run on a REST thread inside the write
 * hook (the device mutex held); the trim writes go at normal priority.
 */
#include "bic95x_trims.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "param_kinds.h"
#include "param_kinds_base.h"

namespace {

const char kChangedFormat[] = "%s-changed";

uint32_t changed_register(int row) { return BIC95X_CHANGED_FLAGS_REGISTER + (uint32_t)row / 8; }

uint8_t changed_bit(int row) { return (uint8_t)(row % 8); }

param_error_t add_trim(int row, param_list_t *list) {
    const bic95x_trim_t &t = bic95x_trim_param_table[row];
    if (find_tracked_param_index(t.name) != row) return PARAM_ERR_INVALID_ARG;
    param_t *p = NULL;
    param_error_t err = row < BIC95X_TRIM_TWO_REGISTER_ROWS
                            ? create_scaled_multi_register_bic_param(
                                  t.name, t.mode, t.type, t.units, t.register_address, 2, t.part,
                                  t.is_signed, t.scale, &p)
                            : create_simple_int_bic_param(t.name, t.mode, t.type, t.units,
                                                          t.register_address, t.part, &p);
    if (err != PARAM_ERR_NONE) return err;
    p->store = store_with_tracking;
    err = param_list_add(list, p);
    if (err != PARAM_ERR_NONE) {
        param_free(&p);
        return err;
    }
    char name[96];
    snprintf(name, sizeof name, kChangedFormat, t.name);
    param_t *changed = NULL;
    err = create_bit_bool_bic_param(name, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, changed_register(row),
                                    changed_bit(row), false, &changed);
    if (err != PARAM_ERR_NONE) return err;
    err = param_list_add(list, changed);
    if (err != PARAM_ERR_NONE) param_free(&changed);
    return err;
}

// The raw form of a value for row r, or false when it does not fit: two
// bytes (signed or not) for rows 0-39, scaled as every scaled kind is
// (half-way values to the even raw number); the low byte for the flags.
bool raw_of(int r, const param_t *param, const void *value, int32_t *raw) {
    const bic95x_trim_t &t = bic95x_trim_table[r];
    if (r < BIC95X_TRIM_TWO_REGISTER_ROWS) {
        int64_t scaled = 0;
        if (kinds::scaled_raw(param, value, t.scale, 0.0f, 16, t.is_signed, &scaled) !=
            PARAM_ERR_NONE)
            return false;
        *raw = (int32_t)scaled;
        return true;
    }
    int32_t v = *static_cast<const int32_t *>(value);
    if (v < 0 || v > 0xFF) return false;
    *raw = v;
    return true;
}

}  // namespace

extern "C" {

param_error_t create_95x_tracked_params(param_list_t *list) {
    if (list == NULL) return PARAM_ERR_INVALID_ARG;
    for (int row = 0; row < BIC95X_TRIM_COUNT; row++) {
        param_error_t err = add_trim(row, list);
        if (err != PARAM_ERR_NONE) return err;
    }
    return PARAM_ERR_NONE;
}

int find_tracked_param_index(const char *name) {
    if (name == NULL) return -1;
    for (int row = 0; row < BIC95X_TRIM_COUNT; row++) {
        if (strcmp(bic95x_trim_table[row].name, name) == 0) return row;
    }
    return -1;
}

int compare_register_numbers(const void *a, const void *b) {
    uint32_t x = static_cast<const bic95x_register_value_t *>(a)->register_address;
    uint32_t y = static_cast<const bic95x_register_value_t *>(b)->register_address;
    return x < y ? -1 : x > y ? 1 : 0;
}

param_error_t store_with_tracking(param_t *param, device_t *dev, const void *value) {
    int r = find_tracked_param_index(param->name);
    if (r < 0) {
        log_message(LOG_ERR, "store_with_tracking: unknown '%s'", param->name);
        return PARAM_ERR_INVALID_ARG;
    }
    const bic95x_trim_t &t = bic95x_trim_table[r];
    int32_t raw = 0;
    if (!raw_of(r, param, value, &raw)) {
        log_message(LOG_ERR, "store_with_tracking: value out of range for '%s'", param->name);
        return PARAM_ERR_OUT_OF_RANGE;
    }
    bic_error_t rc;
    if (r < BIC95X_TRIM_TWO_REGISTER_ROWS) {
        uint16_t words[2] = {(uint16_t)(((uint32_t)raw >> 8) & 0xFF), (uint16_t)(raw & 0xFF)};
        rc = bic_write_range_normal(dev->bic, t.register_address, 2, words);
    } else {
        rc = bic_write_register_normal(dev->bic, t.register_address, (uint16_t)raw);
    }
    if (rc != BIC_OK) return PARAM_ERR_BIC;

    if (param_get_value_type(param) == VALUE_TYPE_FLOAT)
        param->float_value = *static_cast<const float *>(value);
    else
        param->int_value = *static_cast<const int32_t *>(value);
    param->loaded = true;

    char name[96];
    snprintf(name, sizeof name, kChangedFormat, param->name);
    param_t *changed = param_list_find(dev->params, name);
    if (changed == NULL) {
        log_message(LOG_ERR, "store_with_tracking: could not find %s", name);
        return PARAM_ERR_NONE;
    }
    param_error_t err = param_write_bool(changed, dev, true);
    if (err != PARAM_ERR_NONE)
        log_message(LOG_ERR, "store_with_tracking: failed to set %s: %d", name, (int)err);
    return PARAM_ERR_NONE;
}

}  // extern "C"
