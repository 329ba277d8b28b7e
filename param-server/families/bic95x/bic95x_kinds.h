/*
 * bic95x_kinds.h - the parameter kinds of the 95x family: texts derived
 * from several registers, the controller's clock and its history dates,
 * counters with a reset offset, outdoor reset curves, night-setback
 * schedules, parameters that write companion registers, and the two BMS
 * sets of the model groups.
 *
 * Every constructor takes the name first and the new parameter last and
 * returns a param_error_t (2 for a bad argument, 1 out of memory); nothing
 * is left behind on failure. Companions handed in by pointer belong to the
 * list and must be made before the kind that reads them; inner parameters
 * a kind makes itself are its own and freed with it. Callbacks run under
 * the parameter's recursive mutex: loads on the main loop (cache reads
 * only), stores on the REST thread inside the family's write hook, which
 * holds the device mutex. A value whose raw form does not fit its register
 * part is refused with 11 before anything is written.
 *
 * The pump-mode kinds are declared with their patterns in bic95x_pump.h.
 */
#ifndef KEST_FAMILIES_BIC95X_KINDS_H
#define KEST_FAMILIES_BIC95X_KINDS_H

#include <stdbool.h>
#include <stdint.h>

#include "bic.h"
#include "device.h"
#include "encoders.h"
#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Simple register kinds ------------------------------------------------------ */

/* "both", "sh", "hw" or "none" from bits 0 and 1 of 1046. */
param_error_t create_95x_active_setback_param(const char *name, param_t **out);
/* Register 142. */
param_error_t create_95x_block_code_param(const char *name, param_t **out);
/* "Setpoint Met", "Fan Retry" or the block text of register 142. */
param_error_t create_95x_block_reason_param(const char *name, param_t **out);
/* Register 1191. */
param_error_t create_95x_boiler_status_raw_param(const char *name, param_t **out);
/* The boiler-status text of 1191, "Blocked" outside lockout when blocked. */
param_error_t create_95x_boiler_status_param(const char *name, param_t **out);
/* Switch: on unless the low byte of 1195 is 44; written at 4442. */
param_error_t create_95x_boiler_enable_param(const char *name, param_t **out);
/* Register 1251. */
param_error_t create_95x_lockout_code_param(const char *name, param_t **out);
/* The lockout text of 1251 (in lockout) or of 1254 with " [CF]". */
param_error_t create_95x_lockout_reason_param(const char *name, param_t **out);
/* "%d.%d.%d %d-%02d-%02d %02d:%02d table v%d" from nine registers. */
param_error_t create_95x_cc_firmware_version_param(const char *name, uint32_t first_register,
                                                   param_t **out);
/* Percent: (183L x 0.0625) / 4363L x 100; a zero divisor reads 0, unknown. */
param_error_t create_95x_low_water_cutoff_percentage_param(const char *name, param_t **out);
/* Member size from the low byte's size code; stored in the byte's series. */
param_error_t create_95x_cascade_power_byte_param(const char *name, uint32_t register_address,
                                                  param_t **out);
/* "Condensing" / "Non-Condensing" by bit 7 of the low byte. */
param_error_t create_95x_cascade_member_type_param(const char *name, uint32_t register_address,
                                                   param_t **out);
/* The larger of two float parameters (unknown when they differ); a store
 * writes both. */
param_error_t create_95x_cascade_max_setpt_cond(const char *name, param_t *first, param_t *second,
                                                param_t **out);
/* Integer: 1247 OR 1249. */
param_error_t create_95x_local_heat_demand_triggers_param(const char *name, param_t **out);

/* ---- Dates ------------------------------------------------------------------------ */

/* "boiler-date": the controller's clock at 752-759, local time. */
param_error_t create_95x_date_param(const char *name, param_t **out);
/* A history slot's date, seven registers from first_register; with events a
 * changed date sets the device's events-pending flag. */
param_error_t create_95x_date_history_param(const char *name, uint32_t first_register, bool events,
                                            param_t **out);
/* "natural-gas" / "liquid-propane" at 4449, changed only while 1195 is 44. */
param_error_t create_95x_fuel_type_toggle_param(const char *name, param_t **out);

/* ---- Controlling sensor and inlet delay (5153L, 28766L) ------------------------------ */

param_error_t create_95x_sh_controlling_sensor_param(const char *name, param_t **out);
param_error_t create_95x_inlet_control_delay_param(const char *name, param_t **out);

/* ---- Wrappers ------------------------------------------------------------------------ */

/* counter minus its "<name>-reset" local-store companion (kept by the kind,
 * not in the list); counter is an integer parameter of the list. */
param_error_t create_95x_resettable_param(const char *name, param_t *counter, param_t **out);
/* A scaled value on register (inner "<name>-internal-bic"); a store first
 * writes 0xFFFF to companion_register. */
param_error_t create_95x_internal_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                            const char *units, uint32_t register_address,
                                            uint32_t companion_register, register_part_t part,
                                            bool is_signed, float scale, param_t **out);
/* Percent over the scaled value (inner "<name>-power") and its enable bit
 * (inner "<name>-hd-req-power-req"); a store sets the bit when not 0. */
param_error_t create_95x_bas_dual_param(const char *name, uint32_t value_register,
                                        register_part_t part, float scale, uint32_t enable_register,
                                        uint8_t enable_bit, param_t **out);

/* ---- Outdoor reset ----------------------------------------------------------------- */

/* A float setpoint over the inner scaled parameter "<name>-raw" (0.5 degC
 * steps, unsigned, on every register given, read from the first); a store
 * also re-stores "outdoor-air-low-setpoint" and "outdoor-air-high-setpoint". */
param_error_t create_95x_or_updating_param(const char *name, const uint32_t *registers,
                                           int16_t count, register_part_t part, float scale,
                                           param_t **out);

/* The registers of one outdoor reset group (low bytes, 0.5 degC) and the
 * batch-push ids of its visible parameters, in the order low temperature,
 * low setpoint, high setpoint, curve shift (0: none); they get encode_temp_F. */
typedef struct {
    uint32_t low_temperature_raw;
    uint32_t low_temperature_user;
    uint32_t high_temperature;
    uint32_t low_setpoint_raw;
    uint32_t low_setpoint_user;
    uint32_t high_setpoint_raw;
    uint32_t high_setpoint_user;
    uint32_t curve_shift_raw;
    uint16_t ids[4];
} bic95x_outdoor_group_t;

/* Adds "<prefix>-low-temperature", "-low-setpoint", "-high-setpoint" and
 * "-curve-shift" to the list (the inner parameters are theirs). */
param_error_t add_95x_outdoor_params(const char *prefix, const bic95x_outdoor_group_t *group,
                                     param_list_t *list);

/* ---- Night-setback schedules ---------------------------------------------------------- */

/* The seven parameters of schedule n ("nsb-schedule-<n>-...") at
 * first_register + 10 n, with ids 535 + n .. 619 + n (encode_direct). */
param_error_t create_95x_nsb_schedule_params(const char *prefix, uint32_t first_register,
                                             unsigned n, param_list_t *list);
/* The twelve schedules from first_register (28876). */
param_error_t create_95x_nsb_schedules(uint32_t first_register, param_list_t *list);

/* ---- Group 1 BMS set ------------------------------------------------------------------- */

/* From "sh-heat-demand-mode-before", "-after", "sh-1-demand-sources-and",
 * "sh-strategy-1" and "sh-strategy-4". */
param_error_t create_95x_heat_demand_mode_param(const char *name, param_t *before, param_t *after,
                                                param_t *sources_and, param_t *strategy_1,
                                                param_t *strategy_4, param_t **out);
/* Strategy byte 5140L: "Setpoint" (4) / "Power" (5), else the local flag. */
param_error_t create_95x_bms_mode_param(const char *name, param_t **out);
/* True while 5140L is 4 or 5. */
param_error_t create_95x_bms_active_param(const char *name, param_t **out);
/* "tstat" / "voltage" / "custom"; makes "bms-tstat-pers-key" on 28763L. */
param_error_t create_95x_bms_enable_mode_param(const char *name, param_t *heat_demand_mode,
                                               param_t *sources_and,
                                               param_t *setpoint_control_voltage,
                                               param_t *setpoint_control_delta,
                                               param_t *power_control_voltage,
                                               param_t *power_control_delta, param_t **out);
/* Volts on 5241L (enable) or 5242L (stop differential), with the
 * "-pers-key" parameter and the matching setpoint and power control value. */
param_error_t create_95x_bms_enable_volts_param(const char *name, param_t *pers_key,
                                                param_t *heat_demand_mode, param_t *enable_mode,
                                                param_t *setpoint_control, param_t *power_control,
                                                param_t **out);
param_error_t create_95x_bms_stop_differential_volts_param(const char *name, param_t *pers_key,
                                                           param_t *heat_demand_mode,
                                                           param_t *enable_mode,
                                                           param_t *setpoint_control,
                                                           param_t *power_control, param_t **out);
/* Hands the two volts parameters to "bms-enable-mode" (12 without one). */
param_error_t link_95x_bms_enable_mode_params(param_t *enable_mode, param_t *enable_volts,
                                              param_t *stop_differential_volts);

/* ---- Group 2 BMS set (companions found by name in the device at each call) --------------- */

param_error_t create_sorrelle_ulmar_heat_demand_mode_param(const char *name, param_t **out);
param_error_t create_sorrelle_ulmar_bms_active_param(const char *name, param_t **out);
param_error_t create_sorrelle_ulmar_bms_mode_param(const char *name, param_t **out);
param_error_t create_sorrelle_ulmar_bms_enable_mode_param(const char *name, param_t **out);
param_error_t create_sorrelle_ulmar_bms_enable_volts_param(const char *name, param_t **out);
param_error_t create_sorrelle_ulmar_bms_stop_differential_volts_param(const char *name,
                                                                      param_t **out);
param_error_t create_sorrelle_ulmar_local_heat_demand_triggers_param(const char *name,
                                                                     param_t **out);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC95X_KINDS_H */
