/*
 * family_registers.h - register reads the families' identification and
 * write hooks share. Any thread that may use the link.
 */
#ifndef KEST_FAMILIES_FAMILY_REGISTERS_H
#define KEST_FAMILIES_FAMILY_REGISTERS_H

#include <stdint.h>

#include "bic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads one register at priority 1 and reads it from the cache. */
bic_error_t load_and_read_register(bic_t *bic, uint32_t address, uint16_t *value);

/* What a failed read of an identification (err, not BIC_OK) says of the
 * controller: 0, not of the family, when the controller answered it with an
 * exception (it has no such registers); DEVICE_IDENTIFY_UNSURE (device.h)
 * for any other failure, which tells nothing. Right after the read, on the
 * start-up's thread. */
int family_identify_failed_read(bic_t *bic, bic_error_t err);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_FAMILY_REGISTERS_H */
