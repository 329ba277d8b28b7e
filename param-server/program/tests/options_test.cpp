// Command-line handling: what each option sets, what it logs, when start-up
// ends and with which result, and the usage text.
#include "options.h"

#include <gtest/gtest.h>
#include <kestutil.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "usage_text.h"

namespace {

using kest_test::LogCapture;

// Holds the argument strings together with the options that point into them, so the options can
// still be read after parse returns. A copy of a Parsed would keep pointers into the args of the
// original, which is why the tests fill one in place and pass it by pointer.
struct Parsed {
    options_result_t result;
    ps_options_t options;
    std::vector<std::string> args;  // what options points into
    std::string usage;
    std::vector<std::string> log;
};

// Runs load_options once on a command line built from args, with the program name put in front as
// argv[0], and keeps its result, usage output and log lines.
void parse(std::vector<std::string> args, Parsed *p) {
    p->args = std::move(args);
    p->args.insert(p->args.begin(), "kest-parameter-server");
    std::vector<char *> argv;
    // The pointers are taken only after the insert above, which can move the strings. An empty
    // argument still yields a valid pointer, to its terminating zero.
    for (auto &a : p->args) argv.push_back(&a[0]);
    // As in main, argv ends with a null pointer that the count passed to load_options leaves out.
    argv.push_back(nullptr);

    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    LogCapture capture;
    p->result = load_options((int)p->args.size(), argv.data(), &p->options, out);
    // The memory stream sets buffer and size only on a flush or close, so the close has to come
    // before the buffer is read. The buffer is then the caller's to free.
    fclose(out);
    p->usage = buffer != nullptr ? buffer : "";
    free(buffer);
    p->log = capture.texts();
}

// Matches a whole line, not a part of one, so prefix and quotes count; other lines in the log are
// ignored.
bool contains(const std::vector<std::string> &lines, const std::string &line) {
    for (const auto &l : lines)
        if (l == line) return true;
    return false;
}

const std::string kUsage = expected_usage("kest-parameter-server");

TEST(Options, DefaultsWithoutArguments) {
    Parsed r;
    parse({}, &r);
    EXPECT_EQ(r.result, OPTIONS_RUN);
    EXPECT_EQ(r.options.bic_path, nullptr);
    EXPECT_STREQ(r.options.database_path, "local_store.db");
    EXPECT_EQ(r.options.tcp_port, 5050);
    EXPECT_FALSE(r.options.verbose);
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.usage, "");
}

TEST(Options, ShortAndLongFormsSetAndLogTheSame) {
    // The same four settings as separate short, separate long, long with an equals sign, and short
    // with the value attached.
    const std::vector<std::vector<std::string>> forms = {
        {"-b", "/dev/ttyX", "-d", "/tmp/x.db", "-p", "8080", "-v"},
        {"--bic", "/dev/ttyX", "--database", "/tmp/x.db", "--port", "8080", "--verbose"},
        {"--bic=/dev/ttyX", "--database=/tmp/x.db", "--port=8080", "--verbose"},
        {"-b/dev/ttyX", "-d/tmp/x.db", "-p8080", "-v"},
    };
    for (const auto &args : forms) {
        SCOPED_TRACE(args[0]);
        Parsed r;
        parse(args, &r);
        ASSERT_EQ(r.result, OPTIONS_RUN);
        EXPECT_STREQ(r.options.bic_path, "/dev/ttyX");
        EXPECT_STREQ(r.options.database_path, "/tmp/x.db");
        EXPECT_EQ(r.options.tcp_port, 8080);
        EXPECT_TRUE(r.options.verbose);
        // Compares the complete log, so an extra, missing or reordered line fails too.
        EXPECT_EQ(r.log, (std::vector<std::string>{
                             "load_options: Forcing BIC serial port path: /dev/ttyX",
                             "load_options: Using local database path: /tmp/x.db",
                             "load_options: Using TCP port: 8080",
                             "load_options: Verbose option enabled, will log raw Modbus traffic",
                         }));
    }
}

TEST(Options, HelpPrintsUsageAndEndsWithSuccess) {
    for (const char *flag : {"-h", "--help"}) {
        Parsed r;
        parse({flag, "-p", "1"}, &r);
        EXPECT_EQ(r.result, OPTIONS_EXIT_SUCCESS) << flag;
        EXPECT_EQ(r.usage, kUsage) << flag;
    }
}

TEST(Options, PortMustBeWholeIntegerInRange) {
    struct Case {
        const char *text;
        // Zero can serve as the marker because port 0 is itself among the refused values.
        int port;  // 0: refused
    };
    // "0080" must be read as decimal 80, not as octal. " 80" and "+80" are forms strtol alone
    // would accept, and the twenty-digit number exceeds 64 bits.
    const Case cases[] = {
        {"1", 1},   {"5050", 5050}, {"65535", 65535}, {"0080", 80},
        {"0", 0},   {"abc", 0},     {"80x", 0},       {"x80", 0},
        {"", 0},    {"-1", 0},      {"65536", 0},     {"99999999999999999999", 0},
        {" 80", 0}, {"+80", 0},     {"8 0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        Parsed r;
        parse({"-p", c.text}, &r);
        if (c.port != 0) {
            EXPECT_EQ(r.result, OPTIONS_RUN);
            EXPECT_EQ(r.options.tcp_port, c.port);
        } else {
            EXPECT_EQ(r.result, OPTIONS_EXIT_FAILURE);
            EXPECT_TRUE(
                contains(r.log, std::string("load_options: Invalid TCP port: '") + c.text + "'"));
            // A bad port value ends start-up with the log line alone; the usage text is kept for
            // unrecognized options.
            EXPECT_EQ(r.usage, "");
        }
    }
}

TEST(Options, UnknownOptionIsLoggedAsWrittenWithUsage) {
    struct Case {
        std::vector<std::string> args;
        const char *shown;
    };
    // The message shows the whole argument, so "-vx" appears in full although -v is valid. An
    // option lacking its argument is reported the same way.
    const Case cases[] = {
        {{"--bogus"}, "--bogus"}, {{"--bogus=1"}, "--bogus=1"}, {{"-x"}, "-x"}, {{"-vx"}, "-vx"},
        {{"-xv"}, "-xv"},         {{"stray", "-x"}, "-x"},      {{"-p"}, "-p"},  // missing argument
        {{"--port"}, "--port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        Parsed r;
        parse(c.args, &r);
        EXPECT_EQ(r.result, OPTIONS_EXIT_FAILURE);
        EXPECT_TRUE(contains(r.log, std::string("load_options: Unrecognized option: ") + c.shown));
        EXPECT_EQ(r.usage, kUsage);
    }
}

TEST(Options, LeftoverArgumentsAreIgnoredWithWarnings) {
    Parsed r;
    // "-v" counts even after a plain argument, while "--" turns the following "-p" into a leftover
    // instead of an option without its value.
    parse({"one", "-v", "two", "--", "-p"}, &r);
    EXPECT_EQ(r.result, OPTIONS_RUN);
    EXPECT_TRUE(r.options.verbose);
    EXPECT_EQ(r.options.tcp_port, 5050);
    EXPECT_TRUE(contains(r.log, "load_options: Ignored argument 'one'"));
    EXPECT_TRUE(contains(r.log, "load_options: Ignored argument 'two'"));
    EXPECT_TRUE(contains(r.log, "load_options: Ignored argument '-p'"));
}

TEST(Options, LaterOptionWinsAndStateResetsBetweenCalls) {
    Parsed first;
    parse({"-p", "1000", "-p", "2000", "-b", "/a", "-b", "/b"}, &first);
    EXPECT_EQ(first.options.tcp_port, 2000);
    EXPECT_STREQ(first.options.bic_path, "/b");
    // A second call in the same process: a value or scan position kept from the first would show
    // up here.
    Parsed second;
    parse({"-v"}, &second);
    EXPECT_EQ(second.options.tcp_port, 5050);
    EXPECT_EQ(second.options.bic_path, nullptr);
    EXPECT_TRUE(second.options.verbose);
}

}  // namespace
