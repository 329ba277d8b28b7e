/*
 * bacnet_figures.cpp - gateway-bench's BACnet rows: dvk-gateway with the
 * stack library, the parameter server and bic-sim as a 939 controller
 * paced at 38400 baud (its range reads running), mstp-peer as the other
 * master on the RS-485 line, and the npm client bacnet_client.js on
 * BACnet/IP from port 47809:
 *
 *   - idle CPU of a gateway with BACnet/IP only, and of one alone on a
 *     quiet line (a sole master) with BACnet/IP, both without requests,
 *     and the memory of the latter;
 *   - memory of the gateway with the stack loaded, after its first poll;
 *   - WriteProperty to analog-value 3, request to Simple-ACK, over BACnet/IP;
 *   - the same over MS/TP, from the end of the DataExpectingReply frame to
 *     the register write in the simulator's request log (both files
 *     followed by this program, so the figure carries its polling step);
 *   - on the quiet ring after the writes, the time from the peer's token
 *     to the gateway's token passed on, p50 and p90, and the gateway's
 *     idle CPU there;
 *   - ReadProperty per second at 1, 4 and 16 outstanding and
 *     ReadPropertyMultiple of 20 present-values, from the npm client in
 *     alternating turns against the gateway and against an npm device,
 *     with p50 and p99 latencies;
 *   - the MS/TP token rotation against the wire time of its frames at
 *     38400 baud, and every frame of the peer's capture checked by tshark;
 *   - the gap from the peer's frames to the gateway's answers at 9600,
 *     19200, 38400 (the run above) and 76800 baud: the shortest and p50,
 *     and how many came sooner than 40 bit times.
 *
 * Runs in the caller's network namespace, adding 10.254.0.1/24 on lo:1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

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

// The client's figures lines; throws when it gives none within its bound
// or fails.
std::vector<std::string> NodeRun(const std::vector<std::string> &args, const std::string &dir) {
    std::vector<std::string> argv = {"node", DVK_BENCH_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    Child client(argv, dir + "/client.out", {{"BACNET_PEER_MODULES", DVK_PEER_MODULES}});
    if (!client.WaitExit(600))
        throw std::runtime_error("bacnet_client.js " + args[0] +
                                 " did not end within 600 s: " + client.Output());
    std::vector<std::string> figures;
    for (const std::string &line : dvk_test::LogLines(client.Output()))
        if (!line.empty() && line[0] == '{') figures.push_back(line);
    if (figures.empty() || client.ExitCode() != 0)
        throw std::runtime_error("bacnet_client.js " + args[0] +
                                 " gave no figures: " + client.Output());
    return figures;
}

// Waits for the gateway's first poll; throws when it ends or does not get
// there within the bound.
void WaitFirstPoll(Child &gateway) {
    if (!dvk_test::WaitUntil(
            [&] {
                return gateway.Output().find("PollForValues: Time elapsed=") != std::string::npos ||
                       gateway.Exited();
            },
            30) ||
        gateway.Exited())
        throw std::runtime_error("the gateway did not start: " + gateway.Output());
}

// Each token the peer handed the gateway (station 5) in [from, to) that the
// gateway passed straight on, from the peer's Token to the gateway's as
// the peer saw them; *polled gets the tokens after which the gateway first
// polled for a master (its maintenance poll, one station per token).
std::vector<double> TokenPasses(const std::vector<dvk_test::PeerFrame> &frames, size_t from,
                                size_t to, size_t *polled) {
    std::vector<double> pass;
    *polled = 0;
    for (size_t i = from; i < to; ++i) {
        if (frames[i].dir != "tx" || frames[i].type != "Token" || frames[i].dst != 5) continue;
        for (size_t j = i + 1; j < to; ++j) {
            if (frames[j].dir == "tx" && frames[j].type == "Token") break;
            if (frames[j].dir != "rx" || frames[j].src != 5) continue;
            if (frames[j].type == "Token")
                pass.push_back(frames[j].ms - frames[i].ms);
            else
                ++*polled;
            break;
        }
    }
    return pass;
}

// The gaps, as the peer stamps them (before its write, after reading the
// answer), from each frame of the peer to the gateway (station 5) that
// the gateway answered next (Reply-To-Poll-For-Master, Reply-Postponed, a
// frame with the token) to that answer.
std::vector<double> ReplyGaps(const std::vector<dvk_test::PeerFrame> &frames) {
    std::vector<double> gaps;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        const dvk_test::PeerFrame &asked = frames[i], &answer = frames[i + 1];
        if (asked.dir != "tx" || asked.dst != 5 || answer.dir != "rx" || answer.src != 5) continue;
        if ((asked.type == "PFM" && answer.type == "RPFM") ||
            (asked.type == "DER" && answer.type == "ReplyPostponed") || asked.type == "Token")
            gaps.push_back(answer.ms - asked.ms);
    }
    return gaps;
}

void PrintReplyGaps(unsigned baud, const std::vector<double> &gaps) {
    const double turnaround = 40 * 1000.0 / baud;
    size_t early = 0;
    for (double g : gaps)
        if (g < turnaround) ++early;
    Stats s = Of(gaps);
    printf(
        "MS/TP reply gap at %5u baud, peer's frame to the gateway -> the gateway's answer, peer's "
        "clock (%zu answers, %zu sooner than 40 bit times = %.3f ms): shortest %.3f ms, p50 "
        "%.3f ms\n",
        baud, gaps.size(), early, turnaround,
        gaps.empty() ? 0.0 : *std::min_element(gaps.begin(), gaps.end()), s.p50);
}

// The gateway alone with a plain peer on a line at another rate, until
// the peer has had the token the given number of times.
std::vector<double> ReplyGapsAt(dvk_test::ServerChain &chain, const std::string &dir, unsigned baud,
                                unsigned tokens) {
    dvk_test::HttpAnswer posted =
        chain.Post("/parameters", dvk_test::SetBody({{"bas-baud-rate", std::to_string(baud)}}));
    if (posted.status != 200)
        throw std::runtime_error("baud rate " + std::to_string(baud) + " refused: " + posted.body);
    const std::string link = dir + "/line" + std::to_string(baud);
    Child peer({DVK_MSTP_PEER, "--link", link, "--station", "3", "--pcap", link + ".pcap"},
               link + ".peer");
    if (!dvk_test::WaitUntil([&] { return peer.Output().find("ready\n") != std::string::npos; },
                             20))
        throw std::runtime_error("mstp-peer did not start: " + peer.Output());
    Child gateway({DVK_GATEWAY_PATH}, link + ".gateway",
                  {{"DVK_SERIAL_PORT", link},
                   {"DVK_POLL_SECONDS", "60"},
                   {"DVK_BACNET_LIBRARY", DVK_STACK_LIBRARY}},
                  dir);
    const std::string enough = "token " + std::to_string(tokens) + "\n";
    if (!dvk_test::WaitUntil(
            [&] { return peer.Output().find(enough) != std::string::npos || gateway.Exited(); },
            120) ||
        gateway.Exited())
        throw std::runtime_error("no ring at " + std::to_string(baud) +
                                 " baud: " + gateway.Output().substr(0, 4000));
    peer.Stop();
    gateway.Stop();
    return ReplyGaps(dvk_test::PeerFrames(peer.Output()));
}

// Every frame of the capture good in tshark (checksums, nothing
// malformed), and as many as the peer logged; false with the line
// otherwise.
bool CaptureGood(const std::string &pcap, size_t logged) {
    std::string out;
    int code =
        dvk_test::RunCommand({"tshark", "-r", pcap, "-T", "fields", "-E", "separator=|", "-e",
                              "frame.number", "-e", "mstp.checksum.status", "-e", "_ws.malformed"},
                             &out, 120);
    if (code != 0) {
        fprintf(stderr, "gateway-bench: tshark could not read the MS/TP capture (%d): %s\n", code,
                out.c_str());
        return false;
    }
    size_t rows = 0, bad = 0;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::istringstream l(line);
        std::string c;
        while (std::getline(l, c, '|')) cols.push_back(c);
        if (cols.empty() || cols[0].empty() ||
            cols[0].find_first_not_of("0123456789") != std::string::npos)
            continue;
        ++rows;
        // 1 per checksum that holds: one for the header, two with data.
        bool good = cols.size() >= 2 && !cols[1].empty() &&
                    cols[1].find_first_not_of("1,") == std::string::npos &&
                    (cols.size() < 3 || cols[2].empty());
        if (!good) {
            if (bad < 5)
                fprintf(stderr, "gateway-bench: tshark: frame not good: %s\n", line.c_str());
            ++bad;
        }
    }
    printf("MS/TP capture: %zu frames in tshark, %zu logged by the peer, %zu not good\n", rows,
           logged, bad);
    if (bad != 0 || rows != logged) {
        fprintf(stderr, "gateway-bench: the MS/TP capture is not all good frames\n");
        return false;
    }
    return true;
}

// The frames the peer has logged so far.
std::vector<dvk_test::PeerFrame> FramesOf(const Child &peer) {
    return dvk_test::PeerFrames(peer.Output());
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

bool TsharkPresent(std::string *why) {
    std::string out;
    const int code = dvk_test::RunCommand({"tshark", "--version"}, &out, 60);
    if (code == 0) return true;
    *why = code == 127 ? "tshark is not on PATH (Debian package tshark)"
                       : "tshark --version failed: " + out.substr(0, out.find('\n'));
    return false;
}

bool BACnetPeerPresent(std::string *why) {
    const std::string module = DVK_PEER_MODULES "/@bacnet-js/client";
    std::string out;
    const int code =
        dvk_test::RunCommand({"node", "-e", "require(process.argv[1])", module}, &out, 60);
    if (code == 0) return true;
    size_t error = out.find("Error");
    error = error == std::string::npos ? 0 : out.rfind('\n', error) + 1;
    *why = code == 127  ? "node is not on PATH"
           : code == -1 ? "node did not answer within 60 s"
                        : "node cannot load " + module + ": " +
                              out.substr(error, out.find('\n', error) - error);
    return false;
}

int MeasureBACnet(int writes, double seconds) {
    try {
        std::string out;
        int added = dvk_test::RunCommand({"ip", "addr", "add", "10.254.0.1/24", "brd",
                                          "10.254.0.255", "dev", "lo", "label", "lo:1"},
                                         &out);
        if (added != 0) {
            fprintf(stderr,
                    "gateway-bench: cannot add 10.254.0.1/24 on lo:1, the BACnet/IP rows' "
                    "address (%d): %s\n",
                    added, out.c_str());
            return 1;
        }
        dvk_test::ServerChain chain(DVK_PARAM_SERVER_PATH, dvk_test::kRestPort, 1,
                                    "0x1000 654\n0x422E 0x0100\n", {"--pace-baud", "38400"});
        auto post = [&](const std::vector<std::pair<std::string, std::string>> &settings) {
            dvk_test::HttpAnswer posted = chain.Post("/parameters", dvk_test::SetBody(settings));
            if (posted.status == 200) return true;
            fprintf(stderr, "gateway-bench: settings refused: %d %s\n", posted.status,
                    posted.body.c_str());
            return false;
        };
        if (!post({{"bas-protocol", "\"bacnet\""},
                   {"bas-address", "5"},
                   {"bas-baud-rate", "38400"},
                   {"bas-parity", "\"none\""},
                   {"bas-enabled-bacnet-mstp", "false"},
                   {"bas-temperature-units", "\"C\""},
                   {"bas-table-version", "\"mtr\""}}))
            return 1;
        dvk_test::TempDir dir;
        printf(
            "\nBACnet side: bic-sim 939 paced at 38400 baud behind the parameter server, "
            "MS/TP ring with mstp-peer\n");
        {
            // BACnet/IP alone: the RS-485 port is open, MS/TP not serviced.
            dvk_test::SocatPair quiet;
            Child ip({DVK_GATEWAY_PATH}, dir.path() + "/ip.out",
                     {{"DVK_SERIAL_PORT", quiet.GatewayEnd()},
                      {"DVK_POLL_SECONDS", "60"},
                      {"DVK_BACNET_LIBRARY", DVK_STACK_LIBRARY}},
                     dir.path());
            WaitFirstPoll(ip);
            PrintIdleCpu("BACnet/IP only", ip.pid(),
                         "with 800 us per pass 2.6-3.3 % on this machine; aim <= 0.5 %");
        }
        if (!post({{"bas-enabled-bacnet-mstp", "true"}})) return 1;
        {
            // Alone on a line nobody else drives: once it is the sole master
            // it passes the token to itself.
            dvk_test::SocatPair quiet;
            Child idle({DVK_GATEWAY_PATH}, dir.path() + "/idle.out",
                       {{"DVK_SERIAL_PORT", quiet.GatewayEnd()},
                        {"DVK_POLL_SECONDS", "60"},
                        {"DVK_BACNET_LIBRARY", DVK_STACK_LIBRARY}},
                       dir.path());
            WaitFirstPoll(idle);
            if (!dvk_test::WaitUntil(
                    [&] {
                        return idle.Output().find("FYI: declare_sole_master") !=
                                   std::string::npos ||
                               idle.Exited();
                    },
                    60) ||
                idle.Exited())
                throw std::runtime_error("the gateway on a quiet line never became sole master: " +
                                         idle.Output().substr(0, 4000));
            PrintIdleCpu("BACnet/IP and MS/TP, sole master on a quiet line", idle.pid(),
                         "with 800 us per pass 3.8-3.9 % on this machine; aim no higher");
            printf("idle gateway memory: VmRSS %ld kB, RssAnon %ld kB (aim RssAnon <= 4096 kB)\n",
                   StatusField(idle.pid(), "status", "VmRSS"),
                   StatusField(idle.pid(), "status", "RssAnon"));
        }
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
        WaitFirstPoll(gateway);
        printf(
            "gateway memory with the stack loaded, after the first poll: VmRSS %ld kB, RssAnon "
            "%ld kB, Pss %ld kB (aim RssAnon <= 4096 kB)\n",
            StatusField(gateway.pid(), "status", "VmRSS"),
            StatusField(gateway.pid(), "status", "RssAnon"),
            StatusField(gateway.pid(), "smaps_rollup", "Pss"));

        std::string ip =
            NodeRun({"writes", "10.254.0.1:47808", std::to_string(writes)}, dir.path())[0];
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

        if (sent.size() < static_cast<size_t>(writes) ||
            written.size() < static_cast<size_t>(writes))
            throw std::runtime_error(
                "the MS/TP writes did not all reach the controller within 120 s");

        // The ring with nothing to send: 200 tokens passed straight on.
        size_t from = FramesOf(peer).size(), polled = 0;
        std::vector<double> pass;
        for (double end = NowMs() + 60000; NowMs() < end && pass.size() < 200; usleep(200000)) {
            std::vector<dvk_test::PeerFrame> frames = FramesOf(peer);
            pass = TokenPasses(frames, from, frames.size(), &polled);
        }
        Stats tp = Of(pass);
        printf(
            "MS/TP token received -> token passed on by the gateway, quiet ring at 38400 baud on "
            "a pty, peer's clock (%zu tokens; %zu more with a maintenance poll first left out): "
            "p50 %.2f ms, p90 %.2f ms, max %.2f ms (aim p50 <= 2.5 ms; Tturnaround 1.05 ms)\n",
            pass.size(), polled, tp.p50, tp.p90, tp.max);
        PrintIdleCpu("BACnet/IP and MS/TP in a ring with mstp-peer", gateway.pid(),
                     "with 800 us per pass 3.0 % on this machine; aim no higher");

        std::vector<std::string> rows =
            NodeRun({"reads", "10.254.0.1:47808", std::to_string(seconds / 2), "2"}, dir.path());
        printf(
            "\nBACnet/IP from the npm client, alternating turns of %.1f s against the gateway and "
            "an npm device (@bacnet-js/client); latencies p50 / p99 in ms\n",
            seconds / 2);
        printf("%-34s %9s %9s %7s %6s %15s %15s %9s\n", "", "gateway/s", "npm/s", "ratio", "aim",
               "gateway", "npm", "failures");
        struct {
            const char *row, *what, *aim;
        } const kRows[] = {{"rp-1", "ReadProperty, 1 outstanding", ">=1.0"},
                           {"rp-4", "ReadProperty, 4 outstanding", ">=1.0"},
                           {"rp-16", "ReadProperty, 16 outstanding", ">=1.0"},
                           {"rpm-20", "RPM 20 present-values, 4 outst.", ">=1.5"}};
        for (const auto &r : kRows) {
            std::string line;
            for (const std::string &l : rows)
                if (l.find(std::string("\"row\":\"") + r.row + "\"") != std::string::npos) line = l;
            if (line.empty()) throw std::runtime_error(std::string("no figures for ") + r.row);
            auto first = [&](const char *key) {
                std::vector<double> v = JsonNumbers(line, key);
                return v.empty() ? 0.0 : v[0];
            };
            double g = first("gateway"), n = first("npm");
            char gl[32], nl[32];
            snprintf(gl, sizeof gl, "%.2f / %.2f", first("gatewayP50"), first("gatewayP99"));
            snprintf(nl, sizeof nl, "%.2f / %.2f", first("npmP50"), first("npmP99"));
            char fl[32];
            snprintf(fl, sizeof fl, "%.0f / %.0f", first("gatewayFailures"), first("npmFailures"));
            printf("%-34s %9.0f %9.0f %7.2f %6s %15s %15s %9s\n", r.what, g, n, n > 0 ? g / n : 0,
                   r.aim, gl, nl, fl);
        }
        peer.Stop();
        gateway.Stop();
        std::vector<dvk_test::PeerFrame> frames = FramesOf(peer);
        PrintRotation(frames);
        if (!CaptureGood(dir.path() + "/line.pcap", frames.size())) return 1;
        for (unsigned baud : {9600u, 19200u, 38400u, 76800u})
            PrintReplyGaps(
                baud, baud == 38400 ? ReplyGaps(frames) : ReplyGapsAt(chain, dir.path(), baud, 60));
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "gateway-bench: %s\n", e.what());
        return 1;
    }
}
