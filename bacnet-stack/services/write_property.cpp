// WriteProperty request (ASHRAE 135 clause 15.9).  The array index is never
// sent; priority 17 stands for no priority.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Carries one write: an object, a property, a value, an optional array index and a priority. The
// pointer overload of Set and Decode both start from Reset, which puts the default priority in
// place, so a caller or message that gives none still leaves one set. Encode and ToXML then read
// the members, and ToXML shows more of them than Encode sends.
BACnetWritePropertyRequest::BACnetWritePropertyRequest() { Reset(); }

BACnetWritePropertyRequest::~BACnetWritePropertyRequest() = default;

DVKBACNET_POOLED_NEW(BACnetWritePropertyRequest)

void BACnetWritePropertyRequest::Reset() {
    BACnetDataTypesBase::Reset();
    propertyValue.Reset();
    objectIdentifier.Reset();
    propertyArrayIndex.Reset();
    propertyIdentifier.Reset();
    priority.Reset();
    // Has to follow the priority.Reset() above, which would wipe it.
    priority.Set(kWritePriorityDefault);
}

int BACnetWritePropertyRequest::Set(const BACnetWritePropertyRequest& other) {
    Reset();
    CopyHead(*this, other);
    objectIdentifier.Set(other.objectIdentifier);
    propertyArrayIndex.Set(other.propertyArrayIndex);
    propertyIdentifier.Set(other.propertyIdentifier);
    priority.Set(other.priority);
    // The value copy decides the result; the results of the other copies are not looked at.
    return propertyValue.CopyFrom(other.propertyValue);
}

int BACnetWritePropertyRequest::Set(const BACnetPrimitiveObjectIdentifier* object,
                                    const BACnetPrimitiveENUM* property,
                                    const BACnetPrimitiveUINT* arrayIndex,
                                    const BACnetAbstractSyntaxType* value,
                                    const BACnetPrimitiveUINT* newPriority) {
    // Runs before the arguments are read, so they must not point to members of this request.
    // Passing its own priority, for instance, would hand over the default.
    Reset();
    bool ok = object != nullptr && property != nullptr && value != nullptr;
    if (ok) {
        objectIdentifier.Set(*object);
        propertyIdentifier.Set(*property);
        if (arrayIndex != nullptr) propertyArrayIndex.Set(*arrayIndex);
        if (newPriority != nullptr) priority.Set(*newPriority);
        // Both identifiers must be valid as well as present. On failure the members already stored
        // remain, but the request is marked invalid.
        ok = propertyValue.CopyFrom(*value) != 0 && objectIdentifier.isValid() &&
             propertyIdentifier.isValid();
    }
    valid = ok;
    return isValid();
}

unsigned BACnetWritePropertyRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "write_property_request");
}

unsigned short BACnetWritePropertyRequest::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    // Tags go out in ascending order. Object 2,1, property 85 and the real 21.5 give 0C 00 80 00
    // 01, 19 55 and 3E 44 41 AC 00 00 3F.
    w.Put(objectIdentifier, 0).Put(propertyIdentifier, 1).Put(propertyValue, 3);
    // Only a valid priority equal to kWritePriorityNone is left out; an invalid one still goes to
    // the writer like the other members.
    if (!(priority.isValid() && priority.value == kWritePriorityNone)) w.Put(priority, 4);
    return w.Result();
}

unsigned short BACnetWritePropertyRequest::Decode(const unsigned char* buffer,
                                                  unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return RejectRequest(*this, kRejectOther, size);
    Reader in(buffer, size);
    // A single trailing octet is left unread.
    while (in.left() >= 2) {
        const TagView t = in.Peek();
        if (!t.ok) return RejectRequest(*this, kRejectInvalidTag, size);
        bool ok = false;
        if (t.context) {
            // Tags may come in any order, and a repeated one is handed to the same member again.
            switch (t.number) {
                case 0:
                    ok = !t.opening && !t.closing && in.Take(objectIdentifier);
                    break;
                case 1:
                    ok = !t.opening && !t.closing && in.Take(propertyIdentifier);
                    break;
                case 2:
                    ok = !t.opening && !t.closing && in.Take(propertyArrayIndex);
                    break;
                case 3:
                    // The value is the one element enclosed in tags, so it needs the opening tag
                    // the others refuse. Take must also use up the closing tag, which would fail
                    // if the loop met it.
                    ok = t.opening && in.Take(propertyValue);
                    break;
                case 4:
                    ok = !t.opening && !t.closing && in.Take(priority);
                    break;
                // Leaves ok false, so an unknown number such as 5 is rejected, as an application
                // tag is.
                default:
                    break;
            }
        }
        if (!ok) return RejectRequest(*this, kRejectOther, size);
    }
    valid = true;
    return in.pos();
}

unsigned BACnetWritePropertyRequest::ToXML(char* buffer, unsigned size,
                                           const char* elementName) const {
    return RecordXML(buffer, size, elementName, "write_property_request", isValid(),
                     [&](TextWriter& w) {
                         PutXML(w, objectIdentifier, "object_identifier");
                         PutXML(w, propertyIdentifier, "property_identifier");
                         if (propertyArrayIndex.isValid())
                             PutXML(w, propertyArrayIndex, "property_array_index");
                         PutXML(w, propertyValue, "property_value");
                         if (priority.isValid()) PutXML(w, priority, "priority");
                     });
}

}  // namespace DVKBACnetAPI
