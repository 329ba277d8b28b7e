// The facade's client messages: Who-Is, ReadProperty, ReadPropertyMultiple,
// WriteProperty, SubscribeCOV and Register-Foreign-Device built into the
// host's buffer as BACnet/IP datagrams, for the host to send itself.
// Host thread only.
//
//   buffer = BVLL (4) | NPDU | APDU
//   Who-Is: Original-Broadcast-NPDU; the confirmed requests:
//   Original-Unicast-NPDU with the expecting-reply bit.  A non-zero network
//   puts DNET (hop count 255) and, for a non-zero MAC, DADR in the NPDU.
#include <memory>

#include "facade/bacnet_server.h"

namespace DVKBACnetAPI {

namespace {

// Each router on the path lowers the hop count and drops the message at zero, so 255, the most one
// octet holds, gives the longest reach.
constexpr unsigned char kHopCount = 255;

// The NPDU of a request to target; its length, 0 when it does not fit.
unsigned short EncodeRequestNPDU(const RequestTarget& target, unsigned char* buffer,
                                 unsigned short size) {
    // The NPDU is put together in a local object and encoded last, so a refused address returns 0
    // before buffer is touched.
    CBACnetAPINPDU npdu;
    npdu.version = kNPDUVersion;
    npdu.valid = true;
    if (target.network != 0) {
        char dadr[kMaxNPDUAddressLength];
        unsigned char dlen = 0;
        // With MAC 0 dlen stays 0, which BACnet reads as a broadcast on the target network. A
        // non-zero MAC that yields no address must fail here, because length 0 would turn a
        // message for one device into a broadcast.
        if (target.mac != 0) {
            dlen = CBACnetAPINPDU::GenerateAddress(dadr, sizeof dadr, target.mac);
            if (dlen == 0) return 0;
        }
        if (npdu.SetDestination(kHopCount, target.network,
                                reinterpret_cast<const unsigned char*>(dadr), dlen) != 1)
            return 0;
    }
    if (target.confirmed) npdu.SetExpectingReply(true);
    return npdu.Encode(buffer, size);
}

bool ObjectOf(unsigned objectType, unsigned objectInstance,
              BACnetPrimitiveObjectIdentifier* object) {
    // The range is checked before the cast, or 65544 would be narrowed to 8 and name another
    // object type.
    if (objectType > 0xFFFF ||
        object->Set(static_cast<unsigned short>(objectType), objectInstance) != 1)
        return false;
    // Reads the identifier back because BACnet packs 10 bits of type and 22 bits of instance into
    // one word: type 1024 or instance 4194304 is one too large, and a shortened value would
    // address the wrong object.
    return object->isValid() && object->GetObjectType() == objectType &&
           object->GetInstanceNumber() == objectInstance;
}

}  // namespace

// Puts the NPDU at the start of buffer, lets build append the APDU behind it, and adds the BVLL
// header last, when the total length is known. A failure returns 0, and buffer may then hold part
// of a message.
template <typename Build>
unsigned short CBACnetServer::BuildRequest(const RequestTarget& target, unsigned char* buffer,
                                           unsigned short size, Build build) {
    if (buffer == nullptr || size == 0) return 0;
    const unsigned short npduLength = EncodeRequestNPDU(target, buffer, size);
    // At least one octet must be left for the APDU. With size 50 and the 2-octet NPDU of a local
    // request, build gets 48 octets from buffer + 2.
    if (npduLength == 0 || npduLength >= size) return 0;
    const unsigned short apduLength =
        build(buffer + npduLength, static_cast<unsigned short>(size - npduLength));
    if (apduLength == 0) return 0;
    return AddHeaderBVLL(buffer, size, static_cast<unsigned short>(npduLength + apduLength),
                         target.confirmed ? kBVLCOriginalUnicastNPDU : kBVLCOriginalBroadcastNPDU);
}

unsigned short CBACnetServer::BuildWhoIs(unsigned short network, unsigned mac,
                                         unsigned char* buffer, unsigned short size, unsigned low,
                                         unsigned high) {
    // The lambda may capture by reference because BuildRequest calls it before returning. low and
    // high are passed on without a check here.
    return BuildRequest(
        {network, mac, false}, buffer, size,
        [&](unsigned char* apdu, unsigned short room) { return WhoIs(apdu, room, low, high); });
}

unsigned short CBACnetServer::BuildReadProperty(unsigned short network, unsigned mac,
                                                unsigned char* buffer, unsigned short size,
                                                unsigned objectType, unsigned objectInstance,
                                                unsigned short property, unsigned short arrayIndex,
                                                bool useArrayIndex) {
    BACnetPrimitiveObjectIdentifier object;
    // A bad identifier ends the call before BuildRequest, so buffer stays as it was.
    if (!ObjectOf(objectType, objectInstance, &object)) return 0;
    return BuildRequest(
        {network, mac, true}, buffer, size, [&](unsigned char* apdu, unsigned short room) {
            // The index travels with a flag because 0 is a real index in BACnet, the array's size,
            // and cannot stand for "no index".
            return ReadProperty(apdu, room, &object, property, arrayIndex, useArrayIndex ? 1 : 0);
        });
}

unsigned short CBACnetServer::BuildReadPropertyMultiple(unsigned short network, unsigned mac,
                                                        unsigned char* buffer, unsigned short size,
                                                        unsigned objectType,
                                                        unsigned objectInstance,
                                                        unsigned short property) {
    BACnetPrimitiveObjectIdentifier object;
    if (!ObjectOf(objectType, objectInstance, &object)) return 0;
    return BuildRequest({network, mac, true}, buffer, size,
                        [&](unsigned char* apdu, unsigned short room) {
                            return ReadPropertyMultiple(apdu, room, &object, property);
                        });
}

unsigned short CBACnetServer::BuildWriteProperty(unsigned short network, unsigned mac,
                                                 unsigned char* buffer, unsigned short size,
                                                 unsigned objectType, unsigned objectInstance,
                                                 unsigned short property, unsigned char priority,
                                                 BACnetPrimitiveBase* value, unsigned char type) {
    BACnetAbstractSyntaxType any;
    // value goes into any before the object is checked, so a bad object type or instance returns 0
    // after the insert has already taken place.
    if (value == nullptr || any.Insert(value, type) != 1) return 0;
    BACnetPrimitiveObjectIdentifier object;
    if (!ObjectOf(objectType, objectInstance, &object)) return 0;
    return BuildRequest({network, mac, true}, buffer, size,
                        [&](unsigned char* apdu, unsigned short room) {
                            return WriteProperty(apdu, room, &object, property, &any, priority);
                        });
}

unsigned short CBACnetServer::BuildSubscribeCOV(unsigned short network, unsigned mac,
                                                unsigned char* buffer, unsigned short size,
                                                unsigned objectType, unsigned objectInstance,
                                                unsigned processId, unsigned short lifetime,
                                                bool cancel) {
    BACnetPrimitiveObjectIdentifier object;
    if (!ObjectOf(objectType, objectInstance, &object)) return 0;
    return BuildRequest(
        {network, mac, true}, buffer, size, [&](unsigned char* apdu, unsigned short room) {
            // A cancellation carries no lifetime, so that argument is ignored when cancel is set;
            // process id and object name the subscription to end.
            return cancel ? CancelSubscribeCOV(apdu, room, processId, &object)
                          : SubscribeCOV(apdu, room, processId, &object, 0, lifetime);
        });
}

// A BVLL message of its own, without NPDU or APDU, so it does not go through BuildRequest.
unsigned short CBACnetServer::BuildRegisterForeignDevice(unsigned char* buffer, unsigned short size,
                                                         unsigned short timeToLive,
                                                         const unsigned char* bbmd,
                                                         unsigned short bbmdLength) {
    if (bbmd == nullptr || bbmdLength == 0) return 0;
    const unsigned short length = RegisterForeignDevice(buffer, size, timeToLive);
    // The foreign-device state is set once the message is built, before the host has sent it or
    // the BBMD has answered. A failed build keeps the earlier state.
    if (length != 0) virtualDevices.SetForeignDevice(true, bbmd, bbmdLength);
    return length;
}

}  // namespace DVKBACnetAPI
