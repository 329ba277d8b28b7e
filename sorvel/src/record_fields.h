/*
 * record_fields.h - the fields of oxygen_sensor_record as one table: where
 * each field lies, whether it is a float or an integer, its key in jsonify,
 * its key in jsonify_appd and the value the bridge program posts. Read by
 * both encoders (jsonify.cpp) and by the program (post.cpp); nothing here is
 * exported from libsorvel.
 */
#ifndef SORVEL_RECORD_FIELDS_H
#define SORVEL_RECORD_FIELDS_H

#pragma GCC visibility push(default)
#include "sorvel.h"
#pragma GCC visibility pop

#include <stddef.h>
#include <stdint.h>

namespace sorvel {

enum class FieldKind { kReal, kInteger };

struct Field {
    size_t offset;         // within oxygen_sensor_record
    FieldKind kind;        // float or int32_t
    const char *name;      // "name" member in jsonify
    const char *bare_key;  // the member's key in jsonify_appd
    double posted;         // what the bridge program fills in
};

constexpr size_t kFieldCount = 8;

// In field order, the order of both JSON arrays.
inline constexpr Field kFields[kFieldCount] = {
    {offsetof(oxygen_sensor_record, corrected_o2_concentration), FieldKind::kReal,
     "sorvel-corrected-o2-concentration", "corrected-o2-concentration", 5.12},
    {offsetof(oxygen_sensor_record, uncorrected_o2_concentration), FieldKind::kReal,
     "sorvel-uncorrected-o2-concentration", "uncorrected-o2-concentration", 5.12},
    {offsetof(oxygen_sensor_record, resistance_alternating_current), FieldKind::kReal,
     "sorvel-resistance-alternating-current", "resistance-alternating-current", 5.12},
    {offsetof(oxygen_sensor_record, sensor_status), FieldKind::kInteger, "sorvel-sensor-status",
     "sensor-status", 1},
    {offsetof(oxygen_sensor_record, sensor_fault), FieldKind::kInteger, "sorvel-sensor-fault",
     "sensor-fault", 1},
    {offsetof(oxygen_sensor_record, heater_fault), FieldKind::kInteger, "sorvel-heater-fault",
     "heater-fault", 1},
    {offsetof(oxygen_sensor_record, communication_error), FieldKind::kInteger,
     "sorvel-communication-error", "communication-error", 1},
    {offsetof(oxygen_sensor_record, calibration_warning), FieldKind::kInteger,
     "sorvel-calibration-warning", "calibration-warning", 1},
};

static_assert(sizeof(oxygen_sensor_record) == kFieldCount * 4, "eight 4-byte fields");
static_assert(sizeof(float) == 4, "the three readings are single precision");

// The float field i, widened to double as JSON carries it.
inline double field_real(const oxygen_sensor_record *record, size_t i) {
    const char *base = reinterpret_cast<const char *>(record);
    return static_cast<double>(*reinterpret_cast<const float *>(base + kFields[i].offset));
}

inline int field_integer(const oxygen_sensor_record *record, size_t i) {
    const char *base = reinterpret_cast<const char *>(record);
    return static_cast<int>(*reinterpret_cast<const int32_t *>(base + kFields[i].offset));
}

}  // namespace sorvel

#endif /* SORVEL_RECORD_FIELDS_H */
