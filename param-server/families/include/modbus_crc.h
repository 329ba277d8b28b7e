/*
 * modbus_crc.h - CRC-16/MODBUS, the one checksum of the controller link's
 * RTU frames and of the BIC 938 controller's guarded tables (library
 * kest_family_data). Pure function; any thread.
 */
#ifndef KEST_MODBUS_CRC_H
#define KEST_MODBUS_CRC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CRC-16/MODBUS (polynomial 0xA001 reflected, initial 0xFFFF) over length
 * bytes; a frame sends it low byte first. Over "123456789" it is 0x4B37. */
uint16_t kest_modbus_crc16(const uint8_t *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* KEST_MODBUS_CRC_H */
