/*
 * device_pass.cpp - the update pass of the main loop: register range reads
 * into the link's cache, the parameter walk, and the Modbus health
 * statistics.
 *
 * One pass (device_load_parameters):
 *
 *   fast ranges (all) -> slow window (all with load_all, else up to three
 *   after next_slow_range, never wrapping) -> lock -> load every readable
 *   parameter -> post_first_load once -> unlock -> the intents writes left
 *   open, when a save flagged some (lock, resume_intent, whose pauses
 *   unlock, unlock) -> at a loop end: loop time and statistics
 *
 * A loop is one walk through the whole slow table; it ends on the pass that
 * reads the last slow range (every pass when there are none). A failed
 * range read keeps the cached values, counts towards the seven-in-a-row
 * stop (the count runs across passes, a success resets it) and makes the
 * pass return 4; at the third pass in a row at which a range fails, the
 * link marks its registers stale until a read of them succeeds.
 *
 * Everything here runs on the main thread. The device lock is held per
 * range read and over the whole parameter walk; health_tracking_enabled is
 * the one field written by other threads (REST writes), read atomically.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <map>
#include <new>
#include <string>

#include "device_lifecycle.h"
#include "device_private.h"

namespace {

/* Failed range reads in a row that end the main loop. */
constexpr unsigned max_consecutive_failures = 7;
/* Passes in a row at which a range's reads failed that mark its registers
 * stale: their parameters keep the last value, shown as not current. */
constexpr unsigned stale_after_failed_passes = 3;
/* A loop whose average failure count per loop reaches this is "degraded". */
constexpr int degraded_failures_per_loop = 5;

bool health_tracking(const device_t *dev) {
    return __atomic_load_n(&dev->health_tracking_enabled, __ATOMIC_SEQ_CST);
}

bool stop_requested(volatile sig_atomic_t *stop) { return stop != NULL && *stop != 0; }

struct timespec monotonic_now() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

/* Milliseconds from start to end, 0 when negative. */
int elapsed_ms(const struct timespec &start, const struct timespec &end) {
    long long ms =
        (long long)(end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    return ms < 0 ? 0 : (int)ms;
}

/* Adds a sample; once the ring is full the oldest one leaves the sum. */
void ring_push(device_stat_ring_t *ring, int sample) {
    if (ring->count == DEVICE_STAT_RING_SIZE)
        ring->sum -= ring->samples[ring->next];
    else
        ring->count++;
    ring->samples[ring->next] = sample;
    ring->sum += sample;
    ring->next = (ring->next + 1) % DEVICE_STAT_RING_SIZE;
}

int ring_average(const device_stat_ring_t *ring) {
    return ring->count > 0 ? ring->sum / ring->count : 0;
}

/* Sets a runtime integer parameter's value in place under its lock. */
void set_runtime_int(param_t *param, int32_t value) {
    if (param == NULL) return;
    if (param_lock(param) != PARAM_ERR_NONE) {
        log_message(LOG_WARNING, "%s: Could not lock runtime int parameter '%s'", __func__,
                    param->name);
        return;
    }
    param->int_value = value;
    param->float_value = (float)value;
    param->loaded = true;
    if (param_unlock(param) != PARAM_ERR_NONE)
        log_message(LOG_WARNING, "%s: Could not unlock runtime int parameter '%s'", __func__,
                    param->name);
}

void set_runtime_string(param_t *param, const char *value) {
    if (param == NULL) return;
    if (param_lock(param) != PARAM_ERR_NONE) {
        log_message(LOG_WARNING, "%s: Could not lock runtime string parameter '%s'", __func__,
                    param->name);
        return;
    }
    char *copy = strdup(value);
    if (copy == NULL) {
        log_message(LOG_WARNING, "%s: Could not duplicate runtime string value for '%s'", __func__,
                    param->name);
    } else {
        free(param->string_value);
        param->string_value = copy;
        param->loaded = true;
    }
    if (param_unlock(param) != PARAM_ERR_NONE)
        log_message(LOG_WARNING, "%s: Could not unlock runtime string parameter '%s'", __func__,
                    param->name);
}

/* ---- Values the controller sends that a lookup table does not know -------
 * Such a load (code 10) must not end the program: the parameter is marked
 * unknown and keeps its last value, and one warning is logged when it turns
 * unknown and again whenever its raw register value changes. The raw value
 * is the cached word of the register the parameter records (when it records
 * one). The device owns the map; the main thread uses it, like the pass. */

struct UnknownState {
    bool has_raw;
    uint16_t raw;
};

}  // namespace

struct device_unknown_values {
    std::map<const param_t *, UnknownState> states;
};

namespace {

/* The device's map, made at its first unknown value (NULL without memory). */
device_unknown_values *unknown_values_of(device_t *dev) {
    if (dev->unknown_values == NULL) dev->unknown_values = new (std::nothrow) device_unknown_values;
    return dev->unknown_values;
}

void mark_unknown(device_t *dev, param_t *param) {
    UnknownState now = {false, 0};
    if (param->register_address != 0 && dev->bic != NULL &&
        bic_read_register(dev->bic, param->register_address, &now.raw) == BIC_OK)
        now.has_raw = true;

    device_unknown_values *unknown = unknown_values_of(dev);
    if (unknown == NULL) return;
    auto found = unknown->states.find(param);
    bool changed = found == unknown->states.end() || found->second.has_raw != now.has_raw ||
                   found->second.raw != now.raw;
    if (changed) {
        if (now.has_raw)
            log_message(LOG_WARNING,
                        "%s: Parameter '%s' has unrecognized value %u at address 0x%04X; "
                        "keeping its last value",
                        __func__, param->name, (unsigned)now.raw,
                        (unsigned)param->register_address);
        else
            log_message(LOG_WARNING,
                        "%s: Parameter '%s' has an unrecognized value; keeping its last value",
                        __func__, param->name);
    }
    unknown->states[param] = now;

    if (param_lock(param) != PARAM_ERR_NONE) return;
    param->is_unknown = true;
    if (!param->loaded) {
        /* Never had a value: an empty one stands in. */
        if (param_get_value_type(param) == VALUE_TYPE_STRING && param->string_value == NULL)
            param->string_value = strdup("");
        param->loaded = true;
    }
    param_unlock(param);
}

/* A parameter that loads again is known again. */
void mark_known(device_t *dev, param_t *param) {
    if (dev->unknown_values == NULL) return;
    auto found = dev->unknown_values->states.find(param);
    if (found == dev->unknown_values->states.end()) return;
    dev->unknown_values->states.erase(found);
    if (param_lock(param) != PARAM_ERR_NONE) return;
    param->is_unknown = false;
    param_unlock(param);
}

/* Sets or clears the parameter's no-value mark under its lock. */
void set_no_value(param_t *param, bool no_value) {
    if (param->no_value == no_value || param_lock(param) != PARAM_ERR_NONE) return;
    param->no_value = no_value;
    param_unlock(param);
}

/* Sets or clears the parameter's stale mark under its lock. */
void set_stale(param_t *param, bool stale) {
    if (param->stale == stale || param_lock(param) != PARAM_ERR_NONE) return;
    param->stale = stale;
    param_unlock(param);
}

/* The parameter walk, under the device lock: 0, or 8 for a failed load.
 * A load that read a register the controller has not given yet (the
 * preloaded 0 of a range whose reads failed since start-up) yields no
 * value, whatever its result: it is served without one, and what the kind
 * made of the zeros neither ends the program nor counts as unrecognized.
 * A load that read a register marked stale (its range failed at the last
 * passes in a row) keeps the value it made, marked stale until a load reads
 * only current registers. */
device_error_t load_params_locked(device_t *dev, volatile sig_atomic_t *stop) {
    for (param_t *param = param_list_first(dev->params); param != NULL;
         param = param_list_next(param)) {
        if (stop_requested(stop)) break;
        if (param->mode == PARAM_MODE_W) continue;
        const unsigned long unknown_before = bic_unknown_reads();
        const unsigned long stale_before = bic_stale_reads();
        param_error_t err = param_load(param, dev);
        device_set_param_error(dev, err);
        const bool no_value = bic_unknown_reads() != unknown_before;
        set_no_value(param, no_value);
        set_stale(param, !no_value && bic_stale_reads() != stale_before);
        if (no_value) continue;
        if (err == PARAM_ERR_NONE) {
            mark_known(dev, param);
        } else if (err == PARAM_ERR_NOT_FOUND) {
            log_message(LOG_ERR, "%s: Parameter '%s' not found in local store; ignoring...",
                        "device_load_parameters", param->name);
        } else if (err == PARAM_ERR_LOOKUP) {
            mark_unknown(dev, param);
        } else {
            log_message(LOG_ERR, "%s: Error attempting to load parameter '%s': %s",
                        "device_load_parameters", param->name, param_error_string(err));
            return DEVICE_ERR_PARAM;
        }
    }
    return DEVICE_OK;
}

/* ---- The intents that writes of this process left open ---------------------
 * (the boiler left off when the controller did not take the on word, or its
 * state unknown): each goes to the family's resume hook, under the device
 * mutex, so never while a write (which holds the mutex throughout) has its
 * own open; the hook's pauses let others have the device (device_retry_*).
 * A row ends when the hook has nothing left to do (cleared), or when it
 * gave up: after a failed call in which the controller refused a request
 * and no write was of unknown outcome, or after the second failed call. Such a row is logged once
 * and kept for the next start; the pass does not call the hook for it again, unless a write saves
 * the row again (a new row, counted afresh). Service mode and commissioning rows end by their own
 * stop and are left alone. */

struct RetryState {
    unsigned long saves; /* device_intent_write_saves when last tried */
    int failures;
    bool given_up;
};

}  // namespace

struct device_intent_retries {
    std::map<std::string, RetryState> rows;
};

namespace {

constexpr int max_failed_retries = 2;

device_intent_retries *retries_of(device_t *dev) {
    if (dev->intent_retries == NULL) dev->intent_retries = new (std::nothrow) device_intent_retries;
    return dev->intent_retries;
}

/* Whether the store still holds a row of kind (true when it cannot tell). */
bool row_present(device_t *dev, const char *kind) {
    ls_intent_t *row = NULL;
    if (device_find_intent(dev, kind, &row) != DEVICE_OK) return true;
    bool present = row != NULL;
    ls_free_intent(row);
    return present;
}

/* One row: true when the pass is to look at it again next pass. */
bool retry_one(device_t *dev, const ls_intent_t *intent, volatile sig_atomic_t *stop,
               device_intent_retries *retries, bool *hook_ran) {
    static const char func[] = "retry_open_intents";
    const unsigned long saves = device_intent_write_saves(dev);
    RetryState fresh = {saves, 0, false};
    RetryState &state = retries != NULL ? retries->rows[intent->kind] : fresh;
    if (state.saves != saves) state = fresh;  // saved again by a write: a new row
    if (state.given_up) return false;

    log_message(LOG_NOTICE, "%s: Finishing intent '%s' a write left open", func, intent->kind);
    *hook_ran = true;
    const unsigned long unsure = bic_unsure_writes();
    const unsigned long refusals = bic_refusals();
    device_retry_enter(dev, stop);
    device_error_t err = dev->family->resume_intent(dev, intent);
    device_retry_leave(dev);
    // Refused by the controller, with nothing of unknown outcome: trying the
    // same again would meet the same answer. A failure on the line (a lost
    // answer, a time-out) gets one more try.
    const bool refused = bic_unsure_writes() == unsure && bic_refusals() != refusals;

    if (device_intent_write_saves(dev) != saves) {
        // A write made during a pause of the hook saved the row: its own now.
        state = {device_intent_write_saves(dev), 0, false};
        return true;
    }
    if (err == DEVICE_OK || err == DEVICE_ERR_NOT_FOUND) {
        if (err == DEVICE_OK) device_clear_intent(dev, intent->kind);
        if (retries != NULL) retries->rows.erase(intent->kind);
        return false;
    }
    if (stop_requested(stop)) {
        log_message(LOG_NOTICE, "%s: Stopping; intent '%s' left for the next start", func,
                    intent->kind);
        return false;
    }
    if (!row_present(dev, intent->kind)) {
        log_message(LOG_ERR, "%s: Intent '%s' ended unfinished: %d", func, intent->kind, (int)err);
        if (retries != NULL) retries->rows.erase(intent->kind);
        return false;
    }
    state.failures++;
    if (refused || state.failures >= max_failed_retries) {
        state.given_up = true;
        log_message(LOG_ERR,
                    "%s: Intent '%s' could not be finished (%d, %s); left for the next start", func,
                    intent->kind, (int)err, refused ? "the controller refused it" : "failed twice");
        return false;
    }
    log_message(LOG_ERR, "%s: Intent '%s' is still open: %d; trying again next pass", func,
                intent->kind, (int)err);
    return true;
}

device_error_t retry_open_intents(device_t *dev, volatile sig_atomic_t *stop) {
    if (!__atomic_load_n(&dev->intents_to_retry, __ATOMIC_SEQ_CST)) return DEVICE_OK;
    const device_family_t *family = dev->family;
    if (dev->ls == NULL || family == NULL || family->resume_intent == NULL) return DEVICE_OK;
    device_lock_yield(dev);
    if (device_lock(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not lock mutex", __func__);
        return DEVICE_ERR_MUTEX;
    }
    // Saves made from here on set the flag again.
    __atomic_store_n(&dev->intents_to_retry, false, __ATOMIC_SEQ_CST);
    ls_intent_t **intents = NULL;
    bool again = false;
    if (ls_get_intents(dev->ls, &intents) != LS_OK) {
        log_message(LOG_ERR, "%s: Could not read the write intents", __func__);
        again = true;
    }
    device_intent_retries *retries = retries_of(dev);
    bool hook_ran = false;
    for (ls_intent_t **p = intents; p != NULL && *p != NULL && !stop_requested(stop); p++) {
        if (!device_intent_retried((*p)->kind)) continue;
        // After a hook (whose pauses let others in) the list may be stale.
        ls_intent_t *row = NULL;
        if (hook_ran && device_find_intent(dev, (*p)->kind, &row) != DEVICE_OK) {
            again = true;
            continue;
        }
        const ls_intent_t *intent = hook_ran ? row : *p;
        if (intent != NULL && retry_one(dev, intent, stop, retries, &hook_ran)) again = true;
        ls_free_intent(row);
    }
    ls_free_intents(intents);
    if (again) __atomic_store_n(&dev->intents_to_retry, true, __ATOMIC_SEQ_CST);
    return device_unlock(dev) == DEVICE_OK ? DEVICE_OK : DEVICE_ERR_MUTEX;
}

}  // namespace

extern "C" {

void device_forget_unknown_values(device_t *dev) {
    if (dev == NULL) return;
    delete dev->unknown_values;
    dev->unknown_values = NULL;
    delete dev->intent_retries;
    dev->intent_retries = NULL;
}

device_error_t load_address_ranges(device_t *dev, const address_range_t *ranges, int count,
                                   volatile sig_atomic_t *stop) {
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    bool any_failed = false;
    for (int i = 0; i < count; i++) {
        if (stop_requested(stop)) break;
        const address_range_t &range = ranges[i];
        // A write waiting for the device goes before the next range read.
        device_lock_yield(dev);
        if (device_lock(dev) != DEVICE_OK) {
            log_message(LOG_ERR, "%s: Could not lock mutex", __func__);
            return DEVICE_ERR_MUTEX;
        }
        bic_error_t err =
            bic_load_range_priority(dev->bic, range.first, range.last, BIC_PRIORITY_LOW);
        for (unsigned retry = 0; err != BIC_OK && retry < dev->range_retries; retry++)
            err = bic_load_range_priority(dev->bic, range.first, range.last, BIC_PRIORITY_LOW);
        if (device_unlock(dev) != DEVICE_OK) {
            log_message(LOG_ERR, "%s: Could not unlock mutex", __func__);
            return DEVICE_ERR_MUTEX;
        }
        if (err != BIC_OK) {
            const char *text = err == BIC_ERR_MODBUS ? bic_get_error_string(dev->bic) : NULL;
            log_message(LOG_ERR,
                        "%s: Failed to load address range 0x%04X-0x%04X: %s (code=%d). "
                        "Preserving cached value.",
                        __func__, (unsigned)range.first, (unsigned)range.last,
                        text != NULL ? text : "unknown", (int)err);
            any_failed = true;
            bic_cache_count_failure(dev->bic, range.first, range.last, stale_after_failed_passes);
            dev->loop_range_failures++;
            dev->consecutive_range_failures++;
            if (dev->consecutive_range_failures >= max_consecutive_failures && stop != NULL &&
                !*stop) {
                log_message(LOG_ERR,
                            "%s: Reached max consecutive BIC error count (%u); requesting "
                            "shutdown",
                            __func__, dev->consecutive_range_failures);
                *stop = 1;
            }
        } else {
            dev->consecutive_range_failures = 0;
        }
        if (dev->range_delay_ms != 0) {
            struct timespec pause = {(time_t)(dev->range_delay_ms / 1000),
                                     (long)(dev->range_delay_ms % 1000) * 1000000L};
            nanosleep(&pause, NULL);
        }
    }
    return any_failed ? DEVICE_ERR_BIC : DEVICE_OK;
}

device_error_t device_load_parameters(device_t *dev, bool load_all, volatile sig_atomic_t *stop) {
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    struct timespec start = monotonic_now();
    if (!dev->loop_timing_started) {
        dev->loop_start = start;
        dev->loop_timing_started = true;
    }

    bool failed_reads = false;
    device_error_t err = load_address_ranges(dev, dev->fast_ranges, dev->fast_range_count, stop);
    if (err == DEVICE_ERR_BIC) {
        failed_reads = true;
    } else if (err != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not load 'fast' address ranges from BIC", __func__);
        return err;
    }
    if (health_tracking(dev)) {
        ring_push(&dev->fast_load_ring, elapsed_ms(start, monotonic_now()));
        set_runtime_int(dev->fast_load_avg_param, ring_average(&dev->fast_load_ring));
    }

    bool loop_complete = true;
    int n = dev->slow_range_count;
    if (load_all) {
        log_message(LOG_DEBUG, "%s: Loading all slow ranges", __func__);
        err = load_address_ranges(dev, dev->slow_ranges, n, stop);
        dev->next_slow_range = -1;
    } else if (n > 0) {
        int first = dev->next_slow_range + 1;
        if (first >= n) first = 0;
        int last = first + 2 < n - 1 ? first + 2 : n - 1;
        err = load_address_ranges(dev, dev->slow_ranges + first, last - first + 1, stop);
        dev->next_slow_range = last;
        loop_complete = last == n - 1;
    } else {
        err = DEVICE_OK;
    }
    if (err == DEVICE_ERR_BIC) {
        failed_reads = true;
    } else if (err != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not load 'slow' address ranges from BIC", __func__);
        return err;
    }

    device_lock_yield(dev);
    if (device_lock(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not lock mutex", __func__);
        return DEVICE_ERR_MUTEX;
    }
    err = load_params_locked(dev, stop);
    if (err != DEVICE_OK) {
        device_unlock(dev);
        return err;
    }
    if (dev->post_first_load != NULL && !dev->first_load_done) {
        dev->post_first_load(dev);
        dev->first_load_done = true;
    }
    if (device_unlock(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not unlock mutex", __func__);
        return DEVICE_ERR_MUTEX;
    }
    if (!stop_requested(stop)) {
        err = retry_open_intents(dev, stop);
        if (err != DEVICE_OK) return err;
    }

    if (loop_complete) {
        if (health_tracking(dev)) {
            ring_push(&dev->loop_time_ring, elapsed_ms(dev->loop_start, monotonic_now()));
            set_runtime_int(dev->loop_avg_param, ring_average(&dev->loop_time_ring));
        }
        dev->loop_timing_started = false;
        device_update_modbus_statistics(dev);
    }
    return failed_reads ? DEVICE_ERR_BIC : DEVICE_OK;
}

void device_update_modbus_statistics(device_t *dev) {
    if (dev == NULL || !health_tracking(dev)) return;
    ring_push(&dev->failure_ring, (int)dev->loop_range_failures);
    set_runtime_int(dev->rolling_error_count_param, dev->failure_ring.sum);
    set_runtime_int(dev->loop_error_count_param, (int32_t)dev->loop_range_failures);
    set_runtime_string(
        dev->communication_status_param,
        ring_average(&dev->failure_ring) < degraded_failures_per_loop ? "ok" : "degraded");
    dev->loop_range_failures = 0;
}

}  // extern "C"
