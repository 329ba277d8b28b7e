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

// The scalars are final, except Enumerated, whose datatype is final: their
// resets and datatypes then cost no call inside their own decoders.
class BACnetPrimitiveNULL final : public BACnetPrimitiveBase {
  public:
    BACnetPrimitiveNULL();  // valid
    ~BACnetPrimitiveNULL() override = default;
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;  // "NULL"
    uint8_t GetDatatype() const override { return kDatatypeNull; }
};

// Members every value-holding scalar declares: the two constructors (the
// one with a value makes it valid), the setters (Set(value) makes it valid;
// Set(other) copies the valid flag, the tag number, the tag class and the
// value) and the primitive overrides.
#define DVKBACNET_SCALAR_MEMBERS(Class, ValueType, datatype)                          \
  public:                                                                             \
    Class() : BACnetPrimitiveBase(datatype, false), value() {}                        \
    explicit Class(ValueType v) : BACnetPrimitiveBase(datatype, true), value(v) {}    \
    ~Class() override = default;                                                      \
    int Set(ValueType value);                                                         \
    int Set(const Class& other);                                                      \
    void Reset() override {                                                           \
        value = {};                                                                   \
        BACnetPrimitiveBase::Reset();                                                 \
    }                                                                                 \
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override; \
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;       \
    unsigned ToString(char* buffer, unsigned size) const override;                    \
    uint8_t GetDatatype() const final { return datatype; }

// ToString: "True"/"False".
class BACnetPrimitiveBOOL final : public BACnetPrimitiveBase {
    DVKBACNET_SCALAR_MEMBERS(BACnetPrimitiveBOOL, unsigned char, kDatatypeBoolean);
    BACnetPrimitiveBOOL(const BACnetPrimitiveBOOL& other);
    BACnetPrimitiveBOOL& operator=(const BACnetPrimitiveBOOL& other);

    unsigned char value;  // 0 false, otherwise true
};

// ToString: "%u".  Encode refuses an invalid value (Abort 0).
class BACnetPrimitiveUINT final : public BACnetPrimitiveBase {
    DVKBACNET_SCALAR_MEMBERS(BACnetPrimitiveUINT, unsigned int, kDatatypeUnsigned);

    uint32_t value;
};

// ToString: "%d".
class BACnetPrimitiveINT final : public BACnetPrimitiveBase {
    DVKBACNET_SCALAR_MEMBERS(BACnetPrimitiveINT, int, kDatatypeSigned);
    // Contents octets of a signed value in the fewest two's-complement octets.
    static unsigned GetEncodeByteCount(int value);

    int32_t value;
};

// ToString: "%01.3f".
class BACnetPrimitiveREAL final : public BACnetPrimitiveBase {
    DVKBACNET_SCALAR_MEMBERS(BACnetPrimitiveREAL, float, kDatatypeReal);

    float value;
};

// ToString: "%01.3f".
class BACnetPrimitiveDOUBLE final : public BACnetPrimitiveBase {
    DVKBACNET_SCALAR_MEMBERS(BACnetPrimitiveDOUBLE, double, kDatatypeDouble);

    double value;
};

// ToString: "%u", also as a static for any value.
class BACnetPrimitiveENUM : public BACnetPrimitiveBase {
    DVKBACNET_SCALAR_MEMBERS(BACnetPrimitiveENUM, unsigned int, kDatatypeEnumerated);
    static unsigned ToString(unsigned value, char* buffer, unsigned size);

    uint32_t value;
};

// Inline, as the object identifier's, so that a member of a known class
// (property identifiers and array indexes by the dozen) decodes in place.
inline unsigned short BACnetPrimitiveUINT::Decode(const unsigned char* buffer,
                                                  unsigned short size) {
    return DecodeUnsignedValue(buffer, size, 1, kRejectBufferOverflow, &value);
}

inline unsigned short BACnetPrimitiveENUM::Decode(const unsigned char* buffer,
                                                  unsigned short size) {
    return DecodeUnsignedValue(buffer, size, 1, kRejectInvalidTag, &value);
}

#undef DVKBACNET_SCALAR_MEMBERS

}  // namespace DVKBACnetAPI

#endif
