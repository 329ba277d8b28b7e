// Tests of clock.cpp: reading the system clock, and setting it through the
// KEST_CLOCK_RECORD seam (the machine's clock is never touched).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kestutil_private.h"
#include "test_support.h"

using kest_test::CText;
using kest_test::CTm;
using kest_test::make_tm;
using kest_test::read_file;

namespace {

// Points the clock seam at a fresh record file; TZ is set to a zone with
// daylight saving so that the local variant has something to convert.
class ClockRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char path[] = "/tmp/kestutil-clock-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = path;
        const char *old = getenv("KEST_CLOCK_RECORD");
        saved_record_ = old ? old : "";
        setenv("KEST_CLOCK_RECORD", path_.c_str(), 1);
    }
    void TearDown() override {
        unlink(path_.c_str());
        // Never leave the seam unset: a later test must not reach the real clock.
        setenv("KEST_CLOCK_RECORD", saved_record_.empty() ? "/dev/null" : saved_record_.c_str(), 1);
    }
    kest_test::ScopedTimeZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
    std::string path_, saved_record_;
};

TEST_F(ClockRecordTest, SetUtcAppendsRequestedTime) {
    struct tm first = make_tm(2024, 3, 5, 7, 8, 9);
    struct tm second = make_tm(2025, 1, 1, 0, 0, 0);
    EXPECT_EQ(set_system_time_utc(&first), 0);
    EXPECT_EQ(set_system_time_utc(&second), 0);
    EXPECT_EQ(read_file(path_), "2024-03-05T07:08:09Z\n2025-01-01T00:00:00Z\n");
}

TEST_F(ClockRecordTest, SetLocalConvertsThroughTimeZone) {
    struct tm winter = make_tm(2024, 3, 5, 8, 8, 9);
    winter.tm_isdst = -1;
    struct tm summer = make_tm(2024, 7, 1, 12, 0, 0);
    summer.tm_isdst = -1;
    EXPECT_EQ(set_system_time_local(&winter), 0);
    EXPECT_EQ(set_system_time_local(&summer), 0);
    EXPECT_EQ(read_file(path_), "2024-03-05T07:08:09Z\n2024-07-01T10:00:00Z\n");
}

TEST_F(ClockRecordTest, FailuresGiveMinusOneAndRecordNothing) {
    struct tm minus_one = make_tm(1970, 1, 1, 0, 0, -1);  // the arithmetic gives -1
    EXPECT_EQ(set_system_time_utc(&minus_one), -1);
    EXPECT_EQ(set_system_time_utc(nullptr), -1);
    EXPECT_EQ(set_system_time_local(nullptr), -1);
    EXPECT_EQ(read_file(path_), "");

    setenv("KEST_CLOCK_RECORD", "/nonexistent-dir/clock.log", 1);
    struct tm t = make_tm(2024, 3, 5, 7, 8, 9);
    EXPECT_EQ(set_system_time_utc(&t), -1);
    struct tm local = make_tm(2024, 3, 5, 8, 8, 9);
    local.tm_isdst = -1;
    EXPECT_EQ(set_system_time_local(&local), -1);
}

TEST(SystemClock, ReadsAgreeWithTime) {
    const time_t before = time(nullptr);
    CTm utc(get_system_time_utc());
    CTm local(get_system_time_local());
    CText stamp(get_current_timestamp_utc());
    const time_t after = time(nullptr);
    ASSERT_NE(utc, nullptr);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(iso_string_is_valid(stamp.get()), 1) << stamp.get();

    struct tm copy = *utc;
    const time_t from_utc = timegm(&copy);
    EXPECT_GE(from_utc, before);
    EXPECT_LE(from_utc, after);
    copy = *local;
    const time_t from_local = mktime(&copy);
    EXPECT_GE(from_local, before);
    EXPECT_LE(from_local, after);
    struct tm parsed;
    ASSERT_EQ(kest_parse_iso(stamp.get(), &parsed), 0);
    const time_t from_stamp = timegm(&parsed);
    EXPECT_GE(from_stamp, before);
    EXPECT_LE(from_stamp, after);
}

}  // namespace
