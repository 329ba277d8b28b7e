/*
 * modbus_frames.cpp - the frame builders of the slave stack. A frame is
 * the unit identifier and the PDU, framed for its mode:
 *
 *   RTU   unit | PDU | CRC-16 (low byte first)
 *   TCP   offset 0 size 2 transaction identifier (0 here; the stack copies
 *                         the request's)
 *         offset 2 size 2 protocol identifier, 0
 *         offset 4 size 2 length of what follows (unit and PDU)
 *         offset 6        unit | PDU
 *
 * All fields big-endian (Modbus Application Protocol V1.1b3).
 */
#include <string.h>

#include "dvk_modbus.h"
#include "modbus_private.h"

static const uint16_t kMaxReadQuantity = 125;  // registers per read (V1.1b3, 6.3)
static const uint16_t kMinWriteOutput = 8;

static uint8_t *Pdu(int32_t mode, uint8_t *out) { return mode == TCP ? out + 6 : out; }

// Frames the unit and PDU of the given length that Pdu(mode, out) holds.
static uint16_t Frame(int32_t mode, uint8_t *out, uint16_t length) {
    if (mode == TCP) {
        memset(out, 0, 4);
        PutBE16(out + 4, length);
        return static_cast<uint16_t>(length + 6);
    }
    uint16_t crc = kest_modbus_crc16(out, length);
    out[length] = static_cast<uint8_t>(crc & 0xFF);
    out[length + 1] = static_cast<uint8_t>(crc >> 8);
    return static_cast<uint16_t>(length + 2);
}

static uint16_t Overhead(int32_t mode) { return mode == TCP ? 6 : 2; }

uint16_t ModbusBuildExceptionResponse(int32_t mode, uint8_t unit, uint8_t function,
                                      uint8_t exception, uint8_t *out) {
    uint8_t *pdu = Pdu(mode, out);
    pdu[0] = unit;
    pdu[1] = static_cast<uint8_t>(function | 0x80);
    pdu[2] = exception;
    return Frame(mode, out, 3);
}

uint16_t ModbusBuildReadResponse(int32_t mode, uint8_t unit, uint8_t function, uint16_t quantity,
                                 const uint8_t *data, uint16_t dataLength, uint8_t *out) {
    if (quantity > kMaxReadQuantity || data == nullptr) return 0;
    bool bits = function == 1 || function == 2;
    uint16_t count =
        bits ? static_cast<uint16_t>((quantity + 7) / 8) : static_cast<uint16_t>(2 * quantity);
    if (dataLength < count) return 0;
    uint8_t *pdu = Pdu(mode, out);
    pdu[0] = unit;
    pdu[1] = function;
    pdu[2] = static_cast<uint8_t>(count);
    memcpy(pdu + 3, data, count);
    return Frame(mode, out, static_cast<uint16_t>(3 + count));
}

// Checks the values against the function code: fc 5 and 6 one 2-byte
// value, fc 15 the packed coils, fc 16 two bytes per register.
static bool ValuesFit(uint8_t function, uint16_t quantity, const void *values,
                      uint16_t valuesLength) {
    if (values == nullptr) return false;
    switch (function) {
        case 5:
        case 6:
            return valuesLength == 2;
        case 15:
            return valuesLength >= (quantity + 7) / 8;
        case 16:
            return valuesLength >= 2 * quantity;
        default:
            return false;
    }
}

static uint16_t BuildWrite(bool request, int32_t mode, uint8_t unit, uint8_t function,
                           uint16_t address, uint16_t quantity, const void *values,
                           uint16_t valuesLength, uint8_t *out, uint16_t outSize) {
    if (out == nullptr || outSize < kMinWriteOutput ||
        !ValuesFit(function, quantity, values, valuesLength))
        return 0;
    uint8_t *pdu = Pdu(mode, out);
    pdu[0] = unit;
    pdu[1] = function;
    PutBE16(pdu + 2, address);
    if (function == 5 || function == 6) {
        uint16_t value;
        memcpy(&value, values, sizeof value);
        PutBE16(pdu + 4, value);
        return Frame(mode, out, 6);
    }
    PutBE16(pdu + 4, quantity);
    if (!request) return Frame(mode, out, 6);
    uint16_t count = function == 15 ? static_cast<uint16_t>((quantity + 7) / 8)
                                    : static_cast<uint16_t>(2 * quantity);
    if (7 + count + Overhead(mode) > outSize || count > 255) return 0;
    pdu[6] = static_cast<uint8_t>(count);
    if (function == 15) {
        memcpy(pdu + 7, values, count);
    } else {
        for (uint16_t i = 0; i < quantity; ++i) {
            uint16_t value;
            memcpy(&value, static_cast<const uint8_t *>(values) + 2 * i, sizeof value);
            PutBE16(pdu + 7 + 2 * i, value);
        }
    }
    return Frame(mode, out, static_cast<uint16_t>(7 + count));
}

uint16_t ModbusBuildWriteRequest(int32_t mode, uint8_t unit, uint8_t function, uint16_t address,
                                 uint16_t quantity, const void *values, uint16_t valuesLength,
                                 uint8_t *out, uint16_t outSize) {
    return BuildWrite(true, mode, unit, function, address, quantity, values, valuesLength, out,
                      outSize);
}

uint16_t ModbusBuildWriteResponse(int32_t mode, uint8_t unit, uint8_t function, uint16_t address,
                                  uint16_t quantity, const void *values, uint16_t valuesLength,
                                  uint8_t *out, uint16_t outSize) {
    return BuildWrite(false, mode, unit, function, address, quantity, values, valuesLength, out,
                      outSize);
}
