// Tests of the initial settings and the poll against the REST stand-in on
// 127.0.0.1:5050 of the test's own network namespace.
#include <gtest/gtest.h>

#include "dvk_app.h"
#include "dvk_points.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"

using dvk_test::Param;
using dvk_test::ParametersBody;

namespace {

const char *kTarnel = "{\"device_family\":\"BIC 939\",\"model_name\":\"Tarnel DF\"}";

// The test framework creates a new fixture object for each test, so replies set on the server do
// not carry over from one test to the next.
struct GetSettingsFixture : ::testing::Test {
    void SetUp() override {
        // The tests compare whole lists of log lines, so logging has to go to stdout, where the
        // capture reads it, and not to the file.
        g_LogThreshold = Verbose;
        g_LogToFile = false;
        g_Settings.clear();
    }
    void TearDown() override {
        g_Settings.clear();
        g_PointDatabase.Clear();
    }
    // Runs GetSettings; gives its result and the lines it logged.
    bool Get(std::vector<std::string> *lines) {
        // The capture covers just this call, so output from preparing the replies cannot get into
        // the lines.
        dvk_test::StdoutCapture capture;
        bool ok = GetSettings();
        *lines = dvk_test::LogLines(capture.finish());
        return ok;
    }
    dvk_test::StandIn server;
};

}  // namespace

// Parameters missing from the reply get defaults: the port follows from modbus as 502, the units
// become C, and MSTP is enabled. The instance base has no default and stays empty.
TEST_F(GetSettingsFixture, SettingsWithDefaultsInOrder) {
    server.Set("GET", "/device", 200, kTarnel);
    server.Set("GET", "/parameters", 200,
               ParametersBody({{"bas-protocol", "text", "\"modbus\""},
                               {"bas-address", "integer", "1"},
                               {"bas-baud-rate", "integer", "9600"},
                               {"bas-parity", "text", "\"none\""},
                               {"bas-table-version", "text", "\"field-server\""},
                               {"bas-enabled-bacnet-ip", "boolean", "false"}}));
    std::vector<std::string> lines;
    ASSERT_TRUE(Get(&lines));
    std::vector<std::string> expected = {
        "\tDevice Type: Tarnel BIC-939 (0) - DeviceFamily=[BIC 939], ModelName=[Tarnel DF]",
        "\tBAS Protocol: modbus",
        "\tBAS Address: 1",
        "\tBAS Instance Base: ",
        "\tBAS Baud Rate: 9600",
        "\tBAS Parity: none",
        "\tBAS Device Name: DVK Kestova Gateway",
        "\tBAS Temperature Units: C",
        "\tBAS Port: 502",
        "\tBAS Network: 0",
        "\tBAS Table Version: Field Server",
        "\tBAS BACnet IP Enabled: 0",
        "\tBAS BACnet MSTP Enabled: 1",
    };
    // Comparing the whole list checks the order and that no further line was logged.
    EXPECT_EQ(expected, lines);
    // The version is stored as its number although the log shows its name. DetectSettingsChanges
    // compares in the same form, so an unchanged version is not taken for a new one at the next
    // poll.
    EXPECT_EQ("1", GetSettingValue("bas-table-version"));
    EXPECT_EQ("0", GetSettingValue("kestova-device-type"));
    EXPECT_FALSE(g_BACnetIPEnabled);
    EXPECT_TRUE(g_MSTPEnabled);
    // Checks that the key exists even though its text is empty. It uses count because
    // GetSettingValue would insert a missing key and so hide its absence.
    EXPECT_EQ(0u, g_Settings.count("bas-bacnet-instance-base") == 1 ? 0u : 1u);
}

// The default is 47808 for bacnet and for none, 502 for modbus, and 0 for other texts. The value 7
// is not text although its type says so, which makes the protocol empty and the port 0 as well.
TEST_F(GetSettingsFixture, PortDefaultFollowsTheProtocol) {
    server.Set("GET", "/device", 200,
               "{\"device_family\":\"Tessory 939\",\"model_name\":\"Brannic WH\"}");
    for (auto c : std::vector<std::pair<std::string, std::string>>{{"\"bacnet\"", "47808"},
                                                                   {"\"none\"", "47808"},
                                                                   {"\"modbus\"", "502"},
                                                                   {"\"other\"", "0"},
                                                                   {"7", "0"}}) {
        // Removes the port stored by the row before, so the text checked below belongs to this
        // row.
        g_Settings.clear();
        server.Set("GET", "/parameters", 200, ParametersBody({{"bas-protocol", "text", c.first}}));
        std::vector<std::string> lines;
        ASSERT_TRUE(Get(&lines));
        EXPECT_EQ(c.second, GetSettingValue("bas-port")) << c.first;
        EXPECT_EQ("1", GetSettingValue("kestova-device-type"));
    }
}

// A model_name of null counts as present with empty text and leads to the unknown type error,
// while an absent one is reported as missing. A reply that is not JSON logs its parse error and
// then fails the same way as a device without these members, not as a failed request.
TEST_F(GetSettingsFixture, StartUpFailures) {
    struct Case {
        const char *what;
        int deviceStatus;
        const char *device;
        int parametersStatus;
        std::string parameters;
        std::vector<std::string> lines;
    } cases[] = {
        {"device 404",
         404,
         "",
         200,
         "[]",
         {"Error: CWebRequest::SendGetRequest: HTTP Error, code=[404]",
          "GetJSONDocFromWeb: Error when trying to get settings information from device.",
          "GetSettings: Error getting json data for device"}},
        {"a Qrz controller",
         200,
         "{\"device_family\":\"Qrz\",\"model_name\":null}",
         200,
         "[]",
         {"GetSettings: Error - unknown Kestova device type with deviceFamily=[Qrz] and "
          "modelName=[]"}},
        {"a 938",
         200,
         "{\"device_family\":\"BIC 938\",\"model_name\":\"Tarnel DF\"}",
         200,
         "[]",
         {"GetSettings: Error - unknown Kestova device type with deviceFamily=[BIC 938] and "
          "modelName=[Tarnel DF]"}},
        {"no model",
         200,
         "{\"device_family\":\"BIC 939\"}",
         200,
         "[]",
         {"GetSettings: Error - missing either device information, either device_family or "
          "model_name."}},
        {"device is an array",
         200,
         "[1,2]",
         200,
         "[]",
         {"GetSettings: Error - missing either device information, either device_family or "
          "model_name."}},
        {"device not JSON",
         200,
         "{oops",
         200,
         "[]",
         {"GetJSONDocFromWeb: Parse error: Missing a name for object member. (1)",
          "GetSettings: Error - missing either device information, either device_family or "
          "model_name."}},
        {"parameters 500",
         200,
         kTarnel,
         500,
         "",
         {"\tDevice Type: Tarnel BIC-939 (0) - DeviceFamily=[BIC 939], ModelName=[Tarnel DF]",
          "Error: CWebRequest::SendGetRequest: HTTP Error, code=[500]",
          "GetJSONDocFromWeb: Error when trying to get settings information from device.",
          "GetSettings: Error getting json data for parameters"}},
    };
    for (const Case &c : cases) {
        g_Settings.clear();
        // Both replies are set for each row because the server is shared by the loop and would
        // otherwise still serve the previous row's.
        server.Set("GET", "/device", c.deviceStatus, c.device);
        server.Set("GET", "/parameters", c.parametersStatus, c.parameters);
        std::vector<std::string> lines;
        // Does not stop the test on a mismatch, so the remaining rows still run.
        EXPECT_FALSE(Get(&lines)) << c.what;
        EXPECT_EQ(c.lines, lines) << c.what;
    }
}

TEST_F(GetSettingsFixture, UnknownTableVersionFails) {
    server.Set("GET", "/device", 200, kTarnel);
    server.Set("GET", "/parameters", 200,
               ParametersBody({{"bas-table-version", "text", "\"v9\""}}));
    std::vector<std::string> lines;
    EXPECT_FALSE(Get(&lines));
    // Only the last line is compared, because other lines are logged before the version is
    // rejected.
    EXPECT_EQ("GetSettings: Error - unknown parameter table version: v9", lines.back());
}

// Runs three polls on one database: good values, a reply that is not JSON, and no server. The
// later two must leave the values of the first in place, so the order of the steps matters.
TEST_F(GetSettingsFixture, PollRefreshesPointsAndKeepsThemWhenTheServerIsGone) {
    // GetSettings is not run here, so the test itself has to create the points and set the units
    // that the poll relies on.
    ASSERT_TRUE(g_PointDatabase.Init(TarnelBIC939, MTR));
    GetSettingValue("bas-temperature-units") = "F";
    server.Set("GET", "/parameters", 200,
               ParametersBody({{"outlet-temperature", "temperature", "65.4"},
                               {"outdoor-temperature", "temperature", "-10"},
                               {"bas-control-outdoor-temperature", "temperature", "99"},
                               {"flow-switch", "switch", "true"},
                               {"lockout-code", "integer", "12"}}));
    {
        dvk_test::StdoutCapture capture;
        PollForValues();
    }
    // 65.4 * 1.8 + 32 = 149.72.
    EXPECT_FLOAT_EQ(149.72f, *g_PointDatabase.FindValueByName("outlet-temperature"));
    // The point takes its value from outdoor-temperature, -10 * 1.8 + 32 = 14, and not from the
    // parameter of its own name, which is 99.
    EXPECT_FLOAT_EQ(14.0f, *g_PointDatabase.FindValueByName("bas-control-outdoor-temperature"));
    EXPECT_EQ(1.0f, *g_PointDatabase.FindValueByName("flow-switch"));
    // The flow switch is bit 1 of this word, so on its own it gives 2.
    EXPECT_EQ(2.0f, *g_PointDatabase.FindValueByName("discrete-inputs-0-15"));
    EXPECT_EQ(12.0f, *g_PointDatabase.FindValueByName("lockout-code"));

    server.Set("GET", "/parameters", 200, "[{\"name\":");  // not JSON
    {
        dvk_test::StdoutCapture capture;
        PollForValues();
        auto lines = dvk_test::LogLines(capture.finish());
        ASSERT_EQ(1u, lines.size());
        // Position 0 means the line starts with this text; the parser's own message after it is
        // left open.
        EXPECT_EQ(0u, lines[0].find("GetJSONDocFromWeb: Parse error: "));
    }
    EXPECT_EQ(2.0f, *g_PointDatabase.FindValueByName("discrete-inputs-0-15"));
    EXPECT_EQ(12.0f, *g_PointDatabase.FindValueByName("lockout-code"));

    // From here the request itself fails, which adds the poll's own error line; the unreadable
    // reply above logged only the parse error.
    server.Stop();
    dvk_test::StdoutCapture capture;
    PollForValues();
    auto lines = dvk_test::LogLines(capture.finish());
    std::vector<std::string> expected = {
        "Error: CWebRequest::SendGetRequest: CURL Error: Couldn't connect to server",
        "GetJSONDocFromWeb: Error when trying to get settings information from device.",
        "PollForValues: error getting the parameters from the web"};
    EXPECT_EQ(expected, lines);
    EXPECT_EQ(12.0f, *g_PointDatabase.FindValueByName("lockout-code"));
    EXPECT_FLOAT_EQ(149.72f, *g_PointDatabase.FindValueByName("outlet-temperature"));
}
