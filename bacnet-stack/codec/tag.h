// The tag header of the BACnet application layer (ASHRAE 135 clause 20.2.1).
//
// CBACnetTag is one decoded or to-be-written header; GetBACnetTags,
// SetBACnetTags and GetPropertyValueLengeth are the octet-level readers and
// writer used by it and by the constructed types.  None of these record
// anything in the error container: the value decoders that call them do.
//
// Wire layout:
//   offset size     meaning
//   0      1        bits 7-4 tag number 0-14 (15 = extended tag number
//                   follows); bit 3 class (0 application, 1 context);
//                   bits 2-0 length/value/type (LVT)
//   +1     0 or 1   extended tag number 15-254
//   +      0,1,3,5  extended length when LVT is 5: one octet 5-253; or 254
//                   and 2 octets (254-65535); or 255 and 4 octets; big-endian
// LVT: 0-4 data length, 5 extended length follows; for a context tag
// 6 opening and 7 closing; for an application BOOLEAN the value itself.
#ifndef DVKBACNET_CODEC_TAG_H
#define DVKBACNET_CODEC_TAG_H

#include <cstdint>

#include "codec/base.h"

namespace DVKBACnetAPI {

// LVT values with a meaning of their own (ASHRAE 135 clause 20.2.1.3).
enum : uint32_t {
    kTagLVTExtendedLength = 5,
    kTagLVTOpening = 6,
    kTagLVTClosing = 7,
};

// Reads the initial octet and, when its tag number field is 15, the extended
// tag number octet.  size is the input left from octets on.  Returns the
// header length before any extended length (1 or 2); 0 when octets is null,
// size is 0, or the extended tag number octet lies past the end.  Each out
// pointer may be null.  lengthValueType receives bits 2-0 of the initial octet.
unsigned GetBACnetTags(const unsigned char* octets, unsigned size, uint8_t* tagNumber,
                       uint8_t* classBit, uint32_t* lengthValueType);

// Writes a tag header.  lengthFlag marks lengthValueType as a data length.
// The length form (LVT 5 with an extended length when the value is 5 or more)
// is used whenever the value is a data length: the flag is set, the value is
// 5 or 8 and above, or the class is application (where 6 and 7 have no other
// meaning).  Only context tags written without the flag carry 6 or 7 in
// bits 2-0 (opening and closing tags).  tagClass 0 is application, any other
// value context.  Returns the octets written (1 to 7), 0 on failure.
unsigned short SetBACnetTags(unsigned char* buffer, unsigned short size, uint8_t tagNumber,
                             uint32_t tagClass, uint32_t lengthValueType, bool lengthFlag);

// Reads an extended length.  octets point at the first extended-length octet,
// size is the input left from there.  Returns the data length and sets *ok to
// 1, with *extendedCount the octets used (1, 3 or 5).  Returns 0 with *ok set
// to 0 when the length octets run past size; 0 with *ok untouched when an out
// pointer or octets is null.
uint32_t GetPropertyValueLengeth(const unsigned char* octets, unsigned size, uint8_t* ok,
                                 uint16_t* extendedCount);

class CBACnetTag : public CBACnetBase {
  public:
    CBACnetTag();
    CBACnetTag(uint8_t tagNumber, BACnetAPDUTagClass::BACnetAPDUTagClassEnumeration tagClass,
               uint32_t lengthValueType, bool lengthFlag);
    ~CBACnetTag() override;

    int Set(uint8_t tagNumber, BACnetAPDUTagClass::BACnetAPDUTagClassEnumeration tagClass,
            uint32_t lengthValueType, bool lengthFlag);

    // Tag number 0, class context, LVT 0, length flag false, invalid.
    void Reset() override;
    bool isOpeningTag() const;
    bool isClosingTag() const;
    // True when lengthValueType is a data length: an extended length was read
    // (or is to be written), or the LVT is below 5, or it is 6/7 of an
    // application tag written in length form.  False for opening/closing tags.
    bool hasDataLength() const;

    unsigned GetXMLTagName(char* buffer, unsigned size) const override;                   // "tag"
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;  // 0
    // Octets of the whole header (initial octet, extended tag number, extended
    // length).  A header that runs past size returns size and stays invalid;
    // null or empty input returns 0.
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

    uint8_t tagNumber;
    BACnetAPDUTagClass::BACnetAPDUTagClassEnumeration tagClass;
    uint32_t lengthValueType;
    bool lengthFlag;
};

}  // namespace DVKBACnetAPI

#endif
