/*
 * set_list_checks.h - checks and write order of set lists.
 *
 * A POST to "/parameters" becomes a set list (set_list.h). Before the family
 * write hook sees it, validate_parameter_set_list checks names, modes and
 * value types against the parameter list. The family hooks then use the
 * lookups and the order operations below to refuse value combinations that
 * break a required order (low <= high, a <= b <= c) and to rearrange the list
 * so that every intermediate state on the controller keeps that order.
 *
 * Item names match without regard to letter case; the first matching item
 * counts. The order operations only exchange array slots. Everything here
 * runs on the REST connection thread that owns the set list; current values
 * are read through the locked parameter operations.
 */
#ifndef KEST_SET_LIST_CHECKS_H
#define KEST_SET_LIST_CHECKS_H

#include <stdbool.h>

#include "device.h"
#include "param.h"
#include "set_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Checks a parsed set list against the parameter list; the first failure
 * wins. Returns 0, or 400 with *out_message set to a fresh text (caller
 * frees). An integer item for a float parameter is turned into a float item
 * of the same value. */
int validate_parameter_set_list(param_value_model_t **set_list, param_list_t params,
                                char **out_message);

/* ---- Lookups --------------------------------------------------------------- */

bool set_list_contains(param_value_model_t **set_list, const char *name);

/* The item's value as a number (integer and float items). 12 when no item
 * has the name, 6 for another value type. */
int get_param_new_value(param_value_model_t **set_list, const char *name, double *out);

/* A fresh copy of a string item's text (caller frees); 12 when absent. */
int get_param_new_string(param_value_model_t **set_list, const char *name, char **out);

/* The parameter's current value as a number; the read's param_error_t on
 * failure (9 when not loaded), 6 for a value type that is not a number. */
int get_param_old_value(param_t *param, double *out);

/* get_param_old_value from what the controller gave: a parameter whose
 * register was never read since the link came up, or whose last read
 * failed, is read again and reloaded first (4, a BIC error, when that read fails). */
int get_param_confirmed_value(device_t *dev, param_t *param, double *out);

/* ---- Write order --------------------------------------------------------------
 * The named items that are present are rearranged among the slots they
 * occupy so that they stand in argument order; other items keep their slots. */

void set_list_order_2(param_value_model_t **set_list, const char *a, const char *b);
void set_list_order_3(param_value_model_t **set_list, const char *a, const char *b, const char *c);
void set_list_order_4(param_value_model_t **set_list, const char *a, const char *b, const char *c,
                      const char *d);

/* ---- Order checks ----------------------------------------------------------------
 * 0 when the order holds (the list is then rearranged as needed), 7 when a
 * named parameter does not exist, 8 for a read failure (code kept in
 * dev->param_error) or a violated order (logged as a warning). */

device_error_t check_increasing_2(param_value_model_t **set_list, device_t *dev, const char *low,
                                  const char *high);
device_error_t check_increasing_3(param_value_model_t **set_list, device_t *dev, const char *a,
                                  const char *b, const char *c);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SET_LIST_CHECKS_H */
