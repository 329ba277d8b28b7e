/*
 * set_list.h - set lists: the parsed form of a parameter write request.
 *
 * A set list is a NULL-terminated array of item pointers in request order;
 * each item names a parameter and carries the new value in its own value
 * type. The REST interface builds set lists from request bodies, the family
 * write hooks and the batch-push encoding read them, the write intents keep
 * them as JSON text, and set_list_free releases them.
 */
#ifndef KEST_SET_LIST_H
#define KEST_SET_LIST_H

#include <jansson.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct param_value_model {
    char *name; /* owned copy */
    VALUE_TYPE value_type;
    union {
        int32_t int_value;
        float float_value;
        bool bool_value;
        char *string_value; /* owned when value_type is VALUE_TYPE_STRING */
    } value;
} param_value_model_t;

/* The JSON array of a request body when it has at least one element, else
 * NULL (the caller releases it with json_decref). */
json_t *json_load_items(const char *body, size_t length);
/* Logs "<fn>: Unexpected parse error for object: '<element as JSON>'". */
void json_log_unexpected(const char *fn, json_t *element);

/* The set list of a JSON array of {"name": text, "value": boolean, number
 * or text} objects in that order, or NULL when the text is not such a
 * non-empty array or memory runs out (logged as fn). An integer beyond
 * int32 becomes a float; a real beyond the float range an infinity. */
param_value_model_t **set_list_parse(const char *body, size_t length, const char *fn);

/* The set list as that JSON array (compact); NULL when it cannot be made.
 * The caller frees it. */
char *set_list_to_json(param_value_model_t **set_list);

/* Frees every item (its name, and its text for string items) and the array.
 * NULL is ignored. */
void set_list_free(param_value_model_t **set_list);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SET_LIST_H */
