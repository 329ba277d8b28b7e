/*
 * bic938.cpp - the BIC 938 family: its descriptor and per-device state,
 * the snapshot and counter tables, the lockout and block texts (tables from
 * data/bic938_texts.tsv), the images of the limit tables, the adjustable
 * table sizes, the date hooks and the commands (see bic938.h).
 * Identification is in bic938_identify.cpp, the write rules in
 * bic938_write.cpp, the range and command tables in bic938_tables_gen.cpp
 * (from data/bic938_tables.tsv).
 */
#include "bic938.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "bic938_kinds.h"
#include "bic938_private.h"
#include "bic938_product.h"
#include "bic938_texts_gen.h"
#include "device_commands.h"
#include "events.h"
#include "family_dates.h"
#include "family_pause.h"
#include "family_registers.h"
#include "family_resettable.h"

namespace {

// Three registers in a row hold the table sizes, matched to the slow-range rows by position: 500
// for row 8, 501 for row 9 and 502 for row 10. Changing the first row or the row count moves this
// pairing too.
constexpr uint32_t size_registers = 500;
constexpr int adjustable_first_row = 8;
constexpr int adjustable_rows = 3;
// A size of 126 or more counts as invalid, and the row keeps its default end.
constexpr uint32_t max_table_size = 125;
constexpr unsigned reset_pause_ms = 500;

/* The first registers of the images, in the order of the state's images. */
constexpr uint32_t image_tables[BIC938_STATIC_TABLE_COUNT][2] = {
    {0x03F8, 0x041F}, {0x042C, 0x047F}, {0x0480, 0x0504}};

// Serves as the cell reader that bic938_rule_broken calls to look up a limit held in another
// register. The bounds are inclusive: 0x0430 falls in the second image and is its word 4. A
// register outside the three images reads as 0, so a rule pointing there is checked against zero
// without an error.
uint16_t image_cell(void *context, uint32_t reg) {
    const bic938_state_t *state = static_cast<const bic938_state_t *>(context);
    for (const bic938_table_image_t &t : state->images) {
        if (reg >= t.first && reg <= t.last) return t.words[reg - t.first];
    }
    return 0;
}

/* The device's own slow ranges, from the defaults; the image bounds. */
device_error_t init_state(device_t *dev) {
    bic938_state_t *state = bic938_state(dev);
    // The device gets its own copy because load_938_adjustable_table_size moves row ends to suit
    // one controller. Writing to the shared defaults would change the ranges of other devices of
    // the family.
    memcpy(state->slow_ranges, bic938_default_slow_ranges, sizeof(state->slow_ranges));
    dev->slow_ranges = state->slow_ranges;
    // Just the bounds are set here; load_static_tables fills in the words later. Both that loop
    // and image_cell rely on these bounds, so they must be in place first.
    for (int i = 0; i < BIC938_STATIC_TABLE_COUNT; i++) {
        state->images[i].first = image_tables[i][0];
        state->images[i].last = image_tables[i][1];
    }
    return DEVICE_OK;
}

constexpr device_family_model_t model(const char *name) {
    return {name,
            bic938_fast_ranges,
            BIC938_FAST_RANGE_COUNT,
            bic938_default_slow_ranges,
            BIC938_SLOW_RANGE_COUNT,
            bic938_commands,
            BIC938_COMMAND_COUNT,
            bic938_snapshot_params,
            BIC938_SNAPSHOT_PARAM_COUNT,
            bic938_set_error_codes};
}

/* By model number 1..8; the models share every table. */
const device_family_model_t models[BIC938_MODEL_COUNT] = {
    model("QVRD"),    model("Morvath II"), model("Talmor"),       model("Berevin"),
    model("Corlane"), model("Dessim"),     model("Dessim Combi"), model("Berevin Morvath II"),
};

// The model number is ignored, so the eight models get the same parameter list.
param_error_t create_params(int model, param_list_t *list) {
    (void)model;
    return create_938_param_list(list);
}

}  // namespace

// The cast holds because the descriptor below gives sizeof(bic938_state_t) as state_size; the two
// must stay in step.
bic938_state_t *bic938_state(device_t *dev) {
    return static_cast<bic938_state_t *>(dev->family_state);
}

extern "C" {

// Ties the family's hooks together. init_state prepares the per-device state, and post_first_load
// then corrects the ends of the adjustable rows inside it, so that hook depends on init_state
// having pointed dev->slow_ranges at the device's copy.
const device_family_t bic938_family = {
    .name = "BIC 938",
    .short_name = "938",
    .identify = bic938_identify,
    .models = models,
    .model_count = BIC938_MODEL_COUNT,
    .create_params = create_params,
    .set_block_texts = bic938_set_block_codes,
    .snapshot_period_s = 1,
    .snapshot_window_s = 180,
    .event_snapshot_count = 10,
    .lockout_code_history_range = NULL,
    .date_history_range = NULL,
    .state_size = sizeof(bic938_state_t),
    .init_state = init_state,
    .write = &bic938_write_rules,
    .get_date = bic938_get_date,
    .set_date = bic938_set_date,
    .get_events_since_event = get_events_since_event,
    .serialize_event_data = serialize_event_data,
    .deserialize_event_data = deserialize_event_data,
    .post_first_load = load_938_adjustable_table_sizes,
    .blocks_service_mode = NULL,
    .shutdown = NULL,
    .check_at_start = bic938_check_at_start,
    .resume_intent = bic938_resume_intent,
};

// Model numbers start at 1 and the table at 0, so model 8 is models[7]. The 0 that identification
// gives for an unknown boiler falls outside the range and gets the fallback text.
const char *bic938_model_name(int model) {
    return (model >= 1 && model <= BIC938_MODEL_COUNT) ? models[model - 1].name : "Unknown model";
}

const int bic938_crc_tables[BIC938_CRC_TABLE_COUNT] = {3, 5, 9};

// bic938_handle_clear_counters_cmd looks these names up in the device's parameter list. A name
// that is not found there is logged and skipped, so a renamed parameter must be renamed here as
// well.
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

// Stops at the first text that cannot be registered and returns that error; the texts before it
// stay registered.
device_error_t bic938_set_error_codes(device_t *dev) {
    for (const family_text_t &t : bic938_lockout_texts) {
        device_error_t err =
            device_set_error_message(dev, ERROR_TYPE_LOCKOUT, t.code, t.message, t.description);
        if (err != DEVICE_OK) return err;
    }
    return DEVICE_OK;
}

// Block texts have no description to pass on, hence the NULL where the lockout texts give one.
device_error_t bic938_set_block_codes(device_t *dev) {
    for (const family_text_t &t : bic938_block_texts) {
        device_error_t err =
            device_set_error_message(dev, ERROR_TYPE_BLOCK, t.code, t.message, NULL);
        if (err != DEVICE_OK) return err;
    }
    return DEVICE_OK;
}

// Copies the limit tables from the link into the state, so that range checks can compare against
// them without further reads. The three images hold 40, 84 and 133 words. A register that cannot
// be read does not stop the copy: its word becomes zero, and later checks use that zero as the
// limit.
void load_static_tables(device_t *dev) {
    for (bic938_table_image_t &t : bic938_state(dev)->images) {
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

// Returns 0 when the value may be written and nonzero when it must be refused. A cell without a
// rule accepts every value.
int param_val_out_of_range(device_t *dev, int slow_index, uint32_t offset, uint16_t raw) {
    const bic938_range_check_t *rule = bic938_rule_at(slow_index, offset);
    if (rule == NULL) return 0;
    int broken = bic938_rule_broken(rule, raw, image_cell, bic938_state(dev));
    // A negative answer means the rule's type is not known. It is reported as out of range, so a
    // value that cannot be checked is refused.
    if (broken < 0) {
        log_message(LOG_ERR, "%s: Unknown validation type, range check failed.", __func__);
        return 1;
    }
    return broken;
}

// Adjusts the end of one slow-range row to the size the controller reports. Whenever the size is
// unreadable or unusable the row is left as it was, with the default copied by init_state.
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
    address_range_t *row = &bic938_state(dev)->slow_ranges[slow_index];
    /* A table ends before the next row starts; the last row before 0xFFFF. */
    uint32_t limit =
        slow_index + 1 < dev->slow_range_count ? dev->slow_ranges[slow_index + 1].first : 0x10000;
    // The sum is the first register after the table, so it may equal the limit but not pass it.
    // With a row starting at 100 and the next at 120, size 20 is accepted and ends at 119, while
    // size 21 would overlap and is refused.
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
        // Only the end moves. The limit test for the row before this one uses the start, so
        // adjusting the rows one after another does not disturb their checks.
        row->last = last;
    } else {
        log_message(LOG_INFO,
                    "%s: Default table size (%d) matches value in BIC 938 for table with index %d.",
                    __func__, (int)size, k);
    }
}

// Fetches registers 500 to 502 in one request, then lets the per-row function read them singly.
// Failure to load them still returns DEVICE_OK, because the default sizes remain usable.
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

// One failure does not stop the rest: the remaining counters are still reset and the error is
// returned at the end. A counter missing from the list is only logged and leaves the result
// unchanged.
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

// Writes the reset words in table order with a 500 ms pause after each, the last included. The
// first failed write ends the sequence, and the words already sent are not taken back.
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
        family_pause_ms(dev, reset_pause_ms);
    }
    return DEVICE_OK;
}

}  // extern "C"
