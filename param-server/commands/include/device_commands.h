/*
 * device_commands.h - set-list item writes and the command table.
 *
 * write_single_param stores one item of a set list in its parameter;
 * device_write_item does it for an item found by name, the step that the
 * device's writes and the families' write hooks run per item. device_run_command
 * finds a command row by name; the generic handlers below fill the
 * families' command tables (register writes, clearing the error history,
 * service mode).
 */
#ifndef KEST_DEVICE_COMMANDS_H
#define KEST_DEVICE_COMMANDS_H

#include <jansson.h>

#include "device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one set-list item to its parameter by the item's value type; the
 * parameter layer's code. */
param_error_t write_single_param(param_value_model_t *item, param_t *param, device_t *dev);

/* Writes the item to the device's parameter of its name and keeps the
 * parameter layer's code in the device (device_set_param_error): 0, 7 for
 * a name the device lacks, 8 when the write fails. Lines carry func; a
 * failed write is logged only with report. */
device_error_t device_write_item(const char *func, param_value_model_t *item, device_t *dev,
                                 bool report);

/* Runs the command row whose name matches without regard to case: 12 for
 * no row, 13 for a row without handler, else the handler's result. */
device_error_t device_run_command(device_t *dev, const char *command_name, json_t *params);

/* Generic command handlers for the families' command tables. */
device_error_t handle_write_register_cmd(device_t *dev, const device_command_t *command,
                                         json_t *params);
device_error_t handle_clear_error_history_cmd(device_t *dev, const device_command_t *command,
                                              json_t *params);
device_error_t handle_service_mode_start_cmd(device_t *dev, const device_command_t *command,
                                             json_t *params);
device_error_t handle_service_mode_stop_cmd(device_t *dev, const device_command_t *command,
                                            json_t *params);
device_error_t handle_service_mode_set_modulation_cmd(device_t *dev,
                                                      const device_command_t *command,
                                                      json_t *params);

#ifdef __cplusplus
}
#endif

#endif /* KEST_DEVICE_COMMANDS_H */
