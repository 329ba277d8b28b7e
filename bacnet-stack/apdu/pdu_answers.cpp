// The answer PDUs: Simple-ACK, Complex-ACK and its service-ACK factory,
// Segment-ACK (decoded only), both Error PDUs, Reject and Abort.  Built by
// CBACnetAPIClient for the device server's answers, decoded by the
// received-message parser; host thread only.
#include "apdu/apdu.h"
#include "apdu/apdu_private.h"

namespace DVKBACnetAPI {

using apdu::Bit;
using apdu::PDUXML;
using apdu::PutObjectXML;
using apdu::Replace;

// --- Simple-ACK ----------------------------------------------------------

CBACnetSimpleAckPDU::CBACnetSimpleAckPDU() { Reset(); }
// In a destructor the call binds to this class's own Reset, even when a further derived class
// overrides it.
CBACnetSimpleAckPDU::~CBACnetSimpleAckPDU() { Reset(); }

// The base constructor leaves pduType at 0, so the type is stamped here. The constructor and
// Decode both come through this method, which means an empty object already tells its PDU type.
void CBACnetSimpleAckPDU::Reset() {
    CBACnetPDUBase::Reset();
    pduType = kPDUSimpleAck;
    originalInvokeID = serviceAckChoice = 0;
}

// Accepts any pair of numbers and always returns 1. Since 0 is a possible invoke id, valid and not
// the fields tells whether the PDU has been filled.
int CBACnetSimpleAckPDU::Set(unsigned char invokeId, unsigned char choice) {
    originalInvokeID = invokeId;
    serviceAckChoice = choice;
    valid = true;
    return 1;
}

unsigned CBACnetSimpleAckPDU::GetXMLTagName(char* buffer, unsigned size) const {
    return apdu::WriteName(buffer, size, "simple_ack_pdu");
}

// The three octets are the whole PDU. Acknowledging WriteProperty (15) with invoke id 5 gives 20
// 05 0F. valid is not consulted, so after Reset the same call writes 20 00 00.
unsigned short CBACnetSimpleAckPDU::Encode(unsigned char* buffer, unsigned short size) {
    return apdu::PutThreeOctets(buffer, size, kPDUSimpleAck << 4, originalInvokeID,
                                serviceAckChoice);
}

// Octet 0 is not examined: the caller has to pick this class from the PDU type first, as
// CBACnetPDUBase::ObjectFactory does. Resetting before the length check means that short input
// leaves an invalid object and not the previous answer. Octets after the third are ignored.
unsigned short CBACnetSimpleAckPDU::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size < 3) return 0;
    Set(buffer[1], buffer[2]);
    return 3;
}

// Both numbers are printed as two hex digits, so service 15 appears as 0F.
unsigned CBACnetSimpleAckPDU::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return PDUXML(buffer, size, elementName, "simple_ack_pdu", isValid(), [&](TextWriter& w) {
        w.Printf("<simple_ack_pdu original_invoke_id='%02X' service_ack_choice='%02X' />",
                 originalInvokeID, serviceAckChoice);
    });
}

// --- Complex-ACK ---------------------------------------------------------

CBACnetComplexAckPDU::CBACnetComplexAckPDU() : serviceAck(nullptr) { Reset(); }
// Gives up the service object still held. A caller who wants to keep it must call Detach before
// the PDU goes away.
CBACnetComplexAckPDU::~CBACnetComplexAckPDU() { Reset(); }

// Reads serviceAck, which is why the constructor sets the pointer to null before calling this.
void CBACnetComplexAckPDU::Reset() {
    CBACnetPDUBase::Reset();
    pduType = kPDUComplexAck;
    segmentedMessage = moreFollows = 0;
    originalInvokeID = sequenceNumber = proposedWindowSize = serviceAckChoice = 0;
    // Has to come before Replace, which leaves the member null.
    if (serviceAck != nullptr) serviceAck->Reset();
    Replace(serviceAck, static_cast<BACnetDataTypesBase*>(nullptr));
}

// Takes over service on success. A null service is refused before anything changes, so the earlier
// body, numbers and validity stay as they were.
int CBACnetComplexAckPDU::Set(unsigned char invokeId, unsigned char choice,
                              BACnetDataTypesBase* service) {
    if (service == nullptr) return 0;
    Replace(serviceAck, service);
    originalInvokeID = invokeId;
    serviceAckChoice = choice;
    valid = true;
    return 1;
}

int CBACnetComplexAckPDU::Set(const CBACnetComplexAckPDU& other) {
    Reset();
    valid = other.valid;
    return 1;
}

// Hands the body to the caller, who owns it from then on. Clearing the member keeps a later Reset
// or the destructor from releasing the same object. valid is left alone, but Encode gives 0 from
// here on because there is no body.
BACnetDataTypesBase* CBACnetComplexAckPDU::Detach() {
    BACnetDataTypesBase* service = serviceAck;
    serviceAck = nullptr;
    return service;
}

// Maps a confirmed service number to a new, empty object for its answer, owned by whoever calls.
// Null means the answer has no decoder here, which Decode treats as a header without a body and
// not as a failure. A service added here is decoded without any change to Decode.
BACnetDataTypesBase* CBACnetComplexAckPDU::ServiceAckObjectFactorty(unsigned char choice) {
    switch (choice) {
        case 3:
            return new BACnetGetAlarmSummaryAck;
        case 4:
            return new BACnetGetEnrollmentSummaryAck;
        case 12:
            return new BACnetReadPropertyAck;
        // ReadPropertyConditional (13) and ReadPropertyMultiple (14) answer with the same list of
        // read results, so one class serves both.
        case 13:
        case 14:
            return new BACnetReadPropertyConditionalAck;
        case 26:
            return new BACnetReadRangeAck;
        case 29:
            return new BACnetGetEventInformationAck;
        default:
            return nullptr;
    }
}

unsigned CBACnetComplexAckPDU::GetXMLTagName(char* buffer, unsigned size) const {
    return apdu::WriteName(buffer, size, "complex_ack_pdu");
}

// Always written unsegmented: octet 0 = 0x30.
unsigned short CBACnetComplexAckPDU::Encode(unsigned char* buffer, unsigned short size) {
    // The body is tested first, so a PDU without one leaves the buffer untouched. The header must
    // fit before the body is placed behind it at offset 3. A ReadProperty answer to invoke id 7
    // starts 30 07 0C.
    if (serviceAck == nullptr || !apdu::PutThreeOctets(buffer, size, kPDUComplexAck << 4,
                                                       originalInvokeID, serviceAckChoice))
        return 0;
    return apdu::EncodeAfterHeader(serviceAck, buffer, size, 3);
}

// Like the other answers, this trusts the caller for the PDU type in octet 0 and reads only the
// flag bits from it.
unsigned short CBACnetComplexAckPDU::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size < 3) return 0;
    segmentedMessage = Bit(buffer[0], 3);
    moreFollows = Bit(buffer[0], 2);
    // A segment carries its sequence number and window size ahead of the service choice, so the
    // fixed offsets below would misread it. 0x30 passes, while 0x38 and 0x3C end here with 0. The
    // flags remain readable, but the PDU is not valid.
    if (segmentedMessage || moreFollows) return 0;
    originalInvokeID = buffer[1];
    serviceAckChoice = buffer[2];
    BACnetDataTypesBase* service = ServiceAckObjectFactorty(serviceAckChoice);
    // An unknown service still yields a usable header: the PDU is valid, serviceAck is null and 3
    // is returned. Users of a valid PDU therefore have to test the body pointer before using it.
    if (service == nullptr) {
        valid = true;
        return 3;
    }
    // The new object goes to DecodeService together with the member that is to hold it. A result
    // of 0 leaves the PDU invalid although the invoke id and service choice are already filled in.
    const unsigned short n = apdu::DecodeService(service, buffer, size, 3, serviceAck);
    valid = n > 0;
    return n;
}

// sequence_number and proposed_window_size show 00, because neither Set nor Decode stores anything
// in them after Reset.
unsigned CBACnetComplexAckPDU::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return PDUXML(buffer, size, elementName, "complex_ack_pdu", isValid(), [&](TextWriter& w) {
        w.Printf(
            "<complex_ack_pdu segmented_message='%d' more_follows='%d' "
            "original_invoke_id='%02X' sequence_number='%02X' proposed_window_size='%02X' "
            "service_ack_choice='%02X' >",
            segmentedMessage, moreFollows, originalInvokeID, sequenceNumber, proposedWindowSize,
            serviceAckChoice);
        PutObjectXML(w, serviceAck, nullptr);
        w.Append("</complex_ack_pdu>");
    });
}

// --- Segment-ACK ---------------------------------------------------------

CBACnetSegmentAckPDU::CBACnetSegmentAckPDU() { Reset(); }
CBACnetSegmentAckPDU::~CBACnetSegmentAckPDU() { Reset(); }

void CBACnetSegmentAckPDU::Reset() {
    CBACnetPDUBase::Reset();
    pduType = kPDUSegmentAck;
    negativeAck = server = originalInvokeID = sequenceNumber = actualWindowSize = 0;
}

unsigned CBACnetSegmentAckPDU::GetXMLTagName(char* buffer, unsigned size) const {
    return apdu::WriteName(buffer, size, "segment_ack_pdu");
}

// Segment-ACKs are only received, so this reports that nothing was written and leaves the buffer
// alone.
unsigned short CBACnetSegmentAckPDU::Encode(unsigned char*, unsigned short) { return 0; }

// Needs four octets, one more than the other fixed-length answers. 43 05 02 04 is a negative
// acknowledgement from a server: negativeAck and server are 1, the invoke id is 5, the sequence
// number 2 and the window size 4. With 41 in front, negativeAck would be 0.
unsigned short CBACnetSegmentAckPDU::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size < 4) return 0;
    negativeAck = Bit(buffer[0], 1);
    server = Bit(buffer[0], 0);
    originalInvokeID = buffer[1];
    sequenceNumber = buffer[2];
    actualWindowSize = buffer[3];
    valid = true;
    return 4;
}

unsigned CBACnetSegmentAckPDU::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return PDUXML(buffer, size, elementName, "segment_ack_pdu", isValid(), [&](TextWriter& w) {
        w.Printf(
            "<segment_ack_pdu negative_ack='%d' server='%d' original_invoke_id='%02X' "
            "sequence_number='%02X' actual_window_size='%02X' />",
            negativeAck, server, originalInvokeID, sequenceNumber, actualWindowSize);
    });
}

// --- Error ---------------------------------------------------------------

// Encode and XML shared by both error classes.
template <typename Body>
static unsigned short EncodeError(uint8_t invokeId, uint8_t choice, Body* error,
                                  unsigned char* buffer, unsigned short size) {
    // A null body gives 0 before the buffer is touched, since an Error PDU has to carry an error
    // class and code.
    if (error == nullptr || !apdu::PutThreeOctets(buffer, size, kPDUError << 4, invokeId, choice))
        return 0;
    // The body goes directly behind the header. Answering ReadProperty with class property (2) and
    // code unknown-property (32) gives 50, the invoke id, 0C, then 91 02 91 20.
    return apdu::EncodeAfterHeader(error, buffer, size, 3);
}

// A null or invalid body is not taken.
template <typename PDU, typename Body>
static int SetError(PDU& pdu, uint8_t invokeId, uint8_t choice, Body* body) {
    // Returns before anything is changed, so the PDU keeps its former body and the refused one
    // still belongs to the caller, who must check the result to know who frees it.
    if (body == nullptr || !body->isValid()) return 0;
    Replace(pdu.error, body);
    pdu.originalInvokeID = invokeId;
    pdu.errorChoice = choice;
    pdu.valid = true;
    return 1;
}

// Takes the body as CBACnetBase and the numbers as plain arguments, so that the two unrelated
// error classes produce the same XML form.
static unsigned ErrorXML(char* buffer, unsigned size, const char* elementName, bool isValid,
                         uint8_t invokeId, uint8_t choice, const CBACnetBase* error) {
    return PDUXML(buffer, size, elementName, "error_pdu", isValid, [&](TextWriter& w) {
        w.Printf("<error_pdu original_invoke_id='%02X' error_choice='%02X'>", invokeId, choice);
        PutObjectXML(w, error, nullptr);
        w.Append("</error_pdu>");
    });
}

CBACnetErrorPDU::CBACnetErrorPDU() : error(nullptr) { Reset(); }
CBACnetErrorPDU::~CBACnetErrorPDU() { Reset(); }

// Replace works on the old pointer, so the constructor has to set error to null before it calls
// this.
void CBACnetErrorPDU::Reset() {
    CBACnetPDUBase::Reset();
    pduType = kPDUError;
    originalInvokeID = errorChoice = 0;
    Replace(error, static_cast<BACnetError*>(nullptr));
}

// On a result of 1 the body belongs to the PDU; on 0 it remains the caller's.
int CBACnetErrorPDU::Set(unsigned char invokeId, unsigned char choice, BACnetError* body) {
    return SetError(*this, invokeId, choice, body);
}

int CBACnetErrorPDU::Set(const CBACnetErrorPDU& other) {
    Reset();
    valid = other.valid;
    return 1;
}

unsigned CBACnetErrorPDU::GetXMLTagName(char* buffer, unsigned size) const {
    return apdu::WriteName(buffer, size, "error_pdu");
}

unsigned short CBACnetErrorPDU::Encode(unsigned char* buffer, unsigned short size) {
    return EncodeError(originalInvokeID, errorChoice, error, buffer, size);
}

// The body is read as a BACnetError whatever errorChoice says. When it does not decode, the result
// is 0 and valid stays false, with the invoke id and errorChoice still filled in.
unsigned short CBACnetErrorPDU::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size < 3) return 0;
    originalInvokeID = buffer[1];
    errorChoice = buffer[2];
    const unsigned short n = apdu::DecodeService(new BACnetError, buffer, size, 3, error);
    valid = n > 0;
    return n;
}

unsigned CBACnetErrorPDU::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return ErrorXML(buffer, size, elementName, isValid(), originalInvokeID, errorChoice, error);
}

// WritePropertyMultiple reports the first write that failed along with the error class and code,
// which is why it needs its own body type. The PDU type and the XML tag are the same as those of
// CBACnetErrorPDU, so neither tells the two apart.
CBACnetWritePropertyMulitpleErrorPDU::CBACnetWritePropertyMulitpleErrorPDU() : error(nullptr) {
    Reset();
}
CBACnetWritePropertyMulitpleErrorPDU::~CBACnetWritePropertyMulitpleErrorPDU() { Reset(); }

void CBACnetWritePropertyMulitpleErrorPDU::Reset() {
    CBACnetPDUBase::Reset();
    pduType = kPDUError;
    originalInvokeID = errorChoice = 0;
    // Runs while the pointer is still set; Replace then leaves it null.
    if (error != nullptr) error->Reset();
    Replace(error, static_cast<BACnetWritePropertyMultipleError*>(nullptr));
}

int CBACnetWritePropertyMulitpleErrorPDU::Set(unsigned char invokeId, unsigned char choice,
                                              BACnetWritePropertyMultipleError* body) {
    return SetError(*this, invokeId, choice, body);
}

int CBACnetWritePropertyMulitpleErrorPDU::Set(const CBACnetWritePropertyMulitpleErrorPDU& other) {
    Reset();
    valid = other.valid;
    return 1;
}

unsigned CBACnetWritePropertyMulitpleErrorPDU::GetXMLTagName(char* buffer, unsigned size) const {
    return apdu::WriteName(buffer, size, "error_pdu");
}

unsigned short CBACnetWritePropertyMulitpleErrorPDU::Encode(unsigned char* buffer,
                                                            unsigned short size) {
    return EncodeError(originalInvokeID, errorChoice, error, buffer, size);
}

// Returns 0 without touching the object. ObjectFactory creates a CBACnetErrorPDU for a received
// Error PDU, so this class is used for building.
unsigned short CBACnetWritePropertyMulitpleErrorPDU::Decode(const unsigned char*, unsigned short) {
    return 0;
}

unsigned CBACnetWritePropertyMulitpleErrorPDU::ToXML(char* buffer, unsigned size,
                                                     const char* elementName) const {
    return ErrorXML(buffer, size, elementName, isValid(), originalInvokeID, errorChoice, error);
}

// --- Reject --------------------------------------------------------------

CBACnetRejectPDU::CBACnetRejectPDU() { Reset(); }
CBACnetRejectPDU::~CBACnetRejectPDU() { Reset(); }

void CBACnetRejectPDU::Reset() {
    CBACnetPDUBase::Reset();
    pduType = kPDUReject;
    originalInvokeID = rejectReason = 0;
}

// Also used by Decode, so received and locally built rejects end in the same state. No range check
// is made on the reason.
int CBACnetRejectPDU::Set(unsigned char invokeId, unsigned char reason) {
    originalInvokeID = invokeId;
    rejectReason = reason;
    valid = true;
    return 1;
}

int CBACnetRejectPDU::Set(const CBACnetRejectPDU& other) {
    Reset();
    valid = other.valid;
    return 1;
}

// Gives readable text such as a log line needs, and does not look at valid: a freshly reset object
// is described with reason 0.
unsigned CBACnetRejectPDU::ToString(char* buffer, unsigned size) const {
    if (buffer == nullptr || size == 0) return 0;
    TextWriter w(buffer, size);
    w.Append("Reject: ");
    // The reason text is written straight behind the prefix, at the cursor and within the room
    // left, and Advance then moves past it. If that step is refused, Fail marks the whole text as
    // failed, so the bare prefix does not pass for a result.
    if (w.ok() && !w.Advance(BACnetRejectReason::ToString(rejectReason, w.cursor(), w.room())))
        w.Fail();
    return w.Result();
}

unsigned CBACnetRejectPDU::FullDescription(char* buffer, unsigned size) const {
    return BACnetRejectReason::FullDescription(rejectReason, buffer, size);
}

unsigned CBACnetRejectPDU::GetXMLTagName(char* buffer, unsigned size) const {
    return apdu::WriteName(buffer, size, "reject_pdu");
}

// Refusing invoke id 5 with unrecognized-service (9) gives 60 05 09. A Reject names no service, so
// the receiver can match it by the invoke id alone.
unsigned short CBACnetRejectPDU::Encode(unsigned char* buffer, unsigned short size) {
    return apdu::PutThreeOctets(buffer, size, kPDUReject << 4, originalInvokeID, rejectReason);
}

// Three octets are enough, and any that follow are ignored. The type in octet 0 is left to the
// caller.
unsigned short CBACnetRejectPDU::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size < 3) return 0;
    Set(buffer[1], buffer[2]);
    return 3;
}

unsigned CBACnetRejectPDU::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return PDUXML(buffer, size, elementName, "reject_pdu", isValid(), [&](TextWriter& w) {
        w.Printf("<reject_pdu original_invoke_id='%02X' reject_reason='%02X' />", originalInvokeID,
                 rejectReason);
    });
}

// --- Abort ---------------------------------------------------------------

CBACnetAbortPDU::CBACnetAbortPDU() { Reset(); }
CBACnetAbortPDU::~CBACnetAbortPDU() { Reset(); }

void CBACnetAbortPDU::Reset() {
    CBACnetPDUBase::Reset();
    pduType = kPDUAbort;
    server = originalInvokeID = abortReason = 0;
}

// The server flag comes first here, while CBACnetAPIClient::Abort takes it last. All three
// parameters are unsigned char, so swapped arguments compile without a warning.
int CBACnetAbortPDU::Set(unsigned char serverFlag, unsigned char invokeId, unsigned char reason) {
    server = serverFlag;
    originalInvokeID = invokeId;
    abortReason = reason;
    pduType = kPDUAbort;
    valid = true;
    return 1;
}

unsigned CBACnetAbortPDU::GetXMLTagName(char* buffer, unsigned size) const {
    return apdu::WriteName(buffer, size, "abort_pdu");
}

unsigned short CBACnetAbortPDU::Encode(unsigned char* buffer, unsigned short size) {
    // Bit 0 of the first octet tells who aborts: 71 is sent by the server side, 70 by the client
    // side. Reducing the flag to 0 or 1 keeps other values from spilling into the neighbouring
    // bits. A server aborting invoke id 5 with segmentation-not-supported (4) sends 71 05 04.
    return apdu::PutThreeOctets(buffer, size,
                                static_cast<uint8_t>((kPDUAbort << 4) | (server ? 1 : 0)),
                                originalInvokeID, abortReason);
}

// Goes through Set, which makes the PDU valid as soon as three octets are present; the reason is
// not checked against the known ones.
unsigned short CBACnetAbortPDU::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size < 3) return 0;
    Set(static_cast<uint8_t>(buffer[0] & 0x07), buffer[1], buffer[2]);
    return 3;
}

unsigned CBACnetAbortPDU::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return PDUXML(buffer, size, elementName, "abort_pdu", isValid(), [&](TextWriter& w) {
        w.Printf("<abort_pdu server='%02X' original_invoke_id='%02X' abort_reason='%02X' />",
                 server, originalInvokeID, abortReason);
    });
}

}  // namespace DVKBACnetAPI
