/*
 * param_kinds_store.cpp - kinds kept in the local store's ls_params table
 * under the parameter's own name (integer, float, boolean, free text, text
 * of a fixed choice list) and the event count of ls_events.
 *
 * A name that was never stored reads as the kind's default. Every store
 * access takes the store's own mutex; these callbacks take no lock of
 * their own beyond the parameter's.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

namespace {

// A null device yields a null store pointer here instead of being dereferenced; the result is
// passed on to the store functions as it is.
local_store_t *device_ls(device_t *dev) { return dev != NULL ? dev->ls : NULL; }

/* Logs a failed store access in the wording of its direction and gives 5. */
param_error_t store_failure(const char *caller, bool storing, const param_t *param, device_t *dev,
                            ls_error_t err) {
    // Only an SQLite error has a message text to fetch from the store; other errors are logged by
    // their number. A missing text is replaced because printing a null pointer with %s is
    // undefined.
    if (err == LS_ERR_SQLITE) {
        const char *text = ls_get_error_string(device_ls(dev));
        if (text == NULL) text = "(null)";
        if (storing)
            log_message(LOG_ERR, "%s: Local store error while storing param '%s': %s", caller,
                        param->name, text);
        else
            log_message(LOG_ERR, "%s: Local store error while loading param '%s': %s", caller,
                        param->name, text);
    } else if (storing) {
        log_message(LOG_ERR, "%s: Local store error while storing param '%s': %d", caller,
                    param->name, (int)err);
    } else {
        log_message(LOG_ERR, "%s: Local store error while loading param '%s': %d", caller,
                    param->name, (int)err);
    }
    // The detailed store error ends in the log. Callers get this one code for each kind of
    // failure, so they can return the result directly.
    return PARAM_ERR_LOCAL_STORE;
}

/* ---- int_ls, float_ls, boolean_ls --------------------------------------------- */

param_error_t int_ls_load(param_t *param, device_t *dev) {
    int32_t value = 0;
    // The parameter's name is the key of the row, so a renamed parameter no longer finds its old
    // value and reads as the default again.
    ls_error_t err = ls_read_int(device_ls(dev), param->name, &value);
    // A missing row is a normal state and not an error: the default is used, but it is not written
    // back. Other errors return before the value fields are changed.
    if (err == LS_ERR_NO_ROW)
        value = storage_of<int_ls_storage_t>(param)->default_value;
    else if (err != LS_OK)
        return store_failure(__func__, false, param, dev, err);
    param->int_value = value;
    param->float_value = (float)value;
    return PARAM_ERR_NONE;
}

// Reads value as a pointer to int32_t. The value fields are not updated here, so int_value shows
// the new number only after the next load.
param_error_t int_ls_store(param_t *param, device_t *dev, const void *value) {
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    ls_error_t err =
        ls_write_int(device_ls(dev), param->name, *static_cast<const int32_t *>(value));
    return err == LS_OK ? PARAM_ERR_NONE : store_failure(__func__, true, param, dev, err);
}

param_error_t float_ls_load(param_t *param, device_t *dev) {
    float value = 0.0f;
    ls_error_t err = ls_read_float(device_ls(dev), param->name, &value);
    if (err == LS_ERR_NO_ROW)
        value = storage_of<float_ls_storage_t>(param)->default_value;
    else if (err != LS_OK)
        return store_failure(__func__, false, param, dev, err);
    // Unlike the integer load, which assigns both fields itself, this one leaves it to set_numeric
    // to fill them from the float, whether it came from the row or from the default.
    set_numeric(param, value);
    return PARAM_ERR_NONE;
}

// value must point to a float; the cast cannot check this. create_stored admits only float types
// for this kind, so the pointer type follows from the parameter's value type.
param_error_t float_ls_store(param_t *param, device_t *dev, const void *value) {
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    ls_error_t err =
        ls_write_float(device_ls(dev), param->name, *static_cast<const float *>(value));
    return err == LS_OK ? PARAM_ERR_NONE : store_failure(__func__, true, param, dev, err);
}

param_error_t boolean_ls_load(param_t *param, device_t *dev) {
    bool value = false;
    ls_error_t err = ls_read_bool(device_ls(dev), param->name, &value);
    // The default is kept as a number in the storage record, hence the comparison with 0 to get a
    // bool.
    if (err == LS_ERR_NO_ROW)
        value = storage_of<boolean_ls_storage_t>(param)->default_value != 0;
    else if (err != LS_OK)
        return store_failure(__func__, false, param, dev, err);
    param->bool_value = value;
    return PARAM_ERR_NONE;
}

param_error_t boolean_ls_store(param_t *param, device_t *dev, const void *value) {
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    // Dereferences value as a bool, so the caller must pass a real bool object and not an int. As
    // with the numbers, bool_value changes only on the next load.
    ls_error_t err = ls_write_bool(device_ls(dev), param->name, *static_cast<const bool *>(value));
    return err == LS_OK ? PARAM_ERR_NONE : store_failure(__func__, true, param, dev, err);
}

/* ---- text kinds ------------------------------------------------------------------ */

/* Loads the stored text, or a copy of fallback when none is stored; a
 * failure is logged by the wording given (the fixed-choice kind logs its
 * loads with the storing text). */
param_error_t text_load(const char *caller, param_t *param, device_t *dev, const char *fallback,
                        bool log_as_storing) {
    char *text = NULL;
    ls_error_t err = ls_read_string(device_ls(dev), param->name, &text);
    // The fallback is copied by set_text, so the default in the storage record stays separate from
    // the current value and can be used again on later loads.
    if (err == LS_ERR_NO_ROW) return set_text(param, fallback);
    if (err != LS_OK) return store_failure(caller, log_as_storing, param, dev, err);
    // On success the text from the store is taken over without a copy, and the parameter owns it
    // from here. The old string is freed only now, so a failed read keeps it.
    free(param->string_value);
    param->string_value = text;
    return PARAM_ERR_NONE;
}

/* Stores text and keeps a copy of it as the value. */
param_error_t text_store(const char *caller, param_t *param, device_t *dev, const char *text) {
    /* An absent text is kept as an empty one, so that the value is never
     * left without a text after a successful write. */
    if (text == NULL) text = "";
    // The row is written before the value in memory is replaced, so a failed write leaves
    // string_value as it was. Unlike the numeric stores, a good write updates the value at once,
    // without waiting for a load.
    ls_error_t err = ls_write_string(device_ls(dev), param->name, text);
    if (err != LS_OK) return store_failure(caller, true, param, dev, err);
    return set_text(param, text);
}

param_error_t string_ls_load(param_t *param, device_t *dev) {
    return text_load(__func__, param, dev, storage_of<string_ls_storage_t>(param)->default_text,
                     false);
}

param_error_t string_ls_store(param_t *param, device_t *dev, const void *value) {
    return text_store(__func__, param, dev, static_cast<const char *>(value));
}

int string_ls_validate(param_t *param, const void *value) {
    // With blanks allowed everything passes, even a null text, which text_store then saves as an
    // empty string.
    if (storage_of<string_ls_storage_t>(param)->blank_allowed) return 1;
    const char *text = static_cast<const char *>(value);
    if (text == NULL) return 0;
    // One character that is not white space is enough: " a" passes, while "" and a text of only
    // spaces and tabs do not. The cast is needed because isspace is undefined for negative char
    // values.
    for (const char *c = text; *c != '\0'; c++)
        if (!isspace((unsigned char)*c)) return 1;
    return 0;
}

// Frees the copy of the default text that creation made. The current string_value and the storage
// record are not released here.
void string_ls_free(param_t *, void *storage) {
    free(static_cast<string_ls_storage_t *>(storage)->default_text);
}

// Looks text up without regard to case and returns the list's own entry, not the caller's pointer.
// If the list holds "On", the input "ON" gives "On". The first match wins; a null text or an empty
// list gives null.
const char *choice_for(const fixed_string_ls_storage_t *s, const char *text) {
    for (size_t i = 0; text != NULL && i < s->choice_count; i++)
        if (text_equals_ignore_case(s->choices[i], text)) return s->choices[i];
    return NULL;
}

param_error_t fixed_string_ls_load(param_t *param, device_t *dev) {
    // The stored text is not matched against the choices here; fixed_string_ls_store has already
    // put the list's spelling into the row.
    return text_load(__func__, param, dev,
                     storage_of<fixed_string_ls_storage_t>(param)->default_text, true);
}

param_error_t fixed_string_ls_store(param_t *param, device_t *dev, const void *value) {
    const char *text = static_cast<const char *>(value);
    // The choice found, not the text passed in, is what gets stored, so the row and the value have
    // one spelling whatever case the caller used. An unknown text is refused before the store is
    // touched.
    const char *choice = choice_for(storage_of<fixed_string_ls_storage_t>(param), text);
    if (choice == NULL) {
        log_message(LOG_ERR, "%s: Unrecognized value '%s' for parameter '%s'", __func__,
                    text != NULL ? text : "(null)", param->name);
        return PARAM_ERR_LOOKUP;
    }
    return text_store(__func__, param, dev, choice);
}

int fixed_string_ls_validate(param_t *param, const void *value) {
    return choice_for(storage_of<fixed_string_ls_storage_t>(param),
                      static_cast<const char *>(value)) != NULL;
}

/* ---- event_count_ls ----------------------------------------------------------- */

param_error_t event_count_load(param_t *param, device_t *dev) {
    int32_t count = 0;
    // The count does not depend on the parameter's name, and there is no default to fall back on:
    // any result other than LS_OK is a failure and leaves the value fields unchanged.
    ls_error_t err = ls_get_event_count(device_ls(dev), &count);
    if (err == LS_ERR_SQLITE) {
        const char *text = ls_get_error_string(device_ls(dev));
        log_message(LOG_ERR, "%s: Local store error while counting events: %s", __func__,
                    text != NULL ? text : "(null)");
        return PARAM_ERR_LOCAL_STORE;
    }
    if (err != LS_OK) {
        log_message(LOG_ERR, "%s: Local store error while counting events: %d", __func__, (int)err);
        return PARAM_ERR_LOCAL_STORE;
    }
    param->int_value = count;
    param->float_value = (float)count;
    return PARAM_ERR_NONE;
}

/* Creation shared by the stored kinds: the value type must be the kind's. */
param_error_t create_stored(const char *caller, const char *name, PARAM_MODE mode, PARAM_TYPE type,
                            const char *units, VALUE_TYPE value_type, size_t storage_size,
                            param_t **out) {
    *out = NULL;
    // The callbacks cast the untyped value pointer according to their kind, so a parameter type
    // with another value type must never reach them. The check comes before any allocation, so
    // nothing needs undoing.
    if (param_get_value_type_for_param_type(type) != value_type) return PARAM_ERR_INVALID_ARG;
    return create_with_storage(caller, name, mode, type, units, storage_size, true, out);
}

}  // namespace

bool kinds::fixed_string_choices(const param_t *param, const char *const **choices, size_t *count) {
    // The kind is recognised by its load callback, as no separate kind tag is tested. This must
    // hold before storage is cast, since other kinds keep different records there. When false is
    // returned, the outputs are not written.
    if (param == NULL || param->load != fixed_string_ls_load || param->storage == NULL)
        return false;
    const auto *s = storage_of<fixed_string_ls_storage_t>(param);
    *choices = s->choices;
    *count = s->choice_count;
    return true;
}

extern "C" {

param_error_t create_int_ls_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                  const char *units, int32_t default_value, param_t **out) {
    param_error_t err = create_stored(__func__, name, mode, type, units, VALUE_TYPE_INTEGER,
                                      sizeof(int_ls_storage_t), out);
    if (err != PARAM_ERR_NONE) return err;
    // create_stored has sized the storage for this record, so the cast matches. The default is set
    // before the load callback is attached, because that load reads it whenever the row is
    // missing.
    storage_of<int_ls_storage_t>(*out)->default_value = default_value;
    (*out)->load = int_ls_load;
    (*out)->store = int_ls_store;
    return PARAM_ERR_NONE;
}

param_error_t create_float_ls_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                    const char *units, float default_value, param_t **out) {
    param_error_t err = create_stored(__func__, name, mode, type, units, VALUE_TYPE_FLOAT,
                                      sizeof(float_ls_storage_t), out);
    if (err != PARAM_ERR_NONE) return err;
    // Used by float_ls_load only when no row exists under this name; a stored value takes
    // precedence over a default changed later.
    storage_of<float_ls_storage_t>(*out)->default_value = default_value;
    (*out)->load = float_ls_load;
    (*out)->store = float_ls_store;
    return PARAM_ERR_NONE;
}

param_error_t create_boolean_ls_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                      bool default_value, param_t **out) {
    // Booleans have no units, so NULL is passed in their place.
    param_error_t err = create_stored(__func__, name, mode, type, NULL, VALUE_TYPE_BOOLEAN,
                                      sizeof(boolean_ls_storage_t), out);
    if (err != PARAM_ERR_NONE) return err;
    storage_of<boolean_ls_storage_t>(*out)->default_value = default_value ? 1 : 0;
    (*out)->load = boolean_ls_load;
    (*out)->store = boolean_ls_store;
    return PARAM_ERR_NONE;
}

param_error_t create_string_ls_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                     const char *units, const char *default_text,
                                     bool blank_allowed, param_t **out) {
    // Works on a local pointer because copying the default text can still fail after the parameter
    // exists; the caller's pointer is set only at the end.
    param_t *param = NULL;
    param_error_t err = create_stored(__func__, name, mode, type, units, VALUE_TYPE_STRING,
                                      sizeof(string_ls_storage_t), &param);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<string_ls_storage_t>(param);
    // Installed before the default text is copied, so the cleanup callback is already in place
    // when the copy fails and the parameter is abandoned.
    param->free = string_ls_free;
    if (replace_string(default_text, &s->default_text) != 0) return abandon(&param, PARAM_ERR_OOM);
    s->blank_allowed = blank_allowed ? 1 : 0;
    param->load = string_ls_load;
    param->store = string_ls_store;
    param->validate = string_ls_validate;
    *out = param;
    return PARAM_ERR_NONE;
}

param_error_t create_fixed_string_ls_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                           const char *units, const char *const *choices,
                                           size_t choice_count, const char *default_text,
                                           param_t **out) {
    *out = NULL;
    // A null list is accepted only with a count of 0, and that case then fails the default check
    // below, since no text matches an empty list.
    if (choices == NULL && choice_count > 0) return PARAM_ERR_INVALID_ARG;
    // The record holds the caller's pointers, not copies, and no free callback is set for it. The
    // choice list and the default text must therefore outlive the parameter.
    fixed_string_ls_storage_t record = {default_text, choice_count, choices};
    // The record is built on the stack first so that choice_for can test the default before a
    // parameter is allocated. The same record is then copied into the storage.
    if (choice_for(&record, default_text) == NULL) {
        log_message(LOG_ERR, "%s: Unrecognized default value '%s' for parameter '%s'", __func__,
                    default_text != NULL ? default_text : "(null)", name != NULL ? name : "(null)");
        return PARAM_ERR_LOOKUP;
    }
    param_error_t err = create_stored(__func__, name, mode, type, units, VALUE_TYPE_STRING,
                                      sizeof(fixed_string_ls_storage_t), out);
    if (err != PARAM_ERR_NONE) return err;
    *storage_of<fixed_string_ls_storage_t>(*out) = record;
    (*out)->load = fixed_string_ls_load;
    (*out)->store = fixed_string_ls_store;
    (*out)->validate = fixed_string_ls_validate;
    return PARAM_ERR_NONE;
}

param_error_t create_event_count_ls_param(const char *name, param_t **out) {
    // No storage is requested because event_count_load needs no settings. The name serves as the
    // parameter's label only and not as a key into the store.
    param_error_t err =
        create_with_storage(__func__, name, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0, true, out);
    if (err != PARAM_ERR_NONE) return err;
    (*out)->load = event_count_load;
    return PARAM_ERR_NONE;
}

}  // extern "C"
