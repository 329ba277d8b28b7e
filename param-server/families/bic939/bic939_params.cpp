/*
 * bic939_params.cpp - builds the BIC 939 parameter lists from the
 * generated rows and steps (see bic939_params.h): one constructor call per
 * row kind, the builders as step runs, and the model dispatch.
 */
#include "bic939_params.h"

#include <string.h>
#include <syslog.h>

#include "bic939_kinds.h"
#include "param_kinds.h"

namespace {

register_part_t row_part(const bic939_param_row_t *row) { return row->part; }

param_error_t create_from_row(const bic939_param_row_t *r, param_list_t list, param_t **out) {
    const char *k = r->key;
    switch (r->kind) {
        case BIC939_ROW_CONST:
            return create_static_string_param(k, r->text1, out);
        case BIC939_ROW_BOILER_ID:
            return create_939_boiler_id_param(k, out);
        case BIC939_ROW_MODEL:
            return create_boiler_model_param(k, out);
        case BIC939_ROW_SCALED:
            return create_scaled_offset_bic_param(k, r->mode, r->type, r->units, r->reg,
                                                  row_part(r), r->is_signed, r->scale, r->offset,
                                                  out);
        case BIC939_ROW_DIFFERENCE:
            return create_scaled_difference_bic_param(k, r->type, r->units, r->reg, r->part,
                                                      r->aux_reg, r->aux_part, r->scale, out);
        case BIC939_ROW_INT:
            return create_simple_int_bic_param(k, r->mode, r->type, r->units, r->reg, r->part, out);
        case BIC939_ROW_MULTI_INT:
            return create_multi_register_int_bic_param(k, r->mode, r->units, r->reg, r->count,
                                                       REGISTER_PART_WORD, out);
        case BIC939_ROW_FLAG:
            return create_flag_bool_bic_param(k, r->mode, r->type, r->reg, r->part, out);
        case BIC939_ROW_EQUALS:
            return create_equals_bool_bic_param(k, r->mode, r->type, r->reg, r->part,
                                                (uint8_t)r->num1, (uint8_t)r->num2, out);
        case BIC939_ROW_BIT:
            return create_bit_bool_bic_param(k, r->mode, r->type, r->reg, (uint8_t)r->bit, r->flag,
                                             out);
        case BIC939_ROW_BIT_TEXT:
            return create_bit_string_bic_param(k, r->mode, r->reg, (uint8_t)r->bit, r->text1,
                                               r->text2, out);
        case BIC939_ROW_THRESHOLD:
            return create_threshold_bool_bic_param(k, r->mode, r->type, r->reg, r->part, false,
                                                   r->num1, out);
        case BIC939_ROW_POWER_BIT:
            return create_power_bit_bic_param(k, r->mode, r->reg, (uint8_t)r->bit, r->fnum1,
                                              r->fnum2, out);
        case BIC939_ROW_LOOKUP:
            return create_string_lookup_bic_param(k, r->mode, r->reg, r->part, r->lookup,
                                                  r->lookup_rows, r->text1, out);
        case BIC939_ROW_BLOCK_TEXT:
            return create_error_message_lookup_bic_param(k, ERROR_TYPE_BLOCK, r->reg, r->part, out);
        case BIC939_ROW_STORE_INT:
            return create_int_ls_param(k, r->mode, r->type, r->units, r->num1, out);
        case BIC939_ROW_STORE_FLOAT:
            return create_float_ls_param(k, r->mode, r->type, r->units, r->fnum1, out);
        case BIC939_ROW_SUM: {
            param_t *a = param_list_find(list, r->text1), *b = param_list_find(list, r->text2);
            if (a == NULL || b == NULL) return PARAM_ERR_INVALID_ARG;
            return create_numerical_pair_sum_param(k, a, b, out);
        }
        case BIC939_ROW_SETBACK:
            return create_939_setback_param(k, (uint32_t)r->num1, (uint16_t)r->base_read,
                                            (uint16_t)r->reg, r->part, (uint16_t)r->base_write,
                                            (uint16_t)r->aux_reg, r->aux_part, out);
        case BIC939_ROW_BOILER_DATE:
            return create_939_date_param(k, out);
        case BIC939_ROW_HISTORY_DATE:
            return create_939_date_history_param(k, r->reg, r->flag, out);
        case BIC939_ROW_INSTALLER:
            return create_939_installer_param(k, out);
        case BIC939_ROW_BAS_SENSOR:
            return create_939_bas_sensor_param(k, r->type, r->units, (uint32_t)r->num1,
                                               (uint16_t)r->reg, r->scale, out);
        case BIC939_ROW_BAS_THERMOSTAT:
            return create_939_bas_thermostat_param(k, (uint32_t)r->num1, (uint16_t)r->reg,
                                                   (uint32_t)r->bit, out);
        case BIC939_ROW_BOILER_ENABLE:
            return create_939_boiler_enable_param(k, out);
        case BIC939_ROW_BOILER_STATUS:
            return create_939_boiler_status_param(k, out);
        case BIC939_ROW_STATUS_RAW:
            return create_939_boiler_status_raw_param(k, out);
        case BIC939_ROW_LOCKOUT_CODE:
            return create_939_lockout_code_param(k, out);
        case BIC939_ROW_LOCKOUT_REASON:
            return create_939_lockout_reason_param(k, out);
        case BIC939_ROW_ACTIVE_SETBACK:
            return create_939_active_setback_param(k, out);
        case BIC939_ROW_MODULATING_SETPOINT:
            return create_939_modulating_setpoint_param(k, out);
        case BIC939_ROW_ACTUAL_SETPOINT:
            return create_939_actual_setpoint_param(k, out);
        case BIC939_ROW_MEMBER_INFO:
            return create_939_cascade_member_info_param(k, r->type, r->reg, r->part, out);
        case BIC939_ROW_CASCADE_TOTAL:
            return create_939_cascade_total_power_param(k, out);
        case BIC939_ROW_CASCADE_CURRENT:
            return create_939_cascade_current_power_param(k, out);
        case BIC939_ROW_POWER_FRACTION:
            return create_939_power_fraction_param(k, r->aux_reg, out);
        case BIC939_ROW_BURNER_MODULATION:
            return r->num1 == 0 ? create_939_modulation_upper_burner_param(k, out)
                                : create_939_modulation_lower_burner_param(k, out);
        case BIC939_ROW_MIN_RATE_MAX:
            return create_939_min_boiler_rate_max_param(k, out);
        case BIC939_ROW_OFFSET_DIFF_PAIR:
            return create_939_hw_boiler_offset_diff_param(k, (uint8_t)r->num1, out);
        case BIC939_ROW_SYNCED_PAIR:
            return create_939_synced_offset_diff_param(k, (uint8_t)r->num1, out);
        case BIC939_ROW_SENSOR_PRESENCE:
            return create_939_sorvel_connected_param(k, out);
    }
    return PARAM_ERR_INVALID_ARG;
}

bool step_applies(const bic939_step_t *step, bool water_heater) {
    return step->when == BIC939_WHEN_ALWAYS || (step->when == BIC939_WHEN_HEATER) == water_heater;
}

param_error_t run_steps(int builder, bool water_heater, param_list_t *list) {
    const bic939_builder_t *b = &bic939_builders[builder];
    if (b->base >= 0) {
        param_error_t err = run_steps(b->base, water_heater, list);
        if (err != PARAM_ERR_NONE) return err;
    }
    for (size_t i = 0; i < b->step_count; i++) {
        const bic939_step_t *step = &bic939_steps[b->first_step + i];
        if (!step_applies(step, water_heater)) continue;
        if (step->op == BIC939_STEP_REMOVE) {
            param_error_t err = param_list_remove(list, step->key);
            if (err != PARAM_ERR_NONE) return err;
            continue;
        }
        if (step->op == BIC939_STEP_ADD_ABSENT && param_list_find(*list, step->key) != NULL)
            continue;
        param_t *param = NULL;
        param_error_t err = bic939_param_from_row(&bic939_param_rows[step->row], *list, &param);
        if (err == PARAM_ERR_NONE) {
            err = param_list_add(list, param);
            if (err != PARAM_ERR_NONE) param_free(&param);
        }
        if (err != PARAM_ERR_NONE) {
            log_message(LOG_ERR, "%s: Could not add parameter '%s': %s", __func__, step->key,
                        param_error_string(err));
            return err;
        }
    }
    return PARAM_ERR_NONE;
}

int builder_index(const char *name) {
    for (size_t i = 0; i < bic939_builder_count; i++) {
        if (strcmp(bic939_builders[i].name, name) == 0) return (int)i;
    }
    return -1;
}

param_error_t run_named(const char *name, bool water_heater, param_list_t *list) {
    int builder = builder_index(name);
    return builder < 0 ? PARAM_ERR_INVALID_ARG : bic939_run_builder(builder, water_heater, list);
}

const bic939_model_list_t *model_list(int model) {
    for (size_t i = 0; i < bic939_model_list_count; i++) {
        if (bic939_model_lists[i].model == model) return &bic939_model_lists[i];
    }
    return NULL;
}

/* The row indexes a builder's steps leave, in list order. */
size_t simulate(int builder, bool water_heater, int *rows, size_t count, size_t max) {
    const bic939_builder_t *b = &bic939_builders[builder];
    if (b->base >= 0) count = simulate(b->base, water_heater, rows, count, max);
    for (size_t i = 0; i < b->step_count; i++) {
        const bic939_step_t *step = &bic939_steps[b->first_step + i];
        if (!step_applies(step, water_heater)) continue;
        size_t found = count;
        for (size_t j = 0; j < count; j++) {
            if (strcmp(bic939_param_rows[rows[j]].key, step->key) == 0) found = j;
        }
        if (step->op == BIC939_STEP_REMOVE) {
            if (found < count) {
                memmove(&rows[found], &rows[found + 1], (count - found - 1) * sizeof(int));
                count--;
            }
        } else if ((step->op == BIC939_STEP_ADD || found == count) && count < max) {
            rows[count++] = step->row;
        }
    }
    return count;
}

}  // namespace

extern "C" {

param_error_t bic939_param_from_row(const bic939_param_row_t *row, param_list_t list,
                                    param_t **out) {
    param_error_t err = create_from_row(row, list, out);
    if (err != PARAM_ERR_NONE) return err;
    (*out)->batch_push_id = row->id;
    (*out)->encode = row->encode;
    (*out)->register_address = row->reg;
    return PARAM_ERR_NONE;
}

param_error_t bic939_run_builder(int builder, bool water_heater, param_list_t *list) {
    if (list == NULL || builder < 0 || (size_t)builder >= bic939_builder_count)
        return PARAM_ERR_INVALID_ARG;
    param_error_t err = run_steps(builder, water_heater, list);
    if (err != PARAM_ERR_NONE) {
        param_list_free(list);
        *list = param_list_init();
    }
    return err;
}

param_error_t create_939_param_list(param_list_t *list) { return run_named("base", false, list); }

param_error_t create_939_tarnel_df_param_list(param_list_t *list) {
    return run_named("tarnel_df", false, list);
}

param_error_t create_939_tarnel_df_b2_param_list(param_list_t *list) {
    return run_named("tarnel_df_b2", false, list);
}

param_error_t create_939_tarnel_df_ebbrin_param_list(param_list_t *list) {
    return run_named("tarnel_df_ebbrin", false, list);
}

param_error_t create_939_tarnel_sf_rev_param_list(param_list_t *list) {
    return run_named("tarnel_sf_rev", false, list);
}

param_error_t create_939_tarnel_sf_param_list(param_list_t *list) {
    return run_named("tarnel_sf", false, list);
}

param_error_t create_939_brannic_param_list(param_list_t *list, bool water_heater) {
    return run_named("brannic", water_heater, list);
}

param_error_t create_939_morvath_param_list(param_list_t *list) {
    return run_named("morvath", true, list);
}

param_error_t create_939_model_param_list(int model, param_list_t *list) {
    const bic939_model_list_t *m = model_list(model);
    if (m == NULL) return create_939_param_list(list);
    return bic939_run_builder(m->builder, m->water_heater, list);
}

size_t bic939_model_rows(int model, int *rows, size_t max) {
    const bic939_model_list_t *m = model_list(model);
    return simulate(m != NULL ? m->builder : 0, m != NULL && m->water_heater, rows, 0, max);
}

}  // extern "C"
