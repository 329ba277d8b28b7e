/*
 * bic95x_ranges.cpp - the constant tables of the 95x device record: the
 * two history ranges and the snapshot names of both model groups (see
 * bic95x.h). The fast and slow ranges and the commands are generated from
 * data/bic95x_tables.tsv into bic95x_tables_gen.cpp.
 */
#include "bic95x.h"

extern "C" {

// The braced extern "C" block does not give a const object external linkage by itself. These
// tables get it from their extern declarations in bic95x.h, so that include has to stay or other
// sources fail to link.
const address_range_t bic95x_lockout_code_history_range = {3146, 3165, 0};
const address_range_t bic95x_lockout_date_history_range = {3684, 3764, 0};

// The header's count of 42 sizes the array. A name too many stops the build, but a name too few
// compiles and leaves a NULL at the end, so the count and the list must change together.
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

// This list is kept separate from the Tarnel one, so a name common to both must be edited in both.
// Against that list it drops seven names: outdoor-temperature, hw-boiler-setpoint,
// system-pump-input-voltage, hw-temperature, system-pump-status, hw-pump-status and event-count.
// It adds building-recirculation, cascade-isolation-valve and internal-circulation-pump, so 42 - 7
// + 3 gives the 38 of the header.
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
