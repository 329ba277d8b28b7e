/*
 * bic939_errors.cpp - the lockout and block texts of the BIC 939 family.
 *
 * The lockout sets are built by steps: the base set, then per set a list
 * of codes removed and entries added or replaced (a replaced entry takes
 * the new texts, so it loses its description). Each builder returns the OR
 * of the statuses of its device_set_error_message calls.
 */
#include <stddef.h>

#include "bic939.h"

namespace {

struct Entry {
    int code;
    const char *message;
    const char *description;
};

struct Step {
    bool remove;
    Entry entry;
};

constexpr const char *adc_failure = "Failure ADC Controller";
constexpr const char *gas_valve_text = "The main control board did not detect the gas valve.";
constexpr const char *flame_sense_text =
    "The flame detector circuit is seeing a flame signal while no flame is present.";
constexpr const char *flue_sensor_text = "The control reads the flue sensor as open or shorted.";

const Entry base_set[] = {
    {254, "Fault reset", NULL},
    {247, "Flue temp high",
     "The stack temperature has exceeded the set parameters for the boiler."},
    {246, "Manual Reset High Limit / sensor", NULL},
    {245, "Gas valve/relay failure 1", gas_valve_text},
    {244, "Gas valve/relay failure 2", gas_valve_text},
    {243, "Transition gas valve/relay failure", gas_valve_text},
    {241, "Flame sense out of sequence 2", flame_sense_text},
    {239, "Flame sense out of sequence 1", flame_sense_text},
    {240, "Outlet MRHL",
     "The outlet water temperature has exceeded the setting of the manual reset high limit."},
    {238, "Air pressure switch or hex temp switch",
     "Either the air pressure switch contacts are open, or the O-temp heat exchanger switch has "
     "opened."},
    {236, "Flue Damper Switch Open", NULL},
    {233, "Flame fail ignition",
     "The unit has failed to prove main burner ignition after four attempts."},
    {232, "Flame fail running", "The flame run failed."},
    {231, "Fan speed high", NULL},
    {230, "Fan speed low", NULL},
    {229, "Transition Flame Failure Ignition", NULL},
    {228, "Transition Flame Failure Running", NULL},
    {227, "Transition Flame Failure Transition", NULL},
    {207, "Write EEPROM Error", NULL},
    {206, "EEPROM Error during programming", NULL},
    {205, "Parameter programming complete", NULL},
    {204, "CRC parameter error", NULL},
    {201, "IO Expander Out Error", NULL},
    {193, "Outlet Sensor Open A", NULL},
    {192, "Outlet Sensor Short A", NULL},
    {180, "Inlet sensor fault (open circuit)",
     "Either the inlet or outlet water temperature sensor has been disconnected."},
    {179, "Inlet sensor fault (short circuit)",
     "Either the inlet or outlet water temperature sensor has been shorted."},
    {178, "Flue sensor open A", flue_sensor_text},
    {177, "Flue sensor short A", flue_sensor_text},
    {170, "Flow switch/lwco",
     "Either the optional flow switch or the optional low water cutoff is not working."},
    {169, "Gas pressure switch",
     "Either the optional manual reset low gas pressure switch or the optional manual reset high "
     "gas pressure switch tripped."},
    {167, "Blocked drain switch",
     "The blocked drain switch has detected excessive condensate build-up inside the unit."},
    {166, "Outlet ARHL",
     "The outlet water temperature has exceeded the setting of the automatic reset high limit."},
    {163, "Wrong Personality Plug", NULL},
    {150, "Air damper not closed", NULL},
    {149, "Air damper not open", NULL},
    {146, "Air metering valve timing error", NULL},
    {134, "Louver proving switch open", "An optional remote proving switch is not working."},
    {49, "Outlet sensor fault", "The control reads the outlet sensor as open or shorted."},
    {48, "Flue sensor fault", flue_sensor_text},
    {50, adc_failure, NULL},
    {39, adc_failure, NULL},
    {38, adc_failure, NULL},
    {37, adc_failure, NULL},
    {36, adc_failure, NULL},
    {35, adc_failure, NULL},
    {34, adc_failure, NULL},
    {33, adc_failure, NULL},
    {32, adc_failure, NULL},
    {30, adc_failure, NULL},
    {29, adc_failure, NULL},
    {28, adc_failure, NULL},
    {20, adc_failure, NULL},
    {19, adc_failure, NULL},
    {18, adc_failure, NULL},
    {16, adc_failure, NULL},
    {15, adc_failure, NULL},
    {13, adc_failure, NULL},
    {12, adc_failure, NULL},
    {11, adc_failure, NULL},
    {5, adc_failure, NULL},
    {0, "No Lockout", NULL},
};

Step drop(int code) { return {true, {code, NULL, NULL}}; }
Step put(int code, const char *message) { return {false, {code, message, NULL}}; }

const Step tarnel_df_steps[] = {
    drop(243),
    drop(227),
    put(238, "APS Open 1"),
    put(237, "APS Closed 1"),
    put(236, "APS Open 2"),
    put(235, "APS Closed 2"),
    put(231, "Fan speed high 1"),
    put(230, "Fan speed low 1"),
    put(228, "Burner Supply Temperature Differential"),
    put(164, "---"),
    put(150, "Fan Speed High 2"),
    put(149, "Fan Speed Low 2"),
    put(146, "Blower Proving Switch Open 1"),
    put(145, "Blower Proving Switch Open 2"),
    put(140, "Blower Proving Switch Closed 1"),
    put(139, "Blower Proving Switch Closed 2"),
    put(135, "Louver Proving Switch Closed"),
    put(130, "Burner Supply Temperature High 1"),
    put(129, "Burner Supply Temperature High 2"),
    put(47, "---"),
    put(46, "Premix Sensor 1 Fault"),
    put(45, "Premix Sensor 2 Fault"),
    put(31, adc_failure),
    put(27, adc_failure),
    put(26, adc_failure),
    put(25, adc_failure),
    put(17, adc_failure),
    put(14, adc_failure),
    put(10, adc_failure),
    put(9, adc_failure),
    put(8, adc_failure),
    put(7, adc_failure),
};

const Step ebbrin_steps[] = {
    put(146, "Blower Proving Switch Open 1/Proof Of Closure Switch Open"),
    put(140, "Blower Proving Switch Closed 1/Proof Of Closure Switch Closed"),
};

const Step tarnel_sf_steps[] = {
    put(141, "Proof-of-closure valve not open"),
    put(140, "Proof-of-closure valve not closed"),
    put(139, "Air damper switch not open"),
    put(138, "Air damper switch not closed"),
    put(137, "Air damper switch not open during Stage 3"),
    put(43, "Air damper not connected (short circuit)"),
    put(22, "Air damper not connected (open circuit)"),
};

const Step brannic_steps[] = {
    drop(244),
    drop(241),
    drop(237),
    drop(235),
    drop(229),
    drop(228),
    drop(150),
    drop(149),
    drop(146),
    drop(145),
    drop(140),
    drop(139),
    drop(135),
    drop(130),
    drop(129),
    drop(47),
    drop(46),
    drop(45),
    drop(31),
    drop(27),
    drop(26),
    drop(25),
    drop(17),
    drop(14),
    drop(10),
    drop(9),
    drop(8),
    drop(7),
    put(236, "Flue Damper Switch Open"),
    put(165, "HSI Current Low During Ignition"),
};

template <size_t N>
int apply(device_t *dev, const Step (&steps)[N]) {
    int status = 0;
    for (const Step &s : steps) {
        if (s.remove)
            status |= device_remove_error_message(dev, ERROR_TYPE_LOCKOUT, s.entry.code);
        else
            status |= device_set_error_message(dev, ERROR_TYPE_LOCKOUT, s.entry.code,
                                               s.entry.message, s.entry.description);
    }
    return status;
}

const Entry block_texts[] = {
    {0, "Not Blocked", NULL},
    {2, "High Delta Temperature", NULL},
    {3, "High Outlet Temperature", NULL},
    {4, "High Flue Temperature", NULL},
    {5, "Service Active", NULL},
    {7, "MRHL Open", NULL},
    {9, "High Outlet Temperature", NULL},
    {10, "High Outdoor Temperature", NULL},
    {11, "Boiler Off", NULL},
    {12, "Not Blocked", NULL},
    {13, "Setpoint Met", NULL},
    {14, "Anti-Cycle Time Runs", NULL},
    {21, "Low 24 Vac", NULL},
    {23, "Init 3-Way Valve Open", NULL},
    {24, "Low Inlet Temperature", NULL},
    {25, "3-Way Summer Kick", NULL},
    {27, "False Personality Plug", NULL},
    {29, "Mains Frequency", NULL},
    {30, "Fan Retry", NULL},
};

const Entry event_block_reasons[] = {
    {0, "Not Blocked", NULL},
    {5, "Init 3-Way Valve Open", NULL},
    {6, "3-Way Summer Kick", NULL},
    {9, "Low 24 Vac", NULL},
    {10, "High Outdoor Temperature", NULL},
    {12, "Mains Frequency", NULL},
    {16, "MRHL Open", NULL},
    {21, "Boiler Off", NULL},
    {24, "High Delta Temperature", NULL},
    {25, "High Flue Temperature", NULL},
    {26, "High Outlet Temperature", NULL},
    {27, "Anti-Cycle Time Runs", NULL},
    {28, "False Personality Plug", NULL},
};

}  // namespace

extern "C" {

device_error_t bic939_set_block_codes(device_t *dev) {
    int status = 0;
    for (const Entry &e : block_texts)
        status |= device_set_error_message(dev, ERROR_TYPE_BLOCK, e.code, e.message, NULL);
    return (device_error_t)status;
}

const char *bic939_event_block_reason_text(int code) {
    for (const Entry &e : event_block_reasons) {
        if (e.code == code) return e.message;
    }
    return NULL;
}

device_error_t bic939_set_error_codes(device_t *dev) {
    int status = 0;
    for (const Entry &e : base_set)
        status |=
            device_set_error_message(dev, ERROR_TYPE_LOCKOUT, e.code, e.message, e.description);
    return (device_error_t)status;
}

device_error_t bic939_set_tarnel_df_error_codes(device_t *dev) {
    return (device_error_t)(bic939_set_error_codes(dev) | apply(dev, tarnel_df_steps));
}

device_error_t bic939_set_tarnel_df_ebbrin_error_codes(device_t *dev) {
    return (device_error_t)(bic939_set_tarnel_df_error_codes(dev) | apply(dev, ebbrin_steps));
}

device_error_t bic939_set_tarnel_sf_error_codes(device_t *dev) {
    return (device_error_t)(bic939_set_error_codes(dev) | apply(dev, tarnel_sf_steps));
}

device_error_t bic939_set_brannic_error_codes(device_t *dev) {
    return (device_error_t)(bic939_set_tarnel_df_error_codes(dev) | apply(dev, brannic_steps));
}

device_error_t bic939_set_morvath_error_codes(device_t *dev) {
    return bic939_set_brannic_error_codes(dev);
}

}  // extern "C"
