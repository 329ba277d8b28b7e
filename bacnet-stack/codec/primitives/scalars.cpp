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

// The two setters of a scalar whose whole state is its `value` field (zero
// after Reset, which is in the header).
#define DVKBACNET_DEFINE_SCALAR(Class, ValueType, datatype, zero) \
    int Class::Set(ValueType v) {                                 \
        value = v;                                                \
        valid = true;                                             \
        return isValid();                                         \
    }                                                             \
    int Class::Set(const Class& other) {                          \
        CopyValidAndTag(other);                                   \
        value = other.value;                                      \
        return 1;                                                 \
    }

// ---- NULL ---------------------------------------------------------------

BACnetPrimitiveNULL::BACnetPrimitiveNULL() : BACnetPrimitiveBase(kDatatypeNull, true) {}

void BACnetPrimitiveNULL::Reset() { BACnetPrimitiveBase::Reset(); }

// NULL has no contents, so one octet is the whole encoding: 0x00 holds tag number 0, the
// application class and a length of 0. The two argument checks come before Reset, so a refused
// call leaves the object as it was.
unsigned short BACnetPrimitiveNULL::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr) return AbortWith(kAbortOther);
    if (size == 0) return AbortWith(kAbortSegmentationNotSupported);
    Reset();
    buffer[0] = 0x00;
    valid = true;
    return 1;
}

// Success depends on the first octet alone. With any other octet than 0x00 the result is 0 and
// valid stays false; no reject reason is set on that path, so a caller has to look at the count or
// at valid.
unsigned short BACnetPrimitiveNULL::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return RejectWith(kRejectOther, 0);
    if (buffer[0] != 0x00) return 0;
    valid = true;
    return 1;
}

unsigned BACnetPrimitiveNULL::ToString(char* buffer, unsigned size) const {
    return TextWriter(buffer, size).Append("NULL").Result();
}

// ---- BOOLEAN ------------------------------------------------------------

DVKBACNET_DEFINE_SCALAR(BACnetPrimitiveBOOL, unsigned char, kDatatypeBoolean, 0)

BACnetPrimitiveBOOL::BACnetPrimitiveBOOL(const BACnetPrimitiveBOOL& other) = default;

// Assignment goes through Set, so the valid flag and the tag travel with the value. Assigning from
// an invalid BOOLEAN makes this one invalid too.
BACnetPrimitiveBOOL& BACnetPrimitiveBOOL::operator=(const BACnetPrimitiveBOOL& other) {
    Set(other);
    return *this;
}

unsigned short BACnetPrimitiveBOOL::Encode(unsigned char* buffer, unsigned short size) {
    // Users write the public value field directly and it may hold any nonzero number for true.
    // Reducing it to 0 or 1 here keeps other numbers off the wire: a value of 5 is sent as 1.
    const uint8_t bit = value ? 1 : 0;
    // In context form the length field has to carry a real length, so the value moves into a
    // contents octet of its own. This branch comes first because the application form below
    // overwrites tagNumber, which would lose the user's context number.
    if (tagClass == BACnetAPDUTagClass::context) return EncodeValue(buffer, size, 2, &bit, 1);
    if (buffer == nullptr || size == 0) return AbortWith(kAbortOther);
    if (size < 2) return AbortWith(kAbortSegmentationNotSupported);
    tagNumber = GetDatatype();
    // Application BOOLEAN: the value sits in the LVT bits (clause 20.2.3).
    const unsigned short written = SetBACnetTags(buffer, size, tagNumber, 0, bit, false);
    if (written == 0) return AbortWith(kAbortOther);
    valid = true;
    return written;
}

unsigned short BACnetPrimitiveBOOL::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return RejectWith(kRejectOther, size);
    // The tag is read into a local object, and this value's own tagNumber is not set from it here.
    // The class found in the input, not the one stored in this object, selects between the two
    // layouts below.
    CBACnetTag tag;
    const unsigned short header = tag.Decode(buffer, size);
    if (!tag.isValid()) return RejectWith(kRejectInvalidTag, size);
    if (tag.tagClass == BACnetAPDUTagClass::application) {
        // The low three bits of the tag octet are the value itself: 0x11 gives 1 and 0x10 gives 0.
        // No contents follow, so the count returned is the header alone.
        value = buffer[0] & 0x07;
        valid = true;
        return header;
    }
    if (!tag.hasDataLength()) return RejectWith(kRejectInvalidTag, size);
    // A context BOOLEAN has exactly one contents octet (clause 20.2.3).
    if (tag.lengthValueType != 1) return RejectWith(kRejectParameterOutOfRange, size);
    // A tag may end exactly at the end of the input, so the contents octet is checked for before
    // it is read. With size 1 and a one-octet header, 2 > 1 rejects.
    if (header + 1u > size) return RejectWith(kRejectBufferOverflow, size);
    const uint8_t octet = buffer[header];
    // Contents of 0 and 1 are taken as they are, and any larger octet is read as false. The result
    // is still valid and the octet is counted as consumed.
    value = octet <= 1 ? octet : 0;
    valid = true;
    return static_cast<unsigned short>(header + 1);
}

unsigned BACnetPrimitiveBOOL::ToString(char* buffer, unsigned size) const {
    if (!valid) return TextWriter(buffer, size).Result();  // empty text
    return TextWriter(buffer, size).Append(value ? "True" : "False").Result();
}

// ---- Unsigned -----------------------------------------------------------

DVKBACNET_DEFINE_SCALAR(BACnetPrimitiveUINT, unsigned int, kDatatypeUnsigned, 0)

unsigned short BACnetPrimitiveUINT::Encode(unsigned char* buffer, unsigned short size) {
    if (!valid) return AbortWith(kAbortOther);
    // The shortest form is sent: 300 is 0x012C, which is below 0x10000, so two octets 01 2C go
    // out. Zero still takes one octet, since UnsignedOctets gives no less than 1.
    return EncodeBigEndian(buffer, size, value, primitives::UnsignedOctets(value));
}

unsigned BACnetPrimitiveUINT::ToString(char* buffer, unsigned size) const {
    if (!valid) return TextWriter(buffer, size).Result();  // empty text
    return TextWriter(buffer, size).Printf("%u", value).Result();
}

// ---- Signed -------------------------------------------------------------

DVKBACNET_DEFINE_SCALAR(BACnetPrimitiveINT, int, kDatatypeSigned, 0)

unsigned BACnetPrimitiveINT::GetEncodeByteCount(int v) {
    // Drop leading sign octets while the next octet's top bit still carries
    // the sign (clause 20.2.5: the fewest two's-complement octets).
    const uint32_t bits = static_cast<uint32_t>(v);
    unsigned count = 4;
    // 128 is 00 00 00 80: two leading zero octets are dropped, then the loop stops because the
    // next top bit is 1, leaving 00 80. Sent as 80 alone it would read back as -128. In the same
    // way -129 keeps two octets, FF 7F, while -128 needs one. The count stops at 1, so 0 and -1
    // each keep an octet.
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

unsigned short BACnetPrimitiveINT::Encode(unsigned char* buffer, unsigned short size) {
    // The cast keeps the two's-complement bits, and the count picks how many low octets of them
    // are sent. Unlike Unsigned, the valid flag is not consulted here.
    return EncodeBigEndian(buffer, size, static_cast<uint32_t>(value), GetEncodeByteCount(value));
}

unsigned short BACnetPrimitiveINT::Decode(const unsigned char* buffer, unsigned short size) {
    uint32_t raw = 0;
    // The contents are first gathered as an unsigned number in raw, and value is assigned only
    // after the sign is known. On failure the helper's count is passed on unchanged.
    const unsigned short used = DecodeUnsignedValue(buffer, size, 2, kRejectBufferOverflow, &raw);
    if (!valid) return used;
    // The helper returns header and contents together, so the tag is decoded a second time to
    // subtract the header. The contents length is needed to find the sign bit: for FF 7F it is 2,
    // bit 15 of 0xFF7F is set, and filling the upper half gives 0xFFFFFF7F, which is -129. Four
    // octets already fill raw, and a shift by 32 would be undefined, hence the length test.
    CBACnetTag tag;
    const unsigned length = used - tag.Decode(buffer, size);
    // Sign-extend from the top bit of the first contents octet.
    if (length < 4 && (raw >> (8 * length - 1)) & 1u) raw |= ~0u << (8 * length);
    value = static_cast<int32_t>(raw);
    return used;
}

unsigned BACnetPrimitiveINT::ToString(char* buffer, unsigned size) const {
    if (!valid) return TextWriter(buffer, size).Result();  // empty text
    return TextWriter(buffer, size).Printf("%d", value).Result();
}

// ---- REAL and Double ----------------------------------------------------
// IEEE 754 single and double precision, most significant octet first.

static_assert(sizeof(float) == 4, "IEEE 754 single precision");
static_assert(sizeof(double) == 8, "IEEE 754 double precision");

DVKBACNET_DEFINE_SCALAR(BACnetPrimitiveREAL, float, kDatatypeReal, 0.0f)

unsigned short BACnetPrimitiveREAL::Encode(unsigned char* buffer, unsigned short size) {
    uint32_t bits = 0;
    // Copying the bytes gets the bit pattern without breaking the aliasing rules, as a pointer
    // cast would. 1.0 becomes 0x3F800000 and is sent as 3F 80 00 00 whatever the host's byte
    // order.
    memcpy(&bits, &value, sizeof bits);
    return EncodeBigEndian(buffer, size, bits, 4);
}

unsigned short BACnetPrimitiveREAL::Decode(const unsigned char* buffer, unsigned short size) {
    unsigned char contents[4];
    const unsigned short used = DecodeFixedValue(
        buffer, size, 4, kRejectOther, kRejectBufferOverflow, kRejectBufferOverflow, contents);
    // The local contents array is not initialised, so it is read only after the helper has set
    // valid.
    if (valid) {
        const uint32_t bits = primitives::GetBigEndian(contents, 4);
        memcpy(&value, &bits, sizeof value);
    }
    return used;
}

unsigned BACnetPrimitiveREAL::ToString(char* buffer, unsigned size) const {
    if (!valid) return TextWriter(buffer, size).Result();  // empty text
    // Three decimals are printed, so 1.5 gives "1.500" and smaller differences do not show in the
    // text.
    return TextWriter(buffer, size).Printf("%01.3f", static_cast<double>(value)).Result();
}

DVKBACNET_DEFINE_SCALAR(BACnetPrimitiveDOUBLE, double, kDatatypeDouble, 0.0)

unsigned short BACnetPrimitiveDOUBLE::Encode(unsigned char* buffer, unsigned short size) {
    uint64_t bits = 0;
    memcpy(&bits, &value, sizeof bits);
    unsigned char contents[8];
    // PutBigEndian takes 32 bits, so the high half goes first and the low half follows at offset
    // 4. 1.0 is sent as 3F F0 and six zero octets.
    primitives::PutBigEndian(contents, static_cast<uint32_t>(bits >> 32), 4);
    primitives::PutBigEndian(contents + 4, static_cast<uint32_t>(bits), 4);
    return EncodeValue(buffer, size, 2, contents, 8);
}

unsigned short BACnetPrimitiveDOUBLE::Decode(const unsigned char* buffer, unsigned short size) {
    unsigned char contents[8];
    const unsigned short used =
        DecodeFixedValue(buffer, size, 8, kRejectInvalidTag, kRejectParameterOutOfRange,
                         kRejectBufferOverflow, contents);
    if (valid) {
        // The high half is widened before the shift, because shifting a 32-bit number by 32 is
        // undefined.
        const uint64_t bits = (static_cast<uint64_t>(primitives::GetBigEndian(contents, 4)) << 32) |
                              primitives::GetBigEndian(contents + 4, 4);
        memcpy(&value, &bits, sizeof value);
    }
    return used;
}

unsigned BACnetPrimitiveDOUBLE::ToString(char* buffer, unsigned size) const {
    if (!valid) return TextWriter(buffer, size).Result();  // empty text
    return TextWriter(buffer, size).Printf("%01.3f", value).Result();
}

// ---- Enumerated ---------------------------------------------------------

DVKBACNET_DEFINE_SCALAR(BACnetPrimitiveENUM, unsigned int, kDatatypeEnumerated, 0)

unsigned short BACnetPrimitiveENUM::Encode(unsigned char* buffer, unsigned short size) {
    // An enumerated value uses the same shortest form as Unsigned and differs on the wire by its
    // tag. The valid flag is not checked, so a value of 0 that was never set encodes as one zero
    // octet.
    return EncodeBigEndian(buffer, size, value, primitives::UnsignedOctets(value));
}

unsigned BACnetPrimitiveENUM::ToString(char* buffer, unsigned size) const {
    if (!valid) return TextWriter(buffer, size).Result();  // empty text
    // The three arguments select the static overload, which does the formatting for both. The
    // valid check has to stay here, as the static form sees just a number.
    return ToString(value, buffer, size);
}

unsigned BACnetPrimitiveENUM::ToString(unsigned v, char* buffer, unsigned size) {
    return TextWriter(buffer, size).Printf("%u", v).Result();
}

}  // namespace DVKBACnetAPI
