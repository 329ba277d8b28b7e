// CSerial's send errors on a pty line whose far end goes away and comes
// back: every send of the spell fails, its first failure logs one line, a
// good send ends the spell and the next failure logs again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "dvk_transport.h"
#include "gateway_test_support.h"
#include "pty/pty_pair.h"

namespace {

const char kSendError[] = "Error: CSerial::SendData: error when sending data (-1)";
const uint8_t kFrame[] = {0x55, 0xFF, 0x00, 0x05, 0x03, 0x00, 0x00, 0x53};
const int kSends = 50;

struct SerialSendErrors : ::testing::Test {
    void SetUp() override {
        g_LogThreshold = Verbose;
        g_LogToFile = false;
    }
    // A new pty pair; its master is the line's far end.
    void OpenFarEnd(kestpty::PtyPair *pty) {
        std::string error;
        ASSERT_TRUE(pty->open(&error)) << error;
    }
    // The far end of the line comes back: the port's descriptor now leads
    // to the slave of a new pair.
    void Reconnect(kestpty::PtyPair *pty) {
        OpenFarEnd(pty);
        int fd = open(pty->slave_path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(serial.Descriptor(), dup2(fd, serial.Descriptor()));
        close(fd);
    }
    // The log of kSends sends into a line without far end; each fails.
    std::string SendIntoNothing() {
        dvk_test::StdoutCapture capture;
        for (int i = 0; i < kSends; ++i)
            EXPECT_EQ(-1, serial.SendData(kFrame, sizeof kFrame)) << "send " << i;
        return capture.finish();
    }
    // A send that reaches the far end, read there within a bound.
    void SendThrough(kestpty::PtyPair *pty) {
        dvk_test::StdoutCapture capture;
        EXPECT_EQ(static_cast<int>(sizeof kFrame), serial.SendData(kFrame, sizeof kFrame));
        EXPECT_EQ("", capture.finish());
        uint8_t got[sizeof kFrame];
        size_t have = 0;
        struct pollfd far = {pty->master_fd(), POLLIN, 0};
        while (have < sizeof got && poll(&far, 1, 5000) > 0) {
            ssize_t n = read(pty->master_fd(), got + have, sizeof got - have);
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
        ASSERT_EQ(sizeof kFrame, have);
        EXPECT_EQ(0, memcmp(kFrame, got, sizeof kFrame));
    }
    CSerial serial;
};

}  // namespace

TEST_F(SerialSendErrors, ASpellLogsOnceAndAGoodSendEndsIt) {
    kestpty::PtyPair first;
    OpenFarEnd(&first);
    {
        dvk_test::StdoutCapture capture;
        ASSERT_TRUE(serial.Open(first.slave_path().c_str(), 38400, 'N'));
        capture.finish();
    }
    SendThrough(&first);

    first.close();
    std::string out = SendIntoNothing();
    EXPECT_EQ(std::vector<std::string>{kSendError}, dvk_test::LogLines(out)) << out;

    kestpty::PtyPair second;
    Reconnect(&second);
    SendThrough(&second);
    SendThrough(&second);

    second.close();
    out = SendIntoNothing();
    EXPECT_EQ(std::vector<std::string>{kSendError}, dvk_test::LogLines(out)) << out;
}

// A port opened again starts without a spell: its first failure is logged.
TEST_F(SerialSendErrors, ReopenedPortLogsItsFirstFailure) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kestpty::PtyPair pty;
        OpenFarEnd(&pty);
        {
            dvk_test::StdoutCapture capture;
            ASSERT_TRUE(serial.Open(pty.slave_path().c_str(), 9600, 'E'));
            capture.finish();
        }
        pty.close();
        std::string out = SendIntoNothing();
        EXPECT_EQ(1u, dvk_test::CountLines(out, kSendError)) << out;
    }
}
