/*
 * data_point.cpp - CDataPoint: one point and its scaling to and from the
 * unsigned 16-bit Modbus register.
 */
#include <math.h>
#include <stdlib.h>

#include "dvk_points.h"

// Holds one point's value in display units and converts it to and from register numbers. A scale
// below 1 marks a register with a fraction: at 0.1 the value 65.4 is served as 654, and a written
// "654" comes back as 65.4. Limits are stored but not applied by the setters.
CDataPoint::CDataPoint(uint16_t objectType_, uint32_t objectInstance_, uint16_t modbusRegister_,
                       bool computed_, int32_t units_, float minimum_, float maximum_,
                       float increment_, float scale_)
    : scale(scale_),
      increment(increment_),
      maximum(maximum_),
      minimum(minimum_),
      computed(computed_),
      units(units_),
      objectType(objectType_),
      objectInstance(objectInstance_),
      modbusRegister(modbusRegister_) {}

uint16_t CDataPoint::ToModbusRegister() const {
    float factor = scale < 1 ? scale * 100 : scale;
    // The product is taken in single precision, so 20.3 × 10 gives 203.
    float product = value * factor;
    // NaN needs its own test because it compares false with 0, and converting it to an integer is
    // undefined.
    if (isnan(product) || product <= 0) return 0;
    // The bound lies just under INT64_MAX, as a larger product would make the cast undefined.
    // INT64_MAX has its low 16 bits set, so infinity is served as 65535.
    int64_t whole = product >= 9.2e18f ? INT64_MAX : static_cast<int64_t>(product);
    return static_cast<uint16_t>(static_cast<uint64_t>(whole) & 0xFFFFu);
}

// Parsing stops at the first character that is not part of a number: "12.5abc" gives 12.5 and an
// empty text gives 0.
void CDataPoint::SetValueFromString(const std::string &text) { value = strtof(text.c_str(), NULL); }

float CDataPoint::ValueFromModbus(const std::string &text) const {
    float written = strtof(text.c_str(), NULL);
    return scale < 1 ? written * scale : written;
}

void CDataPoint::SetValueFromModbus(const std::string &text) { value = ValueFromModbus(text); }
