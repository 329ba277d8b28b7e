/*
 * bic939_params.h - the parameter lists of the BIC 939 family.
 *
 * The lists are data: bic939_params_gen.cpp (generated from
 * data/bic939_params.tsv) holds the code tables, one row per parameter
 * definition, and the builders as steps (remove a key, add a row). A
 * builder first runs the builder it extends into the same list, so a
 * variant's rows follow the base rows it keeps. bic939_params.cpp turns a
 * row into a parameter with the kind's constructor. Built once, on the
 * main thread, while the device is created.
 */
#ifndef KEST_FAMILIES_BIC939_PARAMS_H
#define KEST_FAMILIES_BIC939_PARAMS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "bic.h"
#include "encoders.h"
#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BIC939_ROW_CONST,
    BIC939_ROW_BOILER_ID,
    BIC939_ROW_MODEL,
    BIC939_ROW_SCALED,
    BIC939_ROW_DIFFERENCE,
    BIC939_ROW_INT,
    BIC939_ROW_MULTI_INT,
    BIC939_ROW_FLAG,
    BIC939_ROW_EQUALS,
    BIC939_ROW_BIT,
    BIC939_ROW_BIT_TEXT,
    BIC939_ROW_THRESHOLD,
    BIC939_ROW_POWER_BIT,
    BIC939_ROW_LOOKUP,
    BIC939_ROW_BLOCK_TEXT,
    BIC939_ROW_STORE_INT,
    BIC939_ROW_STORE_FLOAT,
    BIC939_ROW_SUM,
    BIC939_ROW_SETBACK,
    BIC939_ROW_BOILER_DATE,
    BIC939_ROW_HISTORY_DATE,
    BIC939_ROW_INSTALLER,
    BIC939_ROW_BAS_SENSOR,
    BIC939_ROW_BAS_THERMOSTAT,
    BIC939_ROW_BOILER_ENABLE,
    BIC939_ROW_BOILER_STATUS,
    BIC939_ROW_STATUS_RAW,
    BIC939_ROW_LOCKOUT_CODE,
    BIC939_ROW_LOCKOUT_REASON,
    BIC939_ROW_ACTIVE_SETBACK,
    BIC939_ROW_MODULATING_SETPOINT,
    BIC939_ROW_ACTUAL_SETPOINT,
    BIC939_ROW_MEMBER_INFO,
    BIC939_ROW_CASCADE_TOTAL,
    BIC939_ROW_CASCADE_CURRENT,
    BIC939_ROW_POWER_FRACTION,
    BIC939_ROW_BURNER_MODULATION,
    BIC939_ROW_MIN_RATE_MAX,
    BIC939_ROW_OFFSET_DIFF_PAIR,
    BIC939_ROW_SYNCED_PAIR,
    BIC939_ROW_SENSOR_PRESENCE
} bic939_row_kind_t;

/* One parameter definition. Which fields a kind reads:
 *   reg, part, bit, count  the register (bit -1: none; count: registers)
 *   scale, offset, is_signed  scaled and difference kinds
 *   aux_reg, aux_part      second register: the subtrahend, the write
 *                          register (setback, date, enable, installer), the
 *                          counter of a power fraction
 *   base_read, base_write  setback day blocks
 *   num1, num2             day, control bit, threshold, on/off raw values,
 *                          store default, length limit, which (0 offset or
 *                          upper, 1 differential or lower)
 *   fnum1, fnum2           power-bit values, store-float default
 *   text1, text2           texts: constant, lookup default, bit texts, the
 *                          two summed keys
 *   flag                   inverted bit, events, phone kept in the store */
typedef struct {
    const char *key;
    bic939_row_kind_t kind;
    PARAM_MODE mode;
    PARAM_TYPE type;
    const char *units;
    uint32_t reg;
    register_part_t part;
    int bit;
    uint32_t count;
    float scale;
    float offset;
    bool is_signed;
    uint32_t aux_reg;
    register_part_t aux_part;
    uint32_t base_read;
    uint32_t base_write;
    int32_t num1;
    int32_t num2;
    float fnum1;
    float fnum2;
    const char *text1;
    const char *text2;
    bool flag;
    const string_lookup_t *lookup;
    size_t lookup_rows;
    uint16_t id;
    param_encode_fn_t encode;
} bic939_param_row_t;

typedef enum { BIC939_STEP_ADD, BIC939_STEP_REMOVE, BIC939_STEP_ADD_ABSENT } bic939_step_op_t;
typedef enum { BIC939_WHEN_ALWAYS, BIC939_WHEN_HEATER, BIC939_WHEN_NOT_HEATER } bic939_when_t;

typedef struct {
    bic939_step_op_t op;
    bic939_when_t when;
    const char *key;
    int row; /* index into bic939_param_rows; -1 for a removal */
} bic939_step_t;

typedef struct {
    const char *name;
    int base; /* index of the builder run first; -1: none */
    size_t first_step;
    size_t step_count;
} bic939_builder_t;

typedef struct {
    int model;
    int builder;
    bool water_heater;
} bic939_model_list_t;

extern const bic939_param_row_t bic939_param_rows[];
extern const size_t bic939_param_row_count;
extern const bic939_step_t bic939_steps[];
extern const bic939_builder_t bic939_builders[];
extern const size_t bic939_builder_count;
extern const bic939_model_list_t bic939_model_lists[];
extern const size_t bic939_model_list_count;

/* A new parameter from a row; the constructor's code. */
param_error_t bic939_param_from_row(const bic939_param_row_t *row, param_list_t list,
                                    param_t **out);

/* Runs builder (and the builders it extends) into *list; the first
 * failure frees the list, leaves it empty and returns the code. */
param_error_t bic939_run_builder(int builder, bool water_heater, param_list_t *list);

/* The named builders. */
param_error_t create_939_param_list(param_list_t *list);
param_error_t create_939_tarnel_df_param_list(param_list_t *list);
param_error_t create_939_tarnel_df_b2_param_list(param_list_t *list);
param_error_t create_939_tarnel_df_ebbrin_param_list(param_list_t *list);
param_error_t create_939_tarnel_sf_rev_param_list(param_list_t *list);
param_error_t create_939_tarnel_sf_param_list(param_list_t *list);
param_error_t create_939_brannic_param_list(param_list_t *list, bool water_heater);
param_error_t create_939_morvath_param_list(param_list_t *list);

/* The list of a model (a model without a row gets the base list). */
param_error_t create_939_model_param_list(int model, param_list_t *list);

/* The row indexes that a model's list holds, in list order, computed from
 * the steps alone (for checks of the built list); the count, at most max. */
size_t bic939_model_rows(int model, int *rows, size_t max);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC939_PARAMS_H */
