// XML form shared by the enumeration classes (see enumerated_base.h).
#include "codec/enums/enumerated_base.h"

#include "codec/application_datatypes.h"
#include "codec/text_writer.h"
#include "codec/xml.h"

namespace DVKBACnetAPI {

namespace {

// Room for every element name and every value name of the tables
// (the longest are vendor names well below this).
const unsigned kNameRoom = 512;

}  // namespace

unsigned CBACnetEnumeratedBase::WriteElementName(const char* name, char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) return 0;
    TextWriter out(buffer, size);
    return out.Append(name).Result();
}

unsigned CBACnetEnumeratedBase::ToXML(char* buffer, unsigned size, const char* elementName) const {
    if (buffer == nullptr || size == 0) return 0;
    char className[kNameRoom];
    char enumName[kNameRoom];
    if (GetXMLTagName(className, sizeof className) == 0 ||
        BACnetApplicationDatatypes::ToXMLString(kDatatypeEnumerated, enumName, sizeof enumName) ==
            0)
        return 0;
    if (!isValid()) return EmptyXMLTag(buffer, size, elementName, className);

    char text[kNameRoom];
    const unsigned textLength = ToString(text, sizeof text);
    if (textLength == 0) return 0;
    // Names are XML content: some vendor names hold "&" or non-ASCII letters.
    char cleaned[2 * kNameRoom];
    if (CleanUpXMLText(cleaned, sizeof cleaned, text, textLength) == 0) return 0;
    TextWriter out(buffer, size);
    if (elementName != nullptr) out.Printf("<%s>", elementName);
    out.Printf("<%s><%s>%u</%s><name>%s</name></%s>", className, enumName, value, enumName, cleaned,
               className);
    if (elementName != nullptr) out.Printf("</%s>", elementName);
    return out.Result();
}

}  // namespace DVKBACnetAPI
