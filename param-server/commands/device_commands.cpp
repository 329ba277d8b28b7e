/*
 * device_commands.cpp - the command dispatcher, the generic command
 * handlers that the families put in their command tables, and the single
 * item writes of a set list that the device's write steps use.
 *
 * All of it runs on REST connection threads. The handlers take the locks of
 * what they touch (the link's queue, the store's mutex, service mode's own
 * state); write_single_param and device_write_item run inside a write,
 * which holds the device lock.
 */
#include "device_commands.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>
#include <time.h>

#include "service_mode.h"

namespace {

// The item's value_type alone picks both the writer and the value member that is read; it is not
// compared here with the parameter's own type. The writer's code goes back unchanged.
param_error_t write_item(param_value_model_t *item, param_t *param, device_t *dev) {
    switch (item->value_type) {
        case VALUE_TYPE_INTEGER:
            return param_write_int(param, dev, item->value.int_value);
        case VALUE_TYPE_FLOAT:
            return param_write_float(param, dev, item->value.float_value);
        case VALUE_TYPE_BOOLEAN:
            return param_write_bool(param, dev, item->value.bool_value);
        case VALUE_TYPE_STRING:
            return param_write_string(param, dev, item->value.string_value);
        default:
            // A type outside the four cases writes nothing. The function name is a literal because
            // __func__ would print write_item here.
            log_message(LOG_ERR, "%s: Unrecognized parameter value type: '%d'",
                        "write_single_param", (int)item->value_type);
            return PARAM_ERR_INVALID_ARG;
    }
}

/* The switches behind two of the common parameters. They follow the stored
 * value, so they change only once the write has succeeded. */
void apply_mode_switch(param_value_model_t *item, param_t *param, device_t *dev) {
    // bool_value has a meaning only in a boolean item, so an item of another type leaves both
    // switches as they were, even after a successful write.
    if (item->value_type != VALUE_TYPE_BOOLEAN) return;
    bool on = item->value.bool_value;
    if (strcmp(param->name, "_modbus_log_output") == 0) {
        // A failure here is only logged: the value is already stored, and write_single_param still
        // returns PARAM_ERR_NONE.
        if (bic_set_logging_enabled(dev->bic, on ? 1 : 0) != BIC_OK)
            log_message(LOG_WARNING, "%s: Could not switch raw BIC logging %s",
                        "write_single_param", on ? "on" : "off");
    } else if (strcmp(param->name, "modbus-health-tracking-enabled") == 0) {
        // Stored atomically, so a thread that loads the flag atomically sees either the old or the
        // new value without taking the device lock.
        __atomic_store_n(&dev->health_tracking_enabled, on, __ATOMIC_SEQ_CST);
    }
}

}  // namespace

extern "C" {

// The result is that of the write alone; the switches run after it and cannot change it. NULL is
// refused up front because apply_mode_switch dereferences all three arguments.
param_error_t write_single_param(param_value_model_t *item, param_t *param, device_t *dev) {
    if (item == NULL || param == NULL || dev == NULL) return PARAM_ERR_INVALID_ARG;
    param_error_t err = write_item(item, param, dev);
    if (err == PARAM_ERR_NONE) apply_mode_switch(item, param, dev);
    return err;
}

device_error_t device_write_item(const char *func, param_value_model_t *item, device_t *dev,
                                 bool report) {
    param_t *param = param_list_find(dev->params, item->name);
    if (param == NULL) {
        // An unknown name is logged whatever report says, and it returns before
        // device_set_param_error, so this path records no parameter code.
        log_message(LOG_ERR, "%s: Unrecognized parameter name: '%s'", func, item->name);
        return DEVICE_ERR_MISSING_PARAM;
    }
    param_error_t err = write_single_param(item, param, dev);
    // Called after a good write too, so that PARAM_ERR_NONE replaces the code of an earlier
    // failure.
    device_set_param_error(dev, err);
    if (err != PARAM_ERR_NONE) {
        if (report)
            log_message(LOG_ERR, "%s: Error writing parameter %s: %s", func, item->name,
                        param_error_string(err));
        return DEVICE_ERR_PARAM;
    }
    return DEVICE_OK;
}

device_error_t device_run_command(device_t *dev, const char *command_name, json_t *params) {
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (command_name == NULL) {
        log_message(LOG_ERR, "%s: command_name is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    // Rows are tried in table order and the first match decides, so a second row of the same name
    // is not reached. The whole name has to match: "reset" does not find "reset-lockout". Rows
    // without a name are skipped before strcasecmp could read NULL.
    for (int i = 0; i < dev->command_count; i++) {
        const device_command_t *row = &dev->commands[i];
        if (row->name == NULL || strcasecmp(row->name, command_name) != 0) continue;
        // A matching row without a handler ends the search with its own code, which lets the
        // caller tell it from a name that is not in the table.
        if (row->handler == NULL) {
            log_message(LOG_ERR, "%s: No handler defined for command '%s'", __func__, command_name);
            return DEVICE_ERR_NO_HANDLER;
        }
        return row->handler(dev, row, params);
    }
    log_message(LOG_ERR, "%s: No command defined for command '%s'", __func__, command_name);
    return DEVICE_ERR_NOT_FOUND;
}

device_error_t handle_write_register_cmd(device_t *dev, const device_command_t *command,
                                         json_t *params) {
    (void)params;
    if (dev == NULL || command == NULL) return DEVICE_ERR_INVALID_ARG;
    log_message(LOG_INFO, "%s: Sending command '%s' to device", __func__, command->name);
    // Register and value both come from the row, which is why params is ignored. The cast keeps
    // the low 16 bits of the value.
    bic_error_t err = bic_write_register_priority(dev->bic, command->reg, (uint16_t)command->value,
                                                  BIC_PRIORITY_HIGH);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error while sending command '%s' (%.4X to address %.4X): %d",
                    __func__, command->name, (unsigned)command->value, (unsigned)command->reg,
                    (int)err);
        return DEVICE_ERR_BIC;
    }
    if (command->delay_ms > 0) {
        // Split into seconds and a remainder because nanosleep refuses a tv_nsec of 1000000000 or
        // more: 1500 ms becomes 1 s and 500000000 ns. The pause follows a successful write only,
        // and it blocks the calling thread.
        struct timespec pause = {(time_t)(command->delay_ms / 1000),
                                 (long)(command->delay_ms % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
    return DEVICE_OK;
}

device_error_t handle_clear_error_history_cmd(device_t *dev, const device_command_t *command,
                                              json_t *params) {
    (void)command;
    (void)params;
    if (dev == NULL) return DEVICE_ERR_INVALID_ARG;
    log_message(LOG_INFO, "%s: clearing ls events and snapshots", __func__);
    // The || stops at the first failure: if the snapshots cannot be deleted, the events are left
    // alone. If only the events fail, the snapshots are already gone.
    if (ls_delete_event_snapshots(dev->ls) != LS_OK || ls_delete_events(dev->ls) != LS_OK)
        return DEVICE_ERR_LOCAL_STORE;
    return DEVICE_OK;
}

device_error_t handle_service_mode_start_cmd(device_t *dev, const device_command_t *command,
                                             json_t *params) {
    (void)command;
    (void)params;
    return service_mode_start(dev);
}

device_error_t handle_service_mode_stop_cmd(device_t *dev, const device_command_t *command,
                                            json_t *params) {
    (void)command;
    (void)params;
    return service_mode_stop(dev);
}

device_error_t handle_service_mode_set_modulation_cmd(device_t *dev,
                                                      const device_command_t *command,
                                                      json_t *params) {
    (void)command;
    double modulation = 0.0;
    // The F format accepts an integer as well as a real, so 40 is read as 40.0; a missing member
    // or a string fails. NULL params are caught before json_unpack is called.
    if (params == NULL || json_unpack(params, "{s:F}", "modulation", &modulation) != 0) {
        // json_dumps returns an allocated string that is freed below. Without params, or if the
        // dump fails, the line shows 'null' and free(NULL) does nothing.
        char *text = params != NULL ? json_dumps(params, JSON_COMPACT) : NULL;
        log_message(LOG_ERR, "%s: Error parsing modulation from params '%s'", __func__,
                    text != NULL ? text : "null");
        free(text);
        return DEVICE_ERR_INVALID_ARG;
    }
    return service_mode_set_modulation(dev, modulation);
}

}  // extern "C"
