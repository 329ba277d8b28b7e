// CBACnetVirtualBACnetDevicesServer: the devices one host presents, kept
// behind one virtual network number as if a router joined that network to
// the host's own.
//
// The router owns the device servers (CBACnetAPI) in registration order,
// gives each a MAC on the virtual network made from its device instance,
// and routes every decoded message: messages for another network are
// dropped, Who-Is goes to every device (each answers for its own range),
// anything else to the device the DADR names, or to the only device when
// the message carries none.  The facade owns the one router of the process
// and calls it from the host's thread for every datagram.
#ifndef DVKBACNET_ROUTER_VIRTUAL_DEVICES_H
#define DVKBACNET_ROUTER_VIRTUAL_DEVICES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "server/api_server.h"

namespace DVKBACnetAPI {

// Room of one answer built by a device.
constexpr unsigned short kRouterAnswerSize = kMaxBACnetIPDatagram;

class CBACnetVirtualBACnetDevicesServer {
  public:
    CBACnetVirtualBACnetDevicesServer();
    ~CBACnetVirtualBACnetDevicesServer();
    CBACnetVirtualBACnetDevicesServer(const CBACnetVirtualBACnetDevicesServer&) = delete;
    CBACnetVirtualBACnetDevicesServer& operator=(const CBACnetVirtualBACnetDevicesServer&) = delete;

    // The device of that instance, created when missing; null when it
    // cannot be created.
    CBACnetAPI* AddDevice(unsigned deviceInstance);
    CBACnetAPI* GetDevice(unsigned deviceInstance) const;
    // 1 when the device existed and is gone, else 0.
    int RemoveDevice(unsigned deviceInstance);
    void Reset();
    // The device's RegisterBACnetObject result; 0 for an unknown device.
    int AddObjectToDevice(unsigned deviceInstance, const BACnetPrimitiveObjectIdentifier* object);

    CBACnetAPI* FindDevice(const CBACnetAPIResponce* message) const;
    // 1 when the router answered or sent a device's answer through sender.
    int ProcessIncommingMessage(CBACnetAPIResponce* message, const unsigned char* source,
                                unsigned char sourceLength, void* context,
                                SendMessageCallback sender);
    // Who-Is-Router-To-Network: answered for the virtual network with an
    // I-Am-Router-To-Network broadcast when the router holds two devices or
    // more; 1 when handled.
    int ProcessNetworkLayerMessages(CBACnetAPIResponce* message, const unsigned char* source,
                                    unsigned char sourceLength, void* context,
                                    SendMessageCallback sender);
    int ProcessWhoIsRequest(CBACnetAPIResponce* message, const unsigned char* source,
                            unsigned char sourceLength, void* context, SendMessageCallback sender);
    // Gives an answer of a device without sender the device's source
    // address on the virtual network; the new length, 0 when it cannot.
    unsigned short UpdateNPDU(unsigned deviceInstance, unsigned char* message,
                              unsigned short length, unsigned short size) const;

    // SetAsForeignDevice on every device.
    void SetForeignDevice(bool on, const unsigned char* bbmdAddress, unsigned short length);
    // Keeps a copy of options and initialises every device with it.
    void SetServerOptions(const ServerOptionMap& newOptions);

    void SetNetworkNumber(uint32_t network) { networkNumber = network; }
    uint32_t GetNetworkNumber() const { return networkNumber; }
    const std::vector<std::unique_ptr<CBACnetAPI>>& Devices() const { return devices; }

  private:
    // Hands the answer a device built (length octets, not yet sent) to
    // sender; true when sent.
    bool Forward(unsigned deviceInstance, unsigned char* answer, unsigned short length,
                 const unsigned char* source, unsigned char sourceLength, void* context,
                 SendMessageCallback sender, bool broadcast) const;

    uint32_t networkNumber;
    std::vector<std::unique_ptr<CBACnetAPI>> devices;
    ServerOptionMap options;
};

}  // namespace DVKBACnetAPI

#endif
