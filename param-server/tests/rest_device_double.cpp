// Stand-ins for the device layer's command dispatcher and the event layer's
// JSON texts, linked into the REST tests until those layers are linked
// there. The event texts follow the event layer's format; the snapshot
// texts only echo what the REST handlers passed (name, anchor, point count),
// which is what the tests check.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <jansson.h>
#include <kestutil.h>

#include "cbuf.h"
#include "device.h"
#include "events.h"
#include "snapshots.h"

extern "C" device_error_t device_run_command(device_t *dev, const char *command_name,
                                             json_t *params)
{
    if (dev == NULL || command_name == NULL) {
        return DEVICE_ERR_INVALID_ARG;
    }
    for (int i = 0; i < dev->command_count; i++) {
        if (strcasecmp(dev->commands[i].name, command_name) == 0) {
            return dev->commands[i].handler != NULL
                       ? dev->commands[i].handler(dev, &dev->commands[i], params)
                       : DEVICE_ERR_NO_HANDLER;
        }
    }
    return DEVICE_ERR_NOT_FOUND;
}

extern "C" char *event_with_history_to_json(const event_t *event, const char *history_json)
{
    if (event == NULL) {
        return strdup("null");
    }
    json_t *timestamp = json_string(event->timestamp != NULL ? event->timestamp : "null");
    char *time_text = json_dumps(timestamp, JSON_ENCODE_ANY);
    json_decref(timestamp);
    const char *data = event->event_data_serialized != NULL ? event->event_data_serialized : "null";
    char *text = history_json != NULL
                     ? sprintf_alloc("{\"id\":%lld,\"timestamp\":%s,\"event_data\":%s,\"history\":%s}",
                                     (long long)event->id, time_text, data, history_json)
                     : sprintf_alloc("{\"id\":%lld,\"timestamp\":%s,\"event_data\":%s}",
                                     (long long)event->id, time_text, data);
    free(time_text);
    return text;
}

extern "C" char *event_to_json(const event_t *event)
{
    return event_with_history_to_json(event, NULL);
}

extern "C" char *event_snapshots_to_json(device_t *, const char *anchor, const char *name)
{
    return sprintf_alloc("{\"name\":\"%s\",\"anchor\":\"%s\"}", name, anchor);
}

extern "C" char *realtime_snapshots_to_json(device_t *, const char *name, cbuf_point_t **points,
                                            const char *anchor)
{
    int count = 0;
    while (points != NULL && points[count] != NULL) {
        count++;
    }
    return sprintf_alloc("{\"name\":\"%s\",\"anchor\":\"%s\",\"points\":%d}", name, anchor, count);
}
