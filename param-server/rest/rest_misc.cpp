/*
 * rest_misc.cpp - GET "/device" (family and model), GET "/version" (the
 * program version and build commit) and the service notes: GET and POST
 * "/service-notes", kept in the local store.
 */
#include <jansson.h>
#include <kestutil.h>
#include <stdlib.h>
#include <syslog.h>

#include "local_store.h"
#include "rest_parse.h"
#include "rest_private.h"

#ifndef KEST_GIT_COMMIT
#define KEST_GIT_COMMIT "unknown"
#endif

namespace {

const char kVersionBody[] = "{\"version\":\"2.127\",\"git_commit\":\"" KEST_GIT_COMMIT "\"}";

}  // namespace

REST_HANDLER(get_device_info) {
    (void)message;
    (void)path_rest;
    if (!rest_check_device(connection, dev, false, __func__)) {
        return;
    }
    // A family without a model text (Qrz) reports an empty model name.
    json_t *object = json_pack("{s:s, s:s}", "device_family",
                               dev->device_family != NULL ? dev->device_family : "", "model_name",
                               device_model_name(dev));
    char *body = object != NULL ? json_dumps(object, JSON_COMPACT | JSON_PRESERVE_ORDER) : NULL;
    json_decref(object);
    rest_send_body(connection, body, __func__, "Could not generate response string");
}

REST_HANDLER(get_version) {
    (void)message;
    (void)path_rest;
    (void)dev;
    send_response(connection, 200, kVersionBody, false);
}

REST_HANDLER(get_all_service_notes) {
    (void)message;
    (void)path_rest;
    if (!rest_check_device(connection, dev, false, __func__)) {
        return;
    }
    // Notes may hold megabytes of text: the store writes the answer from
    // its rows into one buffer, which goes to the connection uncopied.
    char *body = NULL;
    size_t length = 0;
    const ls_error_t err = ls_get_service_notes_json(dev->ls, &body, &length);
    if (err != LS_OK) {
        log_message(LOG_ERR, "%s: Could not fetch service notes, local store error %d", __func__,
                    (int)err);
        send_response(connection, 500, NULL, false);
        return;
    }
    send_response_owned(connection, 200, body, length, true);
}

REST_HANDLER(save_service_note) {
    (void)path_rest;
    if (!rest_check_write(connection, message, dev, false, __func__)) {
        return;
    }
    service_note_t *note = parse_service_note(message->body, message->body_length);
    if (note == NULL) {
        send_response(
            connection, 400,
            "Could not parse message body. Expecting object "
            "{\"user\":\"username\",\"text\":\"note content\",:\"timestamp\":\"timestamp\"}",
            false);
        return;
    }
    const ls_error_t err = ls_save_service_note(dev->ls, note);
    if (err != LS_OK) {
        log_message(LOG_ERR, "%s: Could not save service note, local store error %d", __func__,
                    (int)err);
        ls_free_service_note(note);
        send_response(connection, 500, NULL, false);
        return;
    }
    // The note as stored: the store normalises the time stamp, so the row
    // is read back. Should that fail, the note is stored all the same and
    // is answered as sent, with its id.
    service_note_t *stored = NULL;
    if (ls_get_service_note(dev->ls, note->id, &stored) != LS_OK) {
        log_message(LOG_ERR, "%s: Could not read back service note %lld", __func__,
                    (long long)note->id);
    }
    char *body = service_note_to_json(stored != NULL ? stored : note);
    ls_free_service_note(stored);
    ls_free_service_note(note);
    send_response(connection, 200, body, body != NULL);
    free(body);
}
