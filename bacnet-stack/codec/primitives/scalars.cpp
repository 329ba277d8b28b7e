// NULL, BOOLEAN, Unsigned, Signed, REAL, Double and Enumerated values
// (ASHRAE 135 clauses 20.2.2 to 20.2.7 and 20.2.11).
//
// Encoders write the application tag of the datatype unless the value
// carries a context tag; decoders start from Reset, so a failed decode
// leaves the value invalid and zero, and they return the whole input size on
// failure (NULL returns 0) with the reason recorded in the error container.
#include "codec/primitives/scalars.h"

#include <cstring>

#include "codec/error_container.h"
#include "codec/primitives/primitives_private.h"
#include "codec/text_writer.h"

namespace DVKBACnetAPI {

using primitives::AbortWith;
using primitives::RejectWith;

namespace {

bool IsContext(const BACnetDataTypesBase& v)
{
    return v.tagClass == BACnetAPDUTagClass::context;
}

}  // namespace

// ---- NULL ---------------------------------------------------------------

BACnetPrimitiveNULL::BACnetPrimitiveNULL()
{
    tagNumber = kDatatypeNull;
    valid = true;
}

BACnetPrimitiveNULL::~BACnetPrimitiveNULL() = default;

void BACnetPrimitiveNULL::Reset()
{
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveNULL::GetDatatype() const
{
    return kDatatypeNull;
}

unsigned short BACnetPrimitiveNULL::Encode(unsigned char* buffer, unsigned short size)
{
    if (buffer == nullptr)
        return AbortWith(kAbortOther);
    if (size == 0)
        return AbortWith(kAbortSegmentationNotSupported);
    Reset();
    buffer[0] = 0x00;
    valid = true;
    return 1;
}

unsigned short BACnetPrimitiveNULL::Decode(const unsigned char* buffer, unsigned short size)
{
    Reset();
    if (buffer == nullptr || size == 0)
        return RejectWith(kRejectOther, 0);
    if (buffer[0] != 0x00)
        return 0;
    valid = true;
    return 1;
}

unsigned BACnetPrimitiveNULL::ToString(char* buffer, unsigned size) const
{
    return TextWriter(buffer, size).Append("NULL").Result();
}

// ---- BOOLEAN ------------------------------------------------------------

BACnetPrimitiveBOOL::BACnetPrimitiveBOOL() : value(0)
{
    tagNumber = kDatatypeBoolean;
}

BACnetPrimitiveBOOL::BACnetPrimitiveBOOL(unsigned char v) : value(v)
{
    tagNumber = kDatatypeBoolean;
    valid = true;
}

BACnetPrimitiveBOOL::BACnetPrimitiveBOOL(const BACnetPrimitiveBOOL& other) = default;

BACnetPrimitiveBOOL& BACnetPrimitiveBOOL::operator=(const BACnetPrimitiveBOOL& other)
{
    Set(other);
    return *this;
}

BACnetPrimitiveBOOL::~BACnetPrimitiveBOOL() = default;

int BACnetPrimitiveBOOL::Set(unsigned char v)
{
    value = v;
    valid = true;
    return isValid();
}

int BACnetPrimitiveBOOL::Set(const BACnetPrimitiveBOOL& other)
{
    valid = other.valid;
    tagNumber = other.tagNumber;
    tagClass = other.tagClass;
    value = other.value;
    return 1;
}

void BACnetPrimitiveBOOL::Reset()
{
    value = 0;
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveBOOL::GetDatatype() const
{
    return kDatatypeBoolean;
}

unsigned short BACnetPrimitiveBOOL::Encode(unsigned char* buffer, unsigned short size)
{
    if (buffer == nullptr || size == 0)
        return AbortWith(kAbortOther);
    if (size < 2)
        return AbortWith(kAbortSegmentationNotSupported);
    const uint8_t bit = value ? 1 : 0;
    unsigned short written = 0;
    if (!IsContext(*this)) {
        tagNumber = GetDatatype();
        // Application BOOLEAN: the value sits in the LVT bits (clause 20.2.3).
        written = SetBACnetTags(buffer, size, tagNumber, 0, bit, false);
        if (written == 0)
            return AbortWith(kAbortOther);
    } else {
        const unsigned short header = EncodeHeader(buffer, size, 1);
        if (header == 0)
            return 0;
        buffer[header] = bit;
        written = static_cast<unsigned short>(header + 1);
    }
    valid = true;
    return written;
}

unsigned short BACnetPrimitiveBOOL::Decode(const unsigned char* buffer, unsigned short size)
{
    Reset();
    if (buffer == nullptr || size == 0)
        return RejectWith(kRejectOther, size);
    CBACnetTag tag;
    const unsigned short header = tag.Decode(buffer, size);
    if (!tag.isValid())
        return RejectWith(kRejectInvalidTag, size);
    if (tag.tagClass == BACnetAPDUTagClass::application) {
        value = buffer[0] & 0x07;
        valid = true;
        return header;
    }
    if (!tag.hasDataLength())
        return RejectWith(kRejectInvalidTag, size);
    if (header + 1u > size)
        return RejectWith(kRejectBufferOverflow, size);
    const uint8_t octet = buffer[header];
    value = octet <= 1 ? octet : 0;
    valid = true;
    return static_cast<unsigned short>(header + 1);
}

unsigned BACnetPrimitiveBOOL::ToString(char* buffer, unsigned size) const
{
    if (!valid)
        return TextWriter(buffer, size).Result();  // empty text
    return TextWriter(buffer, size).Append(value ? "True" : "False").Result();
}

// ---- Unsigned -----------------------------------------------------------

BACnetPrimitiveUINT::BACnetPrimitiveUINT() : value(0)
{
    tagNumber = kDatatypeUnsigned;
}

BACnetPrimitiveUINT::BACnetPrimitiveUINT(unsigned int v) : value(v)
{
    tagNumber = kDatatypeUnsigned;
    valid = true;
}

BACnetPrimitiveUINT::~BACnetPrimitiveUINT() = default;

int BACnetPrimitiveUINT::Set(unsigned int v)
{
    value = v;
    valid = true;
    return isValid();
}

int BACnetPrimitiveUINT::Set(const BACnetPrimitiveUINT& other)
{
    valid = other.valid;
    tagNumber = other.tagNumber;
    tagClass = other.tagClass;
    value = other.value;
    return 1;
}

void BACnetPrimitiveUINT::Reset()
{
    value = 0;
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveUINT::GetDatatype() const
{
    return kDatatypeUnsigned;
}

unsigned short BACnetPrimitiveUINT::Encode(unsigned char* buffer, unsigned short size)
{
    if (buffer == nullptr || size == 0 || !valid)
        return AbortWith(kAbortOther);
    if (size < 2)
        return AbortWith(kAbortSegmentationNotSupported);
    if (!IsContext(*this))
        tagNumber = GetDatatype();
    const unsigned length = primitives::UnsignedOctets(value);
    const unsigned short header = EncodeHeader(buffer, size, length);
    if (header == 0)
        return 0;
    primitives::PutBigEndian(buffer + header, value, length);
    valid = true;
    return static_cast<unsigned short>(header + length);
}

unsigned short BACnetPrimitiveUINT::Decode(const unsigned char* buffer, unsigned short size)
{
    Reset();
    if (buffer == nullptr || size == 0)
        return RejectWith(kRejectOther, size);
    uint32_t v = 0;
    const unsigned short used = DecodeUnsignedContents(buffer, size, kRejectBufferOverflow, &v);
    if (used == 0)
        return size;
    value = v;
    valid = true;
    return used;
}

unsigned BACnetPrimitiveUINT::ToString(char* buffer, unsigned size) const
{
    if (!valid)
        return TextWriter(buffer, size).Result();  // empty text
    return TextWriter(buffer, size).Printf("%u", value).Result();
}

// ---- Signed -------------------------------------------------------------

BACnetPrimitiveINT::BACnetPrimitiveINT() : value(0)
{
    tagNumber = kDatatypeSigned;
}

BACnetPrimitiveINT::BACnetPrimitiveINT(int v) : value(v)
{
    tagNumber = kDatatypeSigned;
    valid = true;
}

BACnetPrimitiveINT::~BACnetPrimitiveINT() = default;

int BACnetPrimitiveINT::Set(int v)
{
    value = v;
    valid = true;
    return isValid();
}

int BACnetPrimitiveINT::Set(const BACnetPrimitiveINT& other)
{
    valid = other.valid;
    tagNumber = other.tagNumber;
    tagClass = other.tagClass;
    value = other.value;
    return 1;
}

void BACnetPrimitiveINT::Reset()
{
    value = 0;
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveINT::GetDatatype() const
{
    return kDatatypeSigned;
}

unsigned BACnetPrimitiveINT::GetEncodeByteCount(int v)
{
    // Drop leading sign octets while the next octet's top bit still carries
    // the sign (clause 20.2.5: the fewest two's-complement octets).
    const uint32_t bits = static_cast<uint32_t>(v);
    unsigned count = 4;
    while (count > 1) {
        const uint8_t top = static_cast<uint8_t>(bits >> (8 * (count - 1)));
        const bool nextNegative = (bits >> (8 * (count - 1) - 1)) & 1u;
        if ((top == 0x00 && !nextNegative) || (top == 0xFF && nextNegative))
            --count;
        else
            break;
    }
    return count;
}

unsigned short BACnetPrimitiveINT::Encode(unsigned char* buffer, unsigned short size)
{
    if (buffer == nullptr || size == 0)
        return AbortWith(kAbortOther);
    if (size < 2)
        return AbortWith(kAbortSegmentationNotSupported);
    if (!IsContext(*this))
        tagNumber = GetDatatype();
    const unsigned length = GetEncodeByteCount(value);
    const unsigned short header = EncodeHeader(buffer, size, length);
    if (header == 0)
        return 0;
    primitives::PutBigEndian(buffer + header, static_cast<uint32_t>(value), length);
    valid = true;
    return static_cast<unsigned short>(header + length);
}

unsigned short BACnetPrimitiveINT::Decode(const unsigned char* buffer, unsigned short size)
{
    Reset();
    if (buffer == nullptr || size < 2)
        return RejectWith(kRejectOther, size);
    uint32_t raw = 0;
    CBACnetTag tag;
    const unsigned short used = DecodeUnsignedContents(buffer, size, kRejectBufferOverflow, &raw);
    if (used == 0)
        return size;
    const unsigned length = used - tag.Decode(buffer, size);
    // Sign-extend from the top bit of the first contents octet.
    if (length < 4 && (raw >> (8 * length - 1)) & 1u)
        raw |= ~0u << (8 * length);
    value = static_cast<int32_t>(raw);
    valid = true;
    return used;
}

unsigned BACnetPrimitiveINT::ToString(char* buffer, unsigned size) const
{
    if (!valid)
        return TextWriter(buffer, size).Result();  // empty text
    return TextWriter(buffer, size).Printf("%d", value).Result();
}

// ---- REAL ---------------------------------------------------------------

BACnetPrimitiveREAL::BACnetPrimitiveREAL() : value(0.0f)
{
    tagNumber = kDatatypeReal;
}

BACnetPrimitiveREAL::BACnetPrimitiveREAL(float v) : value(v)
{
    tagNumber = kDatatypeReal;
    valid = true;
}

BACnetPrimitiveREAL::~BACnetPrimitiveREAL() = default;

int BACnetPrimitiveREAL::Set(float v)
{
    value = v;
    valid = true;
    return isValid();
}

int BACnetPrimitiveREAL::Set(const BACnetPrimitiveREAL& other)
{
    valid = other.valid;
    tagNumber = other.tagNumber;
    tagClass = other.tagClass;
    value = other.value;
    return 1;
}

void BACnetPrimitiveREAL::Reset()
{
    value = 0.0f;
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveREAL::GetDatatype() const
{
    return kDatatypeReal;
}

unsigned short BACnetPrimitiveREAL::Encode(unsigned char* buffer, unsigned short size)
{
    if (buffer == nullptr || size == 0)
        return AbortWith(kAbortOther);
    if (size < 2)
        return AbortWith(kAbortSegmentationNotSupported);
    if (!IsContext(*this))
        tagNumber = GetDatatype();
    const unsigned short header = EncodeHeader(buffer, size, 4);
    if (header == 0)
        return 0;
    uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value, "IEEE 754 single precision");
    memcpy(&bits, &value, sizeof bits);
    primitives::PutBigEndian(buffer + header, bits, 4);
    valid = true;
    return static_cast<unsigned short>(header + 4);
}

unsigned short BACnetPrimitiveREAL::Decode(const unsigned char* buffer, unsigned short size)
{
    Reset();
    if (buffer == nullptr || size < 5)
        return RejectWith(kRejectOther, size);
    const unsigned char* contents = nullptr;
    const unsigned short used = DecodeFixedContents(buffer, size, 4, kRejectOther,
                                                    kRejectBufferOverflow, kRejectBufferOverflow,
                                                    &contents);
    if (used == 0)
        return size;
    const uint32_t bits = primitives::GetBigEndian(contents, 4);
    memcpy(&value, &bits, sizeof value);
    valid = true;
    return used;
}

unsigned BACnetPrimitiveREAL::ToString(char* buffer, unsigned size) const
{
    if (!valid)
        return TextWriter(buffer, size).Result();  // empty text
    return TextWriter(buffer, size).Printf("%01.3f", static_cast<double>(value)).Result();
}

// ---- Double -------------------------------------------------------------

BACnetPrimitiveDOUBLE::BACnetPrimitiveDOUBLE() : value(0.0)
{
    tagNumber = kDatatypeDouble;
}

BACnetPrimitiveDOUBLE::BACnetPrimitiveDOUBLE(double v) : value(v)
{
    tagNumber = kDatatypeDouble;
    valid = true;
}

BACnetPrimitiveDOUBLE::~BACnetPrimitiveDOUBLE() = default;

int BACnetPrimitiveDOUBLE::Set(double v)
{
    value = v;
    valid = true;
    return isValid();
}

int BACnetPrimitiveDOUBLE::Set(const BACnetPrimitiveDOUBLE& other)
{
    valid = other.valid;
    tagNumber = other.tagNumber;
    tagClass = other.tagClass;
    value = other.value;
    return 1;
}

void BACnetPrimitiveDOUBLE::Reset()
{
    value = 0.0;
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveDOUBLE::GetDatatype() const
{
    return kDatatypeDouble;
}

unsigned short BACnetPrimitiveDOUBLE::Encode(unsigned char* buffer, unsigned short size)
{
    if (buffer == nullptr || size == 0)
        return AbortWith(kAbortOther);
    if (size < 2)
        return AbortWith(kAbortSegmentationNotSupported);
    if (!IsContext(*this))
        tagNumber = GetDatatype();
    const unsigned short header = EncodeHeader(buffer, size, 8);
    if (header == 0)
        return 0;
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value, "IEEE 754 double precision");
    memcpy(&bits, &value, sizeof bits);
    primitives::PutBigEndian(buffer + header, static_cast<uint32_t>(bits >> 32), 4);
    primitives::PutBigEndian(buffer + header + 4, static_cast<uint32_t>(bits), 4);
    valid = true;
    return static_cast<unsigned short>(header + 8);
}

unsigned short BACnetPrimitiveDOUBLE::Decode(const unsigned char* buffer, unsigned short size)
{
    Reset();
    if (buffer == nullptr || size < 5)
        return RejectWith(kRejectOther, size);
    const unsigned char* contents = nullptr;
    const unsigned short used =
        DecodeFixedContents(buffer, size, 8, kRejectInvalidTag, kRejectParameterOutOfRange,
                            kRejectBufferOverflow, &contents);
    if (used == 0)
        return size;
    const uint64_t bits = (static_cast<uint64_t>(primitives::GetBigEndian(contents, 4)) << 32) |
                          primitives::GetBigEndian(contents + 4, 4);
    memcpy(&value, &bits, sizeof value);
    valid = true;
    return used;
}

unsigned BACnetPrimitiveDOUBLE::ToString(char* buffer, unsigned size) const
{
    if (!valid)
        return TextWriter(buffer, size).Result();  // empty text
    return TextWriter(buffer, size).Printf("%01.3f", value).Result();
}

// ---- Enumerated ---------------------------------------------------------

BACnetPrimitiveENUM::BACnetPrimitiveENUM() : value(0)
{
    tagNumber = kDatatypeEnumerated;
}

BACnetPrimitiveENUM::BACnetPrimitiveENUM(unsigned int v) : value(v)
{
    tagNumber = kDatatypeEnumerated;
    valid = true;
}

BACnetPrimitiveENUM::~BACnetPrimitiveENUM() = default;

int BACnetPrimitiveENUM::Set(unsigned int v)
{
    value = v;
    valid = true;
    return isValid();
}

int BACnetPrimitiveENUM::Set(const BACnetPrimitiveENUM& other)
{
    valid = other.valid;
    tagNumber = other.tagNumber;
    tagClass = other.tagClass;
    value = other.value;
    return 1;
}

void BACnetPrimitiveENUM::Reset()
{
    value = 0;
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveENUM::GetDatatype() const
{
    return kDatatypeEnumerated;
}

unsigned short BACnetPrimitiveENUM::Encode(unsigned char* buffer, unsigned short size)
{
    if (buffer == nullptr || size == 0)
        return AbortWith(kAbortOther);
    if (size < 2)
        return AbortWith(kAbortSegmentationNotSupported);
    if (!IsContext(*this))
        tagNumber = GetDatatype();
    const unsigned length = primitives::UnsignedOctets(value);
    const unsigned short header = EncodeHeader(buffer, size, length);
    if (header == 0)
        return 0;
    primitives::PutBigEndian(buffer + header, value, length);
    valid = true;
    return static_cast<unsigned short>(header + length);
}

unsigned short BACnetPrimitiveENUM::Decode(const unsigned char* buffer, unsigned short size)
{
    Reset();
    if (buffer == nullptr || size == 0)
        return RejectWith(kRejectOther, size);
    uint32_t v = 0;
    const unsigned short used = DecodeUnsignedContents(buffer, size, kRejectInvalidTag, &v);
    if (used == 0)
        return size;
    value = v;
    valid = true;
    return used;
}

unsigned BACnetPrimitiveENUM::ToString(char* buffer, unsigned size) const
{
    if (!valid)
        return TextWriter(buffer, size).Result();  // empty text
    return ToString(value, buffer, size);
}

unsigned BACnetPrimitiveENUM::ToString(unsigned v, char* buffer, unsigned size)
{
    return TextWriter(buffer, size).Printf("%u", v).Result();
}

}  // namespace DVKBACnetAPI
