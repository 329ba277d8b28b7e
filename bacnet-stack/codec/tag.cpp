// Tag header reader and writer (ASHRAE 135 clause 20.2.1).  Every read is
// bounded by the input size handed in: an extended tag number or extended
// length that would lie past the end makes the header invalid.
#include "codec/tag.h"

#include <cstdio>

namespace DVKBACnetAPI {

namespace {

// In the tag number field this value says that the next octet holds the number, so only 0 to 14
// fit in the initial octet.
constexpr uint8_t kExtendedTagNumberMark = 15;
// The values 254 and 255 are marks when they open an extended length, which is why a one-octet
// length ends at 253.
constexpr uint8_t kExtendedLength16Mark = 254;
constexpr uint8_t kExtendedLength32Mark = 255;
constexpr uint8_t kClassBit = 0x08;

}  // namespace

// Stops before any extended length, so a caller that gets LVT 5 goes on at octets plus the result.
// Octets F9 14 give number 20, class 1, LVT 1 and a result of 2. The out values are written only
// after both size checks, so a result of 0 leaves them untouched.
unsigned GetBACnetTags(const unsigned char* octets, unsigned size, uint8_t* tagNumber,
                       uint8_t* classBit, uint32_t* lengthValueType) {
    if (octets == nullptr || size == 0) return 0;
    uint8_t number = octets[0] >> 4;
    unsigned length = 1;
    if (number == kExtendedTagNumberMark) {
        if (size < 2) return 0;
        number = octets[1];
        length = 2;
    }
    if (tagNumber != nullptr) *tagNumber = number;
    if (classBit != nullptr) *classBit = (octets[0] & kClassBit) ? 1 : 0;
    if (lengthValueType != nullptr) *lengthValueType = octets[0] & 0x07;
    return length;
}

unsigned short SetBACnetTags(unsigned char* buffer, unsigned short size, uint8_t tagNumber,
                             uint32_t tagClass, uint32_t lengthValueType, bool lengthFlag) {
    // Covers buffer[0] and, for an extended number, buffer[1]. The short form below therefore
    // needs no further size check.
    if (buffer == nullptr || size == 0 || (tagNumber >= kExtendedTagNumberMark && size < 2))
        return 0;

    uint8_t initial = 0;
    unsigned header = 1;
    if (tagNumber < kExtendedTagNumberMark) {
        initial = static_cast<uint8_t>(tagNumber << 4);
    } else {
        initial = static_cast<uint8_t>(kExtendedTagNumberMark << 4);
        buffer[1] = tagNumber;
        header = 2;
    }
    const bool context = tagClass != 0;
    if (context) initial |= kClassBit;

    // 6 and 7 stay in bits 2-0 only as opening and closing tags; a data length
    // of 5 or more always takes the extended form.
    const bool rawForm =
        lengthValueType < kTagLVTExtendedLength ||
        (context && !lengthFlag && lengthValueType < 8 && lengthValueType != kTagLVTExtendedLength);
    // Context tag 2 with value 6 and no flag becomes the single octet 2E, an opening tag. With the
    // flag set, the same 6 is a data length and becomes 2D 06. Value 5 never goes out raw, because
    // in bits 2-0 it announces an extended length.
    if (rawForm) {
        buffer[0] = static_cast<uint8_t>(initial | lengthValueType);
        return static_cast<unsigned short>(header);
    }

    unsigned char extended[5];
    unsigned extendedCount = 0;
    // The shortest form that holds the value is chosen: 200 gives C8, 300 gives FE 01 2C, and
    // 65536 gives FF 00 01 00 00.
    if (lengthValueType < kExtendedLength16Mark) {
        extended[0] = static_cast<uint8_t>(lengthValueType);
        extendedCount = 1;
    } else if (lengthValueType <= 0xFFFF) {
        extended[0] = kExtendedLength16Mark;
        extended[1] = static_cast<uint8_t>(lengthValueType >> 8);
        extended[2] = static_cast<uint8_t>(lengthValueType);
        extendedCount = 3;
    } else {
        extended[0] = kExtendedLength32Mark;
        extended[1] = static_cast<uint8_t>(lengthValueType >> 24);
        extended[2] = static_cast<uint8_t>(lengthValueType >> 16);
        extended[3] = static_cast<uint8_t>(lengthValueType >> 8);
        extended[4] = static_cast<uint8_t>(lengthValueType);
        extendedCount = 5;
    }
    // The extension is built aside so that its whole size is known before it is copied. On failure
    // buffer[1] may already hold an extended tag number.
    if (header + extendedCount > size) return 0;
    buffer[0] = static_cast<uint8_t>(initial | kTagLVTExtendedLength);
    for (unsigned i = 0; i < extendedCount; ++i) buffer[header + i] = extended[i];
    return static_cast<unsigned short>(header + extendedCount);
}

uint32_t GetPropertyValueLengeth(const unsigned char* octets, unsigned size, uint8_t* ok,
                                 uint16_t* extendedCount) {
    if (octets == nullptr || ok == nullptr || extendedCount == nullptr) return 0;
    *ok = 0;
    if (size == 0) return 0;
    uint32_t length = 0;
    unsigned count = 1;
    if (octets[0] < kExtendedLength16Mark) {
        length = octets[0];
    } else {
        const unsigned fieldOctets = octets[0] == kExtendedLength16Mark ? 2 : 4;
        // Tested before the loop reads anything, while *ok is still 0. The value need not be in
        // its shortest form: FE 00 05 gives 5 with a count of 3, which SetBACnetTags would write
        // as one octet.
        if (size < 1 + fieldOctets) return 0;
        for (unsigned i = 0; i < fieldOctets; ++i) length = (length << 8) | octets[1 + i];
        count = 1 + fieldOctets;
    }
    *ok = 1;
    *extendedCount = static_cast<uint16_t>(count);
    return length;
}

CBACnetTag::CBACnetTag()
    : tagNumber(0), tagClass(BACnetAPDUTagClass::context), lengthValueType(0), lengthFlag(false) {}

CBACnetTag::CBACnetTag(uint8_t number, BACnetAPDUTagClass::BACnetAPDUTagClassEnumeration cls,
                       uint32_t lvt, bool flag)
    : tagNumber(number), tagClass(cls), lengthValueType(lvt), lengthFlag(flag) {
    // valid is inherited, so it cannot stand in the initializer list.
    valid = true;
}

CBACnetTag::~CBACnetTag() = default;

int CBACnetTag::Set(uint8_t number, BACnetAPDUTagClass::BACnetAPDUTagClassEnumeration cls,
                    uint32_t lvt, bool flag) {
    tagNumber = number;
    tagClass = cls;
    lengthValueType = lvt;
    lengthFlag = flag;
    valid = true;
    return 1;
}

void CBACnetTag::Reset() {
    CBACnetBase::Reset();
    tagNumber = 0;
    tagClass = BACnetAPDUTagClass::context;
    lengthValueType = 0;
    lengthFlag = false;
}

bool CBACnetTag::isOpeningTag() const {
    // The flag test matters: 2D 06 decodes to the value 6 as a data length, and without the test
    // it would pass for an opening tag.
    return tagClass == BACnetAPDUTagClass::context && !lengthFlag &&
           lengthValueType == kTagLVTOpening;
}

bool CBACnetTag::isClosingTag() const {
    return tagClass == BACnetAPDUTagClass::context && !lengthFlag &&
           lengthValueType == kTagLVTClosing;
}

bool CBACnetTag::hasDataLength() const {
    return lengthFlag || lengthValueType < kTagLVTExtendedLength;
}

unsigned CBACnetTag::GetXMLTagName(char* buffer, unsigned size) const {
    if (buffer == nullptr || size == 0) return 0;
    const int n = snprintf(buffer, size, "tag");
    if (n < 0 || static_cast<unsigned>(n) >= size) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<unsigned>(n);
}

unsigned CBACnetTag::ToXML(char*, unsigned, const char*) const { return 0; }

unsigned short CBACnetTag::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    uint8_t number = 0;
    uint8_t classBit = 0;
    uint32_t lvt = 0;
    unsigned header = GetBACnetTags(buffer, size, &number, &classBit, &lvt);
    // A truncated header uses up the whole input instead of returning 0, so callers must look at
    // the valid state and not only at the result.
    if (header == 0) return size;  // extended tag number past the end
    tagNumber = number;
    tagClass = classBit ? BACnetAPDUTagClass::context : BACnetAPDUTagClass::application;
    lengthValueType = lvt;
    if (lvt == kTagLVTExtendedLength) {
        uint8_t ok = 0;
        uint16_t extendedCount = 0;
        // With the single octet 2D nothing is left after the header; the size passed is 0 and ok
        // stays 0.
        const uint32_t length =
            GetPropertyValueLengeth(buffer + header, size - header, &ok, &extendedCount);
        if (!ok) return size;  // truncated extended length
        // The real length replaces the 5, and from here on only lengthFlag tells a length of 6 or
        // 7 from an opening or closing tag. Encode passes the flag on to keep that difference.
        lengthValueType = length;
        lengthFlag = true;
        header += extendedCount;
    }
    valid = true;
    // Counts header octets only, 7 at most. Whether the data that follows fits in the input is not
    // tested here.
    return static_cast<unsigned short>(header);
}

unsigned short CBACnetTag::Encode(unsigned char* buffer, unsigned short size) {
    if (!valid) return 0;
    return SetBACnetTags(buffer, size, tagNumber, tagClass == BACnetAPDUTagClass::context ? 1 : 0,
                         lengthValueType, lengthFlag);
}

}  // namespace DVKBACnetAPI
