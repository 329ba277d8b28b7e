/*
 * settings_update.cpp - the reaction to changed settings at each poll:
 * store the new texts, reopen the serial port for a new baud rate or
 * parity (a port left closed is retried at every later poll), apply the enable
 * flags at once, and end the process with status 0 for the settings that
 * need a fresh start.
 */
#include <stdlib.h>

#include "app_private.h"
#include "dvk_app.h"
#include "dvk_transport.h"

void (*g_SerialReopened)(int baud) = nullptr;

// Set when a reopen failed and left the port closed.
static bool s_SerialReopenPending = false;

// Reopens the serial port with the stored baud rate and parity; false (the
// port left closed) when the parity is unknown or the port does not open.
static bool ReconnectSerial() {
    PrintMessage(Info, "CheckForSettingsUpdate: Reconnecting serial port");
    g_Serial.Close();
    const std::string &parityText = GetSettingValue("bas-parity");
    char parity = ParityLetter(parityText);
    if (parity == 0) {
        PrintError("Reconnect Serial: Invalid parity=[%s]", parityText.c_str());
        return false;
    }
    int baud = StringToInt(GetSettingValue("bas-baud-rate"));
    if (!g_Serial.Open(GetSerialDevicePath(), baud, parity)) {
        PrintError("Reconnect Serial: Unable to open serial port=[%s], baud=[%d], parity=[%c]",
                   GetSerialDevicePath(), baud, parity);
        return false;
    }
    PrintMessage(Info, "CheckForSettingsUpdate: Serial port open");
    if (g_SerialReopened != nullptr) g_SerialReopened(baud);
    return true;
}

static void Restart() { PrintMessage(Info, "CheckForSettingsUpdate: Restarting application"); }

SettingsReaction DetectSettingsChanges(const rapidjson::Value &doc) {
    // A port that a failed reopen left closed is tried again at every poll.
    if (g_Serial.IsOpen()) s_SerialReopenPending = false;
    bool reopen = s_SerialReopenPending;
    bool restart = false;
    for (size_t i = 0; i < kSettingChangeCount; ++i) {
        const SettingChange &row = kSettingChanges[i];
        // The serial rows come first; the port is reopened after the last.
        if (row.reaction != ChangeReaction::ReopenSerial && reopen) {
            reopen = false;
            s_SerialReopenPending = !ReconnectSerial();
            if (s_SerialReopenPending) return SettingsReaction::None;
        }
        const rapidjson::Value *parameter = FindParameterByName(row.key, doc);
        if (parameter == nullptr) continue;
        std::string text = GetValueFromJSON(*parameter, "value");
        std::string shown = text;
        if (row.tableVersion) {
            uint16_t version = GetTableVersion(text);
            if (version == TableVersionUnknown) {
                PrintError("CheckForSettingsUpdate: Error - Unrecognized table version: '%s'",
                           text.c_str());
                return SettingsReaction::None;
            }
            shown = GetTableVersionName(version);
            text = UnsignedToString(version);
        }
        std::string &stored = GetSettingValue(row.key);
        if (text == stored) continue;
        if (row.message != nullptr) PrintMessage(Info, row.message, shown.c_str());
        stored = text;
        switch (row.reaction) {
            case ChangeReaction::ReopenSerial:
                reopen = true;
                break;
            case ChangeReaction::EnableBACnetIP:
                g_BACnetIPEnabled = text == "1";
                break;
            case ChangeReaction::EnableMSTP:
                g_MSTPEnabled = text == "1";
                break;
            case ChangeReaction::RestartIfBACnet:
                if (GetSettingValue("bas-protocol") == "bacnet") restart = true;
                break;
            case ChangeReaction::Restart:
                restart = true;
                break;
            case ChangeReaction::RestartAtOnce:
                Restart();
                return SettingsReaction::Restart;
        }
    }
    if (restart) {
        Restart();
        return SettingsReaction::Restart;
    }
    return SettingsReaction::None;
}

void CheckForSettingsUpdate(const rapidjson::Value &doc) {
    if (DetectSettingsChanges(doc) == SettingsReaction::Restart) {
        fflush(stdout);
        exit(0);
    }
}
