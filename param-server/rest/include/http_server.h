/*
 * http_server.h - the embedded HTTP server of the parameter server.
 *
 * One listener on 127.0.0.1 (libmicrohttpd's internal listener thread)
 * hands every accepted connection to a thread of its own, which reads the
 * request (raw path without query, any method token, body by exact length,
 * at most 1 MiB) and passes it to the REST router (rest.h) with the device.
 * The router answers through send_response; every answer carries a
 * Content-Length and "Connection: close", JSON answers also
 * "Content-Type: application/json". Stopping closes the listener and waits
 * for every handler still running, so the device outlives them.
 *
 * Created, started, stopped and freed by the main thread.
 */
#ifndef KEST_HTTP_SERVER_H
#define KEST_HTTP_SERVER_H

#include <stdbool.h>
#include <stddef.h>

#include "device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest request body read; a larger one is answered 413 unread. */
#define HTTP_MAX_BODY_BYTES (1024u * 1024u)

typedef struct http_server http_server_t;

/* One request as the router sees it. body is NULL when the request has no
 * body bytes; it is not zero-terminated. */
typedef struct http_message {
    const char *method;
    const char *uri; /* as sent, not percent-decoded, without the query */
    const char *body;
    size_t body_length;
    void *source; /* the transport's connection, for http_message_header */
} http_message_t;

/* The value of the first header called name (any letter case), or NULL. */
const char *http_message_header(const http_message_t *message, const char *name);

/* The answer being built for one request. */
typedef struct http_connection http_connection_t;

/* Records the answer: status, body (copied; NULL for none) and whether it is
 * JSON. The last call before the handler returns wins. */
void send_response(http_connection_t *connection, int status, const char *body, bool json);

/* port 0 picks a free port (see http_server_port). NULL on a NULL device or
 * no memory. */
http_server_t *http_server_create(device_t *device, int port);

/* Binds the listener and starts serving; 0 on success, else an errno value
 * (for example EADDRINUSE when the port is taken). */
int http_server_start(http_server_t *server);

/* The port being listened on once started (the chosen one for port 0). */
int http_server_port(const http_server_t *server);

/* Closes the listener and returns once every running handler has finished.
 * Harmless when not started or already stopped. */
void http_server_stop(http_server_t *server);

/* Stops if needed and frees; NULL is ignored. */
void http_server_free(http_server_t *server);

#ifdef __cplusplus
}
#endif

#endif /* KEST_HTTP_SERVER_H */
