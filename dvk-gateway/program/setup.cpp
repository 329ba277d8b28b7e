/*
 * setup.cpp - module set-up: the Modbus side (TCP stack and listener, RTU
 * stack on the RS-485 port) or the BACnet side. The BACnet binding is not
 * part of this program yet: set-up of "bacnet" and "none" ends as it does
 * when the stack library cannot be loaded.
 */
#include <stdio.h>

#include "dvk_app.h"
#include "dvk_modbus.h"
#include "dvk_platform.h"
#include "dvk_program.h"
#include "dvk_transport.h"

static const char kBACnetLibrary[] = "/system/bin/libDVKBACnetAPI_Android_Release.so";

static bool OpenSerialPort(char parity) {
    int baud = StringToInt(GetSettingValue("bas-baud-rate"));
    if (!g_Serial.Open(GetSerialDevicePath(), baud, parity)) {
        PrintError("Setup Error: Unable to open serial port=[%s], baud=[%d], parity=[%c]",
                   GetSerialDevicePath(), baud, parity);
        return false;
    }
    return true;
}

static bool SetupBACnet() {
    const char *error = "";
    void *library = platform_library_open(kBACnetLibrary, &error);
    if (library == nullptr) PrintError("Library load error: %s", error != nullptr ? error : "");
    platform_library_close(library);
    PrintError("Unable to load the DVK BACnet API functions from shared library.");
    return false;
}

static bool SetupModbus(char parity) {
    PrintMessage(Info, "Initializing Modbus Stacks...");
    if (g_ModbusTCP.Init(TCP, SendModbusTCPPacket, RecvModbusTCPPacket, GetTimeSeconds) != 1) {
        PrintError("Unable to initialize the Modbus TCP stack");
        return false;
    }
    g_ModbusTCP.read = GetModbusValue;
    g_ModbusTCP.write = SetModbusValue;
    g_ModbusTCP.closeClient = CloseModbusTCPClient;
    PrintMessage(Info, "Modbus TCP Stack loaded successfully");

    uint16_t port = StringToUInt16(GetSettingValue("bas-port"));
    if (!g_TCP.Listen(port)) {
        PrintError("Error: Unable to listen on TCP port %u", port);
        return false;
    }
    PrintMessage(Info, "Listening on TCP Port %u", port);

    if (g_ModbusRTU.Init(RTU, SendModbusRTUBytes, RecvModbusRTUBytes, GetTimeSeconds) != 1) {
        fputs("Unable to initialize the Modbus RTU stack", stdout);
        return false;
    }
    g_ModbusRTU.read = GetModbusValue;
    g_ModbusRTU.write = SetModbusValue;
    g_ModbusRTU.acceptUnit = ModbusAcceptRTUUnit;
    PrintMessage(Info, "Modbus RTU Stack loaded successfully");

    if (!OpenSerialPort(parity)) return false;
    PrintMessage(Info, "Serial port open\n");
    PrintMessage(Info, "DVK Modbus Stack version %u.%u.%u loaded", 2u, 0u, 0u);
    return true;
}

bool SetupModules() {
    const std::string &protocol = GetSettingValue("bas-protocol");
    bool bacnet = protocol == "bacnet" || protocol == "none";
    if (!bacnet && protocol != "modbus") {
        PrintError("Setup Error: No protocol specified or unknown protocol [%s].",
                   protocol.c_str());
        return false;
    }
    const std::string &parityText = GetSettingValue("bas-parity");
    char parity = ParityLetter(parityText);
    if (parity == 0) {
        PrintError("Setup Error: Invalid parity=[%s]", parityText.c_str());
        return false;
    }
    return bacnet ? SetupBACnet() : SetupModbus(parity);
}
