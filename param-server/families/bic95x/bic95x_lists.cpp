/*
 * bic95x_lists.cpp - builds the 95x parameter lists from the generated rows
 * (see bic95x_lists.h): one constructor call per row kind, the groups
 * (outdoor reset, night-setback schedules, tracked trims) made by their
 * family function at their first row and checked against their rows, and
 * the three builders. Composite kinds get their companions from the list,
 * so a companion must come before the row that reads it.
 */
#include "bic95x_lists.h"

#include <string.h>
#include <syslog.h>

#include "bic95x_kinds.h"
#include "bic95x_pump.h"
#include "bic95x_trims.h"
#include "param_kinds.h"

namespace {

const char kOutdoorFirst[] = "-low-temperature";
const char kNsbFirst[] = "nsb-schedule-0-config";
const uint32_t kNsbFirstRegister = 28876;

// Companions of the group-1 BMS kinds, by their keys.
const char kHeatDemandMode[] = "heat-demand-mode";
const char kSourcesAnd[] = "sh-1-demand-sources-and";
const char kSetpointVoltage[] = "algorithm-4-setpoint-control-voltage";
const char kSetpointDelta[] = "algorithm-4-setpoint-control-delta";
const char kPowerVoltage[] = "bms-power-control-voltage";
const char kPowerDelta[] = "bms-power-control-delta";
const char kEnableMode[] = "bms-enable-mode";
const char kEnableVolts[] = "bms-enable-volts";

bool ends_with(const char *text, const char *tail) {
    size_t n = strlen(text), m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

// A companion the row's kind reads; it must already be in the list.
param_t *companion(param_list_t list, const char *key, const char *for_key) {
    param_t *p = key != NULL ? param_list_find(list, key) : NULL;
    if (p == NULL)
        log_message(LOG_ERR, "%s: '%s' needs '%s' before it", "bic95x_add_row", for_key,
                    key != NULL ? key : "(none)");
    return p;
}

param_error_t create_heat_demand_mode(const char *k, param_list_t list, param_t **out) {
    param_t *before = companion(list, "sh-heat-demand-mode-before", k);
    param_t *after = companion(list, "sh-heat-demand-mode-after", k);
    param_t *sources = companion(list, kSourcesAnd, k);
    param_t *s1 = companion(list, "sh-strategy-1", k);
    param_t *s4 = companion(list, "sh-strategy-4", k);
    if (before == NULL || after == NULL || sources == NULL || s1 == NULL || s4 == NULL)
        return PARAM_ERR_INVALID_ARG;
    return create_95x_heat_demand_mode_param(k, before, after, sources, s1, s4, out);
}

param_error_t create_bms_enable_mode(const char *k, param_list_t list, param_t **out) {
    param_t *mode = companion(list, kHeatDemandMode, k);
    param_t *sources = companion(list, kSourcesAnd, k);
    param_t *sv = companion(list, kSetpointVoltage, k);
    param_t *sd = companion(list, kSetpointDelta, k);
    param_t *pv = companion(list, kPowerVoltage, k);
    param_t *pd = companion(list, kPowerDelta, k);
    if (mode == NULL || sources == NULL || sv == NULL || sd == NULL || pv == NULL || pd == NULL)
        return PARAM_ERR_INVALID_ARG;
    return create_95x_bms_enable_mode_param(k, mode, sources, sv, sd, pv, pd, out);
}

// "bms-enable-volts" pairs with the control voltages, the stop
// differential with the deltas.
param_error_t create_bms_volts(const bic95x_param_row_t *r, param_list_t list, param_t **out) {
    const char *k = r->key;
    bool enable = strcmp(k, kEnableVolts) == 0;
    param_t *key = companion(list, r->text1, k);
    param_t *mode = companion(list, kHeatDemandMode, k);
    param_t *enable_mode = companion(list, kEnableMode, k);
    param_t *setpoint = companion(list, enable ? kSetpointVoltage : kSetpointDelta, k);
    param_t *power = companion(list, enable ? kPowerVoltage : kPowerDelta, k);
    if (key == NULL || mode == NULL || enable_mode == NULL || setpoint == NULL || power == NULL)
        return PARAM_ERR_INVALID_ARG;
    return enable
               ? create_95x_bms_enable_volts_param(k, key, mode, enable_mode, setpoint, power, out)
               : create_95x_bms_stop_differential_volts_param(k, key, mode, enable_mode, setpoint,
                                                              power, out);
}

param_error_t create_pair(const bic95x_param_row_t *r, param_list_t list, param_t **out,
                          param_error_t (*make)(const char *, param_t *, param_t *, param_t **)) {
    param_t *a = companion(list, r->text1, r->key), *b = companion(list, r->text2, r->key);
    if (a == NULL || b == NULL) return PARAM_ERR_INVALID_ARG;
    return make(r->key, a, b, out);
}

param_error_t create_from_row(const bic95x_param_row_t *r, param_list_t list, param_t **out) {
    const char *k = r->key;
    const uint32_t reg = r->regs[0];
    const register_part_t part = r->parts[0];
    switch (r->kind) {
        case BIC95X_ROW_CONST:
            return create_static_string_param(k, r->text1, out);
        case BIC95X_ROW_CONST_FLOAT:
            return create_static_float_param(k, r->type, r->units, r->fnum1, out);
        case BIC95X_ROW_TEXT:
            return create_wide_string_bic_param(k, r->mode, reg, r->count, out);
        case BIC95X_ROW_MODEL:
            return create_boiler_model_param(k, out);
        case BIC95X_ROW_STORE_INT:
            return create_int_ls_param(k, r->mode, r->type, r->units, r->num1, out);
        case BIC95X_ROW_STORE_FLOAT:
            return create_float_ls_param(k, r->mode, r->type, r->units, r->fnum1, out);
        case BIC95X_ROW_STORE_TEXT:
            return create_string_ls_param(k, r->mode, r->type, r->units, r->text1, true, out);
        case BIC95X_ROW_STORE_BOOL:
            return create_boolean_ls_param(k, r->mode, r->type, r->num1 != 0, out);
        case BIC95X_ROW_SCALED:
            if (r->reg_count > 1)
                return create_scaled_bic_multiwrite_param(k, r->mode, r->type, r->units, r->regs,
                                                          (int16_t)r->reg_count, part, r->is_signed,
                                                          r->scale, true, out);
            return create_scaled_bic_param(k, r->mode, r->type, r->units, reg, part, r->is_signed,
                                           r->scale, out);
        case BIC95X_ROW_INT:
            return create_simple_int_bic_param(k, r->mode, r->type, r->units, reg, part, out);
        case BIC95X_ROW_MULTI:
            return create_scaled_multi_register_bic_param(
                k, r->mode, r->type, r->units, reg, r->count, part, r->is_signed, r->scale, out);
        case BIC95X_ROW_MULTI_INT:
            return create_multi_register_int_bic_param(k, r->mode, r->units, reg, r->count, part,
                                                       out);
        case BIC95X_ROW_FLAG:
            return create_flag_bool_bic_param(k, r->mode, r->type, reg, part, out);
        case BIC95X_ROW_EQUALS:
            return create_equals_bool_bic_param(k, r->mode, r->type, reg, part, (uint8_t)r->num1,
                                                (uint8_t)r->num2, out);
        case BIC95X_ROW_BIT:
            return create_bit_bool_bic_param(k, r->mode, r->type, reg, (uint8_t)r->bits[0], r->flag,
                                             out);
        case BIC95X_ROW_BIT_TEXT:
            return create_bit_string_bic_param(k, r->mode, reg, (uint8_t)r->bits[0], r->text1,
                                               r->text2, out);
        case BIC95X_ROW_LOOKUP:
            if (r->reg_count > 1)
                return create_multiwrite_string_lookup_bic_param(
                    k, r->mode, r->regs, (int16_t)r->reg_count, part, r->lookup, r->lookup_rows,
                    r->text1, out);
            return create_string_lookup_bic_param(k, r->mode, reg, part, r->lookup, r->lookup_rows,
                                                  r->text1, out);
        case BIC95X_ROW_SUM:
            return create_pair(r, list, out, create_numerical_pair_sum_param);
        case BIC95X_ROW_DIFFERENCE:
            if (r->text1 != NULL)
                return create_pair(r, list, out, create_numerical_pair_difference_param);
            return create_scaled_difference_bic_param(k, r->type, r->units, reg, part, r->regs[1],
                                                      r->parts[1], r->scale, out);
        case BIC95X_ROW_BLOCK_REASON:
            return create_95x_block_reason_param(k, out);
        case BIC95X_ROW_BLOCK_CODE:
            return create_95x_block_code_param(k, out);
        case BIC95X_ROW_BOILER_DATE:
            return create_95x_date_param(k, out);
        case BIC95X_ROW_HISTORY_DATE:
            return create_95x_date_history_param(k, reg, r->flag, out);
        case BIC95X_ROW_OR_UPDATING:
            return create_95x_or_updating_param(k, r->regs, (int16_t)r->reg_count, part, r->scale,
                                                out);
        case BIC95X_ROW_CONTROLLING_SENSOR:
            return create_95x_sh_controlling_sensor_param(k, out);
        case BIC95X_ROW_INLET_DELAY:
            return create_95x_inlet_control_delay_param(k, out);
        case BIC95X_ROW_INTERNAL_BIC:
            return create_95x_internal_bic_param(k, r->mode, r->type, r->units, reg, r->aux_reg,
                                                 part, r->is_signed, r->scale, out);
        case BIC95X_ROW_POWER_BYTE:
            return create_95x_cascade_power_byte_param(k, reg, out);
        case BIC95X_ROW_MEMBER_TYPE:
            return create_95x_cascade_member_type_param(k, reg, out);
        case BIC95X_ROW_MAX_OF_PAIR:
            return create_pair(r, list, out, create_95x_cascade_max_setpt_cond);
        case BIC95X_ROW_PUMP_MODE:
            return strcmp(k, "system-pump-mode") == 0 ? create_95x_system_pump_mode_param(k, out)
                                                      : create_95x_boiler_pump_mode_param(k, out);
        case BIC95X_ROW_HW_TYPE:
            return create_95x_hw_type_param(k, out);
        case BIC95X_ROW_BAS_DUAL:
            return create_95x_bas_dual_param(k, reg, part, r->scale, r->regs[1],
                                             (uint8_t)r->bits[1], out);
        case BIC95X_ROW_BOILER_ENABLE:
            return create_95x_boiler_enable_param(k, out);
        case BIC95X_ROW_BOILER_STATUS:
            return create_95x_boiler_status_param(k, out);
        case BIC95X_ROW_STATUS_RAW:
            return create_95x_boiler_status_raw_param(k, out);
        case BIC95X_ROW_LOCKOUT_CODE:
            return create_95x_lockout_code_param(k, out);
        case BIC95X_ROW_LOCKOUT_REASON:
            return create_95x_lockout_reason_param(k, out);
        case BIC95X_ROW_FIRMWARE_VERSION:
            return create_95x_cc_firmware_version_param(k, reg, out);
        case BIC95X_ROW_RESETTABLE: {
            param_t *counter = companion(list, r->text1, k);
            if (counter == NULL) return PARAM_ERR_INVALID_ARG;
            return create_95x_resettable_param(k, counter, out);
        }
        case BIC95X_ROW_RATIO:
            return create_95x_low_water_cutoff_percentage_param(k, out);
        case BIC95X_ROW_ACTIVE_SETBACK:
            return create_95x_active_setback_param(k, out);
        case BIC95X_ROW_FUEL_TYPE:
            return create_95x_fuel_type_toggle_param(k, out);
        case BIC95X_ROW_HEAT_DEMAND_MODE:
            return create_heat_demand_mode(k, list, out);
        case BIC95X_ROW_TRIGGERS:
            return create_95x_local_heat_demand_triggers_param(k, out);
        case BIC95X_ROW_BMS_ACTIVE:
            return create_95x_bms_active_param(k, out);
        case BIC95X_ROW_BMS_ENABLE_MODE:
            return create_bms_enable_mode(k, list, out);
        case BIC95X_ROW_BMS_VOLTS:
            return create_bms_volts(r, list, out);
        case BIC95X_ROW_BMS_MODE:
            return create_95x_bms_mode_param(k, out);
        case BIC95X_ROW_HEAT_DEMAND_MODE_2:
            return create_sorrelle_ulmar_heat_demand_mode_param(k, out);
        case BIC95X_ROW_TRIGGERS_2:
            return create_sorrelle_ulmar_local_heat_demand_triggers_param(k, out);
        case BIC95X_ROW_BMS_ACTIVE_2:
            return create_sorrelle_ulmar_bms_active_param(k, out);
        case BIC95X_ROW_BMS_ENABLE_MODE_2:
            return create_sorrelle_ulmar_bms_enable_mode_param(k, out);
        case BIC95X_ROW_BMS_VOLTS_2:
            return strcmp(k, kEnableVolts) == 0
                       ? create_sorrelle_ulmar_bms_enable_volts_param(k, out)
                       : create_sorrelle_ulmar_bms_stop_differential_volts_param(k, out);
        case BIC95X_ROW_BMS_MODE_2:
            return create_sorrelle_ulmar_bms_mode_param(k, out);
        case BIC95X_ROW_OUTDOOR:
        case BIC95X_ROW_NSB:
        case BIC95X_ROW_TRIM:
        case BIC95X_ROW_TRIM_CHANGED:
            break;  // groups: add_group
    }
    return PARAM_ERR_INVALID_ARG;
}

bool is_group(bic95x_row_kind_t kind) {
    return kind == BIC95X_ROW_OUTDOOR || kind == BIC95X_ROW_NSB || kind == BIC95X_ROW_TRIM ||
           kind == BIC95X_ROW_TRIM_CHANGED;
}

// The outdoor group whose first member is row r (low temperature, low
// setpoint, high setpoint, curve shift).
param_error_t add_outdoor_group(const bic95x_param_row_t *r, param_list_t *list) {
    size_t n = strlen(r->key) - strlen(kOutdoorFirst);
    char prefix[64];
    if (n >= sizeof prefix) return PARAM_ERR_INVALID_ARG;
    memcpy(prefix, r->key, n);
    prefix[n] = '\0';
    bic95x_outdoor_group_t g = {};
    g.low_temperature_raw = r[0].regs[0];
    g.low_temperature_user = r[0].regs[1];
    g.high_temperature = r[0].aux_reg;
    g.low_setpoint_raw = r[1].regs[0];
    g.low_setpoint_user = r[1].regs[1];
    g.high_setpoint_raw = r[2].regs[0];
    g.high_setpoint_user = r[2].regs[1];
    g.curve_shift_raw = r[3].regs[0];
    for (int i = 0; i < 4; i++) g.ids[i] = r[i].id;
    return add_95x_outdoor_params(prefix, &g, list);
}

// A member row of a group: the group is made at its first row; every row
// then finds its parameter where the group put it, and takes the row's
// batch-push id and encoder.
param_error_t add_group_row(const bic95x_param_row_t *r, param_list_t *list) {
    param_error_t err = PARAM_ERR_NONE;
    if (r->kind == BIC95X_ROW_OUTDOOR && ends_with(r->key, kOutdoorFirst))
        err = add_outdoor_group(r, list);
    else if (r->kind == BIC95X_ROW_NSB && strcmp(r->key, kNsbFirst) == 0)
        err = create_95x_nsb_schedules(kNsbFirstRegister, list);
    else if (r->kind == BIC95X_ROW_TRIM && find_tracked_param_index(r->key) == 0)
        err = create_95x_tracked_params(list);
    if (err != PARAM_ERR_NONE) return err;
    param_t *p = param_list_find(*list, r->key);
    if (p == NULL) {
        log_message(LOG_ERR, "%s: The group left out '%s'", "bic95x_add_row", r->key);
        return PARAM_ERR_INVALID_ARG;
    }
    p->batch_push_id = r->id;
    p->encode = r->encode;
    p->register_address = r->regs[0];
    return PARAM_ERR_NONE;
}

param_error_t run_section(bic95x_section_t section, param_list_t *list) {
    const bic95x_section_rows_t &s = bic95x_sections[section];
    for (size_t i = 0; i < s.row_count; i++) {
        const bic95x_param_row_t *row = &bic95x_param_rows[s.first_row + i];
        param_error_t err = bic95x_add_row(row, list);
        if (err != PARAM_ERR_NONE) {
            log_message(LOG_ERR, "%s: Could not add parameter '%s': %s", __func__, row->key,
                        param_error_string(err));
            return err;
        }
    }
    // The volts parameters exist only now; the enable mode reads them.
    if (section == BIC95X_SECTION_TARNEL) {
        param_t *mode = param_list_find(*list, kEnableMode);
        return link_95x_bms_enable_mode_params(
            mode, param_list_find(*list, kEnableVolts),
            param_list_find(*list, "bms-stop-differential-volts"));
    }
    return PARAM_ERR_NONE;
}

param_error_t build(bic95x_section_t group, param_list_t *list) {
    if (list == NULL) return PARAM_ERR_INVALID_ARG;
    param_error_t err = run_section(BIC95X_SECTION_BASE, list);
    if (err == PARAM_ERR_NONE && group != BIC95X_SECTION_BASE) err = run_section(group, list);
    if (err != PARAM_ERR_NONE) {
        param_list_free(list);
        *list = param_list_init();
    }
    return err;
}

}  // namespace

extern "C" {

param_error_t bic95x_add_row(const bic95x_param_row_t *row, param_list_t *list) {
    if (row == NULL || list == NULL) return PARAM_ERR_INVALID_ARG;
    if (is_group(row->kind)) return add_group_row(row, list);
    param_t *param = NULL;
    param_error_t err = create_from_row(row, *list, &param);
    if (err != PARAM_ERR_NONE) return err;
    param->batch_push_id = row->id;
    param->encode = row->encode;
    param->register_address = row->regs[0];
    err = param_list_add(list, param);
    if (err != PARAM_ERR_NONE) param_free(&param);
    return err;
}

param_error_t create_95x_param_list(param_list_t *list) { return build(BIC95X_SECTION_BASE, list); }

param_error_t create_95x_tarnel_param_list(param_list_t *list) {
    return build(BIC95X_SECTION_TARNEL, list);
}

param_error_t create_95x_sorrelle_ulmar_param_list(param_list_t *list) {
    return build(BIC95X_SECTION_SORRELLE_ULMAR, list);
}

}  // extern "C"
