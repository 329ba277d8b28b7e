/*
 * set_list.cpp - release of set lists (see set_list.h).
 */
#include "set_list.h"

#include <stdlib.h>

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
