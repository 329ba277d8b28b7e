/*
 * rest.cpp - the REST router and the answer helpers (see rest.h).
 *
 * The route table below is tried in order; the first rule whose path
 * matches decides. "Equals" rules compare the whole path, "prefix" rules its
 * beginning (letters in any case); the method is compared exactly.
 */
#include "rest.h"

#include <jansson.h>
#include <kestutil.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include "rest_private.h"

namespace {

// The kind decides how much of the path is compared, and so what the handler gets as path_rest: an
// empty text for an equals rule, the text after the prefix for a prefix rule.
enum route_match { ROUTE_EQUALS, ROUTE_PREFIX };

struct route {
    route_match match;
    const char *path; /* for prefix rules: the text every matching path begins with */
    rest_handler_t get;
    rest_handler_t post;
};

// A NULL in the get or post column means the path is known but that method is refused with 405. A
// prefix rule also matches when nothing follows the prefix: "/commands/" reaches its handler with
// an empty path_rest, while "/commands" without the slash can only match the equals rule.
const route kRoutes[] = {
    {ROUTE_EQUALS, "/device", get_device_info, NULL},
    {ROUTE_EQUALS, "/parameters", get_all_parameters, set_multiple_parameters},
    {ROUTE_EQUALS, "/registers", get_registers, set_registers},
    {ROUTE_PREFIX, "/parameters/", get_single_parameter, NULL},
    {ROUTE_PREFIX, "/registers/", get_single_register, NULL},
    {ROUTE_EQUALS, "/events", get_all_events, NULL},
    {ROUTE_PREFIX, "/events/", get_single_event_history, NULL},
    {ROUTE_EQUALS, "/realtime-history", get_all_realtime_parameter_history, NULL},
    {ROUTE_PREFIX, "/commands/", NULL, send_single_command},
    {ROUTE_EQUALS, "/commands", get_commands_list, NULL},
    {ROUTE_EQUALS, "/service-notes", get_all_service_notes, save_service_note},
    {ROUTE_EQUALS, "/version", get_version, NULL},
};

// The rest of uri after the rule's path, or NULL when the rule does not match.
const char *match_route(const route &rule, const char *uri) {
    if (rule.match == ROUTE_EQUALS) {
        // A full match returns the terminating zero of uri, an empty but non-NULL text, because
        // NULL is reserved for "no match".
        return strcasecmp(uri, rule.path) == 0 ? uri + strlen(uri) : NULL;
    }
    const size_t length = strlen(rule.path);
    // For "/Registers/17" and the prefix "/registers/" (11 characters) this returns "17". The
    // result points into uri, so it lives only as long as the request and keeps the letter case
    // that was sent.
    return strncasecmp(uri, rule.path, length) == 0 ? uri + length : NULL;
}

}  // namespace

extern "C" void http_event_handler(http_connection_t *connection, const http_message_t *message,
                                   device_t *dev) {
    // The string compares below need real texts. A missing uri becomes "", which matches no rule
    // and ends in 404; the handlers still get the message itself unchanged.
    const char *uri = message->uri != NULL ? message->uri : "";
    const char *method = message->method != NULL ? message->method : "";
    for (const route &rule : kRoutes) {
        const char *path_rest = match_route(rule, uri);
        if (path_rest == NULL) {
            continue;
        }
        // Stays NULL for any method other than exactly "GET" or "POST", so "get" or "PUT" on a
        // known path ends in 405 just like an empty table column.
        rest_handler_t handler = NULL;
        if (strcmp(method, "GET") == 0) {
            handler = rule.get;
        } else if (strcmp(method, "POST") == 0) {
            handler = rule.post;
        }
        if (handler == NULL) {
            send_response(connection, 405, NULL, false);
        } else {
            handler(connection, message, path_rest, dev);
        }
        return;
    }
    send_response(connection, 404, NULL, false);
}

extern "C" void post_response(http_connection_t *connection, const uint8_t *bytes, size_t length,
                              int status, const char *message) {
    // Either call may return NULL when memory runs out; the packing below then puts "" in its
    // place, so the write's outcome is still reported.
    char *new_values = length > 0 ? b64_encode(bytes, length) : strdup("");
    iso_string now = get_current_timestamp_utc();
    // The "s" format refuses NULL, hence the fallbacks, and copies its texts, so new_values and
    // now stay owned here. "success" follows from the status: 200 gives true, 400 and above give
    // false.
    json_t *object = json_pack("{s:b, s:s, s:s, s:s}", "success", status < 400, "new_values",
                               new_values != NULL ? new_values : "", "message",
                               message != NULL ? message : "", "timestamp", now != NULL ? now : "");
    char *body = object != NULL ? json_dumps(object, JSON_COMPACT | JSON_PRESERVE_ORDER) : NULL;
    if (body == NULL) {
        log_message(LOG_ERR, "%s: Could not generate response body", __func__);
        send_response(connection, 500, NULL, false);
    } else {
        log_message(LOG_DEBUG, "%s: body = '%s'", __func__, body);
        send_response(connection, status, body, true);
    }
    // send_response has copied the body, so it can be released here. Each of these calls accepts
    // NULL, which lets the failure path share them.
    free(body);
    json_decref(object);
    free(now);
    free(new_values);
}

// On false the 500 has already been recorded, so the caller must return without answering again:
// the last answer recorded wins. Handlers that look up parameters pass needs_params as true.
bool rest_check_device(http_connection_t *connection, device_t *dev, bool needs_params,
                       const char *fn) {
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: dev is NULL", fn);
    } else if (needs_params && dev->params == NULL) {
        log_message(LOG_ERR, "%s: dev->params is NULL", fn);
    } else {
        return true;
    }
    send_response(connection, 500, NULL, false);
    return false;
}

bool rest_check_write(http_connection_t *connection, const http_message_t *message, device_t *dev,
                      bool needs_params, const char *fn) {
    if (!rest_check_device(connection, dev, needs_params, fn)) {
        return false;
    }
    // The body is NULL when the request carried no bytes, so handlers that pass this check may
    // read body and body_length without testing again.
    if (message->body == NULL) {
        send_response(connection, 400, "No message body", false);
        return false;
    }
    return true;
}

// Takes over body, so the caller must not free or use it afterwards. A NULL body turns into a 500;
// failure is NULL when the caller has already logged the reason.
void rest_send_body(http_connection_t *connection, char *body, const char *fn,
                    const char *failure) {
    if (body == NULL) {
        if (failure != NULL) {
            log_message(LOG_ERR, "%s: %s", fn, failure);
        }
        send_response(connection, 500, NULL, false);
        return;
    }
    // The body goes to the connection as it is, without another copy.
    send_response_owned(connection, 200, body, strlen(body), true);
}

char **text_list_new(size_t count) {
    // The extra zeroed slot terminates the list even when all count items are set, and unfilled
    // slots are NULL too, so a partly filled list can be freed at any time.
    return static_cast<char **>(calloc(count + 1, sizeof(char *)));
}

void text_list_free(char **list) {
    if (list == NULL) {
        return;
    }
    // Stops at the first NULL, so items must be stored without gaps; anything behind a gap would
    // leak.
    for (char **item = list; *item != NULL; item++) {
        free(*item);
    }
    free(list);
}

char *text_list_join(char **list) {
    // The items must already be JSON texts, since they are put together unchanged: 1 and 2 become
    // [1,2]. The list stays with the caller, who frees it separately.
    return str_array_join(const_cast<const char **>(list), ",", "[", "]");
}
