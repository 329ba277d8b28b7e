/*
 * bic938_write.cpp - the write rules of the BIC 938 family: its
 * write-order fix-up, the checked item write, the checksummed-table step
 * after the items, and the boiler switch (see bic938.h).
 *
 * The controller keeps its settings in tables; three end in a register
 * holding the table's CRC, and it takes a changed table only with a
 * matching CRC. Under the device mutex:
 *
 *   before the items: no table changed yet
 *   per item: skip unchanged, write, check the register's limit rule
 *     (broken: previous value back, 8 with 11), mark its table changed
 *   after the items:
 *     -> table 4-5 or 9 changed and boiler on: boiler off, 500 ms
 *     -> tables 3, 4-5, 9 changed: CRC into the last register, whole
 *        table written, 5 s, flush
 *     -> 4-5 and 6 changed: table 6 written again, 5 s, flush
 *     -> boiler on again if switched off, 500 ms
 *   last, whatever the outcome: the intent cleared
 *
 * From before the first register of a checksummed table is written (or a
 * table in change with one) until the boiler is back as found, the intent
 * "938-tables" (the tables in change, whether the boiler was switched
 * off) is kept in the store. Start-up logs every checksum that is wrong
 * (bic938_check_at_start) and rewrites the tables of such an intent of a
 * dead process from a fresh read with their checksums, then switches the
 * boiler on if the intent says it was switched off (bic938_resume_intent).
 *
 * Runs on a REST connection thread.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <algorithm>
#include <vector>

#include "bic938.h"
#include "bic938_private.h"
#include "bic938_product.h"
#include "device_commands.h"
#include "family_pause.h"
#include "set_list_checks.h"

namespace {

constexpr unsigned boiler_switch_pause_ms = 500;
constexpr unsigned table_write_pause_ms = 5000;
constexpr int table_3 = 3, table_4 = 4, table_45 = 5, table_6 = 6, table_9 = 9;

constexpr const char *write_name = "bic938_write_params";

bool param_val_unchanged(param_t *param, const param_value_model_t *item) {
    const char *func = write_name;
    switch (item->value_type) {
        case VALUE_TYPE_INTEGER: {
            if (param_get_value_type(param) == VALUE_TYPE_FLOAT) {
                float old = 0.0f;
                if (param_read_float(param, &old) != PARAM_ERR_NONE) return false;
                log_message(LOG_DEBUG, "%s: '%s' old value: %.2f, new value: %.2f", func,
                            param->name, (double)old, (double)item->value.int_value);
                return fabsf(old - (float)item->value.int_value) < 0.01f;
            }
            int32_t old = 0;
            if (param_read_int(param, &old) != PARAM_ERR_NONE) return false;
            log_message(LOG_DEBUG, "%s: '%s' old value: %d, new value: %d", func, param->name,
                        (int)old, (int)item->value.int_value);
            return old == item->value.int_value;
        }
        case VALUE_TYPE_FLOAT: {
            float old = 0.0f;
            if (param_read_float(param, &old) != PARAM_ERR_NONE) return false;
            log_message(LOG_DEBUG, "%s: '%s' old value: %.2f, new value: %.2f", func, param->name,
                        (double)old, (double)item->value.float_value);
            return fabsf(old - item->value.float_value) < 0.01f;
        }
        case VALUE_TYPE_BOOLEAN: {
            bool old = false;
            if (param_read_bool(param, &old) != PARAM_ERR_NONE) return false;
            log_message(LOG_DEBUG, "%s: '%s' old value: %s, new value: %s", func, param->name,
                        old ? "true" : "false", item->value.bool_value ? "true" : "false");
            return old == item->value.bool_value;
        }
        case VALUE_TYPE_STRING: {
            char *old = NULL;
            if (param_read_string(param, &old) != PARAM_ERR_NONE) return false;
            const char *now = item->value.string_value;
            log_message(LOG_DEBUG, "%s: '%s' old value: '%s', new value: '%s'", func, param->name,
                        old != NULL ? old : "(null)", now != NULL ? now : "(null)");
            bool same = old != NULL && now != NULL && strcmp(old, now) == 0;
            free(old);
            return same;
        }
        default:
            return false;
    }
}

/* The slow range holding reg (first <= reg <= last), or -1. */
int slow_range_of(const device_t *dev, uint32_t reg) {
    if (reg == 0) return -1;
    for (int i = 0; i < dev->slow_range_count; i++) {
        if (reg >= dev->slow_ranges[i].first && reg <= dev->slow_ranges[i].last) return i;
    }
    return -1;
}

/* The rule table of a slow range (4 and 5 share table 5), or -1. */
int rule_table_of(int range) {
    switch (range) {
        case table_3:
        case table_6:
        case table_9:
            return range;
        case table_4:
        case table_45:
            return table_45;
        default:
            return -1;
    }
}

uint32_t table_first(const device_t *dev, int table) {
    return dev->slow_ranges[table == table_45 ? table_4 : table].first;
}

device_error_t get_boiler_enable_val(device_t *dev, bool *on) {
    param_t *param = param_list_find(dev->params, "boiler-enable");
    if (param == NULL) {
        log_message(LOG_ERR, "%s: Could not find boiler-enable parameter", __func__);
        return DEVICE_ERR_MISSING_PARAM;
    }
    param_error_t err = param_load(param, dev);
    if (err == PARAM_ERR_NONE) err = param_read_bool(param, on);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Error reading boiler-enable value: %s", __func__,
                    param_error_string(err));
        device_set_param_error(dev, err);
        return DEVICE_ERR_PARAM;
    }
    return DEVICE_OK;
}

/* Reads again each slow range that holds a register of first..end (not
 * including end) which no read has brought since the link came up, or
 * whose last read failed, so that a table is rewritten and checked from
 * the controller's values; false when such a read fails. */
bool confirm_span(device_t *dev, uint32_t first, uint32_t end) {
    for (int i = 0; i < dev->slow_range_count; i++) {
        const address_range_t &row = dev->slow_ranges[i];
        uint32_t from = std::max(first, row.first);
        uint32_t to = std::min(end - 1, row.last);
        if (from > to || bic_registers_confirmed(dev->bic, from, to - from + 1)) continue;
        if (bic_load_range_normal(dev->bic, row.first, row.last) != BIC_OK) return false;
    }
    return true;
}

/* The table's registers from the cache, first up to (not including) end;
 * false with *missing the first register the cache lacks. */
bool cached_words(device_t *dev, uint32_t first, uint32_t end, std::vector<uint16_t> *words,
                  bool *nonzero, uint32_t *missing) {
    words->clear();
    *nonzero = false;
    for (uint32_t reg = first; reg < end; reg++) {
        uint16_t value = 0;
        if (bic_read_register(dev->bic, reg, &value) != BIC_OK) {
            *missing = reg;
            return false;
        }
        words->push_back(value);
        *nonzero = *nonzero || value != 0;
    }
    return true;
}

/* cached_words after confirm_span, a missing register logged. */
bool cached_table(device_t *dev, uint32_t first, uint32_t end, int index,
                  std::vector<uint16_t> *words, bool *nonzero) {
    if (!confirm_span(dev, first, end)) return false;
    uint32_t missing = 0;
    if (cached_words(dev, first, end, words, nonzero, &missing)) return true;
    log_message(LOG_ERR,
                "%s: Register with address %d not found, skipping table with slow range index %d",
                write_name, (int)missing, index);
    return false;
}

device_error_t write_table(device_t *dev, uint32_t first, const std::vector<uint16_t> &words) {
    if (bic_write_range_normal(dev->bic, first, (uint32_t)words.size(), words.data()) != BIC_OK) {
        log_message(LOG_ERR,
                    "%s: Error writing range to BIC with starting address 0x%X and size %zu\n",
                    write_name, (unsigned)first, words.size());
        return DEVICE_ERR_BIC;
    }
    return DEVICE_OK;
}

void settle(device_t *dev) {
    family_pause_ms(dev, table_write_pause_ms);
    bic_flush_priority(dev->bic, BIC_PRIORITY_HIGH);
}

/* The table of CRC index from the cache: its words before the CRC
 * register, the CRC it holds and the one due. False (logged) when a
 * register is missing. */
bool table_crcs(device_t *dev, int index, std::vector<uint16_t> *words, uint16_t *stored,
                uint16_t *due, bool *nonzero) {
    uint32_t first = table_first(dev, index);
    uint32_t crc_register = dev->slow_ranges[index].last;
    if (!confirm_span(dev, crc_register, crc_register + 1) ||
        bic_read_register(dev->bic, crc_register, stored) != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not read CRC for BIC 938 Table with index %d.",
                    "get_crc_value_from_bic", index);
        log_message(LOG_ERR, "%s: Error reading CRC values from BIC", write_name);
        return false;
    }
    if (!cached_table(dev, first, crc_register, index, words, nonzero)) return false;
    *due = bic938_table_crc(words->data(), words->size());
    return true;
}

/* Rewrites a changed CRC table with its new CRC; DEVICE_OK when nothing
 * needed writing. */
device_error_t update_crc_table(device_t *dev, int index) {
    std::vector<uint16_t> words;
    uint16_t crc = 0, computed = 0;
    bool nonzero = false;
    if (!table_crcs(dev, index, &words, &crc, &computed, &nonzero)) return DEVICE_ERR_PARAM;
    if (computed == crc || (index == table_9 && !nonzero)) return DEVICE_OK;
    words.push_back(computed);
    device_error_t err = write_table(dev, table_first(dev, index), words);
    if (err != DEVICE_OK) return err;
    settle(dev);
    return DEVICE_OK;
}

constexpr uint32_t crc_table_bits = (1u << table_3) | (1u << table_45) | (1u << table_9);

/* Notes that a register of table (-1: none) is about to be written, and
 * keeps the intent "938-tables" once a checksummed table is among the
 * tables in change, again when they grow or the boiler is to go off. */
void keep_intent(device_t *dev, int table, bool boiler_off) {
    bic938_state_t *state = bic938_state(dev);
    uint32_t before = state->intent_tables;
    if (table >= 0) state->intent_tables |= 1u << table;
    if ((state->intent_tables & crc_table_bits) == 0) return;
    if (state->intent_saved && state->intent_tables == before && !boiler_off) return;
    device_save_intent(dev, LS_INTENT_938_TABLES, NULL, state->intent_tables, boiler_off);
    state->intent_saved = true;
}

/* Loads the slow rows of a table afresh (table 4-5: rows 4 and 5), one
 * read per row. */
bool load_table(device_t *dev, int table) {
    for (int row = table == table_45 ? table_4 : table; row <= table; row++) {
        const address_range_t &r = dev->slow_ranges[row];
        if (bic_load_range_normal(dev->bic, r.first, r.last) != BIC_OK) return false;
    }
    return true;
}

/* Before the items: no table changed yet. */
device_error_t clear_changed_tables(param_value_model_t **set, device_t *dev) {
    (void)set;
    bic938_state_t *state = bic938_state(dev);
    for (bool &changed : state->changed) changed = false;
    state->intent_tables = 0;
    state->intent_saved = false;
    state->left_off = false;
    return DEVICE_OK;
}

/* One item: written unless unchanged; its limit rule checked. */
device_error_t write_item(param_value_model_t *item, device_t *dev) {
    const char *func = write_name;
    param_t *param = param_list_find(dev->params, item->name);
    if (param == NULL) {
        log_message(LOG_ERR, "%s: Unrecognized parameter name: '%s'", func, item->name);
        return DEVICE_ERR_MISSING_PARAM;
    }
    if (strncasecmp(item->name, "bas-control", 11) != 0 && param_val_unchanged(param, item)) {
        log_message(LOG_INFO, "%s: Parameter value for '%s' unchanged. Skipping write.", func,
                    item->name);
        return DEVICE_OK;
    }
    uint32_t reg = param->register_address;
    int range = slow_range_of(dev, reg);
    int table = rule_table_of(range);
    /* The limit rules are read from the table's registers. */
    if (table >= 0 && !confirm_span(dev, table_first(dev, table), dev->slow_ranges[table].last + 1))
        return DEVICE_ERR_BIC;
    uint16_t previous = 0;
    bool had_previous = table >= 0 && bic_read_register(dev->bic, reg, &previous) == BIC_OK;
    if (table >= 0) keep_intent(dev, table, false);
    device_error_t err = device_write_item(func, item, dev, true);
    if (err != DEVICE_OK || table < 0) return err;
    uint16_t value = 0;
    if (bic_read_register(dev->bic, reg, &value) != BIC_OK) {
        log_message(LOG_ERR, "%s: Register with address %d for param %s not found, exiting.", func,
                    (int)reg, item->name);
        return DEVICE_ERR_MISSING_PARAM;
    }
    load_static_tables(dev);
    if (param_val_out_of_range(dev, table, reg - table_first(dev, table), value)) {
        log_message(LOG_INFO, "%s: Parameter value for '%s' outside of allowed range!", func,
                    item->name);
        /* The refused value must not reach a later table rewrite. */
        if (had_previous && bic_write_register_normal(dev->bic, reg, previous) != BIC_OK)
            log_message(LOG_ERR, "%s: Could not restore register 0x%04X", func, (unsigned)reg);
        param_load(param, dev);
        device_set_param_error(dev, PARAM_ERR_OUT_OF_RANGE);
        return DEVICE_ERR_PARAM;
    }
    bic938_state(dev)->changed[table] = true;
    return DEVICE_OK;
}

/* After the items: the boiler switched off around the guarded tables, the
 * checksummed tables rewritten with their new CRC, table 6 again. */
device_error_t write_changed_tables(param_value_model_t **set, device_t *dev) {
    (void)set;
    const char *func = write_name;
    const bool *changed = bic938_state(dev)->changed;
    device_error_t result = DEVICE_OK;
    bool switched_off = false;
    if (changed[table_45] || changed[table_9]) {
        bool on = false;
        device_error_t err = get_boiler_enable_val(dev, &on);
        if (err != DEVICE_OK) {
            log_message(LOG_ERR, "%s: Error reading boiler-enable value", func);
            return DEVICE_ERR_PARAM;
        }
        if (on) {
            keep_intent(dev, -1, true);
            err = switch_boiler_enable(dev, false);
            if (err != DEVICE_OK) return err;
            switched_off = true;
            family_pause_ms(dev, boiler_switch_pause_ms);
        }
    }
    for (int index : bic938_crc_tables) {
        if (!changed[index]) continue;
        result = update_crc_table(dev, index);
        if (result != DEVICE_OK) break;
    }
    if (result == DEVICE_OK && changed[table_45] && changed[table_6]) {
        const address_range_t &row = dev->slow_ranges[table_6];
        std::vector<uint16_t> words;
        bool nonzero = false;
        if (!cached_table(dev, row.first, row.last + 1, table_6, &words, &nonzero)) {
            result = DEVICE_ERR_PARAM;
        } else {
            result = write_table(dev, row.first, words);
            settle(dev);
        }
    }
    if (switched_off) {
        device_error_t err = switch_boiler_enable(dev, true);
        family_pause_ms(dev, boiler_switch_pause_ms);
        if (result == DEVICE_OK) result = err;
        bic938_state(dev)->left_off = err != DEVICE_OK;
    }
    return result;
}

/* Last, whatever the outcome: the intent goes once the boiler is as found. */
void end_write(param_value_model_t **set, device_t *dev, device_error_t result) {
    (void)set;
    (void)result;
    bic938_state_t *state = bic938_state(dev);
    if (state->intent_saved && !state->left_off) device_clear_intent(dev, LS_INTENT_938_TABLES);
    state->intent_tables = 0;
    state->intent_saved = false;
}

bool boiler_on_now(device_t *dev) {
    param_t *param = param_list_find(dev->params, "boiler-enable");
    bool on = false;
    return param != NULL && param_load(param, dev) == PARAM_ERR_NONE &&
           param_read_bool(param, &on) == PARAM_ERR_NONE && on;
}

}  // namespace

const device_write_rules_t bic938_write_rules = {
    .log_name = write_name,
    .opening_line = "*****************************************",
    .validate = NULL,
    .order = bic938_fix_param_order,
    .before_write = clear_changed_tables,
    .write_item = write_item,
    .deferred = NULL,
    .after_write = write_changed_tables,
    .end_write = end_write,
};

extern "C" {

device_error_t switch_boiler_enable(device_t *dev, bool on) {
    param_t *param = param_list_find(dev->params, "boiler-enable");
    if (param == NULL) {
        log_message(LOG_ERR, "%s: Could not find boiler-enable parameter", __func__);
        return DEVICE_ERR_MISSING_PARAM;
    }
    log_message(LOG_INFO, "%s: setting boiler-enable to %d", __func__, on ? 1 : 0);
    param_error_t err = param_write_bool(param, dev, on);
    if (err != PARAM_ERR_NONE) {
        device_set_param_error(dev, err);
        log_message(LOG_ERR, "%s: Error setting boiler power: %s", __func__,
                    param_error_string(err));
        return DEVICE_ERR_PARAM;
    }
    return DEVICE_OK;
}

void bic938_check_at_start(device_t *dev) {
    // From the first full load's cache: a table whose end moved with the
    // sizes read after it, and is not all cached, is not checked.
    for (int index : bic938_crc_tables) {
        std::vector<uint16_t> words;
        uint16_t stored = 0;
        bool nonzero = false;
        uint32_t missing = 0;
        uint32_t crc_register = dev->slow_ranges[index].last;
        if (bic_read_register(dev->bic, crc_register, &stored) != BIC_OK ||
            !cached_words(dev, table_first(dev, index), crc_register, &words, &nonzero, &missing))
            continue;
        uint16_t due = bic938_table_crc(words.data(), words.size());
        if (stored != due && (index != table_9 || nonzero))
            log_message(LOG_WARNING,
                        "%s: Checksum of BIC 938 table with index %d is wrong (0x%04X stored, "
                        "0x%04X due)",
                        __func__, index, (unsigned)stored, (unsigned)due);
    }
}

device_error_t bic938_resume_intent(device_t *dev, const ls_intent_t *intent) {
    static const char *const func = "resume_938_tables";
    if (strcmp(intent->kind, LS_INTENT_938_TABLES) != 0) return DEVICE_ERR_NOT_FOUND;
    bic938_state_t *state = bic938_state(dev);
    for (bool &changed : state->changed) changed = false;
    state->intent_tables = intent->tables;
    state->intent_saved = true;
    state->left_off = false;
    device_error_t err = DEVICE_OK;
    for (int table : {table_3, table_45, table_6, table_9}) {
        if ((intent->tables & (1u << table)) == 0) continue;
        state->changed[table] = true;
        if (!load_table(dev, table)) {
            log_message(LOG_ERR, "%s: Could not read BIC 938 table with index %d", func, table);
            err = DEVICE_ERR_BIC;
        }
    }
    if (err == DEVICE_OK) {
        log_message(LOG_NOTICE,
                    "%s: Rewriting the tables of a write the last run left unfinished (0x%X)", func,
                    (unsigned)intent->tables);
        err = write_changed_tables(NULL, dev);
    }
    // Whatever became of the tables: the boiler the last run switched off
    // goes back on.
    if (intent->boiler_off && !boiler_on_now(dev)) {
        log_message(LOG_NOTICE, "%s: Switching the boiler back on, switched off by the last run",
                    func);
        device_error_t power = switch_boiler_enable(dev, true);
        family_pause_ms(dev, boiler_switch_pause_ms);
        if (err == DEVICE_OK) err = power;
    }
    state->intent_tables = 0;
    state->intent_saved = false;
    return err;
}

device_error_t bic938_fix_param_order(param_value_model_t **set, device_t *dev) {
    int err = 0;
    err |=
        check_increasing_2(set, dev, "outdoor-air-low-temperature", "outdoor-air-high-temperature");
    err |= check_increasing_2(set, dev, "outdoor-air-2-low-temperature",
                              "outdoor-air-2-high-temperature");
    err |= check_increasing_2(set, dev, "outdoor-air-3-low-temperature",
                              "outdoor-air-3-high-temperature");
    if (err != 0) return (device_error_t)err;
    static const char *const pairs[][2] = {
        {"cascade-last-off-rate", "cascade-next-on-rate"},
        {"freeze-protection-burner-on", "freeze-protection-pump-on"},
        {"bms-stop-differential-volts", "bms-enable-volts"},
        {"bms-power-min", "bms-power-max"},
        {"bms-setpoint-min", "bms-setpoint-max"},
    };
    for (const auto &pair : pairs) {
        device_error_t one = check_increasing_2(set, dev, pair[0], pair[1]);
        if (one != DEVICE_OK) return one;
    }
    device_error_t hw =
        check_increasing_3(set, dev, "hw-setpoint-min", "hw-tank-setpoint", "hw-setpoint-max");
    if (hw != DEVICE_OK) return hw;
    int result = 0;
    for (const char *middle : {"sh-setpoint", "sh-2-setpoint", "sh-3-setpoint"})
        result |= check_increasing_3(set, dev, "sh-setpoint-min", middle, "sh-setpoint-max");
    result |= check_increasing_3(set, dev, "variable-speed-boiler-pump-voltage-standby",
                                 "variable-speed-boiler-pump-voltage-min",
                                 "variable-speed-boiler-pump-voltage-max");
    set_list_order_2(set, "cascade-leader-default-condensing", "cascade-leader-default-capacity");
    for (int member = 1; member <= 7; member++) {
        char condensing[48], capacity[48];
        snprintf(condensing, sizeof(condensing), "cascade-member-default-condensing-%d", member);
        snprintf(capacity, sizeof(capacity), "cascade-member-default-capacity-%d", member);
        set_list_order_2(set, condensing, capacity);
    }
    return (device_error_t)result;
}

}  // extern "C"
