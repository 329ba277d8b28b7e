// I-Am (ASHRAE 135 clause 16.10.2).  The decoder tells the max APDU length
// from the vendor identifier by order: the first Unsigned is the length.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Holds one I-Am announcement and turns it into octets, back from octets, and into XML. A message
// is filled by a Set method or by Decode, then read through its members, Encode or ToXML. Filling
// starts with Reset, and both Decode and the Set that takes plain values raise valid last, so a
// message that failed half way is not marked valid.
BACnetIAmRequest::BACnetIAmRequest() { Reset(); }

BACnetIAmRequest::~BACnetIAmRequest() = default;

DVKBACNET_POOLED_NEW(BACnetIAmRequest)

void BACnetIAmRequest::Reset() {
    BACnetDataTypesBase::Reset();
    iAmDeviceIdentifier.Reset();
    maxAPDULengthAccepted.Reset();
    segmentationSupported.Reset();
    vendorID.Reset();
}

int BACnetIAmRequest::Set(const BACnetIAmRequest& other) {
    // The source must be a different object: Reset runs before anything is read from other and
    // would clear it.
    Reset();
    CopyHead(*this, other);
    iAmDeviceIdentifier.Set(other.iAmDeviceIdentifier);
    maxAPDULengthAccepted.Set(other.maxAPDULengthAccepted);
    segmentationSupported.Set(other.segmentationSupported);
    vendorID.Set(other.vendorID);
    return 1;
}

int BACnetIAmRequest::Set(unsigned objectType, unsigned instance, unsigned maxApdu,
                          unsigned segmentation, unsigned vendorId) {
    Reset();
    if (!iAmDeviceIdentifier.Set(static_cast<unsigned short>(objectType), instance)) return 0;
    maxAPDULengthAccepted.Set(maxApdu);
    segmentationSupported.Set(segmentation);
    vendorID.Set(vendorId);
    valid = true;
    return 1;
}

unsigned BACnetIAmRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "i_am_request");
}

unsigned short BACnetIAmRequest::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    // The Put calls below pass no context number, so each member is first switched to application
    // tagging.
    SetApplication(iAmDeviceIdentifier);
    SetApplication(maxAPDULengthAccepted);
    SetApplication(segmentationSupported);
    SetApplication(vendorID);
    return Writer(buffer, size)
        .Put(iAmDeviceIdentifier)
        .Put(maxAPDULengthAccepted)
        .Put(segmentationSupported)
        .Put(vendorID)
        .Result();
}

unsigned short BACnetIAmRequest::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    // An application-tagged device identifier takes five octets, one of tag and four of value, so
    // a shorter buffer than six has no room for anything after it.
    if (buffer == nullptr || size < 6) return 0;
    Reader in(buffer, size);
    bool lengthRead = false;
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        if (!t.ok || t.context) return 0;
        bool ok = true;
        if (t.number == kDatatypeObjectIdentifier) {
            ok = in.Take(iAmDeviceIdentifier);
        } else if (t.number == kDatatypeUnsigned) {
            // For C4 02 00 00 01, 22 01 E0, 91 00, 21 07 the first Unsigned, 480, goes to the
            // length and the second, 7, to the vendor.
            ok = in.Take(lengthRead ? vendorID : maxAPDULengthAccepted);
            lengthRead = true;
        } else if (t.number == kDatatypeEnumerated) {
            ok = in.Take(segmentationSupported);
        } else {
            // Other application types are stepped over whole, so they do not end the decode.
            ok = SkipElement(in, t);
        }
        if (!ok) {
            Reset();
            return 0;
        }
    }
    valid = true;
    return in.pos();
}

unsigned BACnetIAmRequest::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "i_am_request", isValid(), [&](TextWriter& w) {
        PutXML(w, iAmDeviceIdentifier, "i_am_device_identifier");
        PutXML(w, maxAPDULengthAccepted, "max_apdu_length_accepted");
        PutXML(w, segmentationSupported, "segmentation_supported");
        PutXML(w, vendorID, "vendor_id");
    });
}

}  // namespace DVKBACnetAPI
