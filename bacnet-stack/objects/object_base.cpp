// Property knowledge that needs no device (BACnetObjectBase): the array
// properties, the datatype table of object types 0 to 30 and the default
// value of a property the host has no value for.
//
// The device server asks for a default only after the host had none; the
// defaults are new any-type values owned by the caller.
#include <new>

#include "codec/enum_values_gen.h"
#include "objects/objects.h"
#include "objects/profile_tables.h"

namespace DVKBACnetAPI {

namespace {

// BACnetPriorityArray (ASHRAE 135 clause 19.2): 16 command priorities.
constexpr unsigned kPriorityCount = 16;
// status-flags: in-alarm, fault, overridden, out-of-service.
constexpr unsigned kStatusFlagBits = 4;

// A new any-type holding value (taken over), or null when either is missing.
BACnetAbstractSyntaxType* Holding(BACnetPrimitiveBase* value, unsigned char datatype) {
    if (value == nullptr) return nullptr;
    auto* any = new (std::nothrow) BACnetAbstractSyntaxType();
    if (any == nullptr) {
        delete value;
        return nullptr;
    }
    any->Insert(value, datatype);
    return any;
}

BACnetAbstractSyntaxType* Enumerated(unsigned value) {
    return Holding(new (std::nothrow) BACnetPrimitiveENUM(value), kDatatypeEnumerated);
}

BACnetAbstractSyntaxType* PriorityArrayOfNulls() {
    auto* any = new (std::nothrow) BACnetAbstractSyntaxType();
    if (any == nullptr) return nullptr;
    for (unsigned i = 0; i < kPriorityCount; ++i) {
        if (!any->Insert(new (std::nothrow) BACnetPrimitiveNULL(), kDatatypeNull)) {
            delete any;
            return nullptr;
        }
    }
    return any;
}

}  // namespace

bool BACnetObjectBase::PropertyIsAnArray(unsigned short /*objectType*/, unsigned property) {
    return property == PROP_OBJECT_LIST || property == PROP_PRIORITY_ARRAY ||
           property == PROP_STATE_TEXT || property == PROP_BIT_TEXT;
}

unsigned char BACnetObjectBase::GetPropertyDataType(unsigned short objectType, unsigned property) {
    if (objectType >= profiletab::kDatatypeTableTypes ||
        property >= profiletab::kDatatypeTableProperties)
        return kPropertyDatatypeUnknown;
    return profiletab::kPropertyDatatypes[objectType][property];
}

BACnetAbstractSyntaxType* BACnetObjectBase::GeneratePropertyDefault_BinaryInput(unsigned property) {
    if (property != PROP_POLARITY) return nullptr;
    return Enumerated(POLARITY_NORMAL);
}

BACnetAbstractSyntaxType* BACnetObjectBase::GeneratePropertyDefault_BinaryOutput(
    unsigned property) {
    return GeneratePropertyDefault_BinaryInput(property);
}

BACnetAbstractSyntaxType* BACnetObjectBase::GeneratePropertyDefault(unsigned short objectType,
                                                                    unsigned property) {
    const bool binaryInOut =
        objectType == OBJECT_BINARY_INPUT || objectType == OBJECT_BINARY_OUTPUT;
    if (binaryInOut && property == PROP_POLARITY)
        return GeneratePropertyDefault_BinaryInput(property);
    if ((binaryInOut || objectType == OBJECT_MULTI_STATE_INPUT) &&
        property == PROP_NUMBER_OF_STATES)
        return Holding(new (std::nothrow) BACnetPrimitiveUINT(2u), kDatatypeUnsigned);
    switch (property) {
        case PROP_PRIORITY_ARRAY:
            return PriorityArrayOfNulls();
        case PROP_OBJECT_TYPE:
            return Enumerated(objectType);
        case PROP_EVENT_STATE:
            return Enumerated(EVENT_STATE_NORMAL);
        case PROP_OBJECT_IDENTIFIER:
            return Holding(new (std::nothrow) BACnetPrimitiveObjectIdentifier(objectType, 1),
                           kDatatypeObjectIdentifier);
        case PROP_OUT_OF_SERVICE:
            return Holding(new (std::nothrow) BACnetPrimitiveBOOL(static_cast<unsigned char>(0)),
                           kDatatypeBoolean);
        case PROP_STATUS_FLAGS: {
            const unsigned char clear[kStatusFlagBits] = {0, 0, 0, 0};
            return Holding(new (std::nothrow) BACnetPrimitiveBitSTRING(clear, kStatusFlagBits),
                           kDatatypeBitString);
        }
        case PROP_UNITS:
            return Enumerated(UNITS_NO_UNITS);
        case PROP_RELIABILITY:
            return Enumerated(RELIABILITY_NO_FAULT_DETECTED);
        default:
            break;
    }
    const unsigned char datatype = GetPropertyDataType(objectType, property);
    if (datatype > kDatatypeObjectIdentifier) return nullptr;
    return Holding(BACnetAbstractSyntaxType::ObjectFactoryPrimitive(datatype), datatype);
}

}  // namespace DVKBACnetAPI
