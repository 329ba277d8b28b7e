// dvk-gateway's Modbus TCP side with more than one master, in the test's
// own network namespace with the REST stand-in: one client is served at a
// time; a held client that sends nothing (or half a frame) gives way to a
// waiting master after the idle limit (DVK_MODBUS_IDLE_S, default 10 s);
// a client that polls every second keeps the line while another waits; a
// client whose host vanished is found by TCP keep-alive. Masters are
// libmodbus and mbpoll; the held clients are plain sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "gateway_test_support.h"

using dvk_test::WaitUntil;
using Clock = std::chrono::steady_clock;

namespace {

// Input register 30009 (fc 4, address 8) is "outlet-temperature" x 10.
const int kOutletAddress = 8;
const int kOutletValue = 654;

std::string Parameters() {
    return dvk_test::ParametersBody({
        {"bas-protocol", "text", "\"modbus\""},
        {"bas-address", "integer", "1"},
        {"bas-baud-rate", "integer", "9600"},
        {"bas-parity", "text", "\"none\""},
        {"bas-table-version", "text", "\"mtr\""},
        {"bas-temperature-units", "text", "\"C\""},
        {"outlet-temperature", "temperature", "65.4"},
    });
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The gateway in Modbus mode on TCP port 502, its RTU side on a socat
// pair; only the poll at start-up within a test's time.
class ModbusGateway {
  public:
    explicit ModbusGateway(const std::string &idleSeconds = "") {
        server_.Set("GET", "/device", 200,
                    "{\"device_family\":\"BIC 939\",\"model_name\":\"Tarnel DF\"}");
        server_.Set("GET", "/parameters", 200, Parameters());
        std::vector<std::pair<std::string, std::string>> env = {
            {"DVK_SERIAL_PORT", serial_.GatewayEnd()}, {"DVK_POLL_SECONDS", "3600"}};
        if (!idleSeconds.empty()) env.push_back({"DVK_MODBUS_IDLE_S", idleSeconds});
        child_.reset(new dvk_test::Child({DVK_GATEWAY_PATH}, dir_.path() + "/gateway.out", env,
                                         dir_.path()));
    }
    std::string Output() const { return child_->Output(); }
    size_t Count(const std::string &line) const { return dvk_test::CountLines(Output(), line); }
    bool WaitLine(const std::string &line, double seconds) {
        return WaitUntil([&] { return Count(line) >= 1 || child_->Exited(); }, seconds) &&
               Count(line) >= 1;
    }
    bool WaitReady() {
        return WaitUntil(
                   [&] {
                       return dvk_test::CountPrefix(Output(), "PollForValues: Time elapsed=[") >=
                                  1 ||
                              child_->Exited();
                   },
                   15) &&
               !child_->Exited();
    }

  private:
    dvk_test::TempDir dir_;
    dvk_test::StandIn server_;
    dvk_test::SocatPair serial_;
    std::unique_ptr<dvk_test::Child> child_;
};

// A client that connects to 127.0.0.1:502 and sends only what it is told.
class HeldClient {
  public:
    HeldClient() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(502);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<struct sockaddr *>(&to), sizeof to) == 0;
        struct sockaddr_in local = {};
        socklen_t length = sizeof local;
        getsockname(fd_, reinterpret_cast<struct sockaddr *>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~HeldClient() { close(fd_); }
    bool connected() const { return connected_; }
    bool Send(const std::string &bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // The gateway's line when it accepted this client, and when it closed it.
    std::string AcceptedLine() const { return "Connected to: 127.0.0.1:" + std::to_string(port_); }
    std::string ClosedLine(int seconds) const {
        return "Modbus TCP client 127.0.0.1:" + std::to_string(port_) + " closed: no request for " +
               std::to_string(seconds) + " s while another client waits";
    }
    // The gateway closed the connection (end of stream) within the bound.
    bool ClosedByPeer(double seconds) {
        struct pollfd p = {fd_, POLLIN, 0};
        char byte;
        return poll(&p, 1, static_cast<int>(seconds * 1000)) > 0 && recv(fd_, &byte, 1, 0) == 0;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    uint16_t port_ = 0;
};

// A libmodbus master of unit 1 on 127.0.0.1:502 that waits up to 15 s for
// each answer.
class Master {
  public:
    Master() : ctx_(modbus_new_tcp("127.0.0.1", 502)) {
        modbus_set_slave(ctx_, 1);
        modbus_set_response_timeout(ctx_, 15, 0);
    }
    ~Master() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    bool Connect() { return modbus_connect(ctx_) == 0; }
    void Close() { modbus_close(ctx_); }
    // Input register at the address, -1 after a failure.
    int ReadInput(int address) {
        uint16_t value = 0;
        return modbus_read_input_registers(ctx_, address, 1, &value) == 1 ? value : -1;
    }
    // The request of ReadInput sent now, its answer taken by Answer.
    bool SendReadInput(int address) {
        const uint8_t request[] = {1, 4, 0, static_cast<uint8_t>(address), 0, 1};
        return modbus_send_raw_request(ctx_, request, sizeof request) > 0;
    }
    bool AnswerWaiting() {
        struct pollfd p = {modbus_get_socket(ctx_), POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    // The register of the answer to SendReadInput, -1 after a failure.
    int Answer() {
        uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
        int length = modbus_receive_confirmation(ctx_, answer);
        // MBAP (7), function code, byte count 2, the register.
        if (length != 11 || answer[7] != 4 || answer[8] != 2) return -1;
        return (answer[9] << 8) | answer[10];
    }

  private:
    modbus_t *ctx_;
};

void SetLoopback(bool up) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq req = {};
    strcpy(req.ifr_name, "lo");
    ASSERT_EQ(0, ioctl(sock, SIOCGIFFLAGS, &req)) << strerror(errno);
    if (up)
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    else
        req.ifr_flags = static_cast<short>(req.ifr_flags & ~IFF_UP);
    ASSERT_EQ(0, ioctl(sock, SIOCSIFFLAGS, &req)) << strerror(errno);
    close(sock);
}

// A held client that sends the bytes and then nothing; a second master is
// served once the limit has passed, and within 12 s of its connecting.
void ExpectHolderGivesWay(ModbusGateway &gateway, const std::string &bytes, int limit) {
    Clock::time_point before = Clock::now();
    HeldClient holder;
    ASSERT_TRUE(holder.connected());
    ASSERT_TRUE(bytes.empty() || holder.Send(bytes));
    ASSERT_TRUE(gateway.WaitLine(holder.AcceptedLine(), 10)) << gateway.Output();

    Master second;
    ASSERT_TRUE(second.Connect());
    Clock::time_point connected = Clock::now();
    EXPECT_EQ(kOutletValue, second.ReadInput(kOutletAddress));
    EXPECT_LT(SecondsSince(connected), 12.0);
    EXPECT_GE(SecondsSince(before), limit);
    EXPECT_TRUE(holder.ClosedByPeer(5));
    EXPECT_EQ(1u, gateway.Count(holder.ClosedLine(limit))) << gateway.Output();
    // The master that took over is served like any other.
    EXPECT_EQ(kOutletValue, second.ReadInput(kOutletAddress));
}

}  // namespace

TEST(ModbusTcpClients, SilentOrHalfFrameHolderGivesWay) {
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"silent", ""},
        {"half an MBAP header", std::string("\x00\x01\x00\x00\x00", 5)},
        {"header without its PDU", std::string("\x00\x02\x00\x00\x00\x06\x01\x04", 8)},
    };
    ModbusGateway gateway("2");
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectHolderGivesWay(gateway, c.bytes, 2);
    }
}

TEST(ModbusTcpClients, SilentHolderGivesWayAfterTheDefaultTenSeconds) {
    ModbusGateway gateway;
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    ExpectHolderGivesWay(gateway, "", 10);
}

// The first master polls every second for more than twice the limit while
// a second one waits with its request sent: the first is answered every
// time on its one connection, the second gets nothing until the first
// leaves, then its answer.
TEST(ModbusTcpClients, PollingMasterKeepsTheLine) {
    const int limit = 3;
    const int polls = 8;
    ModbusGateway gateway(std::to_string(limit));
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    Master first;
    ASSERT_TRUE(first.Connect());
    ASSERT_EQ(kOutletValue, first.ReadInput(kOutletAddress));

    Master second;
    ASSERT_TRUE(second.Connect());
    ASSERT_TRUE(second.SendReadInput(kOutletAddress));
    Clock::time_point start = Clock::now();
    for (int i = 0; i < polls; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the master's poll period
        ASSERT_EQ(kOutletValue, first.ReadInput(kOutletAddress)) << "poll " << i;
    }
    ASSERT_GE(SecondsSince(start), 2.0 * limit);
    EXPECT_FALSE(second.AnswerWaiting());
    EXPECT_EQ(0u, dvk_test::CountPrefix(gateway.Output(), "Modbus TCP client "))
        << gateway.Output();

    first.Close();
    EXPECT_EQ(kOutletValue, second.Answer());
    EXPECT_EQ(0u, dvk_test::CountPrefix(gateway.Output(), "Modbus TCP client "))
        << gateway.Output();
}

// The held client's host goes silent (loopback down: no FIN, no answer to
// anything) and no other master comes: keep-alive finds it dead within
// about 30 s, and the next master is served at once.
TEST(ModbusTcpClients, VanishedHostIsFoundByKeepAlive) {
    ModbusGateway gateway;
    ASSERT_TRUE(gateway.WaitReady()) << gateway.Output();
    HeldClient holder;
    ASSERT_TRUE(holder.connected());
    ASSERT_TRUE(gateway.WaitLine(holder.AcceptedLine(), 10)) << gateway.Output();

    SetLoopback(false);
    Clock::time_point down = Clock::now();
    bool found = gateway.WaitLine("Error: CTCP::GetMessage: error during recv, errno=[110]", 40);
    double took = SecondsSince(down);
    SetLoopback(true);
    ASSERT_TRUE(found) << gateway.Output();
    EXPECT_LT(took, 36.0);

    Master next;
    ASSERT_TRUE(WaitUntil([&] { return next.Connect(); }, 5));
    Clock::time_point asked = Clock::now();
    EXPECT_EQ(kOutletValue, next.ReadInput(kOutletAddress));
    EXPECT_LT(SecondsSince(asked), 2.0);
}
