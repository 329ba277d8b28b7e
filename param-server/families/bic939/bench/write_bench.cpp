// write-bench: how long a POST "/parameters" of one item takes on the BIC
// 939 and 938 families against the simulated controller (profiles 939 and
// 938, model 1) pacing its answers like a 38400-baud line. Prints figures;
// not a test.
//
//   write-bench [--baud B] [--runs N]
//
// For the 939 a no-program item ("sh-setback-1-on") and a programmed one
// ("sh-setpoint", the controller ready at the first poll); for the 938 a
// table 6 item ("sh-setpoint", one frame) and a table 4-5 item
// ("bms-power-max": boiler off, 500 ms, the table, 5 s, boiler on, 500 ms),
// each run with the other of two values so that no write is skipped. It
// prints
//   - the time from sending the POST to the item's frame on the line (the
//     MS/TP reply window is 250 ms), and
//   - the whole POST against the wire time of the frames sent meanwhile
//     plus the family's pauses (3 s after programming; 6 s for a table).
// The simulator's log stamps lines in its own clock; the bench maps them
// to its own by watching new lines appear (the smallest gap seen).
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "piped_child.h"
#include "server_spawn_support.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kBitsPerChar = 10;
const double kSilenceChars = 7.0;

double now_ms(Clock::time_point origin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - origin).count();
}

std::vector<kestsim::Request> read_log(const std::string &path) {
    std::vector<kestsim::Request> out;
    std::istringstream in(kest_test::read_file(path));
    kestsim::Request r;
    for (std::string line; std::getline(in, line);) {
        if (kestsim::parse_request_line(line, &r)) out.push_back(r);
    }
    return out;
}

double wire_ms(const kestsim::Request &r, int baud) {
    size_t answer = 0;
    if (r.reply == "ok")
        answer = r.function == 3 ? 5 + 2u * r.count : 8;
    else if (r.reply != "none")
        answer = 5;
    return ((double)r.raw.size() + (double)answer + kSilenceChars) * kBitsPerChar * 1000.0 / baud;
}

std::string post(int port, const std::string &body) {
    return kest_test::loopback_exchange(
        port,
        "POST /parameters HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        120);
}

// Offset from the simulator's clock to ours: the smallest (our time - its
// stamp) over lines seen appearing while the update loop reads.
double clock_offset(const std::string &log_path, Clock::time_point origin) {
    double best = 1e18;
    size_t seen = read_log(log_path).size();
    auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
        std::vector<kestsim::Request> log = read_log(log_path);
        double t = now_ms(origin);
        for (size_t i = seen; i < log.size(); i++) best = std::min(best, t - log[i].t_ms);
        seen = log.size();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return best;
}

struct Item {
    const char *label;
    const char *body;
    const char *other_body;  // used on odd runs; NULL: body again
    uint16_t reg;            // the item's register (fc 6 or 16 starting there)
    double pauses_ms;
};

void measure(const Item &item, int run, int port, int baud, const std::string &log_path,
             Clock::time_point origin, double offset) {
    size_t before = read_log(log_path).size();
    double sent = now_ms(origin) - offset;
    std::string answer =
        post(port, run % 2 == 1 && item.other_body != nullptr ? item.other_body : item.body);
    double answered = now_ms(origin) - offset;
    std::vector<kestsim::Request> log = read_log(log_path);
    double frame = -1, wire = 0;
    for (size_t i = before; i < log.size(); i++) {
        const kestsim::Request &r = log[i];
        if (r.t_ms < sent || r.t_ms > answered) continue;
        wire += wire_ms(r, baud);
        if (frame < 0 && (r.function == 6 || r.function == 16) && r.address == item.reg)
            frame = r.t_ms;
    }
    bool ok = answer.find("\"success\":true") != std::string::npos;
    printf(
        "%-12s POST to item frame %7.1f ms (aim <= 250), POST %8.1f ms, wire + pauses "
        "%8.1f ms, ratio %.3f (aim <= 1.05)%s\n",
        item.label, frame >= 0 ? frame - sent : -1.0, answered - sent, wire + item.pauses_ms,
        (answered - sent) / (wire + item.pauses_ms), ok ? "" : " [POST failed]");
}

// One family's items against a fresh simulator and server; 1 on failure.
int run_family(const char *profile, const std::string &map_text, const std::vector<Item> &items,
               int baud, int runs) {
    kest_test::TempDir dir("write-bench");
    std::string map = kestsim::write_map(dir.path(), map_text);
    Clock::time_point origin = Clock::now();
    kestsim::SimProcess sim({"--profile", profile, "--model", "1", "--map", map, "--pace-baud",
                             std::to_string(baud), "--bits", std::to_string(kBitsPerChar)});
    const std::string log_path = sim.dir() + "/requests.log";
    int port = kest_test::free_loopback_port();
    pid_t pid = familytest::spawn_parameter_server(dir.path(), sim.tty(), port, 1.0, "/dev/null");
    auto end = Clock::now() + std::chrono::seconds(120);
    bool up = false;
    while (!up && Clock::now() < end) {
        up = kest_test::loopback_exchange(port,
                                          "GET /device HTTP/1.1\r\nHost: x\r\n"
                                          "Connection: close\r\n\r\n")
                 .rfind("HTTP/1.1 200", 0) == 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) {
        fprintf(stderr, "write-bench: the server did not come up (profile %s)\n", profile);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    double offset = clock_offset(log_path, origin);
    printf("write-bench profile %s at %d baud, %d run(s) per item\n", profile, baud, runs);
    for (int run = 0; run < runs; run++) {
        for (const Item &item : items) measure(item, run, port, baud, log_path, origin, offset);
    }
    if (!kest_test::stop_within(pid, SIGTERM, 30)) {
        fprintf(stderr, "write-bench: the server did not end within 30 s of SIGTERM; killed\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int baud = 38400, runs = 3;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--baud" && i + 1 < argc)
            baud = atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: write-bench [--baud B] [--runs N]\n");
            return 2;
        }
    }
    int rc = run_family(
        "939", "0x4201 0x0014\n0x4202 0x5A00\n",
        {{"no-program", "[{\"name\":\"sh-setback-1-on\",\"value\":375}]", nullptr, 0x4004, 0.0},
         {"programmed", "[{\"name\":\"sh-setpoint\",\"value\":60}]", nullptr, 0x4201, 3000.0}},
        baud, runs);
    rc |= run_family("938", "",
                     {{"table 6", "[{\"name\":\"sh-setpoint\",\"value\":10}]",
                       "[{\"name\":\"sh-setpoint\",\"value\":20}]", 0x0507, 0.0},
                      {"table 4-5", "[{\"name\":\"bms-power-max\",\"value\":50}]",
                       "[{\"name\":\"bms-power-max\",\"value\":60}]", 0x04F5, 6000.0}},
                     baud, runs);
    return rc;
}
