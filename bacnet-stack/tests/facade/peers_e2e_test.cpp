// The test host driven by the npm BACnet clients @bacnet-js/client and
// node-bacnet (tools/bacnet-peer); without node or the modules they skip,
// or fail where the run must be complete (test_needs.h).  Each client script prints one JSON line
// per step.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e_support.h"
#include "test_needs.h"

using namespace e2e;

namespace {

// A UDP port on 127.0.0.1 free at the time of asking (the clients bind
// their own port); never 47808, which both clients treat as their own.
unsigned short FreeUdpPort() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof own;
        unsigned short port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0)
            port = ntohs(own.sin_port);
        close(fd);
        if (port != 0 && port != 47808) return port;
    }
    return 0;
}

class Peers : public ::testing::Test {
  protected:
    void SetUp() override {
        KEST_NEEDS(!PeerModules().empty(),
                   "node or the npm peers (tools/bacnet-peer, npm ci) are missing");
        host.reset(new Host({}));
        ASSERT_TRUE(host->Started());
    }

    // The client script's output; its exit status must be 0.
    std::string Run(const std::string& script) {
        int status = 0;
        const std::string out =
            RunNode(script, {std::to_string(FreeUdpPort()), std::to_string(host->Port())}, &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    void TearDown() override {
        if (host) {
            EXPECT_EQ(host->Stop(), 0);
        }
    }

    std::unique_ptr<Host> host;
};

void ExpectStep(const std::string& out, const std::string& line) {
    EXPECT_NE(out.find(line), std::string::npos) << "missing " << line << " in\n" << out;
}

TEST_F(Peers, BacnetJsClientReadsWritesAndSubscribes) {
    const std::string out = Run("peer_bacnet_js.js");
    ExpectStep(out, R"({"step":"iAm","value":1234})");
    ExpectStep(out, R"({"step":"deviceName","value":"DVK Kestova Gateway"})");
    ExpectStep(out, R"({"step":"aiValue","value":61.5})");
    ExpectStep(out,
               R"({"step":"rpm","value":[[85,50],[77,"bas-control-hw-tank-setpoint-actual"]]})");
    ExpectStep(out, R"({"step":"written","value":44.5})");
    ExpectStep(out, R"({"step":"refused","value":"BacnetError - Class:2 - Code:40"})");
    ExpectStep(out, R"({"step":"cov","value":[[85,70],[111,)");
    EXPECT_FALSE(host->WaitLine("write 2 1 85 priority=8 value=44.5", 10).empty());
}

TEST_F(Peers, NodeBacnetReadsAndWrites) {
    const std::string out = Run("peer_node_bacnet.js");
    ExpectStep(out, R"({"step":"iAm","value":1234})");
    ExpectStep(out, R"({"step":"deviceName","value":"DVK Kestova Gateway"})");
    ExpectStep(out, R"({"step":"biValue","value":1})");
    ExpectStep(out, R"({"step":"rpm","value":[[85,70],[77,"sh-setpoint"]]})");
    ExpectStep(out, R"({"step":"written","value":0})");
    EXPECT_FALSE(host->WaitLine("write 5 1 85 priority=10 value=0", 10).empty());
}

}  // namespace
