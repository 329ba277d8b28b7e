/*
 * mstp_crc.cpp - the MS/TP check sums of ASHRAE 135 clause 9.5: the header
 * CRC-8 (polynomial X^8 + X^7 + 1) and the data CRC-16 (CCITT, X^16 + X^12
 * + X^5 + 1), both shift-register forms of Annex G, least significant bit
 * first. A sender starts from all ones and sends the ones complement; a
 * receiver that runs the sent CRC through as well ends on the residue
 * (0x55 for the header, 0xF0B8 for the data).
 */
#include "dvk_mstp.h"

uint8_t MSTPHeaderCRC(uint8_t octet, uint8_t crc) {
    unsigned value = static_cast<unsigned>(crc ^ octet);
    unsigned sum = value ^ (value << 1) ^ (value << 2) ^ (value << 3) ^ (value << 4) ^
                   (value << 5) ^ (value << 6) ^ (value << 7);
    return static_cast<uint8_t>((sum & 0xFE) ^ ((sum >> 8) & 1));
}

uint16_t MSTPDataCRC(uint8_t octet, uint16_t crc) {
    unsigned low = (crc & 0xFFu) ^ octet;
    unsigned next = (crc >> 8) ^ (low << 8) ^ (low << 3) ^ (low << 12) ^ (low >> 4) ^
                    (low & 0x0Fu) ^ ((low & 0x0Fu) << 7);
    return static_cast<uint16_t>(next);
}
