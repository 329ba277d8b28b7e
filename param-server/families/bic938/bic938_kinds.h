/*
 * bic938_kinds.h - the parameter kinds of the BIC 938 family (its
 * temperatures are generic scaled rows): a temperature setpoint clamped
 * before it is written, plain-number dates read at one block and written
 * at another, history slots, cascade size codes (capacity and condensing
 * type in one byte), status, demand and block bit fields, the modulation
 * curve in both directions, and setback skips written through a separate
 * register. The resettable counters are the families' shared kind
 * (family_resettable.h).
 *
 * Every constructor takes the name first and the new parameter last and
 * returns a param_error_t; on a failure nothing is left behind. Callbacks
 * run under the parameter's recursive mutex: loads on the main loop (cache
 * reads), stores on the REST thread inside the family's write hook, which
 * holds the device mutex. The setback skip's 1 s pause goes through the
 * families' sleep seam (family_pause.h).
 */
#ifndef KEST_FAMILIES_BIC938_KINDS_H
#define KEST_FAMILIES_BIC938_KINDS_H

#include <stdbool.h>
#include <stdint.h>

#include "bic.h"
#include "device.h"
#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A temperature (degrees C = signed raw / 45 + 500, whole register) whose
 * stores are clamped to [minimum, maximum]; an inner "<name>-raw"
 * temperature carries the register. */
param_error_t create_938_range_limited_temperature_param(const char *name, PARAM_MODE mode,
                                                         uint32_t register_address, float minimum,
                                                         float maximum, param_t **out);
param_error_t create_938_active_setback_param(const char *name, param_t **out);
param_error_t create_938_block_code_param(const char *name, param_t **out);
param_error_t create_938_block_reason_param(const char *name, param_t **out);
param_error_t create_938_boiler_id_param(const char *name, param_t **out);
param_error_t create_938_boiler_status_raw_param(const char *name, param_t **out);
param_error_t create_938_boiler_status_param(const char *name, param_t **out);
/* Demand of cascade member bit (0..6). */
param_error_t create_938_cascade_slave_demand_param(const char *name, uint32_t member_bit,
                                                    param_t **out);
/* kBTU of a member's size code, bit 15 set for condensing; sets the
 * register field. */
param_error_t create_938_cascade_info_param(const char *name, uint32_t register_address,
                                            param_t **out);
/* "Condensing" / "Non-Condensing" of a member's size code (low byte). */
param_error_t create_938_cascade_member_type_param(const char *name, uint32_t register_address,
                                                   bool read_only, param_t **out);
/* Capacity in BTU/h of a member's size code (low byte). */
param_error_t create_938_cascade_member_size_param(const char *name, uint32_t register_address,
                                                   bool read_only, param_t **out);
/* "boiler-date": read at 0x00AC-0x00B0, written at 0x000A-0x000E. */
param_error_t create_938_date_param(const char *name, param_t **out);
/* A history slot's date from three registers; with events, a changed date
 * sets the device's events-pending flag. */
param_error_t create_938_date_history_param(const char *name, uint32_t first_register, bool events,
                                            param_t **out);
param_error_t create_938_boiler_demand_param(const char *name, param_t **out);
param_error_t create_938_hw_system_pump_mode_param(const char *name, param_t **out);
/* Burner modulation from the fan speed over the speed and power curves. */
param_error_t create_938_modulation_param(const char *name, param_t **out);
/* Target modulation: a percentage turned into a fan speed at 0x0002. */
param_error_t create_938_modulation_rev_param(const char *name, param_t **out);
/* first / (first + second) x 100 of two counter parameters (not owned). */
param_error_t create_938_power_fraction_param(const char *name, param_t *first, param_t *second,
                                              param_t **out);
/* A skip bit (0..15) of 0x00AB, written as a whole word to 0x0003. */
param_error_t create_938_setback_skip_param(const char *name, uint32_t bit, param_t **out);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC938_KINDS_H */
