/*
 * service_mode.h - service mode: a technician runs the boiler at a chosen
 * firing rate. While active, a 2 s timer writes the requested modulation to
 * "bas-control-target-modulation"; it stops by itself when the boiler locks
 * out or the device's blocks_service_mode hook answers true (a
 * commissioning sequence runs), and on the stop command.
 *
 * One service-mode state per process (timer handle and modulation under a
 * mutex). Start, stop and set-modulation come from REST connection threads
 * (the command handlers of the device layer) while the timer body runs on
 * its own thread. None of them may be called with the device mutex held.
 */
#ifndef KEST_SERVICE_MODE_H
#define KEST_SERVICE_MODE_H

#include <stdbool.h>

#include "device.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SERVICE_MODE_TARGET_PARAM "bas-control-target-modulation"
#define SERVICE_MODE_INTERVAL_MS 2000
#define SERVICE_MODE_START_MODULATION 10.0

/* 0; 2 when service mode is already active; 10 when the timer does not start. */
device_error_t service_mode_start(device_t *dev);

/* Sets the modulation to 0, stops the timer (waiting for a running call) and
 * writes 0, then clears the intent "service-mode": 0; 7 when the target
 * parameter is missing; 8 when the write fails (the intent is kept).
 * Stopping when already stopped writes 0 again. */
device_error_t service_mode_stop(device_t *dev);

/* Takes a new modulation for the next timer call: 0; 10 when service mode is
 * not active; 2 when the value is outside 0 to 100 or the target
 * parameter's validity check refuses it. */
device_error_t service_mode_set_modulation(device_t *dev, double modulation);

/* Body of the 2 s service-mode timer (argument: the device). */
void service_mode_timer_func(void *arg);

/* Shutdown: cancels the service-mode timer without writing anything and
 * waits until no timer call runs any more, so the device can be freed. */
void service_mode_shutdown(void);

/* The orderly exit: when service mode is on, or a failed stop kept its
 * intent, stops it as service_mode_stop does (0 written, intent cleared);
 * then service_mode_shutdown. service_mode_stop's codes, 0 when it was off. */
device_error_t service_mode_end(device_t *dev);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SERVICE_MODE_H */
