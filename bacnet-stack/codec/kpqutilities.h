// Bounded string calls of another platform's runtime, and debug helpers.
//
// The stack's code is written against these shims (namespace kpqutilities);
// callers pass count = bufferSize - 1 and treat any result below 1 as
// failure.  DebugHelper and APIDebugMemDump are kept for the library's
// users; nothing in the stack calls them.
#ifndef DVKBACNET_CODEC_KPQUTILITIES_H
#define DVKBACNET_CODEC_KPQUTILITIES_H

#include <cstddef>

namespace kpqutilities {

// -1 for a null buffer or format or bufferSize not positive; an empty text
// and 0 when count is not positive; else the characters written, -1 when the
// text did not fit (the buffer then holds the cut text).
int _snprintf_s(char* buffer, int bufferSize, int count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// -1 for a null pointer or count above destinationSize; else copies, 1.
int memcpy_s(void* destination, size_t destinationSize, const void* source, size_t count);

// Lower-cases text in place (ASCII mapping) and returns it.
char* _strlwr(char* text);

}  // namespace kpqutilities

namespace DVKBACnetAPI {

// Prints "::function() in file: file(line) - message" to standard output and
// appends it (message cut at 2048 characters) to "BACnetAPI_log.txt" in the
// working directory.
void DebugHelper(const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void APIDebugMemDump(const void* pointer, unsigned length);

}  // namespace DVKBACnetAPI

#endif
