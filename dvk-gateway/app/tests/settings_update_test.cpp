// Tests of the settings comparison at each poll, as a table: the stored
// settings and a "/parameters" document -> the lines logged and the
// reaction. The serial port is a real pty.
#include <gtest/gtest.h>

#include "dvk_app.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"
#include "pty/pty_pair.h"

using dvk_test::Param;

namespace {

// Puts the baseline of stored settings below under DetectSettingsChanges, mostly through Run,
// which loads the store, opens the port, feeds in a document and compares log lines and reaction.
// State outlives a single case: the settings store, the serial port, the DVK_SERIAL_PORT variable
// and the mark for a pending reopen inside settings_update.cpp. An open port clears that mark at
// the start of a detection, so cases are independent unless keepPort is passed, and the retry test
// depends on passing it.
const std::vector<std::pair<std::string, std::string>> kStored = {
    {"bas-protocol", "modbus"},
    {"bas-address", "1"},
    {"bas-bacnet-instance-base", "1000"},
    {"bas-baud-rate", "9600"},
    {"bas-parity", "none"},
    {"bas-name", "DVK Kestova Gateway"},
    {"bas-temperature-units", "C"},
    {"bas-port", "502"},
    {"bas-network", "0"},
    {"bas-table-version", "0"},
    {"bas-enabled-bacnet-ip", "1"},
    {"bas-enabled-bacnet-mstp", "1"},
};

struct Case {
    const char *what;
    // Only the differences from the baseline are listed; they are assigned after it and so replace
    // its texts.
    std::vector<std::pair<std::string, std::string>> stored;  // over kStored
    std::vector<Param> params;
    std::vector<std::string> lines;
    SettingsReaction reaction;
};

struct SettingsUpdate : ::testing::Test {
    void SetUp() override {
        std::string error;
        // A fatal failure in set-up keeps the test body from running without a port.
        ASSERT_TRUE(pty.open(&error)) << error;
        // GetSerialDevicePath reads the variable at each call, so a test can redirect the next
        // reopen by setting it again.
        setenv("DVK_SERIAL_PORT", pty.slave_path().c_str(), 1);
        g_LogThreshold = Verbose;
        g_LogToFile = false;
    }
    void TearDown() override {
        unsetenv("DVK_SERIAL_PORT");
        // The port is closed here, before the pty member is destroyed along with the fixture.
        g_Serial.Close();
        g_Settings.clear();
    }
    // Runs the case with the port open as set-up leaves it, unless
    // keepPort (a port closed by the case before).
    void Run(const Case &c, bool keepPort = false) {
        if (!keepPort) {
            // Keeps the output of this opening out of the case. The block ends the capture before
            // the one below begins.
            dvk_test::StdoutCapture quiet;
            // Opens the pty directly, not through DVK_SERIAL_PORT, so a case starts with an open
            // port even when the variable names a path that cannot be opened.
            ASSERT_TRUE(g_Serial.Open(pty.slave_path().c_str(), 9600, 'N'));
        }
        // Removes what the previous case stored; then the baseline is written, and the case's own
        // texts last so that they win.
        g_Settings.clear();
        for (const auto &kv : kStored) GetSettingValue(kv.first) = kv.second;
        for (const auto &kv : c.stored) GetSettingValue(kv.first) = kv.second;
        rapidjson::Document doc;
        doc.Parse(dvk_test::ParametersBody(c.params).c_str());
        dvk_test::StdoutCapture capture;
        SettingsReaction reaction = DetectSettingsChanges(doc);
        std::string out = capture.finish();
        auto lines = dvk_test::LogLines(out);
        std::vector<std::string> filtered;
        for (const std::string &l : lines)
            if (l.find("setting RS485") == std::string::npos)  // the pty refuses RS-485
                filtered.push_back(l);
        // The unfiltered output is added to the failure message, so dropped RS485 lines can still
        // be seen there.
        EXPECT_EQ(c.lines, filtered) << c.what << "\n" << out;
        EXPECT_EQ(c.reaction, reaction) << c.what;
    }
    kestpty::PtyPair pty;
};

const char *kRestart = "CheckForSettingsUpdate: Restarting application";

// A new baud rate of 19200 whose reopen of /nonexistent/tty fails.
const std::vector<std::string> kFailedReopenLines = {
    "CheckForSettingsUpdate: Detected new baud rate: 19200",
    "CheckForSettingsUpdate: Reconnecting serial port",
    "Error: CSerial::Open: error when opening serial port (2)",
    "Reconnect Serial: Unable to open serial port=[/nonexistent/tty], baud=[19200], parity=[N]"};

}  // namespace

// With the stored parity "mark", the new baud rate alone asks for a reopen. It is tried on
// reaching the first row after the serial ones, fails, and ends the comparison, so the new name is
// neither logged nor stored in that poll. A new name and port only set a flag, which gives one
// restart line after the loop, while a new protocol returns from within it. The text "mtr" is
// turned into "0" before the comparison and so equals the stored version.
TEST_F(SettingsUpdate, Table) {
    const Case cases[] = {
        {"nothing new",
         {},
         {{"bas-name", "text", "\"DVK Kestova Gateway\""}, {"bas-port", "text", "\"502\""}},
         {},
         SettingsReaction::None},
        {"absent parameters are skipped", {}, {}, {}, SettingsReaction::None},
        {"new baud rate reopens the port",
         {},
         {{"bas-baud-rate", "integer", "19200"}},
         {"CheckForSettingsUpdate: Detected new baud rate: 19200",
          "CheckForSettingsUpdate: Reconnecting serial port",
          "CheckForSettingsUpdate: Serial port open"},
         SettingsReaction::None},
        {"baud and parity reopen once",
         {},
         {{"bas-baud-rate", "integer", "38400"}, {"bas-parity", "text", "\"odd\""}},
         {"CheckForSettingsUpdate: Detected new baud rate: 38400",
          "CheckForSettingsUpdate: Detected new parity: odd",
          "CheckForSettingsUpdate: Reconnecting serial port",
          "CheckForSettingsUpdate: Serial port open"},
         SettingsReaction::None},
        {"invalid parity leaves the port closed and skips the rest",
         {{"bas-parity", "mark"}},
         {{"bas-baud-rate", "integer", "19200"}, {"bas-name", "text", "\"Other\""}},
         {"CheckForSettingsUpdate: Detected new baud rate: 19200",
          "CheckForSettingsUpdate: Reconnecting serial port",
          "Reconnect Serial: Invalid parity=[mark]"},
         SettingsReaction::None},
        {"new address with modbus applies at once",
         {},
         {{"bas-address", "integer", "7"}},
         {"CheckForSettingsUpdate: Detected new address: 7"},
         SettingsReaction::None},
        {"new address with bacnet restarts",
         {{"bas-protocol", "bacnet"}},
         {{"bas-address", "integer", "7"}},
         {"CheckForSettingsUpdate: Detected new address: 7", kRestart},
         SettingsReaction::Restart},
        {"new instance base with none does not restart",
         {{"bas-protocol", "none"}},
         {{"bas-bacnet-instance-base", "integer", "2000"}},
         {"CheckForSettingsUpdate: Detected new instance base: 2000"},
         SettingsReaction::None},
        {"two restarts, one restart line",
         {},
         {{"bas-name", "text", "\"Boiler 2\""}, {"bas-port", "text", "\"1502\""}},
         {"CheckForSettingsUpdate: Detected new device name: Boiler 2",
          "CheckForSettingsUpdate: Detected new bas_port: 1502", kRestart},
         SettingsReaction::Restart},
        {"table version by its display name",
         {},
         {{"bas-table-version", "text", "\"field-server\""}},
         {"CheckForSettingsUpdate: Detected new table version: Field Server", kRestart},
         SettingsReaction::Restart},
        {"the same table version as text is no change",
         {},
         {{"bas-table-version", "text", "\"mtr\""}},
         {},
         SettingsReaction::None},
        {"unknown table version ends the comparison",
         {},
         {{"bas-table-version", "text", "\"v3\""}, {"bas-port", "text", "\"1502\""}},
         {"CheckForSettingsUpdate: Error - Unrecognized table version: 'v3'"},
         SettingsReaction::None},
        {"units, network",
         {},
         {{"bas-temperature-units", "text", "\"F\""}, {"bas-network", "text", "\"5\""}},
         {"CheckForSettingsUpdate: Detected new temperature units: F",
          "CheckForSettingsUpdate: Detected new bas_network: 5", kRestart},
         SettingsReaction::Restart},
        {"new protocol restarts at once",
         {},
         {{"bas-protocol", "text", "\"bacnet\""}},
         {"CheckForSettingsUpdate: Detected new protocol: bacnet", kRestart},
         SettingsReaction::Restart},
        {"enable flags are not logged",
         {},
         {{"bas-enabled-bacnet-ip", "boolean", "false"},
          {"bas-enabled-bacnet-mstp", "boolean", "false"}},
         {},
         SettingsReaction::None},
    };
    // Run opens the port again for each row, so the one closed by the invalid parity does not
    // cause a retry in the next row.
    for (const Case &c : cases) Run(c);
}

TEST_F(SettingsUpdate, StoresTheNewTextsAndFlags) {
    Run({"store",
         {},
         {{"bas-address", "integer", "9"}, {"bas-enabled-bacnet-ip", "boolean", "false"}},
         {"CheckForSettingsUpdate: Detected new address: 9"},
         SettingsReaction::None});
    // The address is stored although modbus needs no restart for it; otherwise the next poll would
    // detect it again.
    EXPECT_EQ("9", GetSettingValue("bas-address"));
    EXPECT_EQ("0", GetSettingValue("bas-enabled-bacnet-ip"));
    EXPECT_FALSE(g_BACnetIPEnabled);
    // Run reloads the baseline, where the flag is "1". Without the stored "0" the value true would
    // be no change, and the flag would stay false from the case before.
    Run({"flag back on",
         {{"bas-enabled-bacnet-ip", "0"}},
         {{"bas-enabled-bacnet-ip", "boolean", "true"}},
         {},
         SettingsReaction::None});
    EXPECT_TRUE(g_BACnetIPEnabled);
}

// Three polls in a row: the reopen fails, is retried without any new text, and is then left alone.
// The second and third pass keepPort, because opening the port in Run would clear the pending mark
// and there would be nothing left to retry.
TEST_F(SettingsUpdate, FailedReopenIsRetriedAtTheNextPoll) {
    setenv("DVK_SERIAL_PORT", "/nonexistent/tty", 1);
    // The new name does not appear in the expected lines, because a failed reopen returns before
    // its row is reached.
    Run({"reopen fails",
         {},
         {{"bas-baud-rate", "integer", "19200"}, {"bas-name", "text", "\"Other\""}},
         kFailedReopenLines,
         SettingsReaction::None});
    // The old port is closed before the new one is opened, so a failed opening leaves none open.
    EXPECT_FALSE(g_Serial.IsOpen());
    // Same document next poll: no new text, but the reopen is tried again.
    setenv("DVK_SERIAL_PORT", pty.slave_path().c_str(), 1);
    // The stored rate is given as 19200 because Run resets it to 9600, which would count as a new
    // rate. With equal texts, only the pending mark can cause the reopen.
    Run({"retry succeeds",
         {{"bas-baud-rate", "19200"}},
         {{"bas-baud-rate", "integer", "19200"}},
         {"CheckForSettingsUpdate: Reconnecting serial port",
          "CheckForSettingsUpdate: Serial port open"},
         SettingsReaction::None},
        true);
    EXPECT_TRUE(g_Serial.IsOpen());
    // The successful retry cleared the mark, so the same document now logs nothing.
    Run({"and not again",
         {{"bas-baud-rate", "19200"}},
         {{"bas-baud-rate", "integer", "19200"}},
         {},
         SettingsReaction::None},
        true);
}

// The exit is checked in a child process, so the test goes on after it.
TEST_F(SettingsUpdate, CheckForSettingsUpdateEndsWithStatusZero) {
    {
        dvk_test::StdoutCapture quiet;
        ASSERT_TRUE(g_Serial.Open(pty.slave_path().c_str(), 9600, 'N'));
    }
    g_Settings.clear();
    for (const auto &kv : kStored) GetSettingValue(kv.first) = kv.second;
    rapidjson::Document doc;
    doc.Parse(dvk_test::ParametersBody({{"bas-name", "text", "\"New\""}}).c_str());
    // The new name is stored in the child only; this process still holds the old one.
    EXPECT_EXIT(CheckForSettingsUpdate(doc), ::testing::ExitedWithCode(0), "");
    rapidjson::Document same;
    same.Parse(dvk_test::ParametersBody({{"bas-name", "text", "\"DVK Kestova Gateway\""}}).c_str());
    // The name equals the text still stored here, so there is no restart. An exit at this point
    // would end the whole test program.
    CheckForSettingsUpdate(same);  // returns
}

namespace {
// Kept at file level because g_SerialReopened is a plain function pointer, and a lambda that
// captures a local cannot be converted to one.
std::vector<int> s_Reopened;
}  // namespace

// The hook is called only after a successful reopen. The opening in Run goes straight to g_Serial
// and is not reported.
TEST_F(SettingsUpdate, ReopenedPortIsReportedWithItsBaudRate) {
    g_SerialReopened = [](int baud) { s_Reopened.push_back(baud); };
    s_Reopened.clear();
    setenv("DVK_SERIAL_PORT", "/nonexistent/tty", 1);
    Run({"reopen fails",
         {},
         {{"bas-baud-rate", "integer", "19200"}},
         kFailedReopenLines,
         SettingsReaction::None});
    // The failed opening returned before the hook was reached.
    EXPECT_TRUE(s_Reopened.empty());
    setenv("DVK_SERIAL_PORT", pty.slave_path().c_str(), 1);
    Run({"new rate and parity",
         {},
         {{"bas-baud-rate", "integer", "38400"}, {"bas-parity", "text", "\"even\""}},
         {"CheckForSettingsUpdate: Detected new baud rate: 38400",
          "CheckForSettingsUpdate: Detected new parity: even",
          "CheckForSettingsUpdate: Reconnecting serial port",
          "CheckForSettingsUpdate: Serial port open"},
         SettingsReaction::None});
    // Rate and parity changed together but caused one reopen, hence a single entry with the new
    // rate.
    EXPECT_EQ(std::vector<int>{38400}, s_Reopened);
    // The pointer is global, so without this reset later reopens would still call the lambda.
    g_SerialReopened = nullptr;
}
