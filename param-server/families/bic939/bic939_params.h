/*
 * bic939_params.h - the parameter lists of the BIC 939 family.
 *
 * The lists are data: bic939_params_gen.cpp (generated from
 * data/bic939_params.tsv) holds the code tables, one row per parameter
 * definition (param_rows.h), and the builders as steps (remove a key, add
 * a row). A builder first runs the builder it extends into the same list,
 * so a variant's rows follow the base rows it keeps. bic939_params.cpp
 * holds the family's own kinds (bic939_kinds) and adds a step's row with
 * the row loop. Built once, on the main thread, while the device is
 * created.
 */
#ifndef KEST_FAMILIES_BIC939_PARAMS_H
#define KEST_FAMILIES_BIC939_PARAMS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "param.h"
#include "param_rows.h"

extern const param_row_t bic939_param_rows[];
extern const size_t bic939_param_row_count;

/* The family's kinds, for the row loop. */
extern const param_row_kinds_t bic939_kinds;

#ifdef __cplusplus
extern "C" {
#endif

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

extern const bic939_step_t bic939_steps[];
extern const bic939_builder_t bic939_builders[];
extern const size_t bic939_builder_count;
extern const bic939_model_list_t bic939_model_lists[];
extern const size_t bic939_model_list_count;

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
