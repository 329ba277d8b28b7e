/*
 * bic95x.cpp - the 95x family: its descriptor, the personality key and its
 * parameters, the model group, the command handlers other than the
 * commissioning sequences, and the date hooks (see bic95x.h). The write
 * rules' checks are in bic95x_write.cpp, the lockout and block texts in
 * bic95x_errors.cpp, the history ranges and snapshot names in
 * bic95x_ranges.cpp, the range and command tables in bic95x_tables_gen.cpp
 * (from data/bic95x_tables.tsv).
 *
 * Personality key (low bytes of single registers):
 *
 *   28672        product model     28677-28678  size, high byte first
 *   28673        model variant     28679-28696  serial number text
 *   28674        type              28697-28700  serial date-code text
 *   28675        generation        28750-28751  schema version (x 256 + y)
 *   28676        branding
 */
#include "bic95x.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include "bic95x_commissioning.h"
#include "bic95x_lists.h"
#include "bic95x_product.h"
#include "device_commands.h"
#include "events.h"
#include "family_dates.h"
#include "family_pause.h"
#include "family_resettable.h"
#include "param_kinds.h"

namespace {

constexpr uint32_t schema_high = 28750;
constexpr uint32_t schema_low = 28751;
// Reading the version turns anything above this into 0, while add_95x_pk_params refuses it.
// Raising it also needs a new case in the switch there, because the default branch takes the v2
// tables.
constexpr uint16_t newest_schema = 2;
// Handed to the lookup parameters as the text for a register value their table does not list.
constexpr const char *unrecognized = "Unrecognized";

// Each indicator belongs to one reset register: 2203 to 2815 and 155 to 767.
// bic95x_cf_reset_lockout writes a reset only where the matching indicator is not zero.
constexpr uint32_t lockout_indicator = 2203;
constexpr uint32_t cf_lockout_indicator = 155;
constexpr uint32_t lockout_reset_register = 2815;
constexpr uint32_t cf_lockout_reset_register = 767;
constexpr unsigned reset_pause_ms = 3;
constexpr uint32_t o2_life_reset_register = 2572;
constexpr uint32_t o2_errors_reset_register = 2580;

// Product 4 is not listed here, so a key with schema 0 or 1 and that number reads as
// "Unrecognized" and ends up in the Tarnel group.
const string_lookup_t product_models_v0[] = {
    {0, "Illegal"}, {1, "Generic"}, {2, "Tarnel"}, {255, "Memory error"}};
const string_lookup_t product_models_v2[] = {{0, "Illegal"},  {1, "Generic"},
                                             {2, "Tarnel"},   {3, "Zandor"},
                                             {4, "Sorrelle"}, {255, "Memory error"}};
const string_lookup_t model_variants_v0[] = {{0, "Generic"}, {1, "Wrenfell"}, {2, "Yestrin"}};
// "Ulmar" here and "Sorrelle" in the product table are compared letter by letter in
// identify_95x_device_model; a new spelling here without one there would move such devices to the
// Tarnel group.
const string_lookup_t model_variants_v2[] = {{0, "Generic"},
                                             {1, "Wrenfell"},
                                             {2, "Yestrin"},
                                             {3, "Air Source Standard Climate"},
                                             {4, "Water Source Standard Climate"},
                                             {5, "Ulmar"}};
const string_lookup_t types[] = {{0, "Boiler"}, {1, "Direct WH"}, {2, "Pool Heater"}};
const string_lookup_t generations[] = {{0, "Lab Only"}, {1, "Field Test 1"}, {2, "Production 1"}};
// The values need not be consecutive: 1 to 6 have no row and show the unrecognized text.
const string_lookup_t brandings[] = {{0, "Kestova"}, {7, "Fenwold"}};

// A table with its length, so that tables of different sizes fit in one row type. It only points
// at the arrays, which are constants that last as long as the program.
struct lookup_ref {
    const string_lookup_t *rows;
    size_t count;
};

// Takes the length from the array type, so the count follows when rows are added; brandings gives
// 2. A plain pointer does not compile here.
template <size_t N>
lookup_ref ref(const string_lookup_t (&rows)[N]) {
    return {rows, N};
}

/* A key parameter: what to make, in list order. */
struct key_row {
    const char *name;
    // Selects the creating function in add_identity. The table is read only for lookup.
    enum { lookup, multi_int, serial, wide } kind;
    uint32_t first;
    // Used by multi_int and wide alone. The lookup and serial branches pass just the first
    // register, so changing the count of such a row changes nothing.
    uint32_t count;
    lookup_ref table;
};

/* The eight identity parameters of a schema (v0 and v1 share tables). */
param_error_t add_identity(param_list_t *list, lookup_ref models, lookup_ref variants) {
    // The blocks follow one another without a gap: 28677 + 2 = 28679 for the serial number and
    // 28679 + 18 = 28697 for the date code. Only the first two rows differ between schemas, which
    // is why their tables are arguments.
    const key_row rows[] = {
        {"pr-product-model", key_row::lookup, 28672, 1, models},
        {"pr-model-variant", key_row::lookup, 28673, 1, variants},
        {"pr-type", key_row::lookup, 28674, 1, ref(types)},
        {"pr-product-generation", key_row::lookup, 28675, 1, ref(generations)},
        {"pr-branding", key_row::lookup, 28676, 1, ref(brandings)},
        {"pr-size", key_row::multi_int, 28677, 2, {NULL, 0}},
        {"pr-serial-number", key_row::serial, 28679, 18, {NULL, 0}},
        {"pr-serial-number-date-code", key_row::wide, 28697, 4, {NULL, 0}},
    };
    for (const key_row &row : rows) {
        // Starts as null for each row, so a pointer already handed to the list cannot be used
        // again for the next one.
        param_t *param = NULL;
        param_error_t err = PARAM_ERR_NONE;
        switch (row.kind) {
            case key_row::lookup:
                err = create_string_lookup_bic_param(row.name, PARAM_MODE_R, row.first,
                                                     REGISTER_PART_LSB, row.table.rows,
                                                     row.table.count, unrecognized, &param);
                // Set by hand for the lookup kind only, and only after a successful creation,
                // since the pointer is not valid otherwise.
                if (err == PARAM_ERR_NONE) param->register_address = row.first;
                break;
            case key_row::multi_int:
                err = create_multi_register_int_bic_param(row.name, PARAM_MODE_R, NULL, row.first,
                                                          row.count, REGISTER_PART_LSB, &param);
                // Replaces the encoder chosen at creation, as add_95x_pk_params does for the
                // schema version, the other multi-register integer of the key.
                if (err == PARAM_ERR_NONE) param->encode = encode_direct;
                break;
            case key_row::serial:
                err = create_serial_number_bic_param(row.name, row.first, &param);
                break;
            case key_row::wide:
                err = create_wide_string_bic_param(row.name, PARAM_MODE_R, row.first, row.count,
                                                   &param);
                break;
        }
        // A failed creation drops the whole list, including the schema version added before this
        // call, and leaves an empty list that the caller can still use or free.
        if (err != PARAM_ERR_NONE) {
            param_list_free(list);
            *list = param_list_init();
            return err;
        }
        err = param_list_add(list, param);
        // The list takes ownership only when adding succeeds. After a failure the parameter still
        // belongs to this function and is freed here, while the entries added earlier stay in the
        // list.
        if (err != PARAM_ERR_NONE) {
            param_free(&param);
            return err;
        }
    }
    return PARAM_ERR_NONE;
}

device_error_t write_command_word(device_t *dev, uint32_t reg, const char *func) {
    // The word depends on the register it is meant for, so the register is an argument of the
    // lookup. Both reset registers, 2815 and 767, fit the 16-bit cast.
    uint16_t word = bic95x_word_value(BIC95X_WORD_LOCKOUT_RESET, (uint16_t)reg);
    if (bic_write_register_priority(dev->bic, reg, word, BIC_PRIORITY_HIGH) != BIC_OK) {
        log_message(LOG_WARNING,
                    "%s: Error resetting lockout message, could not write value %d to lockout  "
                    "reset address %.4X",
                    func, (int)word, reg);
        return DEVICE_ERR_BIC;
    }
    // The pause comes only after a successful write. In bic95x_cf_reset_lockout it therefore lies
    // between the first reset and whatever follows it.
    family_pause_ms(dev, reset_pause_ms);
    return DEVICE_OK;
}

// Both texts are format strings and get the function name, the register and the error code in that
// order, so they must hold %s, a hex conversion and %d in the same order.
struct pulse_texts {
    const char *prime;
    const char *complete;
};

/* 1 then 0 at priority 0, no pause between. */
device_error_t pulse_register(device_t *dev, uint32_t reg, const pulse_texts &texts,
                              const char *func) {
    // If the 1 cannot be written, the function returns before the 0 is tried. A failure of either
    // write gives the same error to the caller, and only the log text tells which one it was.
    bic_error_t err = bic_write_register_priority(dev->bic, reg, 1, BIC_PRIORITY_HIGH);
    if (err != BIC_OK) {
        log_message(LOG_ERR, texts.prime, func, reg, (int)err);
        return DEVICE_ERR_BIC;
    }
    err = bic_write_register_priority(dev->bic, reg, 0, BIC_PRIORITY_HIGH);
    if (err != BIC_OK) {
        log_message(LOG_ERR, texts.complete, func, reg, (int)err);
        return DEVICE_ERR_BIC;
    }
    return DEVICE_OK;
}

/* The model group from the personality key, which stays in the list. */
int identify(device_t *dev, const char *func) {
    uint16_t version = 0;
    // This call also loads the whole key, and the confirmed state of those registers is what the
    // failure branch below looks at.
    if (get_pk_schema_version_number(dev->bic, &version) != 0) {
        log_message(LOG_ERR,
                    "%s: Error reading personality key schema version, probably not a 95x device",
                    func);
        /* The key's read failed (it left the key unconfirmed) without an
         * exception answer: no answer of the controller's own. */
        if (!bic_registers_confirmed(dev->bic, BIC95X_KEY_FIRST,
                                     BIC95X_KEY_LAST - BIC95X_KEY_FIRST + 1) &&
            !bic_last_failure_refused(dev->bic)) {
            // Three outcomes are kept apart: a refusal by the controller means some other device
            // and gives NONE, silence gives UNSURE because a 95x may still be there, and a
            // readable key goes on to the model group.
            log_message(LOG_WARNING, "%s: No answer to the identification; may be a 95x device",
                        func);
            return DEVICE_IDENTIFY_UNSURE;
        }
        return BIC95X_GROUP_NONE;
    }
    log_message(LOG_INFO, "%s: 95x PK SCHEMA VERSION '%i'", func, (int)version);
    // The group is worked out from parameters in the device's list, so they have to be added
    // before identify_95x_device_model is called.
    param_error_t err = add_95x_pk_params(version, &dev->params);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not read 95x personality key: %s", func,
                    param_error_string(err));
        return BIC95X_GROUP_NONE;
    }
    bic95x_model_group_t group = identify_95x_device_model(dev);
    if (group == BIC95X_GROUP_NONE)
        log_message(LOG_INFO, "%s: Doesn't appear to be a 95x device", func);
    return group;
}

// Every group other than Sorrelle Ulmar gets the Tarnel list, so a third group would need its own
// branch here.
param_error_t create_params(int group, param_list_t *list) {
    return group == BIC95X_GROUP_SORRELLE_ULMAR ? create_95x_sorrelle_ulmar_param_list(list)
                                                : create_95x_tarnel_param_list(list);
}

// The model table holds a function that takes only the device, so this one and the next each fix
// the group for the shared bic95x_set_error_codes.
device_error_t tarnel_lockout_texts(device_t *dev) {
    return bic95x_set_error_codes(dev, BIC95X_GROUP_TARNEL);
}

device_error_t sorrelle_ulmar_lockout_texts(device_t *dev) {
    return bic95x_set_error_codes(dev, BIC95X_GROUP_SORRELLE_ULMAR);
}

/* By model group 1..2. */
const device_family_model_t models[] = {
    {"Tarnel Wrenfell", bic95x_fast_ranges, BIC95X_FAST_RANGE_COUNT, bic95x_slow_ranges,
     BIC95X_SLOW_RANGE_COUNT, bic95x_commands, BIC95X_COMMAND_COUNT, bic95x_tarnel_snapshot_params,
     BIC95X_TARNEL_SNAPSHOT_COUNT, tarnel_lockout_texts},
    {"Sorrelle Ulmar", bic95x_fast_ranges, BIC95X_FAST_RANGE_COUNT, bic95x_slow_ranges,
     BIC95X_SLOW_RANGE_COUNT, bic95x_commands, BIC95X_COMMAND_COUNT,
     bic95x_sorrelle_ulmar_snapshot_params, BIC95X_SORRELLE_ULMAR_SNAPSHOT_COUNT,
     sorrelle_ulmar_lockout_texts},
};

// Of the write steps this family supplies only the check of combinations and the ordering; the
// remaining hooks are empty.
const device_write_rules_t write_rules = {
    .log_name = "bic95x_write_params",
    .opening_line = NULL,
    .validate = bic95x_validate_param_combinations,
    .order = bic95x_fix_param_order,
    .before_write = NULL,
    .write_item = NULL,
    .deferred = NULL,
    .after_write = NULL,
    .end_write = NULL,
};

/* A lockout indicator from the cache; one the controller has not given yet
 * holds no state of the controller's and counts as a failed read. */
bool read_indicator(device_t *dev, uint32_t reg, uint16_t *indicator) {
    // A successful read alone does not prove that the value came from the controller, hence the
    // second test. The output may have been filled even when the result is false, so callers must
    // look at the result first.
    return bic_read_register(dev->bic, reg, indicator) == BIC_OK &&
           bic_registers_known(dev->bic, reg, 1);
}

}  // namespace

extern "C" {

// The model count must match the entries of models, and the group numbers must keep their order,
// because bic95x_model_name takes group - 1 as the index. The family keeps no state of its own, so
// the state size is 0 and there is no init function.
const device_family_t bic95x_family = {
    .name = "95x",
    .short_name = "95x",
    .identify = identify,
    .models = models,
    .model_count = 2,
    .create_params = create_params,
    .set_block_texts = bic95x_set_block_codes,
    .snapshot_period_s = 1,
    .snapshot_window_s = 180,
    .event_snapshot_count = 10,
    .lockout_code_history_range = &bic95x_lockout_code_history_range,
    .date_history_range = &bic95x_lockout_date_history_range,
    .state_size = 0,
    .init_state = NULL,
    .write = &write_rules,
    .get_date = bic95x_get_date,
    .set_date = bic95x_set_date,
    .get_events_since_event = get_events_since_event,
    .serialize_event_data = serialize_event_data,
    .deserialize_event_data = deserialize_event_data,
    .post_first_load = NULL,
    .blocks_service_mode = is_commissioning,
    .shutdown = bic95x_commissioning_end,
    .check_at_start = NULL,
    .resume_intent = bic95x_resume_intent,
};

// Read by the clear-counters handler, which looks up each name in the device's list. The names
// must match the parameter names exactly, and the count must match the entries, since a larger one
// would leave null pointers at the end.
const char *const bic95x_counter_params[BIC95X_COUNTER_COUNT] = {
    "hours-power-over-50",    "hours-power-below-50", "running-hours",          "power-hours",
    "ignition-attempt-count", "ignition-fail-count",  "ignition-success-count",
};

// Group 1 gives "Tarnel Wrenfell" and group 2 "Sorrelle Ulmar". The check comes before the index,
// so NONE and other numbers give NULL instead of reading outside the table.
const char *bic95x_model_name(bic95x_model_group_t group) {
    return group == BIC95X_GROUP_TARNEL || group == BIC95X_GROUP_SORRELLE_ULMAR
               ? models[group - 1].name
               : NULL;
}

// Returns 0 on success and 1 on failure, not a library error code, and leaves the output untouched
// on failure.
int get_pk_schema_version_number(bic_t *bic, uint16_t *out) {
    uint8_t high = 0, low = 0;
    // The range is loaded first and the two bytes are read only if that succeeded. Any of the
    // three failures ends the identification the same way.
    if (bic_load_range_normal(bic, BIC95X_KEY_FIRST, BIC95X_KEY_LAST) != BIC_OK ||
        bic_read_byte(bic, schema_high, REGISTER_PART_LSB, &high) != BIC_OK ||
        bic_read_byte(bic, schema_low, REGISTER_PART_LSB, &low) != BIC_OK) {
        log_message(LOG_ERR,
                    "%s: Could not load/read 95x Personality Key Register Schema Version Number",
                    __func__);
        return 1;
    }
    // High byte 0 and low byte 2 give version 2; high byte 1 and low byte 0 give 256, which is
    // above the newest schema and so becomes 0.
    uint16_t version = (uint16_t)(high * 256 + low);
    // An unknown version is not a failure: the device is still identified, but with the v0 tables.
    // The result is therefore always 0, 1 or 2, the range that add_95x_pk_params accepts.
    if (version > newest_schema) {
        log_message(LOG_ERR,
                    "%s: PK Register Schema Version '%i' is not recognized, defaulting to v0",
                    __func__, (int)version);
        version = 0;
    }
    *out = version;
    return 0;
}

param_error_t add_95x_pk_params_v0(param_list_t *list) {
    return add_identity(list, ref(product_models_v0), ref(model_variants_v0));
}

param_error_t add_95x_pk_params_v1(param_list_t *list) { return add_95x_pk_params_v0(list); }

// Only these tables contain both "Sorrelle" and "Ulmar", so a device can reach the Sorrelle Ulmar
// group only with schema 2.
param_error_t add_95x_pk_params_v2(param_list_t *list) {
    return add_identity(list, ref(product_models_v2), ref(model_variants_v2));
}

param_error_t add_95x_pk_params(uint16_t version, param_list_t *list) {
    // Checked before anything is created, so a refused version leaves the list as it was.
    if (list == NULL || version > newest_schema) return PARAM_ERR_INVALID_ARG;
    param_t *param = NULL;
    param_error_t err = create_multi_register_int_bic_param(
        "pr-pk-schema-version", PARAM_MODE_R, NULL, schema_high, 2, REGISTER_PART_LSB, &param);
    if (err != PARAM_ERR_NONE) {
        // Same rule as in add_identity: a failed creation empties the list, a failed add frees
        // only the new parameter.
        param_list_free(list);
        *list = param_list_init();
        return err;
    }
    param->encode = encode_direct;
    err = param_list_add(list, param);
    if (err != PARAM_ERR_NONE) {
        param_free(&param);
        return err;
    }
    switch (version) {
        case 0:
            return add_95x_pk_params_v0(list);
        case 1:
            return add_95x_pk_params_v1(list);
        // Only version 2 arrives here, as larger ones were refused at the top.
        default:
            return add_95x_pk_params_v2(list);
    }
}

// Decides by the displayed texts of two key parameters, not by register numbers, so it works on
// whatever tables the schema has selected. NONE means that one of the two was absent or could not
// be read.
bic95x_model_group_t identify_95x_device_model(device_t *dev) {
    const char *func = "identify_95x_device_model";
    // Both text pointers start as null, so the frees at the end are correct even when the loop
    // stops at the first entry.
    struct {
        const char *key;
        const char *absent;
        char *text;
    } ids[2] = {{"pr-product-model", "%s: Could not read 95x product model", NULL},
                {"pr-model-variant", "%s: Could not read 95x model variant", NULL}};
    bic95x_model_group_t group = BIC95X_GROUP_NONE;
    // By reference, because the text read here has to land in the array for the comparison and the
    // frees below.
    for (auto &id : ids) {
        param_t *param = param_list_find(dev->params, id.key);
        if (param == NULL) {
            log_message(LOG_ERR, id.absent, func);
            // C++ does not allow a jump past an initialised variable in the same scope, so new
            // variables for the code after this loop have to be declared above it, as group is.
            goto done;
        }
        if (param_load(param, dev) != PARAM_ERR_NONE ||
            param_read_string(param, &id.text) != PARAM_ERR_NONE) {
            log_message(LOG_ERR, "%s: Could not load value for parameter %s", func, id.key);
            goto done;
        }
    }
    // Tarnel is the default for every readable key, including Generic, Zandor and unrecognized
    // products.
    group = BIC95X_GROUP_TARNEL;
    // Both texts must match: Sorrelle with variant Wrenfell stays in the Tarnel group. The null
    // tests come first because strcmp must not be given a null pointer.
    if (ids[0].text != NULL && strcmp(ids[0].text, "Sorrelle") == 0 && ids[1].text != NULL &&
        strcmp(ids[1].text, "Ulmar") == 0)
        group = BIC95X_GROUP_SORRELLE_ULMAR;
done:
    free(ids[0].text);
    free(ids[1].text);
    return group;
}

device_error_t bic95x_handle_clear_counters_cmd(device_t *dev, const device_command_t *command,
                                                json_t *params) {
    (void)command;
    (void)params;
    const char *func = "bic95x_handle_clear_counters_cmd";
    device_error_t result = DEVICE_OK;
    for (const char *name : bic95x_counter_params) {
        param_t *param = param_list_find(dev->params, name);
        if (param == NULL) {
            log_message(LOG_WARNING, "%s: Could not find parameter '%s' to reset", func, name);
            // A counter missing from the list is logged and skipped, and does not turn the result
            // into an error.
            continue;
        }
        param_error_t err = reset_938_resettable_param(dev, param);
        if (err != PARAM_ERR_NONE) {
            log_message(LOG_WARNING, "%s: Error resetting parameter '%s' ", func, name);
            device_set_param_error(dev, err);
            // The loop goes on after a failure: if the third counter cannot be reset, the other
            // four are still tried and the command ends with DEVICE_ERR_PARAM.
            result = DEVICE_ERR_PARAM;
        }
    }
    return result;
}

// Handles the two lockouts one after the other, and a failure on the first ends the command before
// the second is looked at. With both indicators at zero nothing is written and the result is still
// OK.
device_error_t bic95x_cf_reset_lockout(device_t *dev, const device_command_t *command,
                                       json_t *params) {
    (void)command;
    (void)params;
    const char *func = "bic95x_cf_reset_lockout";
    uint16_t indicator = 0;
    if (!read_indicator(dev, lockout_indicator, &indicator)) return DEVICE_ERR_BIC;
    // The write happens only for a non-zero indicator, by the order of the two conditions. With 0
    // in the first and 7 in the second, only register 767 is written.
    if (indicator != 0 && write_command_word(dev, lockout_reset_register, func) != DEVICE_OK)
        return DEVICE_ERR_BIC;
    if (!read_indicator(dev, cf_lockout_indicator, &indicator)) return DEVICE_ERR_BIC;
    if (indicator != 0 && write_command_word(dev, cf_lockout_reset_register, func) != DEVICE_OK)
        return DEVICE_ERR_BIC;
    return DEVICE_OK;
}

device_error_t bic95x_handle_o2_sensor_life_reset(device_t *dev, const device_command_t *command,
                                                  json_t *params) {
    (void)command;
    (void)params;
    // Static, so the pair is set up once; pulse_register uses it only during the call. The first
    // text goes with the write of 1, the second with the write of 0.
    static const pulse_texts texts = {
        "%s: Failed to prime O2 sensor life reset register %.4X, err=%d",
        "%s: Failed to complete O2 sensor life reset at register %.4X, err=%d"};
    return pulse_register(dev, o2_life_reset_register, texts, __func__);
}

device_error_t bic95x_handle_o2_sensor_errors_reset(device_t *dev, const device_command_t *command,
                                                    json_t *params) {
    (void)command;
    (void)params;
    static const pulse_texts texts = {
        "%s: Failed to prime O2 sensor errors reset register %.4X, err=%d",
        "%s: Failed to complete O2 sensor errors reset at register %.4X, err=%d"};
    // The same pulse as for the sensor life, on register 2580 instead of 2572, so the two resets
    // can be given separately.
    return pulse_register(dev, o2_errors_reset_register, texts, __func__);
}

device_error_t bic95x_get_date(device_t *dev, iso_string *out_date) {
    // Passes its own name on, as the command handlers above do for their log lines, so the shared
    // code can tell which family function called it.
    return family_dates_get_boiler_date(dev, out_date, __func__);
}

device_error_t bic95x_set_date(device_t *dev, const char *date) {
    return family_dates_set_boiler_date(dev, date, __func__);
}

}  // extern "C"
