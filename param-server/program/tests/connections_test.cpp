// The HTTP server's connection bounds, end to end: idle and unfinished
// connections neither keep new clients out nor stay open past the
// connection time-out, and clients beyond the connection limit (set below
// the descriptor limit) are refused at once, logged once per burst.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "program_harness.h"
#include "sim_process.h"

namespace {

using namespace kest_program_test;
using kest_test::free_loopback_port;

// Threads of process pid ("Threads:" of /proc/<pid>/status), 0 if unknown.
int server_threads(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return atoi(line.c_str() + 8);
    return 0;
}

class ProgramConnections : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(tmp.path().empty()); }
    void TearDown() override {
        for (int fd : sockets) close(fd);
        ASSERT_TRUE(tmp.remove());
    }
    std::string db() const { return tmp.path() + "/db/store.db"; }

    // Opens n connections; the odd ones send the start of a request and no
    // more. Fails the test when a connect fails.
    void open_idle(int port, int n) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < n; i++) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0) << strerror(errno);
            ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
                << "connection " << i << ": " << strerror(errno);
            if (i % 2 == 1) {
                const char half[] = "GET /device HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                ASSERT_EQ(send(fd, half, sizeof half - 1, MSG_NOSIGNAL), (ssize_t)sizeof half - 1);
            }
            sockets.push_back(fd);
        }
    }
    // How many of the open sockets the server has closed (end of stream or
    // reset), waiting at most wait_ms for at least want of them.
    size_t closed_by_server(size_t want, int wait_ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            std::vector<pollfd> fds;
            for (int fd : sockets) fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 0);
            size_t closed = 0;
            for (const pollfd &p : fds) {
                if (p.revents == 0) continue;
                char byte;
                ssize_t n = recv(p.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
                closed += n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            }
            if (closed >= want || Clock::now() >= deadline) return closed;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void close_all() {
        for (int fd : sockets) close(fd);
        sockets.clear();
    }
    // The connection limit the server logged at start, 0 when none.
    unsigned logged_limit(const Server &server) {
        const std::string start = "http_server_start: Connection time-out ";
        const std::string limit = " s, at most ";
        for (const std::string &l : server.lines()) {
            size_t at = l.find(limit);
            if (l.rfind(start, 0) == 0 && at != std::string::npos)
                return (unsigned)strtoul(l.c_str() + at + limit.size(), nullptr, 10);
        }
        return 0;
    }

    kest_test::TempDir tmp{"program-connections-test"};
    std::vector<int> sockets;
};

TEST_F(ProgramConnections, IdleConnectionsNeitherBlockClientsNorOutliveTheTimeOut) {
    kestsim::SimProcess sim({"--profile", "qrz"});
    const int port = free_loopback_port();
    // The default time-out: under the sanitizers on a crowded machine the
    // server may take seconds to start a thread for each of the 1,100, and
    // a shorter one would close the first before the last is held.
    Server server(tmp.path(), {"-b", sim.tty(), "-d", db(), "-p", std::to_string(port)},
                  {{"KEST_HTTP_TIMEOUT_S", "10"}}, 4096);
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop", 60000));
    ASSERT_GT(logged_limit(server), 1100u) << read_file(tmp.path() + "/stderr.txt");

    open_idle(port, 1100);
    ASSERT_FALSE(HasFatalFailure());
    // Once the server holds all 1,100 (a thread each; slow to start under
    // the sanitizers), a new client is answered well before the idle ones
    // time out (10 s).
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (server_threads(server.pid()) < 1100 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(server_threads(server.pid()), 1100);
    const auto start = Clock::now();
    HttpAnswer device = http_get(port, "/device");
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(device.status, 200);
    EXPECT_LT(took, 5.0);
    // The answer did not wait for the idle ones to go.
    EXPECT_LT(closed_by_server(1, 0), 1100u);

    EXPECT_EQ(closed_by_server(1100, 60000), 1100u) << "idle connections left open";
    EXPECT_FALSE(server.has_text("Connection limit"));
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

// The time-out is for idle clients: a request whose handler waits on the
// bus for longer gets its answer. 48 register writes at 9600 baud take at
// least 1.27 s of wire time (23 characters each) whatever the schedule; a
// write that times out on a busy machine takes 1.5 s (three tries of 500 ms).
TEST_F(ProgramConnections, SlowHandlerOutlastingTheTimeOutIsAnswered) {
    kestsim::SimProcess sim({"--profile", "qrz"});
    const int port = free_loopback_port();
    Server server(tmp.path(), {"-b", sim.tty(), "-d", db(), "-p", std::to_string(port)},
                  {{"KEST_HTTP_TIMEOUT_S", "1"}});
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop", 60000));
    sim.control("pace 9600 11");
    std::string body = "[";
    for (int i = 0; i < 48; i++)
        body += (i ? "," : "") + std::string("{\"register\":\"") + std::to_string(20000 + i) +
                "\",\"value\":1}";
    body += "]";
    const auto start = Clock::now();
    PostAnswer answer = http_post(port, "/registers", body, 60000);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(took, 1.25) << "the writes did not outlast the time-out";
    // An answer, not a closed connection: 200, or 500 when a write timed out
    // on a busy machine.
    EXPECT_TRUE(answer.status == 200 || answer.status == 500)
        << answer.status << " " << curl_easy_strerror(answer.curl_code) << " after " << took
        << " s";
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST_F(ProgramConnections, ClientsBeyondTheLimitAreRefusedAtOnceAndLoggedOncePerBurst) {
    kestsim::SimProcess sim({"--profile", "qrz"});
    const int port = free_loopback_port();
    Server server(tmp.path(), {"-b", sim.tty(), "-d", db(), "-p", std::to_string(port)},
                  {{"KEST_HTTP_TIMEOUT_S", "6"}}, 256);
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop", 60000))
        << read_file(tmp.path() + "/stderr.txt");
    const unsigned limit = logged_limit(server);
    ASSERT_GT(limit, 0u);
    ASSERT_LT(limit, 256u);
    const std::string refusing = "http_server: Connection limit of " + std::to_string(limit) +
                                 " reached; refusing new clients";
    auto refusals = [&] {
        int n = 0;
        for (const auto &l : server.lines()) n += l.find(refusing) != std::string::npos;
        return n;
    };

    for (int burst = 1; burst <= 2; burst++) {
        SCOPED_TRACE(burst);
        const int extra = 40;
        open_idle(port, (int)limit + extra);
        ASSERT_FALSE(HasFatalFailure());
        // The extra clients are closed before the 6-s time-out, however busy
        // the machine.
        EXPECT_EQ(closed_by_server(extra, 5000), (size_t)extra);
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (refusals() < burst && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(refusals(), burst);
        // Once the time-out has closed the others, clients are served again.
        EXPECT_EQ(closed_by_server(limit + extra, 30000), (size_t)(limit + extra));
        close_all();
        deadline = Clock::now() + std::chrono::seconds(10);
        HttpAnswer device;
        while ((device = http_get(port, "/device")).status != 200 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(device.status, 200);
    }
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0) << read_file(tmp.path() + "/stderr.txt");
}

}  // namespace
