/*
 * rest_parse.h - parsers of REST request bodies and header values.
 *
 * Turns the bodies of POST "/parameters" (set lists), POST "/registers"
 * (register writes) and POST "/service-notes" (a service note) into their
 * records, reads register numbers from path and body texts, and picks one
 * attribute out of a header value such as
 * "X-Meta-Parameters: prop-push-version=2". Bodies are taken by exact
 * length and need not be zero-terminated. Called on REST connection
 * threads; nothing here keeps state.
 */
#ifndef KEST_REST_PARSE_H
#define KEST_REST_PARSE_H

#include <stddef.h>
#include <stdint.h>

#include "local_store.h"
#include "set_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One item of a POST "/registers" body. */
typedef struct {
    char *reg;     /* owned copy of the register text as sent */
    int64_t value; /* the JSON integer as sent (-1 before parsing); range checked by the handler */
} register_value_model_t;

/* A JSON array of at least one {"name": string, "value": boolean, number or
 * string} object, in body order; NULL for anything else. An integer outside
 * int32 becomes a float item, a real outside the float range an infinite
 * float item, so that validation refuses what cannot be written. */
param_value_model_t **parse_set_parameters(const char *body, size_t length);

/* A JSON array of at least one {"register": string, "value": integer}
 * object; NULL for anything else. Freed with register_list_free. */
register_value_model_t **parse_set_registers(const char *body, size_t length);
void register_list_free(register_value_model_t **list);

/* A JSON object with string members "user", "text" and "timestamp"; NULL for
 * anything else. Freed with ls_free_service_note. */
service_note_t *parse_service_note(const char *body, size_t length);

/* Register numbers: an optional sign, then whole decimal digits ("017" is
 * seventeen) or "0x"/"0X" and hex digits; nothing else, no blanks. A
 * negative number other than zero is well formed but out of range. */
typedef enum {
    REGISTER_TEXT_OK = 0,
    REGISTER_TEXT_MALFORMED = 1,
    REGISTER_TEXT_OUT_OF_RANGE = 2 /* well formed, below 0 or above 65535 */
} register_text_status_t;

register_text_status_t parse_register_number(const char *text, uint32_t *out);

/* The value of attribute name in a header value whose attributes are
 * separated by blanks, commas or semicolons, each "name=value" with the value
 * optionally in double quotes (backslash escapes the next character). A
 * fresh text (caller frees), or NULL when the attribute is absent. */
char *http_header_attribute(const char *header_value, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KEST_REST_PARSE_H */
