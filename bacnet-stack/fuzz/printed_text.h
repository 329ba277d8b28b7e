// Shared by every fuzzer: the printing rule of the stack's text functions
// (ToString, ToXML, CleanUpXMLText and the like), checked on a buffer that
// is filled before the call, so that only what the function wrote is read
// back. A count n > 0 is the text's length, with its NUL at n and none
// before; 0 is a failure or an empty text and promises nothing about the
// buffer.
#ifndef DVKBACNET_FUZZ_PRINTED_TEXT_H
#define DVKBACNET_FUZZ_PRINTED_TEXT_H

#include <cstring>
#include <memory>

namespace fuzz {

// Prints with print(buffer, size) into an exact-size heap buffer (a write
// past it shows under ASan); whether the count and the text keep the rule.
template <typename Print>
bool PrintsText(unsigned size, Print print) {
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    memset(text.get(), 0x5A, size ? size : 1);
    const unsigned n = print(text.get(), size);
    if (size == 0) return n == 0;
    if (n >= size) return false;
    return n == 0 || memchr(text.get(), '\0', size) == text.get() + n;
}

}  // namespace fuzz

#endif
