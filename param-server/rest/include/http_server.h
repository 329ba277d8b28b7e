/*
 * http_server.h - the embedded HTTP server of the parameter server.
 *
 * One listener on 127.0.0.1 (libmicrohttpd's internal listener thread)
 * hands every accepted connection to a thread of its own, which reads the
 * request (raw path without query, any method token, body by exact length,
 * at most 1 MiB) and passes it to the REST router (rest.h) with the device.
 * The router answers through send_response; every answer carries a
 * Content-Length and "Connection: close", JSON answers also
 * "Content-Type: application/json". Idle or unfinished connections are
 * closed after a time-out, and connections are limited below the
 * descriptor limit. Stopping closes the listener, lets every request
 * already read get its answer, and waits for every handler still running,
 * so the device outlives them.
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
/* Default seconds after which an idle connection, or one whose request is
 * left unfinished, is closed. */
#define HTTP_CONNECTION_TIMEOUT_S 10u

typedef struct http_server http_server_t;

/* One request as the router sees it. body is NULL when the request has no
 * body bytes; it is not zero-terminated. */
typedef struct http_message {
    const char *method;
    const char *uri; /* as sent, not percent-decoded, without the query */
    const char *body;
    size_t body_length;
    void *source;    /* the transport's connection, for http_message_header */
    const int *stop; /* the stop flag (read atomically), or NULL */
} http_message_t;

/* Whether the process is stopping: a handler then starts no further work
 * (and says so in its answer). */
bool http_stop_requested(const http_message_t *message);

/* The value of the first header called name (any letter case), or NULL. */
const char *http_message_header(const http_message_t *message, const char *name);

/* The answer being built for one request. */
typedef struct http_connection http_connection_t;

/* Records the answer: status, body (copied; NULL for none) and whether it is
 * JSON. The last call before the handler returns wins. */
void send_response(http_connection_t *connection, int status, const char *body, bool json);
/* As send_response, but takes body (length bytes from malloc) over instead
 * of copying it: for large answers built once. */
void send_response_owned(http_connection_t *connection, int status, char *body, size_t length,
                         bool json);

/* port 0 picks a free port (see http_server_port). NULL on a NULL device or
 * no memory. */
http_server_t *http_server_create(device_t *device, int port);

/* Settings taken at the next start: the connection time-out in seconds
 * (default HTTP_CONNECTION_TIMEOUT_S; 0 never times out), and a stop flag
 * that handlers see in http_message_t (default none). The flag is read with
 * __atomic_load_n and must be written with __atomic_store_n (both are safe
 * in a signal handler). */
void http_server_set_connection_timeout(http_server_t *server, unsigned seconds);
void http_server_set_stop_flag(http_server_t *server, const int *stop);

/* Binds the listener and starts serving, with connections limited to the
 * descriptor limit less a reserve (clients beyond it are closed at once,
 * logged once per burst); 0 on success, else an errno value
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
