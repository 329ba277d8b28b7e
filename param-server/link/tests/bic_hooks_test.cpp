// Tests of the frame-hook layer around libmodbus: the hooked transactions
// against the simulated controller on a pty, the frames both hooks see, the
// errno mapping of exception answers and the protocol limits; and, against a
// scripted peer on a bare pty, the answers a controller should never give.
#include <errno.h>
#include <gtest/gtest.h>
#include <kestutil.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modbus_hooks.h"
#include "pty/pty_pair.h"
#include "sim_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Frames the hooks saw, per context; the hooks are plain function pointers,
// so the recorder is a global that one test uses at a time.
struct Recorder {
    std::vector<Bytes> sent;
    std::vector<Bytes> received;
} g_recorder;

void record_sent(modbus_t *, const uint8_t *frame, int length) {
    g_recorder.sent.emplace_back(frame, frame + length);
}

void record_received(modbus_t *, const uint8_t *frame, int length) {
    g_recorder.received.emplace_back(frame, frame + length);
}

Bytes hex(const std::string &text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

class HooksTest : public ::testing::Test {
  protected:
    // The answer time-out is a bound for a busy machine; only a silent
    // simulator, whose answer never comes, gets a short one.
    void open(std::vector<std::string> sim_args = {}, int timeout_ms = 5000) {
        sim_ = std::make_unique<kestsim::SimProcess>(std::move(sim_args));
        ctx_ = kest_modbus_new_rtu(sim_->tty().c_str(), 115200, 'N', 8, 1);
        ASSERT_NE(ctx_, nullptr);
        ASSERT_EQ(modbus_connect(ctx_), 0);
        ASSERT_EQ(modbus_set_slave(ctx_, 1), 0);
        ASSERT_EQ(modbus_set_response_timeout(ctx_, static_cast<uint32_t>(timeout_ms / 1000),
                                              static_cast<uint32_t>(timeout_ms % 1000) * 1000),
                  0);
        ASSERT_EQ(modbus_set_sent_frame_callback(ctx_, record_sent), 0);
        ASSERT_EQ(modbus_set_received_frame_callback(ctx_, record_received), 0);
        g_recorder = Recorder();
    }
    void TearDown() override {
        if (ctx_ != nullptr) {
            modbus_close(ctx_);
            kest_modbus_free(ctx_);
        }
    }
    std::unique_ptr<kestsim::SimProcess> sim_;
    modbus_t *ctx_ = nullptr;
};

TEST(HookSetters, NullContextIsRefusedWithEinval) {
    errno = 0;
    EXPECT_EQ(modbus_set_sent_frame_callback(nullptr, record_sent), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(modbus_set_received_frame_callback(nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Each transaction's request frame as the sent hook saw it, as the simulator
// received it, and the answer as the received hook saw it.
TEST_F(HooksTest, FramesOfEachTransaction) {
    open();
    sim_->control("set 0x20 0x1234");
    sim_->control("set 0x21 0xABCD");
    struct Case {
        const char *name;
        int (*run)(modbus_t *);
        const char *request;
        const char *answer;
    } cases[] = {
        {"write single", [](modbus_t *c) { return kest_modbus_write_register(c, 0x10, 5); },
         "01 06 00 10 00 05 48 0C", "01 06 00 10 00 05 48 0C"},
        {"read two",
         [](modbus_t *c) {
             uint16_t v[2] = {0, 0};
             int rc = kest_modbus_read_registers(c, 0x20, 2, v);
             return (rc == 2 && v[0] == 0x1234 && v[1] == 0xABCD) ? rc : -100;
         },
         "01 03 00 20 00 02 C5 C1", nullptr},
        {"write multiple",
         [](modbus_t *c) {
             const uint16_t v[2] = {0x000A, 0x0102};
             return kest_modbus_write_registers(c, 1, 2, v);
         },
         "01 10 00 01 00 02 04 00 0A 01 02 92 30", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_recorder = Recorder();
        sim_->clear_log();
        EXPECT_GT(c.run(ctx_), 0);
        ASSERT_EQ(g_recorder.sent.size(), 1u);
        EXPECT_EQ(g_recorder.sent[0], hex(c.request));
        auto log = sim_->requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].raw, hex(c.request));
        ASSERT_EQ(g_recorder.received.size(), 1u);
        const Bytes &answer = g_recorder.received[0];
        if (c.answer != nullptr) {
            EXPECT_EQ(answer, hex(c.answer));
        }
        ASSERT_GE(answer.size(), 4u);
        EXPECT_EQ(answer[0], 1);
        EXPECT_EQ(answer[1], g_recorder.sent[0][1]);
        uint16_t crc = kest_modbus_crc16(answer.data(), answer.size() - 2);
        EXPECT_EQ(answer[answer.size() - 2], crc & 0xFF);
        EXPECT_EQ(answer[answer.size() - 1], crc >> 8);
    }
}

TEST_F(HooksTest, ExceptionAnswersMapToLibmodbusErrno) {
    open();
    struct Case {
        int code;
        int expected_errno;
    } cases[] = {{1, EMBXILFUN}, {2, EMBXILADD}, {3, EMBXILVAL}, {4, EMBXSFAIL}, {6, EMBXSBUSY}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        sim_->control("exception clear");
        sim_->control("exception 0x100-0x1FF " + std::to_string(c.code));
        g_recorder = Recorder();
        uint16_t v = 0;
        errno = 0;
        EXPECT_EQ(kest_modbus_read_registers(ctx_, 0x100, 1, &v), -1);
        EXPECT_EQ(errno, c.expected_errno);
        errno = 0;
        EXPECT_EQ(kest_modbus_write_register(ctx_, 0x100, 1), -1);
        EXPECT_EQ(errno, c.expected_errno);
        // The exception frame reaches the received hook whole.
        ASSERT_EQ(g_recorder.received.size(), 2u);
        EXPECT_EQ(g_recorder.received[0].size(), 5u);
        EXPECT_EQ(g_recorder.received[0][1], 0x83);
        EXPECT_EQ(g_recorder.received[0][2], c.code);
        EXPECT_EQ(g_recorder.received[1][1], 0x86);
    }
    // Outside the rule's range the same calls succeed.
    uint16_t v = 0;
    EXPECT_EQ(kest_modbus_read_registers(ctx_, 0x0FF, 1, &v), 1);
}

TEST_F(HooksTest, ProtocolLimitsRefusedWithoutTraffic) {
    open();
    std::vector<uint16_t> words(126, 0);
    struct Case {
        const char *name;
        std::function<int()> call;
        int expected_errno;
    } cases[] = {
        {"read 126", [&] { return kest_modbus_read_registers(ctx_, 0, 126, words.data()); },
         EMBMDATA},
        {"write 124", [&] { return kest_modbus_write_registers(ctx_, 0, 124, words.data()); },
         EMBMDATA},
        {"read past 0xFFFF",
         [&] { return kest_modbus_read_registers(ctx_, 0xFFFF, 2, words.data()); }, EINVAL},
        {"address 0x10000", [&] { return kest_modbus_write_register(ctx_, 0x10000, 1); }, EINVAL},
        {"count 0", [&] { return kest_modbus_read_registers(ctx_, 0, 0, words.data()); }, EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, c.expected_errno);
    }
    EXPECT_TRUE(g_recorder.sent.empty());
    EXPECT_TRUE(sim_->requests().empty());
    // The limits themselves are accepted.
    EXPECT_EQ(kest_modbus_read_registers(ctx_, 0, 125, words.data()), 125);
    EXPECT_EQ(kest_modbus_write_registers(ctx_, 0, 123, words.data()), 123);
}

TEST_F(HooksTest, TimeoutGivesNoReceivedFrame) {
    open({"--silent"}, 100);
    uint16_t v = 0;
    errno = 0;
    EXPECT_EQ(kest_modbus_read_registers(ctx_, 0, 1, &v), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(g_recorder.sent.size(), 1u);
    EXPECT_TRUE(g_recorder.received.empty());
}

TEST_F(HooksTest, RemovedHooksAndNewContextsCallNothing) {
    open();
    ASSERT_EQ(modbus_set_sent_frame_callback(ctx_, nullptr), 0);
    ASSERT_EQ(modbus_set_received_frame_callback(ctx_, nullptr), 0);
    EXPECT_EQ(kest_modbus_write_register(ctx_, 1, 1), 1);
    EXPECT_TRUE(g_recorder.sent.empty());
    EXPECT_TRUE(g_recorder.received.empty());

    // A context created after one with hooks was freed starts without any,
    // even when the allocator hands out the same address.
    ASSERT_EQ(modbus_set_sent_frame_callback(ctx_, record_sent), 0);
    modbus_close(ctx_);
    kest_modbus_free(ctx_);
    ctx_ = kest_modbus_new_rtu(sim_->tty().c_str(), 115200, 'N', 8, 1);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(modbus_connect(ctx_), 0);
    ASSERT_EQ(modbus_set_slave(ctx_, 1), 0);
    ASSERT_EQ(modbus_set_response_timeout(ctx_, 5, 0), 0);
    EXPECT_EQ(kest_modbus_write_register(ctx_, 1, 2), 1);
    EXPECT_TRUE(g_recorder.sent.empty());
}

// Adds the CRC (low byte first) to an RTU frame.
Bytes with_crc(Bytes frame) {
    uint16_t crc = kest_modbus_crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// Wrong answers from a peer that reads one request and writes a canned
// answer: each is refused with the errno libmodbus itself would set, and the
// received hook sees exactly the frames that libmodbus hands back whole.
TEST(HooksScriptedPeer, WrongAnswersAreRefused) {
    uint16_t words[2] = {0x1234, 0x5678};
    uint16_t read_back[2] = {0, 0};
    Bytes bad_crc = with_crc(hex("01 03 04 00 01 00 02"));
    bad_crc.back() ^= 0xFF;
    struct Case {
        const char *name;
        std::function<int(modbus_t *)> call;
        Bytes answer;
        int expected_errno;
        bool received;  // the received hook sees the answer
    } cases[] = {
        {"write single, echo of another value",
         [](modbus_t *c) { return kest_modbus_write_register(c, 0x10, 5); },
         with_crc(hex("01 06 00 10 00 06")), EMBBADDATA, true},
        {"write single, echo of another address",
         [](modbus_t *c) { return kest_modbus_write_register(c, 0x10, 5); },
         with_crc(hex("01 06 00 11 00 05")), EMBBADDATA, true},
        {"write single, answer of slave 2",
         [](modbus_t *c) { return kest_modbus_write_register(c, 0x10, 5); },
         with_crc(hex("02 06 00 10 00 05")), EMBBADSLAVE, true},
        {"write single, exception of another function",
         [](modbus_t *c) { return kest_modbus_write_register(c, 0x10, 5); },
         with_crc(hex("01 83 02")), EMBBADEXC, true},
        {"write single, exception code 0",
         [](modbus_t *c) { return kest_modbus_write_register(c, 0x10, 5); },
         with_crc(hex("01 86 00")), EMBBADEXC, true},
        {"write multiple, echo of another count",
         [&](modbus_t *c) { return kest_modbus_write_registers(c, 0x20, 2, words); },
         with_crc(hex("01 10 00 20 00 01")), EMBBADDATA, true},
        {"read two, one register answered",
         [&](modbus_t *c) { return kest_modbus_read_registers(c, 0, 2, read_back); },
         with_crc(hex("01 03 02 00 01")), EMBBADDATA, true},
        {"read two, answer of another function",
         [&](modbus_t *c) { return kest_modbus_read_registers(c, 0, 2, read_back); },
         with_crc(hex("01 04 04 00 01 00 02")), EMBBADDATA, true},
        {"read two, bad CRC",
         [&](modbus_t *c) { return kest_modbus_read_registers(c, 0, 2, read_back); }, bad_crc,
         EMBBADCRC, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kestpty::PtyPair pty;
        std::string error;
        ASSERT_TRUE(pty.open(&error)) << error;
        modbus_t *ctx = kest_modbus_new_rtu(pty.slave_path().c_str(), 115200, 'N', 8, 1);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(modbus_connect(ctx), 0);
        ASSERT_EQ(modbus_set_slave(ctx, 1), 0);
        // Every answer is whole, so the time-out is only a bound for a busy machine.
        ASSERT_EQ(modbus_set_response_timeout(ctx, 5, 0), 0);
        ASSERT_EQ(modbus_set_received_frame_callback(ctx, record_received), 0);
        g_recorder = Recorder();

        std::thread peer([&] {
            // The whole request: 8 bytes, or 9 and the byte count for fc 16.
            uint8_t request[256];
            size_t have = 0;
            while (have < 8 || (request[1] == 0x10 && have < 9u + request[6])) {
                struct pollfd fd = {pty.master_fd(), POLLIN, 0};
                if (poll(&fd, 1, 10000) != 1) return;
                ssize_t n = read(pty.master_fd(), request + have, sizeof request - have);
                if (n <= 0) return;
                have += static_cast<size_t>(n);
            }
            if (write(pty.master_fd(), c.answer.data(), c.answer.size()) !=
                static_cast<ssize_t>(c.answer.size()))
                return;
        });
        errno = 0;
        EXPECT_EQ(c.call(ctx), -1);
        EXPECT_EQ(errno, c.expected_errno) << modbus_strerror(errno);
        peer.join();
        if (c.received) {
            ASSERT_EQ(g_recorder.received.size(), 1u);
            EXPECT_EQ(g_recorder.received[0], c.answer);
        } else {
            EXPECT_TRUE(g_recorder.received.empty());
        }
        modbus_close(ctx);
        kest_modbus_free(ctx);
    }
}

}  // namespace
