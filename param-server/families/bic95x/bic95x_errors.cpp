/*
 * bic95x_errors.cpp - the lockout and block texts of the 95x family: 80
 * lockout texts (code 239 differs by model group) and the eight block
 * texts, which also serve the "block-reason" parameter. Filled into the
 * device's error tables while the constructor builds the device.
 */
#include <syslog.h>

#include "bic95x.h"

namespace {

struct lockout_row_t {
    int code;
    const char *message;
    const char *description;
};

/* Code 239 has a NULL message here: its texts come from lockout_239. */
const lockout_row_t lockout_rows[BIC95X_LOCKOUT_TEXT_COUNT] = {
    {121, "Gas pressure switch", "High Gas Pressure Switch open while running"},
    {122, "Gas pressure switch", "Low Gas Pressure Switch open while running"},
    {123, "Gas pressure switch", "High and Low Gas Pressure Switch open while running"},
    {124, "Blocked drain switch", "Blocked drain open in run"},
    {126, "Flue damper recycle", "APS active open"},
    {129, "Blocked Vent recycle", "Blocked APS opened"},
    {136, "APS recycle", "APS active open"},
    {145, "Air damper recycle", "Air damper feedback active open"},
    {149, "Air damper APS recycle", "Air damper APS active open"},
    {160, "Gas valve 1", "Low gas valve 1 relays feedback"},
    {161, "Gas valve 1", "High gas valve 1 relays feedback"},
    {162, "Gas valve 2", "Low gas valve 2 relays feedback"},
    {163, "Gas valve 2", "High gas valve 2 relays feedback"},
    {164, "ADC Fault", "Outlet Sensor S1"},
    {165, "ADC Fault", "Outlet Sensor S9"},
    {166, "ADC Fault", "Flue Sensor S3"},
    {167, "ADC Fault", "Flue Sensor S10"},
    {168, "ADC Fault", "Premix Sensor S11"},
    {169, "ADC Fault", "Premix Sensor S13"},
    {170, "ADC Fault", "24V fault"},
    {171, "ADC Fault", "5V fault"},
    {176, "ADC safety sensor", "ADC safety sensor fault"},
    {177, "ADC safety sensor", "ADC safety sensor fault"},
    {178, "Low water cutoff", "Low water test hard fault"},
    {179, "Low water cutoff", "Low water test hard fault"},
    {180, "Premix temperature", "Premix sensor maximum temperature"},
    {182, "Premix sensor", "Premix sensor shorted"},
    {183, "Premix sensor", "Premix sensor opened"},
    {184, "LWCO open", NULL},
    {185, "ECS 6 sensor", NULL},
    {186, "ECS 7 sensor", NULL},
    {189, "Flue temperature", "Flue sensor maximum limit"},
    {190, "MRHL outlet temp", "Max MRHL limit exceeded"},
    {191, "ARHL outlet temp", "Max ARHL limit exceeded"},
    {192, "Outlet water sensor", "Outlet water sensor shorted"},
    {193, "Outlet water sensor", "Outlet water sensor opened"},
    {194, "Inlet water sensor", "Inlet water sensor shorted"},
    {195, "Inlet sensor", "Inlet sensor opened"},
    {196, "LWCO 1", "Low water cutoff 1"},
    {197, "Flue sensor", "Flue sensor shorted"},
    {198, "Flue sensor", "Flue sensor opened"},
    {199, "LWCO 2", "Low water cutoff 2"},
    {204, "CRC error", NULL},
    {205, "EEPROM programmed", "Parameter programming complete"},
    {206, "Programming error", "EEPROM error during programming"},
    {207, "EEPROM write error", NULL},
    {221, "Gas pressure switch open", "High Gas Pressure Switch open"},
    {222, "Gas pressure switch open", "Low Gas Pressure Switch open"},
    {223, "Gas pressure switch open", "High and Low Gas Pressure Switch open"},
    {224, "Blocked drain open", "Blocked drain APS opened"},
    {225, "Flue damper", "Flue damper feedback stuck closed"},
    {226, "Flue damper", "Flue damper feedback stuck open"},
    {227, "Soft start error", NULL},
    {228, "Air damper feedback", "Air damper feedback timing false"},
    {229, "Blocked vent", "Blocked APS opened"},
    {230, "Fan speed low", NULL},
    {231, "Fan speed high", NULL},
    {232, "Flame fail running", "The flame failed while running"},
    {233, "Flame fail ignition", "The unit has failed to prove main burner ignition"},
    {234, "Flame fail ignition", "The unit has failed to prove main burner ignition"},
    {235, "Air proving closed", "APS active stuck closed"},
    {236, "Air proving open", "APS active stuck open"},
    {237, "Flame signal", "Flame signal in standby or purge"},
    {238, "Flame signal", "Flame signal in standby or purge"},
    {239, NULL, NULL}, /* by model group: lockout_239 */
    {240, "Flue temperature", NULL},
    {241, "External LWCO", "External low water cutoff"},
    {242, "Combustion feedback", "CF tolerance at rest"},
    {243, "Combustion feedback", "CF tolerance during purge"},
    {244, "Air damper closed", "Air damper feedback active stuck closed"},
    {245, "Air damper open", "Air damper feedback stuck open"},
    {246, "Proof-of-closure", "Proof-of-closure valve not open"},
    {247, "Proof-of-closure", "Proof-of-closure valve not closed"},
    {248, "Air damper closed", "Air damper APS active closed"},
    {249, "Air damper open", "Air damper APS active open"},
    {250, "Too many resets", NULL},
    {251, "Combustion feedback", "CF tolerance during running"},
    {252, "Flow switch", "Flow switch/LWCO open for too long"},
    {253, "Flow switch", "Flow switch/LWCO open for too long while running"},
    {254, "Too many resets", NULL},
};

const lockout_row_t lockout_239[2] = {
    {239, "External MRHL outlet", "Max external MRHL limit exceeded"},
    {239, "HEX Door Temp Switch/MRHL", NULL},
};

}  // namespace

extern "C" {

const bic95x_block_reason_t bic95x_block_reasons[BIC95X_BLOCK_TEXT_COUNT] = {
    {0, "Not Blocked"},
    {12, "High Flow Temperature"},
    {14, "High Flue Temperature"},
    {16, "Service Flow Temperature"},
    {17, "Water Flow Direct Heater"},
    {21, "Cycling Time"},
    {25, "Flow Increase Limiter"},
    {60, "Vent Modulation"},
};

const char *bic95x_block_reason_text(int code) {
    for (const bic95x_block_reason_t &row : bic95x_block_reasons) {
        if (row.code == code) return row.text;
    }
    return NULL;
}

device_error_t bic95x_set_error_codes(device_t *dev, bic95x_model_group_t group) {
    device_error_t result = DEVICE_OK;
    for (const lockout_row_t &row : lockout_rows) {
        const lockout_row_t &use =
            row.message != NULL ? row : lockout_239[group == BIC95X_GROUP_SORRELLE_ULMAR ? 1 : 0];
        device_error_t err = device_set_error_message(dev, ERROR_TYPE_LOCKOUT, use.code,
                                                      use.message, use.description);
        if (err != DEVICE_OK) result = err;
    }
    return result;
}

device_error_t bic95x_set_block_codes(device_t *dev) {
    device_error_t result = DEVICE_OK;
    for (const bic95x_block_reason_t &row : bic95x_block_reasons) {
        device_error_t err =
            device_set_error_message(dev, ERROR_TYPE_BLOCK, row.code, row.text, NULL);
        if (err != DEVICE_OK) result = err;
    }
    return result;
}

}  // extern "C"
