/*
 * device_resume.cpp - start-up's look at the write intents the last
 * process left (see device_resume_writes in device_lifecycle.h).
 *
 * A write that switches the boiler off, writes a checksummed table, or
 * turns on service mode or a commissioning sequence keeps an intent in the
 * store until it has ended with the boiler back in the state it found
 * (ls_intents). An intent found at start-up means the last process died in
 * the middle:
 *
 *   family's check_at_start (logs only)
 *   each intent: "service-mode" -> service mode's own stop
 *                any other kind -> the family's resume_intent
 *                -> cleared, unless a family's resume failed: that row
 *                   stays for the update pass to finish
 *
 * Without an intent nothing is written. Runs on the main thread after the
 * first full load, before the HTTP server starts, so no REST write runs
 * meanwhile.
 */
#include <string.h>
#include <syslog.h>

#include "device_lifecycle.h"
#include "service_mode.h"

namespace {

const char kName[] = "device_resume_writes";

device_error_t resume_one(device_t *dev, const ls_intent_t *intent) {
    if (strcmp(intent->kind, LS_INTENT_SERVICE_MODE) == 0) {
        log_message(LOG_NOTICE,
                    "%s: Ending service mode left on by the last run; it crashed or could not "
                    "stop it",
                    kName);
        return service_mode_stop(dev);
    }
    const device_family_t *family = dev->family;
    device_error_t err = DEVICE_ERR_NOT_FOUND;
    if (family != NULL && family->resume_intent != NULL) {
        if (device_lock(dev) != DEVICE_OK) return DEVICE_ERR_MUTEX;
        err = family->resume_intent(dev, intent);
        if (device_unlock(dev) != DEVICE_OK && err == DEVICE_OK) err = DEVICE_ERR_MUTEX;
    }
    if (err == DEVICE_ERR_NOT_FOUND)
        log_message(LOG_WARNING, "%s: Dropping intent '%s' that this device does not know", kName,
                    intent->kind);
    return err;
}

}  // namespace

extern "C" device_error_t device_resume_writes(device_t *dev) {
    if (dev == NULL || dev->ls == NULL) return DEVICE_ERR_INVALID_ARG;
    const device_family_t *family = dev->family;
    if (family != NULL && family->check_at_start != NULL) {
        if (device_lock(dev) != DEVICE_OK) return DEVICE_ERR_MUTEX;
        family->check_at_start(dev);
        if (device_unlock(dev) != DEVICE_OK) return DEVICE_ERR_MUTEX;
    }
    ls_intent_t **intents = NULL;
    if (ls_get_intents(dev->ls, &intents) != LS_OK) {
        log_message(LOG_ERR, "%s: Could not read the write intents", kName);
        return DEVICE_ERR_LOCAL_STORE;
    }
    for (ls_intent_t **p = intents; *p != NULL; p++) {
        const ls_intent_t *intent = *p;
        log_message(LOG_NOTICE, "%s: Found intent '%s' of %s left by the last run", kName,
                    intent->kind,
                    intent->timestamp != NULL ? intent->timestamp : "an unknown time");
        dev->resuming_last_run = true;
        device_error_t err = resume_one(dev, intent);
        dev->resuming_last_run = false;
        bool keep = false;
        if (err != DEVICE_OK && err != DEVICE_ERR_NOT_FOUND) {
            log_message(LOG_ERR, "%s: Could not finish intent '%s': %d", kName, intent->kind,
                        (int)err);
            // The update pass tries again; an operator's "boiler-enable"
            // write meanwhile takes the power out of it.
            keep = device_intent_retried(intent->kind);
        }
        if (keep) {
            __atomic_store_n(&dev->intents_to_retry, true, __ATOMIC_SEQ_CST);
        } else if (ls_clear_intent(dev->ls, intent->kind) != LS_OK) {
            log_message(LOG_ERR, "%s: Could not clear intent '%s'", kName, intent->kind);
        }
    }
    ls_free_intents(intents);
    return DEVICE_OK;
}
