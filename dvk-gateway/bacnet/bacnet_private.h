/*
 * bacnet_private.h - shared by the binding's files: the bound functions
 * of the stack library and the BACnet numbers the binding uses.
 */
#ifndef DVK_BACNET_PRIVATE_H
#define DVK_BACNET_PRIVATE_H

#include "bacnet_api.h"

/* One pointer per looked-up function; the types come from the library's
 * header, whose functions are never linked. */
struct BACnetAPI {
    decltype(&BACnetAPI_GetAPIMajorVersion) GetAPIMajorVersion;
    decltype(&BACnetAPI_GetAPIMinorVersion) GetAPIMinorVersion;
    decltype(&BACnetAPI_GetAPIPatchVersion) GetAPIPatchVersion;
    decltype(&BACnetAPI_GetAPIBuildVersion) GetAPIBuildVersion;
    decltype(&BACnetAPI_UpdateAPI) UpdateAPI;
    decltype(&BACnetAPI_Reset) Reset;
    decltype(&BACnetAPI_SetBACNetNetwork) SetBACNetNetwork;
    decltype(&BACnetAPI_RegisterBACnetDevice) RegisterBACnetDevice;
    decltype(&BACnetAPI_RegisterBACnetObject) RegisterBACnetObject;
    decltype(&BACnetAPI_UpdatePropertyOption) UpdatePropertyOption;
    decltype(&BACnetAPI_RegisterProperty) RegisterProperty;
    decltype(&BACnetAPI_RegisterSendUDPMessage) RegisterSendUDPMessage;
    decltype(&BACnetAPI_ProcessMessage) ProcessMessage;
    decltype(&BACnetAPI_ProcessMessageAsXML) ProcessMessageAsXML;
    decltype(&BACnetAPI_IAm) IAm;
    decltype(&BACnetAPI_RegisterCallbackGetPropertyBitString) RegisterCallbackGetPropertyBitString;
    decltype(&BACnetAPI_RegisterCallbackGetPropertyBool) RegisterCallbackGetPropertyBool;
    decltype(&BACnetAPI_RegisterCallbackGetPropertyCharString)
        RegisterCallbackGetPropertyCharString;
    decltype(&BACnetAPI_RegisterCallbackGetPropertyEnum) RegisterCallbackGetPropertyEnum;
    decltype(&BACnetAPI_RegisterCallbackGetPropertyReal) RegisterCallbackGetPropertyReal;
    decltype(&BACnetAPI_RegisterCallbackGetPropertyUInt) RegisterCallbackGetPropertyUInt;
    decltype(&BACnetAPI_RegisterCallbackSetPropertyEnum) RegisterCallbackSetPropertyEnum;
    decltype(&BACnetAPI_RegisterCallbackSetPropertyReal) RegisterCallbackSetPropertyReal;
    decltype(&BACnetAPI_UpdateCOVSubscription) UpdateCOVSubscription;
};
extern BACnetAPI g_BACnetAPI;

/* BACnet numbers (ASHRAE 135 clause 21). */
enum : unsigned {
    kObjectDevice = 8,
    kPropertyMaxAPDULength = 62,
    kPropertyObjectName = 77,
    kPropertyPresentValue = 85,
    kPropertyReliability = 103,
    kPropertyUnits = 117,
    kErrorUnknownObject = 31,
    kErrorValueOutOfRange = 37
};

/* The device instance: "bas-address" + "bas-bacnet-instance-base". */
unsigned DeviceInstance();

#endif
