// Shared parts of the primitive values: element name, generic XML form, and
// the encode and decode skeletons with their Abort and Reject records.
#include "codec/primitives/primitive_base.h"

#include <cstring>

#include "codec/application_datatypes.h"
#include "codec/error_container.h"
#include "codec/primitives/primitives_private.h"
#include "codec/text_writer.h"
#include "codec/xml.h"

namespace DVKBACnetAPI {

using primitives::AbortWith;
using primitives::RejectWith;

BACnetPrimitiveBase::BACnetPrimitiveBase(const BACnetPrimitiveBase& other) = default;

BACnetPrimitiveBase& BACnetPrimitiveBase::operator=(const BACnetPrimitiveBase& other) {
    BACnetDataTypesBase::operator=(other);
    return *this;
}

// Copies no contents; each derived Set(other) has to copy its own value besides calling this.
void BACnetPrimitiveBase::CopyValidAndTag(const BACnetPrimitiveBase& other) {
    valid = other.valid;
    tagNumber = other.tagNumber;
    tagClass = other.tagClass;
}

unsigned BACnetPrimitiveBase::GetXMLTagName(char* buffer, unsigned size) const {
    if (buffer == nullptr || size == 0) return 0;
    // The element names the value's datatype, whatever tag frames it.
    const int n = BACnetApplicationDatatypes::ToXMLString(GetDatatype(), buffer, size);
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

unsigned BACnetPrimitiveBase::ToXML(char* buffer, unsigned size, const char* elementName) const {
    if (buffer == nullptr || size == 0) return 0;
    char typeName[64];
    // The type name is needed by both the empty and the full form, so it is fetched first. Without
    // one the buffer is set to an empty text, so that no earlier contents pass for a result.
    if (GetXMLTagName(typeName, sizeof typeName) == 0) {
        buffer[0] = '\0';
        return 0;
    }
    if (!valid) return EmptyXMLTag(buffer, size, elementName, typeName);

    TextWriter w(buffer, size);
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    w.Printf("<%s>", typeName);
    // ToString writes past the writer's own calls, so its length has to be handed to Advance. If
    // that is refused, the writer is failed explicitly, and an element lacking its text is not
    // reported as complete.
    if (w.ok() && !w.Advance(ToString(w.cursor(), w.room()))) w.Fail();
    w.Printf("</%s>", typeName);
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    return w.Result();
}

unsigned short BACnetPrimitiveBase::EncodeHeader(unsigned char* buffer, unsigned short size,
                                                 uint32_t contentLength) const {
    const unsigned short header =
        SetBACnetTags(buffer, size, tagNumber, tagClass == BACnetAPDUTagClass::context ? 1 : 0,
                      contentLength, true);
    if (header == 0) return AbortWith(kAbortOther);
    // The sum is formed in 32 bits, so a large content length is not cut to 16 bits before the
    // comparison. One header octet and four contents octets fit size 5 exactly; size 4 gives Abort
    // 4. The header may already be in the buffer at that point.
    if (static_cast<uint32_t>(header) + contentLength > size)
        return AbortWith(kAbortSegmentationNotSupported);
    return header;
}

unsigned short BACnetPrimitiveBase::EncodeContents(unsigned char* buffer, unsigned short size,
                                                   const unsigned char* contents, uint32_t length) {
    // Must come before EncodeHeader, which reads tagNumber. An application tag has to name the
    // datatype, while a context tag number was chosen by the caller and is kept.
    if (tagClass != BACnetAPDUTagClass::context) tagNumber = GetDatatype();
    const unsigned short header = EncodeHeader(buffer, size, length);
    if (header == 0) return 0;
    // Empty contents consist of the header alone; the test also keeps a null contents pointer away
    // from memcpy.
    if (length > 0) memcpy(buffer + header, contents, length);
    // The cast cannot cut the sum, because EncodeHeader has checked that it does not exceed size.
    return static_cast<unsigned short>(header + length);
}

unsigned short BACnetPrimitiveBase::EncodeValue(unsigned char* buffer, unsigned short size,
                                                unsigned short minSize,
                                                const unsigned char* contents, uint32_t length) {
    // Tested before minSize, so a size of 0 is recorded as Abort 0 and not as Abort 4.
    if (buffer == nullptr || size == 0) return AbortWith(kAbortOther);
    if (size < minSize) return AbortWith(kAbortSegmentationNotSupported);
    const unsigned short written = EncodeContents(buffer, size, contents, length);
    // A failed write leaves the valid flag as it was.
    if (written != 0) valid = true;
    return written;
}

// The count must not exceed 4, the size of contents. Bits 0x1234 with count 2 give the octets 12
// 34. The minimum of 2 covers one header and one contents octet; EncodeHeader checks longer
// contents.
unsigned short BACnetPrimitiveBase::EncodeBigEndian(unsigned char* buffer, unsigned short size,
                                                    uint32_t bits, unsigned count) {
    unsigned char contents[4];
    primitives::PutBigEndian(contents, bits, count);
    return EncodeValue(buffer, size, 2, contents, count);
}

unsigned short BACnetPrimitiveBase::DecodeLongHeader(const unsigned char* buffer,
                                                     unsigned short size, uint8_t headerReason,
                                                     uint32_t* length) {
    // The tag is read into a local, and only its length is passed on. The value keeps the
    // application tag that Reset gave it in DecodeStart, even when the input was context-tagged.
    CBACnetTag tag;
    const unsigned short header = tag.Decode(buffer, size);
    // Opening and closing tags carry no data length and are refused here. The 0 returned marks
    // failure, and *length is then not set. For the header 75 0A, a character string of 10 octets,
    // the length is 10 and the header takes 2 octets.
    if (!tag.isValid() || !tag.hasDataLength()) return RejectWith(headerReason, 0);
    *length = tag.lengthValueType;
    return header;
}

}  // namespace DVKBACnetAPI
