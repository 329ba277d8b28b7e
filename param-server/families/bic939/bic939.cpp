/*
 * bic939.cpp - the BIC 939 family: its descriptor with the model rows,
 * identification, the snapshot table, the date
 * hooks and the event serialiser (see bic939.h). The write rules are in
 * bic939_write.cpp, the lockout and block texts in bic939_errors.cpp, the
 * range and command tables in bic939_tables_gen.cpp (from
 * data/bic939_tables.tsv).
 */
#include "bic939.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "bic939_params.h"
#include "bic939_private.h"
#include "bic939_product.h"
#include "device_commands.h"
#include "events.h"
#include "family_dates.h"
#include "family_registers.h"

namespace {

// The identification load covers registers 0x0000 to 0x0010. The 32-byte ID text starts at
// register 1 and takes 16 registers, so it ends exactly on id_last; a longer text would need a
// larger id_last as well.
constexpr uint32_t id_first = 0x0000;
constexpr uint32_t id_last = 0x0010;
constexpr uint32_t id_text_register = 1;
constexpr uint32_t id_text_bytes = 32;
constexpr uint32_t status_bytes_register = 0x100C;
// The sense is inverted: a clear bit in the status word marks a water heater, a set bit means it
// is not one.
constexpr uint16_t water_heater_clear_bit = 1u << 15;
/* A model row: the models with flue history (Brannic, Brannic WH, Morvath)
 * also read the flue-gradient block and take its clear command. */
constexpr device_family_model_t model(const char *name, device_error_t (*texts)(device_t *),
                                      bool flue) {
    // The fields are positional, so their order must follow device_family_model_t. Models with and
    // without flue history share the same tables and differ just in the counts, so the flue rows
    // of the slow ranges and commands must stay at the end, behind the common ones.
    return {name,
            bic939_fast_ranges,
            BIC939_FAST_RANGE_COUNT,
            bic939_slow_ranges,
            flue ? BIC939_SLOW_RANGE_COUNT : BIC939_COMMON_SLOW_RANGE_COUNT,
            bic939_commands,
            flue ? BIC939_COMMAND_COUNT : BIC939_COMMON_COMMAND_COUNT,
            bic939_snapshot_params,
            BIC939_SNAPSHOT_PARAM_COUNT,
            texts};
}

/* By model number 1..11. */
const device_family_model_t models[BIC939_MODEL_COUNT] = {
    model("Tarnel DF", bic939_set_tarnel_df_error_codes, false),
    model("Tarnel DF B2", bic939_set_tarnel_df_error_codes, false),
    model("Tarnel DF Ebbrin", bic939_set_tarnel_df_ebbrin_error_codes, false),
    model("Tarnel SF China", bic939_set_tarnel_sf_error_codes, false),
    model("Tarnel SF Rev A", bic939_set_error_codes, false),
    model("Tarnel SF Rev K", bic939_set_error_codes, false),
    model("Tarnel SF", bic939_set_tarnel_sf_error_codes, false),
    model("Brannic", bic939_set_brannic_error_codes, true),
    model("Brannic D2", bic939_set_error_codes, false),
    model("Brannic WH", bic939_set_brannic_error_codes, true),
    model("Morvath", bic939_set_morvath_error_codes, true),
};

// Passes on the three-way result of identify_939_boiler_model: a model number, 0 for a boiler of
// another kind, or DEVICE_IDENTIFY_UNSURE when the bus gave no usable answer. It adds log lines
// and leaves the value as it is.
int identify(device_t *dev, const char *func) {
    int model = identify_939_boiler_model(dev->bic);
    if (model == 0) log_message(LOG_INFO, "%s: Doesn't appear to be a BIC 939 boiler", func);
    if (model == DEVICE_IDENTIFY_UNSURE)
        log_message(LOG_WARNING, "%s: No answer to the identification; may be a BIC 939 boiler",
                    func);
    return model;
}

}  // namespace

// Returns a pointer into the device's own list, or NULL after logging the missing name under the
// caller's func. Callers must test for NULL and must not free the result.
param_t *bic939_find_param(device_t *dev, const char *name, const char *func) {
    param_t *param = param_list_find(dev->params, name);
    if (param == NULL) log_message(LOG_ERR, "%s: Could not find %s parameter", func, name);
    return param;
}

// Folds a parameter error into a device error: the detail is kept on the device by
// device_set_param_error, and the caller sees just DEVICE_ERR_PARAM.
device_error_t bic939_param_result(device_t *dev, param_error_t err) {
    if (err == PARAM_ERR_NONE) return DEVICE_OK;
    device_set_param_error(dev, err);
    return DEVICE_ERR_PARAM;
}

extern "C" {

// Model numbers start at 1 and the table at 0, hence the -1. Numbers outside
// 1..BIC939_MODEL_COUNT, including the 0 of a failed identification, get a fixed text instead of
// an index outside the table.
const char *bic939_model_name(int model) {
    return (model >= 1 && model <= BIC939_MODEL_COUNT) ? models[model - 1].name : "Unknown model";
}

// The array size comes from the constant, not from the list. A name too many fails to compile, but
// a name too few leaves a NULL entry at the end without a compile error, so change both together.
const char *const bic939_snapshot_params[BIC939_SNAPSHOT_PARAM_COUNT] = {
    "outdoor-temperature",
    "system-supply-temperature",
    "hw-temperature",
    "active-setpoint",
    "inlet-temperature",
    "delta-temperature",
    "outlet-temperature",
    "hw-boiler-setpoint",
    "flue-temperature",
    "premix-temperature-1",
    "actual-setpoint",
    "bms-input-voltage",
    "system-pump-input-voltage",
    "boiler-pump-output-voltage",
    "flame-current-1",
    "flame-current-2",
    "pilot-flame-current",
    "cascade-leader-power",
    "modulation-master",
    "percent-power-over-75",
    "percent-power-over-50",
    "percent-power-over-25",
    "percent-power-under-25",
    "ignition-attempt-count-total",
    "ignition-success-count-total",
    "event-count",
    "fan-speed-1",
    "fan-target-speed-1",
    "premix-temperature-2",
    "fan-speed-2",
    "fan-target-speed-2",
    "gas-pressure-switch",
    "flow-switch",
    "louver-relay-switch",
    "louver-proving-switch",
    "air-pressure-switch",
    "blocked-drain-switch",
    "system-pump-status",
    "boiler-pump-status",
    "hw-pump-status",
    "pilot-valve-switch",
    "flue-damper-proving-switch",
    "gas-valve-1",
    "gas-valve-2",
};

// The hooks through which the shared code reaches this family. The initialisers must stay in the
// order in which device_family_t declares its fields. Hooks set to NULL, together with state_size
// 0, mean that the family supplies no such step and asks for no state of its own.
const device_family_t bic939_family = {
    .name = "BIC 939",
    .short_name = "939",
    .identify = identify,
    .models = models,
    .model_count = BIC939_MODEL_COUNT,
    .create_params = create_939_model_param_list,
    .set_block_texts = bic939_set_block_codes,
    .snapshot_period_s = 1,
    .snapshot_window_s = 180,
    .event_snapshot_count = 10,
    .lockout_code_history_range = NULL,
    .date_history_range = NULL,
    .state_size = 0,
    .init_state = NULL,
    .write = &bic939_write_rules,
    .get_date = bic939_get_date,
    .set_date = bic939_set_date,
    .get_events_since_event = get_events_since_event,
    .serialize_event_data = bic939_serialize_event_data,
    .deserialize_event_data = deserialize_event_data,
    .post_first_load = NULL,
    .blocks_service_mode = NULL,
    .shutdown = NULL,
    .check_at_start = NULL,
    .resume_intent = bic939_resume_intent,
};

// Rows are tried in table order and the first match wins, so where two patterns overlap the
// narrower one must stand first. Just a result of 1 counts as a match. Returns 0 for a NULL ID or
// when no row fits.
int match_939_boiler_id(const char *boiler_id) {
    if (boiler_id == NULL) return 0;
    for (size_t i = 0; i < bic939_id_row_count; i++) {
        if (regex_matches(boiler_id, bic939_id_rows[i].pattern) == 1)
            return bic939_id_rows[i].model;
    }
    return 0;
}

// Loads the ID registers from the bus, takes the text from the cache, matches it, and for two
// models also reads a status bit. A failed bus load goes through family_identify_failed_read,
// because silence on the line does not prove another boiler; an answer that does not fit returns
// 0.
int identify_939_boiler_model(bic_t *bic) {
    bic_error_t err = bic_load_range_normal(bic, id_first, id_last);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error while fetching boiler ID, probably not a 939 boiler",
                    __func__);
        return family_identify_failed_read(bic, err);
    }
    // bic_read_string hands over an allocated string, so the exits below that follow a successful
    // read free it first.
    char *id = NULL;
    if (bic_read_string(bic, id_text_register, id_text_bytes, BIC_STRING_ORDER_HIGH_FIRST, &id) !=
            BIC_OK ||
        id == NULL) {
        log_message(LOG_INFO, "%s: Could not get Boiler ID; doesn't appear to be a 939 boiler",
                    __func__);
        return 0;
    }
    int model = match_939_boiler_id(id);
    if (model == 0) {
        log_message(LOG_INFO, "%s: Boiler ID '%s' not recognized", __func__, id);
        free(id);
        return 0;
    }
    // For these two numbers the ID text does not settle the model; the status word does. With
    // status 0x7FFF bit 15 is clear and the model becomes 10, while 0x8000 keeps 8 or 9.
    if (model == 8 || model == 9) {
        uint16_t status = 0;
        err = bic_load_range_normal(bic, status_bytes_register, status_bytes_register);
        if (err != BIC_OK) {
            log_message(LOG_INFO, "%s: Could not load status byte register from BIC", __func__);
            free(id);
            return family_identify_failed_read(bic, err);
        }
        if (bic_read_register(bic, status_bytes_register, &status) != BIC_OK) {
            log_message(LOG_INFO, "%s: Could not get status bytes to check for Water Heater",
                        __func__);
            free(id);
            return 0;
        }
        if ((status & water_heater_clear_bit) == 0) {
            log_message(LOG_INFO, "%s: Model is a water heater", __func__);
            model = 10;
        } else {
            log_message(LOG_INFO, "%s: Model is not a water heater", __func__);
        }
    }
    log_message(LOG_INFO, "%s: Identified BIC 939 boiler model: %s (Boiler ID '%s')", __func__,
                bic939_model_name(model), id);
    free(id);
    return model;
}

device_error_t bic939_get_date(device_t *dev, iso_string *out_date) {
    return family_dates_get_boiler_date(dev, out_date, __func__);
}

device_error_t bic939_set_date(device_t *dev, const char *date) {
    return family_dates_set_boiler_date(dev, date, __func__);
}

// Rebuilds the event's JSON text from its type and code. Type 1 is written as "error" with the
// lockout text, other types as "block" with the block reason. A block code without a text, say
// 200, would give {"event_type":"block","code":200,"reason":"Unknown block"}.
device_error_t bic939_serialize_event_data(device_t *dev, event_t *event) {
    if (event == NULL) {
        log_message(LOG_ERR, "%s: event is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (event->data == NULL) {
        log_message(LOG_ERR, "%s: event_data is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    // The old text is released and the pointer cleared before the new one is built, so calling
    // this again does not leak and an allocation failure leaves NULL rather than a freed pointer.
    free(event->event_data_serialized);
    event->event_data_serialized = NULL;
    int type = (int)event->data->event_type;
    int code = event->data->code;
    const char *type_name = type == 1 ? "error" : "block";
    char *message = NULL;
    const char *reason = NULL;
    if (type == 1) {
        // The status is not looked at: a message still NULL takes the unknown-code path below. A
        // message found is owned here, unlike the block texts, which belong to a static table.
        device_get_error_message(dev, ERROR_TYPE_LOCKOUT, code, &message, NULL);
        reason = message;
    } else {
        reason = bic939_event_block_reason_text(code);
    }
    char *unknown = NULL;
    if (reason == NULL) {
        log_message(LOG_WARNING, "%s: Unrecognized %s code: %d", __func__, type_name, code);
        unknown = sprintf_alloc("Unknown %s", type_name);
        reason = unknown != NULL ? unknown : "";
    }
    event->event_data_serialized = sprintf_alloc(
        "{\"event_type\":\"%s\",\"code\":%d,\"reason\":\"%s\"}", type_name, code, reason);
    // reason may point into message or unknown, so both must live until the JSON text has been
    // formatted.
    free(message);
    free(unknown);
    if (event->event_data_serialized == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate serialized event data string", __func__);
        return DEVICE_ERR_NO_MEMORY;
    }
    return DEVICE_OK;
}

// Two steps in a fixed order: the error history is cleared first, and the command's register is
// written if that succeeded. A failure in the first step returns without touching the register.
device_error_t bic939_handle_clear_error_history_cmd(device_t *dev, const device_command_t *command,
                                                     json_t *params) {
    device_error_t err = handle_clear_error_history_cmd(dev, command, params);
    if (err != DEVICE_OK) return err;
    return handle_write_register_cmd(dev, command, params);
}

}  // extern "C"
