/*
 * family_resettable.h - the resettable counters of the 938 and 95x
 * families: a counter that users may reset although the controller's never
 * restarts, read as the raw counter minus the value kept at the last reset
 * in its local-store companion "<name>-reset". The clear-counters commands
 * of both families run the reset.
 *
 * Callbacks run under the parameter's recursive mutex: loads on the main
 * loop, the reset on the REST thread inside the command, which holds the
 * device mutex.
 */
#ifndef KEST_FAMILIES_FAMILY_RESETTABLE_H
#define KEST_FAMILIES_FAMILY_RESETTABLE_H

#include "device.h"
#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* raw minus the value kept at the last reset in the local-store companion
 * "<name>-reset" (owned by the kind); raw is owned by the list. A raw
 * counter that is NULL or not integer-valued gives 2; on a failure nothing
 * is left behind. */
param_error_t create_938_resettable_param(const char *name, param_t *raw, param_t **out);

/* Keeps the raw counter's current value in the companion and sets the
 * counter to 0; 2 for a parameter of another kind, else the load or write
 * failure. */
param_error_t reset_938_resettable_param(device_t *dev, param_t *param);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_FAMILY_RESETTABLE_H */
