/*
 * device.cpp - creation and release of the device.
 *
 * device_try_create runs once per tried line setting on the main thread at
 * start-up: it lets the families identify the controller, then completes
 * the device with the common parameters, a preloaded register cache, the
 * Modbus health references, snapshots, events and the clock-backup
 * parameter, and counts the start in "startup-count". Whatever fails after
 * a family accepted the controller releases the half-made device whole.
 * device_free runs once at shutdown and waits for the device's timers
 * before it frees anything they use.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include "device_lifecycle.h"
#include "device_private.h"
#include "device_time.h"
#include "events.h"
#include "snapshots.h"

namespace {

const char *const monitoring_params[] = {
    "modbus-health-tracking-enabled",   "modbus-communication-status",
    "modbus-loop-error-count",          "modbus-rolling-error-count",
    "modbus-fast-load-avg-duration-ms", "modbus-loop-avg-duration-ms",
};

/* Puts 0 into every fast and then slow range address not yet cached. */
int device_initialize_register_cache(device_t *dev) {
    if (dev->bic == NULL) return -1;
    const struct {
        const address_range_t *rows;
        int count;
    } tables[] = {{dev->fast_ranges, dev->fast_range_count},
                  {dev->slow_ranges, dev->slow_range_count}};
    for (const auto &table : tables) {
        for (int i = 0; i < table.count; i++) {
            bic_error_t err = bic_cache_preload(dev->bic, table.rows[i].first, table.rows[i].last);
            if (err != BIC_OK) {
                log_message(LOG_ERR, "%s: Could not preload cache for address 0x%04X (%d)",
                            __func__, (unsigned)table.rows[i].first, (int)err);
                return -1;
            }
        }
    }
    return 0;
}

int device_initialize_modbus_monitoring(device_t *dev) {
    param_t **refs[] = {&dev->health_tracking_param,  &dev->communication_status_param,
                        &dev->loop_error_count_param, &dev->rolling_error_count_param,
                        &dev->fast_load_avg_param,    &dev->loop_avg_param};
    static_assert(
        sizeof(refs) / sizeof(refs[0]) == sizeof(monitoring_params) / sizeof(monitoring_params[0]),
        "one reference per monitoring parameter");
    bool missing = false;
    for (size_t i = 0; i < sizeof(refs) / sizeof(refs[0]); i++) {
        *refs[i] = param_list_find(dev->params, monitoring_params[i]);
        missing = missing || *refs[i] == NULL;
    }
    if (missing) {
        log_message(LOG_ERR, "%s: Missing Modbus monitoring parameter definitions", __func__);
        return -1;
    }
    __atomic_store_n(&dev->health_tracking_enabled, false, __ATOMIC_SEQ_CST);
    dev->loop_timing_started = false;
    dev->consecutive_range_failures = 0;
    dev->loop_range_failures = 0;
    memset(&dev->failure_ring, 0, sizeof dev->failure_ring);
    memset(&dev->fast_load_ring, 0, sizeof dev->fast_load_ring);
    memset(&dev->loop_time_ring, 0, sizeof dev->loop_time_ring);
    return 0;
}

int increment_startup_count(device_t *dev) {
    static const char name[] = "startup-count";
    param_t *param = param_list_find(dev->params, name);
    if (param == NULL) {
        log_message(LOG_ERR, "%s: Could not find parameter %s", __func__, name);
        return -1;
    }
    if (param_load(param, dev) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not load value for parameter %s", __func__, name);
        return -1;
    }
    int32_t count = 0;
    if (param_read_int(param, &count) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not read value for parameter %s", __func__, name);
        return -1;
    }
    if (param_write_int(param, dev, count + 1) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not write updated value for parameter %s", __func__, name);
        return -1;
    }
    return 0;
}

/* Completes a device that a family returned; the failing step's line, or
 * NULL when all steps succeeded. */
const char *complete_device(device_t *dev, bic_t *bic, local_store_t *ls) {
    if (device_add_common_params(dev) != DEVICE_OK) return "%s: Could not add common parameters";
    dev->bic = bic;
    dev->ls = ls;
    if (device_initialize_register_cache(dev) != 0)
        return "%s: Could not initialize cached register defaults";
    if (device_initialize_modbus_monitoring(dev) != 0)
        return "%s: Could not initialize Modbus monitoring";
    if (device_init_snapshots(dev) != DEVICE_OK) return "%s: Could not initialize snapshots";
    if (device_init_events(dev) != DEVICE_OK) return "%s: Could not initialize events";
    if (device_init_time_sync(dev) != DEVICE_OK) return "%s: Could not add time sync backup param";
    dev->next_slow_range = -1;
    if (increment_startup_count(dev) != 0) return "%s: Could not increment startup count";
    return NULL;
}

}  // namespace

extern "C" {

device_t *device_try_create(bic_t *bic, local_store_t *ls) {
    device_t *dev = device_probe_families(bic);
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: Could not identify the BIC device", __func__);
        return NULL;
    }
    const char *failure = complete_device(dev, bic, ls);
    if (failure != NULL) {
        log_message(LOG_ERR, failure, __func__);
        device_free(dev);
        return NULL;
    }
    return dev;
}

void device_free(device_t *dev) {
    if (dev == NULL) return;
    /* Stop and wait: once these return, no timer callback touches dev. */
    timer_thread_stop(dev->snapshot_timer);
    dev->snapshot_timer = NULL;
    timer_thread_stop(dev->time_backup_timer);
    dev->time_backup_timer = NULL;
    device_free_events(dev);
    device_free_snapshots(dev);
    device_forget_unknown_values(dev);
    device_release_record(dev);
}

}  // extern "C"
