/*
 * bic939_private.h - helpers shared by the BIC 939 family's own files
 * (bic939.cpp, bic939_write.cpp); nothing outside the family includes it.
 */
#ifndef KEST_FAMILIES_BIC939_PRIVATE_H
#define KEST_FAMILIES_BIC939_PRIVATE_H

#include "device.h"

/* The device's parameter of that name; absent: logs "<func>: Could not find
 * <name> parameter" and gives NULL. */
param_t *bic939_find_param(device_t *dev, const char *name, const char *func);

/* How the family's writes run (bic939_write.cpp). */
extern const device_write_rules_t bic939_write_rules;

/* A parameter-layer result as the hooks report it: 0 stays 0, any other
 * code goes into the device's parameter-error field and gives 8. */
device_error_t bic939_param_result(device_t *dev, param_error_t err);

#endif /* KEST_FAMILIES_BIC939_PRIVATE_H */
