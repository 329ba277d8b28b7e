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

#include "dvk_json.h"
#include "gateway_test_support.h"
#include "server_chain.h"
#include "test_needs.h"

using dvk_test::Child;
using dvk_test::WaitUntil;

namespace {

const char *kTarget = "10.254.0.1:47808";
const char *kBroadcast = "10.254.0.255";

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

struct Reading {
    double reliability = -1;
    int flags = -1;
    double value = NAN;
};

// The parameter as GET "/parameters/<name>" serves it.
struct Served {
    double value = NAN;
    bool unknown = false, stale = false;
};

struct StaleValues : ::testing::Test {
    void SetUp() override {
        KEST_NEEDS(access(DVK_PEER_MODULES "/@bacnet-js/client", F_OK) == 0,
                   "@bacnet-js/client not installed (tools/deps.sh)");
        std::string out;
        int rc = dvk_test::RunCommand(
            {"ip", "addr", "add", "10.254.0.1/24", "brd", kBroadcast, "dev", "lo"}, &out);
        KEST_NEEDS(rc == 0 || out.find("File exists") != std::string::npos,
                   "no 10.254.0.1/24 on lo: " + out);
        chain.reset(new dvk_test::ServerChain(DVK_PARAM_SERVER_PATH, dvk_test::kRestPort, 1, kMap));
        dvk_test::HttpAnswer set =
            chain->Post("/parameters", dvk_test::SetBody({{"bas-protocol", "\"bacnet\""},
                                                          {"bas-address", "5"},
                                                          {"bas-baud-rate", "38400"},
                                                          {"bas-parity", "\"none\""},
                                                          {"bas-enabled-bacnet-mstp", "false"},
                                                          {"bas-temperature-units", "\"C\""},
                                                          {"bas-table-version", "\"mtr\""}}));
        ASSERT_EQ(200, set.status) << set.body;
        gateway.reset(new Child({DVK_GATEWAY_PATH}, dir.path() + "/gateway.out",
                                {{"DVK_SERIAL_PORT", serial.GatewayEnd()},
                                 {"DVK_POLL_SECONDS", "2"},
                                 {"DVK_BACNET_LIBRARY", DVK_STACK_LIBRARY}},
                                dir.path()));
        ASSERT_TRUE(WaitPolls(1)) << gateway->Output();
    }

    size_t Polls() const {
        return dvk_test::CountPrefix(gateway->Output(), "PollForValues: Time elapsed=[");
    }
    bool WaitPolls(size_t count) {
        return WaitUntil([&] { return Polls() >= count || gateway->Exited(); }, 60) &&
               Polls() >= count;
    }

    std::unique_ptr<Child> StartClient(const std::string &port, const std::string &steps,
                                       const std::string &name) {
        return std::unique_ptr<Child>(
            new Child({"node", DVK_GATEWAY_PEER, "bacnet-js", port, kTarget, kBroadcast, steps},
                      dir.path() + "/" + name, {{"BACNET_PEER_MODULES", DVK_PEER_MODULES}}));
    }

    // Reliability, status-flags and present-value of each object, by
    // ReadProperty.
    std::vector<Reading> Read(const std::vector<Object> &objects) {
        std::string steps = "[";
        for (const Object &o : objects)
            for (unsigned property : {103u, 111u, 85u})
                steps += std::string(steps.size() > 1 ? "," : "") +
                         "{\"op\":\"read\",\"type\":" + std::to_string(o.type) +
                         ",\"instance\":" + std::to_string(o.instance) +
                         ",\"property\":" + std::to_string(property) + "}";
        steps += "]";
        std::unique_ptr<Child> client = StartClient("47809", steps, "read.out");
        EXPECT_TRUE(client->WaitExit(90)) << client->Output();
        std::vector<rapidjson::Document> lines;
        for (const std::string &line : dvk_test::LogLines(client->Output())) {
            if (line.empty() || line[0] != '{') continue;
            lines.emplace_back();
            lines.back().Parse(line.c_str());
        }
        std::vector<Reading> readings(objects.size());
        EXPECT_EQ(objects.size() * 3, lines.size()) << client->Output() << gateway->Output();
        for (size_t i = 0; i < lines.size() && i / 3 < objects.size(); ++i) {
            const rapidjson::Value &line = lines[i];
            EXPECT_FALSE(line.HasMember("error")) << client->Output();
            if (!line.IsObject() || !line.HasMember("value") || !line["value"].IsArray() ||
                line["value"].Empty())
                continue;
            const rapidjson::Value &v = line["value"][0];
            Reading &r = readings[i / 3];
            if (i % 3 == 0 && v.IsNumber()) r.reliability = v.GetDouble();
            if (i % 3 == 1 && v.IsObject() && v.HasMember("value") && v["value"].IsArray() &&
                !v["value"].Empty())
                r.flags = v["value"][0].GetInt();
            if (i % 3 == 2 && v.IsNumber()) r.value = v.GetDouble();
        }
        return readings;
    }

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

    dvk_test::TempDir dir;
    dvk_test::SocatPair serial;
    std::unique_ptr<dvk_test::ServerChain> chain;
    std::unique_ptr<Child> gateway;
};

TEST_F(StaleValues, RefusedAfterGoodReadsReadsCommunicationFailureWithTheLastValues) {
    std::vector<Object> all(std::begin(kRefused), std::end(kRefused));
    all.insert(all.end(), std::begin(kGood), std::end(kGood));

    // Good reads: every object clear, with the controller's values.
    std::vector<Reading> before = Read(all);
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
    std::vector<Reading> refused = Read(all);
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
    std::vector<Reading> after = Read(all);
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
