/*
 * main_loop.cpp - the program's start-up sequence and its main loop pass.
 */
#include <time.h>
#include <unistd.h>

#include "dvk_app.h"
#include "dvk_bacnet.h"
#include "dvk_modbus.h"
#include "dvk_points.h"
#include "dvk_program.h"
#include "dvk_transport.h"

static const useconds_t kPassPauseMicroseconds = 800;

void MainLoopStep() {
    const std::string &protocol = GetSettingValue("bas-protocol");
    bool bacnet = protocol == "bacnet" || protocol == "none";
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    if (now >= g_NextPollTime) {
        g_NextPollTime = now + GetPollSeconds();
        PollForValues();
        // The polled values may have moved: subscribers learn of it now.
        if (bacnet) UpdateBACnetCOV();
        PrintMessage(Verbose, "PollForValues: Time elapsed=[%lu]",
                     static_cast<unsigned long>(static_cast<uint32_t>(time(nullptr)) - now));
    }
    if (bacnet)
        ServiceBACnet();
    else if (protocol == "modbus")
        ServiceModbus();
    usleep(kPassPauseMicroseconds);
}

int RunGateway() {
    g_NextPollTime = static_cast<uint32_t>(time(nullptr));
    g_BACnetIPMode = true;
    g_LogThreshold = Verbose;
    g_LogToFile = false;
    PrintMessage(
        Info, "DVK Kestova Gateway - HTTP REST to BACnet (IP and MSTP) and Modbus (TCP and RTU)");
    PrintMessage(Info, "Application Version: %s", "0.08");
    PrintMessage(Info, "\n");
    PrintMessage(Info, "Application bootup...");
    PrintMessage(Info, "Extracting settings...");
    if (!GetSettings()) {
        PrintError("Error: Unable to load the initial settings");
        return -1;
    }
    uint16_t deviceType =
        static_cast<uint16_t>(StringToUnsigned(GetSettingValue("kestova-device-type")));
    uint16_t tableVersion =
        static_cast<uint16_t>(StringToUnsigned(GetSettingValue("bas-table-version")));
    if (g_PointDatabase.Init(deviceType, tableVersion)) {
        PrintMessage(Info, "Database initialized.");
    } else {
        PrintError("Unable to initialize the database for deviceType: %s and table version: %s",
                   GetDeviceTypeName(deviceType).c_str(),
                   GetTableVersionName(tableVersion).c_str());
    }
    PrintMessage(Info, "Setting up the application modules...");
    if (!SetupModules()) {
        PrintError("Module setup failed.\n");
        return -1;
    }
    PrintMessage(Info, "Module setup completed.");
    for (;;) MainLoopStep();
}
