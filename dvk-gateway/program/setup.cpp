/*
 * setup.cpp - module set-up: the Modbus side (TCP stack and listener, RTU
 * stack on the RS-485 port) or the BACnet side (the stack library, its
 * callbacks, the BACnet device, the RS-485 port and the MS/TP node).
 */
#include <stdio.h>

#include "dvk_app.h"
#include "dvk_bacnet.h"
#include "dvk_modbus.h"
#include "dvk_platform.h"
#include "dvk_program.h"
#include "dvk_transport.h"

// Start-up runs through SetupModules, which checks the protocol and parity settings before it
// hands over to one of the two sides. Both sides open the RS-485 port through the same helper, and
// each step logs its own failure and returns false at once. Nothing already opened is undone here:
// RunGateway turns the false into -1 and main returns it.
static bool OpenSerialPort(char parity) {
    int baud = StringToInt(GetSettingValue("bas-baud-rate"));
    if (!g_Serial.Open(GetSerialDevicePath(), baud, parity)) {
        PrintError("Setup Error: Unable to open serial port=[%s], baud=[%d], parity=[%c]",
                   GetSerialDevicePath(), baud, parity);
        return false;
    }
    return true;
}

// The order matters: the version query and the callback registration use functions that
// LoadBACnetAPI takes from the shared library.
static bool SetupBACnet(char parity) {
    if (!LoadBACnetAPI()) {
        PrintError("Unable to load the DVK BACnet API functions from shared library.");
        return false;
    }
    unsigned major = 0, minor = 0, patch = 0, build = 0;
    GetBACnetAPIVersion(&major, &minor, &patch, &build);
    PrintMessage(Info, "DVK BACnet API version %u.%u.%u.%u loaded.", major, minor, patch, build);
    if (!RegisterBACnetCallbacks()) {
        PrintError("Unable to register the callback functions to the DVK BACnet API.");
        return false;
    }
    PrintMessage(Info, "Callback functions successfully registered with the DVK BACnet API.");
    if (!SetupBACnetDevice()) {
        PrintError("Unable to setup the BACnet device and objects and settings.");
        return false;
    }
    PrintMessage(Info, "BACnet Device has been setup.");
    // Only the exact text "1" turns a link on; any other value, an empty one included, leaves it
    // off. The main loop reads both flags to choose the descriptors and timers it waits for.
    g_BACnetIPEnabled = GetSettingValue("bas-enabled-bacnet-ip") == "1";
    g_MSTPEnabled = GetSettingValue("bas-enabled-bacnet-mstp") == "1";
    // Not conditional on g_MSTPEnabled: with BACnet/IP alone, a port that cannot be opened still
    // ends the start-up.
    if (!OpenSerialPort(parity)) return false;
    int baud = StringToInt(GetSettingValue("bas-baud-rate"));
    PrintMessage(Info, "Serial port open. port=[%s], baud=[%d], parity=[%c]", GetSerialDevicePath(),
                 baud, parity);
    if (!SetupMSTPNode(baud)) return false;
    PrintMessage(Info, "DVK Modbus Stack version %u.%u.%u loaded", 2u, 0u, 0u);
    return true;
}

static bool SetupModbus(char parity) {
    PrintMessage(Info, "Initializing Modbus Stacks...");
    if (g_ModbusTCP.Init(TCP, SendModbusTCPPacket, RecvModbusTCPPacket, GetTimeSeconds) != 1) {
        PrintError("Unable to initialize the Modbus TCP stack");
        return false;
    }
    // The RTU stack below gets the same two value handlers, so masters on either link reach the
    // same registers. Closing a client exists only for TCP, the unit check only for RTU.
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
    // Must match ProtocolSide in main_loop.cpp, where "none" also means BACnet; if they differed,
    // the loop would service a side that was never set up.
    bool bacnet = protocol == "bacnet" || protocol == "none";
    if (!bacnet && protocol != "modbus") {
        PrintError("Setup Error: No protocol specified or unknown protocol [%s].",
                   protocol.c_str());
        return false;
    }
    const std::string &parityText = GetSettingValue("bas-parity");
    // ParityLetter's 0 marks text it does not accept, caught here before any socket or port is
    // opened.
    char parity = ParityLetter(parityText);
    if (parity == 0) {
        PrintError("Setup Error: Invalid parity=[%s]", parityText.c_str());
        return false;
    }
    return bacnet ? SetupBACnet(parity) : SetupModbus(parity);
}
