// Shared parts of the primitive values: element name, generic XML form, and
// the header writer and reader with their Abort and Reject records.
#include "codec/primitives/primitive_base.h"

#include "codec/enums/application_datatypes.h"
#include "codec/error_container.h"
#include "codec/primitives/primitives_private.h"
#include "codec/text_writer.h"
#include "codec/xml.h"

namespace DVKBACnetAPI {

BACnetPrimitiveBase::BACnetPrimitiveBase() = default;

BACnetPrimitiveBase::BACnetPrimitiveBase(const BACnetPrimitiveBase& other) = default;

BACnetPrimitiveBase& BACnetPrimitiveBase::operator=(const BACnetPrimitiveBase& other)
{
    BACnetDataTypesBase::operator=(other);
    return *this;
}

BACnetPrimitiveBase::~BACnetPrimitiveBase() = default;

void BACnetPrimitiveBase::Reset()
{
    BACnetDataTypesBase::Reset();
    tagClass = BACnetAPDUTagClass::application;
    tagNumber = GetDatatype();
}

unsigned BACnetPrimitiveBase::GetXMLTagName(char* buffer, unsigned size) const
{
    if (buffer == nullptr || size == 0)
        return 0;
    const int n = BACnetApplicationDatatypes::ToXMLString(tagNumber, buffer, size);
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

unsigned BACnetPrimitiveBase::ToXML(char* buffer, unsigned size, const char* elementName) const
{
    if (buffer == nullptr || size == 0)
        return 0;
    char typeName[64];
    if (GetXMLTagName(typeName, sizeof typeName) == 0) {
        buffer[0] = '\0';
        return 0;
    }
    if (!valid)
        return EmptyXMLTag(buffer, size, elementName, typeName);

    TextWriter w(buffer, size);
    if (elementName != nullptr)
        w.Printf("<%s>", elementName);
    w.Printf("<%s>", typeName);
    if (w.ok() && !w.Advance(ToString(w.cursor(), w.room())))
        w.Fail();
    w.Printf("</%s>", typeName);
    if (elementName != nullptr)
        w.Printf("</%s>", elementName);
    return w.Result();
}

unsigned short BACnetPrimitiveBase::EncodeHeader(unsigned char* buffer, unsigned short size,
                                                 uint32_t contentLength) const
{
    const unsigned short header = SetBACnetTags(
        buffer, size, tagNumber, tagClass == BACnetAPDUTagClass::context ? 1 : 0, contentLength, true);
    if (header == 0)
        return primitives::AbortWith(kAbortOther);
    if (static_cast<uint32_t>(header) + contentLength > size)
        return primitives::AbortWith(kAbortSegmentationNotSupported);
    return header;
}

unsigned short BACnetPrimitiveBase::DecodeHeader(const unsigned char* buffer, unsigned short size,
                                                 CBACnetTag& tag, uint8_t headerReason) const
{
    const unsigned short header = tag.Decode(buffer, size);
    if (!tag.isValid() || !tag.hasDataLength()) {
        g_GlobalErrorContainer.SetReject(headerReason);
        return 0;
    }
    return header;
}

unsigned short BACnetPrimitiveBase::DecodeUnsignedContents(const unsigned char* buffer,
                                                           unsigned short size,
                                                           uint8_t overrunReason,
                                                           uint32_t* value) const
{
    CBACnetTag tag;
    const unsigned short header = DecodeHeader(buffer, size, tag, kRejectInvalidTag);
    if (header == 0)
        return 0;
    const uint32_t length = tag.lengthValueType;
    if (length == 0 || length > 4) {
        g_GlobalErrorContainer.SetReject(kRejectParameterOutOfRange);
        return 0;
    }
    if (length > static_cast<uint32_t>(size - header)) {
        g_GlobalErrorContainer.SetReject(overrunReason);
        return 0;
    }
    *value = primitives::GetBigEndian(buffer + header, length);
    return static_cast<unsigned short>(header + length);
}

unsigned short BACnetPrimitiveBase::DecodeFixedContents(const unsigned char* buffer,
                                                        unsigned short size, uint32_t length,
                                                        uint8_t headerReason, uint8_t lengthReason,
                                                        uint8_t overrunReason,
                                                        const unsigned char** contents) const
{
    CBACnetTag tag;
    const unsigned short header = DecodeHeader(buffer, size, tag, headerReason);
    if (header == 0)
        return 0;
    if (tag.lengthValueType != length) {
        g_GlobalErrorContainer.SetReject(lengthReason);
        return 0;
    }
    if (length > static_cast<uint32_t>(size - header)) {
        g_GlobalErrorContainer.SetReject(overrunReason);
        return 0;
    }
    *contents = buffer + header;
    return static_cast<unsigned short>(header + length);
}

}  // namespace DVKBACnetAPI
