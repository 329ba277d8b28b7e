// The received-message parser: one datagram (a BACnet/IP datagram, or a
// bare NPDU as MS/TP frames arrive) split into its BVLL, NPDU and APDU.
//
// The device server keeps one long-lived parser and calls Decode for each
// datagram the host hands over; Decode clears the process-wide error
// container first, so that what the APDU decoders record there belongs to
// this datagram alone.  Nothing else in these layers clears it.  The parser
// owns the BVLL and APDU objects it attaches until the next Decode or Reset.
// Host thread only.
//
//   datagram  = [BVLL] NPDU [APDU]
//   0x81 ...  : BVLL first.  Functions 0-3 and 5-9 end at the BVLL; 4, 10
//               and 11 carry an NPDU and their BVLC length is the
//               datagram's size.
//   otherwise : NPDU at offset 0.
#ifndef DVKBACNET_NETWORK_API_RESPONCE_H
#define DVKBACNET_NETWORK_API_RESPONCE_H

#include <cstdint>

#include "apdu/apdu.h"
#include "datalink/bvll.h"
#include "network/npdu.h"

namespace DVKBACnetAPI {

class CBACnetAPIResponce : public CBACnetBase {
  public:
    CBACnetAPIResponce();
    CBACnetAPIResponce(const CBACnetAPIResponce&) = delete;
    CBACnetAPIResponce& operator=(const CBACnetAPIResponce&) = delete;
    ~CBACnetAPIResponce() override;

    // Invalid, PDU type 0, NPDU reset, PDU and BVLL freed; the connection
    // string stays.
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;  // "api_responce"
    // "<?xml ...?>" and the bacnet_message element.
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    // The octets consumed; 0 when the datagram does not decode.
    unsigned short Decode(const unsigned char* datagram, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;  // 0

    const CBACnetAPINPDU* GetNPDU() const;
    CBACnetAPINPDU* GetNPDU();
    CBACnetPDUBase* GetPDU() const;
    uint8_t GetPDUType() const;
    CBACnetConfirmedRequestPDU* GetPDUConfirmedRequest() const;
    CBACnetUnconfirmedRequestPDU* GetPDUUnconfirmedRequest() const;
    CBACnetSimpleAckPDU* GetPDUSimpleAck() const;
    CBACnetComplexAckPDU* GetPDUComplexAck() const;
    CBACnetSegmentAckPDU* GetPDUSegmentAck() const;
    CBACnetErrorPDU* GetPDUError() const;
    CBACnetRejectPDU* GetPDUReject() const;
    CBACnetAbortPDU* GetPDUAbort() const;
    // -1 for an invalid message, an unconfirmed request or no APDU.
    int GetInvokeID() const;
    BACnetVirtualLinkLayer* GetBVLL() const;
    // The datagram's source as the host gives it; above 6 octets: 0, the
    // previous address kept.
    int SetConnectionString(const unsigned char* source, unsigned char length);
    const unsigned char* GetConnectionString() const;
    unsigned char GetConnectionStringLength() const;

  private:
    // Objects of earlier datagrams kept for reuse, so that a parse does not
    // allocate its BVLL and APDU objects anew; never visible outside.
    BACnetVirtualLinkLayer* TakeBVLL();
    CBACnetPDUBase* TakePDU(uint8_t type);
    void Keep(CBACnetPDUBase* pdu);

    uint8_t pduType_;
    CBACnetAPINPDU npdu_;
    CBACnetPDUBase* pdu_;
    BACnetVirtualLinkLayer* bvll_;
    unsigned char connectionString_[6];
    unsigned char connectionStringLength_;
    BACnetVirtualLinkLayer* spareBVLL_;
    CBACnetPDUBase* sparePDUs_[8];
};

}  // namespace DVKBACnetAPI

#endif
