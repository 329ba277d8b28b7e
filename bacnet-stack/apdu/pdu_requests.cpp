// The APDU base, its factory and the two request PDUs (Confirmed-Request,
// Unconfirmed-Request) with their service factories.  Decoded by the
// received-message parser, built by CBACnetAPIClient; host thread only.
#include "apdu/apdu.h"
#include "apdu/apdu_private.h"

namespace DVKBACnetAPI {

using apdu::Bit;
using apdu::PDUXML;
using apdu::PutObjectXML;
using apdu::Replace;

// 0 is also the number of Confirmed-Request, so it does not mean "unset". Each PDU class stores
// its own number when its constructor calls Reset.
CBACnetPDUBase::CBACnetPDUBase() : pduType(0) {}
CBACnetPDUBase::~CBACnetPDUBase() = default;

// Clears the validity only. The derived Reset methods call this first and then restore their own
// fields and pduType.
void CBACnetPDUBase::Reset() { valid = false; }

// Expects the type already shifted down from the high four bits of the first octet: 0x30 must
// arrive as 3 to give a Complex-ACK. The new object is empty and belongs to the caller, who fills
// it with Decode. Types 8 to 15 are not assigned and give null.
CBACnetPDUBase* CBACnetPDUBase::ObjectFactory(unsigned short pduType) {
    switch (pduType) {
        case kPDUConfirmedRequest:
            return new CBACnetConfirmedRequestPDU;
        case kPDUUnconfirmedRequest:
            return new CBACnetUnconfirmedRequestPDU;
        case kPDUSimpleAck:
            return new CBACnetSimpleAckPDU;
        case kPDUComplexAck:
            return new CBACnetComplexAckPDU;
        case kPDUSegmentAck:
            return new CBACnetSegmentAckPDU;
        // Chosen for every Error PDU, since the type alone does not tell which service failed.
        case kPDUError:
            return new CBACnetErrorPDU;
        case kPDUReject:
            return new CBACnetRejectPDU;
        case kPDUAbort:
            return new CBACnetAbortPDU;
        default:
            return nullptr;
    }
}

// --- Confirmed-Request ---------------------------------------------------

CBACnetConfirmedRequestPDU::CBACnetConfirmedRequestPDU() : serviceRequest(nullptr) { Reset(); }

CBACnetConfirmedRequestPDU::~CBACnetConfirmedRequestPDU() { Reset(); }

void CBACnetConfirmedRequestPDU::Reset() {
    CBACnetPDUBase::Reset();
    pduType = kPDUConfirmedRequest;
    segmentedMessage = moreFollows = segmentedResponseAccepted = 0;
    maxSegmentsAccepted = 0;
    // The default that Encode announces until SetMaxAPDULength or Decode replaces it.
    maxAPDULengthAccepted = kMaxAPDUCodeBACnetIP;
    invokeID = 1;
    sequenceNumber = proposedWindowSize = serviceChoice = 0;
    Replace(serviceRequest, static_cast<BACnetDataTypesBase*>(nullptr));
}

// Takes over service. The old one is given up first, so a null argument returns 0 and leaves no
// service behind. The max-APDU code is not touched, so SetMaxAPDULength may be called before or
// after.
int CBACnetConfirmedRequestPDU::Set(unsigned char invokeId, unsigned char choice,
                                    BACnetDataTypesBase* service) {
    Replace(serviceRequest, static_cast<BACnetDataTypesBase*>(nullptr));
    if (service == nullptr) return 0;
    invokeID = invokeId;
    serviceChoice = choice;
    serviceRequest = service;
    valid = true;
    return 1;
}

// Expects the four-bit code and not a length: 3 stands for 480 octets, 4 for 1024 and 5 for 1476.
// Encode drops higher bits silently, so passing 1476 itself would not work. Reset and Decode
// overwrite the value.
int CBACnetConfirmedRequestPDU::SetMaxAPDULength(unsigned char code) {
    maxAPDULengthAccepted = code;
    return 1;
}

// Decides which confirmed services are understood: a number missing here makes Decode record a
// Reject. The list is separate from the one for answers, so ReadRange (26) has an answer object
// there but no request object here.
BACnetDataTypesBase* CBACnetConfirmedRequestPDU::ServiceObjectFactory(unsigned char choice) {
    switch (choice) {
        case 1:
            return new BACnetConfirmedCOVNotificationRequest;
        case 5:
            return new BACnetSubscribeCOVRequest;
        case 12:
            return new BACnetReadPropertyRequest;
        case 14:
            return new BACnetReadPropertyMultipleRequest;
        case 15:
            return new BACnetWritePropertyRequest;
        case 16:
            return new BACnetWritePropertyMultipleRequest;
        case 28:
            return new BACnetSubscribeCOVPropertyRequest;
        default:
            return nullptr;
    }
}

unsigned CBACnetConfirmedRequestPDU::GetXMLTagName(char* buffer, unsigned size) const {
    return apdu::WriteName(buffer, size, "confirmed_request_pdu");
}

// Always written unsegmented: octet 0 = 0x00, octet 1 = the max-APDU code.
unsigned short CBACnetConfirmedRequestPDU::Encode(unsigned char* buffer, unsigned short size) {
    // The fixed header takes four octets, so they are checked once before the direct writes below.
    if (buffer == nullptr || size < 4) return 0;
    buffer[0] = static_cast<uint8_t>(kPDUConfirmedRequest << 4);
    // Leaves the three max-segments bits at 0, which means unspecified. That fits octet 0, which
    // does not offer to accept segmented answers.
    buffer[1] = static_cast<uint8_t>(maxAPDULengthAccepted & 0x0F);
    buffer[2] = invokeID;
    buffer[3] = serviceChoice;
    // ReadProperty with invoke id 7 and code 5 starts 00 05 07 0C, and the service data follows at
    // offset 4.
    return apdu::EncodeAfterHeader(serviceRequest, buffer, size, 4);
}

unsigned short CBACnetConfirmedRequestPDU::Decode(const unsigned char* buffer,
                                                  unsigned short size) {
    Reset();
    if (buffer == nullptr || size < 4) return 0;
    segmentedMessage = Bit(buffer[0], 3);
    moreFollows = Bit(buffer[0], 2);
    segmentedResponseAccepted = Bit(buffer[0], 1);
    // Masked but not shifted: an octet of 0x75 gives 0x70 here and 5 for the max-APDU code.
    maxSegmentsAccepted = static_cast<uint8_t>(buffer[1] & 0x70);
    maxAPDULengthAccepted = static_cast<uint8_t>(buffer[1] & 0x0F);
    invokeID = buffer[2];
    // Index of the service choice. A segment has its sequence number and window size in between,
    // which moves it from 3 to 5.
    unsigned short offset = 3;
    if (segmentedMessage) {
        // The length check above covers the short header only; a segment needs octets 0 to 5.
        if (size < 6) return 0;
        sequenceNumber = buffer[3];
        proposedWindowSize = buffer[4];
        offset = 5;
    }
    // Afterwards offset points at the first octet of service data, 4 or 6.
    serviceChoice = buffer[offset++];
    if (segmentedMessage) {
        // No reassembly: the segment is answered with an Abort and its
        // service data is not acted on.
        g_GlobalErrorContainer.SetAbort(kAbortSegmentationNotSupported);
        // Valid although no service was decoded, so that the invoke id can be used for the Abort.
        // Returning size counts the whole input as consumed.
        valid = true;
        return size;
    }
    BACnetDataTypesBase* service = ServiceObjectFactory(serviceChoice);
    // The header is sound, so the PDU stays valid with serviceRequest null and its length of 4 is
    // returned. valid alone therefore does not promise a service to act on.
    if (service == nullptr) {
        g_GlobalErrorContainer.SetReject(9);  // unrecognized-service
        valid = true;
        return offset;
    }
    // When the service data does not decode, the result is 0 and the PDU is invalid, though
    // invokeID and serviceChoice keep what was read.
    const unsigned short n = apdu::DecodeService(service, buffer, size, offset, serviceRequest);
    valid = n > 0;
    return n;
}

unsigned CBACnetConfirmedRequestPDU::ToXML(char* buffer, unsigned size,
                                           const char* elementName) const {
    return PDUXML(
        buffer, size, elementName, "confirmed_request_pdu", isValid(), [&](TextWriter& w) {
            w.Printf(
                "<confirmed_request_pdu segmented_message='%d' more_follows='%d' "
                "segmented_response_accepted='%d' max_segments_accepted='%02X' "
                "max_apdu_length_accepted='%02X' invoke_id='%02X' sequence_number='%02X' "
                "proposed_window_size='%02X' service_choice='%02X'>",
                segmentedMessage, moreFollows, segmentedResponseAccepted, maxSegmentsAccepted,
                maxAPDULengthAccepted, invokeID, sequenceNumber, proposedWindowSize, serviceChoice);
            PutObjectXML(w, serviceRequest, nullptr);
            w.Append("</confirmed_request_pdu>");
        });
}

// --- Unconfirmed-Request -------------------------------------------------

CBACnetUnconfirmedRequestPDU::CBACnetUnconfirmedRequestPDU() : serviceRequest(nullptr) { Reset(); }

CBACnetUnconfirmedRequestPDU::~CBACnetUnconfirmedRequestPDU() { Reset(); }

// The constructor sets serviceRequest to null beforehand, because the pointer is tested and used
// here.
void CBACnetUnconfirmedRequestPDU::Reset() {
    CBACnetPDUBase::Reset();
    pduType = kPDUUnconfirmedRequest;
    serviceChoice = 0;
    if (serviceRequest != nullptr) serviceRequest->Reset();
    Replace(serviceRequest, static_cast<BACnetDataTypesBase*>(nullptr));
}

// Unlike the confirmed Set, this accepts a null service, since a Who-Is without range is only the
// two octets 10 08. A null leaves any service held from before in place, so use it on a new or
// reset object.
int CBACnetUnconfirmedRequestPDU::Set(unsigned char choice, BACnetDataTypesBase* service) {
    serviceChoice = choice;
    if (service != nullptr) Replace(serviceRequest, service);
    valid = true;
    return isValid() ? 1 : 0;
}

// These numbers are separate from the confirmed ones: 1 is I-Have here but a COV notification
// there.
BACnetDataTypesBase* CBACnetUnconfirmedRequestPDU::ServiceObjectFactory(unsigned char choice) {
    switch (choice) {
        case 0:
            return new BACnetIAmRequest;
        case 1:
            return new BACnetIHaveRequest;
        case 2:
            return new BACnetUnconfirmedCOVNotificationRequest;
        case 3:
            return new BACnetUnconfirmedEventNotificationRequest;
        case 4:
            return new BACnetUnconfirmedPrivateTransferRequest;
        case 5:
            return new BACnetUnconfirmedTextMessage;
        case 6:
            return new BACnetTimeSynchronizationRequest;
        case 7:
            return new BACnetWhoHasRequest;
        case 8:
            return new BACnetWhoIsRequest;
        default:
            return nullptr;
    }
}

unsigned CBACnetUnconfirmedRequestPDU::GetXMLTagName(char* buffer, unsigned size) const {
    return apdu::WriteName(buffer, size, "unconfirmed_request_pdu");
}

unsigned short CBACnetUnconfirmedRequestPDU::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size < 2) return 0;
    buffer[0] = static_cast<uint8_t>(kPDUUnconfirmedRequest << 4);
    buffer[1] = serviceChoice;
    return apdu::EncodeAfterHeader(serviceRequest, buffer, size, 2);
}

unsigned short CBACnetUnconfirmedRequestPDU::Decode(const unsigned char* buffer,
                                                    unsigned short size) {
    Reset();
    if (buffer == nullptr || size < 2) return 0;
    serviceChoice = buffer[1];
    // No object is created when only the header arrived, so 10 08 counts as a complete Who-Is
    // instead of going to a decoder with no data.
    BACnetDataTypesBase* service = size > 2 ? ServiceObjectFactory(serviceChoice) : nullptr;
    // Unconfirmed requests are never answered, so an unknown service records no Reject as the
    // confirmed Decode does. The PDU is valid with no service object.
    if (service == nullptr) {
        valid = true;
        return 2;
    }
    const unsigned short n = apdu::DecodeService(service, buffer, size, 2, serviceRequest);
    valid = n > 0;
    return n;
}

unsigned CBACnetUnconfirmedRequestPDU::ToXML(char* buffer, unsigned size,
                                             const char* elementName) const {
    return PDUXML(buffer, size, elementName, "unconfirmed_request_pdu", isValid(),
                  [&](TextWriter& w) {
                      w.Printf("<unconfirmed_request_pdu service_choice='%02X' >", serviceChoice);
                      // The body gets the fixed element name service_request here, while the other
                      // PDUs pass none.
                      PutObjectXML(w, serviceRequest, "service_request");
                      w.Append("</unconfirmed_request_pdu>");
                  });
}

}  // namespace DVKBACnetAPI
