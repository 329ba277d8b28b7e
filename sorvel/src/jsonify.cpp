/*
 * jsonify.cpp - the two JSON encodings of oxygen_sensor_record, the whole of
 * libsorvel's interface (also linked into the bridge program).
 *
 * Each encoder packs the eight fields into a fresh array with one jansson pack
 * format, dumps it compact with members in insertion order and releases the
 * tree before returning the text. jansson refuses NaN and the infinities as
 * reals, so such a record gives NULL.
 */
#include <jansson.h>
#include <kestutil.h>
#include <syslog.h>

#include "record_fields.h"

namespace {

using sorvel::FieldKind;
using sorvel::kFields;

// The pack formats below take the three reals first, then the five integers.
constexpr bool fields_match_formats() {
    for (size_t i = 0; i < sorvel::kFieldCount; ++i)
        if ((kFields[i].kind == FieldKind::kReal) != (i < 3)) return false;
    return true;
}
static_assert(fields_match_formats(), "field kinds must follow the pack formats");

char *dump_and_release(json_t *array) {
    char *text = array != nullptr ? json_dumps(array, JSON_COMPACT | JSON_PRESERVE_ORDER) : nullptr;
    json_decref(array);
    if (text == nullptr) log_message(LOG_ERR, "error making struct into json");
    return text;
}

}  // namespace

extern "C" char *jsonify(const oxygen_sensor_record *record) {
    using sorvel::field_integer;
    using sorvel::field_real;
    // clang-format off
    json_t *array = json_pack(
        "[{sssf},{sssf},{sssf},{sssi},{sssi},{sssi},{sssi},{sssi}]",
        "name", kFields[0].name, "value", field_real(record, 0),
        "name", kFields[1].name, "value", field_real(record, 1),
        "name", kFields[2].name, "value", field_real(record, 2),
        "name", kFields[3].name, "value", field_integer(record, 3),
        "name", kFields[4].name, "value", field_integer(record, 4),
        "name", kFields[5].name, "value", field_integer(record, 5),
        "name", kFields[6].name, "value", field_integer(record, 6),
        "name", kFields[7].name, "value", field_integer(record, 7));
    // clang-format on
    return dump_and_release(array);
}

extern "C" char *jsonify_appd(const oxygen_sensor_record *record) {
    using sorvel::field_integer;
    using sorvel::field_real;
    // clang-format off
    json_t *array = json_pack("[{sf},{sf},{sf},{si},{si},{si},{si},{si}]",
                              kFields[0].bare_key, field_real(record, 0),
                              kFields[1].bare_key, field_real(record, 1),
                              kFields[2].bare_key, field_real(record, 2),
                              kFields[3].bare_key, field_integer(record, 3),
                              kFields[4].bare_key, field_integer(record, 4),
                              kFields[5].bare_key, field_integer(record, 5),
                              kFields[6].bare_key, field_integer(record, 6),
                              kFields[7].bare_key, field_integer(record, 7));
    // clang-format on
    return dump_and_release(array);
}
