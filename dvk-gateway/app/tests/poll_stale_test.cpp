// The poll over parameters the server marks stale ("is_stale": true, the
// last value of a controller that no longer gives it), against the REST
// stand-in on 127.0.0.1:5050 of the test's own network namespace: such a
// point keeps the value served and reads communication-failure, as do the
// computed points made of it, while a parameter that is only "is_unknown"
// (a value the server's tables do not know) stays no-fault-detected. The
// next poll with current values clears them.
#include <gtest/gtest.h>

#include "dvk_app.h"
#include "dvk_points.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"

namespace {

// One element as the parameter server writes it; marks is "" or
// ",\"is_stale\":true".
std::string Element(const std::string &name, const std::string &type, const std::string &value,
                    bool unknown, const std::string &marks = "") {
    return "{\"name\":\"" + name + "\",\"type\":\"" + type +
           "\",\"last_update\":null,\"units\":null,\"value\":" + value +
           ",\"mode\":\"r\",\"is_unknown\":" + (unknown ? "true" : "false") + marks + "}";
}

const char *kStale = ",\"is_stale\":true";

struct PollStale : ::testing::Test {
    void SetUp() override {
        g_LogThreshold = Verbose;
        g_LogToFile = false;
        g_Settings.clear();
        GetSettingValue("bas-temperature-units") = "C";
        ASSERT_TRUE(g_PointDatabase.Init(TarnelBIC939, MTR));
    }
    void TearDown() override {
        g_Settings.clear();
        g_PointDatabase.Clear();
    }
    void Poll(const std::vector<std::string> &elements) {
        std::string body = "[";
        for (size_t i = 0; i < elements.size(); ++i) body += (i > 0 ? "," : "") + elements[i];
        server.Set("GET", "/parameters", 200, body + "]");
        PollForValues();
    }
    static const CDataPoint &Point(const std::string &name) {
        return *g_PointDatabase.Points().at(name);
    }
    dvk_test::StandIn server;
};

TEST_F(PollStale, StaleParametersAreCommunicationFailuresWithTheirLastValue) {
    Poll({Element("outlet-temperature", "temperature", "65.4", true, kStale),
          Element("inlet-temperature", "temperature", "50", true),
          Element("flow-switch", "switch", "true", true, kStale),
          Element("boiler-status-raw", "integer", "5", false),
          Element("cascade-leader-capacity", "integer", "100", true, kStale),
          Element("cascade-member-capacity-2", "integer", "80", false)});
    const struct {
        const char *point;
        uint32_t reliability;
        float value;  // -1: not checked
    } marked[] = {
        {"outlet-temperature", kReliabilityCommunicationFailure, 65.4f},
        {"flow-switch", kReliabilityCommunicationFailure, 1},
        // A word and a sum built on a stale input.
        {"discrete-inputs-0-15", kReliabilityCommunicationFailure, -1},
        {"cascade-total-power", kReliabilityCommunicationFailure, 180},
        // Unknown to the server's tables only: no fault, as before.
        {"inlet-temperature", kReliabilityNoFaultDetected, 50},
        {"boiler-status-raw", kReliabilityNoFaultDetected, 5},
    };
    for (const auto &m : marked) {
        EXPECT_EQ(m.reliability, Point(m.point).reliability) << m.point;
        if (m.value != -1) {
            EXPECT_FLOAT_EQ(m.value, Point(m.point).value) << m.point;
        }
    }

    // The first poll that brings current values clears every mark.
    Poll({Element("outlet-temperature", "temperature", "66", false),
          Element("inlet-temperature", "temperature", "50", false),
          Element("flow-switch", "switch", "true", false),
          Element("boiler-status-raw", "integer", "5", false),
          Element("cascade-leader-capacity", "integer", "100", false),
          Element("cascade-member-capacity-2", "integer", "80", false)});
    for (const auto &m : marked)
        EXPECT_EQ(kReliabilityNoFaultDetected, Point(m.point).reliability) << m.point;
    EXPECT_FLOAT_EQ(66, Point("outlet-temperature").value);
}

}  // namespace
