/*
 * bic95x_kinds_private.h - helpers shared by the 95x kind files
 * (bic95x_kinds.cpp, bic95x_outdoor.cpp, bic95x_bms.cpp). C++ only.
 */
#ifndef KEST_FAMILIES_BIC95X_KINDS_PRIVATE_H
#define KEST_FAMILIES_BIC95X_KINDS_PRIVATE_H

#include <stddef.h>
#include <time.h>

#include "param.h"

/* param_create plus a zero-filled storage record and the load callback. */
param_error_t bic95x_make(const char *func, const char *name, PARAM_MODE mode, PARAM_TYPE type,
                          const char *units, size_t storage_size, param_load_fn_t load,
                          param_t **out);

/* Loads param and reads it as a float (integers converted); 2 for NULL. */
param_error_t bic95x_load_float(param_t *param, device_t *dev, float *out);
/* Loads param and reads a fresh copy of its text (caller frees). */
param_error_t bic95x_load_text(param_t *param, device_t *dev, char **out);
/* Writes value through param by its value type (integers truncated). */
param_error_t bic95x_write_number(param_t *param, device_t *dev, float value);

/* ISO-8601 UTC text of local date and time fields, converted in 64-bit
 * arithmetic (caller frees); NULL when the zone cannot place them. */
iso_string bic95x_local_to_iso(int year, int month, int day, int hour, int minute, int second);

/* The local time of an ISO-8601 UTC text, converted in 64-bit arithmetic;
 * false when it does not parse. */
bool bic95x_iso_to_local(const char *text, struct tm *out);

#endif /* KEST_FAMILIES_BIC95X_KINDS_PRIVATE_H */
