/*
 * family_resettable.cpp - the resettable counter kind (see
 * family_resettable.h).
 */
#include "family_resettable.h"

#include <stdlib.h>
#include <syslog.h>

#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

namespace {

// raw is borrowed from the list and must outlive this parameter; reset belongs to this storage and
// is freed with it.
struct resettable_storage_t {
    param_t *raw;
    param_t *reset;
};

// Each step runs only while err is clear, so the first failure skips the rest and leaves the
// parameter's previous value in place.
param_error_t load_938_resettable(param_t *param, device_t *dev) {
    auto *s = storage_of<resettable_storage_t>(param);
    param_error_t err = param_load(s->raw, dev);
    if (err == PARAM_ERR_NONE) err = param_load(s->reset, dev);
    int32_t raw = 0, reset = 0;
    if (err == PARAM_ERR_NONE) err = param_read_int(s->raw, &raw);
    if (err == PARAM_ERR_NONE) err = param_read_int(s->reset, &reset);
    if (err != PARAM_ERR_NONE) return err;
    // Raw 1500 with 1200 kept reads as 300. A raw counter below the kept value, say 100 against
    // 1200, reads as 0 instead of going negative.
    set_numeric(param, raw < reset ? 0.0f : (float)(raw - reset));
    return PARAM_ERR_NONE;
}

// Frees the companion only; freeing raw here too would release a parameter the list still owns.
void free_938_resettable(param_t *param, void *storage) {
    (void)param;
    auto *s = static_cast<resettable_storage_t *>(storage);
    if (s != NULL) param_free(&s->reset);
}

}  // namespace

extern "C" {

param_error_t create_938_resettable_param(const char *name, param_t *raw, param_t **out) {
    if (raw == NULL || param_get_value_type(raw) != VALUE_TYPE_INTEGER) {
        log_message(LOG_INFO, "%s: Fixed param is NULL or has invalid value type", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    if (name == NULL) return PARAM_ERR_INVALID_ARG;
    char *reset_name = sprintf_alloc("%s-reset", name);
    if (reset_name == NULL) return PARAM_ERR_OOM;
    param_t *reset = NULL;
    param_error_t err =
        create_int_ls_param(reset_name, PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL, 0, &reset);
    free(reset_name);
    if (err != PARAM_ERR_NONE) return err;
    // The companion already exists here, so a failure must free it. Once the storage holds it, the
    // free callback takes over that duty.
    err = create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_INTEGER, raw->units,
                        sizeof(resettable_storage_t), load_938_resettable, out);
    if (err != PARAM_ERR_NONE) {
        param_free(&reset);
        return err;
    }
    *storage_of<resettable_storage_t>(*out) = {raw, reset};
    (*out)->free = free_938_resettable;
    return PARAM_ERR_NONE;
}

param_error_t reset_938_resettable_param(device_t *dev, param_t *param) {
    // The load callback serves as the kind's tag: it proves the storage is a resettable_storage_t
    // before the cast below.
    if (param == NULL || param->load != load_938_resettable) return PARAM_ERR_INVALID_ARG;
    param_error_t err = param_lock(param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<resettable_storage_t>(param);
    int32_t raw = 0;
    err = param_load(s->raw, dev);
    if (err == PARAM_ERR_NONE) err = param_read_int(s->raw, &raw);
    // The companion is written before the shown value becomes 0, so a failed load or write leaves
    // the old count standing. With raw at 1500, 1500 is kept and the next load counts from there.
    if (err == PARAM_ERR_NONE) err = param_write_int(s->reset, dev, raw);
    if (err == PARAM_ERR_NONE) set_numeric(param, 0.0f);
    param_error_t unlock = param_unlock(param);
    // The unlock runs whatever happened above, and its own error is returned only when the reset
    // itself succeeded.
    return err != PARAM_ERR_NONE ? err : unlock;
}

}  // extern "C"
