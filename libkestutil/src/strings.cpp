/*
 * strings.cpp - string and process helpers of libkestutil: POSIX extended
 * regular-expression test, formatting into a fresh buffer, joining lists of
 * texts or fixed-length byte strings, case-insensitive list membership, a
 * NULL-safe comparison, copies before or after a separator, the kernel thread
 * id and the process's out-of-memory score. Texts handed out are malloc'd and
 * freed by the caller; every function may be called from any thread.
 */
#include <errno.h>
#include <fcntl.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kestutil_private.h"

namespace {

// Error text of the regular-expression library, cut to this many bytes
// including the terminating zero.
constexpr size_t kRegexErrorLength = 80;

const char kOomScorePath[] = "/proc/self/oom_score_adj";
const char kOomScoreValue[] = "1000";

// Changes ASCII A to Z and nothing else, whatever the locale; bytes above 0x7f come back as they
// are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The loop ends at the first zero byte of either text, so the last comparison is true only when
// both ended together: "ab" against "ABC" compares '\0' with 'C' and gives false.
bool ascii_equal_ignore_case(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    }
    return *a == *b;
}

// The caller must guarantee that length bytes are readable at begin. A length of 0 still allocates
// and gives an empty text, so nullptr means that malloc failed.
char *copy_range(const char *begin, size_t length) {
    char *out = static_cast<char *>(malloc(length + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, begin, length);
    out[length] = '\0';
    return out;
}

// Joins the items: each item_length bytes when fixed, else each up to its zero.
char *join(const char **array, bool fixed, size_t item_length, const char *separator,
           const char *prefix, const char *suffix) {
    if (separator == nullptr) separator = "";
    if (prefix == nullptr) prefix = "";
    if (suffix == nullptr) suffix = "";
    const size_t sep_len = strlen(separator), prefix_len = strlen(prefix),
                 suffix_len = strlen(suffix);

    // The extra 1 is the terminating zero. Items "a" and "bc" with separator ", ", prefix "[" and
    // suffix "]" need 1 + 1 + 1, then 1, then 2 + 2, which is 8 bytes for "[a, bc]".
    size_t total = prefix_len + suffix_len + 1;
    size_t count = 0;
    // A null pointer ends the list in both modes. A null array counts as no items, and the result
    // is then the prefix followed directly by the suffix.
    for (; array != nullptr && array[count] != nullptr; ++count) {
        total += (fixed ? item_length : strlen(array[count])) + (count > 0 ? sep_len : 0);
    }
    char *out = static_cast<char *>(calloc(total, 1));
    if (out == nullptr) return nullptr;

    char *p = out;
    memcpy(p, prefix, prefix_len);
    p += prefix_len;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            memcpy(p, separator, sep_len);
            p += sep_len;
        }
        // This length rule must stay the same as in the sizing loop above, or the copies would run
        // past the buffer. Fixed-length items may contain zero bytes, so strlen on the result can
        // come out shorter than the joined data.
        size_t n = fixed ? item_length : strlen(array[i]);
        memcpy(p, array[i], n);
        p += n;
    }
    memcpy(p, suffix, suffix_len);
    p += suffix_len;
    *p = '\0';
    return out;
}

}  // namespace

// The pattern may match anywhere in the text unless it anchors itself with ^ or $. A null argument
// or a pattern that does not compile gives 0, the same answer as no match.
extern "C" int regex_matches(const char *text, const char *pattern) {
    if (text == nullptr || pattern == nullptr) return 0;
    regex_t regex;
    int rc = regcomp(&regex, pattern, REG_EXTENDED | REG_NOSUB);
    if (rc != 0) {
        char error[kRegexErrorLength];
        regerror(rc, &regex, error, sizeof error);
        log_message(3, "%s: Could not compile regex from pattern '%s': %s", "regex_matches",
                    pattern, error);
        // There is no regfree on this path, because a failed regcomp leaves no compiled expression
        // to release.
        return 0;
    }
    int matched = regexec(&regex, text, 0, nullptr, 0) == 0;
    regfree(&regex);
    return matched;
}

extern "C" char *sprintf_alloc(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it runs on a copy and leaves args fresh for
    // the pass that writes.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    char *out = nullptr;
    // A negative length means vsnprintf could not format the arguments; the caller then gets
    // nullptr, as it does when malloc fails.
    if (length >= 0) {
        out = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (out != nullptr) vsnprintf(out, static_cast<size_t>(length) + 1, format, args);
    }
    va_end(args);
    return out;
}

extern "C" char *str_array_join(const char **array, const char *separator, const char *prefix,
                                const char *suffix) {
    return join(array, false, 0, separator, prefix, suffix);
}

extern "C" char *byte_str_array_join(const char **array, size_t item_length, const char *separator,
                                     const char *prefix, const char *suffix) {
    return join(array, true, item_length, separator, prefix, suffix);
}

extern "C" int string_list_contains(const char **list, const char *text) {
    if (list == nullptr || text == nullptr) return 0;
    for (; *list != nullptr; ++list) {
        if (ascii_equal_ignore_case(*list, text)) return 1;
    }
    return 0;
}

// Null sorts before every text, even the empty one, and two nulls are equal.
extern "C" int strcmp_null(const char *a, const char *b) {
    if (a == nullptr && b == nullptr) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    return strcmp(a, b);
}

extern "C" char *get_before_char(const char *text, char c) {
    if (text == nullptr) return nullptr;
    const char *found = strchr(text, c);
    // strchr finds the terminating zero when c is '\0', so that case needs its own test to count
    // as not found.
    if (found == nullptr || c == '\0') return nullptr;
    return copy_range(text, static_cast<size_t>(found - text));
}

// Splits at the first occurrence: "a=b=c" with '=' gives "b=c". A separator at the very end gives
// an empty text, not nullptr.
extern "C" char *get_after_char(const char *text, char c) {
    if (text == nullptr) return nullptr;
    const char *found = strchr(text, c);
    if (found == nullptr || c == '\0') return nullptr;
    return copy_range(found + 1, strlen(found + 1));
}

// An empty pattern matches at the start, so the whole text is copied.
extern "C" char *get_after_str(const char *text, const char *pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    const char *found = strstr(text, pattern);
    if (found == nullptr) return nullptr;
    const char *after = found + strlen(pattern);
    return copy_range(after, strlen(after));
}

extern "C" int32_t get_thread_id(void) { return static_cast<int32_t>(syscall(SYS_gettid)); }

extern "C" void adjust_oom_score_adj(void) {
    // The path can be pointed elsewhere for tests of the failure paths.
    const char *path = getenv("KEST_OOM_SCORE_ADJ_PATH");
    if (path == nullptr || *path == '\0') path = kOomScorePath;
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        log_message(6, "%s: Could not open /proc/self/oom_score_adj. Score not adjusted.",
                    "adjust_oom_score_adj");
        return;
    }
    // sizeof counts the terminating zero, which must not be written; 4 bytes go out.
    const size_t length = sizeof kOomScoreValue - 1;
    ssize_t n = write(fd, kOomScoreValue, length);
    if (n != static_cast<ssize_t>(length)) {
        // A short write does not set errno, so EIO stands in for it in the message.
        int error = n < 0 ? errno : EIO;
        log_message(6, "%s: Could not adjust value for oom_score_adj: %s", "adjust_oom_score_adj",
                    strerror(error));
    }
    close(fd);
}
