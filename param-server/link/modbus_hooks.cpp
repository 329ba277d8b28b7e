/*
 * modbus_hooks.cpp - side table of frame hooks and the hooked RTU
 * transactions (see modbus_hooks.h for what the hooks can and cannot see).
 *
 * The hooks live in a process-wide map from context to hook pair, guarded by
 * one mutex that is never held while a hook runs. A transaction builds the
 * request PDU, puts the slave address in front and the CRC behind it for the
 * sent hook, lets modbus_send_raw_request() frame and write the same bytes,
 * reads the answer frame itself (receive_answer) and checks it the way
 * libmodbus checks its own confirmations.
 *
 * RTU frame layout (Modbus over serial line, section 2.5.1):
 *   offset  size  meaning
 *   0       1     slave address
 *   1       1     function code (bit 0x80 set: exception answer)
 *   2       n     data
 *   2+n     2     CRC-16, low byte first
 */
#include "modbus_hooks.h"

#include <errno.h>
#include <kestutil.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct frame_hooks {
    modbus_frame_callback_t sent = nullptr;
    modbus_frame_callback_t received = nullptr;
};

std::mutex g_hooks_lock;
std::unordered_map<modbus_t *, frame_hooks> g_hooks;

enum : uint8_t {
    FC_READ_HOLDING_REGISTERS = 0x03,
    FC_WRITE_SINGLE_REGISTER = 0x06,
    FC_WRITE_MULTIPLE_REGISTERS = 0x10,
    FC_EXCEPTION_BIT = 0x80,
};

/* Limits of the Modbus application protocol, sections 6.3 and 6.12. */
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteRegisters = 123;
constexpr int kCrcLength = 2;

frame_hooks hooks_of(modbus_t *ctx) {
    std::lock_guard<std::mutex> guard(g_hooks_lock);
    auto it = g_hooks.find(ctx);
    return it == g_hooks.end() ? frame_hooks() : it->second;
}

int set_hook(modbus_t *ctx, modbus_frame_callback_t callback, bool sent) {
    if (ctx == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> guard(g_hooks_lock);
    try {
        frame_hooks &hooks = g_hooks[ctx];
        (sent ? hooks.sent : hooks.received) = callback;
        if (hooks.sent == nullptr && hooks.received == nullptr) g_hooks.erase(ctx);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

void put_u16(uint8_t *out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t get_u16(const uint8_t *in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }

/* Length of a confirmation frame judged from its own header, for answers the
 * library hands back unchecked (another slave's answer). */
int confirmation_length(const uint8_t *rsp) {
    uint8_t function = rsp[1];
    if (function & FC_EXCEPTION_BIT) return 3 + kCrcLength;
    if (function == FC_WRITE_SINGLE_REGISTER || function == FC_WRITE_MULTIPLE_REGISTERS)
        return 6 + kCrcLength;
    return 3 + rsp[2] + kCrcLength;
}

int64_t monotonic_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t timeout_us(uint32_t sec, uint32_t usec) {
    return static_cast<int64_t>(sec) * 1000000 + usec;
}

/* Waits until fd has input or the deadline passes: 1, 0 on time-out, -1. */
int wait_input(int fd, int64_t deadline_us) {
    for (;;) {
        int64_t left = deadline_us - monotonic_us();
        if (left < 0) left = 0;
        struct pollfd p = {fd, POLLIN, 0};
        struct timespec ts = {static_cast<time_t>(left / 1000000),
                              static_cast<long>(left % 1000000) * 1000};
        int n = ppoll(&p, 1, &ts, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        return n > 0 ? 1 : 0;
    }
}

/* Shortest silence that ends a frame: 3.5 character times, but 1750 us
 * above 19200 baud (Modbus over serial line, 2.5.1.1); between the
 * characters of one frame there are never more than 1.5. */
constexpr int64_t kMinFrameGapUs = 1750;

/* The line a context was made for, from kest_modbus_new_rtu: the times of
 * its frames follow from it. */
struct line_timing {
    int baud = 9600;
    int bits_per_char = 11; /* start, data, parity and stop bits */
};

std::mutex g_lines_lock;
std::unordered_map<modbus_t *, line_timing> g_lines;

/* The context's line; a context made elsewhere is timed as the slowest line
 * the link is used on (9600 baud, 11 bits), which gives the longest waits. */
line_timing line_of(modbus_t *ctx) {
    std::lock_guard<std::mutex> guard(g_lines_lock);
    auto it = g_lines.find(ctx);
    return it == g_lines.end() ? line_timing() : it->second;
}

/* A frame read off the line, judged: a whole answer at offset, or not. */
struct found_frame {
    int offset = -1;
    int length = 0;
};

bool good_crc(const uint8_t *frame, int length) {
    uint16_t crc = kest_modbus_crc16(frame, static_cast<size_t>(length - kCrcLength));
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

/* A whole frame with a good CRC at offset s of the n octets read so far. */
bool whole_frame_at(const uint8_t *buf, int n, int s, found_frame *found) {
    if (s < 0 || s + 3 > n) return false;
    int length = confirmation_length(buf + s);
    if (length > MODBUS_RTU_MAX_ADU_LENGTH || s + length > n || !good_crc(buf + s, length))
        return false;
    found->offset = s;
    found->length = length;
    return true;
}

/* The whole frame with a good CRC in the octets read so far: one that
 * starts with them (of any slave), or this slave's answer from the first
 * octet of its address on, behind octets that are none (a stray octet right
 * ahead of the answer). A broken frame that starts with the slave address
 * is never passed over for what follows it. */
found_frame find_frame(const uint8_t *buf, int n, int slave) {
    found_frame found;
    if (whole_frame_at(buf, n, 0, &found)) return found;
    const uint8_t *address = std::find(buf, buf + n, static_cast<uint8_t>(slave));
    if (address != buf) whole_frame_at(buf, n, static_cast<int>(address - buf), &found);
    return found;
}

/* Reads one answer frame into rsp. Its first octet comes within the
 * response time-out; the frame ends at its length (as its header says) or at
 * a silence of 3.5 character times, and within the wire time of the longest
 * frame plus one byte time-out from its first octet. Octets that end in
 * silence without holding the slave address are line noise, not a frame:
 * they are dropped and the answer is still awaited. Returns the frame
 * length, 0 for a frame of another slave, or -1 with errno (ETIMEDOUT when
 * nothing but noise came, EMBBADCRC for octets that hold no whole answer as
 * find_frame takes one). */
int receive_answer(modbus_t *ctx, uint8_t *rsp) {
    int fd = modbus_get_socket(ctx);
    uint32_t sec = 0, usec = 0;
    if (fd < 0 || modbus_get_response_timeout(ctx, &sec, &usec) < 0) return -1;
    const int64_t answer_deadline = monotonic_us() + timeout_us(sec, usec);
    if (modbus_get_byte_timeout(ctx, &sec, &usec) < 0) return -1;
    const line_timing line = line_of(ctx);
    const int64_t frame_limit_us =
        kest_modbus_rtu_frame_us(line.baud, line.bits_per_char) + timeout_us(sec, usec);
    const int64_t silence_us = kest_modbus_rtu_silence_us(line.baud, line.bits_per_char);
    const int slave = modbus_get_slave(ctx);
    /* Room for a whole answer behind as many octets that are not. */
    uint8_t buf[2 * MODBUS_RTU_MAX_ADU_LENGTH];
    int n = 0;
    int64_t frame_deadline = 0, last_octet = 0;
    for (;;) {
        if (n == 0 && monotonic_us() >= answer_deadline) {
            errno = ETIMEDOUT;
            return -1;
        }
        int64_t deadline =
            n == 0 ? answer_deadline : std::min(frame_deadline, last_octet + silence_us);
        int ready = n < static_cast<int>(sizeof buf) ? wait_input(fd, deadline) : 0;
        if (ready < 0) return -1;
        if (ready == 0) {
            if (n == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            /* The octets ended (silence, the frame's time or no room) and
             * hold no whole answer. */
            if (std::find(buf, buf + n, static_cast<uint8_t>(slave)) == buf + n) {
                n = 0; /* noise */
                continue;
            }
            errno = EMBBADCRC;
            return -1;
        }
        ssize_t got = read(fd, buf + n, sizeof buf - static_cast<size_t>(n));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = ECONNRESET;
            return -1;
        }
        last_octet = monotonic_us();
        if (n == 0) frame_deadline = last_octet + frame_limit_us;
        n += static_cast<int>(got);
        found_frame frame = find_frame(buf, n, slave);
        if (frame.offset >= 0) {
            memcpy(rsp, buf + frame.offset, static_cast<size_t>(frame.length));
            return rsp[0] == slave ? frame.length : 0;
        }
    }
}

/* Sends slave + pdu, receives the answer into rsp (MODBUS_RTU_MAX_ADU_LENGTH
 * bytes); returns the answer length including its CRC, or -1 with errno. */
int transact(modbus_t *ctx, const uint8_t *pdu, int pdu_length, uint8_t *rsp) {
    int slave = modbus_get_slave(ctx);
    if (slave < 0 || slave > 247) {
        errno = EINVAL;
        return -1;
    }
    uint8_t frame[1 + MODBUS_MAX_PDU_LENGTH + kCrcLength];
    frame[0] = static_cast<uint8_t>(slave);
    memcpy(frame + 1, pdu, static_cast<size_t>(pdu_length));
    uint16_t crc = kest_modbus_crc16(frame, static_cast<size_t>(1 + pdu_length));
    frame[1 + pdu_length] = static_cast<uint8_t>(crc & 0xFF);
    frame[2 + pdu_length] = static_cast<uint8_t>(crc >> 8);

    /* What came while the line was idle (a stray octet) answers nothing
     * that is about to be asked. */
    int fd = modbus_get_socket(ctx);
    if (fd >= 0) tcflush(fd, TCIFLUSH);
    frame_hooks hooks = hooks_of(ctx);
    if (hooks.sent != nullptr) hooks.sent(ctx, frame, 1 + pdu_length + kCrcLength);
    if (modbus_send_raw_request(ctx, frame, 1 + pdu_length) < 0) return -1;

    int length = receive_answer(ctx, rsp);
    if (length < 0) return -1;
    bool other_slave = length == 0;
    if (other_slave) length = std::min(confirmation_length(rsp), MODBUS_RTU_MAX_ADU_LENGTH);
    hooks = hooks_of(ctx);
    if (hooks.received != nullptr) hooks.received(ctx, rsp, length);
    if (other_slave) {
        modbus_flush(ctx);
        errno = EMBBADSLAVE;
        return -1;
    }
    return length;
}

/* Common answer checks, as libmodbus makes them: an exception answer to the
 * request's function maps its code to MODBUS_ENOBASE + code; any other
 * exception answer, and code 0, which names no exception, is EMBBADEXC. A
 * foreign function code or a wrong length is EMBBADDATA, after which whatever
 * is left on the line is discarded so the next transaction starts clean. */
int check_answer(modbus_t *ctx, const uint8_t *rsp, int length, uint8_t function,
                 int expected_length) {
    if (rsp[1] & FC_EXCEPTION_BIT) {
        int code = rsp[2];
        bool ours = rsp[1] == (function | FC_EXCEPTION_BIT) && length == 3 + kCrcLength;
        errno =
            (ours && code > 0 && code < MODBUS_EXCEPTION_MAX) ? MODBUS_ENOBASE + code : EMBBADEXC;
        return -1;
    }
    if (rsp[1] != function || length != expected_length) {
        modbus_flush(ctx);
        errno = EMBBADDATA;
        return -1;
    }
    return 0;
}

bool valid_span(int address, int count, int max_count) {
    return address >= 0 && address <= 0xFFFF && count <= max_count && count >= 1 &&
           address + count - 1 <= 0xFFFF;
}

int span_error(int count, int max_count) {
    errno = count > max_count ? EMBMDATA : EINVAL;
    return -1;
}

}  // namespace

extern "C" {

int modbus_set_sent_frame_callback(modbus_t *ctx, modbus_frame_callback_t callback) {
    return set_hook(ctx, callback, true);
}

int modbus_set_received_frame_callback(modbus_t *ctx, modbus_frame_callback_t callback) {
    return set_hook(ctx, callback, false);
}

modbus_t *kest_modbus_new_rtu(const char *device, int baud, char parity, int data_bits,
                              int stop_bits) {
    modbus_t *ctx = modbus_new_rtu(device, baud, parity, data_bits, stop_bits);
    if (ctx != nullptr) {
        {
            std::lock_guard<std::mutex> guard(g_hooks_lock);
            g_hooks.erase(ctx);
        }
        line_timing line;
        line.baud = baud;
        line.bits_per_char = 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits;
        std::lock_guard<std::mutex> guard(g_lines_lock);
        try {
            g_lines[ctx] = line;
        } catch (const std::bad_alloc &) {
            g_lines.erase(ctx); /* timed as the slowest line */
        }
    }
    return ctx;
}

void kest_modbus_free(modbus_t *ctx) {
    if (ctx == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(g_hooks_lock);
        g_hooks.erase(ctx);
    }
    {
        std::lock_guard<std::mutex> guard(g_lines_lock);
        g_lines.erase(ctx);
    }
    modbus_free(ctx);
}

int64_t kest_modbus_rtu_silence_us(int baud, int bits_per_char) {
    if (baud <= 0 || bits_per_char <= 0) return kMinFrameGapUs;
    int64_t us = (35LL * bits_per_char * 1000000LL + 10LL * baud - 1) / (10LL * baud);
    return std::max<int64_t>(us, kMinFrameGapUs);
}

int64_t kest_modbus_rtu_frame_us(int baud, int bits_per_char) {
    if (baud <= 0) baud = 9600;
    if (bits_per_char <= 0) bits_per_char = 11;
    int64_t bits = static_cast<int64_t>(MODBUS_RTU_MAX_ADU_LENGTH) * bits_per_char;
    return (bits * 1000000 + baud - 1) / baud;
}

int kest_modbus_read_registers(modbus_t *ctx, int address, int count, uint16_t *dest) {
    if (ctx == nullptr || dest == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!valid_span(address, count, kMaxReadRegisters)) return span_error(count, kMaxReadRegisters);
    uint8_t pdu[5] = {FC_READ_HOLDING_REGISTERS};
    put_u16(pdu + 1, static_cast<uint16_t>(address));
    put_u16(pdu + 3, static_cast<uint16_t>(count));
    uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
    int length = transact(ctx, pdu, sizeof pdu, rsp);
    if (length < 0) return -1;
    if (check_answer(ctx, rsp, length, FC_READ_HOLDING_REGISTERS, 3 + 2 * count + kCrcLength) < 0)
        return -1;
    if (rsp[2] != 2 * count) {
        errno = EMBBADDATA;
        return -1;
    }
    for (int i = 0; i < count; i++) dest[i] = get_u16(rsp + 3 + 2 * i);
    return count;
}

int kest_modbus_write_register(modbus_t *ctx, int address, uint16_t value) {
    if (ctx == nullptr || !valid_span(address, 1, 1)) {
        errno = EINVAL;
        return -1;
    }
    uint8_t pdu[5] = {FC_WRITE_SINGLE_REGISTER};
    put_u16(pdu + 1, static_cast<uint16_t>(address));
    put_u16(pdu + 3, value);
    uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
    int length = transact(ctx, pdu, sizeof pdu, rsp);
    if (length < 0) return -1;
    if (check_answer(ctx, rsp, length, FC_WRITE_SINGLE_REGISTER, 6 + kCrcLength) < 0) return -1;
    if (memcmp(rsp + 2, pdu + 1, 4) != 0) {
        errno = EMBBADDATA;
        return -1;
    }
    return 1;
}

int kest_modbus_write_registers(modbus_t *ctx, int address, int count, const uint16_t *data) {
    if (ctx == nullptr || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!valid_span(address, count, kMaxWriteRegisters))
        return span_error(count, kMaxWriteRegisters);
    uint8_t pdu[6 + 2 * kMaxWriteRegisters] = {FC_WRITE_MULTIPLE_REGISTERS};
    put_u16(pdu + 1, static_cast<uint16_t>(address));
    put_u16(pdu + 3, static_cast<uint16_t>(count));
    pdu[5] = static_cast<uint8_t>(2 * count);
    for (int i = 0; i < count; i++) put_u16(pdu + 6 + 2 * i, data[i]);
    uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
    int length = transact(ctx, pdu, 6 + 2 * count, rsp);
    if (length < 0) return -1;
    if (check_answer(ctx, rsp, length, FC_WRITE_MULTIPLE_REGISTERS, 6 + kCrcLength) < 0) return -1;
    if (memcmp(rsp + 2, pdu + 1, 4) != 0) {
        errno = EMBBADDATA;
        return -1;
    }
    return count;
}

}  // extern "C"
