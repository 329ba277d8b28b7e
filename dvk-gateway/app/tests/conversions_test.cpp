// Tests of the gateway's conversions and display names.
#include <gtest/gtest.h>
#include <math.h>

#include "dvk_app.h"

// Pins text, number, temperature and name conversions by comparing fixed inputs with exact
// results, without any fixture or shared state. Tables serve where many inputs go through one
// function; the other tests list their calls directly. Floats print with six significant digits,
// as a default stream does: 1234567 becomes 1.23457e+06, while 123456 still fits and stays plain.
TEST(Conversions, FloatToStringAsADefaultStream) {
    struct Case {
        float x;
        const char *text;
    } cases[] = {
        {180.5f, "180.5"},
        {0, "0"},
        {-0.5f, "-0.5"},
        {20.3f, "20.3"},
        {1234567, "1.23457e+06"},
        {123456, "123456"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-05"},
        {10, "10"},
        {65.4f, "65.4"},
        {NAN, "nan"},
        {1.0f / 3, "0.333333"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.text, FloatToString(c.x)) << c.text;
}

TEST(Conversions, Temperatures) {
    EXPECT_EQ(68.0f, CelsiusToFahrenheit(20));
    EXPECT_EQ(18.0f, CelsiusDiffToFahrenheit(10));
    EXPECT_EQ(10.0f, FahrenheitToCelsius(50));
    EXPECT_EQ(-40.0f, FahrenheitToCelsius(-40));
}

// Parsing skips leading blanks and stops at the first character that does not fit; with no number
// at all the result is 0.
TEST(Conversions, TextToNumbers) {
    EXPECT_EQ(42, StringToInt("  42abc"));
    EXPECT_EQ(-7, StringToInt("-7"));
    EXPECT_EQ(0, StringToInt(""));
    EXPECT_EQ(0, StringToInt("x1"));
    EXPECT_EQ(0x1Fu, StringToUnsigned("0x1F"));
    // A leading 0 selects octal, so "010" is 8 and not 10.
    EXPECT_EQ(8u, StringToUnsigned("010"));
    EXPECT_EQ(247u, StringToUnsigned("247"));
    // Only the low 16 bits are kept: -1 becomes 0xFFFF, and 65537 = 65536 + 1 becomes 1.
    EXPECT_EQ(0xFFFFu, StringToUInt16("-1"));
    EXPECT_EQ(502u, StringToUInt16("502"));
    EXPECT_EQ(1u, StringToUInt16("65537"));
    EXPECT_EQ(2.5f, StringToFloat("2.5 C"));
    EXPECT_EQ(0.0f, StringToFloat("abc"));
    EXPECT_EQ("-12", IntToString(-12));
    EXPECT_EQ("4294967295", UnsignedToString(0xFFFFFFFFu));
}

// Matching is case-sensitive, and "xMorvathx" shows that part of the model name is enough.
TEST(Conversions, DeviceTypeAndTableVersion) {
    struct Case {
        const char *family, *model;
        uint16_t type;
    } cases[] = {
        {"Tessory 939", "Tarnel DF", TarnelBIC939},  {"BIC 939", "Tarnel DF", TarnelBIC939},
        {"BIC 939", "Brannic", BrannicBIC939},       {"BIC 939", "Brannic WH", BrannicBIC939},
        {"BIC 939", "Morvath", BrannicBIC939},       {"Tessory 939", "xMorvathx", BrannicBIC939},
        {"BIC 938", "Tarnel DF", DeviceTypeUnknown}, {"Qrz", "", DeviceTypeUnknown},
        {"bic 939", "Tarnel DF", DeviceTypeUnknown}, {"BIC 939", "brannic", TarnelBIC939},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.type, GetDeviceType(c.family, c.model)) << c.family << "/" << c.model;
    EXPECT_EQ(MTR, GetTableVersion("mtr"));
    EXPECT_EQ(FieldServer, GetTableVersion("field-server"));
    EXPECT_EQ(TableVersionUnknown, GetTableVersion("MTR"));
    EXPECT_EQ("Tarnel BIC-939", GetDeviceTypeName(0));
    EXPECT_EQ("Bran Nic BIC-939", GetDeviceTypeName(1));
    // A number without a name is shown as its digits.
    EXPECT_EQ("7", GetDeviceTypeName(7));
    EXPECT_EQ("65535", GetDeviceTypeName(0xFFFF));
    EXPECT_EQ("Field Server", GetTableVersionName(1));
    EXPECT_EQ("MTR", GetTableVersionName(0));
    EXPECT_EQ("Binary Value", GetObjectTypeName(5));
    EXPECT_EQ("4", GetObjectTypeName(4));
    EXPECT_EQ('O', ParityLetter("odd"));
    EXPECT_EQ(0, ParityLetter("Odd"));
}
