/*
 * bic939.h - the BIC 939 controller family.
 *
 * The family the device layer tries first. It tells the boiler model from
 * the controller's Boiler ID (and, for two models, a status bit), builds
 * the device with that model's parameter list, lockout and block texts,
 * range tables, snapshot names and commands, and supplies the hooks: the
 * write hook (boiler off, wait until the controller accepts settings,
 * write, program, boiler on again), its write-order fix-up, the date hooks
 * and the event serialiser. Construction runs on the main thread at
 * start-up; the write hook runs on a REST connection thread and holds the
 * device mutex for the whole write.
 */
#ifndef KEST_FAMILIES_BIC939_H
#define KEST_FAMILIES_BIC939_H

#include <stdbool.h>
#include <stdint.h>

#include "bic.h"
#include "device.h"
#include "encoders.h"
#include "param.h"
#include "set_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BIC939_MODEL_COUNT 11
#define BIC939_FAST_RANGE_COUNT 7
#define BIC939_SLOW_RANGE_COUNT 53
#define BIC939_COMMAND_COUNT 18
#define BIC939_SNAPSHOT_PARAM_COUNT 44

/* Names by model number 1..11 (index 0 unused). */
extern const char *const bic939_model_names[BIC939_MODEL_COUNT + 1];
/* "Unknown model" outside 1..11. */
const char *bic939_model_name(int model);

extern const address_range_t bic939_fast_ranges[BIC939_FAST_RANGE_COUNT];
extern const address_range_t bic939_slow_ranges[BIC939_SLOW_RANGE_COUNT];
extern const char *bic939_snapshot_params[BIC939_SNAPSHOT_PARAM_COUNT];
extern const char *const bic939_no_program_params[];
extern const char *const bic939_freeze_protection_params[4];

/* A new device for the device layer to complete, or NULL when the
 * controller is not a 939 or the device cannot be built. */
device_t *try_create_939_device(bic_t *bic);

/* Model 1..11, or 0 when the controller is not a recognised 939. */
int identify_939_boiler_model(bic_t *bic);
/* Model of a Boiler ID by the first matching pattern, or 0. */
int match_939_boiler_id(const char *boiler_id);

device_error_t bic939_write_params(param_value_model_t **set_list, device_t *dev);
device_error_t bic939_fix_param_order(param_value_model_t **set_list, device_t *dev);
device_error_t toggle_boiler_power(device_t *dev, bool on);

device_error_t bic939_get_date(device_t *dev, iso_string *out_date);
device_error_t bic939_set_date(device_t *dev, const char *date);
device_error_t bic939_serialize_event_data(device_t *dev, event_t *event);
const char *bic939_event_block_reason_text(int code);

device_error_t bic939_set_block_codes(device_t *dev);
device_error_t bic939_set_error_codes(device_t *dev);
device_error_t bic939_set_tarnel_df_error_codes(device_t *dev);
device_error_t bic939_set_tarnel_df_ebbrin_error_codes(device_t *dev);
device_error_t bic939_set_tarnel_sf_error_codes(device_t *dev);
device_error_t bic939_set_brannic_error_codes(device_t *dev);
device_error_t bic939_set_morvath_error_codes(device_t *dev);

device_error_t bic939_handle_clear_error_history_cmd(device_t *dev, const device_command_t *command,
                                                     json_t *params);

param_error_t encode_939_bms_mode(const param_t *param, param_value_t value, uint16_t *out);
param_error_t encode_939_sh_controlling_sensor(const param_t *param, param_value_t value,
                                               uint16_t *out);
param_error_t encode_939_hw_system_pump_mode(const param_t *param, param_value_t value,
                                             uint16_t *out);
param_error_t encode_939_system_pump_mode(const param_t *param, param_value_t value, uint16_t *out);
param_error_t encode_939_boiler_pump_mode(const param_t *param, param_value_t value, uint16_t *out);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC939_H */
