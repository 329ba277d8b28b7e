// Tests of log.cpp: standard-error lines, the system-log mask, whole lines
// under concurrency, the Android priority table, the off-Android forwarder and
// the check for the system logger's socket.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestutil_private.h"
#include "test_support.h"

using kest_test::LogCapture;
using kest_test::StderrCapture;

namespace {

// These tests send lines through log_message and read them back at both ends: StderrCapture
// returns what reached standard error when finish() is called, and LogCapture holds the system-log
// side as pairs of priority and text. The name and mask set by logger_init outlast a test, so
// TearDown puts back a mask of 7 and a test that narrows it can't silence the next one. Two checks
// stand apart, as plain calls with a table of inputs: the priority conversion and the socket test
// on real paths in a temporary directory.
class LogTest : public ::testing::Test {
  protected:
    void TearDown() override { logger_init("kestutil-test", 7); }
};

TEST_F(LogTest, StderrGetsExactlyTextAndNewline) {
    logger_init("kestutil-test", 7);
    StderrCapture err;
    log_message(5, "value %d of %s", 42, "thing");
    // An empty text still makes a line: it adds a lone newline, which is why the expected text
    // ends in two.
    log_message(3, "%s", "");
    EXPECT_EQ(err.finish(), "value 42 of thing\n\n");
}

TEST_F(LogTest, LongLineIsWrittenWhole) {
    logger_init("kestutil-test", 7);
    LogCapture sink;
    // With the two brackets the line has 5002 characters, so formatting through a smaller fixed
    // buffer would show up as a cut line.
    const std::string text(5000, 'x');
    StderrCapture err;
    log_message(6, "<%s>", text.c_str());
    EXPECT_EQ(err.finish(), "<" + text + ">\n");
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_EQ(sink.lines()[0].second, "<" + text + ">");
}

// The mask of logger_init limits the system log, never standard error.
TEST_F(LogTest, MaskLimitsSystemLogOnly) {
    struct Case {
        int max_priority;
        int priority;
        bool reaches_syslog;
    };
    // The limit is inclusive and lower numbers are more urgent: a maximum of 3 passes 3 and 0 but
    // stops 6, and a maximum of 0 stops even 1.
    const Case cases[] = {
        {3, 6, false}, {3, 3, true}, {3, 0, true}, {7, 6, true}, {7, 7, true}, {0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "max " << c.max_priority << " priority " << c.priority);
        logger_init("kestutil-test", c.max_priority);
        // Both captures are made anew in each round, so the counts below belong to one case alone.
        LogCapture sink;
        StderrCapture err;
        log_message(c.priority, "line at %d", c.priority);
        EXPECT_EQ(err.finish(), "line at " + std::to_string(c.priority) + "\n");
        auto lines = sink.lines();
        if (c.reaches_syslog) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].first, c.priority);
            EXPECT_EQ(lines[0].second, "line at " + std::to_string(c.priority));
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// Lines of concurrent threads arrive whole: never mixed, never split.
TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
    logger_init("kestutil-test", 7);
    LogCapture sink;
    constexpr int kThreads = 8, kLines = 300;
    // Long padding gives a line written in several pieces a real chance of being cut by another
    // thread.
    const std::string padding(700, '.');
    StderrCapture err;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing it; the padding can be a
        // reference because all threads are joined before it goes away.
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i)
                log_message(6, "T%d L%d %s end", t, i, padding.c_str());
        });
    }
    for (auto &thread : threads) thread.join();
    std::istringstream in(err.finish());
    const std::string tail = " " + padding + " end";
    // A thread seen for the first time gets 0 from the map, so its first line must be L0.
    std::map<int, int> next_line;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        int t = -1, i = -1, used = 0;
        // %n stores how many characters were read and doesn't count in the result, hence 2 and not
        // 3. For "T3 L12 ..." used becomes 6, and the comparison below starts there.
        ASSERT_EQ(sscanf(line.c_str(), "T%d L%d%n", &t, &i, &used), 2) << line.substr(0, 80);
        ASSERT_EQ(line.substr(static_cast<size_t>(used)), tail)
            << "broken line: " << line.substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line.substr(0, 80);
        EXPECT_EQ(next_line[t], i) << "lines of one thread out of order";
        next_line[t] = i + 1;
        ++count;
    }
    // The order check can't notice lines missing at the end of a thread's run; the total of 2400
    // does.
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(sink.lines().size(), static_cast<size_t>(kThreads * kLines));
}

TEST(SyslogPriorityToAndroid, Table) {
    // The mapping doesn't follow the order of the input (1 gives 5 but 2 gives 7), and anything
    // outside 0 to 7, negative numbers included, gives 1.
    const std::pair<int, int> table[] = {{0, 7}, {1, 5}, {2, 7}, {3, 6}, {4, 5},   {5, 4},
                                         {6, 4}, {7, 3}, {8, 1}, {9, 1}, {100, 1}, {-1, 1}};
    for (const auto &row : table) {
        EXPECT_EQ(syslog_priority_to_android(row.first), row.second) << "priority " << row.first;
    }
}

// log_to_android takes a va_list, so this wrapper builds one from ordinary arguments.
void forward(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_to_android(priority, format, args);
    va_end(args);
}

TEST_F(LogTest, AndroidForwarderWritesTagAndTextOffAndroid) {
    // Static, so the pointer given to logger_init is still valid when TearDown replaces it after
    // the body has returned.
    static const char tag[] = "kest-tag";
    logger_init(tag, 7);
    LogCapture sink;
    StderrCapture err;
    forward(3, "code %d %s", 7, "lockout");
    EXPECT_EQ(err.finish(), "kest-tag: code 7 lockout\n");
    EXPECT_TRUE(sink.lines().empty()) << "the forwarder does not use the system log";
}

// log_message hands lines to syslog() only while the logger's socket exists;
// the check must tell a listening socket from a file, a directory and nothing.
TEST(SyslogSocketCheck, TellsSocketsFromOtherPaths) {
    char dir[] = "/tmp/kestutil-sock-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string socket_path = std::string(dir) + "/log";
    const std::string file_path = std::string(dir) + "/file";

    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero, which the copy below includes.
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // bind is what creates the socket's entry in the file system.
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    FILE *file = fopen(file_path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);

    const std::pair<const char *, int> cases[] = {{socket_path.c_str(), 1},
                                                  {file_path.c_str(), 0},
                                                  {dir, 0},
                                                  {"/nonexistent/kestutil/log", 0},
                                                  {nullptr, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(kest_is_socket(c.first), c.second) << kest_test::str_or_null(c.first);
    }
    // Closing the socket leaves its path behind, so it's unlinked like the file; rmdir comes last
    // because it needs an empty directory.
    close(fd);
    unlink(socket_path.c_str());
    unlink(file_path.c_str());
    rmdir(dir);
}

}  // namespace
