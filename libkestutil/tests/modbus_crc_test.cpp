// Tests of modbus_crc.cpp: the catalogue check value of CRC-16/MODBUS,
// request frames as they appear on an RTU line, and the zero remainder of
// any message followed by its own CRC (low byte first).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestutil_private.h"

namespace {

std::vector<uint8_t> bytes(const std::string &text) { return {text.begin(), text.end()}; }

TEST(ModbusCrc, KnownValues) {
    const struct {
        const char *what;
        std::vector<uint8_t> message;
        uint16_t crc;
    } rows[] = {
        {"nothing: the initial value, no final xor", {}, 0xFFFF},
        {"check value over the digits 1 to 9", bytes("123456789"), 0x4B37},
        // Read one holding register at 0 from slave 1: 84 0A on the line.
        {"fc 3, one register", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x0A84},
        // Read ten from 0: C5 CD on the line.
        {"fc 3, ten registers", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xCDC5},
        // Write 3 to register 1: 98 0B on the line.
        {"fc 6", {0x01, 0x06, 0x00, 0x01, 0x00, 0x03}, 0x0B98},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(kest_modbus_crc16(row.message.data(), row.message.size()), row.crc);
    }
}

TEST(ModbusCrc, MessageWithItsCrcLeavesZero) {
    uint32_t seed = 12345;
    for (size_t length = 1; length <= 300; length += 7) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> frame;
        for (size_t i = 0; i < length; i++) {
            seed = seed * 1103515245u + 12345u;
            frame.push_back(static_cast<uint8_t>(seed >> 16));
        }
        uint16_t crc = kest_modbus_crc16(frame.data(), frame.size());
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        EXPECT_EQ(kest_modbus_crc16(frame.data(), frame.size()), 0);
        // One flipped bit anywhere is seen.
        frame[length / 2] ^= 0x10;
        EXPECT_NE(kest_modbus_crc16(frame.data(), frame.size()), 0);
    }
}

}  // namespace
