/*
 * gateway_bench.cpp - figures of dvk-gateway's Modbus side, printed side by
 * side with a bare libmodbus slave that serves the same registers in the
 * same loop (one request per pass, 800 microseconds' pause), and with that
 * slave unpaced:
 *
 *   - FC03/FC04 reads per second over TCP (port 502 / 1502) and over RTU on
 *     a socat pty pair, and the ratio gateway / paced libmodbus;
 *   - VmRSS, RssAnon and Pss of the gateway after its first poll.
 *
 * Runs in a network namespace of its own with the REST stand-in on
 * 127.0.0.1:5050. Usage: gateway-bench [seconds per figure, default 3]
 */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>

#include <fstream>

#include "gateway_test_support.h"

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
// given time; gives requests per second, 0 when a read failed.
double ReadRate(modbus_t *ctx, double seconds, uint16_t *holding, uint16_t *input) {
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    long count = 0;
    while (std::chrono::steady_clock::now() < end) {
        int got = (count % 2 == 0) ? modbus_read_registers(ctx, 0, 8, holding)
                                   : modbus_read_input_registers(ctx, 0, 34, input);
        if (got < 0) {
            fprintf(stderr, "read failed: %s\n", modbus_strerror(errno));
            return 0;
        }
        ++count;
    }
    return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A bare libmodbus slave with the given registers; one request per pass,
// paced like the gateway's loop unless pause is 0. Runs until killed.
[[noreturn]] void BareSlave(bool tcp, const std::string &device, uint16_t pause,
                            const uint16_t *holding, const uint16_t *input) {
    modbus_mapping_t *map = modbus_mapping_new(5, 54, 8, 34);
    memcpy(map->tab_registers, holding, 8 * sizeof(uint16_t));
    memcpy(map->tab_input_registers, input, 34 * sizeof(uint16_t));
    modbus_t *ctx =
        tcp ? modbus_new_tcp("127.0.0.1", 1502) : modbus_new_rtu(device.c_str(), 115200, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    int fd = -1;
    if (tcp) {
        int server = modbus_tcp_listen(ctx, 1);
        modbus_tcp_accept(ctx, &server);
        fd = modbus_get_socket(ctx);
    } else {
        modbus_connect(ctx);
        fd = modbus_get_socket(ctx);
    }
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

struct Figures {
    double gateway = 0, paced = 0, unpaced = 0;
};

Figures MeasureTcp(double seconds, uint16_t *holding, uint16_t *input) {
    Figures f;
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", 502);
    modbus_set_slave(ctx, 1);
    if (modbus_connect(ctx) == 0) f.gateway = ReadRate(ctx, seconds, holding, input);
    modbus_close(ctx);
    modbus_free(ctx);
    for (uint16_t pause : {kPauseMicroseconds, static_cast<uint16_t>(0)}) {
        pid_t pid = fork();
        if (pid == 0) BareSlave(true, "", pause, holding, input);
        modbus_t *bare = modbus_new_tcp("127.0.0.1", 1502);
        modbus_set_slave(bare, 1);
        dvk_test::WaitUntil([&] { return modbus_connect(bare) == 0; }, 5);
        uint16_t h[8], in[34];
        (pause > 0 ? f.paced : f.unpaced) = ReadRate(bare, seconds, h, in);
        modbus_close(bare);
        modbus_free(bare);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return f;
}

double MeasureRtu(const std::string &device, double seconds) {
    modbus_t *ctx = modbus_new_rtu(device.c_str(), 115200, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    double rate = 0;
    if (modbus_connect(ctx) == 0) {
        uint16_t h[8], in[34];
        rate = ReadRate(ctx, seconds, h, in);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return rate;
}

Figures MeasureRtuAll(const std::string &gatewayMaster, double seconds, const uint16_t *holding,
                      const uint16_t *input) {
    Figures f;
    f.gateway = MeasureRtu(gatewayMaster, seconds);
    for (uint16_t pause : {kPauseMicroseconds, static_cast<uint16_t>(0)}) {
        dvk_test::SocatPair pair;
        pid_t pid = fork();
        if (pid == 0) BareSlave(false, pair.GatewayEnd(), pause, holding, input);
        (pause > 0 ? f.paced : f.unpaced) = MeasureRtu(pair.MasterEnd(), seconds);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return f;
}

long StatusField(pid_t pid, const std::string &file, const std::string &field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

void Print(const char *what, const Figures &f) {
    printf("%-28s %10.1f %12.1f %10.2f %14.1f\n", what, f.gateway, f.paced,
           f.paced > 0 ? f.gateway / f.paced : 0, f.unpaced);
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 3;
    std::string why;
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

    uint16_t holding[8] = {}, input[34] = {};
    Figures tcp = MeasureTcp(seconds, holding, input);
    Figures rtu = MeasureRtuAll(serial.MasterEnd(), seconds, holding, input);
    printf("\nFC03/FC04 reads per second, %.1f s each (aim ratio >= 0.90)\n", seconds);
    printf("%-28s %10s %12s %10s %14s\n", "", "gateway", "libmodbus", "ratio", "libmodbus");
    printf("%-28s %10s %12s %10s %14s\n", "", "", "paced", "", "unpaced");
    Print("Modbus TCP", tcp);
    Print("Modbus RTU (pty)", rtu);
    printf(
        "\nwrite-to-answer time against the paced simulator: not measured (needs the 939 "
        "family)\n");
    return 0;
}
