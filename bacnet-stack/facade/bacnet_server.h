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

// The host's client notifications.
struct HostNotifications {
    ProcessMessageAsXMLCallback messageAsXML;
    ProcessIAmCallback iAm;
    ProcessReadPropertyAckAsXMLCallback readPropertyAck;
    ProcessSimpleAckCallback simpleAck;
    ProcessErrorCallback error;
    ProcessRejectCallback reject;
    ProcessAbortCallback abort;
};

// Where a built request goes: the network and MAC the host names (network
// 0: no destination), and how the request is framed.
struct RequestTarget {
    unsigned short network;
    unsigned mac;
    bool confirmed;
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
    unsigned RegisterDeviceObject(unsigned deviceInstance, unsigned objectType,
                                  unsigned objectInstance);
    unsigned DeleteObject(unsigned deviceInstance, unsigned objectType, unsigned objectInstance);
    unsigned RegisterPropertyOption(unsigned deviceInstance, unsigned objectType, unsigned property,
                                    unsigned short option);
    unsigned UpdatePropertyOption(unsigned deviceInstance, unsigned objectType, unsigned property,
                                  unsigned short flags, unsigned char datatype);
    unsigned GetPropertyOption(unsigned deviceInstance, unsigned objectType, unsigned property,
                               unsigned short* flags, unsigned char* datatype);
    unsigned UpdateCOV(unsigned deviceInstance, unsigned objectType, unsigned objectInstance,
                       unsigned property);
    // sender null: the registered one.  While the message is handled every
    // device answers through the sender used.  xml may be null (length 0).
    unsigned ProcessMessage(const unsigned char* message, unsigned short length,
                            const unsigned char* source, unsigned char sourceLength,
                            SendMessageCallback sender, char* xml, unsigned short xmlLength);
    unsigned UpdateAllDevices();
    // An I-Am of the device framed for BACnet/IP; 0 when it cannot be built.
    unsigned short BuildIAm(unsigned short network, unsigned mac, unsigned char* buffer,
                            unsigned short size, unsigned deviceInstance);
    // A client request: the NPDU for target, the APDU that build writes
    // behind it (its length, 0 on failure), the BVLL header in front.
    template <typename Build>
    unsigned short BuildRequest(const RequestTarget& target, unsigned char* buffer,
                                unsigned short size, Build build);
    unsigned short BuildWhoIs(unsigned short network, unsigned mac, unsigned char* buffer,
                              unsigned short size, unsigned low, unsigned high);
    unsigned short BuildReadProperty(unsigned short network, unsigned mac, unsigned char* buffer,
                                     unsigned short size, unsigned objectType,
                                     unsigned objectInstance, unsigned short property,
                                     unsigned short arrayIndex, bool useArrayIndex);
    unsigned short BuildReadPropertyMultiple(unsigned short network, unsigned mac,
                                             unsigned char* buffer, unsigned short size,
                                             unsigned objectType, unsigned objectInstance,
                                             unsigned short property);
    // Takes value (a primitive of application tag type).
    unsigned short BuildWriteProperty(unsigned short network, unsigned mac, unsigned char* buffer,
                                      unsigned short size, unsigned objectType,
                                      unsigned objectInstance, unsigned short property,
                                      unsigned char priority, BACnetPrimitiveBase* value,
                                      unsigned char type);
    // lifetime used unless cancel.
    unsigned short BuildSubscribeCOV(unsigned short network, unsigned mac, unsigned char* buffer,
                                     unsigned short size, unsigned objectType,
                                     unsigned objectInstance, unsigned processId,
                                     unsigned short lifetime, bool cancel);
    // Sets every existing device as foreign device of bbmd once built.
    unsigned short BuildRegisterForeignDevice(unsigned char* buffer, unsigned short size,
                                              unsigned short timeToLive, const unsigned char* bbmd,
                                              unsigned short bbmdLength);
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
    HostNotifications notifications;

  private:
    // The client notifications of the message the parser holds.
    void Notify(const unsigned char* source, unsigned char sourceLength, char* xml,
                unsigned short xmlLength);
    void NotifyComplexAck(uint16_t sourceNetwork, const unsigned char* source,
                          unsigned char sourceLength, char* xml, unsigned short xmlLength);

    // True when the message the parser holds is a Forwarded-NPDU whose
    // origin is no unicast address of another host; logs the first of each
    // kind.
    bool ForgedOrigin(const unsigned char* source, unsigned char sourceLength);

    CBACnetVirtualBACnetDevicesServer virtualDevices;
    ServerOptionMap serverOptions;
    SendMessageCallback sender;
    CBACnetAPIResponce parser;
    unsigned forgedOriginsLogged = 0;  // a bit per ForwardedOrigin kind logged
};

}  // namespace DVKBACnetAPI

#endif
