/*
 * rest_parse.cpp - parsers of REST request bodies and header values (see
 * rest_parse.h). JSON goes through jansson; every result is a fresh heap
 * record owned by the caller.
 */
#include "rest_parse.h"

#include <jansson.h>
#include <kestutil.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

namespace {

// Highest address parse_register_number accepts. Larger numbers are still read to their end, but
// give REGISTER_TEXT_OUT_OF_RANGE.
const uint32_t kLastRegister = 65535; /* Modbus application protocol: 16-bit addresses */

// The value must be a JSON integer: 1.5 and "1" are both refused. Range is not looked at here, so
// 70000 passes. A missing key makes json_object_get return NULL, which the type checks answer with
// false.
bool is_register_item(json_t *element) {
    return json_is_object(element) && json_is_string(json_object_get(element, "register")) &&
           json_is_integer(json_object_get(element, "value"));
}

// Gives 0 to 15, or -1 for any other character. The caller compares the result with its base, so
// one function serves decimal and hex: 'e' gives 14, which ends "1e3" as malformed in base 10.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

}  // namespace

extern "C" param_value_model_t **parse_set_parameters(const char *body, size_t length) {
    return set_list_parse(body, length, __func__);
}

// Checks every element before allocating anything, so one bad item refuses the whole body. The
// result ends with a NULL entry and is released with register_list_free. Register texts are copied
// as sent and not parsed here.
extern "C" register_value_model_t **parse_set_registers(const char *body, size_t length) {
    json_t *root = json_load_items(body, length);
    if (root == NULL) {
        return NULL;
    }
    const size_t count = json_array_size(root);
    for (size_t i = 0; i < count; i++) {
        if (!is_register_item(json_array_get(root, i))) {
            json_decref(root);
            return NULL;
        }
    }
    // One zeroed slot more than the items: it ends the list, and it also lets register_list_free
    // stop at the right place when the list is only partly filled.
    register_value_model_t **list =
        static_cast<register_value_model_t **>(calloc(count + 1, sizeof(*list)));
    if (list == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate result", __func__);
        json_decref(root);
        return NULL;
    }
    for (size_t i = 0; i < count; i++) {
        json_t *element = json_array_get(root, i);
        list[i] = static_cast<register_value_model_t *>(calloc(1, sizeof(**list)));
        if (list[i] == NULL) {
            log_message(LOG_ERR, "%s: Could not allocate new register value model", __func__);
            register_list_free(list);
            json_decref(root);
            return NULL;
        }
        list[i]->value = -1;
        list[i]->reg = strdup(json_string_value(json_object_get(element, "register")));
        if (list[i]->reg == NULL) {
            json_log_unexpected(__func__, element);
            register_list_free(list);
            json_decref(root);
            return NULL;
        }
        list[i]->value = json_integer_value(json_object_get(element, "value"));
    }
    // Elements are borrowed from root, so this one call releases them all. The list holds its own
    // copies of the texts and stays valid.
    json_decref(root);
    return list;
}

extern "C" void register_list_free(register_value_model_t **list) {
    if (list == NULL) {
        return;
    }
    for (register_value_model_t **item = list; *item != NULL; item++) {
        free((*item)->reg);
        free(*item);
    }
    free(list);
}

// All three members must be strings; other members are ignored. Returns NULL for a refused body
// and for lack of memory alike, so the caller cannot tell these apart.
extern "C" service_note_t *parse_service_note(const char *body, size_t length) {
    if (body == NULL || length == 0) {
        return NULL;
    }
    json_error_t error;
    json_t *root = json_loadb(body, length, 0, &error);
    if (root == NULL) {
        return NULL;
    }
    // These are borrowed references and are not released one by one. On a root that is an array
    // json_object_get returns NULL, so looking up before the json_is_object check does no harm.
    json_t *user = json_object_get(root, "user");
    json_t *text = json_object_get(root, "text");
    json_t *timestamp = json_object_get(root, "timestamp");
    service_note_t *note = NULL;
    if (json_is_object(root) && json_is_string(user) && json_is_string(text) &&
        json_is_string(timestamp)) {
        note = static_cast<service_note_t *>(calloc(1, sizeof(*note)));
        if (note != NULL) {
            note->user = strdup(json_string_value(user));
            note->text = strdup(json_string_value(text));
            note->timestamp = strdup(json_string_value(timestamp));
            // A copy that failed leaves its member NULL, and the partly filled note is released as
            // a whole.
            if (note->user == NULL || note->text == NULL || note->timestamp == NULL) {
                ls_free_service_note(note);
                note = NULL;
            }
        }
    }
    json_decref(root);
    return note;
}

// Writes *out only when it returns REGISTER_TEXT_OK; on the other results the caller's value stays
// as it was. Spaces are refused anywhere in the text, and one sign is allowed, before a possible
// "0x".
extern "C" register_text_status_t parse_register_number(const char *text, uint32_t *out) {
    if (text == NULL) {
        return REGISTER_TEXT_MALFORMED;
    }
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+') {
        text++;
    }
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = hex ? text + 2 : text;
    const int base = hex ? 16 : 10;
    if (*digits == '\0') {
        return REGISTER_TEXT_MALFORMED;
    }
    uint32_t number = 0;
    bool too_large = false;
    for (const char *p = digits; *p != '\0'; p++) {
        const int digit = hex_digit(*p);
        if (digit < 0 || digit >= base) {
            return REGISTER_TEXT_MALFORMED;
        }
        // Once past the limit the number stops growing but the digits are still checked, so
        // "99999x" is malformed rather than out of range. The value before a step is at most
        // 65535, so the largest result is 65535 * 16 + 15 = 1048575, far from overflowing 32 bits.
        if (!too_large) {
            number = number * (uint32_t)base + (uint32_t)digit;
            too_large = number > kLastRegister;
        }
    }
    // "-0" passes as 0, while "-5" is a well-formed number outside the range.
    if (too_large || (negative && number != 0)) {
        return REGISTER_TEXT_OUT_OF_RANGE;
    }
    *out = number;
    return REGISTER_TEXT_OK;
}

// Returns the value of the first attribute called name as a heap text the caller frees, or NULL
// when there is none. Names match whole and case-sensitively. NULL also stands for a failed
// allocation.
extern "C" char *http_header_attribute(const char *header_value, const char *name) {
    if (header_value == NULL || name == NULL) {
        return NULL;
    }
    const size_t name_length = strlen(name);
    const char *p = header_value;
    while (*p != '\0') {
        while (is_separator(*p)) {
            p++;
        }
        const char *key = p;
        while (*p != '\0' && *p != '=' && !is_separator(*p)) {
            p++;
        }
        const bool matches =
            (size_t)(p - key) == name_length && strncmp(key, name, name_length) == 0;
        // No '=' directly after the name means no value: the scan goes on at the separator or ends
        // at the terminator. Spaces around '=' are therefore not accepted.
        if (*p != '=') {
            continue;  // an attribute without a value
        }
        p++;
        // The value: a quoted text with backslash escapes, or a bare token.
        char *value = static_cast<char *>(malloc(strlen(p) + 1));
        // The rest of the header is an upper bound for the value, since unescaping only shortens
        // it.
        if (value == NULL) {
            return NULL;
        }
        size_t n = 0;
        if (*p == '"') {
            p++;
            while (*p != '\0' && *p != '"') {
                // A backslash is dropped and the character after it copied as it is, so an escaped
                // quote does not end the value. A backslash at the very end is kept.
                if (*p == '\\' && p[1] != '\0') {
                    p++;
                }
                value[n++] = *p++;
            }
            if (*p == '"') {
                p++;
            }
        } else {
            // A bare value runs up to the next separator and may contain '='. In "a=b=2" the value
            // of a is "b=2", and b is not seen as an attribute.
            while (*p != '\0' && !is_separator(*p)) {
                value[n++] = *p++;
            }
        }
        value[n] = '\0';
        if (matches) {
            return value;
        }
        free(value);
    }
    return NULL;
}
