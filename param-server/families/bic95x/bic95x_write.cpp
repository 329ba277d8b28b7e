/*
 * bic95x_write.cpp - the write rules of the 95x family: the pump-mode
 * combination rules (on the set list and the cache) and the write-order
 * fix-up, the rules of the family's write rules (see bic95x.h); the device
 * layer then writes each item in order, stopping at the first failure. Validation and the fix-up
 * run on a REST connection thread before the device mutex is taken.
 */
#include <syslog.h>

#include "bic95x.h"
#include "bic95x_pump.h"
#include "device_commands.h"
#include "set_list_checks.h"

namespace {

// The pump readers return plain ints whose numbers are carried over unchanged as device errors: 2
// for a text that does not parse, 4 for a state that cannot be read.
device_error_t as_device_error(int status) {
    return status == 0 ? DEVICE_OK : (device_error_t)status;
}

// The rule runs when the request itself sets the mode. A request that leaves it out passes here
// even if the controller already holds a forbidden pair.
device_error_t validate_boiler_pump_mode(param_value_model_t **set, bic_t *bic) {
    if (!set_list_contains(set, "boiler-pump-mode")) return DEVICE_OK;
    bic95x_boiler_pump_mode_t pump;
    bic95x_hw_type_t hw;
    int err = get_new_or_current_boiler_pump_mode(set, bic, &pump);
    // The second lookup is skipped after a failed first one, and the return below comes before
    // either local is used, since both start uninitialized.
    if (err == 0) err = get_new_or_current_hw_type(set, bic, &hw);
    if (err != 0) return as_device_error(err);
    // Off and Custom pass with any hot-water type. With a Custom type in the cache, a request for
    // either On No Changes mode alone is refused, but one that also sets hw-type to Zone passes,
    // because the list's value comes before the cached one.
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
    // One return serves two cases: a failed lookup passes on its status, and a Custom type has err
    // 0, which becomes DEVICE_OK without looking at the pumps.
    if (err != 0 || hw == BIC95X_HW_TYPE_CUSTOM) return as_device_error(err);
    bic95x_boiler_pump_mode_t pump;
    bic95x_system_pump_mode_t system;
    err = get_new_or_current_boiler_pump_mode(set, bic, &pump);
    if (err == 0) err = get_new_or_current_system_pump_mode(set, bic, &system);
    if (err != 0) return as_device_error(err);
    // From here hw is Normal or Zone, and both need a boiler pump mode with a known pattern.
    if (pump == BIC95X_BOILER_PUMP_CUSTOM) {
        log_message(LOG_ERR,
                    "%s: Setting hw-type to '%s' or '%s' requires that boiler-pump-mode be set to "
                    "'%s' or '%s'.",
                    func, "Normal", "Zone", "Off", "On No Changes");
        return DEVICE_ERR_INVALID_ARG;
    }
    // Normal leaves out the three HW Zone modes and Custom. Going from Zone with On Demand, HW
    // Zone On to Normal therefore needs a new system-pump-mode in the same request.
    if (hw == BIC95X_HW_TYPE_NORMAL && system != BIC95X_SYSTEM_PUMP_ALWAYS_OFF &&
        system != BIC95X_SYSTEM_PUMP_ON_DEMAND && system != BIC95X_SYSTEM_PUMP_ALWAYS_ON) {
        log_message(LOG_ERR,
                    "%s: Setting hw-type to '%s' requires that system-pump-mode be set to '%s', "
                    "'%s', or '%s'.",
                    func, "Normal", "Always Off", "On Demand", "Always On");
        return DEVICE_ERR_INVALID_ARG;
    }
    // Zone accepts the other six system pump modes, including those without a zone part.
    if (hw == BIC95X_HW_TYPE_ZONE && system == BIC95X_SYSTEM_PUMP_CUSTOM) {
        log_message(LOG_ERR,
                    "%s: Setting hw-type to '%s' requires that system-pump-mode be set to "
                    "something other than '%s'.",
                    func, "Zone", "Custom");
        return DEVICE_ERR_INVALID_ARG;
    }
    return DEVICE_OK;
}

// This is the counterpart of the Normal rule in validate_hw_type, needed for a request that
// changes the system pump and leaves hw-type alone.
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
    // A Custom hot-water type is refused as well as Normal. The other four system pump modes pass
    // with any type.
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

// The three rules see the request as a whole, so the order of its items does not matter. The first
// error is returned and the later rules are not run.
device_error_t bic95x_validate_param_combinations(param_value_model_t **set_list, device_t *dev) {
    device_error_t err = validate_boiler_pump_mode(set_list, dev->bic);
    if (err == DEVICE_OK) err = validate_hw_type(set_list, dev->bic);
    if (err == DEVICE_OK) err = validate_system_pump_mode(set_list, dev->bic);
    return err;
}

// Order matters because items are written one by one up to the first failure. The three pairs are
// handled before the limit checks, so the list may already be reordered when a check returns an
// error.
device_error_t bic95x_fix_param_order(param_value_model_t **set_list, device_t *dev) {
    set_list_order_2(set_list, "cascade-default-member-type", "cascade-default-member-size");
    set_list_order_2(set_list, "hw-type", "boiler-pump-mode");
    set_list_order_2(set_list, "heat-demand-mode", "bms-enable-mode");
    // The names are passed from lowest to highest. An error from one group of limits ends the
    // function before the next group is looked at.
    device_error_t err =
        check_increasing_3(set_list, dev, "sh-setpoint-min", "sh-setpoint", "sh-setpoint-max");
    if (err != DEVICE_OK) return err;
    err = check_increasing_2(set_list, dev, "auto-reset-high-limit", "manual-reset-high-limit");
    if (err != DEVICE_OK) return err;
    return check_increasing_3(set_list, dev, "hw-setpoint-min", "hw-tank-setpoint",
                              "hw-setpoint-max");
}

}  // extern "C"
