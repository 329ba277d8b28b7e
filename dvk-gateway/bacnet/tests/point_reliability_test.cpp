// Reliability of the points (Tarnel MTR table) as the stack reads it
// through the value callbacks, after polls of the REST stand-in on
// 127.0.0.1:5050 of the test's own network namespace: parameters served
// without a value, computed points made of them, and polls that bring no
// document at all, each followed by a poll that brings every value.
#include <gtest/gtest.h>

#include "dvk_app.h"
#include "dvk_bacnet.h"
#include "dvk_points.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"

using dvk_test::Param;
using dvk_test::ParametersBody;

namespace {

const unsigned kDevice = 61001;
const unsigned kReliability = 103;
const unsigned kFault = 12;  // communication-failure

struct Object {
    const char *what;
    unsigned type, instance;
};

// One object of each way a point gets its value.
const Object kOutlet = {"outlet-temperature", 0, 8};
const Object kInlet = {"inlet-temperature", 0, 9};
const Object kStatus = {"boiler-status-raw", 0, 13};
const Object kFlowSwitch = {"flow-switch", 3, 1};
const Object kTankSetpoint = {"bas-control-hw-tank-setpoint-actual", 2, 3};
const Object kInputs0 = {"discrete-inputs-0-15", 0, 0};
const Object kInputs32 = {"discrete-inputs-32-47", 0, 2};
const Object kTotalPower = {"cascade-total-power", 0, 5};
const Object kCurrentPower = {"cascade-current-power", 0, 6};
const Object kBoilerPump = {"boiler-pump", 3, 34};  // no parameter of that name
const Object kConfiguration = {"configuration", 2, 0};
const Object kObjects[] = {kOutlet,       kInlet,      kStatus,       kFlowSwitch,
                           kTankSetpoint, kInputs0,    kInputs32,     kTotalPower,
                           kCurrentPower, kBoilerPump, kConfiguration};

// Every parameter the objects above read, each with a value.
std::vector<Param> GoodParameters() {
    return {{"outlet-temperature", "temperature", "65.4"},
            {"inlet-temperature", "temperature", "50"},
            {"boiler-status-raw", "integer", "5"},
            {"flow-switch", "switch", "true"},
            {"hw-tank-setpoint-actual", "temperature", "60"},
            {"run-time-relay", "switch", "true"},
            {"cascade-leader-capacity", "integer", "100"},
            {"cascade-member-capacity-2", "integer", "80"},
            {"cascade-leader-power", "percent", "50"},
            {"cascade-slave-power-1", "percent", "20"}};
}

struct PointReliability : ::testing::Test {
    void SetUp() override {
        g_LogThreshold = Verbose;
        g_LogToFile = false;
        g_Settings.clear();
        GetSettingValue("bas-address") = "1";
        GetSettingValue("bas-bacnet-instance-base") = "61000";
        GetSettingValue("bas-temperature-units") = "C";
        ASSERT_TRUE(g_PointDatabase.Init(TarnelBIC939, MTR));
        *g_PointDatabase.FindValueByName("configuration") = 7;
    }
    void TearDown() override {
        g_Settings.clear();
        g_PointDatabase.Clear();
    }
    void Poll(int status, const std::string &body) {
        server.Set("GET", "/parameters", status, body);
        PollForValues();
    }
    static unsigned Reliability(const Object &o) {
        unsigned value = 999;
        EXPECT_TRUE(GetPropertyEnum(o.type, o.instance, kReliability, kDevice, &value)) << o.what;
        return value;
    }
    static float PresentValue(const Object &o) {
        float real = -1;
        unsigned enumerated = 999;
        if (o.type == 3 || o.type == 5) {
            EXPECT_TRUE(GetPropertyEnum(o.type, o.instance, 85, kDevice, &enumerated)) << o.what;
            return static_cast<float>(enumerated);
        }
        EXPECT_TRUE(GetPropertyReal(o.type, o.instance, 85, kDevice, &real)) << o.what;
        return real;
    }
    // Every object reads no-fault-detected and its value from GoodParameters.
    void ExpectAllGood(const std::string &after) {
        const struct {
            Object object;
            float value;
        } expected[] = {{kOutlet, 65.4f}, {kInlet, 50},        {kStatus, 5},
                        {kFlowSwitch, 1}, {kTankSetpoint, 60}, {kInputs0, 2},
                        {kInputs32, 1},   {kTotalPower, 180},  {kCurrentPower, 70},
                        {kBoilerPump, 0}, {kConfiguration, 7}};
        for (const auto &e : expected) {
            EXPECT_EQ(0u, Reliability(e.object)) << e.object.what << " after " << after;
            EXPECT_FLOAT_EQ(e.value, PresentValue(e.object)) << e.object.what << " after " << after;
        }
    }
    dvk_test::StandIn server;
};

TEST_F(PointReliability, ParametersServedWithoutAValue) {
    // The parameter server's form of a parameter it has no value for, and an
    // element without any "value" member.
    std::vector<Param> params = GoodParameters();
    for (Param &p : params)
        if (p.name == "outlet-temperature" || p.name == "flow-switch" ||
            p.name == "cascade-member-capacity-2")
            p.value = "null";
    std::string body = ParametersBody(params);
    const std::string inlet = "{\"name\":\"inlet-temperature\",\"type\":\"temperature\"";
    size_t at = body.find(inlet);
    ASSERT_NE(std::string::npos, at);
    size_t end = body.find('}', at);
    body.replace(at, end + 1 - at, inlet + "}");
    Poll(200, body);

    const struct {
        Object object;
        unsigned reliability;
        float value;
    } cases[] = {
        {kOutlet, kFault, 0},
        {kInlet, kFault, 0},
        {kFlowSwitch, kFault, 0},
        // Words and sums built on an unknown input are unknown as a whole.
        {kInputs0, kFault, 0},
        {kTotalPower, kFault, 100},
        {kStatus, 0, 5},
        {kTankSetpoint, 0, 60},
        {kInputs32, 0, 1},
        {kCurrentPower, 0, 70},
        {kBoilerPump, 0, 0},
        {kConfiguration, 0, 7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.reliability, Reliability(c.object)) << c.object.what;
        EXPECT_FLOAT_EQ(c.value, PresentValue(c.object)) << c.object.what;
    }

    // Only the points' objects answer reliability.
    unsigned value = 999;
    EXPECT_FALSE(GetPropertyEnum(0, 999, kReliability, kDevice, &value));
    EXPECT_FALSE(GetPropertyEnum(8, kDevice, kReliability, kDevice, &value));

    Poll(200, ParametersBody(GoodParameters()));
    ExpectAllGood("a poll with every value");
}

TEST_F(PointReliability, PollWithoutADocumentMarksEveryPolledPoint) {
    const struct {
        const char *what;
        int status;  // 0: the server is not there
        const char *body;
    } polls[] = {
        {"an error answer", 500, "{\"error\":\"x\"}"},
        {"a body that does not parse", 200, "[{\"name\":"},
        {"a document that is no array", 200, "{\"name\":\"outlet-temperature\"}"},
        {"no server", 0, ""},
    };
    for (const auto &p : polls) {
        Poll(200, ParametersBody(GoodParameters()));
        ExpectAllGood("a good poll before " + std::string(p.what));
        if (p.status == 0) {
            server.Stop();
            PollForValues();
        } else {
            Poll(p.status, p.body);
        }
        // The values stay what the last good poll brought; the points the
        // gateway keeps itself are not the server's to lose.
        for (const Object &o : kObjects) {
            const bool own = o.type == kConfiguration.type && o.instance == kConfiguration.instance;
            EXPECT_EQ(own ? 0u : kFault, Reliability(o)) << o.what << " after " << p.what;
        }
        EXPECT_FLOAT_EQ(65.4f, PresentValue(kOutlet)) << p.what;
        EXPECT_FLOAT_EQ(1, PresentValue(kFlowSwitch)) << p.what;
        EXPECT_FLOAT_EQ(180, PresentValue(kTotalPower)) << p.what;
        EXPECT_FLOAT_EQ(7, PresentValue(kConfiguration)) << p.what;
        if (p.status == 0) server.Start();
    }
    Poll(200, ParametersBody(GoodParameters()));
    ExpectAllGood("the server came back");
}

}  // namespace
