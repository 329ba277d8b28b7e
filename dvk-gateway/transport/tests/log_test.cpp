// Tests of the gateway log: the "[<seconds>]" prefix, the threshold, the
// 1024-byte cut, hex dumps and the log files.
#include <gtest/gtest.h>

#include "dvk_transport.h"
#include "gateway_test_support.h"

using dvk_test::StdoutCapture;

namespace {

// Checks the log by capturing standard output around the print calls and comparing the lines,
// which LogLines returns without their time prefix. ThresholdGuard saves both log globals, turns
// the files off and restores both in its destructor, so even a failed ASSERT leaves the next test
// the old settings. Tests therefore create the guard before they change the threshold.
struct ThresholdGuard {
    int saved = g_LogThreshold;
    bool file = g_LogToFile;
    ThresholdGuard() { g_LogToFile = false; }
    ~ThresholdGuard() {
        g_LogThreshold = saved;
        g_LogToFile = file;
    }
};

// "[<seconds>]" with a time within the test's run.
void ExpectTimePrefix(const std::string &line, time_t before, time_t after, size_t *end) {
    ASSERT_EQ('[', line[0]);
    *end = line.find(']');
    // Without a bracket the substr below would have no valid end, so the check stops here.
    ASSERT_NE(std::string::npos, *end);
    // For "[1700000000]" the bracket is at index 11, so 10 characters are taken from index 1.
    long seconds = std::stol(line.substr(1, *end - 1));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

}  // namespace

TEST(Log, LevelsAgainstTheThreshold) {
    ThresholdGuard guard;
    g_LogThreshold = Verbose;
    StdoutCapture capture;
    // The times before and after bracket the prefix, so a clock tick during the test does no harm.
    time_t before = time(nullptr);
    PrintMessage(Debug, "debug %d", 1);
    PrintMessage(Verbose, "verbose %d", 2);
    PrintError("error %s", "three");
    // A null format prints nothing; with the Debug line above the threshold, two of the four calls
    // remain.
    PrintMessage(Info, nullptr);
    time_t after = time(nullptr);
    std::string out = capture.finish();
    auto lines = dvk_test::LogLines(out);
    ASSERT_EQ(2u, lines.size()) << out;
    EXPECT_EQ("verbose 2", lines[0]);
    EXPECT_EQ("error three", lines[1]);
    size_t end = 0;
    ExpectTimePrefix(out, before, after, &end);
}

// With a 12-character prefix, 1012 bytes of the buffer are left: 1011 of text and the terminator.
// 12 + 1011 makes 1023, and the line end is added after the cut.
TEST(Log, LongLineIsCutAt1024Bytes) {
    ThresholdGuard guard;
    g_LogThreshold = Verbose;
    std::string text(3000, 'x');
    StdoutCapture capture;
    PrintMessage(Info, "%s", text.c_str());
    std::string out = capture.finish();
    EXPECT_EQ(1024u, out.size());  // 1023 bytes of line and its line end
    EXPECT_EQ('\n', out.back());
}

TEST(Log, HexDumpLine) {
    ThresholdGuard guard;
    g_LogThreshold = Verbose;
    const uint8_t bytes[] = {0x01, 0xFF};
    StdoutCapture capture;
    PrintHexDump("CUDP::SendMessage: bytes sent: ", Verbose, bytes, 2);
    PrintHexDump("not printed: ", Debug, bytes, 2);
    PrintHexDump("empty: ", Verbose, bytes, 0);
    std::string out = capture.finish();
    auto lines = dvk_test::LogLines(out);
    ASSERT_EQ(1u, lines.size()) << out;
    EXPECT_EQ("CUDP::SendMessage: bytes sent: length=[2], 01 FF ", lines[0]);
}

// The dump grows in a std::string, not in the fixed line buffer: 17 characters of heading and 3
// for each of 600 bytes make 1817.
TEST(Log, HexDumpHasNoLengthLimit) {
    ThresholdGuard guard;
    g_LogThreshold = Verbose;
    std::vector<uint8_t> bytes(600, 0xAB);
    StdoutCapture capture;
    PrintHexDump("p: ", Verbose, bytes.data(), bytes.size());
    auto lines = dvk_test::LogLines(capture.finish());
    EXPECT_EQ(std::string("p: length=[600], ").size() + 3 * 600, lines[0].size());
}

TEST(Log, FilesWhenSwitchedOn) {
    ThresholdGuard guard;
    g_LogThreshold = Verbose;
    dvk_test::TempDir dir;
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    // The log opens its files by relative name, so the working directory decides where they land.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    g_LogToFile = true;
    {
        StdoutCapture capture;
        PrintMessage(Info, "info line");
        PrintError("error line");
    }
    // Switched off before going back, so that no later line creates files in the original
    // directory.
    g_LogToFile = false;
    ASSERT_EQ(0, chdir(saved));
    auto log = dvk_test::LogLines(dvk_test::read_file(dir.path() + "/log.txt"));
    auto errors = dvk_test::LogLines(dvk_test::read_file(dir.path() + "/error.txt"));
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("info line", log[0]);
    EXPECT_EQ("error line", log[1]);
    // Only levels below 2 are copied to error.txt, so the Info line is missing there.
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("error line", errors[0]);
}
