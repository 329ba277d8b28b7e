// XML text functions used by every ToXML of the stack.
//
// Each writes into a caller's buffer of `size` characters, returns the
// characters written (without the NUL) and 0 on failure; output is always
// NUL-terminated when size is above 0.  Nothing is recorded in the error
// container.
#ifndef DVKBACNET_CODEC_XML_H
#define DVKBACNET_CODEC_XML_H

namespace DVKBACnetAPI {

unsigned OpeningXMLTag(char* buffer, unsigned size, const char* name);  // "<name>"
unsigned ClosingXMLTag(char* buffer, unsigned size, const char* name);  // "</name>"
// "<name/>", or "<fallbackName/>" when name is null.
unsigned EmptyXMLTag(char* buffer, unsigned size, const char* name, const char* fallbackName);
unsigned EmptyXMLTag(char* buffer, unsigned size, const char* name);
// "<name>text</name>"; 0 when the text is empty or any part fails.
unsigned SimpleXMLTag(char* buffer, unsigned size, const char* name, const char* text);
unsigned SimpleXMLTag(char* buffer, unsigned size, const char* name, int number);

// Makes text (at most textLength characters, ending early at a NUL) safe as
// XML content, walking it in order.  Printable ASCII is copied with < & > " '
// as entities.  On reaching any other octet the output is begun anew and the
// text written whole as a CDATA section instead, in which
// "]]>" is split across two sections, octets that are not valid UTF-8 become
// numeric character references (read as Latin-1) and the control characters
// XML 1.0 forbids become "?".  Returns the characters written; 0 when out or
// text is null, a size is 0, an entity (with one character for each still
// to come) or the CDATA form does not fit.  When the buffer fills first, the
// text is cut there (an octet beyond the cut no longer matters).
unsigned CleanUpXMLText(char* out, unsigned outSize, const char* text, unsigned textLength);

}  // namespace DVKBACnetAPI

#endif
