/*
 * bic95x_pump.h - the pump demand configuration of the 95x controller:
 * two nine-register blocks (boiler pump 5698-5706, system pump 5707-5715)
 * compared word for word with fixed patterns, the supply-sensor fallback
 * register 5312 and bit 0 (hot-water zone) of the cascade mask 5553.
 *
 * The family keeps no pump state of its own: every reading is derived from
 * the link's register cache, every store writes the patterns at priority 1.
 * The write hook (bic95x_write.cpp) uses the readers and parsers to check
 * combinations; the three parameters "boiler-pump-mode", "hw-type" and
 * "system-pump-mode" are made here. Any thread; loads and stores run under
 * the parameter's mutex.
 */
#ifndef KEST_FAMILIES_BIC95X_PUMP_H
#define KEST_FAMILIES_BIC95X_PUMP_H

#include <stdint.h>

#include "bic.h"
#include "bic95x_product.h"
#include "param.h"
#include "set_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BIC95X_BOILER_PUMP_FIRST 5698
#define BIC95X_SYSTEM_PUMP_FIRST 5707
#define BIC95X_SUPPLY_FALLBACK_REGISTER 5312
#define BIC95X_CASCADE_MASK_REGISTER 5553

typedef enum {
    BIC95X_BOILER_PUMP_OFF = 0,
    BIC95X_BOILER_PUMP_ON_NO_CHANGES_1 = 1,
    BIC95X_BOILER_PUMP_ON_NO_CHANGES_2 = 2,
    BIC95X_BOILER_PUMP_CUSTOM = 3
} bic95x_boiler_pump_mode_t;

typedef enum {
    BIC95X_HW_TYPE_NORMAL = 0,
    BIC95X_HW_TYPE_ZONE = 1,
    BIC95X_HW_TYPE_CUSTOM = 2
} bic95x_hw_type_t;

typedef enum {
    BIC95X_SYSTEM_PUMP_ALWAYS_OFF = 0,
    BIC95X_SYSTEM_PUMP_ON_DEMAND = 1,
    BIC95X_SYSTEM_PUMP_ON_DEMAND_HW_ZONE_ON = 2,
    BIC95X_SYSTEM_PUMP_ON_DEMAND_HW_ZONE_OFF = 3,
    BIC95X_SYSTEM_PUMP_ALWAYS_ON = 4,
    BIC95X_SYSTEM_PUMP_ALWAYS_ON_HW_ZONE_OFF = 5,
    BIC95X_SYSTEM_PUMP_CUSTOM = 6
} bic95x_system_pump_mode_t;

/* The patterns themselves are product data (bic95x_product.h). */

extern const char *const bic95x_boiler_pump_mode_names[4];
extern const char *const bic95x_hw_type_names[3];
extern const char *const bic95x_system_pump_mode_names[7];

/* The pattern of a mode, NULL for Custom or out of range. */
const bic95x_pump_pattern_t *bic95x_boiler_pump_pattern(int mode);
const bic95x_pump_pattern_t *bic95x_system_pump_pattern(int mode);

/* The present state from the register cache: 0, or the failed read's
 * status (get_95x_hw_type gives 1 when 5312 or 5553 is not cached). */
int get_95x_boiler_pump_mode(bic_t *bic, bic95x_boiler_pump_mode_t *out);
int get_95x_hw_type(bic_t *bic, bic95x_hw_type_t *out);
int get_95x_system_pump_mode(bic_t *bic, bic95x_system_pump_mode_t *out);

/* Case-insensitive text to mode: 0, or -1 for an unknown text or NULL. */
int parse_95x_boiler_pump_mode(const char *text, bic95x_boiler_pump_mode_t *out);
int parse_95x_hw_type(const char *text, bic95x_hw_type_t *out);
int parse_95x_system_pump_mode(const char *text, bic95x_system_pump_mode_t *out);

/* Display names; "Unknown" out of range. */
const char *format_95x_boiler_pump_mode(int mode);
const char *format_95x_hw_type(int mode);
const char *format_95x_system_pump_mode(int mode);

/* The set list's text for the key when it holds one, else the present
 * state: 0, 2 for a text that does not parse, 4 when the state cannot be
 * read. */
int get_new_or_current_boiler_pump_mode(param_value_model_t **set_list, bic_t *bic,
                                        bic95x_boiler_pump_mode_t *out);
int get_new_or_current_hw_type(param_value_model_t **set_list, bic_t *bic, bic95x_hw_type_t *out);
int get_new_or_current_system_pump_mode(param_value_model_t **set_list, bic_t *bic,
                                        bic95x_system_pump_mode_t *out);

/* The three text parameters (rw); every text that parses except "Custom"
 * is valid. */
param_error_t create_95x_boiler_pump_mode_param(const char *name, param_t **out);
param_error_t create_95x_hw_type_param(const char *name, param_t **out);
param_error_t create_95x_system_pump_mode_param(const char *name, param_t **out);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC95X_PUMP_H */
