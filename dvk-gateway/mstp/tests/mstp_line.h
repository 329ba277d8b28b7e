/*
 * mstp_line.h - a scripted MS/TP line for CMSTP's tests: an injected
 * millisecond clock, bytes that arrive at set times, the frames CMSTP
 * sends with the time they left, and the data it delivers. CMSTP's
 * callbacks are plain functions, so one line is current at a time.
 * Frames are built and checked with the test side's bitwise CRCs
 * (fixtures/mstp-peer/mstp_check.h).
 */
#ifndef DVK_MSTP_LINE_H
#define DVK_MSTP_LINE_H

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "dvk_mstp.h"

namespace mstp_test {

uint8_t HeaderCRC(const uint8_t *header5);
uint16_t DataCRC(const uint8_t *data, size_t length);

/* A whole frame with good CRCs (or with the CRCs spoilt by the masks). */
std::vector<uint8_t> Frame(uint8_t type, uint8_t destination, uint8_t source,
                           const std::vector<uint8_t> &data = {}, uint8_t headerFlip = 0,
                           uint16_t dataFlip = 0);

struct SentFrame {
    double at;  // ms, when SendBytes was called
    uint8_t type, destination, source;
    std::vector<uint8_t> data;
    bool good;  // both CRCs check
    std::vector<uint8_t> raw;
};

struct Delivered {
    double at;
    uint8_t source;
    std::vector<uint8_t> data;
};

class Line {
  public:
    Line();
    ~Line();
    // Bytes that reach the node's port at time t (ms).
    void Arrive(double t, const std::vector<uint8_t> &bytes);
    // Calls Loop every step ms until the clock reaches t.
    void RunUntil(CMSTP &node, double t, double step = 1.0);
    // Runs until the predicate holds or t passes; true when it held.
    template <class F>
    bool RunUntilTrue(CMSTP &node, double t, F done, double step = 1.0) {
        while (now_ < t) {
            node.Loop();
            if (done()) return true;
            now_ += step;
        }
        return done();
    }
    bool InitNode(CMSTP &node, uint8_t mac);
    // Calls Loop as the gateway's main loop does with its wait: again at
    // once while a step is pending or bytes wait unread, else when the
    // next byte arrives or the node's next timer is due, whichever comes
    // first (pause ms when the node cannot say), until the clock reaches t.
    void RunAtTimers(CMSTP &node, double t, double pause = 0.8);

    double now() const { return now_; }
    std::vector<SentFrame> sent;
    std::vector<Delivered> delivered;
    // When set, a delivered DataExpectingReply is answered with this.
    std::vector<uint8_t> answer;
    CMSTP *answerNode = nullptr;
    // Other masters on the line: they answer PollForMaster after
    // replyDelay ms and, with returnTokens, hand a token back after 5 ms.
    std::vector<uint8_t> masters;
    bool returnTokens = true;
    double replyDelay = 2;
    // Sent by those masters 1 ms after they get the token.
    std::vector<uint8_t> withToken;
    // Moves the clock without running the node (a stalled main loop).
    void Advance(double t) { now_ = t; }

  private:
    static bool Recv(uint8_t *byte);
    static bool Send(const uint8_t *data, uint16_t length);
    static void Sleep(float ms);
    static void Indication(const uint8_t *data, uint16_t length, uint8_t source);
    static void Reset();
    static float Timer();

    double now_ = 0;
    double base_ = 0;
    std::deque<std::pair<double, uint8_t>> input_;
};

}  // namespace mstp_test

#endif
