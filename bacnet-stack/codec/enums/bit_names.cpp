// Bit names of the bit-string classes (see bit_names.h); the rows are in
// enum_tables_gen.cpp.
#include "codec/enums/bit_names.h"

#include "codec/enum_table.h"
#include "codec/text_writer.h"

namespace DVKBACnetAPI {

using namespace enumtab;

namespace {

// Text of a bit string, "%s (%d), " per bit in bit order with the bit's name
// from nameOf and its state (the trailing ", " stays). When a part does not
// fit, stopAtOverflow keeps what was written and returns its length; otherwise
// the result is 0. 0 when bits, buffer or size is missing.
typedef unsigned (*BitNameFunction)(unsigned int bit, char* buffer, unsigned int size);
// Shared by both macros below: the class supplies nameOf, and stopAtOverflow picks what a short
// buffer yields. Two bits named "a" (set) and "b" (clear) give "a (1), b (0), ", 14 characters.
unsigned WriteBitList(const BACnetPrimitiveBitSTRING* bits, BitNameFunction nameOf, char* buffer,
                      unsigned int size, bool stopAtOverflow) {
    // Must come first, since the code below dereferences bits and writes to buffer. The 0 returned
    // here is the same 0 that strict callers (stopAtOverflow false) get when the text does not
    // fit.
    if (bits == nullptr || buffer == nullptr || size == 0) return 0;
    TextWriter out(buffer, size);
    // Bounds the index handed to GetBit, so bits beyond the string's own length are not listed
    // even if the name table has rows for them.
    const unsigned count = bits->GetBitCount();
    for (unsigned bit = 0; bit < count; ++bit) {
        // Long enough for every name of the tables and the unknown-value texts.
        char name[128];
        // The return value serves only as a success flag, because GetName counts the NUL for a
        // named bit but not for "unknown". On failure the name becomes empty, so the bit still
        // prints as " (1), " or " (0), " and later entries keep their positions.
        if (nameOf(bit, name, sizeof name) == 0) name[0] = '\0';
        out.Printf("%s (%d), ", name, bits->GetBit(bit) ? 1 : 0);
        // Tested after each bit so that nothing is appended once a part has failed to fit. With
        // stopAtOverflow the caller gets a nonzero length for a shortened list too, so that length
        // alone does not prove that every bit was written.
        if (!out.ok()) return stopAtOverflow ? out.used() : out.Result();
    }
    // Reached when every entry fitted, and also directly, with nothing appended, for a string of
    // zero bits.
    return out.Result();
}

}  // namespace

// Generates the members of a class that names bits only. GetName is static, so its address can be
// passed as a BitNameFunction; its signature must keep matching that typedef. ToValue returns 0
// when no name is found, which is also the number of the first bit, so callers cannot tell the two
// apart by the result.
#define DVKBACNET_DEFINE_BIT_NAME_CLASS(Class, element, rows)                                     \
    Class::Class() = default;                                                                     \
    Class::~Class() = default;                                                                    \
    unsigned Class::GetXMLTagName(char* buffer, unsigned size) const {                            \
        return WriteElementName(element, buffer, size);                                           \
    }                                                                                             \
    unsigned Class::GetName(uint32_t bit, char* buffer, unsigned size) {                          \
        return WriteBitName(rows, bit, buffer, size);                                             \
    }                                                                                             \
    unsigned Class::ToString(const BACnetPrimitiveBitSTRING* bits, char* buffer, unsigned size) { \
        return WriteBitList(bits, &Class::GetName, buffer, size, true);                           \
    }                                                                                             \
    uint32_t Class::ToValue(const char* text) { return FindValueBySubstring(rows, text, 0); }

// Each use pairs a class declared in bit_names.h with its XML element name and its row table; a
// new class needs all three. These classes do not override the virtual ToString, so the inherited
// ToXML puts the number in the name element: a valid BACnetDaysOfWeek holding 3 gives
// <name>3</name> inside <days_of_week>.
DVKBACNET_DEFINE_BIT_NAME_CLASS(BACnetDaysOfWeek, "days_of_week", kDaysOfWeekRows)
DVKBACNET_DEFINE_BIT_NAME_CLASS(BACnetEventTransitionBits, "event_transition_bits",
                                kEventTransitionBitsRows)
DVKBACNET_DEFINE_BIT_NAME_CLASS(BACnetLimitEnable, "limit_enable", kLimitEnableRows)
DVKBACNET_DEFINE_BIT_NAME_CLASS(BACnetLogStatus, "log_status", kLogStatusRows)
DVKBACNET_DEFINE_BIT_NAME_CLASS(BACnetResultFlags, "result_flags", kResultFlagsRows)
DVKBACNET_DEFINE_BIT_NAME_CLASS(BACnetStatusFlags, "status_flags", kStatusFlagsRows)

#define DVKBACNET_DEFINE_SUPPORTED_CLASS(Class, element, rows)                                    \
    Class::Class() = default;                                                                     \
    Class::~Class() = default;                                                                    \
    unsigned Class::GetXMLTagName(char* buffer, unsigned size) const {                            \
        return WriteElementName(element, buffer, size);                                           \
    }                                                                                             \
    unsigned Class::ToString(char* buffer, unsigned size) const {                                 \
        return ToString(value, buffer, size);                                                     \
    }                                                                                             \
    unsigned Class::ToString(uint32_t v, char* buffer, unsigned size) {                           \
        return WriteValueName(rows, v, buffer, size, false);                                      \
    }                                                                                             \
    unsigned Class::GetName(uint32_t bit, char* buffer, unsigned size) {                          \
        return ToString(bit, buffer, size);                                                       \
    }                                                                                             \
    unsigned Class::ToString(const BACnetPrimitiveBitSTRING* bits, char* buffer, unsigned size) { \
        return WriteBitList(bits, &Class::GetName, buffer, size, false);                          \
    }                                                                                             \
    uint32_t Class::ToValue(const char* text) { return FindValueBySubstring(rows, text, 0); }

DVKBACNET_DEFINE_SUPPORTED_CLASS(BACnetObjectTypesSupported, "object_types_supported",
                                 kObjectTypeRows)
DVKBACNET_DEFINE_SUPPORTED_CLASS(BACnetServicesSupported, "services_supported",
                                 kServicesSupportedRows)

}  // namespace DVKBACnetAPI
