/*
 * mstp_line_test.cpp - CMSTP (mstp-driver, station 5) against the test
 * peer (mstp-peer, station 3) on a real pty: the quiet-line poll timing,
 * Poll-For-Master answered both ways, the token passed both ways, a
 * request answered with Reply-Postponed and its answer at the next token,
 * scripted bad frames dropped, and the peer's capture read by tshark.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gateway_test_support.h"
#include "station_priority.h"
#include "test_needs.h"

namespace {

struct Seen {
    double ms;
    std::string dir, type;
    int src, dst, len;
    std::string status;
    int record;
    std::string data;
};

std::vector<Seen> Frames(const std::string &output) {
    std::vector<Seen> frames;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        Seen s;
        if (l >> s.ms >> s.dir >> s.type >> s.src >> s.dst >> s.len >> s.status >> s.record >>
            s.data)
            frames.push_back(s);
    }
    return frames;
}

size_t Count(const std::vector<Seen> &frames, const std::string &dir, const std::string &type,
             int src, int dst) {
    size_t n = 0;
    for (const Seen &f : frames)
        if (f.dir == dir && f.type == type && f.src == src && f.dst == dst) ++n;
    return n;
}

// ReadProperty of device 5's max-APDU-length-accepted, invoke id 7.
const char kRequest[] =
    "0104000507"
    "0C0C020000"
    "05193E";
const char kAnswer[] =
    "010030070C"
    "0C02000005"
    "193E3E2201E03F";

TEST(MSTPLine, AgainstTestPeer) {
    // The peer and the node keep MS/TP's slot times at a station's priority.
    kest_test::raise_station_priority();
    dvk_test::TempDir dir;
    const std::string link = dir.path() + "/line", go = dir.path() + "/go",
                      pcap = dir.path() + "/line.pcap";
    dvk_test::Child peer({DVK_MSTP_PEER, "--link", link, "--station", "3", "--pcap", pcap, "--go",
                          go, "--send", std::string("2:good:5:5:") + "01040005070C0C02000005193E",
                          "--send", "3:baddata:6:5:01001008", "--send", "4:badheader:0:5:",
                          "--send", "5:oversize:6:5:", "--send", "6:good:6:255:01001008"},
                         dir.path() + "/peer.out");
    ASSERT_TRUE(
        dvk_test::WaitUntil([&] { return peer.Output().find("ready\n") != std::string::npos; }, 20))
        << peer.Output();
    dvk_test::Child driver({DVK_MSTP_DRIVER, "--port", link, "--mac", "5"},
                           dir.path() + "/driver.out");
    ASSERT_TRUE(dvk_test::WaitUntil(
        [&] { return driver.Output().find("started\n") != std::string::npos; }, 20))
        << driver.Output();
    dvk_test::WriteFileAtomic(go, "");
    bool enough = dvk_test::WaitUntil(
        [&] { return peer.Output().find("token 9\n") != std::string::npos; }, 60);
    peer.Stop();
    driver.Stop();
    std::string peerOut = peer.Output(), driverOut = driver.Output();
    ASSERT_TRUE(enough) << peerOut << "\n----\n" << driverOut.substr(0, 4000);
    std::vector<Seen> frames = Frames(peerOut);

    // Every frame of the node under test has good CRCs.
    for (const Seen &f : frames)
        if (f.dir == "rx") {
            EXPECT_EQ(f.status, "good") << f.record;
        }

    // Quiet line after the marker: the first poll, to TS + 1, comes after
    // Tno_token + Tslot x 5 (lower bound strict, upper bound loose).
    double marker = -1, firstPoll = -1;
    for (const Seen &f : frames) {
        if (f.dir == "tx" && f.type == "Token" && f.dst == 99 && marker < 0) marker = f.ms;
        if (f.dir == "rx" && f.type == "PFM" && firstPoll < 0) {
            EXPECT_EQ(f.dst, 6);
            firstPoll = f.ms;
        }
    }
    ASSERT_GE(marker, 0);
    ASSERT_GT(firstPoll, marker) << "polled before the marker";
    EXPECT_GE(firstPoll - marker, 549.0)
        << "Tno_token + 5 Tslot is 550 ms of silence after the marker";
    EXPECT_LT(firstPoll - marker, 1500.0) << "well before a reset silence of 1790 ms";

    // Poll-For-Master answered both ways; the quickest of the node's
    // answers within the slot a poller waits (Tusage_timeout).
    EXPECT_GE(Count(frames, "tx", "RPFM", 3, 5), 1u);
    EXPECT_GE(Count(frames, "rx", "RPFM", 5, 3), 2u);
    double fastest = 1e9;
    for (size_t i = 0; i + 1 < frames.size(); ++i)
        if (frames[i].dir == "tx" && frames[i].type == "PFM" && frames[i].dst == 5 &&
            frames[i + 1].type == "RPFM")
            fastest = std::min(fastest, frames[i + 1].ms - frames[i].ms);
    EXPECT_LT(fastest, 20.0);

    // Token both ways.
    EXPECT_GE(Count(frames, "rx", "Token", 5, 3), 8u);
    EXPECT_GE(Count(frames, "tx", "Token", 3, 5), 8u);

    // The request: Reply-Postponed next, the answer at the next token.
    size_t req = frames.size();
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].dir == "tx" && frames[i].type == "DER") req = i;
    ASSERT_LT(req + 1, frames.size());
    EXPECT_EQ(frames[req].data, kRequest);
    EXPECT_EQ(frames[req + 1].dir, "rx");
    EXPECT_EQ(frames[req + 1].type, "ReplyPostponed");
    EXPECT_EQ(frames[req + 1].dst, 3);
    EXPECT_LT(frames[req + 1].ms - frames[req].ms, 255.0) << "inside Treply_timeout";
    size_t tokenToNode = frames.size(), answer = frames.size();
    for (size_t i = req + 1; i < frames.size(); ++i) {
        if (tokenToNode == frames.size() && frames[i].dir == "tx" && frames[i].type == "Token" &&
            frames[i].dst == 5)
            tokenToNode = i;
        if (frames[i].dir == "rx" && frames[i].type == "DNER") {
            answer = i;
            break;
        }
    }
    ASSERT_LT(answer, frames.size());
    EXPECT_EQ(frames[answer].data, kAnswer);
    EXPECT_EQ(frames[answer].dst, 3);
    EXPECT_EQ(answer, tokenToNode + 1) << "answer goes first at the next token";
    EXPECT_NE(driverOut.find("indication 3 13 01040005070C0C02000005193E"), std::string::npos);
    EXPECT_NE(driverOut.find("FYI: Sending custom frame, length=25, expect_reply=0"),
              std::string::npos);

    // Scripted faults dropped with their lines; the broadcast after them
    // delivered, and the token still going round.
    EXPECT_NE(driverOut.find("ReceivedInvalidFrame - BadDataCRC    DataLength=[4] "),
              std::string::npos);
    EXPECT_NE(driverOut.find("ReceivedInvalidFrame - BadHeaderCRC "), std::string::npos);
    EXPECT_NE(driverOut.find("ReceivedInvalidFrame - FrameTooLong "), std::string::npos);
    EXPECT_EQ(driverOut.find("indication 3 4 01001008\n") != std::string::npos, true);
    EXPECT_EQ(dvk_test::CountLines(driverOut, "indication 3 4 01001008"), 1u);

    KEST_NEEDS(!std::string(DVK_TSHARK).empty() && access(DVK_TSHARK, X_OK) == 0,
               "tshark not present");
    std::set<int> faulty;
    std::map<int, const Seen *> byRecord;
    for (const Seen &f : frames) byRecord[f.record] = &f;
    for (const Seen &f : frames)
        if (f.status == "badheader" || f.status == "baddata" || f.status == "oversize")
            faulty.insert(f.record);
    ASSERT_EQ(faulty.size(), 3u);
    std::string out;
    ASSERT_EQ(dvk_test::RunCommand({DVK_TSHARK, "-r", pcap, "-T", "fields", "-E", "separator=|",
                                    "-e", "frame.number", "-e", "mstp.checksum.status", "-e",
                                    "_ws.malformed", "-e", "_ws.col.Info"},
                                   &out, 60),
              0)
        << out;
    std::istringstream in(out);
    std::string line;
    size_t rows = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::istringstream l(line);
        std::string c;
        while (std::getline(l, c, '|')) cols.push_back(c);
        if (cols.empty() || cols[0].find_first_not_of("0123456789") != std::string::npos) continue;
        ++rows;
        int number = std::stoi(cols[0]);
        if (faulty.count(number)) {
            if (number != *faulty.rbegin()) {
                EXPECT_NE(cols[1].find('0'), std::string::npos) << line;
            }
            continue;
        }
        ASSERT_GE(cols.size(), 2u) << line;
        // 1: good; a data frame has a header and a data status.
        EXPECT_EQ(cols[1].find_first_not_of("1,"), std::string::npos) << line;
        auto seen = byRecord.find(number);
        ASSERT_NE(seen, byRecord.end()) << line;
        size_t checks = std::count(cols[1].begin(), cols[1].end(), '1');
        EXPECT_EQ(checks, seen->second->len > 0 ? 2u : 1u) << line;
        EXPECT_TRUE(cols.size() < 3 || cols[2].empty()) << line;
        EXPECT_EQ(line.find("Malformed"), std::string::npos) << line;
    }
    EXPECT_EQ(rows, frames.size());
}

}  // namespace
