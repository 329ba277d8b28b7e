/*
 * mstp_line_test.cpp - CMSTP (mstp-driver, station 5) against the test
 * peer (mstp-peer, station 3) on a real pty: the quiet-line poll timing,
 * Poll-For-Master answered both ways, the token passed both ways, a
 * request answered with Reply-Postponed and its answer first at the next
 * token, scripted bad frames dropped, and the peer's capture read by
 * tshark.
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
#include "mstp_peer_log.h"
#include "station_priority.h"
#include "test_needs.h"

namespace {

using Seen = dvk_test::PeerFrame;

size_t Count(const std::vector<Seen> &frames, const std::string &dir, const std::string &type,
             int src, int dst) {
    size_t n = 0;
    for (const Seen &f : frames)
        if (f.dir == dir && f.type == type && f.src == src && f.dst == dst) ++n;
    return n;
}

// The node's "sent <type> <destination> <ms>" lines: each frame it sent,
// with its own silence timer as the frame began.
struct Sent {
    int type, dst;
    double silence;
};

std::vector<Sent> SentFrames(const std::string &out) {
    std::vector<Sent> sent;
    for (const std::string &line : dvk_test::LogLines(out)) {
        Sent s;
        if (sscanf(line.c_str(), "sent %d %d %lf", &s.type, &s.dst, &s.silence) == 3)
            sent.push_back(s);
    }
    return sent;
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
    // The node first: the token it would send again to a stopped peer
    // would be no answer to anything.
    driver.Stop();
    peer.Stop();
    std::string peerOut = peer.Output(), driverOut = driver.Output();
    ASSERT_TRUE(enough) << peerOut << "\n----\n" << driverOut.substr(0, 4000);
    std::vector<Seen> frames = dvk_test::PeerFrames(peerOut);
    std::vector<Sent> sent = SentFrames(driverOut);

    // Every frame of the node under test has good CRCs.
    for (const Seen &f : frames)
        if (f.dir == "rx") {
            EXPECT_EQ(f.status, "good") << f.record;
        }

    // Quiet line after the marker: the first poll of TS + 1 comes after
    // Tno_token + Tslot x 5 (the peer's stamps only lengthen the gap; a
    // node already polling when the marker came stops at it).
    double marker = -1, firstPoll = -1;
    for (const Seen &f : frames) {
        if (f.dir == "tx" && f.type == "Token" && f.dst == 99 && marker < 0) marker = f.ms;
        if (f.dir == "rx" && f.type == "PFM" && f.dst == 6 && marker >= 0 && firstPoll < 0)
            firstPoll = f.ms;
    }
    ASSERT_GE(marker, 0);
    ASSERT_GT(firstPoll, marker) << "no poll after the marker";
    EXPECT_GE(firstPoll - marker, 549.0)
        << "Tno_token + 5 Tslot is 550 ms of silence after the marker";
    // On the node's own timer, a poll after Tno_token of silence is its
    // generating the token, to TS + 1 within its slot [550, 570) ms (a
    // node that woke past the slot waits for the next quiet spell).
    size_t generated = 0;
    for (const Sent &s : sent)
        if (s.type == 1 && s.silence >= 500) {
            ++generated;
            EXPECT_EQ(s.dst, 6);
            EXPECT_GE(s.silence, 550.0);
            EXPECT_LT(s.silence, 570.0);
        }
    EXPECT_GE(generated, 1u);

    // Poll-For-Master answered both ways; the quickest of the node's
    // answers, on its own timer, within the slot a poller waits
    // (Tusage_timeout).
    EXPECT_GE(Count(frames, "tx", "RPFM", 3, 5), 1u);
    EXPECT_GE(Count(frames, "rx", "RPFM", 5, 3), 2u);
    double fastest = 1e9;
    for (const Sent &s : sent)
        if (s.type == 2) fastest = std::min(fastest, s.silence);
    EXPECT_LT(fastest, 20.0);

    // Token both ways.
    EXPECT_GE(Count(frames, "rx", "Token", 5, 3), 8u);
    EXPECT_GE(Count(frames, "tx", "Token", 3, 5), 8u);

    // The request: Reply-Postponed next (a token the node sent again may
    // cross the request), the answer as its first frame at a token after
    // it (answers to polls in between).
    size_t retries = dvk_test::CountPrefix(driverOut, "RetrySendToken");
    size_t req = frames.size();
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].dir == "tx" && frames[i].type == "DER") req = i;
    ASSERT_LT(req, frames.size());
    EXPECT_EQ(frames[req].data, kRequest);
    size_t postponed = dvk_test::NodeFrameAfter(frames, req + 1, 5, 3, &retries);
    ASSERT_LT(postponed, frames.size()) << peerOut;
    EXPECT_EQ(frames[postponed].type, "ReplyPostponed");
    EXPECT_EQ(frames[postponed].dst, 3);
    bool timed = false;
    for (const Sent &s : sent)
        if (s.type == 7) {
            EXPECT_LT(s.silence, 250.0) << "inside Treply_delay";
            timed = true;
        }
    EXPECT_TRUE(timed);
    size_t answer = dvk_test::NodeFrameAfter(frames, postponed + 1, 5, 3, &retries);
    ASSERT_LT(answer, frames.size()) << peerOut;
    EXPECT_EQ(frames[answer].type, "DNER") << peerOut;
    EXPECT_EQ(frames[answer].data, kAnswer);
    EXPECT_EQ(frames[answer].dst, 3);
    size_t tokenToNode = req;
    while (tokenToNode < frames.size() &&
           !(frames[tokenToNode].dir == "tx" && frames[tokenToNode].type == "Token" &&
             frames[tokenToNode].dst == 5))
        ++tokenToNode;
    EXPECT_LT(tokenToNode, answer) << "answered before a token was given";
    // The answer goes first at the next token, by the node's own log: after
    // its Reply-Postponed, the first frame it sent that is not an answer of
    // its idle state (Reply-To-Poll-For-Master, another Reply-Postponed) is
    // the answer, not a token passed on or a poll while it held the token.
    size_t replied = sent.size();
    for (size_t i = 0; i < sent.size() && replied == sent.size(); ++i)
        if (sent[i].type == 7) replied = i;
    ASSERT_LT(replied, sent.size()) << driverOut.substr(0, 4000);
    size_t firstAtToken = replied + 1;
    while (firstAtToken < sent.size() &&
           (sent[firstAtToken].type == 2 || sent[firstAtToken].type == 7))
        ++firstAtToken;
    ASSERT_LT(firstAtToken, sent.size()) << driverOut.substr(0, 4000);
    EXPECT_EQ(sent[firstAtToken].type, 6) << "frame " << firstAtToken << " of the node";
    EXPECT_EQ(sent[firstAtToken].dst, 3);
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
        EXPECT_EQ(checks, seen->second->length > 0 ? 2u : 1u) << line;
        EXPECT_TRUE(cols.size() < 3 || cols[2].empty()) << line;
        EXPECT_EQ(line.find("Malformed"), std::string::npos) << line;
    }
    EXPECT_EQ(rows, frames.size());
}

}  // namespace
