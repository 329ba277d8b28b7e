/*
 * family_dates.cpp - the families' shared date checks (see
 * family_dates.h). Called from the date kinds' validate and store
 * callbacks and from the device's date hooks on REST threads; keeps no
 * state.
 */
#include "family_dates.h"

#include <stdlib.h>
#include <syslog.h>

#include "kestutil.h"

bool family_dates_local_time(const char *text, struct tm *out) {
    if (text == NULL || !iso_string_is_valid(text)) return false;
    struct tm *local = iso_string_to_local_tm(text);
    if (local == NULL) return false;
    *out = *local;
    free(local);
    return true;
}

bool family_dates_year_supported(const char *func, const char *family, int year, int last_year) {
    if (year < 2000) {
        log_message(LOG_ERR, "%s: Invalid year: %d. %s does not support years before 2000.", func,
                    year, family);
        return false;
    }
    if (last_year != 0 && year > last_year) {
        log_message(LOG_ERR, "%s: Invalid year: %d. %s does not support years after %d.", func,
                    year, family, last_year);
        return false;
    }
    return true;
}

int family_dates_value_is_valid(const char *func, const char *family, const void *value,
                                int last_year) {
    const char *text = static_cast<const char *>(value);
    struct tm local;
    if (!family_dates_local_time(text, &local)) {
        log_message(LOG_ERR,
                    "%s: Invalid date format: '%s'. Dates must be like '2015-10-04T15:32:01Z'",
                    func, text != NULL ? text : "(null)");
        return 0;
    }
    return family_dates_year_supported(func, family, local.tm_year + 1900, last_year) ? 1 : 0;
}

namespace {

constexpr const char *boiler_date_key = "boiler-date";

param_t *find_boiler_date(device_t *dev, const char *func) {
    param_t *param = param_list_find(dev->params, boiler_date_key);
    if (param == NULL)
        log_message(LOG_ERR, "%s: Could not find %s parameter", func, boiler_date_key);
    return param;
}

/* A link failure is a failed read or write of the controller's clock (4),
 * like a failed range read; any other failure is a parameter error (8). */
device_error_t param_result(device_t *dev, param_error_t err) {
    if (err == PARAM_ERR_NONE) return DEVICE_OK;
    device_set_param_error(dev, err);
    return err == PARAM_ERR_BIC ? DEVICE_ERR_BIC : DEVICE_ERR_PARAM;
}

}  // namespace

device_error_t family_dates_get_boiler_date(device_t *dev, iso_string *out_date, const char *func) {
    param_t *param = find_boiler_date(dev, func);
    if (param == NULL) return DEVICE_ERR_MISSING_PARAM;
    const unsigned long unknown_before = bic_unknown_reads();
    const unsigned long stale_before = bic_stale_reads();
    param_error_t err = param_load(param, dev);
    if (bic_unknown_reads() != unknown_before) {
        /* The preloaded zeros of registers whose reads have all failed so
         * far: no time of the controller's, whatever the kind made of them. */
        log_message(LOG_ERR, "%s: The controller has not given its date yet", func);
        return DEVICE_ERR_BIC;
    }
    if (bic_stale_reads() != stale_before) {
        /* The last time the controller gave, before its reads began to
         * fail: its clock has run on since. */
        log_message(LOG_ERR, "%s: The controller no longer gives its date", func);
        return DEVICE_ERR_BIC;
    }
    if (err == PARAM_ERR_NONE) err = param_read_string(param, out_date);
    return param_result(dev, err);
}

device_error_t family_dates_set_boiler_date(device_t *dev, const char *date, const char *func) {
    param_t *param = find_boiler_date(dev, func);
    if (param == NULL) return DEVICE_ERR_MISSING_PARAM;
    return param_result(dev, param_write_string(param, dev, date));
}
