// Bounded string shims (the bounded calls of another platform's runtime
// that the stack's text code is written against) and the debug helpers kept
// for the library's users.  No state; any thread.
#include "codec/kpqutilities.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kpqutilities {

int _snprintf_s(char* buffer, int bufferSize, int count, const char* format, ...) {
    if (buffer == nullptr || format == nullptr || bufferSize <= 0) return -1;
    if (count <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    // The limit counts the terminator, which count does not: count 4 in a 10-octet buffer gives 5,
    // and count 9 gives 10. Adding 1 cannot overflow, because this branch is taken only when count
    // is below bufferSize.
    const int limit = count < bufferSize ? count + 1 : bufferSize;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, static_cast<size_t>(limit), format, args);
    va_end(args);
    // After a formatting error the buffer contents are not dependable, so callers get an empty,
    // terminated text.
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // vsnprintf returns the length the whole text needs, without terminator. With limit 5, "abcd"
    // returns 4 and fits; "abcde" returns 5 and is reported as -1, leaving "abcd".
    if (n >= limit) return -1;
    return n;
}

int memcpy_s(void* destination, size_t destinationSize, const void* source, size_t count) {
    if (destination == nullptr || source == nullptr || count > destinationSize) return -1;
    memcpy(destination, source, count);
    return 1;
}

char* _strlwr(char* text) {
    if (text == nullptr) return nullptr;
    // Without the cast to unsigned char, a negative char would be undefined input for tolower.
    for (char* p = text; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return text;
}

}  // namespace kpqutilities

namespace DVKBACnetAPI {

void DebugHelper(const char* function, const char* file, int line, const char* format, ...) {
    char message[2049];
    message[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
    printf("::%s() in file: %s(%d) - %s\n", function ? function : "", file ? file : "", line,
           message);
    // Opened and closed on each call, so no handle is kept; if the open fails, the line still went
    // to standard output.
    FILE* log = fopen("BACnetAPI_log.txt", "a");
    if (log != nullptr) {
        fprintf(log, "::%s() in file: %s(%d) - %s\n", function ? function : "", file ? file : "",
                line, message);
        fclose(log);
    }
}

void APIDebugMemDump(const void*, unsigned) {}

}  // namespace DVKBACnetAPI
