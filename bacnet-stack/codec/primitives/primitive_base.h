// Base of the primitive BACnet values (ASHRAE 135 clause 20.2, application
// data encodings).
//
// BACnetPrimitiveBase adds the text form (ToString) and the application
// datatype (GetDatatype) to the data-type base, and the pieces the fourteen
// primitive classes share: the element name from the tag number, the generic
// XML form, and the encode and decode skeletons (header, checks, contents,
// valid flag) with their Abort and Reject records, so that each class only
// packs and unpacks its contents octets.
// Slot order of every primitive: destructor, Reset, isValid, GetXMLTagName,
// ToXML, Decode, Encode, ToString, GetDatatype.
#ifndef DVKBACNET_CODEC_PRIMITIVES_PRIMITIVE_BASE_H
#define DVKBACNET_CODEC_PRIMITIVES_PRIMITIVE_BASE_H

#include <cstdint>

#include "codec/base.h"
#include "codec/error_container.h"
#include "codec/tag.h"

namespace DVKBACnetAPI {

// Application tag numbers (ASHRAE 135 clause 20.2.1.4).
enum : uint8_t {
    kDatatypeNull = 0,
    kDatatypeBoolean = 1,
    kDatatypeUnsigned = 2,
    kDatatypeSigned = 3,
    kDatatypeReal = 4,
    kDatatypeDouble = 5,
    kDatatypeOctetString = 6,
    kDatatypeCharacterString = 7,
    kDatatypeBitString = 8,
    kDatatypeEnumerated = 9,
    kDatatypeDate = 10,
    kDatatypeTime = 11,
    kDatatypeObjectIdentifier = 12,
    kDatatypeProprietary = 254,
};

class BACnetPrimitiveBase : public BACnetDataTypesBase {
  public:
    BACnetPrimitiveBase() = default;
    BACnetPrimitiveBase(const BACnetPrimitiveBase& other);
    BACnetPrimitiveBase& operator=(const BACnetPrimitiveBase& other);
    ~BACnetPrimitiveBase() override = default;

    // Valid false, tag class application, tag number GetDatatype().
    void Reset() override {
        BACnetDataTypesBase::Reset();
        tagClass = BACnetAPDUTagClass::application;
        tagNumber = GetDatatype();
    }
    // The primitive element name of the value's datatype (GetDatatype()),
    // also for a value framed by a context tag.
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    // Generic form: <elementName><type>text</type></elementName>; an invalid
    // value is <elementName/> (or <type/> without elementName).
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;

    virtual unsigned ToString(char* buffer, unsigned size) const = 0;
    virtual uint8_t GetDatatype() const = 0;

  protected:
    // Tag number datatype, tag class application.
    BACnetPrimitiveBase(uint8_t datatype, bool isValid) {
        tagNumber = datatype;
        valid = isValid;
    }
    // The valid flag, tag number and tag class of other (the common part of
    // every Set(other)).
    void CopyValidAndTag(const BACnetPrimitiveBase& other);

    // Writes the header of contentLength contents octets (length form) and
    // checks that the contents fit behind it.  Records Abort 0 when the
    // header cannot be written, Abort 4 when the contents do not fit.
    // Returns the header length, 0 on failure.
    unsigned short EncodeHeader(unsigned char* buffer, unsigned short size,
                                uint32_t contentLength) const;
    // Header and contents: an application-tagged value takes the tag number
    // GetDatatype() first.  Leaves the valid flag alone.  Returns the octets
    // written, 0 on failure (recorded by EncodeHeader).
    unsigned short EncodeContents(unsigned char* buffer, unsigned short size,
                                  const unsigned char* contents, uint32_t length);
    // EncodeContents behind the common checks: Abort 0 for a null buffer or
    // size 0, Abort 4 for size below minSize.  Marks the value valid once
    // written.
    unsigned short EncodeValue(unsigned char* buffer, unsigned short size, unsigned short minSize,
                               const unsigned char* contents, uint32_t length);
    // EncodeValue (minSize 2) of the low `count` octets of bits, most
    // significant first.
    unsigned short EncodeBigEndian(unsigned char* buffer, unsigned short size, uint32_t bits,
                                   unsigned count);

    // Resets the value, then reads a header that carries a data length.
    // Records Reject 0 for a null buffer or size below minSize (at least 1),
    // headerReason when the header is truncated or is an opening or closing
    // tag.  Returns the header length and sets *length, 0 on failure.  The
    // caller checks the length itself.  The common one-octet header is read
    // inline, longer ones by DecodeLongHeader.
    unsigned short DecodeStart(const unsigned char* buffer, unsigned short size,
                               unsigned short minSize, uint8_t headerReason, uint32_t* length) {
        Reset();
        if (buffer == nullptr || size < minSize) return Reject(kRejectOther, 0);
        const unsigned char first = buffer[0];
        if ((first & 0xF0) != 0xF0 && (first & 0x07) < kTagLVTExtendedLength) {
            *length = first & 0x07;
            return 1;
        }
        return DecodeLongHeader(buffer, size, headerReason, length);
    }
    // Unsigned-coded contents of 1 to 4 octets (Unsigned, Signed, Enumerated,
    // the object identifier): DecodeStart with Reject 4 for the header,
    // Reject 6 for a length of 0 or above 4, overrunReason when the contents
    // run past size.  Sets *value and marks the value valid.  Returns the
    // octets consumed, size on failure.
    unsigned short DecodeUnsignedValue(const unsigned char* buffer, unsigned short size,
                                       unsigned short minSize, uint8_t overrunReason,
                                       uint32_t* value) {
        uint32_t length = 0;
        const unsigned short header =
            DecodeStart(buffer, size, minSize, kRejectInvalidTag, &length);
        if (header == 0) return size;
        if (length == 0 || length > 4) return Reject(kRejectParameterOutOfRange, size);
        // (A header never runs past size; said so for the bounds analysis.)
        const uint32_t left = header < size ? size - header : 0u;
        if (length > left) return Reject(overrunReason, size);
        const unsigned char* in = buffer + header;
        uint32_t v = in[0];
        for (uint32_t i = 1; i < length; ++i) v = (v << 8) | in[i];
        *value = v;
        valid = true;
        return static_cast<unsigned short>(header + length);
    }
    // Contents whose length must equal `length` (REAL, DOUBLE, DATE, TIME),
    // copied to contents: Reject 0 below 5 octets of input, then the given
    // reasons for the header, a wrong length and contents past size.  Marks
    // the value valid.  Returns the octets consumed, size on failure.
    unsigned short DecodeFixedValue(const unsigned char* buffer, unsigned short size,
                                    uint32_t length, uint8_t headerReason, uint8_t lengthReason,
                                    uint8_t overrunReason, unsigned char* contents) {
        uint32_t found = 0;
        const unsigned short header = DecodeStart(buffer, size, 5, headerReason, &found);
        if (header == 0) return size;
        if (found != length) return Reject(lengthReason, size);
        const uint32_t left = header < size ? size - header : 0u;
        if (length > left) return Reject(overrunReason, size);
        for (uint32_t i = 0; i < length; ++i) contents[i] = buffer[header + i];
        valid = true;
        return static_cast<unsigned short>(header + length);
    }

  private:
    // DecodeStart past the one-octet header: an extended tag number or
    // length read with CBACnetTag.
    static unsigned short DecodeLongHeader(const unsigned char* buffer, unsigned short size,
                                           uint8_t headerReason, uint32_t* length);
    static unsigned short Reject(uint8_t reason, unsigned short count) {
        g_GlobalErrorContainer.SetReject(reason);
        return count;
    }
};

}  // namespace DVKBACnetAPI

#endif
