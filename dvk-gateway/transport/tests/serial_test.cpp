// Tests of CSerial on a real pty pair: rates and parities, the pty's
// refusal of RS-485 (logged, Open goes on), reads that never wait.
#include <gtest/gtest.h>

#include "dvk_platform.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"
#include "pty/pty_pair.h"

namespace {

// Runs CSerial on the slave end of a pty pair while the test holds the master as the far end of
// the line. The fixture gives each test a new pair and an unopened port, and sends the log to
// standard output only, where a capture can read it. Tests finish the capture before they compare
// its lines.
struct SerialFixture : ::testing::Test {
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pty.open(&error)) << error;
        g_LogThreshold = Verbose;
        g_LogToFile = false;
    }
    kestpty::PtyPair pty;
    CSerial serial;
};

}  // namespace

TEST_F(SerialFixture, OpensAt76800WithOddParity) {
    dvk_test::StdoutCapture capture;
    ASSERT_TRUE(serial.Open(pty.slave_path().c_str(), 76800, 'O'));
    std::string out = capture.finish();
    ASSERT_TRUE(serial.IsOpen());
    int ispeed = 0, ospeed = 0, odd = 0;
    // The settings are read back from the descriptor, so the test does not rest on Open's result
    // alone.
    ASSERT_EQ(0, platform_serial_get_line(serial.Descriptor(), &ispeed, &ospeed, &odd));
    EXPECT_EQ(76800, ispeed);
    EXPECT_EQ(76800, ospeed);
    EXPECT_TRUE(odd);
    auto lines = dvk_test::LogLines(out);
    ASSERT_GE(lines.size(), 1u);
    // Only the start is compared, because the error number in the parentheses depends on the
    // platform.
    EXPECT_EQ(0u, lines[0].find("Error: CSerial::Open: error when setting RS485 on serial port ("));
}

// Open checks the rate before the parity, so the parity case needs a supported rate to get that
// far. A refusal closes the local descriptor before it is stored, which keeps IsOpen false.
TEST_F(SerialFixture, RefusedSettingsLeaveThePortClosed) {
    struct Case {
        int baud;
        char parity;
        const char *line;
    } cases[] = {
        {4800, 'N', "Error: CSerial::Open: unsupported baud rate 4800"},
        {0, 'N', "Error: CSerial::Open: unsupported baud rate 0"},
        {9600, 'X', "Error: CSerial::Open: invalid parity X"},
    };
    for (const Case &c : cases) {
        dvk_test::StdoutCapture capture;
        EXPECT_FALSE(serial.Open(pty.slave_path().c_str(), c.baud, c.parity));
        auto lines = dvk_test::LogLines(capture.finish());
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(c.line, lines[0]);
        EXPECT_FALSE(serial.IsOpen());
    }
}

TEST_F(SerialFixture, MissingDeviceLogsTheErrorNumber) {
    dvk_test::StdoutCapture capture;
    EXPECT_FALSE(serial.Open("/nonexistent/tty", 9600, 'N'));
    auto lines = dvk_test::LogLines(capture.finish());
    // 2 is ENOENT on Linux.
    EXPECT_EQ("Error: CSerial::Open: error when opening serial port (2)", lines[0]);
}

TEST_F(SerialFixture, BytesBothWaysAndReadsNeverWait) {
    dvk_test::StdoutCapture capture;
    ASSERT_TRUE(serial.Open(pty.slave_path().c_str(), 9600, 'N'));
    capture.finish();
    uint8_t buffer[16];
    // Open clears the non-blocking flag, so the immediate return has to come from the line
    // settings.
    EXPECT_EQ(0, serial.ReadData(buffer, sizeof buffer));  // nothing waiting: at once
    const uint8_t out[] = {0x01, 0x03, 0x00};
    EXPECT_EQ(3, serial.SendData(out, 3));
    uint8_t peer[8];
    ASSERT_TRUE(
        dvk_test::WaitUntil([&] { return read(pty.master_fd(), peer, sizeof peer) == 3; }, 5));
    EXPECT_EQ(0, memcmp(out, peer, 3));
    ASSERT_EQ(2, write(pty.master_fd(), "\xAA\x55", 2));
    int got = 0;
    // The read that ends the wait also consumes the bytes, so its count is kept in got for the
    // check below.
    ASSERT_TRUE(
        dvk_test::WaitUntil([&] { return (got = serial.ReadData(buffer, sizeof buffer)) > 0; }, 5));
    EXPECT_EQ(2, got);
    EXPECT_EQ(0xAA, buffer[0]);
    EXPECT_TRUE(serial.Close());
    // On a closed port both calls return 0, not the -1 of a failed read or write.
    EXPECT_EQ(0, serial.ReadData(buffer, sizeof buffer));
    EXPECT_EQ(0, serial.SendData(out, 3));
}
