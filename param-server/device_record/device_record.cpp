/*
 * device_record.cpp - the small accessors of the device record: its
 * release, the device lock, the lockout test and the model name. Any
 * thread may call them once the device is built.
 */
#include "device.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

extern "C" {

void device_release_record(device_t *dev)
{
    if (dev == NULL)
        return;
    param_list_free(&dev->params);
    for (int type = 0; type < ERROR_TYPE_COUNT; type++)
        device_free_error_messages(&dev->error_messages[type]);
    pthread_mutex_destroy(&dev->mutex);
    free(dev);
}

device_error_t device_lock(device_t *dev)
{
    if (dev == NULL)
        return DEVICE_ERR_INVALID_ARG;
    return pthread_mutex_lock(&dev->mutex) == 0 ? DEVICE_OK : DEVICE_ERR_MUTEX;
}

device_error_t device_unlock(device_t *dev)
{
    if (dev == NULL)
        return DEVICE_ERR_INVALID_ARG;
    return pthread_mutex_unlock(&dev->mutex) == 0 ? DEVICE_OK : DEVICE_ERR_MUTEX;
}

bool is_in_lockout(device_t *dev)
{
    static const char name[] = "lockout-reason";
    param_t *param = dev != NULL ? param_list_find(dev->params, name) : NULL;
    if (param == NULL) {
        log_message(LOG_DEBUG, "%s: Could not find param '%s'", __func__, name);
        return false;
    }
    char *text = NULL;
    if (param_read_string(param, &text) != PARAM_ERR_NONE) {
        log_message(LOG_DEBUG, "%s: Could not read param '%s'", __func__, name);
        return false;
    }
    bool lockout = text != NULL && text[0] != '\0' && strcasecmp(text, "no lockout") != 0;
    free(text);
    return lockout;
}

const char *device_model_name(const device_t *dev)
{
    return dev != NULL && dev->model_name != NULL ? dev->model_name : "";
}

} // extern "C"
