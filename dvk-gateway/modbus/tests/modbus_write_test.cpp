// Writes through the Modbus slave to the REST stand-in on 127.0.0.1:5050
// of the test's own network namespace, as a table: request -> answer, the
// POST body byte for byte and the points after. A write changes its points
// only after the server answered 200.
#include <gtest/gtest.h>

#include "dvk_app.h"
#include "dvk_modbus.h"
#include "dvk_points.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"
#include "modbus_harness.h"

using namespace modbus_harness;

namespace {

struct WriteCase {
    const char *what;
    uint16_t device, table;
    // Stored as the temperature unit setting, "C" or "F". The values in after are in this unit,
    // while posted temperatures are in Celsius.
    const char *units;
    int status;  // of the stand-in's POST answer
    int32_t mode;
    // Hex as the harness reads it, so an RTU frame can end in "+crc" instead of a worked-out
    // checksum.
    const char *request;
    const char *answer;                                 // "none" for none
    const char *posted;                                 // "" when nothing is posted
    std::vector<std::pair<const char *, float>> after;  // point values
};

struct Writes : ::testing::Test {
    void SetUp() override {
        g_LogThreshold = Error;
        g_LogToFile = false;
    }
    // Points and settings are global and would otherwise carry over into the next test.
    void TearDown() override {
        g_PointDatabase.Clear();
        g_Settings.clear();
    }
    // One case on a fresh table: the answer, the POST and the points after.
    void Run(const WriteCase &c) {
        // Clearing first keeps values written by the previous case from satisfying the checks of
        // this one.
        g_PointDatabase.Clear();
        ASSERT_TRUE(g_PointDatabase.Init(c.device, c.table));
        g_Settings.clear();
        GetSettingValue("bas-address") = "1";
        GetSettingValue("bas-temperature-units") = c.units;
        // The status decides the outcome: the cases with 200 may change points, those with 400 or
        // 500 expect exception 4 and unchanged points.
        server.Set("POST", "/parameters", c.status, "{\"success\":true}");
        // Earlier cases have left their posts in the list, so only the growth from here counts.
        size_t before = server.Requests("POST", "/parameters").size();
        Bytes sent = RunStack(c.mode, {Hex(c.request)});
        // Passing the expected text through Hex works out its CRC and gives both sides the same
        // spelling; "none" becomes an empty frame.
        EXPECT_EQ(ToHex(Hex(std::string(c.answer) == "none" ? "" : c.answer)), ToHex(sent))
            << c.what;
        auto posts = server.Requests("POST", "/parameters");
        // An empty posted means that the request must be turned down before the server is
        // contacted.
        if (c.posted[0] == '\0') {
            EXPECT_EQ(before, posts.size()) << c.what;
        } else {
            // More than one post fails as well: a write of several registers must arrive as one
            // JSON array. Stopping here also keeps back() from being called on an empty list.
            ASSERT_EQ(before + 1, posts.size()) << c.what;
            EXPECT_EQ(c.posted, posts.back()) << c.what;
        }
        // The names must exist in the table the case selects, since the pointer found is read
        // directly.
        for (const auto &p : c.after)
            EXPECT_FLOAT_EQ(p.second, *g_PointDatabase.FindValueByName(p.first))
                << c.what << " " << p.first;
    }
    dvk_test::StandIn server;
};

}  // namespace

TEST_F(Writes, Table) {
    // Temperatures travel in tenths: 01 F4 is 500, so 50.0. With units F the same register posts
    // (50 - 32) / 1.8 = 10 Celsius while the point keeps 50. A percentage is neither scaled nor
    // converted, so 00 2A is 42. In the last two rows the request itself is at fault: a register
    // without a point gives exception 2 and a coil value other than FF 00 or 00 00, here 12 34,
    // gives exception 3, both without a post.
    const WriteCase cases[] = {
        {"coil on",
         0,
         0,
         "C",
         200,
         RTU,
         "01 05 00 00 FF 00 +crc",
         "01 05 00 00 FF 00 +crc",
         "[{\"name\" : \"bas-control-sh-thermostat\", \"value\" : true}]",
         {{"bas-control-sh-thermostat", 1}}},
        {"coil off over tcp",
         1,
         1,
         "C",
         200,
         TCP,
         "00 05 00 00 00 06 01 05 00 04 00 00",
         "00 05 00 00 00 06 01 05 00 04 00 00",
         "[{\"name\" : \"bas-control-hw-thermostat\", \"value\" : false}]",
         {{"bas-control-hw-thermostat", 0}}},
        {"coil refused",
         0,
         0,
         "C",
         400,
         RTU,
         "01 05 00 04 FF 00 +crc",
         "01 85 04 +crc",
         "[{\"name\" : \"bas-control-hw-thermostat\", \"value\" : true}]",
         {{"bas-control-hw-thermostat", 0}}},
        {"register in C",
         0,
         0,
         "C",
         200,
         RTU,
         "01 06 00 05 01 F4 +crc",
         "01 06 00 05 01 F4 +crc",
         "[{\"name\" : \"bas-control-outdoor-temperature\", \"value\" : 50}]",
         {{"bas-control-outdoor-temperature", 50}}},
        {"register in F posts Celsius",
         0,
         0,
         "F",
         200,
         RTU,
         "01 06 00 05 01 F4 +crc",
         "01 06 00 05 01 F4 +crc",
         "[{\"name\" : \"bas-control-outdoor-temperature\", \"value\" : 10}]",
         {{"bas-control-outdoor-temperature", 50}}},
        {"percent is not converted",
         0,
         0,
         "F",
         200,
         RTU,
         "01 06 00 02 00 2A +crc",
         "01 06 00 02 00 2A +crc",
         "[{\"name\" : \"bas-control-bms-input-voltage\", \"value\" : 42}]",
         {{"bas-control-bms-input-voltage", 42}}},
        {"register refused keeps the point",
         0,
         0,
         "C",
         500,
         RTU,
         "01 06 00 05 01 F4 +crc",
         "01 86 04 +crc",
         "[{\"name\" : \"bas-control-outdoor-temperature\", \"value\" : 50}]",
         {{"bas-control-outdoor-temperature", 0}}},
        {"configuration is refused by the server",
         0,
         0,
         "C",
         400,
         TCP,
         "00 01 00 00 00 06 01 06 00 00 00 07",
         "00 01 00 00 00 03 01 86 04",
         "[{\"name\" : \"configuration\", \"value\" : 7}]",
         {{"configuration", 0}}},
        {"two registers",
         0,
         1,
         "C",
         200,
         RTU,
         "01 10 00 03 00 02 04 01 F4 00 64 +crc",
         "01 10 00 03 00 02 +crc",
         "[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 50},"
         "{\"name\" : \"bas-control-hw-temperature\", \"value\" : 10}]",
         {{"bas-control-hw-tank-setpoint-actual", 50}, {"bas-control-hw-temperature", 10}}},
        {"two registers refused",
         0,
         1,
         "C",
         400,
         RTU,
         "01 10 00 03 00 02 04 01 F4 00 64 +crc",
         "01 90 04 +crc",
         "[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 50},"
         "{\"name\" : \"bas-control-hw-temperature\", \"value\" : 10}]",
         {{"bas-control-hw-tank-setpoint-actual", 0}, {"bas-control-hw-temperature", 0}}},
        {"one coil by fc 15",
         1,
         0,
         "C",
         200,
         TCP,
         "00 02 00 00 00 08 01 0F 00 04 00 01 01 01",
         "00 02 00 00 00 06 01 0F 00 04 00 01",
         "[{\"name\" : \"bas-control-hw-thermostat\", \"value\" : true}]",
         {{"bas-control-hw-thermostat", 1}}},
        {"a missing point posts nothing",
         0,
         0,
         "C",
         200,
         RTU,
         "01 10 00 06 00 03 06 00 01 00 02 00 03 +crc",
         "01 90 02 +crc",
         "",
         {{"bas-control-outdoor-temperature", 0}}},
        {"bad coil value posts nothing",
         0,
         0,
         "C",
         200,
         RTU,
         "01 05 00 00 12 34 +crc",
         "01 85 03 +crc",
         "",
         {{"bas-control-sh-thermostat", 0}}},
    };
    // The cases do not build on each other, because Run sets up the points and settings anew for
    // each.
    for (const WriteCase &c : cases) Run(c);
}

// The declared limits of the Tarnel MTR holding registers written here:
// 40003 "bas-control-bms-input-voltage" 0 to 100 %, 40004
// "bas-control-hw-tank-setpoint-actual" 0 to 87.5 °C, 40005
// "bas-control-hw-temperature" -20 to 130 °C, 40006
// "bas-control-outdoor-temperature" -40 to 60 °C, 40001 "configuration" 0
// to 65535. A value outside them, in degrees Celsius after the Fahrenheit
// conversion, gets exception 3 and nothing of the request is posted.
TEST_F(Writes, OutsideTheDeclaredLimitsGetsException3) {
    // Shared by the rows on this setpoint, both as the point to check and as the point that must
    // stay at 0.
    const char *kTank = "bas-control-hw-tank-setpoint-actual";
    // The rows sit on both sides of a limit: 03 6B is 87.5 and accepted, 03 6C is 87.6 and
    // refused. In Fahrenheit 07 67 is 189.5, which is 157.5 / 1.8 = 87.5 Celsius and still
    // accepted, while 01 3F is 31.9, just below freezing, and refused. For function 16 the bad
    // value comes once first and once second; in both orders neither point may change, which shows
    // that all values are checked before anything is posted.
    const WriteCase cases[] = {
        {"90.0 C",
         0,
         0,
         "C",
         200,
         RTU,
         "01 06 00 03 03 84 +crc",
         "01 86 03 +crc",
         "",
         {{kTank, 0}}},
        {"60.0 C",
         0,
         0,
         "C",
         200,
         RTU,
         "01 06 00 03 02 58 +crc",
         "01 06 00 03 02 58 +crc",
         "[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 60}]",
         {{kTank, 60}}},
        {"87.5 C is the maximum",
         0,
         0,
         "C",
         200,
         RTU,
         "01 06 00 03 03 6B +crc",
         "01 06 00 03 03 6B +crc",
         "[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 87.5}]",
         {{kTank, 87.5f}}},
        {"87.6 C",
         0,
         0,
         "C",
         200,
         RTU,
         "01 06 00 03 03 6C +crc",
         "01 86 03 +crc",
         "",
         {{kTank, 0}}},
        {"0 C is the minimum",
         0,
         0,
         "C",
         200,
         TCP,
         "00 07 00 00 00 06 01 06 00 03 00 00",
         "00 07 00 00 00 06 01 06 00 03 00 00",
         "[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 0}]",
         {{kTank, 0}}},
        {"194.0 F is 90 C",
         0,
         0,
         "F",
         200,
         RTU,
         "01 06 00 03 07 94 +crc",
         "01 86 03 +crc",
         "",
         {{kTank, 0}}},
        {"189.5 F is the maximum",
         0,
         0,
         "F",
         200,
         RTU,
         "01 06 00 03 07 67 +crc",
         "01 06 00 03 07 67 +crc",
         "[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 87.5}]",
         {{kTank, 189.5f}}},
        {"31.9 F is below 0 C",
         0,
         0,
         "F",
         200,
         RTU,
         "01 06 00 03 01 3F +crc",
         "01 86 03 +crc",
         "",
         {{kTank, 0}}},
        {"outdoor 70.0 C",
         0,
         0,
         "C",
         200,
         RTU,
         "01 06 00 05 02 BC +crc",
         "01 86 03 +crc",
         "",
         {{"bas-control-outdoor-temperature", 0}}},
        {"outdoor 140.0 F is the maximum",
         0,
         0,
         "F",
         200,
         RTU,
         "01 06 00 05 05 78 +crc",
         "01 06 00 05 05 78 +crc",
         "[{\"name\" : \"bas-control-outdoor-temperature\", \"value\" : 60}]",
         {{"bas-control-outdoor-temperature", 140}}},
        {"150 %",
         0,
         0,
         "C",
         200,
         RTU,
         "01 06 00 02 00 96 +crc",
         "01 86 03 +crc",
         "",
         {{"bas-control-bms-input-voltage", 0}}},
        {"100 % in F is not converted",
         0,
         0,
         "F",
         200,
         RTU,
         "01 06 00 02 00 64 +crc",
         "01 06 00 02 00 64 +crc",
         "[{\"name\" : \"bas-control-bms-input-voltage\", \"value\" : 100}]",
         {{"bas-control-bms-input-voltage", 100}}},
        {"configuration 65535",
         0,
         0,
         "C",
         200,
         TCP,
         "00 08 00 00 00 06 01 06 00 00 FF FF",
         "00 08 00 00 00 06 01 06 00 00 FF FF",
         "[{\"name\" : \"configuration\", \"value\" : 65535}]",
         {{"configuration", 65535}}},
        {"fc 16 with the second value out of range posts none",
         0,
         0,
         "C",
         200,
         RTU,
         "01 10 00 02 00 02 04 00 21 03 84 +crc",
         "01 90 03 +crc",
         "",
         {{"bas-control-bms-input-voltage", 0}, {kTank, 0}}},
        {"fc 16 with the first value out of range posts none",
         0,
         0,
         "C",
         200,
         TCP,
         "00 09 00 00 00 0B 01 10 00 03 00 02 04 03 6C 01 F4",
         "00 09 00 00 00 03 01 90 03",
         "",
         {{kTank, 0}, {"bas-control-hw-temperature", 0}}},
        {"fc 16 at both maxima",
         0,
         0,
         "C",
         200,
         TCP,
         "00 0A 00 00 00 0B 01 10 00 03 00 02 04 03 6B 05 14",
         "00 0A 00 00 00 06 01 10 00 03 00 02",
         "[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 87.5},"
         "{\"name\" : \"bas-control-hw-temperature\", \"value\" : 130}]",
         {{kTank, 87.5f}, {"bas-control-hw-temperature", 130}}},
    };
    for (const WriteCase &c : cases) Run(c);
}

// Writes 50.0 in Fahrenheit and reads the same register in the next frame. The read must give 01
// F4 again, so the point has to hold the value in the configured unit and not the 10 Celsius that
// was posted.
TEST_F(Writes, WrittenRegisterReadsBack) {
    // This test does not go through Run, so it sets up the points and settings itself.
    ASSERT_TRUE(g_PointDatabase.Init(TarnelBIC939, MTR));
    GetSettingValue("bas-address") = "1";
    GetSettingValue("bas-temperature-units") = "F";
    // The body is an empty object, without the success member that Run supplies; the write is
    // expected to succeed all the same.
    server.Set("POST", "/parameters", 200, "{}");
    // Two reads on one stack, so the second request meets the points as the first left them.
    Bytes sent = RunStack(RTU, {Hex("01 06 00 05 01 F4 +crc"), Hex("01 03 00 05 00 01 +crc")});
    // The harness joins both answers without a gap; in hex text that is the two frames with a
    // space between.
    EXPECT_EQ(ToHex(Hex("01 06 00 05 01 F4 +crc")) + " " + ToHex(Hex("01 03 02 01 F4 +crc")),
              ToHex(sent));
}

// A post that gets no reply must end in exception 4, the same answer as a refusal by the server,
// and not in silence towards the master.
TEST_F(Writes, ServerThatNeverAnswersGivesException4) {
    ASSERT_TRUE(g_PointDatabase.Init(TarnelBIC939, MTR));
    GetSettingValue("bas-address") = "1";
    server.Hang(true);
    dvk_test::StdoutCapture capture;
    // The steady clock is not moved by changes to the system time, so the measured span is
    // reliable.
    auto start = std::chrono::steady_clock::now();
    Bytes sent = RunStack(RTU, {Hex("01 05 00 00 FF 00 +crc")});
    auto took = std::chrono::steady_clock::now() - start;
    // Released before the checks, so the server no longer hangs when the fixture is torn down,
    // whatever they find.
    server.Hang(false);
    capture.finish();
    EXPECT_EQ(ToHex(Hex("01 85 04 +crc")), ToHex(sent));
    // One second of slack below the post timeout allows for rounding. The bound shows that the
    // gateway really waited and did not fail at once, for example on a refused connection; no
    // upper bound is checked.
    EXPECT_GE(took, std::chrono::seconds(CWebRequest::kPostTimeoutSeconds - 1));
}
