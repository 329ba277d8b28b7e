/*
 * set_list.cpp - set lists: parsed from and written as the JSON array of a
 * parameter write request, and released (see set_list.h).
 */
#include "set_list.h"

#include <float.h>
#include <jansson.h>
#include <kestutil.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

namespace {

// Lookups come before the object test because jansson's json_object_get gives NULL for a
// non-object and its type macros take NULL as false. A missing, null, array or object value is
// refused; further keys are ignored.
bool is_set_item(json_t *element) {
    json_t *name = json_object_get(element, "name");
    json_t *value = json_object_get(element, "value");
    return json_is_object(element) && json_is_string(name) &&
           (json_is_boolean(value) || json_is_number(value) || json_is_string(value));
}

// Fills item from a checked element; false when a copy cannot be made.
bool fill_set_item(param_value_model_t *item, json_t *element) {
    // Both strings are copied, since the borrowed ones die with the root that set_list_parse
    // drops. On false the item stays partly filled, which set_list_free can release because the
    // item started zeroed.
    json_t *value = json_object_get(element, "value");
    item->name = strdup(json_string_value(json_object_get(element, "name")));
    if (item->name == NULL) {
        return false;
    }
    if (json_is_boolean(value)) {
        item->value_type = VALUE_TYPE_BOOLEAN;
        item->value.bool_value = json_is_true(value);
    } else if (json_is_integer(value)) {
        const json_int_t number = json_integer_value(value);
        // 2147483647 stays an integer, while 2147483649 becomes a float and is rounded to
        // 2147483648.
        if (number >= INT32_MIN && number <= INT32_MAX) {
            item->value_type = VALUE_TYPE_INTEGER;
            item->value.int_value = (int32_t)number;
        } else {
            // Not an int32: kept as a number rather than cut to 32 bits.
            item->value_type = VALUE_TYPE_FLOAT;
            item->value.float_value = (float)number;
        }
    } else if (json_is_real(value)) {
        // Jansson parses any number with a fraction or exponent as real, so 3.0 arrives here as a
        // float, not an integer; 1e39 becomes INFINITY and -1e39 becomes -INFINITY.
        const double number = json_real_value(value);
        item->value_type = VALUE_TYPE_FLOAT;
        // Converting a double beyond the float range is undefined; infinity
        // marks it for validation to refuse.
        item->value.float_value =
            fabs(number) > FLT_MAX ? (number > 0 ? INFINITY : -INFINITY) : (float)number;
    } else {
        item->value_type = VALUE_TYPE_STRING;
        item->value.string_value = strdup(json_string_value(value));
        if (item->value.string_value == NULL) {
            return false;
        }
    }
    return true;
}

// Returns a new reference, or NULL for an unknown type. json_real also gives NULL for infinity and
// NaN, so a list holding such a float has no JSON text at all.
json_t *item_value(const param_value_model_t *item) {
    switch (item->value_type) {
        case VALUE_TYPE_INTEGER:
            return json_integer(item->value.int_value);
        case VALUE_TYPE_FLOAT:
            return json_real((double)item->value.float_value);
        case VALUE_TYPE_BOOLEAN:
            return json_boolean(item->value.bool_value);
        case VALUE_TYPE_STRING:
            return json_string(item->value.string_value != NULL ? item->value.string_value : "");
        default:
            return NULL;
    }
}

}  // namespace

// Returns a new reference that the caller must drop. Bad syntax, a root that is no array and an
// empty array all give NULL, so callers can't tell them apart. The elements themselves are not
// checked here.
extern "C" json_t *json_load_items(const char *body, size_t length) {
    if (body == NULL || length == 0) {
        return NULL;
    }
    json_error_t error;
    json_t *root = json_loadb(body, length, 0, &error);
    if (root != NULL && (!json_is_array(root) || json_array_size(root) == 0)) {
        json_decref(root);
        return NULL;
    }
    return root;
}

extern "C" void json_log_unexpected(const char *fn, json_t *element) {
    // JSON_ENCODE_ANY is needed because an element may be a bare number or string, which
    // json_dumps otherwise refuses.
    char *text = json_dumps(element, JSON_COMPACT | JSON_ENCODE_ANY);
    log_message(LOG_ERR, "%s: Unexpected parse error for object: '%s'", fn,
                text != NULL ? text : "");
    free(text);
}

extern "C" param_value_model_t **set_list_parse(const char *body, size_t length, const char *fn) {
    json_t *root = json_load_items(body, length);
    if (root == NULL) {
        return NULL;
    }
    const size_t count = json_array_size(root);
    // Every element is checked before anything is allocated, so one bad element rejects the whole
    // request without a partial list.
    for (size_t i = 0; i < count; i++) {
        if (!is_set_item(json_array_get(root, i))) {
            json_decref(root);
            return NULL;
        }
    }
    // The extra zeroed slot is the NULL terminator. As later slots are zero too, the list is
    // properly ended after each step, and set_list_free can release it half built.
    param_value_model_t **list =
        static_cast<param_value_model_t **>(calloc(count + 1, sizeof(*list)));
    if (list == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate result", fn);
        json_decref(root);
        return NULL;
    }
    for (size_t i = 0; i < count; i++) {
        list[i] = static_cast<param_value_model_t *>(calloc(1, sizeof(**list)));
        if (list[i] == NULL) {
            log_message(LOG_ERR, "%s: Could not allocate new parameter value model", fn);
            set_list_free(list);
            json_decref(root);
            return NULL;
        }
        if (!fill_set_item(list[i], json_array_get(root, i))) {
            json_log_unexpected(fn, json_array_get(root, i));
            set_list_free(list);
            json_decref(root);
            return NULL;
        }
    }
    json_decref(root);
    return list;
}

// Gives text that the caller frees, "[]" for a list without items, or NULL as soon as one item
// can't be written.
extern "C" char *set_list_to_json(param_value_model_t **set_list) {
    if (set_list == NULL) {
        return NULL;
    }
    json_t *array = json_array();
    for (param_value_model_t **item = set_list; array != NULL && *item != NULL; item++) {
        json_t *value = item_value(*item);
        json_t *object =
            value != NULL ? json_pack("{s:s, s:o}", "name", (*item)->name, "value", value) : NULL;
        // json_array_append_new takes over the object even when it fails, so only the array is
        // dropped; setting it to NULL ends the loop.
        if (object == NULL || json_array_append_new(array, object) != 0) {
            json_decref(array);
            array = NULL;
        }
    }
    char *text = array != NULL ? json_dumps(array, JSON_COMPACT) : NULL;
    json_decref(array);
    return text;
}

// Walks to the NULL terminator, and value_type must match what was stored: only a string item owns
// memory in its value.
extern "C" void set_list_free(param_value_model_t **set_list) {
    if (set_list == NULL) {
        return;
    }
    for (param_value_model_t **item = set_list; *item != NULL; item++) {
        if ((*item)->value_type == VALUE_TYPE_STRING) {
            free((*item)->value.string_value);
        }
        free((*item)->name);
        free(*item);
    }
    free(set_list);
}
