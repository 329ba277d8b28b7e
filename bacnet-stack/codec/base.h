// Root classes of the BACnet stack's codec objects.
//
// CBACnetBase is the root of everything the stack can encode, decode and
// print; BACnetDataTypesBase adds the tag number and tag class that every
// data type carries (the application tag of its datatype, or the context tag
// of the field it sits in).  Codec objects are plain values used on the
// host's calling thread; failure is reported by return values and by the
// process-wide error container (codec/error_container.h), never by throwing.
//
// Conventions of every codec class:
//   Encode(buffer, size)  -> octets written, 0 on failure
//   Decode(buffer, size)  -> octets consumed (see the class for failures)
//   GetXMLTagName / ToXML -> characters written without the NUL, 0 on failure;
//                            every text written is NUL-terminated.
#ifndef DVKBACNET_CODEC_BASE_H
#define DVKBACNET_CODEC_BASE_H

#include <cstdint>

namespace DVKBACnetAPI {

// Tag class of an APDU tag (ASHRAE 135 clause 20.2.1.1, bit 3 of the initial
// octet).  A namespace rather than a class, so that the name-table functions
// of the enumeration classes (codec/enums/) can join it.
namespace BACnetAPDUTagClass {
enum BACnetAPDUTagClassEnumeration : uint32_t {
    application = 0,
    context = 1,
};
}  // namespace BACnetAPDUTagClass

class CBACnetBase {
  public:
    CBACnetBase() : valid(false) {}
    CBACnetBase(const CBACnetBase& other);
    // Resets the target (virtually) and then copies the valid flag.
    CBACnetBase& operator=(const CBACnetBase& other);
    // Inline, as are the destructors of the value classes below it: a
    // decoded record frees its members by the dozen.
    virtual ~CBACnetBase() = default;

    // Inline: they run for every member of every record decoded.
    virtual void Reset() { valid = false; }
    virtual bool isValid() const { return valid; }
    virtual unsigned GetXMLTagName(char* buffer, unsigned size) const = 0;
    virtual unsigned ToXML(char* buffer, unsigned size, const char* elementName) const = 0;
    virtual unsigned short Decode(const unsigned char* buffer, unsigned short size) = 0;
    virtual unsigned short Encode(unsigned char* buffer, unsigned short size) = 0;

    bool valid;
};

class BACnetDataTypesBase : public CBACnetBase {
  public:
    BACnetDataTypesBase() : tagNumber(0), tagClass(BACnetAPDUTagClass::application) {}
    BACnetDataTypesBase(const BACnetDataTypesBase& other);
    BACnetDataTypesBase& operator=(const BACnetDataTypesBase& other);
    ~BACnetDataTypesBase() override = default;

    // Clears valid, tag number and tag class (application).
    void Reset() override {
        CBACnetBase::Reset();
        tagNumber = 0;
        tagClass = BACnetAPDUTagClass::application;
    }

    uint8_t tagNumber;
    BACnetAPDUTagClass::BACnetAPDUTagClassEnumeration tagClass;
};

}  // namespace DVKBACnetAPI

#endif
