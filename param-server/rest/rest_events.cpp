/*
 * rest_events.cpp - GET "/events" (the stored events), GET "/events/<id>"
 * (one event with the stored snapshots around it) and GET
 * "/realtime-history" (the live snapshot buffers).
 *
 * Events and event snapshots come from the local store (its mutex guards
 * every query); the snapshot buffers are copied under their own mutex by
 * cbuf_get_points. The JSON of events and snapshots is the event layer's.
 */
#include <kestutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "cbuf.h"
#include "events.h"
#include "local_store.h"
#include "rest_private.h"
#include "snapshots.h"

namespace {

// Seconds after the event time at which its snapshot history is anchored.
const double kHistoryAnchorDelayS = 10.0;

// The event's history: the JSON array of the stored snapshots of every
// snapshot parameter that exists; NULL after logging on failure.
char *event_history(device_t *dev, const event_t *event, const char *fn) {
    // No configured snapshots is not an error: the event is still answered, with an empty history.
    // The text is allocated because the caller frees the result.
    if (dev->snapshot_params == NULL || dev->snapshot_param_count <= 0) {
        log_message(LOG_INFO, "%s: Request for parameter history, but snapshots are not defined",
                    fn);
        return strdup("[]");
    }
    char **items = text_list_new((size_t)dev->snapshot_param_count);
    // An event at 12:00:00 gets the anchor 12:00:10. The same anchor is used for every parameter,
    // so their histories refer to one moment.
    iso_string anchor = iso_date_add_seconds(event->timestamp, kHistoryAnchorDelayS);
    if (items == NULL || anchor == NULL) {
        log_message(LOG_ERR, "%s: Out of memory", fn);
        // Only one of the two allocations may have failed; both release calls accept NULL, so one
        // branch covers either case.
        text_list_free(items);
        free(anchor);
        return NULL;
    }
    size_t n = 0;
    for (int i = 0; i < dev->snapshot_param_count; i++) {
        const char *name = dev->snapshot_params[i];
        // Configured names without a matching parameter are left out rather than failing the
        // request.
        if (name == NULL || param_list_find(dev->params, name) == NULL) {
            continue;
        }
        // n counts only the stored items, separately from i, which keeps the list free of gaps:
        // with three names of which the second is unknown, slots 0 and 1 are filled and slot 2
        // stays NULL.
        items[n] = event_snapshots_to_json(dev, anchor, name);
        if (items[n] == NULL) {
            log_message(LOG_ERR, "%s: Could not serialize snapshots for '%s'", fn, name);
            // The failed slot is NULL and so ends the list, and the items stored before it are all
            // released.
            text_list_free(items);
            free(anchor);
            return NULL;
        }
        n++;
    }
    free(anchor);
    char *history = text_list_join(items);
    text_list_free(items);
    if (history == NULL) {
        log_message(LOG_ERR, "%s: Could not join parameter history list", fn);
    }
    return history;
}

// count must be the number of entries allocated, since entries may be NULL in the middle and
// cannot mark the end.
void free_point_lists(cbuf_point_t ***lists, int count) {
    for (int i = 0; i < count; i++) {
        cbuf_free_points(lists[i]);
    }
    free(lists);
}

}  // namespace

REST_HANDLER(get_all_events) {
    (void)message;
    (void)path_rest;
    if (!rest_check_device(connection, dev, false, __func__)) {
        return;
    }
    // Stays NULL unless the store sets it, and the counting loop below treats NULL as an empty
    // list.
    event_t **events = NULL;
    const ls_error_t err = ls_get_events(dev->ls, &events);
    if (err != LS_OK) {
        log_message(LOG_ERR, "%s: Could not fetch events, local store error %d", __func__,
                    (int)err);
        send_response(connection, 500, NULL, false);
        return;
    }
    size_t count = 0;
    while (events != NULL && events[count] != NULL) {
        count++;
    }
    // The events are counted first because the text list has a fixed size, one slot for each event
    // plus the terminator.
    char **items = text_list_new(count);
    if (items == NULL) {
        ls_free_event_list(events);
        send_response(connection, 500, "Out of memory", false);
        return;
    }
    for (size_t i = 0; i < count; i++) {
        items[i] = event_to_json(events[i]);
        if (items[i] == NULL) {
            log_message(LOG_ERR, "%s: Could not serialize event", __func__);
            // One event that cannot be serialized fails the whole answer, so a client never gets a
            // list with events silently left out. Both lists are released before returning.
            text_list_free(items);
            ls_free_event_list(events);
            send_response(connection, 500, NULL, false);
            return;
        }
    }
    // The items are separate texts, so the events are no longer needed for the join.
    ls_free_event_list(events);
    char *body = text_list_join(items);
    text_list_free(items);
    rest_send_body(connection, body, __func__, "Could not join event list");
}

REST_HANDLER(get_single_event_history) {
    (void)path_rest;
    // Parameters are required here, unlike in the event list, because event_history looks up each
    // snapshot name in dev->params.
    if (!rest_check_device(connection, dev, true, __func__)) {
        return;
    }
    long long id = 0;
    // sscanf returns 1 only when a number was read. "/events/abc" gives 0 and "/events/" gives
    // EOF, and both are answered with 404 before the store is asked.
    if (sscanf(message->uri, "/events/%lld", &id) != 1) {
        log_message(LOG_ERR, "%s: Could not parse an event id in '%s'", __func__, message->uri);
        send_response(connection, 404, NULL, false);
        return;
    }
    event_t *event = NULL;
    const ls_error_t err = ls_get_event_by_id(dev->ls, (int64_t)id, &event);
    // Both codes mean there is no such event and become a 404 at info level; any other store error
    // is a fault of the server and becomes a 500.
    if (err == LS_ERR_NO_EVENT || err == LS_ERR_NO_ROW) {
        log_message(LOG_INFO, "%s: Event %lld not found", __func__, id);
        send_response(connection, 404, NULL, false);
        return;
    }
    if (err != LS_OK) {
        log_message(LOG_ERR, "%s: Local store error loading event %lld: %s", __func__, id,
                    ls_get_error_string(dev->ls));
        send_response(connection, 500, NULL, false);
        return;
    }
    char *history = event_history(dev, event, __func__);
    // The history is handed over as finished JSON text. If it is NULL, event_history has already
    // logged why, so the test below logs only a failure of this second step.
    char *body = history != NULL ? event_with_history_to_json(event, history) : NULL;
    if (history != NULL && body == NULL) {
        log_message(LOG_ERR, "%s: Could not generate response body", __func__);
    }
    free(history);
    // The event had to live until here because both the history and the body are built from it.
    ls_free_event(event);
    // A NULL body is answered with 500; no failure text is passed because the reason is already in
    // the log.
    rest_send_body(connection, body, __func__, NULL);
}

REST_HANDLER(get_all_realtime_parameter_history) {
    (void)message;
    (void)path_rest;
    if (dev == NULL || dev->params == NULL) {
        // Both formats take just the function name, so a single call can serve either message.
        log_message(
            LOG_ERR,
            dev == NULL ? "%s: Device is not defined" : "%s: Device parameters are not defined",
            __func__);
        send_response(connection, 500, NULL, false);
        return;
    }
    const int count = dev->snapshot_params != NULL ? dev->snapshot_param_count : 0;
    if (count <= 0) {
        log_message(LOG_INFO,
                    "%s: Request for realtime parameter history, but snapshots are not defined",
                    __func__);
        // Having no snapshot parameters is a normal setup, answered with an empty array. The
        // literal can be passed because send_response copies the body.
        send_response(connection, 200, "[]", true);
        return;
    }
    cbuf_point_t ***buffers =
        static_cast<cbuf_point_t ***>(calloc((size_t)count, sizeof(*buffers)));
    char **items = text_list_new((size_t)count);
    if (buffers == NULL || items == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate param_buffers array", __func__);
        // No point list has been copied yet, so releasing the outer array is enough here; later
        // exits need free_point_lists.
        free(buffers);
        text_list_free(items);
        send_response(connection, 500, NULL, false);
        return;
    }
    // Copy every buffer first so that all of them are read at one moment.
    for (int i = 0; i < count; i++) {
        // buffers[i] belongs to snapshot_params[i], and the loop below depends on that shared
        // index. Without snapshot buffers the entry is NULL, which later counts as having no
        // points.
        buffers[i] = dev->snapshots != NULL ? cbuf_get_points(dev->snapshots[i]) : NULL;
    }
    // One time is taken for the whole answer, so every parameter is serialized against the same
    // moment.
    iso_string now = get_current_timestamp_utc();
    bool failed = now == NULL;
    size_t n = 0;
    // The loop ends at the first failure, and does not run at all without a timestamp.
    for (int i = 0; i < count && !failed; i++) {
        const char *name = dev->snapshot_params[i];
        if (name == NULL || param_list_find(dev->params, name) == NULL) {
            continue;
        }
        // A parameter with nothing buffered yet is left out of the answer and is not a failure.
        // Skipping does not advance n, so the items stay without gaps.
        if (buffers[i] == NULL || buffers[i][0] == NULL) {
            log_message(LOG_INFO, "%s: No buffered points for '%s'...skipping", __func__, name);
            continue;
        }
        items[n] = realtime_snapshots_to_json(dev, name, buffers[i], now);
        if (items[n] == NULL) {
            log_message(LOG_ERR, "%s: Could not serialize realtime snapshots for '%s'", __func__,
                        name);
            failed = true;
        } else {
            n++;
        }
    }
    free(now);
    // The copied points are needed only while they are serialized. This runs after success and
    // failure alike, so the exits below have only items and body left to release.
    free_point_lists(buffers, count);
    // After a failure the items collected so far are dropped and not joined, so the client gets a
    // 500 instead of a partial list.
    char *body = failed ? NULL : text_list_join(items);
    text_list_free(items);
    if (body == NULL) {
        if (!failed) {
            log_message(LOG_ERR, "%s: Could not join parameter realtime history list", __func__);
        }
        send_response(connection, 500, NULL, false);
        return;
    }
    send_response(connection, 200, body, true);
    free(body);
}
