// loop-bench: how long one pass of the parameter server's update loop takes
// against the simulated controller pacing its answers like a real line,
// beside the wire time of the pass's frames, the server's resident memory
// (private RssAnon, VmRSS beside it) after start-up and after the first GET
// "/parameters", and how long GET "/registers/N" waits while the pass runs.
//
//   loop-bench [--baud B]... [--passes N] [--profile qrz|939|938|95x] [--model N]
//
// For each baud rate (default 9600 and 38400) it starts bic-sim with
// --profile P (default qrz) --pace-baud B, runs kest-parameter-server on the
// pty, waits for the update loop, and takes each pass as the requests from
// one read of the family's first fast range (register 0 for qrz, 0x1000 for
// 939, 0x003C for 938, 128 for 95x) to the next. Wire time per request is
// (request bytes + answer bytes) x bits / baud plus the two 3.5-character
// silences, from the raw bytes in the simulator's log; bits per character
// count the start, data, parity and stop bits of the line the server found
// the controller on (11 for its 8N2 and 8E1 settings, 10 for 8N1), and the
// simulator paces by the same line. During the measured passes one client
// asks GET "/registers/0" back to back; its p50, p99 and longest wait are
// printed beside the pass's longest transaction (the longest time between
// two requests reaching the controller).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "piped_child.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using kest_test::free_loopback_port;
using kest_test::read_file;

const double kSilenceChars = 7.0;  // 3.5 characters before and after a frame
const int kPassSeconds = 300;      // bound of one pass, the slowest line included

// Bits per character of the line the server connected on, from its log line
// "... using baud rate B and stop bits S": the server's settings are 8 data
// bits with even parity at 115200 baud and none otherwise. 0 when absent.
int line_bits(const std::string &log) {
    const std::string key = " using baud rate ";
    size_t at = log.find("try_device_init: Connected to device at ");
    if (at == std::string::npos || (at = log.find(key, at)) == std::string::npos) return 0;
    int baud = 0, stop = 0;
    if (sscanf(log.c_str() + at + key.size(), "%d and stop bits %d", &baud, &stop) != 2) return 0;
    return 1 + 8 + (baud == 115200 ? 1 : 0) + stop;
}

// A "Field:   N kB" line of /proc/<pid>/status, -1 when absent.
long status_kb(pid_t pid, const std::string &field) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// GET "/parameters" once; true on an answer.
bool get_parameters(int port) {
    std::string answer = kest_test::loopback_exchange(
        port, "GET /parameters HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return answer.rfind("HTTP/1.1 200", 0) == 0;
}

// Answer length of a request the simulator answered.
size_t answer_bytes(const kestsim::Request &r) {
    if (r.reply != "ok") return r.reply == "none" ? 0 : 5;  // exception frame
    switch (r.function) {
        case 3:
            return 5 + 2u * r.count;
        case 6:
        case 16:
            return 8;
        default:
            return 0;
    }
}

double wire_ms(const kestsim::Request &r, int baud, int bits) {
    double chars = (double)r.raw.size() + (double)answer_bytes(r) + kSilenceChars;
    return chars * bits * 1000.0 / baud;
}

size_t discard(char *, size_t size, size_t n, void *) { return size * n; }

// Asks GET "/registers/0" back to back until told to stop; the waits in ms.
void read_register_loop(int port, const std::atomic<bool> &run, std::vector<double> *waits) {
    CURL *curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/registers/0";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    while (run) {
        auto start = std::chrono::steady_clock::now();
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200)
            waits->push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
    }
    curl_easy_cleanup(curl);
}

double percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) return 0;
    std::sort(sorted.begin(), sorted.end());
    size_t i = (size_t)(p * (double)(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

pid_t start_server(const std::string &dir, const std::string &tty, int port) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("KEST_CLOCK_RECORD", (dir + "/clock-record.txt").c_str(), 1);
        setenv("KEST_OOM_SCORE_ADJ_PATH", (dir + "/oom_score_adj").c_str(), 1);
        setenv("KEST_NTP_ACTIVE_PATH", (dir + "/ntp_active").c_str(), 1);
        setenv("KEST_OLD_DATABASE_PATH", (dir + "/old/local_store.db").c_str(), 1);
        setenv("KEST_SERIAL_PORTS", tty.c_str(), 1);
        int err = open((dir + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::string db = dir + "/db/local_store.db", p = std::to_string(port);
        execl(KEST_PARAMETER_SERVER, KEST_PARAMETER_SERVER, "-b", tty.c_str(), "-d", db.c_str(),
              "-p", p.c_str(), (char *)nullptr);
        _exit(127);
    }
    return pid;
}

bool wait_for_log(const std::string &path, const std::string &line, pid_t pid, int timeout_s) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        if (read_file(path).find("\n" + line + "\n") != std::string::npos) return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Indices of reads of the first fast range in the log, i.e. the starts of
// passes.
std::vector<size_t> pass_starts(const std::vector<kestsim::Request> &log, uint16_t first) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].function == 3 && log[i].address == first) starts.push_back(i);
    return starts;
}

// The first register of a profile's first fast range.
uint16_t first_fast_register(const std::string &profile) {
    static const struct {
        const char *profile;
        uint16_t first;
    } rows[] = {{"939", 0x1000}, {"938", 0x003C}, {"95x", 128}};
    for (const auto &row : rows)
        if (profile == row.profile) return row.first;
    return 0;
}

struct Target {
    std::string profile = "qrz";
    std::string model;  // empty: the profile's default
};

int bench(int baud, int passes, const Target &target) {
    char tmpl[] = "/tmp/loop-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    std::vector<std::string> sim_args = {"--profile", target.profile, "--pace-baud",
                                         std::to_string(baud)};
    if (!target.model.empty()) {
        sim_args.push_back("--model");
        sim_args.push_back(target.model);
    }
    const uint16_t first = first_fast_register(target.profile);
    kestsim::SimProcess sim(sim_args);
    const int port = free_loopback_port();
    pid_t pid = start_server(dir, sim.tty(), port);
    if (!wait_for_log(dir + "/server.log", "Starting parameter update loop", pid, 600)) {
        fprintf(stderr, "loop-bench: server did not reach its loop; see %s/server.log\n",
                dir.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    long rss = status_kb(pid, "VmRSS"), anon = status_kb(pid, "RssAnon");
    bool answered = get_parameters(port);
    long rss_get = status_kb(pid, "VmRSS"), anon_get = status_kb(pid, "RssAnon");
    const int bits = line_bits(read_file(dir + "/server.log"));
    if (bits == 0) {
        fprintf(stderr, "loop-bench: no line settings in %s/server.log\n", dir.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    sim.clear_log();

    std::atomic<bool> reading{true};
    std::vector<double> waits;
    std::thread reader(read_register_loop, port, std::cref(reading), &waits);
    std::vector<kestsim::Request> log;
    std::vector<size_t> starts;
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(kPassSeconds) * (passes + 1);
    int status = 0;
    bool ended = false;
    while ((int)starts.size() < passes + 1 && !ended &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        log = sim.requests();
        starts = pass_starts(log, first);
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    reading = false;
    reader.join();
    if ((int)starts.size() < passes + 1) {
        fprintf(stderr, "loop-bench: %d of %d pass(es) seen, %s; see %s/server.log\n",
                std::max(0, (int)starts.size() - 1), passes,
                ended ? "the server ended" : "the bound passed", dir.c_str());
        if (!ended) kest_test::stop_within(pid, SIGKILL, 5);
        return 1;
    }
    if (!ended && !kest_test::stop_within(pid, SIGINT, 60, &status))
        fprintf(stderr, "loop-bench: the server did not end within 60 s of SIGINT; killed\n");

    double pass_total = 0, wire_total = 0, longest_ms = 0, longest_wire_ms = 0;
    size_t request_total = 0;
    for (int p = 0; p < passes; p++) {
        size_t from = starts[p], to = starts[p + 1];
        pass_total += log[to].t_ms - log[from].t_ms;
        for (size_t i = from; i < to; i++) {
            wire_total += wire_ms(log[i], baud, bits);
            // The last range's gap holds the parameter walk too.
            if (i + 1 < to) longest_ms = std::max(longest_ms, log[i + 1].t_ms - log[i].t_ms);
            longest_wire_ms = std::max(longest_wire_ms, wire_ms(log[i], baud, bits));
        }
        request_total += to - from;
    }
    printf(
        "%s%s%s %6d baud, %d bits per character: %d pass(es), %zu requests/pass, pass %.1f ms, "
        "wire %.1f ms, pass/wire %.3f, exit status %d\n",
        target.profile.c_str(), target.model.empty() ? "" : " model ", target.model.c_str(), baud,
        bits, passes, request_total / passes, pass_total / passes, wire_total / passes,
        wire_total > 0 ? pass_total / wire_total : 0.0,
        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    printf(
        "             RssAnon %ld kB, VmRSS %ld kB after start-up; RssAnon %ld kB, VmRSS %ld kB "
        "after GET /parameters%s\n",
        anon, rss, anon_get, rss_get, answered ? "" : " (failed)");
    printf(
        "             GET /registers/0 during the passes: %zu answers, p50 %.2f ms, p99 %.2f ms, "
        "max %.2f ms; longest transaction %.1f ms (wire %.1f ms)\n",
        waits.size(), percentile(waits, 0.5), percentile(waits, 0.99),
        waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()), longest_ms,
        longest_wire_ms);
    std::string cmd = "rm -rf '" + dir + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> bauds;
    int passes = 1;
    Target target;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--baud" && i + 1 < argc) {
            bauds.push_back(atoi(argv[++i]));
        } else if (a == "--passes" && i + 1 < argc) {
            passes = atoi(argv[++i]);
        } else if (a == "--profile" && i + 1 < argc) {
            target.profile = argv[++i];
        } else if (a == "--model" && i + 1 < argc) {
            target.model = argv[++i];
        } else {
            fprintf(stderr,
                    "usage: loop-bench [--baud B]... [--passes N] [--profile qrz|939|938|95x] "
                    "[--model N]\n");
            return 2;
        }
    }
    if (bauds.empty()) bauds = {9600, 38400};
    if (passes < 1) passes = 1;
    int rc = 0;
    for (int baud : bauds) rc |= bench(baud, passes, target);
    return rc;
}
