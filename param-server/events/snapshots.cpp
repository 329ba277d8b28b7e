/*
 * snapshots.cpp - the device's snapshot buffers, the "snapshots" timer that
 * fills them, and the JSON of buffered and stored samples.
 *
 * Timer life (main thread, except the callback):
 *
 *   device_init_snapshots -> buffers (none without snapshot parameters)
 *   device_start_snapshot_threads -> timer "snapshots", every period:
 *        timer_snapshot_func -> device_take_snapshot -> cbuf_push_*
 *   device_stop_snapshot_threads -> cancel, wait for the thread, forget
 *   device_free_snapshots -> buffers freed (only after the stop)
 */
#include "snapshots.h"

#include <jansson.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "event_records.h"

namespace {

/* Pushes the current value of every snapshot parameter; *param_code gets
 * the parameter code behind a result of 8. */
device_error_t take_snapshot(device_t *dev, param_error_t *param_code) {
    // Log lines carry the name of the public function, although the timer callback also comes
    // through here without calling device_take_snapshot.
    const char *fn = "device_take_snapshot";
    if (dev == nullptr) {
        return DEVICE_ERR_INVALID_ARG;
    }
    // A device without snapshot parameters has no buffer array. That is a normal state, so the
    // pass ends with success and an info line.
    if (dev->snapshots == nullptr) {
        log_message(LOG_INFO, "%s: Snapshot array not initialized... aborting.", fn);
        return DEVICE_OK;
    }
    // The index ties the two arrays together: snapshots[i] holds the samples of the parameter
    // named by snapshot_params[i]. Both have snapshot_param_count entries, so a change to one must
    // keep the other in step.
    for (int i = 0; i < dev->snapshot_param_count; ++i) {
        param_t *param = param_list_find(dev->params, dev->snapshot_params[i]);
        // A name that is not in the parameter list is passed over. Its buffer gets no point in
        // this pass, while the parameters after it are still sampled.
        if (param == nullptr) {
            continue;
        }
        VALUE_TYPE value_type = param_get_value_type(param);
        // The read result and the push result are kept apart, because they lead to different error
        // codes below. A push happens only after a successful read, so a failed read never puts
        // the initial 0 or false into a buffer.
        param_error_t read = PARAM_ERR_NONE;
        int pushed = 0;
        switch (value_type) {
            case VALUE_TYPE_BOOLEAN: {
                bool value = false;
                read = param_read_bool(param, &value);
                if (read == PARAM_ERR_NONE) {
                    pushed = cbuf_push_bool(dev->snapshots[i], value);
                }
                break;
            }
            case VALUE_TYPE_INTEGER: {
                int32_t value = 0;
                read = param_read_int(param, &value);
                if (read == PARAM_ERR_NONE) {
                    pushed = cbuf_push_int(dev->snapshots[i], value);
                }
                break;
            }
            case VALUE_TYPE_FLOAT: {
                float value = 0.0f;
                read = param_read_float(param, &value);
                if (read == PARAM_ERR_NONE) {
                    pushed = cbuf_push_float(dev->snapshots[i], value);
                }
                break;
            }
            // The buffers take booleans, integers and floats only. A parameter of another type,
            // such as a string, ends the pass here.
            default:
                log_message(LOG_ERR, "%s: Unhandled param value type for '%s': %d", fn, param->name,
                            static_cast<int>(value_type));
                return DEVICE_ERR_INVALID_ARG;
        }
        // A failed read ends the pass, and points already pushed stay. With three parameters and a
        // failure at index 1, buffer 0 has gained a point while buffers 1 and 2 have not, so the
        // buffers need not hold equal numbers of points.
        if (read != PARAM_ERR_NONE) {
            device_set_param_error(dev, read);
            *param_code = read;
            return DEVICE_ERR_PARAM;
        }
        if (pushed != 0) {
            return DEVICE_ERR_SNAPSHOT;
        }
    }
    return DEVICE_OK;
}

// Also works on a half-filled array: entries not yet created are NULL from calloc, and cbuf_free
// accepts NULL. Clearing the pointer makes a second call do nothing and makes the sampling and
// start functions see a device without buffers. snapshot_param_count must still be the value the
// array was allocated with.
void free_buffers(device_t *dev) {
    if (dev->snapshots == nullptr) {
        return;
    }
    for (int i = 0; i < dev->snapshot_param_count; ++i) {
        cbuf_free(dev->snapshots[i]);
    }
    free(dev->snapshots);
    dev->snapshots = nullptr;
}

}  // namespace

extern "C" {

// All or nothing: if a buffer or the table cannot be created, the buffers made so far are freed
// again, so dev->snapshots is NULL after a failure in any of these steps.
device_error_t device_init_snapshots(device_t *dev) {
    const char *fn = "device_init_snapshots";
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", fn);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (dev->snapshot_param_count <= 0 || dev->snapshot_params == nullptr) {
        log_message(LOG_INFO, "%s: No snapshot parameters defined... skipping", fn);
    } else {
        // Zeroed memory matters here: if creating buffer 2 fails, entries 2 and up are NULL and
        // free_buffers can walk the whole array.
        dev->snapshots = static_cast<struct cbuf **>(
            calloc(static_cast<size_t>(dev->snapshot_param_count), sizeof(struct cbuf *)));
        if (dev->snapshots == nullptr) {
            log_message(LOG_ERR, "%s: Could not allocate dev->snapshots", fn);
            return DEVICE_ERR_NO_MEMORY;
        }
        for (int i = 0; i < dev->snapshot_param_count; ++i) {
            dev->snapshots[i] = cbuf_create(dev->snapshot_window_s);
            if (dev->snapshots[i] == nullptr) {
                log_message(LOG_ERR, "%s: Could not create dev->snapshots member cbuf", fn);
                free_buffers(dev);
                return DEVICE_ERR_SNAPSHOT;
            }
        }
    }
    /* The table exists for every device, so that clearing the event history
     * never meets a missing table. */
    if (ls_init_snapshots_table(dev->ls) != LS_OK) {
        // The buffers are of no use to a caller that sees set-up fail, so they go too. For a
        // device without snapshot parameters free_buffers finds a NULL array and returns.
        log_message(LOG_ERR, "%s: Could not init snapshots table in local store", fn);
        free_buffers(dev);
        return DEVICE_ERR_LOCAL_STORE;
    }
    return DEVICE_OK;
}

void device_free_snapshots(device_t *dev) {
    if (dev != nullptr) {
        free_buffers(dev);
    }
}

// The parameter code is dropped here. A caller that gets DEVICE_ERR_PARAM has only what
// device_set_param_error recorded on the device.
device_error_t device_take_snapshot(device_t *dev) {
    param_error_t code = PARAM_ERR_NONE;
    return take_snapshot(dev, &code);
}

// Has no result to hand back to the timer, so a failed pass is only logged. It calls take_snapshot
// directly to receive the parameter code in a local variable, which keeps the message below
// independent of the error state shared through the device.
void timer_snapshot_func(void *arg) {
    const char *fn = "timer_snapshot_func";
    device_t *dev = static_cast<device_t *>(arg);
    param_error_t code = PARAM_ERR_NONE;
    device_error_t err = take_snapshot(dev, &code);
    if (err == DEVICE_OK) {
        return;
    }
    log_message(LOG_ERR, "%s: Error taking parameter snapshots: %d", fn, static_cast<int>(err));
    if (err == DEVICE_ERR_BIC) {
        const char *text = bic_get_error_string(dev->bic);
        log_message(LOG_ERR, "%s: BIC error: %s", fn, text != nullptr ? text : "(null)");
    } else if (err == DEVICE_ERR_LOCAL_STORE) {
        const char *text = ls_get_error_string(dev->ls);
        log_message(LOG_ERR, "%s: Local Store error: %s", fn, text != nullptr ? text : "(null)");
    } else if (err == DEVICE_ERR_PARAM) {
        // The code is set only together with DEVICE_ERR_PARAM; for other results it is still
        // PARAM_ERR_NONE and would say nothing.
        log_message(LOG_ERR, "%s: Parameter error: %s", fn, param_error_string(code));
    }
}

// Must follow device_init_snapshots, since the buffer array decides whether a timer is needed at
// all.
device_error_t device_start_snapshot_threads(device_t *dev) {
    const char *fn = "device_start_snapshot_threads";
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", fn);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (dev->snapshots == nullptr) {
        log_message(LOG_INFO,
                    "%s: Snapshot array not initialized... skipping snapshot timer creation.", fn);
        return DEVICE_OK;
    }
    // A second start keeps the running timer. Overwriting the handle would leave the first thread
    // running with no way to stop it.
    if (dev->snapshot_timer != nullptr) {
        log_message(LOG_INFO, "%s: Snapshot timer thread is already running", fn);
        return DEVICE_OK;
    }
    // The period is held in seconds and the timer takes milliseconds, so a period of 1 becomes
    // 1000. The thread keeps using dev, which must therefore stay valid until
    // device_stop_snapshot_threads returns.
    dev->snapshot_timer = timer_thread_start(static_cast<int32_t>(dev->snapshot_period_s * 1000),
                                             timer_snapshot_func, dev, "snapshots");
    // The handle stays NULL after a failure, so a later start can try again.
    if (dev->snapshot_timer == nullptr) {
        log_message(LOG_ERR, "%s: Could not start snapshot timer", fn);
        return DEVICE_ERR_TIMER;
    }
    return DEVICE_OK;
}

// Has to come before device_free_snapshots, because a callback still running would push into freed
// buffers. Clearing the handle lets device_start_snapshot_threads start a new timer afterwards.
void device_stop_snapshot_threads(device_t *dev) {
    if (dev == nullptr) {
        return;
    }
    timer_thread_stop(dev->snapshot_timer);
    dev->snapshot_timer = nullptr;
}

// The text is allocated and the caller releases it with free. The value type selects which field
// of the point is read; the point itself does not say which one is valid.
char *snapshot_point_to_json(const snapshot_point_t *point, VALUE_TYPE value_type) {
    const char *fn = "snapshot_point_to_json";
    if (point == nullptr) {
        log_message(LOG_ERR, "%s: point is NULL", fn);
        return nullptr;
    }
    // A point without a time stamp still gives valid JSON, with an empty string as its timestamp.
    const char *ts = point->timestamp != nullptr ? point->timestamp : "";
    switch (value_type) {
        case VALUE_TYPE_INTEGER:
            return sprintf_alloc("{\"timestamp\":\"%s\",\"value\":%d}", ts, point->int_value);
        case VALUE_TYPE_FLOAT:
            // Two decimals are always written: 65.5 becomes 65.50 and 65.456 becomes 65.46.
            return sprintf_alloc("{\"timestamp\":\"%s\",\"value\":%.2f}", ts,
                                 static_cast<double>(point->float_value));
        case VALUE_TYPE_BOOLEAN:
            return sprintf_alloc("{\"timestamp\":\"%s\",\"value\":%s}", ts,
                                 point->bool_value ? "true" : "false");
        case VALUE_TYPE_STRING: {
            // A string may hold quotes or backslashes, so it is escaped first. The quoted text
            // brings its own quotation marks, which is why the format below has a bare %s for the
            // value.
            char *quoted = event_json_quoted(point->string_value);
            if (quoted == nullptr) {
                return nullptr;
            }
            char *out = sprintf_alloc("{\"timestamp\":\"%s\",\"value\":%s}", ts, quoted);
            free(quoted);
            return out;
        }
        default:
            log_message(LOG_ERR, "%s: Unrecognized value type: %d", fn,
                        static_cast<int>(value_type));
            return nullptr;
    }
}

// Takes over points: they are freed here whether or not a text results, so the caller must not
// touch them afterwards. The result is the caller's to free.
char *snapshot_list_to_json(snapshot_point_t **points, param_t *param) {
    const char *fn = "snapshot_list_to_json";
    if (param == nullptr) {
        log_message(LOG_ERR, "%s: param is NULL", fn);
        ls_free_snapshot_points(points, false);
        return nullptr;
    }
    VALUE_TYPE value_type = param_get_value_type(param);
    size_t count = 0;
    // A NULL list counts as zero points, the same as a list that holds only its terminator.
    while (points != nullptr && points[count] != nullptr) {
        ++count;
    }
    char *result = nullptr;
    // One entry more than there are points, all zeroed: str_array_join gets no length, so the
    // array needs a NULL at its end even when every point converts.
    char **strings = static_cast<char **>(calloc(count + 1, sizeof(char *)));
    if (strings == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate point_strings", fn);
    } else {
        size_t converted = 0;
        for (size_t i = 0; i < count; ++i) {
            char *text = snapshot_point_to_json(points[i], value_type);
            if (text != nullptr) {
                // Points that fail to convert are left out without leaving a gap. If the second of
                // three fails, the array holds the first, the third and then NULL; storing by i
                // would put a NULL in the middle and end the list early.
                strings[converted++] = text;
            }
        }
        char *joined = str_array_join(const_cast<const char **>(strings), ",", "[", "]");
        if (joined == nullptr) {
            log_message(LOG_ERR, "%s: Could not generate joined_points", fn);
        } else {
            // The joined text already has its square brackets, so it goes in as a JSON array
            // without quotes.
            result =
                sprintf_alloc("{\"name\":\"%s\",\"type\":\"%s\",\"units\":\"%s\",\"values\":%s}",
                              param->name, param_get_type_name(param->type),
                              param->units != nullptr ? param->units : "", joined);
            if (result == nullptr) {
                log_message(LOG_ERR, "%s: Could not generate result string", fn);
            }
            free(joined);
        }
        for (size_t i = 0; i < converted; ++i) {
            free(strings[i]);
        }
        free(strings);
    }
    // Reached on the failure paths above as well. The flag is true only for string parameters,
    // whose points carry a string_value.
    ls_free_snapshot_points(points, value_type == VALUE_TYPE_STRING);
    return result;
}

// The parameter must be in the device's list even though the samples come from the store: its
// value type tells the query which kind of value to read, and its type and units go into the text.
char *event_snapshots_to_json(device_t *dev, const char *anchor, const char *name) {
    const char *fn = "event_snapshots_to_json";
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", fn);
        return nullptr;
    }
    if (anchor == nullptr) {
        log_message(LOG_ERR, "%s: timestamp is NULL", fn);
        return nullptr;
    }
    if (name == nullptr) {
        log_message(LOG_ERR, "%s: param_name is NULL", fn);
        return nullptr;
    }
    param_t *param = param_list_find(dev->params, name);
    if (param == nullptr) {
        log_message(LOG_ERR, "%s: parameter '%s' not found", fn, name);
        return nullptr;
    }
    snapshot_point_t **points = nullptr;
    ls_error_t err =
        ls_get_event_snapshots(dev->ls, anchor, name, param_get_value_type(param), &points);
    if (err != LS_OK) {
        const char *text = ls_get_error_string(dev->ls);
        log_message(LOG_ERR, "%s: local_store error for param '%s': %s", fn, name,
                    text != nullptr ? text : "(null)");
        return nullptr;
    }
    // The list function frees the points, so nothing is left to release here.
    return snapshot_list_to_json(points, param);
}

// Turns buffered points into stored-style points with absolute times, so that both histories get
// their JSON from snapshot_list_to_json.
char *realtime_snapshots_to_json(device_t *dev, const char *name, cbuf_point_t **points,
                                 const char *anchor) {
    const char *fn = "realtime_snapshots_to_json";
    if (dev == nullptr) {
        log_message(LOG_ERR, "%s: dev is NULL", fn);
        return nullptr;
    }
    if (name == nullptr) {
        log_message(LOG_ERR, "%s: param_name is NULL", fn);
        return nullptr;
    }
    if (points == nullptr) {
        log_message(LOG_ERR, "%s: param buffer is NULL", fn);
        return nullptr;
    }
    if (anchor == nullptr) {
        log_message(LOG_ERR, "%s: timestamp is NULL", fn);
        return nullptr;
    }
    param_t *param = param_list_find(dev->params, name);
    if (param == nullptr) {
        log_message(LOG_ERR, "%s: parameter '%s' not found", fn, name);
        return nullptr;
    }
    VALUE_TYPE value_type = param_get_value_type(param);
    // Buffered points have integer, float and boolean fields only, so a parameter of another type
    // is refused before anything is allocated.
    if (value_type != VALUE_TYPE_INTEGER && value_type != VALUE_TYPE_FLOAT &&
        value_type != VALUE_TYPE_BOOLEAN) {
        log_message(LOG_ERR, "%s: Unhandled value type for param '%s': %d", fn, name,
                    static_cast<int>(value_type));
        return nullptr;
    }
    size_t count = 0;
    while (points[count] != nullptr) {
        ++count;
    }
    // The extra zeroed entry ends the list. Entries not yet filled are NULL too, so the list is
    // properly terminated at every step and can be freed from inside the loop.
    snapshot_point_t **copies =
        static_cast<snapshot_point_t **>(calloc(count + 1, sizeof(snapshot_point_t *)));
    if (copies == nullptr) {
        log_message(LOG_ERR, "%s: Could not allocate points array for '%s'", fn, name);
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        snapshot_point_t *copy =
            static_cast<snapshot_point_t *>(calloc(1, sizeof(snapshot_point_t)));
        if (copy == nullptr) {
            log_message(LOG_ERR, "%s: Could not allocate snapshot point array member for '%s'", fn,
                        name);
            ls_free_snapshot_points(copies, false);
            return nullptr;
        }
        // Entered into the list before its time stamp is made, so that the failure path below
        // frees this copy along with the earlier ones.
        copies[i] = copy;
        // Ages count back from the anchor: with an anchor of 12:00:00, age 0 gives 12:00:00 and
        // age 2 gives 11:59:58. The order of the points is kept.
        double offset = -points[i]->age;
        copy->timestamp = iso_date_add_seconds(anchor, offset);
        if (copy->timestamp == nullptr) {
            log_message(LOG_ERR,
                        "%s: Could not generate new timestamp adding %.3f seconds to %s for "
                        "parameter '%s'",
                        fn, offset, anchor, name);
            ls_free_snapshot_points(copies, false);
            return nullptr;
        }
        // Only the field for the parameter's type is copied; the others stay zero from calloc, and
        // the JSON step reads the same field.
        if (value_type == VALUE_TYPE_INTEGER) {
            copy->int_value = points[i]->int_value;
        } else if (value_type == VALUE_TYPE_FLOAT) {
            copy->float_value = points[i]->float_value;
        } else {
            copy->bool_value = points[i]->bool_value;
        }
    }
    // Frees the copies only. The caller still has to release the buffered points it passed in.
    return snapshot_list_to_json(copies, param);
}

}  // extern "C"
