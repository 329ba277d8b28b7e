// AtomicReadFile request (ASHRAE 135 clause 14.1); Reject family.
//   app file identifier, then [0]{ app Signed start, app Unsigned octet
//   count } (stream access) or [1]{ app Signed start record, app Unsigned
//   record count } (record access)
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

BACnetAtomicReadFileRequest::BACnetAtomicReadFileRequest() { Reset(); }

BACnetAtomicReadFileRequest::~BACnetAtomicReadFileRequest() = default;

DVKBACNET_POOLED_NEW(BACnetAtomicReadFileRequest)

void BACnetAtomicReadFileRequest::Reset() {
    BACnetDataTypesBase::Reset();
    fileIdentifier.Reset();
    // Method 0 is stream access and 1 is record access, so a reset request reads as a stream
    // request without a position or count.
    accessMethod = 0;
    fileStartPosition.Reset();
    requestedOctetCount.Reset();
    fileStartRecord.Reset();
    requestedRecordCount.Reset();
}

// Copies the fields of both access methods, whichever is in use. Reset() runs first, so other must
// be a different object.
int BACnetAtomicReadFileRequest::Set(const BACnetAtomicReadFileRequest& other) {
    Reset();
    CopyHead(*this, other);
    fileIdentifier.Set(other.fileIdentifier);
    accessMethod = other.accessMethod;
    fileStartPosition.Set(other.fileStartPosition);
    requestedOctetCount.Set(other.requestedOctetCount);
    fileStartRecord.Set(other.fileStartRecord);
    requestedRecordCount.Set(other.requestedRecordCount);
    return 1;
}

// Fills only the pair of fields that belongs to the method and leaves the other pair reset. A null
// file, a method above 1 or an identifier that cannot be set gives 0, and valid is set only after
// all of these have passed.
int BACnetAtomicReadFileRequest::Set(const BACnetPrimitiveObjectIdentifier* file,
                                     unsigned short method, int start, unsigned count) {
    Reset();
    if (file == nullptr || method > 1 || !fileIdentifier.Set(*file)) return 0;
    accessMethod = method;
    if (method == 0) {
        fileStartPosition.Set(start);
        requestedOctetCount.Set(count);
    } else {
        fileStartRecord.Set(start);
        requestedRecordCount.Set(count);
    }
    valid = true;
    return 1;
}

unsigned BACnetAtomicReadFileRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "atomic_read_file_request");
}

unsigned short BACnetAtomicReadFileRequest::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    // The SetApplication() calls change the members' tagging before they are written, which is why
    // Encode() is not const.
    SetApplication(fileIdentifier);
    // The two access methods differ only in the frame number and in which pair of members they
    // use, so one code path serves both through these references.
    BACnetPrimitiveINT& start = accessMethod == 0 ? fileStartPosition : fileStartRecord;
    BACnetPrimitiveUINT& count = accessMethod == 0 ? requestedOctetCount : requestedRecordCount;
    SetApplication(start);
    SetApplication(count);
    const uint8_t frame = accessMethod == 0 ? 0 : 1;
    // A stream read from 0 of 100 octets takes 11 octets: 5 for the file identifier, 1 for the
    // opening tag, 2 for the start, 2 for the count and 1 for the closing tag.
    return Writer(buffer, size)
        .Put(fileIdentifier)
        .Open(frame)
        .Put(start)
        .Put(count)
        .Close(frame)
        .Result();
}

unsigned short BACnetAtomicReadFileRequest::Decode(const unsigned char* buffer,
                                                   unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return RejectRequest(*this, kRejectOther, size);
    Reader in(buffer, size);
    // Stands as the reason unless TakeFileAccessHead() puts a more precise one in its place.
    uint8_t reason = kRejectOther;
    const int method = TakeFileAccessHead(in, fileIdentifier, &reason);
    if (method < 0) return RejectRequest(*this, reason, size);
    accessMethod = static_cast<unsigned short>(method);
    BACnetPrimitiveINT& start = accessMethod == 0 ? fileStartPosition : fileStartRecord;
    BACnetPrimitiveUINT& count = accessMethod == 0 ? requestedOctetCount : requestedRecordCount;
    // Each Peek() checks the tag before Take() reads the value, so a value of the wrong type is
    // refused and not converted.
    if (!in.Peek().Is(kDatatypeSigned, false) || !in.Take(start) ||
        !in.Peek().Is(kDatatypeUnsigned, false) || !in.Take(count))
        return RejectRequest(*this, kRejectOther, size);
    // The closing tag must carry the number that chose the method, so a frame opened with 1 cannot
    // end with 0.
    if (!in.TakeClosing(static_cast<uint8_t>(method)))
        return RejectRequest(*this, kRejectInvalidTag, size);
    valid = true;
    // Returns the octets consumed, which may be fewer than size; octets after the closing tag are
    // not examined here.
    return in.pos();
}

unsigned BACnetAtomicReadFileRequest::ToXML(char* buffer, unsigned size,
                                            const char* elementName) const {
    if (buffer == nullptr || size == 0) return 0;
    const char* const typeName = "atomic_read_file_request";
    if (!isValid()) return EmptyXMLTag(buffer, size, elementName, typeName);
    TextWriter w(buffer, size);
    // The outer element is optional. With a null elementName only the type element is written, and
    // the closing tags below mirror that.
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    w.Printf("<%s accessMethod='%d'>", typeName, accessMethod);
    PutXML(w, fileIdentifier, "fileIdentifier");
    if (accessMethod == 0) {
        PutXML(w, fileStartPosition, "fileStartPosition");
        PutXML(w, requestedOctetCount, "requestedOctetCount");
    } else {
        PutXML(w, fileStartRecord, "fileStartRecord");
        PutXML(w, requestedRecordCount, "requestedRecordCount");
    }
    w.Printf("</%s>", typeName);
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    return w.Result();
}

}  // namespace DVKBACnetAPI
