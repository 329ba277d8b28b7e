// The exported C functions: each takes the process-wide CBACnetServer and
// calls one of its operations.  No exception leaves a function: whatever is
// thrown inside answers as a failure (2, 0 for lengths).
#include "bacnet_api.h"

#include "facade/bacnet_server.h"

using DVKBACnetAPI::CBACnetServer;

namespace {

// Runs body, turning anything thrown into failed.
template <typename Result, typename Body>
Result Guarded(Result failed, Body body) noexcept
{
    try {
        return body(CBACnetServer::Instance());
    } catch (...) {
        return failed;
    }
}

template <typename Callback>
unsigned Store(Callback& slot, Callback cb)
{
    if (cb == nullptr)
        return BACNETAPI_ERROR;
    slot = cb;
    return BACNETAPI_SUCCESS;
}

}  // namespace

#define DVKBACNET_GUARDED(body) Guarded<unsigned>(BACNETAPI_ERROR, [&](CBACnetServer& server) { body; })

extern "C" {

unsigned BACnetAPI_GetAPIMajorVersion(void)
{
    return 1;
}

unsigned BACnetAPI_GetAPIMinorVersion(void)
{
    return 57;
}

unsigned BACnetAPI_GetAPIPatchVersion(void)
{
    return 2;
}

unsigned BACnetAPI_GetAPIBuildVersion(void)
{
    return 1;
}

void BACnetAPI_Reset(void)
{
    Guarded<int>(0, [](CBACnetServer& server) {
        server.ResetAll();
        return 0;
    });
}

BACnetAPIReturnCode BACnetAPI_UpdateOption(unsigned key, unsigned short value)
{
    return DVKBACNET_GUARDED(return server.UpdateOption(key, value));
}

BACnetAPIReturnCode BACnetAPI_SetBACNetNetwork(unsigned network)
{
    return DVKBACNET_GUARDED(return server.SetNetwork(network));
}

BACnetAPIReturnCode BACnetAPI_RegisterBACnetDevice(unsigned deviceInstance)
{
    return DVKBACNET_GUARDED(return server.RegisterDevice(deviceInstance));
}

BACnetAPIReturnCode BACnetAPI_RegisterSendUDPMessage(SendMessageCallback sender)
{
    return DVKBACNET_GUARDED(return server.RegisterSender(sender));
}

BACnetAPIReturnCode BACnetAPI_RegisterBACnetObject(unsigned deviceInstance, unsigned objectType,
                                                   unsigned objectInstance)
{
    return DVKBACNET_GUARDED(return server.RegisterDeviceObject(deviceInstance, objectType, objectInstance));
}

BACnetAPIReturnCode BACnetAPI_DeleteBACnetObject(unsigned deviceInstance, unsigned objectType,
                                                 unsigned objectInstance)
{
    return DVKBACNET_GUARDED(return server.DeleteObject(deviceInstance, objectType, objectInstance));
}

BACnetAPIReturnCode BACnetAPI_RegisterProperty(unsigned deviceInstance, unsigned objectType,
                                               unsigned propertyIdentifier, unsigned short option)
{
    return DVKBACNET_GUARDED(
        return server.RegisterPropertyOption(deviceInstance, objectType, propertyIdentifier, option));
}

BACnetAPIReturnCode BACnetAPI_UpdatePropertyOption(unsigned deviceInstance, unsigned objectType,
                                                   unsigned propertyIdentifier, unsigned short flags,
                                                   unsigned char datatype)
{
    return DVKBACNET_GUARDED(
        return server.UpdatePropertyOption(deviceInstance, objectType, propertyIdentifier, flags, datatype));
}

BACnetAPIReturnCode BACnetAPI_GetPropertyOption(unsigned deviceInstance, unsigned objectType,
                                                unsigned propertyIdentifier, unsigned short* flags,
                                                unsigned char* datatype)
{
    return DVKBACNET_GUARDED(
        return server.GetPropertyOption(deviceInstance, objectType, propertyIdentifier, flags, datatype));
}

BACnetAPIReturnCode BACnetAPI_UpdateCOVSubscription(unsigned deviceInstance, unsigned objectType,
                                                    unsigned objectInstance, unsigned propertyIdentifier)
{
    return DVKBACNET_GUARDED(
        return server.UpdateCOV(deviceInstance, objectType, objectInstance, propertyIdentifier));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyBitString(GetPropertyBitStringCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.getters.bitString, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyBool(GetPropertyBoolCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.getters.boolean, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyCharString(GetPropertyCharStringCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.getters.charString, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyDouble(GetPropertyDoubleCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.getters.real64, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyEnum(GetPropertyEnumCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.getters.enumerated, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyInt(GetPropertyIntCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.getters.integer, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyReal(GetPropertyRealCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.getters.real, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyUInt(GetPropertyUIntCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.getters.unsignedInt, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyByteStream(GetPropertyByteStreamCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.getters.byteStream, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyEnum(SetPropertyEnumCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.setters.enumerated, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyUInt(SetPropertyUIntCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.setters.unsignedInt, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyInt(SetPropertyIntCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.setters.integer, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyReal(SetPropertyRealCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.setters.real, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyBool(SetPropertyBoolCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.setters.boolean, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyDouble(SetPropertyDoubleCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.setters.real64, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyNULL(SetPropertyNULLCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.setters.null, cb));
}

BACnetAPIReturnCode BACnetAPI_RegisterCallbackSetPropertyCharString(SetPropertyCharStringCallback cb)
{
    return DVKBACNET_GUARDED(return Store(server.setters.charString, cb));
}

BACnetAPIReturnCode BACnetAPI_ProcessMessage(const char* message, unsigned short length,
                                             const unsigned char* source, unsigned char sourceLength,
                                             char*, unsigned short)
{
    return DVKBACNET_GUARDED(return server.ProcessMessage(reinterpret_cast<const unsigned char*>(message),
                                                          length, source, sourceLength, nullptr));
}

unsigned BACnetAPI_ProcessMessageAsXML(const char* message, unsigned short length, char* xml,
                                       unsigned xmlLength)
{
    return Guarded<unsigned>(0, [&](CBACnetServer&) -> unsigned {
        if (message == nullptr || length == 0 || xml == nullptr || xmlLength == 0)
            return 0;
        DVKBACnetAPI::CBACnetAPIResponce parser;
        if (parser.Decode(reinterpret_cast<const unsigned char*>(message), length) == 0)
            return 0;
        return parser.ToXML(xml, xmlLength, nullptr);
    });
}

BACnetAPIReturnCode BACnetAPI_UpdateAPI(void)
{
    return DVKBACNET_GUARDED(return server.UpdateAllDevices());
}

unsigned short BACnetAPI_IAm(unsigned short network, unsigned mac, char* buffer,
                             unsigned short bufferLength, unsigned deviceInstance)
{
    return Guarded<unsigned short>(0, [&](CBACnetServer& server) {
        return server.BuildIAm(network, mac, reinterpret_cast<unsigned char*>(buffer), bufferLength,
                               deviceInstance);
    });
}

}  // extern "C"
