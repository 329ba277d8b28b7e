/*
 * events.cpp - the generic event hooks, the event check and the delayed
 * storage of event snapshots.
 *
 * The event check (main thread, when events_pending is set):
 *
 *   device_check_for_events
 *     -> ls_get_last_event            none: every history slot may be new
 *     -> last event in the future?    yes: clear events and snapshots, done
 *     -> refresh_event_history_ranges (code range, then date range)
 *     -> get_events_since_event hook  slots newer than the last event,
 *                                     oldest first, recent ones stamped now
 *     -> serialize hook, ls_save_event for each new event
 *     -> start_delayed_store          one-shot, 10 s: store_event_history_helper
 *     -> clear_old_event_snapshots
 *
 * A new event within 80 s of now is stored with the board's time instead of
 * the controller's. The check keeps the newest event it stored, with the
 * controller's own time stamp, in dev->last_stored_event and compares the
 * next history read against that time: compared against the board's time, a
 * controller clock that lags would hide the next lockout. After a restart
 * the stored event is all there is, and it is used as it is.
 *
 * Each delayed store is a one-shot timer whose handle the device keeps in
 * pending_event_stores, with a run record (argument and end flag) in
 * pending_event_store_runs; handles of ended stores are reclaimed when the
 * next store starts, the rest by device_stop_event_stores.
 */
#include "events.h"

#include <jansson.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>
#include <time.h>

#include "cbuf.h"

/* One delayed event store: the device it works on and whether it ended. */
struct event_store_run {
    // Borrowed, not owned: the device has to outlive the thread, which is why
    // device_stop_event_stores ends every store before the device goes away.
    device_t *dev;
    int done; /* set by the store's thread, read by the main thread */
};

namespace {

const char kDelayedStoreName[] = "Event history delayed storage";

// Passing NULL to a %s conversion is undefined, so log calls whose text may be missing go through
// this.
const char *or_null_text(const char *text) { return text != nullptr ? text : "(null)"; }

/* Seconds since the epoch of an iso_string; false when it does not parse. */
bool parse_seconds(const char *text, time_t *out) {
    // The parsed tm is a heap object owned here, so it is freed on the success path. On failure
    // *out is left untouched, and callers must test the result before using it.
    struct tm *utc = iso_string_to_utc_tm(text);
    if (utc == nullptr) {
        return false;
    }
    *out = timegm(utc);
    free(utc);
    return true;
}

// NULL in gives NULL out, so a NULL result alone does not prove that memory ran out. event_copy
// compares source and copy to tell the two apart.
char *copy_text(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

/* A deep copy of event (NULL when out of memory). */
event_t *event_copy(const event_t *event) {
    // Zeroed memory matters here: fields not yet copied are NULL, so event_free can take a
    // half-filled copy.
    event_t *copy = static_cast<event_t *>(calloc(1, sizeof(event_t)));
    if (copy == nullptr) {
        return nullptr;
    }
    copy->id = event->id;
    copy->timestamp = copy_text(event->timestamp);
    copy->event_data_serialized = copy_text(event->event_data_serialized);
    copy->device_timestamp = copy_text(event->device_timestamp);
    if (event->data != nullptr) {
        copy->data = static_cast<event_data_t *>(malloc(sizeof(event_data_t)));
        if (copy->data != nullptr) {
            *copy->data = *event->data;
        }
    }
    // All allocations are tried first and judged together. A field that is set in the source but
    // NULL in the copy can only mean a failed allocation. The partial copy is then dropped whole,
    // so callers get a complete copy or nothing.
    if ((event->timestamp != nullptr && copy->timestamp == nullptr) ||
        (event->event_data_serialized != nullptr && copy->event_data_serialized == nullptr) ||
        (event->device_timestamp != nullptr && copy->device_timestamp == nullptr) ||
        (event->data != nullptr && copy->data == nullptr)) {
        event_free(copy);
        return nullptr;
    }
    return copy;
}

// qsort hands over pointers to the list elements, which are themselves event pointers, hence the
// one dereference on each side.
int compare_slots(const void *a, const void *b) {
    return event_compare(*static_cast<event_t *const *>(a), *static_cast<event_t *const *>(b));
}

/* ---- Controller history --------------------------------------------------- */

/* Finds, loads and reads one history parameter; 0, 7 or 8. */
device_error_t load_history_param(device_t *dev, const char *fn, const char *name, param_t **out) {
    // The parameter stays the property of dev->params. *out is set only on success, so a caller
    // must not use it after an error.
    param_t *param = param_list_find(dev->params, name);
    if (param == nullptr) {
        log_message(LOG_ERR, "%s: Could not find parameter '%s'", fn, name);
        return DEVICE_ERR_MISSING_PARAM;
    }
    param_error_t loaded = param_load(param, dev);
    // Recorded for success as well, so a good load replaces an error left in the device by an
    // earlier one.
    device_set_param_error(dev, loaded);
    if (loaded != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not load parameter '%s'", fn, name);
        return DEVICE_ERR_PARAM;
    }
    *out = param;
    return DEVICE_OK;
}

/* Slot n (1..10) of the controller's history as an error event. */
device_error_t fetch_event_from_device(device_t *dev, int n, event_t **out) {
    const char *fn = "fetch_event_from_device";
    char date_name[32];
    char code_name[32];
    // For n = 3 the names are "error-3-date" and "error-3-code". The number is 1-based, while the
    // list built by get_events_from_device is 0-based.
    snprintf(date_name, sizeof date_name, "error-%d-date", n);
    snprintf(code_name, sizeof code_name, "error-%d-code", n);

    param_t *date_param = nullptr;
    param_t *code_param = nullptr;
    // The code is loaded only if the date was, and neither is read until both are loaded, so up to
    // this point an early return has nothing to release.
    device_error_t err = load_history_param(dev, fn, date_name, &date_param);
    if (err == DEVICE_OK) {
        err = load_history_param(dev, fn, code_name, &code_param);
    }
    if (err != DEVICE_OK) {
        return err;
    }
    char *date = nullptr;
    param_error_t read = param_read_string(date_param, &date);
    if (read != PARAM_ERR_NONE) {
        device_set_param_error(dev, read);
        log_message(LOG_ERR, "%s: Could not read '%s' parameter value: %s", fn, date_name,
                    param_error_string(read));
        return DEVICE_ERR_PARAM;
    }
    int32_t code = 0;
    read = param_read_int(code_param, &code);
    if (read != PARAM_ERR_NONE) {
        device_set_param_error(dev, read);
        log_message(LOG_ERR, "%s: Could not read '%s' parameter value: %s", fn, code_name,
                    param_error_string(read));
        // From a successful date read until the event takes it over, the date string belongs to
        // this function, and each early return has to free it.
        free(date);
        return DEVICE_ERR_PARAM;
    }
    event_t *event = static_cast<event_t *>(calloc(1, sizeof(event_t)));
    if (event == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate event", fn);
        free(date);
        return DEVICE_ERR_NO_MEMORY;
    }
    // Ownership of the date moves to the event here. From now on event_free releases it, and
    // freeing date separately would free it twice.
    event->timestamp = date;
    event->data = static_cast<event_data_t *>(malloc(sizeof(event_data_t)));
    if (event->data == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate event_data", fn);
        event_free(event);
        return DEVICE_ERR_NO_MEMORY;
    }
    event->data->event_type = EVENT_TYPE_ERROR;
    event->data->code = code;
    *out = event;
    return DEVICE_OK;
}

/* All ten slots in a list of eleven (NULL-terminated). */
device_error_t get_events_from_device(device_t *dev, event_t ***out) {
    const char *fn = "get_events_from_device";
    // The extra zeroed element is the terminator. Because the array starts as all NULL and is
    // filled from the front, it is a valid NULL-terminated list after every step, not just when
    // complete.
    event_t **slots = static_cast<event_t **>(calloc(EVENT_HISTORY_SLOTS + 1, sizeof(event_t *)));
    if (slots == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate events list", fn);
        return DEVICE_ERR_NO_MEMORY;
    }
    for (int n = 1; n <= EVENT_HISTORY_SLOTS; ++n) {
        device_error_t err = fetch_event_from_device(dev, n, &slots[n - 1]);
        // One unreadable slot fails the whole read. With slot 4 failing, entries 0 to 2 hold
        // events and entry 3 is still NULL, since fetch_event_from_device sets its output only on
        // success. The list free therefore releases exactly the three fetched events.
        if (err != DEVICE_OK) {
            log_message(LOG_ERR, "%s: Could not fetch event from device", fn);
            event_list_free(slots);
            return err;
        }
    }
    *out = slots;
    return DEVICE_OK;
}

/* ---- Event check steps ----------------------------------------------------- */

device_error_t refresh_event_history_ranges(device_t *dev) {
    const char *fn = "refresh_event_history_ranges";
    const address_range_t *codes = dev->lockout_code_history_range;
    const address_range_t *dates = dev->date_history_range;
    // A device without these ranges is no error: the refresh is skipped and the check goes on to
    // the hook, which loads each history parameter itself.
    if (codes == nullptr || dates == nullptr) {
        return DEVICE_OK;
    }
    // Both ranges are loaded before any slot is judged, because an event pairs a code from one
    // range with a date from the other. A failure of either one ends the check before anything is
    // stored.
    bic_error_t err =
        bic_load_range_priority(dev->bic, codes->first, codes->last, BIC_PRIORITY_LOW);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not refresh lockout code history range (0x%04X-0x%04X): %d",
                    fn, codes->first, codes->last, static_cast<int>(err));
        return DEVICE_ERR_BIC;
    }
    err = bic_load_range_priority(dev->bic, dates->first, dates->last, BIC_PRIORITY_LOW);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not refresh lockout date history range (0x%04X-0x%04X): %d",
                    fn, dates->first, dates->last, static_cast<int>(err));
        return DEVICE_ERR_BIC;
    }
    return DEVICE_OK;
}

/* Remembers event (just stored) as the newest stored event. */
void remember_stored_event(device_t *dev, const event_t *event) {
    // The copy is needed because the check frees its event list at the end, while the remembered
    // event must last until the next check. The old one is released even when the copy fails:
    // keeping it would leave an event that is no longer the newest row.
    event_t *copy = event_copy(event);
    event_free(dev->last_stored_event);
    /* Without a copy the stored row is compared as it is, as after a restart. */
    dev->last_stored_event = copy;
}

/* What the next history read is compared against: the remembered event
 * with the controller's time when it is still the newest stored row. */
const event_t *comparison_base(device_t *dev, const event_t *stored, event_t *view) {
    const event_t *kept = dev->last_stored_event;
    // Id and time stamp must both match the newest stored row. If the table was changed by other
    // means, the remembered event no longer describes that row, and the row itself is used.
    if (stored == nullptr || kept == nullptr || kept->id != stored->id ||
        stored->timestamp == nullptr || kept->timestamp == nullptr ||
        strcmp(kept->timestamp, stored->timestamp) != 0) {
        return stored;
    }
    *view = *kept;
    // Example: the controller lags 30 s. A lockout it dates 11:59:30 is stored as 12:00:00. The
    // next one, 20 s later, is dated 11:59:50: older than the stored time, but newer than the
    // 11:59:30 put into the view, so it is kept.
    if (kept->device_timestamp != nullptr) {
        view->timestamp = kept->device_timestamp;
    }
    // The view is a shallow copy that borrows the strings and data of dev->last_stored_event. It
    // must not be freed, and it is valid only until the remembered event is replaced.
    return view;
}

/* Reclaims the handles of delayed stores whose threads have ended. */
void reap_finished_stores(device_t *dev) {
    // Compacts both arrays in place, keeping them parallel. With three stores of which the first
    // has ended, the second and third move to indexes 0 and 1 and the count becomes 2. kept never
    // passes i, so no entry is overwritten before it was looked at.
    int kept = 0;
    for (int i = 0; i < dev->pending_event_store_count; ++i) {
        struct event_store_run *run = dev->pending_event_store_runs[i];
        if (__atomic_load_n(&run->done, __ATOMIC_ACQUIRE)) {
            // The flag is set shortly before the thread returns, so the thread may still be
            // finishing. timer_thread_stop waits for it and gives up the handle, and only then is
            // the run record freed.
            timer_thread_stop(dev->pending_event_stores[i]);
            free(run);
        } else {
            dev->pending_event_stores[kept] = dev->pending_event_stores[i];
            dev->pending_event_store_runs[kept] = run;
            ++kept;
        }
    }
    dev->pending_event_store_count = kept;
}

void run_delayed_store(void *arg) {
    struct event_store_run *run = static_cast<struct event_store_run *>(arg);
    store_event_history_helper(run->dev);
    // This has to be the thread's last access to the run, since the main thread may reclaim it
    // once the flag is seen. The release store pairs with the acquire load in
    // reap_finished_stores, so the store's work is visible before the flag is.
    __atomic_store_n(&run->done, 1, __ATOMIC_RELEASE);
}

/* Starts the one-shot store of the event snapshots; a failure is logged
 * only. */
void start_delayed_store(device_t *dev) {
    // The caller's name is used on purpose in the log text: messages from here appear under
    // device_check_for_events.
    const char *fn = "device_check_for_events";
    // Reclaiming first keeps the arrays from growing with each event over the life of the process;
    // they only need room for stores that are still pending or running, plus this one.
    reap_finished_stores(dev);
    size_t slots = static_cast<size_t>(dev->pending_event_store_count) + 1;
    timer_thread **handles = static_cast<timer_thread **>(
        realloc(dev->pending_event_stores, slots * sizeof(timer_thread *)));
    // Each successful realloc is written back at once, even if a later allocation fails, because
    // the old block may already be gone. The count is unchanged, so an array with one spare
    // element does no harm.
    if (handles != nullptr) {
        dev->pending_event_stores = handles;
    }
    struct event_store_run **runs = static_cast<struct event_store_run **>(
        realloc(dev->pending_event_store_runs, slots * sizeof(struct event_store_run *)));
    if (runs != nullptr) {
        dev->pending_event_store_runs = runs;
    }
    struct event_store_run *run =
        static_cast<struct event_store_run *>(calloc(1, sizeof(struct event_store_run)));
    if (handles == nullptr || runs == nullptr || run == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate delayed snapshot storage", fn);
        free(run);
        return;
    }
    run->dev = dev;
    // The delay is passed in milliseconds: 10 s becomes 10000. After a successful start the thread
    // reads run, so it must stay allocated until the thread has been stopped.
    timer_thread *timer = one_shot_thread_start(EVENT_SNAPSHOT_DELAY_S * 1000, run_delayed_store,
                                                run, kDelayedStoreName);
    // No thread was started, so nobody else holds run and it can be freed here. The arrays and the
    // count still describe the earlier stores.
    if (timer == nullptr) {
        free(run);
        return;
    }
    dev->pending_event_stores[dev->pending_event_store_count] = timer;
    dev->pending_event_store_runs[dev->pending_event_store_count] = run;
    ++dev->pending_event_store_count;
}

/* ---- Event snapshot storage ------------------------------------------------- */

/* Saves the copied buffer of one parameter; false after a logged failure. */
bool save_param_points(device_t *dev, param_t *param, cbuf_point_t **copied, const char *now) {
    const char *fn = "store_event_history_helper";
    size_t count = 0;
    // The count is at least 1, as the caller skips parameters whose copied list is missing or
    // empty.
    while (copied[count] != nullptr) {
        ++count;
    }
    snapshot_point_t *points =
        static_cast<snapshot_point_t *>(calloc(count, sizeof(snapshot_point_t)));
    if (points == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate snapshot_points", fn);
        return false;
    }
    VALUE_TYPE value_type = param_get_value_type(param);
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i) {
        // Ages count backwards from the newest sample, so the newest point gets the time now and
        // the others lie before it. With now at 12:00:10, an age of 12.5 s gives an offset of
        // -12.5 and a time of 11:59:57.5.
        double offset = -copied[i]->age;
        points[i].timestamp = iso_date_add_seconds(now, offset);
        if (points[i].timestamp == nullptr) {
            log_message(LOG_ERR,
                        "%s: Could not generate new timestamp adding %.3f seconds to %s for "
                        "parameter '%s'",
                        fn, offset, now, param->name);
            ok = false;
        } else if (value_type == VALUE_TYPE_INTEGER) {
            points[i].int_value = copied[i]->int_value;
        } else if (value_type == VALUE_TYPE_FLOAT) {
            points[i].float_value = copied[i]->float_value;
        } else if (value_type == VALUE_TYPE_BOOLEAN) {
            points[i].bool_value = copied[i]->bool_value;
        } else {
            log_message(LOG_ERR, "%s: Unhandled value type for param '%s': %d", fn, param->name,
                        static_cast<int>(value_type));
            ok = false;
        }
    }
    // An unhandled value type has already cleared ok in the loop, so the last branch below is
    // reached for booleans only. A conversion failure at any point means that none of this
    // parameter's points are saved.
    if (ok) {
        ls_error_t saved = LS_OK;
        if (value_type == VALUE_TYPE_INTEGER) {
            saved = ls_save_snapshots_int(dev->ls, param->name, 1, points, count);
        } else if (value_type == VALUE_TYPE_FLOAT) {
            saved = ls_save_snapshots_float(dev->ls, param->name, 1, points, count);
        } else {
            saved = ls_save_snapshots_bool(dev->ls, param->name, 1, points, count);
        }
        if (saved != LS_OK) {
            log_message(LOG_ERR, "%s: Error saving snapshot point for '%s'", fn, param->name);
            ok = false;
        } else {
            log_message(LOG_INFO, "%s: Saved %d points for '%s' leading up to event time %s", fn,
                        static_cast<int>(count), param->name, now);
        }
    }
    // Runs after failures too: points that were not reached are zeroed by calloc, and freeing
    // their NULL time stamps does nothing.
    for (size_t i = 0; i < count; ++i) {
        free(points[i].timestamp);
    }
    free(points);
    return ok;
}

}  // namespace

extern "C" {

/* ---- Generic hooks --------------------------------------------------------------- */

device_error_t get_events_since_event(device_t *dev, const event_t *last_event,
                                      event_t ***out_events) {
    const char *fn = "get_events_since_event";
    if (dev == nullptr || out_events == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", fn);
        return DEVICE_ERR_INVALID_ARG;
    }
    *out_events = nullptr;
    event_t **slots = nullptr;
    device_error_t err = get_events_from_device(dev, &slots);
    if (err != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not get events from device", fn);
        return err;
    }

    iso_string now = get_current_timestamp_utc();
    time_t now_s = 0;
    // Without a usable current time, neither future dates nor recent events can be recognised.
    // Every slot is then dropped and the function returns an empty list with DEVICE_OK, leaving
    // the events for a later check.
    bool now_ok = now != nullptr && parse_seconds(now, &now_s);
    if (!now_ok) {
        log_message(LOG_WARNING, "%s: Could not parse current time", fn);
    }
    for (int i = 0; i < EVENT_HISTORY_SLOTS; ++i) {
        event_t *slot = slots[i];
        time_t slot_s = 0;
        bool keep = now_ok;
        if (keep && !parse_seconds(slot->timestamp, &slot_s)) {
            log_message(LOG_WARNING, "%s: Could not parse event timestamp '%s'", fn,
                        or_null_text(slot->timestamp));
            keep = false;
        }
        // A slot dated exactly now is kept. One dated later is dropped for this check, and may be
        // taken by a later one when its time has come.
        if (keep && slot_s > now_s) {
            log_message(LOG_INFO, "%s: Dropping future-dated event ts=%s (now=%s)", fn,
                        slot->timestamp, now);
            keep = false;
        }
        // Equality drops the slot as well, because that is the event already stored; keeping it
        // would store the same lockout again on every check.
        if (keep && last_event != nullptr && event_compare(slot, last_event) <= 0) {
            keep = false;
        }
        if (!keep) {
            // The list owns its events, so a dropped one is freed and its entry cleared. This
            // leaves gaps, and the list stays unusable as a NULL-terminated one until the sort
            // below.
            event_free(slot);
            slots[i] = nullptr;
            continue;
        }
        log_message(LOG_DEBUG, "%s: Keeping event ts=%s (diff=%ld sec) compared to now", fn,
                    slot->timestamp, static_cast<long>(now_s - slot_s));
    }
    // The loop below and the callers stop at the first NULL, so this step relies on event_compare
    // placing cleared entries after all events. Sorting comes before restamping because several
    // recent events may get the same board time, which would no longer tell their order.
    qsort(slots, EVENT_HISTORY_SLOTS, sizeof(event_t *), compare_slots);

    for (event_t **it = slots; *it != nullptr; ++it) {
        event_t *event = *it;
        time_t event_s = 0;
        // The limit is inclusive: an event 80 s old is restamped, one 81 s old keeps the
        // controller's time and has no device_timestamp.
        if (!parse_seconds(event->timestamp, &event_s) ||
            now_s - event_s > EVENT_RESTAMP_WINDOW_S) {
            continue;
        }
        // Each event needs its own string, since every event frees its time stamp by itself and
        // now is freed below.
        char *stamped = strdup(now);
        if (stamped == nullptr) {
            continue;  // keeps the controller's time
        }
        // The controller's string is moved, not copied, and must be moved before timestamp is
        // overwritten or it would be lost.
        event->device_timestamp = event->timestamp;
        event->timestamp = stamped;
    }
    free(now);
    *out_events = slots;
    return DEVICE_OK;
}

device_error_t serialize_event_data(device_t *dev, event_t *event) {
    const char *fn = "serialize_event_data";
    if (event == nullptr) {
        log_message(LOG_ERR, "%s: event is NULL", fn);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (event->data == nullptr) {
        log_message(LOG_ERR, "%s: event_data is NULL", fn);
        return DEVICE_ERR_INVALID_ARG;
    }
    const char *type_name = event_type_to_string(event->data->event_type);
    if (type_name == nullptr) {
        log_message(LOG_ERR, "%s: Unrecognized event type: %d", fn,
                    static_cast<int>(event->data->event_type));
        return DEVICE_ERR_INVALID_ARG;
    }
    // The same number can mean different things for blocks and lockouts, so the event type picks
    // the table; every type other than a block uses the lockout table.
    error_type_t table =
        event->data->event_type == EVENT_TYPE_BLOCK ? ERROR_TYPE_BLOCK : ERROR_TYPE_LOCKOUT;
    char *message = nullptr;
    device_get_error_message(dev, table, event->data->code, &message, nullptr);
    // A message found in the table and the fallback text are both heap strings owned here, so the
    // single free(reason) below covers both. If the fallback cannot be allocated either, no JSON
    // is built and the call ends with the out-of-memory error.
    char *reason = message;
    if (reason == nullptr) {
        log_message(LOG_WARNING, "%s: Unrecognized %s code: %d", fn, type_name,
                    static_cast<int>(event->data->code));
        reason = sprintf_alloc("Unknown %s", type_name);
    }
    char *text = nullptr;
    json_t *object = reason != nullptr
                         ? json_pack("{s:s,s:i,s:s}", "event_type", type_name, "code",
                                     static_cast<int>(event->data->code), "reason", reason)
                         : nullptr;
    if (object != nullptr) {
        // Compact output and fixed member order are part of the stored format:
        // deserialize_event_data scans for event_type and then code with no spaces between them.
        text = json_dumps(object, JSON_COMPACT | JSON_PRESERVE_ORDER);
        json_decref(object);
    }
    free(reason);
    if (text == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate serialized event data string", fn);
        return DEVICE_ERR_NO_MEMORY;
    }
    // The old text is released only now that the new one exists, so an error leaves the event's
    // previous text in place.
    free(event->event_data_serialized);
    event->event_data_serialized = text;
    return DEVICE_OK;
}

device_error_t deserialize_event_data(device_t *dev, event_t *event) {
    const char *fn = "deserialize_event_data";
    (void)dev;
    if (event == nullptr) {
        log_message(LOG_ERR, "%s: event is NULL", fn);
        return DEVICE_ERR_INVALID_ARG;
    }
    const char *text = event->event_data_serialized;
    if (text == nullptr) {
        log_message(LOG_ERR, "%s: event_data_serialized is NULL", fn);
        return DEVICE_ERR_INVALID_ARG;
    }
    char type_text[20] = {0};
    int code = 0;
    // %19 leaves room for the terminator in the 20-byte buffer. The reason is matched but not
    // assigned, so a full match counts 2 conversions. For a text with "code":7 the result is 2 and
    // code is 7. The count is fixed once the number is read, so quotes inside the reason cannot
    // change it.
    int parsed = sscanf(text, "{\"event_type\":\"%19[^\"]\",\"code\":%d,\"reason\":\"%*[^\"]\"}",
                        type_text, &code);
    if (parsed != 2) {
        parsed = sscanf(text, "{\"event_type\":\"%19[^\"]\",\"code\":%d}", type_text, &code);
    }
    event_type_t type = EVENT_TYPE_ERROR;
    if (parsed != 2 || !event_type_from_name(type_text, &type)) {
        log_message(LOG_ERR, "%s: Could not parse data string '%s'", fn, text);
        return DEVICE_ERR_INVALID_ARG;
    }
    event_data_t *data = static_cast<event_data_t *>(malloc(sizeof(event_data_t)));
    if (data == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate event data", fn);
        return DEVICE_ERR_NO_MEMORY;
    }
    data->event_type = type;
    data->code = code;
    // The old data is replaced only after parsing and allocation have succeeded; on any error the
    // event keeps what it had.
    free(event->data);
    event->data = data;
    return DEVICE_OK;
}

/* ---- Device operations --------------------------------------------------------------- */

device_error_t device_init_events(device_t *dev) {
    const char *fn = "device_init_events";
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", fn);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (ls_init_events_table(dev->ls) != LS_OK) {
        log_message(LOG_ERR, "%s: Could not init events table in local store", fn);
        return DEVICE_ERR_LOCAL_STORE;
    }
    return DEVICE_OK;
}

device_error_t device_check_for_events(device_t *dev) {
    const char *fn = "device_check_for_events";
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", fn);
        return DEVICE_ERR_INVALID_ARG;
    }
    // All three hooks are needed for a check, so a device with only some of them is treated like
    // one with none. Calls below go through the pointers, which lets a family supply its own
    // versions.
    if (dev->get_events_since_event == nullptr || dev->serialize_event_data == nullptr ||
        dev->deserialize_event_data == nullptr) {
        log_message(LOG_INFO, "%s: Event hooks not defined for this device, skipping", fn);
        return DEVICE_ERR_INVALID_ARG;
    }

    event_t *last = nullptr;
    ls_error_t got = ls_get_last_event(dev->ls, &last);
    // An empty table is a normal state, not a failure: with no last event, the hook filters slots
    // only by their dates.
    if (got == LS_ERR_NO_EVENT) {
        last = nullptr;
    } else if (got != LS_OK) {
        log_message(LOG_ERR, "%s: Could not get last event from local_store", fn);
        return DEVICE_ERR_LOCAL_STORE;
    }
    if (last != nullptr) {
        // The result is not examined, so a stored row whose text does not parse does not by itself
        // end the check.
        dev->deserialize_event_data(dev, last);
        iso_string now = get_current_timestamp_utc();
        // Comparing strings works as a time comparison because ISO time stamps of one format run
        // from year to second with fixed widths. Equal times do not count as future.
        bool future =
            now != nullptr && last->timestamp != nullptr && strcmp(last->timestamp, now) > 0;
        free(now);
        if (future) {
            log_message(LOG_ERR,
                        "%s: Database event with a future date detected. Clearing event and "
                        "snapshot tables",
                        fn);
            ls_free_event(last);
            event_free(dev->last_stored_event);
            dev->last_stored_event = nullptr;
            // Snapshots go first, and a failure there skips the deletion of the events. The
            // future-dated event then remains, so the next check finds it again and retries the
            // whole clearing.
            if (ls_delete_event_snapshots(dev->ls) != LS_OK || ls_delete_events(dev->ls) != LS_OK) {
                log_message(LOG_ERR, "%s: Could not clear events and/or snapshots", fn);
                return DEVICE_ERR_LOCAL_STORE;
            }
            return DEVICE_OK;
        }
    }

    device_error_t err = refresh_event_history_ranges(dev);
    if (err != DEVICE_OK) {
        ls_free_event(last);
        return err;
    }

    event_t view{};
    event_t **events = nullptr;
    // The comparison base may point to last, to view or into dev->last_stored_event, so last is
    // freed only after the hook has returned.
    err = dev->get_events_since_event(dev, comparison_base(dev, last, &view), &events);
    ls_free_event(last);
    if (err != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not get recent events", fn);
        event_list_free(events);
        return err;
    }
    // Nothing new means no timer and no clean-up of old snapshots either; both happen only after
    // at least one event was stored.
    if (events == nullptr || events[0] == nullptr) {
        event_list_free(events);
        return DEVICE_OK;
    }

    // Oldest first matters when a step fails: events before the failure are stored and remembered,
    // and the next check compares against the last of them and picks up the rest. Storing newest
    // first would hide the older ones for good.
    for (event_t **it = events; *it != nullptr; ++it) {
        event_t *event = *it;
        err = dev->serialize_event_data(dev, event);
        if (err != DEVICE_OK) {
            log_message(LOG_ERR, "%s: Could not serialize event", fn);
            event_list_free(events);
            return err;
        }
        if (ls_save_event(dev->ls, event) != LS_OK) {
            log_message(LOG_ERR, "%s: Could not save event to local_store", fn);
            event_list_free(events);
            return DEVICE_ERR_LOCAL_STORE;
        }
        remember_stored_event(dev, event);
        log_message(LOG_INFO, "%s: Stored new event %ld with timestamp %s and data %s", fn,
                    static_cast<long>(event->id), event->timestamp, event->event_data_serialized);
    }
    event_list_free(events);

    log_message(LOG_INFO,
                "%s: New lockout event(s) detected; starting %d-sec timer to store parameter "
                "snapshots",
                fn, EVENT_SNAPSHOT_DELAY_S);
    // One store serves the whole batch: three events found by one check start a single timer,
    // since the snapshot buffers are shared by all of them.
    start_delayed_store(dev);
    // The result is ignored on purpose of the flow here: the events are already stored, so a
    // failed clean-up does not turn the check into an error.
    clear_old_event_snapshots(dev);
    return DEVICE_OK;
}

void store_event_history_helper(void *arg) {
    const char *fn = "store_event_history_helper";
    device_t *dev = static_cast<device_t *>(arg);
    log_message(LOG_INFO, "%s: Storing event parameter snapshots", fn);
    if (dev == nullptr || dev->snapshots == nullptr || dev->snapshot_param_count <= 0) {
        return;
    }
    int count = dev->snapshot_param_count;
    cbuf_point_t ***copies =
        static_cast<cbuf_point_t ***>(calloc(static_cast<size_t>(count), sizeof(cbuf_point_t **)));
    // The time is taken just before the buffers are copied, as it becomes the time of each
    // buffer's newest sample.
    iso_string now = get_current_timestamp_utc();
    bool ok = copies != nullptr && now != nullptr;
    if (copies == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate param_points array", fn);
    } else {
        // All buffers are copied before the first one is saved. Saving takes time while the
        // snapshot timer keeps pushing, and copying one by one between saves would let later
        // parameters drift away from now.
        for (int i = 0; i < count; ++i) {
            copies[i] = cbuf_get_points(dev->snapshots[i]);
        }
    }
    // snapshots, snapshot_params and copies share one index. An unknown parameter or an empty
    // buffer is skipped and the rest go on, but a failed save clears ok and ends the loop;
    // parameters saved before it stay stored.
    for (int i = 0; ok && i < count; ++i) {
        const char *name = dev->snapshot_params[i];
        param_t *param = param_list_find(dev->params, name);
        if (param == nullptr) {
            log_message(LOG_INFO, "%s: Could not find parameter '%s'... skipping", fn, name);
            continue;
        }
        if (copies[i] == nullptr || copies[i][0] == nullptr) {
            log_message(LOG_INFO, "%s: No buffered points for '%s'... skipping", fn, name);
            continue;
        }
        ok = save_param_points(dev, param, copies[i], now);
        sched_yield();
    }
    if (!ok) {
        log_message(LOG_ERR, "%s: Could not store snapshots... ignoring", fn);
    }
    // Runs for skipped and failed parameters too; a NULL copy is ignored by cbuf_free_points.
    for (int i = 0; copies != nullptr && i < count; ++i) {
        cbuf_free_points(copies[i]);
    }
    free(copies);
    free(now);
}

device_error_t clear_old_event_snapshots(device_t *dev) {
    const char *fn = "clear_old_event_snapshots";
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", fn);
        return DEVICE_ERR_INVALID_ARG;
    }
    // A missing or negative setting falls back to ten events, the length of the controller's own
    // history.
    int32_t kept = dev->event_snapshot_count > 0 ? static_cast<int32_t>(dev->event_snapshot_count)
                                                 : EVENT_HISTORY_SLOTS;
    event_t **events = nullptr;
    ls_error_t got = ls_get_latest_events(dev->ls, kept, &events);
    if (got != LS_OK && got != LS_ERR_NO_EVENT) {
        log_message(LOG_ERR, "%s: Could not fetch recent events", fn);
        return DEVICE_ERR_LOCAL_STORE;
    }
    if (events == nullptr || events[0] == nullptr) {
        log_message(LOG_INFO, "%s: No events found, skipping delete", fn);
        ls_free_event_list(events);
        return DEVICE_OK;
    }
    const event_t *oldest = events[0];
    // The last entry is taken as the oldest, so this relies on ls_get_latest_events returning the
    // newest event first. oldest points into the list, which must stay allocated until the cutoff
    // has been computed.
    for (event_t **it = events; *it != nullptr; ++it) {
        oldest = *it;
    }
    int span = static_cast<int>(dev->snapshot_period_s * dev->snapshot_window_s);
    // The cutoff lies one span before the oldest kept event, so the samples leading up to it
    // survive. With a span of 300 s and an oldest event at 12:00:00, snapshots are cleared up to
    // 11:55:00.
    iso_string cutoff = iso_date_add_seconds(oldest->timestamp, -static_cast<double>(span));
    if (cutoff == nullptr) {
        log_message(LOG_ERR, "%s: Could not subtract %d seconds from %s", fn, span,
                    or_null_text(oldest->timestamp));
        ls_free_event_list(events);
        return DEVICE_ERR_NO_MEMORY;
    }
    ls_free_event_list(events);
    ls_error_t cleared = ls_clear_old_event_snapshots(dev->ls, cutoff);
    free(cutoff);
    if (cleared != LS_OK) {
        log_message(LOG_ERR, "%s: Could not clear old event snapshots", fn);
        return DEVICE_ERR_LOCAL_STORE;
    }
    return DEVICE_OK;
}

void device_stop_event_stores(device_t *dev) {
    if (dev == nullptr) {
        return;
    }
    for (int i = 0; i < dev->pending_event_store_count; ++i) {
        // The run record is freed after the stop, because a store that is already running still
        // reads it and writes its end flag.
        timer_thread_stop(dev->pending_event_stores[i]);
        free(dev->pending_event_store_runs[i]);
    }
    free(dev->pending_event_stores);
    free(dev->pending_event_store_runs);
    // Pointers and count are reset together, so a second call finds an empty list and
    // start_delayed_store could begin again from NULL arrays.
    dev->pending_event_stores = nullptr;
    dev->pending_event_store_runs = nullptr;
    dev->pending_event_store_count = 0;
}

void device_free_events(device_t *dev) {
    if (dev == nullptr) {
        return;
    }
    device_stop_event_stores(dev);
    event_free(dev->last_stored_event);
    dev->last_stored_event = nullptr;
}

}  // extern "C"
