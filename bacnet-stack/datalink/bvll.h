// The BACnet/IP virtual link layer header (BVLL, ASHRAE 135 Annex J.2).
//
// BACnetVirtualLinkLayer holds one received or to-be-sent BVLL: the 4-octet
// header and the function's own payload.  The received-message parser
// (network/api_responce.h) decodes the BVLL of every datagram whose first
// octet is 0x81; the device server writes the header of each answer with
// EncodeResponse.  The devices are no BBMD: every BBMD request is answered
// with the BVLC-Result NAK of its function.  Host thread only.
//
// Wire layout:
//   offset size  meaning
//   0      1     type, 0x81 for BACnet/IP
//   1      1     function (below)
//   2      2     length of the whole BVLL message, header included, MSB first
//   4      ...   payload by function:
//     0  BVLC-Result                        2-octet result code
//     1  Write-Broadcast-Distribution-Table length - 4 octets
//     2  Read-Broadcast-Distribution-Table  length - 4 octets
//     3  Read-BDT-Ack                       length - 4 octets (10-octet entries)
//     4  Forwarded-NPDU                     6-octet B/IP address; the NPDU follows
//     5  Register-Foreign-Device            2-octet time-to-live, seconds
//     6  Read-Foreign-Device-Table          length - 4 octets
//     7  Read-FDT-Ack                       length - 4 octets (10-octet entries)
//     8  Delete-Foreign-Device-Table-Entry  length - 4 octets
//     9  Distribute-Broadcast-To-Network    length - 4 octets (an NPDU, not decoded)
//     10 Original-Unicast-NPDU, 11 Original-Broadcast-NPDU: the NPDU follows
#ifndef DVKBACNET_DATALINK_BVLL_H
#define DVKBACNET_DATALINK_BVLL_H

#include <cstdint>
#include <list>
#include <vector>

#include "codec/base.h"

namespace DVKBACnetAPI {

class CBACnetForeignDeviceTable;

// BVLC types and functions (ASHRAE 135 Annex J.2).
enum : uint8_t {
    kBVLLTypeBACnetIP = 0x81,
    kBVLLTypeBACnetIPv6 = 0x82,
};
enum : uint8_t {
    kBVLCResult = 0,
    kBVLCWriteBDT = 1,
    kBVLCReadBDT = 2,
    kBVLCReadBDTAck = 3,
    kBVLCForwardedNPDU = 4,
    kBVLCRegisterForeignDevice = 5,
    kBVLCReadFDT = 6,
    kBVLCReadFDTAck = 7,
    kBVLCDeleteFDTEntry = 8,
    kBVLCDistributeBroadcastToNetwork = 9,
    kBVLCOriginalUnicastNPDU = 10,
    kBVLCOriginalBroadcastNPDU = 11,
};

// The largest BACnet/IP datagram the gateway receives (1476-octet APDU,
// NPDU and BVLL headers): the bound of the scratch buffers here.
constexpr unsigned short kMaxBACnetIPDatagram = 1497;
constexpr unsigned short kBVLLHeaderLength = 4;
// Octets of a B/IP address: 4 IPv4 octets and the UDP port, MSB first.
constexpr unsigned short kBIPAddressLength = 6;

class BACnetVirtualLinkLayer : public BACnetDataTypesBase {
  public:
    BACnetVirtualLinkLayer();
    BACnetVirtualLinkLayer(const BACnetVirtualLinkLayer&) = delete;
    BACnetVirtualLinkLayer& operator=(const BACnetVirtualLinkLayer&) = delete;
    ~BACnetVirtualLinkLayer() override;

    // Clears valid, the tag fields, type, function, length and the payload.
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;  // "bvll"
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    // Octets consumed: 4 plus the payload read; 3 for a type 0x82 header
    // (left invalid); 0 for anything else that does not decode.
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    // The header of the answer to a request of requestFunction, encoded.
    unsigned short EncodeResponse(unsigned char* buffer, unsigned short size,
                                  unsigned char requestFunction);

    // Resets, then copies valid, the tag fields, type, function and length
    // (not the payload).
    int Set(const BACnetVirtualLinkLayer& other);
    // length: the whole message's length, BVLL header included.
    int SetOriginalUnicastNPDU(unsigned short length);
    int SetOriginalBroadcastNPDU(unsigned short length);
    int SetDistributeBroadcastToNetwork(unsigned short length);
    int SetResult(unsigned short code);
    int SetRegisterForeignDevice(unsigned short timeToLive);
    // Functions 3, 4 and 7 append to the payload.
    int SetBDT(const unsigned char* bytes, unsigned short length);
    int SetBDT(const std::list<const unsigned char*>& entries);  // 10 octets each
    int SetReadForeignDeviceTable(const unsigned char* bytes, unsigned short length);
    int SetReadForeignDeviceTable(CBACnetForeignDeviceTable* table);
    int SetForwardedNPDU(const unsigned char* address, unsigned short addressLength,
                         const unsigned char* npdu, unsigned short npduLength);
    // The NPDU header and the APDU (network/, apdu/) encoded one after the other.
    int SetForwardedNPDU(const unsigned char* address, unsigned short addressLength,
                         CBACnetBase* npdu, CBACnetBase* apdu);

    std::vector<uint8_t> payload;
    uint16_t payloadLength;
    uint8_t type;
    uint8_t function;
    uint16_t length;

  private:
    int SetHeader(uint8_t newFunction, uint16_t newLength);
    int Append(uint8_t newFunction, const unsigned char* bytes, unsigned short count);
};

}  // namespace DVKBACnetAPI

#endif
