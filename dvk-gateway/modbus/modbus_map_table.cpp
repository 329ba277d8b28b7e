/*
 * modbus_map_table.cpp - the gateway's Modbus register map: which point
 * registers each function code reaches and how far. Address a of a request
 * is register base + a; a + quantity may not pass the limit.
 */
#include "modbus_private.h"

static const ModbusObjects kCoils = {1, 5, true};
static const ModbusObjects kDiscreteInputs = {10001, 54, true};
static const ModbusObjects kHoldingRegisters = {40001, 8, false};
static const ModbusObjects kInputRegisters = {30001, 34, false};

const ModbusFunction kModbusFunctions[] = {
    {1, &kCoils, false, "GetModbusValue 01: modbusRegister=[%u], value=[%u], name=[%s]\n"},
    {2, &kDiscreteInputs, false, "GetModbusValue 02: modbusRegister=[%u], value=[%u], name=[%s]"},
    {3, &kHoldingRegisters, false,
     "GetModbusValue 03: name of data point=[%s], modbusRegister=[%u]"},
    {4, &kInputRegisters, false, nullptr},
    {5, &kCoils, true, nullptr},
    {6, &kHoldingRegisters, true, nullptr},
    {15, &kCoils, true, nullptr},
    {16, &kHoldingRegisters, true, nullptr},
};

const size_t kModbusFunctionCount = sizeof kModbusFunctions / sizeof kModbusFunctions[0];

const ModbusFunction *FindModbusFunction(uint8_t function) {
    for (size_t i = 0; i < kModbusFunctionCount; ++i)
        if (kModbusFunctions[i].function == function) return &kModbusFunctions[i];
    return nullptr;
}
