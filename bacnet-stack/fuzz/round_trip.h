// Shared by the services, constructed and APDU fuzzers: what a decode →
// encode → decode round trip keeps.  Decoding an object's own encoding must
// give back its fields (compared as XML text), except where the encoders
// do not send what was decoded:
//  - a member missing from the input is sent with the value Reset gives it
//    (only Unsigned and Time refuse to encode an invalid value), so it reads
//    back present: SameFields() lets an empty element of the first decoding
//    stand for any element of the same name in the second;
//  - the fields Unsent() sets to what a re-decoding reads.
#ifndef DVKBACNET_FUZZ_ROUND_TRIP_H
#define DVKBACNET_FUZZ_ROUND_TRIP_H

#include <string>
#include <vector>

#include "codec/base.h"
#include "services/services.h"

namespace fuzz {

// WriteProperty sends no array index, and no priority when it is 17 ("no
// priority"); a request without priority reads back as 16, the value after
// Reset.
inline void Unsent(DVKBACnetAPI::BACnetDataTypesBase& object) {
    using namespace DVKBACnetAPI;
    if (auto* wp = dynamic_cast<BACnetWritePropertyRequest*>(&object)) {
        wp->propertyArrayIndex.Reset();
        if (wp->priority.isValid() && wp->priority.value == kWritePriorityNone)
            wp->priority.Set(kWritePriorityDefault);
    }
}

// The fields of an object as its XML text, in a buffer no decoded input
// outgrows; empty when the object prints nothing.
inline std::string Fields(const DVKBACnetAPI::CBACnetBase& object) {
    static std::vector<char> text(1u << 20);
    const unsigned n = object.ToXML(text.data(), static_cast<unsigned>(text.size()), nullptr);
    return std::string(text.data(), n < text.size() ? n : 0);
}

namespace detail {

// One tag of an XML text: "<name ...>", "</name>", or the empty element
// "<name .../>".
struct Tag {
    std::string name;
    bool closing = false, empty = false;
    size_t end = 0;  // the index after '>'
};

inline bool TagAt(const std::string& text, size_t i, Tag* tag) {
    if (i >= text.size() || text[i] != '<') return false;
    const size_t close = text.find('>', i);
    if (close == std::string::npos) return false;
    tag->closing = text.compare(i, 2, "</") == 0;
    const size_t start = i + (tag->closing ? 2 : 1);
    tag->name = text.substr(start, text.find_first_of(" />", start) - start);
    tag->empty = !tag->closing && text[close - 1] == '/';
    tag->end = close + 1;
    return true;
}

// The index after the element of that name starting at i (elements of the
// same name nested in it included); npos when none starts there.
inline size_t ElementEnd(const std::string& text, size_t i, const std::string& name) {
    Tag tag;
    if (!TagAt(text, i, &tag) || tag.closing || tag.name != name) return std::string::npos;
    int depth = 0;
    for (;;) {
        if (tag.name == name && !tag.empty) depth += tag.closing ? -1 : 1;
        if (depth == 0) return tag.end;
        if (!TagAt(text, text.find('<', tag.end), &tag)) return std::string::npos;
    }
}

}  // namespace detail

// Whether a re-decoding printed again holds the fields of the decoding
// printed first.  An empty element "<name/>" (a member that was invalid)
// in first matches any element of that name in again.
inline bool SameFields(const std::string& first, const std::string& again) {
    size_t i = 0, j = 0;
    while (i < first.size() && j < again.size()) {
        detail::Tag tag;
        if (detail::TagAt(first, i, &tag) && tag.empty && tag.end == i + tag.name.size() + 3) {
            const size_t end = detail::ElementEnd(again, j, tag.name);
            if (end != std::string::npos) {
                i = tag.end;
                j = end;
                continue;
            }
        }
        if (first[i++] != again[j++]) return false;
    }
    return i == first.size() && j == again.size();
}

}  // namespace fuzz

#endif
