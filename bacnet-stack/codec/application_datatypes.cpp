// The static name tables of tag classes, APDU types and application
// datatypes; the rows are in enum_tables_gen.cpp.
#include "codec/application_datatypes.h"

#include "codec/enum_table.h"

namespace DVKBACnetAPI {

using namespace enumtab;

// Turns codes into names and names into codes by handing a row table to the shared helpers
// WriteValueName and FindValueBySubstring; the functions differ only in the table they pass, and
// none keeps state.
unsigned BACnetAPDUTagClass::ToString(uint32_t value, char* buffer, unsigned size) {
    return WriteValueName(kAPDUTagClassRows, value, buffer, size, false);
}

uint32_t BACnetAPDUTagClass::ToValue(const char* text) {
    return FindValueBySubstring(kAPDUTagClassRows, text, 0);
}

unsigned BACnetAPDUType::ToString(uint32_t value, char* buffer, unsigned size) {
    return WriteValueName(kAPDUTypeRows, value, buffer, size, false);
}

uint32_t BACnetAPDUType::ToValue(const char* text) {
    // A result of 0 is ambiguous: it means no match, but it is also the value of "Confirmed
    // Request". Callers that must tell them apart have to check the text themselves.
    return FindValueBySubstring(kAPDUTypeRows, text, 0);
}

unsigned BACnetApplicationDatatypes::ToString(uint32_t value, char* buffer, unsigned size) {
    return WriteValueName(kApplicationDatatypeRows, value, buffer, size, false);
}

uint32_t BACnetApplicationDatatypes::ToValue(const char* text) {
    return FindValueBySubstring(kApplicationDatatypeRows, text, 0);
}

unsigned BACnetApplicationDatatypes::ToXMLString(uint32_t value, char* buffer, unsigned size) {
    return WriteValueName(kApplicationDatatypeXMLRows, value, buffer, size, false);
}

}  // namespace DVKBACnetAPI
