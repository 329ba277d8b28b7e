// The BACnet network layer header (NPDU, ASHRAE 135 clause 6.2).
//
// CBACnetAPINPDU holds one decoded or to-be-written NPDU header.  The
// received-message parser decodes one per datagram (after the BVLL, or at
// offset 0 for an MS/TP frame); the device server fills one per answer.
// Host thread only.
//
// Wire layout (clause 6.2):
//   offset   size   meaning
//   0        1      version, 1
//   1        1      control: bit 7 network-layer message, bit 6 reserved,
//                   bit 5 DNET/DLEN/DADR/hop count present, bit 4 reserved,
//                   bit 3 SNET/SLEN/SADR present, bit 2 expecting reply,
//                   bits 1-0 network priority
//   2        2      DNET, MSB first (bit 5; 65535 = global broadcast)
//   4        1      DLEN 0-7 (0 = broadcast on DNET)
//   5        DLEN   DADR
//   +        2      SNET, MSB first (bit 3; 1 to 65534)
//   +        1      SLEN 1-7
//   +        SLEN   SADR
//   +        1      hop count (bit 5)
//   +        1      network message type (bit 7), then its body:
//                   0 Who-Is-Router-To-Network [network]; 1 I-Am-Router-
//                   To-Network networks; 128-255 vendor id (2 octets), ...
// A network message's body is the rest of the NPDU: no APDU follows it.
#ifndef DVKBACNET_NETWORK_NPDU_H
#define DVKBACNET_NETWORK_NPDU_H

#include <cstdint>

#include "codec/base.h"

namespace DVKBACnetAPI {

// Control bits (ASHRAE 135 clause 6.2.2).
enum : uint8_t {
    kNPDUNetworkMessage = 0x80,
    kNPDUReserved6 = 0x40,
    kNPDUDestination = 0x20,
    kNPDUReserved4 = 0x10,
    kNPDUSource = 0x08,
    kNPDUExpectingReply = 0x04,
    kNPDUPriorityMask = 0x03,
};
constexpr uint8_t kNPDUVersion = 1;
constexpr unsigned char kMaxNPDUAddressLength = 7;
constexpr uint16_t kGlobalBroadcastNetwork = 65535;

class CBACnetAPINPDU : public CBACnetBase {
  public:
    CBACnetAPINPDU();
    ~CBACnetAPINPDU() override;

    // All fields 0, invalid.
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;  // "api_npdu"
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    // Octets of the header (the whole input after a network message); 0
    // when it does not decode.
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    bool GetExpectingReply() const;
    void SetExpectingReply(bool expecting);
    bool IsNetworkMessage() const;
    int SetNetworkLayerMessage(unsigned char type);
    // dnet 0 clears the destination.
    int SetDestination(unsigned char hopCount, unsigned short dnet, const unsigned char* dadr,
                       unsigned char dlen);
    int SetSource(unsigned short snet, const unsigned char* sadr, unsigned char slen);
    // The address length copied into out (room octets), 0 when there is none.
    unsigned char GetSourceAddress(unsigned char* out, unsigned char room) const;
    unsigned char GetDestinationAddress(unsigned char* out, unsigned char room) const;
    int Copy(const CBACnetAPINPDU* other);

    // A MAC address of the value, MSB first, in the fewest octets (255 takes
    // two: 00 FF); the octets written, 0 when it does not fit or is above
    // 16777215.
    static unsigned char GenerateAddress(char* out, unsigned char room, unsigned value);
    // 1 to 4 octets MSB first as a number; other lengths 0.
    static unsigned AddressToUINT(const char* bytes, unsigned char length);

    uint8_t version;
    uint8_t control;
    uint16_t dnet;
    unsigned char dadr[kMaxNPDUAddressLength];
    uint8_t dlen;
    uint16_t snet;
    unsigned char sadr[kMaxNPDUAddressLength];
    uint8_t slen;
    uint8_t hopCount;
    uint8_t messageType;
    uint16_t vendorId;
    uint8_t networkPriority;
};

}  // namespace DVKBACnetAPI

#endif
