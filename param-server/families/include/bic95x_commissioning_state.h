/*
 * bic95x_commissioning_state.h - whether the controller is commissioning.
 *
 * The one commissioning test of the parameter server: the service-mode
 * timer calls it on its own thread to stop service mode while a
 * commissioning sequence runs. It reads the device's "cf-commiss-state-bc"
 * parameter (the controller's commissioning state) under that parameter's
 * lock; it needs nothing of the family beyond the parameter list, so it
 * lives in a small library of its own that the time module links.
 */
#ifndef KEST_FAMILIES_BIC95X_COMMISSIONING_STATE_H
#define KEST_FAMILIES_BIC95X_COMMISSIONING_STATE_H

#include <stdbool.h>

#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BIC95X_COMMISSIONING_STATE_PARAM "cf-commiss-state-bc"

/* True while "cf-commiss-state-bc" reads other than "None"; false when the
 * parameter is missing (debug line) or cannot be read (error line). */
bool is_commissioning(device_t *dev);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC95X_COMMISSIONING_STATE_H */
