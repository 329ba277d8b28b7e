// dvk-gateway as a BACnet device over a controller that refuses one range
// of registers, in the test's own network namespace: bic-sim as a 939
// controller answering 0x1000-0x1013 with exception 2, the real parameter
// server on it, the gateway with the real stack library, and
// @bacnet-js/client reading reliability and status-flags over BACnet/IP and
// subscribing to COV. The gateway is asked at 10.254.0.1 on lo, added in the
// namespace: the client drops requests that come from 127.0.0.1, COV
// notifications among them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "bacnet_js_chain.h"
#include "dvk_json.h"

using dvk_test::Child;
using dvk_test::WaitUntil;

namespace {

const unsigned kDevice = 610005;  // the Tarnel model's instance base + address 5

// Outlet 65.4 °C, in the refused range.
const char *kMap = "0x1000 654\n";

// Objects of the Tarnel MTR table: over the refused range (outlet, flue and
// active setpoint at 0x1000, 0x1002 and 0x100A), over read registers
// (boiler status at 0x104E, the flow switch at 0x1025), and the
// configuration the gateway keeps itself.
struct Object {
    const char *what;
    unsigned type, instance;
};
const Object kOutlet = {"outlet-temperature", 0, 8};
const Object kFlue = {"flue-temperature", 0, 10};
const Object kSetpoint = {"active-setpoint", 0, 7};
const Object kStatus = {"boiler-status-raw", 0, 13};
const Object kFlowSwitch = {"flow-switch", 3, 1};
const Object kConfiguration = {"configuration", 2, 0};

// status-flags as the client gives its first octet: bit 1 is fault.
const int kFaultFlag = 2;

struct RefusedRange : dvk_test::BacnetJsChain {
    void SetUp() override { StartChain(kMap, {"--exception", "0x1000-0x1013:2"}); }

    // True when the server serves the parameter with "value" null.
    ::testing::AssertionResult ServedWithoutValue(const std::string &name) {
        dvk_test::HttpAnswer answer = chain->Get("/parameters/" + name);
        rapidjson::Document doc;
        doc.Parse(answer.body.c_str());
        if (doc.IsObject() && doc.HasMember("value") && doc["value"].IsNull())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << answer.status << " " << answer.body;
    }

    // A client subscribed to the object's COV that waits for a notification
    // with the first status-flags octet, then for one with the second.
    std::unique_ptr<Child> Subscribe(const Object &o, int first, int second,
                                     const std::string &name) {
        const std::string port = std::to_string(47810 + subscribers++);
        return StartClient(
            port,
            "[{\"op\":\"subscribe\",\"type\":" + std::to_string(o.type) +
                ",\"instance\":" + std::to_string(o.instance) +
                ",\"lifetime\":300},{\"op\":\"notification\",\"flags\":" + std::to_string(first) +
                "},{\"op\":\"notification\",\"flags\":" + std::to_string(second) + "}]",
            name);
    }
    struct Notification {
        double value = -1;
        int flags = -1;
    };
    // The present-value and status-flags octet of each notification the
    // subscriber printed.
    static std::vector<Notification> Notifications(Child &subscriber) {
        std::vector<Notification> notes;
        for (const std::string &line : dvk_test::LogLines(subscriber.Output())) {
            rapidjson::Document doc;
            doc.Parse(line.c_str());
            if (!doc.IsObject() || !doc.HasMember("value") || !doc["value"].IsArray() ||
                std::string(doc["op"].GetString()) != "notification")
                continue;
            Notification n;
            for (const rapidjson::Value &pair : doc["value"].GetArray()) {
                if (pair[0].GetInt() == 85 && pair[1].IsNumber()) n.value = pair[1].GetDouble();
                if (pair[0].GetInt() == 111 && pair[1].IsObject())
                    n.flags = pair[1]["value"][0].GetInt();
            }
            notes.push_back(n);
        }
        return notes;
    }

    // Waits until the subscriber has printed that many lines.
    bool SubscriberLines(Child &subscriber, size_t count) {
        return WaitUntil(
                   [&] {
                       return dvk_test::CountPrefix(subscriber.Output(), "{") >= count ||
                              subscriber.Exited();
                   },
                   60) &&
               dvk_test::CountPrefix(subscriber.Output(), "{") >= count;
    }

    int subscribers = 0;
};

TEST_F(RefusedRange, ValuesTheGatewayHasNotAreFaults) {
    const std::vector<Object> objects = {kOutlet, kFlue,       kSetpoint,
                                         kStatus, kFlowSwitch, kConfiguration};
    // The server has no value for the refused range: the objects over it
    // read communication-failure (12) with the fault flag and present-value
    // 0; the others read no-fault-detected with no flag.
    ASSERT_TRUE(ServedWithoutValue("outlet-temperature"));
    std::vector<dvk_test::BacnetReading> r = Read(objects);
    for (size_t i = 0; i < objects.size(); ++i) {
        const bool refused = i < 3;
        EXPECT_EQ(refused ? 12 : 0, r[i].reliability) << objects[i].what;
        EXPECT_EQ(refused ? kFaultFlag : 0, r[i].flags) << objects[i].what;
    }
    EXPECT_EQ(0, r[0].value);

    // Subscribers to the outlet temperature and the flow switch: the
    // initial notifications, then one of the outlet's when the range
    // answers (its value and flags change), and one of the flow switch's
    // when the server has gone (only its flags change: a binary object is
    // notified of nothing else).
    std::unique_ptr<Child> outlet = Subscribe(kOutlet, kFaultFlag, 0, "outlet.out");
    std::unique_ptr<Child> flowSwitch = Subscribe(kFlowSwitch, 0, kFaultFlag, "switch.out");
    ASSERT_TRUE(SubscriberLines(*outlet, 2)) << outlet->Output() << gateway->Output();
    ASSERT_TRUE(SubscriberLines(*flowSwitch, 2)) << flowSwitch->Output() << gateway->Output();

    chain->sim().control("exception clear");
    ASSERT_TRUE(outlet->WaitExit(60)) << outlet->Output() << gateway->Output();
    r = Read(objects);
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(0, r[i].reliability) << objects[i].what << " once the range answers";
        EXPECT_EQ(0, r[i].flags) << objects[i].what << " once the range answers";
    }
    EXPECT_NEAR(65.4, r[0].value, 1e-4);
    EXPECT_EQ(0, r[1].value);  // the same 0 as before, now a reading
    const double flowValue = r[4].value;

    chain->server().Stop();
    ASSERT_TRUE(flowSwitch->WaitExit(60)) << flowSwitch->Output() << gateway->Output();
    r = Read(objects);
    for (size_t i = 0; i < objects.size(); ++i) {
        const bool own = i == 5;
        EXPECT_EQ(own ? 0 : 12, r[i].reliability) << objects[i].what << " without the server";
        EXPECT_EQ(own ? 0 : kFaultFlag, r[i].flags) << objects[i].what << " without the server";
    }
    EXPECT_NEAR(65.4, r[0].value, 1e-4);
    EXPECT_EQ(flowValue, r[4].value);
    EXPECT_FALSE(gateway->Exited()) << gateway->Output();

    const std::vector<Notification> outletNotes = Notifications(*outlet);
    ASSERT_EQ(2u, outletNotes.size()) << outlet->Output();
    EXPECT_EQ(0, outletNotes[0].value);
    EXPECT_NEAR(65.4, outletNotes[1].value, 1e-4);
    const std::vector<Notification> switchNotes = Notifications(*flowSwitch);
    ASSERT_EQ(2u, switchNotes.size()) << flowSwitch->Output();
    EXPECT_EQ(flowValue, switchNotes[0].value);
    EXPECT_EQ(flowValue, switchNotes[1].value);
}

}  // namespace
