// Frame tables of the Modbus slave (request -> answer, from data files),
// run through the stack with the gateway's register map over fixed point
// values; plus the builders and the stack's own limits.
#include <gtest/gtest.h>
#include <kestutil.h>

#include "dvk_app.h"
#include "dvk_modbus.h"
#include "dvk_points.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"
#include "modbus_harness.h"

using namespace modbus_harness;

namespace {

// Checks the slave stack through RunStack and the frame builders by direct calls. The fixture
// fills the shared point table and settings with fixed values, so a register read has a
// predictable answer, and empties both afterwards so that no test inherits them. Its tests compare
// whole answers as hex text, across data files, both framings and bad input. The ModbusStack and
// ModbusFrames tests need no points and run without the fixture.
struct TarnelMTR : ::testing::Test {
    void SetUp() override {
        g_LogThreshold = Error;
        g_LogToFile = false;
        ASSERT_TRUE(g_PointDatabase.Init(TarnelBIC939, MTR));
        // The same number as the unit byte 01 in the frames built below.
        GetSettingValue("bas-address") = "1";
        GetSettingValue("bas-temperature-units") = "C";
        // The mix covers fractions, a negative temperature and packed inputs: 64 sets bit 6 alone,
        // and 4660 is 0x1234, whose two bytes differ and so show their order.
        const std::pair<const char *, float> values[] = {
            {"configuration", 4660},
            {"bas-control-outdoor-temperature", 50},
            {"bas-control-system-return-temperature", 20.3f},
            {"outlet-temperature", 65.4f},
            {"inlet-temperature", -5},
            {"discrete-inputs-0-15", 2},
            {"discrete-inputs-16-31", 64},
            {"discrete-inputs-32-47", 1},
            {"cascade-slave-error-code-7", 3},
            {"bas-control-sh-thermostat", 1},
            {"bas-control-hw-thermostat", 1},
            {"flow-switch", 1},
            {"sh-thermostat", 1},
            {"flame-status-2", 1},
            {"run-time-relay", 1},
        };
        for (const auto &v : values) {
            // A name the table lacks stops the set-up here, before the pointer is written through.
            float *value = g_PointDatabase.FindValueByName(v.first);
            ASSERT_NE(nullptr, value) << v.first;
            *value = v.second;
        }
    }
    void TearDown() override {
        g_PointDatabase.Clear();
        g_Settings.clear();
    }
};

}  // namespace

TEST_F(TarnelMTR, FrameTable) {
    auto cases = LoadCases(DVK_MODBUS_DATA "/reads_tarnel_mtr.txt");
    // Without this an empty case file would pass with nothing tested.
    ASSERT_FALSE(cases.empty());
    for (const FrameCase &c : cases) {
        Bytes sent = RunStack(c.mode, c.reads);
        EXPECT_EQ(ToHex(c.answer), ToHex(sent)) << c.file << ":" << c.line << " " << c.name;
    }
}

// Sends the same request in both framings and compares the answers without their CRC or MBAP
// header: 4 functions, 19 addresses and 3 quantities make 228 pairs.
TEST_F(TarnelMTR, AnswersAgreeOverRtuAndTcp) {
    for (uint8_t function = 1; function <= 4; ++function) {
        // Addresses run to 54, past the end of each register group once the quantity is added, so
        // exception answers are compared as well as data.
        for (uint16_t address = 0; address < 56; address += 3) {
            for (uint16_t quantity : {1, 2, 5}) {
                Bytes pdu = {0x01, function,
                             0,    static_cast<uint8_t>(address),
                             0,    static_cast<uint8_t>(quantity)};
                Bytes rtu = pdu;
                uint16_t crc = kest_modbus_crc16(rtu.data(), rtu.size());
                rtu.push_back(static_cast<uint8_t>(crc & 0xFF));
                rtu.push_back(static_cast<uint8_t>(crc >> 8));
                // Length 6 covers the unit and the five bytes after it. The transaction identifier
                // 00 2A is cut off before the comparison.
                Bytes tcp = {0x00, 0x2A, 0, 0, 0, 6};
                tcp.insert(tcp.end(), pdu.begin(), pdu.end());
                Bytes rtuAnswer = RunStack(RTU, {rtu});
                Bytes tcpAnswer = RunStack(TCP, {tcp});
                // The shortest answer is an exception of unit, function and code: 3 bytes plus 2
                // of CRC, or 3 after the 6 header bytes.
                ASSERT_GE(rtuAnswer.size(), 5u);
                ASSERT_GE(tcpAnswer.size(), 9u);
                Bytes rtuPdu(rtuAnswer.begin(), rtuAnswer.end() - 2);
                Bytes tcpPdu(tcpAnswer.begin() + 6, tcpAnswer.end());
                EXPECT_EQ(ToHex(rtuPdu), ToHex(tcpPdu))
                    << int(function) << " " << address << " " << quantity;
            }
        }
    }
}

TEST_F(TarnelMTR, TcpLengthFieldOutsideItsRangeClosesTheClient) {
    // The length fields are 1, 0, 255 and 65535, on both sides of the accepted 2 to 254.
    for (const char *request : {"00 01 00 00 00 01 01", "00 01 00 00 00 00",
                                "00 01 00 00 00 FF 01 03", "00 01 00 00 FF FF 01 03"}) {
        int closes = 0;
        Bytes sent = RunStack(TCP, {Hex(request)}, &closes);
        EXPECT_TRUE(sent.empty()) << request;
        // RunStack calls Loop twice here; one close shows that the bad bytes were discarded with
        // the first.
        EXPECT_EQ(1, closes) << request;
    }
    int closes = 0;
    RunStack(TCP, {Hex("00 01 00 00 00 06 01 03 00 00 00 01")}, &closes);
    EXPECT_EQ(0, closes);
}

TEST_F(TarnelMTR, RtuNoiseIsDroppedHalfABufferAtATime) {
    CModbusStack stack;
    // The lambdas below capture nothing, so the data they share is static; offered is set back to
    // 0 in case the test runs again in one process.
    static Bytes noise(130, 0x55);
    static size_t offered = 0;
    offered = 0;
    ASSERT_EQ(1, stack.Init(
                     RTU, [](const uint8_t *, uint16_t) { return 1; },
                     [](uint8_t *buffer, uint16_t size) {
                         uint16_t n = 0;
                         while (n < size && offered < noise.size()) buffer[n++] = noise[offered++];
                         return static_cast<int>(n);
                     },
                     GetTimeSeconds));
    // All 130 bytes arrive in one call and pass the limit of 128, so 65 are dropped and 65 stay.
    EXPECT_EQ(5, stack.Loop());
    EXPECT_EQ(65, stack.fill);
    EXPECT_EQ(1, stack.Loop());  // nothing more to read
}

// A refused mode must leave the new stack unchanged, and an accepted one leaves read unset for the
// caller to fill in.
TEST(ModbusStack, InitAndMissingCallbacks) {
    CModbusStack stack;
    EXPECT_EQ(0, stack.mode);
    EXPECT_EQ(0, stack.Loop());
    EXPECT_EQ(2, stack.Init(3, SendModbusTCPPacket, RecvModbusTCPPacket, GetTimeSeconds));
    EXPECT_EQ(0, stack.mode);
    EXPECT_EQ(1, stack.Init(TCP, SendModbusTCPPacket, RecvModbusTCPPacket, GetTimeSeconds));
    EXPECT_EQ(TCP, stack.mode);
    EXPECT_EQ(nullptr, stack.read);
    EXPECT_EQ(0, stack.fill);
}

TEST(ModbusFrames, Builders) {
    uint8_t out[300];
    const uint8_t data[] = {0x12, 0x34, 0x56, 0x78};
    // All rows build into the same out, each over the one before, so the table can compare lengths
    // only. A refused build gives 0, the size of an empty frame.
    struct Case {
        const char *what;
        uint16_t length;
        const char *frame;
    } cases[] = {
        {"exception rtu", ModbusBuildExceptionResponse(RTU, 2, 3, 2, out), "02 83 02 +crc"},
        {"read fc3 tcp", ModbusBuildReadResponse(TCP, 1, 3, 2, data, 4, out),
         "00 00 00 00 00 07 01 03 04 12 34 56 78"},
        {"read fc1 rtu", ModbusBuildReadResponse(RTU, 1, 1, 9, data, 4, out),
         "01 01 02 12 34 +crc"},
        {"read refuses quantity 126", ModbusBuildReadResponse(RTU, 1, 3, 126, data, 4, out), ""},
        {"read refuses short data", ModbusBuildReadResponse(RTU, 1, 3, 3, data, 4, out), ""},
    };
    for (const Case &c : cases) EXPECT_EQ(Hex(c.frame).size(), c.length) << c.what;
    // Built again because later rows may have reused out. Nine coils take 2 of the 4 data bytes
    // offered.
    ASSERT_EQ(7, ModbusBuildReadResponse(RTU, 1, 1, 9, data, 4, out));
    EXPECT_EQ(ToHex(Hex("01 01 02 12 34 +crc")), ToHex(Bytes(out, out + 7)));

    uint16_t value = 0xFF00;
    ASSERT_EQ(8, ModbusBuildWriteRequest(RTU, 1, 5, 0, 1, &value, 2, out, sizeof out));
    EXPECT_EQ(ToHex(Hex("01 05 00 00 FF 00 +crc")), ToHex(Bytes(out, out + 8)));
    // The frame needs 8 bytes, so room for 7 is refused.
    EXPECT_EQ(0, ModbusBuildWriteRequest(RTU, 1, 5, 0, 1, &value, 2, out, 7));
    // A single register is 2 bytes of data; 4 does not match.
    EXPECT_EQ(0, ModbusBuildWriteRequest(RTU, 1, 6, 0, 1, &value, 4, out, sizeof out));
    uint16_t registers[] = {0x0102, 0x0304};
    // Header 6, then unit, function, address 2, quantity 2, byte count 1 and data 4: 17 bytes,
    // with 0B = 11 as the length field.
    ASSERT_EQ(17, ModbusBuildWriteRequest(TCP, 1, 16, 3, 2, registers, 4, out, sizeof out));
    EXPECT_EQ(ToHex(Hex("00 00 00 00 00 0B 01 10 00 03 00 02 04 01 02 03 04")),
              ToHex(Bytes(out, out + 17)));
    EXPECT_EQ(0, ModbusBuildWriteRequest(TCP, 1, 16, 3, 2, registers, 3, out, sizeof out));
    // The answer carries address and quantity without the values, so it ends after 12 bytes.
    ASSERT_EQ(12, ModbusBuildWriteResponse(TCP, 1, 16, 3, 2, registers, 4, out, sizeof out));
    EXPECT_EQ(ToHex(Hex("00 00 00 00 00 06 01 10 00 03 00 02")), ToHex(Bytes(out, out + 12)));
    const uint8_t coils[] = {0x05};
    ASSERT_EQ(10, ModbusBuildWriteRequest(RTU, 1, 15, 0, 3, coils, 1, out, sizeof out));
    EXPECT_EQ(ToHex(Hex("01 0F 00 00 00 03 01 05 +crc")), ToHex(Bytes(out, out + 10)));
    // Nine coils need two bytes and one is given.
    EXPECT_EQ(0, ModbusBuildWriteRequest(RTU, 1, 15, 0, 9, coils, 1, out, sizeof out));
}
