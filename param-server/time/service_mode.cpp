/*
 * service_mode.cpp - the service-mode state, its 2 s timer and the three
 * operations behind the service-mode commands.
 *
 *   off --service_mode_start--> active (timer writes the modulation every 2 s)
 *   active --service_mode_stop / lockout / blocked--> off (0 written once)
 *
 * The start keeps the intent "service-mode" in the store and a stop that
 * wrote its 0 clears it; a stop whose write failed keeps it. The orderly
 * exit (service_mode_end) stops a service mode still on, or still kept by
 * a failed stop, the same way, so only a run that died (or could not write
 * the 0 at all) leaves the intent for the next start-up, which ends it.
 *
 * "blocked" is the device's blocks_service_mode hook answering true (its
 * family sets it where the controller runs commissioning sequences, true
 * while one runs); a device without the hook is never blocked.
 *
 * Handle rule: whoever ends service mode takes the timer handle out of the
 * state under the state mutex, so that exactly one caller owns it, then
 * releases the mutex and
 *   - from any other thread: stops the timer and waits (timer_thread_stop),
 *     so that no call of the body is left running with the device;
 *   - from the timer's own body: only cancels it (waiting would never end).
 * A handle that cancelled itself is out of the state, so nobody stops it
 * again. The body counts itself in and out under the mutex; shutdown waits
 * for that count to reach zero, which covers a self-cancelled body that is
 * still writing its 0.
 */
#include "service_mode.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

namespace {

struct ServiceModeState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t idle = PTHREAD_COND_INITIALIZER;  // signalled when bodies_running drops
    timer_thread *timer = nullptr;                   // NULL: service mode is off
    float modulation = 0.0f;
    int bodies_running = 0;
    bool intent_kept = false;  // the intent "service-mode" is in the store
};

ServiceModeState g_state;

device_error_t write_target_modulation(device_t *dev, float modulation) {
    log_message(LOG_INFO, "%s: Setting service mode modulation to %.1f\n", __func__,
                (double)modulation);
    param_t *param = param_list_find(dev->params, SERVICE_MODE_TARGET_PARAM);
    if (param == nullptr) {
        log_message(LOG_ERR, "%s: Could not find param '%s'", __func__, SERVICE_MODE_TARGET_PARAM);
        return DEVICE_ERR_MISSING_PARAM;
    }
    param_error_t rc = param_write_float(param, dev, modulation);
    if (rc != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Error writing '%s' with value '%f'", __func__,
                    SERVICE_MODE_TARGET_PARAM, (double)modulation);
        device_set_param_error(dev, rc);
        return DEVICE_ERR_PARAM;
    }
    return DEVICE_OK;
}

// Clears the intent unless service mode is on again: under the mutex, so
// that the intent of a start that came meanwhile stays in the store.
void forget_intent(device_t *dev) {
    pthread_mutex_lock(&g_state.mutex);
    if (g_state.timer == nullptr) {
        device_clear_intent(dev, LS_INTENT_SERVICE_MODE);
        g_state.intent_kept = false;
    }
    pthread_mutex_unlock(&g_state.mutex);
}

// Ends service mode; from_own_body tells that the caller is the timer body.
device_error_t stop_service_mode(device_t *dev, bool from_own_body) {
    static const char *const func = "service_mode_stop";
    log_message(LOG_INFO, "%s: Stopping service mode", func);
    pthread_mutex_lock(&g_state.mutex);
    g_state.modulation = 0.0f;
    timer_thread *timer = g_state.timer;
    g_state.timer = nullptr;
    pthread_mutex_unlock(&g_state.mutex);

    if (timer == nullptr)
        log_message(LOG_DEBUG, "%s: Service mode already stopped", func);
    else if (from_own_body)
        timer_thread_cancel(timer);
    else
        timer_thread_stop(timer);
    device_error_t err = write_target_modulation(dev, 0.0f);
    if (err != DEVICE_OK) return err;
    forget_intent(dev);
    return DEVICE_OK;
}

// The target parameter's own validity check, when it has one.
bool target_accepts(device_t *dev, float modulation) {
    param_t *param = param_list_find(dev->params, SERVICE_MODE_TARGET_PARAM);
    if (param == nullptr || param->validate == nullptr) return true;
    if (param_lock(param) != PARAM_ERR_NONE) return false;
    bool accepted = param->validate(param, &modulation) != 0;
    param_unlock(param);
    return accepted;
}

}  // namespace

extern "C" device_error_t service_mode_start(device_t *dev) {
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    pthread_mutex_lock(&g_state.mutex);
    if (g_state.timer != nullptr) {
        pthread_mutex_unlock(&g_state.mutex);
        log_message(LOG_INFO, "%s: Service mode already active", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    log_message(LOG_INFO, "%s: Starting service mode with modulation %.1f...", __func__,
                SERVICE_MODE_START_MODULATION);
    g_state.modulation = (float)SERVICE_MODE_START_MODULATION;
    // Kept until a stop has written 0: a start-up that finds it ends the
    // service mode a dead process left on. Without it nothing starts.
    device_error_t saved = device_save_intent(dev, LS_INTENT_SERVICE_MODE, nullptr, 0, false);
    if (saved != DEVICE_OK) {
        pthread_mutex_unlock(&g_state.mutex);
        log_message(LOG_ERR, "%s: Service mode not started: its intent could not be kept",
                    __func__);
        return saved;
    }
    g_state.intent_kept = true;
    // Started under the mutex, so a concurrent start sees the handle; the
    // body's first call waits for the mutex until the handle is stored.
    g_state.timer =
        timer_thread_start(SERVICE_MODE_INTERVAL_MS, service_mode_timer_func, dev, "service mode");
    bool started = g_state.timer != nullptr;
    pthread_mutex_unlock(&g_state.mutex);
    if (!started) {
        log_message(LOG_ERR, "%s: Error starting service mode", __func__);
        forget_intent(dev);
        return DEVICE_ERR_TIMER;
    }
    return DEVICE_OK;
}

extern "C" device_error_t service_mode_stop(device_t *dev) {
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    return stop_service_mode(dev, false);
}

extern "C" device_error_t service_mode_set_modulation(device_t *dev, double modulation) {
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    pthread_mutex_lock(&g_state.mutex);
    bool active = g_state.timer != nullptr;
    pthread_mutex_unlock(&g_state.mutex);
    if (!active) {
        log_message(LOG_INFO, "%s: Cannot set modulation, service mode not active", __func__);
        return DEVICE_ERR_TIMER;
    }
    // A firing rate is a percentage; anything else would be written to the
    // controller every 2 s.
    float value = (float)modulation;
    if (!(modulation >= 0.0 && modulation <= 100.0) || !target_accepts(dev, value)) {
        log_message(LOG_ERR, "%s: Refusing modulation %.1f", __func__, modulation);
        return DEVICE_ERR_INVALID_ARG;
    }
    log_message(LOG_INFO, "%s: Updating service mode with modulation %.1f...", __func__,
                modulation);
    pthread_mutex_lock(&g_state.mutex);
    if (g_state.timer == nullptr) {
        // Stopped meanwhile: keep the 0 that the stop wrote.
        pthread_mutex_unlock(&g_state.mutex);
        log_message(LOG_INFO, "%s: Cannot set modulation, service mode not active", __func__);
        return DEVICE_ERR_TIMER;
    }
    g_state.modulation = value;
    pthread_mutex_unlock(&g_state.mutex);
    return DEVICE_OK;
}

extern "C" void service_mode_timer_func(void *arg) {
    device_t *dev = static_cast<device_t *>(arg);
    pthread_mutex_lock(&g_state.mutex);
    g_state.bodies_running++;
    pthread_mutex_unlock(&g_state.mutex);

    if (is_in_lockout(dev)) {
        log_message(LOG_INFO, "%s: Stopping service mode due to lockout", __func__);
        stop_service_mode(dev, true);
    } else if (dev->blocks_service_mode != nullptr && dev->blocks_service_mode(dev)) {
        log_message(LOG_INFO, "%s: Stopping service mode due to commissioning", __func__);
        stop_service_mode(dev, true);
    } else {
        pthread_mutex_lock(&g_state.mutex);
        float modulation = g_state.modulation;
        bool still_active = g_state.timer != nullptr;
        pthread_mutex_unlock(&g_state.mutex);
        // A stop that came during the checks writes the 0 itself.
        if (still_active) write_target_modulation(dev, modulation);
    }

    pthread_mutex_lock(&g_state.mutex);
    g_state.bodies_running--;
    pthread_cond_broadcast(&g_state.idle);
    pthread_mutex_unlock(&g_state.mutex);
}

extern "C" void service_mode_shutdown(void) {
    pthread_mutex_lock(&g_state.mutex);
    timer_thread *timer = g_state.timer;
    g_state.timer = nullptr;
    g_state.modulation = 0.0f;
    pthread_mutex_unlock(&g_state.mutex);

    timer_thread_stop(timer);

    pthread_mutex_lock(&g_state.mutex);
    while (g_state.bodies_running > 0) pthread_cond_wait(&g_state.idle, &g_state.mutex);
    pthread_mutex_unlock(&g_state.mutex);
}

extern "C" device_error_t service_mode_end(device_t *dev) {
    pthread_mutex_lock(&g_state.mutex);
    bool on = g_state.timer != nullptr || g_state.intent_kept;
    pthread_mutex_unlock(&g_state.mutex);
    device_error_t err = DEVICE_OK;
    if (on && dev != nullptr) {
        log_message(LOG_NOTICE, "%s: Ending service mode before the exit", __func__);
        err = stop_service_mode(dev, false);
        if (err != DEVICE_OK)
            log_message(LOG_ERR, "%s: Could not end service mode; the next start ends it",
                        __func__);
    }
    service_mode_shutdown();
    return err;
}
