/*
 * rest_commands.cpp - POST "/commands/<name>" (run one row of the device's
 * command table through the device layer) and GET "/commands" (the names
 * of the table).
 *
 * Commands run on the connection thread; their register writes go through
 * the link at priority 0, ahead of parameter stores and range reads.
 */
#include <jansson.h>
#include <kestutil.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "device_commands.h"
#include "rest_private.h"

REST_HANDLER(send_single_command) {
    if (!rest_check_device(connection, dev, false, __func__)) {
        return;
    }
    // Without a command table no name can exist, so the answer is 404, the same as for an unknown
    // command.
    if (dev->commands == NULL || dev->command_count <= 0) {
        log_message(LOG_ERR, "%s: No commands defined", __func__);
        send_response(connection, 404, NULL, false);
        return;
    }
    const char *name = path_rest;
    log_message(LOG_INFO, "%s: Processing command '%s'", __func__, name);
    json_t *root = NULL;
    json_t *params = NULL;
    if (message->body != NULL) {
        json_error_t error;
        // The body is not zero-terminated, so it is parsed by length. JSON_DECODE_ANY also accepts
        // a bare value such as 5, which then fails the object test below and is logged with its
        // content.
        root = json_loadb(message->body, message->body_length, JSON_DECODE_ANY, &error);
        if (root == NULL) {
            log_message(LOG_ERR, "%s: Unable to parse message body: %s", __func__, error.text);
        } else {
            // json_object_get returns a borrowed reference: params belongs to root and must not be
            // released by itself. Without a usable body it stays NULL, and the command is still
            // passed on with NULL params.
            params = json_is_object(root) ? json_object_get(root, "params") : NULL;
            if (params == NULL) {
                // The root may be a bare value, which json_dumps encodes only with
                // JSON_ENCODE_ANY.
                char *text = json_dumps(root, JSON_COMPACT | JSON_ENCODE_ANY);
                log_message(LOG_ERR, "%s: Error parsing command params '%s'", __func__,
                            text != NULL ? text : "");
                free(text);
            }
        }
    }
    // Read before the command runs, so that a different count afterwards shows that a write with
    // unknown outcome occurred in between. The difference only adds a warning to the log; the
    // client gets a 500 either way.
    const unsigned long unsure = bic_unsure_writes();
    const device_error_t err = device_run_command(dev, name, params);
    // Only now may root go, because params points into it during the run. json_decref ignores
    // NULL, the case of a missing or unparsable body.
    json_decref(root);
    if (err == DEVICE_OK) {
        send_response(connection, 200, NULL, false);
    } else if (err == DEVICE_ERR_NOT_FOUND) {
        send_response(connection, 404, NULL, false);
    } else {
        log_message(LOG_ERR, "%s: Error sending device command '%s'", __func__, name);
        if (bic_unsure_writes() != unsure)
            log_message(LOG_WARNING,
                        "%s: Outcome of command '%s' unknown: the controller may have carried it "
                        "out",
                        __func__, name);
        send_response(connection, 500, NULL, false);
    }
}

REST_HANDLER(get_commands_list) {
    (void)message;
    (void)path_rest;
    if (!rest_check_device(connection, dev, false, __func__)) {
        return;
    }
    // A missing table counts as zero commands here, so the list request is not answered with 404
    // as the POST handler does.
    const int count = dev->commands != NULL && dev->command_count > 0 ? dev->command_count : 0;
    char **items = text_list_new((size_t)count);
    if (items == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate command_names list", __func__);
        send_response(connection, 500, "Out of memory", false);
        return;
    }
    for (int i = 0; i < count; i++) {
        json_t *name = json_string(dev->commands[i].name != NULL ? dev->commands[i].name : "");
        // Dumping the name as a JSON string adds the quotes and escapes that text_list_join does
        // not. It gives NULL when memory runs out or the name is not valid UTF-8, and one such
        // name fails the whole request.
        items[i] = name != NULL ? json_dumps(name, JSON_ENCODE_ANY) : NULL;
        json_decref(name);
        if (items[i] == NULL) {
            log_message(LOG_ERR, "%s: Could not allocate command_names list", __func__);
            text_list_free(items);
            send_response(connection, 500, "Out of memory", false);
            return;
        }
    }
    char *body = text_list_join(items);
    // The joined body is a text of its own, so the items can go first; rest_send_body then takes
    // the body over and handles a failed join.
    text_list_free(items);
    rest_send_body(connection, body, __func__, "Could not join commands list");
}
