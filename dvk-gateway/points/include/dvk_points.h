/*
 * dvk_points.h - the gateway's point database: one point per boiler value
 * or command the building network sees, with its parameter name (the REST
 * key), its BACnet object, its Modbus register and its current value in
 * display units. Filled once at start from one of four fixed tables chosen
 * by device type and table version; read by the BACnet binding and the
 * Modbus register map, refreshed by the poll. Single thread.
 */
#ifndef DVK_POINTS_H
#define DVK_POINTS_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

/* BACnet object types (ASHRAE 135) used by the points. */
enum : uint16_t {
    kObjectAnalogInput = 0,
    kObjectAnalogValue = 2,
    kObjectBinaryInput = 3,
    kObjectBinaryValue = 5
};
/* BACnet engineering units (ASHRAE 135) used by the points; a point in
 * degrees Celsius is shown in degrees Fahrenheit when the temperatures are. */
enum : int32_t {
    kUnitsVolts = 5,
    kUnitsDegreesCelsius = 62,
    kUnitsDegreesFahrenheit = 64,
    kUnitsNoUnits = 95,
    kUnitsPercent = 98
};
/* BACnet reliability (ASHRAE 135) of a point's value. */
enum : uint32_t { kReliabilityNoFaultDetected = 0, kReliabilityCommunicationFailure = 12 };

class CDataPoint {
  public:
    CDataPoint(uint16_t objectType, uint32_t objectInstance, uint16_t modbusRegister, bool computed,
               int32_t units, float minimum, float maximum, float increment, float scale);

    /* value × (scale × 100 when scale < 1, else scale), fraction cut; NaN and
     * negative products give 0, others saturate at 64 bits before the low
     * 16 bits are kept. */
    uint16_t ToModbusRegister() const;
    void SetValueFromString(const std::string &text);
    /* The written register value (as text) times scale when scale < 1. */
    void SetValueFromModbus(const std::string &text);
    /* The value SetValueFromModbus would set, without setting it. */
    float ValueFromModbus(const std::string &text) const;
    bool IsTemperature() const { return units == kUnitsDegreesCelsius; }
    /* True when a written value, in the point's own units (degrees Celsius
     * for temperatures), lies within minimum..maximum; NaN never does. */
    bool WithinLimits(float written) const { return written >= minimum && written <= maximum; }

    float value = 0;
    float scale;
    float increment; /* declared step; not read */
    /* Declared limits in the point's own units: writes from the building
     * network outside them are refused before anything is posted. */
    float maximum;
    float minimum;
    bool computed;
    int32_t units;
    uint32_t reserved = 0;
    /* kReliabilityCommunicationFailure while the last poll brought no value
     * for the point (served without one, or the poll failed); value then
     * keeps what the poll left in it. */
    uint32_t reliability = kReliabilityNoFaultDetected;
    uint16_t objectType;
    uint32_t objectInstance;
    uint16_t modbusRegister;
};

class CPointDatabase {
  public:
    using PointMap = std::map<std::string, std::unique_ptr<CDataPoint>>;

    /* Builds the table of the pair (device type 0 Tarnel, 1 Bran Nic; table
     * version 0 MTR, 1 Field Server); any other pair builds nothing. */
    bool Init(uint16_t deviceType, uint16_t tableVersion);
    void Clear() { points.clear(); }

    CDataPoint *FindByObject(uint16_t objectType, uint32_t objectInstance) const;
    CDataPoint *FindByModbusRegister(uint16_t modbusRegister) const;
    std::string GetNameByObject(uint16_t objectType, uint32_t objectInstance) const;
    std::string GetNameByModbusRegister(uint16_t modbusRegister) const;
    float *FindValueByName(const std::string &name) const;
    CDataPoint *FindByName(const std::string &name) const;

    const PointMap &Points() const { return points; }
    size_t Size() const { return points.size(); }

  private:
    PointMap points;
};

extern CPointDatabase g_PointDatabase;

#endif
