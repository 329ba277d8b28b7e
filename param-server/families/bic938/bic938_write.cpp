/*
 * bic938_write.cpp - the write rules of the BIC 938 family: its
 * write-order fix-up, the checked item write, the checksummed-table step
 * after the items, and the boiler switch (see bic938.h).
 *
 * The controller keeps its settings in tables; three end in a register
 * holding the table's CRC, and it takes a changed table only with a
 * matching CRC and every register within its limit rule (a value set at
 * its panel beyond them makes it refuse the whole table, whatever the
 * CRC). Under the device mutex:
 *
 *   before the items: the tables in change are those of an intent an
 *     earlier write left open (with the switch-on it owes), else none;
 *     intents that cannot be read, or a checksummed table of the set that
 *     holds a register outside its limits (but for those the set writes):
 *     nothing is written
 *   per item: skip unchanged (never "boiler-enable"), write, check the
 *     register's limit rule (broken: previous value back, 8 with 11), its
 *     table in change; an item that changed nothing at the controller
 *     leaves its table out of change and no intent of its own
 *   after the items:
 *     -> a table the controller would refuse (limits) is left as it is
 *     -> a checksum of table 4-5 or 9 wrong and the controller reports the
 *        boiler on: boiler off, 500 ms (not when the intent's one
 *        boiler-off of this run is spent: those tables stay in change)
 *     -> tables 3, 4-5, 9 with a wrong CRC: CRC into the last register,
 *        whole table written, 5 s, flush
 *     -> 4-5 and 6 in change: table 6 written again, 5 s, flush
 *     -> boiler on again if owed, up to 3 attempts, each after a fresh
 *        read of the controller's power, 500 ms
 *   last, whatever the outcome: a write whose own items changed a table
 *     and that failed before the tables were done finishes them from a
 *     fresh read; the intent is cleared once the tables are done and the
 *     boiler is as found, else kept with what is left
 *
 * From before the first register of a checksummed table is written until
 * the write is finished, the intent "938-tables" (the tables in change,
 * whether the boiler is owed a switch-on, the phase: 1 once the tables are
 * done) is kept in the store; a write whose intent the store refuses
 * writes nothing. Every decision on the boiler's power reads the power
 * register from the controller. Start-up logs every checksum that is
 * wrong (bic938_check_at_start); bic938_resume_intent finishes an intent
 * left in the store the same way, from a fresh read. Per intent and run
 * the boiler is switched off for its tables once: a resume after that
 * (or after a write that switched it off and left its tables undone) sees
 * to the power only and leaves the tables for the next start.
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

/* The item holds the parameter's current value (logged at debug level
 * when log is set). */
bool param_val_unchanged(param_t *param, const param_value_model_t *item, bool log = true) {
    const char *func = write_name;
    switch (item->value_type) {
        case VALUE_TYPE_INTEGER: {
            if (param_get_value_type(param) == VALUE_TYPE_FLOAT) {
                float old = 0.0f;
                if (param_read_float(param, &old) != PARAM_ERR_NONE) return false;
                if (log)
                    log_message(LOG_DEBUG, "%s: '%s' old value: %.2f, new value: %.2f", func,
                                param->name, (double)old, (double)item->value.int_value);
                return fabsf(old - (float)item->value.int_value) < 0.01f;
            }
            int32_t old = 0;
            if (param_read_int(param, &old) != PARAM_ERR_NONE) return false;
            if (log)
                log_message(LOG_DEBUG, "%s: '%s' old value: %d, new value: %d", func, param->name,
                            (int)old, (int)item->value.int_value);
            return old == item->value.int_value;
        }
        case VALUE_TYPE_FLOAT: {
            float old = 0.0f;
            if (param_read_float(param, &old) != PARAM_ERR_NONE) return false;
            if (log)
                log_message(LOG_DEBUG, "%s: '%s' old value: %.2f, new value: %.2f", func,
                            param->name, (double)old, (double)item->value.float_value);
            return fabsf(old - item->value.float_value) < 0.01f;
        }
        case VALUE_TYPE_BOOLEAN: {
            bool old = false;
            if (param_read_bool(param, &old) != PARAM_ERR_NONE) return false;
            if (log)
                log_message(LOG_DEBUG, "%s: '%s' old value: %s, new value: %s", func, param->name,
                            old ? "true" : "false", item->value.bool_value ? "true" : "false");
            return old == item->value.bool_value;
        }
        case VALUE_TYPE_STRING: {
            char *old = NULL;
            if (param_read_string(param, &old) != PARAM_ERR_NONE) return false;
            const char *now = item->value.string_value;
            if (log)
                log_message(LOG_DEBUG, "%s: '%s' old value: '%s', new value: '%s'", func,
                            param->name, old != NULL ? old : "(null)",
                            now != NULL ? now : "(null)");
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

/* The boiler's power as the controller reports it now: the register of
 * "boiler-enable" is read again, whatever the cache holds (a power word
 * whose answer was lost may have been taken, or the controller switched
 * by someone else). */
device_error_t get_boiler_enable_val(device_t *dev, bool *on) {
    param_t *param = param_list_find(dev->params, "boiler-enable");
    if (param == NULL) {
        log_message(LOG_ERR, "%s: Could not find boiler-enable parameter", __func__);
        return DEVICE_ERR_MISSING_PARAM;
    }
    uint32_t reg = param->register_address;
    param_error_t err =
        bic_load_range_normal(dev->bic, reg, reg) == BIC_OK ? PARAM_ERR_NONE : PARAM_ERR_BIC;
    if (err == PARAM_ERR_NONE) err = param_load(param, dev);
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
constexpr uint32_t guarded_table_bits = (1u << table_45) | (1u << table_9);
constexpr uint32_t phase_tables_done = 1;
constexpr int switch_on_attempts = 3;

bool has_table(uint32_t tables, int table) { return table >= 0 && (tables & (1u << table)) != 0; }

/* The intent still has checksummed tables to rewrite. */
bool tables_open(const bic938_state_t *state) {
    return state->intent_phase < phase_tables_done && (state->intent_tables & crc_table_bits) != 0;
}

/* Writes the intent as the state holds it; the store's error when it
 * refuses the row. */
device_error_t save_intent(device_t *dev) {
    bic938_state_t *state = bic938_state(dev);
    device_error_t err = device_save_intent_phase(
        dev, LS_INTENT_938_TABLES, NULL, state->intent_tables, state->owed_on, state->intent_phase);
    if (err == DEVICE_OK) state->intent_saved = true;
    return err;
}

/* Notes that a register of table is about to be written, and keeps the
 * intent once a checksummed table is among the tables in change, again
 * when they grow or a table done is written again; such new work may
 * switch the boiler off once more. The store's error when it refuses the
 * row: then nothing may be written. */
device_error_t keep_intent(device_t *dev, int table) {
    bic938_state_t *state = bic938_state(dev);
    uint32_t before = state->intent_tables;
    state->intent_tables |= 1u << table;
    if ((state->intent_tables & crc_table_bits) == 0) return DEVICE_OK;
    // A checksummed table written again is in change again.
    bool reopened = state->intent_phase != 0 && has_table(crc_table_bits, table);
    if (state->intent_saved && state->intent_tables == before && !reopened) return DEVICE_OK;
    state->intent_phase = 0;
    state->off_spent = false;
    state->off_spent_logged = false;
    return save_intent(dev);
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

/* The rule of reg involves a register of regs: reg itself, or a register
 * one of its bounds is taken from. */
bool rule_involves(const bic938_range_check_t *rule, uint32_t reg,
                   const std::vector<uint32_t> &regs) {
    auto in = [&regs](uint32_t r) { return std::find(regs.begin(), regs.end(), r) != regs.end(); };
    if (in(reg)) return true;
    unsigned form = rule->type >= 1 && rule->type <= 8 ? (rule->type - 1) % 4 + 1 : 0;
    return ((form == 2 || form == 4) && in(rule->a)) || ((form == 3 || form == 4) && in(rule->b));
}

/* Whether a checksummed table as the cache holds it is one the controller
 * takes back in a table write: it refuses the whole table, whatever its
 * checksum, when a register breaks its limit rule (a value set at its panel
 * beyond them). Registers whose rule involves one of skip are passed over;
 * a table 9 of zeros (but for the registers of skip) is never rewritten.
 * False with the first register that breaks its rule, and its value,
 * logged. */
bool table_fit(device_t *dev, int table, const std::vector<uint32_t> &skip) {
    uint32_t first = table_first(dev, table);
    uint32_t crc_register = dev->slow_ranges[table].last;
    load_static_tables(dev);
    bool nonzero = false;
    uint32_t broken = 0;
    uint16_t broken_value = 0;
    for (uint32_t reg = first; reg < crc_register; reg++) {
        uint16_t value = 0;
        if (bic_read_register(dev->bic, reg, &value) != BIC_OK) continue;
        bool written = std::find(skip.begin(), skip.end(), reg) != skip.end();
        nonzero = nonzero || (value != 0 && !written);
        const bic938_range_check_t *rule = bic938_rule_at(table, reg - first);
        if (broken != 0 || rule == NULL || rule_involves(rule, reg, skip)) continue;
        if (param_val_out_of_range(dev, table, reg - first, value)) {
            broken = reg;
            broken_value = value;
        }
    }
    if (broken == 0 || (table == table_9 && !nonzero)) return true;
    log_message(LOG_WARNING,
                "%s: Register 0x%04X of BIC 938 table with index %d holds 0x%04X, outside its "
                "limits: the controller takes no table write with it",
                write_name, (unsigned)broken, table, (unsigned)broken_value);
    return false;
}

/* Switches the boiler off for a guarded table, the intent saying so
 * before the word goes out. A word without an answer may have been taken:
 * the controller's power decides whether the tables may go on. *spent: the
 * boiler is on and the intent's one boiler-off of this run was spent, so
 * nothing was sent. */
device_error_t switch_off_for_tables(device_t *dev, bool *spent) {
    bic938_state_t *state = bic938_state(dev);
    *spent = false;
    bool on = false;
    if (get_boiler_enable_val(dev, &on) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Error reading boiler-enable value", write_name);
        return DEVICE_ERR_PARAM;
    }
    if (!on) return DEVICE_OK;
    if (state->off_spent) {
        if (!state->off_spent_logged)
            log_message(LOG_WARNING,
                        "%s: The boiler was switched off for intent '%s' once in this run "
                        "already; its tables (0x%X) are left for the next start",
                        write_name, LS_INTENT_938_TABLES, (unsigned)state->intent_tables);
        state->off_spent_logged = true;
        *spent = true;
        return DEVICE_OK;
    }
    bool owed = state->owed_on;
    state->owed_on = true;
    device_error_t err = save_intent(dev);
    if (err != DEVICE_OK) {
        state->owed_on = owed;
        return err;
    }
    state->off_sent = true;
    err = switch_boiler_enable(dev, false);
    if (err != DEVICE_OK) {
        device_error_t read = get_boiler_enable_val(dev, &on);
        if (read == DEVICE_OK && on) state->owed_on = owed;
        if (read != DEVICE_OK || on) return err;
        log_message(LOG_NOTICE, "%s: The controller took the boiler-off word; going on",
                    write_name);
    }
    family_pause_ms(dev, boiler_switch_pause_ms);
    return DEVICE_OK;
}

/* What rewrite_tables left: tables in change that no table write can carry
 * (dropped from the tables in change), and guarded tables left in change
 * because the intent's boiler-off was spent. */
struct tables_left_t {
    uint32_t unfit = 0;
    uint32_t deferred = 0;
};

/* The tables in change brought to their checksums: each checksummed table
 * whose checksum is wrong is rewritten whole with the one due (table 4-5
 * and 9 with the boiler off), then table 6 again after table 4-5. fresh:
 * the tables are read from the controller first; otherwise the cache of
 * the write's own writes serves. A table the controller would refuse
 * (table_fit) is neither written nor switched off for. Sets the phase once
 * done. */
device_error_t rewrite_tables(device_t *dev, bool fresh, tables_left_t *left) {
    bic938_state_t *state = bic938_state(dev);
    uint32_t tables = state->intent_tables;
    if (state->intent_phase >= phase_tables_done) return DEVICE_OK;
    if (fresh) {
        for (int table : {table_3, table_45, table_6, table_9}) {
            if (has_table(tables, table) && !load_table(dev, table)) {
                log_message(LOG_ERR, "%s: Could not read BIC 938 table with index %d", write_name,
                            table);
                return DEVICE_ERR_BIC;
            }
        }
    }
    bool guarded = false;
    for (int index : bic938_crc_tables) {
        if (!has_table(tables, index)) continue;
        std::vector<uint16_t> words;
        uint16_t stored = 0, due = 0;
        bool nonzero = false;
        if (!table_crcs(dev, index, &words, &stored, &due, &nonzero)) return DEVICE_ERR_PARAM;
        bool wrong = stored != due && (index != table_9 || nonzero);
        if (wrong && !table_fit(dev, index, {})) {
            left->unfit |= 1u << index;
            continue;
        }
        // A write switches the boiler off for any guarded table it changed;
        // a fresh look only for one whose checksum is wrong, so that a
        // second look at finished tables leaves the boiler alone.
        guarded = guarded || ((wrong || !fresh) && has_table(guarded_table_bits, index));
    }
    tables &= ~left->unfit;
    state->intent_tables = tables;
    if (guarded) {
        bool spent = false;
        device_error_t err = switch_off_for_tables(dev, &spent);
        if (err != DEVICE_OK) return err;
        if (spent) left->deferred = tables & guarded_table_bits;
    }
    const uint32_t now = tables & ~left->deferred;
    for (int index : bic938_crc_tables) {
        if (!has_table(now, index)) continue;
        device_error_t err = update_crc_table(dev, index);
        if (err != DEVICE_OK) return err;
    }
    if (has_table(now, table_45) && has_table(now, table_6)) {
        const address_range_t &row = dev->slow_ranges[table_6];
        std::vector<uint16_t> words;
        bool nonzero = false;
        if (!cached_table(dev, row.first, row.last + 1, table_6, &words, &nonzero))
            return DEVICE_ERR_PARAM;
        device_error_t err = write_table(dev, row.first, words);
        settle(dev);
        if (err != DEVICE_OK) return err;
    }
    if (left->deferred == 0) state->intent_phase = phase_tables_done;
    return DEVICE_OK;
}

/* The boiler switched on when it is owed and the controller reports it
 * off, a bounded number of times: before each attempt the controller's
 * power is read again, as a word whose answer was lost or late may have
 * been taken. func names the log lines, by who switched it off. */
device_error_t restore_power(device_t *dev, const char *func, const char *by) {
    bic938_state_t *state = bic938_state(dev);
    if (!state->owed_on) return DEVICE_OK;
    device_error_t err = DEVICE_OK;
    for (int attempt = 0; attempt < switch_on_attempts; attempt++) {
        bool on = false;
        if (get_boiler_enable_val(dev, &on) == DEVICE_OK && on) {
            if (attempt == 0) log_message(LOG_INFO, "%s: The boiler is on", func);
            state->owed_on = false;
            return DEVICE_OK;
        }
        if (attempt == 0)
            log_message(LOG_NOTICE, "%s: Switching the boiler back on, switched off by %s", func,
                        by);
        else
            log_message(LOG_NOTICE, "%s: Switching the boiler back on again (attempt %d of %d)",
                        func, attempt + 1, switch_on_attempts);
        err = switch_boiler_enable(dev, true);
        family_pause_ms(dev, boiler_switch_pause_ms);
        if (err == DEVICE_OK) {
            state->owed_on = false;
            return DEVICE_OK;
        }
    }
    bool on = false;
    if (get_boiler_enable_val(dev, &on) == DEVICE_OK && on) {
        state->owed_on = false;
        return DEVICE_OK;
    }
    log_message(LOG_ERR, "%s: The boiler is still off after %d attempts to switch it on", func,
                switch_on_attempts);
    return err != DEVICE_OK ? err : DEVICE_ERR_PARAM;
}

/* The item is skipped as unchanged: the boiler's power and the bas-control
 * items always go out, as the cache may not show what the controller runs
 * with. */
bool skipped_as_unchanged(param_t *param, const param_value_model_t *item, bool log) {
    return strcasecmp(item->name, "boiler-enable") != 0 &&
           strncasecmp(item->name, "bas-control", 11) != 0 && param_val_unchanged(param, item, log);
}

/* Before anything is written: each checksummed table the set list's
 * changed items go into must be one a table write can carry back
 * (table_fit), judged from what the controller holds; the registers the
 * set list writes, and those whose bounds it writes, are left to the item
 * checks. */
device_error_t check_tables_fit(param_value_model_t **set, device_t *dev) {
    std::vector<uint32_t> regs;
    uint32_t tables = 0;
    for (param_value_model_t **item = set; *item != NULL; item++) {
        param_t *param = param_list_find(dev->params, (*item)->name);
        if (param == NULL || skipped_as_unchanged(param, *item, false)) continue;
        regs.push_back(param->register_address);
        int table = rule_table_of(slow_range_of(dev, param->register_address));
        if (has_table(crc_table_bits, table)) tables |= 1u << table;
    }
    for (int table : bic938_crc_tables) {
        if (!has_table(tables, table)) continue;
        if (!confirm_span(dev, table_first(dev, table), dev->slow_ranges[table].last + 1))
            return DEVICE_ERR_BIC;
        if (!table_fit(dev, table, regs)) {
            device_set_param_error(dev, PARAM_ERR_OUT_OF_RANGE);
            return DEVICE_ERR_PARAM;
        }
    }
    return DEVICE_OK;
}

/* Before the items: the intent of an earlier write still open in the
 * store (its tables, the boiler it left off) becomes this write's, so
 * that this write finishes it. A store whose intents cannot be read might
 * hold one that this write's own row would overwrite: nothing is written
 * then. */
device_error_t clear_changed_tables(param_value_model_t **set, device_t *dev) {
    bic938_state_t *state = bic938_state(dev);
    state->intent_tables = 0;
    state->owed_on = false;
    state->intent_phase = 0;
    state->intent_saved = false;
    state->finish_tried = false;
    state->own_tables = 0;
    state->off_sent = false;
    if (dev->ls != NULL) {
        ls_intent_t **intents = NULL;
        if (ls_get_intents(dev->ls, &intents) != LS_OK) {
            log_message(LOG_ERR, "%s: Could not read the write intents; writing nothing",
                        write_name);
            return DEVICE_ERR_LOCAL_STORE;
        }
        for (ls_intent_t **p = intents; *p != NULL; p++) {
            if (strcmp((*p)->kind, LS_INTENT_938_TABLES) != 0) continue;
            log_message(LOG_NOTICE, "%s: Taking over the open intent (tables 0x%X, boiler %s)",
                        write_name, (unsigned)(*p)->tables, (*p)->boiler_off ? "off" : "as found");
            state->intent_tables = (*p)->tables;
            state->owed_on = (*p)->boiler_off;
            state->intent_phase = (*p)->phase;
            state->intent_saved = true;
        }
        ls_free_intents(intents);
    }
    return check_tables_fit(set, dev);
}

/* The table's registers as the cache holds them (those it lacks as 0). */
std::vector<uint16_t> cached_image(device_t *dev, int table) {
    std::vector<uint16_t> words;
    for (uint32_t reg = table_first(dev, table); reg <= dev->slow_ranges[table].last; reg++) {
        uint16_t value = 0;
        bic_read_register(dev->bic, reg, &value);
        words.push_back(value);
    }
    return words;
}

/* One item: written unless unchanged (the boiler's power always is, as the
 * cache may not show what the controller runs with); its limit rule
 * checked. An item that changed nothing at the controller (refused before
 * a frame went out, or refused by the controller) leaves its table out of
 * change and no intent of its own behind. */
device_error_t write_item(param_value_model_t *item, device_t *dev) {
    const char *func = write_name;
    bic938_state_t *state = bic938_state(dev);
    param_t *param = param_list_find(dev->params, item->name);
    if (param == NULL) {
        log_message(LOG_ERR, "%s: Unrecognized parameter name: '%s'", func, item->name);
        return DEVICE_ERR_MISSING_PARAM;
    }
    /* The operator's own power setting, once the controller has it: no
     * switch-on is owed any more. */
    const bool operator_power = strcasecmp(item->name, "boiler-enable") == 0;
    if (skipped_as_unchanged(param, item, true)) {
        log_message(LOG_INFO, "%s: Parameter value for '%s' unchanged. Skipping write.", func,
                    item->name);
        return DEVICE_OK;
    }
    uint32_t reg = param->register_address;
    int range = slow_range_of(dev, reg);
    int table = rule_table_of(range);
    /* The limit rules are read from the table's registers. The power word,
     * whose register has no rule, goes out even when they cannot be read. */
    if (table >= 0 && !operator_power &&
        !confirm_span(dev, table_first(dev, table), dev->slow_ranges[table].last + 1))
        return DEVICE_ERR_BIC;
    uint16_t previous = 0;
    bool had_previous = table >= 0 && bic_read_register(dev->bic, reg, &previous) == BIC_OK;
    const bic938_state_t before = *state;
    const std::vector<uint16_t> image =
        table >= 0 ? cached_image(dev, table) : std::vector<uint16_t>();
    const unsigned long unsure = bic_unsure_writes();
    if (table >= 0) {
        device_error_t kept = keep_intent(dev, table);
        if (kept != DEVICE_OK) return kept;
    }
    device_error_t err = device_write_item(func, item, dev, true);
    if (err == DEVICE_OK && operator_power) state->owed_on = false;
    if (table < 0) return err;
    if (err != DEVICE_OK) {
        if (bic_unsure_writes() == unsure && cached_image(dev, table) == image) {
            state->intent_tables = before.intent_tables;
            state->intent_phase = before.intent_phase;
            state->off_spent = before.off_spent;
            state->off_spent_logged = before.off_spent_logged;
            if (!before.intent_saved && state->intent_saved) {
                device_clear_intent(dev, LS_INTENT_938_TABLES);
                state->intent_saved = false;
            } else if (state->intent_saved && (state->intent_tables != before.intent_tables ||
                                               state->intent_phase != before.intent_phase)) {
                save_intent(dev);
            }
        } else {
            state->own_tables |= 1u << table;
        }
        return err;
    }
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
        /* The refused value must not reach a later table rewrite, nor is
         * the table in change for it. */
        if (had_previous && bic_write_register_normal(dev->bic, reg, previous) != BIC_OK)
            log_message(LOG_ERR, "%s: Could not restore register 0x%04X", func, (unsigned)reg);
        state->intent_tables = before.intent_tables;
        state->intent_phase = before.intent_phase;
        state->off_spent = before.off_spent;
        state->off_spent_logged = before.off_spent_logged;
        param_load(param, dev);
        device_set_param_error(dev, PARAM_ERR_OUT_OF_RANGE);
        return DEVICE_ERR_PARAM;
    }
    state->own_tables |= 1u << table;
    return DEVICE_OK;
}

/* After the items: the tables in change rewritten with their checksums,
 * the boiler back on if switched off. A table of this write's own that no
 * table write can carry makes the write fail. */
device_error_t write_changed_tables(param_value_model_t **set, device_t *dev) {
    (void)set;
    bic938_state_t *state = bic938_state(dev);
    state->finish_tried = true;
    tables_left_t left;
    device_error_t result = rewrite_tables(dev, false, &left);
    if (result == DEVICE_OK && (left.unfit & state->own_tables) != 0) {
        device_set_param_error(dev, PARAM_ERR_OUT_OF_RANGE);
        result = DEVICE_ERR_PARAM;
    }
    device_error_t power = restore_power(dev, write_name, "this write");
    return result != DEVICE_OK ? result : power;
}

/* Last, whatever the outcome. A write whose own items changed a
 * checksummed table and that ended before its after-write step (an item
 * failed) finishes the tables from what the controller holds now. The
 * intent goes once the tables are done and the boiler is as found;
 * otherwise its row stays with what is left, for the resume, and when this
 * write switched the boiler off for tables it left undone, that was the
 * intent's boiler-off for this run. */
void end_write(param_value_model_t **set, device_t *dev, device_error_t result) {
    (void)set;
    bic938_state_t *state = bic938_state(dev);
    if (state->intent_saved) {
        if (result != DEVICE_OK && !state->finish_tried &&
            (state->own_tables & crc_table_bits) != 0 && (tables_open(state) || state->owed_on)) {
            log_message(LOG_NOTICE, "%s: Finishing the tables in change (0x%X) after a failure",
                        write_name, (unsigned)state->intent_tables);
            tables_left_t left;
            device_error_t err = rewrite_tables(dev, true, &left);
            device_error_t power = restore_power(dev, write_name, "this write");
            if (err == DEVICE_OK) err = power;
            if (err != DEVICE_OK)
                log_message(LOG_ERR, "%s: Could not finish the tables in change: %d", write_name,
                            (int)err);
        }
        bool done = !tables_open(state) && !state->owed_on;
        if (done) {
            device_clear_intent(dev, LS_INTENT_938_TABLES);
            state->off_spent = false;
            state->off_spent_logged = false;
        } else {
            if (state->off_sent && tables_open(state)) state->off_spent = true;
            log_message(LOG_WARNING, "%s: Keeping intent '%s' (tables 0x%X, boiler %s)", write_name,
                        LS_INTENT_938_TABLES, (unsigned)state->intent_tables,
                        state->owed_on ? "owed a switch-on" : "as found");
            save_intent(dev);
        }
    }
    state->intent_tables = 0;
    state->owed_on = false;
    state->intent_phase = 0;
    state->intent_saved = false;
    state->own_tables = 0;
    state->off_sent = false;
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
    state->intent_tables = intent->tables;
    state->owed_on = intent->boiler_off;
    state->intent_phase = intent->phase;
    state->intent_saved = true;
    state->own_tables = 0;
    state->off_sent = false;
    device_error_t err = DEVICE_OK;
    if (tables_open(state) && state->off_spent) {
        // This run switched the boiler off for these tables once already:
        // only the power is seen to.
        if (!state->off_spent_logged)
            log_message(LOG_WARNING,
                        "%s: The boiler was switched off for intent '%s' once in this run "
                        "already; its tables (0x%X) are left for the next start",
                        func, LS_INTENT_938_TABLES, (unsigned)state->intent_tables);
        state->off_spent_logged = true;
        err = DEVICE_ERR_BIC;
    } else if (tables_open(state)) {
        log_message(LOG_NOTICE,
                    "%s: Rewriting the tables of a write the last run left unfinished (0x%X)", func,
                    (unsigned)intent->tables);
        tables_left_t left;
        err = rewrite_tables(dev, true, &left);
        // A guarded table left because the boiler-off was spent stays for
        // the next start; one no table write can carry is given up (logged).
        if (err == DEVICE_OK && left.deferred != 0) err = DEVICE_ERR_BIC;
    }
    // Whatever became of the tables: the boiler switched off for them goes
    // back on.
    device_error_t power = restore_power(dev, func, "an unfinished write");
    if (err == DEVICE_OK) err = power;
    if (err == DEVICE_OK) {
        state->off_spent = false;
        state->off_spent_logged = false;
    } else if (state->off_sent && tables_open(state)) {
        // One boiler-off per intent and run: a later call does the power only.
        state->off_spent = true;
    }
    // What is left stays in the row for the next try.
    bool changed = state->intent_tables != intent->tables || state->owed_on != intent->boiler_off ||
                   state->intent_phase != intent->phase;
    if (err != DEVICE_OK && changed && save_intent(dev) != DEVICE_OK)
        log_message(LOG_ERR, "%s: Could not keep what is left of intent '%s'", func,
                    LS_INTENT_938_TABLES);
    state->intent_tables = 0;
    state->owed_on = false;
    state->intent_phase = 0;
    state->intent_saved = false;
    state->off_sent = false;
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
