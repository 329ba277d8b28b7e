// Private to the primitive classes: big-endian contents helpers and the
// Abort and Reject recorders.
#ifndef DVKBACNET_CODEC_PRIMITIVES_PRIVATE_H
#define DVKBACNET_CODEC_PRIMITIVES_PRIVATE_H

#include <cstdint>

#include "codec/error_container.h"
#include "codec/primitives/primitive_base.h"

namespace DVKBACnetAPI {
namespace primitives {

// Writes the low `count` octets of value, most significant first.
inline void PutBigEndian(unsigned char* out, uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
}

inline uint32_t GetBigEndian(const unsigned char* in, unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = (value << 8) | in[i];
    return value;
}

// Fewest octets that hold an unsigned value (1 to 4).
inline unsigned UnsignedOctets(uint32_t value) {
    return value < 0x100u ? 1 : value < 0x10000u ? 2 : value < 0x1000000u ? 3 : 4;
}

// Records a Reject and gives the count a failed decoder returns.
inline unsigned short RejectWith(uint8_t reason, unsigned short count) {
    g_GlobalErrorContainer.SetReject(reason);
    return count;
}

inline unsigned short AbortWith(uint8_t reason) {
    g_GlobalErrorContainer.SetAbort(reason);
    return 0;
}

}  // namespace primitives
}  // namespace DVKBACnetAPI

#endif
