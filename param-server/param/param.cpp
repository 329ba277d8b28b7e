/*
 * param.cpp - parameter records, type names, locking and the locked load,
 * read and write operations (see param.h).
 *
 * Every access to a parameter's value fields, loaded flag, last_update and
 * callbacks' effects happens under the parameter's recursive mutex, so a load
 * on the main loop, a write on a REST thread and a JSON read on another REST
 * thread never see a half-updated record. Mode and type are fixed at creation
 * and read without the lock.
 */
#include "param.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

namespace {

// One row of the type table: the text name of a PARAM_TYPE and the value type that decides which
// value field holds its data.
struct param_type_row {
    const char *name;
    VALUE_TYPE value_type;
};

#define PARAM_TYPE_ROW(id, name, value_type) {name, value_type},
// Generated from the same PARAM_TYPE_LIST as the enum, so a PARAM_TYPE is directly the row index.
// PARAM_TYPE_TEXT, for example, is 10 and finds the row "text", VALUE_TYPE_STRING. A new type
// needs only a new row in that list.
const param_type_row kParamTypes[] = {PARAM_TYPE_LIST(PARAM_TYPE_ROW)};
#undef PARAM_TYPE_ROW
static_assert(sizeof(kParamTypes) / sizeof(kParamTypes[0]) == PARAM_TYPE_COUNT,
              "one row per PARAM_TYPE");

// Indexed by VALUE_TYPE, so the order must follow the enum, with "unknown" in slot 0.
const char *const kValueTypeNames[] = {"unknown", "integer", "float", "boolean", "string"};

// Indexed by PARAM_MODE: 0 "r", 1 "rw", 2 "w".
const char *const kModeNames[] = {"r", "rw", "w"};

// Indexed by param_error_t, so a text's position is its code. The texts cover codes 0 to 11;
// PARAM_ERR_NOT_FOUND (12) has none, and param_error_string gives NULL for it.
const char *const kErrorTexts[] = {
    "No error",
    "Out of memory",
    "Invalid argument",
    "Mutex lock error",
    "BIC error",
    "Local storage error",
    "Wrong parameter type",
    "Wrong parameter mode",
    "Duplicate parameter name",
    "Parameter value not yet loaded",
    "Lookup value was not recognized",
    "Parameter value out of range",
};

// Guards the indexing of kParamTypes. The enum is int-sized and can carry any number, so both ends
// are checked; PARAM_TYPE_COUNT itself is refused as well.
bool type_is_known(PARAM_TYPE type) { return (int)type >= 0 && (int)type < PARAM_TYPE_COUNT; }

// Lock and unlock on behalf of `func`, whose name the log line carries.
param_error_t lock_for(const char *func, param_t *param) {
    if (pthread_mutex_lock(&param->mutex) != 0) {
        log_message(LOG_ERR, "%s: Could not lock mutex", func);
        return PARAM_ERR_MUTEX;
    }
    return PARAM_ERR_NONE;
}

param_error_t unlock_for(const char *func, param_t *param) {
    if (pthread_mutex_unlock(&param->mutex) != 0) {
        log_message(LOG_ERR, "%s: Could not unlock mutex", func);
        return PARAM_ERR_MUTEX;
    }
    return PARAM_ERR_NONE;
}

// Common checks of the four reads; on success the caller holds the lock and
// the parameter is loaded.
param_error_t begin_read(const char *func, param_t *param, const void *out, VALUE_TYPE wanted) {
    if (param == NULL || out == NULL) {
        log_message(LOG_DEBUG, "%s: NULL param", func);
        return PARAM_ERR_INVALID_ARG;
    }
    if (param->mode == PARAM_MODE_W) {
        log_message(LOG_DEBUG, "%s: param '%s' is write-only", func, param->name);
        return PARAM_ERR_WRONG_MODE;
    }
    // The wanted type is what makes it valid for the caller to read its own value field. An
    // unknown parameter type maps to VALUE_TYPE_UNKNOWN, matches none of the four reads and ends
    // here.
    if (param_get_value_type(param) != wanted) {
        log_message(LOG_DEBUG, "%s: Parameter '%s' does not have the correct type", func,
                    param->name);
        return PARAM_ERR_WRONG_TYPE;
    }
    param_error_t rc = lock_for(func, param);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    // Until a load or a write has succeeded, the value fields hold just the zeros from calloc,
    // which must not pass for real values.
    if (!param->loaded) {
        log_message(LOG_DEBUG, "%s: Attempted to read from parameter '%s' without loaded value",
                    func, param->name);
        unlock_for(func, param);
        return PARAM_ERR_NOT_LOADED;
    }
    return PARAM_ERR_NONE;
}

// Common checks of the four writes, before anything is logged or stored.
param_error_t check_write(const char *func, param_t *param, VALUE_TYPE wanted) {
    if (param == NULL) {
        log_message(LOG_DEBUG, "%s: NULL param", func);
        return PARAM_ERR_INVALID_ARG;
    }
    if (param->mode == PARAM_MODE_R) {
        log_message(LOG_DEBUG, "%s: Attempt to write read-only parameter '%s'", func, param->name);
        return PARAM_ERR_WRONG_MODE;
    }
    if (param_get_value_type(param) != wanted) {
        log_message(LOG_DEBUG, "%s: Parameter '%s' does not have the correct type", func,
                    param->name);
        return PARAM_ERR_WRONG_TYPE;
    }
    if (param->store == NULL) {
        // A kind without a target cannot take a value, whatever its mode says.
        log_message(LOG_ERR, "%s: Parameter '%s' has no store function", func, param->name);
        return PARAM_ERR_WRONG_MODE;
    }
    return PARAM_ERR_NONE;
}

// Calls the store callback under the lock and, on success, records the new
// value (numeric and boolean kinds: the caller's, or the one the store
// reported through param_store_applied), the loaded flag and the time.
param_error_t store_locked(const char *func, param_t *param, device_t *device, const void *value) {
    // The lock is held across the whole store callback, so other threads see either the old value
    // or the complete new one. Because the mutex is recursive, the callback may itself lock or
    // read this parameter on the same thread.
    param_error_t rc = lock_for(func, param);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    // Cleared before the callback so that an earlier param_store_applied call made outside a store
    // cannot replace this write's value.
    param->store_applied = false;
    rc = param->store(param, device, value);
    // Kept in a local so that the flag can be reset at once, whether the store succeeded or
    // failed.
    const bool applied = param->store_applied;
    param->store_applied = false;
    if (rc == PARAM_ERR_NONE) {
        // The value is recorded only after the target took it; a failed store leaves the numeric
        // and boolean fields to whatever the callback did. Example: a write of 150 whose store
        // clamps to 120 and reports 120 records int_value 120; without that report it records 150.
        switch (param_get_value_type(param)) {
            case VALUE_TYPE_INTEGER:
                param->int_value =
                    applied ? param->applied.int_value : *static_cast<const int32_t *>(value);
                break;
            case VALUE_TYPE_FLOAT:
                param->float_value =
                    applied ? param->applied.float_value : *static_cast<const float *>(value);
                break;
            case VALUE_TYPE_BOOLEAN:
                param->bool_value =
                    applied ? param->applied.bool_value : *static_cast<const bool *>(value);
                break;
            // Text parameters have nothing to copy here, because the store callback has already
            // placed its own copy in string_value.
            default:
                break;
        }
        // A text store that reports success but leaves string_value NULL is treated as a failed
        // copy: the write returns PARAM_ERR_OOM, and loaded, no_value and last_update keep their
        // former state.
        if (param_get_value_type(param) == VALUE_TYPE_STRING && param->string_value == NULL) {
            log_message(LOG_ERR, "%s: Could not allocate param->stringValue for parameter '%s'",
                        func, param->name);
            rc = PARAM_ERR_OOM;
        } else {
            // A successful write counts as a load, so a parameter can be read back without
            // param_load having run, unless its mode is write-only. The stale flag is not touched
            // here; it belongs to the loads.
            param->loaded = true;
            param->no_value = false;
            // The previous timestamp is owned by the record and must be released before it is
            // replaced. Loads do not touch last_update, so it tells the time of the last write
            // alone.
            free(param->last_update);
            param->last_update = get_current_timestamp_utc();
        }
    }
    param_error_t unlock_rc = unlock_for(func, param);
    // The store's own error takes precedence; an unlock failure is reported only when the store
    // succeeded.
    return rc != PARAM_ERR_NONE ? rc : unlock_rc;
}

}  // namespace

/* ---- Records ----------------------------------------------------------- */

extern "C" int param_validate_default(param_t *param, const void *value) {
    (void)param;
    (void)value;
    return 1;
}

// On success the caller owns the record through *out; on failure *out is not written. The new
// record has no load, store, free or encode callback, and until a store is set the writes refuse
// it with PARAM_ERR_WRONG_MODE.
extern "C" param_error_t param_create(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                      const char *units, param_t **out) {
    if (name == NULL || name[0] == '\0' || out == NULL) {
        log_message(LOG_DEBUG, "%s: Invalid parameter name", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    // Zeroed memory is relied upon: it makes loaded false, the owned pointers and callbacks NULL,
    // and the JSON cache empty.
    param_t *param = static_cast<param_t *>(calloc(1, sizeof(*param)));
    if (param == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate *param", __func__);
        return PARAM_ERR_OOM;
    }
    param->name = strdup(name);
    if (param->name == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate param->name", __func__);
        // The failure paths release the pieces by hand instead of calling param_free, which would
        // destroy a mutex that has not been initialised yet.
        free(param);
        return PARAM_ERR_OOM;
    }
    if (units != NULL) {
        param->units = strdup(units);
        if (param->units == NULL) {
            log_message(LOG_ERR, "%s: Could not allocate param->units", __func__);
            free(param->name);
            free(param);
            return PARAM_ERR_OOM;
        }
    }
    pthread_mutexattr_t attr;
    bool mutex_ok = pthread_mutexattr_init(&attr) == 0;
    if (mutex_ok) {
        // The mutex must be recursive: the callbacks run with it held, and one that calls
        // param_lock or a param_read function on the same parameter would deadlock on a plain
        // mutex.
        mutex_ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                   pthread_mutex_init(&param->mutex, &attr) == 0;
        // The attribute object is needed only while the mutex is being initialised; destroying it
        // does not affect the mutex.
        pthread_mutexattr_destroy(&attr);
    }
    if (!mutex_ok) {
        log_message(LOG_ERR, "%s: Could not init mutex", __func__);
        free(param->units);
        free(param->name);
        free(param);
        return PARAM_ERR_MUTEX;
    }
    param->mode = mode;
    param->type = type;
    // Gives every new parameter a callable validate function that accepts any value, until its
    // kind installs a stricter one.
    param->validate = param_validate_default;
    *out = param;
    return PARAM_ERR_NONE;
}

// The parameter must be out of its list first, because the hash links live inside the record, and
// no thread may still hold or wait for its mutex. The caller's pointer is cleared, so a second
// call through it does nothing.
extern "C" void param_free(param_t **param) {
    if (param == NULL || *param == NULL) {
        return;
    }
    param_t *p = *param;
    free(p->name);
    if (p->storage != NULL) {
        if (p->free != NULL) {
            p->free(p, p->storage);
        }
        free(p->storage);  // NULL when the callback released it itself
    }
    free(p->string_value);
    free(p->units);
    free(p->last_update);
    free(p->json_cache.text);  // the block of the cached text and its inputs
    pthread_mutex_destroy(&p->mutex);
    free(p);
    *param = NULL;
}

/* ---- Types and codes ------------------------------------------------------- */

extern "C" const char *param_get_type_name(PARAM_TYPE type) {
    if (!type_is_known(type)) {
        log_message(LOG_ERR, "%s: Unrecognized PARAM_TYPE: %d", __func__, (int)type);
        return "unknown";
    }
    return kParamTypes[type].name;
}

extern "C" const char *param_get_value_type_name(VALUE_TYPE value_type) {
    if (value_type < VALUE_TYPE_INTEGER || value_type > VALUE_TYPE_STRING) {
        log_message(LOG_ERR, "%s: Unrecognized VALUE_TYPE: %d", __func__, (int)value_type);
        return "unknown";
    }
    return kValueTypeNames[value_type];
}

extern "C" VALUE_TYPE param_get_value_type_for_param_type(PARAM_TYPE type) {
    if (!type_is_known(type)) {
        log_message(LOG_NOTICE, "%s: Unknown PARAM_TYPE '%d'", __func__, (int)type);
        return VALUE_TYPE_UNKNOWN;
    }
    return kParamTypes[type].value_type;
}

// Goes through the type table on each call, so the value type is never stored in the record and
// cannot disagree with param->type.
extern "C" VALUE_TYPE param_get_value_type(const param_t *param) {
    if (param == NULL) {
        log_message(LOG_DEBUG, "%s: NULL param", __func__);
        return VALUE_TYPE_UNKNOWN;
    }
    return param_get_value_type_for_param_type(param->type);
}

// Unlike the type names, an unknown mode gives NULL and logs nothing, so callers must check before
// printing the result.
extern "C" const char *param_get_mode_name(PARAM_MODE mode) {
    if ((int)mode < PARAM_MODE_R || mode > PARAM_MODE_W) {
        return NULL;
    }
    return kModeNames[mode];
}

// Codes outside the text table, negative ones included, give NULL rather than a placeholder text.
extern "C" const char *param_error_string(param_error_t code) {
    if ((int)code < 0 || (size_t)code >= sizeof(kErrorTexts) / sizeof(kErrorTexts[0])) {
        return NULL;
    }
    return kErrorTexts[code];
}

/* ---- Locking ------------------------------------------------------------- */

extern "C" param_error_t param_lock(param_t *param) {
    if (param == NULL) {
        log_message(LOG_DEBUG, "%s: NULL param", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    return lock_for(__func__, param);
}

// Must run on the thread that took the lock, once for each successful param_lock, since the
// recursive mutex is released only when the counts balance.
extern "C" param_error_t param_unlock(param_t *param) {
    if (param == NULL) {
        log_message(LOG_DEBUG, "%s: NULL param", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    return unlock_for(__func__, param);
}

/* ---- Load ---------------------------------------------------------------- */

extern "C" param_error_t param_load(param_t *param, device_t *device) {
    if (param == NULL) {
        log_message(LOG_DEBUG, "%s: NULL param", __func__);
        return PARAM_ERR_INVALID_ARG;
    }
    if (param->mode == PARAM_MODE_W) {
        log_message(LOG_ERR, "%s: Parameter '%s' is write-only", __func__, param->name);
        return PARAM_ERR_WRONG_MODE;
    }
    if (param->load == NULL) {
        log_message(LOG_ERR, "%s: Parameter '%s' has no load function", __func__, param->name);
        return PARAM_ERR_INVALID_ARG;
    }
    param_error_t rc = lock_for(__func__, param);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    // If the callback fails, the loaded flag keeps its former state: a parameter loaded earlier
    // stays readable, and one never loaded still gives PARAM_ERR_NOT_LOADED.
    rc = param->load(param, device);
    if (rc == PARAM_ERR_NONE) {
        // Runs for every value type; other kinds normally pass because their float_value is still
        // 0 from creation. A NaN or infinity becomes 0 and the load still succeeds. This is done
        // before the unlock, so no reader that takes the lock sees the non-finite value.
        if (!isfinite(param->float_value)) {
            log_message(LOG_WARNING, "%s: Non-numeric value %f loaded for '%s'", __func__,
                        (double)param->float_value, param->name);
            param->float_value = 0.0f;
        }
        param->loaded = true;
    }
    // An unlock failure outranks the callback's result here, the reverse of store_locked.
    if (unlock_for(__func__, param) != PARAM_ERR_NONE) {
        return PARAM_ERR_MUTEX;
    }
    return rc;
}

/* ---- Reads --------------------------------------------------------------- */

extern "C" param_error_t param_read_int(param_t *param, int32_t *out) {
    param_error_t rc = begin_read(__func__, param, out, VALUE_TYPE_INTEGER);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    *out = param->int_value;
    // The value is copied to *out while begin_read's lock is still held, so a concurrent write
    // cannot change it midway.
    return unlock_for(__func__, param);
}

extern "C" param_error_t param_read_float(param_t *param, float *out) {
    param_error_t rc = begin_read(__func__, param, out, VALUE_TYPE_FLOAT);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    *out = param->float_value;
    return unlock_for(__func__, param);
}

extern "C" param_error_t param_read_bool(param_t *param, bool *out) {
    param_error_t rc = begin_read(__func__, param, out, VALUE_TYPE_BOOLEAN);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    *out = param->bool_value;
    return unlock_for(__func__, param);
}

extern "C" param_error_t param_read_string(param_t *param, char **out) {
    param_error_t rc = begin_read(__func__, param, out, VALUE_TYPE_STRING);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    char *copy = NULL;
    // A NULL text is a valid loaded value: the call succeeds with *out NULL, so callers must judge
    // success by the return code and not by the pointer.
    if (param->string_value != NULL) {
        // Copied under the lock because string_value belongs to the record and may be replaced as
        // soon as the mutex is released.
        copy = strdup(param->string_value);
        if (copy == NULL) {
            unlock_for(__func__, param);
            return PARAM_ERR_OOM;
        }
    }
    // *out is assigned only after the unlock succeeds, so on any error the caller has nothing to
    // free and its pointer is unchanged.
    rc = unlock_for(__func__, param);
    if (rc != PARAM_ERR_NONE) {
        free(copy);
        return rc;
    }
    *out = copy;
    return PARAM_ERR_NONE;
}

/* ---- Writes -------------------------------------------------------------- */

extern "C" param_error_t param_write_int(param_t *param, device_t *device, int32_t value) {
    param_error_t rc = check_write(__func__, param, VALUE_TYPE_INTEGER);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    log_message(LOG_DEBUG, "%s: Writing parameter '%s' with value %d", __func__, param->name,
                (int)value);
    // The callback receives the address of this function's own argument, which is gone once the
    // call returns, so a store must copy the number and not keep the pointer.
    return store_locked(__func__, param, device, &value);
}

extern "C" param_error_t param_write_float(param_t *param, device_t *device, float value) {
    param_error_t rc = check_write(__func__, param, VALUE_TYPE_FLOAT);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    log_message(LOG_DEBUG, "%s: Writing parameter '%s' with value %.2f", __func__, param->name,
                (double)value);
    return store_locked(__func__, param, device, &value);
}

extern "C" param_error_t param_write_bool(param_t *param, device_t *device, bool value) {
    param_error_t rc = check_write(__func__, param, VALUE_TYPE_BOOLEAN);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    log_message(LOG_DEBUG, "%s: Writing parameter '%s' with value %s", __func__, param->name,
                value ? "true" : "false");
    return store_locked(__func__, param, device, &value);
}

// Takes no lock itself; it relies on being called from the store callback, where store_locked
// already holds the mutex. The value goes into applied rather than the live field, so it takes
// effect only if the store then returns success.
extern "C" void param_store_applied(param_t *param, const void *value) {
    if (param == NULL || value == NULL) {
        return;
    }
    switch (param_get_value_type(param)) {
        case VALUE_TYPE_INTEGER:
            param->applied.int_value = *static_cast<const int32_t *>(value);
            break;
        case VALUE_TYPE_FLOAT:
            param->applied.float_value = *static_cast<const float *>(value);
            break;
        case VALUE_TYPE_BOOLEAN:
            param->applied.bool_value = *static_cast<const bool *>(value);
            break;
        default:
            // Text and unknown types return before the flag is set, so store_locked ignores the
            // call for them.
            return;
    }
    param->store_applied = true;
}

extern "C" param_error_t param_write_string(param_t *param, device_t *device, const char *value) {
    param_error_t rc = check_write(__func__, param, VALUE_TYPE_STRING);
    if (rc != PARAM_ERR_NONE) {
        return rc;
    }
    // The substitute text is needed because NULL is an allowed value here and must not be passed
    // to a %s conversion.
    log_message(LOG_DEBUG, "%s: Writing parameter '%s' with value '%s'", __func__, param->name,
                value != NULL ? value : "(null)");
    // Passes the text pointer itself, not its address as the other writes do, which is what the
    // store convention expects for text. store_locked never dereferences it, so NULL reaches the
    // callback unchanged.
    return store_locked(__func__, param, device, value);
}
