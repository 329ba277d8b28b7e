/*
 * gateway_bench.cpp - figures of dvk-gateway's Modbus side, printed side by
 * side with a bare libmodbus slave that serves the same registers, paced as
 * the gateway's loop once was (one request per pass, 800 microseconds'
 * pause) and unpaced:
 *
 *   - FC03/FC04 reads per second with one master over TCP (port 502 /
 *     1502) and over RTU on a socat pty pair, and the ratios gateway /
 *     paced and gateway / unpaced libmodbus;
 *   - VmRSS, RssAnon and Pss of the gateway after its first poll, and its
 *     CPU share over 10 s without traffic, Modbus TCP only;
 *   - the time from a Modbus register write to its answer through the real
 *     parameter server, with bic-sim as a 939 controller paced at 38400
 *     baud while the server's range reads run;
 *   - the BACnet rows of bacnet_figures.cpp.
 *
 * Runs in a network namespace of its own with the REST stand-in, then the
 * parameter server, on 127.0.0.1:5050. A peer it needs that is missing
 * (node and @bacnet-js/client from tools/bacnet-peer, tshark), a read that
 * fails or a child that gives no figures ends it with exit code 1 and a
 * line that says which. Usage: gateway-bench [seconds per figure, default 3]
 */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>

#include <algorithm>
#include <fstream>

#include "bench_figures.h"
#include "gateway_test_support.h"
#include "piped_child.h"
#include "server_chain.h"

using dvk_test::Child;
using dvk_test::Param;

namespace {

const uint16_t kPauseMicroseconds = 800;

std::string Document() {
    return dvk_test::ParametersBody({
        {"bas-protocol", "text", "\"modbus\""},
        {"bas-address", "integer", "1"},
        {"bas-baud-rate", "integer", "115200"},
        {"bas-parity", "text", "\"none\""},
        {"bas-table-version", "text", "\"mtr\""},
        {"outlet-temperature", "temperature", "65.4"},
        {"flue-temperature", "temperature", "120.5"},
        {"lockout-code", "integer", "12"},
        {"outdoor-temperature", "temperature", "12.5"},
        {"flow-switch", "switch", "true"},
    });
}

// Reads of fc 3 (8 registers) and fc 4 (34 registers), alternating, for the
// given time; adds to the request count and the time taken. False when a
// read failed.
bool CountReads(modbus_t *ctx, double seconds, long *count, double *taken) {
    uint16_t registers[34];
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    long n = 0;
    while (std::chrono::steady_clock::now() < end) {
        int got = (n % 2 == 0) ? modbus_read_registers(ctx, 0, 8, registers)
                               : modbus_read_input_registers(ctx, 0, 34, registers);
        if (got < 0) {
            fprintf(stderr, "read failed: %s\n", modbus_strerror(errno));
            return false;
        }
        ++n;
    }
    *count += n;
    *taken += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

// A bare libmodbus slave serving the gateway's registers as a master reads
// them from it; one request per pass, paced like the gateway's loop unless
// pause is 0. Runs until killed.
[[noreturn]] void BareSlave(modbus_t *ctx, bool tcp, uint16_t pause, const uint16_t *holding,
                            const uint16_t *input) {
    modbus_mapping_t *map = modbus_mapping_new(5, 54, 8, 34);
    memcpy(map->tab_registers, holding, 8 * sizeof(uint16_t));
    memcpy(map->tab_input_registers, input, 34 * sizeof(uint16_t));
    modbus_set_slave(ctx, 1);
    if (tcp) {
        int server = modbus_tcp_listen(ctx, 1);
        modbus_tcp_accept(ctx, &server);
    } else {
        modbus_connect(ctx);
    }
    int fd = modbus_get_socket(ctx);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval timeout = {0, 50};
        if (select(fd + 1, &readable, nullptr, nullptr, &timeout) > 0) {
            int n = modbus_receive(ctx, query);
            if (n > 0)
                modbus_reply(ctx, query, n, map);
            else if (n < 0 && tcp)
                _exit(0);
        }
        if (pause > 0) usleep(pause);
    }
}

// One master and its slave: the gateway, or a bare slave in a child.
struct Peer {
    modbus_t *master = nullptr;
    pid_t slave = -1;
    long count = 0;
    double taken = 0;
    double Rate() const { return taken > 0 ? count / taken : 0; }
    ~Peer() {
        if (master != nullptr) {
            modbus_close(master);
            modbus_free(master);
        }
        if (slave > 0) kest_test::stop_within(slave, SIGKILL, 5);
    }
};

bool Connect(Peer *peer, modbus_t *master) {
    peer->master = master;
    modbus_set_slave(master, 1);
    return dvk_test::WaitUntil([&] { return modbus_connect(master) == 0; }, 5);
}

struct Figures {
    double gateway = 0, paced = 0, unpaced = 0;
};

const char *const kPeerNames[3] = {"the gateway", "the paced libmodbus slave",
                                   "the unpaced libmodbus slave"};

// Measures the three in turns of a quarter of the time each, so that a
// change of the machine's load falls on all of them alike. False (with
// the line) when a read failed.
bool Measure(Peer peers[3], double seconds, const char *link, Figures *f) {
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 3; ++i)
            if (!CountReads(peers[i].master, seconds / 4, &peers[i].count, &peers[i].taken)) {
                fprintf(stderr, "gateway-bench: %s reads from %s failed\n", link, kPeerNames[i]);
                return false;
            }
    *f = Figures{peers[0].Rate(), peers[1].Rate(), peers[2].Rate()};
    return true;
}

bool ConnectOrSay(Peer *peer, modbus_t *master, const char *link, int i) {
    if (Connect(peer, master)) return true;
    fprintf(stderr, "gateway-bench: %s master cannot connect to %s: %s\n", link, kPeerNames[i],
            modbus_strerror(errno));
    return false;
}

bool MeasureTcp(double seconds, const uint16_t *holding, const uint16_t *input, Figures *f) {
    Peer peers[3];
    if (!ConnectOrSay(&peers[0], modbus_new_tcp("127.0.0.1", 502), "Modbus TCP", 0)) return false;
    for (int i = 1; i < 3; ++i) {
        int port = 1500 + i;
        peers[i].slave = fork();
        if (peers[i].slave == 0)
            BareSlave(modbus_new_tcp("127.0.0.1", port), true, i == 1 ? kPauseMicroseconds : 0,
                      holding, input);
        if (!ConnectOrSay(&peers[i], modbus_new_tcp("127.0.0.1", port), "Modbus TCP", i))
            return false;
    }
    return Measure(peers, seconds, "Modbus TCP", f);
}

bool MeasureRtu(const std::string &gatewayMaster, double seconds, const uint16_t *holding,
                const uint16_t *input, Figures *f) {
    Peer peers[3];
    dvk_test::SocatPair pairs[2];
    if (!ConnectOrSay(&peers[0], modbus_new_rtu(gatewayMaster.c_str(), 115200, 'N', 8, 1),
                      "Modbus RTU", 0))
        return false;
    for (int i = 1; i < 3; ++i) {
        const dvk_test::SocatPair &pair = pairs[i - 1];
        peers[i].slave = fork();
        if (peers[i].slave == 0)
            BareSlave(modbus_new_rtu(pair.GatewayEnd().c_str(), 115200, 'N', 8, 1), false,
                      i == 1 ? kPauseMicroseconds : 0, holding, input);
        if (!ConnectOrSay(&peers[i], modbus_new_rtu(pair.MasterEnd().c_str(), 115200, 'N', 8, 1),
                          "Modbus RTU", i))
            return false;
    }
    return Measure(peers, seconds, "Modbus RTU", f);
}

// Register writes (fc 6, "bas-control-outdoor-temperature") over TCP
// through the real server to a paced 939 controller: the time from each
// request to its answer, which the gateway sends after the server has
// written the controller's register.
int MeasureWrites(int writes) {
    try {
        dvk_test::ServerChain chain(DVK_PARAM_SERVER_PATH, dvk_test::kRestPort, 1,
                                    "0x422E 0x0100\n", {"--pace-baud", "38400"});
        dvk_test::HttpAnswer posted =
            chain.Post("/parameters",
                       "[{\"name\":\"bas-protocol\",\"value\":\"modbus\"},"
                       "{\"name\":\"bas-address\",\"value\":1},"
                       "{\"name\":\"bas-baud-rate\",\"value\":115200},"
                       "{\"name\":\"bas-parity\",\"value\":\"none\"}]");
        if (posted.status != 200) {
            fprintf(stderr, "gateway-bench: settings refused: %d %s\n", posted.status,
                    posted.body.c_str());
            return 1;
        }
        dvk_test::SocatPair serial;
        dvk_test::TempDir dir;
        Child gateway({DVK_GATEWAY_PATH}, dir.path() + "/gateway.out",
                      {{"DVK_SERIAL_PORT", serial.GatewayEnd()}}, dir.path());
        Peer peer;
        if (!dvk_test::WaitUntil(
                [&] {
                    return gateway.Output().find("PollForValues: Time elapsed=") !=
                               std::string::npos ||
                           gateway.Exited();
                },
                15) ||
            gateway.Exited() || !Connect(&peer, modbus_new_tcp("127.0.0.1", 502))) {
            fprintf(stderr, "gateway-bench: the gateway did not start:\n%s",
                    gateway.Output().c_str());
            return 1;
        }
        modbus_set_response_timeout(peer.master, 10, 0);
        chain.sim().clear_log();
        std::vector<double> ms;
        for (int i = 0; i < writes; ++i) {
            auto start = std::chrono::steady_clock::now();
            if (modbus_write_register(peer.master, 5, static_cast<uint16_t>(500 + i % 2)) != 1) {
                fprintf(stderr, "gateway-bench: write failed: %s\n", modbus_strerror(errno));
                return 1;
            }
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        long rangeReads = 0, registerWrites = 0;
        for (const kestsim::Request &r : chain.sim().requests()) {
            if (r.function == 3 && r.count > 1) ++rangeReads;
            if (r.function == 6 && r.address == 0x4325) ++registerWrites;
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double m : ms) sum += m;
        printf(
            "\nwrite-to-answer, fc 6 over TCP through the parameter server, bic-sim 939 paced at "
            "38400 baud (aim <= 250 ms)\n");
        printf("%d writes (%ld reached 0x4325), %ld range reads by the server meanwhile\n", writes,
               registerWrites, rangeReads);
        printf("p50 %.1f ms, p90 %.1f ms, max %.1f ms, mean %.1f ms\n", sorted[sorted.size() / 2],
               sorted[sorted.size() * 9 / 10], sorted.back(), sum / static_cast<double>(ms.size()));
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "gateway-bench: %s\n", e.what());
        return 1;
    }
}

void Print(const char *what, const Figures &f) {
    printf("%-20s %10.1f %12.1f %10.2f %12.1f %10.2f\n", what, f.gateway, f.paced,
           f.paced > 0 ? f.gateway / f.paced : 0, f.unpaced,
           f.unpaced > 0 ? f.gateway / f.unpaced : 0);
}

}  // namespace

namespace {

int Run(double seconds) {
    std::string why;
    if (!BACnetPeerPresent(&why)) {
        fprintf(stderr,
                "gateway-bench: the BACnet rows need node and @bacnet-js/client (tools/deps.sh "
                "runs npm ci in tools/bacnet-peer): %s\n",
                why.c_str());
        return 1;
    }
    if (!TsharkPresent(&why)) {
        fprintf(stderr, "gateway-bench: the MS/TP row checks its capture with tshark: %s\n",
                why.c_str());
        return 1;
    }
    if (!dvk_test::EnterPrivateNetwork(&why)) {
        fprintf(stderr, "gateway-bench: %s\n", why.c_str());
        return 1;
    }
    dvk_test::StandIn server;
    server.Set("GET", "/device", 200,
               "{\"device_family\":\"BIC 939\",\"model_name\":\"Tarnel DF\"}");
    server.Set("GET", "/parameters", 200, Document());
    dvk_test::SocatPair serial;
    dvk_test::TempDir dir;
    Child gateway({DVK_GATEWAY_PATH}, dir.path() + "/gateway.out",
                  {{"DVK_SERIAL_PORT", serial.GatewayEnd()}}, dir.path());
    if (!dvk_test::WaitUntil(
            [&] {
                return gateway.Output().find("PollForValues: Time elapsed=") != std::string::npos ||
                       gateway.Exited();
            },
            15) ||
        gateway.Exited()) {
        fprintf(stderr, "gateway-bench: the gateway did not start:\n%s", gateway.Output().c_str());
        return 1;
    }
    printf(
        "gateway memory after the first poll: VmRSS %ld kB, RssAnon %ld kB, Pss %ld kB (aim "
        "RssAnon <= 4096 kB)\n",
        StatusField(gateway.pid(), "status", "VmRSS"),
        StatusField(gateway.pid(), "status", "RssAnon"),
        StatusField(gateway.pid(), "smaps_rollup", "Pss"));
    PrintIdleCpu("Modbus TCP only (the RTU port quiet), no client", gateway.pid(),
                 "with 800 us per pass 2.7-3.8 % on this machine; aim <= 0.5 %");

    // The bare slaves serve the registers the gateway serves.
    uint16_t holding[8] = {}, input[34] = {};
    modbus_t *reader = modbus_new_tcp("127.0.0.1", 502);
    modbus_set_slave(reader, 1);
    if (modbus_connect(reader) != 0 || modbus_read_registers(reader, 0, 8, holding) != 8 ||
        modbus_read_input_registers(reader, 0, 34, input) != 34) {
        fprintf(stderr, "gateway-bench: cannot read the gateway's registers\n");
        return 1;
    }
    modbus_close(reader);
    modbus_free(reader);
    Figures tcp, rtu;
    if (!MeasureTcp(seconds, holding, input, &tcp) ||
        !MeasureRtu(serial.MasterEnd(), seconds, holding, input, &rtu))
        return 1;
    printf(
        "\nFC03/FC04 reads per second, one master, %.1f s each in four turns (aim gateway / "
        "unpaced >= 0.30 over TCP)\n",
        seconds);
    printf("%-20s %10s %12s %10s %12s %10s\n", "", "gateway", "libmodbus", "gateway /", "libmodbus",
           "gateway /");
    printf("%-20s %10s %12s %10s %12s %10s\n", "", "", "paced 800us", "paced", "unpaced",
           "unpaced");
    Print("Modbus TCP", tcp);
    Print("Modbus RTU (pty)", rtu);
    gateway.Stop();
    server.Stop();
    int status = MeasureWrites(20);
    return MeasureBACnet(20, seconds * 2) != 0 ? 1 : status;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return Run(argc > 1 ? atof(argv[1]) : 3);
    } catch (const std::exception &e) {
        // A fixture that did not start: the REST stand-in, socat.
        fprintf(stderr, "gateway-bench: %s\n", e.what());
        return 1;
    }
}
