// The classes that name the bits of a bit string (ANSI/ASHRAE 135).
//
// The six bit-name classes (days of week, event transition bits, limit
// enable, log status, result flags, status flags) are Enumerated values that
// print their number; their GetName names one bit ("unknown" for a bit
// without a row) and their ToString(bits, ...) writes "%s (%d), " per bit
// with its name and state (1 set, 0 clear), stopping at the first part that
// does not fit and returning what it wrote.
//
// BACnetObjectTypesSupported and BACnetServicesSupported name both values
// and bits: their GetName is the value ToString, and their ToString(bits,
// ...) fails with 0 when a part does not fit.
#ifndef DVKBACNET_CODEC_ENUMS_BIT_NAMES_H
#define DVKBACNET_CODEC_ENUMS_BIT_NAMES_H

#include <cstdint>

#include "codec/enums/enumerated_base.h"
#include "codec/primitives/strings.h"

namespace DVKBACnetAPI {

#define DVKBACNET_BIT_NAME_CLASS(Class)                                                \
    class Class : public CBACnetEnumeratedBase {                                       \
      public:                                                                          \
        Class();                                                                       \
        ~Class() override;                                                             \
        unsigned GetXMLTagName(char* buffer, unsigned size) const override;            \
        using BACnetPrimitiveENUM::ToString;                                           \
        /* The name of one bit with its NUL: returns its length plus one; "unknown" */ \
        /* (its length) for a bit without a row; 0 when the name does not fit. */      \
        static unsigned GetName(uint32_t bit, char* buffer, unsigned size);            \
        static unsigned ToString(const BACnetPrimitiveBitSTRING* bits, char* buffer,   \
                                 unsigned size);                                       \
        static uint32_t ToValue(const char* text);                                     \
    }

DVKBACNET_BIT_NAME_CLASS(BACnetDaysOfWeek);
DVKBACNET_BIT_NAME_CLASS(BACnetEventTransitionBits);
DVKBACNET_BIT_NAME_CLASS(BACnetLimitEnable);
DVKBACNET_BIT_NAME_CLASS(BACnetLogStatus);
DVKBACNET_BIT_NAME_CLASS(BACnetResultFlags);
DVKBACNET_BIT_NAME_CLASS(BACnetStatusFlags);

#define DVKBACNET_SUPPORTED_CLASS(Class)                                             \
    class Class : public CBACnetEnumeratedBase {                                     \
      public:                                                                        \
        Class();                                                                     \
        ~Class() override;                                                           \
        unsigned GetXMLTagName(char* buffer, unsigned size) const override;          \
        unsigned ToString(char* buffer, unsigned size) const override;               \
        static unsigned ToString(uint32_t value, char* buffer, unsigned size);       \
        static unsigned GetName(uint32_t bit, char* buffer, unsigned size);          \
        static unsigned ToString(const BACnetPrimitiveBitSTRING* bits, char* buffer, \
                                 unsigned size);                                     \
        static uint32_t ToValue(const char* text);                                   \
    }

DVKBACNET_SUPPORTED_CLASS(BACnetObjectTypesSupported);
DVKBACNET_SUPPORTED_CLASS(BACnetServicesSupported);

#undef DVKBACNET_BIT_NAME_CLASS
#undef DVKBACNET_SUPPORTED_CLASS

}  // namespace DVKBACnetAPI

#endif
