/*
 * event_records.cpp - release, orderings, type names and JSON texts of the
 * event records. The store's release functions free every field.
 */
#include "event_records.h"

#include <jansson.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "local_store.h"

namespace {

struct EventTypeRow {
    event_type_t type;
    const char *name;
};

// The value column is dropped here because the enumerator already carries it, so a row added to
// EVENT_TYPE_LIST reaches both the enum and this table.
#define EVENT_TYPE_ROW(id, value, name) {id, name},
const EventTypeRow kEventTypes[] = {EVENT_TYPE_LIST(EVENT_TYPE_ROW)};
#undef EVENT_TYPE_ROW

}  // namespace

extern "C" {

// Also returns NULL when text is not valid UTF-8, since json_string rejects it.
char *event_json_quoted(const char *text) {
    json_t *string = json_string(text != nullptr ? text : "");
    if (string == nullptr) {
        return nullptr;
    }
    // Without JSON_ENCODE_ANY, json_dumps accepts only an array or object at the top level and
    // would fail on a bare string.
    char *out = json_dumps(string, JSON_ENCODE_ANY);
    json_decref(string);
    return out;
}

void event_free(event_t *event) { ls_free_event(event); }

void event_list_free(event_t **events) { ls_free_event_list(events); }

// The name returned is a string literal, so the caller must not free it.
const char *event_type_to_string(event_type_t type) {
    for (const EventTypeRow &row : kEventTypes) {
        if (row.type == type) {
            return row.name;
        }
    }
    return nullptr;
}

int event_compare_timestamps(const event_t *a, const event_t *b) {
    bool a_missing = a == nullptr || a->timestamp == nullptr;
    bool b_missing = b == nullptr || b->timestamp == nullptr;
    if (a_missing || b_missing) {
        // Only a missing gives 1, only b missing gives -1, and both missing gives 0.
        return (a_missing ? 1 : 0) - (b_missing ? 1 : 0);
    }
    // This is text order, which matches time order only while the stamps share one format.
    int order = strcasecmp(a->timestamp, b->timestamp);
    if (order != 0) {
        return order;
    }
    return (a->data == nullptr ? 1 : 0) - (b->data == nullptr ? 1 : 0);
}

int event_compare(const event_t *a, const event_t *b) {
    int order = event_compare_timestamps(a, b);
    // An order of 0 with data missing means both lack it, so they stay tied.
    if (order != 0 || a == nullptr || b == nullptr || a->data == nullptr || b->data == nullptr) {
        return order;
    }
    if (a->data->event_type != b->data->event_type) {
        return a->data->event_type < b->data->event_type ? -1 : 1;
    }
    // Comparing instead of subtracting avoids overflow for codes far apart.
    if (a->data->code != b->data->code) {
        return a->data->code < b->data->code ? -1 : 1;
    }
    return 0;
}

char *event_to_json(const event_t *event) { return event_with_history_to_json(event, nullptr); }

/* Shared by both texts: history NULL leaves out the fourth member. */
char *event_with_history_to_json(const event_t *event, const char *history_json) {
    if (event == nullptr) {
        return strdup("null");
    }
    // A missing stamp becomes a quoted string but missing data a bare null: id 7 with neither
    // gives {"id":7,"timestamp":"null","event_data":null}.
    char *timestamp = event_json_quoted(event->timestamp != nullptr ? event->timestamp : "null");
    if (timestamp == nullptr) {
        return nullptr;
    }
    // The stored text is borrowed and inserted unescaped, so it must already be valid JSON, as
    // must history_json.
    const char *data =
        event->event_data_serialized != nullptr ? event->event_data_serialized : "null";
    char *out = nullptr;
    if (history_json == nullptr) {
        out = sprintf_alloc("{\"id\":%lld,\"timestamp\":%s,\"event_data\":%s}",
                            static_cast<long long>(event->id), timestamp, data);
    } else {
        out = sprintf_alloc("{\"id\":%lld,\"timestamp\":%s,\"event_data\":%s,\"history\":%s}",
                            static_cast<long long>(event->id), timestamp, data, history_json);
    }
    free(timestamp);
    return out;
}

// text must not be NULL; *out is left untouched when no name matches.
bool event_type_from_name(const char *text, event_type_t *out) {
    for (const EventTypeRow &row : kEventTypes) {
        if (strcasecmp(row.name, text) == 0) {
            *out = row.type;
            return true;
        }
    }
    return false;
}

}  // extern "C"
