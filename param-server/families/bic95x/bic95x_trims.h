/*
 * bic95x_trims.h - the 60 tracked trims of the group-2 list and their
 * "-changed" companions.
 *
 * A trim is a percent value over two registers (one byte in the low byte
 * of each, most significant first) or a flag on one register; each has a
 * boolean companion named "<trim>-changed" on bit (row mod 8) of register
 * 29000 + (row div 8). The trim's store (store_with_tracking) writes the
 * controller and then sets its companion, so a service tool sees which
 * trims were touched since the last override. The tables are constant;
 * the stores run on a REST thread inside the write hook, the overrides on
 * a command's REST thread.
 */
#ifndef KEST_FAMILIES_BIC95X_TRIMS_H
#define KEST_FAMILIES_BIC95X_TRIMS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "bic.h"
#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BIC95X_TRIM_COUNT 60
#define BIC95X_TRIM_TWO_REGISTER_ROWS 40 /* rows 0-39; 40-59 are one-register flags */
#define BIC95X_FUEL_TYPE_FLAG_COUNT 20
#define BIC95X_CHANGED_FLAGS_REGISTER 29000
#define BIC95X_CHANGED_FLAGS_REGISTER_COUNT 8

typedef struct {
    const char *name;
    uint16_t register_address;
    PARAM_MODE mode;
    PARAM_TYPE type;
    const char *units; /* NULL: none */
    float scale;
    bool is_signed;
    register_part_t part;
    uint16_t default_value;
} bic95x_trim_t;

/* The table the overrides read and the one the constructor reads. */
extern const bic95x_trim_t bic95x_trim_table[BIC95X_TRIM_COUNT];
extern const bic95x_trim_t bic95x_trim_param_table[BIC95X_TRIM_COUNT];
/* The names of rows 40-59, in order. */
extern const char *const bic95x_fuel_type_flag_names[BIC95X_FUEL_TYPE_FLAG_COUNT];

/* One register write of an override. */
typedef struct {
    uint32_t register_address;
    uint16_t value;
} bic95x_register_value_t;

/* Adds every trim, each followed by its "-changed" companion; the first
 * creation or add error is returned. */
param_error_t create_95x_tracked_params(param_list_t *list);

/* The store of every tracked trim: 0; 2 for a name not in the table; 11
 * for a value whose raw form does not fit its bytes or register (nothing
 * written); 4 for a failed register write. */
param_error_t store_with_tracking(param_t *param, device_t *dev, const void *value);

/* The row of a trim name (0-59), or -1. */
int find_tracked_param_index(const char *name);

/* qsort order of bic95x_register_value_t by register. */
int compare_register_numbers(const void *a, const void *b);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC95X_TRIMS_H */
