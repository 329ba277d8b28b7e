// The scalar primitives: NULL, BOOLEAN, Unsigned, Signed, REAL, Double and
// Enumerated (ASHRAE 135 clauses 20.2.2 to 20.2.7 and 20.2.11).
//
// Each encodes itself with its application tag, or with the context tag
// number its user sets (tagClass context); decoders do not check the tag
// number or class.  Value fields are public: the stack's other classes read
// and write them directly.
#ifndef DVKBACNET_CODEC_PRIMITIVES_SCALARS_H
#define DVKBACNET_CODEC_PRIMITIVES_SCALARS_H

#include <cstdint>

#include "codec/primitives/primitive_base.h"

namespace DVKBACnetAPI {

class BACnetPrimitiveNULL : public BACnetPrimitiveBase {
public:
    BACnetPrimitiveNULL();  // valid
    ~BACnetPrimitiveNULL() override;
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;  // "NULL"
    uint8_t GetDatatype() const override;
};

class BACnetPrimitiveBOOL : public BACnetPrimitiveBase {
public:
    BACnetPrimitiveBOOL();
    explicit BACnetPrimitiveBOOL(unsigned char value);
    BACnetPrimitiveBOOL(const BACnetPrimitiveBOOL& other);
    BACnetPrimitiveBOOL& operator=(const BACnetPrimitiveBOOL& other);
    ~BACnetPrimitiveBOOL() override;
    int Set(unsigned char value);
    int Set(const BACnetPrimitiveBOOL& other);
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;  // "True"/"False"
    uint8_t GetDatatype() const override;

    unsigned char value;  // 0 false, otherwise true
};

class BACnetPrimitiveUINT : public BACnetPrimitiveBase {
public:
    BACnetPrimitiveUINT();
    explicit BACnetPrimitiveUINT(unsigned int value);
    ~BACnetPrimitiveUINT() override;
    int Set(unsigned int value);
    int Set(const BACnetPrimitiveUINT& other);
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    // Refuses an invalid value (Abort 0).
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;  // "%u"
    uint8_t GetDatatype() const override;

    uint32_t value;
};

class BACnetPrimitiveINT : public BACnetPrimitiveBase {
public:
    BACnetPrimitiveINT();
    explicit BACnetPrimitiveINT(int value);
    ~BACnetPrimitiveINT() override;
    int Set(int value);
    int Set(const BACnetPrimitiveINT& other);
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;  // "%d"
    uint8_t GetDatatype() const override;
    // Contents octets of a signed value in the fewest two's-complement octets.
    static unsigned GetEncodeByteCount(int value);

    int32_t value;
};

class BACnetPrimitiveREAL : public BACnetPrimitiveBase {
public:
    BACnetPrimitiveREAL();
    explicit BACnetPrimitiveREAL(float value);
    ~BACnetPrimitiveREAL() override;
    int Set(float value);
    int Set(const BACnetPrimitiveREAL& other);
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;  // "%01.3f"
    uint8_t GetDatatype() const override;

    float value;
};

class BACnetPrimitiveDOUBLE : public BACnetPrimitiveBase {
public:
    BACnetPrimitiveDOUBLE();
    explicit BACnetPrimitiveDOUBLE(double value);
    ~BACnetPrimitiveDOUBLE() override;
    int Set(double value);
    int Set(const BACnetPrimitiveDOUBLE& other);
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;  // "%01.3f"
    uint8_t GetDatatype() const override;

    double value;
};

class BACnetPrimitiveENUM : public BACnetPrimitiveBase {
public:
    BACnetPrimitiveENUM();
    explicit BACnetPrimitiveENUM(unsigned int value);
    ~BACnetPrimitiveENUM() override;
    int Set(unsigned int value);
    int Set(const BACnetPrimitiveENUM& other);
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;  // "%u"
    uint8_t GetDatatype() const override;
    static unsigned ToString(unsigned value, char* buffer, unsigned size);  // "%u"

    uint32_t value;
};

}  // namespace DVKBACnetAPI

#endif
