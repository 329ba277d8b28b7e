// End-to-end tests of dvk-gateway as a BACnet device, in the test's own
// network namespace with lo up and 10.254.0.1/24 (broadcast 10.254.0.255)
// on lo:1, so that every broadcast stays inside it. The gateway runs with
// the real stack library, the parameter server and bic-sim as a 939
// controller (or the REST stand-in with stand-in stack libraries); the npm
// BACnet clients talk to it from port 47809 and tshark records the run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "dvk_json.h"
#include "gateway_test_support.h"
#include "mstp_peer_log.h"
#include "server_chain.h"
#include "station_priority.h"
#include "test_needs.h"

using dvk_test::Child;
using dvk_test::WaitUntil;

namespace {

const unsigned kInstanceBase = 610000;  // the Tarnel model's instance base
const unsigned kAddress = 5;
const unsigned kDevice = kInstanceBase + kAddress;

// Register map of the simulated controller: outlet 65.4 °C; 0x422E high
// byte: BAS enabled, so the BAS overrides reach the controller.
const char *kMap = "0x1000 654\n0x422E 0x0100\n";

bool s_Broadcast = false;
std::string s_Why;

// One answer line of gateway_peer.js.
struct Answer {
    std::string op;
    std::string error;             // empty when the step succeeded
    rapidjson::Document document;  // the whole line
    const rapidjson::Value &value() const { return document["value"]; }
};

using dvk_test::SetBody;

// A tshark capture of lo for the whole test.
class Capture {
  public:
    Capture() {
        file_ = dir_.path() + "/run.pcapng";
        child_.reset(new Child({"tshark", "-i", "lo", "-w", file_}, dir_.path() + "/tshark.out"));
        started_ = WaitUntil(
            [&] { return child_->Output().find("Capturing on") != std::string::npos; }, 30);
    }
    bool Started() const { return started_; }
    // Stops the capture; the decoded lines of the display filter, with fields.
    std::string Read(const std::string &filter, const std::vector<std::string> &fields) {
        child_->Stop();
        std::vector<std::string> argv = {"tshark", "-r", file_, "-Y", filter, "-T", "fields"};
        for (const std::string &f : fields) argv.insert(argv.end(), {"-e", f});
        std::string out;
        dvk_test::RunCommand(argv, &out, 60);
        // tshark's notes on standard error mixed in; field lines only.
        std::string lines;
        for (const std::string &line : dvk_test::LogLines(out))
            if (!line.empty() && line.compare(0, 8, "Running ") != 0) lines += line + "\n";
        return lines;
    }
    std::string File() const { return file_; }

  private:
    dvk_test::TempDir dir_;
    std::string file_;
    std::unique_ptr<Child> child_;
    bool started_ = false;
};

struct BACnetGateway : ::testing::Test {
    static void SetUpTestSuite() {
        std::string out;
        int rc = dvk_test::RunCommand({"ip", "addr", "add", "10.254.0.1/24", "brd", "10.254.0.255",
                                       "dev", "lo", "label", "lo:1"},
                                      &out);
        s_Broadcast = rc == 0 || out.find("File exists") != std::string::npos;
        if (!s_Broadcast) s_Why = out;
    }
    void SetUp() override { KEST_NEEDS(s_Broadcast, "no 10.254.0.1/24 on lo:1: " + s_Why); }

    // Starts the gateway (the chain must be running) and waits for its first
    // poll.
    void StartGateway(const std::string &library, const std::string &pollSeconds = "60",
                      const std::string &output = "gateway.out") {
        gateway.reset(new Child({DVK_GATEWAY_PATH}, dir.path() + "/" + output,
                                {{"DVK_SERIAL_PORT", serial.GatewayEnd()},
                                 {"DVK_POLL_SECONDS", pollSeconds},
                                 {"DVK_BACNET_LIBRARY", library}},
                                dir.path()));
    }
    bool WaitLines(const std::string &line, size_t count = 1, double seconds = 30) {
        WaitUntil(
            [&] {
                return dvk_test::CountLines(gateway->Output(), line) >= count || gateway->Exited();
            },
            seconds);
        return dvk_test::CountLines(gateway->Output(), line) >= count;
    }
    size_t Polls() const {
        size_t n = 0;
        for (const std::string &l : dvk_test::LogLines(gateway->Output()))
            if (l.compare(0, 29, "PollForValues: Time elapsed=[") == 0) ++n;
        return n;
    }
    bool WaitPolls(size_t count, double seconds = 30) {
        return WaitUntil([&] { return Polls() >= count || gateway->Exited(); }, seconds) &&
               Polls() >= count;
    }

    // Runs gateway_peer.js with the steps; its answer lines in order.
    std::vector<std::unique_ptr<Answer>> Peer(const std::string &library,
                                              const std::string &steps) {
        Child peer(
            {"node", DVK_GATEWAY_PEER, library, "47809", "10.254.0.1:47808", "10.254.0.255", steps},
            dir.path() + "/peer.out", {{"BACNET_PEER_MODULES", DVK_PEER_MODULES}});
        EXPECT_TRUE(peer.WaitExit(90)) << peer.Output();
        std::vector<std::unique_ptr<Answer>> answers;
        for (const std::string &line : dvk_test::LogLines(peer.Output())) {
            if (line.empty() || line[0] != '{') continue;
            std::unique_ptr<Answer> a(new Answer);
            a->document.Parse(line.c_str());
            if (!a->document.IsObject()) continue;
            a->op = a->document["op"].GetString();
            if (a->document.HasMember("error")) a->error = a->document["error"].GetString();
            answers.push_back(std::move(a));
        }
        last_peer_output = peer.Output();
        return answers;
    }

    // mstp-peer with the arguments, once it is ready; its output in the
    // named file of the test's directory. It and the gateway started after
    // it keep MS/TP's slot times at a station's priority.
    std::unique_ptr<Child> StartPeer(std::vector<std::string> args,
                                     const std::string &output = "peer.out") {
        kest_test::raise_station_priority();
        args.insert(args.begin(), DVK_MSTP_PEER);
        std::unique_ptr<Child> peer(new Child(args, dir.path() + "/" + output));
        EXPECT_TRUE(
            WaitUntil([&] { return peer->Output().find("ready\n") != std::string::npos; }, 20))
            << peer->Output();
        return peer;
    }
    // Waits until the peer has counted tokens since its go marker.
    static bool TokensAfterGo(Child &peer, int tokens) {
        const std::string line = "token " + std::to_string(tokens) + "\n";
        return WaitUntil(
            [&] {
                std::string out = peer.Output();
                size_t marker = out.find("go\n");
                return marker != std::string::npos && out.find(line, marker) != std::string::npos;
            },
            60);
    }
    // The gateway with the real stack library on the MS/TP line.
    void StartMSTPGateway(const std::string &link, const std::string &output = "gateway.out") {
        gateway.reset(new Child({DVK_GATEWAY_PATH}, dir.path() + "/" + output,
                                {{"DVK_SERIAL_PORT", link},
                                 {"DVK_POLL_SECONDS", "60"},
                                 {"DVK_BACNET_LIBRARY", DVK_STACK_LIBRARY}},
                                dir.path()));
    }

    std::vector<uint16_t> WritesAt(uint16_t reg) { return dvk_test::WritesAt(chain->sim(), reg); }
    // The npm clients are installed by tools/deps.sh; without them the
    // tests that use them skip, or fail where the run must be complete.
    static bool PeersPresent() {
        return access(DVK_PEER_MODULES "/@bacnet-js/client", F_OK) == 0 &&
               access(DVK_PEER_MODULES "/node-bacnet", F_OK) == 0;
    }

    void StartChain(const std::string &units, bool mstp = false) {
        chain.reset(new dvk_test::ServerChain(DVK_PARAM_SERVER_PATH, dvk_test::kRestPort, 1, kMap));
        std::string body = SetBody({{"bas-protocol", "\"bacnet\""},
                                    {"bas-address", std::to_string(kAddress)},
                                    {"bas-baud-rate", "38400"},
                                    {"bas-parity", "\"none\""},
                                    {"bas-name", "\"bas-name\""},
                                    {"bas-enabled-bacnet-mstp", mstp ? "true" : "false"},
                                    {"bas-temperature-units", "\"" + units + "\""},
                                    {"bas-table-version", "\"mtr\""}});
        dvk_test::HttpAnswer answer = chain->Post("/parameters", body);
        ASSERT_EQ(200, answer.status) << answer.body;
    }

    dvk_test::TempDir dir;
    dvk_test::SocatPair serial;
    std::unique_ptr<dvk_test::ServerChain> chain;
    std::unique_ptr<Child> gateway;
    std::string last_peer_output;
};

std::string Num(double v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string Read(unsigned type, unsigned instance, unsigned property) {
    return "{\"op\":\"read\",\"type\":" + std::to_string(type) +
           ",\"instance\":" + std::to_string(instance) +
           ",\"property\":" + std::to_string(property) + "}";
}
// One element of an array property.
std::string ReadIndex(unsigned type, unsigned instance, unsigned property, unsigned index) {
    std::string read = Read(type, instance, property);
    return read.substr(0, read.size() - 1) + ",\"index\":" + std::to_string(index) + "}";
}
std::string Write(unsigned type, unsigned instance, const char *tag, double value) {
    return "{\"op\":\"write\",\"type\":" + std::to_string(type) +
           ",\"instance\":" + std::to_string(instance) + ",\"property\":85,\"tag\":\"" + tag +
           "\",\"value\":" + Num(value) + "}";
}
std::string Steps(const std::vector<std::string> &steps) {
    std::string text = "[";
    for (size_t i = 0; i < steps.size(); ++i) text += (i ? "," : "") + steps[i];
    return text + "]";
}

std::string Text(const Answer &a) {
    if (!a.error.empty() || !a.value().IsArray() || a.value().Size() == 0) return "";
    const rapidjson::Value &v = a.value()[0];
    return v.IsString() ? v.GetString() : "";
}
double Number(const Answer &a) {
    if (!a.error.empty() || !a.value().IsArray() || a.value().Size() == 0) return NAN;
    const rapidjson::Value &v = a.value()[0];
    if (v.IsNumber()) return v.GetDouble();
    if (v.IsBool()) return v.GetBool() ? 1 : 0;
    return NAN;
}

}  // namespace

TEST_F(BACnetGateway, ServesReadsAndWritesOverBACnetIP) {
    KEST_NEEDS(PeersPresent(), "npm clients not installed (tools/deps.sh)");
    Capture capture;
    ASSERT_TRUE(capture.Started());
    StartChain("F");
    StartGateway(DVK_STACK_LIBRARY);
    ASSERT_TRUE(WaitLines("Module setup completed.")) << gateway->Output();
    ASSERT_TRUE(WaitPolls(1)) << gateway->Output();
    // The announcing I-Am went to the broadcast address of lo:1.
    EXPECT_EQ(1u, dvk_test::CountLines(gateway->Output(),
                                       "==> send message, to 10.254.0.255:47808, length=[20]") +
                      dvk_test::CountLines(gateway->Output(),
                                           "==> send message, to 10.254.0.255:47808, length=[21]") +
                      dvk_test::CountLines(gateway->Output(),
                                           "==> send message, to 10.254.0.255:47808, length=[22]"))
        << gateway->Output();

    chain->sim().clear_log();
    auto answers = Peer(
        "bacnet-js",
        Steps({"{\"op\":\"whois\"}", Read(8, kDevice, 77), Read(8, kDevice, 62), Read(0, 8, 77),
               Read(0, 8, 85), Read(3, 1, 77), Read(2, 3, 77), Read(0, 999, 85),
               Write(2, 3, "REAL", 122), Read(2, 3, 85), Write(0, 8, "REAL", 1), Read(2, 3, 85),
               Write(5, 0, "ENUMERATED", 1), ReadIndex(8, kDevice, 76, 0)}));
    ASSERT_EQ(14u, answers.size()) << last_peer_output << gateway->Output();
    ASSERT_EQ("", answers[0]->error) << last_peer_output;
    EXPECT_EQ(kDevice, answers[0]->value()["deviceId"].GetUint());
    EXPECT_EQ(1476u, answers[0]->value()["maxApdu"].GetUint());
    EXPECT_EQ("bas-name", Text(*answers[1]));
    EXPECT_EQ(1476, Number(*answers[2]));
    EXPECT_EQ("outlet-temperature", Text(*answers[3]));
    EXPECT_NEAR(149.72, Number(*answers[4]), 0.01);  // 65.4 °C in °F
    EXPECT_EQ("flow-switch", Text(*answers[5]));
    EXPECT_EQ("bas-control-hw-tank-setpoint-actual", Text(*answers[6]));
    EXPECT_NE(std::string::npos, answers[7]->error.find("Class:1 - Code:31")) << answers[7]->error;
    // 122 °F is 50 °C, 100 at the register's 0.5 °C scale.
    EXPECT_EQ("", answers[8]->error);
    EXPECT_EQ(122, Number(*answers[9]));
    // An analog input is refused by the stack, with no POST.
    EXPECT_NE("", answers[10]->error);
    EXPECT_EQ(122, Number(*answers[11]));
    EXPECT_EQ("", answers[12]->error);
    // object-list[0]: the Tarnel MTR table's 59 points and the device.
    EXPECT_EQ(60, Number(*answers[13])) << answers[13]->error;
    EXPECT_EQ(2u, dvk_test::CountPrefix(gateway->Output(), "SendPostRequest:"));
    EXPECT_EQ(std::vector<uint16_t>{100}, WritesAt(0x4323));
    std::vector<uint16_t> thermostat = WritesAt(0x4321);
    ASSERT_EQ(1u, thermostat.size());
    EXPECT_EQ(1, thermostat[0] & 1);

    // node-bacnet as well.
    auto other =
        Peer("node-bacnet", Steps({"{\"op\":\"whois\"}", Read(2, 3, 77), Write(2, 3, "REAL", 131),
                                   Read(2, 3, 85), ReadIndex(8, kDevice, 76, 0)}));
    ASSERT_EQ(5u, other.size()) << last_peer_output;
    EXPECT_EQ("", other[0]->error) << last_peer_output;
    EXPECT_EQ("bas-control-hw-tank-setpoint-actual", Text(*other[1]));
    EXPECT_EQ("", other[2]->error);
    EXPECT_EQ(131, Number(*other[3]));
    EXPECT_EQ(60, Number(*other[4])) << other[4]->error;

    EXPECT_EQ("", capture.Read("_ws.malformed", {"frame.number"}))
        << "malformed frames in " << capture.File();
    // The start-up I-Am and the answers to both Who-Is, decoded as I-Am.
    std::string iAms = capture.Read("bacapp.unconfirmed_service == 0", {"ip.dst", "udp.dstport"});
    EXPECT_NE(std::string::npos, iAms.find("10.254.0.255\t47808")) << iAms;
    EXPECT_NE(std::string::npos, iAms.find("\t47809")) << iAms;
}

TEST_F(BACnetGateway, SubscriberIsNotifiedAfterThePoll) {
    KEST_NEEDS(PeersPresent(), "npm clients not installed (tools/deps.sh)");
    StartChain("C");
    StartGateway(DVK_STACK_LIBRARY, "2");
    ASSERT_TRUE(WaitPolls(1)) << gateway->Output();
    // Subscribed, the initial notification, then a new outlet temperature
    // at the controller: notified once a poll has seen it.
    std::string steps =
        Steps({"{\"op\":\"subscribe\",\"type\":0,\"instance\":8,\"lifetime\":300}",
               "{\"op\":\"notification\"}", "{\"op\":\"notification\",\"until\":70}"});
    std::unique_ptr<Child> peer(new Child(
        {"node", DVK_GATEWAY_PEER, "bacnet-js", "47809", "10.254.0.1:47808", "10.254.0.255", steps},
        dir.path() + "/cov.out", {{"BACNET_PEER_MODULES", DVK_PEER_MODULES}}));
    ASSERT_TRUE(WaitUntil(
        [&] { return dvk_test::LogLines(peer->Output()).size() >= 2 || peer->Exited(); }, 30))
        << peer->Output();
    chain->sim().control("set 0x1000 700");
    ASSERT_TRUE(peer->WaitExit(60)) << peer->Output() << gateway->Output();
    std::string out = peer->Output();
    EXPECT_EQ(std::string::npos, out.find("error")) << out;
    EXPECT_NE(std::string::npos, out.find("[85,65.4")) << out;
    EXPECT_NE(std::string::npos, out.find("[85,70]")) << out;
}

TEST_F(BACnetGateway, DisabledBACnetIPAnswersNothingAfterThePoll) {
    KEST_NEEDS(PeersPresent(), "npm clients not installed (tools/deps.sh)");
    StartChain("C");
    StartGateway(DVK_STACK_LIBRARY, "2");
    ASSERT_TRUE(WaitPolls(1)) << gateway->Output();
    auto before = Peer("bacnet-js", Steps({Read(0, 8, 77)}));
    ASSERT_EQ(1u, before.size()) << last_peer_output;
    EXPECT_EQ("outlet-temperature", Text(*before[0]));
    ASSERT_EQ(200,
              chain->Post("/parameters", SetBody({{"bas-enabled-bacnet-ip", "false"}})).status);
    size_t polls = Polls();
    ASSERT_TRUE(WaitPolls(polls + 2)) << gateway->Output();
    auto after = Peer("bacnet-js", Steps({Read(0, 8, 77)}));
    ASSERT_EQ(1u, after.size()) << last_peer_output;
    EXPECT_NE("", after[0]->error);
    // The loop goes on: it still polls.
    EXPECT_TRUE(WaitPolls(Polls() + 1)) << gateway->Output();
    EXPECT_FALSE(gateway->Exited());
}

using Frame = dvk_test::PeerFrame;
using dvk_test::PeerFrames;

namespace {

// Display-filter matches in an MS/TP capture, tshark's own lines left out.
size_t CountInCapture(const std::string &pcap, const std::string &filter, std::string *lines) {
    std::string out;
    if (dvk_test::RunCommand({"tshark", "-r", pcap, "-Y", filter}, &out, 60) != 0) return 9999;
    size_t n = 0;
    for (const std::string &line : dvk_test::LogLines(out))
        if (!line.empty() && line.compare(0, 8, "Running ") != 0) {
            ++n;
            *lines += line + "\n";
        }
    return n;
}

// Index of the first frame from `from` on that matches, else frames.size().
size_t FindFrame(const std::vector<Frame> &frames, size_t from,
                 const std::function<bool(const Frame &)> &match) {
    for (size_t i = from; i < frames.size(); ++i)
        if (match(frames[i])) return i;
    return frames.size();
}

}  // namespace

TEST_F(BACnetGateway, ServesMSTPWithThePeer) {
    StartChain("C", true);
    const std::string link = dir.path() + "/line", go = dir.path() + "/go",
                      pcap = dir.path() + "/line.pcap";
    // ReadProperty max-apdu-length-accepted of the device, expecting a reply.
    const std::string request = "01040005070C0C02094ED5193E";
    const std::string answer = "010030070C0C02094ED5193E3E2201E03F";
    std::unique_ptr<Child> peer =
        StartPeer({"--link", link, "--station", "3", "--pcap", pcap, "--go", go, "--send",
                   "2:good:5:5:" + request, "--send", "3:baddata:6:5:01001008"});
    ASSERT_FALSE(HasFailure());
    StartMSTPGateway(link);
    ASSERT_TRUE(WaitLines("MSTP stack init.")) << gateway->Output();
    dvk_test::WriteFileAtomic(go, "");
    bool enough =
        WaitUntil([&] { return peer->Output().find("token 6\n") != std::string::npos; }, 60);
    // The gateway first: the token it would send again to a stopped peer
    // would be no answer to anything.
    gateway->Stop();
    peer->Stop();
    std::string peerOut = peer->Output(), out = gateway->Output();
    ASSERT_TRUE(enough) << peerOut << "\n----\n" << out.substr(0, 6000);
    std::vector<Frame> frames = PeerFrames(peerOut);

    for (const Frame &f : frames)
        if (f.dir == "rx") {
            EXPECT_EQ("good", f.status) << f.type;
        }
    // The quiet line: the gateway (TS 5) polls TS + 1 first (a gateway
    // already polling when the marker came stops at it).
    double marker = -1, firstPoll = -1;
    for (const Frame &f : frames) {
        if (f.dir == "tx" && f.type == "Token" && f.dst == 99 && marker < 0) marker = f.ms;
        if (f.dir == "rx" && f.type == "PFM" && f.dst == 6 && f.ms > marker && marker >= 0 &&
            firstPoll < 0)
            firstPoll = f.ms;
    }
    ASSERT_GE(marker, 0);
    ASSERT_GT(firstPoll, marker);
    // Tno_token + Tslot x TS = 550 ms, less a millisecond of margin (the
    // peer's stamps only lengthen the gap). A gateway that woke past its
    // 20-ms slot polls once its machines are reset after Tno_token +
    // Tslot x (Nmax_master + 2) = 1790 ms of silence, at 550 ms after that.
    const double quiet = firstPoll - marker;
    EXPECT_GE(quiet, 549.0);
    EXPECT_TRUE(quiet < 1500.0 || quiet >= 1790.0 + 549.0)
        << quiet << " ms: neither in the first slot nor after a reset";

    // The request: Reply-Postponed at once, the answer (max-APDU 480) as
    // the first frame at a token after it (polls answered in between).
    size_t retries = dvk_test::CountPrefix(out, "RetrySendToken");
    size_t req = frames.size();
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].dir == "tx" && frames[i].type == "DER") req = i;
    size_t postponed = dvk_test::NodeFrameAfter(frames, req + 1, 5, 3, &retries);
    ASSERT_LT(postponed, frames.size()) << peerOut;
    EXPECT_EQ("ReplyPostponed", frames[postponed].type);
    EXPECT_EQ(3, frames[postponed].dst);
    size_t reply = dvk_test::NodeFrameAfter(frames, postponed + 1, 5, 3, &retries);
    ASSERT_LT(reply, frames.size()) << peerOut;
    EXPECT_EQ("DNER", frames[reply].type) << peerOut;
    EXPECT_EQ(answer, frames[reply].data);
    EXPECT_EQ(3, frames[reply].dst);
    size_t tokenToGateway = FindFrame(frames, req, [](const Frame &f) {
        return f.dir == "tx" && f.type == "Token" && f.dst == 5;
    });
    EXPECT_LT(tokenToGateway, reply) << "answered before a token was given";
    EXPECT_EQ(1u, dvk_test::CountLines(out, "SendMSTPMessage(). iPayloadSize=17, broadcast=0 "))
        << out;
    // The bad data CRC dropped with its line.
    EXPECT_NE(std::string::npos, out.find("ReceivedInvalidFrame - BadDataCRC")) << out;
    // Every frame's check sums good in tshark.
    std::string decoded;
    ASSERT_EQ(0, dvk_test::RunCommand({"tshark", "-r", pcap, "-Y", "mstp.checksum.status == 0"},
                                      &decoded, 60));
    size_t bad = 0;
    for (const std::string &line : dvk_test::LogLines(decoded))
        if (!line.empty() && line.compare(0, 8, "Running ") != 0) ++bad;
    EXPECT_EQ(1u, bad) << decoded;  // the scripted one only
}

TEST_F(BACnetGateway, SlowMSTPWriteIsAcknowledgedAtTheNextToken) {
    StartChain("C", true);
    const std::string link = dir.path() + "/line", go = dir.path() + "/go",
                      pcap = dir.path() + "/line.pcap";
    // WriteProperty present-value of analog-value 3, REAL 50.0, expecting a
    // reply; then a Who-Is, broadcast.
    const std::string write = "010400030D0F0C0080000319553E44424800003F";
    const std::string ack = "0100200D0F";
    std::unique_ptr<Child> peer =
        StartPeer({"--link", link, "--station", "3", "--pcap", pcap, "--go", go, "--count-from-go",
                   "--send", "1:good:5:5:" + write, "--send", "2:good:6:255:01001008"});
    ASSERT_FALSE(HasFailure());
    StartMSTPGateway(link);
    // The ring runs before the write is sent.
    ASSERT_TRUE(
        WaitUntil([&] { return peer->Output().find("token 3\n") != std::string::npos; }, 60))
        << peer->Output() << gateway->Output();

    // Another client's set list holds the controller for seven held answers,
    // so the gateway's POST waits over a second behind it; each answer of
    // 200 ms stays well inside the server's 500-ms answer time-out on a busy
    // machine.
    chain->sim().control("delay 200");
    chain->sim().clear_log();
    const std::string body = dir.path() + "/other.json";
    dvk_test::WriteFileAtomic(body, SetBody({{"bas-control-bms-input-voltage", "40"},
                                             {"bas-control-hw-temperature", "45"},
                                             {"bas-control-outdoor-temperature", "10"},
                                             {"bas-control-system-supply-temperature", "60"},
                                             {"bas-control-system-return-temperature", "50"},
                                             {"bas-control-sh-thermostat", "true"},
                                             {"bas-control-hw-thermostat", "true"}}));
    Child other({"curl", "-s", "--noproxy", "*", "-m", "60", "-o", "/dev/null", "-w",
                 "%{http_code}", "-H", "Content-Type: application/json", "--data-binary",
                 "@" + body, "http://127.0.0.1:5050/parameters"},
                dir.path() + "/other.out");
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const kestsim::Request &r : chain->sim().requests())
                if (r.function == 6 || r.function == 16) return true;
            return false;
        },
        30));
    dvk_test::WriteFileAtomic(go, "");
    bool done = TokensAfterGo(*peer, 3);
    gateway->Stop();
    peer->Stop();
    std::string peerOut = peer->Output(), out = gateway->Output();
    ASSERT_TRUE(done) << peerOut << "\n----\n" << out.substr(0, 6000);
    ASSERT_TRUE(other.WaitExit(60));
    EXPECT_EQ("200", other.Output());
    std::vector<Frame> frames = PeerFrames(peerOut);

    // Polls answered and tokens sent again are passed over in the
    // gateway's frames: neither takes the token.
    size_t retries = dvk_test::CountPrefix(out, "RetrySendToken");
    size_t request = FindFrame(
        frames, 0, [](const Frame &f) { return f.dir == "tx" && f.type == "DER" && f.dst == 5; });
    size_t postponed = dvk_test::NodeFrameAfter(frames, request + 1, 5, 3, &retries);
    ASSERT_LT(postponed, frames.size()) << peerOut;
    EXPECT_EQ("ReplyPostponed", frames[postponed].type);
    // Six held answers at least are left when the request comes.
    EXPECT_LT(frames[postponed].ms - frames[request].ms, 600.0)
        << "postponed at once, not after the held POST";
    size_t answer = dvk_test::NodeFrameAfter(frames, postponed + 1, 5, 3, &retries);
    ASSERT_LT(answer, frames.size()) << peerOut;
    const Frame &reply = frames[answer];
    EXPECT_EQ("DNER", reply.type);
    EXPECT_EQ(3, reply.dst);
    EXPECT_EQ(ack, reply.data) << peerOut;
    EXPECT_GT(reply.ms - frames[request].ms, 1000.0) << "the POST was not held";
    EXPECT_LT(
        FindFrame(frames, request,
                  [](const Frame &f) { return f.dir == "tx" && f.type == "Token" && f.dst == 5; }),
        answer)
        << "acknowledged before a token was given";
    EXPECT_EQ(std::vector<uint16_t>{100}, WritesAt(0x4323));  // 50 °C at 0.5 °C

    // The Who-Is: the I-Am as the gateway's first frame at a token after
    // it, max-APDU 480.
    size_t whoIs = FindFrame(frames, answer, [](const Frame &f) {
        return f.dir == "tx" && f.type == "DNER" && f.dst == 255;
    });
    size_t i = dvk_test::NodeFrameAfter(frames, whoIs + 1, 5, 3, &retries);
    ASSERT_LT(i, frames.size()) << peerOut;
    const Frame &iAm = frames[i];
    EXPECT_EQ("DNER", iAm.type) << peerOut;
    EXPECT_EQ(3, iAm.dst);  // to the asker, as over BACnet/IP
    EXPECT_NE(std::string::npos, iAm.data.find("1000C402094ED52201E0")) << iAm.data;
    EXPECT_LT(
        FindFrame(frames, whoIs,
                  [](const Frame &f) { return f.dir == "tx" && f.type == "Token" && f.dst == 5; }),
        i)
        << "the I-Am before a token was given";

    std::string lines;
    EXPECT_EQ(0u, CountInCapture(pcap, "mstp.checksum.status == 0 || _ws.malformed", &lines))
        << lines;
}

TEST_F(BACnetGateway, SoleMasterAfterPollingEveryAddress) {
    StartChain("C", true);
    const std::string link = dir.path() + "/line", pcap = dir.path() + "/line.pcap";
    // A peer that only listens: no station answers the gateway's polls.
    std::unique_ptr<Child> peer =
        StartPeer({"--link", link, "--station", "3", "--pcap", pcap, "--listen"});
    ASSERT_FALSE(HasFailure());
    StartMSTPGateway(link);
    auto polled = [&](int station) {
        std::vector<Frame> frames = PeerFrames(peer->Output());
        size_t sole = FindFrame(frames, 0, [](const Frame &f) { return f.dst == 4; });
        return FindFrame(frames, sole, [&](const Frame &f) { return f.dst == station; }) <
               frames.size();
    };
    // Sole master, then its maintenance polls go on from TS + 1.
    bool done = WaitUntil(
        [&] {
            return gateway->Output().find("FYI: declare_sole_master") != std::string::npos &&
                   polled(7);
        },
        60);
    peer->Stop();
    std::string peerOut = peer->Output(), out = gateway->Output();
    ASSERT_TRUE(done) << peerOut << "\n----\n" << out.substr(0, 6000);
    std::vector<Frame> frames = PeerFrames(peerOut);
    ASSERT_GE(frames.size(), 127u);
    // Every other address polled once, in order from TS + 1, before any
    // other frame.
    for (int i = 0; i < 127; ++i) {
        EXPECT_EQ("PFM", frames[i].type) << i;
        EXPECT_EQ(5, frames[i].src);
        EXPECT_EQ((6 + i) % 128, frames[i].dst) << i;
    }
    for (const Frame &f : frames) {
        EXPECT_EQ("PFM", f.type) << "a sole master passes no token";
        EXPECT_EQ("good", f.status);
    }
    EXPECT_EQ(1u, dvk_test::CountPrefix(out, "FYI: declare_sole_master")) << out.substr(0, 6000);
    std::string lines;
    EXPECT_EQ(0u, CountInCapture(pcap, "mstp.checksum.status == 0 || _ws.malformed", &lines))
        << lines;
    EXPECT_EQ(frames.size(), CountInCapture(pcap, "mstp.frame_type == 1", &lines));
}

namespace {

// A UDP socket on 127.0.0.1 (port 0: any free one) whose reads wait at
// most the given seconds.
class UdpEnd {
  public:
    explicit UdpEnd(uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~UdpEnd() { close(fd_); }
    bool Bound() const { return bound_; }
    bool SendTo(uint16_t port, const std::string &hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr *>(&to),
                      sizeof to) == static_cast<ssize_t>(bytes.size());
    }
    // The next datagram as upper-case hex, "" when none came in time.
    std::string Take(double seconds) {
        struct timeval timeout = {
            static_cast<time_t>(seconds),
            static_cast<suseconds_t>((seconds - static_cast<long>(seconds)) * 1e6)};
        if (seconds <= 0) timeout.tv_usec = 1;
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        unsigned char buffer[1600];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        std::string hex;
        char octet[3];
        for (ssize_t i = 0; i < n; ++i) {
            snprintf(octet, sizeof octet, "%02X", buffer[i]);
            hex += octet;
        }
        return hex;
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

// ReadProperty max-apdu-length-accepted of the device (610005), invoke id
// 7, as an NPDU expecting a reply, and its answers: 480 over MS/TP, 1476
// over BACnet/IP (ASHRAE 135 clauses 6, 20 and 15.5).
const std::string kReadMaxAPDU = "01040005070C0C02094ED5193E";
const std::string kMaxAPDUOverMSTP = "010030070C0C02094ED5193E3E2201E03F";
const std::string kMaxAPDUOverIP = "810A0015010030070C0C02094ED5193E3E2205C43F";

}  // namespace

TEST_F(BACnetGateway, NoMSTPFrameSoonerThanTheTurnaround) {
    StartChain("C", true);
    for (unsigned baud : {9600u, 38400u}) {
        SCOPED_TRACE(baud);
        ASSERT_EQ(
            200,
            chain->Post("/parameters", SetBody({{"bas-baud-rate", std::to_string(baud)}})).status);
        // Files of their own: a child empties its output only once it runs.
        const std::string run = std::to_string(baud), link = dir.path() + "/line" + run,
                          go = dir.path() + "/go" + run;
        std::unique_ptr<Child> peer = StartPeer(
            {"--link", link, "--station", "3", "--pcap", link + ".pcap", "--go", go, "--send",
             "2:good:5:5:" + kReadMaxAPDU, "--send", "6:good:5:5:" + kReadMaxAPDU},
            "peer" + run + ".out");
        ASSERT_FALSE(HasFailure());
        StartMSTPGateway(link, "gateway" + run + ".out");
        ASSERT_TRUE(WaitLines("MSTP stack init.")) << gateway->Output();
        dvk_test::WriteFileAtomic(go, "");
        // 40 bit times from the last octet of the peer's frame to the first
        // of the gateway's answer. The peer stamps its frame before its
        // write and the answer once it has read it, so a gap is never
        // shorter than on the line. The answers to a poll and to a request
        // are never sent unasked, and so are counted; a token's use is
        // checked too unless the gateway retried a token, which may cross
        // the peer's frame (and the token that answers it then crosses
        // the gateway's next).
        const double turnaround = 40 * 1000.0 / baud;
        auto check = [&](const std::vector<Frame> &frames, bool retried, bool expect,
                         size_t *polls) {
            size_t answers = 0;
            *polls = 0;
            for (size_t i = 0; i + 1 < frames.size(); ++i) {
                const Frame &asked = frames[i], &answer = frames[i + 1];
                if (asked.dir != "tx" || asked.dst != 5 || answer.dir != "rx" || answer.src != 5)
                    continue;
                bool unasked = (asked.type == "PFM" && answer.type == "RPFM") ||
                               (asked.type == "DER" && answer.type == "ReplyPostponed");
                if (!unasked && (asked.type != "Token" || retried)) continue;
                ++answers;
                if (asked.type == "PFM") ++*polls;
                if (expect) {
                    EXPECT_GE(answer.ms - asked.ms, turnaround)
                        << answer.type << " to " << asked.type << " at " << asked.ms;
                }
            }
            return answers;
        };
        // Until 12 answers not counting the tokens' uses, whatever the
        // gateway retries later; the peer polls for its successor every
        // fourth token.
        size_t polls = 0;
        bool enough = WaitUntil(
            [&] {
                std::string peerOut = peer->Output();
                return peerOut.find("token 13\n") != std::string::npos &&
                       check(PeerFrames(peerOut), true, false, &polls) >= 12;
            },
            90);
        // The gateway first: the token it would retry to a stopped peer
        // would be no answer to anything.
        gateway->Stop();
        peer->Stop();
        std::string peerOut = peer->Output(), out = gateway->Output();
        ASSERT_TRUE(enough) << peerOut << "\n----\n" << out.substr(0, 6000);
        std::vector<Frame> frames = PeerFrames(peerOut);
        const bool retried = out.find("RetrySendToken") != std::string::npos;
        EXPECT_GE(check(frames, retried, true, &polls), 12u) << peerOut;
        EXPECT_GE(polls, 2u) << peerOut;
        for (const Frame &f : frames) EXPECT_EQ("good", f.status) << f.type << " at " << f.ms;
    }
}

TEST_F(BACnetGateway, EachLinkTakesOnlyItsOwnFraming) {
    StartChain("C", true);
    UdpEnd named(40123), client;
    ASSERT_TRUE(named.Bound());
    ASSERT_TRUE(client.Bound());
    const std::string link = dir.path() + "/line", go = dir.path() + "/go",
                      pcap = dir.path() + "/line.pcap";
    // At token 2, BVLC messages over MS/TP: a Forwarded-NPDU naming
    // 127.0.0.1:40123 (a DataNotExpectingReply), a Read-Broadcast-
    // Distribution-Table, and an Original-Unicast-NPDU (a
    // DataExpectingReply), each carrying the request; at token 3 the
    // request as MS/TP frames it.
    std::unique_ptr<Child> peer = StartPeer(
        {"--link", link, "--station", "3", "--pcap", pcap, "--go", go, "--count-from-go", "--send",
         "2:good:6:5:810400177F0000019CBB" + kReadMaxAPDU, "--send", "2:good:6:5:81020004",
         "--send", "2:good:5:5:810A0011" + kReadMaxAPDU, "--send", "3:good:5:5:" + kReadMaxAPDU});
    ASSERT_FALSE(HasFailure());
    StartMSTPGateway(link);
    ASSERT_TRUE(WaitPolls(1)) << gateway->Output();
    dvk_test::WriteFileAtomic(go, "");
    bool done = TokensAfterGo(*peer, 5);
    std::string peerOut = peer->Output();
    ASSERT_TRUE(done) << peerOut << "\n----\n" << gateway->Output().substr(0, 6000);
    std::vector<Frame> frames = PeerFrames(peerOut);
    std::vector<std::string> data;
    for (const Frame &f : frames)
        if (f.dir == "rx" && f.src == 5 && f.type == "DNER") data.push_back(f.data);
    EXPECT_EQ(std::vector<std::string>{kMaxAPDUOverMSTP}, data) << peerOut;
    // Sent at once while the Forwarded-NPDU was processed, so long before.
    EXPECT_EQ("", named.Take(0));

    // Over UDP: a bare NPDU first, then the request with its BVLC header;
    // the gateway takes them in order, so the first answer is the second's.
    ASSERT_TRUE(client.SendTo(47808, kReadMaxAPDU));
    ASSERT_TRUE(client.SendTo(47808, "810A0011" + kReadMaxAPDU));
    EXPECT_EQ(kMaxAPDUOverIP, client.Take(10));
    EXPECT_EQ("", client.Take(0));
    EXPECT_EQ("", named.Take(0));
    peer->Stop();
    gateway->Stop();
    std::string out = gateway->Output();
    EXPECT_EQ(3u, dvk_test::CountPrefix(out,
                                        "MSTP: dropped a frame carrying a BVLC message from "
                                        "MAC 3, "))
        << out.substr(0, 6000);
    EXPECT_EQ(1u, dvk_test::CountPrefix(out,
                                        "BACnet/IP: dropped a datagram without BVLC header "
                                        "from 127.0.0.1:"))
        << out.substr(0, 6000);
    // The peer's BVLC frames decode as malformed NPDUs; the gateway's are
    // all good.
    std::string lines;
    EXPECT_EQ(0u,
              CountInCapture(pcap, "mstp.src == 5 && (mstp.checksum.status == 0 || _ws.malformed)",
                             &lines))
        << lines;
}

namespace {

const char *kTessory = "{\"device_family\":\"Tessory 939\",\"model_name\":\"Tarnel DF\"}";

std::string StandInParameters(const std::string &protocol = "bacnet") {
    return dvk_test::ParametersBody({
        {"bas-protocol", "text", "\"" + protocol + "\""},
        {"bas-address", "integer", "5"},
        {"bas-bacnet-instance-base", "integer", "610000"},
        {"bas-baud-rate", "integer", "38400"},
        {"bas-parity", "text", "\"none\""},
        {"bas-name", "text", "\"bas-name\""},
        {"bas-table-version", "text", "\"mtr\""},
        {"bas-enabled-bacnet-mstp", "boolean", "false"},
        {"hw-tank-setpoint-actual", "temperature", "60"},
    });
}

// The bound functions, sorted: what the complete stand-in exports.
const std::vector<std::string> kBoundNames = {
    "BACnetAPI_GetAPIBuildVersion",
    "BACnetAPI_GetAPIMajorVersion",
    "BACnetAPI_GetAPIMinorVersion",
    "BACnetAPI_GetAPIPatchVersion",
    "BACnetAPI_IAm",
    "BACnetAPI_ProcessMessage",
    "BACnetAPI_ProcessMessageAsXML",
    "BACnetAPI_RegisterBACnetDevice",
    "BACnetAPI_RegisterBACnetObject",
    "BACnetAPI_RegisterCallbackGetPropertyBitString",
    "BACnetAPI_RegisterCallbackGetPropertyBool",
    "BACnetAPI_RegisterCallbackGetPropertyCharString",
    "BACnetAPI_RegisterCallbackGetPropertyEnum",
    "BACnetAPI_RegisterCallbackGetPropertyReal",
    "BACnetAPI_RegisterCallbackGetPropertyUInt",
    "BACnetAPI_RegisterCallbackSetPropertyEnum",
    "BACnetAPI_RegisterCallbackSetPropertyReal",
    "BACnetAPI_RegisterProperty",
    "BACnetAPI_RegisterSendUDPMessage",
    "BACnetAPI_Reset",
    "BACnetAPI_SetBACNetNetwork",
    "BACnetAPI_UpdateAPI",
    "BACnetAPI_UpdateCOVSubscription",
    "BACnetAPI_UpdatePropertyOption",
};

// Words of the command's output lines that begin with the prefix, sorted.
std::vector<std::string> WordsWith(const std::vector<std::string> &argv,
                                   const std::string &prefix) {
    std::string out;
    EXPECT_EQ(0, dvk_test::RunCommand(argv, &out, 60)) << out;
    std::vector<std::string> words;
    for (const std::string &line : dvk_test::LogLines(out)) {
        size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        size_t end = line.find_first_of(" \t[]@", at);
        words.push_back(line.substr(at, end == std::string::npos ? end : end - at));
    }
    std::sort(words.begin(), words.end());
    return words;
}

}  // namespace

// The program needs no stack library to load: Modbus mode starts without
// one, BACnet mode opens it by path; the stand-in that the device set-up
// runs against exports the bound functions and nothing more.
TEST(GatewayProgram, NeedsNoStackLibraryAtLoadTime) {
    EXPECT_EQ(std::vector<std::string>{},
              WordsWith({"readelf", "-d", DVK_GATEWAY_PATH}, "DVKBACnetAPI"));
    EXPECT_EQ(std::vector<std::string>{},
              WordsWith({"nm", "-D", "--undefined-only", DVK_GATEWAY_PATH}, "BACnetAPI_"));
    EXPECT_EQ(kBoundNames,
              WordsWith({"nm", "-D", "--defined-only", DVK_STUB_complete}, "BACnetAPI_"));
}

TEST_F(BACnetGateway, StartsOnlyWithEveryBoundFunction) {
    dvk_test::StandIn server;
    server.Set("GET", "/device", 200, kTessory);
    server.Set("GET", "/parameters", 200, StandInParameters());
    const std::string absent = dir.path() + "/libabsent.so";
    struct Case {
        std::string library;
        std::vector<std::string> lines;  // the last lines before the exit
    } cases[] = {
        {absent,
         {"Library load error: " + absent +
              ": cannot open shared object file: No such file or directory",
          "Unable to load the DVK BACnet API functions from shared library."}},
        {DVK_STUB_no_register_property,
         {"Error: DLL is missing RegisterProperty",
          "Unable to load the DVK BACnet API functions from shared library."}},
        {DVK_STUB_no_update_cov,
         {"Error: DLL is missing UpdateCOVSubscription",
          "Unable to load the DVK BACnet API functions from shared library."}},
        {DVK_STUB_refuses_charstring,
         {"Error: Failed on RegisterCallbackGetPropertyCharString()",
          "Unable to register the callback functions to the DVK BACnet API."}},
    };
    for (const Case &c : cases) {
        StartGateway(c.library);
        ASSERT_TRUE(gateway->WaitExit(30)) << c.library;
        EXPECT_EQ(255, gateway->ExitCode()) << c.library;
        std::vector<std::string> lines;
        for (const std::string &l : dvk_test::LogLines(gateway->Output()))
            if (!l.empty()) lines.push_back(l);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(c.lines, std::vector<std::string>(lines.end() - 3, lines.end() - 1))
            << gateway->Output();
        EXPECT_EQ("Module setup failed.", lines.back());
    }
}

TEST_F(BACnetGateway, SetsUpTheDeviceThroughTheBoundFunctions) {
    // "none" sets up and serves the BACnet side as "bacnet" does.
    for (const char *protocol : {"bacnet", "none"}) {
        dvk_test::StandIn server;
        server.Set("GET", "/device", 200, kTessory);
        server.Set("GET", "/parameters", 200, StandInParameters(protocol));
        const std::string calls = dir.path() + "/calls-" + protocol;
        gateway.reset(new Child({DVK_GATEWAY_PATH}, dir.path() + "/gateway-" + protocol,
                                {{"DVK_SERIAL_PORT", serial.GatewayEnd()},
                                 {"DVK_POLL_SECONDS", "1"},
                                 {"DVK_BACNET_LIBRARY", DVK_STUB_complete},
                                 {"STUB_STACK_LOG", calls}},
                                dir.path()));
        ASSERT_TRUE(WaitLines("Module setup completed.")) << gateway->Output();
        ASSERT_TRUE(WaitPolls(2)) << gateway->Output();
        EXPECT_EQ(1u,
                  dvk_test::CountLines(gateway->Output(), "DVK BACnet API version 9.8.7.6 loaded."))
            << gateway->Output();
        std::string log = dvk_test::read_file(calls);
        // Every point an object of the device, both value types'
        // present-value writable, the I-Am built (the stand-in builds none,
        // so none is sent), and after each poll every point's COV checked.
        EXPECT_NE(std::string::npos, log.find("SetBACNetNetwork 0\nRegisterBACnetDevice 610005\n"));
        size_t objects = dvk_test::CountPrefix(log, "RegisterBACnetObject 610005 ");
        EXPECT_EQ(59u, objects) << protocol;
        EXPECT_EQ(1u, dvk_test::CountLines(log, "RegisterBACnetObject 610005 2 3"));
        EXPECT_EQ(1u, dvk_test::CountLines(log, "UpdatePropertyOption 610005 2 85 6 255"));
        EXPECT_EQ(1u, dvk_test::CountLines(log, "UpdatePropertyOption 610005 5 85 6 255"));
        EXPECT_EQ(1u, dvk_test::CountLines(log, "IAm 0 610005 1497 610005"));
        EXPECT_EQ(0u, dvk_test::CountPrefix(log, "RegisterProperty"));
        size_t checks = dvk_test::CountPrefix(log, "UpdateCOVSubscription 610005 ");
        EXPECT_GE(checks, 2 * objects) << protocol;
        EXPECT_EQ(0u, checks % objects) << protocol;
        EXPECT_GE(dvk_test::CountLines(log, "UpdateCOVSubscription 610005 0 8 85"), 2u);
        EXPECT_FALSE(gateway->Exited());
        gateway.reset();
    }
}

TEST_F(BACnetGateway, RefusedPostAnswersWriteAccessDenied) {
    KEST_NEEDS(PeersPresent(), "npm clients not installed (tools/deps.sh)");
    dvk_test::StandIn server;
    server.Set("GET", "/device", 200, kTessory);
    server.Set("GET", "/parameters", 200, StandInParameters());
    server.Set("POST", "/parameters", 400, "{\"success\":false}");
    StartGateway(DVK_STACK_LIBRARY);
    ASSERT_TRUE(WaitPolls(1)) << gateway->Output();
    auto refused = Peer("bacnet-js", Steps({Write(2, 3, "REAL", 70), Read(2, 3, 85)}));
    ASSERT_EQ(2u, refused.size()) << last_peer_output;
    EXPECT_NE(std::string::npos, refused[0]->error.find("Class:2 - Code:40")) << refused[0]->error;
    EXPECT_EQ(60, Number(*refused[1]));
    EXPECT_EQ(1u, server.Requests("POST", "/parameters").size());
    server.Set("POST", "/parameters", 200, "{\"success\":true}");
    auto accepted = Peer("node-bacnet", Steps({Write(2, 3, "REAL", 70), Read(2, 3, 85)}));
    ASSERT_EQ(2u, accepted.size()) << last_peer_output;
    EXPECT_EQ("", accepted[0]->error);
    EXPECT_EQ(70, Number(*accepted[1]));
    EXPECT_EQ("[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 70}]",
              server.Requests("POST", "/parameters").back());
}

// Analog-value 3, "bas-control-hw-tank-setpoint-actual", declared 0 to
// 87.5 °C: writes outside get Error property / value-out-of-range (2/37),
// nothing is posted and nothing reaches the controller; 60.0 and both
// limits are written at the controller's 0.5 °C (60.0 °C is 120).
TEST_F(BACnetGateway, WritesOutsideTheDeclaredLimitsGetValueOutOfRange) {
    KEST_NEEDS(PeersPresent(), "npm clients not installed (tools/deps.sh)");
    StartChain("C");
    StartGateway(DVK_STACK_LIBRARY);
    ASSERT_TRUE(WaitPolls(1)) << gateway->Output();
    chain->sim().clear_log();
    size_t posts = dvk_test::CountPrefix(gateway->Output(), "SendPostRequest:");
    auto answers = Peer("bacnet-js",
                        Steps({Read(2, 3, 85), Write(2, 3, "REAL", 500), Write(2, 3, "REAL", -40),
                               Write(2, 3, "REAL", 87.6), Read(2, 3, 85), Write(2, 3, "REAL", 60),
                               Read(2, 3, 85), Write(2, 3, "REAL", 87.5), Write(2, 3, "REAL", 0)}));
    ASSERT_EQ(9u, answers.size()) << last_peer_output << gateway->Output();
    for (size_t i : {1, 2, 3})
        EXPECT_NE(std::string::npos, answers[i]->error.find("Class:2 - Code:37"))
            << i << ": " << answers[i]->error;
    EXPECT_EQ(Number(*answers[0]), Number(*answers[4])) << "the point as it was";
    EXPECT_EQ("", answers[5]->error);
    EXPECT_EQ(60, Number(*answers[6]));
    EXPECT_EQ("", answers[7]->error);
    EXPECT_EQ("", answers[8]->error);
    EXPECT_EQ((std::vector<uint16_t>{120, 175, 0}), WritesAt(0x4323));
    EXPECT_EQ(posts + 3, dvk_test::CountPrefix(gateway->Output(), "SendPostRequest:"));

    // node-bacnet is refused the same way.
    auto other = Peer("node-bacnet", Steps({Write(2, 3, "REAL", 500), Read(2, 3, 85)}));
    ASSERT_EQ(2u, other.size()) << last_peer_output;
    EXPECT_NE("", other[0]->error);
    EXPECT_EQ(0, Number(*other[1]));
    EXPECT_EQ((std::vector<uint16_t>{120, 175, 0}), WritesAt(0x4323));
}

namespace {

// A REAL write of a number given by its text ("NaN", "Infinity", ...).
std::string WriteText(unsigned type, unsigned instance, const std::string &number) {
    return "{\"op\":\"write\",\"type\":" + std::to_string(type) +
           ",\"instance\":" + std::to_string(instance) +
           ",\"property\":85,\"tag\":\"REAL\",\"value\":\"" + number + "\"}";
}

}  // namespace

// NaN and the infinities written to analog values get Error property /
// value-out-of-range (2/37) from both clients, and nothing is posted or
// reaches the controller; a finite write after them is carried out.
TEST_F(BACnetGateway, NonFiniteWritesGetValueOutOfRange) {
    KEST_NEEDS(PeersPresent(), "npm clients not installed (tools/deps.sh)");
    StartChain("C");
    StartGateway(DVK_STACK_LIBRARY);
    ASSERT_TRUE(WaitPolls(1)) << gateway->Output();
    chain->sim().clear_log();
    size_t posts = dvk_test::CountPrefix(gateway->Output(), "SendPostRequest:");
    for (const char *library : {"bacnet-js", "node-bacnet"}) {
        auto answers = Peer(
            library, Steps({Read(2, 3, 85), WriteText(2, 3, "NaN"), WriteText(2, 3, "Infinity"),
                            WriteText(2, 5, "NaN"), WriteText(2, 2, "-Infinity"), Read(2, 3, 85)}));
        ASSERT_EQ(6u, answers.size()) << library << last_peer_output << gateway->Output();
        // Each client words the error its own way.
        for (size_t i : {1, 2, 3, 4})
            EXPECT_TRUE(
                answers[i]->error.find("Class:2 - Code:37") != std::string::npos ||
                answers[i]->error.find("Class: PROPERTY (2) Code: VALUE_OUT_OF_RANGE (37)") !=
                    std::string::npos)
                << library << " " << i << ": " << answers[i]->error;
        EXPECT_EQ(Number(*answers[0]), Number(*answers[5])) << library << ": the point as it was";
    }
    EXPECT_EQ(posts, dvk_test::CountPrefix(gateway->Output(), "SendPostRequest:"));
    for (const kestsim::Request &r : chain->sim().requests())
        EXPECT_TRUE(r.function != 6 && r.function != 16) << "a write reached the controller";
    auto finite = Peer("bacnet-js", Steps({Write(2, 3, "REAL", 60), Read(2, 3, 85)}));
    ASSERT_EQ(2u, finite.size()) << last_peer_output;
    EXPECT_EQ("", finite[0]->error);
    EXPECT_EQ(60, Number(*finite[1]));
    EXPECT_EQ(std::vector<uint16_t>{120}, WritesAt(0x4323));  // 60.0 °C at 0.5 °C
}

// units of analog objects as ASHRAE 135 numbers them: degrees-Celsius (62)
// for a temperature, degrees-Fahrenheit (64) once temperatures are shown in
// °F, volts (5) for the voltages, percent (98), no-units (95); a binary
// input has no units property (unknown-property, 2/32).
TEST_F(BACnetGateway, AnalogObjectsAnswerTheirUnits) {
    KEST_NEEDS(PeersPresent(), "npm clients not installed (tools/deps.sh)");
    struct Mode {
        const char *setting;
        unsigned temperature;
        double outlet;  // AI 8's present-value: 65.4 °C
    } modes[] = {{"C", 62, 65.4}, {"F", 64, 149.72}};
    // Tarnel MTR objects: AI 8 outlet-temperature, AV 3 hw tank setpoint,
    // AI 4 system-pump-input-voltage, AI 12 boiler-pump-output-voltage, AV 2
    // bas-control-bms-input-voltage, AI 11 modulation-master, AI 13
    // boiler-status-raw.
    StartChain("C");
    for (const Mode &mode : modes) {
        if (gateway) {
            gateway->Stop();
            ASSERT_EQ(
                200, chain
                         ->Post("/parameters", SetBody({{"bas-temperature-units",
                                                         std::string("\"") + mode.setting + "\""}}))
                         .status);
        }
        // Each run logs to a file of its own: the last run's poll is no
        // poll of this one.
        StartGateway(DVK_STACK_LIBRARY, "60", std::string("gateway-") + mode.setting + ".out");
        ASSERT_TRUE(WaitPolls(1)) << gateway->Output();
        auto answers =
            Peer("bacnet-js", Steps({Read(0, 8, 117), Read(2, 3, 117), Read(0, 4, 117),
                                     Read(0, 12, 117), Read(2, 2, 117), Read(0, 11, 117),
                                     Read(0, 13, 117), Read(0, 8, 85), Read(3, 1, 117)}));
        ASSERT_EQ(9u, answers.size()) << mode.setting << last_peer_output;
        const double expected[] = {static_cast<double>(mode.temperature),
                                   static_cast<double>(mode.temperature),
                                   5,
                                   5,
                                   5,
                                   98,
                                   95};
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(expected[i], Number(*answers[i]))
                << mode.setting << " " << i << ": " << answers[i]->error;
        EXPECT_NEAR(mode.outlet, Number(*answers[7]), 0.01) << mode.setting;
        EXPECT_NE(std::string::npos, answers[8]->error.find("Class:2 - Code:32"))
            << mode.setting << ": " << answers[8]->error;
    }
}
