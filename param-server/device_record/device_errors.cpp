/*
 * device_errors.cpp - the device's two error-message tables.
 *
 * A family fills the lockout and the block table with
 * device_set_error_message while it builds the device; the error-message
 * parameter kind and the REST interface read them afterwards. Each table
 * is a uthash table of error_message_t keyed by code, created by its first
 * insertion and released by device_free_error_messages. The functions take
 * no lock: the tables are written only during device creation.
 *
 * It also keeps the parameter code behind the last device error 8, which
 * any thread may set, so it is read and written atomically.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "device.h"

namespace {

/* The head of the table of type, or NULL (logged) when dev is NULL or the
 * type has none. */
error_message_t **error_table(device_t *dev, error_type_t type, const char *caller) {
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: dev is NULL", caller);
        return NULL;
    }
    if (type != ERROR_TYPE_LOCKOUT && type != ERROR_TYPE_BLOCK) {
        log_message(LOG_ERR, "%s: Unrecognized error_type_t: %d", caller, (int)type);
        return NULL;
    }
    return &dev->error_messages[type];
}

/* A heap copy of text, or NULL for NULL; *ok becomes false when a copy of a
 * non-NULL text cannot be made. */
char *copy_text(const char *text, bool *ok) {
    if (text == NULL) return NULL;
    char *copy = strdup(text);
    if (copy == NULL) *ok = false;
    return copy;
}

void free_entry(error_message_t *entry) {
    free(entry->message);
    free(entry->description);
    free(entry);
}

}  // namespace

extern "C" {

device_error_t lookup_error_message(device_t *dev, error_type_t type, int code,
                                    error_message_t **out_entry) {
    error_message_t **table = error_table(dev, type, __func__);
    if (table == NULL) return DEVICE_ERR_INVALID_ARG;
    error_message_t *entry = NULL;
    HASH_FIND_INT(*table, &code, entry);
    if (out_entry != NULL) *out_entry = entry;
    return DEVICE_OK;
}

device_error_t device_get_error_message(device_t *dev, error_type_t type, int code,
                                        char **out_message, char **out_description) {
    if (out_message != NULL) *out_message = NULL;
    if (out_description != NULL) *out_description = NULL;
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    error_message_t *entry = NULL;
    device_error_t err = lookup_error_message(dev, type, code, &entry);
    if (err != DEVICE_OK || entry == NULL) return err;

    bool ok = true;
    char *message = copy_text(entry->message, &ok);
    char *description = copy_text(entry->description, &ok);
    if (!ok) {
        free(message);
        free(description);
        return DEVICE_ERR_NO_MEMORY;
    }
    if (out_message != NULL)
        *out_message = message;
    else
        free(message);
    if (out_description != NULL)
        *out_description = description;
    else
        free(description);
    return DEVICE_OK;
}

device_error_t device_set_error_message(device_t *dev, error_type_t type, int code,
                                        const char *message, const char *description) {
    error_message_t **table = error_table(dev, type, __func__);
    if (table == NULL) return DEVICE_ERR_INVALID_ARG;

    bool ok = true;
    char *message_copy = copy_text(message, &ok);
    char *description_copy = copy_text(description, &ok);
    error_message_t *entry = NULL;
    HASH_FIND_INT(*table, &code, entry);
    const bool fresh = entry == NULL;
    if (ok && fresh) entry = static_cast<error_message_t *>(calloc(1, sizeof(*entry)));
    if (!ok || entry == NULL) {
        free(message_copy);
        free(description_copy);
        log_message(LOG_ERR, "%s: Could not allocate new error_message object", __func__);
        return DEVICE_ERR_NO_MEMORY;
    }

    if (fresh) {
        entry->code = code;
        HASH_ADD_INT(*table, code, entry);
    } else {
        free(entry->message);
        free(entry->description);
    }
    entry->message = message_copy;
    entry->description = description_copy;
    return DEVICE_OK;
}

device_error_t device_remove_error_message(device_t *dev, error_type_t type, int code) {
    error_message_t **table = error_table(dev, type, __func__);
    if (table == NULL) return DEVICE_ERR_INVALID_ARG;
    error_message_t *entry = NULL;
    HASH_FIND_INT(*table, &code, entry);
    if (entry == NULL) {
        log_message(LOG_WARNING,
                    "%s: Attempted to delete non-existent type-%d error message with code %d",
                    __func__, (int)type, code);
        return DEVICE_OK;
    }
    HASH_DEL(*table, entry);
    free_entry(entry);
    return DEVICE_OK;
}

void device_free_error_messages(error_message_t **table) {
    if (table == NULL) return;
    error_message_t *entry, *tmp;
    HASH_ITER(hh, *table, entry, tmp) {
        HASH_DEL(*table, entry);
        free_entry(entry);
    }
    *table = NULL;
}

}  // extern "C"

// The code this thread last kept, whichever device it was for: a writer
// reads back its own outcome even when another thread keeps a code for the
// same device in between.
static thread_local param_error_t own_param_error = PARAM_ERR_NONE;

extern "C" void device_set_param_error(device_t *dev, param_error_t code) {
    own_param_error = code;
    __atomic_store_n(&dev->param_error, code, __ATOMIC_RELAXED);
}

extern "C" param_error_t device_own_param_error(void) { return own_param_error; }

extern "C" param_error_t device_get_param_error(const device_t *dev) {
    return __atomic_load_n(&dev->param_error, __ATOMIC_RELAXED);
}
