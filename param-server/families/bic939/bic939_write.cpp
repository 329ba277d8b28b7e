/*
 * bic939_write.cpp - the write rules of the BIC 939 family: its
 * write-order fix-up and the programming step (see bic939.h).
 *
 * The controller takes most settings only while the boiler is off and
 * ready, and only once told to program them. The device layer writes the
 * no-program names at once (failures not logged); the others are deferred
 * to the programming step, after the item writes:
 *
 *   (no deferred name?) done
 *     -> boiler power, read from the controller: off if on
 *     -> ready poll: 0x4218 low byte 0 and 0x104E bits 4-6 == 1,
 *        up to 20 tries 3 s apart (not ready: power back, 4)
 *     -> the deferred names
 *     -> program word to 0x4100 -> 3 s -> power back if switched off
 *        (up to three on words while the controller does not show it on)
 *
 * Every exit after the switch-off switches the boiler on again. The intent
 * "939-program" (the set, whether the boiler must go back on, the phase
 * reached) is saved before the switch-off, follows each phase and is
 * cleared once the boiler is back as found; a programmed write that cannot
 * save it, or cannot read the open intents, writes nothing. A write that
 * starts while an earlier one's intent is open keeps that intent's duty to
 * switch the boiler on. An open intent is finished by bic939_resume_intent,
 * at each update pass while the process lives and at the next start after
 * a crash: from the phase and the power state read then, the programming
 * step if the settings were not programmed, then the boiler on if the
 * intent says so (an operator's "boiler-enable" write clears that). A
 * resume's off word sent once (taken or refused) is not sent again for
 * that row: refused, the row ends as a write's does.
 * A write runs on a REST connection thread with the device mutex held
 * throughout. The pass's retry holds it too, except in its pauses (the
 * ready poll's, the one after programming), where others may write; it
 * then follows what they changed: a write that saved the row again takes
 * it over, and an operator's power write makes the power the operator's.
 */
#include <strings.h>
#include <syslog.h>

#include "bic939.h"
#include "bic939_private.h"
#include "bic939_product.h"
#include "device_commands.h"
#include "family_pause.h"
#include "family_registers.h"
#include "set_list_checks.h"

namespace {

constexpr uint32_t power_register = 0x4218;
constexpr uint32_t enable_register = 0x104F;
constexpr int power_on_attempts = 3;

/* How far a programmed write got (the intent's phase): the off word goes
 * out next (the boiler's state is to be read); the boiler is off and the
 * settings are to be programmed; the settings part has ended (programmed,
 * or failed and reported) and only the power is left. A row of phase 0
 * predates the phases and reads as the first. */
enum : uint32_t { phase_off_sent = 1, phase_off = 2, phase_settled = 3 };
constexpr uint32_t status_register = 0x104E;
constexpr int ready_attempts = 20;
constexpr unsigned ready_pause_ms = 3000;
constexpr unsigned program_pause_ms = 3000;

bool is_no_program(const char *name) {
    for (const char *const *p = bic939_no_program_params; *p != NULL; p++) {
        if (strcasecmp(*p, name) == 0) return true;
    }
    return false;
}

constexpr const char *write_name = "bic939_write_params";

bool needs_programming(const char *name) { return !is_no_program(name); }

/* The boiler's power as the controller reports it now: 0x104F read from
 * the controller, decoded by "boiler-enable". */
device_error_t read_boiler_power(device_t *dev, const char *func, bool *on) {
    param_t *param = bic939_find_param(dev, "boiler-enable", func);
    if (param == NULL) return DEVICE_ERR_MISSING_PARAM;
    uint16_t word = 0;
    if (load_and_read_register(dev->bic, enable_register, &word) != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not read the boiler's power state", func);
        return DEVICE_ERR_BIC;
    }
    param_error_t err = param_load(param, dev);
    if (err == PARAM_ERR_NONE) err = param_read_bool(param, on);
    return bic939_param_result(dev, err);
}

bool ready_to_write(device_t *dev) {
    uint16_t power = 0, status = 0;
    if (load_and_read_register(dev->bic, power_register, &power) != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not read power register", "bic939_get_ready_to_write");
        log_message(LOG_ERR, "%s: Error checking write-ready status (ignored)", __func__);
        return false;
    }
    if (load_and_read_register(dev->bic, status_register, &status) != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not read status register", "bic939_get_ready_to_write");
        log_message(LOG_ERR, "%s: Error checking write-ready status (ignored)", __func__);
        return false;
    }
    return (power & 0xFF) == 0 && ((status >> 4) & 0x7) == 1;
}

device_error_t program_boiler(device_t *dev) {
    const bic939_word_t *word = bic939_word(BIC939_WORD_PROGRAM_BOILER);
    log_message(LOG_DEBUG, "%s: Sending program boiler command", __func__);
    bic_error_t err = bic_write_register_normal(dev->bic, word->reg, word->value);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error programming boiler: %d", __func__, (int)err);
        if (err == BIC_ERR_MODBUS)
            log_message(LOG_ERR, "%s: BIC Modbus error: %s", __func__,
                        bic_get_error_string(dev->bic));
        return DEVICE_ERR_BIC;
    }
    return DEVICE_OK;
}

/* A no-program name, written at once; a failure is not logged. */
device_error_t write_at_once(param_value_model_t *item, device_t *dev) {
    return device_write_item(write_name, item, dev, false);
}

/* A programming step under way: its set, whether the boiler goes back on
 * at its end, the resume's log name (NULL for a write) and the writes'
 * saves of intents when it began. */
struct Step {
    param_value_model_t **set;
    bool restore;
    const char *resume;
    unsigned long saves;
    bool programmed; /* the program word was taken */
};

/* What a pause of the pass's retry brought: nothing to follow; the row is
 * no longer the resume's to finish (ended: the resume gives DEVICE_OK and
 * touches the power no more); a stop; a failed read of the row. */
enum class Interrupt { none, ended, stopped, failed };

/* After others may have had the device: a write that saved the row again
 * (or cleared it) finishes it itself. An operator's "boiler-enable" write
 * (the row's boiler_off cleared) makes the power the operator's: the step
 * leaves it as it is from now on, and with the boiler on it cannot program
 * without switching it off against the operator, so it ends there. */
Interrupt follow_others(device_t *dev, Step *step) {
    const char *func = step->resume;
    if (device_intent_write_saves(dev) != step->saves) {
        log_message(LOG_NOTICE, "%s: A write saved intent '%s' again meanwhile; it finishes it",
                    func, LS_INTENT_939_PROGRAM);
        return Interrupt::ended;
    }
    ls_intent_t *row = NULL;
    if (device_find_intent(dev, LS_INTENT_939_PROGRAM, &row) != DEVICE_OK) return Interrupt::failed;
    if (row == NULL) {
        log_message(LOG_NOTICE, "%s: Intent '%s' was cleared meanwhile", func,
                    LS_INTENT_939_PROGRAM);
        return Interrupt::ended;
    }
    const bool owed = row->boiler_off;
    ls_free_intent(row);
    if (!step->restore || owed) return Interrupt::none;
    step->restore = false;
    log_message(LOG_NOTICE, "%s: The operator set the boiler's power meanwhile; left as set", func);
    bool on = false;
    if (read_boiler_power(dev, func, &on) == DEVICE_OK && on) {
        log_message(LOG_NOTICE,
                    "%s: The boiler is on: the settings of the write are not programmed", func);
        return Interrupt::ended;
    }
    return Interrupt::none;
}

/* A pause of the step: in the pass's retry others have the device
 * meanwhile, and what they changed is followed. */
Interrupt pause_step(device_t *dev, Step *step, unsigned ms) {
    switch (family_pause_resume(dev, ms)) {
        case FAMILY_PAUSE_STOPPED:
            return Interrupt::stopped;
        case FAMILY_PAUSE_RELEASED:
            return follow_others(dev, step);
        default:
            return Interrupt::none;
    }
}

/* The controller is off (or was found off): the ready poll, the deferred
 * names, the program word and the pause after it. */
device_error_t program_held(device_t *dev, Step *step, Interrupt *why) {
    bool ready = false;
    for (int attempt = 0; attempt < ready_attempts && !ready; attempt++) {
        ready = ready_to_write(dev);
        if (!ready) {
            log_message(LOG_DEBUG, "%s: Not ready to write yet...", write_name);
            *why = pause_step(dev, step, ready_pause_ms);
            if (*why != Interrupt::none) return DEVICE_OK;
        }
    }
    if (!ready) {
        log_message(LOG_ERR, "%s: Device not ready for writing after %d seconds!", write_name,
                    ready_attempts * (int)ready_pause_ms / 1000);
        return DEVICE_ERR_BIC;
    }
    log_message(LOG_DEBUG, "%s: Ready to write!", write_name);

    for (param_value_model_t **item = step->set; *item != NULL; item++) {
        if (is_no_program((*item)->name)) continue;
        device_error_t err = device_write_item(write_name, *item, dev, true);
        if (err != DEVICE_OK) return err;
    }
    device_error_t err = program_boiler(dev);
    if (err != DEVICE_OK) return err;
    step->programmed = true;
    *why = pause_step(dev, step, program_pause_ms);
    return DEVICE_OK;
}

/* The on word, sent again while the controller does not show the boiler
 * on: an answer that did not come may still have been carried out. */
device_error_t switch_on(device_t *dev) {
    device_error_t err = DEVICE_OK;
    for (int attempt = 0; attempt < power_on_attempts; attempt++) {
        err = toggle_boiler_power(dev, true);
        if (err == DEVICE_OK) return DEVICE_OK;
        bool on = false;
        if (read_boiler_power(dev, "toggle_boiler_power", &on) == DEVICE_OK && on) return DEVICE_OK;
    }
    return err;
}

void keep_phase(device_t *dev, param_value_model_t **set, bool restore, uint32_t phase) {
    // A row that could not be updated still holds an earlier phase, which
    // has the resume read the state again: logged only.
    device_save_intent_phase(dev, LS_INTENT_939_PROGRAM, set, 0, restore, phase);
}

/* The resume's off word failed. A read that shows the boiler off says the
 * word was taken: the step goes on (DEVICE_OK). Shown on and refused by the
 * controller, the row ends as a write's does (*ended); shown on after a word
 * of unknown outcome, the row stays as it was, for the pass to try once
 * more. Unknown: only the switch-on is left, and it is made now. */
device_error_t resume_off_failed(device_t *dev, Step *step, bool refused, device_error_t err,
                                 bool *ended) {
    bool on = false;
    device_error_t read = read_boiler_power(dev, step->resume, &on);
    if (read == DEVICE_OK && !on) {
        log_message(LOG_NOTICE, "%s: The boiler is off; the off word was taken", step->resume);
        keep_phase(dev, step->set, step->restore, phase_off);
        return DEVICE_OK;
    }
    if (read == DEVICE_OK && !refused) return err;
    if (read == DEVICE_OK) {
        log_message(LOG_NOTICE,
                    "%s: The controller refused the off word; the settings of the write are not "
                    "programmed",
                    step->resume);
    } else {
        keep_phase(dev, step->set, true, phase_settled);
        if (switch_on(dev) != DEVICE_OK) return err;
    }
    device_clear_intent(dev, LS_INTENT_939_PROGRAM);
    *ended = true;
    return err;
}

/* The programming step from the controller's power state: off if on, the
 * held settings, the boiler on again when this or an open earlier write
 * switched it off (restore). The intent is saved before the off word and
 * follows each phase; it stays while the boiler is left off or its state
 * is unknown, for the update pass (or the next start) to finish. resume
 * names the start-up or update-pass caller (for its log line), NULL for a
 * write. In the pass's retry others have the device during its pauses,
 * and the step follows what they changed (follow_others). */
device_error_t program_step(param_value_model_t **set, device_t *dev, bool restore,
                            const char *resume) {
    Step step = {set, restore, resume, device_intent_write_saves(dev), false};
    bool on = false;
    device_error_t err = read_boiler_power(dev, resume != NULL ? resume : write_name, &on);
    if (err != DEVICE_OK) return err;
    step.restore = restore || on;
    err = device_save_intent_phase(dev, LS_INTENT_939_PROGRAM, set, 0, step.restore,
                                   on ? phase_off_sent : phase_off);
    if (err != DEVICE_OK) return err;
    if (on) {
        unsigned long unsure = bic_unsure_writes();
        err = toggle_boiler_power(dev, false);
        const bool refused = bic_unsure_writes() == unsure;
        if (err != DEVICE_OK && resume != NULL) {
            bool ended = false;
            err = resume_off_failed(dev, &step, refused, err, &ended);
            if (ended) return DEVICE_OK;
            if (err != DEVICE_OK) return err;
        } else if (err != DEVICE_OK) {
            // Of unknown outcome, the intent stays for the pass to finish. A
            // write whose off word the controller refused ends here: its
            // settings are not programmed behind its client's back.
            if (refused) {
                bool still_on = false;
                if (read_boiler_power(dev, write_name, &still_on) == DEVICE_OK && still_on)
                    device_clear_intent(dev, LS_INTENT_939_PROGRAM);
                else
                    keep_phase(dev, set, true, phase_settled);
            }
            return err;
        } else {
            keep_phase(dev, set, step.restore, phase_off);
        }
    }
    Interrupt why = Interrupt::none;
    err = program_held(dev, &step, &why);
    switch (why) {
        case Interrupt::ended:
            return DEVICE_OK;
        case Interrupt::failed:
            return DEVICE_ERR_LOCAL_STORE;
        case Interrupt::stopped:
            // Programmed already: only the switch-on is left.
            if (step.programmed) keep_phase(dev, set, step.restore, phase_settled);
            log_message(LOG_NOTICE,
                        "%s: Stopping; the rest of the write is left for the next start", resume);
            return DEVICE_ERR_BIC;
        case Interrupt::none:
            break;
    }
    if (step.restore) {
        keep_phase(dev, set, step.restore, phase_settled);
        if (resume != NULL)
            log_message(LOG_NOTICE, "%s: Switching the boiler back on, switched off by %s", resume,
                        dev->resuming_last_run ? "the last run" : "this run");
        device_error_t power = switch_on(dev);
        if (err == DEVICE_OK) err = power;
        if (power != DEVICE_OK) return err;
    }
    device_clear_intent(dev, LS_INTENT_939_PROGRAM);
    return err;
}

/* Before the items: a programmed write needs what an open intent of an
 * earlier write still owes (after_write), so one that cannot read the
 * intents writes nothing, as one that cannot save its own. */
device_error_t check_open_intents(param_value_model_t **set, device_t *dev) {
    bool deferred = false;
    for (param_value_model_t **item = set; *item != NULL && !deferred; item++)
        deferred = needs_programming((*item)->name);
    bool owed = false;
    if (!deferred ||
        device_intent_owes_on(dev, LS_INTENT_939_PROGRAM, write_name, &owed) == DEVICE_OK)
        return DEVICE_OK;
    log_message(LOG_ERR, "%s: Could not keep intent '%s': the open intents cannot be read",
                write_name, LS_INTENT_939_PROGRAM);
    return DEVICE_ERR_LOCAL_STORE;
}

/* The after-write step: programs the deferred names, if any, keeping what
 * an open intent of an earlier write still has to restore (read again: a
 * "boiler-enable" item of the set may have taken that over). */
device_error_t program_settings(param_value_model_t **set, device_t *dev) {
    bool deferred = false;
    for (param_value_model_t **item = set; *item != NULL && !deferred; item++)
        deferred = needs_programming((*item)->name);
    if (!deferred) return DEVICE_OK;
    bool owed = false;
    device_error_t err = device_intent_owes_on(dev, LS_INTENT_939_PROGRAM, write_name, &owed);
    if (err != DEVICE_OK) return err;
    return program_step(set, dev, owed, NULL);
}

/* ---- Freeze protection ---------------------------------------------------------- */

constexpr int freeze_count = 4;
enum { pump_on = 0, pump_differential = 1, burner_on = 2, burner_differential = 3 };

bool freeze_state_holds(const double v[freeze_count]) {
    return v[burner_on] <= v[pump_on] &&
           v[burner_on] + v[burner_differential] <= v[pump_on] + v[pump_differential];
}

/* Next permutation in lexicographic order; false after the last. */
bool next_order(int order[freeze_count]) {
    int i = freeze_count - 2;
    while (i >= 0 && order[i] >= order[i + 1]) i--;
    if (i < 0) return false;
    int j = freeze_count - 1;
    while (order[j] <= order[i]) j--;
    int t = order[i];
    order[i] = order[j];
    order[j] = t;
    for (int a = i + 1, b = freeze_count - 1; a < b; a++, b--) {
        t = order[a];
        order[a] = order[b];
        order[b] = t;
    }
    return true;
}

device_error_t check_freeze_protection_params(param_value_model_t **set, device_t *dev) {
    double old_values[freeze_count], new_values[freeze_count];
    int in_set = 0;
    for (int i = 0; i < freeze_count; i++) {
        const char *name = bic939_freeze_protection_params[i];
        param_t *param = param_list_find(dev->params, name);
        if (param == NULL) {
            log_message(LOG_ERR, "%s: Could not find parameter '%s'", __func__, name);
            return DEVICE_ERR_MISSING_PARAM;
        }
        int err = get_param_confirmed_value(dev, param, &old_values[i]);
        if (err == 0 && set_list_contains(set, name)) {
            in_set++;
            err = get_param_new_value(set, name, &new_values[i]);
        } else {
            new_values[i] = old_values[i];
        }
        if (err != 0) {
            device_set_param_error(dev, (param_error_t)err);
            return DEVICE_ERR_PARAM;
        }
    }
    if (in_set < 2) return DEVICE_OK;
    int order[freeze_count] = {0, 1, 2, 3};
    do {
        double state[freeze_count];
        for (int i = 0; i < freeze_count; i++) state[i] = old_values[i];
        bool holds = true;
        for (int step = 0; step < freeze_count && holds; step++) {
            state[order[step]] = new_values[order[step]];
            holds = freeze_state_holds(state);
        }
        if (holds) {
            set_list_order_4(set, bic939_freeze_protection_params[order[0]],
                             bic939_freeze_protection_params[order[1]],
                             bic939_freeze_protection_params[order[2]],
                             bic939_freeze_protection_params[order[3]]);
            return DEVICE_OK;
        }
    } while (next_order(order));
    log_message(LOG_ERR, "%s: Could not find a suitable write order for freeze protection!",
                __func__);
    return DEVICE_ERR_PARAM;
}

}  // namespace

const device_write_rules_t bic939_write_rules = {
    .log_name = write_name,
    .opening_line = NULL,
    .validate = NULL,
    .order = bic939_fix_param_order,
    .before_write = check_open_intents,
    .write_item = write_at_once,
    .deferred = needs_programming,
    .after_write = program_settings,
    .end_write = NULL,
};

extern "C" {

const char *const bic939_freeze_protection_params[4] = {
    "freeze-protection-pump-on",
    "freeze-protection-pump-differential",
    "freeze-protection-burner-on",
    "freeze-protection-burner-differential",
};

/* Written at once, without switching the boiler off or programming it:
 * settings the gateway keeps itself and the controller's own clock,
 * setback and override registers. */
const char *const bic939_no_program_params[] = {
    "_modbus_log_output",
    "ui-version",
    "kernel-version",
    "boiler-enable",
    "boiler-date",
    "sh-setback-1-on",
    "sh-setback-1-off",
    "sh-setback-2-on",
    "sh-setback-2-off",
    "sh-setback-3-on",
    "sh-setback-3-off",
    "sh-setback-4-on",
    "sh-setback-4-off",
    "sh-setback-5-on",
    "sh-setback-5-off",
    "sh-setback-6-on",
    "sh-setback-6-off",
    "sh-setback-7-on",
    "sh-setback-7-off",
    "hw-setback-1-on",
    "hw-setback-1-off",
    "hw-setback-2-on",
    "hw-setback-2-off",
    "hw-setback-3-on",
    "hw-setback-3-off",
    "hw-setback-4-on",
    "hw-setback-4-off",
    "hw-setback-5-on",
    "hw-setback-5-off",
    "hw-setback-6-on",
    "hw-setback-6-off",
    "hw-setback-7-on",
    "hw-setback-7-off",
    "bas-protocol",
    "bas-enabled-bacnet-ip",
    "bas-enabled-bacnet-mstp",
    "bas-bacnet-instance-base",
    "bas-parity",
    "bas-baud-rate",
    "bas-address",
    "bas-table-version",
    "bas-temperature-units",
    "bas-control-sh-thermostat",
    "bas-control-hw-thermostat",
    "bas-control-bms-input-voltage",
    "bas-control-hw-tank-setpoint-actual",
    "bas-control-hw-temperature",
    "bas-control-outdoor-temperature",
    "bas-control-system-supply-temperature",
    "bas-control-system-return-temperature",
    "service-name-1",
    "service-phone-1",
    "service-email-1",
    "service-name-2",
    "service-phone-2",
    "service-email-2",
    "service-name-3",
    "service-phone-3",
    "service-email-3",
    "service-manager-name",
    "service-manager-phone",
    "service-manager-email",
    "installation-boiler-name",
    "unit-serial-number",
    "installation-building",
    "installation-site",
    "installation-address",
    "installation-city",
    "installation-state",
    "installation-zip",
    "maintainer-name",
    "maintainer-phone",
    "board-serial-number",
    "installer-name",
    "installer-phone-number",
    "last-update-to-ayla-date",
    "system-supply-alert-temperature",
    "hw-tank-alert-temperature",
    "sorvel-corrected-o2-concentration",
    "sorvel-uncorrected-o2-concentration",
    "sorvel-resistance-alternating-current",
    "sorvel-sensor-status",
    "sorvel-sensor-fault",
    "sorvel-heater-fault",
    "sorvel-communication-error",
    "sorvel-calibration-warning",
    "sorvel-calibration-count",
    "sorvel-tavrin-version",
    /* Local settings: a change never needs the boiler stopped. */
    "bas-name",
    "modbus-health-tracking-enabled",
    "startup-count",
    "_backup_date",
    NULL,
};

device_error_t bic939_resume_intent(device_t *dev, const ls_intent_t *intent) {
    static const char *const func = "resume_939_program";
    if (strcmp(intent->kind, LS_INTENT_939_PROGRAM) != 0) return DEVICE_ERR_NOT_FOUND;
    const char *by = dev->resuming_last_run ? "the last run" : "this run";
    uint32_t phase = intent->phase == 0 ? phase_off_sent : intent->phase;
    bool on = false;
    device_error_t err = read_boiler_power(dev, func, &on);
    if (err != DEVICE_OK) return err;
    // Only the power left: on again unless it is on, or an operator has
    // switched it off since.
    auto restore_power = [&] {
        if (on || !intent->boiler_off) return DEVICE_OK;
        log_message(LOG_NOTICE, "%s: Switching the boiler back on, switched off by %s", func, by);
        return switch_on(dev);
    };
    if (phase >= phase_settled) {
        if (on) log_message(LOG_NOTICE, "%s: The boiler is on again; the write had ended", func);
        return restore_power();
    }
    param_value_model_t **set =
        intent->set_list != NULL ? set_list_parse(intent->set_list, strlen(intent->set_list), func)
                                 : NULL;
    if (set == NULL) {
        // Nothing that can be programmed.
        log_message(LOG_ERR, "%s: The intent holds no set list", func);
        return restore_power();
    }
    log_message(LOG_NOTICE, "%s: Programming the settings of a write %s left unfinished", func, by);
    err = program_step(set, dev, intent->boiler_off, func);
    set_list_free(set);
    return err;
}

device_error_t toggle_boiler_power(device_t *dev, bool on) {
    param_t *param = bic939_find_param(dev, "boiler-enable", __func__);
    if (param == NULL) return DEVICE_ERR_MISSING_PARAM;
    log_message(LOG_DEBUG, "%s: Setting boiler power %s", __func__, on ? "ON" : "OFF");
    param_error_t err = param_write_bool(param, dev, on);
    device_set_param_error(dev, err);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Error setting boiler power: %s", __func__,
                    param_error_string(err));
        return DEVICE_ERR_PARAM;
    }
    return DEVICE_OK;
}

device_error_t bic939_fix_param_order(param_value_model_t **set, device_t *dev) {
    device_error_t err =
        check_increasing_3(set, dev, "sh-setpoint-min", "sh-setpoint", "sh-setpoint-max");
    if (err == DEVICE_OK)
        err = check_increasing_2(set, dev, "outdoor-air-low-temperature",
                                 "outdoor-air-high-temperature");
    if (err == DEVICE_OK)
        err = check_increasing_2(set, dev, "outdoor-air-high-setpoint", "outdoor-air-low-setpoint");
    if (err == DEVICE_OK) err = check_freeze_protection_params(set, dev);
    if (err == DEVICE_OK)
        err =
            check_increasing_3(set, dev, "hw-setpoint-min", "hw-tank-setpoint", "hw-setpoint-max");
    const char *pairs[][2] = {
        {"bms-setpoint-min", "bms-setpoint-max"},
        {"bms-setpoint-min-volts", "bms-setpoint-max-volts"},
        {"bms-stop-differential-volts", "bms-enable-volts"},
        {"bms-power-min", "bms-power-max"},
        {"bms-power-min-volts", "bms-power-max-volts"},
    };
    for (const auto &pair : pairs) {
        if (err != DEVICE_OK) break;
        err = check_increasing_2(set, dev, pair[0], pair[1]);
    }
    return err;
}

}  // extern "C"
