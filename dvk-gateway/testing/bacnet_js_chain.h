/*
 * bacnet_js_chain.h - a fixture for the gateway as a BACnet device over the
 * real chain, asked by @bacnet-js/client: bic-sim as a 939 controller, the
 * parameter server on it with BACnet/IP settings, and the gateway with the
 * real stack library polling every 2 s. The gateway is asked at 10.254.0.1
 * on lo, added in the test's namespace (the client drops what comes from
 * 127.0.0.1). Targets that use it link dvkapp and call kest_use_sim().
 */
#ifndef DVK_BACNET_JS_CHAIN_H
#define DVK_BACNET_JS_CHAIN_H

#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dvk_json.h"
#include "gateway_test_support.h"
#include "server_chain.h"
#include "test_needs.h"

namespace dvk_test {

// What the client read of one object.
struct BacnetReading {
    double reliability = -1;
    int flags = -1;
    double value = NAN;
};

class BacnetJsChain : public ::testing::Test {
  protected:
    static constexpr const char *kTarget = "10.254.0.1:47808";
    static constexpr const char *kBroadcast = "10.254.0.255";

    // The chain on a controller with the map and further bic-sim options;
    // returns once the gateway has polled once.
    void StartChain(const char *map, const std::vector<std::string> &simOptions = {}) {
        KEST_NEEDS(access(DVK_PEER_MODULES "/@bacnet-js/client", F_OK) == 0,
                   "@bacnet-js/client not installed (tools/deps.sh)");
        std::string out;
        int rc = RunCommand({"ip", "addr", "add", "10.254.0.1/24", "brd", kBroadcast, "dev", "lo"},
                            &out);
        KEST_NEEDS(rc == 0 || out.find("File exists") != std::string::npos,
                   "no 10.254.0.1/24 on lo: " + out);
        chain.reset(new ServerChain(DVK_PARAM_SERVER_PATH, kRestPort, 1, map, simOptions));
        HttpAnswer set = chain->Post("/parameters", SetBody({{"bas-protocol", "\"bacnet\""},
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

    size_t Polls() const { return CountPrefix(gateway->Output(), "PollForValues: Time elapsed=["); }
    bool WaitPolls(size_t count) {
        return WaitUntil([&] { return Polls() >= count || gateway->Exited(); }, 60) &&
               Polls() >= count;
    }

    // The client on the port with the steps; its output into the file name.
    std::unique_ptr<Child> StartClient(const std::string &port, const std::string &steps,
                                       const std::string &name) {
        return std::unique_ptr<Child>(
            new Child({"node", DVK_GATEWAY_PEER, "bacnet-js", port, kTarget, kBroadcast, steps},
                      dir.path() + "/" + name, {{"BACNET_PEER_MODULES", DVK_PEER_MODULES}}));
    }

    // Reliability, status-flags and present-value of each object (anything
    // with a type and an instance), by ReadProperty.
    template <class Object>
    std::vector<BacnetReading> Read(const std::vector<Object> &objects) {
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
        for (const std::string &line : LogLines(client->Output())) {
            if (line.empty() || line[0] != '{') continue;
            lines.emplace_back();
            lines.back().Parse(line.c_str());
        }
        std::vector<BacnetReading> readings(objects.size());
        EXPECT_EQ(objects.size() * 3, lines.size()) << client->Output() << gateway->Output();
        for (size_t i = 0; i < lines.size() && i / 3 < objects.size(); ++i) {
            const rapidjson::Value &line = lines[i];
            EXPECT_FALSE(line.HasMember("error")) << client->Output();
            if (!line.IsObject() || !line.HasMember("value") || !line["value"].IsArray() ||
                line["value"].Empty())
                continue;
            const rapidjson::Value &v = line["value"][0];
            BacnetReading &r = readings[i / 3];
            if (i % 3 == 0 && v.IsNumber()) r.reliability = v.GetDouble();
            if (i % 3 == 1 && v.IsObject() && v.HasMember("value") && v["value"].IsArray() &&
                !v["value"].Empty())
                r.flags = v["value"][0].GetInt();
            if (i % 3 == 2 && v.IsNumber()) r.value = v.GetDouble();
        }
        return readings;
    }

    TempDir dir;
    SocatPair serial;
    std::unique_ptr<ServerChain> chain;
    std::unique_ptr<Child> gateway;
};

}  // namespace dvk_test

#endif /* DVK_BACNET_JS_CHAIN_H */
