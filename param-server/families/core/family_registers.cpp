/*
 * family_registers.cpp - register reads the families share (see
 * family_registers.h).
 */
#include "family_registers.h"

#include <syslog.h>

#include "device.h"
#include "kestutil.h"

// Passing the address as both ends makes a range of one register. The read then takes the word
// that load put in the cache, so after a failed load it is skipped and *value is not written.
extern "C" bic_error_t load_and_read_register(bic_t *bic, uint32_t address, uint16_t *value) {
    bic_error_t err = bic_load_range_normal(bic, address, address);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not load address 0x%.4X: %d", __func__, address, (int)err);
        if (err == BIC_ERR_MODBUS)
            log_message(LOG_ERR, "%s: Modbus error: %s", __func__, bic_get_error_string(bic));
        return err;
    }
    err = bic_read_register(bic, address, value);
    if (err != BIC_OK)
        log_message(LOG_ERR, "%s: Could not read address 0x%.4X: %d", __func__, address, (int)err);
    return err;
}

// The refusal check asks bic about its latest failure, so another transfer in between could change
// the answer. A timeout, say, gives DEVICE_IDENTIFY_UNSURE.
extern "C" int family_identify_failed_read(bic_t *bic, bic_error_t err) {
    return err == BIC_ERR_MODBUS && bic_last_failure_refused(bic) ? 0 : DEVICE_IDENTIFY_UNSURE;
}
