/*
 * param_json.cpp - text forms of parameters: the JSON object that the REST
 * interface serves for each parameter, the JSON of a raw register, a short
 * text for log lines, and the rounding that float stores use.
 *
 * The JSON and the log text are built with the parameter's mutex held for the
 * whole call, so a concurrent write cannot free last_update or the string
 * value while they are being copied.
 *
 * The main loop reloads every parameter on every pass but most values stay
 * the same, so each parameter keeps its last JSON text with copies of the
 * inputs that made it (param_json_cache_t). A call compares the current
 * inputs with the copies and returns the kept text when nothing differs;
 * otherwise jansson renders the object anew and the cache takes the new
 * text. Only jansson produces text; the cache only remembers it.
 */
#include <jansson.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "param.h"

namespace {

// Compact, four significant digits for reals.
constexpr size_t kJsonFlags = JSON_COMPACT | JSON_REAL_PRECISION(4);

// The "value" member of a readable parameter; NULL leaves the key out
// (write-only parameters). Text that is not valid UTF-8 becomes null.
json_t *json_value_of(const param_t *param, VALUE_TYPE value_type) {
    if (param->mode == PARAM_MODE_W) {
        return NULL;
    }
    if (param->no_value) {
        return json_null();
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
bool add_text(json_t *object, const char *key, const char *text, bool null_ok) {
    json_t *value = text != NULL ? json_string(text) : (null_ok ? json_null() : NULL);
    return value != NULL && json_object_set_new_nocheck(object, key, value) == 0;
}

char *pretty_locked(const param_t *param) {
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

// ---- The JSON text and its cache ------------------------------------------

// The value shown is the last one of a source that no longer gives it: the
// member "is_stale" (present only then) tells it from the other unknown
// values. A parameter without a value, or without "value", is never stale.
bool stale_of(const param_t *param) {
    return param->stale && !param->no_value && param->mode != PARAM_MODE_W;
}

// Renders the JSON object of a parameter with jansson; the caller holds the
// lock. NULL on failure, after the error lines.
char *render_locked(param_t *param, VALUE_TYPE value_type) {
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
               json_object_set_new_nocheck(object, "value", json_value_of(param, value_type)) !=
                   0) {
        failure = "Out of memory";
    } else if (!add_text(object, "mode", param_get_mode_name(param->mode), false)) {
        failure = "Invalid mode";
    } else if (json_object_set_new_nocheck(
                   object, "is_unknown",
                   json_boolean(param->is_unknown || param->no_value || stale_of(param))) != 0) {
        failure = "Out of memory";
    } else if (stale_of(param) &&
               json_object_set_new_nocheck(object, "is_stale", json_true()) != 0) {
        failure = "Out of memory";
    }
    if (failure != NULL) {
        json_decref(object);
        log_message(LOG_ERR, "%s: JSON packing error for parameter '%s': %s", "param_to_json",
                    param->name, failure);
        char *pretty = param_pretty_print(param);
        log_message(LOG_ERR, "%s: %s", "param_to_json", pretty != NULL ? pretty : "(null)");
        free(pretty);
        return NULL;
    }
    char *text = json_dumps(object, kJsonFlags);
    json_decref(object);
    return text;
}

// The value member's input as bits: numbers and booleans are compared by
// their representation, so -0.0 and 0.0, or two NaNs, never pass for equal
// unless they are the same bits.
uint32_t value_bits_of(const param_t *param, VALUE_TYPE value_type) {
    if (param->mode == PARAM_MODE_W) {
        return 0;
    }
    switch (value_type) {
        case VALUE_TYPE_INTEGER:
            return (uint32_t)param->int_value;
        case VALUE_TYPE_FLOAT: {
            uint32_t bits;
            static_assert(sizeof(bits) == sizeof(param->float_value), "float is 32 bits");
            memcpy(&bits, &param->float_value, sizeof(bits));
            return bits;
        }
        case VALUE_TYPE_BOOLEAN:
            return param->bool_value ? 1u : 0u;
        default:
            return 0;
    }
}

// The text value that the JSON shows, or NULL when it shows none.
const char *string_input_of(const param_t *param, VALUE_TYPE value_type) {
    return param->mode != PARAM_MODE_W && value_type == VALUE_TYPE_STRING ? param->string_value
                                                                          : NULL;
}

bool same_text(const char *kept, const char *current) {
    return kept == NULL ? current == NULL : current != NULL && strcmp(kept, current) == 0;
}

bool cache_matches(const param_t *param, VALUE_TYPE value_type) {
    const param_json_cache_t &c = param->json_cache;
    return c.text != NULL && c.mode == param->mode && c.type == param->type &&
           c.is_unknown == param->is_unknown && c.no_value == param->no_value &&
           c.stale == param->stale && c.value_bits == value_bits_of(param, value_type) &&
           same_text(c.string_value, string_input_of(param, value_type)) &&
           same_text(c.last_update, param->last_update) && same_text(c.units, param->units) &&
           same_text(c.name, param->name);
}

// Copies text (or NULL) to *at and advances *at past it.
const char *keep_text(char **at, const char *text, size_t length) {
    if (text == NULL) {
        return NULL;
    }
    char *copy = *at;
    memcpy(copy, text, length + 1);
    *at += length + 1;
    return copy;
}

// Replaces the cache by the new text and the inputs that made it, all in one
// block. The new block is made before the old one goes, so a refresh never
// hands out the address of the text it replaces. Without memory the cache
// is simply emptied: the next call renders again.
void cache_store(param_t *param, VALUE_TYPE value_type, const char *text, size_t length) {
    const char *string_value = string_input_of(param, value_type);
    const char *inputs[] = {param->name, param->units, param->last_update, string_value};
    size_t lengths[4];
    size_t total = length + 1;
    for (size_t i = 0; i < 4; i++) {
        lengths[i] = inputs[i] != NULL ? strlen(inputs[i]) : 0;
        total += inputs[i] != NULL ? lengths[i] + 1 : 0;
    }
    param_json_cache_t &c = param->json_cache;
    char *block = static_cast<char *>(malloc(total));
    free(c.text);
    c = param_json_cache_t{};
    if (block == NULL) {
        return;
    }
    char *at = block;
    keep_text(&at, text, length);
    c.text = block;
    c.length = length;
    c.name = keep_text(&at, inputs[0], lengths[0]);
    c.units = keep_text(&at, inputs[1], lengths[1]);
    c.last_update = keep_text(&at, inputs[2], lengths[2]);
    c.string_value = keep_text(&at, inputs[3], lengths[3]);
    c.value_bits = value_bits_of(param, value_type);
    c.mode = param->mode;
    c.type = param->type;
    c.is_unknown = param->is_unknown;
    c.no_value = param->no_value;
    c.stale = param->stale;
}

// The current JSON text of a locked parameter: the kept text when no input
// changed, else a new rendering that refreshes the cache and is also left
// in *fresh for the caller to free. *length is the text's length. NULL when
// no text could be made.
const char *json_locked(param_t *param, size_t *length, char **fresh) {
    const VALUE_TYPE value_type = param_get_value_type(param);
    *fresh = NULL;
    if (cache_matches(param, value_type)) {
        *length = param->json_cache.length;
        return param->json_cache.text;
    }
    char *text = render_locked(param, value_type);
    if (text == NULL) {
        return NULL;
    }
    *length = strlen(text);
    cache_store(param, value_type, text, *length);
    *fresh = text;
    return text;
}

// The checks made before the lock: a parameter, and a known value type.
bool json_preconditions(const char *func, const param_t *param) {
    if (param == NULL) {
        log_message(LOG_WARNING, "%s: param is NULL", func);
        return false;
    }
    const VALUE_TYPE value_type = param_get_value_type(param);
    if (value_type == VALUE_TYPE_UNKNOWN) {
        log_message(LOG_ERR, "%s: Unknown VALUE_TYPE: %d", func, (int)value_type);
        return false;
    }
    return true;
}

}  // namespace

extern "C" char *param_pretty_print(param_t *param) {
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

extern "C" char *param_to_json(param_t *param) {
    if (!json_preconditions(__func__, param)) {
        return NULL;
    }
    if (param_lock(param) != PARAM_ERR_NONE) {
        return NULL;
    }
    char *fresh = NULL;
    size_t length = 0;
    const char *text = json_locked(param, &length, &fresh);
    if (text != NULL && fresh == NULL) {
        // The kept text: the caller gets its own copy.
        fresh = static_cast<char *>(malloc(length + 1));
        if (fresh != NULL) {
            memcpy(fresh, text, length + 1);
        }
    }
    param_unlock(param);
    return fresh;
}

extern "C" param_error_t param_json_to_sink(param_t *param, param_json_sink_t sink, void *user) {
    if (sink == NULL) {
        log_message(LOG_WARNING, "%s: sink is NULL", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    if (!json_preconditions(__func__, param)) {
        return param == NULL ? PARAM_ERR_INVALID_ARG : PARAM_ERR_WRONG_TYPE;
    }
    if (param_lock(param) != PARAM_ERR_NONE) {
        return PARAM_ERR_MUTEX;
    }
    char *fresh = NULL;
    size_t length = 0;
    const char *text = json_locked(param, &length, &fresh);
    param_error_t rc = PARAM_ERR_INVALID_ARG;
    if (text != NULL) {
        rc = sink(text, length, user) == 0 ? PARAM_ERR_NONE : PARAM_ERR_OOM;
    }
    free(fresh);
    param_unlock(param);
    return rc;
}

extern "C" char *register_to_json(const char *name, const uint16_t *value) {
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

extern "C" float param_round_float(float value) {
    // Decimal formatting without fraction digits sends exact halves to the
    // even neighbour, which is the rounding the stores rely on.
    char text[64];
    snprintf(text, sizeof(text), "%.0f", (double)value);
    return strtof(text, NULL);
}
