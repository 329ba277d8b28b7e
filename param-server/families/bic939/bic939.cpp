/*
 * bic939.cpp - the BIC 939 family: identification, construction, the
 * range, snapshot and command tables, the batch-push encoders, the date
 * hooks and the event serialiser (see bic939.h). The write hook is in
 * bic939_write.cpp, the lockout and block texts in bic939_errors.cpp.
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

namespace {

constexpr uint32_t id_first = 0x0000;
constexpr uint32_t id_last = 0x0010;
constexpr uint32_t id_text_register = 1;
constexpr uint32_t id_text_bytes = 32;
constexpr uint32_t status_bytes_register = 0x100C;
constexpr uint16_t water_heater_clear_bit = 1u << 15;
constexpr int slow_ranges_common = 49;
constexpr int commands_common = 17;

bool has_flue_history(int model) { return model == 8 || model == 10 || model == 11; }

typedef device_error_t (*error_set_builder_t)(device_t *dev);

error_set_builder_t lockout_set_of(int model) {
    switch (model) {
        case 1:
        case 2:
            return bic939_set_tarnel_df_error_codes;
        case 3:
            return bic939_set_tarnel_df_ebbrin_error_codes;
        case 4:
        case 7:
            return bic939_set_tarnel_sf_error_codes;
        case 8:
        case 10:
            return bic939_set_brannic_error_codes;
        case 11:
            return bic939_set_morvath_error_codes;
        default:
            return bic939_set_error_codes;
    }
}

device_command_t commands[BIC939_COMMAND_COUNT];

/* The command rows, with the guard words from the product data. */
void fill_commands(void) {
    auto guard = [](bic939_word_role_t role) { return (uint32_t)bic939_word(role)->value; };
    const device_command_t rows[BIC939_COMMAND_COUNT] = {
        {"reset-lockout", 0x4021, guard(BIC939_WORD_RESET_LOCKOUT), 3000,
         handle_write_register_cmd},
        {"clear-counters", 0x4022, guard(BIC939_WORD_CLEAR_COUNTERS), 0, handle_write_register_cmd},
        {"clear-error-history", 0x4023, guard(BIC939_WORD_CLEAR_ERROR_HISTORY), 0,
         bic939_handle_clear_error_history_cmd},
        {"clear-block-history", 0x4024, guard(BIC939_WORD_CLEAR_BLOCK_HISTORY), 0,
         handle_write_register_cmd},
        {"clear-service-notification", 0x4025, guard(BIC939_WORD_CLEAR_SERVICE_NOTIFICATION), 0,
         handle_write_register_cmd},
        {"service-mode-start", 0x4000, 0x0001, 0, handle_write_register_cmd},
        {"service-mode-stop", 0x4000, 0x0000, 0, handle_write_register_cmd},
        {"service-mode-increase-demand", 0x4000, 0x0009, 0, handle_write_register_cmd},
        {"service-mode-decrease-demand", 0x4000, 0x0011, 0, handle_write_register_cmd},
        {"service-mode-set-valve-1-high", 0x4000, 0x0201, 0, handle_write_register_cmd},
        {"service-mode-set-valve-1-low", 0x4000, 0x0401, 0, handle_write_register_cmd},
        {"service-mode-set-valve-2-high", 0x4000, 0x0801, 0, handle_write_register_cmd},
        {"service-mode-set-valve-2-low", 0x4000, 0x1001, 0, handle_write_register_cmd},
        {"service-mode-max-demand", 0x4000, 0x0021, 0, handle_write_register_cmd},
        {"service-mode-min-demand", 0x4000, 0x0041, 0, handle_write_register_cmd},
        {"service-mode-large-increase-demand", 0x4000, 0x0081, 0, handle_write_register_cmd},
        {"service-mode-large-decrease-demand", 0x4000, 0x0101, 0, handle_write_register_cmd},
        {"clear-flue-gradient", 0x4026, guard(BIC939_WORD_CLEAR_FLUE_GRADIENT), 0,
         handle_write_register_cmd},
    };
    for (int i = 0; i < BIC939_COMMAND_COUNT; i++) commands[i] = rows[i];
}

/* Batch-push code tables (they differ from the register codes). */
const string_lookup_t push_bms_mode[] = {{0, "Setpoint"}, {1, "Power"}};
const string_lookup_t push_sh_controlling_sensor[] = {{0, "outlet"}, {1, "inlet"}};
const string_lookup_t push_hw_system_pump_mode[] = {
    {0, "Always On"}, {1, "Normal"}, {2, "Always Off"}};
const string_lookup_t push_system_pump_mode[] = {{0, "Always On"},
                                                 {1, "On Demand"},
                                                 {2, "Always Off"},
                                                 {3, "Always On Variable"},
                                                 {4, "On Demand Variable"}};
const string_lookup_t push_boiler_pump_mode[] = {
    {0, "Off"}, {1, "On No Changes"}, {2, "Variable No Changes"}};

template <size_t N>
param_error_t push_lookup(const param_t *param, param_value_t value, uint16_t *out,
                          const string_lookup_t (&table)[N]) {
    return encode_custom_string_lookup(param, value, table, N, out);
}

}  // namespace

param_t *bic939_find_param(device_t *dev, const char *name, const char *func) {
    param_t *param = param_list_find(dev->params, name);
    if (param == NULL) log_message(LOG_ERR, "%s: Could not find %s parameter", func, name);
    return param;
}

device_error_t bic939_param_result(device_t *dev, param_error_t err) {
    if (err == PARAM_ERR_NONE) return DEVICE_OK;
    device_set_param_error(dev, err);
    return DEVICE_ERR_PARAM;
}

extern "C" {

const char *const bic939_model_names[BIC939_MODEL_COUNT + 1] = {
    NULL,
    "Tarnel DF",
    "Tarnel DF B2",
    "Tarnel DF Ebbrin",
    "Tarnel SF China",
    "Tarnel SF Rev A",
    "Tarnel SF Rev K",
    "Tarnel SF",
    "Brannic",
    "Brannic D2",
    "Brannic WH",
    "Morvath",
};

const char *bic939_model_name(int model) {
    return (model >= 1 && model <= BIC939_MODEL_COUNT) ? bic939_model_names[model]
                                                       : "Unknown model";
}

const address_range_t bic939_fast_ranges[BIC939_FAST_RANGE_COUNT] = {
    {0x1000, 0x1013, 0}, {0x1014, 0x1027, 0}, {0x1028, 0x103B, 0}, {0x103C, 0x104F, 0},
    {0x1050, 0x1063, 0}, {0x1064, 0x1077, 0}, {0x1078, 0x1081, 0},
};

/* Row 0 the Boiler ID; 1-20 the history slots (three registers each);
 * 21-35 the counters and 36-44 the installer texts (two each); 45-48 the
 * settings; 49-52 (three models only) the flue-gradient block. */
const address_range_t bic939_slow_ranges[BIC939_SLOW_RANGE_COUNT] = {
    {0x0000, 0x0010, 0}, {0x1100, 0x1102, 0}, {0x1103, 0x1105, 0}, {0x1106, 0x1108, 0},
    {0x1109, 0x110B, 0}, {0x110C, 0x110E, 0}, {0x110F, 0x1111, 0}, {0x1112, 0x1114, 0},
    {0x1115, 0x1117, 0}, {0x1118, 0x111A, 0}, {0x111B, 0x111D, 0}, {0x111E, 0x1120, 0},
    {0x1121, 0x1123, 0}, {0x1124, 0x1126, 0}, {0x1127, 0x1129, 0}, {0x112A, 0x112C, 0},
    {0x112D, 0x112F, 0}, {0x1130, 0x1132, 0}, {0x1133, 0x1135, 0}, {0x1136, 0x1138, 0},
    {0x1139, 0x113B, 0}, {0x1150, 0x1151, 0}, {0x1152, 0x1153, 0}, {0x1154, 0x1155, 0},
    {0x1156, 0x1157, 0}, {0x1158, 0x1159, 0}, {0x115A, 0x115B, 0}, {0x115C, 0x115D, 0},
    {0x115E, 0x115F, 0}, {0x1160, 0x1161, 0}, {0x1162, 0x1163, 0}, {0x1164, 0x1165, 0},
    {0x1166, 0x1167, 0}, {0x1168, 0x1169, 0}, {0x116A, 0x116B, 0}, {0x116C, 0x116D, 0},
    {0x1200, 0x1201, 0}, {0x1202, 0x1203, 0}, {0x1204, 0x1205, 0}, {0x1206, 0x1207, 0},
    {0x1208, 0x1209, 0}, {0x120A, 0x120B, 0}, {0x120C, 0x120D, 0}, {0x120E, 0x120F, 0},
    {0x1210, 0x1211, 0}, {0x4201, 0x4214, 0}, {0x4215, 0x4228, 0}, {0x4229, 0x423C, 0},
    {0x423D, 0x424A, 0}, {0x1148, 0x1149, 0}, {0x114A, 0x114B, 0}, {0x114C, 0x114D, 0},
    {0x114E, 0x114F, 0},
};

const char *bic939_snapshot_params[BIC939_SNAPSHOT_PARAM_COUNT] = {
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

int match_939_boiler_id(const char *boiler_id) {
    if (boiler_id == NULL) return 0;
    for (size_t i = 0; i < bic939_id_row_count; i++) {
        if (regex_matches(boiler_id, bic939_id_rows[i].pattern) == 1)
            return bic939_id_rows[i].model;
    }
    return 0;
}

int identify_939_boiler_model(bic_t *bic) {
    if (bic_load_range_normal(bic, id_first, id_last) != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error while fetching boiler ID, probably not a 939 boiler",
                    __func__);
        return 0;
    }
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
    if (model == 8 || model == 9) {
        uint16_t status = 0;
        if (bic_load_range_normal(bic, status_bytes_register, status_bytes_register) != BIC_OK) {
            log_message(LOG_INFO, "%s: Could not load status byte register from BIC", __func__);
            free(id);
            return 0;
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

device_t *try_create_939_device(bic_t *bic) {
    int model = identify_939_boiler_model(bic);
    if (model == 0) {
        log_message(LOG_INFO, "%s: Doesn't appear to be a BIC 939 boiler", __func__);
        return NULL;
    }
    device_t *dev = static_cast<device_t *>(calloc(1, sizeof(device_t)));
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate new device object", __func__);
        return NULL;
    }
    dev->mutex = PTHREAD_MUTEX_INITIALIZER;
    dev->model_name = bic939_model_name(model);
    dev->params = param_list_init();
    param_error_t perr = create_939_model_param_list(model, &dev->params);
    if (perr != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not create 939 parameter list: %s", __func__,
                    param_error_string(perr));
        device_release_record(dev);
        return NULL;
    }
    if (lockout_set_of(model)(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not set 939 error codes", __func__);
        device_release_record(dev);
        return NULL;
    }
    if (bic939_set_block_codes(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not set 939 block codes", __func__);
        device_release_record(dev);
        return NULL;
    }
    fill_commands();
    bool flue = has_flue_history(model);
    dev->device_family = "BIC 939";
    dev->fast_range_count = BIC939_FAST_RANGE_COUNT;
    dev->fast_ranges = const_cast<address_range_t *>(bic939_fast_ranges);
    dev->slow_range_count = flue ? BIC939_SLOW_RANGE_COUNT : slow_ranges_common;
    dev->slow_ranges = const_cast<address_range_t *>(bic939_slow_ranges);
    dev->write_params = bic939_write_params;
    dev->get_date = bic939_get_date;
    dev->set_date = bic939_set_date;
    dev->get_events_since_event = get_events_since_event;
    dev->serialize_event_data = bic939_serialize_event_data;
    dev->deserialize_event_data = deserialize_event_data;
    dev->snapshot_params = bic939_snapshot_params;
    dev->snapshot_param_count = BIC939_SNAPSHOT_PARAM_COUNT;
    dev->snapshot_period_s = 1;
    dev->snapshot_window_s = 180;
    dev->event_snapshot_count = 10;
    dev->commands = commands;
    dev->command_count = flue ? BIC939_COMMAND_COUNT : commands_common;
    return dev;
}

device_error_t bic939_get_date(device_t *dev, iso_string *out_date) {
    return family_dates_get_boiler_date(dev, out_date, __func__);
}

device_error_t bic939_set_date(device_t *dev, const char *date) {
    return family_dates_set_boiler_date(dev, date, __func__);
}

device_error_t bic939_serialize_event_data(device_t *dev, event_t *event) {
    if (event == NULL) {
        log_message(LOG_ERR, "%s: event is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (event->data == NULL) {
        log_message(LOG_ERR, "%s: event_data is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    free(event->event_data_serialized);
    event->event_data_serialized = NULL;
    int type = (int)event->data->event_type;
    int code = event->data->code;
    const char *type_name = type == 1 ? "error" : "block";
    char *message = NULL;
    const char *reason = NULL;
    if (type == 1) {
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
    free(message);
    free(unknown);
    if (event->event_data_serialized == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate serialized event data string", __func__);
        return DEVICE_ERR_NO_MEMORY;
    }
    return DEVICE_OK;
}

device_error_t bic939_handle_clear_error_history_cmd(device_t *dev, const device_command_t *command,
                                                     json_t *params) {
    device_error_t err = handle_clear_error_history_cmd(dev, command, params);
    if (err != DEVICE_OK) return err;
    return handle_write_register_cmd(dev, command, params);
}

param_error_t encode_939_bms_mode(const param_t *param, param_value_t value, uint16_t *out) {
    return push_lookup(param, value, out, push_bms_mode);
}

param_error_t encode_939_sh_controlling_sensor(const param_t *param, param_value_t value,
                                               uint16_t *out) {
    return push_lookup(param, value, out, push_sh_controlling_sensor);
}

param_error_t encode_939_hw_system_pump_mode(const param_t *param, param_value_t value,
                                             uint16_t *out) {
    return push_lookup(param, value, out, push_hw_system_pump_mode);
}

param_error_t encode_939_system_pump_mode(const param_t *param, param_value_t value,
                                          uint16_t *out) {
    return push_lookup(param, value, out, push_system_pump_mode);
}

param_error_t encode_939_boiler_pump_mode(const param_t *param, param_value_t value,
                                          uint16_t *out) {
    return push_lookup(param, value, out, push_boiler_pump_mode);
}

}  // extern "C"
