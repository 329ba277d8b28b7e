// The read-access and write-access records (one object with its property
// references or values, ANSI/ASHRAE 135 BACnetReadAccessSpecification and
// BACnetWriteAccessSpecification), BACnetError and the
// WritePropertyMultiple error record.
#include "codec/constructed/constructed_private.h"
#include "codec/constructed/property_records.h"
#include "codec/constructed/record_pool.h"
#include "codec/error_container.h"

namespace DVKBACnetAPI {

using constructed::PutXML;
using constructed::Reader;
using constructed::RecordXML;
using constructed::TagView;
using constructed::Writer;
using constructed::WriteTagName;

namespace {

// The most references a decode reserves room for before it reads them.
constexpr unsigned kMaxReservedReferences = 128;

// Records the reject and returns size, so the caller counts the whole input as consumed. A bad tag
// in a 20-octet input therefore gives 20, not 0. The failure shows in the error container and in
// valid, which the read-access Decode sets only at its very end.
unsigned short RejectWhole(uint8_t reason, unsigned short size) {
    g_GlobalErrorContainer.SetReject(reason);
    return size;
}

}  // namespace

// ---- BACnetReadAccessSpecification --------------------------------------

BACnetReadAccessSpecification::BACnetReadAccessSpecification() : maxPropertyReferences(UINT32_MAX) {
    // Reset leaves maxPropertyReferences alone. The initial UINT32_MAX, in effect no limit, holds
    // until a caller lowers it, and a lowered limit survives the Reset inside Decode.
    Reset();
}
DVKBACNET_RECORD_COPY(BACnetReadAccessSpecification)
DVKBACNET_POOLED_NEW(BACnetReadAccessSpecification)

void BACnetReadAccessSpecification::Reset() {
    BACnetDataTypesBase::Reset();
    objectIdentifier.Reset();
    listOfPropertyReferences.clear();
}

// Deep copy: each reference is duplicated, so the two records share no list entries. The self test
// comes first because Reset would otherwise empty the very list being copied. The reference limit
// travels with the copy.
int BACnetReadAccessSpecification::Set(const BACnetReadAccessSpecification& other) {
    if (this == &other) return 1;
    Reset();
    constructed::CopyHead(*this, other);
    maxPropertyReferences = other.maxPropertyReferences;
    objectIdentifier.Set(other.objectIdentifier);
    for (const auto& r : other.listOfPropertyReferences)
        listOfPropertyReferences.emplace_back(new BACnetPropertyReference(*r));
    return 1;
}

// Keeps one reference per property identifier. A repeated identifier leaves the list as it is and
// still returns 1, so inserting 85, 77, 85 leaves two references. Decode does not come through
// here: it appends each reference it reads, repeats included.
int BACnetReadAccessSpecification::Insert(unsigned property) {
    for (const auto& r : listOfPropertyReferences)
        if (r->propertyIdentifier.value == property) return 1;
    auto* r = new BACnetPropertyReference();
    r->Set(property);
    listOfPropertyReferences.emplace_back(r);
    return 1;
}

unsigned BACnetReadAccessSpecification::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "read_access_specification");
}

// An empty list gives 0 rather than an empty pair of tags. Property 85 of one object takes nine
// octets: the identifier under context tag 0 (0C and four octets), opening tag 1E, the reference
// 09 55, closing tag 1F.
unsigned short BACnetReadAccessSpecification::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0 || listOfPropertyReferences.empty()) return 0;
    Writer w(buffer, size);
    w.Put(objectIdentifier, 0).Open(1);
    for (auto& r : listOfPropertyReferences) w.Put(*r);
    w.Close(1);
    return w.Result();
}

unsigned short BACnetReadAccessSpecification::Decode(const unsigned char* buffer,
                                                     unsigned short size) {
    // Rejected before Reset, so the record still holds its earlier contents after this return.
    if (buffer == nullptr || size == 0) return RejectWhole(kRejectOther, size);
    Reset();
    Reader in(buffer, size);
    // Each pass either takes the object identifier under context tag 0 or finds opening tag 1,
    // which starts the list and ends the loop. Other tags reject the whole input.
    for (;;) {
        if (in.AtEnd()) {
            // The input ended before the property list.
            return RejectWhole(kRejectMissingRequiredParameter, size);
        }
        const TagView t = in.Peek();
        if (!t.ok) return RejectWhole(kRejectOther, size);
        if (!t.context) return RejectWhole(kRejectInvalidTag, size);
        if (t.number == 0 && !t.opening && !t.closing) {
            // Reset cleared the identifier, so a valid one at this point was read earlier in this
            // same call and tag 0 has come twice.
            if (objectIdentifier.isValid()) return RejectWhole(kRejectTooManyArguments, size);
            if (!in.Take(objectIdentifier)) return size;  // recorded by the identifier's decoder
            continue;
        }
        if (t.number == 1 && t.opening) {
            in.Skip(t.header);
            break;
        }
        return RejectWhole(kRejectInvalidTag, size);
    }
    // Each reference takes at least two octets: room for all of them at once.
    unsigned room = in.left() / 2u;
    // With 300 octets left room is 150 and the reserve below stops at 128. The reserve only saves
    // reallocations: the list may still grow beyond it, up to maxPropertyReferences. The cap keeps
    // a long input from claiming much memory before a single reference has been read.
    if (room > maxPropertyReferences) room = maxPropertyReferences;
    listOfPropertyReferences.reserve(room < kMaxReservedReferences ? room : kMaxReservedReferences);
    for (;;) {
        if (in.AtEnd()) return RejectWhole(kRejectBufferOverflow, size);
        const TagView t = in.Peek();
        // A tag that cannot be read is not handled here. It falls through to the steps below,
        // where a failing Take rejects it as an invalid tag.
        if (t.ok && t.closing) {
            if (t.number != 1) return RejectWhole(kRejectInvalidTag, size);
            in.Skip(t.header);
            break;
        }
        // Tested after the closing tag and before the next read, so a list of exactly
        // maxPropertyReferences passes; with a limit of 2 the third reference aborts. This path
        // returns 0, while the rejects return size.
        if (listOfPropertyReferences.size() >= maxPropertyReferences) {
            g_GlobalErrorContainer.SetAbort(kAbortSegmentationNotSupported);
            return 0;
        }
        // The unique_ptr frees the reference when Take fails; only a fully decoded one moves into
        // the list.
        std::unique_ptr<BACnetPropertyReference> r(new BACnetPropertyReference());
        if (!in.Take(*r)) return RejectWhole(kRejectInvalidTag, size);
        listOfPropertyReferences.push_back(std::move(r));
    }
    // Reached only after closing tag 1. The position returned may be below size, which lets a
    // caller go on with whatever follows this specification.
    valid = true;
    return in.pos();
}

unsigned BACnetReadAccessSpecification::ToXML(char* buffer, unsigned size,
                                              const char* elementName) const {
    return RecordXML(buffer, size, elementName, "read_access_specification", isValid(),
                     [&](TextWriter& w) {
                         PutXML(w, objectIdentifier, "object_identifier");
                         for (const auto& r : listOfPropertyReferences) PutXML(w, *r, nullptr);
                     });
}

// ---- BACnetWriteAccessSpecification -------------------------------------

BACnetWriteAccessSpecification::BACnetWriteAccessSpecification() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetWriteAccessSpecification)

void BACnetWriteAccessSpecification::Reset() {
    BACnetDataTypesBase::Reset();
    objectIdentifier.Reset();
    listOfProperties.clear();
}

// The self test protects the list from the Reset below. Each property value is duplicated, so
// later changes to one record do not show in the other.
int BACnetWriteAccessSpecification::Set(const BACnetWriteAccessSpecification& other) {
    if (this == &other) return 1;
    Reset();
    constructed::CopyHead(*this, other);
    objectIdentifier.Set(other.objectIdentifier);
    for (const auto& v : other.listOfProperties)
        listOfProperties.emplace_back(new BACnetPropertyValue(*v));
    return 1;
}

// Stores a copy, so the caller keeps v. The first value held for a property identifier stays: a
// later one with the same identifier is dropped and still returns 1. Only a null pointer returns
// 0.
int BACnetWriteAccessSpecification::Insert(const BACnetPropertyValue* v) {
    if (v == nullptr) return 0;
    for (const auto& held : listOfProperties)
        if (held->propertyIdentifier.value == v->propertyIdentifier.value) return 1;
    listOfProperties.emplace_back(new BACnetPropertyValue(*v));
    return 1;
}

unsigned BACnetWriteAccessSpecification::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "write_access_specification");
}

// Unlike the read-access record, an empty list is encoded, as opening and closing tag 1 with
// nothing between them.
unsigned short BACnetWriteAccessSpecification::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    w.Put(objectIdentifier, 0).Open(1);
    for (auto& v : listOfProperties) w.Put(*v);
    w.Close(1);
    return w.Result();
}

// Failure is 0 here, not size, and this method itself records nothing in the error container.
// Entries read before a failure stay in the list, so callers must go by the result or by valid.
unsigned short BACnetWriteAccessSpecification::Decode(const unsigned char* buffer,
                                                      unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Reset();
    Reader in(buffer, size);
    if (in.Peek().IsValue(0) && !in.Take(objectIdentifier)) return 0;
    if (!in.TakeOpening(1)) return 0;
    // Counts the entries read, not the entries held. Insert drops repeated properties, so the list
    // size could stay small while the input goes on; this counter bounds the work as well.
    unsigned entries = 0;
    for (;;) {
        if (in.AtEnd()) return 0;
        // Tested before the count, so a list of exactly kMaxWriteAccessEntries entries followed by
        // its closing tag is accepted.
        if (in.TakeClosing(1)) break;
        // The count is checked before another entry is read.
        if (entries >= kMaxWriteAccessEntries) return 0;
        BACnetPropertyValue entry;
        if (!in.Take(entry)) return 0;
        ++entries;
        Insert(&entry);
    }
    valid = true;
    return in.pos();
}

unsigned BACnetWriteAccessSpecification::ToXML(char* buffer, unsigned size,
                                               const char* elementName) const {
    return RecordXML(buffer, size, elementName, "write_access_specification", isValid(),
                     [&](TextWriter& w) {
                         PutXML(w, objectIdentifier, "object_identifier");
                         for (const auto& v : listOfProperties) PutXML(w, *v, "list_of_properties");
                     });
}

// ---- BACnetError --------------------------------------------------------

BACnetError::BACnetError() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetError)

BACnetError::BACnetError(uint32_t errorClassValue, uint32_t errorCodeValue) : BACnetError() {
    Set(errorClassValue, errorCodeValue);
}

void BACnetError::Reset() {
    BACnetDataTypesBase::Reset();
    errorClass.Reset();
    errorCode.Reset();
}

int BACnetError::Set(const BACnetError& other) {
    Reset();
    constructed::CopyHead(*this, other);
    errorClass.Set(other.errorClass);
    errorCode.Set(other.errorCode);
    return 1;
}

// Marks the record valid without checking either number against a range.
int BACnetError::Set(uint32_t errorClassValue, uint32_t errorCodeValue) {
    errorClass.Set(errorClassValue);
    errorCode.Set(errorCodeValue);
    valid = true;
    return 1;
}

unsigned BACnetError::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "error");
}

unsigned short BACnetError::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    // Both values must go out with application tags whatever tag class they carried before, so
    // Encode changes the fields and cannot be const. Class 2 with code 32 gives 91 02 91 20.
    errorClass.tagClass = BACnetAPDUTagClass::application;
    errorCode.tagClass = BACnetAPDUTagClass::application;
    return Writer(buffer, size).Put(errorClass).Put(errorCode).Result();
}

unsigned short BACnetError::Decode(const unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Reset();
    Reader in(buffer, size);
    // Both values are enumerated with application tags, so nothing but their order tells class
    // from code.
    if (!in.Take(errorClass) || !in.Take(errorCode)) return 0;
    valid = true;
    return in.pos();
}

unsigned BACnetError::ToString(char* buffer, unsigned size) const {
    TextWriter w(buffer, size);
    // Each name is written straight into the writer's remaining room, and PutText then accounts
    // for the returned length. The cursor must therefore be fetched anew after each append.
    w.Append("Error: ");
    constructed::PutText(w, errorClass.ToString(w.cursor(), w.room()));
    w.Printf(" (%u) code: ", errorClass.value);
    constructed::PutText(w, errorCode.ToString(w.cursor(), w.room()));
    w.Printf(" (%u)", errorCode.value);
    return w.Result();
}

// The description depends on the error code alone; the class plays no part.
unsigned BACnetError::FullDescription(char* buffer, unsigned size) const {
    return BACnetErrorCode::FullDescription(errorCode.value, buffer, size);
}

unsigned BACnetError::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "error", isValid(), [&](TextWriter& w) {
        PutXML(w, errorClass, nullptr);
        PutXML(w, errorCode, nullptr);
    });
}

// ---- BACnetWritePropertyMultipleError -----------------------------------

BACnetWritePropertyMultipleError::BACnetWritePropertyMultipleError() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetWritePropertyMultipleError)

void BACnetWritePropertyMultipleError::Reset() {
    BACnetDataTypesBase::Reset();
    errorType.Reset();
    firstFailedWriteAttempt.Reset();
}

int BACnetWritePropertyMultipleError::Set(const BACnetWritePropertyMultipleError& other) {
    Reset();
    constructed::CopyHead(*this, other);
    errorType.Set(other.errorType);
    firstFailedWriteAttempt.Set(other.firstFailedWriteAttempt);
    return 1;
}

int BACnetWritePropertyMultipleError::Set(const BACnetError* error,
                                          const BACnetObjectPropertyReference* reference) {
    // Both pointers are tested before either field changes, so a refused call leaves the record as
    // it was.
    if (error == nullptr || reference == nullptr) return 0;
    errorType.Set(*error);
    firstFailedWriteAttempt.Set(*reference);
    valid = true;
    return 1;
}

unsigned BACnetWritePropertyMultipleError::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "write_property_multiple_error");
}

unsigned short BACnetWritePropertyMultipleError::Encode(unsigned char* buffer,
                                                        unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    w.Open(0).Put(errorType).Close(0).Open(1).Put(firstFailedWriteAttempt).Close(1);
    return w.Result();
}

unsigned short BACnetWritePropertyMultipleError::Decode(const unsigned char* buffer,
                                                        unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Reset();
    Reader in(buffer, size);
    // Measured while the reader still stands on opening tag 0. For 0E 91 02 91 20 0F the contents
    // are 4 octets. TakeWithin gets that length as its bound, which keeps the error's decoder from
    // running on into the reference.
    const int errorLength = in.FrameContents(0);
    if (errorLength < 0 || !in.TakeOpening(0) ||
        !in.TakeWithin(errorType, static_cast<unsigned short>(errorLength)) || !in.TakeClosing(0))
        return 0;
    // The reference reads its own frame, opening and closing tag included.
    if (!in.Peek().IsOpening(1) || !in.Take(firstFailedWriteAttempt)) return 0;
    valid = true;
    return in.pos();
}

unsigned BACnetWritePropertyMultipleError::ToXML(char* buffer, unsigned size,
                                                 const char* elementName) const {
    return RecordXML(buffer, size, elementName, "write_property_multiple_error", isValid(),
                     [&](TextWriter& w) {
                         PutXML(w, errorType, "error");
                         PutXML(w, firstFailedWriteAttempt, "objectPropertyReference");
                     });
}

}  // namespace DVKBACnetAPI
