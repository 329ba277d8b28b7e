/*
 * device_private.h - declarations shared by the device layer's own files
 * (device.cpp, device_pass.cpp, device_common_params.cpp,
 * device_families.cpp, device_write.cpp); nothing outside the device layer
 * includes it.
 */
#ifndef KEST_DEVICE_PRIVATE_H
#define KEST_DEVICE_PRIVATE_H

#include "device_lifecycle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Identifies the controller family by family in probe order, in rounds
 * while one cannot tell (device_families.cpp); the first device, or NULL. */
device_t *device_probe_families(bic_t *bic);

/* Appends the common parameters to the device's list; 8 (param_error set)
 * when one cannot be created or added. */
device_error_t device_add_common_params(device_t *dev);

/* Drops what the pass remembers about the device's parameters and its
 * retries of intents; called by device_free before the list goes. */
void device_forget_unknown_values(device_t *dev);

#ifdef __cplusplus
}
#endif

#endif /* KEST_DEVICE_PRIVATE_H */
