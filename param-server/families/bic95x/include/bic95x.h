/*
 * bic95x.h - the 95x controller family.
 *
 * The family the device layer tries third, after 939 and 938. A controller
 * that answers the read of its personality key (28672-28751) is a 95x; the
 * key's product model and variant tell the model group (Tarnel or
 * Sorrelle-Ulmar), which chooses the parameter list, the snapshot names
 * and one lockout text. The family's descriptor names the record's tables
 * (ranges, history ranges, snapshots, texts, 23 commands), the write rules
 * (pump-mode combination rules and the write-order fix-up), the date hooks
 * and the commissioning hooks. Identification runs on the main thread at
 * start-up; the write steps and the commands run on REST connection
 * threads.
 */
#ifndef KEST_FAMILIES_BIC95X_H
#define KEST_FAMILIES_BIC95X_H

#include <jansson.h>
#include <stdbool.h>
#include <stdint.h>

#include "bic.h"
#include "device.h"
#include "param.h"
#include "set_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BIC95X_FAST_RANGE_COUNT 8
#define BIC95X_SLOW_RANGE_COUNT 31
#define BIC95X_COMMAND_COUNT 23
#define BIC95X_TARNEL_SNAPSHOT_COUNT 42
#define BIC95X_SORRELLE_ULMAR_SNAPSHOT_COUNT 38
#define BIC95X_LOCKOUT_TEXT_COUNT 80
#define BIC95X_BLOCK_TEXT_COUNT 8
#define BIC95X_COUNTER_COUNT 7

/* Personality key registers. */
#define BIC95X_KEY_FIRST 28672
#define BIC95X_KEY_LAST 28751

typedef enum {
    BIC95X_GROUP_NONE = 0,
    BIC95X_GROUP_TARNEL = 1,        /* "Tarnel Wrenfell" */
    BIC95X_GROUP_SORRELLE_ULMAR = 2 /* "Sorrelle Ulmar" */
} bic95x_model_group_t;

typedef struct {
    int code;
    const char *text;
} bic95x_block_reason_t;

extern const address_range_t bic95x_fast_ranges[BIC95X_FAST_RANGE_COUNT];
extern const address_range_t bic95x_slow_ranges[BIC95X_SLOW_RANGE_COUNT];
extern const address_range_t bic95x_lockout_code_history_range;
extern const address_range_t bic95x_lockout_date_history_range;
extern const char *const bic95x_tarnel_snapshot_params[BIC95X_TARNEL_SNAPSHOT_COUNT];
extern const char
    *const bic95x_sorrelle_ulmar_snapshot_params[BIC95X_SORRELLE_ULMAR_SNAPSHOT_COUNT];
extern const device_command_t bic95x_commands[BIC95X_COMMAND_COUNT];
extern const char *const bic95x_counter_params[BIC95X_COUNTER_COUNT];
extern const bic95x_block_reason_t bic95x_block_reasons[BIC95X_BLOCK_TEXT_COUNT];

/* The block text of a code, NULL when unknown. */
const char *bic95x_block_reason_text(int code);
/* "Tarnel Wrenfell", "Sorrelle Ulmar", NULL for group 0. */
const char *bic95x_model_name(bic95x_model_group_t group);

/* The family's descriptor (try_create_95x_device builds from it); its
 * models are the groups 1 and 2. */
extern const device_family_t bic95x_family;

/* 0 with the key's schema version (0-2; a higher one is logged and taken
 * as 0), or 1 when the key cannot be loaded or read. */
int get_pk_schema_version_number(bic_t *bic, uint16_t *out);
/* "pr-pk-schema-version" and the schema's eight identity parameters; 2 for a
 * version above 2. */
param_error_t add_95x_pk_params(uint16_t version, param_list_t *list);
param_error_t add_95x_pk_params_v0(param_list_t *list);
param_error_t add_95x_pk_params_v1(param_list_t *list);
param_error_t add_95x_pk_params_v2(param_list_t *list);
bic95x_model_group_t identify_95x_device_model(device_t *dev);

device_error_t bic95x_set_error_codes(device_t *dev, bic95x_model_group_t group);
device_error_t bic95x_set_block_codes(device_t *dev);

/* The validation and write-order fix-up of the write rules. */
device_error_t bic95x_validate_param_combinations(param_value_model_t **set_list, device_t *dev);
device_error_t bic95x_fix_param_order(param_value_model_t **set_list, device_t *dev);

device_error_t bic95x_get_date(device_t *dev, iso_string *out_date);
device_error_t bic95x_set_date(device_t *dev, const char *date);

device_error_t bic95x_handle_clear_counters_cmd(device_t *dev, const device_command_t *command,
                                                json_t *params);
device_error_t bic95x_cf_reset_lockout(device_t *dev, const device_command_t *command,
                                       json_t *params);
device_error_t bic95x_handle_o2_sensor_life_reset(device_t *dev, const device_command_t *command,
                                                  json_t *params);
device_error_t bic95x_handle_o2_sensor_errors_reset(device_t *dev, const device_command_t *command,
                                                    json_t *params);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC95X_H */
