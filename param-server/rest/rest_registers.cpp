/*
 * rest_registers.cpp - GET "/registers" (the whole register cache, or the
 * registers named in the body), GET "/registers/<number>" and POST
 * "/registers" (raw register writes at priority 1).
 *
 * Reads come from the link's register cache and cause no bus traffic;
 * writes wait in the link's queue until the controller has taken them.
 * Register texts are whole decimal numbers or "0x" hex numbers; a leading 0
 * is decimal.
 */
#include <jansson.h>
#include <kestutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "bic.h"
#include "param.h"
#include "rest_parse.h"
#include "rest_private.h"

namespace {

// Answer for an item whose value is -1, given before its register text is looked at.
const char kFormatMessage[] =
    "Register formatting is invalid. Please input a register number using valid decimal or hex "
    "notation.";
const char kPositiveFormatMessage[] =
    "Register formatting is invalid. Please input a positive register number using valid decimal "
    "or hex notation.";
// Used both for numbers above 65535 and for register 0, which parses well but is refused for
// writing.
const char kBoundsMessage[] =
    "Unable to parse register, please ensure you are using a positive numeric integer value "
    "between the defined register bounds provided for your board.";
const char kValueRangeMessage[] =
    "Register value is out of range. Please input a value between 0 and 65535.";

// A format with one %s, filled by set_registers with the text of the first register left
// unwritten.
const char kStoppingMessage[] = "Server stopping: register %s and those after it were not written.";

const int kLastValue = 65535; /* Modbus application protocol: 16-bit registers */

// List being built by collect_register. capacity counts items only: the block has one more slot,
// which keeps items NULL-terminated after each append. items stays NULL until the first register
// arrives.
struct cache_walk {
    char **items;
    size_t count;
    size_t capacity;
};

// A register the controller never gave is listed with value null.
int collect_register(uint32_t address, uint16_t value, int known, void *arg) {
    cache_walk *walk = static_cast<cache_walk *>(arg);
    // Room doubles from 64: the 65th register moves the list to 128 items, allocated as 129
    // pointers.
    if (walk->count == walk->capacity) {
        const size_t capacity = walk->capacity == 0 ? 64 : walk->capacity * 2;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated. walk->items must keep pointing to it so that send_whole_cache can free it.
        char **grown = static_cast<char **>(realloc(walk->items, (capacity + 1) * sizeof(char *)));
        if (grown == NULL) {
            return 1;
        }
        walk->items = grown;
        walk->capacity = capacity;
    }
    char name[16];
    snprintf(name, sizeof(name), "%u", (unsigned)address);
    char *item = register_to_json(name, known ? &value : NULL);
    if (item == NULL) {
        return 1;
    }
    walk->items[walk->count++] = item;
    // Ending the list after each item keeps it valid for text_list_join and text_list_free
    // wherever the walk stops.
    walk->items[walk->count] = NULL;
    return 0;
}

void send_whole_cache(http_connection_t *connection, device_t *dev) {
    cache_walk walk = {NULL, 0, 0};
    const bic_error_t err = bic_cache_foreach(dev->bic, collect_register, &walk);
    // A walk that met no register leaves items NULL; an empty list takes its place, so the answer
    // is "[]" and not an error.
    char **items = walk.items != NULL ? walk.items : text_list_new(0);
    // Items gathered before a failed walk are not sent: an error from the cache drops the partial
    // list and answers 400.
    char *body = err == BIC_OK && items != NULL ? text_list_join(items) : NULL;
    text_list_free(items);
    if (body == NULL) {
        send_response(connection, 400, "Unable to parse JSON obj registers_array", true);
        return;
    }
    send_response(connection, 200, body, true);
    free(body);
}

// Only a lower-case "0x" text is shown in decimal; "0X10" keeps its text.
bool starts_with_0x(const char *text) { return text[0] == '0' && text[1] == 'x'; }

// One entry of a GET "/registers" body answer; NULL on failure with
// *status set to the answer's status.
char *named_register_json(device_t *dev, const char *text, bool body_has_hex, int *status) {
    uint32_t address = 0;
    const register_text_status_t parsed = parse_register_number(text, &address);
    if (parsed == REGISTER_TEXT_MALFORMED) {
        log_message(LOG_ERR, "%s: Invalid register number '%s'", "get_registers", text);
        *status = 400;
        return NULL;
    }
    uint16_t value = 0;
    // A number out of range is not looked up; it is treated like a register that is not loaded and
    // so listed with value null. Only a malformed text makes the request fail with 400.
    const bic_error_t err = parsed == REGISTER_TEXT_OK
                                ? bic_read_register(dev->bic, address, &value)
                                : BIC_ERR_NOT_LOADED;
    if (err != BIC_OK && err != BIC_ERR_NOT_LOADED) {
        *status = 500;
        return NULL;
    }
    char name[16];
    const char *shown = text;
    // The name shown depends on the outcome. A register that was read is shown in decimal when
    // asked for in hex: "0x10" becomes "16". One that is not loaded is shown in hex if "0x" occurs
    // anywhere in the body, so "16" becomes "0x10". Otherwise, and for numbers out of range, the
    // text is shown as sent.
    if (err == BIC_OK && starts_with_0x(text)) {
        snprintf(name, sizeof(name), "%u", (unsigned)address);
        shown = name;
    } else if (err != BIC_OK && body_has_hex && parsed == REGISTER_TEXT_OK) {
        snprintf(name, sizeof(name), "0x%x", (unsigned)address);
        shown = name;
    }
    // A register the controller never gave has no value to show.
    const bool known = err == BIC_OK && bic_registers_known(dev->bic, address, 1);
    // shown may point to the local name or into the request's JSON, so the item has to be built
    // before either goes away.
    char *item = register_to_json(shown, known ? &value : NULL);
    if (item == NULL) {
        *status = 500;
    }
    return item;
}

// Answers with one entry for each text, in the order of the request. Any failing entry fails the
// whole answer; no partial list is sent.
void send_named_registers(http_connection_t *connection, const http_message_t *message,
                          device_t *dev) {
    json_error_t error;
    json_t *root = json_loadb(message->body, message->body_length, 0, &error);
    if (root == NULL) {
        fprintf(stderr, "JSON parsing error: %s\n", error.text);
        send_response(connection, 400, NULL, false);
        return;
    }
    if (!json_is_array(root)) {
        fprintf(stderr, "JSON is not an array.\n");
        json_decref(root);
        send_response(connection, 400, NULL, false);
        return;
    }
    const size_t count = json_array_size(root);
    // All elements are checked before the first register is read, so ["16", 5] answers 400 without
    // touching the cache.
    for (size_t i = 0; i < count; i++) {
        if (!json_is_string(json_array_get(root, i))) {
            fprintf(stderr, "Element at index %zu is not a string.\n", i);
            json_decref(root);
            send_response(connection, 400, NULL, false);
            return;
        }
    }
    char **items = text_list_new(count);
    if (items == NULL) {
        fprintf(stderr, "Memory allocation error.\n");
        json_decref(root);
        send_response(connection, 500, NULL, false);
        return;
    }
    // Searched in the raw body by length, not as a C string. One hex text thus affects how the
    // other entries of the same request are shown.
    const bool body_has_hex = memmem(message->body, message->body_length, "0x", 2) != NULL;
    int status = 200;
    // A failing entry sets status and leaves NULL in its slot, which ends both the loop and the
    // list.
    for (size_t i = 0; i < count && status == 200; i++) {
        items[i] = named_register_json(dev, json_string_value(json_array_get(root, i)),
                                       body_has_hex, &status);
    }
    json_decref(root);
    char *body = status == 200 ? text_list_join(items) : NULL;
    text_list_free(items);
    if (body == NULL) {
        // A status still at 200 means the entries were fine and only joining them failed, which is
        // answered with 500.
        send_response(connection, status == 200 ? 500 : status, NULL, false);
        return;
    }
    send_response(connection, 200, body, true);
    free(body);
}

// Writes one item; gives the item's outcome as status and message.
int write_register_item(device_t *dev, const register_value_model_t *item, const char **message) {
    if (item->value == -1) {
        *message = kFormatMessage;
        return 500;
    }
    uint32_t address = 0;
    const register_text_status_t parsed = parse_register_number(item->reg, &address);
    if (parsed == REGISTER_TEXT_MALFORMED) {
        *message = kPositiveFormatMessage;
        return 400;
    }
    // Modbus addresses are 16 bits wide: a larger number would reach
    // register number mod 65536.
    if (parsed == REGISTER_TEXT_OUT_OF_RANGE || address < 1) {
        *message = kBoundsMessage;
        return 500;
    }
    // Checked before the cast to uint16_t, which would otherwise cut 70000 down to 4464 and write
    // that.
    if (item->value < 0 || item->value > kLastValue) {
        *message = kValueRangeMessage;
        return 400;
    }
    // Taken before the write: if the count has changed after a failure, the log says that the
    // controller may have acted on the write although it is answered as failed.
    const unsigned long unsure = bic_unsure_writes();
    if (bic_write_register_normal(dev->bic, address, (uint16_t)item->value) != BIC_OK) {
        if (bic_unsure_writes() != unsure)
            log_message(LOG_WARNING,
                        "%s: Outcome of the write to register %s unknown: the controller may have "
                        "carried it out",
                        "set_registers", item->reg);
        *message = "Attempted to access an invalid register.";
        return 500;
    }
    char decimal[16];
    // Only the log uses this text: "0x10" is logged as 16, other spellings as they were sent.
    snprintf(decimal, sizeof(decimal), "%u", (unsigned)address);
    log_message(LOG_INFO, "%s: Successfully updated register %s with value %d", "set_registers",
                starts_with_0x(item->reg) ? decimal : item->reg, (int)item->value);
    *message = "Register updated successfully.";
    return 200;
}

}  // namespace

REST_HANDLER(get_registers) {
    (void)path_rest;
    if (!rest_check_device(connection, dev, false, __func__)) {
        return;
    }
    // The presence of a body selects the form of the request. An empty array is still a body and
    // gives an empty list, not the whole cache.
    if (message->body == NULL) {
        send_whole_cache(connection, dev);
    } else {
        send_named_registers(connection, message, dev);
    }
}

REST_HANDLER(get_single_register) {
    (void)message;
    if (!rest_check_device(connection, dev, false, __func__)) {
        return;
    }
    uint32_t address = 0;
    const register_text_status_t parsed = parse_register_number(path_rest, &address);
    if (parsed == REGISTER_TEXT_MALFORMED) {
        send_response(connection, 400, kPositiveFormatMessage, false);
        return;
    }
    uint16_t value = 0;
    const bic_error_t err = parsed == REGISTER_TEXT_OK
                                ? bic_read_register(dev->bic, address, &value)
                                : BIC_ERR_NOT_LOADED;
    // A number out of range, a failed read and a register whose value is not known all get the
    // same 400. The known check matters because a successful read alone does not show that the
    // controller gave the value.
    if (err != BIC_OK || !bic_registers_known(dev->bic, address, 1)) {
        send_response(connection, 400, "Unable to retrieve register value.", false);
        return;
    }
    // The register is named exactly as in the path, so "0x10" stays "0x10" here, unlike in the
    // list answer. rest_send_body frees the body and turns NULL into a 500.
    char *body = register_to_json(path_rest, &value);
    rest_send_body(connection, body, __func__, NULL);
}

REST_HANDLER(set_registers) {
    (void)path_rest;
    if (!rest_check_write(connection, message, dev, false, __func__)) {
        return;
    }
    register_value_model_t **items = parse_set_registers(message->body, message->body_length);
    if (items == NULL) {
        send_response(connection, 400,
                      "Could not parse message body. Expecting an array of {register, value} "
                      "objects.",
                      false);
        return;
    }
    // Items are written in order; the first failure stops the rest and is
    // what the answer reports. Once the process is stopping no further item
    // is submitted, and the answer names the first one left unwritten.
    int status = 200;
    const char *outcome = "";
    char *stopped = NULL;
    // Nothing is undone on failure: if the second of three items fails, the first stays written
    // and the third is not tried.
    for (register_value_model_t **item = items; *item != NULL && status == 200; item++) {
        // Asked before each item, the first included, so a stop takes effect between two writes
        // and does not break off one already submitted.
        if (http_stop_requested(message)) {
            stopped = sprintf_alloc(kStoppingMessage, (*item)->reg);
            outcome = stopped != NULL ? stopped : "Server stopping: registers not written.";
            status = 500;
            break;
        }
        status = write_register_item(dev, *item, &outcome);
    }
    post_response(connection, NULL, 0, status, outcome);
    // outcome may point into this text, so it is freed only after the answer has been posted. It
    // is NULL when no stop occurred, which free accepts.
    free(stopped);
    register_list_free(items);
}
