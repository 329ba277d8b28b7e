/*
 * bic95x_commissioning_state.cpp - is_commissioning, the 95x device's
 * blocks_service_mode hook, read by the service-mode timer on its own
 * thread (see bic95x_commissioning_state.h).
 */
#include "bic95x_commissioning_state.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "device.h"

extern "C" bool is_commissioning(device_t *dev) {
    const char *name = BIC95X_COMMISSIONING_STATE_PARAM;
    param_t *param = dev != NULL ? param_list_find(dev->params, name) : NULL;
    if (param == NULL) {
        log_message(LOG_DEBUG, "%s: Could not find param '%s'", __func__, name);
        return false;
    }
    char *text = NULL;
    if (param_read_string(param, &text) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Error reading param '%s'", __func__, name);
        return false;
    }
    bool running = text == NULL || strcmp(text, "None") != 0;
    free(text);
    return running;
}
