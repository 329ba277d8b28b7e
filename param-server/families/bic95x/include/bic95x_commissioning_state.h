/*
 * bic95x_commissioning_state.h - the 95x commissioning state as the rest
 * of the program sees it, through the two hooks of the family's descriptor
 * that the device layer puts on the record: whether the controller is commissioning
 * (blocks_service_mode) and the end of a running sequence and of the
 * commissioning demand timer at the exit (shutdown).
 *
 * is_commissioning is the one commissioning test of the parameter server: the service-mode
 * timer calls it on its own thread to stop service mode while a
 * commissioning sequence runs. It reads the device's "cf-commiss-state-bc"
 * parameter (the controller's commissioning state) under that parameter's
 * lock. bic95x_commissioning_shutdown stops the timer of
 * bic95x_commissioning.cpp; the program calls it while it releases
 * everything.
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

/* Stops the commissioning demand timer and waits for a running tick, then
 * clears the process-wide state (demand 0, no timer), so the device can be
 * freed. Safe to call when no timer runs. */
void bic95x_commissioning_shutdown(void);

/* The family's shutdown hook, at the orderly exit: a sequence that has not
 * ended commissioning (its intent kept) is ended by commission_cancel,
 * which clears the intent; then bic95x_commissioning_shutdown. */
void bic95x_commissioning_end(device_t *dev);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC95X_COMMISSIONING_STATE_H */
