/*
 * modbus_private.h - shared by the Modbus module's files: big-endian
 * helpers and the register map table. The RTU frames' CRC-16 is
 * libkestutil's kest_modbus_crc16.
 */
#ifndef DVK_MODBUS_PRIVATE_H
#define DVK_MODBUS_PRIVATE_H

#include <kestutil.h>
#include <stddef.h>
#include <stdint.h>

static inline uint16_t GetBE16(const uint8_t *p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
static inline void PutBE16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

/* Objects of the register map: requests address them from 0; the points
 * number them from base. */
struct ModbusObjects {
    uint16_t base;   // register of address 0
    uint16_t limit;  // address + quantity may not pass it
    bool bits;       // coils and discrete inputs
};

/* One function code of the register map. */
struct ModbusFunction {
    uint8_t function;
    const ModbusObjects *objects;
    bool write;
    const char *logLine;  // per element of a read; nullptr: none
};

extern const ModbusFunction kModbusFunctions[];
extern const size_t kModbusFunctionCount;

const ModbusFunction *FindModbusFunction(uint8_t function);

#endif
