/*
 * settings_changes.cpp - the settings that each poll compares with the
 * stored ones, in order, with the log line of a detection and the
 * reaction to it.
 */
#include "app_private.h"

// Gives DetectSettingsChanges its rows, walked in order. The two serial rows must stay together at
// the top: the port is reopened once, on reaching the first row with another reaction, so a serial
// row at the very end would store its text without reopening the port. A null message stores a new
// text without a log line. The final true makes the text pass through GetTableVersion, so it is
// compared in its numeric form.
const SettingChange kSettingChanges[] = {
    {"bas-baud-rate", "CheckForSettingsUpdate: Detected new baud rate: %s",
     ChangeReaction::ReopenSerial, false},
    {"bas-parity", "CheckForSettingsUpdate: Detected new parity: %s", ChangeReaction::ReopenSerial,
     false},
    {"bas-enabled-bacnet-ip", nullptr, ChangeReaction::EnableBACnetIP, false},
    {"bas-enabled-bacnet-mstp", nullptr, ChangeReaction::EnableMSTP, false},
    {"bas-address", "CheckForSettingsUpdate: Detected new address: %s",
     ChangeReaction::RestartIfBACnet, false},
    {"bas-bacnet-instance-base", "CheckForSettingsUpdate: Detected new instance base: %s",
     ChangeReaction::RestartIfBACnet, false},
    {"bas-name", "CheckForSettingsUpdate: Detected new device name: %s", ChangeReaction::Restart,
     false},
    {"bas-table-version", "CheckForSettingsUpdate: Detected new table version: %s",
     ChangeReaction::Restart, true},
    {"bas-temperature-units", "CheckForSettingsUpdate: Detected new temperature units: %s",
     ChangeReaction::Restart, false},
    {"bas-port", "CheckForSettingsUpdate: Detected new bas_port: %s", ChangeReaction::Restart,
     false},
    {"bas-network", "CheckForSettingsUpdate: Detected new bas_network: %s", ChangeReaction::Restart,
     false},
    {"bas-protocol", "CheckForSettingsUpdate: Detected new protocol: %s",
     ChangeReaction::RestartAtOnce, false},
};

// Derived from the array, so an added row is walked without a second edit.
const size_t kSettingChangeCount = sizeof kSettingChanges / sizeof kSettingChanges[0];
