// Private helpers shared by the device server's own files: the service bits
// of protocol-services-supported, the option lookup and small value
// builders.  Host thread only.
#ifndef DVKBACNET_SERVER_SERVER_PRIVATE_H
#define DVKBACNET_SERVER_SERVER_PRIVATE_H

#include <cstdint>

#include "objects/objects.h"

namespace DVKBACnetAPI {
namespace server {

// Bits of BACnetServicesSupported (ASHRAE 135 clause 21).
enum : uint8_t {
    kServiceConfirmedCOVNotification = 1,
    kServiceSubscribeCOV = 5,
    kServiceAtomicReadFile = 6,
    kServiceAtomicWriteFile = 7,
    kServiceReadProperty = 12,
    kServiceReadPropertyMultiple = 14,
    kServiceWriteProperty = 15,
    kServiceWritePropertyMultiple = 16,
    kServiceIHave = 27,
    kServiceUnconfirmedCOVNotification = 28,
    kServiceTimeSynchronization = 32,
    kServiceWhoHas = 33,
    kServiceWhoIs = 34,
    kServiceSubscribeCOVProperty = 38,
};

// Confirmed service choices (ASHRAE 135 clause 21, BACnetConfirmedServiceChoice).
enum : uint8_t {
    kConfirmedCOVNotification = 1,
    kConfirmedSubscribeCOV = 5,
    kConfirmedAtomicReadFile = 6,
    kConfirmedAtomicWriteFile = 7,
    kConfirmedReadProperty = 12,
    kConfirmedReadPropertyMultiple = 14,
    kConfirmedWriteProperty = 15,
    kConfirmedWritePropertyMultiple = 16,
    kConfirmedSubscribeCOVProperty = 28,
};

// Unconfirmed service choices (BACnetUnconfirmedServiceChoice).
enum : uint8_t {
    kUnconfirmedIAm = 0,
    kUnconfirmedIHave = 1,
    kUnconfirmedCOVNotification = 2,
    kUnconfirmedTimeSynchronization = 6,
    kUnconfirmedWhoHas = 7,
    kUnconfirmedWhoIs = 8,
};

// The option's value; an absent key reads as 0.
uint16_t OptionValue(const ServerOptionMap& options, uint32_t key);

// New one-element values (owned by the caller), null without memory.
BACnetAbstractSyntaxType* NewUnsigned(uint32_t value);
BACnetAbstractSyntaxType* NewEnumerated(uint32_t value);
BACnetAbstractSyntaxType* NewCharString(const char* text);
BACnetAbstractSyntaxType* NewBitString(const uint8_t* bits, unsigned count);

}  // namespace server
}  // namespace DVKBACnetAPI

#endif
