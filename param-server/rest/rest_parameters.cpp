/*
 * rest_parameters.cpp - GET "/parameters", GET "/parameters/<name>" and
 * POST "/parameters".
 *
 * Reads take each parameter's lock through the parameter layer; a write
 * hands the validated set list to the family's write_params hook, which
 * takes the device lock and returns once the link has performed every
 * register write, and answers with the batch-push bytes of the values the
 * parameters hold afterwards.
 */
#include <kestutil.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <atomic>
#include <new>
#include <string>

#include "param.h"
#include "rest_parse.h"
#include "rest_private.h"
#include "set_list_checks.h"

namespace {

// The answer of GET "/parameters" while it is being joined.
struct join_state {
    std::string body;
    bool failed = false;  // out of memory while appending
};

// Appends one parameter's text after a comma (none before the first item).
// Runs under the parameter's lock, inside the parameter layer: no exception
// may leave it.
int append_item(const char *text, size_t length, void *user) {
    join_state *join = static_cast<join_state *>(user);
    try {
        if (join->body.size() > 1) {
            join->body.push_back(',');
        }
        join->body.append(text, length);
    } catch (const std::bad_alloc &) {
        join->failed = true;
        return 1;
    }
    return 0;
}

bool is_loaded(param_t *param) {
    if (param_lock(param) != PARAM_ERR_NONE) {
        return false;
    }
    const bool loaded = param->loaded;
    param_unlock(param);
    return loaded;
}

// Version 2 of the batch-push encoding when the request asks for it with
// "X-Meta-Parameters: prop-push-version=2"; otherwise 1.
int batch_push_version(const http_message_t *message) {
    char *version = http_header_attribute(http_message_header(message, "X-Meta-Parameters"),
                                          "prop-push-version");
    const int result = version != NULL && strcmp(version, "2") == 0 ? 2 : 1;
    free(version);
    return result;
}

}  // namespace

REST_HANDLER(get_all_parameters) {
    (void)message;
    (void)path_rest;
    if (!rest_check_device(connection, dev, true, __func__)) {
        return;
    }
    // Each parameter's text goes straight from the parameter layer (its
    // cached copy, mostly) into one buffer sized after the previous answer,
    // with one lock per parameter for both the loaded check and the text:
    // several hundred parameters per request, on a fresh connection thread
    // each time, make allocations and copies the larger part of the cost.
    static std::atomic<size_t> last_length{0};
    join_state join;
    try {
        join.body.reserve(last_length.load(std::memory_order_relaxed) + 64);
        join.body.push_back('[');
    } catch (const std::bad_alloc &) {
        join.failed = true;
    }
    for (param_t *param = param_list_first(dev->params); param != NULL && !join.failed;
         param = param_list_next(param)) {
        if (param->mode == PARAM_MODE_W || param->name[0] == '_') {
            continue;
        }
        bool loaded = false;
        param_error_t rc = PARAM_ERR_NONE;
        if (param_lock(param) == PARAM_ERR_NONE) {
            loaded = param->loaded;
            if (loaded) {
                rc = param_json_to_sink(param, append_item, &join);
            }
            param_unlock(param);
        }
        if (!loaded) {
            log_message(LOG_ERR, "%s: Parameter value not loaded for '%s'", __func__, param->name);
            send_response(connection, 500, NULL, false);
            return;
        }
        if (rc != PARAM_ERR_NONE && !join.failed) {
            log_message(LOG_ERR, "%s: Could not serialize parameter '%s'", __func__, param->name);
            send_response(connection, 500, NULL, false);
            return;
        }
    }
    if (!join.failed) {
        try {
            join.body.push_back(']');
        } catch (const std::bad_alloc &) {
            join.failed = true;
        }
    }
    if (join.failed) {
        log_message(LOG_ERR, "%s: Could not join parameter list", __func__);
        send_response(connection, 500, "Out of memory", false);
        return;
    }
    last_length.store(join.body.size(), std::memory_order_relaxed);
    send_response(connection, 200, join.body.c_str(), true);
}

REST_HANDLER(get_single_parameter) {
    (void)message;
    if (!rest_check_device(connection, dev, true, __func__)) {
        return;
    }
    param_t *param = param_list_find(dev->params, path_rest);
    if (param == NULL) {
        log_message(LOG_ERR, "%s: Parameter '%s' not supported", __func__, path_rest);
        send_response(connection, 404, NULL, false);
        return;
    }
    if (param->mode != PARAM_MODE_W && !is_loaded(param)) {
        log_message(LOG_ERR, "%s: Parameter value not loaded for '%s'", __func__, param->name);
        send_response(connection, 500, NULL, false);
        return;
    }
    char *body = param_to_json(param);
    if (body == NULL) {
        log_message(LOG_ERR, "%s: Could not convert parameter to JSON string", __func__);
        send_response(connection, 500, NULL, false);
        return;
    }
    send_response(connection, 200, body, true);
    free(body);
}

REST_HANDLER(set_multiple_parameters) {
    (void)path_rest;
    if (!rest_check_device(connection, dev, true, __func__)) {
        return;
    }
    if (message->body == NULL) {
        send_response(connection, 400, "No message body", false);
        return;
    }
    param_value_model_t **set_list = parse_set_parameters(message->body, message->body_length);
    if (set_list == NULL) {
        send_response(connection, 400,
                      "Could not parse message body. Expecting an array of {name, value} objects.",
                      false);
        return;
    }
    const int version = batch_push_version(message);
    char *problem = NULL;
    const int status = validate_parameter_set_list(set_list, dev->params, &problem);
    if (status != 0) {
        post_response(connection, NULL, 0, status, problem != NULL ? problem : "Out of memory");
        free(problem);
        set_list_free(set_list);
        return;
    }
    // A device without a write hook (Qrz) takes no parameter writes.
    const unsigned long unsure = bic_unsure_writes();
    const device_error_t err =
        dev->write_params != NULL ? dev->write_params(set_list, dev) : DEVICE_ERR_INVALID_ARG;
    uint8_t *bytes = NULL;
    size_t length = 0;
    applied_props_encode(dev->params, set_list, &bytes, &length, version);
    if (err != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Error writing to device", __func__);
        if (bic_unsure_writes() != unsure)
            log_message(LOG_WARNING,
                        "%s: Outcome of the write unknown: the controller may have carried it out",
                        __func__);
        if (err == DEVICE_ERR_PARAM) {
            const char *text = param_error_string(device_own_param_error());
            log_message(LOG_ERR, "%s: Got parameter error '%s'", __func__,
                        text != NULL ? text : "");
        }
        post_response(connection, bytes, length, 500, "Error writing to device");
    } else {
        log_message(LOG_INFO, "%s: Successfully saved parameters to device", __func__);
        post_response(connection, bytes, length, 200, "Parameters saved successfully");
    }
    free(bytes);
    set_list_free(set_list);
}
