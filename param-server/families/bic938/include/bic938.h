/*
 * bic938.h - the BIC 938 controller family.
 *
 * The family the device layer tries second. Its descriptor tells the
 * boiler model from the controller's Boiler ID and its system flags, names
 * the family's parameter list, lockout and block texts, range tables,
 * snapshot names and commands, and supplies the hooks: the write rules
 * (the write-order fix-up, limit rules per register, and after the items
 * the checksummed tables rewritten whole with the boiler switched off
 * while the guarded tables change), the date hooks and the table-size hook
 * after the first pass. Identification runs on the main thread at
 * start-up; the write steps run on a REST connection thread under the
 * device mutex.
 */
#ifndef KEST_FAMILIES_BIC938_H
#define KEST_FAMILIES_BIC938_H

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

#define BIC938_MODEL_COUNT 8
#define BIC938_FAST_RANGE_COUNT 2
#define BIC938_SLOW_RANGE_COUNT 11
#define BIC938_COMMAND_COUNT 6
#define BIC938_SNAPSHOT_PARAM_COUNT 35
#define BIC938_COUNTER_PARAM_COUNT 7
#define BIC938_STATIC_TABLE_COUNT 3
#define BIC938_CRC_TABLE_COUNT 3

/* The family's descriptor (try_create_938_device builds from it). */
extern const device_family_t bic938_family;

/* The name of model 1..8; "Unknown model" outside. */
const char *bic938_model_name(int model);

/* Generated from data/bic938_tables.tsv. The default slow ranges; a device
 * works on its own copy, whose rows 8-10 (flag 1) take their ends from the
 * controller after the first pass. */
extern const address_range_t bic938_fast_ranges[BIC938_FAST_RANGE_COUNT];
extern const address_range_t bic938_default_slow_ranges[BIC938_SLOW_RANGE_COUNT];
extern const device_command_t bic938_commands[BIC938_COMMAND_COUNT];
extern const char *const bic938_snapshot_params[BIC938_SNAPSHOT_PARAM_COUNT];
extern const char *const bic938_counter_params[BIC938_COUNTER_PARAM_COUNT];
/* Slow-range indexes of the checksummed tables, in processing order. */
extern const int bic938_crc_tables[BIC938_CRC_TABLE_COUNT];

/* Model 1..8 of a Boiler ID by the first matching pattern, or 0. */
int match_938_boiler_id(const char *boiler_id);
/* The model after the system flags (0x042C): 2 with bit 0 becomes 8, 3 or
 * 4 with bit 0 become 4, 6 or 7 with bit 6 become 7. When the model's flag
 * bit is set (bit 0 for 2-5, bit 6 for 6 and 7) and id is not NULL, the
 * second character of id becomes '1'. Logs as func. */
int bic938_apply_system_flags(int model, uint16_t flags, char *id, const char *func);

/* The write-order fix-up of the write rules. */
device_error_t bic938_fix_param_order(param_value_model_t **set_list, device_t *dev);

/* Refreshes the device's images of the three tables the limit rules refer
 * to from the register cache (a register not in the cache gives 0). Under
 * the device mutex, as the write steps run. */
void load_static_tables(device_t *dev);
/* 1 when raw breaks the limit rule of the register at offset within the
 * table of slow range index (3, 5, 6, 9; 5 counts from slow row 4's first
 * register), else 0. Bounds come from the device's images of
 * load_static_tables. */
int param_val_out_of_range(device_t *dev, int slow_index, uint32_t offset, uint16_t raw);

device_error_t bic938_get_date(device_t *dev, iso_string *out_date);
device_error_t bic938_set_date(device_t *dev, const char *date);
device_error_t switch_boiler_enable(device_t *dev, bool on);

/* The check_at_start hook: each checksummed table as the first full load
 * read it, a wrong checksum logged (a table 9 of zeros holds none). Reads
 * and writes nothing on the line. */
void bic938_check_at_start(device_t *dev);
/* The resume_intent hook: the tables of a "938-tables" intent read afresh
 * and those whose checksum is wrong rewritten as a write rewrites them
 * (unless its phase says they are done; a table holding a register outside
 * its limits, which the controller takes back in no table write, is given
 * up and logged), then the boiler switched on when the intent owes it and
 * the controller reports it off (also when the rest fails). Decides from
 * what the controller holds, so it may be called again after a failure:
 * DEVICE_OK once nothing is left, else an error with the row updated to
 * what is left. The boiler is switched off for an intent's tables once per
 * run: a call after that does the power only and gives DEVICE_ERR_BIC
 * while the tables are left for the next start. */
device_error_t bic938_resume_intent(device_t *dev, const ls_intent_t *intent);

/* The post_first_load hook: rows 8-10 of the device's slow ranges from
 * registers 500-502. */
device_error_t load_938_adjustable_table_sizes(device_t *dev);
void load_938_adjustable_table_size(device_t *dev, int slow_index, uint32_t size_register);

device_error_t bic938_handle_clear_counters_cmd(device_t *dev, const device_command_t *command,
                                                json_t *params);
device_error_t bic938_handle_reset_lockout_cmd(device_t *dev, const device_command_t *command,
                                               json_t *params);

device_error_t bic938_set_error_codes(device_t *dev);
device_error_t bic938_set_block_codes(device_t *dev);

/* The family's list (all models share it); on failure the list is empty. */
param_error_t create_938_param_list(param_list_t *list);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC938_H */
