/*
 * clock.cpp - reading and setting the system clock for libkestutil.
 *
 * Setting goes through one seam: on the board it is settimeofday(2) (the
 * process needs the privilege to set the clock). When the environment
 * variable KEST_CLOCK_RECORD names a file, the clock is left alone and the
 * requested time is appended to that file as one ISO-8601 line instead, so
 * that tests and development machines never change their clock.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "kestutil_private.h"

namespace {

struct tm *copy_tm(const struct tm &value) {
    struct tm *out = static_cast<struct tm *>(calloc(1, sizeof *out));
    if (out != nullptr) *out = value;
    return out;
}

// Appends "<iso text>\n" to the record file in one write; 0 or -1.
int record_clock_request(const char *path, time_t seconds) {
    iso_string text = kest_seconds_to_iso_string(seconds);
    if (text == nullptr) return -1;
    size_t length = strlen(text);
    text[length] = '\n';  // the buffer has a spare zero behind the text
    int rc = -1;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, text, length + 1) == static_cast<ssize_t>(length + 1)) rc = 0;
        if (close(fd) != 0) rc = -1;
    }
    free(text);
    return rc;
}

int set_clock_seconds(time_t seconds) {
    const char *record = getenv("KEST_CLOCK_RECORD");
    if (record != nullptr && *record != '\0') return record_clock_request(record, seconds);
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    return settimeofday(&tv, nullptr) == 0 ? 0 : -1;
}

}  // namespace

extern "C" iso_string get_current_timestamp_utc(void) {
    time_t now = time(nullptr);
    struct tm utc;
    if (gmtime_r(&now, &utc) == nullptr) return nullptr;
    return utc_tm_to_iso_string(&utc);
}

extern "C" struct tm *get_system_time_utc(void) {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return nullptr;
    struct tm utc;
    if (gmtime_r(&now.tv_sec, &utc) == nullptr) return nullptr;
    return copy_tm(utc);
}

extern "C" struct tm *get_system_time_local(void) {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return nullptr;
    struct tm local;
    if (localtime_r(&now.tv_sec, &local) == nullptr) return nullptr;
    return copy_tm(local);
}

extern "C" int set_system_time_utc(const struct tm *utc) {
    if (utc == nullptr) return -1;
    int32_t seconds = kest_tm_to_seconds(utc);
    if (seconds == -1) return -1;
    return set_clock_seconds(seconds);
}

extern "C" int set_system_time_local(struct tm *local) {
    if (local == nullptr) return -1;
    time_t t = mktime(local);  // may normalise the caller's record
    if (t == static_cast<time_t>(-1)) return -1;
    return set_clock_seconds(t);
}
