/*
 * bic95x_write.cpp - the write hook of the 95x family: the pump-mode
 * combination rules, the write-order fix-up and the writes (see bic95x.h).
 *
 *   validate (set list + cache) -> fix order -> lock -> write each item
 *   in order, stopping at the first failure -> unlock
 *
 * Validation and the fix-up run before the device mutex is taken; the
 * writes run under it. Runs on a REST connection thread.
 */
#include <syslog.h>

#include "bic95x.h"
#include "bic95x_pump.h"
#include "device_commands.h"
#include "set_list_checks.h"

namespace {

void log_order(const char *func, const char *title, param_value_model_t **set) {
    log_message(LOG_DEBUG, "%s: %s", func, title);
    for (param_value_model_t **item = set; *item != NULL; item++)
        log_message(LOG_DEBUG, "%s:     %s", func, (*item)->name);
}

device_error_t as_device_error(int status) {
    return status == 0 ? DEVICE_OK : (device_error_t)status;
}

device_error_t validate_boiler_pump_mode(param_value_model_t **set, bic_t *bic) {
    if (!set_list_contains(set, "boiler-pump-mode")) return DEVICE_OK;
    bic95x_boiler_pump_mode_t pump;
    bic95x_hw_type_t hw;
    int err = get_new_or_current_boiler_pump_mode(set, bic, &pump);
    if (err == 0) err = get_new_or_current_hw_type(set, bic, &hw);
    if (err != 0) return as_device_error(err);
    if ((pump == BIC95X_BOILER_PUMP_ON_NO_CHANGES_1 ||
         pump == BIC95X_BOILER_PUMP_ON_NO_CHANGES_2) &&
        hw == BIC95X_HW_TYPE_CUSTOM) {
        log_message(
            LOG_ERR,
            "%s: Setting boiler-pump-mode to '%s' requires that hw-type be set to '%s' or '%s'",
            "validate_boiler_pump_mode", "On No Changes", "Normal", "Zone");
        return DEVICE_ERR_INVALID_ARG;
    }
    return DEVICE_OK;
}

device_error_t validate_hw_type(param_value_model_t **set, bic_t *bic) {
    if (!set_list_contains(set, "hw-type")) return DEVICE_OK;
    const char *func = "validate_hw_type";
    bic95x_hw_type_t hw;
    int err = get_new_or_current_hw_type(set, bic, &hw);
    if (err != 0 || hw == BIC95X_HW_TYPE_CUSTOM) return as_device_error(err);
    bic95x_boiler_pump_mode_t pump;
    bic95x_system_pump_mode_t system;
    err = get_new_or_current_boiler_pump_mode(set, bic, &pump);
    if (err == 0) err = get_new_or_current_system_pump_mode(set, bic, &system);
    if (err != 0) return as_device_error(err);
    if (pump == BIC95X_BOILER_PUMP_CUSTOM) {
        log_message(LOG_ERR,
                    "%s: Setting hw-type to '%s' or '%s' requires that boiler-pump-mode be set to "
                    "'%s' or '%s'.",
                    func, "Normal", "Zone", "Off", "On No Changes");
        return DEVICE_ERR_INVALID_ARG;
    }
    if (hw == BIC95X_HW_TYPE_NORMAL && system != BIC95X_SYSTEM_PUMP_ALWAYS_OFF &&
        system != BIC95X_SYSTEM_PUMP_ON_DEMAND && system != BIC95X_SYSTEM_PUMP_ALWAYS_ON) {
        log_message(LOG_ERR,
                    "%s: Setting hw-type to '%s' requires that system-pump-mode be set to '%s', "
                    "'%s', or '%s'.",
                    func, "Normal", "Always Off", "On Demand", "Always On");
        return DEVICE_ERR_INVALID_ARG;
    }
    if (hw == BIC95X_HW_TYPE_ZONE && system == BIC95X_SYSTEM_PUMP_CUSTOM) {
        log_message(LOG_ERR,
                    "%s: Setting hw-type to '%s' requires that system-pump-mode be set to "
                    "something other than '%s'.",
                    func, "Zone", "Custom");
        return DEVICE_ERR_INVALID_ARG;
    }
    return DEVICE_OK;
}

device_error_t validate_system_pump_mode(param_value_model_t **set, bic_t *bic) {
    if (!set_list_contains(set, "system-pump-mode")) return DEVICE_OK;
    bic95x_system_pump_mode_t system;
    bic95x_hw_type_t hw;
    int err = get_new_or_current_system_pump_mode(set, bic, &system);
    if (err == 0) err = get_new_or_current_hw_type(set, bic, &hw);
    if (err != 0) return as_device_error(err);
    bool zone_mode = system == BIC95X_SYSTEM_PUMP_ON_DEMAND_HW_ZONE_ON ||
                     system == BIC95X_SYSTEM_PUMP_ON_DEMAND_HW_ZONE_OFF ||
                     system == BIC95X_SYSTEM_PUMP_ALWAYS_ON_HW_ZONE_OFF;
    if (zone_mode && hw != BIC95X_HW_TYPE_ZONE) {
        log_message(LOG_ERR,
                    "%s: Setting system-pump-mode to '%s' requires that hw-type be set to '%s'",
                    "validate_system_pump_mode", format_95x_system_pump_mode(system), "Zone");
        return DEVICE_ERR_INVALID_ARG;
    }
    return DEVICE_OK;
}

}  // namespace

extern "C" {

device_error_t bic95x_validate_param_combinations(param_value_model_t **set_list, device_t *dev) {
    device_error_t err = validate_boiler_pump_mode(set_list, dev->bic);
    if (err == DEVICE_OK) err = validate_hw_type(set_list, dev->bic);
    if (err == DEVICE_OK) err = validate_system_pump_mode(set_list, dev->bic);
    return err;
}

device_error_t bic95x_fix_param_order(param_value_model_t **set_list, device_t *dev) {
    set_list_order_2(set_list, "cascade-default-member-type", "cascade-default-member-size");
    set_list_order_2(set_list, "hw-type", "boiler-pump-mode");
    set_list_order_2(set_list, "heat-demand-mode", "bms-enable-mode");
    device_error_t err =
        check_increasing_3(set_list, dev, "sh-setpoint-min", "sh-setpoint", "sh-setpoint-max");
    if (err != DEVICE_OK) return err;
    err = check_increasing_2(set_list, dev, "auto-reset-high-limit", "manual-reset-high-limit");
    if (err != DEVICE_OK) return err;
    return check_increasing_3(set_list, dev, "hw-setpoint-min", "hw-tank-setpoint",
                              "hw-setpoint-max");
}

device_error_t bic95x_write_params(param_value_model_t **set_list, device_t *dev) {
    const char *func = "bic95x_write_params";
    log_message(LOG_DEBUG, "%s: Validating parameter combinations", func);
    device_error_t err = bic95x_validate_param_combinations(set_list, dev);
    if (err != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Error while validating parameter combinations... aborting write",
                    func);
        return err;
    }
    log_order(func, "Original write order is:", set_list);
    err = bic95x_fix_param_order(set_list, dev);
    if (err != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Error while fixing up parameter update order", func);
        return err;
    }
    log_order(func, "Updated write order is:", set_list);
    if (device_lock(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not lock mutex", func);
        return DEVICE_ERR_MUTEX;
    }
    for (param_value_model_t **item = set_list; *item != NULL; item++) {
        param_t *param = param_list_find(dev->params, (*item)->name);
        if (param == NULL) {
            log_message(LOG_ERR, "%s: Unrecognized parameter name: '%s'", func, (*item)->name);
            device_unlock(dev);
            return DEVICE_ERR_MISSING_PARAM;
        }
        param_error_t perr = write_single_param(*item, param, dev);
        device_set_param_error(dev, perr);
        if (perr != PARAM_ERR_NONE) {
            log_message(LOG_ERR, "%s: Error writing parameter %s: %s", func, (*item)->name,
                        param_error_string(perr));
            device_unlock(dev);
            return DEVICE_ERR_PARAM;
        }
    }
    return device_unlock(dev) == DEVICE_OK ? DEVICE_OK : DEVICE_ERR_MUTEX;
}

}  // extern "C"
