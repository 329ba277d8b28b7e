/*
 * bacnet_service.cpp - the BACnet device's set-up and its servicing on
 * each main-loop pass: the UDP socket, the device and one object per
 * point, the start-up I-Am, one BACnet/IP datagram per pass, the MS/TP
 * node's step, the stack's tick, the senders the stack answers through,
 * and the CMSTP callbacks over the RS-485 port.
 *
 * The stack has one registered sender. While MS/TP is serviced or an
 * MS/TP frame is processed it is SendMSTPMessage, else SendUDPMessage;
 * g_BACnetIPMode follows it and picks the max-APDU length the device
 * reports. Either sender routes by the destination's length (6 octets
 * IPv4 address and port, 1 octet MS/TP MAC), so messages the tick sends
 * (COV notifications, resends) reach their subscriber's link whichever is
 * registered.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bacnet_private.h"
#include "dvk_app.h"
#include "dvk_bacnet.h"
#include "dvk_points.h"
#include "dvk_transport.h"

CMSTP g_MSTP;
struct timespec g_MSTPTimerBase = [] {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}();

namespace {

// One BACnet/IP datagram (and the I-Am): the 1497-octet receive area.
const size_t kDatagramSize = 1497;
// Decoded text of one MS/TP frame for the log.
const unsigned kXMLTextSize = 5120;
// Largest NPDU an MS/TP frame carries (ASHRAE 135 clause 9.3).
const unsigned kMaxMSTPPayload = 4491;

uint8_t s_Datagram[kDatagramSize];
char s_XMLText[kXMLTextSize];

// Set after the closed port was reported, cleared once it is open again.
bool s_RecvClosedReported = false;
bool s_SendClosedReported = false;

// Each link hands the stack only its own framing: BACnet/IP datagrams
// begin with the BVLC type (ASHRAE 135 Annex J), MS/TP frames carry a bare
// NPDU (clause 9). The stack takes either on either link.
const uint8_t kBVLCType = 0x81;
unsigned long s_DroppedDatagrams = 0;
unsigned long s_DroppedFrames = 0;

bool RegisterMSTPSender(const char *error) {
    g_BACnetIPMode = false;
    if (g_BACnetAPI.RegisterSendUDPMessage(SendMSTPMessage) != BACNETAPI_SUCCESS) {
        PrintError("%s", error);
        return false;
    }
    return true;
}

bool SendOverUDP(const unsigned char *destination, const unsigned char *message,
                 unsigned short length, bool broadcast) {
    uint16_t port = static_cast<uint16_t>(destination[4] * 256 + destination[5]);
    char address[INET_ADDRSTRLEN] = "";
    if (broadcast) {
        if (!g_UDP.GetBroadcastAddress(address, sizeof address)) return false;
    } else {
        snprintf(address, sizeof address, "%u.%u.%u.%u", destination[0], destination[1],
                 destination[2], destination[3]);
    }
    PrintMessage(Verbose, "==> send message, to %s:%u, length=[%d]", address, port, length);
    return g_UDP.SendMessage(address, port, message, length);
}

// The node's timing from the line's rate, and the bits of an octet on it
// (start, 8 data, parity unless "none", stop) for the wire time of its
// frames.
void SetMSTPLine(int baud) {
    g_MSTP.SetBaudRate(static_cast<uint32_t>(baud));
    g_MSTP.SetOctetBits(ParityLetter(GetSettingValue("bas-parity")) == 'N' ? 10 : 11);
}

bool QueueOverMSTP(const unsigned char *destination, const unsigned char *message,
                   unsigned short length, bool broadcast) {
    uint8_t mac = broadcast ? CMSTP::kBroadcast : destination[0];
    return g_MSTP.QueueMessage(message, mac, length);
}

}  // namespace

unsigned DeviceInstance() {
    return StringToUnsigned(GetSettingValue("bas-address")) +
           StringToUnsigned(GetSettingValue("bas-bacnet-instance-base"));
}

bool SetupBACnetDevice() {
    const BACnetAPI &api = g_BACnetAPI;
    PrintMessage(Verbose, "Setting up the BACnet device...");
    uint16_t port = StringToUInt16(GetSettingValue("bas-port"));
    if (!g_UDP.Connect(port, true, nullptr)) {
        printf("Error: SetupBACnetDevice: Unable to connect to UDP resource on port=[%u]", port);
        return false;
    }
    PrintMessage(Verbose, "Connected to port=[%u].", port);

    uint16_t network = StringToUInt16(GetSettingValue("bas-network"));
    if (api.SetBACNetNetwork(network) != BACNETAPI_SUCCESS) {
        PrintError("Error: SetupBACnetDevice: Could net Set the BACnet network (%u).", network);
        return false;
    }
    PrintMessage(Verbose, "Network: %d.", network);

    unsigned device = DeviceInstance();
    if (api.RegisterBACnetDevice(device) != BACNETAPI_SUCCESS) {
        PrintError("Error: SetupBACnetDevice: Could not register BACnet device (%u).", device);
        return false;
    }
    PrintMessage(Verbose, "Registering BACnet Device and Objects...");
    PrintMessage(Verbose, "\tDevice (%u) - %s\n", device, GetSettingValue("bas-name").c_str());

    for (const auto &entry : g_PointDatabase.Points()) {
        const CDataPoint &point = *entry.second;
        if (api.RegisterBACnetObject(device, point.objectType, point.objectInstance) ==
            BACNETAPI_SUCCESS) {
            PrintMessage(Verbose, "\t%s (%u) - %s", GetObjectTypeName(point.objectType).c_str(),
                         point.objectInstance, entry.first.c_str());
        } else {
            PrintError(
                "Error: SetupBACnetDevice: Could not register BACnet object: "
                "deviceInstance=[%u], objectType=[%u], objectInstance=[%u]",
                device, point.objectType, point.objectInstance);
        }
    }

    const unsigned short writable = BACNETAPI_PROPERTY_REQUIRED | BACNETAPI_PROPERTY_WRITABLE;
    if (api.UpdatePropertyOption(device, kObjectAnalogValue, kPropertyPresentValue, writable,
                                 BACNETAPI_DATATYPE_UNCHANGED) != BACNETAPI_SUCCESS) {
        PrintError(
            "Error: SetupBACnetDevice: Unable to make the analog value present-value writable");
        return false;
    }
    if (api.UpdatePropertyOption(device, kObjectBinaryValue, kPropertyPresentValue, writable,
                                 BACNETAPI_DATATYPE_UNCHANGED) != BACNETAPI_SUCCESS) {
        PrintError(
            "Error: SetupBACnetDevice: Unable to make the binary value present-value writable");
        return false;
    }

    PrintMessage(Info, "Sending I-Am announcing message...");
    unsigned short length = api.IAm(network, device, reinterpret_cast<char *>(s_Datagram),
                                    static_cast<unsigned short>(kDatagramSize), device);
    if (length == 0) return true;
    const unsigned char destination[6] = {
        0, 0, 0, 0, static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xFF)};
    if (!SendUDPMessage(nullptr, destination, sizeof destination, s_Datagram, length, true))
        PrintError("Error: SetupBACnetDevice: Unable to send announcing IAm message.");
    return true;
}

bool SetupMSTPNode(int baud) {
    uint8_t mac = static_cast<uint8_t>(StringToUnsigned(GetSettingValue("bas-address")));
    if (!g_MSTP.Init(RecvByte, SendByte, SleepMilliseconds, RecvMSTPMessage, ResetMSTPTimer,
                     GetMSTPTimer, mac, MSTPStubCallback)) {
        PrintError("Error: Could not init the MSTP driver.");
        return false;
    }
    PrintMessage(Info, "MSTP stack init.");
    SetMSTPLine(baud);
    // A reopened port may run at a new rate; the node's timing follows it.
    g_SerialReopened = SetMSTPLine;
    return true;
}

void SelectBACnetIPSender() {
    g_BACnetIPMode = true;
    if (g_BACnetAPI.RegisterSendUDPMessage(SendUDPMessage) != BACNETAPI_SUCCESS)
        PrintError("Error: Failed on RegisterSendUDPMessage() - BACnetIP ");
}

void ServiceMSTP() {
    RegisterMSTPSender("Error: Failed on RegisterSendUDPMessage() - BACnetMSTP ");
    g_MSTP.Loop();
    SelectBACnetIPSender();
}

void ServiceBACnetIP() {
    char address[INET_ADDRSTRLEN] = "";
    uint16_t networkPort = 0;
    int length = g_UDP.GetMessage(s_Datagram, sizeof s_Datagram, address, &networkPort);
    if (length < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            PrintError("Error: error occurred during the UDP GetMessage, error=[%d]", length);
        return;
    }
    if (length == 0) return;
    uint16_t port = ntohs(networkPort);
    PrintMessage(Verbose, "<== recv message from %s:%u, length=[%d]", address, port, length);
    if (s_Datagram[0] != kBVLCType) {
        ++s_DroppedDatagrams;
        PrintMessage(Verbose,
                     "BACnet/IP: dropped a datagram without BVLC header from %s:%u, "
                     "length=[%d], dropped=[%lu]",
                     address, port, length, s_DroppedDatagrams);
        return;
    }
    // The source as the stack answers it: IPv4 address octets, then the
    // port, most significant octet first.
    unsigned char source[6] = {0};
    struct in_addr in;
    if (inet_pton(AF_INET, address, &in) == 1) memcpy(source, &in.s_addr, 4);
    source[4] = static_cast<unsigned char>(port >> 8);
    source[5] = static_cast<unsigned char>(port & 0xFF);
    // What the stack sends while it handles the datagram answers it, from
    // the address it came to.
    g_UDP.BeginAnswer();
    bool processed = g_BACnetAPI.ProcessMessage(reinterpret_cast<const char *>(s_Datagram),
                                                static_cast<unsigned short>(length), source,
                                                sizeof source, nullptr, 0) == BACNETAPI_SUCCESS;
    g_UDP.EndAnswer();
    if (!processed)
        PrintError("Error: Could not process the BACnet IP packet from %s:%u, length=[%d]", address,
                   port, length);
}

void ServiceBACnet() {
    if (g_MSTPEnabled) ServiceMSTP();
    if (g_BACnetIPEnabled) ServiceBACnetIP();
    g_BACnetAPI.UpdateAPI();
}

void UpdateBACnetCOV() {
    unsigned device = DeviceInstance();
    for (const auto &entry : g_PointDatabase.Points())
        g_BACnetAPI.UpdateCOVSubscription(device, entry.second->objectType,
                                          entry.second->objectInstance, kPropertyPresentValue);
}

void RecvMSTPMessage(const uint8_t *data, uint16_t length, uint8_t source) {
    const BACnetAPI &api = g_BACnetAPI;
    if (length != 0 && data[0] == kBVLCType) {
        ++s_DroppedFrames;
        PrintMessage(Verbose,
                     "MSTP: dropped a frame carrying a BVLC message from MAC %u, length=[%u], "
                     "dropped=[%lu]",
                     source, length, s_DroppedFrames);
        return;
    }
    PrintMessage(Error, "------- APDU Decoded ----------------------------- \n");
    unsigned text = api.ProcessMessageAsXML(reinterpret_cast<const char *>(data), length, s_XMLText,
                                            kXMLTextSize - 1);
    if (text != 0) {
        s_XMLText[text < kXMLTextSize ? text : kXMLTextSize - 1] = '\0';
        PrintMessage(Error, "%s", s_XMLText);
    }
    PrintMessage(Error, "--------------------------------------------------- \n");
    RegisterMSTPSender("Error: Failed on RegisterSendUDPMessage() - BACnetMSTP ");
    const unsigned char mac[1] = {source};
    api.ProcessMessage(reinterpret_cast<const char *>(data), length, mac, sizeof mac, nullptr, 0);
    SelectBACnetIPSender();
}

bool SendUDPMessage(void *, const unsigned char *destination, unsigned char destinationLength,
                    unsigned char *message, unsigned short length, bool broadcast) {
    if (message == nullptr || length == 0) {
        PrintError("Error: SendUDPMessage: invalid parameters.");
        return false;
    }
    if (destination == nullptr || destinationLength == 0) {
        PrintError("Error: SendUDPMessage: no address to send the message.");
        return false;
    }
    if (destinationLength == 1) return QueueOverMSTP(destination, message, length, broadcast);
    if (destinationLength != 6) {
        PrintError("Error: SendUDPMessage: invalid parameters.");
        return false;
    }
    return SendOverUDP(destination, message, length, broadcast);
}

bool SendMSTPMessage(void *, const unsigned char *destination, unsigned char destinationLength,
                     unsigned char *message, unsigned short length, bool broadcast) {
    printf("SendMSTPMessage(). iPayloadSize=%d, broadcast=%d \n", length, broadcast ? 1 : 0);
    if (message != nullptr && length != 0 && destination != nullptr && destinationLength == 6)
        return SendOverUDP(destination, message, length, broadcast);
    if (g_BACnetIPMode)
        printf("Error: We are sending a MSTP frame when we are in BACnet IP Mode\n");
    if (length > kMaxMSTPPayload)
        printf("Error: The packet we are trying to send is too large for MSTP\n");
    if (message == nullptr || length == 0 || destination == nullptr || destinationLength != 1) {
        PrintError("Error: Could not send message, invalid parameters\n");
        return false;
    }
    return QueueOverMSTP(destination, message, length, broadcast);
}

/* ---- CMSTP callbacks ---- */

bool SendByte(const uint8_t *data, uint16_t length) {
    if (!g_Serial.IsOpen()) {
        if (!s_SendClosedReported) PrintError("SendByte()  - Not connected \n");
        s_SendClosedReported = true;
        return false;
    }
    s_SendClosedReported = false;
    return g_Serial.SendData(data, length) == static_cast<int>(length);
}

bool RecvByte(uint8_t *byte) {
    if (!g_Serial.IsOpen()) {
        if (!s_RecvClosedReported) PrintError("RecvByte()  - Not connected \n");
        s_RecvClosedReported = true;
        return false;
    }
    s_RecvClosedReported = false;
    return g_Serial.ReadData(byte, 1) == 1;
}

void SleepMilliseconds(float milliseconds) {
    if (milliseconds > 0) usleep(static_cast<useconds_t>(milliseconds * 1000));
}

void ResetMSTPTimer() { clock_gettime(CLOCK_MONOTONIC, &g_MSTPTimerBase); }

float GetMSTPTimer() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double seconds = static_cast<double>(now.tv_sec - g_MSTPTimerBase.tv_sec);
    double nanos = static_cast<double>(now.tv_nsec - g_MSTPTimerBase.tv_nsec);
    return static_cast<float>(seconds * 1000 + nanos / 1e6);
}

void MSTPStubCallback() {}

float GetElapsedMilliseconds(const struct timeval &since) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    double seconds = static_cast<double>(now.tv_sec - since.tv_sec);
    double micros = static_cast<double>(now.tv_usec - since.tv_usec);
    return static_cast<float>(seconds * 1000 + micros / 1000 + 0.5);
}
