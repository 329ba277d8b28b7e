/*
 * bic95x_lists.h - the parameter lists of the 95x family.
 *
 * The lists are data: bic95x_params_gen.cpp (generated from
 * data/bic95x_params.tsv) holds the code tables and one row per key
 * (param_rows.h), in list order, in three sections: the base list, the
 * group-1 (Tarnel) additions and the group-2 (Sorrelle Ulmar) additions.
 * The outdoor reset groups, the night-setback schedules and the tracked
 * trims are rows of their own, kinds that make their whole group at its
 * first row. bic95x_lists.cpp holds the family's kinds (bic95x_kinds:
 * those of bic95x_kinds.h and the groups) and runs the sections through
 * the row loop. Built once, on the main thread, while the device is
 * created.
 */
#ifndef KEST_FAMILIES_BIC95X_LISTS_H
#define KEST_FAMILIES_BIC95X_LISTS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "bic.h"
#include "encoders.h"
#include "param.h"
#include "param_rows.h"

extern const param_row_t bic95x_param_rows[];
extern const size_t bic95x_param_row_count;

/* The family's kinds, for the row loop. */
extern const param_row_kinds_t bic95x_kinds;

#ifdef __cplusplus
extern "C" {
#endif

/* The sections of bic95x_param_rows, in list order. */
typedef enum {
    BIC95X_SECTION_BASE = 0,
    BIC95X_SECTION_TARNEL = 1,
    BIC95X_SECTION_SORRELLE_ULMAR = 2,
    BIC95X_SECTION_COUNT = 3
} bic95x_section_t;

typedef struct {
    size_t first_row;
    size_t row_count;
} bic95x_section_rows_t;

extern const bic95x_section_rows_t bic95x_sections[BIC95X_SECTION_COUNT];

/* A lookup table of the data by its name (the key that uses it first);
 * NULL when there is none. */
const string_lookup_t *bic95x_lookup(const char *name, size_t *row_count);

/* The builders. Each group builder runs the base builder into the same
 * list first; the first failure empties the list and returns its code. */
param_error_t create_95x_param_list(param_list_t *list);
param_error_t create_95x_tarnel_param_list(param_list_t *list);         /* group 1 */
param_error_t create_95x_sorrelle_ulmar_param_list(param_list_t *list); /* group 2 */

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC95X_LISTS_H */
