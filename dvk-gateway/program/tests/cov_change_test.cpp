// COV on change only: dvk-gateway with the real stack library and the REST
// stand-in, polling every 2 s, in the test's own network namespace, and a
// subscriber to analog-input 8 (outlet-temperature) through
// @bacnet-js/client. The gateway is asked at 10.254.0.1 on lo: the client
// drops what comes from 127.0.0.1, COV notifications among them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dvk_json.h"
#include "gateway_test_support.h"
#include "test_needs.h"

using dvk_test::Child;
using dvk_test::WaitUntil;

namespace {

const char *kTarnel = "{\"device_family\":\"BIC 939\",\"model_name\":\"Tarnel DF\"}";
const char *kPollLine = "PollForValues: Time elapsed=[";

std::string Parameters(const std::string &outlet) {
    return dvk_test::ParametersBody({
        {"bas-protocol", "text", "\"bacnet\""},
        {"bas-address", "integer", "5"},
        {"bas-bacnet-instance-base", "integer", "610000"},
        {"bas-baud-rate", "integer", "38400"},
        {"bas-parity", "text", "\"none\""},
        {"bas-table-version", "text", "\"mtr\""},
        {"bas-temperature-units", "text", "\"C\""},
        {"bas-enabled-bacnet-mstp", "boolean", "false"},
        {"outlet-temperature", "temperature", outlet},
    });
}

struct Event {
    std::string op;
    double value = -1;
    int flags = -1;
};

struct COVOnChange : ::testing::Test {
    void SetUp() override {
        KEST_NEEDS(access(DVK_PEER_MODULES "/@bacnet-js/client", F_OK) == 0,
                   "@bacnet-js/client not installed (tools/deps.sh)");
        std::string out;
        int rc = dvk_test::RunCommand(
            {"ip", "addr", "add", "10.254.0.1/24", "brd", "10.254.0.255", "dev", "lo"}, &out);
        KEST_NEEDS(rc == 0 || out.find("File exists") != std::string::npos,
                   "no 10.254.0.1/24 on lo: " + out);
        server.Set("GET", "/device", 200, kTarnel);
        server.Set("GET", "/parameters", 200, Parameters("65.5"));
        gateway.reset(new Child({DVK_GATEWAY_PATH}, dir.path() + "/gateway.out",
                                {{"DVK_SERIAL_PORT", serial.GatewayEnd()},
                                 {"DVK_POLL_SECONDS", "2"},
                                 {"DVK_BACNET_LIBRARY", DVK_STACK_LIBRARY}},
                                dir.path()));
        ASSERT_TRUE(WaitUntil([&] { return Polls() > 0 || gateway->Exited(); }, 60))
            << gateway->Output();
        ASSERT_FALSE(gateway->Exited()) << gateway->Output();
    }

    size_t Polls() const { return dvk_test::CountPrefix(gateway->Output(), kPollLine); }

    // Waits until the gateway has finished that many polls (each poll's
    // notifications are sent before its line).
    bool PollsReach(size_t count) {
        return WaitUntil([&] { return Polls() >= count || gateway->Exited(); }, 60) &&
               Polls() >= count;
    }

    // What the subscriber printed, in order.
    std::vector<Event> Events() const {
        std::vector<Event> events;
        for (const std::string &line : dvk_test::LogLines(subscriber->Output())) {
            rapidjson::Document doc;
            doc.Parse(line.c_str());
            if (!doc.IsObject() || !doc.HasMember("op") || !doc["op"].IsString()) continue;
            Event e;
            e.op = doc["op"].GetString();
            if (doc.HasMember("value") && doc["value"].IsNumber())
                e.value = doc["value"].GetDouble();
            if (doc.HasMember("flags") && doc["flags"].IsInt()) e.flags = doc["flags"].GetInt();
            events.push_back(e);
        }
        return events;
    }
    std::vector<Event> Notifications() const {
        std::vector<Event> notes;
        for (const Event &e : Events())
            if (e.op == "notification") notes.push_back(e);
        return notes;
    }
    size_t Count(const std::string &op) const {
        size_t n = 0;
        for (const Event &e : Events()) n += e.op == op;
        return n;
    }

    // The subscriber reads present-value: once its answer is printed, so is
    // every notification the gateway sent before it.
    bool Fence() {
        const size_t reads = Count("read");
        if (kill(subscriber->pid(), SIGUSR2) != 0) return false;
        return WaitUntil([&] { return Count("read") > reads || subscriber->Exited(); }, 30) &&
               Count("read") > reads;
    }

    dvk_test::TempDir dir;
    dvk_test::StandIn server;
    dvk_test::SocatPair serial;
    std::unique_ptr<Child> gateway;
    std::unique_ptr<Child> subscriber;
};

}  // namespace

// Subscribed at 65.5: the initial notification, then none over three polls
// of the same value; the value becomes 66.25 and the first poll that
// brings it notifies once; then none again over three polls.
TEST_F(COVOnChange, AnAnalogSubscriberIsNotifiedOfAChangeOnly) {
    subscriber.reset(new Child({"node", DVK_COV_SUBSCRIBER, DVK_PEER_MODULES, "47811", "10.254.0.1",
                                "10.254.0.255", "0", "8"},
                               dir.path() + "/subscriber.out"));
    ASSERT_TRUE(
        WaitUntil([&] { return Count("subscribed") > 0 && Notifications().size() > 0; }, 60))
        << subscriber->Output() << gateway->Output();
    ASSERT_EQ(1u, Count("subscribed")) << subscriber->Output();
    ASSERT_EQ(1u, Notifications().size()) << subscriber->Output();
    EXPECT_DOUBLE_EQ(65.5, Notifications()[0].value);
    EXPECT_EQ(0, Notifications()[0].flags);

    ASSERT_TRUE(PollsReach(Polls() + 3)) << gateway->Output();
    ASSERT_TRUE(Fence()) << subscriber->Output();
    EXPECT_EQ(1u, Notifications().size()) << "no notification without a change\n"
                                          << subscriber->Output();

    server.Set("GET", "/parameters", 200, Parameters("66.25"));
    // The poll under way may have read the document before it changed; the
    // one after it has the new value.
    ASSERT_TRUE(PollsReach(Polls() + 2)) << gateway->Output();
    ASSERT_TRUE(Fence()) << subscriber->Output();
    std::vector<Event> notes = Notifications();
    ASSERT_EQ(2u, notes.size()) << subscriber->Output() << gateway->Output();
    EXPECT_DOUBLE_EQ(66.25, notes[1].value);
    EXPECT_EQ(0, notes[1].flags);

    ASSERT_TRUE(PollsReach(Polls() + 3)) << gateway->Output();
    ASSERT_TRUE(Fence()) << subscriber->Output();
    EXPECT_EQ(2u, Notifications().size()) << subscriber->Output();
    const std::vector<Event> events = Events();
    EXPECT_DOUBLE_EQ(66.25, events.back().value) << "the last read";
    EXPECT_FALSE(gateway->Exited()) << gateway->Output();
}
