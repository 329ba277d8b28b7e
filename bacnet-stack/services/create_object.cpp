// CreateObject request (ASHRAE 135 clause 15.3):
//   [0]{ [0] object type | [1] object identifier } [1]{ property values }?
// At most 10 initial values; an eleventh fails the decode before it is read.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Carries a CreateObject request between members, bytes and XML. The new object is named by type
// or by identifier, and a valid objectIdentifier decides which of the two Encode and ToXML use.
// Initial values sit in a fixed array, of which the first initialValueCount slots count as filled;
// Decode raises the count as it reads, and Encode and ToXML stop at it.
BACnetCreateObjectRequest::BACnetCreateObjectRequest() { Reset(); }

BACnetCreateObjectRequest::~BACnetCreateObjectRequest() = default;

DVKBACNET_POOLED_NEW(BACnetCreateObjectRequest)

void BACnetCreateObjectRequest::Reset() {
    BACnetDataTypesBase::Reset();
    objectType.Reset();
    objectIdentifier.Reset();
    initialValueCount = 0;
    // Resets the whole array, not just the counted slots, so nothing from a longer earlier request
    // stays behind.
    for (auto& v : listOfInitialValues) v.Reset();
}

int BACnetCreateObjectRequest::Set(const BACnetCreateObjectRequest& other) {
    Reset();
    CopyHead(*this, other);
    objectType.Set(other.objectType);
    objectIdentifier.Set(other.objectIdentifier);
    initialValueCount = other.initialValueCount;
    // Copies unused slots too, which keeps both arrays alike beyond the count.
    for (unsigned i = 0; i < kMaxInitialValues; ++i)
        if (!listOfInitialValues[i].Set(other.listOfInitialValues[i])) return 0;
    return 1;
}

unsigned BACnetCreateObjectRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "create_object_request");
}

unsigned short BACnetCreateObjectRequest::Encode(unsigned char* buffer, unsigned short size) {
    // The count is checked against the array size because the loop below uses it as its bound.
    if (buffer == nullptr || size == 0 || initialValueCount > kMaxInitialValues) return 0;
    Writer w(buffer, size);
    w.Open(0);
    if (objectIdentifier.isValid())
        w.Put(objectIdentifier, 1);
    else
        w.Put(objectType, 0);
    w.Close(0);
    // Without initial values the whole [1] frame is left out, not written empty; Decode accepts
    // its absence.
    if (initialValueCount > 0) {
        w.Open(1);
        for (unsigned i = 0; i < initialValueCount; ++i) w.Put(listOfInitialValues[i]);
        w.Close(1);
    }
    return w.Result();
}

unsigned short BACnetCreateObjectRequest::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    auto fail = [this]() -> unsigned short {
        Reset();
        return 0;
    };
    if (!in.TakeOpening(0)) return fail();
    const TagView specifier = in.Peek();
    // One of the two forms must be present. Since Reset cleared both members, the one not taken
    // stays unset, and Encode later picks the same form again.
    if (specifier.IsValue(0)) {
        if (!in.Take(objectType)) return fail();
    } else if (!specifier.IsValue(1) || !in.Take(objectIdentifier)) {
        return fail();
    }
    if (!in.TakeClosing(0)) return fail();
    if (in.TakeOpening(1)) {
        // The closing tag is tested before the limit, so exactly ten values pass: with the count
        // at 10, a closing tag ends the loop and anything else fails.
        while (!in.TakeClosing(1)) {
            if (in.AtEnd() || initialValueCount >= kMaxInitialValues) return fail();
            if (!in.Take(listOfInitialValues[initialValueCount])) return fail();
            // Counted after a successful read, so the count covers complete values and is also the
            // next free slot.
            ++initialValueCount;
        }
    }
    // Leftover bytes fail the decode, so on success the returned position is the end of the
    // buffer.
    if (!in.AtEnd()) return fail();
    valid = true;
    return in.pos();
}

unsigned BACnetCreateObjectRequest::ToXML(char* buffer, unsigned size,
                                          const char* elementName) const {
    return RecordXML(buffer, size, elementName, "create_object_request", isValid(),
                     [&](TextWriter& w) {
                         if (objectIdentifier.isValid())
                             PutXML(w, objectIdentifier, "object_identifier");
                         else
                             PutXML(w, objectType, "object_type");
                         for (unsigned i = 0; i < initialValueCount; ++i)
                             PutXML(w, listOfInitialValues[i], "list_of_initial_values");
                     });
}

}  // namespace DVKBACnetAPI
