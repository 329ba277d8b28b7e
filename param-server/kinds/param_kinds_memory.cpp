/*
 * param_kinds_memory.cpp - kinds whose value lives in the parameter itself
 * (runtime values set by stores or by the device layer, constants, the
 * boiler model name, the serial device path) and kinds computed from two
 * other parameters (difference and sum).
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

namespace {

// Builds parameters and supplies the callbacks that later fill them. The create functions get a
// param_t from create_with_storage and attach a load callback and, for runtime kinds, a store
// callback. Runtime and constant kinds use nothing_to_load, which reports success and leaves the
// value alone, so a load cannot overwrite what creation or a store put there. The model name and
// the device path are fetched from the device on load. Pair kinds keep pointers to two source
// parameters, load both, then copy and combine their values.
param_error_t nothing_to_load(param_t *, device_t *) { return PARAM_ERR_NONE; }

/* Marks a runtime value as loaded and written now. */
param_error_t stamp_now(param_t *param) {
    iso_string now = get_current_timestamp_utc();
    if (now == NULL) return PARAM_ERR_OOM;
    // The new timestamp is obtained before the old one is freed, so running out of memory leaves
    // the previous last_update and loaded flag as they were. The parameter owns this string, which
    // must therefore come from the heap.
    free(param->last_update);
    param->last_update = now;
    param->loaded = true;
    return PARAM_ERR_NONE;
}

// The value must point to an int32_t, since the untyped pointer is cast without a check. NULL is
// rejected before the parameter changes.
param_error_t runtime_int_store(param_t *param, device_t *, const void *value) {
    if (value == NULL) {
        log_message(LOG_ERR, "%s: NULL value for runtime int '%s'", __func__, param->name);
        return PARAM_ERR_INVALID_ARG;
    }
    param->int_value = *static_cast<const int32_t *>(value);
    // The float copy follows the integer, so storing 72 leaves 72 and 72.0 side by side. Above
    // 2^24 the float may be rounded, while int_value stays exact.
    param->float_value = (float)param->int_value;
    return stamp_now(param);
}

// Expects a pointer to a bool and rejects NULL, because there is no neutral value to fall back on.
param_error_t runtime_bool_store(param_t *param, device_t *, const void *value) {
    if (value == NULL) {
        log_message(LOG_ERR, "%s: NULL value for runtime bool '%s'", __func__, param->name);
        return PARAM_ERR_INVALID_ARG;
    }
    param->bool_value = *static_cast<const bool *>(value);
    return stamp_now(param);
}

param_error_t runtime_string_store(param_t *param, device_t *, const void *value) {
    const char *text = static_cast<const char *>(value);
    // Unlike the int and bool stores, NULL is accepted here and stored as an empty string. The
    // timestamp is renewed only once the text has been set.
    param_error_t err = set_text(param, text != NULL ? text : "");
    if (err != PARAM_ERR_NONE) return err;
    return stamp_now(param);
}

/* Creates a runtime parameter; the caller sets its initial value. */
param_error_t create_runtime(const char *caller, const char *name, PARAM_MODE mode, PARAM_TYPE type,
                             const char *units, VALUE_TYPE value_type, param_store_fn_t store,
                             param_t **out) {
    *out = NULL;
    // The type must map to the value type that the chosen store callback writes; otherwise an
    // integer store could be attached to a string parameter. The check comes before allocation, so
    // nothing needs to be released.
    if (param_get_value_type_for_param_type(type) != value_type) return PARAM_ERR_INVALID_ARG;
    param_t *param = NULL;
    param_error_t err = create_with_storage(caller, name, mode, type, units, 0, true, &param);
    if (err != PARAM_ERR_NONE) return err;
    param->load = nothing_to_load;
    param->store = store;
    // Stamping at creation makes the parameter count as loaded before any store arrives. If it
    // fails, the parameter is abandoned and *out stays NULL.
    err = stamp_now(param);
    if (err != PARAM_ERR_NONE) return abandon(&param, err);
    *out = param;
    return PARAM_ERR_NONE;
}

// The device may be absent or its model name not yet known; both give PARAM_ERR_LOOKUP and leave
// the current text untouched.
param_error_t boiler_model_load(param_t *param, device_t *dev) {
    if (dev == NULL || dev->model_name == NULL) return PARAM_ERR_LOOKUP;
    return set_text(param, dev->model_name);
}

param_error_t bic_path_load(param_t *param, device_t *dev) {
    const char *path = NULL;
    if (dev != NULL && dev->bic != NULL) path = bic_get_device_path(dev->bic);
    // One test covers three cases: no device, no bic on the device, and a bic that reports no
    // path.
    if (path == NULL) return PARAM_ERR_BIC;
    return set_text(param, path);
}

/* ---- numerical pairs ----------------------------------------------------------- */

param_error_t load_sources(param_t *param, device_t *dev, param_t **first, param_t **second) {
    auto *s = storage_of<numerical_pair_storage_t>(param);
    // The second source is not loaded when the first fails. Whatever error a source returned, the
    // caller sees PARAM_ERR_BIC, and the output pointers are set only when both loads succeed.
    if (param_load(s->first, dev) != PARAM_ERR_NONE || param_load(s->second, dev) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    *first = s->first;
    *second = s->second;
    return PARAM_ERR_NONE;
}

/* first + sign * second, as integers when the first is an integer. */
param_error_t combine_pair(param_t *param, device_t *dev, int sign) {
    param_t *first = NULL, *second = NULL;
    param_error_t err = load_sources(param, dev, &first, &second);
    if (err != PARAM_ERR_NONE) return err;
    /* The sources are shared with other threads: their values are taken
     * under their own locks. */
    int32_t first_int = 0, second_int = 0;
    float first_float = 0.0f, second_float = 0.0f;
    // Each lock is released before the next is taken. Holding both could deadlock against a thread
    // locking them in the opposite order, or against itself if both sources are the same
    // parameter. The two values are thus read one after the other, not as a single snapshot.
    if (param_lock(first) != PARAM_ERR_NONE) return PARAM_ERR_MUTEX;
    first_int = first->int_value;
    first_float = first->float_value;
    param_unlock(first);
    if (param_lock(second) != PARAM_ERR_NONE) return PARAM_ERR_MUTEX;
    second_int = second->int_value;
    second_float = second->float_value;
    param_unlock(second);
    // Checking the first source is enough, because create_numerical_pair_param requires both to
    // have the same type. Integers avoid float rounding: 16777217 - 1 gives 16777216 here, but
    // 16777215 in float arithmetic.
    if (value_type_of(first) == VALUE_TYPE_INTEGER) {
        int64_t result = (int64_t)first_int + sign * (int64_t)second_int;
        param->int_value = (int32_t)result;
        param->float_value = (float)param->int_value;
    } else {
        // With 70.5 and 55.25, a sign of -1 gives 15.25 and a sign of 1 gives 125.75.
        set_numeric(param, first_float + (float)sign * second_float);
    }
    return PARAM_ERR_NONE;
}

// Accepts only sources whose value combine_pair can read from int_value or float_value, so strings
// and booleans are refused with a log entry.
bool pair_value_type_ok(const char *caller, const char *name, const param_t *source) {
    VALUE_TYPE value_type = value_type_of(source);
    if (value_type == VALUE_TYPE_INTEGER || value_type == VALUE_TYPE_FLOAT) return true;
    log_message(LOG_ERR, "%s: Unsupported parameter type %s for parameter '%s'", caller,
                param_get_type_name(source->type), name != NULL ? name : "(null)");
    return false;
}

}  // namespace

extern "C" {

param_error_t create_runtime_int_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                       const char *units, int32_t initial, param_t **out) {
    // The initial value is written directly instead of through the store callback, since
    // create_runtime has already stamped the parameter. Both numeric fields are set, as
    // runtime_int_store does.
    param_error_t err = create_runtime(__func__, name, mode, type, units, VALUE_TYPE_INTEGER,
                                       runtime_int_store, out);
    if (err == PARAM_ERR_NONE) {
        (*out)->int_value = initial;
        (*out)->float_value = (float)initial;
    }
    return err;
}

param_error_t create_runtime_bool_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                        const char *units, bool initial, param_t **out) {
    param_error_t err = create_runtime(__func__, name, mode, type, units, VALUE_TYPE_BOOLEAN,
                                       runtime_bool_store, out);
    if (err == PARAM_ERR_NONE) (*out)->bool_value = initial;
    return err;
}

param_error_t create_runtime_string_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                          const char *units, const char *initial, param_t **out) {
    param_t *param = NULL;
    param_error_t err = create_runtime(__func__, name, mode, type, units, VALUE_TYPE_STRING,
                                       runtime_string_store, &param);
    if (err != PARAM_ERR_NONE) return err;
    // A local pointer holds the parameter until its text is in place, so the caller never receives
    // a half-built one. Any failure of set_text is reported as PARAM_ERR_OOM.
    if (set_text(param, initial) != PARAM_ERR_NONE) return abandon(&param, PARAM_ERR_OOM);
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t create_static_float_param(const char *name, PARAM_TYPE type, const char *units,
                                        float value, param_t **out) {
    *out = NULL;
    if (param_get_value_type_for_param_type(type) != VALUE_TYPE_FLOAT) {
        log_message(LOG_ERR, "%s: Invalid param type for param %s.  Must have float value-type.",
                    __func__, name != NULL ? name : "(null)");
        return PARAM_ERR_INVALID_ARG;
    }
    param_error_t err =
        create_with_storage(__func__, name, PARAM_MODE_R, type, units, 0, true, out);
    if (err != PARAM_ERR_NONE) return err;
    // The value is set once here; with nothing_to_load attached, later loads keep it.
    set_numeric(*out, value);
    (*out)->load = nothing_to_load;
    return PARAM_ERR_NONE;
}

param_error_t create_static_string_param(const char *name, const char *text, param_t **out) {
    param_t *param = NULL;
    param_error_t err =
        create_with_storage(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0, true, &param);
    if (err != PARAM_ERR_NONE) return err;
    // The text must be set before the parameter is handed out, because its load callback will not
    // supply it later.
    if (set_text(param, text) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not allocate storage_data", __func__);
        return abandon(&param, PARAM_ERR_OOM);
    }
    param->load = nothing_to_load;
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t create_boiler_model_param(const char *name, param_t **out) {
    param_error_t err =
        create_with_storage(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0, false, out);
    // No text is set at creation; it arrives with the first successful load.
    if (err == PARAM_ERR_NONE) (*out)->load = boiler_model_load;
    return err;
}

param_error_t create_bic_path_param(const char *name, param_t **out) {
    param_error_t err =
        create_with_storage(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0, false, out);
    if (err == PARAM_ERR_NONE) (*out)->load = bic_path_load;
    return err;
}

param_error_t numerical_pair_difference_load(param_t *param, device_t *dev) {
    return combine_pair(param, dev, -1);
}

param_error_t numerical_pair_sum_load(param_t *param, device_t *dev) {
    return combine_pair(param, dev, 1);
}

// The pair stores the source pointers without copying the parameters, so both sources must outlive
// it. All checks on the sources run before allocation, and load decides how the two values are
// combined.
param_error_t create_numerical_pair_param(const char *name, param_t *first, param_t *second,
                                          param_load_fn_t load, param_t **out) {
    *out = NULL;
    if (first == NULL || second == NULL || load == NULL) return PARAM_ERR_INVALID_ARG;
    if (!pair_value_type_ok(__func__, first->name, first) ||
        !pair_value_type_ok(__func__, second->name, second))
        return PARAM_ERR_WRONG_TYPE;
    if (first->type != second->type) {
        log_message(LOG_ERR,
                    "%s: Parameter type %s for parameter '%s' does not match type %s for "
                    "parameter '%s'",
                    __func__, param_get_type_name(first->type), first->name,
                    param_get_type_name(second->type), second->name);
        return PARAM_ERR_WRONG_TYPE;
    }
    // Units must match because the values are combined without conversion and the result takes the
    // first source's units.
    if (strcmp_null(first->units, second->units) != 0) {
        log_message(LOG_ERR,
                    "%s: Parameter units '%s' for parameter '%s' do not match units '%s for "
                    "parameter '%s'",
                    __func__, first->units != NULL ? first->units : "(null)", first->name,
                    second->units != NULL ? second->units : "(null)", second->name);
        return PARAM_ERR_INVALID_ARG;
    }
    // Two temperatures yield a temperature difference type, whichever load callback is used; other
    // types carry over unchanged.
    PARAM_TYPE type =
        first->type == PARAM_TYPE_TEMPERATURE ? PARAM_TYPE_TEMPERATURE_DIFF : first->type;
    param_error_t err = create_with_storage(__func__, name, PARAM_MODE_R, type, first->units,
                                            sizeof(numerical_pair_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    // The pointers go into the extra storage requested above, where load_sources finds them. They
    // must be set before the load callback runs, as it uses them without a NULL check.
    auto *s = storage_of<numerical_pair_storage_t>(*out);
    s->first = first;
    s->second = second;
    (*out)->load = load;
    return PARAM_ERR_NONE;
}

param_error_t create_numerical_pair_difference_param(const char *name, param_t *first,
                                                     param_t *second, param_t **out) {
    return create_numerical_pair_param(name, first, second, numerical_pair_difference_load, out);
}

param_error_t create_numerical_pair_sum_param(const char *name, param_t *first, param_t *second,
                                              param_t **out) {
    return create_numerical_pair_param(name, first, second, numerical_pair_sum_load, out);
}

}  // extern "C"
