/*
 * modbus_map.cpp - the application callbacks of the Modbus slave: reads
 * answered from the point database, writes posted to the parameter
 * server's "/parameters". A write checks every element first (a point at
 * each register, a value within the point's declared limits, else
 * exception 2 or 3 and nothing posted), posts, and changes the points only
 * after the server accepted it (HTTP 200).
 */
#include <string.h>

#include <string>
#include <vector>

#include "dvk_app.h"
#include "dvk_modbus.h"
#include "dvk_points.h"
#include "dvk_transport.h"
#include "modbus_private.h"

// Translates a unit, function code, address and quantity into named points of g_PointDatabase.
// Reads and writes pass the same gates in the same order: the unit against the bas-address
// setting, the function against the FindModbusFunction table, the range through MapRange. Each
// element's register then gives a name, and the name a point. A read fills the caller's buffer as
// it goes, while a write gathers PendingWrite entries and touches the points last. Where either
// returns false, *exception holds the code to answer with.
static uint8_t OwnUnit() {
    // Only the low byte counts: a bas-address of 261 (0x105) makes this unit 5.
    return static_cast<uint8_t>(StringToUnsigned(GetSettingValue("bas-address")) & 0xFF);
}

// Unit 0 is the broadcast address on a serial line, so it is refused even when the low byte of
// bas-address is 0.
bool ModbusAcceptRTUUnit(uint8_t unit) { return unit != 0 && unit == OwnUnit(); }

// The function's objects when address..address+quantity lies in the map.
static const ModbusObjects *MapRange(const ModbusFunction *entry, uint16_t address,
                                     uint16_t quantity) {
    // The sum is taken in 32 bits: address 65535 with quantity 2 gives 65537, where 16 bits would
    // wrap to 1 and pass. The limit itself is the first address outside the map.
    if (static_cast<uint32_t>(address) + quantity > entry->objects->limit) return nullptr;
    return entry->objects;
}

bool GetModbusValue(uint8_t unit, uint8_t function, uint16_t address, uint16_t quantity,
                    uint8_t *out, uint16_t outSize, uint8_t *exception) {
    PrintMessage(Verbose,
                 "GetModbusValue: address=[%u], function=[%u], startingAddress=[%u], length=[%u]",
                 unit, function, address, quantity);
    if (unit != OwnUnit()) {
        *exception = kExceptionIllegalDataAddress;
        return false;
    }
    // Coil bits are ORed in below, so the buffer must start at zero; this also leaves the unused
    // high bits of the last byte 0.
    memset(out, 0, outSize);
    const ModbusFunction *entry = FindModbusFunction(function);
    // One table serves both callbacks, so a write code that is found still has to be refused here.
    if (entry == nullptr || entry->write) {
        *exception = kExceptionIllegalFunction;
        return false;
    }
    const ModbusObjects *objects = MapRange(entry, address, quantity);
    if (objects == nullptr) {
        *exception = kExceptionIllegalDataAddress;
        return false;
    }
    for (uint16_t i = 0; i < quantity; ++i) {
        uint16_t reg = static_cast<uint16_t>(objects->base + address + i);
        std::string name = g_PointDatabase.GetNameByModbusRegister(reg);
        const CDataPoint *point = g_PointDatabase.FindByName(name);
        // A register without a point reads as 0 and raises no exception, so a master can read a
        // block across gaps. SetModbusValue refuses such a register.
        uint16_t value = point != nullptr ? point->ToModbusRegister() : 0;
        if (objects->bits) {
            unsigned bit = value != 0 ? 1 : 0;
            if (i / 8 >= outSize) {
                *exception = kExceptionServerDeviceFailure;
                return false;
            }
            // Coils are packed from the lowest bit up: element 10 goes to byte 1, bit 2.
            out[i / 8] = static_cast<uint8_t>(out[i / 8] | (bit << (i % 8)));
            // The table's format for bit objects must take register, bit and name in this order;
            // the one for registers takes name, then register.
            PrintMessage(Verbose, entry->logLine, reg, bit, name.c_str());
            continue;
        }
        if (2 * i + 2 > outSize) {
            *exception = kExceptionServerDeviceFailure;
            return false;
        }
        PutBE16(out + 2 * i, value);
        if (entry->logLine != nullptr) PrintMessage(Verbose, entry->logLine, name.c_str(), reg);
    }
    return true;
}

// One element of a write: the point and what it becomes.
struct PendingWrite {
    // Not owned: it points at the database's point and must stay valid until SetModbusValue's last
    // loop assigns through it.
    CDataPoint *point;
    std::string name;
    std::string posted;  // the JSON value
    float newValue;      // in display units
    float ownValue;      // in the point's own units, as posted
};

// All elements go out in a single call, so one result decides for the whole request.
static bool PostWrites(const std::vector<PendingWrite> &writes) {
    std::vector<ParameterValue> values;
    for (const PendingWrite &w : writes) values.push_back({w.name, w.posted});
    return PostParameterValues(values);
}

// A register write: the point's new value in display units, and the posted
// value converted back to degrees Celsius when the building sees Fahrenheit.
static PendingWrite RegisterWrite(CDataPoint *point, const std::string &name, uint16_t value) {
    float newValue = point->ValueFromModbus(UnsignedToString(value));
    float posted = newValue;
    // With "F" set, a register that decodes to 212 keeps 212 as newValue and posts 100.
    if (point->IsTemperature() && GetSettingValue("bas-temperature-units") == "F")
        posted = FahrenheitToCelsius(newValue);
    return PendingWrite{point, name, FloatToString(posted), newValue, posted};
}

static PendingWrite CoilWrite(CDataPoint *point, const std::string &name, bool on) {
    float value = on ? 1.0f : 0.0f;
    // The server gets a JSON boolean, while the limit check and the point use 1 or 0.
    return PendingWrite{point, name, on ? "true" : "false", value, value};
}

bool SetModbusValue(uint8_t unit, uint8_t function, uint16_t address, uint16_t quantity,
                    const void *values, uint16_t valuesLength, uint8_t *exception) {
    PrintMessage(Verbose,
                 "SetModbusValue: address=[%u], function=[%u], startingAddress=[%u], length=[%u]",
                 unit, function, address, quantity);
    if (unit != OwnUnit()) {
        *exception = kExceptionIllegalDataAddress;
        return false;
    }
    const ModbusFunction *entry = FindModbusFunction(function);
    if (entry == nullptr || !entry->write) {
        *exception = kExceptionIllegalFunction;
        return false;
    }
    // Functions 5 and 6 write one element, whatever quantity the caller passed.
    uint16_t count = (function == 5 || function == 6) ? 1 : quantity;
    const ModbusObjects *objects = MapRange(entry, address, count);
    if (objects == nullptr || values == nullptr) {
        *exception = kExceptionIllegalDataAddress;
        return false;
    }
    std::vector<PendingWrite> writes;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t reg = static_cast<uint16_t>(objects->base + address + i);
        std::string name = g_PointDatabase.GetNameByModbusRegister(reg);
        CDataPoint *point = g_PointDatabase.FindByName(name);
        if (point == nullptr) {
            *exception = kExceptionIllegalDataAddress;
            return false;
        }
        if (function == 5) {
            uint16_t value;
            memcpy(&value, values, sizeof value);
            // Function 5 knows two values, 0xFF00 for on and 0x0000 for off; a plain 1 is refused.
            if (value != 0xFF00 && value != 0x0000) {
                *exception = kExceptionIllegalDataValue;
                return false;
            }
            writes.push_back(CoilWrite(point, name, value == 0xFF00));
        } else if (function == 15) {
            const uint8_t *bytes = static_cast<const uint8_t *>(values);
            if (static_cast<uint16_t>(i / 8) >= (valuesLength + 7) / 8) {
                *exception = kExceptionIllegalDataValue;
                return false;
            }
            writes.push_back(CoilWrite(point, name, ((bytes[i / 8] >> (i % 8)) & 1) != 0));
        } else {
            if (2 * i + 2 > valuesLength) {
                *exception = kExceptionIllegalDataValue;
                return false;
            }
            uint16_t value;
            // The values are already in host order, unlike the big-endian output of a read, so no
            // bytes are swapped; memcpy also copes with an unaligned buffer.
            memcpy(&value, static_cast<const uint8_t *>(values) + 2 * i, sizeof value);
            writes.push_back(RegisterWrite(point, name, value));
        }
        // The check uses the value in the point's own units: a written 212 °F is compared as 100.
        if (!point->WithinLimits(writes.back().ownValue)) {
            *exception = kExceptionIllegalDataValue;
            return false;
        }
    }
    // Up to here no point has changed, so a refused post leaves the database as it was.
    if (!PostWrites(writes)) {
        *exception = kExceptionServerDeviceFailure;
        return false;
    }
    // Stores the display-unit value, not the posted one, because reads answer from the point as
    // the building sees it.
    for (const PendingWrite &write : writes) write.point->value = write.newValue;
    return true;
}
