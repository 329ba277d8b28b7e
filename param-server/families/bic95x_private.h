/*
 * bic95x_private.h - helpers shared by the 95x family's own files
 * (bic95x.cpp, bic95x_write.cpp, bic95x_kinds.cpp, bic95x_pump.cpp);
 * nothing outside the family includes it.
 */
#ifndef KEST_FAMILIES_BIC95X_PRIVATE_H
#define KEST_FAMILIES_BIC95X_PRIVATE_H

#include <stdint.h>

#include "device.h"

/* The device's parameter of that name; absent: logs "<func>: Could not find
 * <name> parameter" and gives NULL. */
param_t *bic95x_find_param(device_t *dev, const char *name, const char *func);

/* A parameter-layer result as the hooks report it: 0 stays 0, any other
 * code goes into the device's parameter-error field and gives 8. */
device_error_t bic95x_param_result(device_t *dev, param_error_t err);

/* Waits ms milliseconds (the pauses the controller needs after a command). */
void bic95x_pause_ms(unsigned ms);

/* Stores the counter's present raw value in its "-reset" companion, so that
 * the resettable parameter reads 0; the load's or write's error. */
param_error_t bic95x_reset_counter(device_t *dev, param_t *resettable);

#endif /* KEST_FAMILIES_BIC95X_PRIVATE_H */
