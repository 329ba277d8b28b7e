/*
 * app_private.h - the settings change table shared by the application's
 * files: one row per setting the poll compares, in comparison order.
 */
#ifndef DVK_APP_PRIVATE_H
#define DVK_APP_PRIVATE_H

#include <stddef.h>

enum class ChangeReaction {
    ReopenSerial,     // reopen the serial port after the rows that ask for it
    EnableBACnetIP,   // the BACnet/IP enabled flag follows at once
    EnableMSTP,       // the MS/TP enabled flag follows at once
    RestartIfBACnet,  // restart when the protocol is exactly "bacnet"
    Restart,          // restart after the comparison
    RestartAtOnce,    // restart before anything else happens
};

struct SettingChange {
    const char *key;
    const char *message;  // nullptr: the change is not logged
    ChangeReaction reaction;
    bool tableVersion;  // the text is a table version, stored as its number
};

extern const SettingChange kSettingChanges[];
extern const size_t kSettingChangeCount;

#endif
