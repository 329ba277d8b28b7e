/*
 * rest.h - the REST interface of the parameter server.
 *
 * http_event_handler routes one request (see http_server.h) by path and
 * method to its handler: the device identity, the parameter list and
 * parameter writes, raw registers, stored events with their history, the
 * realtime snapshot buffers, device commands, service notes and the program
 * version. Paths compare without regard to letter case, methods exactly; a
 * known path with another method gets an empty 405, an unknown path an
 * empty 404. Runs on the connection's own thread, concurrently with other
 * requests and with the main loop; handlers reach shared state only through
 * locked operations of the parameter, link, store and device layers.
 */
#ifndef KEST_REST_H
#define KEST_REST_H

#include <stddef.h>
#include <stdint.h>

#include "device.h"
#include "http_server.h"

#ifdef __cplusplus
extern "C" {
#endif

void http_event_handler(http_connection_t *connection, const http_message_t *message,
                        device_t *dev);

/* The answer of parameter and register writes: a JSON 200-or-error answer
 * {"success":...,"new_values":"<base64 of bytes>","message":"...",
 * "timestamp":"<now>"}; "new_values" is "" without bytes. */
void post_response(http_connection_t *connection, const uint8_t *bytes, size_t length, int status,
                   const char *message);

#ifdef __cplusplus
}
#endif

#endif /* KEST_REST_H */
