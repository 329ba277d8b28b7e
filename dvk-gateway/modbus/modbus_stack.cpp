/*
 * modbus_stack.cpp - CModbusStack, the slave stack's receive-and-answer
 * step. Receive paths:
 *
 *   RTU  bytes gather in the buffer until its tail from some offset is a
 *        frame with a good CRC; bytes before it are noise and dropped;
 *        128 bytes without a frame drop the older half. A request for
 *        another unit (or broadcast unit 0) is neither answered nor done.
 *   TCP  bytes gather until 6 + MBAP length are there; each complete
 *        request is answered in order; protocol identifier other than 0 is
 *        dropped; a length field outside 2..254 closes the client.
 *
 * Both framings check each function code's minimum length before decoding.
 */
#include <string.h>

#include "dvk_modbus.h"
#include "modbus_private.h"

// Turns received bytes into requests and requests into answers. Loop picks the framing by mode;
// LoopRTU and LoopTCP gather bytes in buffer, where fill counts the valid ones, and hand Answer a
// request stripped of CRC or MBAP header. Answer checks the sizes, calls the read or write
// callback and has the ModbusBuild functions frame the reply for the same mode. Init has to come
// before the other callbacks are set, because it replaces the whole object.
static const uint16_t kMaxReadQuantity = 125;      // V1.1b3, 6.1-6.4 (as served here)
static const uint16_t kMaxCoilsWritten = 1968;     // V1.1b3, 6.11
static const uint16_t kMaxRegistersWritten = 123;  // V1.1b3, 6.12
static const uint16_t kRTUNoiseLimit = 128;
static const uint16_t kMinMBAPLength = 2;    // unit and function code
static const uint16_t kMaxMBAPLength = 254;  // unit and a 253-byte PDU

// Gives 1 for an accepted mode and 2 for a refused one, which leaves the stack as it was.
int CModbusStack::Init(int32_t newMode, ModbusSendCallback sendCallback,
                       ModbusRecvCallback receiveCallback, ModbusTimeCallback clockCallback) {
    if (newMode != RTU && newMode != TCP) return 2;
    *this = CModbusStack();
    mode = newMode;
    send = sendCallback;
    receive = receiveCallback;
    clock = clockCallback;
    return 1;
}

// Gives 0 without touching the buffer until both transport callbacks are set.
int CModbusStack::Loop() {
    if (send == nullptr || receive == nullptr) return 0;
    return mode == TCP ? LoopTCP() : LoopRTU();
}

// The CRC travels low byte first, unlike the big-endian fields. It is taken from the last two
// bytes, so a frame matches only if nothing follows it.
static bool IsRTUFrame(const uint8_t *data, uint16_t length) {
    if (length < 2) return false;
    uint16_t crc = kest_modbus_crc16(data, length - 2);
    return data[length - 2] == (crc & 0xFF) && data[length - 1] == (crc >> 8);
}

// Gives 1 while no frame is complete, 5 after dropping noise, 0 for a request left unanswered, and
// otherwise what send returns.
int CModbusStack::LoopRTU() {
    if (fill >= kRTUBufferSize) fill = 0;
    int count = receive(buffer + fill, static_cast<uint16_t>(kRTUBufferSize - fill));
    if (count <= 0) return 1;
    fill = static_cast<uint16_t>(fill + count);

    uint16_t start = 0;
    bool found = IsRTUFrame(buffer, fill);
    if (!found && fill > 7) {
        // Tries later starts while at least 8 bytes remain, the size of a read request with its
        // CRC: with fill 10 the offsets are 1 and 2.
        for (uint16_t i = 1; i + 8 <= fill; ++i) {
            if (IsRTUFrame(buffer + i, static_cast<uint16_t>(fill - i))) {
                start = i;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        if (fill < kRTUNoiseLimit) return 1;
        // An odd fill keeps the larger part: of 129 bytes 64 go and 65 stay.
        uint16_t half = fill / 2;
        memmove(buffer, buffer + half, fill - half);
        fill = static_cast<uint16_t>(fill - half);
        return 5;
    }
    if (start > 0) {
        memmove(buffer, buffer + start, fill - start);
        fill = static_cast<uint16_t>(fill - start);
    }
    uint16_t length = static_cast<uint16_t>(fill - 2);
    // The frame reaches to the last byte received, so nothing is left to keep; buffer itself still
    // holds the request for Answer.
    fill = 0;
    ++requestsTaken;
    if (acceptUnit != nullptr && !acceptUnit(buffer[0])) return 0;
    uint8_t out[kBufferSize];
    uint16_t answer = Answer(buffer, length, out);
    if (answer == 0) return 0;
    return send(out, answer);
}

// Gives the result of the last complete request handled, or 1 if there was none.
int CModbusStack::LoopTCP() {
    if (fill < kBufferSize) {
        int count = receive(buffer + fill, static_cast<uint16_t>(kBufferSize - fill));
        if (count > 0) fill = static_cast<uint16_t>(fill + count);
    }
    int result = 1;
    // Six bytes reach to the end of the length field, which tells where the request ends.
    while (fill >= 6) {
        uint16_t length = GetBE16(buffer + 4);
        // Without a usable length the start of the next request is unknown, so the buffered bytes
        // go too.
        if (length < kMinMBAPLength || length > kMaxMBAPLength) {
            fill = 0;
            if (closeClient != nullptr) closeClient();
            return 0;
        }
        uint16_t total = static_cast<uint16_t>(6 + length);
        if (fill < total) break;
        // Counted before the protocol check, so a dropped request still looks like activity to
        // GiveWayWhenIdle.
        ++requestsTaken;
        uint8_t out[kBufferSize];
        uint16_t answer = GetBE16(buffer + 2) == 0 ? Answer(buffer + 6, length, out) : 0;
        if (answer == 0) {
            result = 0;
        } else {
            memcpy(out, buffer, 2);  // the request's transaction identifier
            result = send(out, answer);
        }
        // Moves the following request to the front; several may have arrived in one read.
        memmove(buffer, buffer + total, fill - total);
        fill = static_cast<uint16_t>(fill - total);
    }
    return result;
}

// Gives the number of bytes put in out, or 0 to stay silent. A callback that fails without setting
// an exception code also leads to silence.
uint16_t CModbusStack::Answer(const uint8_t *request, uint16_t length, uint8_t *out) {
    if (length < 2) return 0;
    uint8_t unit = request[0];
    uint8_t function = request[1];
    bool multiple = function == 15 || function == 16;
    bool known = (function >= 1 && function <= 6) || multiple;
    // unit, fc, address, quantity or value; fc 15 and 16 add a byte count.
    if (!known || length < (multiple ? 7 : 6)) return 0;
    uint16_t address = GetBE16(request + 2);
    uint16_t field = GetBE16(request + 4);
    uint8_t exception = 0;

    if (function <= 4) {
        if (field < 1 || field > kMaxReadQuantity)
            return ModbusBuildExceptionResponse(mode, unit, function, kExceptionIllegalDataValue,
                                                out);
        // The largest read, 125 registers, needs 250 bytes.
        uint8_t data[255];
        if (read == nullptr || !read(unit, function, address, field, data, sizeof data, &exception))
            return exception != 0
                       ? ModbusBuildExceptionResponse(mode, unit, function, exception, out)
                       : 0;
        uint16_t answer = ModbusBuildReadResponse(mode, unit, function, field, data,
                                                  static_cast<uint16_t>(2 * field), out);
        return answer != 0 ? answer
                           : ModbusBuildExceptionResponse(mode, unit, function,
                                                          kExceptionServerDeviceFailure, out);
    }
    if (function == 5 || function == 6) {
        if (write == nullptr || !write(unit, function, address, 1, &field, 2, &exception))
            return exception != 0
                       ? ModbusBuildExceptionResponse(mode, unit, function, exception, out)
                       : 0;
        // The answer to a single write repeats the request, so the request builder makes it.
        return ModbusBuildWriteRequest(mode, unit, function, address, 1, &field, 2, out,
                                       kBufferSize);
    }

    uint16_t count = request[6];
    // Coils are packed eight to a byte, rounded up: 9 coils need (9 + 7) / 8 = 2 bytes.
    bool fits = function == 15 ? field >= 1 && field <= kMaxCoilsWritten && count == (field + 7) / 8
                               : field >= 1 && field <= kMaxRegistersWritten && count == 2 * field;
    // The byte count is the sender's claim, so the data must really be there: two registers need 7
    // + 4 = 11 bytes.
    if (!fits || length < 7 + count)
        return ModbusBuildExceptionResponse(mode, unit, function, kExceptionIllegalDataValue, out);
    bool written;
    if (function == 15) {
        written = write != nullptr &&
                  write(unit, function, address, field, request + 7, field, &exception);
    } else {
        uint16_t values[kMaxRegistersWritten];
        // The callback gets register values in host order, not as wire bytes.
        for (uint16_t i = 0; i < field; ++i) values[i] = GetBE16(request + 7 + 2 * i);
        written = write != nullptr && write(unit, function, address, field, values,
                                            static_cast<uint16_t>(2 * field), &exception);
    }
    if (!written)
        return exception != 0 ? ModbusBuildExceptionResponse(mode, unit, function, exception, out)
                              : 0;
    return ModbusBuildWriteResponse(mode, unit, function, address, field, request + 7, count, out,
                                    kBufferSize);
}
