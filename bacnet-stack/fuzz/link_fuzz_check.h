// Shared by the APDU and datagram fuzzers: print an object into a buffer of
// a given size and check the printing rules.  Any broken rule traps.
#ifndef DVKBACNET_FUZZ_LINK_FUZZ_CHECK_H
#define DVKBACNET_FUZZ_LINK_FUZZ_CHECK_H

#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/base.h"
#include "printed_text.h"

namespace fuzz {

#define DVKBACNET_LINK_REQUIRE(cond)   \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)

// The XML text keeps the printing rule (printed_text.h).
inline void CheckXML(const DVKBACnetAPI::CBACnetBase& object, unsigned size,
                     const char* elementName) {
    DVKBACNET_LINK_REQUIRE(PrintsText(
        size, [&](char* text, unsigned n) { return object.ToXML(text, n, elementName); }));
}

// An exact-size heap copy, so that any read past the input shows.
inline std::unique_ptr<unsigned char[]> Copy(const uint8_t* data, size_t size) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size ? size : 1]);
    if (size > 0) memcpy(copy.get(), data, size);
    return copy;
}

}  // namespace fuzz

#endif
