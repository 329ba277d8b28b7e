/*
 * bic95x_commissioning.cpp - the commissioning sequences as tables of
 * steps, the demand timer, the trim overrides and the command handlers.
 *
 * Demand timer:
 *
 *   stopped --start_commissioning_demand(v)--> running (every 5 s: 1064 <- v)
 *   running --start_commissioning_demand(v)--> running, demand v
 *   running --stop_commissioning_demand------> stopped
 *
 * The handle and the demand live under demand_mutex. A stop takes the
 * handle out under the mutex, then stops the timer and waits for a tick
 * that is writing outside it, so no old demand reaches 1064 after the
 * sequence's next write. The tick reads the demand under the mutex and
 * writes outside it. Sequences and overrides run one at a time under
 * sequence_mutex (process-wide, as the demand is), on REST connection
 * threads; register writes go at priority 0. From the first step of any
 * sequence until one that ends commissioning (complete, EOL complete,
 * spot complete, cancel) has run to its end, the intent "commissioning"
 * is kept in the store. The orderly exit cancels such a sequence
 * (bic95x_commissioning_end), so only a dead process leaves the intent,
 * which start-up then cancels (bic95x_resume_intent).
 */
#include "bic95x_commissioning.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <algorithm>
#include <vector>

#include "bic95x_trims.h"
#include "family_pause.h"

namespace {

// END (the zero step) closes a sequence.
enum StepOp { END, RESET_OFFSET, O2_CONFIRM, DEMAND, WAIT, START_DEMAND, STOP_DEMAND, START_POINT };

// One step: START_POINT starts the demand value + p (0 for p above 9);
// failure, when set, is logged with the sequence's name if the step fails.
struct Step {
    // Comes first so that a zeroed element in a table's tail reads as END, whose value is 0.
    StepOp op;
    int value;
    const char *failure;
};

// Sized to the longest table: kEolComplete has exactly 16 steps.
constexpr size_t kMaxSteps = 16;

struct Sequence {
    const char *name;
    // Elements a table leaves out are zero-initialised, which is what puts END after its last
    // step. A table of 17 steps would still compile but would leave no END, and run() would walk
    // past the array, so raise kMaxSteps before a table grows beyond 16.
    Step steps[kMaxSteps + 1];  // up to kMaxSteps, then END
};

// run() passes this as the format with the sequence's name as its one argument, so a failure text
// must hold exactly one %s.
const char kCouldNotReset[] = "%s: Could not reset O2 target offset";
// Points 0 to 9 map onto ten consecutive demands: 60 to 69 from base 60, 80 to 89 from base 80.
const unsigned kMaxPoint = 9;
const size_t kMaxParamsText = 256;

// clang-format off
const Sequence kStart = {"commission_start",
    {{RESET_OFFSET, 0, kCouldNotReset}, {WAIT, 0, nullptr}, {START_DEMAND, 10, nullptr}}};
// The timer has to stop first, or a tick could overwrite the direct 40. As a fresh timer skips its
// first call, 40 stands for the wait plus one timer interval before 30 goes out.
const Sequence kRegulatorAdjustConfirm = {"commission_regulator_adjust_confirm",
    {{STOP_DEMAND, 0, nullptr}, {DEMAND, 40, nullptr}, {WAIT, 0, nullptr},
     {START_DEMAND, 30, nullptr}}};
// O2 confirm is a pulse here: 1, a wait, then back to 0. The demand timer is left alone and goes
// on writing during the pulse if it is running.
const Sequence kO2Confirm = {"commission_o2_confirm",
    {{O2_CONFIRM, 1, nullptr}, {WAIT, 0, nullptr}, {O2_CONFIRM, 0, nullptr},
     {RESET_OFFSET, 0, nullptr}}};
// With the timer stopped, nothing rewrites 1064 behind the steps, so the demand comes down 40, 30,
// 20, 0 with a wait after each value.
const Sequence kComplete = {"commission_complete",
    {{STOP_DEMAND, 0, nullptr}, {O2_CONFIRM, 1, nullptr}, {WAIT, 0, nullptr},
     {O2_CONFIRM, 0, nullptr}, {WAIT, 0, nullptr}, {DEMAND, 40, nullptr}, {WAIT, 0, nullptr},
     {DEMAND, 30, nullptr}, {WAIT, 0, nullptr}, {DEMAND, 20, nullptr}, {WAIT, 0, nullptr},
     {DEMAND, 0, nullptr}, {WAIT, 0, nullptr}, {RESET_OFFSET, 0, nullptr}}};
const Sequence kEolStart = {"commission_eol_start",
    {{RESET_OFFSET, 0, nullptr}, {WAIT, 0, nullptr}, {START_DEMAND, 70, nullptr}}};
// Same shape as kComplete, but with a 35 between 30 and 20, so the demand goes 40, 30, 35, 20, 0.
const Sequence kEolComplete = {"commission_eol_complete",
    {{STOP_DEMAND, 0, nullptr}, {O2_CONFIRM, 1, nullptr}, {WAIT, 0, nullptr},
     {O2_CONFIRM, 0, nullptr}, {WAIT, 0, nullptr}, {DEMAND, 40, nullptr}, {WAIT, 0, nullptr},
     {DEMAND, 30, nullptr}, {WAIT, 0, nullptr}, {DEMAND, 35, nullptr}, {WAIT, 0, nullptr},
     {DEMAND, 20, nullptr}, {WAIT, 0, nullptr}, {DEMAND, 0, nullptr}, {WAIT, 0, nullptr},
     {RESET_OFFSET, 0, nullptr}}};
// Point 3 gives demand 63. The demand reaches 1064 from the timer, so O2 confirm 0 is written
// before a newly started timer has sent its first value.
const Sequence kSpotStart = {"commission_spot_start",
    {{START_POINT, 60, nullptr}, {O2_CONFIRM, 0, nullptr}}};
const Sequence kSpotO2Confirm = {"commission_spot_o2_confirm", {{O2_CONFIRM, 1, nullptr}}};
// Normally the timer is already running here, so START_POINT just swaps the demand: the old
// point's value stays in force until the next tick. O2 confirm stays 1 through the wait and drops
// to 0 after the swap.
const Sequence kSpotNext = {"commission_spot_next",
    {{O2_CONFIRM, 1, nullptr}, {WAIT, 0, nullptr}, {START_POINT, 60, nullptr},
     {O2_CONFIRM, 0, nullptr}, {RESET_OFFSET, 0, nullptr}}};
const Sequence kSpotComplete = {"commission_spot_complete",
    {{STOP_DEMAND, 0, nullptr}, {DEMAND, 20, nullptr}, {WAIT, 0, nullptr}, {DEMAND, 0, nullptr},
     {O2_CONFIRM, 0, nullptr}, {RESET_OFFSET, 0, nullptr}}};
const Sequence kEolSpotStart = {"commission_eol_spot_start",
    {{START_POINT, 80, nullptr}, {O2_CONFIRM, 0, nullptr}}};
const Sequence kEolSpotNext = {"commission_eol_spot_next",
    {{O2_CONFIRM, 1, nullptr}, {WAIT, 0, nullptr}, {START_POINT, 80, nullptr},
     {O2_CONFIRM, 0, nullptr}, {RESET_OFFSET, 0, nullptr}}};
// Needs no particular state beforehand: stopping a stopped timer is harmless and the other steps
// write fixed values. That lets it serve the command, the orderly exit and the start-up after a
// crash alike.
const Sequence kCancel = {"commission_cancel",
    {{STOP_DEMAND, 0, nullptr}, {DEMAND, 20, nullptr}, {WAIT, 0, nullptr}, {DEMAND, 0, nullptr},
     {RESET_OFFSET, 0, nullptr}, {WAIT, 0, nullptr}, {O2_CONFIRM, 0, nullptr}}};
// clang-format on

// The process-wide commissioning state: one demand timer, and the mutex
// that runs sequences and overrides one at a time.
struct CommissioningState {
    // Guards demand, timer and first_call. Where both mutexes are held, sequence_mutex is taken
    // first. The tick takes just this one, so a sequence can wait for a tick while it holds
    // sequence_mutex.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;  // commissioning_demand_mutex
    int demand = 0;                                     // commissioning_demand
    timer_thread *timer = nullptr;                      // commissioning_demand_timer
    bool first_call = false;  // the timer thread calls at once; the demand waits an interval
    // Held for a whole sequence, waits included, so a second command blocks until the first has
    // finished instead of being refused.
    pthread_mutex_t sequence_mutex = PTHREAD_MUTEX_INITIALIZER;
    // Tells what this process has saved. After a crash the store can hold the row while this is
    // still false.
    bool intent_kept = false;  // the intent "commissioning" is in the store (sequence_mutex)
};

CommissioningState g_demand;

// Folds every bus failure into DEVICE_ERR_BIC, so callers can't tell one kind from another.
device_error_t write_high(device_t *dev, uint32_t reg, uint16_t value) {
    return bic_write_register_priority(dev->bic, reg, value, BIC_PRIORITY_HIGH) == BIC_OK
               ? DEVICE_OK
               : DEVICE_ERR_BIC;
}

device_error_t reset_o2_target_offset(device_t *dev) {
    log_message(LOG_DEBUG, "%s: Resetting O2 target offset to 0", __func__);
    return write_high(dev, BIC95X_O2_TARGET_OFFSET_REGISTER, 0);
}

device_error_t write_o2_confirm(device_t *dev, int value) {
    log_message(LOG_DEBUG, "%s: Writing O2 confirm %d", __func__, value);
    return write_high(dev, BIC95X_O2_CONFIRM_REGISTER, (uint16_t)value);
}

device_error_t write_demand(device_t *dev, int value) {
    log_message(LOG_DEBUG, "%s: Writing commissioning demand %d", __func__, value);
    return write_high(dev, BIC95X_DEMAND_REGISTER, (uint16_t)value);
}

// The timer body: the demand as it stands at this tick.
void write_commissioning_demand(void *arg) {
    device_t *dev = static_cast<device_t *>(arg);
    pthread_mutex_lock(&g_demand.mutex);
    int demand = g_demand.demand;
    bool first = g_demand.first_call;
    // Cleared under the mutex that start_commissioning_demand sets it under, so exactly one call
    // is skipped for each timer started.
    g_demand.first_call = false;
    pthread_mutex_unlock(&g_demand.mutex);
    // Without this the timer's immediate call would send the demand at once, cutting short the
    // value a sequence has just written directly, such as the 40 before a START_DEMAND of 30.
    if (first) return;
    log_message(LOG_DEBUG, "%s: Writing commissioning demand %d", __func__, demand);
    // The result is dropped because no caller is waiting for it; the next tick writes the demand
    // again.
    bic_write_register_priority(dev->bic, BIC95X_DEMAND_REGISTER, (uint16_t)(demand & 0xFFFF),
                                BIC_PRIORITY_HIGH);
}

device_error_t start_commissioning_demand(device_t *dev, int value) {
    pthread_mutex_lock(&g_demand.mutex);
    // Set before the timer is looked at, so it serves both cases: a running timer picks it up at
    // its next tick, and a new one finds it in place.
    g_demand.demand = value;
    if (g_demand.timer != nullptr) {
        pthread_mutex_unlock(&g_demand.mutex);
        log_message(LOG_INFO,
                    "%s: Commissioning demand timer thread is already running, set new demand "
                    "to %d",
                    __func__, value);
        return DEVICE_OK;
    }
    // Must be set before the timer starts, since its thread calls the body at once.
    g_demand.first_call = true;
    // Started with the mutex held: an early tick blocks on it until the handle is stored, and two
    // starts can't create two timers.
    g_demand.timer = timer_thread_start(BIC95X_DEMAND_INTERVAL_MS, write_commissioning_demand, dev,
                                        "commissioning demand");
    // Copied while the mutex is held, because the handle may be taken out by a stop or a shutdown
    // as soon as it is released.
    bool started = g_demand.timer != nullptr;
    pthread_mutex_unlock(&g_demand.mutex);
    if (!started) {
        log_message(LOG_ERR, "%s: Could not start commissioning demand timer", __func__);
        return DEVICE_ERR_TIMER;
    }
    return DEVICE_OK;
}

void stop_commissioning_demand() {
    log_message(LOG_INFO, "%s: Stopping commissioning demand", __func__);
    pthread_mutex_lock(&g_demand.mutex);
    // Taking the handle out makes this caller its sole owner, so a stop and a shutdown that
    // overlap can't both stop the same timer.
    timer_thread *timer = g_demand.timer;
    g_demand.timer = nullptr;
    pthread_mutex_unlock(&g_demand.mutex);
    // The stop has to come after the unlock: a tick locks this mutex first, so waiting for it with
    // the mutex held would deadlock.
    if (timer == nullptr)
        log_message(LOG_INFO, "%s: Commissioning demand already stopped", __func__);
    else
        timer_thread_stop(timer);  // waits for a tick that is writing
}

// With base 60, point 3 gives 63 and point 9 gives 69, while point 10 gives 0. The range is
// checked before the cast, so a huge unsigned value can't turn into a negative demand.
int point_demand(int base, unsigned point) { return point > kMaxPoint ? 0 : base + (int)point; }

// Runs under sequence_mutex, held by run(). The point matters to START_POINT alone; WAIT and
// STOP_DEMAND report success whatever happens.
device_error_t run_step(device_t *dev, const Step &step, unsigned point) {
    switch (step.op) {
        case RESET_OFFSET:
            return reset_o2_target_offset(dev);
        case O2_CONFIRM:
            return write_o2_confirm(dev, step.value);
        case DEMAND:
            return write_demand(dev, step.value);
        case WAIT:
            family_pause_ms(dev, BIC95X_COMMISSIONING_WAIT_MS);
            return DEVICE_OK;
        case START_DEMAND:
            return start_commissioning_demand(dev, step.value);
        case START_POINT:
            return start_commissioning_demand(dev, point_demand(step.value, point));
        case STOP_DEMAND:
            stop_commissioning_demand();
            return DEVICE_OK;
        // run() ends its loop at END, so this case just completes the switch. There is no default,
        // which lets a compiler warn when a new StepOp has no case.
        case END:
            break;
    }
    return DEVICE_ERR_INVALID_ARG;
}

// The sequences that leave the controller out of commissioning: no demand,
// O2 confirm 0, the offset reset.
bool ends_commissioning(const Sequence &seq) {
    // Compared by address, so this works on the tables themselves and not on copies. A new
    // sequence that ends commissioning must be added here, or its intent would stay in the store
    // and be cancelled at the next start.
    return &seq == &kComplete || &seq == &kEolComplete || &seq == &kSpotComplete ||
           &seq == &kCancel;
}

// The intent "commissioning" is kept from the first step of any sequence
// until one that ends commissioning has run to its end.
device_error_t run(device_t *dev, const Sequence &seq, unsigned point = 0) {
    if (dev == nullptr) return DEVICE_ERR_INVALID_ARG;
    pthread_mutex_lock(&g_demand.sequence_mutex);
    // Commissioning spans several commands; the first one saves the intent and the later ones find
    // it kept.
    if (!g_demand.intent_kept) {
        device_error_t saved = device_save_intent(dev, LS_INTENT_COMMISSIONING, nullptr, 0, false);
        // A sequence that ends commissioning needs no row to be safe.
        if (saved != DEVICE_OK && !ends_commissioning(seq)) {
            // Nothing has been written to the controller yet, so returning here leaves it as it
            // was.
            pthread_mutex_unlock(&g_demand.sequence_mutex);
            log_message(LOG_ERR, "%s: %s not started: its intent could not be kept", __func__,
                        seq.name);
            return saved;
        }
        // False when an ending sequence goes on without its row; a later sequence then tries to
        // save again.
        g_demand.intent_kept = saved == DEVICE_OK;
    }
    device_error_t err = DEVICE_OK;
    for (const Step *step = seq.steps; step->op != END; step++) {
        // The first failure ends the sequence and nothing is rolled back. If kComplete fails at
        // demand 30, the timer is already stopped, 1064 was last set to 40, and the intent stays
        // so that a cancel can still follow.
        err = run_step(dev, *step, point);
        if (err != DEVICE_OK) {
            if (step->failure != nullptr) log_message(LOG_ERR, step->failure, seq.name);
            break;
        }
    }
    // The row is cleared even if this process never managed to save it, which is how a cancel at
    // start-up removes the row of the run before.
    if (err == DEVICE_OK && ends_commissioning(seq)) {
        device_clear_intent(dev, LS_INTENT_COMMISSIONING);
        g_demand.intent_kept = false;
    }
    pthread_mutex_unlock(&g_demand.sequence_mutex);
    return err;
}

// Writes each run of consecutive registers as one range write at priority 0.
device_error_t write_runs(device_t *dev, std::vector<bic95x_register_value_t> &pairs) {
    // Consecutive registers must be neighbours for the grouping below. The caller's vector is
    // reordered in place.
    qsort(pairs.data(), pairs.size(), sizeof pairs[0], compare_register_numbers);
    std::vector<uint16_t> words;
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        words.clear();
        // The body runs before the test, so each pass takes at least one pair and the outer loop
        // advances. Registers 10, 11, 12 and 20 give two writes: three words at 10, then one at
        // 20.
        do {
            words.push_back(pairs[j].value);
            j++;
        } while (j < pairs.size() &&
                 pairs[j].register_address == pairs[j - 1].register_address + 1);
        // A failure stops here, and the runs already written stay in the controller.
        if (bic_write_range_priority(dev->bic, pairs[i].register_address, (uint32_t)words.size(),
                                     words.data(), BIC_PRIORITY_HIGH) != BIC_OK)
            return DEVICE_ERR_BIC;
        i = j;
    }
    return DEVICE_OK;
}

void add_pairs(int row, uint16_t value, std::vector<bic95x_register_value_t> &pairs) {
    uint32_t reg = bic95x_trim_table[row].register_address;
    // The table keeps its two-register rows first, so the row index alone decides the layout.
    if (row < BIC95X_TRIM_TWO_REGISTER_ROWS) {
        // High byte first, one byte to a register: 0x1234 becomes 0x12 at reg and 0x34 at reg + 1.
        pairs.push_back({reg, (uint16_t)((value >> 8) & 0xFF)});
        pairs.push_back({reg + 1, (uint16_t)(value & 0xFF)});
    } else {
        pairs.push_back({reg, value});
    }
}

// Gives the parameter that flags a trim as changed, or null if the list has none; set_loaded
// accepts null.
param_t *changed_param(device_t *dev, const char *name) {
    char changed[96];
    snprintf(changed, sizeof changed, "%s-changed", name);
    return param_list_find(dev->params, changed);
}

// Sets a value without writing it (the override wrote the registers).
void set_loaded(param_t *p, int row, uint16_t value) {
    // A parameter that is missing or can't be locked is passed over without an error, since the
    // registers already hold the value.
    if (p == nullptr || param_lock(p) != PARAM_ERR_NONE) return;
    const bic95x_trim_t &t = bic95x_trim_table[row];
    if (param_get_value_type(p) == VALUE_TYPE_FLOAT) {
        // Going through int16_t restores the sign: 0xFFF6 becomes -10 for a signed trim, but 65526
        // for an unsigned one. The scale is applied after that.
        int32_t raw = t.is_signed ? (int32_t)(int16_t)value : (int32_t)value;
        p->float_value = (float)raw * t.scale;
    } else if (param_get_value_type(p) == VALUE_TYPE_BOOLEAN) {
        p->bool_value = value != 0;
    } else {
        p->int_value = value;
    }
    // Marks the value as known, as if it had been read from the controller.
    p->loaded = true;
    p->is_unknown = false;
    param_unlock(p);
}

// Works in three stages: default values, then the changed flags, then the parameters in memory.
// The parameters come last so that they don't show defaults the controller failed to take.
device_error_t factory_reset(device_t *dev) {
    std::vector<bic95x_register_value_t> pairs;
    for (int row = 0; row < BIC95X_TRIM_COUNT; row++)
        add_pairs(row, bic95x_trim_table[row].default_value, pairs);
    device_error_t err = write_runs(dev, pairs);
    if (err != DEVICE_OK) return err;
    // One block write clears the changed flags of all trims, so no "-changed" parameter has to be
    // written singly.
    const uint16_t zeros[BIC95X_CHANGED_FLAGS_REGISTER_COUNT] = {};
    if (bic_write_range_priority(dev->bic, BIC95X_CHANGED_FLAGS_REGISTER,
                                 BIC95X_CHANGED_FLAGS_REGISTER_COUNT, zeros,
                                 BIC_PRIORITY_HIGH) != BIC_OK)
        return DEVICE_ERR_BIC;
    for (int row = 0; row < BIC95X_TRIM_COUNT; row++) {
        const bic95x_trim_t &t = bic95x_trim_table[row];
        param_t *p = param_list_find(dev->params, t.name);
        if (p == nullptr) continue;
        set_loaded(p, row, t.default_value);
        // Passing the trim's own row is harmless for its flag, because 0 gives 0 or false under
        // any scale or sign.
        set_loaded(changed_param(dev, t.name), row, 0);
    }
    return DEVICE_OK;
}

// Unlike the factory reset, this clears the "-changed" flags by writing each parameter to the
// device. The flag registers go first, and if they fail no parameter is touched.
device_error_t fuel_type_change(device_t *dev) {
    std::vector<bic95x_register_value_t> pairs;
    for (const char *name : bic95x_fuel_type_flag_names) {
        int row = find_tracked_param_index(name);
        if (row >= 0) add_pairs(row, 0, pairs);
    }
    device_error_t err = write_runs(dev, pairs);
    if (err != DEVICE_OK) return err;
    // Every flag is tried; one failed "-changed" write makes the result 4.
    for (const char *name : bic95x_fuel_type_flag_names) {
        int row = find_tracked_param_index(name);
        set_loaded(param_list_find(dev->params, name), row, 0);
        char changed[96];
        snprintf(changed, sizeof changed, "%s-changed", name);
        param_t *c = param_list_find(dev->params, changed);
        // A missing "-changed" parameter is logged but leaves the result as it is.
        if (c == nullptr) {
            log_message(LOG_ERR, "store_with_tracking: could not find %s", changed);
            continue;
        }
        param_error_t rc = param_write_bool(c, dev, false);
        if (rc != PARAM_ERR_NONE) {
            log_message(LOG_ERR, "store_with_tracking: failed to set %s: %d", changed, (int)rc);
            // Remembered while the loop goes on; a later success doesn't reset it.
            err = DEVICE_ERR_BIC;
        }
    }
    return err;
}

// Shares sequence_mutex with run(), so an override waits for a running sequence to end. It saves
// no intent and leaves the demand timer as it is.
device_error_t run_override(device_t *dev, device_error_t (*body)(device_t *)) {
    if (dev == nullptr) return DEVICE_ERR_INVALID_ARG;
    pthread_mutex_lock(&g_demand.sequence_mutex);
    device_error_t err;
    try {
        err = body(dev);
    } catch (const std::bad_alloc &) {
        // Building the register vectors may throw. Catching it here lets the mutex be released and
        // keeps the exception from crossing the extern "C" callers.
        err = DEVICE_ERR_NO_MEMORY;
    }
    pthread_mutex_unlock(&g_demand.sequence_mutex);
    return err;
}

// {"operatingPoint": integer}; anything else is logged (compact JSON, at
// most 256 characters) and gives 2.
bool operating_point(const char *func, json_t *params, unsigned *out) {
    // json_object_get returns a borrowed reference, so there is nothing to release.
    json_t *value = json_is_object(params) ? json_object_get(params, "operatingPoint") : nullptr;
    // Also false for a null value, which covers a missing key. The integer 3 passes; "3" and 3.0
    // don't. The range isn't checked here, as point_demand deals with points above 9.
    if (json_is_integer(value)) {
        *out = (unsigned)json_integer_value(value);
        return true;
    }
    // JSON_ENCODE_ANY lets params that aren't an object or array be printed too.
    char *text = params != nullptr ? json_dumps(params, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
    const char *shown = text != nullptr ? text : "null";
    log_message(LOG_ERR, "%s: Error parsing op pt from data '%.*s'", func, (int)kMaxParamsText,
                shown);
    // Must follow the log call, since shown may point into text; freeing null does nothing.
    free(text);
    return false;
}

}  // namespace

extern "C" {

// This and the wrappers below return when the last step is done, so the calling thread is held for
// every wait. A demand timer started by a sequence goes on running after the return.
device_error_t commission_start(device_t *dev) { return run(dev, kStart); }
device_error_t commission_regulator_adjust_confirm(device_t *dev) {
    return run(dev, kRegulatorAdjustConfirm);
}
device_error_t commission_o2_confirm(device_t *dev) { return run(dev, kO2Confirm); }
device_error_t commission_complete(device_t *dev) { return run(dev, kComplete); }
device_error_t commission_eol_start(device_t *dev) { return run(dev, kEolStart); }
device_error_t commission_eol_complete(device_t *dev) { return run(dev, kEolComplete); }
device_error_t commission_spot_start(device_t *dev, unsigned point) {
    return run(dev, kSpotStart, point);
}
device_error_t commission_spot_o2_confirm(device_t *dev) { return run(dev, kSpotO2Confirm); }
device_error_t commission_spot_next(device_t *dev, unsigned point) {
    return run(dev, kSpotNext, point);
}
device_error_t commission_spot_complete(device_t *dev) { return run(dev, kSpotComplete); }
device_error_t commission_eol_spot_start(device_t *dev, unsigned point) {
    return run(dev, kEolSpotStart, point);
}
device_error_t commission_eol_spot_next(device_t *dev, unsigned point) {
    return run(dev, kEolSpotNext, point);
}
device_error_t commission_cancel(device_t *dev) { return run(dev, kCancel); }

// An intent of another kind is answered with DEVICE_ERR_NOT_FOUND and left untouched.
device_error_t bic95x_resume_intent(device_t *dev, const ls_intent_t *intent) {
    if (strcmp(intent->kind, LS_INTENT_COMMISSIONING) != 0) return DEVICE_ERR_NOT_FOUND;
    log_message(LOG_NOTICE,
                "%s: Cancelling the commissioning the last run left running; it crashed or "
                "could not cancel it",
                "resume_95x_commissioning");
    // If the cancel fails, the intent isn't cleared, so a later start can try again.
    return commission_cancel(dev);
}

device_error_t commission_override_factory_reset(device_t *dev) {
    return run_override(dev, factory_reset);
}

device_error_t commission_override_fuel_type_change(device_t *dev) {
    return run_override(dev, fuel_type_change);
}

// The handler ignores its command and JSON arguments; the null check on dev is left to run() or
// run_override().
#define PLAIN_HANDLER(handler, sequence)                                        \
    device_error_t handler(device_t *dev, const device_command_t *, json_t *) { \
        return sequence(dev);                                                   \
    }
// #handler turns the handler's name into the text that operating_point logs. Bad parameters return
// before the sequence starts, so no intent is saved and no register written.
#define POINT_HANDLER(handler, sequence)                                               \
    device_error_t handler(device_t *dev, const device_command_t *, json_t *params) {  \
        unsigned point = 0;                                                            \
        if (!operating_point(#handler, params, &point)) return DEVICE_ERR_INVALID_ARG; \
        return sequence(dev, point);                                                   \
    }

PLAIN_HANDLER(bic95x_handle_commissioning_start_cmd, commission_start)
PLAIN_HANDLER(bic95x_handle_commissioning_regulator_adjust_confirm_cmd,
              commission_regulator_adjust_confirm)
PLAIN_HANDLER(bic95x_handle_commissioning_o2_confirm_cmd, commission_o2_confirm)
PLAIN_HANDLER(bic95x_handle_commissioning_complete_cmd, commission_complete)
PLAIN_HANDLER(bic95x_handle_commissioning_eol_start_cmd, commission_eol_start)
PLAIN_HANDLER(bic95x_handle_commissioning_eol_complete_cmd, commission_eol_complete)
POINT_HANDLER(bic95x_handle_commissioning_spot_start_cmd, commission_spot_start)
PLAIN_HANDLER(bic95x_handle_commissioning_spot_o2_confirm_cmd, commission_spot_o2_confirm)
POINT_HANDLER(bic95x_handle_commissioning_spot_next_cmd, commission_spot_next)
PLAIN_HANDLER(bic95x_handle_commissioning_spot_complete_cmd, commission_spot_complete)
POINT_HANDLER(bic95x_handle_commissioning_eol_spot_start_cmd, commission_eol_spot_start)
POINT_HANDLER(bic95x_handle_commissioning_eol_spot_next_cmd, commission_eol_spot_next)
PLAIN_HANDLER(bic95x_handle_commissioning_cancel_cmd, commission_cancel)
PLAIN_HANDLER(bic95x_handle_commission_override_factory_reset_cmd,
              commission_override_factory_reset)
PLAIN_HANDLER(bic95x_handle_commission_override_fuel_type_change_cmd,
              commission_override_fuel_type_change)

bool bic95x_commissioning_demand_running(void) {
    pthread_mutex_lock(&g_demand.mutex);
    bool running = g_demand.timer != nullptr;
    pthread_mutex_unlock(&g_demand.mutex);
    return running;
}

// Stopping the timer keeps the last demand, so after a sequence has stopped it this still returns
// the old value until a new start or the shutdown. Use bic95x_commissioning_demand_running to
// learn whether it is being written.
int bic95x_commissioning_demand(void) {
    pthread_mutex_lock(&g_demand.mutex);
    int demand = g_demand.demand;
    pthread_mutex_unlock(&g_demand.mutex);
    return demand;
}

void bic95x_commissioning_end(device_t *dev) {
    // Waits for a sequence in progress, so the flag is read after that sequence has settled it.
    pthread_mutex_lock(&g_demand.sequence_mutex);
    bool running = g_demand.intent_kept;
    // Released before the cancel because run() locks the same mutex, which isn't recursive.
    pthread_mutex_unlock(&g_demand.sequence_mutex);
    if (running && dev != nullptr) {
        log_message(LOG_NOTICE, "%s: Cancelling the commissioning before the exit", __func__);
        if (commission_cancel(dev) != DEVICE_OK)
            log_message(LOG_ERR,
                        "%s: Could not cancel the commissioning; the next start cancels it",
                        __func__);
    }
    // Done whether or not there was something to cancel, so the timer is stopped even with a null
    // dev.
    bic95x_commissioning_shutdown();
}

// Writes nothing to the controller and doesn't take sequence_mutex; bringing the demand down to 0
// there is the cancel's work.
void bic95x_commissioning_shutdown(void) {
    pthread_mutex_lock(&g_demand.mutex);
    timer_thread *timer = g_demand.timer;
    g_demand.timer = nullptr;
    g_demand.demand = 0;
    pthread_mutex_unlock(&g_demand.mutex);
    // Called outside the mutex for the same reason as in stop_commissioning_demand.
    timer_thread_stop(timer);
}

}  // extern "C"
