/*
 * param_test_support.h - helpers of the parameter-model and encoder tests:
 * the shared test helpers (log capture, owning wrappers for heap results)
 * under this namespace, and an in-memory parameter kind whose load and
 * store callbacks record what they were given.
 */
#ifndef KEST_PARAM_TEST_SUPPORT_H
#define KEST_PARAM_TEST_SUPPORT_H

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "param.h"
#include "test_support.h"

namespace param_test {

using kest_test::CText;
using kest_test::FreeDeleter;
using kest_test::LogCapture;
using kest_test::take_text;
inline std::string text_or_null(const char *text) { return kest_test::str_or_null(text); }

// Owns a parameter for the length of a test.
struct ParamDeleter {
    void operator()(param_t *p) const { param_free(&p); }
};
using ParamPtr = std::unique_ptr<param_t, ParamDeleter>;

inline ParamPtr make_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                           const char *units = nullptr) {
    param_t *p = nullptr;
    if (param_create(name, mode, type, units, &p) != PARAM_ERR_NONE) {
        return nullptr;
    }
    return ParamPtr(p);
}

// Storage of the in-memory kind: the source that loads copy from, the
// result each callback gives, and what the last store received.
struct MemorySource {
    int32_t int_value = 0;
    float float_value = 0.0f;
    bool bool_value = false;
    const char *string_value = nullptr;
    param_error_t load_result = PARAM_ERR_NONE;
    param_error_t store_result = PARAM_ERR_NONE;
    bool store_keeps_text = true;  // a text store copies the value into string_value
    int loads = 0;
    int stores = 0;
    std::string stored;  // the last stored value as text
};

inline param_error_t memory_load(param_t *param, device_t *) {
    auto *src = static_cast<MemorySource *>(param->storage);
    src->loads++;
    if (src->load_result != PARAM_ERR_NONE) {
        return src->load_result;
    }
    param->int_value = src->int_value;
    param->float_value = src->float_value;
    param->bool_value = src->bool_value;
    free(param->string_value);
    param->string_value = src->string_value != nullptr ? strdup(src->string_value) : nullptr;
    return PARAM_ERR_NONE;
}

inline param_error_t memory_store(param_t *param, device_t *, const void *value) {
    auto *src = static_cast<MemorySource *>(param->storage);
    src->stores++;
    switch (param_get_value_type(param)) {
        case VALUE_TYPE_INTEGER:
            src->stored = std::to_string(*static_cast<const int32_t *>(value));
            break;
        case VALUE_TYPE_FLOAT:
            src->stored = std::to_string(*static_cast<const float *>(value));
            break;
        case VALUE_TYPE_BOOLEAN:
            src->stored = *static_cast<const bool *>(value) ? "true" : "false";
            break;
        default:
            src->stored = text_or_null(static_cast<const char *>(value));
            break;
    }
    if (src->store_result != PARAM_ERR_NONE) {
        return src->store_result;
    }
    if (param_get_value_type(param) == VALUE_TYPE_STRING && src->store_keeps_text) {
        free(param->string_value);
        param->string_value =
            value != nullptr ? strdup(static_cast<const char *>(value)) : strdup("");
    }
    return PARAM_ERR_NONE;
}

// The storage is owned by the test (the free callback detaches it so that
// param_free leaves it alone).
inline void memory_detach(param_t *param, void *) { param->storage = nullptr; }

inline void attach_memory(param_t *param, MemorySource *src, bool with_store = true) {
    param->storage = src;
    param->load = memory_load;
    param->store = with_store ? memory_store : nullptr;
    param->free = memory_detach;
}

}  // namespace param_test

#endif /* KEST_PARAM_TEST_SUPPORT_H */
