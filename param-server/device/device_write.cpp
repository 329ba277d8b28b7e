/*
 * device_write.cpp - the one write of a set list, run for every family by
 * its write rules (see device_write_rules_t in device.h):
 *
 *   validate -> log order -> order -> log order -> lock
 *     -> (a "boiler-enable" item: the intents must be readable)
 *     -> before_write -> per item, unless deferred: write_item
 *        ("boiler-enable" written: no open intent restores the power)
 *     -> after_write -> end_write (always) -> unlock
 *
 * Each step that fails ends the write with its status (the mutex released).
 * Runs on a REST connection thread; the device mutex is held from the lock
 * to the unlock, so a family's hooks under it see the register cache of
 * their own writes only.
 */
#include <strings.h>
#include <syslog.h>

#include "device_commands.h"
#include "device_lifecycle.h"

namespace {

void log_order(const char *func, const char *title, param_value_model_t **set) {
    log_message(LOG_DEBUG, "%s: %s", func, title);
    for (param_value_model_t **item = set; *item != NULL; item++)
        log_message(LOG_DEBUG, "%s:     %s", func, (*item)->name);
}

bool is_power_item(const param_value_model_t *item) {
    return strcasecmp(item->name, "boiler-enable") == 0;
}

/* A "boiler-enable" item takes the power out of every open intent, so the
 * intents must be readable before it is sent: else an intent could switch
 * the boiler on against the operator later. */
device_error_t check_power_items(const device_write_rules_t *rules, param_value_model_t **set,
                                 device_t *dev) {
    bool power = false;
    for (param_value_model_t **item = set; *item != NULL && !power; item++)
        power = is_power_item(*item);
    if (!power || dev->ls == NULL) return DEVICE_OK;
    ls_intent_t **intents = NULL;
    if (ls_get_intents(dev->ls, &intents) != LS_OK) {
        log_message(LOG_ERR, "%s: Could not read the write intents; the power write is refused",
                    rules->log_name);
        return DEVICE_ERR_LOCAL_STORE;
    }
    ls_free_intents(intents);
    return DEVICE_OK;
}

/* The steps under the device mutex. */
device_error_t write_locked(const device_write_rules_t *rules, param_value_model_t **set,
                            device_t *dev) {
    device_error_t err = check_power_items(rules, set, dev);
    if (err == DEVICE_OK && rules->before_write != NULL) err = rules->before_write(set, dev);
    for (param_value_model_t **item = set; err == DEVICE_OK && *item != NULL; item++) {
        if (rules->deferred != NULL && rules->deferred((*item)->name)) continue;
        err = rules->write_item != NULL ? rules->write_item(*item, dev)
                                        : device_write_item(rules->log_name, *item, dev, true);
        if (err == DEVICE_OK && is_power_item(*item)) err = device_power_set_by_operator(dev);
    }
    if (err == DEVICE_OK && rules->after_write != NULL) err = rules->after_write(set, dev);
    if (rules->end_write != NULL) rules->end_write(set, dev, err);
    return err;
}

}  // namespace

extern "C" device_error_t device_write_params(param_value_model_t **set, device_t *dev) {
    if (set == NULL || dev == NULL || dev->family == NULL || dev->family->write == NULL)
        return DEVICE_ERR_INVALID_ARG;
    const device_write_rules_t *rules = dev->family->write;
    const char *func = rules->log_name;
    if (rules->opening_line != NULL) log_message(LOG_DEBUG, "%s %s", func, rules->opening_line);
    device_error_t err = DEVICE_OK;
    if (rules->validate != NULL) {
        log_message(LOG_DEBUG, "%s: Validating parameter combinations", func);
        err = rules->validate(set, dev);
        if (err != DEVICE_OK) {
            log_message(LOG_ERR,
                        "%s: Error while validating parameter combinations... aborting write",
                        func);
            return err;
        }
    }
    log_order(func, "Original write order is:", set);
    if (rules->order != NULL) {
        err = rules->order(set, dev);
        if (err != DEVICE_OK) {
            log_message(LOG_ERR, "%s: Error while fixing up parameter update order", func);
            return err;
        }
    }
    log_order(func, "Updated write order is:", set);
    if (device_lock(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not lock mutex", func);
        return DEVICE_ERR_MUTEX;
    }
    err = write_locked(rules, set, dev);
    if (device_unlock(dev) != DEVICE_OK && err == DEVICE_OK) err = DEVICE_ERR_MUTEX;
    return err;
}
