// Application-layer protocol data units of the BACnet stack (ASHRAE 135
// clause 20.1) and the three factories that turn a PDU type, a confirmed or
// unconfirmed service choice or a service-ACK choice into an object.
//
// Each APDU class codes its fixed header and the attached service object
// (services/), decodes a received APDU into header fields and a fresh
// service object, and prints itself as XML.  The received-message parser
// (network/api_responce.h) creates them with CBACnetPDUBase::ObjectFactory;
// the device server reads the decoded fields.  The send side, which builds
// whole APDUs, is CBACnetAPIClient (apdu/api_client.h).  Used on the host's
// one calling thread.
//
// Octet 0 of every APDU is a bit field (never a tag header):
//   bits 7-4  PDU type 0-7 (8-15 do not decode)
//   bit 3     SEG (Confirmed-Request, Complex-ACK)
//   bit 2     MOR (Confirmed-Request, Complex-ACK)
//   bit 1     SA (Confirmed-Request), NAK (Segment-ACK)
//   bit 0     SRV (Segment-ACK); bits 2-0 of an Abort are its server flag
// Headers:
//   type  octets after octet 0
//   0     1 max-segments (bits 6-4) | max-APDU code (bits 3-0); 2 invoke id;
//         SEG only: sequence number, proposed window size; service choice
//   1     service choice
//   2     invoke id, service-ACK choice
//   3     invoke id; SEG only: sequence number, window size; service-ACK choice
//   4     invoke id, sequence number, actual window size
//   5     invoke id, error choice, error body
//   6     invoke id, reject reason
//   7     invoke id, abort reason
// Segmentation is not supported: nothing segmented is built, a Complex-ACK
// with SEG or MOR is refused, and a segmented Confirmed-Request keeps its
// header, records Abort 4 (segmentation-not-supported) and is not decoded.
#ifndef DVKBACNET_APDU_APDU_H
#define DVKBACNET_APDU_APDU_H

#include <cstdint>

#include "codec/application_datatypes.h"
#include "codec/base.h"
#include "codec/bytes.h"
#include "codec/constructed/constructed.h"
#include "codec/enums/bit_names.h"
#include "codec/enums/enumerations.h"
#include "codec/error_container.h"
#include "codec/exceptions.h"
#include "codec/kpqutilities.h"
#include "codec/primitives/primitives.h"
#include "codec/tag.h"
#include "codec/xml.h"
#include "services/services.h"

namespace DVKBACnetAPI {

// PDU types (ASHRAE 135 clause 20.1.1).
enum : uint8_t {
    kPDUConfirmedRequest = 0,
    kPDUUnconfirmedRequest = 1,
    kPDUSimpleAck = 2,
    kPDUComplexAck = 3,
    kPDUSegmentAck = 4,
    kPDUError = 5,
    kPDUReject = 6,
    kPDUAbort = 7,
};

// Max-APDU code 5: 1476 octets, the largest APDU of BACnet/IP (ASHRAE 135
// Annex J and clause 20.1.2.5).  Every request the stack sends announces it.
constexpr uint8_t kMaxAPDUCodeBACnetIP = 5;
constexpr unsigned short kMaxAPDULengthBACnetIP = 1476;

// Segmentation-supported value 3, no-segmentation (ASHRAE 135 clause 21).
constexpr unsigned kSegmentationNone = 3;

class CBACnetPDUBase : public CBACnetBase {
  public:
    CBACnetPDUBase(const CBACnetPDUBase&) = delete;
    CBACnetPDUBase& operator=(const CBACnetPDUBase&) = delete;
    ~CBACnetPDUBase() override;

    // Clears the valid flag.
    void Reset() override;

    // A new, reset APDU of type 0-7 (5 gives CBACnetErrorPDU); null for any
    // other type.  The caller owns it.
    static CBACnetPDUBase* ObjectFactory(unsigned short pduType);

    uint8_t pduType;

  protected:
    CBACnetPDUBase();
};

class CBACnetConfirmedRequestPDU : public CBACnetPDUBase {
  public:
    CBACnetConfirmedRequestPDU();
    ~CBACnetConfirmedRequestPDU() override;
    // All 0 but max-APDU code 5 and invoke id 1; the service object freed.
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    // Takes the service object; the previous one is freed.  Null: 0.
    int Set(unsigned char invokeId, unsigned char serviceChoice, BACnetDataTypesBase* service);
    int SetMaxAPDULength(unsigned char code);

    // Service choices 1, 5, 12, 14, 15, 16, 28; null for the others.
    static BACnetDataTypesBase* ServiceObjectFactory(unsigned char serviceChoice);

    uint8_t segmentedMessage;
    uint8_t moreFollows;
    uint8_t segmentedResponseAccepted;
    uint8_t maxSegmentsAccepted;    // octet 1 & 0x70, bits left in place
    uint8_t maxAPDULengthAccepted;  // octet 1 & 0x0F
    uint8_t invokeID;
    uint8_t sequenceNumber;
    uint8_t proposedWindowSize;
    uint8_t serviceChoice;
    BACnetDataTypesBase* serviceRequest;  // owned, may be null
};

class CBACnetUnconfirmedRequestPDU : public CBACnetPDUBase {
  public:
    CBACnetUnconfirmedRequestPDU();
    ~CBACnetUnconfirmedRequestPDU() override;
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    // A non-null service replaces the previous one; valid either way.
    int Set(unsigned char serviceChoice, BACnetDataTypesBase* service);

    // Choices 0-8; null from 9 on.
    static BACnetDataTypesBase* ServiceObjectFactory(unsigned char serviceChoice);

    uint8_t serviceChoice;
    BACnetDataTypesBase* serviceRequest;  // owned, may be null
};

class CBACnetSimpleAckPDU : public CBACnetPDUBase {
  public:
    CBACnetSimpleAckPDU();
    ~CBACnetSimpleAckPDU() override;
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    int Set(unsigned char invokeId, unsigned char serviceAckChoice);

    uint8_t originalInvokeID;
    uint8_t serviceAckChoice;
};

class CBACnetComplexAckPDU : public CBACnetPDUBase {
  public:
    CBACnetComplexAckPDU();
    ~CBACnetComplexAckPDU() override;
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    // Takes the service object; null: 0.
    int Set(unsigned char invokeId, unsigned char serviceAckChoice, BACnetDataTypesBase* service);
    // Resets this PDU and takes the other's valid flag only.
    int Set(const CBACnetComplexAckPDU& other);
    // Hands the service object back without freeing it.
    BACnetDataTypesBase* Detach();

    // Choices 3, 4, 12, 13, 14, 26, 29; null for the others.
    static BACnetDataTypesBase* ServiceAckObjectFactorty(unsigned char serviceAckChoice);

    uint8_t segmentedMessage;
    uint8_t moreFollows;
    uint8_t originalInvokeID;
    uint8_t sequenceNumber;
    uint8_t proposedWindowSize;
    uint8_t serviceAckChoice;
    BACnetDataTypesBase* serviceAck;  // owned, may be null
};

class CBACnetSegmentAckPDU : public CBACnetPDUBase {
  public:
    CBACnetSegmentAckPDU();
    ~CBACnetSegmentAckPDU() override;
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    // Segment-ACKs are never sent: 0.
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    uint8_t negativeAck;
    uint8_t server;
    uint8_t originalInvokeID;
    uint8_t sequenceNumber;
    uint8_t actualWindowSize;
};

class CBACnetErrorPDU : public CBACnetPDUBase {
  public:
    CBACnetErrorPDU();
    ~CBACnetErrorPDU() override;
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    // A null or invalid error is not taken: 0.
    int Set(unsigned char invokeId, unsigned char errorChoice, BACnetError* error);
    int Set(const CBACnetErrorPDU& other);

    uint8_t originalInvokeID;
    uint8_t errorChoice;
    BACnetError* error;  // owned, may be null
};

class CBACnetRejectPDU : public CBACnetPDUBase {
  public:
    CBACnetRejectPDU();
    ~CBACnetRejectPDU() override;
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    int Set(unsigned char invokeId, unsigned char reason);
    int Set(const CBACnetRejectPDU& other);
    // "Reject: <reason name>".
    unsigned ToString(char* buffer, unsigned size) const;
    unsigned FullDescription(char* buffer, unsigned size) const;

    uint8_t originalInvokeID;
    uint8_t rejectReason;
};

class CBACnetAbortPDU : public CBACnetPDUBase {
  public:
    CBACnetAbortPDU();
    ~CBACnetAbortPDU() override;
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    int Set(unsigned char server, unsigned char invokeId, unsigned char reason);

    uint8_t server;  // bits 2-0 of octet 0 as received
    uint8_t originalInvokeID;
    uint8_t abortReason;
};

// The Error-PDU of a WritePropertyMultiple request as sent; received ones
// decode as CBACnetErrorPDU.
class CBACnetWritePropertyMulitpleErrorPDU : public CBACnetPDUBase {
  public:
    CBACnetWritePropertyMulitpleErrorPDU();
    ~CBACnetWritePropertyMulitpleErrorPDU() override;
    void Reset() override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    // No decoder: 0.
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    int Set(unsigned char invokeId, unsigned char errorChoice,
            BACnetWritePropertyMultipleError* error);
    int Set(const CBACnetWritePropertyMulitpleErrorPDU& other);

    uint8_t originalInvokeID;
    uint8_t errorChoice;
    BACnetWritePropertyMultipleError* error;  // owned, may be null
};

}  // namespace DVKBACnetAPI

#endif
