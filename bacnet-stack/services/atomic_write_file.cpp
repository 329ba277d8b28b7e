// AtomicWriteFile request (ASHRAE 135 clause 14.2); Reject family.
//   app file identifier, then [0]{ app Signed start, app Octet String
//   data } (stream access) or [1]{ app Signed start record, app Unsigned
//   record count, that many app Octet Strings (at most 10) } (record access)
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

BACnetAtomicWriteFileRequest::BACnetAtomicWriteFileRequest() { Reset(); }

BACnetAtomicWriteFileRequest::~BACnetAtomicWriteFileRequest() = default;

DVKBACNET_POOLED_NEW(BACnetAtomicWriteFileRequest)

void BACnetAtomicWriteFileRequest::Reset() {
    BACnetDataTypesBase::Reset();
    fileIdentifier.Reset();
    accessMethod = 0;
    fileStartPosition.Reset();
    fileData.Reset();
    fileStartRecord.Reset();
    recordCount.Reset();
    // All the slots are cleared, not just those in use, so a short request decoded after a long
    // one keeps no old records.
    for (auto& r : fileRecordData) r.Reset();
}

int BACnetAtomicWriteFileRequest::Set(const BACnetAtomicWriteFileRequest& other) {
    Reset();
    CopyHead(*this, other);
    fileIdentifier.Set(other.fileIdentifier);
    accessMethod = other.accessMethod;
    fileStartPosition.Set(other.fileStartPosition);
    fileData.Set(other.fileData);
    fileStartRecord.Set(other.fileStartRecord);
    recordCount.Set(other.recordCount);
    // Copies every slot regardless of recordCount; those beyond it simply carry over as they are.
    // As Reset() runs first, other must be a different object.
    for (unsigned i = 0; i < kMaxFileRecords; ++i) fileRecordData[i].Set(other.fileRecordData[i]);
    return 1;
}

unsigned BACnetAtomicWriteFileRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "atomic_write_file_request");
}

// Writes the file identifier, then one frame with the data of the access method. The members are
// switched to application tagging on the way, so the request itself is modified.
unsigned short BACnetAtomicWriteFileRequest::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    SetApplication(fileIdentifier);
    w.Put(fileIdentifier);
    if (accessMethod == 0) {
        SetApplication(fileStartPosition);
        SetApplication(fileData);
        w.Open(0).Put(fileStartPosition).Put(fileData).Close(0);
    } else {
        // The count bounds the loop over the fixed array below, so it has to be checked first. A
        // request with 11 records yields 0 even though the identifier is already in the buffer,
        // and the caller must go by the returned length.
        if (!recordCount.isValid() || recordCount.value > kMaxFileRecords) return 0;
        SetApplication(fileStartRecord);
        SetApplication(recordCount);
        w.Open(1).Put(fileStartRecord).Put(recordCount);
        // The announced count also decides how many slots are sent: a count of 3 sends slots 0 to
        // 2, and anything in slot 3 is ignored.
        for (unsigned i = 0; i < recordCount.value; ++i) {
            SetApplication(fileRecordData[i]);
            w.Put(fileRecordData[i]);
        }
        w.Close(1);
    }
    return w.Result();
}

unsigned short BACnetAtomicWriteFileRequest::Decode(const unsigned char* buffer,
                                                    unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return RejectRequest(*this, kRejectOther, size);
    Reader in(buffer, size);
    uint8_t reason = kRejectOther;
    // The result is both the access method and the number of the opened frame, 0 or 1. It is kept
    // to match the closing tag at the end, and a negative result means that the head was refused.
    const int method = TakeFileAccessHead(in, fileIdentifier, &reason);
    if (method < 0) return RejectRequest(*this, reason, size);
    accessMethod = static_cast<unsigned short>(method);
    if (accessMethod == 0) {
        if (!in.Peek().Is(kDatatypeSigned, false) || !in.Take(fileStartPosition) ||
            !in.Peek().Is(kDatatypeOctetString, false) || !in.Take(fileData))
            return RejectRequest(*this, kRejectOther, size);
    } else {
        if (!in.Peek().Is(kDatatypeSigned, false) || !in.Take(fileStartRecord) ||
            !in.Peek().Is(kDatatypeUnsigned, false) || !in.Take(recordCount))
            return RejectRequest(*this, kRejectOther, size);
        // The announced count is checked before any record is read.
        if (recordCount.value > kMaxFileRecords)
            return RejectRequest(*this, kRejectBufferOverflow, size);
        // The count is at most kMaxFileRecords by now, so the index stays inside the array. Fewer
        // records than announced fail at the Peek(), which then meets the closing tag in place of
        // an octet string.
        for (unsigned i = 0; i < recordCount.value; ++i)
            if (!in.Peek().Is(kDatatypeOctetString, false) || !in.Take(fileRecordData[i]))
                return RejectRequest(*this, kRejectOther, size);
    }
    // This also catches surplus records. With a count of 2 and three records sent, the third
    // stands where the closing tag is due and the request is refused as an invalid tag.
    if (!in.TakeClosing(static_cast<uint8_t>(method)))
        return RejectRequest(*this, kRejectInvalidTag, size);
    // Set only here, so a request refused halfway is not marked valid by the fields it had already
    // read.
    valid = true;
    return in.pos();
}

unsigned BACnetAtomicWriteFileRequest::ToXML(char* buffer, unsigned size,
                                             const char* elementName) const {
    // RecordXML() gets the result of isValid() and the type name; the lambda adds only the fields
    // of the access method in use.
    return RecordXML(buffer, size, elementName, "atomic_write_file_request", isValid(),
                     [&](TextWriter& w) {
                         PutXML(w, fileIdentifier, "file_identifier");
                         if (accessMethod == 0) {
                             PutXML(w, fileStartPosition, "file_start_position");
                             PutXML(w, fileData, "file_data");
                             // Leaves the lambda only, so RecordXML() still completes the element.
                             return;
                         }
                         PutXML(w, fileStartRecord, "file_start_record");
                         PutXML(w, recordCount, "requested_record_count");
                         // The second bound is needed because the members can be filled without
                         // Decode(), in which case nothing has limited recordCount yet.
                         for (unsigned i = 0; i < recordCount.value && i < kMaxFileRecords; ++i)
                             PutXML(w, fileRecordData[i], "file_record_data");
                     });
}

}  // namespace DVKBACnetAPI
