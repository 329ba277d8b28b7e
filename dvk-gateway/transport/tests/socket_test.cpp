// Tests of CUDP and CTCP on the loopback of the test's own network
// namespace: readiness, datagrams that do not fit, the broadcast address,
// one TCP client at a time and its departure.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include "dvk_transport.h"
#include "gateway_test_support.h"

using dvk_test::LogLines;
using dvk_test::StdoutCapture;
using dvk_test::WaitUntil;

namespace {

// Drives CUDP and CTCP with plain sockets as their peers and checks return values, peer data and
// log lines. Each test uses its own fixed port numbers, so one test's sockets cannot disturb
// another's. Delivery is polled with a time limit instead of being assumed immediate. Some UDP
// tests add addresses or interfaces with the ip command and remove them at their end, which needs
// the rights to change the network namespace.
struct sockaddr_in Loopback(uint16_t port) {
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Binding the peer gives its datagrams a known source port and lets it receive replies there. The
// caller closes the descriptor.
int UdpPeer(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in addr = Loopback(port);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    return fd;
}

void SendTo(int fd, uint16_t port, const std::string &data) {
    struct sockaddr_in to = Loopback(port);
    ASSERT_EQ(
        static_cast<ssize_t>(data.size()),
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
}

// connect succeeds as soon as the kernel has queued the connection at the listener, so it returns
// before the gateway calls Accept. Gives -1 if nobody listens; otherwise the caller closes the
// descriptor.
int TcpClient(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Verbose lets the hex dump lines through, which some tests compare. There is no destructor, so
// the settings stay for the tests that follow.
struct Quiet {
    Quiet() {
        g_LogThreshold = Verbose;
        g_LogToFile = false;
    }
};

}  // namespace

TEST(Udp, DatagramBothWays) {
    Quiet quiet;
    StdoutCapture capture;
    CUDP udp;
    ASSERT_TRUE(udp.Connect(47808, true, nullptr));
    int peer = UdpPeer(47809);
    EXPECT_EQ(0, udp.GetBytesWaiting());
    // The explicit length is needed because the data contains a zero byte; from the literal alone
    // the string would end after 2 bytes.
    SendTo(peer, 47808, std::string("\x81\x0b\x00\x08", 4));
    ASSERT_TRUE(WaitUntil([&] { return udp.GetBytesWaiting() > 0; }, 5));
    uint8_t buffer[1497];
    char from[INET_ADDRSTRLEN] = "";
    uint16_t fromPort = 0;
    ASSERT_EQ(4, udp.GetMessage(buffer, sizeof buffer, from, &fromPort));
    EXPECT_STREQ("127.0.0.1", from);
    // GetMessage hands the port out in network byte order, while SendMessage below takes it in
    // host order.
    EXPECT_EQ(47809, ntohs(fromPort));
    const uint8_t reply[] = {0x81, 0x0a, 0x00, 0x04};
    EXPECT_TRUE(udp.SendMessage("127.0.0.1", 47809, reply, 4));
    char got[8];
    EXPECT_EQ(4, recv(peer, got, sizeof got, 0));
    close(peer);
    auto lines = LogLines(capture.finish());
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("CTCP::GetMessage: bytes recv: length=[4], 81 0B 00 08 ", lines[0]);
    EXPECT_EQ("CUDP::SendMessage: bytes sent: length=[4], 81 0A 00 04 ", lines[1]);
}

// The 1600-byte datagram exceeds the 1497-byte buffer. It must be taken off the queue and reported
// as 0, not delivered cut, so that the next read finds "ok". The null arguments show that the
// sender's address and port are optional.
TEST(Udp, DatagramLongerThanTheBufferIsDropped) {
    Quiet quiet;
    StdoutCapture capture;
    CUDP udp;
    ASSERT_TRUE(udp.Connect(47810, true, "127.0.0.1"));
    int peer = UdpPeer(47811);
    SendTo(peer, 47810, std::string(1600, 'x'));
    SendTo(peer, 47810, "ok");
    uint8_t buffer[1497];
    ASSERT_TRUE(WaitUntil([&] { return udp.GetBytesWaiting() > 0; }, 5));
    EXPECT_EQ(0, udp.GetMessage(buffer, sizeof buffer, nullptr, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return udp.GetBytesWaiting() > 0; }, 5));
    EXPECT_EQ(2, udp.GetMessage(buffer, sizeof buffer, nullptr, nullptr));
    close(peer);
}

TEST(Udp, SendChecksItsArguments) {
    Quiet quiet;
    StdoutCapture capture;
    CUDP udp;
    const uint8_t data[] = {1};
    EXPECT_FALSE(
        udp.SendMessage("127.0.0.1", 1, data, 1));  // never connected, no port to reconnect
    // From here on the socket exists, so the next three refusals come from the arguments and not
    // from the connection.
    ASSERT_TRUE(udp.Connect(47812, true, nullptr));
    EXPECT_FALSE(udp.SendMessage(nullptr, 1, data, 1));
    EXPECT_FALSE(udp.SendMessage("127.0.0.1", 1, nullptr, 1));
    EXPECT_FALSE(udp.SendMessage("127.0.0.1", 1, data, 0));
    udp.Disconnect();
    // Disconnect keeps the port number, which the never connected object above did not have. No
    // receiver is needed at 47899: a UDP send succeeds once the datagram is handed to the kernel.
    EXPECT_TRUE(udp.SendMessage("127.0.0.1", 47899, data, 1));  // reconnects with its port
    auto lines = LogLines(capture.finish());
    // The successful send may log more lines, so only the first four are fixed, in the order of
    // the calls.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ("Error: CUDP::SendMessage: not connected to resource and unable to reconnect",
              lines[0]);
    EXPECT_EQ("Error: CUDP::SendMessage: ipAddress does not exist", lines[1]);
    EXPECT_EQ("Error: CUDP::SendMessage: buffer is empty or does not exist", lines[2]);
    EXPECT_EQ("Error: CUDP::SendMessage: buffer is empty or does not exist", lines[3]);
}

TEST(Udp, BindToATakenPortFails) {
    Quiet quiet;
    StdoutCapture capture;
    CUDP first, second;
    ASSERT_TRUE(first.Connect(47813, true, nullptr));
    EXPECT_FALSE(second.Connect(47813, true, nullptr));
    auto lines = LogLines(capture.finish());
    // 98 is EADDRINUSE on Linux.
    EXPECT_EQ("Error: CUDP::Connect: bind operation failed, error=[98]", lines[0]);
}

// The steps build on each other: without a socket there is no answer, with only the loopback's own
// address there is still none, and the added address then supplies one.
TEST(Udp, BroadcastAddressOfTheFirstConfiguredInterface) {
    CUDP udp;
    char text[32];
    EXPECT_FALSE(udp.GetBroadcastAddress(text, sizeof text));  // no socket
    ASSERT_TRUE(udp.Connect(47814, true, nullptr));
    EXPECT_FALSE(udp.GetBroadcastAddress(text, sizeof text));  // loopback only
    std::string out;
    // A second address on this namespace's own loopback stands for the board's Ethernet.
    ASSERT_EQ(0, dvk_test::RunCommand({"ip", "addr", "add", "10.77.0.5/24", "brd", "10.77.0.255",
                                       "dev", "lo", "label", "lo:1"},
                                      &out))
        << out;
    EXPECT_TRUE(udp.GetBroadcastAddress(text, sizeof text));
    EXPECT_STREQ("10.77.0.255", text);
    char small[5];
    // A short buffer gets a cut text and still counts as success: 5 bytes hold "10.7" and the
    // terminator.
    EXPECT_TRUE(udp.GetBroadcastAddress(small, sizeof small));
    EXPECT_STREQ("10.7", small);
    // The address must go, because a later test expects another address's broadcast to be found
    // first.
    dvk_test::RunCommand({"ip", "addr", "del", "10.77.0.5/24", "dev", "lo"}, &out);
}

// The source of a datagram that the peer receives, as dotted text.
std::string ReceiveSource(int fd) {
    char buffer[64];
    struct sockaddr_in from = {};
    socklen_t length = sizeof from;
    struct pollfd ready = {fd, POLLIN, 0};
    // The limit of 10 s turns a lost datagram into the text "nothing", which shows up in the
    // failed comparison instead of hanging the test.
    if (poll(&ready, 1, 10000) != 1) return "nothing";
    if (recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length) < 0)
        return "error";
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return text;
}

// Between BeginAnswer and EndAnswer a send leaves from the address the last
// datagram came to and a broadcast goes to that address's subnet; after
// EndAnswer the kernel picks the source again.
TEST(Udp, AnswersLeaveFromTheAddressAsked) {
    std::string out;
    ASSERT_EQ(0, dvk_test::RunCommand({"ip", "addr", "add", "10.77.1.5/24", "brd", "10.77.1.255",
                                       "dev", "lo", "label", "lo:2"},
                                      &out))
        << out;
    CUDP udp;
    ASSERT_TRUE(udp.Connect(47815, true, nullptr));
    int peer = UdpPeer(47816);
    struct {
        const char *asked;
        const char *broadcast;  // during the answer
    } cases[] = {{"10.77.1.5", "10.77.1.255"}, {"127.0.0.1", "10.77.1.255"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        struct sockaddr_in to = Loopback(47815);
        inet_pton(AF_INET, c.asked, &to.sin_addr);
        ASSERT_EQ(1, sendto(peer, "a", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
        uint8_t buffer[16];
        // This receive records the address the datagram came to, so it has to happen before
        // BeginAnswer.
        ASSERT_TRUE(WaitUntil(
            [&] { return udp.GetMessage(buffer, sizeof buffer, nullptr, nullptr) == 1; }, 10));
        const uint8_t answer[1] = {'b'};
        udp.BeginAnswer();
        EXPECT_TRUE(udp.SendMessage("127.0.0.1", 47816, answer, 1));
        EXPECT_EQ(c.asked, ReceiveSource(peer));
        char text[32] = "";
        EXPECT_TRUE(udp.GetBroadcastAddress(text, sizeof text));
        EXPECT_STREQ(c.broadcast, text);
        udp.EndAnswer();
        EXPECT_TRUE(udp.SendMessage("127.0.0.1", 47816, answer, 1));
        EXPECT_EQ("127.0.0.1", ReceiveSource(peer));
    }
    close(peer);
    dvk_test::RunCommand({"ip", "addr", "del", "10.77.1.5/24", "dev", "lo"}, &out);
}

// An answer to a request asked at 127.0.0.1 that goes to another
// interface's broadcast (a Who-Is answered with a broadcast I-Am) is still
// sent: the loopback address cannot be its source there.
TEST(Udp, AnswerFromTheLoopbackReachesAnotherInterface) {
    std::string out;
    // A veth pair provides an interface other than the loopback without any hardware; what is sent
    // into one end comes out of the other.
    ASSERT_EQ(0, dvk_test::RunCommand(
                     {"ip", "link", "add", "kv0", "type", "veth", "peer", "name", "kv1"}, &out))
        << out;
    ASSERT_EQ(0,
              dvk_test::RunCommand(
                  {"ip", "addr", "add", "192.0.2.2/24", "brd", "192.0.2.255", "dev", "kv0"}, &out))
        << out;
    ASSERT_EQ(0, dvk_test::RunCommand({"ip", "link", "set", "kv0", "up"}, &out)) << out;
    // A veth end has carrier only while its partner is up too, so both are switched on.
    ASSERT_EQ(0, dvk_test::RunCommand({"ip", "link", "set", "kv1", "up"}, &out)) << out;
    CUDP udp;
    ASSERT_TRUE(udp.Connect(47817, true, nullptr));
    int peer = UdpPeer(47818);
    struct sockaddr_in to = Loopback(47817);
    ASSERT_EQ(1, sendto(peer, "a", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    uint8_t buffer[16];
    ASSERT_TRUE(WaitUntil(
        [&] { return udp.GetMessage(buffer, sizeof buffer, nullptr, nullptr) == 1; }, 10));
    const uint8_t answer[1] = {'b'};
    udp.BeginAnswer();
    EXPECT_TRUE(udp.SendMessage("192.0.2.255", 47818, answer, 1));
    // Still within the same answer: the fallback above must not have cleared the recorded address.
    EXPECT_TRUE(udp.SendMessage("127.0.0.1", 47818, answer, 1));
    EXPECT_EQ("127.0.0.1", ReceiveSource(peer)) << "the address asked, where it can be";
    udp.EndAnswer();
    close(peer);
    // Deleting one end removes the other and the address with it.
    dvk_test::RunCommand({"ip", "link", "del", "kv0"}, &out);
}

// Follows one client from connection to departure and then lets a second one in on the same
// listener, without another Listen. The whole log is captured so that the messages can be counted
// at the end.
TEST(Tcp, OneClientAtATimeAndItsDeparture) {
    Quiet quiet;
    StdoutCapture capture;
    CTCP tcp;
    ASSERT_TRUE(tcp.Listen(1502));
    char address[INET_ADDRSTRLEN];
    uint16_t port = 0;
    EXPECT_FALSE(tcp.Accept(address, &port));  // nobody waiting
    // The null argument is refused before the queue is looked at, and logs the line counted at the
    // end.
    EXPECT_FALSE(tcp.Accept(nullptr, &port));
    int client = TcpClient(1502);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(WaitUntil([&] { return tcp.Accept(address, &port); }, 5));
    EXPECT_STREQ("127.0.0.1", address);
    EXPECT_TRUE(tcp.IsConnected());
    uint8_t buffer[16];
    // A connected client that has sent nothing gives 0 and stays connected.
    EXPECT_EQ(0, tcp.GetMessage(buffer, sizeof buffer));
    ASSERT_EQ(3, write(client, "abc", 3));
    int got = 0;
    ASSERT_TRUE(WaitUntil([&] { return (got = tcp.GetMessage(buffer, sizeof buffer)) > 0; }, 5));
    EXPECT_EQ(3, got);
    EXPECT_TRUE(tcp.SendMessage(reinterpret_cast<const uint8_t *>("xyz"), 3));
    char reply[4] = {};
    EXPECT_EQ(3, read(client, reply, 3));
    EXPECT_STREQ("xyz", reply);
    close(client);
    // The departure shows only when a receive returns end of stream, so GetMessage has to be
    // called until it has closed the client.
    ASSERT_TRUE(WaitUntil(
        [&] {
            tcp.GetMessage(buffer, sizeof buffer);
            return !tcp.IsConnected();
        },
        5));
    // Without a client SendMessage returns false before it touches a socket.
    EXPECT_FALSE(tcp.SendMessage(reinterpret_cast<const uint8_t *>("x"), 1));
    int next = TcpClient(1502);
    ASSERT_TRUE(WaitUntil([&] { return tcp.Accept(address, &port); }, 5));
    close(next);
    std::string out = capture.finish();
    // Once the client is closed, GetMessage returns before recv, so further polling cannot repeat
    // this line.
    EXPECT_EQ(1u, dvk_test::CountLines(out, "Error: CTCP::GetMessage: No bytes from read")) << out;
    EXPECT_EQ(1u, dvk_test::CountLines(out, "Error: CTCP::Accept: invalid parameters"));
}

TEST(Tcp, ListenOnATakenPortFails) {
    Quiet quiet;
    StdoutCapture capture;
    CTCP first, second;
    ASSERT_TRUE(first.Listen(1503));
    EXPECT_FALSE(second.Listen(1503));  // address reuse does not share a listening port
    auto lines = LogLines(capture.finish());
    // With the first listener active, the second already fails at bind and does not reach listen.
    EXPECT_EQ("Erro CTCP::Listen: failed to bind socket to port=[1503], errno=[98]", lines[0]);
}
