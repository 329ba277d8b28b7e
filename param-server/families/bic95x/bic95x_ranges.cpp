/*
 * bic95x_ranges.cpp - the constant tables of the 95x device record: the
 * fast and slow register ranges, the two history ranges and the snapshot
 * names of both model groups (see bic95x.h).
 */
#include "bic95x.h"

extern "C" {

const address_range_t bic95x_fast_ranges[BIC95X_FAST_RANGE_COUNT] = {
    {128, 252, 0},   {752, 759, 0},   {1024, 1148, 0}, {1149, 1273, 0},
    {1311, 1429, 0}, {1432, 1465, 0}, {2176, 2208, 0}, {2333, 2457, 0},
};

/* Rows 6 and 7 hold the commissioning registers, 27 and 28 the key. */
const address_range_t bic95x_slow_ranges[BIC95X_SLOW_RANGE_COUNT] = {
    {0, 124, 0},     {253, 377, 0},     {769, 805, 0},     {1274, 1278, 0},   {2209, 2332, 0},
    {2560, 2582, 0}, {2817, 2845, 0},   {3146, 3175, 0},   {3402, 3482, 0},   {3684, 3764, 0},
    {3177, 3203, 0}, {4352, 4367, 0},   {4429, 4449, 0},   {5120, 5244, 0},   {5245, 5369, 0},
    {5370, 5494, 0}, {5495, 5619, 0},   {5632, 5756, 0},   {6576, 6581, 0},   {7374, 7383, 0},
    {7448, 7572, 0}, {7573, 7591, 0},   {7592, 7716, 0},   {7784, 7908, 0},   {7960, 8084, 0},
    {8085, 8102, 0}, {28672, 28751, 0}, {28752, 28786, 0}, {28876, 28995, 0}, {29000, 29010, 0},
    {2373, 2376, 0},
};

const address_range_t bic95x_lockout_code_history_range = {3146, 3165, 0};
const address_range_t bic95x_lockout_date_history_range = {3684, 3764, 0};

const char *const bic95x_tarnel_snapshot_params[BIC95X_TARNEL_SNAPSHOT_COUNT] = {
    "outdoor-temperature",
    "system-supply-temperature",
    "active-setpoint",
    "inlet-temperature",
    "delta-temperature",
    "outlet-temperature",
    "hw-boiler-setpoint",
    "flue-temperature",
    "premix-temperature-1",
    "actual-setpoint",
    "bms-input-voltage",
    "system-pump-input-voltage",
    "boiler-pump-output-voltage",
    "flame-current-1",
    "flame-current-2",
    "modulation-master",
    "fan-speed-1",
    "fan-target-speed-1",
    "gas-pressure-switch",
    "gas-pressure-switch-2",
    "flow-switch",
    "air-pressure-switch",
    "blocked-drain-switch",
    "flue-damper-proving-switch",
    "gas-valve-1",
    "gas-valve-2",
    "hw-temperature",
    "system-pump-status",
    "boiler-pump-status",
    "hw-pump-status",
    "hw-recirc-pump-status",
    "hours-power-below-50",
    "hours-power-over-50",
    "ignition-attempt-count",
    "ignition-attempt-count-total",
    "ignition-success-count",
    "ignition-success-count-total",
    "event-count",
    "appliance-flow-rate",
    "fan-tolerance-check",
    "air-damper-check",
    "gas-damper-check",
};

const char *const bic95x_sorrelle_ulmar_snapshot_params[BIC95X_SORRELLE_ULMAR_SNAPSHOT_COUNT] = {
    "system-supply-temperature",
    "active-setpoint",
    "inlet-temperature",
    "delta-temperature",
    "outlet-temperature",
    "flue-temperature",
    "premix-temperature-1",
    "actual-setpoint",
    "bms-input-voltage",
    "boiler-pump-output-voltage",
    "flame-current-1",
    "flame-current-2",
    "modulation-master",
    "fan-speed-1",
    "fan-target-speed-1",
    "gas-pressure-switch",
    "gas-pressure-switch-2",
    "flow-switch",
    "air-pressure-switch",
    "blocked-drain-switch",
    "flue-damper-proving-switch",
    "gas-valve-1",
    "gas-valve-2",
    "boiler-pump-status",
    "hw-recirc-pump-status",
    "hours-power-below-50",
    "hours-power-over-50",
    "ignition-attempt-count",
    "ignition-attempt-count-total",
    "ignition-success-count",
    "ignition-success-count-total",
    "appliance-flow-rate",
    "building-recirculation",
    "cascade-isolation-valve",
    "internal-circulation-pump",
    "fan-tolerance-check",
    "air-damper-check",
    "gas-damper-check",
};

}  // extern "C"
