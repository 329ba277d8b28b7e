/*
 * settings.cpp - the settings store (texts by name, as read from the
 * parameter server), the program's flags and the platform paths that tests
 * may override from the environment.
 */
#include <stdlib.h>

#include "dvk_app.h"

SettingsMap g_Settings;
bool g_BACnetIPEnabled = false;
bool g_MSTPEnabled = false;
bool g_BACnetIPMode = true;
uint32_t g_NextPollTime = 0;

std::string &GetSettingValue(const std::string &key) { return g_Settings[key]; }

const char *GetSerialDevicePath() {
    const char *path = getenv("DVK_SERIAL_PORT");
    return path != NULL && path[0] != '\0' ? path : "/dev/ttymxc1";
}

uint32_t GetPollSeconds() {
    const char *text = getenv("DVK_POLL_SECONDS");
    if (text != NULL) {
        long seconds = strtol(text, NULL, 10);
        if (seconds > 0) return static_cast<uint32_t>(seconds);
    }
    return 60;
}
