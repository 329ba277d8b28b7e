// Tests of iso_time.cpp: ISO-8601 text, parsing, the 32-bit seconds
// arithmetic with its pre-1970 and 2038 behaviour, validity, shifting by
// seconds, differences and the local-time conversions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kestutil_private.h"
#include "test_support.h"

using kest_test::CText;
using kest_test::CTm;
using kest_test::make_tm;

namespace {

// Keeps TZ as it was around a test that changes the zone.
class TimeZoneTest : public ::testing::Test {
  protected:
    // A POSIX rule that needs no zone database: UTC+1 in winter and UTC+2 in summer, from the last
    // Sunday of March at 02:00 to the last Sunday of October at 03:00 local time.
    kest_test::ScopedTimeZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};
TEST(UtcTmToIsoString, FormatsTwentyCharacters) {
    struct tm t = make_tm(2024, 3, 5, 7, 8, 9);
    CText text(utc_tm_to_iso_string(&t));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "2024-03-05T07:08:09Z");
    EXPECT_EQ(strlen(text.get()), 20u);
    // Index 20 holds the terminating zero, so index 21 is the last byte of the buffer. This read
    // is valid only as long as the function allocates 22 bytes.
    EXPECT_EQ(text.get()[21], '\0') << "22-byte zero-filled buffer";
    EXPECT_EQ(utc_tm_to_iso_string(nullptr), nullptr);
}

TEST(IsoStringToTimeT, Table) {
    struct Case {
        const char *text;
        int32_t expected;
    };
    // Early years lose their distance from 1970 and keep only the position within the year:
    // 1900-03-01 is 31 + 28 = 59 days, and 59 * 86400 = 5097600. For 2000-03-01 it is 30 * 365
    // days, 7 leap days from 1972 to 1996 and 60 days of 2000, together 11017 days or 951868800
    // seconds.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2000-03-01T00:00:00Z", 951868800},  // February 2000 has 29 days
        {"2024-03-05T07:08:09Z", 1709622489},
        {"1900-03-01T00:00:00Z", 5097600},     // 1900 is not a leap year
        {"1969-12-31T23:59:59Z", 31535999},    // years before 1971 add nothing
        {"1950-06-01T00:00:00Z", 13046400},    // counted within "1970"
        {"2038-01-19T03:14:07Z", 2147483647},  // last positive second
        {"2038-01-19T03:14:08Z", INT32_MIN},   // and the wrap
        {"2038-01-19T03:14:09Z", INT32_MIN + 1},
        {"2024-03-05T07:08:09Zjunk", 1709622489},  // text after the Z is ignored
        {"not a time", -1},
        {"2024-03-05 07:08:09Z", -1},
        {"", -1},
        {nullptr, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(iso_string_to_time_t(c.text), c.expected) << kest_test::str_or_null(c.text);
    }
}

TEST(IsoStringIsValid, Table) {
    struct Case {
        const char *text;
        int valid;
    };
    // Stricter than the conversion above, which accepts text after the Z: here the length must be
    // exactly 20. The rows with a sign or a leading blank matter because the usual number parsers
    // would accept such fields. Second 60 is refused, so a leap second does not count as valid.
    const Case cases[] = {
        {"2024-02-29T12:00:00Z", 1},
        {"2000-02-29T12:00:00Z", 1},  // divisible by 400: a leap year
        {"1900-02-29T12:00:00Z", 0},
        {"2023-02-29T12:00:00Z", 0},
        {"2023-02-28T23:59:59Z", 1},
        {"2024-04-31T00:00:00Z", 0},
        {"2024-04-30T00:00:00Z", 1},
        {"2024-12-31T00:00:00Z", 1},
        {"2024-01-32T00:00:00Z", 0},
        {"2024-00-10T00:00:00Z", 0},
        {"2024-13-10T00:00:00Z", 0},
        {"2024-01-00T00:00:00Z", 0},
        {"2024-01-01T24:00:00Z", 0},
        {"2024-01-01T00:60:00Z", 0},
        {"2024-01-01T00:00:60Z", 0},
        {"0000-01-01T00:00:00Z", 1},
        {"2024-01-01T00:00:00", 0},    // 19 characters
        {"2024-01-01T00:00:00Zx", 0},  // one character after the Z
        {"2024-01-01T00:00:00X", 0},
        {"2024-+1-01T00:00:00Z", 0},  // sign in a numeric field
        {"2024-01--1T00:00:00Z", 0},
        {"2024-01-01T-1:00:00Z", 0},
        {" 024-01-01T00:00:00Z", 0},
        {"2024/01/01T00:00:00Z", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(iso_string_is_valid(c.text), c.valid) << kest_test::str_or_null(c.text);
    }
}

TEST(IsoStringToUtcTm, ParsesFieldsWithoutCalendarCheck) {
    CTm t(iso_string_to_utc_tm("2024-03-05T07:08:09Z"));
    ASSERT_NE(t, nullptr);
    // struct tm counts years from 1900 and months from 0, so 2024 reads as 124 and March as 2.
    EXPECT_EQ(t->tm_year, 124);
    EXPECT_EQ(t->tm_mon, 2);
    EXPECT_EQ(t->tm_mday, 5);
    EXPECT_EQ(t->tm_hour, 7);
    EXPECT_EQ(t->tm_min, 8);
    EXPECT_EQ(t->tm_sec, 9);
    // The text is UTC, so the daylight-saving flag must be 0, not -1 for undetermined.
    EXPECT_EQ(t->tm_isdst, 0);
    EXPECT_EQ(iso_string_to_utc_tm(nullptr), nullptr);
    EXPECT_EQ(iso_string_to_utc_tm("garbage"), nullptr);
    // Round trip back to text.
    CText text(utc_tm_to_iso_string(t.get()));
    EXPECT_STREQ(text.get(), "2024-03-05T07:08:09Z");
}

TEST(IsoDateAddSeconds, RoundsToNearestSecond) {
    struct Case {
        const char *text;
        double seconds;
        const char *expected;  // nullptr: no result
    };
    // The shift is rounded before it is added: 1.4 becomes 1 second and 1.5 becomes 2. Both the
    // shift and the sum have to fit a signed 32-bit count. -2147483648 is the lowest value that
    // does and leads to 1901-12-13T20:45:52Z; one second less gives no result, and neither do
    // 1e300 or NaN.
    const Case cases[] = {
        {"2024-12-31T23:59:59Z", 1.4, "2025-01-01T00:00:00Z"},
        {"2024-12-31T23:59:59Z", 1.5, "2025-01-01T00:00:01Z"},
        {"2024-12-31T23:59:59Z", -180, "2024-12-31T23:56:59Z"},
        {"2024-12-31T23:59:59Z", 0, "2024-12-31T23:59:59Z"},
        {"2024-02-28T12:00:00Z", 86400, "2024-02-29T12:00:00Z"},
        {"2038-01-19T03:14:06Z", 1, "2038-01-19T03:14:07Z"},
        {"2038-01-19T03:14:07Z", 1, nullptr},  // beyond the signed 32-bit range
        {"1970-01-01T00:00:00Z", -2147483648.0, "1901-12-13T20:45:52Z"},
        {"1970-01-01T00:00:00Z", -2147483649.0, nullptr},
        {"1970-01-01T00:00:00Z", 1e300, nullptr},
        {"1970-01-01T00:00:00Z", __builtin_nan(""), nullptr},
        {"garbage", 1, nullptr},
        {nullptr, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << kest_test::str_or_null(c.text) << " + " << c.seconds);
        CText text(iso_date_add_seconds(c.text, c.seconds));
        if (c.expected == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text.get(), c.expected);
        }
    }
}

TEST(AbsTimeDiffSeconds, SymmetricAndFailsOnNull) {
    struct tm a = make_tm(2024, 3, 5, 7, 8, 9);
    struct tm b = make_tm(2024, 3, 4, 7, 0, 0);
    // One day from the dates, plus 8 minutes and 9 seconds from 07:00:00 to 07:08:09.
    const int32_t expected = 86400 + 8 * 60 + 9;
    EXPECT_EQ(abs_time_diff_seconds(&a, &b), expected);
    EXPECT_EQ(abs_time_diff_seconds(&b, &a), expected);
    EXPECT_EQ(abs_time_diff_seconds(&a, &a), 0);
    EXPECT_EQ(abs_time_diff_seconds(nullptr, &a), -1);
    EXPECT_EQ(abs_time_diff_seconds(&a, nullptr), -1);
    // A record whose seconds are -1 (a negative field) counts as a failure.
    struct tm minus_one = make_tm(1970, 1, 1, 0, 0, -1);
    EXPECT_EQ(abs_time_diff_seconds(&minus_one, &a), -1);
    // Distances that do not fit the 32-bit result fail instead of wrapping.
    struct tm early = make_tm(1901, 12, 14, 0, 0, 0);  // counted within 1970
    struct tm late = make_tm(2038, 1, 19, 3, 14, 7);
    // early counts as 347 days into 1970, 29980800 seconds, and late is 2147483647, so the
    // distance of 2117502847 still fits. With its true place in 1901 it would be about twice the
    // 32-bit limit.
    EXPECT_GT(abs_time_diff_seconds(&early, &late), 0);
    struct tm wrapped = make_tm(2038, 1, 19, 3, 14, 8);
    // The two times are one second apart on the calendar, but the second one wraps to -2147483648.
    // The distance between the counts is then 4294967295, which does not fit and gives -1.
    EXPECT_EQ(abs_time_diff_seconds(&late, &wrapped), -1);
}

// The function takes no daylight-saving flag, so the offset has to come from the zone's rules for
// the given date. Year and month are passed as people write them, not with the offsets of struct
// tm.
TEST_F(TimeZoneTest, LocalComponentsToUtcFollowDaylightSaving) {
    struct Case {
        int year, month, day, hours, minutes, seconds;
        const char *expected;
    };
    // Winter rows lose one hour and summer rows two. The third row shows the borrow running
    // through day, month and year. In the last one clocks jump from 02:00 to 03:00, so 03:00 local
    // is 01:00 UTC, the very moment of the change.
    const Case cases[] = {
        {2024, 1, 15, 12, 0, 0, "2024-01-15T11:00:00Z"},   // CET
        {2024, 7, 1, 12, 30, 15, "2024-07-01T10:30:15Z"},  // CEST
        {2024, 1, 1, 0, 30, 0, "2023-12-31T23:30:00Z"},
        {2024, 3, 31, 3, 0, 0, "2024-03-31T01:00:00Z"},  // first hour of summer time
    };
    for (const Case &c : cases) {
        CText text(
            local_components_to_iso_string(c.year, c.month, c.day, c.hours, c.minutes, c.seconds));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), c.expected);
    }
}

TEST_F(TimeZoneTest, IsoToLocalTm) {
    struct Case {
        const char *text;
        // Month and year are not listed here; the way back to text covers them in the rows that
        // round trip.
        int day, hours, minutes, seconds;
        int isdst;         // -1: not checked
        bool round_trips;  // false where the local wall-clock hour occurs twice
    };
    // The last two rows are one second apart in UTC, yet the local clock goes from 02:59:59 back
    // to 02:00:00, because the offset falls from two hours to one between them.
    const Case cases[] = {
        {"2024-01-15T11:00:00Z", 15, 12, 0, 0, 0, true},
        {"2024-07-01T10:30:15Z", 1, 12, 30, 15, 1, true},
        {"2023-12-31T23:30:00Z", 1, 0, 30, 0, 0, true},
        // The hour 02:00-02:59 occurs twice; the renormalisation with an
        // undetermined daylight-saving flag keeps the wall-clock fields.
        {"2024-10-27T00:59:59Z", 27, 2, 59, 59, -1, false},
        {"2024-10-27T01:00:00Z", 27, 2, 0, 0, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        CTm local(iso_string_to_local_tm(c.text));
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->tm_mday, c.day);
        EXPECT_EQ(local->tm_hour, c.hours);
        EXPECT_EQ(local->tm_min, c.minutes);
        EXPECT_EQ(local->tm_sec, c.seconds);
        // In the repeated hour either flag value would fit the same wall-clock fields, so those
        // rows leave it open.
        if (c.isdst >= 0) {
            EXPECT_EQ(local->tm_isdst, c.isdst);
        }
        // In the repeated hour the local fields name two different UTC times, so the way back need
        // not return the original text.
        if (!c.round_trips) continue;
        // Adding 1900 and 1 undoes the offsets of struct tm, since this function expects the
        // calendar year and a month from 1 to 12.
        CText back(local_components_to_iso_string(local->tm_year + 1900, local->tm_mon + 1,
                                                  local->tm_mday, local->tm_hour, local->tm_min,
                                                  local->tm_sec));
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back.get(), c.text);
    }
    // Text that cannot be parsed gives nullptr just as a null argument does, so callers must test
    // the result before reading its fields.
    EXPECT_EQ(iso_string_to_local_tm("garbage"), nullptr);
    EXPECT_EQ(iso_string_to_local_tm(nullptr), nullptr);
}

}  // namespace
