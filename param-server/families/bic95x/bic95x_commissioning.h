/*
 * bic95x_commissioning.h - the 95x commissioning sequences, the demand
 * timer and the two trim overrides, with the command handlers behind
 * their rows of the family's command table.
 *
 * A sequence is a row of steps (write a register, wait 500 ms, start or
 * stop the demand) run against three controller registers: the service
 * demand 1064, the O2 confirm 2582 and the O2 target offset 2581, all
 * written at priority 0. While a sequence needs the controller to keep a
 * demand, the process-wide timer "commissioning demand" rewrites it to
 * 1064 every 5 s. Sequences run one at a time on REST connection threads
 * (a sequence mutex); the timer body takes only the demand mutex. The
 * waits go through the families' sleep seam (family_pause.h).
 */
#ifndef KEST_FAMILIES_BIC95X_COMMISSIONING_H
#define KEST_FAMILIES_BIC95X_COMMISSIONING_H

#include <jansson.h>
#include <stdbool.h>
#include <stdint.h>

#include "bic95x_commissioning_state.h"
#include "device.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BIC95X_DEMAND_REGISTER 1064
#define BIC95X_O2_CONFIRM_REGISTER 2582
#define BIC95X_O2_TARGET_OFFSET_REGISTER 2581
#define BIC95X_DEMAND_INTERVAL_MS 5000
#define BIC95X_COMMISSIONING_WAIT_MS 500

/* ---- Sequences -----------------------------------------------------------
 * 0; 4 when a register write fails (the sequence stops there); 10 when the
 * demand timer cannot be started. A spot point above 9 gives demand 0. */
device_error_t commission_start(device_t *dev);
device_error_t commission_regulator_adjust_confirm(device_t *dev);
device_error_t commission_o2_confirm(device_t *dev);
device_error_t commission_complete(device_t *dev);
device_error_t commission_eol_start(device_t *dev);
device_error_t commission_eol_complete(device_t *dev);
device_error_t commission_spot_start(device_t *dev, unsigned operating_point);
device_error_t commission_spot_o2_confirm(device_t *dev);
device_error_t commission_spot_next(device_t *dev, unsigned operating_point);
device_error_t commission_spot_complete(device_t *dev);
device_error_t commission_eol_spot_start(device_t *dev, unsigned operating_point);
device_error_t commission_eol_spot_next(device_t *dev, unsigned operating_point);
device_error_t commission_cancel(device_t *dev);

/* The resume_intent hook: a "commissioning" intent of a dead process (a
 * sequence had started and none had ended it) is ended through
 * commission_cancel. */
device_error_t bic95x_resume_intent(device_t *dev, const ls_intent_t *intent);

/* ---- Overrides -------------------------------------------------------------
 * 0; 1 out of memory; 4 a failed range write (the override stops there) or,
 * for the fuel-type change, a failed "-changed" write after every flag was
 * tried. */
device_error_t commission_override_factory_reset(device_t *dev);
device_error_t commission_override_fuel_type_change(device_t *dev);

/* ---- Command handlers (device_command_handler_t) ------------------------- */
device_error_t bic95x_handle_commissioning_start_cmd(device_t *dev, const device_command_t *command,
                                                     json_t *params);
device_error_t bic95x_handle_commissioning_regulator_adjust_confirm_cmd(
    device_t *dev, const device_command_t *command, json_t *params);
device_error_t bic95x_handle_commissioning_o2_confirm_cmd(device_t *dev,
                                                          const device_command_t *command,
                                                          json_t *params);
device_error_t bic95x_handle_commissioning_complete_cmd(device_t *dev,
                                                        const device_command_t *command,
                                                        json_t *params);
device_error_t bic95x_handle_commissioning_eol_start_cmd(device_t *dev,
                                                         const device_command_t *command,
                                                         json_t *params);
device_error_t bic95x_handle_commissioning_eol_complete_cmd(device_t *dev,
                                                            const device_command_t *command,
                                                            json_t *params);
device_error_t bic95x_handle_commissioning_spot_start_cmd(device_t *dev,
                                                          const device_command_t *command,
                                                          json_t *params);
device_error_t bic95x_handle_commissioning_spot_o2_confirm_cmd(device_t *dev,
                                                               const device_command_t *command,
                                                               json_t *params);
device_error_t bic95x_handle_commissioning_spot_next_cmd(device_t *dev,
                                                         const device_command_t *command,
                                                         json_t *params);
device_error_t bic95x_handle_commissioning_spot_complete_cmd(device_t *dev,
                                                             const device_command_t *command,
                                                             json_t *params);
device_error_t bic95x_handle_commissioning_eol_spot_start_cmd(device_t *dev,
                                                              const device_command_t *command,
                                                              json_t *params);
device_error_t bic95x_handle_commissioning_eol_spot_next_cmd(device_t *dev,
                                                             const device_command_t *command,
                                                             json_t *params);
device_error_t bic95x_handle_commissioning_cancel_cmd(device_t *dev,
                                                      const device_command_t *command,
                                                      json_t *params);
device_error_t bic95x_handle_commission_override_factory_reset_cmd(device_t *dev,
                                                                   const device_command_t *command,
                                                                   json_t *params);
device_error_t bic95x_handle_commission_override_fuel_type_change_cmd(
    device_t *dev, const device_command_t *command, json_t *params);

/* ---- Demand timer state -------------------------------------------------- */

/* Whether the demand timer runs, and the demand it writes. */
bool bic95x_commissioning_demand_running(void);
int bic95x_commissioning_demand(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC95X_COMMISSIONING_H */
