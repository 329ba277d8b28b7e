// Date and Time primitives (ASHRAE 135 clauses 20.2.12 and 20.2.13).
// 255 in any field means unspecified; such values come only from Decode.
#ifndef DVKBACNET_CODEC_PRIMITIVES_DATETIME_H
#define DVKBACNET_CODEC_PRIMITIVES_DATETIME_H

#include <cstdint>

#include "codec/primitives/primitive_base.h"

namespace DVKBACnetAPI {

constexpr uint8_t kDateTimeUnspecified = 255;

class BACnetPrimitiveDATE : public BACnetPrimitiveBase {
  public:
    BACnetPrimitiveDATE();
    BACnetPrimitiveDATE(uint8_t year, uint8_t month, uint8_t day, uint8_t dayOfWeek);
    ~BACnetPrimitiveDATE() override;
    // year: years since 1900.  Refused (0) unless month < 13, day < 32 and
    // dayOfWeek < 8.
    int Set(uint8_t year, uint8_t month, uint8_t day, uint8_t dayOfWeek);
    int Set(const BACnetPrimitiveDATE& other);
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    // "%04d-%02d-%02d", "Any" when year, month and day are all 255.
    unsigned ToString(char* buffer, unsigned size) const override;
    uint8_t GetDatatype() const override;

    uint8_t year;  // years since 1900
    uint8_t month;
    uint8_t day;
    uint8_t dayOfWeek;
};

class BACnetPrimitiveTIME : public BACnetPrimitiveBase {
  public:
    BACnetPrimitiveTIME();
    BACnetPrimitiveTIME(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths);
    ~BACnetPrimitiveTIME() override;
    // Refused (0) unless hour < 25, minute < 60 and second < 60.
    int Set(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths);
    int Set(const BACnetPrimitiveTIME& other);
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    // Refuses an invalid value (Abort 0).
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    // "%02d:%02d:%02d.%02d", "Any" when all four are 255.
    unsigned ToString(char* buffer, unsigned size) const override;
    uint8_t GetDatatype() const override;

    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
};

}  // namespace DVKBACnetAPI

#endif
