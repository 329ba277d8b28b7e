// Byte, bit and address helpers of the BACnet stack (see bytes.h).  Pure
// functions over the caller's buffers, used by the link layer and the
// device server on the host's calling thread; nothing is recorded.
#include "codec/bytes.h"

#include <cstring>

namespace DVKBACnetAPI {

// Converts between integers, octets, bits and text in buffers the caller owns. The functions are
// independent of each other and keep no state; those that return a count answer 0 for null
// pointers or for input they cannot handle. Octet order differs: the 16-bit read and SetUINT put
// the high octet first, ConvertDeviceIDToSADR the low one.
unsigned ExtractShortFromBuffer(uint16_t* value, const unsigned char* octets, unsigned size) {
    if (value == nullptr || octets == nullptr || size < 2) return 0;
    *value = static_cast<uint16_t>((octets[0] << 8) | octets[1]);
    return 2;
}

bool GetBits(uint32_t value, unsigned bit) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such bits read as false.
    if (bit >= 32) return false;
    return (value >> bit) & 1u;
}

uint8_t SetBits(uint8_t value, unsigned bit, bool state) {
    if (bit >= 8) return value;
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    return state ? static_cast<uint8_t>(value | mask) : static_cast<uint8_t>(value & ~mask);
}

unsigned short SetUINT(unsigned char* buffer, unsigned short size, uint32_t value, bool) {
    if (buffer == nullptr || size == 0 || value == 0xFFFFFFFFu) return 0;
    unsigned char octets[5];
    unsigned count = 0;
    if (value <= 254) {
        octets[count++] = static_cast<uint8_t>(value);
    } else if (value <= 65534) {
        octets[count++] = static_cast<uint8_t>(value >> 8);
        octets[count++] = static_cast<uint8_t>(value);
    } else if (value <= 16777214) {
        // A leading 0 octet marks the longer forms, which is why 0 alone is the one-octet form of
        // zero. Each shorter form stops one below its all-ones value: 254 gives FE, while 65535
        // comes here and gives 00 00 FF FF.
        octets[count++] = 0;
        octets[count++] = static_cast<uint8_t>(value >> 16);
        octets[count++] = static_cast<uint8_t>(value >> 8);
        octets[count++] = static_cast<uint8_t>(value);
    } else {
        octets[count++] = 0;
        octets[count++] = static_cast<uint8_t>(value >> 24);
        octets[count++] = static_cast<uint8_t>(value >> 16);
        octets[count++] = static_cast<uint8_t>(value >> 8);
        octets[count++] = static_cast<uint8_t>(value);
    }
    // Checked before the copy, so a buffer that is too small is left untouched.
    if (count > size) return 0;
    memcpy(buffer, octets, count);
    return static_cast<unsigned short>(count);
}

unsigned ConvertDeviceIDToSADR(uint32_t instance, unsigned char* out) {
    if (out == nullptr || instance > kMaxDeviceInstanceForSADR) return 0;
    const unsigned count = instance < 256 ? 1 : instance < 65536 ? 2 : 3;
    // Low octet first: 1234 (0x04D2) gives D2 04. The caller's out needs room for up to three
    // octets.
    for (unsigned i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(instance >> (8 * i));
    return count;
}

unsigned short GetMaxAPDULengthFromBYTE(uint8_t code) {
    static const unsigned short kLengths[] = {50, 128, 206, 480, 1024, 1476};
    return code < sizeof kLengths / sizeof kLengths[0] ? kLengths[code] : 0;
}

void ReverseBytes(unsigned char* first, unsigned char* end) {
    if (first == nullptr || end == nullptr) return;
    while (first < end) {
        // end points one past the last octet, so it steps back before the swap. With an odd count
        // the middle octet is swapped with itself.
        --end;
        const unsigned char t = *first;
        *first = *end;
        *end = t;
        ++first;
    }
}

unsigned ConvertBitstringToBoolArray(const char* text, bool* out, unsigned count) {
    if (text == nullptr || out == nullptr || count == 0) return 0;
    const bool parenthesised = text[0] == '(';
    const char* p = parenthesised ? text + 1 : text;
    unsigned stored = 0;
    while (stored < count) {
        const char* comma = strchr(p, ',');
        size_t length = comma ? static_cast<size_t>(comma - p) : strlen(p);
        // The last element of a parenthesised list carries the ")".
        if (comma == nullptr && parenthesised && length > 0) --length;
        // Only an element that is exactly "T" is true. "(T,F,T)" stores true, false, true and
        // returns 3, the last length cut from 2 to 1 above; an empty text stores one false and
        // returns 1.
        out[stored++] = length == 1 && p[0] == 'T';
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return stored;
}

}  // namespace DVKBACnetAPI
