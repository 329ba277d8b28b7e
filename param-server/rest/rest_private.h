/*
 * rest_private.h - shared by the REST interface's own files: the route
 * handlers (one file per concern) and the small helpers they have in common.
 *
 * Every handler is called with the connection, the request, the text of the
 * path after its route's prefix ("" for whole-path routes) and the device.
 */
#ifndef KEST_REST_PRIVATE_H
#define KEST_REST_PRIVATE_H

#include <stdbool.h>
#include <stddef.h>

#include "device.h"
#include "http_server.h"
#include "rest.h"

typedef void (*rest_handler_t)(http_connection_t *connection, const http_message_t *message,
                               const char *path_rest, device_t *dev);

#define REST_HANDLER(name)                                                                         \
    void name(http_connection_t *connection, const http_message_t *message, const char *path_rest, \
              device_t *dev)

/* rest_misc.cpp */
REST_HANDLER(get_device_info);
REST_HANDLER(get_version);
REST_HANDLER(get_all_service_notes);
REST_HANDLER(save_service_note);
/* rest_parameters.cpp */
REST_HANDLER(get_all_parameters);
REST_HANDLER(get_single_parameter);
REST_HANDLER(set_multiple_parameters);
/* rest_registers.cpp */
REST_HANDLER(get_registers);
REST_HANDLER(get_single_register);
REST_HANDLER(set_registers);
/* rest_events.cpp */
REST_HANDLER(get_all_events);
REST_HANDLER(get_single_event_history);
REST_HANDLER(get_all_realtime_parameter_history);
/* rest_commands.cpp */
REST_HANDLER(send_single_command);
REST_HANDLER(get_commands_list);

/* The device checks every handler starts with: false (after logging and an
 * empty 500) when dev, or dev->params where needed, is missing. */
bool rest_check_device(http_connection_t *connection, device_t *dev, bool needs_params,
                       const char *fn);

/* rest_check_device, then the body a write needs: false (after an answer
 * 400 "No message body") when the request has none. */
bool rest_check_write(http_connection_t *connection, const http_message_t *message, device_t *dev,
                      bool needs_params, const char *fn);

/* Answers 200 with body and frees it. A NULL body (the answer could not be
 * built) answers an empty 500 instead, after logging "<fn>: <failure>"
 * when failure is not NULL. */
void rest_send_body(http_connection_t *connection, char *body, const char *fn, const char *failure);

/* A NULL-terminated list of heap texts with room for count items. */
char **text_list_new(size_t count);
void text_list_free(char **list);
/* "[" + items joined by "," + "]", or NULL. */
char *text_list_join(char **list);

#endif /* KEST_REST_PRIVATE_H */
