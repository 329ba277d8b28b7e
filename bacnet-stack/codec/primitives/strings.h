// The string primitives: Octet String, Character String, Bit String
// (ASHRAE 135 clauses 20.2.8 to 20.2.10) and the raw byte stream the stack
// passes through uninterpreted.
#ifndef DVKBACNET_CODEC_PRIMITIVES_STRINGS_H
#define DVKBACNET_CODEC_PRIMITIVES_STRINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "codec/primitives/primitive_base.h"

namespace DVKBACnetAPI {

// Largest octet string: what fits a 1476-octet APDU with its headers.
constexpr unsigned kMaxOctetStringLength = 1451;
// Bit strings hold at most 32 octets of bits.
constexpr unsigned kMaxBitStringOctets = 32;
constexpr unsigned kMaxBitStringBits = kMaxBitStringOctets * 8;

class BACnetPrimitiveOctSTRING : public BACnetPrimitiveBase {
  public:
    BACnetPrimitiveOctSTRING();
    BACnetPrimitiveOctSTRING(const unsigned char* bytes, unsigned length);
    ~BACnetPrimitiveOctSTRING() override;
    // Refused (0) above kMaxOctetStringLength and for null bytes with a
    // non-zero length; length 0 empties it.  Valid and 1 otherwise.
    int Set(const unsigned char* bytes, unsigned length);
    int Set(const BACnetPrimitiveOctSTRING& other);
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    // "0A,FF"; "NULL" when empty.
    unsigned ToString(char* buffer, unsigned size) const override;
    unsigned ToString(char* buffer, unsigned size, const char* separator) const;
    uint8_t GetDatatype() const override;

    std::vector<unsigned char> octets;
};

class BACnetPrimitiveCharSTRING : public BACnetPrimitiveBase {
  public:
    BACnetPrimitiveCharSTRING();
    explicit BACnetPrimitiveCharSTRING(const char* text);  // character set 0
    ~BACnetPrimitiveCharSTRING() override;
    int Set(const char* text, uint8_t characterSet = 0);
    int Set(const BACnetPrimitiveCharSTRING& other);
    int SetEncoding(uint8_t characterSet);
    void Reset() override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;
    std::string ToString() const;  // "" when invalid
    uint8_t GetDatatype() const override;

    std::string text;      // octets as received (may hold NULs)
    uint8_t characterSet;  // 0 = ANSI X3.4 / UTF-8
};

class BACnetPrimitiveBitSTRING : public BACnetPrimitiveBase {
  public:
    BACnetPrimitiveBitSTRING();
    BACnetPrimitiveBitSTRING(const unsigned char* bits, unsigned count);
    ~BACnetPrimitiveBitSTRING() override;
    // bits: one byte per bit (non-zero = set), count 0 to kMaxBitStringBits.
    int Set(const unsigned char* bits, unsigned count);
    int Set(const BACnetPrimitiveBitSTRING& other);
    // Bit n (bit 0 = most significant bit of the first octet); false beyond
    // the bit count.
    bool GetBit(unsigned n) const;
    unsigned GetBitCount() const;
    void Reset() override;
    // Returns 0 on failure.
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;  // "T.F.F"
    uint8_t GetDatatype() const override;

    unsigned char octets[kMaxBitStringOctets];
    uint16_t octetCount;
    uint8_t unusedBits;  // unused low bits of the last octet, 0-7
};

class BACnetPrimitiveProprietaryByteStream : public BACnetPrimitiveOctSTRING {
  public:
    BACnetPrimitiveProprietaryByteStream();
    BACnetPrimitiveProprietaryByteStream(const unsigned char* bytes, unsigned length);
    ~BACnetPrimitiveProprietaryByteStream() override;
    int AddBytes(const unsigned char* bytes, unsigned length, bool tagged);
    void Reset() override;
    // Accepts only a context tag; keeps the contents, not the tag number.
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    // Tagged: header with the object's own tag number and class, then the
    // octets; untagged: the octets alone.
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    uint8_t GetDatatype() const override;  // the stored datatype

    uint8_t datatype;  // 254 after construction
    bool tagged;
};

}  // namespace DVKBACnetAPI

#endif
