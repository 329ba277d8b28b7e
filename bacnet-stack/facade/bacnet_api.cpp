// The exported C functions: each takes the process-wide CBACnetServer and
// calls one of its operations.  No exception leaves a function: whatever is
// thrown inside answers as a failure (2, 0 for lengths).
#include "bacnet_api.h"

#include <memory>

#include "facade/bacnet_server.h"

using DVKBACnetAPI::CBACnetServer;

namespace {

// Runs body, turning anything thrown into failed.
template <typename Result, typename Body>
Result Guarded(Result failed, Body body) noexcept {
    // The server is fetched inside the try, so a failure to create it is answered like any failure
    // of the operation itself. An exception must not travel on into a C caller, which has no means
    // to handle it.
    try {
        // The body's own return type converts to Result here, so a lambda may return a type other
        // than the one the exported function declares.
        return body(CBACnetServer::Instance());
    } catch (...) {
        return failed;
    }
}

// A null callback is refused and the slot keeps what it held, so a registration can be replaced
// but not withdrawn through this function. Callback is deduced from both arguments, so a callback
// with the wrong signature for its slot does not compile.
template <typename Callback>
unsigned Store(Callback& slot, Callback cb) {
    if (cb == nullptr) return BACNETAPI_ERROR;
    slot = cb;
    return BACNETAPI_SUCCESS;
}

// Longest character string a WriteProperty request carries: the 1476-octet
// APDU less its header and the request's other fields.
constexpr int kMaxWriteTextLength = 1451;

// Views the caller's buffer as octets without copying, so the builders write straight into it. A
// null pointer stays null and is left for the server's builder to judge.
unsigned char* Bytes(char* buffer) { return reinterpret_cast<unsigned char*>(buffer); }

}  // namespace

// Expands to an expression, so each use needs its own return. The lambda captures by reference,
// which is sound because Guarded runs it before the exported function ends. The body is one macro
// argument: a comma outside parentheses, as in a declaration of two variables, would split it and
// stop the compilation.
#define DVKBACNET_GUARDED(body) \
    Guarded<unsigned>(BACNETAPI_ERROR, [&](CBACnetServer& server) { body; })

extern "C" {

unsigned BACnetAPI_GetAPIMajorVersion(void) { return 1; }

unsigned BACnetAPI_GetAPIMinorVersion(void) { return 57; }

unsigned BACnetAPI_GetAPIPatchVersion(void) { return 2; }

unsigned BACnetAPI_GetAPIBuildVersion(void) { return 1; }

void BACnetAPI_Reset(void) {
    // Guarded needs a result type, so the lambda returns a 0 that nobody reads. Since the function
    // is void, a reset cut short by an exception goes unreported to the caller.
    Guarded<int>(0, [](CBACnetServer& server) {
        server.ResetAll();
        return 0;
    });
}

// The server's own code goes out unchanged. BACNETAPI_ERROR from the guard looks the same as that
// code returned by the server, so a caller cannot tell an exception from a refusal. The same holds
// for the other functions built on DVKBACNET_GUARDED.
BACnetAPIReturnCode BACnetAPI_UpdateOption(unsigned key, unsigned short value) {
    return DVKBACNET_GUARDED(return server.UpdateOption(key, value));
}

BACnetAPIReturnCode BACnetAPI_SetBACNetNetwork(unsigned network) {
    return DVKBACNET_GUARDED(return server.SetNetwork(network));
}

BACnetAPIReturnCode BACnetAPI_RegisterBACnetDevice(unsigned deviceInstance) {
    return DVKBACNET_GUARDED(return server.RegisterDevice(deviceInstance));
}

// Goes to the server instead of through Store, so Store's refusal of null does not apply here.
// BACnetAPI_BACnetProcessMessage can pass another sender for a single message.
BACnetAPIReturnCode BACnetAPI_RegisterSendUDPMessage(SendMessageCallback sender) {
    return DVKBACNET_GUARDED(return server.RegisterSender(sender));
}

BACnetAPIReturnCode BACnetAPI_RegisterBACnetObject(unsigned deviceInstance, unsigned objectType,
                                                   unsigned objectInstance) {
    return DVKBACNET_GUARDED(
        return server.RegisterDeviceObject(deviceInstance, objectType, objectInstance));
}

BACnetAPIReturnCode BACnetAPI_DeleteBACnetObject(unsigned deviceInstance, unsigned objectType,
                                                 unsigned objectInstance) {
    return DVKBACNET_GUARDED(
        return server.DeleteObject(deviceInstance, objectType, objectInstance));
}

// Addressed by device, object type and property, with no object instance: the option cannot be
// given for one object alone. The same key serves BACnetAPI_UpdatePropertyOption and
// BACnetAPI_GetPropertyOption.
BACnetAPIReturnCode BACnetAPI_RegisterProperty(unsigned deviceInstance, unsigned objectType,
                                               unsigned propertyIdentifier, unsigned short option) {
    return DVKBACNET_GUARDED(return server.RegisterPropertyOption(deviceInstance, objectType,
                                                                  propertyIdentifier, option));
}

BACnetAPIReturnCode BACnetAPI_UpdatePropertyOption(unsigned deviceInstance, unsigned objectType,
                                                   unsigned propertyIdentifier,
                                                   unsigned short flags, unsigned char datatype) {
    return DVKBACNET_GUARDED(return server.UpdatePropertyOption(
        deviceInstance, objectType, propertyIdentifier, flags, datatype));
}

// flags and datatype are outputs, handed to the server unchecked by this function. When an
// exception ends the call, the return code alone counts, as neither output is set here.
BACnetAPIReturnCode BACnetAPI_GetPropertyOption(unsigned deviceInstance, unsigned objectType,
                                                unsigned propertyIdentifier, unsigned short* flags,
                                                unsigned char* datatype) {
    return DVKBACNET_GUARDED(return server.GetPropertyOption(deviceInstance, objectType,
                                                             propertyIdentifier, flags, datatype));
}

// Unlike the property options, this names one object instance, so a host whose value changed
// reports the exact property of the exact object.
BACnetAPIReturnCode BACnetAPI_UpdateCOVSubscription(unsigned deviceInstance, unsigned objectType,
                                                    unsigned objectInstance,
                                                    unsigned propertyIdentifier) {
    return DVKBACNET_GUARDED(
        return server.UpdateCOV(deviceInstance, objectType, objectInstance, propertyIdentifier));
}

// This and the following getter registrations fill one slot per value type in the process-wide
// server. A slot is not tied to a device or an object: the callback registered last for a type
// replaces the one before it.
BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyBitString(
    GetPropertyBitStringCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.getters.bitString, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyBool(GetPropertyBoolCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.getters.boolean, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyCharString(
    GetPropertyCharStringCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.getters.charString, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyDouble(GetPropertyDoubleCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.getters.real64, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyEnum(GetPropertyEnumCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.getters.enumerated, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyInt(GetPropertyIntCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.getters.integer, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyReal(GetPropertyRealCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.getters.real, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyUInt(GetPropertyUIntCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.getters.unsignedInt, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyByteStream(
    GetPropertyByteStreamCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.getters.byteStream, cb));
}

// The setter slots are separate from the getter slots, so registering a getter for a type does not
// provide its setter. A host that offers both has to register both.
BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyEnum(SetPropertyEnumCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.setters.enumerated, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyUInt(SetPropertyUIntCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.setters.unsignedInt, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyInt(SetPropertyIntCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.setters.integer, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyReal(SetPropertyRealCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.setters.real, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyBool(SetPropertyBoolCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.setters.boolean, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyDouble(SetPropertyDoubleCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.setters.real64, cb));
}

// Null has a slot of its own because a BACnet write of Null carries no value; on a commandable
// property it relinquishes the command at the given priority.
BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyNULL(SetPropertyNULLCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.setters.null, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyCharString(
    SetPropertyCharStringCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.setters.charString, cb));
}

// This and the following registrations fill the notifications group, again with one callback per
// kind of message and the last registration in force.
BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessMessageAsXML(ProcessMessageAsXMLCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.notifications.messageAsXML, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessIAm(ProcessIAmCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.notifications.iAm, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessReadPropertyAckAsXML(
    ProcessReadPropertyAckAsXMLCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.notifications.readPropertyAck, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessSimpleAck(ProcessSimpleAckCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.notifications.simpleAck, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessError(ProcessErrorCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.notifications.error, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessReject(ProcessRejectCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.notifications.reject, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackProcessAbort(ProcessAbortCallback cb) {
    return DVKBACNET_GUARDED(return Store(server.notifications.abort, cb));
}

// Shares server.ProcessMessage with BACnetAPI_BACnetProcessMessage. This form passes a null sender
// and the caller's XML buffer; the other passes a sender and no buffer.
BACnetAPIReturnCode BACnetAPI_ProcessMessage(const char* message, unsigned short length,
                                             const unsigned char* source,
                                             unsigned char sourceLength, char* xml,
                                             unsigned short xmlLength) {
    return DVKBACNET_GUARDED(
        return server.ProcessMessage(reinterpret_cast<const unsigned char*>(message), length,
                                     source, sourceLength, nullptr, xml, xmlLength));
}

// The text buffer is null with length 0, so this form has no way to hand XML back to its caller.
// The cast to unsigned char matters for octets from 0x80 up: the BVLL type 0x81 would read as a
// negative number where char is signed.
BACnetAPIReturnCode BACnetAPI_BACnetProcessMessage(const char* message, unsigned short length,
                                                   const unsigned char* source,
                                                   unsigned char sourceLength,
                                                   SendMessageCallback sender) {
    return DVKBACNET_GUARDED(
        return server.ProcessMessage(reinterpret_cast<const unsigned char*>(message), length,
                                     source, sourceLength, sender, nullptr, 0));
}

unsigned BACnetAPI_ProcessMessageAsXML(const char* message, unsigned short length, char* xml,
                                       unsigned xmlLength) {
    // The failure value is 0 because the result is a length, not a return code. The written return
    // type lets the plain 0 and the result of ToXML both convert; without it the returns could
    // deduce different types and fail to compile.
    return Guarded<unsigned>(0, [&](CBACnetServer&) -> unsigned {
        if (message == nullptr || length == 0 || xml == nullptr || xmlLength == 0) return 0;
        // The parser is local to the call, so decoding a message to text leaves nothing in the
        // server's callbacks or devices and needs no registration beforehand.
        DVKBACnetAPI::CBACnetAPIResponce parser;
        // A message of which nothing decodes gives length 0, the same answer as a missing buffer,
        // and xml is left untouched.
        if (parser.Decode(reinterpret_cast<const unsigned char*>(message), length) == 0) return 0;
        return parser.ToXML(xml, xmlLength, nullptr);
    });
}

BACnetAPIReturnCode BACnetAPI_UpdateAPI(void) {
    return DVKBACNET_GUARDED(return server.UpdateAllDevices());
}

// Returns the number the server's builder gives, or 0 when something is thrown, so a caller should
// send only a result above 0.
unsigned short BACnetAPI_IAm(unsigned short network, unsigned mac, char* buffer,
                             unsigned short bufferLength, unsigned deviceInstance) {
    return Guarded<unsigned short>(0, [&](CBACnetServer& server) {
        return server.BuildIAm(network, mac, reinterpret_cast<unsigned char*>(buffer), bufferLength,
                               deviceInstance);
    });
}

// Reads the number without advancing it, so two calls in a row give the same value.
BACnetAPIReturnCode BACnetAPI_GetInvokeID(unsigned char* invokeId) {
    // The null test comes before the write, and a null pointer is answered with BACNETAPI_ERROR.
    return DVKBACNET_GUARDED({
        if (invokeId == nullptr) return BACNETAPI_ERROR;
        *invokeId = server.nextInvokeID;
        return BACNETAPI_SUCCESS;
    });
}

// Counterpart of DVKBACNET_GUARDED for functions that return a length, where the failure value has
// to be 0: BACNETAPI_ERROR is 2 and would pass for a message of 2 octets. The explicit return type
// lets a body mix a plain return 0 with the builder's result. Commas outside parentheses split the
// argument here too.
#define DVKBACNET_BUILD(body) \
    Guarded<unsigned short>(0, [&](CBACnetServer& server) -> unsigned short { body; })

// low and high go to the builder as given; no range or order is checked at this level.
unsigned short BACnetAPI_WhoIs(unsigned short network, unsigned mac, char* buffer,
                               unsigned short bufferLength, unsigned low, unsigned high) {
    return DVKBACNET_BUILD(
        return server.BuildWhoIs(network, mac, Bytes(buffer), bufferLength, low, high));
}

// The 0 is a filler that the false beside it marks as no array index. The flag is needed because
// index 0 has a meaning of its own in BACnet: it asks for the number of elements in the array.
unsigned short BACnetAPI_ReadProperty(unsigned short network, unsigned mac, char* buffer,
                                      unsigned short bufferLength, unsigned objectType,
                                      unsigned objectInstance, unsigned short propertyIdentifier) {
    return DVKBACNET_BUILD(return server.BuildReadProperty(network, mac, Bytes(buffer),
                                                           bufferLength, objectType, objectInstance,
                                                           propertyIdentifier, 0, false));
}

// useArrayIndex decides whether an index is meant, so index 0 with true asks for the array's size,
// while index 0 with false makes the same builder call as BACnetAPI_ReadProperty.
unsigned short BACnetAPI_ReadPropertyIndex(unsigned short network, unsigned mac, char* buffer,
                                           unsigned short bufferLength, unsigned objectType,
                                           unsigned objectInstance,
                                           unsigned short propertyIdentifier,
                                           unsigned short arrayIndex, bool useArrayIndex) {
    return DVKBACNET_BUILD(return server.BuildReadProperty(
        network, mac, Bytes(buffer), bufferLength, objectType, objectInstance, propertyIdentifier,
        arrayIndex, useArrayIndex));
}

// The service can carry several references, but this entry point passes just one object and one
// property per call and takes no array index.
unsigned short BACnetAPI_ReadPropertyMultiple(unsigned short network, unsigned mac, char* buffer,
                                              unsigned short bufferLength, unsigned objectType,
                                              unsigned objectInstance,
                                              unsigned short propertyIdentifier) {
    return DVKBACNET_BUILD(return server.BuildReadPropertyMultiple(
        network, mac, Bytes(buffer), bufferLength, objectType, objectInstance, propertyIdentifier));
}

// Relies on the names of the enclosing function's parameters, from network to priority, so a
// function using it must declare them under exactly these names. The primitive expression is
// evaluated inside the guarded lambda, so a failed allocation yields 0. Nothing here deletes the
// new object: BuildWriteProperty receives it as a raw pointer and takes it over. The tag has to
// name the same datatype as the primitive.
#define DVKBACNET_WRITE(primitive, tag)                                                            \
    DVKBACNET_BUILD(return server.BuildWriteProperty(                                              \
        network, mac, Bytes(buffer), bufferLength, objectType, objectInstance, propertyIdentifier, \
        priority, primitive, tag))

// The value stays a float all the way to the primitive, matching the 4-octet BACnet Real.
unsigned short BACnetAPI_WritePropertyReal(unsigned short network, unsigned mac, char* buffer,
                                           unsigned short bufferLength, unsigned objectType,
                                           unsigned objectInstance,
                                           unsigned short propertyIdentifier,
                                           unsigned char priority, float value) {
    return DVKBACNET_WRITE(new DVKBACnetAPI::BACnetPrimitiveREAL(value),
                           DVKBACnetAPI::kDatatypeReal);
}

// Double is a datatype of its own in BACnet, 8 octets long. The primitive and the tag must change
// together: a property of type Real is not written by this form.
unsigned short BACnetAPI_WritePropertyDouble(unsigned short network, unsigned mac, char* buffer,
                                             unsigned short bufferLength, unsigned objectType,
                                             unsigned objectInstance,
                                             unsigned short propertyIdentifier,
                                             unsigned char priority, double value) {
    return DVKBACNET_WRITE(new DVKBACnetAPI::BACnetPrimitiveDOUBLE(value),
                           DVKBACnetAPI::kDatatypeDouble);
}

// The primitive is given a plain 1 or 0 for the bool.
unsigned short BACnetAPI_WritePropertyBool(unsigned short network, unsigned mac, char* buffer,
                                           unsigned short bufferLength, unsigned objectType,
                                           unsigned objectInstance,
                                           unsigned short propertyIdentifier,
                                           unsigned char priority, bool value) {
    return DVKBACNET_WRITE(new DVKBACnetAPI::BACnetPrimitiveBOOL(value ? 1 : 0),
                           DVKBACnetAPI::kDatatypeBoolean);
}

// Takes the same unsigned argument as BACnetAPI_WritePropertyUINT, but Enumerated and Unsigned are
// different application tags in BACnet. The choice of function therefore decides the type on the
// wire, and a device may refuse the wrong one even when the number is right.
unsigned short BACnetAPI_WritePropertyEnum(unsigned short network, unsigned mac, char* buffer,
                                           unsigned short bufferLength, unsigned objectType,
                                           unsigned objectInstance,
                                           unsigned short propertyIdentifier,
                                           unsigned char priority, unsigned value) {
    return DVKBACNET_WRITE(new DVKBACnetAPI::BACnetPrimitiveENUM(value),
                           DVKBACnetAPI::kDatatypeEnumerated);
}

unsigned short BACnetAPI_WritePropertyUINT(unsigned short network, unsigned mac, char* buffer,
                                           unsigned short bufferLength, unsigned objectType,
                                           unsigned objectInstance,
                                           unsigned short propertyIdentifier,
                                           unsigned char priority, unsigned value) {
    return DVKBACNET_WRITE(new DVKBACnetAPI::BACnetPrimitiveUINT(value),
                           DVKBACnetAPI::kDatatypeUnsigned);
}

// The signed form: -1 has to be written through this function, as the unsigned one would turn it
// into 4294967295.
unsigned short BACnetAPI_WritePropertyINT(unsigned short network, unsigned mac, char* buffer,
                                          unsigned short bufferLength, unsigned objectType,
                                          unsigned objectInstance,
                                          unsigned short propertyIdentifier, unsigned char priority,
                                          int value) {
    return DVKBACNET_WRITE(new DVKBACnetAPI::BACnetPrimitiveINT(value),
                           DVKBACnetAPI::kDatatypeSigned);
}

// The length argument decides how much text is taken, not a terminating zero, so embedded zeros
// are kept. A length of 0 builds an empty string, though value must still be non-null; 1451 octets
// pass and 1452 give 0.
unsigned short BACnetAPI_WritePropertyCharString(unsigned short network, unsigned mac, char* buffer,
                                                 unsigned short bufferLength, unsigned objectType,
                                                 unsigned objectInstance,
                                                 unsigned short propertyIdentifier,
                                                 unsigned char priority, char* value,
                                                 int valueLength) {
    // A negative length or one the request cannot carry builds nothing.
    if (value == nullptr || valueLength < 0 || valueLength > kMaxWriteTextLength) return 0;
    // The unique_ptr owns the primitive while assign copies the text, which can throw; the object
    // is then freed and the guard answers 0. The fields are filled directly, so valid has to be
    // set by hand. Ownership is released only in the call itself, where BuildWriteProperty takes
    // over.
    return DVKBACNET_BUILD({
        std::unique_ptr<DVKBACnetAPI::BACnetPrimitiveCharSTRING> text(
            new DVKBACnetAPI::BACnetPrimitiveCharSTRING());
        text->text.assign(value, static_cast<size_t>(valueLength));
        text->characterSet = 0;
        text->valid = true;
        return server.BuildWriteProperty(network, mac, Bytes(buffer), bufferLength, objectType,
                                         objectInstance, propertyIdentifier, priority,
                                         text.release(), DVKBACnetAPI::kDatatypeCharacterString);
    });
}

unsigned short BACnetAPI_WritePropertyObjectIdentifier(unsigned short network, unsigned mac,
                                                       char* buffer, unsigned short bufferLength,
                                                       unsigned objectType, unsigned objectInstance,
                                                       unsigned short propertyIdentifier,
                                                       unsigned char priority, int valueObjectType,
                                                       int valueInstance) {
    // Tested before the casts, which would hide the error: an object type of 65536 would become 0,
    // and an instance of -1 would become 4294967295.
    if (valueObjectType < 0 || valueObjectType > 0xFFFF || valueInstance < 0) return 0;
    // An object identifier packs a 10-bit type and a 22-bit instance, so the largest instance is
    // 4194303. Reading the instance back after Set refuses one that was not stored whole, for
    // example 4194304, instead of addressing another object. On that early return the unique_ptr
    // frees the primitive; otherwise release hands it to BuildWriteProperty.
    return DVKBACNET_BUILD({
        std::unique_ptr<DVKBACnetAPI::BACnetPrimitiveObjectIdentifier> object(
            new DVKBACnetAPI::BACnetPrimitiveObjectIdentifier());
        if (object->Set(static_cast<unsigned short>(valueObjectType),
                        static_cast<unsigned>(valueInstance)) != 1 ||
            !object->isValid() ||
            object->GetInstanceNumber() != static_cast<unsigned>(valueInstance))
            return 0;
        return server.BuildWriteProperty(network, mac, Bytes(buffer), bufferLength, objectType,
                                         objectInstance, propertyIdentifier, priority,
                                         object.release(), DVKBACnetAPI::kDatatypeObjectIdentifier);
    });
}

// The final false marks a subscription. It is told apart from a cancellation by this flag and not
// by the lifetime, since a lifetime of 0 is a legitimate request for a subscription without
// expiry.
unsigned short BACnetAPI_COVSubscription(unsigned short network, unsigned mac, char* buffer,
                                         unsigned short bufferLength, unsigned objectType,
                                         unsigned objectInstance, unsigned processId,
                                         unsigned short lifetime) {
    return DVKBACNET_BUILD(return server.BuildSubscribeCOV(network, mac, Bytes(buffer),
                                                           bufferLength, objectType, objectInstance,
                                                           processId, lifetime, false));
}

// Uses the same builder with true, and the lifetime of 0 is then only a filler. A device finds the
// subscription to cancel by process identifier and object, so both must equal those given to
// BACnetAPI_COVSubscription.
unsigned short BACnetAPI_CancelCOVSubscription(unsigned short network, unsigned mac, char* buffer,
                                               unsigned short bufferLength, unsigned objectType,
                                               unsigned objectInstance, unsigned processId) {
    return DVKBACNET_BUILD(return server.BuildSubscribeCOV(
        network, mac, Bytes(buffer), bufferLength, objectType, objectInstance, processId, 0, true));
}

// The first two parameters are unnamed and have no effect: registration is a BVLL message to the
// BBMD and carries no network-layer address. The time-to-live is in seconds, and the registration
// lapses unless the host sends a new one before it runs out.
unsigned short BACnetAPI_RegisterForeignDevice(unsigned short, unsigned, char* buffer,
                                               unsigned short bufferLength,
                                               unsigned short timeToLive,
                                               unsigned char* bbmdAddress,
                                               unsigned short bbmdAddressLength) {
    return DVKBACNET_BUILD(return server.BuildRegisterForeignDevice(
        Bytes(buffer), bufferLength, timeToLive, bbmdAddress, bbmdAddressLength));
}

}  // extern "C"
