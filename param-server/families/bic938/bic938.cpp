/*
 * bic938.cpp - the BIC 938 family: construction, the range, snapshot,
 * counter and command tables, the lockout and block texts (tables from
 * data/bic938_texts.tsv), the images of the limit tables, the adjustable
 * table sizes, the date hooks, the commands and the pump-mode encoder (see
 * bic938.h). Identification is in bic938_identify.cpp, the write hook in
 * bic938_write.cpp.
 */
#include "bic938.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <mutex>

#include "bic938_kinds.h"
#include "bic938_product.h"
#include "bic938_texts_gen.h"
#include "device_commands.h"
#include "events.h"
#include "family_dates.h"
#include "family_pause.h"
#include "family_registers.h"
#include "family_resettable.h"

namespace {

constexpr uint32_t id_first = 0x001E;
constexpr uint32_t id_last = 0x003B;
constexpr uint32_t id_bytes = 60;
constexpr uint32_t system_flags_register = 0x042C;
constexpr uint32_t size_registers = 500;
constexpr int adjustable_first_row = 8;
constexpr int adjustable_rows = 3;
constexpr uint32_t max_table_size = 125;
constexpr unsigned reset_pause_ms = 500;

const string_lookup_t push_pump_modes[] = {
    {0, "Always On"}, {1, "Normal"}, {2, "Always Off"}, {3, "Invalid"}};

device_command_t commands[BIC938_COMMAND_COUNT] = {
    {"clear-counters", 0, 0, 0, bic938_handle_clear_counters_cmd},
    {"reset-lockout", 0, 0, 0, bic938_handle_reset_lockout_cmd},
    {"clear-error-history", 0, 0, 0, handle_clear_error_history_cmd},
    {"service-mode-start", 0, 0, 0, handle_service_mode_start_cmd},
    {"service-mode-stop", 0, 0, 0, handle_service_mode_stop_cmd},
    {"service-mode-set-modulation", 0, 0, 0, handle_service_mode_set_modulation_cmd},
};

/* The device's slow ranges: rows 8-10 change once, after the first pass.
 * One device per process. */
address_range_t slow_ranges[BIC938_SLOW_RANGE_COUNT];

/* Images of the tables the limit rules take their bounds from; refreshed
 * by load_static_tables under the device mutex (the write hook). */
struct StaticTable {
    uint32_t first;
    uint32_t last;
    uint16_t words[133];
};
StaticTable static_tables[BIC938_STATIC_TABLE_COUNT] = {
    {0x03F8, 0x041F, {}}, {0x042C, 0x047F, {}}, {0x0480, 0x0504, {}}};
std::mutex static_tables_lock;

uint16_t image_cell(void *context, uint32_t reg) {
    (void)context;
    for (const StaticTable &t : static_tables) {
        if (reg >= t.first && reg <= t.last) return t.words[reg - t.first];
    }
    return 0;
}

}  // namespace

extern "C" {

const address_range_t bic938_fast_ranges[BIC938_FAST_RANGE_COUNT] = {{0x003C, 0x00B6, 0},
                                                                     {0x00B7, 0x00E0, 0}};

const address_range_t bic938_default_slow_ranges[BIC938_SLOW_RANGE_COUNT] = {
    {0x001E, 0x003B, 0}, {0x03F8, 0x041F, 0}, {0x0422, 0x0429, 0}, {0x042C, 0x047F, 0},
    {0x0480, 0x04FA, 0}, {0x04FB, 0x0504, 0}, {0x0505, 0x0510, 0}, {0x0511, 0x058B, 0},
    {0x05DC, 0x05E1, 1}, {0x0640, 0x064A, 1}, {0x06A4, 0x06A5, 1},
};

const int bic938_crc_tables[BIC938_CRC_TABLE_COUNT] = {3, 5, 9};

const char *const bic938_counter_params[BIC938_COUNTER_PARAM_COUNT] = {
    "hours-power-over-50",    "hours-power-below-50", "running-hours",          "power-hours",
    "ignition-attempt-count", "ignition-fail-count",  "ignition-success-count",
};

const char *const bic938_snapshot_params[BIC938_SNAPSHOT_PARAM_COUNT] = {
    "bms-input-voltage",
    "gas-valve-1",
    "gas-pressure-switch",
    "flow-switch",
    "louver-relay-switch",
    "louver-proving-switch",
    "air-pressure-switch",
    "blocked-drain-switch",
    "system-pump-status",
    "boiler-pump-status",
    "hw-pump-status",
    "hw-recirc-pump-status",
    "delta-temperature",
    "fan-speed-1",
    "fan-target-speed-1",
    "flame-current-1",
    "flue-temperature",
    "hw-temperature",
    "inlet-temperature",
    "loop-temperature-1",
    "loop-temperature-2",
    "loop-temperature-3",
    "modulation-master",
    "outdoor-temperature",
    "outlet-temperature",
    "system-pump-input-voltage",
    "boiler-pump-output-voltage",
    "system-supply-temperature",
    "actual-setpoint",
    "hw-boiler-setpoint",
    "percent-power-over-50",
    "percent-power-under-50",
    "ignition-attempt-count-total",
    "ignition-success-count-total",
    "event-count",
};

device_error_t bic938_set_error_codes(device_t *dev) {
    for (const family_text_t &t : bic938_lockout_texts) {
        device_error_t err =
            device_set_error_message(dev, ERROR_TYPE_LOCKOUT, t.code, t.message, t.description);
        if (err != DEVICE_OK) return err;
    }
    return DEVICE_OK;
}

device_error_t bic938_set_block_codes(device_t *dev) {
    for (const family_text_t &t : bic938_block_texts) {
        device_error_t err =
            device_set_error_message(dev, ERROR_TYPE_BLOCK, t.code, t.message, NULL);
        if (err != DEVICE_OK) return err;
    }
    return DEVICE_OK;
}

device_t *try_create_938_device(bic_t *bic) {
    char *id = NULL;
    int model = 0;
    if (bic_load_range_normal(bic, id_first, id_last) != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error while fetching boiler ID, probably not a 938 boiler",
                    __func__);
    } else if (bic_read_string(bic, id_first, id_bytes, BIC_STRING_ORDER_LOW_FIRST, &id) !=
                   BIC_OK ||
               id == NULL) {
        log_message(LOG_INFO, "%s: Could not get Boiler ID; doesn't appear to be a 938 boiler",
                    __func__);
    } else {
        model = match_938_boiler_id(id);
        if (model == 0) log_message(LOG_INFO, "%s: Boiler ID '%s' not recognized", __func__, id);
    }
    if (model == 0) {
        free(id);
        log_message(LOG_INFO, "%s: Doesn't appear to be a BIC 938 boiler", __func__);
        return NULL;
    }
    uint16_t flags = 0;
    if (load_and_read_register(bic, system_flags_register, &flags) != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not get sysflags to check for water heater or Combi",
                    __func__);
        free(id);
        return NULL;
    }
    model = bic938_apply_system_flags(model, flags, id, __func__);
    log_message(LOG_INFO, "%s: Identified BIC 938 boiler model: %s (Boiler ID '%s')", __func__,
                bic938_model_name(model), id);
    free(id);

    device_t *dev = static_cast<device_t *>(calloc(1, sizeof(device_t)));
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate new device object", __func__);
        return NULL;
    }
    dev->mutex = PTHREAD_MUTEX_INITIALIZER;
    dev->model_name = bic938_model_name(model);
    param_error_t perr = create_938_param_list(&dev->params);
    if (perr != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not create 938 parameter list: %s", __func__,
                    param_error_string(perr));
        device_release_record(dev);
        return NULL;
    }
    if (bic938_set_error_codes(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not set 938 error codes", __func__);
        device_release_record(dev);
        return NULL;
    }
    if (bic938_set_block_codes(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not set 938 block codes", __func__);
        device_release_record(dev);
        return NULL;
    }
    memcpy(slow_ranges, bic938_default_slow_ranges, sizeof(slow_ranges));
    dev->device_family = "BIC 938";
    dev->fast_range_count = BIC938_FAST_RANGE_COUNT;
    dev->fast_ranges = const_cast<address_range_t *>(bic938_fast_ranges);
    dev->slow_range_count = BIC938_SLOW_RANGE_COUNT;
    dev->slow_ranges = slow_ranges;
    dev->write_params = bic938_write_params;
    dev->get_date = bic938_get_date;
    dev->set_date = bic938_set_date;
    dev->get_events_since_event = get_events_since_event;
    dev->serialize_event_data = serialize_event_data;
    dev->deserialize_event_data = deserialize_event_data;
    dev->snapshot_params = const_cast<const char **>(bic938_snapshot_params);
    dev->snapshot_param_count = BIC938_SNAPSHOT_PARAM_COUNT;
    dev->snapshot_period_s = 1;
    dev->snapshot_window_s = 180;
    dev->event_snapshot_count = 10;
    dev->commands = commands;
    dev->command_count = BIC938_COMMAND_COUNT;
    dev->post_first_load = load_938_adjustable_table_sizes;
    dev->first_load_done = false;
    return dev;
}

void load_static_tables(device_t *dev) {
    std::lock_guard<std::mutex> hold(static_tables_lock);
    for (StaticTable &t : static_tables) {
        for (uint32_t reg = t.first; reg <= t.last; reg++) {
            uint16_t value = 0;
            if (bic_read_register(dev->bic, reg, &value) != BIC_OK) {
                log_message(LOG_INFO,
                            "%s: Register with address %d not found, writing zero for this element "
                            "of the table ",
                            __func__, (int)reg);
                value = 0;
            }
            t.words[reg - t.first] = value;
        }
    }
}

int param_val_out_of_range(int slow_index, uint32_t offset, uint16_t raw) {
    const bic938_range_check_t *rule = bic938_rule_at(slow_index, offset);
    if (rule == NULL) return 0;
    std::lock_guard<std::mutex> hold(static_tables_lock);
    int broken = bic938_rule_broken(rule, raw, image_cell, NULL);
    if (broken < 0) {
        log_message(LOG_ERR, "%s: Unknown validation type, range check failed.", __func__);
        return 1;
    }
    return broken;
}

void load_938_adjustable_table_size(device_t *dev, int slow_index, uint32_t size_register) {
    int k = slow_index - adjustable_first_row;
    uint16_t size = 0;
    if (bic_read_register(dev->bic, size_register, &size) != BIC_OK) {
        log_message(
            LOG_INFO,
            "%s: Could not read size of BIC 938 table with index %d, falling back to default size.",
            __func__, k);
        return;
    }
    address_range_t *row = &dev->slow_ranges[slow_index];
    /* A table ends before the next row starts; the last row before 0xFFFF. */
    uint32_t limit =
        slow_index + 1 < dev->slow_range_count ? dev->slow_ranges[slow_index + 1].first : 0x10000;
    if (size == 0 || size > max_table_size || row->first + size > limit) {
        log_message(
            LOG_INFO,
            "%s: Invalid size of BIC 938 table with index %d, falling back to default size.",
            __func__, k);
        return;
    }
    uint32_t last = row->first + size - 1;
    if (last != row->last) {
        log_message(LOG_INFO,
                    "%s: Updating stop value from %d to %d for BIC 938 table with index %d.",
                    __func__, (int)row->last, (int)last, k);
        row->last = last;
    } else {
        log_message(LOG_INFO,
                    "%s: Default table size (%d) matches value in BIC 938 for table with index %d.",
                    __func__, (int)size, k);
    }
}

device_error_t load_938_adjustable_table_sizes(device_t *dev) {
    if (bic_load_range_normal(dev->bic, size_registers, size_registers + adjustable_rows - 1) !=
        BIC_OK) {
        log_message(
            LOG_INFO,
            "%s: Could not load sizes of BIC 938 tables 8-10, falling back to default sizes.",
            __func__);
        return DEVICE_OK;
    }
    for (int k = 0; k < adjustable_rows; k++)
        load_938_adjustable_table_size(dev, adjustable_first_row + k, size_registers + (uint32_t)k);
    return DEVICE_OK;
}

device_error_t bic938_get_date(device_t *dev, iso_string *out_date) {
    return family_dates_get_boiler_date(dev, out_date, __func__);
}

device_error_t bic938_set_date(device_t *dev, const char *date) {
    return family_dates_set_boiler_date(dev, date, __func__);
}

device_error_t bic938_handle_clear_counters_cmd(device_t *dev, const device_command_t *command,
                                                json_t *params) {
    (void)command;
    (void)params;
    device_error_t result = DEVICE_OK;
    for (const char *name : bic938_counter_params) {
        param_t *param = param_list_find(dev->params, name);
        if (param == NULL) {
            log_message(LOG_WARNING, "%s: Could not find parameter '%s' to reset", __func__, name);
            continue;
        }
        if (reset_938_resettable_param(dev, param) != PARAM_ERR_NONE) {
            log_message(LOG_WARNING, "%s: Error resetting parameter '%s' ", __func__, name);
            result = DEVICE_ERR_PARAM;
        }
    }
    return result;
}

device_error_t bic938_handle_reset_lockout_cmd(device_t *dev, const device_command_t *command,
                                               json_t *params) {
    (void)command;
    (void)params;
    for (size_t i = 0; i < bic938_lockout_reset_word_count; i++) {
        const bic938_word_t &w = bic938_lockout_reset_words[i];
        if (bic_write_register_priority(dev->bic, w.reg, w.value, BIC_PRIORITY_HIGH) != BIC_OK) {
            log_message(LOG_WARNING,
                        "%s: Error resetting lockout message, could not write value %d to lockout "
                        "reset address %.4X",
                        __func__, (int)w.value, (unsigned)w.reg);
            return DEVICE_ERR_BIC;
        }
        family_pause_ms(reset_pause_ms);
    }
    return DEVICE_OK;
}

param_error_t encode_938_hw_system_pump_mode(const param_t *param, param_value_t value,
                                             uint16_t *out) {
    return encode_custom_string_lookup(param, value, push_pump_modes,
                                       sizeof(push_pump_modes) / sizeof(push_pump_modes[0]), out);
}

}  // extern "C"
