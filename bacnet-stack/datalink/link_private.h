// Private to the link and network layers: big-endian 16-bit fields, read
// and written by shifts whatever the host's byte order.
#ifndef DVKBACNET_DATALINK_LINK_PRIVATE_H
#define DVKBACNET_DATALINK_LINK_PRIVATE_H

#include <cstdint>

namespace DVKBACnetAPI {
namespace link {

inline uint16_t Big16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline void PutBig16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

}  // namespace link
}  // namespace DVKBACnetAPI

#endif
