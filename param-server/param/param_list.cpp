/*
 * param_list.cpp - the parameter list and the batch-push encoding.
 *
 * The list is a uthash table keyed by name; uthash keeps its elements on a
 * doubly linked list in insertion order (deletion unlinks in place), which is
 * the order that GET "/parameters" serves. Families build the list during
 * device creation; afterwards it is only read, without locks.
 *
 * The batch-push encoding reports the values that a write request left
 * behind, one (id, word) item per set-list entry whose parameter has a
 * batch-push id and an encoder.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "param.h"
#include "set_list.h"

/* ---- List ----------------------------------------------------------------- */

extern "C" param_list_t param_list_init(void) { return NULL; }

extern "C" void param_list_free(param_list_t *list) {
    if (list == NULL) {
        return;
    }
    param_t *param;
    param_t *tmp;
    HASH_ITER(hh, *list, param, tmp) {
        HASH_DEL(*list, param);
        param_free(&param);
    }
    *list = NULL;
}

extern "C" param_error_t param_list_add(param_list_t *list, param_t *param) {
    if (list == NULL || param == NULL || param->name == NULL) {
        log_message(LOG_DEBUG, "%s: NULL list or param", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    param_t *existing = NULL;
    HASH_FIND_STR(*list, param->name, existing);
    if (existing != NULL) {
        log_message(LOG_DEBUG, "%s: Duplicate parameter name '%s'", __func__, param->name);
        return PARAM_ERR_DUPLICATE_NAME;
    }
    if (param->batch_push_id != 0) {
        for (param_t *other = *list; other != NULL; other = param_list_next(other)) {
            if (other->batch_push_id == param->batch_push_id) {
                log_message(LOG_WARNING, "%s: Duplicate batch_push_id %d for %s and %s", __func__,
                            (int)param->batch_push_id, param->name, other->name);
            }
        }
        if (param->encode == NULL) {
            log_message(LOG_WARNING,
                        "%s: Parameter '%s' has batch_push_id %d, but no encode function", __func__,
                        param->name, (int)param->batch_push_id);
        }
    }
    HASH_ADD_KEYPTR(hh, *list, param->name, strlen(param->name), param);
    return PARAM_ERR_NONE;
}

extern "C" param_error_t param_list_remove(param_list_t *list, const char *name) {
    if (list == NULL || name == NULL) {
        log_message(LOG_DEBUG, "%s: NULL list or param", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    param_t *param = param_list_find(*list, name);
    if (param == NULL) {
        log_message(LOG_ERR, "%s: Could not find parameter '%s'", __func__, name);
        return PARAM_ERR_NOT_FOUND;
    }
    HASH_DEL(*list, param);
    param_free(&param);
    return PARAM_ERR_NONE;
}

extern "C" param_t *param_list_find(param_list_t list, const char *name) {
    if (name == NULL) {
        return NULL;
    }
    param_t *param = NULL;
    HASH_FIND_STR(list, name, param);
    return param;
}

extern "C" size_t param_list_count(param_list_t list) { return HASH_COUNT(list); }

extern "C" param_t *param_list_first(param_list_t list) { return list; }

extern "C" param_t *param_list_next(const param_t *param) {
    return param != NULL ? static_cast<param_t *>(param->hh.next) : NULL;
}

/* ---- Batch push ------------------------------------------------------------- */

namespace {

// The count byte holds the number of items.
constexpr size_t kMaxBatchItems = 255;

// The parameter of a set-list item when it takes part in the batch push.
param_t *pushed_param(param_list_t list, const param_value_model_t *item) {
    param_t *param = param_list_find(list, item->name);
    if (param == NULL || param->batch_push_id == 0 || param->encode == NULL) {
        return NULL;
    }
    return param;
}

// Reads the current value by the parameter's value type, with the usual read
// rules, and runs the parameter's encoder over it.
param_error_t encode_current_value(param_t *param, uint16_t *word) {
    param_value_t value;
    param_error_t rc;
    switch (param_get_value_type(param)) {
        case VALUE_TYPE_INTEGER:
            rc = param_read_int(param, &value.int_value);
            break;
        case VALUE_TYPE_FLOAT:
            rc = param_read_float(param, &value.float_value);
            break;
        case VALUE_TYPE_BOOLEAN:
            rc = param_read_bool(param, &value.bool_value);
            break;
        case VALUE_TYPE_STRING: {
            char *text = NULL;
            rc = param_read_string(param, &text);
            if (rc == PARAM_ERR_NONE) {
                value.string_value = text;
                rc = param->encode(param, value, word);
            }
            free(text);
            return rc;
        }
        default:
            return PARAM_ERR_WRONG_TYPE;
    }
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    return param->encode(param, value, word);
}

}  // namespace

extern "C" param_error_t applied_props_encode(param_list_t list, param_value_model_t **set_list,
                                              uint8_t **out, size_t *out_len, int version) {
    if (out == NULL || out_len == NULL) {
        log_message(LOG_DEBUG, "%s: NULL output", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    *out = NULL;
    *out_len = 0;
    if (version != 1 && version != 2) {
        log_message(LOG_DEBUG, "%s: Unsupported version %d", __func__, version);
        return PARAM_ERR_INVALID_ARG;
    }
    if (set_list == NULL) {
        return PARAM_ERR_NONE;
    }
    size_t count = 0;
    for (param_value_model_t **item = set_list; *item != NULL; item++) {
        if (pushed_param(list, *item) != NULL) {
            count++;
        }
    }
    if (count == 0) {
        return PARAM_ERR_NONE;
    }
    if (count > kMaxBatchItems) {
        // A count byte that disagrees with the items would garble the report.
        log_message(LOG_ERR, "%s: More than 255 parameters in batch", __func__);
        return PARAM_ERR_OUT_OF_RANGE;
    }
    const size_t item_size = version == 2 ? 4 : 3;
    const size_t length = item_size * count + 1;
    uint8_t *bytes = static_cast<uint8_t *>(malloc(length));
    if (bytes == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate result array", __func__);
        return PARAM_ERR_OOM;
    }
    size_t pos = 0;
    bytes[pos++] = static_cast<uint8_t>(count);
    for (param_value_model_t **item = set_list; *item != NULL; item++) {
        param_t *param = pushed_param(list, *item);
        if (param == NULL) {
            continue;
        }
        uint16_t word = 0;
        param_error_t rc = encode_current_value(param, &word);
        if (rc != PARAM_ERR_NONE) {
            log_message(LOG_ERR, "%s: Could not encode value for parameter '%s'", __func__,
                        param->name);
            free(bytes);
            return rc;
        }
        bytes[pos++] = static_cast<uint8_t>(param->batch_push_id & 0xFF);
        if (version == 2) {
            bytes[pos++] = static_cast<uint8_t>(param->batch_push_id >> 8);
        }
        bytes[pos++] = static_cast<uint8_t>(word & 0xFF);
        bytes[pos++] = static_cast<uint8_t>(word >> 8);
    }
    *out = bytes;
    *out_len = length;
    return PARAM_ERR_NONE;
}
