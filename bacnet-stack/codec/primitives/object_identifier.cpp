// BACnetObjectIdentifier values (ASHRAE 135 clause 20.2.14).  Decoded as an
// Unsigned, so contents of 1 to 4 octets are accepted.
#include "codec/primitives/object_identifier.h"

#include "codec/enum_table.h"
#include "codec/error_container.h"
#include "codec/primitives/primitives_private.h"
#include "codec/text_writer.h"
#include "codec/xml.h"

namespace DVKBACnetAPI {

using primitives::AbortWith;

namespace {

constexpr unsigned kInstanceBits = 22;
// The low 22 bits, 4194303, which equals kMaxInstanceNumber. The setters and getters split the
// value with this mask, so the shift, the mask and the limits in the header have to change
// together.
constexpr uint32_t kInstanceMask = (1u << kInstanceBits) - 1;
const char kElementName[] = "primitive_object_identifier";

}  // namespace

BACnetPrimitiveObjectIdentifier::BACnetPrimitiveObjectIdentifier(unsigned short objectType,
                                                                 unsigned int instance)
    : BACnetPrimitiveObjectIdentifier() {
    Set(objectType, instance);
}

BACnetPrimitiveObjectIdentifier::BACnetPrimitiveObjectIdentifier(
    const BACnetPrimitiveObjectIdentifier& other) = default;

BACnetPrimitiveObjectIdentifier& BACnetPrimitiveObjectIdentifier::operator=(
    const BACnetPrimitiveObjectIdentifier& other) {
    // Goes through Set so that assignment and Set(other) copy the same things: the valid flag, the
    // tag and the value.
    Set(other);
    return *this;
}

// The range checks keep the two parts from overlapping: a type up to 1023 fits in the upper ten
// bits and an instance up to 4194303 stays below them. Type 8 with instance 1234 becomes 33554432
// + 1234 = 33555666.
int BACnetPrimitiveObjectIdentifier::Set(unsigned short objectType, unsigned int instance) {
    if (objectType > kMaxObjectType || instance > kMaxInstanceNumber) return 0;
    value = (static_cast<uint32_t>(objectType) << kInstanceBits) | instance;
    valid = true;
    return 1;
}

int BACnetPrimitiveObjectIdentifier::Set(const BACnetPrimitiveObjectIdentifier& other) {
    CopyValidAndTag(other);
    value = other.value;
    return 1;
}

// Replaces the upper ten bits and keeps the instance. The valid flag is left as it was, so setting
// type and instance separately on a reset value does not make it valid.
int BACnetPrimitiveObjectIdentifier::SetObjectType(unsigned short objectType) {
    if (objectType > kMaxObjectType) return 0;
    value = (static_cast<uint32_t>(objectType) << kInstanceBits) | (value & kInstanceMask);
    return 1;
}

int BACnetPrimitiveObjectIdentifier::SetInstanceNumber(unsigned int instance) {
    if (instance > kMaxInstanceNumber) return 0;
    value = (value & ~kInstanceMask) | instance;
    return 1;
}

unsigned short BACnetPrimitiveObjectIdentifier::GetObjectType() const {
    return static_cast<unsigned short>(value >> kInstanceBits);
}

unsigned int BACnetPrimitiveObjectIdentifier::GetInstanceNumber() const {
    return value & kInstanceMask;
}

// Valid flag and tag take no part, so two identifiers with the same type and instance are one key
// in a map, even if one is invalid.
bool BACnetPrimitiveObjectIdentifier::operator<(
    const BACnetPrimitiveObjectIdentifier& other) const {
    if (GetObjectType() != other.GetObjectType()) return GetObjectType() < other.GetObjectType();
    return GetInstanceNumber() < other.GetInstanceNumber();
}

unsigned short BACnetPrimitiveObjectIdentifier::Encode(unsigned char* buffer, unsigned short size) {
    // Always four octets; encoding leaves the valid flag as it is.
    if (buffer == nullptr || size < 5) return AbortWith(kAbortSegmentationNotSupported);
    unsigned char contents[4];
    // Type 8, instance 1234 gives the contents 02 00 04 D2, behind the header C4 when
    // application-tagged.
    primitives::PutBigEndian(contents, value, 4);
    // Calls EncodeContents directly because EncodeValue would mark the value valid after writing.
    // An invalid identifier is therefore encoded with whatever value it holds, zero after Reset.
    return EncodeContents(buffer, size, contents, 4);
}

unsigned BACnetPrimitiveObjectIdentifier::ToString(char* buffer, unsigned size) const {
    if (!valid || buffer == nullptr || size == 0)
        return TextWriter(buffer, size).Result();  // empty text
    TextWriter w(buffer, size);
    // The name goes straight into the writer's remaining room, and Advance then accounts for it.
    // If Advance refuses, the instance is not appended.
    if (!w.Advance(enumtab::WriteObjectTypeName(GetObjectType(), w.cursor(), w.room())))
        return w.Result();
    // The cast matches %d and loses nothing, since an instance is at most 4194303.
    return w.Printf(" (%d)", static_cast<int>(GetInstanceNumber())).Result();
}

unsigned BACnetPrimitiveObjectIdentifier::ToXML(char* buffer, unsigned size,
                                                const char* elementName) const {
    if (buffer == nullptr || size == 0) return 0;
    if (!valid) return EmptyXMLTag(buffer, size, elementName, kElementName);
    TextWriter w(buffer, size);
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    // The numbers go into attributes, for instance object_type='8' instance_number='1234', and the
    // readable form from ToString becomes the element's text. This is why the generic ToXML of the
    // base is overridden.
    w.Printf("<%s object_type='%d' instance_number='%d'>", kElementName,
             static_cast<int>(GetObjectType()), static_cast<int>(GetInstanceNumber()));
    // ToString writes directly at the cursor, so it runs only while the writer has not failed.
    if (w.ok()) w.Advance(ToString(w.cursor(), w.room()));
    w.Printf("</%s>", kElementName);
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    return w.Result();
}

}  // namespace DVKBACnetAPI
