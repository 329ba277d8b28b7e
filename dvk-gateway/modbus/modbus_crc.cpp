/*
 * modbus_crc.cpp - the Modbus RTU CRC-16: reflected polynomial 0xA001,
 * initial value 0xFFFF, sent low byte first (Modbus over Serial Line
 * V1.02, 6.2.2).
 */
#include "dvk_modbus.h"

uint16_t ModbusCRC16(const uint8_t *data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}
