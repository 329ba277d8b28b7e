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
 *
 * Bounds: a connection idle (or with its request unfinished) for the
 * connection time-out is closed; connections beyond the connection limit,
 * set below the descriptor limit, are closed at once by MHD, and the first
 * of each burst is logged. Stopping first closes the listener, then lets
 * every request already read get its answer (the handlers see the stop
 * flag and end early), then closes what is left and joins the threads.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <kestutil.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

#include "rest.h"

struct http_server {
    device_t *device;
    struct MHD_Daemon *daemon;
    int port;
    unsigned timeout_s;
    unsigned connection_limit;
    const int *stop;
    /* Requests read (headers in) whose connection is not done yet. */
    std::mutex lock;
    std::condition_variable idle;
    unsigned in_flight;
    /* Of those, requests whose handler is running. */
    unsigned running;
    /* Set at the first refusal of a burst, cleared by the next admission. */
    std::atomic<bool> refusing;
};

struct http_connection {
    int status = 500;
    std::string body;
    /* A body handed over whole (send_response_owned), used instead of body. */
    char *owned = nullptr;
    size_t owned_length = 0;
    bool json = false;
};

namespace {

/* Descriptors kept out of the connection limit: the listener, MHD's own,
 * the store (file, log, shared memory), the serial line, logs, timers. */
const unsigned kReservedDescriptors = 64;
/* A stop waits at most this many connection time-outs for answers to be
 * taken before it closes the connections left. */
const unsigned kDrainTimeouts = 2;

struct request_state {
    std::string body;
};

// Keeps the path exactly as sent: the router compares raw text and hands
// the rest of a prefix path on unchanged.
size_t keep_raw_uri(void *, struct MHD_Connection *, char *text) { return strlen(text); }

void log_from_mhd(void *cls, const char *format, va_list args) {
    http_server *server = static_cast<http_server *>(cls);
    char line[512];
    vsnprintf(line, sizeof(line), format, args);
    // MHD reports every refused client; one line per burst is enough.
    if (strcasestr(line, "connection limit") != NULL) {
        if (!server->refusing.exchange(true)) {
            log_message(LOG_WARNING, "%s: Connection limit of %u reached; refusing new clients",
                        "http_server", server->connection_limit);
        }
        return;
    }
    const size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        line[length - 1] = '\0';
    }
    log_message(LOG_WARNING, "%s: %s", "http_server", line);
}

MHD_Result queue_answer(struct MHD_Connection *connection, int status, http_connection &answer) {
    struct MHD_Response *response = NULL;
    if (answer.owned != NULL) {
        // The one copy of a large body goes to MHD, which frees it.
        response = MHD_create_response_from_buffer(answer.owned_length, answer.owned,
                                                   MHD_RESPMEM_MUST_FREE);
        if (response != NULL) {
            answer.owned = NULL;
        }
    } else {
        response = MHD_create_response_from_buffer(
            answer.body.size(), const_cast<char *>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    }
    if (response == NULL) {
        return MHD_NO;
    }
    const bool json = answer.json;
    if ((json &&
         MHD_add_response_header(response, "Content-Type", "application/json") != MHD_YES) ||
        MHD_add_response_header(response, "Connection", "close") != MHD_YES) {
        MHD_destroy_response(response);
        return MHD_NO;
    }
    const MHD_Result result = MHD_queue_response(connection, (unsigned int)status, response);
    MHD_destroy_response(response);
    return result;
}

bool declared_too_large(struct MHD_Connection *connection) {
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

/* Counts a handler as running for its scope. */
struct handler_running {
    explicit handler_running(http_server *s) : server(s) {
        std::lock_guard<std::mutex> guard(server->lock);
        server->running++;
    }
    ~handler_running() {
        std::lock_guard<std::mutex> guard(server->lock);
        server->running--;
    }
    http_server *server;
};

MHD_Result on_request(void *cls, struct MHD_Connection *connection, const char *url,
                      const char *method, const char *, const char *upload_data,
                      size_t *upload_data_size, void **con_cls) {
    http_server *server = static_cast<http_server *>(cls);
    request_state *state = static_cast<request_state *>(*con_cls);
    if (state == NULL) {
        state = new (std::nothrow) request_state;
        if (state == NULL) {
            return MHD_NO;
        }
        *con_cls = state;
        {
            std::lock_guard<std::mutex> guard(server->lock);
            server->in_flight++;
        }
        if (declared_too_large(connection)) {
            http_connection refusal;
            return queue_answer(connection, MHD_HTTP_CONTENT_TOO_LARGE, refusal);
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
        message.stop = server->stop;
        http_connection answer;
        {
            handler_running running(server);
            http_event_handler(&answer, &message, server->device);
        }
        const MHD_Result queued = queue_answer(connection, answer.status, answer);
        free(answer.owned);
        return queued;
    } catch (const std::bad_alloc &) {
        log_message(LOG_ERR, "%s: Out of memory", __func__);
        return MHD_NO;
    }
}

void on_completed(void *cls, struct MHD_Connection *, void **con_cls,
                  enum MHD_RequestTerminationCode) {
    request_state *state = static_cast<request_state *>(*con_cls);
    if (state == NULL) {
        return;
    }
    delete state;
    *con_cls = NULL;
    http_server *server = static_cast<http_server *>(cls);
    std::lock_guard<std::mutex> guard(server->lock);
    if (--server->in_flight == 0) {
        server->idle.notify_all();
    }
}

void on_connection(void *cls, struct MHD_Connection *, void **,
                   enum MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        static_cast<http_server *>(cls)->refusing.store(false);
    }
}

/* Below the descriptor limit by the reserve; at least one connection. */
unsigned connection_limit_for_descriptors() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024 - kReservedDescriptors;
    }
    const rlim_t usable = limit.rlim_cur > 2 * kReservedDescriptors
                              ? limit.rlim_cur - kReservedDescriptors
                              : limit.rlim_cur / 2;
    return usable > 0 ? (unsigned)std::min<rlim_t>(usable, 65536) : 1;
}

/* Waits until no request is in flight. A handler still running always gets
 * the wait (MHD_stop_daemon would wait for it anyway, with its client cut
 * off); answers that clients do not take get a bounded one. */
void drain(http_server *server) {
    const auto bound = std::chrono::seconds(kDrainTimeouts * std::max(server->timeout_s, 1u));
    std::unique_lock<std::mutex> guard(server->lock);
    for (;;) {
        if (server->idle.wait_for(guard, bound, [server] { return server->in_flight == 0; }) ||
            server->running == 0) {
            return;
        }
    }
}

}  // namespace

extern "C" const char *http_message_header(const http_message_t *message, const char *name) {
    if (message == NULL || message->source == NULL || name == NULL) {
        return NULL;
    }
    return MHD_lookup_connection_value(static_cast<struct MHD_Connection *>(message->source),
                                       MHD_HEADER_KIND, name);
}

extern "C" bool http_stop_requested(const http_message_t *message) {
    return message != NULL && message->stop != NULL &&
           __atomic_load_n(message->stop, __ATOMIC_ACQUIRE) != 0;
}

extern "C" void send_response(http_connection_t *connection, int status, const char *body,
                              bool json) {
    free(connection->owned);
    connection->owned = NULL;
    connection->status = status;
    connection->json = json;
    connection->body.assign(body != NULL ? body : "");
}

extern "C" void send_response_owned(http_connection_t *connection, int status, char *body,
                                    size_t length, bool json) {
    send_response(connection, status, NULL, json);
    connection->owned = body;
    connection->owned_length = body != NULL ? length : 0;
}

extern "C" http_server_t *http_server_create(device_t *device, int port) {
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
    server->timeout_s = HTTP_CONNECTION_TIMEOUT_S;
    server->connection_limit = 0;
    server->stop = NULL;
    server->in_flight = 0;
    server->running = 0;
    server->refusing = false;
    return server;
}

extern "C" int http_server_start(http_server_t *server) {
    if (server == NULL || server->daemon != NULL) {
        return EINVAL;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)server->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server->connection_limit = connection_limit_for_descriptors();
    server->refusing = false;
    errno = 0;
    // poll() rather than select(), so that descriptors above FD_SETSIZE
    // serve; the inter-thread channel lets a stop close the listener first.
    server->daemon = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC |
            MHD_USE_ERROR_LOG,
        (uint16_t)server->port, NULL, NULL, &on_request, server,
        // The logger comes first so that no option's message bypasses it.
        MHD_OPTION_EXTERNAL_LOGGER, &log_from_mhd, server, MHD_OPTION_SOCK_ADDR,
        (struct sockaddr *)&address, MHD_OPTION_UNESCAPE_CALLBACK, &keep_raw_uri, NULL,
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, server, MHD_OPTION_NOTIFY_CONNECTION,
        &on_connection, server, MHD_OPTION_CONNECTION_TIMEOUT, (unsigned int)server->timeout_s,
        MHD_OPTION_CONNECTION_LIMIT, (unsigned int)server->connection_limit, MHD_OPTION_END);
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
    log_message(LOG_INFO, "%s: Connection time-out %u s, at most %u connections", __func__,
                server->timeout_s, server->connection_limit);
    return 0;
}

extern "C" int http_server_port(const http_server_t *server) {
    return server != NULL ? server->port : -1;
}

extern "C" void http_server_stop(http_server_t *server) {
    if (server == NULL) {
        return;
    }
    if (server->daemon != NULL) {
        // Closing the listener at once refuses new clients; left open, the
        // kernel would queue them unanswered until the close reset them.
        const MHD_socket listener = MHD_quiesce_daemon(server->daemon);
        if (listener != MHD_INVALID_SOCKET) {
            close(listener);
        }
        drain(server);
        MHD_stop_daemon(server->daemon);
        server->daemon = NULL;
    }
}

extern "C" void http_server_set_connection_timeout(http_server_t *server, unsigned seconds) {
    if (server != NULL && server->daemon == NULL) {
        server->timeout_s = seconds;
    }
}

extern "C" void http_server_set_stop_flag(http_server_t *server, const int *stop) {
    if (server != NULL && server->daemon == NULL) {
        server->stop = stop;
    }
}

extern "C" void http_server_free(http_server_t *server) {
    if (server == NULL) {
        return;
    }
    http_server_stop(server);
    delete server;
}
