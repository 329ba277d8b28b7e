/*
 * family_dates.h - the date checks the BIC families' date kinds share
 * (bic939_kinds.cpp, bic938_kinds.cpp): an ISO-8601 UTC text turned into
 * the controller's local time, and the years a controller can hold; and
 * the device hooks that read and set the clock through the family's
 * "boiler-date" parameter (939, 938, 95x).
 */
#ifndef KEST_FAMILIES_FAMILY_DATES_H
#define KEST_FAMILIES_FAMILY_DATES_H

#include <time.h>

#include "device.h"

/* The local time of an ISO-8601 UTC text; false when it does not parse. */
bool family_dates_local_time(const char *text, struct tm *out);

/* true when year is 2000 or later and, with last_year not 0, at most
 * last_year; otherwise logs "<func>: Invalid year: ..." naming family. */
bool family_dates_year_supported(const char *func, const char *family, int year, int last_year);

/* The validate callback's answer for a date text: 1 when it parses and its
 * local year is supported, else 0 (logged as func). */
int family_dates_value_is_valid(const char *func, const char *family, const void *value,
                                int last_year);

/* The get_date hook: loads "boiler-date" and copies its text to *out_date.
 * A load that met a register the controller has not given yet (see
 * bic_registers_known) or no longer gives (marked stale, see
 * bic_cache_count_failure), or failed on the link, gives 4 and no text; another
 * load failure 8. A missing parameter is logged as func's. */
device_error_t family_dates_get_boiler_date(device_t *dev, iso_string *out_date, const char *func);

/* The set_date hook: writes date to "boiler-date"; 4 when the write fails
 * on the link, 8 for another parameter error. A missing parameter is
 * logged as func's. */
device_error_t family_dates_set_boiler_date(device_t *dev, const char *date, const char *func);

#endif /* KEST_FAMILIES_FAMILY_DATES_H */
