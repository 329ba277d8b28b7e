// The enumeration classes of the stack, one per enumeration of
// ANSI/ASHRAE 135 that it names (the bit-name classes are in bit_names.h,
// the static tables in application_datatypes.h).
//
// Every class pairs an Enumerated value with a constant name table
// (enum_tables_gen.cpp) and has, besides its element name:
//   ToString(value, buffer, size)  static: the name of a value, or
//       "Not an ASHRAE defined value" (with " (%d)" for the abort, reject
//       and error-code reasons); the characters written, 0 for a null
//       buffer, size 0 or a name that does not fit (never past size,
//       always terminated).
//   ToValue(text)  static: the first row whose name occurs anywhere in the
//       text (so "offnormal" finds "normal"); 0 for a null text or no match,
//       unless the class says otherwise.
//   ToString(buffer, size)  virtual: the name of the stored value.
// Lookups are linear scans and record nothing in the error container. The
// named constants of the values are in enum_values_gen.h.
#ifndef DVKBACNET_CODEC_ENUMS_ENUMERATIONS_H
#define DVKBACNET_CODEC_ENUMS_ENUMERATIONS_H

#include <cstdint>

#include "codec/enum_values_gen.h"
#include "codec/enums/enumerated_base.h"

namespace DVKBACnetAPI {

// Members every enumeration class declares; ToValue is declared per class.
#define DVKBACNET_ENUMERATION_MEMBERS(Class)                            \
  public:                                                               \
    Class() = default;                                                  \
    ~Class() override = default;                                        \
    unsigned GetXMLTagName(char* buffer, unsigned size) const override; \
    unsigned ToString(char* buffer, unsigned size) const override;      \
    static unsigned ToString(uint32_t value, char* buffer, unsigned size)

// Members of the 16-bit identifier classes, which keep their value on Reset;
// ToValue is declared per class.
#define DVKBACNET_IDENTIFIER_MEMBERS(Class)                             \
  public:                                                               \
    Class() = default;                                                  \
    explicit Class(uint32_t v) : CBACnetEnumeratedBase(v) {}            \
    ~Class() override = default;                                        \
    void Reset() override { BACnetDataTypesBase::Reset(); }             \
    unsigned GetXMLTagName(char* buffer, unsigned size) const override; \
    unsigned ToString(char* buffer, unsigned size) const override;      \
    static unsigned ToString(uint16_t value, char* buffer, unsigned size)

// A class whose ToValue follows the common rule.
#define DVKBACNET_ENUMERATION_CLASS(Class)         \
    class Class : public CBACnetEnumeratedBase {   \
        DVKBACNET_ENUMERATION_MEMBERS(Class);      \
        static uint32_t ToValue(const char* text); \
    }

DVKBACNET_ENUMERATION_CLASS(BACnetConfirmedServiceChoice);
DVKBACNET_ENUMERATION_CLASS(BACnetDeviceStatus);
DVKBACNET_ENUMERATION_CLASS(BACnetEngineeringUnits);
DVKBACNET_ENUMERATION_CLASS(BACnetErrorChoice);
DVKBACNET_ENUMERATION_CLASS(BACnetErrorClass);
DVKBACNET_ENUMERATION_CLASS(BACnetEventState);
DVKBACNET_ENUMERATION_CLASS(BACnetEventType);
DVKBACNET_ENUMERATION_CLASS(BACnetFileAccessMethod);
DVKBACNET_ENUMERATION_CLASS(BACnetLifeSafetyMode);
DVKBACNET_ENUMERATION_CLASS(BACnetLifeSafetyOperation);
DVKBACNET_ENUMERATION_CLASS(BACnetLifeSafetyState);
DVKBACNET_ENUMERATION_CLASS(BACnetMaintenance);
DVKBACNET_ENUMERATION_CLASS(BACnetPDU);
DVKBACNET_ENUMERATION_CLASS(BACnetPolarity);
DVKBACNET_ENUMERATION_CLASS(BACnetProgramError);
DVKBACNET_ENUMERATION_CLASS(BACnetPropertyStates);
DVKBACNET_ENUMERATION_CLASS(BACnetReliability);
DVKBACNET_ENUMERATION_CLASS(BACnetSegmentation);
DVKBACNET_ENUMERATION_CLASS(BACnetSilencedState);
DVKBACNET_ENUMERATION_CLASS(BACnetVTClass);

// Unknown reasons print as "Not an ASHRAE defined value (%d)"; a null text
// or no match gives 255.
class BACnetAbortReason : public CBACnetEnumeratedBase {
    DVKBACNET_ENUMERATION_MEMBERS(BACnetAbortReason);
    static uint32_t ToValue(const char* text);
};

// Unknown codes print with their number. FullDescription describes a code;
// for a code without a row it writes "This error code (%d) is returned for
// a reason other than any of those previously enumerated for this Error
// Class.".
class BACnetErrorCode : public CBACnetEnumeratedBase {
    DVKBACNET_ENUMERATION_MEMBERS(BACnetErrorCode);
    static uint32_t ToValue(const char* text);
    static unsigned FullDescription(uint32_t code, char* buffer, unsigned size);
};

// Unknown reasons print with their number. FullDescription describes
// reasons 1 to 9, and reason 0 (other) for any other value.
class BACnetRejectReason : public CBACnetEnumeratedBase {
    DVKBACNET_ENUMERATION_MEMBERS(BACnetRejectReason);
    static uint32_t ToValue(const char* text);
    static unsigned FullDescription(uint32_t reason, char* buffer, unsigned size);
};

class BACnetNotifyType : public CBACnetEnumeratedBase {
    DVKBACNET_ENUMERATION_MEMBERS(BACnetNotifyType);
    static uint32_t ToValue(const char* text);
    // Copies the other's value (and makes this one valid).
    int Set(const BACnetNotifyType& other);
    using BACnetPrimitiveENUM::Set;
};

// Object types: a type without a row prints as
// "ashrae_reserved_object_type_%d" (below 128) or "proprietary_object_type_%d".
class BACnetObjectType : public CBACnetEnumeratedBase {
    DVKBACNET_ENUMERATION_MEMBERS(BACnetObjectType);
    // Lower-cases the caller's text in place and cuts it at the first of
    // " :,();", then compares the first token exactly with each name, then
    // reads the reserved and proprietary forms; otherwise 1024.
    static uint32_t ToValue(char* text);
};

// Property identifiers (16-bit here): an identifier without a row prints as
// "ashrae_reserved_property_identifier_%d" (below 512) or
// "proprietary_property_identifier_%d"; ToString fails for a size below 6.
// Reset keeps the value (invalid, tag number 0, application class).
class BACnetPropertyIdentifier final : public CBACnetEnumeratedBase {
    DVKBACNET_IDENTIFIER_MEMBERS(BACnetPropertyIdentifier);
    // Exact comparison, then the reserved and proprietary forms; otherwise
    // (and for a null text) 4194303.
    static uint32_t ToValue(const char* text);
};

class BACnetServiceAckChoice : public CBACnetEnumeratedBase {
    DVKBACNET_ENUMERATION_MEMBERS(BACnetServiceAckChoice);
    // Exact comparison of the whole text; 0 when no name equals it.
    static uint32_t ToValue(const char* text);
};

// Takes the service choice as an 8-bit value.
class BACnetUnconfirmedServiceChoice : public CBACnetEnumeratedBase {
  public:
    BACnetUnconfirmedServiceChoice() = default;
    ~BACnetUnconfirmedServiceChoice() override = default;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToString(char* buffer, unsigned size) const override;
    static unsigned ToString(uint8_t value, char* buffer, unsigned size);
    static uint32_t ToValue(const char* text);
};

// Registered BACnet vendor identifiers (16-bit here) and names; an
// identifier without a name prints as its number; ToString fails for a
// size below 6. Reset keeps the value, as for property identifiers.
class BACnetVendorID final : public CBACnetEnumeratedBase {
    DVKBACNET_IDENTIFIER_MEMBERS(BACnetVendorID);
    // Exact comparison; no match or a null text gives 0.
    static uint32_t ToValue(const char* text);
};

#undef DVKBACNET_ENUMERATION_CLASS
#undef DVKBACNET_ENUMERATION_MEMBERS
#undef DVKBACNET_IDENTIFIER_MEMBERS

}  // namespace DVKBACnetAPI

#endif
