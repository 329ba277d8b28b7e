/*
 * sorvel.h - public interface of libsorvel: the oxygen-sensor record and its
 * two JSON encodings.
 *
 * jsonify gives the set list that POST "/parameters" of the parameter server
 * takes (an array of {"name", "value"} objects); jsonify_appd gives the same
 * values as one-member objects under the bare keys. Both return a fresh
 * compact text that the caller releases with free(), or NULL after logging
 * "error making struct into json" at priority 3 (a value JSON cannot carry,
 * such as NaN or an infinity, or no memory). Callable from any thread.
 */
#ifndef SORVEL_H
#define SORVEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One reading of the flue-gas oxygen sensor: eight 4-byte fields. */
typedef struct oxygen_sensor_record {
    float corrected_o2_concentration;
    float uncorrected_o2_concentration;
    float resistance_alternating_current;
    int32_t sensor_status;
    int32_t sensor_fault;
    int32_t heater_fault;
    int32_t communication_error;
    int32_t calibration_warning;
} oxygen_sensor_record;

/* [{"name":"sorvel-corrected-o2-concentration","value":...},...] */
char *jsonify(const oxygen_sensor_record *record);

/* [{"corrected-o2-concentration":...},...] */
char *jsonify_appd(const oxygen_sensor_record *record);

#ifdef __cplusplus
}
#endif

#endif /* SORVEL_H */
