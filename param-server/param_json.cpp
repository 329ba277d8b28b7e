/*
 * param_json.cpp - text forms of parameters: the JSON object that the REST
 * interface serves for each parameter, the JSON of a raw register, a short
 * text for log lines, and the rounding that float stores use.
 *
 * The JSON and the log text are built with the parameter's mutex held for the
 * whole call, so a concurrent write cannot free last_update or the string
 * value while they are being copied.
 */
#include "param.h"

#include <jansson.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

namespace {

// Compact, four significant digits for reals.
constexpr size_t kJsonFlags = JSON_COMPACT | JSON_REAL_PRECISION(4);

// The "value" member of a readable parameter; NULL leaves the key out
// (write-only parameters). Text that is not valid UTF-8 becomes null.
json_t *json_value_of(const param_t *param, VALUE_TYPE value_type)
{
    if (param->mode == PARAM_MODE_W) {
        return NULL;
    }
    switch (value_type) {
    case VALUE_TYPE_INTEGER:
        return json_integer(param->int_value);
    case VALUE_TYPE_FLOAT:
        return json_real(isfinite(param->float_value) ? (double)param->float_value : 0.0);
    case VALUE_TYPE_BOOLEAN:
        return json_boolean(param->bool_value);
    case VALUE_TYPE_STRING: {
        json_t *text = param->string_value != NULL ? json_string(param->string_value) : NULL;
        return text != NULL ? text : json_null();
    }
    default:
        return NULL;
    }
}

// Adds key: text (or null when text is NULL and null_ok); false when the
// text is NULL without null_ok, not valid UTF-8, or memory runs out.
bool add_text(json_t *object, const char *key, const char *text, bool null_ok)
{
    json_t *value = text != NULL ? json_string(text) : (null_ok ? json_null() : NULL);
    return value != NULL && json_object_set_new_nocheck(object, key, value) == 0;
}

char *pretty_locked(const param_t *param)
{
    if (!param->loaded) {
        return strdup("(not loaded)");
    }
    char *suffix = param->units != NULL ? sprintf_alloc(" %s", param->units) : strdup("");
    if (suffix == NULL) {
        return NULL;
    }
    char *text = NULL;
    switch (param->type) {
    case PARAM_TYPE_INTEGER:
        text = sprintf_alloc("%d%s", (int)param->int_value, suffix);
        break;
    case PARAM_TYPE_FLOAT:
    case PARAM_TYPE_RESISTANCE:
    case PARAM_TYPE_TEMPERATURE:
    case PARAM_TYPE_TEMPERATURE_DIFF:
        text = sprintf_alloc("%.1f%s", (double)param->float_value, suffix);
        break;
    case PARAM_TYPE_PERCENT:
        text = sprintf_alloc("%.1f%%", (double)param->float_value);
        break;
    case PARAM_TYPE_LED:
    case PARAM_TYPE_SWITCH:
        text = strdup(param->bool_value ? "on" : "off");
        break;
    case PARAM_TYPE_VALVE:
        text = strdup(param->bool_value ? "open" : "closed");
        break;
    case PARAM_TYPE_BOOLEAN:
        text = strdup(param->bool_value ? "true" : "false");
        break;
    case PARAM_TYPE_TEXT:
    case PARAM_TYPE_TIME:
    case PARAM_TYPE_DATE:
        text = strdup(param->string_value != NULL ? param->string_value : "(null)");
        break;
    default:
        log_message(LOG_DEBUG, "%s: Unknown PARAM_TYPE: %d", "param_pretty_print",
                    (int)param->type);
        break;
    }
    free(suffix);
    return text;
}

}  // namespace

extern "C" char *param_pretty_print(param_t *param)
{
    if (param == NULL) {
        log_message(LOG_DEBUG, "%s: NULL param", __func__);
        return NULL;
    }
    if (param->mode == PARAM_MODE_W) {
        log_message(LOG_DEBUG, "%s: parameter '%s' is write-only", __func__, param->name);
        return NULL;
    }
    if (param_lock(param) != PARAM_ERR_NONE) {
        return NULL;
    }
    char *text = pretty_locked(param);
    param_unlock(param);
    return text;
}

extern "C" char *param_to_json(param_t *param)
{
    if (param == NULL) {
        log_message(LOG_WARNING, "%s: param is NULL", __func__);
        return NULL;
    }
    const VALUE_TYPE value_type = param_get_value_type(param);
    if (value_type == VALUE_TYPE_UNKNOWN) {
        log_message(LOG_ERR, "%s: Unknown VALUE_TYPE: %d", __func__, (int)value_type);
        return NULL;
    }
    if (param_lock(param) != PARAM_ERR_NONE) {
        return NULL;
    }
    // Built member by member in the fixed key order (jansson keeps insertion
    // order); keys are constant ASCII, so only the values need checking.
    const char *failure = NULL;
    json_t *object = json_object();
    if (object == NULL) {
        failure = "Out of memory";
    } else if (!add_text(object, "name", param->name, false) ||
               !add_text(object, "type", param_get_type_name(param->type), false) ||
               !add_text(object, "last_update", param->last_update, true) ||
               !add_text(object, "units", param->units, true)) {
        failure = "Invalid UTF-8 string";
    } else if (param->mode != PARAM_MODE_W &&
               json_object_set_new_nocheck(object, "value", json_value_of(param, value_type)) != 0) {
        failure = "Out of memory";
    } else if (!add_text(object, "mode", param_get_mode_name(param->mode), false)) {
        failure = "Invalid mode";
    } else if (json_object_set_new_nocheck(object, "is_unknown",
                                           json_boolean(param->is_unknown)) != 0) {
        failure = "Out of memory";
    }
    if (failure != NULL) {
        json_decref(object);
        object = NULL;
    }
    char *text = NULL;
    if (object == NULL) {
        log_message(LOG_ERR, "%s: JSON packing error for parameter '%s': %s", __func__,
                    param->name, failure);
        char *pretty = param_pretty_print(param);
        log_message(LOG_ERR, "%s: %s", __func__, pretty != NULL ? pretty : "(null)");
        free(pretty);
    } else {
        text = json_dumps(object, kJsonFlags);
        json_decref(object);
    }
    param_unlock(param);
    return text;
}

extern "C" char *register_to_json(const char *name, const uint16_t *value)
{
    if (name == NULL) {
        log_message(LOG_WARNING, "%s: register is NULL", __func__);
        return NULL;
    }
    json_error_t error;
    json_t *object = json_pack_ex(&error, 0, "{s:s, s:o}", "name", name, "value",
                                  value != NULL ? json_integer(*value) : json_null());
    if (object == NULL) {
        log_message(LOG_ERR, "%s: JSON packing error for register '%s': %s", __func__, name,
                    error.text);
        return NULL;
    }
    char *text = json_dumps(object, kJsonFlags);
    json_decref(object);
    return text;
}

extern "C" float param_round_float(float value)
{
    // Decimal formatting without fraction digits sends exact halves to the
    // even neighbour, which is the rounding the stores rely on.
    char text[64];
    snprintf(text, sizeof(text), "%.0f", (double)value);
    return strtof(text, NULL);
}
