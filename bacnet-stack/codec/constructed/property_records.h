// The records that name and carry properties in service parameters
// (ASHRAE 135 clause 21: BACnetPropertyValue, BACnetPropertyReference,
// BACnetObjectPropertyReference, BACnetDeviceObjectPropertyReference,
// ReadAccessSpecification, WriteAccessSpecification, the
// WritePropertyMultiple error and BACnetError).
//
// Members are primitives and enumerations with their own valid flag
// ("present"); each record sets a member's context tag just before coding
// it.  Layouts (context tags):
//   PropertyValue                [0] property [1] index? [2] value [3] priority?
//   PropertyReference            [0] property [1] index?
//   ObjectPropertyReference      [0] object [1] property [2] index?
//   DeviceObjectPropertyReference  as above, [3] device?
//   ReadAccessSpecification      [0] object [1]{ PropertyReference... }
//   WriteAccessSpecification     [0] object [1]{ PropertyValue... }
//   WritePropertyMultipleError   [0]{ Error } [1]{ ObjectPropertyReference }
//   Error                        app Enumerated class, app Enumerated code
#ifndef DVKBACNET_CODEC_CONSTRUCTED_PROPERTY_RECORDS_H
#define DVKBACNET_CODEC_CONSTRUCTED_PROPERTY_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/constructed/any_type.h"
#include "codec/enums/enumerations.h"

namespace DVKBACnetAPI {

// Property values one write-access record takes from the wire.
constexpr unsigned kMaxWriteAccessEntries = 50;

// The usual members of a record class.
#define DVKBACNET_RECORD_MEMBERS(Class)                                                  \
  public:                                                                                \
    Class();                                                                             \
    Class(const Class& other);                                                           \
    Class& operator=(const Class& other);                                                \
    ~Class() override;                                                                   \
    int Set(const Class& other);                                                         \
    void Reset() override;                                                               \
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;                  \
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override; \
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;    \
    unsigned short Encode(unsigned char* buffer, unsigned short size) override

class BACnetPropertyValue : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetPropertyValue);
    // Shares the value; marks the record valid.
    int Set(unsigned propertyIdentifier, const BACnetAbstractSyntaxType* value);
    int Set(unsigned propertyIdentifier, unsigned arrayIndex, const BACnetAbstractSyntaxType* value,
            unsigned priority);
    void SetPriority(unsigned priority);
    int GetPriority() const;  // -1 when absent

    BACnetPropertyIdentifier propertyIdentifier;
    BACnetPrimitiveUINT propertyArrayIndex;
    BACnetAbstractSyntaxType value;
    BACnetPrimitiveUINT priority;
};

class BACnetPropertyReference final : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetPropertyReference);
    int Set(unsigned propertyIdentifier);
    // From a per-thread pool: a ReadPropertyMultiple request makes one per
    // property it reads.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    BACnetPropertyIdentifier propertyIdentifier;
    BACnetPrimitiveUINT propertyArrayIndex;
};

class BACnetObjectPropertyReference : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetObjectPropertyReference);
    unsigned ToString(char* buffer, unsigned size) const;

    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetPropertyIdentifier propertyIdentifier;
    BACnetPrimitiveUINT propertyArrayIndex;
};

class BACnetDeviceObjectPropertyReference : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetDeviceObjectPropertyReference);
    unsigned ToString(char* buffer, unsigned size) const;

    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetPropertyIdentifier propertyIdentifier;
    BACnetPrimitiveUINT propertyArrayIndex;
    BACnetPrimitiveObjectIdentifier deviceIdentifier;
};

class BACnetReadAccessSpecification final : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetReadAccessSpecification);
    // Adds a reference to the property unless one is there; 1.
    int Insert(unsigned propertyIdentifier);
    // From a per-thread pool, as the references it holds.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    BACnetPrimitiveObjectIdentifier objectIdentifier;
    std::vector<std::unique_ptr<BACnetPropertyReference>> listOfPropertyReferences;
    // References a decode may take (set by the user first; not coded).
    uint32_t maxPropertyReferences;
};

class BACnetWriteAccessSpecification : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetWriteAccessSpecification);
    // Adds a copy unless the property is there; 0 for null.
    int Insert(const BACnetPropertyValue* value);

    BACnetPrimitiveObjectIdentifier objectIdentifier;
    std::vector<std::unique_ptr<BACnetPropertyValue>> listOfProperties;
};

class BACnetError : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetError);
    BACnetError(uint32_t errorClass, uint32_t errorCode);
    int Set(uint32_t errorClass, uint32_t errorCode);
    // "Error: <class> (%d) code: <code> (%d)".
    unsigned ToString(char* buffer, unsigned size) const;
    unsigned FullDescription(char* buffer, unsigned size) const;

    BACnetErrorClass errorClass;
    BACnetErrorCode errorCode;
};

class BACnetWritePropertyMultipleError : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetWritePropertyMultipleError);
    int Set(const BACnetError* error, const BACnetObjectPropertyReference* reference);

    BACnetError errorType;
    BACnetObjectPropertyReference firstFailedWriteAttempt;
};

}  // namespace DVKBACnetAPI

#endif
