/*
 * bacnet_figures.cpp - gateway-bench's BACnet rows: dvk-gateway with the
 * stack library, the parameter server and bic-sim as a 939 controller
 * paced at 38400 baud (its range reads running), mstp-peer as the other
 * master on the RS-485 line, and the npm client bacnet_client.js on
 * BACnet/IP from port 47809:
 *
 *   - memory of the gateway with the stack loaded, after its first poll;
 *   - WriteProperty to analog-value 3, request to Simple-ACK, over BACnet/IP;
 *   - the same over MS/TP, from the end of the DataExpectingReply frame to
 *     the register write in the simulator's request log (both files
 *     followed by this program, so the figure carries its polling step);
 *   - the MS/TP token rotation against the wire time of its frames at
 *     38400 baud;
 *   - ReadProperty per second from the npm client, against the gateway and
 *     against an npm device in the same run.
 *
 * Runs in the caller's network namespace, adding 10.254.0.1/24 on lo:1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "bench_figures.h"
#include "mstp_peer_log.h"
#include "server_chain.h"

using dvk_test::Child;

namespace {

double NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Complete lines appended to a file since the last call.
class Tail {
  public:
    explicit Tail(std::string path) : path_(std::move(path)) {}
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::ifstream in(path_, std::ios::binary);
        if (!in) return lines;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t start = 0, end;
        while ((end = chunk.find('\n', start)) != std::string::npos) {
            lines.push_back(chunk.substr(start, end - start));
            start = end + 1;
        }
        offset_ += start;
        return lines;
    }

  private:
    std::string path_;
    size_t offset_ = 0;
};

struct Stats {
    double p50 = 0, p90 = 0, max = 0, mean = 0;
};
Stats Of(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    s.p50 = v[v.size() / 2];
    s.p90 = v[v.size() * 9 / 10];
    s.max = v.back();
    s.mean = sum / static_cast<double>(v.size());
    return s;
}
void PrintStats(const char *what, const std::vector<double> &ms) {
    Stats s = Of(ms);
    printf("%s: %zu, p50 %.1f ms, p90 %.1f ms, max %.1f ms, mean %.1f ms\n", what, ms.size(), s.p50,
           s.p90, s.max, s.mean);
}

// WriteProperty present-value of analog-value 3, REAL 50.0 or 51.0,
// expecting a reply, as an MS/TP frame's data (NPDU and APDU).
std::string WriteRequest(unsigned invoke, bool fifty) {
    char hex[64];
    snprintf(hex, sizeof hex, "01040003%02X0F0C0080000319553E4442%s00003F", invoke & 0xFF,
             fifty ? "48" : "4C");
    return hex;
}

std::string NodeRun(const std::vector<std::string> &args, const std::string &dir) {
    std::vector<std::string> argv = {"node", DVK_BENCH_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    Child client(argv, dir + "/client.out", {{"BACNET_PEER_MODULES", DVK_PEER_MODULES}});
    client.WaitExit(600);
    for (const std::string &line : dvk_test::LogLines(client.Output()))
        if (!line.empty() && line[0] == '{') return line;
    fprintf(stderr, "gateway-bench: bacnet_client.js %s: %s\n", args[0].c_str(),
            client.Output().c_str());
    return "";
}

// Numbers after "key": in a one-line JSON text.
std::vector<double> JsonNumbers(const std::string &json, const std::string &key) {
    std::vector<double> values;
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return values;
    const char *p = json.c_str() + at + key.size() + 3;
    if (*p == '[') ++p;
    for (;;) {
        char *end = nullptr;
        double v = strtod(p, &end);
        if (end == p) break;
        values.push_back(v);
        p = end;
        if (*p != ',') break;
        ++p;
    }
    return values;
}

// Token rotation seen by the peer (Token to it, to the next one) against
// the wire time at 38400 baud of the frames between.
void PrintRotation(const std::vector<dvk_test::PeerFrame> &frames) {
    std::vector<double> rotation, wire;
    double last = -1;
    unsigned octets = 0;
    for (const dvk_test::PeerFrame &f : frames) {
        octets += f.Octets();
        if (f.dir == "rx" && f.type == "Token" && f.dst == 3) {
            if (last >= 0) {
                rotation.push_back(f.ms - last);
                wire.push_back(octets * 10 * 1000.0 / 38400);
            }
            last = f.ms;
            octets = 0;
        }
    }
    Stats r = Of(rotation), w = Of(wire);
    printf(
        "MS/TP token rotation (gateway and peer, %zu rotations): p50 %.2f ms, mean %.2f ms; wire "
        "time of its frames at 38400 baud: p50 %.2f ms, mean %.2f ms (ratio %.1f)\n",
        rotation.size(), r.p50, r.mean, w.p50, w.mean, w.mean > 0 ? r.mean / w.mean : 0);
}

}  // namespace

int MeasureBACnet(int writes, double seconds) {
    try {
        std::string out;
        dvk_test::RunCommand({"ip", "addr", "add", "10.254.0.1/24", "brd", "10.254.0.255", "dev",
                              "lo", "label", "lo:1"},
                             &out);
        dvk_test::ServerChain chain(DVK_PARAM_SERVER_PATH, dvk_test::kRestPort, 1,
                                    "0x1000 654\n0x422E 0x0100\n", {"--pace-baud", "38400"});
        dvk_test::HttpAnswer posted =
            chain.Post("/parameters", dvk_test::SetBody({{"bas-protocol", "\"bacnet\""},
                                                         {"bas-address", "5"},
                                                         {"bas-baud-rate", "38400"},
                                                         {"bas-parity", "\"none\""},
                                                         {"bas-enabled-bacnet-mstp", "true"},
                                                         {"bas-temperature-units", "\"C\""},
                                                         {"bas-table-version", "\"mtr\""}}));
        if (posted.status != 200) {
            fprintf(stderr, "gateway-bench: settings refused: %d %s\n", posted.status,
                    posted.body.c_str());
            return 1;
        }
        dvk_test::TempDir dir;
        const std::string link = dir.path() + "/line", go = dir.path() + "/go";
        std::vector<std::string> peerArgs = {DVK_MSTP_PEER,
                                             "--link",
                                             link,
                                             "--station",
                                             "3",
                                             "--pcap",
                                             dir.path() + "/line.pcap",
                                             "--go",
                                             go,
                                             "--count-from-go"};
        for (int i = 0; i < writes; ++i)
            peerArgs.insert(peerArgs.end(),
                            {"--send", std::to_string(2 * i + 1) + ":good:5:5:" +
                                           WriteRequest(static_cast<unsigned>(i + 1), i % 2 == 0)});
        const std::string peerLog = dir.path() + "/peer.out";
        Child peer(peerArgs, peerLog);
        if (!dvk_test::WaitUntil([&] { return peer.Output().find("ready\n") != std::string::npos; },
                                 20))
            throw std::runtime_error("mstp-peer did not start: " + peer.Output());
        Child gateway({DVK_GATEWAY_PATH}, dir.path() + "/gateway.out",
                      {{"DVK_SERIAL_PORT", link},
                       {"DVK_POLL_SECONDS", "60"},
                       {"DVK_BACNET_LIBRARY", DVK_STACK_LIBRARY}},
                      dir.path());
        if (!dvk_test::WaitUntil(
                [&] {
                    return gateway.Output().find("PollForValues: Time elapsed=") !=
                               std::string::npos ||
                           gateway.Exited();
                },
                30) ||
            gateway.Exited())
            throw std::runtime_error("the gateway did not start: " + gateway.Output());

        printf(
            "\nBACnet side: bic-sim 939 paced at 38400 baud behind the parameter server, "
            "MS/TP ring with mstp-peer\n");
        printf(
            "gateway memory with the stack loaded, after the first poll: VmRSS %ld kB, RssAnon "
            "%ld kB, Pss %ld kB (aim RssAnon <= 4096 kB)\n",
            StatusField(gateway.pid(), "status", "VmRSS"),
            StatusField(gateway.pid(), "status", "RssAnon"),
            StatusField(gateway.pid(), "smaps_rollup", "Pss"));

        std::string ip =
            NodeRun({"writes", "10.254.0.1:47808", std::to_string(writes)}, dir.path());
        PrintStats("WriteProperty analog-value 3 to Simple-ACK over BACnet/IP (aim <= 250 ms)",
                   JsonNumbers(ip, "ms"));

        // MS/TP: the peer sends a write at every other token after the
        // marker; both logs followed until each write reached 0x4323.
        Tail peerTail(peerLog), simTail(chain.sim().dir() + "/requests.log");
        peerTail.Lines();
        simTail.Lines();
        std::vector<double> sent, written;
        double deadline = NowMs() + 120000;
        dvk_test::WriteFileAtomic(go, "");
        while ((sent.size() < static_cast<size_t>(writes) ||
                written.size() < static_cast<size_t>(writes)) &&
               NowMs() < deadline) {
            double now = NowMs();
            for (const std::string &line : peerTail.Lines())
                if (line.find(" tx DER 3 5 ") != std::string::npos) sent.push_back(now);
            for (const std::string &line : simTail.Lines())
                if (line.find(" fc=6 addr=17187 ") != std::string::npos) written.push_back(now);
            usleep(200);
        }
        std::vector<double> mstp;
        for (size_t i = 0; i < sent.size() && i < written.size(); ++i)
            mstp.push_back(written[i] - sent[i]);
        PrintStats(
            "WriteProperty over MS/TP, end of DataExpectingReply to the register write (aim <= "
            "250 ms, 0.2 ms polling)",
            mstp);

        std::string reads =
            NodeRun({"reads", "10.254.0.1:47808", std::to_string(seconds / 2), "2"}, dir.path());
        std::vector<double> g = JsonNumbers(reads, "gateway"), n = JsonNumbers(reads, "npm"),
                            f = JsonNumbers(reads, "failures");
        printf(
            "ReadProperty per second, 4 outstanding, npm client: gateway %.0f, npm device %.0f "
            "(%.0f failures); one datagram per 800-us pass bounds the gateway below 1250\n",
            g.empty() ? 0 : g[0], n.empty() ? 0 : n[0], f.empty() ? 0 : f[0]);
        peer.Stop();
        PrintRotation(dvk_test::PeerFrames(peer.Output()));
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "gateway-bench: %s\n", e.what());
        return 1;
    }
}
