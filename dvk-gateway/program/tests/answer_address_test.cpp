// The address BACnet/IP answers leave from: dvk-gateway with the real stack
// library and the REST stand-in, in the test's own network namespace with a
// second address on the loopback (127.0.1.1/24, broadcast 127.0.1.255, as
// the demo has it), asked by a plain UDP client bound to one address at
// each of the two, by unicast, by directed broadcast and as a BBMD would
// forward a request; and what is sent at all, on any interface, when a
// forwarded request names an origin that is no other host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gateway_test_support.h"
#include "test_needs.h"

using dvk_test::Child;
using dvk_test::WaitUntil;

namespace {

using Bytes = std::vector<uint8_t>;

const char *kTessory = "{\"device_family\":\"Tessory 939\",\"model_name\":\"Tarnel DF\"}";

// Device 610005 (instance base 610000, address 5): its object identifier
// as the four octets of an application or context tag's content.
const Bytes kDeviceId = {0x02, 0x09, 0x4E, 0xD5};

bool s_SecondAddress = false;
std::string s_Why;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A BVLL header of the function with the datagram's whole length.
Bytes Bvll(uint8_t function, const Bytes &rest) {
    size_t length = 4 + rest.size();
    return Concat(
        {{0x81, function, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)},
         rest});
}

// NPDU and APDU of a confirmed ReadProperty of the device's
// object-identifier (75), expecting a reply.
Bytes ReadObjectIdentifier(uint8_t invokeId) {
    return Concat({{0x01, 0x04, 0x00, 0x05, invokeId, 0x0C, 0x0C}, kDeviceId, {0x19, 0x4B}});
}

// Its Complex-ACK.
Bytes ObjectIdentifierAck(uint8_t invokeId) {
    return Concat(
        {{0x30, invokeId, 0x0C, 0x0C}, kDeviceId, {0x19, 0x4B, 0x3E, 0xC4}, kDeviceId, {0x3F}});
}

// NPDU and APDU of an unlimited Who-Is.
const Bytes kWhoIs = {0x01, 0x00, 0x10, 0x08};

// The first octets of the I-Am APDU of the device.
const Bytes kIAmStart = Concat({{0x10, 0x00, 0xC4}, kDeviceId});

// The APDU of a received datagram: what follows the BVLL header (with the
// originating address of a Forwarded-NPDU) and the NPDU header.
Bytes Apdu(const Bytes &d) {
    size_t at = d.size() > 1 && d[1] == 0x04 ? 10 : 4;
    if (d.size() < at + 2) return {};
    uint8_t control = d[at + 1];
    at += 2;
    if (control & 0x20) at += d.size() > at + 2 ? 3 + d[at + 2] : d.size();
    if (control & 0x08) at += d.size() > at + 2 ? 3 + d[at + 2] : d.size();
    if (control & 0x20) at += 1;
    return at <= d.size() ? Bytes(d.begin() + static_cast<long>(at), d.end()) : Bytes{};
}

std::string Hex(const Bytes &b) {
    std::string text;
    char two[4];
    for (uint8_t x : b) {
        snprintf(two, sizeof two, "%02X ", x);
        text += two;
    }
    return text;
}

// A UDP socket bound to the address and port; closed with the object.
class Socket {
  public:
    Socket(const std::string &address, uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        struct sockaddr_in at = Address(address, port);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<struct sockaddr *>(&at), sizeof at) == 0;
    }
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    bool Bound() const { return bound_; }
    bool SendTo(const std::string &address, uint16_t port, const Bytes &data) {
        struct sockaddr_in to = Address(address, port);
        return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<struct sockaddr *>(&to),
                      sizeof to) == static_cast<ssize_t>(data.size());
    }
    // The next datagram within the bound, with its source as "a.b.c.d:port".
    bool Receive(double seconds, Bytes *data, std::string *source) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(seconds * 1000)) != 1) return false;
        uint8_t buffer[1500];
        struct sockaddr_in from;
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0,
                             reinterpret_cast<struct sockaddr *>(&from), &length);
        if (n < 0) return false;
        data->assign(buffer, buffer + n);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        *source = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
        return true;
    }

  private:
    static struct sockaddr_in Address(const std::string &address, uint16_t port) {
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        return a;
    }
    int fd_ = -1;
    bool bound_ = false;
};

std::string Parameters() {
    return dvk_test::ParametersBody({
        {"bas-protocol", "text", "\"bacnet\""},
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

struct AnswerAddress : ::testing::Test {
    static void SetUpTestSuite() {
        std::string out;
        int rc = dvk_test::RunCommand({"ip", "addr", "add", "127.0.1.1/24", "brd", "127.0.1.255",
                                       "dev", "lo", "label", "lo:1"},
                                      &out);
        s_SecondAddress = rc == 0 || out.find("File exists") != std::string::npos;
        if (!s_SecondAddress) s_Why = out;
    }
    void SetUp() override {
        KEST_NEEDS(s_SecondAddress, "no 127.0.1.1/24 on lo:1: " + s_Why);
        server.Set("GET", "/device", 200, kTessory);
        server.Set("GET", "/parameters", 200, Parameters());
        gateway.reset(new Child(
            {DVK_GATEWAY_PATH}, dir.path() + "/gateway.out",
            {{"DVK_SERIAL_PORT", serial.GatewayEnd()}, {"DVK_BACNET_LIBRARY", DVK_STACK_LIBRARY}},
            dir.path()));
        ASSERT_TRUE(WaitUntil(
            [&] {
                return dvk_test::CountPrefix(gateway->Output(), "PollForValues: Time elapsed=[") >
                           0 ||
                       gateway->Exited();
            },
            60))
            << gateway->Output();
        ASSERT_FALSE(gateway->Exited()) << gateway->Output();
    }

    dvk_test::TempDir dir;
    dvk_test::StandIn server;
    dvk_test::SocatPair serial;
    std::unique_ptr<Child> gateway;
};

}  // namespace

// Each request is answered from the address it was sent to (a directed
// broadcast: the address of its subnet), on port 47808, with the answer's
// link framing and destination unchanged: a ReadProperty-ACK to the client,
// an I-Am broadcast to the subnet's broadcast address at the client's port,
// the answer to a forwarded request to the address the request carries, the
// Simple-ACK of a SubscribeCOV and the initial notification after it.
TEST_F(AnswerAddress, EachAnswerLeavesFromTheAddressAsked) {
    struct Expected {
        uint8_t function;  // of the answer's BVLL
        Bytes apdu;        // the answer's APDU, or its first octets
    };
    const Expected ack1 = {0x0A, ObjectIdentifierAck(1)}, ack2 = {0x0A, ObjectIdentifierAck(2)},
                   ack3 = {0x0A, ObjectIdentifierAck(3)}, ack4 = {0x0A, ObjectIdentifierAck(4)},
                   ack5 = {0x0A, ObjectIdentifierAck(5)}, iAm = {0x0B, kIAmStart};
    // SubscribeCOV by process 1 to analog-value 3 for 60 s, unconfirmed
    // notifications; its Simple-ACK, then the unconfirmed COV notification
    // of process 1 from the device about analog-value 3.
    const Bytes subscribe = {0x01, 0x04, 0x00, 0x05, 0x06, 0x05, 0x09, 0x01, 0x1C,
                             0x00, 0x80, 0x00, 0x03, 0x29, 0x00, 0x39, 0x3C};
    const Expected subscribed = {0x0A, {0x20, 0x06, 0x05}};
    const Expected notified = {
        0x0A, Concat({{0x10, 0x02, 0x09, 0x01, 0x1C}, kDeviceId, {0x2C, 0x00, 0x80, 0x00, 0x03}})};
    struct Case {
        const char *what;
        std::string client;  // the client socket's address
        uint16_t clientPort;
        std::string asked;
        Bytes request;
        std::string listen;  // where the answers are awaited at port 47810, else the client
        std::vector<Expected> answers;
    } cases[] = {
        {"read at 127.0.0.1",
         "127.0.0.1",
         47809,
         "127.0.0.1",
         Bvll(0x0A, ReadObjectIdentifier(1)),
         "",
         {ack1}},
        {"read at 127.0.1.1",
         "127.0.0.1",
         47809,
         "127.0.1.1",
         Bvll(0x0A, ReadObjectIdentifier(2)),
         "",
         {ack2}},
        {"read at 127.0.0.1 from 127.0.1.1",
         "127.0.1.1",
         47809,
         "127.0.0.1",
         Bvll(0x0A, ReadObjectIdentifier(3)),
         "",
         {ack3}},
        {"read at 127.0.1.1 from 127.0.1.1",
         "127.0.1.1",
         47809,
         "127.0.1.1",
         Bvll(0x0A, ReadObjectIdentifier(4)),
         "",
         {ack4}},
        // A BBMD's forward of a read by 127.0.0.5:47810, another host (an
        // address of the gateway's own is no origin to answer).
        {"forwarded read at 127.0.1.1",
         "127.0.0.1",
         47809,
         "127.0.1.1",
         Bvll(0x04, Concat({{127, 0, 0, 5, 0xBA, 0xC2}, ReadObjectIdentifier(5)})),
         "127.0.0.5",
         {ack5}},
        // I-Am goes to the broadcast address at the port of the Who-Is.
        {"Who-Is broadcast to 127.0.1.255",
         "127.0.0.1",
         47810,
         "127.0.1.255",
         Bvll(0x0B, kWhoIs),
         "0.0.0.0",
         {iAm}},
        {"Who-Is at 127.0.0.1",
         "127.0.0.1",
         47810,
         "127.0.0.1",
         Bvll(0x0A, kWhoIs),
         "0.0.0.0",
         {iAm}},
        {"Who-Is at 127.0.1.1",
         "127.0.0.1",
         47810,
         "127.0.1.1",
         Bvll(0x0A, kWhoIs),
         "0.0.0.0",
         {iAm}},
        {"SubscribeCOV at 127.0.1.1",
         "127.0.0.1",
         47809,
         "127.0.1.1",
         Bvll(0x0A, subscribe),
         "",
         {subscribed, notified}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket client(c.client, c.clientPort);
        std::unique_ptr<Socket> listener;
        if (!c.listen.empty()) listener.reset(new Socket(c.listen, 47810));
        ASSERT_TRUE(client.Bound() && (!listener || listener->Bound())) << strerror(errno);
        ASSERT_TRUE(client.SendTo(c.asked, 47808, c.request)) << strerror(errno);
        // A directed broadcast is answered from its subnet's address.
        std::string expected = c.asked == "127.0.1.255" ? "127.0.1.1" : c.asked;
        for (const Expected &e : c.answers) {
            Bytes answer;
            std::string source;
            ASSERT_TRUE((listener ? *listener : client).Receive(30, &answer, &source))
                << gateway->Output();
            EXPECT_EQ(expected + ":47808", source) << Hex(answer);
            ASSERT_GE(answer.size(), 4u);
            EXPECT_EQ(0x81, answer[0]);
            EXPECT_EQ(e.function, answer[1]) << Hex(answer);
            EXPECT_EQ(answer.size(), static_cast<size_t>(answer[2] * 256 + answer[3]));
            Bytes apdu = Apdu(answer);
            // The ReadProperty-ACK and the Simple-ACK whole, the others
            // by their first octets.
            if (e.apdu[0] == 0x10) apdu.resize(std::min(apdu.size(), e.apdu.size()));
            EXPECT_EQ(Hex(e.apdu), Hex(apdu)) << Hex(answer);
        }
    }
}

namespace {

// Every UDP datagram sent from port 47808 on any interface of the
// namespace, as "a.b.c.d:port" of its destination: a packet socket sees
// each packet as it leaves, on the loopback and elsewhere, in the order
// sent.
class SentFrom47808 {
  public:
    SentFrom47808() : fd_(socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL))) {}
    ~SentFrom47808() {
        if (fd_ >= 0) close(fd_);
    }
    bool Open() const { return fd_ >= 0; }
    // Takes packets until one goes to the destination, within the bound;
    // false when none did.
    bool Until(const std::string &destination, double seconds) {
        for (int waited = 0; waited < seconds * 10; ++waited) {
            while (Next(0)) {
                if (seen.back() == destination) return true;
            }
            if (Next(100) && seen.back() == destination) return true;
        }
        return false;
    }
    std::vector<std::string> seen;

  private:
    bool Next(int milliseconds) {
        for (;;) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, milliseconds) != 1) return false;
            uint8_t packet[2048];
            struct sockaddr_ll from;
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(fd_, packet, sizeof packet, 0,
                                 reinterpret_cast<struct sockaddr *>(&from), &length);
            if (n < 0) return false;
            // Once each, as it leaves (the loopback shows it again coming in).
            if (from.sll_pkttype != PACKET_OUTGOING || ntohs(from.sll_protocol) != ETH_P_IP)
                continue;
            struct iphdr ip;
            if (static_cast<size_t>(n) < sizeof ip) continue;
            memcpy(&ip, packet, sizeof ip);
            size_t header = ip.ihl * 4u;
            struct udphdr udp;
            if (ip.protocol != IPPROTO_UDP || static_cast<size_t>(n) < header + sizeof udp)
                continue;
            memcpy(&udp, packet + header, sizeof udp);
            if (ntohs(udp.source) != 47808) continue;
            char text[INET_ADDRSTRLEN] = "";
            struct in_addr to;
            to.s_addr = ip.daddr;
            inet_ntop(AF_INET, &to, text, sizeof text);
            seen.push_back(std::string(text) + ":" + std::to_string(ntohs(udp.dest)));
            return true;
        }
    }
    int fd_;
};

// A default route through the loopback for the test's time: the limited
// broadcast and multicast groups are then routed, so that an answer to
// them would leave.
struct DefaultRoute {
    DefaultRoute() {
        std::string out;
        int rc = dvk_test::RunCommand({"ip", "route", "add", "default", "dev", "lo"}, &out);
        added = rc == 0 || out.find("File exists") != std::string::npos;
        why = out;
    }
    ~DefaultRoute() {
        std::string out;
        dvk_test::RunCommand({"ip", "route", "del", "default", "dev", "lo"}, &out);
    }
    bool added = false;
    std::string why;
};

}  // namespace

// A BBMD at 127.0.0.1:47809 forwards to the gateway at 127.0.1.1 a read and
// a Who-Is from each origin that is no unicast address of another host:
// this network, the limited broadcast, a multicast group, the directed
// broadcasts of the gateway's two subnets, its two addresses. Nothing is
// sent anywhere for them, and each kind is logged once although every
// datagram comes twice; then a read forwarded from 127.0.0.5 is answered
// there, and it is the only datagram the gateway sent.
TEST_F(AnswerAddress, AForwardedRequestFromAForgedOriginGetsNoAnswer) {
    DefaultRoute route;
    KEST_NEEDS(route.added, "no default route through lo: " + route.why);
    SentFrom47808 capture;
    KEST_NEEDS(capture.Open(), std::string("no packet socket: ") + strerror(errno));
    const struct {
        const char *what;
        Bytes origin;
    } forged[] = {
        {"0.0.0.0:47810", {0, 0, 0, 0, 0xBA, 0xC2}},
        {"255.255.255.255:47940", {255, 255, 255, 255, 0xBB, 0x44}},
        {"224.0.0.1:47810", {224, 0, 0, 1, 0xBA, 0xC2}},
        {"127.0.1.255:47810", {127, 0, 1, 255, 0xBA, 0xC2}},
        {"127.255.255.255:47810", {127, 255, 255, 255, 0xBA, 0xC2}},
        {"127.0.1.1:47810", {127, 0, 1, 1, 0xBA, 0xC2}},
        {"127.0.0.1:47810", {127, 0, 0, 1, 0xBA, 0xC2}},
    };
    Socket bbmd("127.0.0.1", 47809);
    Socket origin("127.0.0.5", 47810);
    ASSERT_TRUE(bbmd.Bound() && origin.Bound()) << strerror(errno);
    uint8_t invokeId = 10;
    for (int round = 0; round < 2; ++round) {
        for (const auto &f : forged) {
            ASSERT_TRUE(
                bbmd.SendTo("127.0.1.1", 47808,
                            Bvll(0x04, Concat({f.origin, ReadObjectIdentifier(invokeId++)}))))
                << strerror(errno);
            ASSERT_TRUE(bbmd.SendTo("127.0.1.1", 47808, Bvll(0x04, Concat({f.origin, kWhoIs}))))
                << strerror(errno);
        }
    }
    ASSERT_TRUE(bbmd.SendTo(
        "127.0.1.1", 47808,
        Bvll(0x04, Concat({{127, 0, 0, 5, 0xBA, 0xC2}, ReadObjectIdentifier(invokeId)}))));
    Bytes answer;
    std::string source;
    ASSERT_TRUE(origin.Receive(30, &answer, &source)) << gateway->Output();
    EXPECT_EQ("127.0.1.1:47808", source);
    ASSERT_GE(answer.size(), 4u);
    EXPECT_EQ(0x0A, answer[1]) << Hex(answer);
    EXPECT_EQ(Hex(ObjectIdentifierAck(invokeId)), Hex(Apdu(answer)));

    // The datagrams are taken in turn: whatever went out for the forged
    // ones left before this answer.
    ASSERT_TRUE(capture.Until("127.0.0.5:47810", 30)) << gateway->Output();
    EXPECT_EQ(std::vector<std::string>{"127.0.0.5:47810"}, capture.seen);
    Bytes nothing;
    EXPECT_FALSE(bbmd.Receive(0, &nothing, &source)) << source << " " << Hex(nothing);

    const char *kinds[] = {"this network", "limited broadcast", "multicast",
                           "directed broadcast of a local subnet", "address of this host"};
    ASSERT_TRUE(WaitUntil(
        [&] {
            return dvk_test::CountPrefix(gateway->Output(), "BVLL: dropped a Forwarded-NPDU") >= 5;
        },
        30))
        << gateway->Output();
    EXPECT_EQ(5u, dvk_test::CountPrefix(gateway->Output(), "BVLL: dropped a Forwarded-NPDU"))
        << gateway->Output();
    for (const char *kind : kinds)
        EXPECT_NE(std::string::npos, gateway->Output().find(std::string("(") + kind + ")")) << kind;
}
