// Base of the primitive BACnet values (ASHRAE 135 clause 20.2, application
// data encodings).
//
// BACnetPrimitiveBase adds the text form (ToString) and the application
// datatype (GetDatatype) to the data-type base, and the pieces the fourteen
// primitive classes share: the element name from the tag number, the generic
// XML form, and the header writer and reader with their failure records.
// Slot order of every primitive: destructor, Reset, isValid, GetXMLTagName,
// ToXML, Decode, Encode, ToString, GetDatatype.
#ifndef DVKBACNET_CODEC_PRIMITIVES_PRIMITIVE_BASE_H
#define DVKBACNET_CODEC_PRIMITIVES_PRIMITIVE_BASE_H

#include <cstdint>

#include "codec/base.h"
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
    BACnetPrimitiveBase();
    BACnetPrimitiveBase(const BACnetPrimitiveBase& other);
    BACnetPrimitiveBase& operator=(const BACnetPrimitiveBase& other);
    ~BACnetPrimitiveBase() override;

    // Valid false, tag class application, tag number GetDatatype().
    void Reset() override;
    // The primitive element name of the tag number field (a context-tagged
    // value names its context number).
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    // Generic form: <elementName><type>text</type></elementName>; an invalid
    // value is <elementName/> (or <type/> without elementName).
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;

    virtual unsigned ToString(char* buffer, unsigned size) const = 0;
    virtual uint8_t GetDatatype() const = 0;

protected:
    // Writes the header of contentLength contents octets (length form) and
    // checks that the contents fit behind it.  Records Abort 0 when the
    // header cannot be written, Abort 4 when the contents do not fit.
    // Returns the header length, 0 on failure.
    unsigned short EncodeHeader(unsigned char* buffer, unsigned short size,
                                uint32_t contentLength) const;
    // Reads a header that carries a data length.  Records headerReason when
    // the header is truncated or is an opening or closing tag.  Returns the
    // header length, 0 on failure.  The caller checks the length itself.
    unsigned short DecodeHeader(const unsigned char* buffer, unsigned short size, CBACnetTag& tag,
                                uint8_t headerReason) const;
    // Reads Unsigned-coded contents of 1 to 4 octets (Unsigned, Enumerated,
    // the object identifier): Reject 4 for the header, Reject 6 for a length
    // of 0 or above 4, overrunReason when the contents run past size.
    // Returns the octets consumed, 0 on failure.
    unsigned short DecodeUnsignedContents(const unsigned char* buffer, unsigned short size,
                                          uint8_t overrunReason, uint32_t* value) const;
    // Reads a header whose data length must equal `length` (REAL, DOUBLE,
    // DATE, TIME): the given reasons for the header, a wrong length and
    // contents past size.  Returns the octets consumed, 0 on failure.
    unsigned short DecodeFixedContents(const unsigned char* buffer, unsigned short size,
                                       uint32_t length, uint8_t headerReason,
                                       uint8_t lengthReason, uint8_t overrunReason,
                                       const unsigned char** contents) const;
};

}  // namespace DVKBACnetAPI

#endif
