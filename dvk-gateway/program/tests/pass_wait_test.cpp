// The wait at the end of a main-loop pass, in the test's own network
// namespace with the real transports: the UDP socket, the Modbus TCP
// listener and its client, and the RS-485 port on a pty. Input on a
// descriptor the protocol side serves ends a wait of seconds at once;
// input nobody reads leaves the wait to its bound; a hung-up line does not
// end it early; an MS/TP node that holds the token is not waited for.
// The bound of a pass's wait follows what is next due: the stack's tick at
// the next second, the poll, the held Modbus TCP client's idle limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "dvk_app.h"
#include "dvk_bacnet.h"
#include "dvk_modbus.h"
#include "dvk_program.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"
#include "mstp-peer/mstp_check.h"
#include "pty/pty_pair.h"

namespace {

const uint16_t kUdpPort = 47970;
const uint16_t kTcpPort = 1570;
// A wait that input must cut short, and one that must run to its end.
const long kLongWait = 20 * 1000 * 1000;
const long kShortWait = 20 * 1000;

enum class Input { None, Datagram, SerialByte, Connect, HeldClientRequest, HeldClientAndConnect };

struct Row {
    const char *what;
    const char *protocol;
    bool ip, mstp;
    Input input;
    PassWait expected;
};

const Row kRows[] = {
    {"BACnet, no input", "bacnet", true, true, Input::None, PassWait::Timeout},
    {"BACnet/IP datagram", "bacnet", true, true, Input::Datagram, PassWait::Input},
    {"datagram, BACnet/IP disabled", "bacnet", false, true, Input::Datagram, PassWait::Timeout},
    {"MS/TP byte", "bacnet", true, true, Input::SerialByte, PassWait::Input},
    {"serial byte, MS/TP disabled", "bacnet", true, false, Input::SerialByte, PassWait::Timeout},
    {"protocol none serves BACnet/IP", "none", true, false, Input::Datagram, PassWait::Input},
    {"TCP listener not on the BACnet side", "bacnet", true, true, Input::Connect,
     PassWait::Timeout},
    {"Modbus TCP client connecting", "modbus", false, false, Input::Connect, PassWait::Input},
    {"request of the held client", "modbus", false, false, Input::HeldClientRequest,
     PassWait::Input},
    {"second client while one is held", "modbus", false, false, Input::HeldClientAndConnect,
     PassWait::Timeout},
    {"Modbus RTU byte", "modbus", false, false, Input::SerialByte, PassWait::Input},
    {"datagram on the Modbus side", "modbus", true, true, Input::Datagram, PassWait::Timeout},
    {"Modbus, no input", "modbus", false, false, Input::None, PassWait::Timeout},
};

const char *Name(PassWait w) {
    return w == PassWait::None ? "None" : w == PassWait::Input ? "Input" : "Timeout";
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Connected() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kTcpPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class PassWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_LogThreshold = Error;
        g_LogToFile = false;
        std::string error;
        ASSERT_TRUE(pty_.open(&error)) << error;
        ASSERT_TRUE(g_Serial.Open(pty_.slave_path().c_str(), 38400, 'N'));
        ASSERT_TRUE(g_UDP.Connect(kUdpPort, true, nullptr));
        // The listening socket lives to the end of the process.
        if (g_TCP.ListenDescriptor() < 0) {
            ASSERT_TRUE(g_TCP.Listen(kTcpPort));
        }
        sender_ = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sender_, 0);
    }
    void TearDown() override {
        g_MSTP = CMSTP();
        g_TCP.Close();
        g_UDP.Disconnect();
        g_Serial.Close();
        if (sender_ >= 0) close(sender_);
        pty_.close();
    }

    void SendDatagram() {
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(kUdpPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const uint8_t message[] = {0x81, 0x0B, 0x00, 0x08, 0x01, 0x00, 0x10, 0x08};
        ASSERT_EQ(sendto(sender_, message, sizeof message, 0,
                         reinterpret_cast<struct sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(sizeof message));
    }
    void WriteLine(const std::vector<uint8_t> &bytes) {
        ASSERT_EQ(write(pty_.master_fd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads what the line brought, within a bound (a pty hands bytes on
    // shortly after they were written).
    void DrainLine(size_t count) {
        uint8_t byte;
        size_t got = 0;
        EXPECT_TRUE(dvk_test::WaitUntil(
            [&] {
                while (got < count && g_Serial.ReadData(&byte, 1) == 1) ++got;
                return got == count;
            },
            5));
    }
    void DrainDatagram() {
        uint8_t buffer[64];
        EXPECT_GT(g_UDP.GetMessage(buffer, sizeof buffer, nullptr, nullptr), 0);
    }

    kestpty::PtyPair pty_;
    int sender_ = -1;
};

TEST_F(PassWaitTest, EndsOnInputOfTheDescriptorsInUse) {
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.what);
        GetSettingValue("bas-protocol") = row.protocol;
        g_BACnetIPEnabled = row.ip;
        g_MSTPEnabled = row.mstp;
        int client = -1, second = -1;
        char address[INET_ADDRSTRLEN];
        uint16_t port = 0;
        switch (row.input) {
            case Input::None:
                break;
            case Input::Datagram:
                SendDatagram();
                break;
            case Input::SerialByte:
                WriteLine({0x11});
                break;
            case Input::Connect:
                client = Connected();
                ASSERT_GE(client, 0);
                break;
            case Input::HeldClientRequest:
            case Input::HeldClientAndConnect:
                client = Connected();
                ASSERT_GE(client, 0);
                ASSERT_TRUE(dvk_test::WaitUntil([&] { return g_TCP.Accept(address, &port); }, 5));
                if (row.input == Input::HeldClientRequest) {
                    const uint8_t request[] = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
                    ASSERT_EQ(write(client, request, sizeof request),
                              static_cast<ssize_t>(sizeof request));
                } else {
                    second = Connected();
                    ASSERT_GE(second, 0);
                }
                break;
        }
        const bool cut = row.expected == PassWait::Input;
        const long bound = cut ? kLongWait : kShortWait;
        auto start = std::chrono::steady_clock::now();
        PassWait got = WaitForPassInput(bound);
        double took = Seconds(start);
        EXPECT_STREQ(Name(got), Name(row.expected));
        if (cut) {
            EXPECT_LT(took, bound / 1e6) << "waited out its bound";
        } else {
            EXPECT_GE(took, bound / 1e6) << "ended before its bound";
        }
        // Leave nothing for the next row.
        if (row.input == Input::Datagram) DrainDatagram();
        if (row.input == Input::SerialByte) DrainLine(1);
        if (row.input == Input::Connect) {
            ASSERT_TRUE(dvk_test::WaitUntil([&] { return g_TCP.Accept(address, &port); }, 5));
        }
        if (second >= 0) {
            g_TCP.Close();
            ASSERT_TRUE(dvk_test::WaitUntil([&] { return g_TCP.Accept(address, &port); }, 5));
            close(second);
        }
        g_TCP.Close();
        if (client >= 0) close(client);
    }
}

TEST_F(PassWaitTest, HungUpLineDoesNotEndTheWait) {
    GetSettingValue("bas-protocol") = "bacnet";
    g_BACnetIPEnabled = true;
    g_MSTPEnabled = true;
    // The other end of the RS-485 port goes away: its descriptor reports a
    // hang-up from then on.
    pty_.close();
    struct pollfd p = {g_Serial.Descriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_NE(p.revents & POLLHUP, 0);

    auto start = std::chrono::steady_clock::now();
    EXPECT_STREQ(Name(WaitForPassInput(kShortWait)), "Timeout");
    EXPECT_GE(Seconds(start), kShortWait / 1e6);

    // The other descriptors still end it.
    SendDatagram();
    start = std::chrono::steady_clock::now();
    EXPECT_STREQ(Name(WaitForPassInput(kLongWait)), "Input");
    EXPECT_LT(Seconds(start), kLongWait / 1e6);
    DrainDatagram();
}

// A Token frame from station 6 to station 5 with its header CRC.
std::vector<uint8_t> TokenTo5() {
    std::vector<uint8_t> f = {0x55, 0xFF, 0x00, 5, 6, 0, 0};
    f.push_back(mstp_check::HeaderCRC(&f[2], 5));
    return f;
}

TEST_F(PassWaitTest, NoWaitWhileTheMSTPNodeHoldsTheToken) {
    GetSettingValue("bas-protocol") = "bacnet";
    g_BACnetIPEnabled = true;
    g_MSTPEnabled = true;
    ASSERT_TRUE(g_MSTP.Init(RecvByte, SendByte, SleepMilliseconds, RecvMSTPMessage, ResetMSTPTimer,
                            GetMSTPTimer, 5, MSTPStubCallback));
    g_MSTP.SetBaudRate(38400);
    EXPECT_STREQ(Name(WaitForPassInput(kShortWait)), "Timeout") << "Idle waits for the line";

    WriteLine(TokenTo5());
    ASSERT_TRUE(dvk_test::WaitUntil(
        [&] {
            g_MSTP.Loop();
            return g_MSTP.MasterState() == MSTPMasterState::UseToken;
        },
        5));
    auto start = std::chrono::steady_clock::now();
    EXPECT_STREQ(Name(WaitForPassInput(kLongWait)), "None");
    EXPECT_LT(Seconds(start), kLongWait / 1e6);

    // Only while MS/TP is serviced.
    g_MSTPEnabled = false;
    EXPECT_STREQ(Name(WaitForPassInput(kShortWait)), "Timeout");
    GetSettingValue("bas-protocol") = "modbus";
    g_MSTPEnabled = true;
    EXPECT_STREQ(Name(WaitForPassInput(kShortWait)), "Timeout");
}

// Wall-clock microseconds since 1970.
long long WallMicroseconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

TEST_F(PassWaitTest, BoundIsWhatIsNextDue) {
    const uint32_t saved = g_NextPollTime;
    bool listener = true;
    const uint32_t farOff = static_cast<uint32_t>(time(nullptr)) + 3600;
    struct Row {
        const char *what;
        const char *protocol;
        bool mstp;
        bool pollDue;
        long most;  // microseconds; 0: no wait at all
    } const rows[] = {
        {"BACnet/IP, poll due", "bacnet", false, true, 0},
        {"MS/TP node not started: 800 us", "bacnet", true, false, 800},
        {"Modbus, poll due", "modbus", false, true, 0},
        {"Modbus, poll far off: a second at most", "modbus", false, false, 1000000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        GetSettingValue("bas-protocol") = row.protocol;
        g_BACnetIPEnabled = true;
        g_MSTPEnabled = row.mstp;
        g_NextPollTime = row.pollDue ? static_cast<uint32_t>(time(nullptr)) : farOff;
        long bound = PassWaitBound(&listener);
        EXPECT_FALSE(listener);
        EXPECT_LE(bound, row.most);
        if (row.most > 0) {
            EXPECT_GT(bound, 0);
        }
    }

    // BACnet/IP alone, the poll far off: until the stack's tick at the
    // next second, not a whole second from now.
    GetSettingValue("bas-protocol") = "bacnet";
    g_MSTPEnabled = false;
    g_NextPollTime = farOff;
    // Sampled until a sample has fallen in each fifth of the second.
    bool fifths[5] = {};
    int seen = 0;
    ASSERT_TRUE(dvk_test::WaitUntil(
        [&] {
            long long before = WallMicroseconds();
            long bound = PassWaitBound(&listener);
            long long after = WallMicroseconds();
            EXPECT_GT(bound, 0);
            long long nextSecond = (after / 1000000 + 1) * 1000000;
            EXPECT_LE(before + bound, nextSecond + 1000) << "beyond the next second";
            bool &fifth = fifths[(before % 1000000) / 200000];
            if (!fifth) seen++;
            fifth = true;
            return seen == 5;
        },
        10));

    g_NextPollTime = saved;
}

TEST_F(PassWaitTest, MSTPNodeOnAQuietLineBoundsTheWaitByItsTimers) {
    GetSettingValue("bas-protocol") = "bacnet";
    g_BACnetIPEnabled = true;
    g_MSTPEnabled = true;
    const uint32_t saved = g_NextPollTime;
    g_NextPollTime = static_cast<uint32_t>(time(nullptr)) + 3600;
    // Each attempt starts the node afresh and reads its silence timer
    // around each sample. A sample the machine took too late to show the
    // timer checked (the node already due) makes the attempt again, a
    // bounded number of times; it never passes unchecked.
    bool checked = false;
    for (int attempt = 0; attempt < 20 && !checked; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(g_MSTP.Init(RecvByte, SendByte, SleepMilliseconds, RecvMSTPMessage,
                                ResetMSTPTimer, GetMSTPTimer, 5, MSTPStubCallback));
        g_MSTP.SetBaudRate(38400);
        bool listener = true;
        // Idle: until Tno_token (500 ms) of silence at most, not the pass
        // pause. The stack's tick at the next wall-clock second bounds the
        // wait too, and near a second (or while time() still lags it) that
        // bound is the smaller one, so the sample is taken clear of one.
        long bound = 0;
        float silence = 0;
        ASSERT_TRUE(dvk_test::WaitUntil(
            [&] {
                long long before = WallMicroseconds();
                bound = PassWaitBound(&listener);
                silence = GetMSTPTimer();
                long long after = WallMicroseconds();
                return before / 1000000 == after / 1000000 && before % 1000000 >= 20000 &&
                       after % 1000000 <= 980000;
            },
            2));
        EXPECT_FALSE(listener);
        EXPECT_LE(bound, 500 * 1000 + 1000);
        if (silence >= 499) continue;
        EXPECT_GT(bound, 800) << "the node said when it is next due, at " << silence << " ms";
        // NoToken after 500 ms: station 5 generates the token in its slot,
        // at 550 ms of silence; until then the slot bounds the wait.
        ASSERT_TRUE(dvk_test::WaitUntil(
            [&] {
                g_MSTP.Loop();
                return g_MSTP.MasterState() == MSTPMasterState::NoToken;
            },
            5));
        silence = GetMSTPTimer();
        bound = PassWaitBound(&listener);
        if (GetMSTPTimer() >= 549) continue;
        EXPECT_GE(silence, 500) << "NoToken before Tno_token";
        EXPECT_LE(bound, static_cast<long>((550 - silence) * 1000) + 1000)
            << "the slot at 550 ms, seen at " << silence << " ms";
        checked = true;
    }
    EXPECT_TRUE(checked) << "no attempt sampled the node before it was due";
    g_NextPollTime = saved;
}

TEST_F(PassWaitTest, HeldClientIdlePastTheLimitOpensTheListener) {
    // Read once, at the first Modbus step of the process.
    setenv("DVK_MODBUS_IDLE_S", "1", 1);
    GetSettingValue("bas-protocol") = "modbus";
    g_NextPollTime = static_cast<uint32_t>(time(nullptr)) + 3600;
    bool listener = true;
    // The bound is checked on a sample taken within 0.9 s of the client's
    // start; a later one takes a fresh client, a bounded number of times.
    int client = -1;
    auto start = std::chrono::steady_clock::now();
    long bound = 0;
    bool checked = false;
    for (int attempt = 0; attempt < 10 && !checked; ++attempt) {
        if (client >= 0) {
            g_TCP.Close();
            close(client);
        }
        client = Connected();
        ASSERT_GE(client, 0);
        start = std::chrono::steady_clock::now();
        ASSERT_TRUE(dvk_test::WaitUntil(
            [&] {
                ServiceModbus();
                return g_TCP.IsConnected();
            },
            5));
        bound = PassWaitBound(&listener);
        checked = Seconds(start) < 0.9;
    }
    ASSERT_TRUE(checked) << "no sample within 0.9 s of a client's start";
    EXPECT_FALSE(listener) << "a client just taken";
    EXPECT_GT(bound, 0);
    EXPECT_LE(bound, 1001 * 1000) << "the idle limit is 1 s away";
    ASSERT_TRUE(dvk_test::WaitUntil(
        [&] {
            PassWaitBound(&listener);
            return listener;
        },
        5));
    EXPECT_GE(Seconds(start), 1.0) << "opened before the idle limit";
    g_TCP.Close();
    close(client);
    PassWaitBound(&listener);
    EXPECT_FALSE(listener) << "no client held";
}

}  // namespace
