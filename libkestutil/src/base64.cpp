/*
 * base64.cpp - resumable Base64 encoder and decoder of libkestutil (RFC 4648
 * alphabet, "=" padding) and the one-call wrappers b64_encode / b64_decode.
 *
 * The encoder never writes line breaks; the parameter server puts its output
 * in a one-line JSON member. The block functions keep an incomplete 3-byte
 * (encoder) or 4-character (decoder) group in the caller's state, so input
 * may be fed in pieces of any size.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "kestutil_private.h"

// Converts between bytes and Base64 text with two small state machines, one for each direction.
// The init functions set up a state, the block functions consume input and leave the unfinished
// bits and the position within the group in that state, and base64_encode_blockend flushes what
// the encoder still holds. b64_encode and b64_decode run this sequence over a whole input and
// return a zero-terminated heap buffer. The block functions write no terminator and check no
// output size, so the caller must provide enough room.
extern "C" const int CHARS_PER_LINE = 72;

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
// Groups per line if lines were broken; the counter wraps here, nothing else.
const int kGroupsPerLine = CHARS_PER_LINE / 4;

}  // namespace

extern "C" void base64_init_encodestate(base64_encodestate *state) {
    state->step = step_A;
    state->result = 0;
    state->stepcount = 0;
}

// Values above 63 give the pad character, which also keeps the table index in range.
extern "C" char base64_encode_value(unsigned int value) {
    return value > 63 ? kPad : kAlphabet[value];
}

// Returns the number of characters written. The pending bits are already shifted to their place in
// the next character. For "Man", 0x4D gives 19 (T) and leaves 16, 0x61 gives 22 (W) and leaves 4,
// and 0x6E gives 5 (F) and 46 (u).
extern "C" int base64_encode_block(const char *plaintext_in, int length_in, char *code_out,
                                   base64_encodestate *state) {
    // Unsigned bytes keep values from 0x80 up from turning negative before the shifts.
    const unsigned char *in = reinterpret_cast<const unsigned char *>(plaintext_in);
    const unsigned char *const end = in + (length_in > 0 ? length_in : 0);
    char *out = code_out;
    unsigned int pending = state->result;
    int step = state->step;
    for (; in < end; ++in) {
        const unsigned int byte = *in;
        switch (step) {
            case step_A:
                *out++ = base64_encode_value(byte >> 2);
                pending = (byte & 0x03) << 4;
                step = step_B;
                break;
            case step_B:
                *out++ = base64_encode_value(pending | (byte >> 4));
                pending = (byte & 0x0f) << 2;
                step = step_C;
                break;
            default:  // step_C
                *out++ = base64_encode_value(pending | (byte >> 6));
                *out++ = base64_encode_value(byte & 0x3f);
                pending = 0;
                step = step_A;
                if (++state->stepcount == kGroupsPerLine) state->stepcount = 0;
                break;
        }
    }
    state->step = step;
    state->result = static_cast<uint8_t>(pending);
    return static_cast<int>(out - code_out);
}

// Call once after the last block. One leftover byte becomes two characters and two pads, so "M"
// ends as "TQ=="; two become three characters and one pad. A complete group adds nothing.
extern "C" int base64_encode_blockend(char *code_out, base64_encodestate *state) {
    char *out = code_out;
    switch (state->step) {
        case step_B:
            *out++ = base64_encode_value(state->result);
            *out++ = kPad;
            *out++ = kPad;
            break;
        case step_C:
            *out++ = base64_encode_value(state->result);
            *out++ = kPad;
            break;
        default:
            break;
    }
    state->step = step_A;
    state->result = 0;
    return static_cast<int>(out - code_out);
}

extern "C" void base64_init_decodestate(base64_decodestate *state) {
    state->step = step_a;
    state->plainchar = 0;
}

// Returns 0 to 63 for alphabet characters, -2 for padding and -1 for anything else; callers need
// only test the sign.
extern "C" int base64_decode_value(char value) {
    const char c = value;
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == kPad) return -2;
    return -1;
}

extern "C" int base64_decode_block(const char *code_in, int length_in, char *plaintext_out,
                                   base64_decodestate *state) {
    unsigned char *out = reinterpret_cast<unsigned char *>(plaintext_out);
    unsigned int partial = state->plainchar;
    int step = state->step;
    for (int i = 0; i < length_in; ++i) {
        const int value = base64_decode_value(code_in[i]);
        // Skipping leaves step and partial untouched, so a line break inside a group does no harm.
        if (value < 0) continue;  // padding, white space, anything outside the alphabet
        const unsigned int v = static_cast<unsigned int>(value);
        switch (step) {
            case step_a:
                // Six bits cannot fill a byte, so the first character writes nothing. In "TQ==", T
                // (19) leaves 76, then Q (16) completes 76 | 1 = 77, which is "M".
                partial = v << 2;
                step = step_b;
                break;
            case step_b:
                *out++ = static_cast<unsigned char>(partial | (v >> 4));
                partial = (v & 0x0f) << 4;
                step = step_c;
                break;
            case step_c:
                *out++ = static_cast<unsigned char>(partial | (v >> 2));
                partial = (v & 0x03) << 6;
                step = step_d;
                break;
            default:  // step_d
                *out++ = static_cast<unsigned char>(partial | v);
                partial = 0;
                step = step_a;
                break;
        }
    }
    state->step = step;
    state->plainchar = static_cast<uint8_t>(partial);
    return static_cast<int>(out - reinterpret_cast<unsigned char *>(plaintext_out));
}

extern "C" char *b64_encode(const unsigned char *data, size_t length) {
    if (data == nullptr && length > 0) return nullptr;
    // Keeps 4 * length + 3 from overflowing in the size computation.
    if (length > (SIZE_MAX - 3) / 4) return nullptr;
    // 4 * ceil(n / 3) + 1: the encoded text and its terminating zero.
    const size_t size = (((4 * length) / 3 + 3) & ~static_cast<size_t>(3)) | 1;
    // Rounding gives a multiple of four, so setting the lowest bit adds exactly one byte: length 4
    // gives 5 + 3 = 8, then 9. Length 0 gives 1, an empty string.
    char *out = static_cast<char *>(calloc(size, 1));
    if (out == nullptr) return nullptr;
    base64_encodestate state;
    base64_init_encodestate(&state);
    char *p = out;
    // The block function counts in int; feed very large inputs in pieces.
    const size_t kPiece = static_cast<size_t>(INT_MAX / 4) * 3;
    // A piece is a multiple of three bytes, so its output is at most INT_MAX characters and the
    // returned count fits an int.
    for (size_t done = 0; done < length;) {
        size_t n = length - done < kPiece ? length - done : kPiece;
        p += base64_encode_block(reinterpret_cast<const char *>(data) + done, static_cast<int>(n),
                                 p, &state);
        done += n;
    }
    p += base64_encode_blockend(p, &state);
    *p = '\0';
    return out;
}

extern "C" unsigned char *b64_decode(const char *text) {
    if (text == nullptr) return nullptr;
    const size_t length = strlen(text);
    // Four characters yield at most three bytes and a shorter tail fewer than its length; skipped
    // characters only leave spare room.
    unsigned char *out = static_cast<unsigned char *>(calloc(length / 4 * 3 + length % 4 + 1, 1));
    if (out == nullptr) return nullptr;
    base64_decodestate state;
    base64_init_decodestate(&state);
    size_t written = 0;
    const size_t kPiece = INT_MAX;
    // Pieces may split a group, since the state carries it over.
    for (size_t done = 0; done < length;) {
        size_t n = length - done < kPiece ? length - done : kPiece;
        written += static_cast<size_t>(base64_decode_block(
            text + done, static_cast<int>(n), reinterpret_cast<char *>(out) + written, &state));
        done += n;
    }
    // The byte count is not handed back, so strlen on the result stops at the first zero byte in
    // the data.
    out[written] = 0;
    return out;
}
