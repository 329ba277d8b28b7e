// CBACnetServer: the one process-wide object behind the C interface.
//
// It keeps the server options handed to each device at its registration,
// the virtual-device router with the devices, the message parser reused for
// every datagram, the host's sender and its typed getters and setters.  The
// devices' generic value hooks land in GetPropertyWrapper and
// SetPropertyWrapper, which pick the host's callback by the property's
// datatype in the device's profile.  Created by the first C call, never
// destroyed; the host's one thread calls it.
#ifndef DVKBACNET_FACADE_BACNET_SERVER_H
#define DVKBACNET_FACADE_BACNET_SERVER_H

#include <cstdint>

#include "bacnet_api.h"
#include "router/virtual_devices.h"

namespace DVKBACnetAPI {

// Highest key BACnetAPI_UpdateOption accepts.
constexpr unsigned kMaxServerOptionKey = 23;

// The host's typed value callbacks.
struct HostGetters {
    GetPropertyBitStringCallback bitString;
    GetPropertyBoolCallback boolean;
    GetPropertyCharStringCallback charString;
    GetPropertyDoubleCallback real64;
    GetPropertyEnumCallback enumerated;
    GetPropertyIntCallback integer;
    GetPropertyRealCallback real;
    GetPropertyUIntCallback unsignedInt;
    GetPropertyByteStreamCallback byteStream;
};

struct HostSetters {
    SetPropertyEnumCallback enumerated;
    SetPropertyUIntCallback unsignedInt;
    SetPropertyRealCallback real;
    SetPropertyBoolCallback boolean;
    SetPropertyCharStringCallback charString;
    SetPropertyDoubleCallback real64;
    SetPropertyIntCallback integer;
    SetPropertyNULLCallback null;
};

class CBACnetServer : public CBACnetAPI {
public:
    CBACnetServer();
    ~CBACnetServer() override;

    static CBACnetServer& Instance();

    void ResetAll();
    unsigned UpdateOption(unsigned key, unsigned short value);
    unsigned SetNetwork(unsigned network);
    unsigned RegisterDevice(unsigned deviceInstance);
    unsigned RegisterSender(SendMessageCallback cb);
    unsigned RegisterDeviceObject(unsigned deviceInstance, unsigned objectType, unsigned objectInstance);
    unsigned DeleteObject(unsigned deviceInstance, unsigned objectType, unsigned objectInstance);
    unsigned RegisterPropertyOption(unsigned deviceInstance, unsigned objectType, unsigned property,
                                    unsigned short option);
    unsigned UpdatePropertyOption(unsigned deviceInstance, unsigned objectType, unsigned property,
                                  unsigned short flags, unsigned char datatype);
    unsigned GetPropertyOption(unsigned deviceInstance, unsigned objectType, unsigned property,
                               unsigned short* flags, unsigned char* datatype);
    unsigned UpdateCOV(unsigned deviceInstance, unsigned objectType, unsigned objectInstance,
                       unsigned property);
    unsigned ProcessMessage(const unsigned char* message, unsigned short length,
                            const unsigned char* source, unsigned char sourceLength,
                            SendMessageCallback sender);
    unsigned UpdateAllDevices();
    // An I-Am of the device framed for BACnet/IP; 0 when it cannot be built.
    unsigned short BuildIAm(unsigned short network, unsigned mac, unsigned char* buffer,
                            unsigned short size, unsigned deviceInstance);
    // Moves the NPDU and APDU (length octets at buffer) 4 octets up behind
    // a BVLL header of function; the new length, 0 when it does not fit.
    static unsigned short AddHeaderBVLL(unsigned char* buffer, unsigned short size,
                                        unsigned short length, unsigned char function);

    // Typed value source and sink of every device.
    static BACnetAbstractSyntaxType* GetPropertyWrapper(void* context,
                                                        BACnetPrimitiveObjectIdentifier* object,
                                                        unsigned property, unsigned deviceInstance);
    static bool SetPropertyWrapper(void* context, BACnetPrimitiveObjectIdentifier* object,
                                   unsigned property, BACnetAbstractSyntaxType* value,
                                   unsigned char priority, unsigned deviceInstance,
                                   unsigned* errorCode);
    static long CurrentTime(void* context);

    BACnetAbstractSyntaxType* GetProperty(const BACnetPrimitiveObjectIdentifier* object,
                                          unsigned property, unsigned deviceInstance);
    bool SetProperty(const BACnetPrimitiveObjectIdentifier* object, unsigned property,
                     const BACnetAbstractSyntaxType* value, unsigned char priority,
                     unsigned deviceInstance, unsigned* errorCode);

    CBACnetVirtualBACnetDevicesServer& Router() { return virtualDevices; }
    const ServerOptionMap& ServerOptions() const { return serverOptions; }
    SendMessageCallback Sender() const { return sender; }

    HostGetters getters;
    HostSetters setters;

private:
    CBACnetVirtualBACnetDevicesServer virtualDevices;
    ServerOptionMap serverOptions;
    SendMessageCallback sender;
    CBACnetAPIResponce parser;
};

}  // namespace DVKBACnetAPI

#endif
