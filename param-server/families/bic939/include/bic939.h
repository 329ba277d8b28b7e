/*
 * bic939.h - the BIC 939 controller family.
 *
 * The family the device layer tries first. Its descriptor tells the boiler
 * model from the controller's Boiler ID (and, for two models, a status
 * bit), names each model's parameter list, lockout texts, range tables,
 * snapshot names and commands, and supplies the hooks: the write rules
 * (the write-order fix-up; settings that need programming written with the
 * boiler off once the controller accepts them, then programmed, the boiler
 * on again), the date hooks and the event serialiser. Identification runs
 * on the main thread at start-up; the write steps run on a REST connection
 * thread under the device mutex.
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
#define BIC939_COMMON_SLOW_RANGE_COUNT 49 /* without the flue-gradient block */
#define BIC939_COMMAND_COUNT 18
#define BIC939_COMMON_COMMAND_COUNT 17 /* without "clear-flue-gradient" */
#define BIC939_SNAPSHOT_PARAM_COUNT 44

/* The family's descriptor (try_create_939_device builds from it). */
extern const device_family_t bic939_family;

/* The name of model 1..11; "Unknown model" outside. */
const char *bic939_model_name(int model);

/* Generated from data/bic939_tables.tsv: the models without flue history
 * take the first BIC939_COMMON_* rows of the slow ranges and commands. */
extern const address_range_t bic939_fast_ranges[BIC939_FAST_RANGE_COUNT];
extern const address_range_t bic939_slow_ranges[BIC939_SLOW_RANGE_COUNT];
extern const device_command_t bic939_commands[BIC939_COMMAND_COUNT];
extern const char *const bic939_snapshot_params[BIC939_SNAPSHOT_PARAM_COUNT];
extern const char *const bic939_no_program_params[];
extern const char *const bic939_freeze_protection_params[4];

/* Model 1..11, or 0 when the controller is not a recognised 939, or
 * DEVICE_IDENTIFY_UNSURE when a read of its identification got no answer of
 * the controller's own. */
int identify_939_boiler_model(bic_t *bic);
/* Model of a Boiler ID by the first matching pattern, or 0. */
int match_939_boiler_id(const char *boiler_id);

/* The write-order fix-up of the write rules. */
device_error_t bic939_fix_param_order(param_value_model_t **set_list, device_t *dev);
device_error_t toggle_boiler_power(device_t *dev, bool on);
/* The resume_intent hook: a "939-program" intent of a dead process gets
 * its programming step from the kept set, then the boiler switched on when
 * the intent says the write switched it off (also when the rest fails). */
device_error_t bic939_resume_intent(device_t *dev, const ls_intent_t *intent);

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

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC939_H */
