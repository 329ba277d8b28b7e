// Private helpers shared by the device server's own files: the service bits
// of protocol-services-supported, the option lookup and small value
// builders.  Host thread only.
#ifndef DVKBACNET_SERVER_SERVER_PRIVATE_H
#define DVKBACNET_SERVER_SERVER_PRIVATE_H

#include <cstdint>

#include "network/api_responce.h"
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

// The service request of a received confirmed request as its class; null
// when the message holds another (pdu is set whenever it is one).
template <class Service>
Service* ConfirmedService(const CBACnetAPIResponce* msg, const CBACnetConfirmedRequestPDU*& pdu) {
    pdu = msg != nullptr ? msg->GetPDUConfirmedRequest() : nullptr;
    return pdu != nullptr ? dynamic_cast<Service*>(pdu->serviceRequest) : nullptr;
}

// The same for an unconfirmed request of the given service choice.
template <class Service>
Service* UnconfirmedService(const CBACnetAPIResponce* msg, uint8_t serviceChoice) {
    const CBACnetUnconfirmedRequestPDU* pdu =
        msg != nullptr ? msg->GetPDUUnconfirmedRequest() : nullptr;
    if (pdu == nullptr || pdu->serviceChoice != serviceChoice) return nullptr;
    return dynamic_cast<Service*>(pdu->serviceRequest);
}

// Class and code of the Error held by g_GlobalErrorContainer (device,
// other when it holds none).
void HeldError(uint32_t* errorClass, uint32_t* errorCode);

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
