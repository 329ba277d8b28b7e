/*
 * mstp_line.cpp - the scripted line of mstp_line.h.
 */
#include "mstp_line.h"

#include <assert.h>

#include <algorithm>

#include "mstp-peer/mstp_check.h"

namespace mstp_test {

// Set by the constructor and cleared by the destructor. The callbacks use it unchecked, so a node
// may run only while its Line exists.
static Line *g_line = nullptr;

// The result is in the form sent on the line: Frame appends it unchanged and Send compares it
// directly with octet 7.
uint8_t HeaderCRC(const uint8_t *header5) { return mstp_check::HeaderCRC(header5, 5); }

uint16_t DataCRC(const uint8_t *data, size_t length) { return mstp_check::DataCRC(data, length); }

// The flip masks are XORed into the finished CRCs, so 0 leaves them good and any set bit spoils
// them. dataFlip has no effect without data, as such a frame carries no data CRC. 13 octets of
// data give a frame of 8 + 13 + 2 = 23.
std::vector<uint8_t> Frame(uint8_t type, uint8_t destination, uint8_t source,
                           const std::vector<uint8_t> &data, uint8_t headerFlip,
                           uint16_t dataFlip) {
    std::vector<uint8_t> f = {0x55,
                              0xFF,
                              type,
                              destination,
                              source,
                              static_cast<uint8_t>(data.size() >> 8),
                              static_cast<uint8_t>(data.size())};
    f.push_back(static_cast<uint8_t>(HeaderCRC(&f[2]) ^ headerFlip));
    if (!data.empty()) {
        f.insert(f.end(), data.begin(), data.end());
        uint16_t crc = static_cast<uint16_t>(DataCRC(data.data(), data.size()) ^ dataFlip);
        // Low byte first, the reverse of the length field.
        f.push_back(static_cast<uint8_t>(crc));
        f.push_back(static_cast<uint8_t>(crc >> 8));
    }
    return f;
}

Line::Line() {
    assert(g_line == nullptr && "one line at a time");
    g_line = this;
}
Line::~Line() { g_line = nullptr; }

bool Line::InitNode(CMSTP &node, uint8_t mac) {
    return node.Init(Recv, Send, Sleep, Indication, Reset, Timer, mac, nullptr);
}

// Recv looks only at the front of the queue, so calls must come in time order; an earlier byte
// added later waits behind those before it.
void Line::Arrive(double t, const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes) input_.emplace_back(t, b);
}

void Line::RunUntil(CMSTP &node, double t, double step) {
    while (now_ < t) {
        node.Loop();
        now_ += step;
    }
}

void Line::RunAtTimers(CMSTP &node, double t, double pause) {
    for (long steps = 0; now_ < t; ++steps) {
        // A pending step repeats Loop without moving the clock, so a node that never leaves such a
        // state would hang the test without this limit.
        assert(steps < 10000000 && "the node never lets the clock move");
        node.Loop();
        if (node.StepPending()) continue;
        float next = node.NextTimerMilliseconds();
        // A wait of 0 is raised to 0.001 ms so that the clock still advances.
        double wake = now_ + (next < 0 ? pause : std::max(static_cast<double>(next), 0.001));
        // An unread byte cuts the wait short: at 100 with a timer due in 50, a byte set for 120
        // wakes the node at 120. One already overdue gives the present time, never an earlier one.
        if (!input_.empty()) wake = std::min(wake, std::max(input_.front().first, now_));
        now_ = wake;
    }
}

bool Line::Recv(uint8_t *byte) {
    if (g_line->input_.empty() || g_line->input_.front().first > g_line->now_) return false;
    *byte = g_line->input_.front().second;
    g_line->input_.pop_front();
    return true;
}

bool Line::Send(const uint8_t *data, uint16_t length) {
    SentFrame f;
    f.at = g_line->now_;
    f.raw.assign(data, data + length);
    // The length is tested first, so short input is never read past its end.
    f.good = length >= 8 && data[0] == 0x55 && data[1] == 0xFF && HeaderCRC(data + 2) == data[7];
    if (length >= 8) {
        f.type = data[2];
        f.destination = data[3];
        f.source = data[4];
        size_t n = static_cast<size_t>(data[5] << 8 | data[6]);
        if (n == 0) {
            f.good = f.good && length == 8;
        } else if (length == 8 + n + 2) {
            f.data.assign(data + 8, data + 8 + n);
            uint16_t crc = DataCRC(f.data.data(), n);
            f.good = f.good && data[8 + n] == (crc & 0xFF) && data[9 + n] == (crc >> 8);
        } else {
            f.good = false;
        }
    }
    g_line->sent.push_back(f);
    Line *line = g_line;
    for (uint8_t m : line->masters) {
        // The other masters react only to sound frames addressed to them.
        if (!f.good || f.destination != m) continue;
        if (f.type == static_cast<uint8_t>(MSTPFrameType::PollForMaster))
            line->Arrive(
                line->now_ + line->replyDelay,
                Frame(static_cast<uint8_t>(MSTPFrameType::ReplyToPollForMaster), f.source, m));
        else if (f.type == static_cast<uint8_t>(MSTPFrameType::Token) && line->returnTokens) {
            // Both arrive at the same time, but the queue keeps their order, so the node reads the
            // extra frames before the token.
            line->Arrive(line->now_ + 1, line->withToken);
            line->Arrive(line->now_ + 1,
                         Frame(static_cast<uint8_t>(MSTPFrameType::Token), f.source, m));
        }
    }
    return true;
}

// The node's own waits pass on the scripted clock, so they lengthen its silence as real ones
// would.
void Line::Sleep(float ms) { g_line->now_ += ms; }

// Runs inside the node's Loop, so an answer is queued before the delivering step has ended. The
// data is copied because the pointer refers to the node's receive buffer.
void Line::Indication(const uint8_t *data, uint16_t length, uint8_t source) {
    g_line->delivered.push_back({g_line->now_, source, std::vector<uint8_t>(data, data + length)});
    if (!g_line->answer.empty() && g_line->answerNode != nullptr)
        g_line->answerNode->QueueMessage(g_line->answer.data(), source,
                                         static_cast<uint16_t>(g_line->answer.size()));
}

// Silence is the clock minus this base, so Advance and Sleep count towards it without further
// work.
void Line::Reset() { g_line->base_ = g_line->now_; }
float Line::Timer() { return static_cast<float>(g_line->now_ - g_line->base_); }

}  // namespace mstp_test
