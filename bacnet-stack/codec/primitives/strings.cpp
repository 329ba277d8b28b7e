// Octet String, Character String and Bit String values (ASHRAE 135 clauses
// 20.2.8 to 20.2.10) and the raw byte stream.
//
// Every length read from the wire is checked against the input left before
// anything is copied or allocated.
#include "codec/primitives/strings.h"

#include <cstring>

#include "codec/error_container.h"
#include "codec/primitives/primitives_private.h"
#include "codec/text_writer.h"
#include "codec/xml.h"

namespace DVKBACnetAPI {

using primitives::AbortWith;
using primitives::RejectWith;

// ---- Octet String -------------------------------------------------------

BACnetPrimitiveOctSTRING::BACnetPrimitiveOctSTRING()
    : BACnetPrimitiveBase(kDatatypeOctetString, false) {}

BACnetPrimitiveOctSTRING::BACnetPrimitiveOctSTRING(const unsigned char* bytes, unsigned length)
    : BACnetPrimitiveOctSTRING() {
    // The delegated constructor has already made the object empty and invalid. If Set refuses the
    // bytes, it simply stays that way, so callers should look at valid.
    Set(bytes, length);
}

BACnetPrimitiveOctSTRING::~BACnetPrimitiveOctSTRING() = default;

int BACnetPrimitiveOctSTRING::Set(const unsigned char* bytes, unsigned length) {
    // Both refusals come before any change, so a failed Set keeps the earlier contents and valid
    // flag. A null pointer is accepted with length 0 and gives a valid, empty string.
    if (length > kMaxOctetStringLength || (bytes == nullptr && length != 0)) return 0;
    if (length == 0)
        octets.clear();
    else
        octets.assign(bytes, bytes + length);
    valid = true;
    return 1;
}

int BACnetPrimitiveOctSTRING::Set(const BACnetPrimitiveOctSTRING& other) {
    // The valid flag is copied as well, so the result 1 means that the copy was made, not that the
    // value is valid.
    CopyValidAndTag(other);
    octets = other.octets;
    return 1;
}

void BACnetPrimitiveOctSTRING::Reset() {
    octets.clear();
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveOctSTRING::GetDatatype() const { return kDatatypeOctetString; }

unsigned short BACnetPrimitiveOctSTRING::Encode(unsigned char* buffer, unsigned short size) {
    return EncodeValue(buffer, size, 2, octets.data(), static_cast<uint32_t>(octets.size()));
}

unsigned short BACnetPrimitiveOctSTRING::Decode(const unsigned char* buffer, unsigned short size) {
    uint32_t length = 0;
    const unsigned short header = DecodeStart(buffer, size, 1, kRejectInvalidTag, &length);
    // A header of 0 means the start of the value could not be decoded. The whole input size is
    // returned, so valid is what tells this from a value that fills the input.
    if (header == 0) return size;
    // The length is compared with the octets left rather than added to the header, since a 32-bit
    // length near the maximum would wrap in the sum. With size 10 and a header of 2, a length of 8
    // passes and 9 is rejected.
    if (length > kMaxOctetStringLength || length > static_cast<uint32_t>(size - header))
        return RejectWith(kRejectBufferOverflow, size);
    octets.assign(buffer + header, buffer + header + length);
    valid = true;
    return static_cast<unsigned short>(header + length);
}

unsigned BACnetPrimitiveOctSTRING::ToString(char* buffer, unsigned size) const {
    return ToString(buffer, size, ",");
}

unsigned BACnetPrimitiveOctSTRING::ToString(char* buffer, unsigned size,
                                            const char* separator) const {
    if (!valid || buffer == nullptr || size == 0)
        return TextWriter(buffer, size).Result();  // empty text
    TextWriter w(buffer, size);
    // A valid string without octets prints as NULL, while an invalid one gives empty text, so the
    // two can be told apart.
    if (octets.empty()) return w.Append("NULL").Result();
    const char* sep = separator != nullptr ? separator : ",";
    // The octets 01 AB print as "01,AB" with the default separator, which stands between octets
    // and not after the last. The loop also ends once the writer has failed, so a long string is
    // not formatted for nothing.
    for (size_t i = 0; i < octets.size() && w.ok(); ++i) {
        w.Printf("%02X", octets[i]);
        if (i + 1 < octets.size()) w.Append(sep);
    }
    return w.Result();
}

// ---- Character String ---------------------------------------------------

BACnetPrimitiveCharSTRING::BACnetPrimitiveCharSTRING()
    : BACnetPrimitiveBase(kDatatypeCharacterString, false), characterSet(0) {}

BACnetPrimitiveCharSTRING::BACnetPrimitiveCharSTRING(const char* t) : BACnetPrimitiveCharSTRING() {
    Set(t, 0);
}

BACnetPrimitiveCharSTRING::~BACnetPrimitiveCharSTRING() = default;

int BACnetPrimitiveCharSTRING::Set(const char* t, uint8_t cs) {
    // A null pointer is stored as empty text and still makes the value valid. The text ends at the
    // first NUL here, whereas Decode can store text with NULs inside.
    text = t != nullptr ? t : "";
    characterSet = cs;
    valid = true;
    return 1;
}

int BACnetPrimitiveCharSTRING::Set(const BACnetPrimitiveCharSTRING& other) {
    CopyValidAndTag(other);
    text = other.text;
    characterSet = other.characterSet;
    return 1;
}

int BACnetPrimitiveCharSTRING::SetEncoding(uint8_t cs) {
    // Only the label changes: the stored bytes are not converted and the valid flag is left alone.
    // The bytes must already be in the character set named.
    characterSet = cs;
    return 1;
}

void BACnetPrimitiveCharSTRING::Reset() {
    text.clear();
    characterSet = 0;
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveCharSTRING::GetDatatype() const { return kDatatypeCharacterString; }

unsigned short BACnetPrimitiveCharSTRING::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return AbortWith(kAbortOther);
    // The smallest encoding is a tag octet and a character set octet, and the spare octet makes
    // three.
    if (size < 3) return AbortWith(kAbortSegmentationNotSupported);
    // The number is settled before the header is written. A context value keeps the number its
    // user set, and an application value gets its datatype.
    if (tagClass != BACnetAPDUTagClass::context) tagNumber = GetDatatype();
    // Checking the text first bounds it below the 16-bit buffer size, so the cast and the sums
    // that follow cannot overflow.
    if (text.size() >= size) return AbortWith(kAbortSegmentationNotSupported);
    // The character set octet counts as contents, hence the added 1. Five characters give length
    // 6, and with a two-octet header they fill 8 octets and need a buffer of 9.
    const uint32_t length = static_cast<uint32_t>(text.size()) + 1;
    const unsigned short header = EncodeHeader(buffer, size, length);
    if (header == 0) return 0;
    // One octet is kept spare behind the contents.
    if (header + length + 1 > size) return AbortWith(kAbortSegmentationNotSupported);
    buffer[header] = characterSet;
    if (!text.empty()) memcpy(buffer + header + 1, text.data(), text.size());
    valid = true;
    return static_cast<unsigned short>(header + length);
}

unsigned short BACnetPrimitiveCharSTRING::Decode(const unsigned char* buffer, unsigned short size) {
    uint32_t length = 0;
    const unsigned short header = DecodeStart(buffer, size, 1, kRejectInvalidTag, &length);
    if (header == 0) return size;
    // Even empty text has its character set octet. Without this check buffer[header] might lie
    // past the input, and length - 1 below would wrap to a huge count.
    if (length == 0) return RejectWith(kRejectInvalidTag, size);
    if (length > static_cast<uint32_t>(size - header))
        return RejectWith(kRejectBufferOverflow, size);
    characterSet = buffer[header];
    // The bytes are kept exactly as received, embedded NULs included, and are not converted to
    // another character set.
    text.assign(reinterpret_cast<const char*>(buffer + header + 1), length - 1);
    valid = true;
    return static_cast<unsigned short>(header + length);
}

std::string BACnetPrimitiveCharSTRING::ToString() const {
    if (!valid) return std::string();
    if (characterSet == 0) return std::string(text.c_str());  // up to the first NUL
    // The longest prefix, with a three-digit character set such as 255, is 31 characters, so with
    // its NUL it fills this array exactly. A longer wording needs a larger array.
    char part[32];
    snprintf(part, sizeof part, "Unknown encoding=[%d] string=[", characterSet);
    std::string out(part);
    for (unsigned char c : text) {
        // Each byte is shown as a character and its code: 0x41 gives "A[0x41]". A zero byte is
        // replaced by a space, because a NUL at the start of part would make the append below add
        // nothing.
        snprintf(part, sizeof part, "%c[0x%02X]", c == 0 ? ' ' : c, c);
        out += part;
    }
    return out;
}

unsigned BACnetPrimitiveCharSTRING::ToString(char* buffer, unsigned size) const {
    if (!valid || buffer == nullptr || size == 0)
        return TextWriter(buffer, size).Result();  // empty text
    const std::string s = ToString();
    // Text that does not fit is dropped whole instead of being cut. Five characters need a size of
    // at least 6 for the closing NUL; otherwise the buffer gets empty text and the result is 0.
    if (s.size() >= size) {
        buffer[0] = '\0';
        return 0;
    }
    memcpy(buffer, s.c_str(), s.size() + 1);
    return static_cast<unsigned>(s.size());
}

unsigned BACnetPrimitiveCharSTRING::ToXML(char* buffer, unsigned size,
                                          const char* elementName) const {
    if (buffer == nullptr || size == 0) return 0;
    char typeName[64];
    // The type name is fetched before the writer starts, so a failure leaves empty text and no
    // half-written element.
    if (GetXMLTagName(typeName, sizeof typeName) == 0) {
        buffer[0] = '\0';
        return 0;
    }
    const std::string s = ToString();
    TextWriter w(buffer, size);
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    // The length attribute counts the stored bytes, not the characters shown. The two differ when
    // the text has an embedded NUL or a character set other than 0, since ToString then shortens
    // or expands it.
    w.Printf("<%s length='%d'>", typeName, static_cast<int>(text.size()));
    if (!s.empty() && w.ok()) {
        // The escaped text is written straight into the writer's free space, so the writer must be
        // told of it through Advance before the closing tags are added. Otherwise they would
        // overwrite it.
        const unsigned n =
            CleanUpXMLText(w.cursor(), w.room(), s.c_str(), static_cast<unsigned>(s.size()));
        w.Advance(n);
    }
    w.Printf("</%s>", typeName);
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    return w.Result();
}

// ---- Bit String ---------------------------------------------------------

BACnetPrimitiveBitSTRING::BACnetPrimitiveBitSTRING()
    : BACnetPrimitiveBase(kDatatypeBitString, false), octets{}, octetCount(0), unusedBits(0) {}

BACnetPrimitiveBitSTRING::BACnetPrimitiveBitSTRING(const unsigned char* bits, unsigned count)
    : BACnetPrimitiveBitSTRING() {
    Set(bits, count);
}

BACnetPrimitiveBitSTRING::~BACnetPrimitiveBitSTRING() = default;

int BACnetPrimitiveBitSTRING::Set(const unsigned char* bits, unsigned count) {
    // The count is in bits and the input holds one byte per bit, any nonzero byte meaning 1. A
    // refused call leaves the old bits in place.
    if (count > kMaxBitStringBits || (bits == nullptr && count != 0)) return 0;
    // Bits are only ever switched on in the loop below, so old ones have to be cleared first. Ten
    // bits give octetCount 2 and unusedBits 6, and bit 9 becomes 0x40 in octets[1], as bit 0 is
    // the top bit of the first octet.
    memset(octets, 0, sizeof octets);
    octetCount = static_cast<uint16_t>((count + 7) / 8);
    unusedBits = static_cast<uint8_t>(count % 8 == 0 ? 0 : 8 - count % 8);
    for (unsigned i = 0; i < count; ++i) {
        if (bits[i]) octets[i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
    }
    valid = true;
    return 1;
}

int BACnetPrimitiveBitSTRING::Set(const BACnetPrimitiveBitSTRING& other) {
    CopyValidAndTag(other);
    memcpy(octets, other.octets, sizeof octets);
    octetCount = other.octetCount;
    unusedBits = other.unusedBits;
    return 1;
}

unsigned BACnetPrimitiveBitSTRING::GetBitCount() const {
    // Fields out of range count as no bits at all, which keeps GetBit inside the array. The test
    // for 0 octets also stops the subtraction from wrapping. Two octets with 6 unused bits give
    // 10.
    if (octetCount == 0 || octetCount > kMaxBitStringOctets || unusedBits > 7) return 0;
    return octetCount * 8u - unusedBits;
}

bool BACnetPrimitiveBitSTRING::GetBit(unsigned n) const {
    // A bit beyond the end reads as false, so callers can ask for bits that a shorter string does
    // not have.
    if (n >= GetBitCount()) return false;
    return octets[n / 8] & (0x80u >> (n % 8));
}

void BACnetPrimitiveBitSTRING::Reset() {
    memset(octets, 0, sizeof octets);
    octetCount = 0;
    unusedBits = 0;
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveBitSTRING::GetDatatype() const { return kDatatypeBitString; }

unsigned short BACnetPrimitiveBitSTRING::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    // A string without octets is refused here even when valid, so one set with a count of 0 can be
    // held and printed but not encoded.
    if (octetCount == 0 || octetCount > kMaxBitStringOctets) return AbortWith(kAbortOther);
    unsigned char contents[1 + kMaxBitStringOctets];
    // The contents start with the number of unused bits in the last octet, and the bits follow;
    // the length passed on therefore includes one more octet than octetCount.
    contents[0] = unusedBits;
    memcpy(contents + 1, octets, octetCount);
    return EncodeValue(buffer, size, 4, contents, octetCount + 1u);
}

unsigned short BACnetPrimitiveBitSTRING::Decode(const unsigned char* buffer, unsigned short size) {
    uint32_t length = 0;
    const unsigned short header = DecodeStart(buffer, size, 1, kRejectInvalidTag, &length);
    // Failures here return 0, where the octet and character strings return the whole input size.
    // Callers that handle several kinds should test valid.
    if (header == 0) return 0;
    if (length == 0) return RejectWith(kRejectInvalidTag, 0);  // no unused-bits octet
    // The first octet is the unused-bits count, so the array limit applies to length - 1. The
    // subtraction cannot wrap because 0 was turned away above.
    if (length - 1 > kMaxBitStringOctets || length > static_cast<uint32_t>(size - header))
        return RejectWith(kRejectBufferOverflow, 0);
    const uint8_t unused = buffer[header];
    // At most 7 bits of the last octet can be unused, and with no bit octets there is nothing to
    // leave unused. A length of 1 is therefore accepted only with a count of 0, as an empty bit
    // string.
    if (unused > 7 || (unused > 0 && length == 1)) return RejectWith(kRejectParameterOutOfRange, 0);
    unusedBits = unused;
    octetCount = static_cast<uint16_t>(length - 1);
    // Unused low bits of the last octet are stored as received, not cleared. GetBit does not reach
    // them, but code that compares octets directly would see them.
    memcpy(octets, buffer + header + 1, octetCount);
    valid = true;
    return static_cast<unsigned short>(header + length);
}

unsigned BACnetPrimitiveBitSTRING::ToString(char* buffer, unsigned size) const {
    if (!valid || buffer == nullptr || size == 0)
        return TextWriter(buffer, size).Result();  // empty text
    TextWriter w(buffer, size);
    const unsigned bits = GetBitCount();
    if (bits == 0) return w.Append("NULL").Result();
    // Every bit takes a letter, and the dots between them plus the closing NUL make up the other
    // half. Three bits print as "T.F.T", which is 5 characters and needs 6.
    if (size < 2 * bits) return w.Fail().Result();
    for (unsigned i = 0; i < bits; ++i) {
        if (i > 0) w.Append(".");
        w.Append(GetBit(i) ? "T" : "F");
    }
    return w.Result();
}

// ---- Proprietary byte stream --------------------------------------------

BACnetPrimitiveProprietaryByteStream::BACnetPrimitiveProprietaryByteStream()
    : datatype(kDatatypeProprietary), tagged(false) {}

BACnetPrimitiveProprietaryByteStream::BACnetPrimitiveProprietaryByteStream(
    const unsigned char* bytes, unsigned length)
    : BACnetPrimitiveOctSTRING(bytes, length), datatype(kDatatypeProprietary), tagged(true) {}

BACnetPrimitiveProprietaryByteStream::~BACnetPrimitiveProprietaryByteStream() = default;

int BACnetPrimitiveProprietaryByteStream::AddBytes(const unsigned char* bytes, unsigned length,
                                                   bool isTagged) {
    // The flag decides whether Encode puts a tag header before the bytes or sends them as they
    // are. Bytes that already contain their own tags are passed with false.
    tagged = isTagged;
    return Set(bytes, length);
}

// Only the octets and the base state are reset. The datatype and tagged fields keep their values,
// and since Decode starts here, they survive a decode too.
void BACnetPrimitiveProprietaryByteStream::Reset() { BACnetPrimitiveOctSTRING::Reset(); }

uint8_t BACnetPrimitiveProprietaryByteStream::GetDatatype() const { return datatype; }

unsigned short BACnetPrimitiveProprietaryByteStream::Encode(unsigned char* buffer,
                                                            unsigned short size) {
    // A stream without octets is refused, unlike an empty octet string, because in untagged form
    // it would produce no output and a count of 0 means failure.
    if (buffer == nullptr || size == 0 || octets.empty()) return AbortWith(kAbortOther);
    const uint32_t length = static_cast<uint32_t>(octets.size());
    // Stays 0 for untagged bytes, so they are copied to the start of the buffer and the count
    // returned is their length alone.
    unsigned short header = 0;
    if (tagged) {
        header = EncodeHeader(buffer, size, length);
        if (header == 0) return 0;
    } else if (length > size) {
        return AbortWith(kAbortSegmentationNotSupported);
    }
    memcpy(buffer + header, octets.data(), length);
    valid = true;
    return static_cast<unsigned short>(header + length);
}

unsigned short BACnetPrimitiveProprietaryByteStream::Decode(const unsigned char* buffer,
                                                            unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return RejectWith(kRejectOther, size);
    CBACnetTag tag;
    const unsigned short header = tag.Decode(buffer, size);
    // Only a context tag with a data length is accepted, so application values and opening or
    // closing tags are rejected. The header is then dropped: octets holds the contents alone, and
    // the tag number is not stored here.
    if (!tag.isValid() || tag.tagClass != BACnetAPDUTagClass::context || !tag.hasDataLength())
        return RejectWith(kRejectInvalidTag, size);
    const uint32_t length = tag.lengthValueType;
    if (length > kMaxOctetStringLength) return 0;
    if (length > static_cast<uint32_t>(size - header))
        return RejectWith(kRejectBufferOverflow, size);
    octets.assign(buffer + header, buffer + header + length);
    valid = true;
    return static_cast<unsigned short>(header + length);
}

}  // namespace DVKBACnetAPI
