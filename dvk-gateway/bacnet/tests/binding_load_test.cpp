// Loading the stack library and registering the callbacks, against
// stand-in libraries built by the tests: the look-up order and its error
// texts, the loader's own text for a missing file, a refused registration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "dvk_bacnet.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"

namespace {

// A row that loads expects no output at all, and a row that fails expects exactly one line, so
// loads and line have to agree.
struct LoadCase {
    const char *what;
    const char *library;
    bool loads;
    const char *line;  // the last log line, "" for none
};

const LoadCase kLoadCases[] = {
    {"exactly the bound functions", DVK_STUB_complete, true, ""},
    {"no RegisterProperty, though never called", DVK_STUB_no_register_property, false,
     "Error: DLL is missing RegisterProperty"},
    {"no UpdateCOVSubscription", DVK_STUB_no_update_cov, false,
     "Error: DLL is missing UpdateCOVSubscription"},
    {"first function missing", DVK_STUB_no_major_version, false,
     "Error: DLL is missing GetAPIMajorVersion"},
};

std::vector<std::string> Lines(const std::string &out) {
    std::vector<std::string> lines;
    for (const std::string &l : dvk_test::LogLines(out))
        if (!l.empty()) lines.push_back(l);
    return lines;
}

TEST(LoadBACnetAPI, LooksUpTheFunctionsInOrder) {
    // The checks read the log from stdout, so logging to a file has to be off before anything is
    // logged.
    g_LogToFile = false;
    for (const LoadCase &c : kLoadCases) {
        // The final 1 overwrites the value left by the previous row. With 0 each later row would
        // load the first row's library again, as the variable is cleared only after the loop.
        setenv("DVK_BACNET_LIBRARY", c.library, 1);
        dvk_test::StdoutCapture capture;
        bool loaded = LoadBACnetAPI();
        // Output is collected before the checks run, because gtest prints its own failures to
        // stdout as well.
        std::vector<std::string> lines = Lines(capture.finish());
        EXPECT_EQ(c.loads, loaded) << c.what;
        if (c.line[0] == '\0') {
            EXPECT_TRUE(lines.empty()) << c.what;
        } else {
            // Comparing the whole vector also fails on an extra line, so a failed look-up must
            // report one missing function and no more.
            EXPECT_EQ(std::vector<std::string>{c.line}, lines) << c.what;
        }
    }
    unsetenv("DVK_BACNET_LIBRARY");
}

TEST(LoadBACnetAPI, MissingLibraryGivesTheLoadersText) {
    g_LogToFile = false;
    dvk_test::TempDir dir;
    // Nothing creates this file in the temporary directory, so the load fails on a path the test
    // knows in full.
    std::string path = dir.path() + "/libabsent.so";
    setenv("DVK_BACNET_LIBRARY", path.c_str(), 1);
    dvk_test::StdoutCapture capture;
    EXPECT_FALSE(LoadBACnetAPI());
    std::vector<std::string> lines = Lines(capture.finish());
    // Cleared before the ASSERT below, which returns from the test on failure and would leave the
    // variable set for later tests.
    unsetenv("DVK_BACNET_LIBRARY");
    // Must stop here on a wrong count, since lines[0] is out of bounds when nothing was logged.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("Library load error: " + path +
                  ": cannot open shared object file: No such file or directory",
              lines[0]);
}

TEST(LoadBACnetAPI, DefaultPathIsTheBoards) {
    unsetenv("DVK_BACNET_LIBRARY");
    EXPECT_STREQ("/system/bin/libDVKBACnetAPI_Android_Release.so", GetBACnetLibraryPath());
    // A variable that is set but empty counts as unset and still gives the default path.
    setenv("DVK_BACNET_LIBRARY", "", 1);
    EXPECT_STREQ("/system/bin/libDVKBACnetAPI_Android_Release.so", GetBACnetLibraryPath());
    unsetenv("DVK_BACNET_LIBRARY");
}

TEST(RegisterBACnetCallbacks, RegistersInOrderAndStopsAtTheFirstRefusal) {
    g_LogToFile = false;
    struct Case {
        const char *library;
        bool registers;
        std::vector<std::string> calls;
        const char *line;
    } cases[] = {
        {DVK_STUB_complete,
         true,
         {"RegisterCallbackGetPropertyBitString set", "RegisterCallbackGetPropertyBool set",
          "RegisterCallbackGetPropertyCharString set", "RegisterCallbackGetPropertyEnum set",
          "RegisterCallbackGetPropertyReal set", "RegisterCallbackGetPropertyUInt set",
          "RegisterCallbackSetPropertyEnum set", "RegisterCallbackSetPropertyReal set",
          "RegisterSendUDPMessage set"},
         ""},
        {DVK_STUB_refuses_charstring,
         false,
         {"RegisterCallbackGetPropertyBitString set", "RegisterCallbackGetPropertyBool set",
          "RegisterCallbackGetPropertyCharString refused"},
         "Error: Failed on RegisterCallbackGetPropertyCharString()"},
    };
    for (const Case &c : cases) {
        // A new directory for each case keeps the calls of one library out of the log of the next.
        dvk_test::TempDir dir;
        std::string log = dir.path() + "/calls";
        setenv("STUB_STACK_LOG", log.c_str(), 1);
        setenv("DVK_BACNET_LIBRARY", c.library, 1);
        ASSERT_TRUE(LoadBACnetAPI()) << c.library;
        dvk_test::StdoutCapture capture;
        EXPECT_EQ(c.registers, RegisterBACnetCallbacks()) << c.library;
        std::vector<std::string> lines = Lines(capture.finish());
        // Order and length both count: in the refusing case the third entry is the last, so any
        // registration tried after it fails the check.
        EXPECT_EQ(c.calls, Lines(dvk_test::read_file(log))) << c.library;
        if (c.line[0] == '\0')
            EXPECT_TRUE(lines.empty()) << c.library;
        else
            EXPECT_EQ(std::vector<std::string>{c.line}, lines) << c.library;
        unsetenv("STUB_STACK_LOG");
        unsetenv("DVK_BACNET_LIBRARY");
    }
}

TEST(LoadBACnetAPI, VersionsComeFromTheLibrary) {
    setenv("DVK_BACNET_LIBRARY", DVK_STUB_complete, 1);
    ASSERT_TRUE(LoadBACnetAPI());
    unsigned major = 0, minor = 0, patch = 0, build = 0;
    GetBACnetAPIVersion(&major, &minor, &patch, &build);
    // Four different values, none of them the initial 0, expose swapped or unwritten outputs. The
    // outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<unsigned>{9, 8, 7, 6}),
              (std::vector<unsigned>{major, minor, patch, build}));
    unsetenv("DVK_BACNET_LIBRARY");
}

}  // namespace
