// CBACnetAPIResponce (api_responce.h): one received datagram split into
// BVLL, NPDU and APDU, its getters and the message XML.
#include "network/api_responce.h"

#include <cstring>

#include "codec/error_container.h"
#include "codec/text_writer.h"
#include "codec/xml.h"

namespace DVKBACnetAPI {

// Starts with nothing attached and all eight spare slots empty. From then on a PDU or BVLL object
// sits in one place at a time, either attached (pdu_, bvll_) or spare, and the destructor's plain
// deletes depend on that.
CBACnetAPIResponce::CBACnetAPIResponce()
    : pduType_(0),
      pdu_(nullptr),
      bvll_(nullptr),
      connectionString_{},
      connectionStringLength_(0),
      spareBVLL_(nullptr),
      sparePDUs_{} {}

CBACnetAPIResponce::~CBACnetAPIResponce() {
    delete pdu_;
    delete bvll_;
    delete spareBVLL_;
    for (CBACnetPDUBase* pdu : sparePDUs_) delete pdu;
}

// Attached objects move to the spare slots instead of being deleted, so a pointer got earlier from
// GetPDU or GetBVLL refers to an object that a later Decode may fill with another datagram.
void CBACnetAPIResponce::Reset() {
    CBACnetBase::Reset();
    pduType_ = 0;
    npdu_.Reset();
    Keep(pdu_);
    pdu_ = nullptr;
    if (bvll_ != nullptr) {
        // TakeBVLL empties the slot, so this normally deletes null; it prevents a leak if a spare
        // is still there. The stored object is not reset and keeps its old fields until its own
        // Decode runs.
        delete spareBVLL_;
        spareBVLL_ = bvll_;
        bvll_ = nullptr;
    }
}

BACnetVirtualLinkLayer* CBACnetAPIResponce::TakeBVLL() {
    BACnetVirtualLinkLayer* bvll = spareBVLL_ != nullptr ? spareBVLL_ : new BACnetVirtualLinkLayer;
    spareBVLL_ = nullptr;
    return bvll;
}

// Clearing the slot hands ownership to the caller, who must attach the object or give it back
// through Keep. Types 8 to 15 fit in the four-bit field but have no slot, and they give null.
CBACnetPDUBase* CBACnetAPIResponce::TakePDU(uint8_t type) {
    if (type >= 8) return nullptr;
    CBACnetPDUBase* pdu = sparePDUs_[type];
    sparePDUs_[type] = nullptr;
    return pdu != nullptr ? pdu : CBACnetPDUBase::ObjectFactory(type);
}

// Every PDU here comes from ObjectFactory, one class per type.  A spare is
// reset first, so that it holds no service object.
void CBACnetAPIResponce::Keep(CBACnetPDUBase* pdu) {
    if (pdu == nullptr) return;
    pdu->Reset();
    // The slot is chosen from pduType as it stands after Reset, so a PDU class must keep its type
    // number through Reset for the object to be found again under that type.
    const unsigned type = pdu->pduType;
    if (type < 8 && sparePDUs_[type] == nullptr)
        sparePDUs_[type] = pdu;
    else
        delete pdu;
}

unsigned CBACnetAPIResponce::GetXMLTagName(char* buffer, unsigned size) const {
    return TextWriter(buffer, size).Append("api_responce").Result();
}

//  Decode steps:
//    Reset, clear the error container
//    0x81 -> BVLL; functions 0-3 and 5-9 end here (valid)
//            4, 10, 11: BVLC length == size and an NPDU follows
//    NPDU at the offset reached (a network message takes the rest)
//    nothing left -> valid
//    APDU: type = octet >> 4, ObjectFactory, Decode the rest
unsigned short CBACnetAPIResponce::Decode(const unsigned char* datagram, unsigned short size) {
    Reset();
    g_GlobalErrorContainer.Clear();
    if (datagram == nullptr || size == 0) return 0;
    unsigned short offset = 0;
    if (datagram[0] == kBVLLTypeBACnetIP) {
        // Attached before it is decoded, so GetBVLL can return an object even when Decode fails.
        // The next Reset takes it back either way.
        bvll_ = TakeBVLL();
        offset = bvll_->Decode(datagram, size);
        if (offset == 0 || !bvll_->isValid()) return 0;
        const uint8_t function = bvll_->function;
        if (function <= kBVLCDistributeBroadcastToNetwork && function != kBVLCForwardedNPDU) {
            valid = true;
            return offset;
        }
        // A BVLC length other than the datagram's size means a cut or
        // padded datagram: nothing of it is acted on.
        if (bvll_->length != size || offset >= size) return 0;
    }
    // Without a BVLL the offset is still 0 here, and the whole datagram is read as an NPDU.
    const unsigned short header =
        npdu_.Decode(datagram + offset, static_cast<unsigned short>(size - offset));
    if (header == 0 || !npdu_.isValid()) return 0;
    offset = static_cast<unsigned short>(offset + header);
    // The NPDU decoder claims all remaining octets for a network message, so such a message ends
    // here and its body is not mistaken for an APDU.
    if (offset >= size) {
        valid = true;
        return offset;
    }
    // The high four bits select the class: a first octet of 0x30 gives type 3, while 0x90 gives 9,
    // for which TakePDU returns null. The type stays set when the APDU fails, so GetPDUType alone
    // does not prove that a PDU is attached.
    pduType_ = static_cast<uint8_t>(datagram[offset] >> 4);
    CBACnetPDUBase* pdu = TakePDU(pduType_);
    if (pdu == nullptr) return 0;
    const unsigned short n =
        pdu->Decode(datagram + offset, static_cast<unsigned short>(size - offset));
    if (n == 0 || !pdu->isValid()) {
        // The PDU has not been attached yet, so it must be handed back here or it would leak.
        Keep(pdu);
        return 0;
    }
    pdu_ = pdu;
    valid = true;
    return static_cast<unsigned short>(offset + n);
}

unsigned short CBACnetAPIResponce::Encode(unsigned char*, unsigned short) { return 0; }

const CBACnetAPINPDU* CBACnetAPIResponce::GetNPDU() const { return &npdu_; }

CBACnetAPINPDU* CBACnetAPIResponce::GetNPDU() { return &npdu_; }

CBACnetPDUBase* CBACnetAPIResponce::GetPDU() const {
    return pdu_ != nullptr && pdu_->isValid() ? pdu_ : nullptr;
}

uint8_t CBACnetAPIResponce::GetPDUType() const { return pduType_; }

// The cast holds because pduType_ is the same number that TakePDU used to pick the object's class.
// A different type, or no valid PDU, gives null.
#define DVKBACNET_PDU_GETTER(Name, Class, type)                              \
    Class* CBACnetAPIResponce::Name() const {                                \
        return pduType_ == (type) ? static_cast<Class*>(GetPDU()) : nullptr; \
    }
DVKBACNET_PDU_GETTER(GetPDUConfirmedRequest, CBACnetConfirmedRequestPDU, kPDUConfirmedRequest)
DVKBACNET_PDU_GETTER(GetPDUUnconfirmedRequest, CBACnetUnconfirmedRequestPDU, kPDUUnconfirmedRequest)
DVKBACNET_PDU_GETTER(GetPDUSimpleAck, CBACnetSimpleAckPDU, kPDUSimpleAck)
DVKBACNET_PDU_GETTER(GetPDUComplexAck, CBACnetComplexAckPDU, kPDUComplexAck)
DVKBACNET_PDU_GETTER(GetPDUSegmentAck, CBACnetSegmentAckPDU, kPDUSegmentAck)
DVKBACNET_PDU_GETTER(GetPDUError, CBACnetErrorPDU, kPDUError)
DVKBACNET_PDU_GETTER(GetPDUReject, CBACnetRejectPDU, kPDUReject)
DVKBACNET_PDU_GETTER(GetPDUAbort, CBACnetAbortPDU, kPDUAbort)
#undef DVKBACNET_PDU_GETTER

int CBACnetAPIResponce::GetInvokeID() const {
    // The PDU check is needed even for a valid message: without an APDU pduType_ is 0, the number
    // of a confirmed request, and the switch would go through a null pointer. Once it passes, the
    // getter for the matching case cannot return null.
    if (!isValid() || GetPDU() == nullptr) return -1;
    switch (pduType_) {
        case kPDUConfirmedRequest:
            return GetPDUConfirmedRequest()->invokeID;
        case kPDUSimpleAck:
            return GetPDUSimpleAck()->originalInvokeID;
        case kPDUComplexAck:
            return GetPDUComplexAck()->originalInvokeID;
        case kPDUSegmentAck:
            return GetPDUSegmentAck()->originalInvokeID;
        case kPDUError:
            return GetPDUError()->originalInvokeID;
        case kPDUReject:
            return GetPDUReject()->originalInvokeID;
        case kPDUAbort:
            return GetPDUAbort()->originalInvokeID;
        default:
            return -1;
    }
}

BACnetVirtualLinkLayer* CBACnetAPIResponce::GetBVLL() const { return bvll_; }

int CBACnetAPIResponce::SetConnectionString(const unsigned char* source, unsigned char length) {
    // The limit is the six octets of the array. A null source is accepted with length 0, which
    // empties the address.
    if (length > sizeof connectionString_ || (source == nullptr && length > 0)) return 0;
    if (length > 0) memcpy(connectionString_, source, length);
    connectionStringLength_ = length;
    return 1;
}

// The octets are not terminated and those past the stored length may be left from an earlier
// address, so read them together with GetConnectionStringLength.
const unsigned char* CBACnetAPIResponce::GetConnectionString() const { return connectionString_; }

unsigned char CBACnetAPIResponce::GetConnectionStringLength() const {
    return connectionStringLength_;
}

unsigned CBACnetAPIResponce::ToXML(char* buffer, unsigned size, const char* elementName) const {
    if (buffer == nullptr || size == 0) return 0;
    if (!isValid()) return EmptyXMLTag(buffer, size, elementName, "api_responce");
    TextWriter w(buffer, size);
    w.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    w.Append("<bacnet_message>");
    // Each layer writes straight into the space left in the same buffer, and Advance then moves
    // past the count it returned. The ok test keeps a layer from writing after an earlier failure.
    if (bvll_ != nullptr && w.ok() && !w.Advance(bvll_->ToXML(w.cursor(), w.room(), nullptr)))
        w.Fail();
    if (w.ok() && !w.Advance(npdu_.ToXML(w.cursor(), w.room(), "npdu"))) w.Fail();
    if (pdu_ != nullptr && w.ok() && !w.Advance(pdu_->ToXML(w.cursor(), w.room(), nullptr)))
        w.Fail();
    w.Append("</bacnet_message>");
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    return w.Result();
}

}  // namespace DVKBACnetAPI
