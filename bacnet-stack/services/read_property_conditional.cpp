// ReadPropertyConditional request: represented by its element only; it is
// neither encoded nor decoded (0), and the abstract bases kept for the
// library's users.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Carries nothing but the state of its base. Construction and copying reset that state, copying
// then takes over the other object's head, and both codec calls return 0 without touching the
// buffer. XML output is a lone element. The two classes at the end add an empty Reset and a
// destructor, so they hold no behaviour here.
BACnetReadPropertyConditionalRequest::BACnetReadPropertyConditionalRequest() { Reset(); }

BACnetReadPropertyConditionalRequest::~BACnetReadPropertyConditionalRequest() = default;

DVKBACNET_POOLED_NEW(BACnetReadPropertyConditionalRequest)

void BACnetReadPropertyConditionalRequest::Reset() { BACnetDataTypesBase::Reset(); }

int BACnetReadPropertyConditionalRequest::Set(const BACnetReadPropertyConditionalRequest& other) {
    Reset();
    CopyHead(*this, other);
    return 1;
}

unsigned BACnetReadPropertyConditionalRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "read_property_conditional_request");
}

unsigned BACnetReadPropertyConditionalRequest::ToXML(char* buffer, unsigned size,
                                                     const char* elementName) const {
    // The flag is fixed to true instead of isValid(), because Decode does not set valid and the
    // element is still to be printed; the body writes nothing.
    return RecordXML(buffer, size, elementName, "read_property_conditional_request", true,
                     [](TextWriter&) {});
}

unsigned short BACnetReadPropertyConditionalRequest::Decode(const unsigned char*, unsigned short) {
    Reset();
    return 0;
}

unsigned short BACnetReadPropertyConditionalRequest::Encode(unsigned char*, unsigned short) {
    return 0;
}

BACnetUnconfirmedCOVNotification::~BACnetUnconfirmedCOVNotification() = default;

void BACnetUnconfirmedCOVNotification::Reset() {}

BACnetUnconfirmedPrivateTransfer::~BACnetUnconfirmedPrivateTransfer() = default;

void BACnetUnconfirmedPrivateTransfer::Reset() {}

}  // namespace DVKBACnetAPI
