// Base of the stack's enumeration classes.
//
// An enumeration object is an Enumerated primitive (codec/primitives/) that
// also knows its XML element name and the names of its values: it is coded
// as an Enumerated value (application tag 9, or the context tag its user
// sets) and prints the name of its value. The classes themselves, one per
// enumeration of ANSI/ASHRAE 135, are in codec/enums/enumerations.h and
// codec/enums/bit_names.h.
#ifndef DVKBACNET_CODEC_ENUMS_ENUMERATED_BASE_H
#define DVKBACNET_CODEC_ENUMS_ENUMERATED_BASE_H

#include "codec/primitives/scalars.h"

namespace DVKBACnetAPI {

class CBACnetEnumeratedBase : public BACnetPrimitiveENUM {
  public:
    CBACnetEnumeratedBase() = default;
    ~CBACnetEnumeratedBase() override = default;

    // Each class writes its own element name.
    unsigned GetXMLTagName(char* buffer, unsigned size) const override = 0;
    // <elementName><class><primitive_enum>%u</primitive_enum><name>text</name>
    // </class></elementName>, with the text of the virtual ToString; the
    // outer element is left out when elementName is null. An invalid value
    // is written as the empty element of elementName (or of the class).
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;

  protected:
    explicit CBACnetEnumeratedBase(unsigned int value) : BACnetPrimitiveENUM(value) {}
    // Writes a class's element name; 0 for a null buffer or when it does not fit.
    static unsigned WriteElementName(const char* name, char* buffer, unsigned size);
};

}  // namespace DVKBACnetAPI

#endif
