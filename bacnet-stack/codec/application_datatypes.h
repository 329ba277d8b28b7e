// The three static name tables of the stack: the tag classes, the APDU
// types and the application datatypes (ANSI/ASHRAE 135 clauses 20.1 and
// 20.2.1.4). They have no objects: only value-to-name and name-to-value
// functions, and for the datatypes the XML element names that the
// primitive values write (codec/primitives/).
//
// ToString functions return the characters written (0 for a null buffer,
// size 0 or a name that does not fit; never past size, always terminated);
// a value without a row gives "Not an ASHRAE defined value". ToValue finds
// the first row whose name occurs anywhere in the text; a null text or no
// match gives 0.
#ifndef DVKBACNET_CODEC_APPLICATION_DATATYPES_H
#define DVKBACNET_CODEC_APPLICATION_DATATYPES_H

#include <cstdint>

#include "codec/base.h"

namespace DVKBACnetAPI {

// Joins the tag-class enumeration of codec/base.h: 0 "application",
// 1 "content".
namespace BACnetAPDUTagClass {
unsigned ToString(uint32_t value, char* buffer, unsigned size);
uint32_t ToValue(const char* text);
}  // namespace BACnetAPDUTagClass

// APDU types by their display names, 0 "Confirmed Request" to 7 "Abort".
class BACnetAPDUType {
  public:
    static unsigned ToString(uint32_t value, char* buffer, unsigned size);
    static uint32_t ToValue(const char* text);
};

// Application datatypes: display names ("Null" ... "ObjectIdentifier",
// 16 "AbstractSyntaxType") and the element names of the primitive values
// ("primitive_null" ... "primitive_object_identifier", 16
// "primitive_abstract_syntax_type", 254 "context_value").
class BACnetApplicationDatatypes {
  public:
    static unsigned ToString(uint32_t value, char* buffer, unsigned size);
    static uint32_t ToValue(const char* text);
    static unsigned ToXMLString(uint32_t value, char* buffer, unsigned size);
};

}  // namespace DVKBACnetAPI

#endif
