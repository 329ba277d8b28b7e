// A slave stack instance driven in memory: requests are queued as the
// transport's reads, answers collected from its sends. Frame cases are
// read from data files (see data/README).
#ifndef DVK_MODBUS_HARNESS_H
#define DVK_MODBUS_HARNESS_H

#include <deque>
#include <string>
#include <vector>

#include "dvk_modbus.h"

namespace modbus_harness {

using Bytes = std::vector<uint8_t>;

// "01 03 00 00 +crc" -> bytes; "+crc" appends the CRC-16 of what precedes.
Bytes Hex(const std::string &text);
std::string ToHex(const Bytes &bytes);

struct FrameCase {
    std::string file;
    int line;
    std::string name;
    int32_t mode;
    std::vector<Bytes> reads;  // one entry per receive call ("|" separates)
    Bytes answer;              // all bytes sent, empty for none
};

// Cases of a data file: "<name> rtu|tcp <hex> [| <hex>...] -> <hex>|none".
std::vector<FrameCase> LoadCases(const std::string &file);

// Runs the reads through a fresh stack with the gateway's callbacks; gives
// everything sent and counts the closes of the TCP client.
Bytes RunStack(int32_t mode, const std::vector<Bytes> &reads, int *closes = nullptr);

}  // namespace modbus_harness

#endif
