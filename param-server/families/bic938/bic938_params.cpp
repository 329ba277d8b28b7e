/*
 * bic938_params.cpp - builds the BIC 938 parameter list from the generated
 * rows (see bic938_params.h): one constructor call per row kind.
 */
#include "bic938_params.h"

#include <syslog.h>

#include "bic938.h"
#include "bic938_kinds.h"
#include "family_resettable.h"
#include "param_kinds.h"

namespace {

param_error_t create_from_row(const bic938_param_row_t *r, param_list_t list, param_t **out) {
    const char *k = r->key;
    bool read_only = r->mode == PARAM_MODE_R;
    switch (r->kind) {
        case BIC938_ROW_CONST:
            return create_static_string_param(k, r->text1, out);
        case BIC938_ROW_MODEL:
            return create_boiler_model_param(k, out);
        case BIC938_ROW_SCALED:
            return create_scaled_bic_param(k, r->mode, r->type, r->units, r->reg, r->part, false,
                                           r->scale, out);
        case BIC938_ROW_INT:
            return create_simple_int_bic_param(k, r->mode, r->type, r->units, r->reg, r->part, out);
        case BIC938_ROW_MULTI_INT:
            return create_multi_register_int_bic_param(k, r->mode, r->units, r->reg, r->count,
                                                       REGISTER_PART_WORD, out);
        case BIC938_ROW_TEMP:
            return create_938_temperature_param(k, r->mode, false, r->reg, out);
        case BIC938_ROW_TEMP_DIFF:
            return create_938_temperature_param(k, r->mode, true, r->reg, out);
        case BIC938_ROW_TEMP_CLAMPED:
            return create_938_range_limited_temperature_param(k, r->mode, r->reg, r->fnum1,
                                                              r->fnum2, out);
        case BIC938_ROW_FLAG:
            return create_flag_bool_bic_param(k, r->mode, r->type, r->reg, r->part, out);
        case BIC938_ROW_EQUALS:
            return create_equals_bool_bic_param(k, r->mode, r->type, r->reg, r->part,
                                                (uint8_t)r->num1, (uint8_t)r->num2, out);
        case BIC938_ROW_BIT:
            return create_bit_bool_bic_param(k, r->mode, r->type, r->reg, (uint8_t)r->bit, false,
                                             out);
        case BIC938_ROW_BIT_TEXT:
            return create_bit_string_bic_param(k, r->mode, r->reg, (uint8_t)r->bit, r->text1,
                                               r->text2, out);
        case BIC938_ROW_THRESHOLD:
            return create_threshold_bool_bic_param(k, r->mode, r->type, r->reg, r->part, false,
                                                   r->num1, out);
        case BIC938_ROW_LOOKUP:
            return create_string_lookup_bic_param(k, r->mode, r->reg, r->part, r->lookup,
                                                  r->lookup_rows, r->text1, out);
        case BIC938_ROW_STORE_TEXT:
            return create_string_ls_param(k, r->mode, r->type, r->units, r->text1, r->flag, out);
        case BIC938_ROW_DIFFERENCE:
        case BIC938_ROW_POWER_FRACTION: {
            param_t *a = param_list_find(list, r->text1), *b = param_list_find(list, r->text2);
            if (a == NULL || b == NULL) return PARAM_ERR_INVALID_ARG;
            if (r->kind == BIC938_ROW_POWER_FRACTION)
                return create_938_power_fraction_param(k, a, b, out);
            return create_numerical_pair_difference_param(k, a, b, out);
        }
        case BIC938_ROW_RESETTABLE:
            return create_938_resettable_param(k, param_list_find(list, r->text1), out);
        case BIC938_ROW_BOILER_ID:
            return create_938_boiler_id_param(k, out);
        case BIC938_ROW_BOILER_DATE:
            return create_938_date_param(k, out);
        case BIC938_ROW_BLOCK_CODE:
            return create_938_block_code_param(k, out);
        case BIC938_ROW_BLOCK_REASON:
            return create_938_block_reason_param(k, out);
        case BIC938_ROW_BOILER_STATUS:
            return create_938_boiler_status_param(k, out);
        case BIC938_ROW_STATUS_RAW:
            return create_938_boiler_status_raw_param(k, out);
        case BIC938_ROW_ACTIVE_SETBACK:
            return create_938_active_setback_param(k, out);
        case BIC938_ROW_SLAVE_DEMAND:
            return create_938_cascade_slave_demand_param(k, (uint32_t)r->num1, out);
        case BIC938_ROW_CASCADE_INFO:
            return create_938_cascade_info_param(k, r->reg, out);
        case BIC938_ROW_MEMBER_TYPE:
            return create_938_cascade_member_type_param(k, r->reg, read_only, out);
        case BIC938_ROW_MEMBER_SIZE:
            return create_938_cascade_member_size_param(k, r->reg, read_only, out);
        case BIC938_ROW_HISTORY_DATE:
            return create_938_date_history_param(k, r->reg, r->flag, out);
        case BIC938_ROW_BOILER_DEMAND:
            return create_938_boiler_demand_param(k, out);
        case BIC938_ROW_PUMP_MODE:
            return create_938_hw_system_pump_mode_param(k, out);
        case BIC938_ROW_MODULATION:
            return create_938_modulation_param(k, out);
        case BIC938_ROW_TARGET_MODULATION:
            return create_938_modulation_rev_param(k, out);
        case BIC938_ROW_SETBACK_SKIP:
            return create_938_setback_skip_param(k, (uint32_t)r->num1, out);
    }
    return PARAM_ERR_INVALID_ARG;
}

}  // namespace

extern "C" {

param_error_t bic938_param_from_row(const bic938_param_row_t *row, param_list_t list,
                                    param_t **out) {
    param_error_t err = create_from_row(row, list, out);
    if (err != PARAM_ERR_NONE) return err;
    (*out)->batch_push_id = row->id;
    (*out)->encode = row->encode;
    (*out)->register_address = row->reg;
    return PARAM_ERR_NONE;
}

param_error_t create_938_param_list(param_list_t *list) {
    if (list == NULL) return PARAM_ERR_INVALID_ARG;
    *list = param_list_init();
    for (size_t i = 0; i < bic938_param_row_count; i++) {
        param_t *param = NULL;
        param_error_t err = bic938_param_from_row(&bic938_param_rows[i], *list, &param);
        if (err == PARAM_ERR_NONE) {
            err = param_list_add(list, param);
            if (err != PARAM_ERR_NONE) param_free(&param);
        }
        if (err != PARAM_ERR_NONE) {
            log_message(LOG_ERR, "%s: Could not add parameter '%s': %s", __func__,
                        bic938_param_rows[i].key, param_error_string(err));
            param_list_free(list);
            *list = param_list_init();
            return err;
        }
    }
    return PARAM_ERR_NONE;
}

}  // extern "C"
