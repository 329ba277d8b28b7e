/* The C interface of libDVKBACnetAPI_Android_Release: the BACnet device
 * server a host drives by plain calls and callbacks.
 *
 * The host registers its options, network number, devices, sender and
 * typed value callbacks, then hands every received datagram to
 * BACnetAPI_ProcessMessage and calls BACnetAPI_UpdateAPI periodically; the
 * answers leave through the registered sender inside those calls.  As a
 * client it builds requests into its own buffers and learns of the
 * answers through the registered notifications.  The
 * library has no thread, socket or timer: every call comes from the host's
 * one thread, and no callback may call back into the library.
 *
 * Buffers handed to the getters belong to the library for the call: 1500
 * octets; texts shorter than 512 octets, bit strings of at most 256 bits,
 * byte streams of at most 1451 octets.  Nothing allocated on one side is
 * freed by the other.  Usable from C99 and C++. */
#ifndef DVKBACNET_BACNET_API_H
#define DVKBACNET_BACNET_API_H

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

/* 1 success, 2 error. */
typedef unsigned BACnetAPIReturnCode;

#define BACNETAPI_SUCCESS 1u
#define BACNETAPI_ERROR 2u

/* Property option flags (BACnetAPI_UpdatePropertyOption, GetPropertyOption). */
#define BACNETAPI_PROPERTY_OPTIONAL 0x01u
#define BACNETAPI_PROPERTY_REQUIRED 0x02u
#define BACNETAPI_PROPERTY_WRITABLE 0x04u
#define BACNETAPI_PROPERTY_RAW 0x08u
/* Datatype argument that leaves the datatype as it is. */
#define BACNETAPI_DATATYPE_UNCHANGED 255u

#ifndef DVKBACNET_SEND_MESSAGE_CALLBACK_DEFINED
#define DVKBACNET_SEND_MESSAGE_CALLBACK_DEFINED
/* destination: 6 octets (IPv4 address and UDP port) or 1 octet (MS/TP MAC),
 * as the host gave the request's source.  True when sent. */
typedef bool (*SendMessageCallback)(void* context, const unsigned char* destination,
                                    unsigned char destinationLength, unsigned char* message,
                                    unsigned short length, bool broadcast);
#endif

/* Getters: (object type, object instance, property, device instance, out).
 * True when the host has a value.  For priority-array (87) the Real, Enum
 * and UInt getters get an array of 16 values, the Bool getter 16 is-null
 * flags. */
typedef bool (*GetPropertyRealCallback)(unsigned objectType, unsigned objectInstance,
                                        unsigned property, unsigned deviceInstance, float* value);
typedef bool (*GetPropertyEnumCallback)(unsigned objectType, unsigned objectInstance,
                                        unsigned property, unsigned deviceInstance,
                                        unsigned* value);
typedef bool (*GetPropertyUIntCallback)(unsigned objectType, unsigned objectInstance,
                                        unsigned property, unsigned deviceInstance,
                                        unsigned* value);
typedef bool (*GetPropertyIntCallback)(unsigned objectType, unsigned objectInstance,
                                       unsigned property, unsigned deviceInstance, int* value);
typedef bool (*GetPropertyDoubleCallback)(unsigned objectType, unsigned objectInstance,
                                          unsigned property, unsigned deviceInstance,
                                          double* value);
typedef bool (*GetPropertyBoolCallback)(unsigned objectType, unsigned objectInstance,
                                        unsigned property, unsigned deviceInstance, bool* value);
/* text: 1500 octets; true with a length below 512. */
typedef bool (*GetPropertyCharStringCallback)(unsigned objectType, unsigned objectInstance,
                                              unsigned property, unsigned deviceInstance,
                                              char* text, unsigned short* length);
/* bits: one octet (0 or 1) per bit, count bits (at most 256). */
typedef bool (*GetPropertyBitStringCallback)(unsigned objectType, unsigned objectInstance,
                                             unsigned property, unsigned deviceInstance,
                                             unsigned char* bits, unsigned short* count);
/* Encoded BACnet application data placed into answers as it is (at most
 * 1451 octets). */
typedef bool (*GetPropertyByteStreamCallback)(unsigned objectType, unsigned objectInstance,
                                              unsigned property, unsigned deviceInstance,
                                              unsigned char* bytes, unsigned short* length);

/* Setters: true with *errorCode 0 when written; true with a non-zero code:
 * refused with that code; false: refused (write-access-denied). */
typedef bool (*SetPropertyRealCallback)(unsigned objectType, unsigned objectInstance,
                                        unsigned property, unsigned deviceInstance,
                                        unsigned char priority, unsigned* errorCode, float value);
typedef bool (*SetPropertyEnumCallback)(unsigned objectType, unsigned objectInstance,
                                        unsigned property, unsigned deviceInstance,
                                        unsigned char priority, unsigned* errorCode,
                                        unsigned value);
typedef bool (*SetPropertyUIntCallback)(unsigned objectType, unsigned objectInstance,
                                        unsigned property, unsigned deviceInstance,
                                        unsigned char priority, unsigned* errorCode,
                                        unsigned value);
typedef bool (*SetPropertyIntCallback)(unsigned objectType, unsigned objectInstance,
                                       unsigned property, unsigned deviceInstance,
                                       unsigned char priority, unsigned* errorCode, int value);
typedef bool (*SetPropertyBoolCallback)(unsigned objectType, unsigned objectInstance,
                                        unsigned property, unsigned deviceInstance,
                                        unsigned char priority, unsigned* errorCode, bool value);
typedef bool (*SetPropertyDoubleCallback)(unsigned objectType, unsigned objectInstance,
                                          unsigned property, unsigned deviceInstance,
                                          unsigned char priority, unsigned* errorCode,
                                          double value);
typedef bool (*SetPropertyCharStringCallback)(unsigned objectType, unsigned objectInstance,
                                              unsigned property, unsigned deviceInstance,
                                              unsigned char priority, unsigned* errorCode,
                                              const char* text, unsigned length);
/* A relinquish of a command priority. */
typedef bool (*SetPropertyNULLCallback)(unsigned objectType, unsigned objectInstance,
                                        unsigned property, unsigned deviceInstance,
                                        unsigned char priority, unsigned* errorCode);

/* Client notifications for received answers and I-Am; the argument named
 * zero is always 0. */
typedef void (*ProcessMessageAsXMLCallback)(const char* xml, unsigned short xmlLength,
                                            const unsigned char* source,
                                            unsigned char sourceLength);
typedef void (*ProcessIAmCallback)(unsigned short sourceNetwork, unsigned service,
                                   const unsigned char* source, unsigned char sourceLength,
                                   unsigned deviceInstance, unsigned vendorIdentifier,
                                   unsigned maxApduLengthAccepted, unsigned segmentationSupported);
typedef void (*ProcessReadPropertyAckAsXMLCallback)(
    unsigned short sourceNetwork, unsigned zero, const unsigned char* source,
    unsigned char sourceLength, unsigned char invokeId, unsigned char service,
    unsigned short objectType, unsigned objectInstance, unsigned property, unsigned arrayIndex,
    bool arrayIndexPresent, char* xml, unsigned short xmlLength);
typedef void (*ProcessSimpleAckCallback)(unsigned char invokeId, unsigned short sourceNetwork,
                                         unsigned zero, const unsigned char* source,
                                         unsigned char sourceLength, unsigned service);
typedef void (*ProcessErrorCallback)(unsigned char invokeId, unsigned short sourceNetwork,
                                     unsigned zero, const unsigned char* source,
                                     unsigned char sourceLength, unsigned service,
                                     unsigned errorClass, unsigned errorCode);
typedef void (*ProcessRejectCallback)(unsigned char invokeId, unsigned short sourceNetwork,
                                      unsigned zero, const unsigned char* source,
                                      unsigned char sourceLength, unsigned reason);
typedef void (*ProcessAbortCallback)(unsigned char invokeId, unsigned short sourceNetwork,
                                     unsigned zero, const unsigned char* source,
                                     unsigned char sourceLength, bool server, unsigned reason);

/* Versions: 1.57.2, build 1. */
unsigned BACnetAPI_GetAPIMajorVersion(void);
unsigned BACnetAPI_GetAPIMinorVersion(void);
unsigned BACnetAPI_GetAPIPatchVersion(void);
unsigned BACnetAPI_GetAPIBuildVersion(void);

/* Network 0, every device deleted, every callback cleared, the option map
 * emptied (its defaults are not restored). */
void BACnetAPI_Reset(void);
/* Option key 0 to 23; reaches devices registered afterwards. */
BACnetAPIReturnCode BACnetAPI_UpdateOption(unsigned key, unsigned short value);
/* Network numbers 0 to 65534; reaches devices registered afterwards. */
BACnetAPIReturnCode BACnetAPI_SetBACNetNetwork(unsigned network);
BACnetAPIReturnCode BACnetAPI_RegisterBACnetDevice(unsigned deviceInstance);
BACnetAPIReturnCode BACnetAPI_RegisterSendUDPMessage(SendMessageCallback sender);
BACnetAPIReturnCode BACnetAPI_RegisterBACnetObject(unsigned deviceInstance, unsigned objectType,
                                                   unsigned objectInstance);
/* Object type 8 deletes the device. */
BACnetAPIReturnCode BACnetAPI_DeleteBACnetObject(unsigned deviceInstance, unsigned objectType,
                                                 unsigned objectInstance);
/* option 0 absent, 1 optional, 2 required. */
BACnetAPIReturnCode BACnetAPI_RegisterProperty(unsigned deviceInstance, unsigned objectType,
                                               unsigned propertyIdentifier, unsigned short option);
BACnetAPIReturnCode BACnetAPI_UpdatePropertyOption(unsigned deviceInstance, unsigned objectType,
                                                   unsigned propertyIdentifier,
                                                   unsigned short flags, unsigned char datatype);
BACnetAPIReturnCode BACnetAPI_GetPropertyOption(unsigned deviceInstance, unsigned objectType,
                                                unsigned propertyIdentifier, unsigned short* flags,
                                                unsigned char* datatype);
/* 1 when at least one COV notification was sent. */
BACnetAPIReturnCode BACnetAPI_UpdateCOVSubscription(unsigned deviceInstance, unsigned objectType,
                                                    unsigned objectInstance,
                                                    unsigned propertyIdentifier);

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyBitString(GetPropertyBitStringCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyBool(GetPropertyBoolCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyCharString(
    GetPropertyCharStringCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyDouble(GetPropertyDoubleCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyEnum(GetPropertyEnumCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyInt(GetPropertyIntCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyReal(GetPropertyRealCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyUInt(GetPropertyUIntCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyByteStream(
    GetPropertyByteStreamCallback cb);

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyEnum(SetPropertyEnumCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyUInt(SetPropertyUIntCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyInt(SetPropertyIntCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyReal(SetPropertyRealCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyBool(SetPropertyBoolCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyDouble(SetPropertyDoubleCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyNULL(SetPropertyNULLCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyCharString(
    SetPropertyCharStringCallback cb);

/* Client notifications: 1, or 2 for null. */
BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessMessageAsXML(ProcessMessageAsXMLCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessIAm(ProcessIAmCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessReadPropertyAckAsXML(
    ProcessReadPropertyAckAsXMLCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessSimpleAck(ProcessSimpleAckCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessError(ProcessErrorCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessReject(ProcessRejectCallback cb);
BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessAbort(ProcessAbortCallback cb);

/* One received datagram (BACnet/IP with its 0x81 header, or a bare NPDU)
 * from source (6 octets B/IP, 1 octet MS/TP); answers leave through the
 * registered sender.  2 only for a null or empty message. */
BACnetAPIReturnCode BACnetAPI_ProcessMessage(const char* message, unsigned short length,
                                             const unsigned char* source,
                                             unsigned char sourceLength, char* xml,
                                             unsigned short xmlLength);
/* As BACnetAPI_ProcessMessage without XML buffer; every answer to this
 * message leaves through sender (null: the registered one). */
BACnetAPIReturnCode BACnetAPI_BACnetProcessMessage(const char* message, unsigned short length,
                                                   const unsigned char* source,
                                                   unsigned char sourceLength,
                                                   SendMessageCallback sender);
/* The message as XML text; its length, 0 when it does not decode. */
unsigned BACnetAPI_ProcessMessageAsXML(const char* message, unsigned short length, char* xml,
                                       unsigned xmlLength);
/* The periodic tick: COV notifications, lifetimes, resends.  1. */
BACnetAPIReturnCode BACnetAPI_UpdateAPI(void);
/* Builds a broadcast I-Am of the device into buffer (BACnet/IP framing);
 * its length, 0 when it cannot be built. */
unsigned short BACnetAPI_IAm(unsigned short network, unsigned mac, char* buffer,
                             unsigned short bufferLength, unsigned deviceInstance);

/* The invoke id the next confirmed request takes; 2 for null. */
BACnetAPIReturnCode BACnetAPI_GetInvokeID(unsigned char* invokeId);

/* Request builders: BACnet/IP datagrams for the host to send.  A non-zero
 * network addresses DNET network (and DADR mac when mac is non-zero).  The
 * length written, 0 when nothing could be built (missing argument, too
 * little room, more than 1020 octets of NPDU and APDU).  Confirmed
 * requests take the next invoke id. */
unsigned short BACnetAPI_WhoIs(unsigned short network, unsigned mac, char* buffer,
                               unsigned short bufferLength, unsigned low, unsigned high);
unsigned short BACnetAPI_ReadProperty(unsigned short network, unsigned mac, char* buffer,
                                      unsigned short bufferLength, unsigned objectType,
                                      unsigned objectInstance, unsigned short propertyIdentifier);
unsigned short BACnetAPI_ReadPropertyIndex(unsigned short network, unsigned mac, char* buffer,
                                           unsigned short bufferLength, unsigned objectType,
                                           unsigned objectInstance,
                                           unsigned short propertyIdentifier,
                                           unsigned short arrayIndex, bool useArrayIndex);
/* One property of one object. */
unsigned short BACnetAPI_ReadPropertyMultiple(unsigned short network, unsigned mac, char* buffer,
                                              unsigned short bufferLength, unsigned objectType,
                                              unsigned objectInstance,
                                              unsigned short propertyIdentifier);
unsigned short BACnetAPI_WritePropertyReal(unsigned short network, unsigned mac, char* buffer,
                                           unsigned short bufferLength, unsigned objectType,
                                           unsigned objectInstance,
                                           unsigned short propertyIdentifier,
                                           unsigned char priority, float value);
unsigned short BACnetAPI_WritePropertyDouble(unsigned short network, unsigned mac, char* buffer,
                                             unsigned short bufferLength, unsigned objectType,
                                             unsigned objectInstance,
                                             unsigned short propertyIdentifier,
                                             unsigned char priority, double value);
unsigned short BACnetAPI_WritePropertyBool(unsigned short network, unsigned mac, char* buffer,
                                           unsigned short bufferLength, unsigned objectType,
                                           unsigned objectInstance,
                                           unsigned short propertyIdentifier,
                                           unsigned char priority, bool value);
unsigned short BACnetAPI_WritePropertyEnum(unsigned short network, unsigned mac, char* buffer,
                                           unsigned short bufferLength, unsigned objectType,
                                           unsigned objectInstance,
                                           unsigned short propertyIdentifier,
                                           unsigned char priority, unsigned value);
unsigned short BACnetAPI_WritePropertyUINT(unsigned short network, unsigned mac, char* buffer,
                                           unsigned short bufferLength, unsigned objectType,
                                           unsigned objectInstance,
                                           unsigned short propertyIdentifier,
                                           unsigned char priority, unsigned value);
unsigned short BACnetAPI_WritePropertyINT(unsigned short network, unsigned mac, char* buffer,
                                          unsigned short bufferLength, unsigned objectType,
                                          unsigned objectInstance,
                                          unsigned short propertyIdentifier, unsigned char priority,
                                          int value);
/* Character set 0; a length below 0 or above 1451 builds nothing. */
unsigned short BACnetAPI_WritePropertyCharString(unsigned short network, unsigned mac, char* buffer,
                                                 unsigned short bufferLength, unsigned objectType,
                                                 unsigned objectInstance,
                                                 unsigned short propertyIdentifier,
                                                 unsigned char priority, char* value,
                                                 int valueLength);
unsigned short BACnetAPI_WritePropertyObjectIdentifier(unsigned short network, unsigned mac,
                                                       char* buffer, unsigned short bufferLength,
                                                       unsigned objectType, unsigned objectInstance,
                                                       unsigned short propertyIdentifier,
                                                       unsigned char priority, int valueObjectType,
                                                       int valueInstance);
/* SubscribeCOV for unconfirmed notifications, lifetime in seconds. */
unsigned short BACnetAPI_COVSubscription(unsigned short network, unsigned mac, char* buffer,
                                         unsigned short bufferLength, unsigned objectType,
                                         unsigned objectInstance, unsigned processId,
                                         unsigned short lifetime);
unsigned short BACnetAPI_CancelCOVSubscription(unsigned short network, unsigned mac, char* buffer,
                                               unsigned short bufferLength, unsigned objectType,
                                               unsigned objectInstance, unsigned processId);
/* Register-Foreign-Device (network and mac unused); once built every
 * existing device is a foreign device of the BBMD at bbmdAddress (6
 * octets). */
unsigned short BACnetAPI_RegisterForeignDevice(unsigned short network, unsigned mac, char* buffer,
                                               unsigned short bufferLength,
                                               unsigned short timeToLive,
                                               unsigned char* bbmdAddress,
                                               unsigned short bbmdAddressLength);

#ifdef __cplusplus
}
#endif

#endif
