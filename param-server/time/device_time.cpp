/*
 * device_time.cpp - clock synchronisation: the controller's clock through
 * the family date hooks, the system clock, the "_backup_date" time stamp in
 * the local store, the NTP flag file and the 60 s clock-backup timer.
 *
 * The decision of what to set (time_sync_decide) is pure; device_sync_time
 * gathers its inputs, logs its lines and carries out its plan. The backup
 * timer body runs on the timer's own thread; it uses the parameter and store
 * locks of the operations it calls and the device mutex around the date
 * hooks. The first-run flag is touched only by that thread (and by tests
 * through the reset seam while no timer runs).
 */
#include "device_time.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <atomic>

#include "param_kinds.h"

namespace {

// Plausible years, as years since 1900: 2018..2069.
constexpr int kFirstPlausibleYear = 118;
constexpr int kLastPlausibleYear = 169;

// Null means the real system clock. The pointer is atomic because the timer thread reads it while
// another thread may store a new one.
std::atomic<device_time_clock_fn> g_clock_reader{nullptr};
// One flag for the whole process, not one per device.
std::atomic<bool> g_first_backup_done{false};

// The pointer is loaded once, so the null check and the call see the same reader. Callers release
// the result with free(), so a replacement reader has to return a heap record or null.
struct tm *read_system_clock() {
    device_time_clock_fn reader = g_clock_reader.load();
    return reader != nullptr ? reader() : get_system_time_utc();
}

// Text of a broken-down time for log lines; never NULL.
struct TimeText {
    // A null record and a failed conversion both leave text null, which c_str() turns into
    // "(null)".
    explicit TimeText(const struct tm *utc)
        : text(utc != nullptr ? utc_tm_to_iso_string(utc) : nullptr) {}
    ~TimeText() { free(text); }
    // Copying is deleted because two objects would free the same text.
    TimeText(const TimeText &) = delete;
    TimeText &operator=(const TimeText &) = delete;
    // The returned pointer is valid while this object lives.
    const char *c_str() const { return text != nullptr ? text : "(null)"; }
    iso_string text;
};

void add_line(time_sync_plan_t *plan, int priority, const char *format, ...) KEST_PRINTF(3, 4);

// Appends one formatted line and drops it silently when the plan is full. The longest path through
// time_sync_decide adds 5 lines, well below the 12 slots; keep that margin in mind when adding
// more.
void add_line(time_sync_plan_t *plan, int priority, const char *format, ...) {
    if (plan->line_count >= TIME_SYNC_MAX_LINES) return;
    time_sync_line_t *line = &plan->lines[plan->line_count++];
    line->priority = priority;
    va_list args;
    va_start(args, format);
    // Longer text is cut to 159 characters plus the terminator.
    vsnprintf(line->text, sizeof line->text, format, args);
    va_end(args);
}

// Starting at from lets device_sync_time log a second decision without repeating the lines of the
// first. The text goes through "%s" so that a percent sign in it is not taken as a format.
void emit_lines(const time_sync_plan_t *plan, int from) {
    for (int i = from; i < plan->line_count; i++)
        log_message(plan->lines[i].priority, "%s", plan->lines[i].text);
}

// Returns 0 or -1; func is the caller's name, so the log line points to the operation that needed
// the lock.
int lock_device(device_t *dev, const char *func) {
    if (device_lock(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not lock device", func);
        return -1;
    }
    return 0;
}

int unlock_device(device_t *dev, const char *func) {
    if (device_unlock(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not unlock device", func);
        return -1;
    }
    return 0;
}

// Writes utc as the new value of "_backup_date".
device_error_t set_backup_time_utc(device_t *dev, const struct tm *utc) {
    // The parameter exists once device_init_time_sync has added it; before that, this ends in
    // DEVICE_ERR_MISSING_PARAM.
    param_t *param = param_list_find(dev->params, DEVICE_BACKUP_DATE_PARAM);
    if (param == nullptr) {
        log_message(LOG_ERR, "%s: parameter '%s' not found", __func__, DEVICE_BACKUP_DATE_PARAM);
        return DEVICE_ERR_MISSING_PARAM;
    }
    iso_string text = utc_tm_to_iso_string(utc);
    if (text == nullptr) {
        log_message(LOG_ERR, "%s: Could not convert struct tm to timestamp", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    param_error_t rc = param_write_string(param, dev, text);
    if (rc != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not store timestamp %s to param '%s'", __func__, text,
                    DEVICE_BACKUP_DATE_PARAM);
        // The detailed code is kept in the device, because the return value just says that some
        // parameter error happened.
        device_set_param_error(dev, rc);
        free(text);
        return DEVICE_ERR_PARAM;
    }
    free(text);
    return DEVICE_OK;
}

// Carries out the actions of a plan: the controller first, then the system.
device_error_t carry_out(device_t *dev, const time_sync_plan_t *plan) {
    // Logs under the name of the public operation rather than that of this helper.
    static const char *const func = "device_sync_time";
    if (plan->set_controller) {
        // This also returns DEVICE_OK when the controller is already close enough and nothing is
        // written, so the system step below still runs. A real failure returns before the system
        // clock is touched.
        device_error_t rc = set_device_time_utc(dev, &plan->controller_target);
        if (rc != DEVICE_OK) {
            TimeText text(&plan->controller_target);
            log_message(LOG_ERR, "%s: Could not set BIC time to '%s'", func, text.c_str());
            return rc;
        }
    }
    if (plan->set_system) {
        TimeText text(&plan->system_target);
        log_message(LOG_DEBUG, "%s: Setting system time to %s", func, text.c_str());
        // If this fails, a controller time set above stays in place; there is no rollback.
        if (set_system_time_utc(&plan->system_target) != 0) {
            log_message(LOG_ERR, "%s: Could not set Android time to '%s'", func, text.c_str());
            return DEVICE_ERR_CLOCK;
        }
    }
    return DEVICE_OK;
}

}  // namespace

/* ---- Decision --------------------------------------------------------------- */

extern "C" bool time_sync_plausible(const struct tm *utc) {
    // Just the year is tested, with both bounds included; a null record counts as implausible.
    return utc != nullptr && utc->tm_year >= kFirstPlausibleYear &&
           utc->tm_year <= kLastPlausibleYear;
}

// May be called twice for one synchronisation, the second time with the backup filled in. It
// collects its log lines in the plan instead of logging them, and for the same controller, system
// and NTP inputs both calls produce the same leading lines, which device_sync_time relies on.
extern "C" void time_sync_decide(const time_sync_inputs_t *in, time_sync_plan_t *plan) {
    static const char *const func = "device_sync_time";
    // Clears the actions, needs_backup and the line count of an earlier pass, so the caller can
    // reuse the same plan.
    memset(plan, 0, sizeof *plan);

    // -1 must be tested before the non-zero case, or an unreadable flag file would count as NTP in
    // use.
    if (in->ntp == -1) {
        add_line(plan, LOG_ERR, "%s: Could not get NTP status... assuming NTP is off", func);
    } else if (in->ntp != 0) {
        add_line(plan, LOG_DEBUG, "%s: Android is using NTP time", func);
        if (time_sync_plausible(in->system)) {
            add_line(plan, LOG_DEBUG, "%s: Android time looks valid", func);
            plan->set_controller = true;
            plan->controller_target = *in->system;
            return;
        }
        add_line(plan, LOG_DEBUG, "%s: Android time looks invalid!", func);
    }
    // Not reached as an else branch because a run with NTP on but an implausible system time also
    // falls through to here, and must not log this line.
    if (in->ntp == 0 || in->ntp == -1)
        add_line(plan, LOG_DEBUG, "%s: Android is NOT using NTP time", func);

    if (time_sync_plausible(in->controller)) {
        add_line(plan, LOG_DEBUG, "%s: BIC time looks valid", func);
        int32_t diff = abs_time_diff_seconds(in->controller, in->system);
        // A difference of 120 leaves the system clock alone, 121 sets it. A result of -1, which
        // set_device_time_utc treats as not comparable, also leaves it alone.
        if (diff > DEVICE_CLOCK_TOLERANCE_S) {
            plan->set_system = true;
            // The record is copied, so the plan stays valid after the caller frees its inputs.
            plan->system_target = *in->controller;
        }
        return;
    }
    add_line(plan, LOG_DEBUG, "%s: BIC time looks invalid", func);

    // The store is consulted on demand: the plan stops here without an action, and the caller
    // returns with backup_read set.
    if (!in->backup_read) {
        plan->needs_backup = true;
        return;
    }
    if (in->backup_status != DEVICE_OK || in->backup == nullptr) {
        add_line(plan, LOG_ERR, "%s: Could not load backup time param", func);
    } else {
        TimeText text(in->backup);
        add_line(plan, LOG_DEBUG, "%s: Backup time param is %s", func, text.c_str());
        if (time_sync_plausible(in->backup)) {
            add_line(plan, LOG_DEBUG, "%s: Backup time param looks valid", func);
            plan->set_controller = plan->set_system = true;
            plan->controller_target = plan->system_target = *in->backup;
            return;
        }
    }
    // Reached both when the backup could not be loaded and when its year is implausible.
    add_line(plan, LOG_DEBUG, "%s: Backup time param is not valid; using last resort time of %s",
             func, DEVICE_LAST_RESORT_TIME);
    struct tm last_resort;
    // strptime leaves fields it does not parse untouched, so the record has to start from zero.
    // The constant gives tm_year 126 and tm_mon 1, which time_sync_plausible accepts.
    memset(&last_resort, 0, sizeof last_resort);
    strptime(DEVICE_LAST_RESORT_TIME, "%Y-%m-%dT%TZ", &last_resort);
    last_resort.tm_isdst = 0;
    plan->set_controller = plan->set_system = true;
    plan->controller_target = plan->system_target = last_resort;
}

/* ---- Clock access ----------------------------------------------------------- */

extern "C" device_error_t get_device_time_utc(device_t *dev, struct tm **out_utc) {
    if (dev == nullptr || out_utc == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    *out_utc = nullptr;
    if (dev->get_date == nullptr) {
        log_message(LOG_ERR, "%s: No date fetch method defined for this device", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (lock_device(dev, __func__) != 0) return DEVICE_ERR_MUTEX;
    // Starts as null because it is freed even when the hook fails without setting it.
    iso_string text = nullptr;
    device_error_t rc = dev->get_date(dev, &text);
    // Unlock before looking at rc, so that the mutex is released on the error path too. A hook
    // error takes precedence over an unlock error.
    bool unlocked = unlock_device(dev, __func__) == 0;
    if (rc != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not fetch device date", __func__);
        free(text);
        return rc;
    }
    if (!unlocked) {
        free(text);
        return DEVICE_ERR_MUTEX;
    }
    struct tm *utc = iso_string_to_utc_tm(text);
    if (utc == nullptr) {
        log_message(LOG_ERR, "%s: Could not parse device date '%s'", __func__,
                    text != nullptr ? text : "(null)");
        free(text);
        return DEVICE_ERR_INVALID_ARG;
    }
    free(text);
    *out_utc = utc;
    return DEVICE_OK;
}

// Reads the controller's clock first, so it needs a working get_date hook as well as set_date, and
// a failed read prevents the write. The device mutex is taken separately for the read and the
// write, and is not held in between.
extern "C" device_error_t set_device_time_utc(device_t *dev, const struct tm *utc) {
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (dev->set_date == nullptr) {
        log_message(LOG_ERR, "%s: No date set method defined for this device", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    struct tm *current = nullptr;
    device_error_t rc = get_device_time_utc(dev, &current);
    if (rc != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not get device time", __func__);
        return rc;
    }
    int32_t diff = abs_time_diff_seconds(current, utc);
    free(current);
    // -1 must be handled before the tolerance test: it is below 120 and would otherwise skip the
    // write. A difference of 119 skips, 120 writes.
    if (diff == -1) {
        log_message(LOG_DEBUG,
                    "%s: Could not compare current BIC time to new time; continuing with write",
                    __func__);
    } else if (diff < DEVICE_CLOCK_TOLERANCE_S) {
        log_message(LOG_DEBUG, "%s: BIC time is 'close enough' to new time; skipping write",
                    __func__);
        return DEVICE_OK;
    }
    iso_string text = utc != nullptr ? utc_tm_to_iso_string(utc) : nullptr;
    if (text == nullptr) {
        log_message(LOG_ERR, "%s: Could not convert time to string", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (lock_device(dev, __func__) != 0) {
        free(text);
        return DEVICE_ERR_MUTEX;
    }
    rc = dev->set_date(dev, text);
    bool unlocked = unlock_device(dev, __func__) == 0;
    free(text);
    if (rc != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not set device date", __func__);
        return rc;
    }
    // The hook has succeeded by now; a failed unlock is still reported, although the clock may
    // already have been set.
    return unlocked ? DEVICE_OK : DEVICE_ERR_MUTEX;
}

extern "C" device_error_t get_backup_time_utc(device_t *dev, struct tm **out_utc) {
    if (dev == nullptr || out_utc == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    *out_utc = nullptr;
    param_t *param = param_list_find(dev->params, DEVICE_BACKUP_DATE_PARAM);
    if (param == nullptr) {
        log_message(LOG_ERR, "%s: parameter '%s' not found", __func__, DEVICE_BACKUP_DATE_PARAM);
        return DEVICE_ERR_MISSING_PARAM;
    }
    param_error_t rc = param_load(param, dev);
    if (rc != PARAM_ERR_NONE) {
        log_message(LOG_INFO, "%s: Parameter '%s' could not be loaded", __func__,
                    DEVICE_BACKUP_DATE_PARAM);
        device_set_param_error(dev, rc);
        return DEVICE_ERR_PARAM;
    }
    char *text = nullptr;
    rc = param_read_string(param, &text);
    if (rc != PARAM_ERR_NONE || text == nullptr) {
        log_message(LOG_INFO, "%s: Parameter '%s' could not be read", __func__,
                    DEVICE_BACKUP_DATE_PARAM);
        // A stamp without a value is reported as missing and leaves the device's parameter error
        // unchanged.
        if (rc == PARAM_ERR_NONE || rc == PARAM_ERR_NOT_LOADED) return DEVICE_ERR_MISSING_PARAM;
        device_set_param_error(dev, rc);
        return DEVICE_ERR_PARAM;
    }
    struct tm *utc = iso_string_to_utc_tm(text);
    if (utc == nullptr) {
        log_message(LOG_ERR, "%s: Could not convert timestamp '%s' to struct tm", __func__, text);
        free(text);
        return DEVICE_ERR_INVALID_ARG;
    }
    free(text);
    *out_utc = utc;
    return DEVICE_OK;
}

extern "C" int android_using_ntp(void) {
    const char *path = getenv("KEST_NTP_ACTIVE_PATH");
    // An empty variable counts as unset.
    if (path == nullptr || *path == '\0') path = DEVICE_NTP_ACTIVE_PATH;
    // The "e" flag sets close-on-exec, so child processes do not inherit the descriptor.
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        char buffer[128];
        // This is the GNU strerror_r, which may return a static string and leave buffer unused, so
        // the returned pointer is the one to print.
        const char *reason = strerror_r(errno, buffer, sizeof buffer);
        log_message(LOG_ERR, "%s: Could not open %s: %s", __func__, path, reason);
        return -1;
    }
    int value = 0;
    int scanned = fscanf(file, "%d", &value);
    fclose(file);
    // An empty file gives EOF and non-numeric text gives 0; both end as -1.
    if (scanned != 1) {
        log_message(LOG_ERR, "%s: Could not read settings output: %s", __func__, path);
        return -1;
    }
    return value;
}

/* ---- Synchronisation ---------------------------------------------------------- */

extern "C" device_error_t device_sync_time(device_t *dev) {
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    struct tm *controller = nullptr;
    device_error_t rc = get_device_time_utc(dev, &controller);
    // Nothing to free here: a record is handed out just on DEVICE_OK.
    if (rc != DEVICE_OK) return rc;
    {
        TimeText text(controller);
        log_message(LOG_DEBUG, "%s: BIC time is %s", __func__, text.c_str());
    }
    struct tm *system = read_system_clock();
    if (system == nullptr) {
        log_message(LOG_ERR, "%s: Could not get Android time", __func__);
        free(controller);
        return DEVICE_ERR_CLOCK;
    }
    {
        TimeText text(system);
        log_message(LOG_DEBUG, "%s: Android local time is %s", __func__, text.c_str());
    }

    time_sync_inputs_t inputs;
    // Zeroing leaves backup_read false, so the first decision can ask for the backup. The inputs
    // borrow the time records, which therefore stay allocated until the end of the function.
    memset(&inputs, 0, sizeof inputs);
    inputs.controller = controller;
    inputs.system = system;
    inputs.ntp = android_using_ntp();
    time_sync_plan_t plan;
    time_sync_decide(&inputs, &plan);
    emit_lines(&plan, 0);

    struct tm *backup = nullptr;
    if (plan.needs_backup) {
        // Set even if the read below fails; otherwise the second decision would ask for the backup
        // again and end without an action.
        inputs.backup_read = true;
        inputs.backup_status = get_backup_time_utc(dev, &backup);
        inputs.backup = backup;
        // The second decision rebuilds the plan from its first line. With NTP off and an
        // implausible controller, the first pass logs 2 lines, so logging resumes at index 2.
        int emitted = plan.line_count;
        time_sync_decide(&inputs, &plan);
        emit_lines(&plan, emitted);
    }
    // A plan without actions returns DEVICE_OK, which is the normal case when the clocks agree.
    rc = carry_out(dev, &plan);
    free(backup);
    free(system);
    free(controller);
    return rc;
}

extern "C" device_error_t device_init_time_sync(device_t *dev) {
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    // Cleared before any step that can fail. Call this before the timer is started, since it would
    // drop the handle of a running one.
    dev->time_backup_timer = nullptr;
    if (param_list_find(dev->params, DEVICE_BACKUP_DATE_PARAM) != nullptr) {
        log_message(LOG_ERR, "%s: parameter '%s' already created", __func__,
                    DEVICE_BACKUP_DATE_PARAM);
        return static_cast<device_error_t>(6);
    }
    param_t *param = nullptr;
    param_error_t rc = create_string_ls_param(DEVICE_BACKUP_DATE_PARAM, PARAM_MODE_RW,
                                              PARAM_TYPE_DATE, nullptr, nullptr, true, &param);
    if (rc != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not create time backup parameter", __func__);
        device_set_param_error(dev, rc);
        return DEVICE_ERR_PARAM;
    }
    rc = param_list_add(&dev->params, param);
    if (rc != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not add time backup parameter", __func__);
        // The list did not take the parameter, so it is still released here.
        param_free(&param);
        device_set_param_error(dev, rc);
        return DEVICE_ERR_PARAM;
    }
    return DEVICE_OK;
}

extern "C" device_error_t device_start_time_backup_thread(device_t *dev) {
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (dev->time_backup_timer != nullptr) {
        log_message(LOG_INFO, "%s: Time backup timer thread is already running", __func__);
        return DEVICE_OK;
    }
    // The timer keeps the bare device pointer, so the device must outlive it until
    // device_stop_time_backup_thread returns. The backup parameter should already exist, as the
    // body looks it up on its first run.
    dev->time_backup_timer = timer_thread_start(DEVICE_TIME_BACKUP_INTERVAL_MS,
                                                timer_time_backup_func, dev, "time sync");
    if (dev->time_backup_timer == nullptr) {
        log_message(LOG_ERR, "%s: Could not start time backup timer", __func__);
        return DEVICE_ERR_TIMER;
    }
    return DEVICE_OK;
}

extern "C" void device_stop_time_backup_thread(device_t *dev) {
    if (dev == nullptr) return;
    timer_thread *timer = dev->time_backup_timer;
    // The handle is cleared so that a later start creates a new timer instead of reporting one as
    // running.
    dev->time_backup_timer = nullptr;
    // Stop and wait: the device may be freed right after this returns.
    timer_thread_stop(timer);
}

// Reads the system time, fetches the previous stamp, stores the new one, then either runs a full
// synchronisation or pushes the system time to the controller. Failures of the store are logged
// and the run goes on.
extern "C" void timer_time_backup_func(void *arg) {
    device_t *dev = static_cast<device_t *>(arg);
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return;
    }
    struct tm *now = read_system_clock();
    if (now == nullptr) {
        log_message(LOG_ERR, "%s: Could not get system time", __func__);
        return;
    }
    iso_string now_text = utc_tm_to_iso_string(now);
    if (now_text == nullptr) {
        log_message(LOG_ERR, "%s: Could not convert system time to string", __func__);
        free(now);
        return;
    }
    // Must be fetched before the new stamp overwrites it, since the comparison below needs the old
    // value. It stays null when there is none.
    struct tm *previous = nullptr;
    if (get_backup_time_utc(dev, &previous) != DEVICE_OK)
        log_message(LOG_ERR, "%s: Could not fetch backup time parameter from local_store",
                    __func__);

    log_message(LOG_INFO, "%s: Setting backup time parameter '%s' to local system time %s",
                __func__, DEVICE_BACKUP_DATE_PARAM, now_text);
    // The stamp holds the time from before any correction below, and a synchronisation in this run
    // that needs the backup reads this new value.
    if (set_backup_time_utc(dev, now) != DEVICE_OK)
        log_message(LOG_ERR, "%s: Could not save backup time parameter to local_store", __func__);

    // exchange returns the old value, so the first run lands here. Its previous stamp may date
    // from long before the process started, so the distance to it is no sign of a clock change.
    if (!g_first_backup_done.exchange(true)) {
        device_sync_time(dev);
    } else {
        int32_t diff = abs_time_diff_seconds(now, previous);
        // Runs are 60 s apart, so an undisturbed clock differs by about 60 and synchronises.
        // Moving it forward an hour gives about 3660, which counts as a user change if the NTP
        // flag is 0. A difference of -1 or an unreadable flag file leads to a synchronisation as
        // well.
        if (diff < DEVICE_CLOCK_TOLERANCE_S + 1 || android_using_ntp() != 0) {
            device_sync_time(dev);
        } else {
            log_message(LOG_INFO,
                        "%s: System time appears to have been changed by the user.  Updating "
                        "device time.",
                        __func__);
            // Writes the controller directly because device_sync_time, with NTP off, would trust a
            // plausible controller and put the system clock back to the old time.
            if (set_device_time_utc(dev, now) != DEVICE_OK)
                log_message(LOG_ERR, "%s: Could not set device time", __func__);
        }
    }
    free(previous);
    free(now_text);
    free(now);
}

/* ---- Test seams ---------------------------------------------------------------- */

extern "C" void device_time_set_clock_reader(device_time_clock_fn reader) {
    // Takes effect at the next clock read; a timer run that has already read the time finishes
    // with that record.
    g_clock_reader.store(reader);
}

extern "C" void device_time_reset_first_run(void) { g_first_backup_done.store(false); }
