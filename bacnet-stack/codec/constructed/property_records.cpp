// Property value and the three property references: codecs, texts, XML.
#include "codec/constructed/property_records.h"

#include "codec/constructed/constructed_private.h"
#include "codec/constructed/record_pool.h"
#include "codec/error_container.h"

namespace DVKBACnetAPI {

using constructed::PutPropertyReference;
using constructed::PutXML;
using constructed::Reader;
using constructed::RecordXML;
using constructed::TagView;
using constructed::Writer;
using constructed::WriteTagName;

// ---- BACnetPropertyValue -----------------------------------------------

BACnetPropertyValue::BACnetPropertyValue() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetPropertyValue)

void BACnetPropertyValue::Reset() {
    BACnetDataTypesBase::Reset();
    propertyIdentifier.Reset();
    propertyArrayIndex.Reset();
    value.Reset();
    priority.Reset();
}

// Returns whatever copying the value returns, so a caller can see that step fail; the other
// members are copied before it. The self check has to come first, because Reset would otherwise
// clear the very record being copied from.
int BACnetPropertyValue::Set(const BACnetPropertyValue& other) {
    if (this == &other) return 1;
    Reset();
    constructed::CopyHead(*this, other);
    propertyIdentifier.Set(other.propertyIdentifier);
    propertyArrayIndex.Set(other.propertyArrayIndex);
    priority.Set(other.priority);
    return value.CopyFrom(other.value);
}

// Fills in the two required members. A null v returns 0 before anything changes. There is no Reset
// here, so an array index or priority set earlier stays in the record and is still encoded.
int BACnetPropertyValue::Set(unsigned property, const BACnetAbstractSyntaxType* v) {
    if (v == nullptr) return 0;
    propertyIdentifier.Set(property);
    value.Set(*v);
    // The value takes context tag 2, its place in this record, whatever tag v carried.
    value.tagNumber = 2;
    value.tagClass = BACnetAPDUTagClass::context;
    valid = true;
    return 1;
}

// The shorter overload does the null check, so on a null value neither the index nor the priority
// is touched. Both are stored without a test for "absent"; a record that should lack them is built
// with the shorter overload.
int BACnetPropertyValue::Set(unsigned property, unsigned arrayIndex,
                             const BACnetAbstractSyntaxType* v, unsigned p) {
    if (!Set(property, v)) return 0;
    propertyArrayIndex.Set(arrayIndex);
    priority.Set(p);
    return 1;
}

void BACnetPropertyValue::SetPriority(unsigned p) { priority.Set(p); }

// The priority's own valid flag decides the result, so a number left in an absent member is not
// reported.
int BACnetPropertyValue::GetPriority() const {
    return priority.isValid() ? static_cast<int>(priority.value) : -1;
}

unsigned BACnetPropertyValue::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "property_value");
}

unsigned short BACnetPropertyValue::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    // The last argument is the tag of the property identifier, and the index takes the next one: 0
    // here gives [0] and [1], leaving [2] for the value and [3] for the priority.
    PutPropertyReference(w, propertyIdentifier, propertyArrayIndex, 0);
    w.Put(value, 2);
    if (priority.isValid()) w.Put(priority, 3);
    return w.Result();
}

// Reads one value and returns the bytes it used, or 0 on failure. For the input [0] 85 [2]{ REAL }
// [0] 28 the loop takes the first two members, stops at the second [0] without consuming it, and
// returns its offset, so a caller walking a list can decode the next value from there. Null or
// empty input returns before Reset and leaves the record as it was.
unsigned short BACnetPropertyValue::Decode(const unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Reset();
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        // Each member of this record is context tagged, so an application tag here means the input
        // is not a property value.
        if (!t.ok || !t.context) return 0;
        // A closing tag ends the value, and so does a second property
        // identifier: it starts the next value of a list.
        if (t.closing || (t.number == 0 && propertyIdentifier.isValid())) break;
        // Stays false for an unknown tag number and for a member in the wrong form. The form is
        // tested before Take, so a mismatched tag never reaches the member's decoder.
        bool ok = false;
        switch (t.number) {
            case 0:
                ok = !t.opening && in.Take(propertyIdentifier);
                break;
            case 1:
                ok = !t.opening && in.Take(propertyArrayIndex);
                break;
            // Only the value is wrapped in an opening and closing tag pair, as it can hold any
            // type; the other three members must be plain values.
            case 2:
                ok = t.opening && in.Take(value);
                break;
            case 3:
                ok = !t.opening && in.Take(priority);
                break;
            default:
                break;
        }
        if (!ok) return 0;
    }
    // Set only once the loop has ended normally. A failure above returns earlier and can leave
    // some members filled in, so callers must go by the result and not by single members.
    valid = true;
    return in.pos();
}

unsigned BACnetPropertyValue::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "property_value", isValid(), [&](TextWriter& w) {
        PutXML(w, propertyIdentifier, nullptr);
        if (propertyArrayIndex.isValid()) PutXML(w, propertyArrayIndex, nullptr);
        PutXML(w, value, "value");
        if (priority.isValid()) PutXML(w, priority, "priority");
    });
}

// ---- BACnetPropertyReference -------------------------------------------

// Fresh members are already in their reset state.
BACnetPropertyReference::BACnetPropertyReference() = default;
// The class is final, so no derived class can inherit these operators and ask the pool for a block
// of another size.
DVKBACNET_POOLED_NEW(BACnetPropertyReference)
DVKBACNET_RECORD_COPY(BACnetPropertyReference)

void BACnetPropertyReference::Reset() {
    BACnetDataTypesBase::Reset();
    propertyIdentifier.Reset();
    propertyArrayIndex.Reset();
}

int BACnetPropertyReference::Set(const BACnetPropertyReference& other) {
    Reset();
    constructed::CopyHead(*this, other);
    propertyIdentifier.Set(other.propertyIdentifier);
    propertyArrayIndex.Set(other.propertyArrayIndex);
    return 1;
}

// An array index set earlier is kept; call Reset first when reusing a record for a whole property.
int BACnetPropertyReference::Set(unsigned property) {
    propertyIdentifier.Set(property);
    valid = true;
    return 1;
}

unsigned BACnetPropertyReference::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "property_reference");
}

unsigned short BACnetPropertyReference::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    PutPropertyReference(w, propertyIdentifier, propertyArrayIndex, 0);
    return w.Result();
}

// The result alone does not tell success from failure: 0 means no input or an unreadable tag,
// while a missing or bad member returns size, as if all input were used. Check isValid() as well,
// since valid is set only on success. For example, the bytes 09 55 19 03 (property 85, index 3)
// return 4, and 09 55 alone returns 2.
unsigned short BACnetPropertyReference::Decode(const unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Reset();
    Reader in(buffer, size);
    const TagView first = in.Peek();
    if (!first.ok) return 0;
    if (!first.IsValue(0)) {
        g_GlobalErrorContainer.SetReject(kRejectMissingRequiredParameter);
        return size;
    }
    if (!in.Take(propertyIdentifier)) return size;  // the identifier's decoder recorded why
    // The index is optional, so any other tag is left unread for the caller, such as the [0] of
    // the next reference or the closing tag of the list.
    if (in.Peek().IsValue(1) && !in.Take(propertyArrayIndex)) return size;
    valid = true;
    return in.pos();
}

// Only the property appears in the XML; the array index is not written, unlike in the object
// references below.
unsigned BACnetPropertyReference::ToXML(char* buffer, unsigned size,
                                        const char* elementName) const {
    return RecordXML(buffer, size, elementName, "property_reference", isValid(),
                     [&](TextWriter& w) { PutXML(w, propertyIdentifier, nullptr); });
}

// ---- object and device-object property references ----------------------

namespace {

// Members [0] object, [1] property, [2] index and (device form) [3] device,
// until a closing tag (consumed) or the end; an opening tag is stepped over.
unsigned short DecodeReference(const unsigned char* buffer, unsigned short size,
                               BACnetDataTypesBase* const* members, unsigned count) {
    // The tag number is used directly as an index into members, so the array must be in tag order
    // and count must equal its length. Members may come in any order, a repeated one overwrites
    // the earlier, and none is checked for presence. Returns the bytes used, or 0 on failure.
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        if (!t.ok || !t.context) return 0;
        if (t.closing) {
            // Skipping the tag counts it in the result, so the caller must not step over it again.
            // BACnetPropertyValue::Decode differs: it leaves the closing tag unread.
            in.Skip(t.header);
            break;
        }
        if (t.opening) {
            in.Skip(t.header);
            continue;
        }
        // The bound is tested before the array is indexed. With a count of 3, a device member [3]
        // is refused; with 4 it is taken.
        if (t.number >= count || !in.Take(*members[t.number])) return 0;
    }
    return in.pos();
}

}  // namespace

BACnetObjectPropertyReference::BACnetObjectPropertyReference() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetObjectPropertyReference)

void BACnetObjectPropertyReference::Reset() {
    BACnetDataTypesBase::Reset();
    objectIdentifier.Reset();
    propertyIdentifier.Reset();
    propertyArrayIndex.Reset();
}

int BACnetObjectPropertyReference::Set(const BACnetObjectPropertyReference& other) {
    Reset();
    constructed::CopyHead(*this, other);
    objectIdentifier.Set(other.objectIdentifier);
    propertyIdentifier.Set(other.propertyIdentifier);
    propertyArrayIndex.Set(other.propertyArrayIndex);
    return 1;
}

unsigned BACnetObjectPropertyReference::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "object_object_property_reference");
}

unsigned short BACnetObjectPropertyReference::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    w.Put(objectIdentifier, 0);
    // The object holds tag 0, so the property starts at 1 and the index follows at 2.
    PutPropertyReference(w, propertyIdentifier, propertyArrayIndex, 1);
    return w.Result();
}

unsigned short BACnetObjectPropertyReference::Decode(const unsigned char* buffer,
                                                     unsigned short size) {
    // Reset comes before the helper's null and size checks, so even empty input leaves the record
    // cleared, with valid false.
    Reset();
    BACnetDataTypesBase* const members[] = {&objectIdentifier, &propertyIdentifier,
                                            &propertyArrayIndex};
    const unsigned short used = DecodeReference(buffer, size, members, 3);
    valid = used > 0;
    return used;
}

// Each part is written at the writer's cursor within the room left, and PutText takes in the
// length the member reports. Property 85 with index 3 gives "(object,property(85),3)", with the
// texts of the two identifiers in place of the words.
unsigned BACnetObjectPropertyReference::ToString(char* buffer, unsigned size) const {
    TextWriter w(buffer, size);
    w.Append("(");
    constructed::PutText(w, objectIdentifier.ToString(w.cursor(), w.room()));
    w.Append(",");
    constructed::PutText(w, propertyIdentifier.ToString(w.cursor(), w.room()));
    w.Printf("(%u)", propertyIdentifier.value);
    if (propertyArrayIndex.isValid()) w.Printf(",%u", propertyArrayIndex.value);
    w.Append(")");
    return w.Result();
}

unsigned BACnetObjectPropertyReference::ToXML(char* buffer, unsigned size,
                                              const char* elementName) const {
    return RecordXML(buffer, size, elementName, "object_object_property_reference", isValid(),
                     [&](TextWriter& w) {
                         PutXML(w, objectIdentifier, "object_identifier");
                         PutXML(w, propertyIdentifier, "property_identifier");
                         if (propertyArrayIndex.isValid())
                             PutXML(w, propertyArrayIndex, "property_array_index");
                     });
}

BACnetDeviceObjectPropertyReference::BACnetDeviceObjectPropertyReference() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetDeviceObjectPropertyReference)

void BACnetDeviceObjectPropertyReference::Reset() {
    BACnetDataTypesBase::Reset();
    objectIdentifier.Reset();
    propertyIdentifier.Reset();
    propertyArrayIndex.Reset();
    deviceIdentifier.Reset();
}

int BACnetDeviceObjectPropertyReference::Set(const BACnetDeviceObjectPropertyReference& other) {
    Reset();
    constructed::CopyHead(*this, other);
    objectIdentifier.Set(other.objectIdentifier);
    propertyIdentifier.Set(other.propertyIdentifier);
    propertyArrayIndex.Set(other.propertyArrayIndex);
    deviceIdentifier.Set(other.deviceIdentifier);
    return 1;
}

unsigned BACnetDeviceObjectPropertyReference::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "device_object_property_reference");
}

unsigned short BACnetDeviceObjectPropertyReference::Encode(unsigned char* buffer,
                                                           unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    w.Put(objectIdentifier, 0);
    PutPropertyReference(w, propertyIdentifier, propertyArrayIndex, 1);
    // The device is the one member this form adds; without it the encoding is the same as that of
    // an object property reference.
    if (deviceIdentifier.isValid()) w.Put(deviceIdentifier, 3);
    return w.Result();
}

unsigned short BACnetDeviceObjectPropertyReference::Decode(const unsigned char* buffer,
                                                           unsigned short size) {
    Reset();
    // The fourth entry is what lets the shared decoder accept [3]; the count passed below has to
    // grow with this array.
    BACnetDataTypesBase* const members[] = {&objectIdentifier, &propertyIdentifier,
                                            &propertyArrayIndex, &deviceIdentifier};
    const unsigned short used = DecodeReference(buffer, size, members, 4);
    valid = used > 0;
    return used;
}

// Gives "{object, ,property (85)}" for property 85. The array index and the device are not part of
// this text, even when present.
unsigned BACnetDeviceObjectPropertyReference::ToString(char* buffer, unsigned size) const {
    TextWriter w(buffer, size);
    w.Append("{");
    constructed::PutText(w, objectIdentifier.ToString(w.cursor(), w.room()));
    w.Append(", ,");
    constructed::PutText(w, propertyIdentifier.ToString(w.cursor(), w.room()));
    w.Printf(" (%u)}", propertyIdentifier.value);
    return w.Result();
}

unsigned BACnetDeviceObjectPropertyReference::ToXML(char* buffer, unsigned size,
                                                    const char* elementName) const {
    return RecordXML(buffer, size, elementName, "device_object_property_reference", isValid(),
                     [&](TextWriter& w) {
                         PutXML(w, objectIdentifier, "object_identifier");
                         PutXML(w, propertyIdentifier, "property_identifier");
                         // Optional members get no element at all when absent, so a reader of the
                         // XML can tell a missing index from index 0.
                         if (propertyArrayIndex.isValid())
                             PutXML(w, propertyArrayIndex, "property_array_index");
                         if (deviceIdentifier.isValid())
                             PutXML(w, deviceIdentifier, "device_identifier");
                     });
}

}  // namespace DVKBACnetAPI
