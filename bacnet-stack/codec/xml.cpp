// XML text functions: element tags and the escaping of texts that came from
// the network (XML 1.0, W3C, section 2.2 for the characters allowed).
#include "codec/xml.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec/text_writer.h"

namespace DVKBACnetAPI {

namespace {

const char kCDataOpen[] = "<![CDATA[";
const char kCDataClose[] = "]]>";

const char* EntityFor(char c) {
    switch (c) {
        case '<':
            return "&lt;";
        case '&':
            return "&amp;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        default:
            return nullptr;
    }
}

bool IsPrintableASCII(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// Control characters XML 1.0 allows besides printable text.
bool IsAllowedControl(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// Length of a well-formed UTF-8 sequence at text[0..length) whose code point
// is an XML 1.0 character, 0 when there is none.
unsigned Utf8SequenceLength(const unsigned char* text, size_t length) {
    const unsigned char lead = text[0];
    unsigned count = 0;
    uint32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (length < count) return 0;
    for (unsigned i = 1; i < count; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        point = (point << 6) | (text[i] & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[count] || point > 0x10FFFF) return 0;
    if ((point >= 0xD800 && point <= 0xDFFF) || point == 0xFFFE || point == 0xFFFF) return 0;
    return count;
}

unsigned WriteCData(char* out, unsigned outSize, const unsigned char* text, size_t length) {
    TextWriter w(out, outSize);
    w.Append(kCDataOpen);
    for (size_t i = 0; i < length && w.ok();) {
        const unsigned char c = text[i];
        if (c == ']' && i + 2 < length && text[i + 1] == ']' && text[i + 2] == '>') {
            // "]]>" cannot appear inside a section: end it between "]]" and ">".
            w.Append("]]]]><![CDATA[>");
            i += 3;
        } else if (IsPrintableASCII(c) || IsAllowedControl(c) || c == 0x7F) {
            w.Append(reinterpret_cast<const char*>(text + i), 1);
            ++i;
        } else if (c < 0x20) {
            w.Append("?");
            ++i;
        } else if (const unsigned n = Utf8SequenceLength(text + i, length - i)) {
            w.Append(reinterpret_cast<const char*>(text + i), n);
            i += n;
        } else {
            // Not UTF-8: keep the octet as the Latin-1 character it would be.
            w.Printf("]]>&#%u;<![CDATA[", c);
            ++i;
        }
    }
    w.Append(kCDataClose);
    return w.Result();
}

}  // namespace

unsigned OpeningXMLTag(char* buffer, unsigned size, const char* name) {
    if (buffer == nullptr || name == nullptr) return 0;
    TextWriter w(buffer, size);
    return w.Printf("<%s>", name).Result();
}

unsigned ClosingXMLTag(char* buffer, unsigned size, const char* name) {
    if (buffer == nullptr || name == nullptr) return 0;
    TextWriter w(buffer, size);
    return w.Printf("</%s>", name).Result();
}

unsigned EmptyXMLTag(char* buffer, unsigned size, const char* name, const char* fallbackName) {
    if (buffer == nullptr) return 0;
    const char* chosen = name != nullptr ? name : fallbackName;
    if (chosen == nullptr) return 0;
    TextWriter w(buffer, size);
    return w.Printf("<%s/>", chosen).Result();
}

unsigned EmptyXMLTag(char* buffer, unsigned size, const char* name) {
    if (name == nullptr) return 0;
    return EmptyXMLTag(buffer, size, name, nullptr);
}

unsigned SimpleXMLTag(char* buffer, unsigned size, const char* name, const char* text) {
    if (buffer == nullptr || name == nullptr || text == nullptr || text[0] == '\0') return 0;
    TextWriter w(buffer, size);
    return w.Printf("<%s>", name).Append(text).Printf("</%s>", name).Result();
}

unsigned SimpleXMLTag(char* buffer, unsigned size, const char* name, int number) {
    char scratch[100];
    snprintf(scratch, sizeof scratch, "%d", number);
    return SimpleXMLTag(buffer, size, name, scratch);
}

unsigned CleanUpXMLText(char* out, unsigned outSize, const char* text, unsigned textLength) {
    if (out == nullptr || text == nullptr || outSize == 0 || textLength == 0) return 0;
    const size_t length = strnlen(text, textLength);
    const unsigned char* octets = reinterpret_cast<const unsigned char*>(text);

    // One walk in text order: an entity without room fails the call, a full
    // buffer cuts the text, and the first octet outside printable ASCII
    // reached before either starts the output anew in the CDATA form.
    unsigned used = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!IsPrintableASCII(octets[i])) return WriteCData(out, outSize, octets, length);
        const char* entity = EntityFor(text[i]);
        if (entity != nullptr) {
            const size_t entityLength = strlen(entity);
            const size_t stillToCome = length - i - 1;
            if (outSize - used < entityLength + stillToCome + 1) {
                out[0] = '\0';
                return 0;
            }
            memcpy(out + used, entity, entityLength);
            used += static_cast<unsigned>(entityLength);
        } else {
            if (used + 1 >= outSize) break;  // full: cut here
            out[used++] = text[i];
        }
    }
    out[used] = '\0';
    return used;
}

}  // namespace DVKBACnetAPI
