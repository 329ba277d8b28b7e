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
    // Octets on the line: header, and data with its CRC when there is any.
    unsigned Octets() const { return 8 + (length != 0 ? length + 2 : 0); }
};

// The frame lines of the peer's output, in order; other lines skipped.
inline std::vector<PeerFrame> PeerFrames(const std::string &out) {
    std::vector<PeerFrame> frames;
    for (const std::string &line : LogLines(out)) {
        char dir[8], type[32], status[32], data[2048] = "";
        PeerFrame f;
        int record = 0;
        if (sscanf(line.c_str(), "%lf %7s %31s %d %d %u %31s %d %2047s", &f.ms, dir, type, &f.src,
                   &f.dst, &f.length, status, &record, data) >= 8) {
            f.dir = dir;
            f.type = type;
            f.status = status;
            f.data = data;
            frames.push_back(f);
        }
    }
    return frames;
}

}  // namespace dvk_test

#endif
