// WritePropertyMultiple request (ASHRAE 135 clause 15.10).
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Collects writes to several objects in a list with one entry per object when built through
// Insert. Decode instead appends an entry for each one it reads until the buffer ends. The list
// owns its entries, so clearing it frees them.
BACnetWritePropertyMultipleRequest::BACnetWritePropertyMultipleRequest() { Reset(); }

BACnetWritePropertyMultipleRequest::~BACnetWritePropertyMultipleRequest() = default;

DVKBACNET_POOLED_NEW(BACnetWritePropertyMultipleRequest)

void BACnetWritePropertyMultipleRequest::Reset() {
    BACnetDataTypesBase::Reset();
    listOfWriteAccessSpecs.clear();
}

int BACnetWritePropertyMultipleRequest::Set(const BACnetWritePropertyMultipleRequest& other) {
    Reset();
    CopyHead(*this, other);
    // Each entry is cloned, since two lists cannot own the same one. Reset has already emptied
    // this list, so other must be a different request.
    for (const auto& s : other.listOfWriteAccessSpecs)
        listOfWriteAccessSpecs.emplace_back(new BACnetWriteAccessSpecification(*s));
    return 1;
}

int BACnetWritePropertyMultipleRequest::Insert(const BACnetPrimitiveObjectIdentifier* object,
                                               const BACnetPropertyValue* value) {
    if (object == nullptr || value == nullptr) return 0;
    bool added = false;
    // A second value for the same object joins its existing entry, and added tells whether this
    // call made a new one.
    BACnetWriteAccessSpecification& entry =
        ObjectRecordFor(listOfWriteAccessSpecs, *object, &added);
    if (!entry.Insert(value)) {
        // Without this a refused value would leave an empty entry behind. An older entry must
        // stay, as it holds values inserted before.
        if (added) listOfWriteAccessSpecs.pop_back();
        return 0;
    }
    valid = true;
    return 1;
}

BACnetWriteAccessSpecification* BACnetWritePropertyMultipleRequest::Get(unsigned index) const {
    // The list keeps ownership, so the pointer must not be used after Reset, Decode or a copy into
    // this request.
    return At(listOfWriteAccessSpecs, index);
}

unsigned BACnetWritePropertyMultipleRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "write_property_multiple_request");
}

unsigned short BACnetWritePropertyMultipleRequest::Encode(unsigned char* buffer,
                                                          unsigned short size) {
    return EncodeAll(listOfWriteAccessSpecs, buffer, size);
}

unsigned short BACnetWritePropertyMultipleRequest::Decode(const unsigned char* buffer,
                                                          unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        // Held here until it is fully read, so a failed Take frees it on return. One bad entry
        // fails the whole request.
        std::unique_ptr<BACnetWriteAccessSpecification> entry(new BACnetWriteAccessSpecification());
        if (!in.Take(*entry)) return RejectRequest(*this, kRejectOther, size);
        listOfWriteAccessSpecs.push_back(std::move(entry));
    }
    valid = true;
    return in.pos();
}

unsigned BACnetWritePropertyMultipleRequest::ToXML(char* buffer, unsigned size,
                                                   const char* elementName) const {
    return ListXML(buffer, size, elementName, "write_property_multiple_request", isValid(),
                   listOfWriteAccessSpecs, "list_of_write_access_specs",
                   [](TextWriter& w, const BACnetWriteAccessSpecification& s, const char* name) {
                       PutXML(w, s, name);
                   });
}

}  // namespace DVKBACnetAPI
