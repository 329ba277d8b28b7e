// dvk-gateway as a BACnet device over a controller that stops giving a
// range of registers after good reads, in the test's own network
// namespace: bic-sim as a 939 controller, the real parameter server on it,
// the gateway with the real stack library polling every 2 s, and
// @bacnet-js/client reading reliability, status-flags and present-value
// over BACnet/IP and subscribing to COV. The controller then refuses
// 0x1000-0x1013 (exception 2): the server keeps the last values marked
// stale, the gateway shows the objects over that range as
// communication-failure with the fault flag and their values kept, until
// the range answers again. The gateway is asked at 10.254.0.1 on lo, added
// in the namespace (the client drops what comes from 127.0.0.1).
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <iterator>
#include <memory>

#include "bacnet_js_chain.h"
#include "dvk_json.h"

using dvk_test::Child;
using dvk_test::WaitUntil;

namespace {

// Outlet 65.4 °C, inlet -5.0 °C, flue 20.3 °C, modulation 50 %, active
// setpoint 60.5 °C (0.5 °C steps in the low byte); the flow switch (bit 4 of
// 0x1025) on.
const char *kMap =
    "0x1000 654\n0x1001 0xFFCE\n0x1002 203\n0x1007 32768\n0x100A 0x0079\n0x1025 0x0010\n";

struct Object {
    const char *what;  // the parameter the object shows
    unsigned type, instance;
    double value;  // as the map above gives it
};
// AI 7-11 of the Tarnel MTR table lie over the refused range; AI 13
// (0x104E) and BI 1 (0x1025) do not.
const Object kRefused[] = {{"active-setpoint", 0, 7, 60.5},
                           {"outlet-temperature", 0, 8, 65.4},
                           {"inlet-temperature", 0, 9, -5},
                           {"flue-temperature", 0, 10, 20.3},
                           {"modulation-master", 0, 11, 50}};
const Object kGood[] = {{"boiler-status-raw", 0, 13, NAN}, {"flow-switch", 3, 1, 1}};

const int kFaultFlag = 2;  // status-flags' first octet as the client gives it
const double kCommunicationFailure = 12;

// The parameter as GET "/parameters/<name>" serves it.
struct Served {
    double value = NAN;
    bool unknown = false, stale = false;
};

struct StaleValues : dvk_test::BacnetJsChain {
    void SetUp() override { StartChain(kMap); }

    Served Serve(const std::string &name) {
        Served s;
        dvk_test::HttpAnswer answer = chain->Get("/parameters/" + name);
        rapidjson::Document doc;
        doc.Parse(answer.body.c_str());
        if (!doc.IsObject()) return s;
        if (doc.HasMember("value") && doc["value"].IsNumber()) s.value = doc["value"].GetDouble();
        s.unknown = doc.HasMember("is_unknown") && doc["is_unknown"].IsTrue();
        s.stale = doc.HasMember("is_stale") && doc["is_stale"].IsTrue();
        return s;
    }

    // Waits until every refused object's parameter is served as stale (or
    // every one as current), then for two more polls: the second of them
    // began after the server said so (the first may have fetched before).
    bool WaitServedAndPolled(bool stale) {
        bool served = WaitUntil(
            [&] {
                for (const Object &o : kRefused)
                    if (Serve(o.what).stale != stale) return false;
                return true;
            },
            60);
        return served && WaitPolls(Polls() + 2);
    }
};

TEST_F(StaleValues, RefusedAfterGoodReadsReadsCommunicationFailureWithTheLastValues) {
    std::vector<Object> all(std::begin(kRefused), std::end(kRefused));
    all.insert(all.end(), std::begin(kGood), std::end(kGood));

    // Good reads: every object clear, with the controller's values.
    std::vector<dvk_test::BacnetReading> before = Read(all);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(0, before[i].reliability) << all[i].what;
        EXPECT_EQ(0, before[i].flags) << all[i].what;
        if (!isnan(all[i].value)) {
            EXPECT_NEAR(all[i].value, before[i].value, 1e-4) << all[i].what;
        }
    }

    // A subscriber to the outlet temperature: the initial notification
    // (clear), then one with the fault flag, then one clear again.
    std::unique_ptr<Child> outlet =
        StartClient("47810",
                    "[{\"op\":\"subscribe\",\"type\":0,\"instance\":8,\"lifetime\":300},"
                    "{\"op\":\"notification\",\"flags\":0},{\"op\":\"notification\",\"flags\":2},"
                    "{\"op\":\"notification\",\"flags\":0}]",
                    "outlet.out");
    ASSERT_TRUE(WaitUntil(
        [&] { return dvk_test::CountPrefix(outlet->Output(), "{") >= 2 || outlet->Exited(); }, 60))
        << outlet->Output();

    chain->sim().control("exception 0x1000-0x1013 2");
    ASSERT_TRUE(WaitServedAndPolled(true)) << gateway->Output();
    for (const Object &o : kRefused) {
        Served s = Serve(o.what);
        EXPECT_NEAR(o.value, s.value, 1e-4) << o.what << ": the last value";
        EXPECT_TRUE(s.unknown) << o.what;
    }
    for (const Object &o : kGood) EXPECT_FALSE(Serve(o.what).stale) << o.what;
    std::vector<dvk_test::BacnetReading> refused = Read(all);
    for (size_t i = 0; i < all.size(); ++i) {
        const bool over = i < std::size(kRefused);
        EXPECT_EQ(over ? kCommunicationFailure : 0, refused[i].reliability) << all[i].what;
        EXPECT_EQ(over ? kFaultFlag : 0, refused[i].flags) << all[i].what;
        EXPECT_EQ(before[i].value, refused[i].value) << all[i].what << ": present-value kept";
    }

    // The range answers again with a new outlet temperature.
    chain->sim().control("set 0x1000 660");
    chain->sim().control("exception clear");
    ASSERT_TRUE(WaitServedAndPolled(false)) << gateway->Output();
    std::vector<dvk_test::BacnetReading> after = Read(all);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(0, after[i].reliability) << all[i].what << " once the range answers";
        EXPECT_EQ(0, after[i].flags) << all[i].what << " once the range answers";
    }
    EXPECT_NEAR(66.0, after[1].value, 1e-4);
    EXPECT_NEAR(66.0, Serve("outlet-temperature").value, 1e-4);
    EXPECT_FALSE(Serve("outlet-temperature").unknown);

    ASSERT_TRUE(outlet->WaitExit(60)) << outlet->Output() << gateway->Output();
    EXPECT_EQ(0u, dvk_test::CountPrefix(outlet->Output(), "{\"op\":\"timeout\""))
        << outlet->Output();
    EXPECT_EQ(4u, dvk_test::CountPrefix(outlet->Output(), "{\"op\":")) << outlet->Output();
    EXPECT_FALSE(gateway->Exited()) << gateway->Output();
}

}  // namespace
