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

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_FAMILY_REGISTERS_H */
