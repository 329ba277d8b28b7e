/*
 * http_server.cpp - the embedded HTTP server on libmicrohttpd (see
 * http_server.h).
 *
 * Thread model: MHD_USE_INTERNAL_POLLING_THREAD gives the listener thread,
 * which only accepts; MHD_USE_THREAD_PER_CONNECTION runs each accepted
 * connection, and with it on_request below and the whole route handler, on
 * a thread of its own. MHD_stop_daemon closes the listener and joins every
 * connection thread, which is what makes http_server_stop wait for running
 * handlers.
 *
 * Per request MHD calls on_request several times:
 *   first call (headers read)  -> make the request state; refuse a declared
 *                                 body above the limit with 413 at once
 *   calls with upload data     -> append to the body (abort past the limit)
 *   last call (no upload data) -> run the router, queue its answer
 * on_completed frees the request state when the connection is done with it.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <new>
#include <string>

#include <kestutil.h>
#include <microhttpd.h>

#include "rest.h"

struct http_server {
    device_t *device;
    struct MHD_Daemon *daemon;
    int port;
};

struct http_connection {
    int status = 500;
    std::string body;
    bool json = false;
};

namespace {

struct request_state {
    std::string body;
};

// Keeps the path exactly as sent: the router compares raw text and hands
// the rest of a prefix path on unchanged.
size_t keep_raw_uri(void *, struct MHD_Connection *, char *text) { return strlen(text); }

void log_from_mhd(void *, const char *format, va_list args)
{
    char line[512];
    vsnprintf(line, sizeof(line), format, args);
    const size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        line[length - 1] = '\0';
    }
    log_message(LOG_WARNING, "%s: %s", "http_server", line);
}

MHD_Result queue_answer(struct MHD_Connection *connection, int status, const std::string &body,
                        bool json)
{
    struct MHD_Response *response = MHD_create_response_from_buffer(
        body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == NULL) {
        return MHD_NO;
    }
    if ((json && MHD_add_response_header(response, "Content-Type", "application/json") != MHD_YES) ||
        MHD_add_response_header(response, "Connection", "close") != MHD_YES) {
        MHD_destroy_response(response);
        return MHD_NO;
    }
    const MHD_Result result = MHD_queue_response(connection, (unsigned int)status, response);
    MHD_destroy_response(response);
    return result;
}

bool declared_too_large(struct MHD_Connection *connection)
{
    const char *length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length == NULL) {
        return false;
    }
    errno = 0;
    char *end = NULL;
    const unsigned long long declared = strtoull(length, &end, 10);
    return errno == ERANGE || declared > HTTP_MAX_BODY_BYTES;
}

MHD_Result on_request(void *cls, struct MHD_Connection *connection, const char *url,
                      const char *method, const char *, const char *upload_data,
                      size_t *upload_data_size, void **con_cls)
{
    http_server *server = static_cast<http_server *>(cls);
    request_state *state = static_cast<request_state *>(*con_cls);
    if (state == NULL) {
        state = new (std::nothrow) request_state;
        if (state == NULL) {
            return MHD_NO;
        }
        *con_cls = state;
        if (declared_too_large(connection)) {
            return queue_answer(connection, MHD_HTTP_CONTENT_TOO_LARGE, std::string(), false);
        }
        return MHD_YES;
    }
    try {
        if (*upload_data_size > 0) {
            // A chunked body gives no length up front; past the limit the
            // connection is dropped instead of read on.
            if (state->body.size() + *upload_data_size > HTTP_MAX_BODY_BYTES) {
                log_message(LOG_WARNING, "%s: Request body above %u bytes; closing", __func__,
                            HTTP_MAX_BODY_BYTES);
                return MHD_NO;
            }
            state->body.append(upload_data, *upload_data_size);
            *upload_data_size = 0;
            return MHD_YES;
        }
        http_message_t message;
        message.method = method;
        message.uri = url;
        message.body = state->body.empty() ? NULL : state->body.data();
        message.body_length = state->body.size();
        message.source = connection;
        http_connection answer;
        http_event_handler(&answer, &message, server->device);
        return queue_answer(connection, answer.status, answer.body, answer.json);
    } catch (const std::bad_alloc &) {
        log_message(LOG_ERR, "%s: Out of memory", __func__);
        return MHD_NO;
    }
}

void on_completed(void *, struct MHD_Connection *, void **con_cls, enum MHD_RequestTerminationCode)
{
    delete static_cast<request_state *>(*con_cls);
    *con_cls = NULL;
}

}  // namespace

extern "C" const char *http_message_header(const http_message_t *message, const char *name)
{
    if (message == NULL || message->source == NULL || name == NULL) {
        return NULL;
    }
    return MHD_lookup_connection_value(static_cast<struct MHD_Connection *>(message->source),
                                       MHD_HEADER_KIND, name);
}

extern "C" void send_response(http_connection_t *connection, int status, const char *body,
                              bool json)
{
    connection->status = status;
    connection->json = json;
    connection->body.assign(body != NULL ? body : "");
}

extern "C" http_server_t *http_server_create(device_t *device, int port)
{
    if (device == NULL || port < 0 || port > 65535) {
        log_message(LOG_ERR, "%s: Invalid device or port", __func__);
        return NULL;
    }
    http_server *server = new (std::nothrow) http_server;
    if (server == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate server", __func__);
        return NULL;
    }
    server->device = device;
    server->daemon = NULL;
    server->port = port;
    return server;
}

extern "C" int http_server_start(http_server_t *server)
{
    if (server == NULL || server->daemon != NULL) {
        return EINVAL;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)server->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    errno = 0;
    server->daemon = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG,
        (uint16_t)server->port, NULL, NULL, &on_request, server,
        // The logger comes first so that no option's message bypasses it.
        MHD_OPTION_EXTERNAL_LOGGER, &log_from_mhd, NULL,
        MHD_OPTION_SOCK_ADDR, (struct sockaddr *)&address,
        MHD_OPTION_UNESCAPE_CALLBACK, &keep_raw_uri, NULL,
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, NULL,
        MHD_OPTION_END);
    if (server->daemon == NULL) {
        const int err = errno != 0 ? errno : EIO;
        log_message(LOG_ERR, "%s: Could not listen on 127.0.0.1:%d: %s", __func__, server->port,
                    strerror(err));
        return err;
    }
    const union MHD_DaemonInfo *info =
        MHD_get_daemon_info(server->daemon, MHD_DAEMON_INFO_BIND_PORT);
    if (info != NULL && info->port != 0) {
        server->port = info->port;
    }
    log_message(LOG_INFO, "%s: Listening on 127.0.0.1:%d", __func__, server->port);
    return 0;
}

extern "C" int http_server_port(const http_server_t *server)
{
    return server != NULL ? server->port : -1;
}

extern "C" void http_server_stop(http_server_t *server)
{
    if (server == NULL) {
        return;
    }
    if (server->daemon != NULL) {
        MHD_stop_daemon(server->daemon);
        server->daemon = NULL;
    }
}

extern "C" void http_server_free(http_server_t *server)
{
    if (server == NULL) {
        return;
    }
    http_server_stop(server);
    delete server;
}
