/*
 * bic95x_encoders.cpp - the batch-push encoders of the 95x family's text
 * parameters (see bic95x_kinds.h). Each has a code table of its own; the
 * codes go only into the applied-properties batch push and differ from
 * the register codes. A text not in the table encodes as 0xFFFF.
 */
#include "bic95x_kinds.h"

namespace {

// The number in each row is the code that goes into the push, so renumbering a row changes what is
// sent for the same text. A new text needs a row of its own, or it is pushed as 0xFFFF.
const string_lookup_t hw_type[] = {{0, "Normal"}, {1, "Zone"}, {2, "Custom"}};
const string_lookup_t boiler_pump_mode[] = {{0, "Off"}, {1, "On No Changes"}, {2, "Custom"}};
// Codes follow the numbers in the rows: "On Demand - HW Zone Off" is pushed as 4 and "Custom" as
// 6.
const string_lookup_t system_pump_mode[] = {{0, "Always On"},
                                            {1, "On Demand"},
                                            {2, "Always Off"},
                                            {3, "On Demand - HW Zone On"},
                                            {4, "On Demand - HW Zone Off"},
                                            {5, "Always On - HW Zone Off"},
                                            {6, "Custom"}};
// The two sensor tables agree on codes 0 and 1 but not on 2, which is "custom" here and "tank" for
// hot water, so one cannot stand in for the other.
const string_lookup_t sh_controlling_sensor[] = {{0, "outlet"}, {1, "inlet"}, {2, "custom"}};
const string_lookup_t hw_controlling_sensor[] = {{0, "outlet"}, {1, "inlet"}, {2, "tank"}};
const string_lookup_t ramp_delay_mode[] = {{0, "no-delay"}, {1, "up"}, {2, "down"}, {3, "custom"}};
// Power control is code 2 in this table but code 1 in bms_mode below.
const string_lookup_t heat_demand_mode[] = {{0, "Outdoor Reset Fixed Setpoint"},
                                            {1, "BMS Controlled Setpoint"},
                                            {2, "BMS Controlled Power"},
                                            {3, "Custom"}};
const string_lookup_t bms_mode[] = {{0, "Setpoint"}, {1, "Power"}};
// "unknown" is an ordinary row with code 3, so it is pushed differently from a text that the table
// does not hold.
const string_lookup_t bms_enable_mode[] = {
    {0, "voltage"}, {1, "tstat"}, {2, "custom"}, {3, "unknown"}};
const string_lookup_t cascade_mode[] = {
    {0, "disabled"}, {1, "enabled"}, {2, "enhanced"}, {3, "custom"}};
// The cascade member type kind in bic95x_kinds.cpp sets the same two spellings, but tells them
// apart by a register bit rather than by these codes.
const string_lookup_t cascade_default_member_type[] = {{0, "Non-Condensing"}, {1, "Condensing"}};

// N is deduced from the array passed in, so the row count follows the table when rows are added;
// hw_type gives N = 3. A plain pointer would not compile here, which rules out a wrong count.
template <size_t N>
param_error_t push(const param_t *param, param_value_t value, uint16_t *out,
                   const string_lookup_t (&table)[N]) {
    return encode_custom_string_lookup(param, value, table, N, out);
}

}  // namespace

extern "C" {

// The encoder signature has no argument for a table, so each table gets an exported function that
// binds it to push.
param_error_t encode_95x_hw_type(const param_t *param, param_value_t value, uint16_t *out) {
    return push(param, value, out, hw_type);
}

param_error_t encode_95x_boiler_pump_mode(const param_t *param, param_value_t value,
                                          uint16_t *out) {
    return push(param, value, out, boiler_pump_mode);
}

param_error_t encode_95x_system_pump_mode(const param_t *param, param_value_t value,
                                          uint16_t *out) {
    return push(param, value, out, system_pump_mode);
}

param_error_t encode_95x_sh_controlling_sensor(const param_t *param, param_value_t value,
                                               uint16_t *out) {
    return push(param, value, out, sh_controlling_sensor);
}

param_error_t encode_95x_hw_controlling_sensor(const param_t *param, param_value_t value,
                                               uint16_t *out) {
    return push(param, value, out, hw_controlling_sensor);
}

param_error_t encode_95x_ramp_delay_mode(const param_t *param, param_value_t value, uint16_t *out) {
    return push(param, value, out, ramp_delay_mode);
}

param_error_t encode_95x_heat_demand_mode(const param_t *param, param_value_t value,
                                          uint16_t *out) {
    return push(param, value, out, heat_demand_mode);
}

param_error_t encode_95x_bms_mode(const param_t *param, param_value_t value, uint16_t *out) {
    return push(param, value, out, bms_mode);
}

param_error_t encode_95x_bms_enable_mode(const param_t *param, param_value_t value, uint16_t *out) {
    return push(param, value, out, bms_enable_mode);
}

param_error_t encode_95x_cascade_mode(const param_t *param, param_value_t value, uint16_t *out) {
    return push(param, value, out, cascade_mode);
}

param_error_t encode_95x_cascade_default_member_type(const param_t *param, param_value_t value,
                                                     uint16_t *out) {
    return push(param, value, out, cascade_default_member_type);
}

}  // extern "C"
