/*
 * bic939_kinds.h - the parameter kinds of the BIC 939 family: values the
 * controller keeps in forms the generic kinds cannot express (BCD setback
 * times and dates, the lockout code behind the status nibble, installer
 * texts split between controller and local store, building-automation
 * overrides, cascade figures over eight members, offset/differential
 * pairs kept as offset and offset plus differential).
 *
 * Every constructor takes the name first and the new parameter last and
 * returns a param_error_t. Callbacks run under the parameter's recursive
 * mutex: loads on the main loop (cache reads only), stores on the REST
 * thread inside the family's write hook, which holds the device mutex.
 * The pauses of the multi-step stores and of the write hook go through
 * the families' sleep seam (family_pause.h).
 */
#ifndef KEST_FAMILIES_BIC939_KINDS_H
#define KEST_FAMILIES_BIC939_KINDS_H

#include <stdbool.h>
#include <stdint.h>

#include "bic.h"
#include "device.h"
#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constructors ------------------------------------------------------------ */

/* Minute of the week of one setback time: day d is read at read_base +
 * (7 - d) mod 7, written in the seven-word block at write_base. */
param_error_t create_939_setback_param(const char *name, uint32_t day, uint16_t read_base,
                                       uint16_t read_register, register_part_t read_part,
                                       uint16_t write_base, uint16_t write_register,
                                       register_part_t write_part, param_t **out);
/* "boiler-date": BCD local time read at 0x101E, written at 0x4001. */
param_error_t create_939_date_param(const char *name, param_t **out);
/* A history slot's date from three BCD registers; with events, a changed
 * date sets the device's events-pending flag. */
param_error_t create_939_date_history_param(const char *name, uint32_t first_register, bool events,
                                            param_t **out);
/* "installer-name" or "installer-phone-number". */
param_error_t create_939_installer_param(const char *name, param_t **out);
/* Write-only building-automation override of a sensor value. */
param_error_t create_939_bas_sensor_param(const char *name, PARAM_TYPE type, const char *units,
                                          uint32_t control_bit, uint16_t value_register,
                                          float multiplier, param_t **out);
/* Write-only building-automation thermostat override. */
param_error_t create_939_bas_thermostat_param(const char *name, uint32_t control_bit,
                                              uint16_t value_register, uint32_t value_bit,
                                              param_t **out);
param_error_t create_939_boiler_enable_param(const char *name, param_t **out);
param_error_t create_939_boiler_id_param(const char *name, param_t **out);
param_error_t create_939_boiler_status_param(const char *name, param_t **out);
param_error_t create_939_boiler_status_raw_param(const char *name, param_t **out);
param_error_t create_939_lockout_code_param(const char *name, param_t **out);
param_error_t create_939_lockout_reason_param(const char *name, param_t **out);
param_error_t create_939_active_setback_param(const char *name, param_t **out);
param_error_t create_939_actual_setpoint_param(const char *name, param_t **out);
param_error_t create_939_modulating_setpoint_param(const char *name, param_t **out);
/* Capacity (integer, "BTU/h") or condensing text of one cascade member. */
param_error_t create_939_cascade_member_info_param(const char *name, PARAM_TYPE type,
                                                   uint32_t register_address, register_part_t part,
                                                   param_t **out);
param_error_t create_939_cascade_total_power_param(const char *name, param_t **out);
param_error_t create_939_cascade_current_power_param(const char *name, param_t **out);
/* Share of one of the four power-hour counters at 0x1158-0x115F. */
param_error_t create_939_power_fraction_param(const char *name, uint32_t counter_register,
                                              param_t **out);
param_error_t create_939_modulation_upper_burner_param(const char *name, param_t **out);
param_error_t create_939_modulation_lower_burner_param(const char *name, param_t **out);
param_error_t create_939_min_boiler_rate_max_param(const char *name, param_t **out);
/* which: 0 offset, 1 differential. */
param_error_t create_939_hw_boiler_offset_diff_param(const char *name, uint8_t which,
                                                     param_t **out);
param_error_t create_939_synced_offset_diff_param(const char *name, uint8_t which, param_t **out);
param_error_t create_939_sorvel_connected_param(const char *name, param_t **out);

/* The cascade capacity of a size code in BTU/h: the code read unsigned
 * (condensing from 128), 0xFE the fixed 6,000,000. */
int32_t bic939_member_capacity(uint8_t code);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC939_KINDS_H */
