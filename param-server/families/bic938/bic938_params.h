/*
 * bic938_params.h - the parameter list of the BIC 938 family as data:
 * bic938_params_gen.cpp (generated from data/bic938_params.tsv) holds the
 * lockout lookup and one row per parameter in list order;
 * bic938_params.cpp holds the family's own kinds (bic938_row_kinds, the
 * kinds the generic rows of param_rows.h do not cover) and runs the rows
 * through the row loop. Built once, on the main thread, while the device
 * is created.
 */
#ifndef KEST_FAMILIES_BIC938_PARAMS_H
#define KEST_FAMILIES_BIC938_PARAMS_H

#include <stddef.h>

#include "param_rows.h"

extern const param_row_t bic938_param_rows[];
extern const size_t bic938_param_row_count;

/* The family's kinds, for the row loop. */
extern const param_row_kinds_t bic938_kinds;

#endif /* KEST_FAMILIES_BIC938_PARAMS_H */
