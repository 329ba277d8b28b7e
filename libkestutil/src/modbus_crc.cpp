/*
 * modbus_crc.cpp - CRC-16/MODBUS for libkestutil (see kestutil.h), the one
 * checksum of the parameter server's controller link, the BIC 938 guarded
 * tables and the gateway's Modbus RTU framing. Table-driven with the usual
 * pair of 256-byte tables (high and low byte of the CRC of each byte value),
 * built at compile time. Pure function; any thread.
 */
#include "kestutil_private.h"

namespace {

constexpr uint16_t kPolynomial = 0xA001;  // 0x8005 reflected
constexpr uint16_t kInitial = 0xFFFF;

struct CrcTables {
    uint8_t hi[256];
    uint8_t lo[256];
    constexpr CrcTables() : hi(), lo() {
        for (int i = 0; i < 256; i++) {
            uint16_t crc = static_cast<uint16_t>(i);
            for (int bit = 0; bit < 8; bit++)
                crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ kPolynomial)
                                : static_cast<uint16_t>(crc >> 1);
            hi[i] = static_cast<uint8_t>(crc >> 8);
            lo[i] = static_cast<uint8_t>(crc & 0xFF);
        }
    }
};

constexpr CrcTables tables;

}  // namespace

extern "C" uint16_t kest_modbus_crc16(const uint8_t *data, size_t length) {
    uint8_t lo = kInitial & 0xFF, hi = kInitial >> 8;
    for (size_t i = 0; i < length; i++) {
        uint8_t index = static_cast<uint8_t>(lo ^ data[i]);
        lo = static_cast<uint8_t>(hi ^ tables.lo[index]);
        hi = tables.hi[index];
    }
    return static_cast<uint16_t>((hi << 8) | lo);
}
