// Tests of strings.cpp: joins, list membership, NULL-safe comparison, the
// separator copies, formatting, regular expressions, thread id and the
// out-of-memory score (written for real only in a forked child).
#include <gtest/gtest.h>
#include <regex.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "kestutil_private.h"
#include "test_support.h"

using kest_test::CText;
using kest_test::LogCapture;
using kest_test::StderrCapture;
using kest_test::str_or_null;

namespace {

// Most tests here walk a table of inputs and expected results. Functions that return new text have
// it put into a CText at once and checked for null before it is compared, because null (no result)
// and an empty text mean different things. Where a failure is reported only by a log line,
// LogCapture and StderrCapture check its text and priority. The out-of-memory tests use a forked
// child or a path redirected through an environment variable, so the runner's own score isn't
// touched.
TEST(StrArrayJoin, Table) {
    const char *none[] = {nullptr};
    const char *one[] = {"a", nullptr};
    const char *three[] = {"x", "", "yz", nullptr};
    struct Case {
        const char **array;
        const char *separator, *prefix, *suffix;
        const char *expected;
    };
    // The separator goes between items even when one is empty, so "x", "", "yz" with "--" gives
    // "x----yz". A null separator, prefix or suffix counts as empty text, and a null array as an
    // empty list.
    const Case cases[] = {
        {none, ",", "[", "]", "[]"},
        {one, ",", "[", "]", "[a]"},
        {three, ",", "[", "]", "[x,,yz]"},
        {three, nullptr, "[", "]", "[xyz]"},
        {three, ", ", nullptr, nullptr, "x, , yz"},
        {three, "--", "<", nullptr, "<x----yz"},
        {none, nullptr, nullptr, nullptr, ""},
        {nullptr, ",", "{", "}", "{}"},
    };
    for (const Case &c : cases) {
        CText joined(str_array_join(c.array, c.separator, c.prefix, c.suffix));
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined.get(), c.expected);
    }
}

TEST(ByteStrArrayJoin, CopiesItemsWholeIncludingZeroBytes) {
    // The items have no terminator and contain zeros, so their length can come only from the 3
    // passed in; the list itself still ends at a null pointer.
    const char item1[] = {'a', '\0', 'b'};
    const char item2[] = {'\0', '\0', 'c'};
    const char *items[] = {item1, item2, nullptr};
    CText joined(byte_str_array_join(items, 3, "|", "<", ">"));
    ASSERT_NE(joined, nullptr);
    const char expected[] = {'<', 'a', '\0', 'b', '|', '\0', '\0', 'c', '>', '\0'};
    // Comparing with an explicit size looks past the zeros and covers the terminator as well, 10
    // bytes in all; a C string comparison would stop after "<a".
    EXPECT_EQ(std::string(joined.get(), sizeof expected), std::string(expected, sizeof expected));

    const char *none[] = {nullptr};
    CText empty(byte_str_array_join(none, 3, "|", "<", ">"));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "<>");
}

TEST(StringListContains, IgnoresAsciiCase) {
    const char *list[] = {"abc", "Tessory 939", nullptr};
    const char *empty[] = {nullptr};
    EXPECT_EQ(string_list_contains(list, "ABC"), 1);
    EXPECT_EQ(string_list_contains(list, "tessory 939"), 1);
    // An item must match as a whole: neither a shorter nor a longer text than "abc" counts.
    EXPECT_EQ(string_list_contains(list, "ab"), 0);
    EXPECT_EQ(string_list_contains(list, "abcd"), 0);
    EXPECT_EQ(string_list_contains(empty, "abc"), 0);
    EXPECT_EQ(string_list_contains(nullptr, "abc"), 0);
    EXPECT_EQ(string_list_contains(list, nullptr), 0);
}

TEST(StrcmpNull, Table) {
    EXPECT_EQ(strcmp_null(nullptr, nullptr), 0);
    // Null sorts before any text, with exactly -1 or 1. For two real texts only the sign is
    // checked, as strcmp promises no more.
    EXPECT_EQ(strcmp_null(nullptr, "a"), -1);
    EXPECT_EQ(strcmp_null("a", nullptr), 1);
    EXPECT_EQ(strcmp_null("a", "a"), 0);
    EXPECT_LT(strcmp_null("a", "b"), 0);
    EXPECT_GT(strcmp_null("b", "a"), 0);
    EXPECT_LT(strcmp_null("", "a"), 0);
}

TEST(SeparatorCopies, Table) {
    struct Case {
        const char *name;
        // Both functions have the same signature, so one table can serve them through this
        // pointer.
        char *(*fn)(const char *, char);
        const char *text;
        char c;
        const char *expected;  // nullptr: no result
    };
    // Both split at the first separator: "a=b=c" gives "a" before and "b=c" after. A separator at
    // the very edge gives an empty text, a missing one gives null.
    const Case cases[] = {
        {"before", get_before_char, "key=value", '=', "key"},
        {"before", get_before_char, "=value", '=', ""},
        {"before", get_before_char, "novalue", '=', nullptr},
        {"before", get_before_char, "a=b=c", '=', "a"},
        {"before", get_before_char, nullptr, '=', nullptr},
        {"after", get_after_char, "key=value", '=', "value"},
        {"after", get_after_char, "key=", '=', ""},
        {"after", get_after_char, "a=b=c", '=', "b=c"},
        {"after", get_after_char, "novalue", '=', nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + str_or_null(c.text));
        CText result(c.fn(c.text, c.c));
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result.get(), c.expected);
        }
    }
}

TEST(GetAfterStr, Table) {
    struct Case {
        const char *text, *pattern, *expected;
    };
    // The first match counts, so "abcabc" after "bc" leaves "abc". An empty pattern matches at the
    // start and returns the whole text, while a match at the end returns an empty one.
    const Case cases[] = {
        {"model: BIC 939 v2", "BIC ", "939 v2"},
        {"abcabc", "bc", "abc"},
        {"abc", "abc", ""},
        {"abc", "", "abc"},
        {"abc", "x", nullptr},
        {"ab", "abc", nullptr},
        {nullptr, "a", nullptr},
        {"abc", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(str_or_null(c.text) + " / " + str_or_null(c.pattern));
        CText result(get_after_str(c.text, c.pattern));
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result.get(), c.expected);
        }
    }
}

TEST(SprintfAlloc, FormatsExactlyIncludingLongTexts) {
    CText short_text(sprintf_alloc("%s-%d-%.2f", "a", -5, 1.5));
    ASSERT_NE(short_text, nullptr);
    EXPECT_STREQ(short_text.get(), "a--5-1.50");

    const std::string chunk(10000, 'q');
    // The result is 20010 characters long, which a fixed buffer of a few kilobytes would cut.
    CText long_text(sprintf_alloc("[%s|%s|%d]", chunk.c_str(), chunk.c_str(), 123456));
    ASSERT_NE(long_text, nullptr);
    EXPECT_EQ(std::string(long_text.get()), "[" + chunk + "|" + chunk + "|123456]");

    // A result without characters is still an allocated text, not null.
    CText empty(sprintf_alloc("%s", ""));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");
}

TEST(RegexMatches, MatchesAnywhereAsExtendedExpression) {
    struct Case {
        const char *text, *pattern;
        int expected;
    };
    // Without anchors a match may lie anywhere in the text. The {3} and (8|9) patterns work only
    // in extended syntax; in basic syntax those characters would stand for themselves.
    const Case cases[] = {
        {"BIC 939 rev 12", "939", 1},
        {"BIC 939 rev 12", "^BIC [0-9]{3} rev", 1},
        {"BIC 938", "93(8|9)$", 1},
        {"BIC 937", "93(8|9)$", 0},
        {"abc", "^b", 0},
        {"", "^$", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(regex_matches(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
    }
}

TEST(RegexMatches, BadPatternLogsOneErrorLineAndDoesNotMatch) {
    const char *pattern = "([a-z";
    regex_t regex;
    // Compiling the same bad pattern here obtains the C library's own error text, so the test
    // doesn't depend on its wording. A failed regcomp leaves nothing to free.
    int rc = regcomp(&regex, pattern, REG_EXTENDED | REG_NOSUB);
    ASSERT_NE(rc, 0);
    char full[512];
    regerror(rc, &regex, full, sizeof full);
    // At most 79 characters are expected of the error text, what an 80-byte buffer holds beside
    // its terminator.
    const std::string error = std::string(full).substr(0, 79);

    LogCapture sink;
    StderrCapture err;
    // A bad pattern returns 0 just like a plain mismatch; only the log line tells them apart.
    EXPECT_EQ(regex_matches("abc", pattern), 0);
    const std::string expected =
        "regex_matches: Could not compile regex from pattern '([a-z': " + error;
    EXPECT_EQ(err.finish(), expected + "\n");
    auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 3);
    EXPECT_EQ(lines[0].second, expected);
}

TEST(GetThreadId, IsTheKernelIdOfTheCallingThread) {
    EXPECT_EQ(get_thread_id(), static_cast<int32_t>(getpid())) << "main thread id is the pid";
    int32_t other = 0;
    // join makes sure the other thread has stored its id before it is read below.
    std::thread([&other] { other = get_thread_id(); }).join();
    EXPECT_GT(other, 0);
    EXPECT_NE(other, get_thread_id());
}

// Unsetting the variable keeps one test's redirected path from reaching the next; the child
// process test needs the real path.
class OomScoreTest : public ::testing::Test {
  protected:
    void TearDown() override { unsetenv("KEST_OOM_SCORE_ADJ_PATH"); }
};

// The real /proc write happens only in a child process, never in the runner.
TEST_F(OomScoreTest, ChildProcessGetsScore1000) {
    // The score belongs to a process, so the child can raise its own to 1000, the highest Linux
    // accepts, without making the runner a preferred victim when memory runs out.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        adjust_oom_score_adj();
        std::ifstream in("/proc/self/oom_score_adj");
        // Stays 0 if the file can't be read, so that case also ends in exit status 1.
        int score = 0;
        in >> score;
        // _exit skips the exit handlers and buffered output inherited from the runner. The exit
        // status carries the result, since a failed expectation in the child wouldn't be counted
        // by the parent.
        _exit(score == 1000 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended normally and wasn't killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(OomScoreTest, WritesFourCharactersToRedirectedPath) {
    // mkstemp replaces the X characters in place, so this must be a writable array.
    char path[] = "/tmp/kestutil-oom-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0\n", 2), 2);
    close(fd);
    setenv("KEST_OOM_SCORE_ADJ_PATH", path, 1);
    adjust_oom_score_adj();
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    // Written from the start of the file without truncation, as /proc takes it.
    EXPECT_EQ(content.substr(0, 4), "1000");
}

TEST_F(OomScoreTest, FailuresAreLoggedAtPriority6) {
    struct Case {
        const char *path, *expected;
    };
    // The two paths reach different failures: the first can't be opened, while /dev/full opens but
    // refuses every write. The first message names the /proc file even when the path is
    // redirected.
    const Case cases[] = {
        {"/nonexistent-dir/oom_score_adj",
         "adjust_oom_score_adj: Could not open /proc/self/oom_score_adj. Score not adjusted."},
        {"/dev/full",
         "adjust_oom_score_adj: Could not adjust value for oom_score_adj: No space left on device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        setenv("KEST_OOM_SCORE_ADJ_PATH", c.path, 1);
        LogCapture sink;
        StderrCapture err;
        adjust_oom_score_adj();
        EXPECT_EQ(err.finish(), std::string(c.expected) + "\n");
        auto lines = sink.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, 6);
        EXPECT_EQ(lines[0].second, c.expected);
    }
}

}  // namespace
