/*
 * family_dates.cpp - the families' shared date checks (see
 * family_dates.h). Called from the date kinds' validate and store
 * callbacks on REST threads; keeps no state.
 */
#include "family_dates.h"

#include <stdlib.h>
#include <syslog.h>

#include "kestutil.h"

// Parses an ISO date text into a broken-down time, then bounds its year. The full check runs the
// parse first and tests the year only when it succeeds, so the year judged is that of the
// converted time, not of the text. The out struct is written only when the parse returns true.
bool family_dates_local_time(const char *text, struct tm *out)
{
    if (text == NULL || !iso_string_is_valid(text))
        return false;
    struct tm *local = iso_string_to_local_tm(text);
    if (local == NULL)
        return false;
    *out = *local;
    // The converter hands over a heap struct; after the copy it must be freed here or each check
    // leaks one.
    free(local);
    return true;
}

bool family_dates_year_supported(const char *func, const char *family, int year, int last_year)
{
    if (year < 2000) {
        log_message(LOG_ERR, "%s: Invalid year: %d. %s does not support years before 2000.",
                    func, year, family);
        return false;
    }
    // Zero means no upper limit. Both bounds are inclusive: with last_year 2099, 2099 passes and
    // 2100 is refused.
    if (last_year != 0 && year > last_year) {
        log_message(LOG_ERR, "%s: Invalid year: %d. %s does not support years after %d.", func,
                    year, family, last_year);
        return false;
    }
    return true;
}

int family_dates_value_is_valid(const char *func, const char *family, const void *value,
                                int last_year)
{
    const char *text = static_cast<const char *>(value);
    struct tm local;
    if (!family_dates_local_time(text, &local)) {
        log_message(LOG_ERR,
                    "%s: Invalid date format: '%s'. Dates must be like '2015-10-04T15:32:01Z'",
                    func, text != NULL ? text : "(null)");
        return 0;
    }
    // tm_year counts from 1900, so 2015 arrives as 115.
    return family_dates_year_supported(func, family, local.tm_year + 1900, last_year) ? 1 : 0;
}
