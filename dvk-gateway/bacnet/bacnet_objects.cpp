/*
 * bacnet_objects.cpp - the stack's value callbacks: reads answered from
 * the point database and the settings (present-value, reliability,
 * object-name, max-APDU length), present-value writes of analog and
 * binary values carried to the parameter server as a POST and stored in
 * the point only after it succeeded. A written value outside the point's
 * declared limits, NaN or an infinity, is refused with value-out-of-range
 * (a setter gives true with that error code) and nothing is posted. The
 * units of an analog object are its row's, degrees Fahrenheit for a
 * temperature while temperatures are shown so. Called by the stack inside
 * BACnetAPI_ProcessMessage and BACnetAPI_UpdateAPI, on the gateway's
 * thread; a write blocks for the time of its POST.
 */
#include <math.h>
#include <string.h>

#include <limits>

#include "bacnet_private.h"
#include "dvk_app.h"
#include "dvk_bacnet.h"
#include "dvk_points.h"

namespace {

// Texts the stack takes are shorter than this.
const size_t kMaxCharString = 512;

bool IsAnalog(unsigned type) { return type == kObjectAnalogInput || type == kObjectAnalogValue; }
bool IsBinary(unsigned type) { return type == kObjectBinaryInput || type == kObjectBinaryValue; }

CDataPoint *FindPoint(unsigned objectType, unsigned objectInstance) {
    if (objectType > 0xFFFF) return nullptr;
    return g_PointDatabase.FindByObject(static_cast<uint16_t>(objectType), objectInstance);
}

// A point's value as BACnet enumerated: fraction cut, NaN and negatives 0,
// values beyond the range the largest one.
unsigned EnumFromValue(float value) {
    if (!(value > 0)) return 0;
    if (value >= static_cast<float>(std::numeric_limits<unsigned>::max()))
        return std::numeric_limits<unsigned>::max();
    return static_cast<unsigned>(value);
}

// The units a point's value is shown in: the poll converts temperatures
// to degrees Fahrenheit unless the setting is exactly "C".
unsigned UnitsShown(const CDataPoint &point) {
    if (point.IsTemperature() && GetSettingValue("bas-temperature-units") != "C")
        return kUnitsDegreesFahrenheit;
    return static_cast<unsigned>(point.units);
}

bool PostPoint(const std::string &name, const std::string &json) {
    return PostParameterValues({{name, json}});
}

}  // namespace

bool GetPropertyReal(unsigned objectType, unsigned objectInstance, unsigned property, unsigned,
                     float *value) {
    if (!IsAnalog(objectType) || property != kPropertyPresentValue) return false;
    CDataPoint *point = FindPoint(objectType, objectInstance);
    if (point == nullptr) return false;
    *value = point->value;
    return true;
}

bool GetPropertyEnum(unsigned objectType, unsigned objectInstance, unsigned property, unsigned,
                     unsigned *value) {
    // The stack derives the fault bit of status-flags from reliability.
    if (property == kPropertyReliability) {
        if (!IsAnalog(objectType) && !IsBinary(objectType)) return false;
        CDataPoint *point = FindPoint(objectType, objectInstance);
        if (point == nullptr) return false;
        *value = point->reliability;
        return true;
    }
    if (property == kPropertyUnits) {
        if (!IsAnalog(objectType)) return false;
        CDataPoint *point = FindPoint(objectType, objectInstance);
        if (point == nullptr) return false;
        *value = UnitsShown(*point);
        return true;
    }
    if (!IsBinary(objectType) || property != kPropertyPresentValue) return false;
    CDataPoint *point = FindPoint(objectType, objectInstance);
    if (point == nullptr) return false;
    *value = EnumFromValue(point->value);
    return true;
}

bool GetPropertyUInt(unsigned objectType, unsigned, unsigned property, unsigned, unsigned *value) {
    if (objectType != kObjectDevice || property != kPropertyMaxAPDULength) return false;
    *value = g_BACnetIPMode ? kMaxAPDUBACnetIP : kMaxAPDUMSTP;
    return true;
}

bool GetPropertyCharString(unsigned objectType, unsigned objectInstance, unsigned property,
                           unsigned, char *text, unsigned short *length) {
    if (property != kPropertyObjectName) return false;
    std::string name;
    if (objectType == kObjectDevice && objectInstance == DeviceInstance()) {
        name = GetSettingValue("bas-name");
    } else {
        if (FindPoint(objectType, objectInstance) == nullptr) return false;
        name = g_PointDatabase.GetNameByObject(static_cast<uint16_t>(objectType), objectInstance);
    }
    if (name.size() >= kMaxCharString) return false;
    memcpy(text, name.data(), name.size());
    *length = static_cast<unsigned short>(name.size());
    return true;
}

bool GetPropertyBool(unsigned, unsigned, unsigned, unsigned, bool *) { return false; }

bool GetPropertyBitString(unsigned, unsigned, unsigned, unsigned, unsigned char *,
                          unsigned short *) {
    return false;
}

bool SetPropertyReal(unsigned objectType, unsigned objectInstance, unsigned property, unsigned,
                     unsigned char, unsigned *errorCode, float value) {
    if (objectType != kObjectAnalogValue || property != kPropertyPresentValue) return false;
    CDataPoint *point = FindPoint(objectType, objectInstance);
    if (point == nullptr) {
        *errorCode = kErrorUnknownObject;
        return false;
    }
    // NaN and infinities lie within no limits and have no JSON number.
    if (!std::isfinite(value)) {
        *errorCode = kErrorValueOutOfRange;
        return true;
    }
    float posted = value;
    if (point->IsTemperature() && GetSettingValue("bas-temperature-units") == "F")
        posted = FahrenheitToCelsius(value);
    if (!point->WithinLimits(posted)) {
        *errorCode = kErrorValueOutOfRange;
        return true;
    }
    std::string name =
        g_PointDatabase.GetNameByObject(static_cast<uint16_t>(objectType), objectInstance);
    if (!PostPoint(name, FloatToString(posted))) return false;
    point->value = value;
    return true;
}

bool SetPropertyEnum(unsigned objectType, unsigned objectInstance, unsigned property, unsigned,
                     unsigned char, unsigned *errorCode, unsigned value) {
    if (objectType != kObjectBinaryValue || property != kPropertyPresentValue) return false;
    return WriteBinaryValueToWeb(objectType, objectInstance, errorCode, value);
}

bool WriteBinaryValueToWeb(unsigned objectType, unsigned objectInstance, unsigned *errorCode,
                           unsigned value) {
    CDataPoint *point = FindPoint(objectType, objectInstance);
    if (point == nullptr) {
        *errorCode = kErrorUnknownObject;
        return false;
    }
    if (!point->WithinLimits(static_cast<float>(value))) {
        *errorCode = kErrorValueOutOfRange;
        return true;
    }
    std::string name =
        g_PointDatabase.GetNameByObject(static_cast<uint16_t>(objectType), objectInstance);
    if (!PostPoint(name, value != 0 ? "true" : "false")) return false;
    point->value = static_cast<float>(value);
    return true;
}
