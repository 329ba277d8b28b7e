/*
 * bic95x_lists.cpp - builds the 95x parameter lists from the generated rows
 * (see bic95x_lists.h) with the row loop of param_rows.h: the family's own
 * kinds (the table below), the groups (outdoor reset, night-setback
 * schedules, tracked trims) made by their family function at their first
 * row, and the three builders. Composite kinds get their companions from
 * the list, so a companion must come before the row that reads it.
 */
#include "bic95x_lists.h"

#include <string.h>
#include <syslog.h>

#include "bic95x_kinds.h"
#include "bic95x_pump.h"
#include "bic95x_trims.h"
#include "param_kinds.h"

namespace {

// Turns the generated rows into a finished parameter list. A builder runs the base section and
// then at most one group section through param_rows_add, with the table below giving the function
// for each kind name. Those functions unpack a row into constructor arguments and look up
// companions in the list built so far, so row order decides whether they succeed. Group kinds add
// their parameters to the list themselves and hand back NULL. The Tarnel section ends with a link
// step, and a failure at any stage empties the list.
const char kOutdoorFirst[] = "-low-temperature";
// Must equal the key of the first schedule row exactly: nsb() compares the whole key and, without
// a match, makes no schedules and still returns no error.
const char kNsbFirst[] = "nsb-schedule-0-config";
// Schedules lie ten registers apart, so the twelve start at 28876, 28886 and so on up to 28986.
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

// The length test comes first so that text + n - m never points before the text; a text equal to
// the tail counts as a match.
bool ends_with(const char *text, const char *tail) {
    size_t n = strlen(text), m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

// Reads slot 0 without looking at reg_count, so a row whose kind uses reg() or part() must carry
// at least one register.
uint32_t reg(const param_row_t *r) { return r->regs[0].address; }
register_part_t part(const param_row_t *r) { return r->regs[0].part; }

// A companion the kind reads by a fixed key; it must already be in the list.
param_t *named(param_list_t list, const char *key, const char *for_key) {
    // The result is borrowed from the list and must not be freed here. The log names both keys,
    // because the error code alone does not tell which companion was absent or came too late.
    param_t *p = param_list_find(list, key);
    if (p == NULL) log_message(LOG_ERR, "%s: '%s' needs '%s' before it", __func__, for_key, key);
    return p;
}

param_error_t heat_demand_mode(const param_row_t *r, param_list_t *list, param_t **out) {
    const char *k = r->key;
    param_t *before = named(*list, "sh-heat-demand-mode-before", k);
    param_t *after = named(*list, "sh-heat-demand-mode-after", k);
    param_t *sources = named(*list, kSourcesAnd, k);
    param_t *s1 = named(*list, "sh-strategy-1", k);
    param_t *s4 = named(*list, "sh-strategy-4", k);
    // Tested after all five lookups, so one failed start logs every missing companion and not just
    // the first.
    if (before == NULL || after == NULL || sources == NULL || s1 == NULL || s4 == NULL)
        return PARAM_ERR_INVALID_ARG;
    return create_95x_heat_demand_mode_param(k, before, after, sources, s1, s4, out);
}

param_error_t bms_enable_mode(const param_row_t *r, param_list_t *list, param_t **out) {
    const char *k = r->key;
    param_t *mode = named(*list, kHeatDemandMode, k);
    param_t *sources = named(*list, kSourcesAnd, k);
    param_t *sv = named(*list, kSetpointVoltage, k);
    param_t *sd = named(*list, kSetpointDelta, k);
    param_t *pv = named(*list, kPowerVoltage, k);
    param_t *pd = named(*list, kPowerDelta, k);
    if (mode == NULL || sources == NULL || sv == NULL || sd == NULL || pv == NULL || pd == NULL)
        return PARAM_ERR_INVALID_ARG;
    return create_95x_bms_enable_mode_param(k, mode, sources, sv, sd, pv, pd, out);
}

// "bms-enable-volts" pairs with the control voltages, the stop
// differential with the deltas; companions[0] is the volts' key.
param_error_t bms_volts(const param_row_t *r, param_list_t *list, param_t **out, bool enable) {
    const char *k = r->key;
    param_t *key = param_row_companion(r, 0, *list);
    param_t *mode = named(*list, kHeatDemandMode, k);
    // The enable mode and the volts parameters refer to each other. The enable mode is made first
    // and passed in here; the way back is set by the link step in run_section, once both volts
    // parameters exist.
    param_t *enable_mode = named(*list, kEnableMode, k);
    param_t *setpoint = named(*list, enable ? kSetpointVoltage : kSetpointDelta, k);
    param_t *power = named(*list, enable ? kPowerVoltage : kPowerDelta, k);
    if (key == NULL || mode == NULL || enable_mode == NULL || setpoint == NULL || power == NULL)
        return PARAM_ERR_INVALID_ARG;
    return enable
               ? create_95x_bms_enable_volts_param(k, key, mode, enable_mode, setpoint, power, out)
               : create_95x_bms_stop_differential_volts_param(k, key, mode, enable_mode, setpoint,
                                                              power, out);
}

param_error_t bms_enable_volts(const param_row_t *r, param_list_t *list, param_t **out) {
    return bms_volts(r, list, out, true);
}

param_error_t bms_stop_volts(const param_row_t *r, param_list_t *list, param_t **out) {
    return bms_volts(r, list, out, false);
}

param_error_t max_of_pair(const param_row_t *r, param_list_t *list, param_t **out) {
    // The keys of the pair come from the row and not from fixed names, so this kind can serve any
    // two float parameters placed before it.
    param_t *a = param_row_companion(r, 0, *list), *b = param_row_companion(r, 1, *list);
    if (a == NULL || b == NULL) return PARAM_ERR_INVALID_ARG;
    return create_95x_cascade_max_setpt_cond(r->key, a, b, out);
}

param_error_t resettable(const param_row_t *r, param_list_t *list, param_t **out) {
    param_t *counter = param_row_companion(r, 0, *list);
    if (counter == NULL) return PARAM_ERR_INVALID_ARG;
    return create_95x_resettable_param(r->key, counter, out);
}

param_error_t or_updating(const param_row_t *r, param_list_t *, param_t **out) {
    // All slots are copied, used or not; reg_count tells the constructor how many of them count. A
    // row with no registers is refused there, as its count is below 1.
    uint32_t addresses[PARAM_ROW_MAX_REGISTERS];
    for (size_t i = 0; i < PARAM_ROW_MAX_REGISTERS; i++) addresses[i] = r->regs[i].address;
    return create_95x_or_updating_param(r->key, addresses, (int16_t)r->reg_count, part(r), r->scale,
                                        out);
}

// regs[1] is the companion register.
param_error_t internal_bic(const param_row_t *r, param_list_t *, param_t **out) {
    return create_95x_internal_bic_param(r->key, r->mode, r->type, r->units, reg(r),
                                         r->regs[1].address, part(r), r->is_signed, r->scale, out);
}

// regs[1] with its bit is the override's enable.
param_error_t bas_dual(const param_row_t *r, param_list_t *, param_t **out) {
    return create_95x_bas_dual_param(r->key, reg(r), part(r), r->scale, r->regs[1].address,
                                     (uint8_t)r->regs[1].bit, out);
}

param_error_t power_byte(const param_row_t *r, param_list_t *, param_t **out) {
    return create_95x_cascade_power_byte_param(r->key, reg(r), out);
}

param_error_t member_type(const param_row_t *r, param_list_t *, param_t **out) {
    return create_95x_cascade_member_type_param(r->key, reg(r), out);
}

param_error_t firmware_version(const param_row_t *r, param_list_t *, param_t **out) {
    return create_95x_cc_firmware_version_param(r->key, reg(r), out);
}

param_error_t history_date(const param_row_t *r, param_list_t *, param_t **out) {
    return create_95x_date_history_param(r->key, reg(r), r->events, out);
}

// The outdoor group whose first member is row r (low temperature, low
// setpoint, high setpoint, curve shift): each member's raw and user
// registers; the first's third register is the inner high temperature.
param_error_t add_outdoor_group(const param_row_t *r, param_list_t *list) {
    // The caller has checked the ending, so the subtraction cannot wrap. With
    // "zone-low-temperature" the lengths are 20 and 16, which leaves n = 4 and the prefix "zone".
    size_t n = strlen(r->key) - strlen(kOutdoorFirst);
    char prefix[64];
    // At most 63 characters fit beside the terminator; a longer prefix fails the row and is not
    // cut short, since a cut one would change the parameter names.
    if (n >= sizeof prefix) return PARAM_ERR_INVALID_ARG;
    memcpy(prefix, r->key, n);
    prefix[n] = '\0';
    bic95x_outdoor_group_t g = {};
    // The four rows are taken by position and their keys are not compared, so they must stay
    // adjacent and in this order in the data. The first row needs three registers, the next two
    // need two and the last needs one.
    g.low_temperature_raw = r[0].regs[0].address;
    g.low_temperature_user = r[0].regs[1].address;
    g.high_temperature = r[0].regs[2].address;
    g.low_setpoint_raw = r[1].regs[0].address;
    g.low_setpoint_user = r[1].regs[1].address;
    g.high_setpoint_raw = r[2].regs[0].address;
    g.high_setpoint_user = r[2].regs[1].address;
    g.curve_shift_raw = r[3].regs[0].address;
    // The order of ids matches the visible table in add_95x_outdoor_params, entry by entry; an id
    // of 0 there means no batch push.
    for (int i = 0; i < 4; i++) g.ids[i] = r[i].id;
    return add_95x_outdoor_params(prefix, &g, list);
}

// The groups: made at their first row; every member row leaves *out NULL
// and finds its parameter where the group put it.
param_error_t outdoor(const param_row_t *r, param_list_t *list, param_t **out) {
    *out = NULL;
    // Only the ending is compared, so each prefix gets a group of its own. The other three member
    // rows fall through with no error, as their parameters were made along with the first.
    return ends_with(r->key, kOutdoorFirst) ? add_outdoor_group(r, list) : PARAM_ERR_NONE;
}

param_error_t nsb(const param_row_t *r, param_list_t *list, param_t **out) {
    *out = NULL;
    return strcmp(r->key, kNsbFirst) == 0 ? create_95x_nsb_schedules(kNsbFirstRegister, list)
                                          : PARAM_ERR_NONE;
}

param_error_t trim(const param_row_t *r, param_list_t *list, param_t **out) {
    *out = NULL;
    // The trim with index 0 triggers the whole set, so its row must come before the rows of the
    // other trims.
    return find_tracked_param_index(r->key) == 0 ? create_95x_tracked_params(list) : PARAM_ERR_NONE;
}

param_error_t trim_changed(const param_row_t *, param_list_t *, param_t **out) {
    *out = NULL;
    // Makes nothing by itself: a row of this kind depends on a parameter that another row has
    // already put in the list.
    return PARAM_ERR_NONE;
}

// The strings are the link to the generated rows, so a kind must be renamed in both places.
// Constructors that need nothing but the key go through param_row_by_key. The "-2" kinds are among
// them although they have companions, because they find those in the device at each call and so
// put no demand on row order.
const param_row_kind_t bic95x_row_kinds[] = {
    {"or-updating", or_updating},
    {"internal-bic", internal_bic},
    {"bas-dual", bas_dual},
    {"power-byte", power_byte},
    {"member-type", member_type},
    {"firmware-version", firmware_version},
    {"history-date", history_date},
    {"max-of-pair", max_of_pair},
    {"resettable", resettable},
    {"heat-demand-mode", heat_demand_mode},
    {"bms-enable-mode", bms_enable_mode},
    {"bms-enable-volts", bms_enable_volts},
    {"bms-stop-differential-volts", bms_stop_volts},
    {"outdoor", outdoor},
    {"nsb", nsb},
    {"trim", trim},
    {"trim-changed", trim_changed},
    {"block-reason", param_row_by_key<create_95x_block_reason_param>},
    {"block-code", param_row_by_key<create_95x_block_code_param>},
    {"boiler-date", param_row_by_key<create_95x_date_param>},
    {"controlling-sensor", param_row_by_key<create_95x_sh_controlling_sensor_param>},
    {"inlet-delay", param_row_by_key<create_95x_inlet_control_delay_param>},
    {"boiler-pump-mode", param_row_by_key<create_95x_boiler_pump_mode_param>},
    {"system-pump-mode", param_row_by_key<create_95x_system_pump_mode_param>},
    {"hw-type", param_row_by_key<create_95x_hw_type_param>},
    {"boiler-enable", param_row_by_key<create_95x_boiler_enable_param>},
    {"boiler-status", param_row_by_key<create_95x_boiler_status_param>},
    {"status-raw", param_row_by_key<create_95x_boiler_status_raw_param>},
    {"lockout-code", param_row_by_key<create_95x_lockout_code_param>},
    {"lockout-reason", param_row_by_key<create_95x_lockout_reason_param>},
    {"ratio", param_row_by_key<create_95x_low_water_cutoff_percentage_param>},
    {"active-setback", param_row_by_key<create_95x_active_setback_param>},
    {"fuel-type", param_row_by_key<create_95x_fuel_type_toggle_param>},
    {"triggers", param_row_by_key<create_95x_local_heat_demand_triggers_param>},
    {"bms-active", param_row_by_key<create_95x_bms_active_param>},
    {"bms-mode", param_row_by_key<create_95x_bms_mode_param>},
    {"heat-demand-mode-2", param_row_by_key<create_sorrelle_ulmar_heat_demand_mode_param>},
    {"triggers-2", param_row_by_key<create_sorrelle_ulmar_local_heat_demand_triggers_param>},
    {"bms-active-2", param_row_by_key<create_sorrelle_ulmar_bms_active_param>},
    {"bms-enable-mode-2", param_row_by_key<create_sorrelle_ulmar_bms_enable_mode_param>},
    {"bms-enable-volts-2", param_row_by_key<create_sorrelle_ulmar_bms_enable_volts_param>},
    {"bms-stop-differential-volts-2",
     param_row_by_key<create_sorrelle_ulmar_bms_stop_differential_volts_param>},
    {"bms-mode-2", param_row_by_key<create_sorrelle_ulmar_bms_mode_param>},
};

param_error_t run_section(bic95x_section_t section, param_list_t *list) {
    const bic95x_section_rows_t &s = bic95x_sections[section];
    param_error_t err =
        param_rows_add(&bic95x_param_rows[s.first_row], s.row_count, &bic95x_kinds, list);
    // Leaves before the link step, which needs the section's rows to have been made completely.
    if (err != PARAM_ERR_NONE) return err;
    // The volts parameters exist only now; the enable mode reads them.
    if (section == BIC95X_SECTION_TARNEL) {
        param_t *mode = param_list_find(*list, kEnableMode);
        return link_95x_bms_enable_mode_params(
            mode, param_list_find(*list, kEnableVolts),
            param_list_find(*list, "bms-stop-differential-volts"));
    }
    return PARAM_ERR_NONE;
}

// Shared by the three builders, so they treat errors alike. The base rows go in first because a
// group's rows may look up companions among them.
param_error_t build(bic95x_section_t group, param_list_t *list) {
    if (list == NULL) return PARAM_ERR_INVALID_ARG;
    param_error_t err = run_section(BIC95X_SECTION_BASE, list);
    // For the base list the first run is already the whole job; without the second test its rows
    // would be added twice.
    if (err == PARAM_ERR_NONE && group != BIC95X_SECTION_BASE) err = run_section(group, list);
    if (err != PARAM_ERR_NONE) {
        // Takes away all that is in the list, including the base rows that succeeded and anything
        // the caller had put there before. The fresh empty list that follows leaves the caller
        // with a valid value to free or fill again.
        param_list_free(list);
        *list = param_list_init();
    }
    return err;
}

}  // namespace

const param_row_kinds_t bic95x_kinds = {bic95x_row_kinds,
                                        sizeof bic95x_row_kinds / sizeof bic95x_row_kinds[0]};

extern "C" {

param_error_t create_95x_param_list(param_list_t *list) { return build(BIC95X_SECTION_BASE, list); }

param_error_t create_95x_tarnel_param_list(param_list_t *list) {
    return build(BIC95X_SECTION_TARNEL, list);
}

param_error_t create_95x_sorrelle_ulmar_param_list(param_list_t *list) {
    return build(BIC95X_SECTION_SORRELLE_ULMAR, list);
}

}  // extern "C"
