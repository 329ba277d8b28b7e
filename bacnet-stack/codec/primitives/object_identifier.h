// BACnetObjectIdentifier primitive (ASHRAE 135 clause 20.2.14): object type
// in bits 31-22, instance in bits 21-0.  Its order (type, then instance) is
// the key order of the stack's maps keyed by object.
#ifndef DVKBACNET_CODEC_PRIMITIVES_OBJECT_IDENTIFIER_H
#define DVKBACNET_CODEC_PRIMITIVES_OBJECT_IDENTIFIER_H

#include <cstdint>

#include "codec/primitives/primitive_base.h"

namespace DVKBACnetAPI {

constexpr unsigned kMaxObjectType = 1023;
constexpr uint32_t kMaxInstanceNumber = 4194303;

class BACnetPrimitiveObjectIdentifier final : public BACnetPrimitiveBase {
  public:
    BACnetPrimitiveObjectIdentifier()
        : BACnetPrimitiveBase(kDatatypeObjectIdentifier, false), value(0) {}
    BACnetPrimitiveObjectIdentifier(unsigned short objectType, unsigned int instance);
    BACnetPrimitiveObjectIdentifier(const BACnetPrimitiveObjectIdentifier& other);
    BACnetPrimitiveObjectIdentifier& operator=(const BACnetPrimitiveObjectIdentifier& other);
    ~BACnetPrimitiveObjectIdentifier() override = default;

    int Set(unsigned short objectType, unsigned int instance);
    int Set(const BACnetPrimitiveObjectIdentifier& other);
    int SetObjectType(unsigned short objectType);  // accepted up to kMaxObjectType
    int SetInstanceNumber(unsigned int instance);  // accepted up to kMaxInstanceNumber
    unsigned short GetObjectType() const;
    unsigned int GetInstanceNumber() const;
    bool operator<(const BACnetPrimitiveObjectIdentifier& other) const;

    void Reset() override {
        value = 0;
        BACnetPrimitiveBase::Reset();
    }
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    // Decoded as an Unsigned (lengths 1 to 4 and its reasons).
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    // Object type name followed by " (instance)".
    unsigned ToString(char* buffer, unsigned size) const override;
    uint8_t GetDatatype() const override { return kDatatypeObjectIdentifier; }

    uint32_t value;
};

inline unsigned short BACnetPrimitiveObjectIdentifier::Decode(const unsigned char* buffer,
                                                              unsigned short size) {
    return DecodeUnsignedValue(buffer, size, 1, kRejectBufferOverflow, &value);
}

}  // namespace DVKBACnetAPI

#endif
