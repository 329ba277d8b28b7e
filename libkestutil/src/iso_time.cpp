/*
 * iso_time.cpp - ISO-8601 UTC texts ("YYYY-MM-DDTHH:MM:SSZ") of libkestutil:
 * making them from broken-down times, parsing them, checking them, shifting
 * them by seconds, and the library's own 32-bit seconds arithmetic, which
 * counts years before 1971 as adding nothing and wraps to negative values
 * from 2038-01-19T03:14:08Z on (the controller families and the local store
 * depend on these exact seconds). The platform's thread-safe conversions are
 * used for local time; nothing here logs.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestutil_private.h"

namespace {

constexpr size_t kIsoBufferSize = 22;  // 20 characters, zero, one spare zero
constexpr size_t kIsoLength = 20;
constexpr int64_t kSecondsPerDay = 86400;

const int kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_leap_year(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Leap years in [1, year], for any year >= 0.
int64_t leap_years_through(int64_t year) { return year / 4 - year / 100 + year / 400; }

// Reads `count` decimal digits at text; -1 when any of them is not a digit.
int read_digits(const char *text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

struct tm *copy_tm(const struct tm &value) {
    struct tm *out = static_cast<struct tm *>(calloc(1, sizeof *out));
    if (out != nullptr) *out = value;
    return out;
}

}  // namespace

extern "C" int32_t kest_tm_to_seconds(const struct tm *utc) {
    if (utc == nullptr) return -1;
    const int64_t year = static_cast<int64_t>(utc->tm_year) + 1900;
    int64_t days = 0;
    if (year >= 1971) {
        days = 365 * (year - 1970) + leap_years_through(year - 1) - leap_years_through(1969);
    }
    for (int month = 0; month < utc->tm_mon && month < 12; ++month) {
        days += kDaysPerMonth[month] + (month == 1 && is_leap_year(year) ? 1 : 0);
    }
    int64_t seconds = (days + utc->tm_mday - 1) * kSecondsPerDay + int64_t{utc->tm_hour} * 3600 +
                      int64_t{utc->tm_min} * 60 + utc->tm_sec;
    // The result is a signed 32-bit count that wraps (two's complement).
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
}

extern "C" int kest_parse_iso(const char *text, struct tm *out) {
    if (text == nullptr) return -1;
    memset(out, 0, sizeof *out);
    if (strptime(text, "%Y-%m-%dT%TZ", out) == nullptr) return -1;
    out->tm_isdst = 0;
    return 0;
}

extern "C" iso_string kest_seconds_to_iso_string(time_t seconds) {
    struct tm utc;
    if (gmtime_r(&seconds, &utc) == nullptr) return nullptr;
    return utc_tm_to_iso_string(&utc);
}

extern "C" iso_string utc_tm_to_iso_string(const struct tm *utc) {
    if (utc == nullptr) return nullptr;
    char *out = static_cast<char *>(calloc(kIsoBufferSize, 1));
    if (out == nullptr) return nullptr;
    // Fields out of their usual range make a longer text; it is cut to the buffer.
    char text[96];
    snprintf(text, sizeof text, "%04ld-%02d-%02dT%02d:%02d:%02dZ", long{utc->tm_year} + 1900,
             utc->tm_mon + 1, utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec);
    memcpy(out, text, strnlen(text, kIsoBufferSize - 1));
    return out;
}

extern "C" iso_string local_components_to_iso_string(int year, int month, int day, int hours,
                                                     int minutes, int seconds) {
    struct tm local;
    memset(&local, 0, sizeof local);
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hours;
    local.tm_min = minutes;
    local.tm_sec = seconds;
    local.tm_isdst = -1;  // daylight saving is for the platform to decide
    time_t t = mktime(&local);
    if (t == static_cast<time_t>(-1)) return nullptr;
    struct tm utc;
    if (gmtime_r(&t, &utc) == nullptr) return nullptr;
    return utc_tm_to_iso_string(&utc);
}

extern "C" struct tm *iso_string_to_utc_tm(const char *text) {
    struct tm utc;
    if (kest_parse_iso(text, &utc) != 0) return nullptr;
    return copy_tm(utc);
}

extern "C" struct tm *iso_string_to_local_tm(const char *text) {
    struct tm utc;
    if (kest_parse_iso(text, &utc) != 0) return nullptr;
    time_t t = kest_tm_to_seconds(&utc);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return nullptr;
    local.tm_isdst = -1;
    mktime(&local);
    return copy_tm(local);
}

extern "C" int32_t iso_string_to_time_t(const char *text) {
    struct tm utc;
    if (kest_parse_iso(text, &utc) != 0) return -1;
    return kest_tm_to_seconds(&utc);
}

extern "C" iso_string iso_date_add_seconds(const char *text, double seconds) {
    struct tm utc;
    if (kest_parse_iso(text, &utc) != 0) return nullptr;
    double sum = round(static_cast<double>(kest_tm_to_seconds(&utc)) + seconds);
    // Outside the signed 32-bit range (or NaN) there is no such time.
    if (!(sum >= static_cast<double>(INT32_MIN) && sum <= static_cast<double>(INT32_MAX))) {
        return nullptr;
    }
    return kest_seconds_to_iso_string(static_cast<int32_t>(sum));
}

extern "C" int32_t abs_time_diff_seconds(const struct tm *a, const struct tm *b) {
    if (a == nullptr || b == nullptr) return -1;
    int32_t sa = kest_tm_to_seconds(a), sb = kest_tm_to_seconds(b);
    if (sa == -1 || sb == -1) return -1;
    int64_t diff = llabs(int64_t{sa} - int64_t{sb});
    return diff > INT32_MAX ? -1 : static_cast<int32_t>(diff);
}

extern "C" int iso_string_is_valid(const char *text) {
    if (text == nullptr || strnlen(text, kIsoLength + 1) != kIsoLength) return 0;
    // Fixed layout: every numeric field is digits only.
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text[19] != 'Z') {
        return 0;
    }
    const int year = read_digits(text, 4), month = read_digits(text + 5, 2),
              day = read_digits(text + 8, 2), hours = read_digits(text + 11, 2),
              minutes = read_digits(text + 14, 2), seconds = read_digits(text + 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1) return 0;
    int days_in_month = kDaysPerMonth[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
    if (day > days_in_month) return 0;
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) {
        return 0;
    }
    return 1;
}
