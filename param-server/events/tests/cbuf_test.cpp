/*
 * cbuf_test.cpp - the snapshot ring buffer: window trimming on a fake
 * clock, the copy's order and ages, the value fields of each push, NULL
 * and empty buffers, and pushes racing copies on the real clock.
 */
#include "cbuf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

std::atomic<double> g_now{1000.0};
double fake_clock() { return g_now.load(); }

class FakeClock : public ::testing::Test {
  protected:
    void SetUp() override {
        g_now = 1000.0;
        cbuf_set_clock(fake_clock);
    }
    void TearDown() override { cbuf_set_clock(nullptr); }
};

size_t count_points(cbuf_point_t **points) {
    size_t n = 0;
    while (points != nullptr && points[n] != nullptr) {
        ++n;
    }
    return n;
}

struct WindowCase {
    uint32_t window_s;
    double step_s;
    int pushes;
    size_t kept;
};

void PrintTo(const WindowCase &c, std::ostream *os) {
    *os << "window " << c.window_s << "s step " << c.step_s << "s pushes " << c.pushes;
}

class WindowTest : public FakeClock, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowTest, KeepsSamplesWithinTheWindow) {
    const WindowCase &c = GetParam();
    struct cbuf *buffer = cbuf_create(c.window_s);
    ASSERT_NE(nullptr, buffer);
    for (int i = 0; i < c.pushes; ++i) {
        ASSERT_EQ(0, cbuf_push_int(buffer, i));
        g_now = g_now + c.step_s;
    }
    cbuf_point_t **points = cbuf_get_points(buffer);
    ASSERT_NE(nullptr, points);
    ASSERT_EQ(c.kept, count_points(points));
    // Newest first: the last pushed value, age 0, then older ones step by step.
    for (size_t i = 0; i < c.kept; ++i) {
        EXPECT_EQ(c.pushes - 1 - static_cast<int>(i), points[i]->int_value) << i;
        EXPECT_DOUBLE_EQ(c.step_s * static_cast<double>(i), points[i]->age) << i;
    }
    cbuf_free_points(points);
    cbuf_free(buffer);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowTest,
    ::testing::Values(WindowCase{180, 1.0, 200, 181},  // 180 s at 1 Hz: 181 samples
                      WindowCase{180, 1.0, 181, 181},  // exactly full, nothing dropped
                      WindowCase{180, 1.0, 50, 50},    // not yet full
                      WindowCase{0, 1.0, 5, 1},        // no window: only the newest
                      WindowCase{0, 0.0, 4, 4},        // same instant: span 0 is not over 0
                      WindowCase{10, 0.5, 40, 21},     // half-second samples
                      WindowCase{10, 3.0, 10, 4}),     // span 9 s kept, 12 s not
    [](const auto &info) { return kest_test::case_name(::testing::PrintToString(info.param)); });

TEST_F(FakeClock, EachPushFillsOnlyItsField) {
    struct cbuf *buffer = cbuf_create(60);
    ASSERT_NE(nullptr, buffer);
    ASSERT_EQ(0, cbuf_push_float(buffer, 65.5f));
    g_now = g_now + 1.0;
    ASSERT_EQ(0, cbuf_push_bool(buffer, true));
    g_now = g_now + 1.0;
    ASSERT_EQ(0, cbuf_push_int(buffer, -7));
    cbuf_point_t **points = cbuf_get_points(buffer);
    ASSERT_EQ(3u, count_points(points));
    EXPECT_EQ(-7, points[0]->int_value);
    EXPECT_FALSE(points[0]->bool_value);
    EXPECT_EQ(0.0f, points[0]->float_value);
    EXPECT_TRUE(points[1]->bool_value);
    EXPECT_EQ(0, points[1]->int_value);
    EXPECT_EQ(65.5f, points[2]->float_value);
    EXPECT_EQ(0, points[2]->int_value);
    EXPECT_DOUBLE_EQ(2.0, points[2]->age);
    cbuf_free_points(points);
    cbuf_free(buffer);
}

TEST(CbufEdges, NullAndEmptyBuffers) {
    EXPECT_EQ(-1, cbuf_push_int(nullptr, 1));
    EXPECT_EQ(-1, cbuf_push_float(nullptr, 1.0f));
    EXPECT_EQ(-1, cbuf_push_bool(nullptr, true));
    EXPECT_EQ(nullptr, cbuf_get_points(nullptr));
    cbuf_free_points(nullptr);
    cbuf_free(nullptr);

    struct cbuf *buffer = cbuf_create(180);
    ASSERT_NE(nullptr, buffer);
    cbuf_point_t **points = cbuf_get_points(buffer);
    ASSERT_NE(nullptr, points);
    EXPECT_EQ(nullptr, points[0]);
    cbuf_free_points(points);
    cbuf_free(buffer);
}

// Pushes race copies on the real monotonic clock: every copy is a consistent
// newest-first list (ages never decrease), and the buffer ends complete.
TEST(CbufThreads, CopiesWhilePushing) {
    struct cbuf *buffer = cbuf_create(3600);
    ASSERT_NE(nullptr, buffer);
    constexpr int kPushes = 2000;
    std::thread pusher([buffer] {
        for (int i = 0; i < kPushes; ++i) {
            cbuf_push_int(buffer, i);
        }
    });
    size_t last = 0;
    bool ordered = true;
    for (int round = 0; round < 200; ++round) {
        cbuf_point_t **points = cbuf_get_points(buffer);
        ASSERT_NE(nullptr, points);
        size_t n = count_points(points);
        EXPECT_GE(n, last);
        last = n;
        for (size_t i = 1; i < n; ++i) {
            ordered = ordered && points[i]->age >= points[i - 1]->age &&
                      points[i]->int_value == points[i - 1]->int_value - 1;
        }
        cbuf_free_points(points);
    }
    pusher.join();
    EXPECT_TRUE(ordered);
    cbuf_point_t **points = cbuf_get_points(buffer);
    EXPECT_EQ(static_cast<size_t>(kPushes), count_points(points));
    cbuf_free_points(points);
    cbuf_free(buffer);
}

}  // namespace
