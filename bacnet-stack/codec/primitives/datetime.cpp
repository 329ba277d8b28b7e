// Date and Time values (ASHRAE 135 clauses 20.2.12 and 20.2.13): four
// contents octets each, 255 meaning unspecified.  The date's year octet is
// the stored years since 1900.
#include "codec/primitives/datetime.h"

#include "codec/error_container.h"
#include "codec/primitives/primitives_private.h"
#include "codec/text_writer.h"

namespace DVKBACnetAPI {

using primitives::AbortWith;
using primitives::RejectWith;

// ---- Date ---------------------------------------------------------------

BACnetPrimitiveDATE::BACnetPrimitiveDATE() : year(0), month(0), day(0), dayOfWeek(0)
{
    tagNumber = kDatatypeDate;
}

BACnetPrimitiveDATE::BACnetPrimitiveDATE(uint8_t y, uint8_t m, uint8_t d, uint8_t w)
    : year(0), month(0), day(0), dayOfWeek(0)
{
    tagNumber = kDatatypeDate;
    Set(y, m, d, w);
}

BACnetPrimitiveDATE::~BACnetPrimitiveDATE() = default;

int BACnetPrimitiveDATE::Set(uint8_t y, uint8_t m, uint8_t d, uint8_t w)
{
    if (m >= 13 || d >= 32 || w >= 8)
        return 0;
    year = y;
    month = m;
    day = d;
    dayOfWeek = w;
    valid = true;
    return 1;
}

int BACnetPrimitiveDATE::Set(const BACnetPrimitiveDATE& other)
{
    valid = other.valid;
    tagNumber = other.tagNumber;
    tagClass = other.tagClass;
    year = other.year;
    month = other.month;
    day = other.day;
    dayOfWeek = other.dayOfWeek;
    return 1;
}

void BACnetPrimitiveDATE::Reset()
{
    year = month = day = dayOfWeek = 0;
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveDATE::GetDatatype() const
{
    return kDatatypeDate;
}

unsigned short BACnetPrimitiveDATE::Encode(unsigned char* buffer, unsigned short size)
{
    if (buffer == nullptr || size == 0)
        return AbortWith(kAbortOther);
    if (size < 5)
        return AbortWith(kAbortSegmentationNotSupported);
    if (tagClass != BACnetAPDUTagClass::context)
        tagNumber = GetDatatype();
    const unsigned short header = EncodeHeader(buffer, size, 4);
    if (header == 0)
        return 0;
    buffer[header] = year;
    buffer[header + 1] = month;
    buffer[header + 2] = day;
    buffer[header + 3] = dayOfWeek;
    valid = true;
    return static_cast<unsigned short>(header + 4);
}

unsigned short BACnetPrimitiveDATE::Decode(const unsigned char* buffer, unsigned short size)
{
    Reset();
    if (buffer == nullptr || size < 5)
        return RejectWith(kRejectOther, size);
    const unsigned char* c = nullptr;
    const unsigned short used = DecodeFixedContents(buffer, size, 4, kRejectInvalidTag,
                                                    kRejectParameterOutOfRange,
                                                    kRejectBufferOverflow, &c);
    if (used == 0)
        return size;
    year = c[0];
    month = c[1];
    day = c[2];
    dayOfWeek = c[3];
    valid = true;
    return used;
}

unsigned BACnetPrimitiveDATE::ToString(char* buffer, unsigned size) const
{
    if (!valid)
        return TextWriter(buffer, size).Result();  // empty text
    TextWriter w(buffer, size);
    if (year == kDateTimeUnspecified && month == kDateTimeUnspecified &&
        day == kDateTimeUnspecified)
        return w.Append("Any").Result();
    return w.Printf("%04d-%02d-%02d", 1900 + year, month, day).Result();
}

// ---- Time ---------------------------------------------------------------

BACnetPrimitiveTIME::BACnetPrimitiveTIME() : hour(0), minute(0), second(0), hundredths(0)
{
    tagNumber = kDatatypeTime;
}

BACnetPrimitiveTIME::BACnetPrimitiveTIME(uint8_t h, uint8_t m, uint8_t s, uint8_t hs)
    : hour(0), minute(0), second(0), hundredths(0)
{
    tagNumber = kDatatypeTime;
    Set(h, m, s, hs);
}

BACnetPrimitiveTIME::~BACnetPrimitiveTIME() = default;

int BACnetPrimitiveTIME::Set(uint8_t h, uint8_t m, uint8_t s, uint8_t hs)
{
    if (h >= 25 || m >= 60 || s >= 60)
        return 0;
    hour = h;
    minute = m;
    second = s;
    hundredths = hs;
    valid = true;
    return 1;
}

int BACnetPrimitiveTIME::Set(const BACnetPrimitiveTIME& other)
{
    valid = other.valid;
    tagNumber = other.tagNumber;
    tagClass = other.tagClass;
    hour = other.hour;
    minute = other.minute;
    second = other.second;
    hundredths = other.hundredths;
    return 1;
}

void BACnetPrimitiveTIME::Reset()
{
    hour = minute = second = hundredths = 0;
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveTIME::GetDatatype() const
{
    return kDatatypeTime;
}

unsigned short BACnetPrimitiveTIME::Encode(unsigned char* buffer, unsigned short size)
{
    if (buffer == nullptr || size < 6 || !valid)
        return AbortWith(kAbortOther);
    if (tagClass != BACnetAPDUTagClass::context)
        tagNumber = GetDatatype();
    const unsigned short header = EncodeHeader(buffer, size, 4);
    if (header == 0)
        return 0;
    buffer[header] = hour;
    buffer[header + 1] = minute;
    buffer[header + 2] = second;
    buffer[header + 3] = hundredths;
    valid = true;
    return static_cast<unsigned short>(header + 4);
}

unsigned short BACnetPrimitiveTIME::Decode(const unsigned char* buffer, unsigned short size)
{
    Reset();
    if (buffer == nullptr || size < 5)
        return RejectWith(kRejectOther, size);
    const unsigned char* c = nullptr;
    const unsigned short used =
        DecodeFixedContents(buffer, size, 4, kRejectOther, kRejectParameterOutOfRange,
                            kRejectBufferOverflow, &c);
    if (used == 0)
        return size;
    hour = c[0];
    minute = c[1];
    second = c[2];
    hundredths = c[3];
    valid = true;
    return used;
}

unsigned BACnetPrimitiveTIME::ToString(char* buffer, unsigned size) const
{
    if (!valid)
        return TextWriter(buffer, size).Result();  // empty text
    TextWriter w(buffer, size);
    if (hour == kDateTimeUnspecified && minute == kDateTimeUnspecified &&
        second == kDateTimeUnspecified && hundredths == kDateTimeUnspecified)
        return w.Append("Any").Result();
    return w.Printf("%02d:%02d:%02d.%02d", hour, minute, second, hundredths).Result();
}

}  // namespace DVKBACnetAPI
