/*
 * mstp_private.h - shared by the MS/TP module's files: the frame layout.
 *
 *   offset  size  meaning
 *   0       2     preamble 0x55 0xFF
 *   2       1     frame type (MSTPFrameType)
 *   3       1     destination MAC (255 broadcast)
 *   4       1     source MAC
 *   5       2     data length, most significant first
 *   7       1     header CRC: ones complement of the CRC-8 over 2..6
 *   8       n     data (only when the length is not 0)
 *   8+n     2     data CRC: ones complement of the CRC-16, low byte first
 */
#ifndef DVK_MSTP_PRIVATE_H
#define DVK_MSTP_PRIVATE_H

#include <stdint.h>

namespace mstp {

constexpr uint8_t kPreamble1 = 0x55;
constexpr uint8_t kPreamble2 = 0xFF;
constexpr uint8_t kHeaderResidue = 0x55;
constexpr uint16_t kDataResidue = 0xF0B8;
/* Bit 2 of the NPDU control octet: the sender expects a reply
 * (ASHRAE 135 clause 6.2.2). */
constexpr uint8_t kNpduExpectingReply = 0x04;

}  // namespace mstp

#endif
