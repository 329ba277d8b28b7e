/*
 * bic938_params.cpp - builds the BIC 938 parameter list from the generated
 * rows (see bic938_params.h) with the row loop of param_rows.h, over the
 * generic kinds and the family's own, which the table below names.
 */
#include "bic938_params.h"

#include "bic938.h"
#include "bic938_kinds.h"
#include "family_resettable.h"

namespace {

// Turns generated rows into parameters: each small adapter here has the same signature and unpacks
// from a row just the fields its constructor needs. The table further down pairs a kind string
// with an adapter, and create_938_param_list hands rows and table to the shared row loop. The list
// being built is passed along too, which is how kinds computed from other parameters find them. An
// error from the loop discards the whole list.
uint32_t reg(const param_row_t *r) { return r->regs[0].address; }

param_error_t temp_clamped(const param_row_t *r, param_list_t *, param_t **out) {
    return create_938_range_limited_temperature_param(r->key, r->mode, reg(r), r->minimum,
                                                      r->maximum, out);
}

// Both counters are looked up in the list, so they must be in it by the time this row is built.
// The new parameter keeps pointers to them without owning them, so they must stay alive as long as
// it does.
param_error_t power_fraction(const param_row_t *r, param_list_t *list, param_t **out) {
    param_t *first = param_row_companion(r, 0, *list), *second = param_row_companion(r, 1, *list);
    if (first == NULL || second == NULL) return PARAM_ERR_INVALID_ARG;
    return create_938_power_fraction_param(r->key, first, second, out);
}

param_error_t resettable(const param_row_t *r, param_list_t *list, param_t **out) {
    return create_938_resettable_param(r->key, param_row_companion(r, 0, *list), out);
}

// The member or skip bit is the bit of the row's register.
param_error_t slave_demand(const param_row_t *r, param_list_t *, param_t **out) {
    return create_938_cascade_slave_demand_param(r->key, (uint32_t)r->regs[0].bit, out);
}

// Just the bit number is taken from the row's register; its address is not passed on, since the
// constructor takes none.
param_error_t setback_skip(const param_row_t *r, param_list_t *, param_t **out) {
    return create_938_setback_skip_param(r->key, (uint32_t)r->regs[0].bit, out);
}

param_error_t cascade_info(const param_row_t *r, param_list_t *, param_t **out) {
    return create_938_cascade_info_param(r->key, reg(r), out);
}

// A row in mode PARAM_MODE_R gives read_only = true; any other mode gives false.
param_error_t member_type(const param_row_t *r, param_list_t *, param_t **out) {
    return create_938_cascade_member_type_param(r->key, reg(r), r->mode == PARAM_MODE_R, out);
}

param_error_t member_size(const param_row_t *r, param_list_t *, param_t **out) {
    return create_938_cascade_member_size_param(r->key, reg(r), r->mode == PARAM_MODE_R, out);
}

param_error_t history_date(const param_row_t *r, param_list_t *, param_t **out) {
    return create_938_date_history_param(r->key, reg(r), r->events, out);
}

// The strings are the lookup keys for the rows' kinds, so renaming one means changing the
// generated rows with it. Constructors that take just a name and the out pointer need no adapter
// of their own: param_row_by_key wraps them.
const param_row_kind_t bic938_row_kinds[] = {
    {"temp-clamped", temp_clamped},
    {"power-fraction", power_fraction},
    {"resettable", resettable},
    {"slave-demand", slave_demand},
    {"setback-skip", setback_skip},
    {"cascade-info", cascade_info},
    {"member-type", member_type},
    {"member-size", member_size},
    {"history-date", history_date},
    {"boiler-id", param_row_by_key<create_938_boiler_id_param>},
    {"boiler-date", param_row_by_key<create_938_date_param>},
    {"block-code", param_row_by_key<create_938_block_code_param>},
    {"block-reason", param_row_by_key<create_938_block_reason_param>},
    {"boiler-status", param_row_by_key<create_938_boiler_status_param>},
    {"status-raw", param_row_by_key<create_938_boiler_status_raw_param>},
    {"active-setback", param_row_by_key<create_938_active_setback_param>},
    {"boiler-demand", param_row_by_key<create_938_boiler_demand_param>},
    {"pump-mode", param_row_by_key<create_938_hw_system_pump_mode_param>},
    {"modulation", param_row_by_key<create_938_modulation_param>},
    {"target-modulation", param_row_by_key<create_938_modulation_rev_param>},
};

}  // namespace

// The count follows from the array size, so a new entry needs no change here. The extern
// declaration in bic938_params.h gives this const object external linkage.
const param_row_kinds_t bic938_kinds = {bic938_row_kinds,
                                        sizeof bic938_row_kinds / sizeof bic938_row_kinds[0]};

// The list is overwritten without being freed first, so pass one that owns nothing yet.
extern "C" param_error_t create_938_param_list(param_list_t *list) {
    if (list == NULL) return PARAM_ERR_INVALID_ARG;
    *list = param_list_init();
    param_error_t err =
        param_rows_add(bic938_param_rows, bic938_param_row_count, &bic938_kinds, list);
    if (err != PARAM_ERR_NONE) {
        // Frees the parameters built before the failing row, then resets the list so that the
        // caller gets an empty one along with the error.
        param_list_free(list);
        *list = param_list_init();
    }
    return err;
}
