/*
 * mstp_peer_log.h - the frame lines of fixtures/mstp-peer as records, for
 * the gateway's MS/TP tests and its benchmark:
 *
 *   <ms> <rx|tx> <type> <src> <dst> <len> <good|bad-header|bad-data> <pcap#> <hex>
 */
#ifndef DVK_MSTP_PEER_LOG_H
#define DVK_MSTP_PEER_LOG_H

#include <stdio.h>

#include <string>
#include <vector>

#include "gateway_test_support.h"

namespace dvk_test {

struct PeerFrame {
    double ms = 0;
    std::string dir, type;
    int src = 0, dst = 0;
    unsigned length = 0;
    std::string status, data;
    int record = 0;  // the frame's number in the capture
    // Octets on the line: header, and data with its CRC when there is any.
    unsigned Octets() const { return 8 + (length != 0 ? length + 2 : 0); }
};

// The frame lines of the peer's output, in order; other lines skipped.
inline std::vector<PeerFrame> PeerFrames(const std::string &out) {
    std::vector<PeerFrame> frames;
    for (const std::string &line : LogLines(out)) {
        char dir[8], type[32], status[32], data[2048] = "";
        PeerFrame f;
        if (sscanf(line.c_str(), "%lf %7s %31s %d %d %u %31s %d %2047s", &f.ms, dir, type, &f.src,
                   &f.dst, &f.length, status, &f.record, data) >= 8) {
            f.dir = dir;
            f.type = type;
            f.status = status;
            f.data = data;
            frames.push_back(f);
        }
    }
    return frames;
}

// The node's next frame on the line after index `from`: its answers to
// the peer's polls are passed over, and so is a token it sent the peer
// again right after its own (a retry, which may cross the peer's frame)
// while *retries lasts, each taken from it. frames.size() when none.
inline size_t NodeFrameAfter(const std::vector<PeerFrame> &frames, size_t from, int node, int peer,
                             size_t *retries) {
    auto fromNode = [&](const PeerFrame &f) { return f.dir == "rx" && f.src == node; };
    auto tokenToPeer = [&](const PeerFrame &f) {
        return fromNode(f) && f.type == "Token" && f.dst == peer;
    };
    for (size_t i = from; i < frames.size(); ++i) {
        const PeerFrame &f = frames[i];
        if (!fromNode(f)) continue;
        if (f.type == "RPFM" && f.dst == peer) continue;
        if (tokenToPeer(f) && *retries > 0) {
            size_t before = i;
            while (before > 0 && !fromNode(frames[before - 1])) --before;
            if (before > 0 && tokenToPeer(frames[before - 1])) {
                --*retries;
                continue;
            }
        }
        return i;
    }
    return frames.size();
}

}  // namespace dvk_test

#endif
