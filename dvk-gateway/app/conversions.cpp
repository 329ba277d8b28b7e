/*
 * conversions.cpp - the small text and number conversions of the gateway,
 * and the display names of device types, table versions and object types.
 */
#include <stdlib.h>

#include <sstream>

#include "dvk_app.h"

// Stateless conversions between numbers, texts, codes and display names. Temperatures are computed
// in double and narrowed to float at the end. The number parsers read as far as the text makes
// sense and give 0 when it holds no number, so an empty setting reads as 0. Texts that match no
// known device or table give an unknown code, while codes without a name are shown as their
// decimal number.
float CelsiusToFahrenheit(float x) {
    return static_cast<float>(static_cast<double>(x) * 9 / 5 + 32);
}
float FahrenheitToCelsius(float x) {
    return static_cast<float>((static_cast<double>(x) - 32) * 5 / 9);
}
// A difference takes no offset of 32: 10 degrees become 18, where the temperature 10 becomes 50.
float CelsiusDiffToFahrenheit(float x) {
    return static_cast<float>(static_cast<double>(x) * 9 / 5);
}

// The stream's default precision keeps six significant digits, so 1234567 becomes 1.23457e+06.
std::string FloatToString(float x) {
    std::ostringstream out;
    out << x;
    return out.str();
}

std::string IntToString(int32_t x) { return std::to_string(x); }
std::string UnsignedToString(uint32_t x) { return std::to_string(x); }

int32_t StringToInt(const std::string &text) {
    return static_cast<int32_t>(strtol(text.c_str(), NULL, 10));
}
// Base 0 lets the prefix choose the base: "0x10" gives 16 and "010" gives 8, whereas StringToInt
// reads the latter as 10.
uint32_t StringToUnsigned(const std::string &text) {
    return static_cast<uint32_t>(strtoul(text.c_str(), NULL, 0));
}
// Keeps the low 16 bits without a range check: "65537" gives 1.
uint16_t StringToUInt16(const std::string &text) {
    return static_cast<uint16_t>(StringToInt(text));
}
float StringToFloat(const std::string &text) { return strtof(text.c_str(), NULL); }

uint16_t GetDeviceType(const std::string &family, const std::string &model) {
    // The parameter server reports its 939 family as "BIC 939".
    if (family != "Tessory 939" && family != "BIC 939") return DeviceTypeUnknown;
    if (model.find("Brannic") != std::string::npos || model.find("Morvath") != std::string::npos)
        return BrannicBIC939;
    // Any other model of the family ends here, including an empty one.
    return TarnelBIC939;
}

// Matches exact lower-case texts; the display names from GetTableVersionName are not accepted
// back.
uint16_t GetTableVersion(const std::string &text) {
    if (text == "mtr") return MTR;
    if (text == "field-server") return FieldServer;
    return TableVersionUnknown;
}

std::string GetDeviceTypeName(uint16_t type) {
    switch (type) {
        case TarnelBIC939:
            return "Tarnel BIC-939";
        case BrannicBIC939:
            return "Bran Nic BIC-939";
        default:
            return UnsignedToString(type);
    }
}

std::string GetTableVersionName(uint16_t version) {
    switch (version) {
        case MTR:
            return "MTR";
        case FieldServer:
            return "Field Server";
        default:
            return UnsignedToString(version);
    }
}

std::string GetObjectTypeName(uint16_t type) {
    switch (type) {
        case 0:
            return "Analog Input";
        case 2:
            return "Analog Value";
        case 3:
            return "Binary Input";
        case 5:
            return "Binary Value";
        default:
            return UnsignedToString(type);
    }
}

char ParityLetter(const std::string &text) {
    if (text == "none") return 'N';
    if (text == "even") return 'E';
    if (text == "odd") return 'O';
    return 0;
}
