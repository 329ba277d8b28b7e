/*
 * device_record.cpp - the small accessors of the device record: its
 * release, the device lock, the lockout test, the model name, the write
 * intents of its store and the calling thread's part in the update pass's
 * retry of them. Any thread may call them once the device is built.
 */
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>
#include <time.h>

#include "device.h"

namespace {

/* The retry the calling thread is in (device_retry_enter), if any. */
thread_local const device_t *t_retry_device = NULL;
// Borrowed, not owned: the flag passed to device_retry_enter must outlive the retry. It is
// thread-local and means something only together with t_retry_device, so the two are set and
// cleared as a pair.
thread_local volatile sig_atomic_t *t_retry_stop = NULL;

/* The intents of dev's store, or NULL with the failure logged as func. */
ls_intent_t **read_intents(device_t *dev, const char *func) {
    // On success the caller owns the NULL-terminated array. The callers below take a NULL return
    // as a store failure, not as an empty store.
    ls_intent_t **intents = NULL;
    if (ls_get_intents(dev->ls, &intents) != LS_OK) {
        log_message(LOG_ERR, "%s: Could not read the write intents", func);
        return NULL;
    }
    return intents;
}

}  // namespace

extern "C" {

// No other thread may hold or wait for the lock by now, since the mutex is destroyed and its
// memory freed. The store and the controller connection that dev points to are not released here.
void device_release_record(device_t *dev) {
    if (dev == NULL) return;
    param_list_free(&dev->params);
    for (int type = 0; type < ERROR_TYPE_COUNT; type++)
        device_free_error_messages(&dev->error_messages[type]);
    // A plain free, so the state must come from malloc or calloc, and whatever it points to has to
    // be released before this call.
    free(dev->family_state);
    pthread_mutex_destroy(&dev->mutex);
    free(dev);
}

// The trylock lets an uncontended caller skip the waiter count. Only a thread that finds the mutex
// taken is counted, from before it blocks until it has the lock or an error, which is what
// device_lock_awaited reports to the holder.
device_error_t device_lock(device_t *dev) {
    if (dev == NULL) return DEVICE_ERR_INVALID_ARG;
    if (pthread_mutex_trylock(&dev->mutex) == 0) return DEVICE_OK;
    __atomic_add_fetch(&dev->lock_waiters, 1, __ATOMIC_SEQ_CST);
    int err = pthread_mutex_lock(&dev->mutex);
    __atomic_sub_fetch(&dev->lock_waiters, 1, __ATOMIC_SEQ_CST);
    return err == 0 ? DEVICE_OK : DEVICE_ERR_MUTEX;
}

bool device_lock_awaited(device_t *dev) {
    return dev != NULL && __atomic_load_n(&dev->lock_waiters, __ATOMIC_SEQ_CST) > 0;
}

// Call it with the mutex released, or the waiters cannot get in and the loop runs to its bound:
// 100 yields, then up to 50 sleeps of 1 ms.
void device_lock_yield(device_t *dev) {
    // A woken waiter takes the mutex within microseconds; one that waits
    // behind a long holder is waited for without spinning. The wait is
    // bounded (about 50 ms), so that writers that keep coming never starve
    // the range reads.
    for (int spins = 0; spins < 150 && device_lock_awaited(dev); spins++) {
        if (spins < 100) {
            sched_yield();
        } else {
            struct timespec pause = {0, 1000000L};
            nanosleep(&pause, NULL);
        }
    }
}

device_error_t device_unlock(device_t *dev) {
    if (dev == NULL) return DEVICE_ERR_INVALID_ARG;
    return pthread_mutex_unlock(&dev->mutex) == 0 ? DEVICE_OK : DEVICE_ERR_MUTEX;
}

// A missing or unreadable parameter counts as no lockout, so false can also mean that the state is
// not known.
bool is_in_lockout(device_t *dev) {
    static const char name[] = "lockout-reason";
    param_t *param = dev != NULL ? param_list_find(dev->params, name) : NULL;
    if (param == NULL) {
        log_message(LOG_DEBUG, "%s: Could not find param '%s'", __func__, name);
        return false;
    }
    char *text = NULL;
    if (param_read_string(param, &text) != PARAM_ERR_NONE) {
        log_message(LOG_DEBUG, "%s: Could not read param '%s'", __func__, name);
        return false;
    }
    // The comparison ignores case: "No Lockout" and an empty text give false, while other text
    // gives true.
    bool lockout = text != NULL && text[0] != '\0' && strcasecmp(text, "no lockout") != 0;
    free(text);
    return lockout;
}

const char *device_model_name(const device_t *dev) {
    return dev != NULL && dev->model_name != NULL ? dev->model_name : "";
}

// Without a store nothing is kept and the result is still DEVICE_OK. The intent borrows kind for
// the call and owns only the JSON text, hence the single free at the end.
device_error_t device_save_intent_phase(device_t *dev, const char *kind, param_value_model_t **set,
                                        uint32_t tables, bool boiler_off, uint32_t phase) {
    if (dev == NULL || dev->ls == NULL) return DEVICE_OK;
    ls_intent_t intent = {};
    intent.kind = const_cast<char *>(kind);
    intent.set_list = set != NULL ? set_list_to_json(set) : NULL;
    intent.tables = tables;
    intent.boiler_off = boiler_off;
    intent.phase = phase;
    device_error_t err = DEVICE_OK;
    // A set that could not be turned into JSON fails before the store is touched, so a row is
    // never saved with its set list missing.
    if ((set != NULL && intent.set_list == NULL) || ls_save_intent(dev->ls, &intent) != LS_OK) {
        log_message(LOG_ERR, "%s: Could not keep intent '%s'", __func__, kind);
        err = DEVICE_ERR_LOCAL_STORE;
    } else if (device_intent_retried(kind)) {
        // A save by the thread retrying this device is the resume's own progress and is not
        // counted; one from elsewhere is, which lets a row saved anew be told from one the retry
        // rewrote. The count goes up before the flag is set, so whoever sees this flag also sees
        // the new count.
        if (t_retry_device != dev)
            __atomic_add_fetch(&dev->intent_write_saves, 1, __ATOMIC_SEQ_CST);
        __atomic_store_n(&dev->intents_to_retry, true, __ATOMIC_SEQ_CST);
    }
    free(intent.set_list);
    return err;
}

// Intents of these two kinds neither raise intents_to_retry when saved nor are altered by
// device_power_set_by_operator.
bool device_intent_retried(const char *kind) {
    return kind != NULL && strcmp(kind, LS_INTENT_SERVICE_MODE) != 0 &&
           strcmp(kind, LS_INTENT_COMMISSIONING) != 0;
}

// A store failure also gives false; a caller that must tell the two apart uses
// device_intent_owes_on.
bool device_intent_boiler_off(device_t *dev, const char *kind) {
    bool off = false;
    return device_intent_owes_on(dev, kind, __func__, &off) == DEVICE_OK && off;
}

device_error_t device_intent_owes_on(device_t *dev, const char *kind, const char *func,
                                     bool *boiler_off) {
    *boiler_off = false;
    if (dev == NULL || dev->ls == NULL || kind == NULL) return DEVICE_OK;
    ls_intent_t **intents = read_intents(dev, func);
    if (intents == NULL) return DEVICE_ERR_LOCAL_STORE;
    for (ls_intent_t **p = intents; *p != NULL; p++)
        if (strcmp((*p)->kind, kind) == 0) *boiler_off = (*p)->boiler_off;
    ls_free_intents(intents);
    return DEVICE_OK;
}

// DEVICE_OK with *out NULL means no such row. A row found belongs to the caller, who releases it
// with ls_free_intent.
device_error_t device_find_intent(device_t *dev, const char *kind, ls_intent_t **out) {
    *out = NULL;
    if (dev == NULL || dev->ls == NULL || kind == NULL) return DEVICE_OK;
    ls_intent_t **intents = read_intents(dev, __func__);
    if (intents == NULL) return DEVICE_ERR_LOCAL_STORE;
    for (ls_intent_t **p = intents; *p != NULL; p++) {
        if (*out == NULL && strcmp((*p)->kind, kind) == 0)
            *out = *p;
        else
            ls_free_intent(*p);
    }
    // Only the array is freed: its rows are already released or handed out, and ls_free_intents
    // would take *out with them.
    free(intents);
    return DEVICE_OK;
}

// Each retried intent that still owes switching the boiler on is saved back with only that mark
// removed, so a later resume does not override the operator. A failed save does not stop the loop;
// the remaining rows are still handled and the error is returned at the end.
device_error_t device_power_set_by_operator(device_t *dev) {
    if (dev == NULL || dev->ls == NULL) return DEVICE_OK;
    ls_intent_t **intents = read_intents(dev, __func__);
    if (intents == NULL) return DEVICE_ERR_LOCAL_STORE;
    device_error_t err = DEVICE_OK;
    for (ls_intent_t **p = intents; *p != NULL; p++) {
        ls_intent_t *intent = *p;
        if (!intent->boiler_off || !device_intent_retried(intent->kind)) continue;
        intent->boiler_off = false;
        if (ls_save_intent(dev->ls, intent) != LS_OK) {
            log_message(LOG_ERR, "%s: Could not keep intent '%s'", __func__, intent->kind);
            err = DEVICE_ERR_LOCAL_STORE;
        } else {
            log_message(LOG_NOTICE,
                        "%s: The operator set the boiler's power; intent '%s' leaves it as set",
                        __func__, intent->kind);
        }
    }
    ls_free_intents(intents);
    return err;
}

// Retries do not nest: a second enter on the same thread replaces the first.
void device_retry_enter(device_t *dev, volatile sig_atomic_t *stop) {
    t_retry_device = dev;
    t_retry_stop = stop;
}

void device_retry_leave(device_t *dev) {
    if (t_retry_device != dev) return;
    t_retry_device = NULL;
    t_retry_stop = NULL;
}

// NULL tells the caller that this thread is not in a retry of dev, even if another thread is.
volatile sig_atomic_t *device_retry_stop(const device_t *dev) {
    return dev != NULL && t_retry_device == dev ? t_retry_stop : NULL;
}

unsigned long device_intent_write_saves(const device_t *dev) {
    return dev != NULL ? __atomic_load_n(&dev->intent_write_saves, __ATOMIC_SEQ_CST) : 0;
}

device_error_t device_save_intent(device_t *dev, const char *kind, param_value_model_t **set,
                                  uint32_t tables, bool boiler_off) {
    return device_save_intent_phase(dev, kind, set, tables, boiler_off, 0);
}

// A failure is only logged, so the row may still be in the store afterwards.
void device_clear_intent(device_t *dev, const char *kind) {
    if (dev == NULL || dev->ls == NULL) return;
    if (ls_clear_intent(dev->ls, kind) != LS_OK)
        log_message(LOG_ERR, "%s: Could not clear intent '%s'", __func__, kind);
}

}  // extern "C"
