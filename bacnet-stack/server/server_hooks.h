// The hooks through which a device server reaches its host: value source
// and sink, name search, sender, clock, system and file hooks.  Each gets
// back the context given to CBACnetAPIServer::RegisterObject as its first
// argument.  SendMessageCallback has plain C form; the C interface of the
// stack declares the same type.
#ifndef DVKBACNET_SERVER_SERVER_HOOKS_H
#define DVKBACNET_SERVER_SERVER_HOOKS_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef DVKBACNET_SEND_MESSAGE_CALLBACK_DEFINED
#define DVKBACNET_SEND_MESSAGE_CALLBACK_DEFINED
// destination: 6 octets (IPv4 address and UDP port) or 1 octet (MS/TP MAC),
// as the host gave the request's source.  True when sent.
typedef bool (*SendMessageCallback)(void* context, const unsigned char* destination,
                                    unsigned char destinationLength, unsigned char* message,
                                    unsigned short length, bool broadcast);
#endif

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace DVKBACnetAPI {

class BACnetAbstractSyntaxType;
class BACnetPrimitiveObjectIdentifier;
class BACnetPrimitiveCharSTRING;

// A new value (owned by the caller) or null when the host has none.
typedef BACnetAbstractSyntaxType* (*GetPropertyCallback)(void* context,
                                                         BACnetPrimitiveObjectIdentifier* object,
                                                         unsigned property,
                                                         unsigned deviceInstance);
// True with *errorCode 0: written; true with a non-zero code: refused with
// that code; false: refused.
typedef bool (*WritePropertyCallback)(void* context, BACnetPrimitiveObjectIdentifier* object,
                                      unsigned property, BACnetAbstractSyntaxType* value,
                                      unsigned char priority, unsigned deviceInstance,
                                      unsigned* errorCode);
// A new identifier (owned by the caller) or null.
typedef BACnetPrimitiveObjectIdentifier* (*SearchDeviceCallback)(void* context,
                                                                 BACnetPrimitiveCharSTRING* name);
// Seconds.
typedef long (*CurrentTimeCallback)(void* context);

// Codes handed to the system hook; only the date and time is used.
enum SystemPropertiesEnum : uint32_t {
    SystemPropertyDateTime = 0,
};
typedef bool (*ManageSystemPropertiesCallback)(void* context, SystemPropertiesEnum code,
                                               BACnetAbstractSyntaxType* value, bool write);
// Stored only; no service calls it.
typedef bool (*FileIOCallback)(void* context, BACnetPrimitiveObjectIdentifier* file, bool write,
                               unsigned start, unsigned char* data, unsigned* length);

}  // namespace DVKBACnetAPI
#endif

#endif
