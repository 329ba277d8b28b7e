/*
 * mstp_test.cpp - CMSTP on a scripted line (mstp_line.h): check sums,
 * framing, the receive machine's drops, and the master machine's timing
 * and transitions, one table row per rule.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dvk_mstp.h"
#include "gateway_test_support.h"
#include "mstp_line.h"

using mstp_test::Frame;
using mstp_test::Line;

namespace {

// Frame type octets as BACnet MS/TP numbers them. On the wire the type is the third octet,
// straight after the preamble 0x55 0xFF, as Oversize builds it.
constexpr uint8_t kToken = 0, kPFM = 1, kRPFM = 2, kTestReq = 3, kTestResp = 4, kDER = 5, kDNER = 6,
                  kPostponed = 7;

// A ReadProperty request (device 5, max-APDU-length-accepted) and its ACK.
const std::vector<uint8_t> kRequest = {0x01, 0x04, 0x00, 0x05, 0x01, 0x0C, 0x0C,
                                       0x02, 0x00, 0x00, 0x05, 0x19, 0x3E};
// The 17 octets matter to the log checks: the node logs payload plus an 8-octet header, so this
// answer shows as length=25, the 13-octet kRequest as length=21 and the 4-octet kNotice as
// length=12.
const std::vector<uint8_t> kAnswer = {0x01, 0x00, 0x30, 0x01, 0x0C, 0x0C, 0x02, 0x00, 0x00,
                                      0x05, 0x19, 0x3E, 0x3E, 0x22, 0x01, 0xE0, 0x3F};
// The second octet is the network control octet. Its 0x04 bit, set in kRequest and clear here and
// in kAnswer, marks a message that expects a reply; QueueMessage is given no frame type, yet
// kRequest leaves as kDER and this one as kDNER.
const std::vector<uint8_t> kNotice = {0x01, 0x00, 0x10, 0x08};

TEST(MSTPCRC, StandardVectors) {
    // Token from 0x05 to 0x10: CRC register 0x73, sent as 0x8C.
    uint8_t crc = 0xFF;
    // The header CRC starts at 0xFF and covers type, destination, source and the two length
    // octets, but not the preamble.
    for (uint8_t b : {0x00, 0x10, 0x05, 0x00, 0x00}) crc = MSTPHeaderCRC(b, crc);
    EXPECT_EQ(crc, 0x73);
    // Running the transmitted CRC octet (~0x73 = 0x8C) through the register as well leaves the
    // constant 0x55 for an intact header, so a receiver can test for that value instead of
    // comparing CRCs.
    EXPECT_EQ(MSTPHeaderCRC(static_cast<uint8_t>(~crc), crc), 0x55);
    // Data 01 22 30: register 0x42EF, sent 0x10 0xBD.
    uint16_t d = 0xFFFF;
    for (uint8_t b : {0x01, 0x22, 0x30}) d = MSTPDataCRC(b, d);
    EXPECT_EQ(d, 0x42EF);
    // The data CRC is sent inverted with the low octet first: ~0x42EF is 0xBD10, so 0x10 goes in
    // before 0xBD. An intact frame leaves the constant 0xF0B8; swapping the two octets would not.
    EXPECT_EQ(MSTPDataCRC(0xBD, MSTPDataCRC(0x10, d)), 0xF0B8);
    // CRC-16/X-25 check value over "123456789".
    d = 0xFFFF;
    for (char c : std::string("123456789")) d = MSTPDataCRC(static_cast<uint8_t>(c), d);
    // The published check value is the inverted register, hence the complement before comparing.
    EXPECT_EQ(static_cast<uint16_t>(~d), 0x906E);
}

TEST(MSTPCRC, AgreesWithBitwiseForm) {
    // In this loop crc serves as the second data octet, not as a register value. It takes 16
    // values (0, 17, ... 255), which with 256 first octets gives 4096 data pairs checked against
    // the independent helpers.
    for (unsigned crc = 0; crc < 256; crc += 17)
        for (unsigned b = 0; b < 256; ++b) {
            uint8_t header[5] = {static_cast<uint8_t>(b), 1, 2, 3, 4};
            uint8_t c = 0xFF;
            for (uint8_t x : header) c = MSTPHeaderCRC(x, c);
            // MSTPHeaderCRC hands back the raw register, while the helper returns the octet as it
            // is sent, so one side has to be inverted. The data CRC below needs the same.
            ASSERT_EQ(static_cast<uint8_t>(~c), mstp_test::HeaderCRC(header));
            uint8_t data[2] = {static_cast<uint8_t>(b), static_cast<uint8_t>(crc)};
            uint16_t d = MSTPDataCRC(data[1], MSTPDataCRC(data[0], 0xFFFF));
            ASSERT_EQ(static_cast<uint16_t>(~d), mstp_test::DataCRC(data, 2));
        }
}

TEST(MSTPSetup, BaudRateTiming) {
    // Expected times are in milliseconds. Turnaround is 40 bit times and the post-send delay 15,
    // both divided by whole kilobaud and never below 1 ms: 9600 gives 40/9 = 4.44 and 15/9 = 1.67,
    // while 57600 would give 40/57 = 0.70 and is raised to 1. A rate of 0 must also end at 1
    // rather than divide by zero.
    struct Row {
        uint32_t baud;
        float turnaround, postSend;
    } rows[] = {{9600, 40.0f / 9, 15.0f / 9},
                {19200, 40.0f / 19, 1},
                {38400, 40.0f / 38, 1},
                {57600, 1, 1},
                {76800, 1, 1},
                {115200, 1, 1},
                {0, 1, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.baud);
        CMSTP node;
        // Before SetBaudRate the node has a turnaround of its own, 20/19 ms. The tests that never
        // set a rate rely on this value.
        EXPECT_FLOAT_EQ(node.Turnaround(), 20.0f / 19);
        node.SetBaudRate(r.baud);
        EXPECT_FLOAT_EQ(node.Turnaround(), r.turnaround);
        EXPECT_FLOAT_EQ(node.PostSendDelay(), r.postSend);
    }
}

TEST(MSTPSetup, InitNeedsEveryCallbackAndLoopSaysNotStarted) {
    CMSTP node;
    EXPECT_FALSE(node.Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 5, nullptr));
    dvk_test::StdoutCapture out;
    node.Loop();
    std::string text = out.finish();
    // The whole output is compared, so the refused Init must print nothing during the capture and
    // Loop must print this one line only.
    EXPECT_EQ(text, "Error: CMSTP::Loop() - Not started\n");
    EXPECT_FALSE(node.Started());
}

TEST(MSTPSetup, QueueMessageLimits) {
    Line line;
    CMSTP node;
    ASSERT_TRUE(line.InitNode(node, 5));
    // One octet more than the longest message accepted, so the same buffer serves both sides of
    // the limit. Its second octet, 0x11, has the 0x04 bit clear, which makes the message one that
    // expects no reply.
    std::vector<uint8_t> big(502, 0x11);
    EXPECT_FALSE(node.QueueMessage(big.data(), 6, 0));
    EXPECT_FALSE(node.QueueMessage(big.data(), 6, 502));
    EXPECT_FALSE(node.QueueMessage(nullptr, 6, 4));
    // The three refusals must leave the slot empty; a partly stored message would block the valid
    // one that follows.
    EXPECT_EQ(node.QueuedLength(), 0);
    EXPECT_TRUE(node.QueueMessage(big.data(), 6, 501));
    // The queued length counts the 8-octet header but not the 2 data CRC octets: 501 + 8 = 509.
    EXPECT_EQ(node.QueuedLength(), 509);
    // There is room for one message. This one is well formed and is refused only because the slot
    // is taken; the same call succeeds at the end, once the first message has been sent.
    EXPECT_FALSE(node.QueueMessage(kNotice.data(), 6, 4));

    // The 501 bytes go out whole, with their CRC, at the next token.
    dvk_test::StdoutCapture out;
    line.Arrive(10, Frame(kToken, 5, 6));
    line.RunUntil(node, 20);
    std::string text = out.finish();
    ASSERT_FALSE(line.sent.empty());
    EXPECT_EQ(line.sent[0].type, kDNER);
    EXPECT_TRUE(line.sent[0].good);
    // The length field is sent high octet first and counts data only: 0x01F5 = 501.
    EXPECT_EQ(line.sent[0].raw[5], 0x01);
    EXPECT_EQ(line.sent[0].raw[6], 0xF5);
    EXPECT_EQ(line.sent[0].data, std::vector<uint8_t>(501, 0x11));
    EXPECT_NE(text.find("\nFYI: Sending custom frame, length=509, expect_reply=0\n"),
              std::string::npos);
    EXPECT_TRUE(node.QueueMessage(kNotice.data(), 6, 4));
}

TEST(MSTPSetup, SendFrameRefusals) {
    Line line;
    CMSTP node;
    ASSERT_TRUE(line.InitNode(node, 5));
    uint8_t buffer[16] = {};
    dvk_test::StdoutCapture out;
    // The length passed to SendFrame includes the 8-octet header, so 7 is the largest value that
    // must be refused and 1 is far below it.
    node.SendFrame(MSTPFrameType::DataNotExpectingReply, 6, buffer, 7);
    node.SendFrame(MSTPFrameType::DataNotExpectingReply, 6, buffer, 1);
    // A token addressed to the node itself puts nothing on the line. It must not log the header
    // error either, since exactly two of those are counted below.
    node.SendControlFrame(MSTPFrameType::Token, 5);
    std::string text = out.finish();
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(dvk_test::CountLines(text,
                                   "Error: MSTP send frame is trying to send data but "
                                   "there is no room for a MSTP header."),
              2u);
    // With no successor found yet, the next station is the node's own address.
    EXPECT_EQ(node.Next(), 5);
}

// One row per rule: bytes in at times, frames expected out (in order,
// each within [from, to) ms), then the state and log lines.
struct Out {
    uint8_t type, destination;
    double from, to;
};
// Rows that check the state or the deliveries in their own check.
constexpr MSTPMasterState kAnyState = MSTPMasterState::AnswerDataRequest;  // never entered
// The largest size_t, which no real delivery count reaches, so it can mean "do not compare".
constexpr size_t kAnyCount = static_cast<size_t>(-1);

// Rows are filled in by position, so a new field belongs at the end with a default, as the last
// three have. ts is the node's own address, masters are the stations that answer its polls, and
// times are in milliseconds from the start of the line's clock. out lists the first frames
// expected; more may follow unless it is empty.
struct Scenario {
    const char *name;
    uint8_t ts;
    std::vector<std::pair<double, std::vector<uint8_t>>> in;
    double until;
    std::vector<Out> out;
    MSTPMasterState state;
    std::vector<std::string> lines;  // each written at least once
    size_t delivered;
    std::vector<uint8_t> masters = {};
    std::function<void(Line &, CMSTP &)> setup = nullptr;
    std::function<void(Line &, CMSTP &)> check = nullptr;
};

// A good header announcing length data octets, then the first `octets`
// of them (all by default) and no data CRC.
std::vector<uint8_t> Oversize(uint16_t length, size_t octets = SIZE_MAX) {
    std::vector<uint8_t> f = {
        0x55, 0xFF, kDNER, 5, 6, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    // The CRC covers the five octets from the type on, so it starts past the two preamble octets.
    // It has to be right, or the frame would be dropped for its header before its length came into
    // play.
    f.push_back(mstp_test::HeaderCRC(&f[2]));
    // The smaller count wins: Oversize(510) carries all 510 octets, while Oversize(400, 10)
    // promises 400 and stops after 10.
    f.insert(f.end(), std::min<size_t>(length, octets), 0x11);
    return f;
}
// A station that stops in the middle of a long frame.
std::vector<uint8_t> CutOff() { return Oversize(400, 10); }

const std::vector<Scenario> &Scenarios() {
    // Built on the first call and then shared by both scenario tests, so rows must stay read-only.
    // On a quiet line the first poll is due at 500 ms plus 10 ms per address: 500 for TS 0, 550
    // for TS 5, 1100 for TS 60 and 1770 for TS 127. Windows widen along a row because each step
    // adds its own slack to the ones before it.
    static const std::vector<Scenario> rows = {
        {"quiet line: PFM to TS+1 in the slot of TS 5",
         5,
         {},
         600,
         {{kPFM, 6, 550, 570}},
         MSTPMasterState::PollForMaster,
         {},
         0},
        {"quiet line: TS 0 polls 1",
         0,
         {},
         530,
         {{kPFM, 1, 500, 520}},
         MSTPMasterState::PollForMaster,
         {},
         0},
        {"quiet line: TS 60 still generates the token",
         60,
         {},
         1130,
         {{kPFM, 61, 1100, 1120}},
         MSTPMasterState::PollForMaster,
         {},
         0},
        {"quiet line: TS 127 polls 0 before the reset",
         127,
         {},
         1800,
         {{kPFM, 0, 1770, 1790}},
         MSTPMasterState::PollForMaster,
         {},
         0},
        {"leaves Idle after Tno_token", 5, {}, 540, {}, MSTPMasterState::NoToken, {}, 0},
        {"another master active: back to Idle",
         5,
         {{520, Frame(kToken, 9, 3)}},
         540,
         {},
         MSTPMasterState::Idle,
         {},
         0},
        {"PFM for TS answered within the turnaround",
         5,
         {{10, Frame(kPFM, 5, 3)}},
         30,
         {{kRPFM, 3, 10, 12.1}},
         MSTPMasterState::Idle,
         {},
         0},
        {"PFM for another station ignored",
         5,
         {{10, Frame(kPFM, 7, 3)}},
         30,
         {},
         MSTPMasterState::Idle,
         {},
         0},
        {"token: poll for a successor, then pass and use",
         5,
         {{10, Frame(kToken, 5, 6)}},
         60,
         {{kPFM, 6, 10, 14}, {kToken, 6, 12, 18}, {kToken, 6, 13, 22}, {kToken, 6, 14, 26}},
         MSTPMasterState::PassToken,
         {"ReceivedReplyToPFM, SilenceTimer="},
         0,
         {6},
         nullptr,
         [](Line &, CMSTP &n) {
             // The successor comes from the answered poll and the predecessor from the station
             // that sent the token. Both are 6 here, though they are learned from different
             // frames.
             EXPECT_EQ(n.Next(), 6);
             EXPECT_EQ(n.Previous(), 6);
         }},
        {"token: queued DataNotExpectingReply goes first",
         5,
         {{10, Frame(kToken, 5, 6)}},
         20,
         {{kDNER, 6, 10, 13}, {kPFM, 6, 11, 16}},
         MSTPMasterState::PollForMaster,
         {"FYI: Sending custom frame, length=12, expect_reply=0"},
         0,
         {},
         [](Line &, CMSTP &n) { n.QueueMessage(kNotice.data(), 6, 4); },
         [](Line &l, CMSTP &n) {
             // Sending must both carry the payload unchanged and free the slot; a message left
             // queued would go out again at the next token.
             EXPECT_EQ(l.sent[0].data, kNotice);
             EXPECT_EQ(n.QueuedLength(), 0);
         }},
        {"token: queued request waits for its reply",
         5,
         {{10, Frame(kToken, 5, 7)}},
         300,
         {{kDER, 7, 10, 13}, {kPFM, 6, 266, 272}},
         MSTPMasterState::PollForMaster,
         {"FYI: Sending custom frame, length=21, expect_reply=1", "ReplyTimeout, SilenceTimer="},
         0,
         {},
         [](Line &, CMSTP &n) { n.QueueMessage(kRequest.data(), 7, 13); }},
        {"token: reply received while waiting",
         5,
         {{10, Frame(kToken, 5, 7)}, {20, Frame(kDNER, 5, 7, kAnswer)}},
         30,
         {{kDER, 7, 10, 13}, {kPFM, 6, 20, 24}},
         MSTPMasterState::PollForMaster,
         {"ReceivedReply, SilenceTimer="},
         1,
         {},
         [](Line &, CMSTP &n) { n.QueueMessage(kRequest.data(), 7, 13); }},
        {"token: postponed reply ends the wait",
         5,
         {{10, Frame(kToken, 5, 7)}, {20, Frame(kPostponed, 5, 7)}},
         30,
         {{kDER, 7, 10, 13}, {kPFM, 6, 20, 24}},
         MSTPMasterState::PollForMaster,
         {"ReceivedPostpone, SilenceTimer="},
         0,
         {},
         [](Line &, CMSTP &n) { n.QueueMessage(kRequest.data(), 7, 13); }},
        {"token: unexpected frame while waiting",
         5,
         {{10, Frame(kToken, 5, 7)}, {20, Frame(kToken, 9, 7)}},
         30,
         {{kDER, 7, 10, 13}},
         MSTPMasterState::Idle,
         {"ReceivedUnexpectedFrame, SilenceTimer="},
         0,
         {},
         [](Line &, CMSTP &n) { n.QueueMessage(kRequest.data(), 7, 13); }},
        {"DataExpectingReply: postponed at once, answer at the next token",
         5,
         {{10, Frame(kDER, 5, 6, kRequest)}, {60, Frame(kToken, 5, 6)}},
         70,
         {{kPostponed, 6, 10, 12.1}, {kDNER, 6, 60, 63}},
         MSTPMasterState::PollForMaster,
         {"FYI: Sending custom frame, length=25, expect_reply=0"},
         1,
         {},
         [](Line &l, CMSTP &n) {
             // Nothing else in this row queues a message, so the kAnswer expected at 60 ms depends
             // on these two fields. They have to be set before the request arrives at 10 ms.
             l.answer = kAnswer;
             l.answerNode = &n;
         },
         [](Line &l, CMSTP &) {
             // Deliveries hold the payload alone, with header and CRC removed, and the source
             // address separately.
             EXPECT_EQ(l.delivered[0].data, kRequest);
             EXPECT_EQ(l.delivered[0].source, 6);
             EXPECT_EQ(l.sent[1].data, kAnswer);
         }},
        {"TestRequest: postponed and handed over",
         5,
         {{10, Frame(kTestReq, 5, 6, {1, 2})}},
         20,
         {{kPostponed, 6, 10, 12.1}},
         MSTPMasterState::Idle,
         {},
         1},
        {"TestResponse and DataNotExpectingReply delivered",
         5,
         {{10, Frame(kTestResp, 5, 6, {1})}, {20, Frame(kDNER, 5, 6, kNotice)}},
         30,
         {},
         MSTPMasterState::Idle,
         {},
         2},
        {"broadcast: data delivered, requests and tokens not answered",
         5,
         {{10, Frame(kDNER, 255, 6, kNotice)},
          {20, Frame(kDER, 255, 6, kRequest)},
          {30, Frame(kToken, 255, 6)},
          {40, Frame(kTestResp, 255, 6, {9})}},
         50,
         {},
         MSTPMasterState::Idle,
         {},
         2},
        {"frames for another station ignored",
         5,
         {{10, Frame(kDNER, 7, 6, kNotice)}, {20, Frame(kToken, 7, 6)}},
         30,
         {},
         MSTPMasterState::Idle,
         {},
         0},
        {"bad header CRC dropped, next frame taken",
         5,
         {{10, Frame(kToken, 5, 6, {}, 0x01)}, {50, Frame(kPFM, 5, 6)}},
         60,
         {{kRPFM, 6, 50, 52.1}},
         MSTPMasterState::Idle,
         {"ReceivedInvalidFrame - BadHeaderCRC    HeaderCRC=[0x", "ReceivedInvalidFrame"},
         0},
        {"bad data CRC dropped, next frame taken",
         5,
         {{10, Frame(kDNER, 5, 6, kNotice, 0, 0x0100)}, {50, Frame(kDNER, 5, 6, kNotice)}},
         60,
         {},
         MSTPMasterState::Idle,
         {"ReceivedInvalidFrame - BadDataCRC    DataLength=[4] ", "   Data=[01][00][10][08]",
          "TS=0x05, NS=0x05, PS=0x05, AS=0x05"},
         1},
        {"length 510 is too long; 509 is taken whole",
         5,
         {{10, Oversize(510)}, {50, Frame(kDNER, 5, 6, std::vector<uint8_t>(509, 0x22))}},
         60,
         {},
         MSTPMasterState::Idle,
         {"ReceivedInvalidFrame - FrameTooLong ReceivedInvalidFrame"},
         1,
         {},
         nullptr,
         [](Line &l, CMSTP &) { EXPECT_EQ(l.delivered[0].data.size(), 509u); }},
        {"frames waiting together are each handled",
         5,
         {{10, Frame(kDNER, 255, 6, kNotice)},
          {10, Frame(kPFM, 5, 4)},
          {10, Frame(kDNER, 5, 6, {7})}},
         30,
         {{kRPFM, 4, 10, 13}},
         MSTPMasterState::Idle,
         {},
         2},
        {"the next station's frame that ends PassToken is still handled",
         5,
         {{10, Frame(kToken, 5, 6)}},
         40,
         {{kPFM, 6, 10, 14}, {kToken, 6, 12, 18}},
         kAnyState,
         {},
         kAnyCount,
         {6},
         [](Line &l, CMSTP &) { l.withToken = Frame(kDNER, 255, 6, kNotice); },
         [](Line &l, CMSTP &) {
             // Tokens go out about 4 ms apart and the run ends at 40 ms. One sent from 37 ms on
             // may not have had its returned frame read yet, so it is left out of the count.
             size_t passed = 0;
             for (const auto &f : l.sent)
                 if (f.type == kToken && f.at < 37) ++passed;
             // Without this floor the next comparison would hold even if no token had been passed
             // at all.
             EXPECT_GE(passed, 3u);
             EXPECT_GE(l.delivered.size(), passed);
             for (const auto &d : l.delivered) EXPECT_EQ(d.data, kNotice);
         }},
        {"successor search on a quiet line",
         5,
         {},
         658,  // polls Tusage_timeout apart from each frame's end; tokens 4 ms apart
         {{kPFM, 6, 550, 570}, {kPFM, 7, 570, 600}, {kPFM, 8, 590, 630}, {kToken, 8, 590, 640}},
         MSTPMasterState::PassToken,
         {},
         0,
         {8}},
        {"token unused: retry once, then a new successor",
         5,
         {},
         700,
         {{kPFM, 6, 550, 570}, {kToken, 6, 550, 575}, {kToken, 6, 570, 600}, {kPFM, 7, 590, 630}},
         MSTPMasterState::PollForMaster,
         {"RetrySendToken, SilenceTimer="},
         0,
         {6},
         [](Line &l, CMSTP &) { l.returnTokens = false; }},
        {"stalled loop: the waiting token is read, not lost to the reset",
         5,
         {{1200, Frame(kToken, 5, 6)}},
         1510,
         {{kDNER, 6, 1500, 1503}},
         MSTPMasterState::PollForMaster,
         {},
         0,
         {},
         [](Line &l, CMSTP &n) {
             // The message is queued before the stall so that the token, which arrives at 1200 ms,
             // has something to release. Advance moves the clock to 1500 without running Loop; if
             // the silence reset came before the waiting bytes were read, the token would be gone
             // and no frame would appear at 1500.
             n.QueueMessage(kNotice.data(), 6, 4);
             l.Advance(1500);
         }},
        {"cut-off frame given up after a silence; the token after it used",
         20,  // NoToken waits 700 ms: the node itself sends nothing first
         {{10, CutOff()}, {610, Frame(kToken, 20, 7)}},
         620,
         {{kDNER, 7, 610, 613}},
         MSTPMasterState::PollForMaster,
         {"ReceivedInvalidFrame\n"},
         0,
         {},
         [](Line &, CMSTP &n) { n.QueueMessage(kNotice.data(), 7, 4); }},
        {"cut-off frame given up after Tframe_abort; a token 290 ms later used",
         5,
         {{10, CutOff()}, {300, Frame(kToken, 5, 7)}},
         310,
         {{kPFM, 6, 300, 303}},
         MSTPMasterState::PollForMaster,
         {"ReceivedInvalidFrame\n"},
         0},
        {"long quiet stall: reset keeps the queued message",
         5,
         {},
         1900,
         {},
         MSTPMasterState::Idle,
         {},
         0,
         {},
         [](Line &l, CMSTP &n) {
             // Unlike the row with the waiting token, nothing arrives during this stall, so the
             // reset does take place. The run ends 100 ms after it, too soon for the node to poll
             // again, which leaves the queue length as the evidence.
             n.QueueMessage(kNotice.data(), 6, 4);
             l.Advance(1800);
         },
         [](Line &, CMSTP &n) { EXPECT_EQ(n.QueuedLength(), 12); }},
    };
    return rows;
}

// A row's failures end that row only. atTimers: Loop runs only when a
// byte arrives or the node's next timer is due, as the main loop's wait
// runs it.
void RunScenario(const Scenario &s, bool atTimers = false) {
    {
        SCOPED_TRACE(s.name);
        // Each row gets its own line and node, so no token, timer or queued message carries over
        // from the row before.
        Line line;
        CMSTP node;
        ASSERT_TRUE(line.InitNode(node, s.ts));
        line.masters = s.masters;
        // Arrivals are scheduled before setup runs, because setup may move the clock past them, as
        // the stalled-loop row does.
        for (const auto &in : s.in) line.Arrive(in.first, in.second);
        dvk_test::StdoutCapture out;
        if (s.setup) s.setup(line, node);
        if (atTimers)
            line.RunAtTimers(node, s.until);
        else
            line.RunUntil(node, s.until);
        std::string text = out.finish();
        // This has to stop the row, not just record a failure: the loop below and some checks
        // index sent directly.
        ASSERT_GE(line.sent.size(), s.out.size()) << text;
        for (size_t i = 0; i < s.out.size(); ++i) {
            SCOPED_TRACE(i);
            const auto &f = line.sent[i];
            EXPECT_TRUE(f.good);
            EXPECT_EQ(f.type, s.out[i].type);
            EXPECT_EQ(f.destination, s.out[i].destination);
            // Each frame listed must come from the node itself, whatever station it is addressed
            // to.
            EXPECT_EQ(f.source, s.ts);
            EXPECT_GE(f.at, s.out[i].from);
            EXPECT_LT(f.at, s.out[i].to);
        }
        // Extra frames after the listed ones are accepted, but a row that lists none asserts
        // silence.
        if (s.out.empty()) {
            EXPECT_TRUE(line.sent.empty()) << text;
        }
        if (s.state != kAnyState) {
            EXPECT_EQ(node.MasterState(), s.state) << text;
        }
        // The lines are searched for one by one, so neither their order nor how often they occur
        // is checked.
        for (const std::string &l : s.lines)
            EXPECT_NE(text.find(l), std::string::npos) << l << "\n" << text;
        if (s.delivered != kAnyCount) {
            EXPECT_EQ(line.delivered.size(), s.delivered);
        }
        if (s.check) s.check(line, node);
    }
}

TEST(MSTPMaster, Scenarios) {
    for (const Scenario &s : Scenarios()) RunScenario(s);
}

// The same rows with the node run only at its own timers and at the
// bytes that reach it: every timer a step needs is one it reports.
TEST(MSTPMaster, ScenariosRunAtTheNodesTimers) {
    for (const Scenario &s : Scenarios()) RunScenario(s, true);
}

TEST(MSTPMaster, SoleMasterAfterPollingEveryAddress) {
    Line line;
    CMSTP node;
    ASSERT_TRUE(line.InitNode(node, 5));
    dvk_test::StdoutCapture out;
    // The node starts polling at about 550 ms and spends about 20 ms on each of 127 addresses, so
    // it should finish near 3100 ms, inside the limit.
    ASSERT_TRUE(line.RunUntilTrue(node, 5000, [&] { return node.IsSoleMaster(); }));
    std::string text = out.finish();
    std::vector<int> polled;
    for (const auto &f : line.sent) {
        EXPECT_EQ(f.type, kPFM);
        polled.push_back(f.destination);
    }
    std::vector<int> expected;
    // The search starts at TS+1, wraps after 127 and stops short of TS: 6 to 127 is 122 polls and
    // 0 to 4 another 5. Comparing whole lists catches a skipped, repeated or reordered address,
    // and a poll of the node itself.
    for (int s = 6; s <= 127; ++s) expected.push_back(s);
    for (int s = 0; s < 5; ++s) expected.push_back(s);
    EXPECT_EQ(polled, expected);
    EXPECT_NE(text.find("FYI: declare_sole_master, SilenceTimer="), std::string::npos);
    EXPECT_EQ(node.MasterState(), MSTPMasterState::UseToken);

    // A sole master uses the token itself: a queued message goes out at
    // once, and a poll for one station follows every Npoll tokens.
    size_t before = line.sent.size();
    node.QueueMessage(kNotice.data(), 9, 4);
    dvk_test::StdoutCapture more;
    line.RunUntil(node, line.now() + 300);
    text = more.finish();
    ASSERT_GT(line.sent.size(), before + 1);
    EXPECT_EQ(line.sent[before].type, kDNER);
    EXPECT_EQ(line.sent[before + 1].type, kPFM);
    // The search has come full circle, so maintenance polling starts again at TS+1.
    EXPECT_EQ(line.sent[before + 1].destination, 6);
    EXPECT_NE(text.find("SoleMasterRestartMaintenancePFM, SilenceTimer="), std::string::npos);
    EXPECT_TRUE(node.IsSoleMaster());
}

TEST(MSTPMaster, CutOffFrameInTheSuccessorSearchIsDropped) {
    // Master 3 answers polls; a station stops in the middle of a long frame
    // while station 5 searches for its successor. The node's next poll ends
    // that frame, so master 3's answer is read as a frame of its own.
    Line line;
    CMSTP node;
    ASSERT_TRUE(line.InitNode(node, 5));
    line.masters = {3};
    // Polling starts at about 550 ms, one every 20 ms, so 600 falls inside the search. Address 3
    // is the 126th one polled, at roughly 3070 ms, within the 4000 allowed below.
    line.Arrive(600, CutOff());
    dvk_test::StdoutCapture out;
    bool found = line.RunUntilTrue(node, 4000, [&] { return node.Next() == 3; });
    // Runs on after the successor is found, so that a late sole-master declaration would still
    // show in the log.
    line.RunUntil(node, line.now() + 100);
    std::string text = out.finish();
    EXPECT_TRUE(found) << text.substr(0, 4000);
    EXPECT_FALSE(node.IsSoleMaster());
    EXPECT_EQ(text.find("FYI: declare_sole_master"), std::string::npos);
    EXPECT_NE(text.find("ReceivedReplyToPFM, SilenceTimer="), std::string::npos);
    // Two or more polls in the 100 ms after the cut-off frame prove that the search was under way
    // and went on. Otherwise the test could pass without the two ever meeting.
    size_t polls = 0;
    for (const auto &f : line.sent)
        if (f.type == kPFM && f.at > 600 && f.at < 700) ++polls;
    EXPECT_GE(polls, 2u) << "the cut-off frame fell into the search";
}

TEST(MSTPTiming, SilenceAfterOwnFrameStartsAtItsEnd) {
    // Wire time of n octets at 10 bits each; Tturnaround is 40 bit times
    // and Tusage_timeout 20 ms from the end of the frame.
    for (uint32_t baud : {9600u, 38400u}) {
        SCOPED_TRACE(baud);
        // For the 510-octet frame this gives 531.25 ms at 9600 baud and about 132.8 ms at 38400,
        // and for an 8-octet token 8.33 and 2.08 ms.
        auto wire = [&](size_t octets) { return octets * 10 * 1000.0 / baud; };
        const double turnaround = 40 * 1000.0 / baud;
        {
            // 500 data octets (510 on the line), then the node's poll.
            Line line;
            CMSTP node;
            ASSERT_TRUE(line.InitNode(node, 5));
            node.SetBaudRate(baud);
            std::vector<uint8_t> big(500, 0x33);
            ASSERT_TRUE(node.QueueMessage(big.data(), 6, 500));
            line.Arrive(10, Frame(kToken, 5, 6));
            dvk_test::StdoutCapture out;
            line.RunUntil(node, 700);
            out.finish();
            ASSERT_GE(line.sent.size(), 2u);
            EXPECT_EQ(line.sent[0].type, kDNER);
            // 8 header octets, 500 of data and 2 of data CRC.
            EXPECT_EQ(line.sent[0].raw.size(), 510u);
            EXPECT_EQ(line.sent[1].type, kPFM);
            // Both times are when a frame starts, so the gap holds the whole wire time of the
            // first plus the turnaround. A node that counted silence from the start of its own
            // frame would poll far too early. The 1 ms of slack also covers the node's division by
            // whole kilobaud: 40/9 = 4.44 ms against the exact 4.17 used here.
            double gap = line.sent[1].at - line.sent[0].at;
            EXPECT_GE(gap, wire(510) + turnaround);
            EXPECT_LT(gap, wire(510) + turnaround + 1);
        }
        {
            // A token not used: retried Tusage_timeout after its end.
            Line line;
            CMSTP node;
            ASSERT_TRUE(line.InitNode(node, 5));
            node.SetBaudRate(baud);
            // Station 6 answers the poll, and so becomes the successor, but does nothing with the
            // token it is then given.
            line.masters = {6};
            line.returnTokens = false;
            dvk_test::StdoutCapture out;
            line.RunUntil(node, 700);
            out.finish();
            std::vector<double> tokens;
            for (const auto &f : line.sent)
                if (f.type == kToken) tokens.push_back(f.at);
            ASSERT_GE(tokens.size(), 2u);
            // At 9600 baud the retry is due 8.33 + 20 = 28.33 ms after the first token started,
            // with 2 ms of slack.
            EXPECT_GE(tokens[1] - tokens[0], wire(8) + 20);
            EXPECT_LT(tokens[1] - tokens[0], wire(8) + 20 + 2);
        }
    }
}

TEST(MSTPMaster, EveryAddressCanBecomeSoleMaster) {
    for (int ts : {0, 49, 50, 64, 100, 126, 127}) {
        SCOPED_TRACE(ts);
        Line line;
        CMSTP node;
        ASSERT_TRUE(line.InitNode(node, static_cast<uint8_t>(ts)));
        dvk_test::StdoutCapture out;
        // Address 127 is the slowest: its slot opens at 1770 ms and 127 polls of about 20 ms bring
        // it to roughly 4310, still under the limit.
        bool sole = line.RunUntilTrue(node, 6000, [&] { return node.IsSoleMaster(); });
        std::string text = out.finish();
        EXPECT_TRUE(sole) << text.substr(0, 2000);
        ASSERT_FALSE(line.sent.empty());
        // The address after 127 is 0.
        EXPECT_EQ(line.sent[0].destination, ts == 127 ? 0 : ts + 1);
        // All 128 addresses but the node's own, each polled once.
        EXPECT_EQ(line.sent.size(), 127u);
    }
}

TEST(MSTPMaster, MaintenancePollAmongTwoMasters) {
    // Station 7 answers and hands the token back; every Npoll tokens
    // station 5 polls the gap (station 6), then resets its maintenance.
    Line line;
    CMSTP node;
    ASSERT_TRUE(line.InitNode(node, 5));
    line.masters = {7};
    line.Arrive(10, Frame(kToken, 5, 7));
    dvk_test::StdoutCapture out;
    line.RunUntil(node, 2000);
    std::string text = out.finish();
    size_t tokens = 0, gapPolls = 0;
    for (const auto &f : line.sent) {
        EXPECT_TRUE(f.good);
        if (f.type == kToken) ++tokens;
        if (f.type == kPFM && f.destination == 6) ++gapPolls;
        // The initial search has to poll 7 once to find it. After that only the gap between the
        // node and its successor is polled, so a later poll of 7 would mean the successor had been
        // forgotten.
        EXPECT_FALSE(f.type == kPFM && f.destination == 7 && f.at > 100) << f.at;
    }
    EXPECT_GT(tokens, 100u);
    // One poll of station 6 belongs to the initial search, so a second one shows that maintenance
    // polling took place.
    EXPECT_GE(gapPolls, 2u);
    EXPECT_NE(text.find("ResetMaintenancePFM, SilenceTimer="), std::string::npos);
    EXPECT_EQ(node.Next(), 7);
}

// A caller in the gateway's way: Loop again at once while StepPending,
// else one millisecond's pause before the next Loop.
void PassOrPause(Line &line, CMSTP &node) {
    // The clock is left alone while a step is pending, so pending steps run back to back and any
    // pause between them would show up in the measured times.
    if (!node.StepPending()) line.Advance(line.now() + 1);
}

// The two states in which the node has the token and has not yet begun to pass it on or to poll.
bool Holding(MSTPMasterState state) {
    return state == MSTPMasterState::UseToken || state == MSTPMasterState::DoneWithToken;
}

TEST(MSTPMaster, StepPendingWhileHoldingTheToken) {
    // Station 7 answers polls and hands the token back; every token the
    // node takes goes on to 7 one turnaround (20/19 ms before SetBaudRate)
    // after the Loop that took it, with no pause between the steps.
    Line line;
    CMSTP node;
    ASSERT_TRUE(line.InitNode(node, 5));
    line.masters = {7};
    line.Arrive(10, Frame(kToken, 5, 7));
    dvk_test::StdoutCapture out;
    std::vector<double> took;
    MSTPMasterState last = node.MasterState();
    while (line.now() < 300) {
        node.Loop();
        MSTPMasterState state = node.MasterState();
        // Checked in both directions. Pending outside these states would keep a caller looping
        // without a pause; not pending inside them would add a millisecond to each step.
        ASSERT_EQ(node.StepPending(), Holding(state))
            << "at " << line.now() << " in state " << static_cast<int>(state);
        // Only the change into a holding state is recorded, so moving from UseToken to
        // DoneWithToken does not count as a second token.
        if (Holding(state) && !Holding(last)) took.push_back(line.now());
        last = state;
        PassOrPause(line, node);
    }
    out.finish();
    // A sole master follows a different rule for StepPending, so the equality above applies only
    // while another master is present.
    ASSERT_FALSE(node.IsSoleMaster());
    size_t passed = 0;
    for (double t : took) {
        auto next = std::find_if(line.sent.begin(), line.sent.end(),
                                 [&](const mstp_test::SentFrame &f) { return f.at > t; });
        if (next == line.sent.end() || next->type != kToken) continue;  // a poll first
        EXPECT_EQ(next->destination, 7);
        // A single 1 ms pause between the steps would nearly double the 1.05 ms expected here, far
        // outside the tolerance.
        EXPECT_NEAR(next->at - t, 20.0 / 19, 1e-4) << "token taken at " << t;
        ++passed;
    }
    // Tokens followed by a poll are skipped above, so this makes sure that enough were really
    // measured.
    EXPECT_GT(passed, 50u);
}

TEST(MSTPMaster, SoleMasterPendsOnlyWithAMessageQueued) {
    Line line;
    CMSTP node;
    ASSERT_TRUE(line.InitNode(node, 5));
    dvk_test::StdoutCapture out;
    ASSERT_TRUE(line.RunUntilTrue(node, 5000, [&] { return node.IsSoleMaster(); }));
    // Nothing queued: it passes the token to itself at the caller's pace.
    bool held = false;
    while (line.now() < 5300) {
        node.Loop();
        held = held || Holding(node.MasterState());
        // Here holding the token is not enough to make a step pending. If it were, a node alone on
        // the line would keep its caller looping without rest.
        ASSERT_FALSE(node.StepPending()) << "at " << line.now();
        PassOrPause(line, node);
    }
    // Shows that the loop above did pass through a holding state, where the assertion carries
    // weight.
    EXPECT_TRUE(held);
    // A message queued while it uses the token: steps back to back, the
    // message out within one turnaround.
    while (node.MasterState() != MSTPMasterState::UseToken) {
        node.Loop();
        PassOrPause(line, node);
    }
    ASSERT_TRUE(node.QueueMessage(kNotice.data(), 9, 4));
    // No Loop has run since the message was queued, so the answer must follow from the present
    // state and queue, not from something the last Loop stored.
    EXPECT_TRUE(node.StepPending());
    size_t before = line.sent.size();
    double queuedAt = line.now();
    // The limit of ten passes keeps a node that never sends from hanging the test; the assertion
    // on the queue then reports it.
    for (int i = 0; i < 10 && node.QueuedLength() != 0; ++i) {
        node.Loop();
        PassOrPause(line, node);
    }
    out.finish();
    ASSERT_EQ(node.QueuedLength(), 0);
    ASSERT_GT(line.sent.size(), before);
    EXPECT_EQ(line.sent[before].type, kDNER);
    // Allows one turnaround of 1.05 ms and no more. A pause of 1 ms before the send would bring it
    // to about 2.05.
    EXPECT_LE(line.sent[before].at - queuedAt, 20.0 / 19 + 1e-4);
    EXPECT_TRUE(node.IsSoleMaster());
    // With the queue empty again, the node goes back to its caller's pace.
    EXPECT_FALSE(node.StepPending());
}

TEST(MSTPStatus, PrintStatusLayout) {
    Line line;
    CMSTP node;
    ASSERT_TRUE(line.InitNode(node, 0x21));
    dvk_test::StdoutCapture out;
    node.PrintStatus();
    std::string text = out.finish();
    // A fresh node's next, previous and last-shown address all equal its own. The token count
    // starts at 50 rather than 0, in keeping with the scenario rows where the first token received
    // leads to a poll before it is passed on. The text is compared whole, down to the comma and
    // space before the last newline.
    EXPECT_EQ(text,
              "\nSilenceTimer=0.000000\nrecv_state=0, master_state=0\n"
              "TS=0x21, NS=0x21, PS=0x21, AS=0x21\n"
              "ReceivedInvalidFrame=0, ReceivedValidFrame=0, FrameCount=0, TokenCount=50, "
              "RetryCount=0, SoleMaster=0, ReceivedInvalidFrame=0, ReceivedValidFrame=0, \n");
}

}  // namespace
