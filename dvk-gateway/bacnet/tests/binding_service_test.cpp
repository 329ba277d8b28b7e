// The binding's senders and serial callbacks in the test's own network
// namespace: a destination of 6 octets goes over UDP, one of 1 octet to
// the MS/TP queue, whichever sender the stack holds; other lengths are
// refused with the sender's line; a closed port is reported once per spell.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dvk_app.h"
#include "dvk_bacnet.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"

namespace {

// The gateway and the peer share the loopback address, so they need different ports.
const uint16_t kGatewayPort = 47950;
const uint16_t kPeerPort = 47951;

// A UDP socket on 127.0.0.1:kPeerPort that takes what the gateway sends.
class Receiver {
  public:
    Receiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kPeerPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The result is kept for Bound(), because a constructor cannot use the fatal ASSERT
        // macros; the test asserts it before sending anything.
        bound_ = bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0;
        // 200 ms per receive. Without a time-out, Take would block for good in the cases where no
        // datagram is due.
        struct timeval timeout = {0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Receiver() { close(fd_); }
    bool Bound() const { return bound_; }
    // The next datagram, or "" when none came within the time-out.
    std::string Take() {
        char buffer[1600];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

using Sender = bool (*)(void *, const unsigned char *, unsigned char, unsigned char *,
                        unsigned short, bool);

// One call of a sender and the single way its message may take; the test checks the other way too,
// so a message sent twice fails.
struct SendCase {
    const char *what;
    Sender sender;
    unsigned char destinationLength;
    bool broadcast;
    const char *way;   // "udp", "mstp" or "refused"
    const char *line;  // the error line, "" for none
};

// The length alone decides the way: 6 octets through the MS/TP sender still go over UDP, and 1
// octet through the UDP sender is still queued. The UDP sender has a line of its own for length 0,
// apart from the one for other wrong lengths.
const SendCase kSendCases[] = {
    {"UDP sender, 6 octets", SendUDPMessage, 6, false, "udp", ""},
    {"UDP sender, 1 octet", SendUDPMessage, 1, false, "mstp", ""},
    {"UDP sender, 1 octet broadcast", SendUDPMessage, 1, true, "mstp", ""},
    {"UDP sender, 3 octets", SendUDPMessage, 3, false, "refused",
     "Error: SendUDPMessage: invalid parameters."},
    {"UDP sender, 0 octets", SendUDPMessage, 0, false, "refused",
     "Error: SendUDPMessage: no address to send the message."},
    {"MS/TP sender, 1 octet", SendMSTPMessage, 1, false, "mstp", ""},
    {"MS/TP sender, 6 octets", SendMSTPMessage, 6, false, "udp", ""},
    {"MS/TP sender, 2 octets", SendMSTPMessage, 2, false, "refused",
     "Error: Could not send message, invalid parameters"},
    {"MS/TP sender, 7 octets", SendMSTPMessage, 7, false, "refused",
     "Error: Could not send message, invalid parameters"},
};

TEST(Senders, RouteByDestinationLength) {
    g_LogThreshold = Verbose;
    g_LogToFile = false;
    Receiver peer;
    ASSERT_TRUE(peer.Bound());
    ASSERT_TRUE(g_UDP.Connect(kGatewayPort, true, nullptr));
    unsigned char message[] = {0x81, 0x0A, 0x00, 0x06, 0x01, 0x00};
    for (const SendCase &c : kSendCases) {
        // A new object empties the queue, so the length checked below counts this case only.
        g_MSTP = CMSTP();
        // The flag follows the sender, not the destination. The crossed cases thus run with the
        // flag of the other link, and a sender that routed by the flag would fail them.
        g_BACnetIPMode = c.sender == SendUDPMessage;
        // 127.0.0.1, the peer's port most significant octet first; the
        // MS/TP MAC 7 in the first octet for 1-octet cases.
        unsigned char destination[8] = {127, 0, 0, 1, kPeerPort >> 8, kPeerPort & 0xFF, 9, 9};
        if (c.destinationLength == 1) destination[0] = 7;
        dvk_test::StdoutCapture capture;
        bool sent = c.sender(nullptr, destination, c.destinationLength, message, sizeof message,
                             c.broadcast);
        std::string out = capture.finish();
        std::string way = std::string(c.way);
        EXPECT_EQ(way != "refused", sent) << c.what;
        // Called in every case: for a queued or refused message the empty result, after the full
        // time-out, shows that nothing went out over UDP.
        std::string datagram = peer.Take();
        EXPECT_EQ(
            way == "udp" ? std::string(reinterpret_cast<char *>(message), sizeof message) : "",
            datagram)
            << c.what;
        // A queued message takes its 6 octets plus the header; for the UDP and refused cases the
        // queue must stay empty.
        EXPECT_EQ(way == "mstp" ? sizeof message + CMSTP::kHeaderLength : 0u, g_MSTP.QueuedLength())
            << c.what;
        if (c.line[0] != '\0') {
            EXPECT_EQ(1u, dvk_test::CountLines(out, c.line)) << c.what << "\n" << out;
        } else {
            EXPECT_EQ(std::string::npos, out.find("Error")) << c.what << "\n" << out;
        }
    }
    // Without a message both senders refuse.
    dvk_test::StdoutCapture capture;
    unsigned char destination[6] = {127, 0, 0, 1, kPeerPort >> 8, kPeerPort & 0xFF};
    // The UDP sender gets no message at all, the MS/TP sender a valid pointer with length 0, so
    // the length alone is enough for it to refuse.
    EXPECT_FALSE(SendUDPMessage(nullptr, destination, 6, nullptr, 0, false));
    EXPECT_FALSE(SendMSTPMessage(nullptr, destination, 1, message, 0, false));
    std::string out = capture.finish();
    EXPECT_EQ(1u, dvk_test::CountLines(out, "Error: SendUDPMessage: invalid parameters.")) << out;
    EXPECT_NE(std::string::npos, out.find("Error: Could not send message, invalid parameters"));
    // The link objects and the flag are globals, so they are put back for the tests that follow.
    g_UDP.Disconnect();
    g_MSTP = CMSTP();
    g_BACnetIPMode = true;
}

// A spell lasts from a close to the next successful open. Receiving and sending report separately,
// each once per spell, and opening the port must rearm both reports.
TEST(SerialCallbacks, ClosedPortReportedOncePerSpell) {
    g_LogThreshold = Verbose;
    g_LogToFile = false;
    dvk_test::SocatPair pair;
    g_Serial.Close();
    dvk_test::StdoutCapture closed;
    uint8_t byte = 0;
    const uint8_t data[2] = {0x55, 0xFF};
    // Ten calls in turn, yet each of the two lines may appear only once.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(RecvByte(&byte));
        EXPECT_FALSE(SendByte(data, 2));
    }
    std::string out = closed.finish();
    EXPECT_EQ(1u, dvk_test::CountLines(out, "RecvByte()  - Not connected ")) << out;
    EXPECT_EQ(1u, dvk_test::CountLines(out, "SendByte()  - Not connected ")) << out;

    // Open: bytes go both ways; closed again: reported once more.
    ASSERT_TRUE(g_Serial.Open(pair.GatewayEnd().c_str(), 38400, 'N'));
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int master = open(pair.MasterEnd().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    EXPECT_TRUE(SendByte(data, 2));
    uint8_t got[2] = {0, 0};
    size_t have = 0;
    // The two octets may arrive in separate reads, so they are gathered until both are there.
    ASSERT_TRUE(dvk_test::WaitUntil(
        [&] {
            ssize_t n = read(master, got + have, 2 - have);
            if (n > 0) have += static_cast<size_t>(n);
            return have == 2;
        },
        10));
    EXPECT_EQ(0x55, got[0]);
    EXPECT_EQ(0xFF, got[1]);
    ASSERT_EQ(1, write(master, "\x42", 1));
    // RecvByte returns false while nothing has arrived, so it is repeated until the octet comes
    // through or the wait ends.
    ASSERT_TRUE(dvk_test::WaitUntil([&] { return RecvByte(&byte); }, 10));
    EXPECT_EQ(0x42, byte);
    close(master);
    g_Serial.Close();
    dvk_test::StdoutCapture again;
    EXPECT_FALSE(RecvByte(&byte));
    EXPECT_FALSE(RecvByte(&byte));
    EXPECT_FALSE(SendByte(data, 2));
    out = again.finish();
    EXPECT_EQ(1u, dvk_test::CountLines(out, "RecvByte()  - Not connected ")) << out;
    EXPECT_EQ(1u, dvk_test::CountLines(out, "SendByte()  - Not connected ")) << out;
}

// The stub library writes its calls to a file, which lets the test check their order and
// arguments. Both variables are set before LoadBACnetAPI, since one of them names the library to
// load.
TEST(RecvMSTPMessage, HandsTheFrameToTheStackWithTheMSTPSender) {
    g_LogThreshold = Verbose;
    g_LogToFile = false;
    dvk_test::TempDir dir;
    std::string calls = dir.path() + "/calls";
    setenv("STUB_STACK_LOG", calls.c_str(), 1);
    setenv("DVK_BACNET_LIBRARY", DVK_STUB_complete, 1);
    ASSERT_TRUE(LoadBACnetAPI());
    const uint8_t frame[] = {0x01, 0x04, 0x00, 0x05, 0x07, 0x0C, 0x0C, 0x02, 0x00, 0x00, 0x05};
    dvk_test::StdoutCapture capture;
    RecvMSTPMessage(frame, sizeof frame, 3);
    std::string out = capture.finish();
    unsetenv("STUB_STACK_LOG");
    unsetenv("DVK_BACNET_LIBRARY");
    // The frame came from MS/TP, yet the flag must be true once the call is over, so that the link
    // of one message does not stick.
    EXPECT_TRUE(g_BACnetIPMode);
    // The decoded text is cut to the buffer and terminated, whatever length
    // the library claims.
    std::vector<std::string> lines = dvk_test::LogLines(out);
    size_t text = 0;
    for (const std::string &l : lines)
        if (!l.empty() && l.find_first_not_of('x') == std::string::npos) text = l.size();
    EXPECT_GT(text, 0u) << out.substr(0, 300);
    // The library is offered 5119 octets, as the call log below shows, which leaves one of 5120
    // for the terminator.
    EXPECT_LT(text, 5120u);
    EXPECT_EQ(1u, dvk_test::CountLines(out, "------- APDU Decoded ----------------------------- "));
    EXPECT_EQ(1u,
              dvk_test::CountLines(out, "--------------------------------------------------- "));
    // The order matters: the frame is decoded for the log, a sender is registered, the frame is
    // processed, and a sender is registered again afterwards. The 11 is the length of the frame
    // above.
    EXPECT_EQ((std::vector<std::string>{"ProcessMessageAsXML 11 5119", "RegisterSendUDPMessage set",
                                        "ProcessMessage 11 1", "RegisterSendUDPMessage set"}),
              [&] {
                  std::vector<std::string> v;
                  for (const std::string &l : dvk_test::LogLines(dvk_test::read_file(calls)))
                      if (!l.empty()) v.push_back(l);
                  return v;
              }());
}

}  // namespace
