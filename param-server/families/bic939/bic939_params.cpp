/*
 * bic939_params.cpp - builds the BIC 939 parameter lists from the
 * generated rows and steps (see bic939_params.h): the family's own kinds
 * (the table below, beside the generic kinds of param_rows.h), the
 * builders as step runs through the row loop, and the model dispatch.
 */
#include "bic939_params.h"

#include <string.h>

#include "bic939_kinds.h"
#include "param_kinds.h"

namespace {

// Reads only the first register slot. Kinds that need further registers index regs themselves, as
// setback and power_fraction do.
uint32_t reg(const param_row_t *r) { return r->regs[0].address; }

// Registers: the day's read register, its write register, the read and
// the write block's bases.
param_error_t setback(const param_row_t *r, param_list_t *, param_t **out) {
    // The row lists both registers first and both bases after them, while the constructor wants
    // each base ahead of its register, hence the index order 2, 0, 3, 1. The parameters are plain
    // integers, so the compiler would not notice a swapped pair.
    const param_row_register_t *g = r->regs;
    return create_939_setback_param(r->key, (uint32_t)r->index, (uint16_t)g[2].address,
                                    (uint16_t)g[0].address, g[0].part, (uint16_t)g[3].address,
                                    (uint16_t)g[1].address, g[1].part, out);
}

param_error_t history_date(const param_row_t *r, param_list_t *, param_t **out) {
    return create_939_date_history_param(r->key, reg(r), r->events, out);
}

// index: the control bit.
param_error_t bas_sensor(const param_row_t *r, param_list_t *, param_t **out) {
    return create_939_bas_sensor_param(r->key, r->type, r->units, (uint32_t)r->index,
                                       (uint16_t)reg(r), r->scale, out);
}

param_error_t bas_thermostat(const param_row_t *r, param_list_t *, param_t **out) {
    // As in bas_sensor, index carries the control bit; the bit within the value register comes
    // from the register entry itself. The two are separate arguments of the same type, so their
    // order matters.
    return create_939_bas_thermostat_param(r->key, (uint32_t)r->index, (uint16_t)reg(r),
                                           (uint32_t)r->regs[0].bit, out);
}

param_error_t member_info(const param_row_t *r, param_list_t *, param_t **out) {
    // The row's type is handed on because one constructor serves both forms of a member's info,
    // the integer capacity and the condensing text.
    return create_939_cascade_member_info_param(r->key, r->type, reg(r), r->regs[0].part, out);
}

// regs[1]: the counter of the share.
param_error_t power_fraction(const param_row_t *r, param_list_t *, param_t **out) {
    return create_939_power_fraction_param(r->key, r->regs[1].address, out);
}

// index: 0 the offset, 1 the differential.
param_error_t offset_diff_pair(const param_row_t *r, param_list_t *, param_t **out) {
    return create_939_hw_boiler_offset_diff_param(r->key, (uint8_t)r->index, out);
}

param_error_t synced_pair(const param_row_t *r, param_list_t *, param_t **out) {
    return create_939_synced_offset_diff_param(r->key, (uint8_t)r->index, out);
}

// Maps the kind text of a row to the function that builds it. Constructors that need nothing but
// the key go through param_row_by_key; the rest have an adapter above that unpacks registers,
// index, scale or flags. The strings have to match those in the generated rows.
const param_row_kind_t bic939_row_kinds[] = {
    {"setback", setback},
    {"history-date", history_date},
    {"BAS-sensor", bas_sensor},
    {"BAS-thermostat", bas_thermostat},
    {"member-info", member_info},
    {"power-fraction", power_fraction},
    {"offset-diff-pair", offset_diff_pair},
    {"synced-pair", synced_pair},
    {"boiler-id", param_row_by_key<create_939_boiler_id_param>},
    {"boiler-date", param_row_by_key<create_939_date_param>},
    {"installer", param_row_by_key<create_939_installer_param>},
    {"boiler-enable", param_row_by_key<create_939_boiler_enable_param>},
    {"boiler-status", param_row_by_key<create_939_boiler_status_param>},
    {"status-raw", param_row_by_key<create_939_boiler_status_raw_param>},
    {"lockout-code", param_row_by_key<create_939_lockout_code_param>},
    {"lockout-reason", param_row_by_key<create_939_lockout_reason_param>},
    {"active-setback", param_row_by_key<create_939_active_setback_param>},
    {"modulating-setpoint", param_row_by_key<create_939_modulating_setpoint_param>},
    {"actual-setpoint", param_row_by_key<create_939_actual_setpoint_param>},
    {"cascade-total", param_row_by_key<create_939_cascade_total_power_param>},
    {"cascade-current", param_row_by_key<create_939_cascade_current_power_param>},
    {"burner-modulation-upper", param_row_by_key<create_939_modulation_upper_burner_param>},
    {"burner-modulation-lower", param_row_by_key<create_939_modulation_lower_burner_param>},
    {"min-rate-max", param_row_by_key<create_939_min_boiler_rate_max_param>},
    {"sensor-presence", param_row_by_key<create_939_sorvel_connected_param>},
};

bool step_applies(const bic939_step_t *step, bool water_heater) {
    // Any condition other than ALWAYS and HEATER counts as "not a water heater": with water_heater
    // false, HEATER gives true == false and the step is skipped, while the remaining value gives
    // false == false and it runs.
    return step->when == BIC939_WHEN_ALWAYS || (step->when == BIC939_WHEN_HEATER) == water_heater;
}

param_error_t run_steps(int builder, bool water_heater, param_list_t *list) {
    const bic939_builder_t *b = &bic939_builders[builder];
    // The base builder runs first, with the same water_heater flag, so this builder's steps edit a
    // finished base list and can remove or add to what it left. A negative base ends the chain,
    // which must not loop back on itself.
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
        // Presence is tested by the step's key, but the parameter comes from the step's row, so
        // the two must name the same parameter. A plain add skips this test.
        if (step->op == BIC939_STEP_ADD_ABSENT && param_list_find(*list, step->key) != NULL)
            continue;
        param_error_t err = param_row_add(&bic939_param_rows[step->row], &bic939_kinds, list);
        if (err != PARAM_ERR_NONE) return err;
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
    // An unknown name returns before the list is touched, unlike a failing step, after which the
    // list is emptied.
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
    // Replays the logic of run_steps on row indexes alone, without creating parameters, so a
    // change to the step rules there has to be made here too. The count passes through the
    // recursion, letting the base fill the array first.
    const bic939_builder_t *b = &bic939_builders[builder];
    if (b->base >= 0) count = simulate(b->base, water_heater, rows, count, max);
    for (size_t i = 0; i < b->step_count; i++) {
        const bic939_step_t *step = &bic939_steps[b->first_step + i];
        if (!step_applies(step, water_heater)) continue;
        // Here count stands for "not found", since valid positions end at count - 1. The scan does
        // not stop at a hit, so with duplicate keys the last one wins.
        size_t found = count;
        for (size_t j = 0; j < count; j++) {
            if (strcmp(bic939_param_rows[rows[j]].key, step->key) == 0) found = j;
        }
        if (step->op == BIC939_STEP_REMOVE) {
            if (found < count) {
                // Closes the gap and keeps the order: with count 5 and found 1, three indexes move
                // down one place and count becomes 4.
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

// The size is computed from the table, so a new kind needs only its entry there.
const param_row_kinds_t bic939_kinds = {bic939_row_kinds,
                                        sizeof bic939_row_kinds / sizeof bic939_row_kinds[0]};

extern "C" {

param_error_t bic939_run_builder(int builder, bool water_heater, param_list_t *list) {
    // Rejected arguments leave the list as it was. The list must already be initialised, because
    // the steps look up, remove and append on it directly.
    if (list == NULL || builder < 0 || (size_t)builder >= bic939_builder_count)
        return PARAM_ERR_INVALID_ARG;
    param_error_t err = run_steps(builder, water_heater, list);
    if (err != PARAM_ERR_NONE) {
        // A failed run leaves no partial list: everything in it is released, including entries
        // present before the call, and the caller gets a freshly initialised one.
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
    // The caller picks the heater variant here; the other named constructors fix the flag, and
    // only morvath sets it to true.
    return run_named("brannic", water_heater, list);
}

param_error_t create_939_morvath_param_list(param_list_t *list) {
    return run_named("morvath", true, list);
}

param_error_t create_939_model_param_list(int model, param_list_t *list) {
    const bic939_model_list_t *m = model_list(model);
    // A model without an entry gets the "base" list, built as a non-heater.
    if (m == NULL) return create_939_param_list(list);
    return bic939_run_builder(m->builder, m->water_heater, list);
}

size_t bic939_model_rows(int model, int *rows, size_t max) {
    const bic939_model_list_t *m = model_list(model);
    // An unlisted model falls back to builder 0, whereas create_939_model_param_list looks up
    // "base" by name, so the two agree only while "base" is the first builder. With max 0 nothing
    // is written and the result is 0, so the call cannot be used to ask for the needed size.
    return simulate(m != NULL ? m->builder : 0, m != NULL && m->water_heater, rows, 0, max);
}

}  // extern "C"
