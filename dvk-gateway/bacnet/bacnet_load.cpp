/*
 * bacnet_load.cpp - opening the stack library with lazy binding, looking
 * up its functions by name in a fixed order, and registering the
 * gateway's property callbacks and BACnet/IP sender. The library stays
 * open until the process ends. Called once by module set-up.
 */
#include <stdlib.h>

#include <functional>

#include "bacnet_private.h"
#include "dvk_bacnet.h"
#include "dvk_platform.h"
#include "dvk_transport.h"

// Binds the stack library at run time and hands it the gateway's functions. A constant table pairs
// each exported name with the address of a pointer in g_BACnetAPI; LoadBACnetAPI walks the table
// and fills those pointers, and the remaining functions call through them. The pointers start out
// null, as the object has static storage, so the version query and the callback registration may
// run only after LoadBACnetAPI has returned true.
BACnetAPI g_BACnetAPI;

namespace {

// The look-up order, each with the error logged when it is missing.
struct LookUp {
    const char *name;
    const char *error;
    // Address of the member in g_BACnetAPI that receives the symbol; the table is const, yet the
    // pointers it leads to are written through it.
    void **slot;
};

// Gives function pointers of differing types one common slot type. The cast relies on a function
// pointer having the size and representation of void *, as POSIX dynamic loading does.
template <typename F>
void **Slot(F &pointer) {
    return reinterpret_cast<void **>(&pointer);
}

// One name serves as both symbol and member: DVK_LOOKUP(IAm, text) looks up "BACnetAPI_IAm" and
// fills g_BACnetAPI.IAm. A member must therefore be spelled as the export is after its prefix.
#define DVK_LOOKUP(fn, text) \
    { "BACnetAPI_" #fn, text, Slot(g_BACnetAPI.fn) }
// Keep one row for each member of BACnetAPI. A member without a row would stay null while the load
// still reported success.
const LookUp kLookUps[] = {
    DVK_LOOKUP(GetAPIMajorVersion, "Error: DLL is missing GetAPIMajorVersion"),
    DVK_LOOKUP(GetAPIMinorVersion, "Error: DLL is missing GetAPIMinorVersion"),
    DVK_LOOKUP(GetAPIPatchVersion, "Error: DLL is missing GetAPIPatchVersion"),
    DVK_LOOKUP(GetAPIBuildVersion, "Error: DLL is missing GetAPIBuildVersion"),
    DVK_LOOKUP(UpdateAPI, "Error: DLL is missing UpdateAPI"),
    DVK_LOOKUP(Reset, "Error: DLL is missing Reset"),
    DVK_LOOKUP(SetBACNetNetwork, "Error: DLL is missing SetBACNetNetwork"),
    DVK_LOOKUP(RegisterBACnetDevice, "Error: DLL is missing RegisterBACnetDevice"),
    DVK_LOOKUP(RegisterBACnetObject, "Error: DLL is missing RegisterBACnetObject"),
    DVK_LOOKUP(UpdatePropertyOption, "Error: DLL is missing UpdatePropertyOption"),
    DVK_LOOKUP(RegisterProperty, "Error: DLL is missing RegisterProperty"),
    DVK_LOOKUP(RegisterSendUDPMessage, "Error: DLL is missing RegisterSendUDPMessage"),
    DVK_LOOKUP(ProcessMessage, "Error: DLL is missing BACnetProcessMessage"),
    DVK_LOOKUP(ProcessMessageAsXML, "Error: DLL is missing ProcessMessageAsXML \n"),
    DVK_LOOKUP(IAm, "Error: DLL is missing IAm"),
    DVK_LOOKUP(RegisterCallbackGetPropertyBitString,
               "Error: DLL is missing RegisterCallbackGetPropertyBitString"),
    DVK_LOOKUP(RegisterCallbackGetPropertyBool,
               "Error: DLL is missing RegisterCallbackGetPropertyBool"),
    DVK_LOOKUP(RegisterCallbackGetPropertyCharString,
               "Error: DLL is missing RegisterCallbackGetPropertyCharString"),
    DVK_LOOKUP(RegisterCallbackGetPropertyEnum,
               "Error: DLL is missing RegisterCallbackGetPropertyEnum"),
    DVK_LOOKUP(RegisterCallbackGetPropertyReal,
               "Error: DLL is missing RegisterCallbackGetPropertyReal"),
    DVK_LOOKUP(RegisterCallbackGetPropertyUInt,
               "Error: DLL is missing RegisterCallbackGetPropertyUInt"),
    DVK_LOOKUP(RegisterCallbackSetPropertyEnum,
               "Error: DLL is missing RegisterCallbackSetPropertyEnum"),
    DVK_LOOKUP(RegisterCallbackSetPropertyReal,
               "Error: DLL is missing RegisterCallbackSetPropertyReal"),
    DVK_LOOKUP(UpdateCOVSubscription, "Error: DLL is missing UpdateCOVSubscription"),
};
#undef DVK_LOOKUP

}  // namespace

// An empty variable counts as unset. The result points into the environment or at a literal, so
// the caller must not free it.
const char *GetBACnetLibraryPath() {
    const char *path = getenv("DVK_BACNET_LIBRARY");
    if (path != nullptr && path[0] != '\0') return path;
    return "/system/bin/libDVKBACnetAPI_Android_Release.so";
}

// Stops at the first missing symbol, leaving the earlier pointers filled, that one null and the
// later ones untouched. A single non-null pointer is thus no sign that the load succeeded.
bool LoadBACnetAPI() {
    const char *error = nullptr;
    void *library = platform_library_open(GetBACnetLibraryPath(), &error);
    if (library == nullptr) {
        PrintError("Library load error: %s", error != nullptr ? error : "");
        return false;
    }
    for (const LookUp &row : kLookUps) {
        *row.slot = platform_library_symbol(library, row.name);
        if (*row.slot == nullptr) {
            PrintError("%s", row.error);
            return false;
        }
    }
    return true;
}

void GetBACnetAPIVersion(unsigned *major, unsigned *minor, unsigned *patch, unsigned *build) {
    *major = g_BACnetAPI.GetAPIMajorVersion();
    *minor = g_BACnetAPI.GetAPIMinorVersion();
    *patch = g_BACnetAPI.GetAPIPatchVersion();
    *build = g_BACnetAPI.GetAPIBuildVersion();
}

// The sender registered last is only the starting one; ServiceMSTP and RecvMSTPMessage swap in
// SendMSTPMessage and then put SendUDPMessage back.
bool RegisterBACnetCallbacks() {
    const BACnetAPI &api = g_BACnetAPI;
    // Registered in this order; the first one refused ends the set-up.
    const struct {
        // Each lambda has its own type, so std::function gives the rows a common one. Building the
        // array registers nothing; the calls happen in the loop below.
        std::function<BACnetAPIReturnCode()> call;
        const char *error;
    } registrations[] = {
        {[&] { return api.RegisterCallbackGetPropertyBitString(GetPropertyBitString); },
         "Error: Failed on RegisterCallbackGetPropertyBitString()"},
        {[&] { return api.RegisterCallbackGetPropertyBool(GetPropertyBool); },
         "Error: Failed on RegisterCallbackGetPropertyBool()"},
        {[&] { return api.RegisterCallbackGetPropertyCharString(GetPropertyCharString); },
         "Error: Failed on RegisterCallbackGetPropertyCharString()"},
        {[&] { return api.RegisterCallbackGetPropertyEnum(GetPropertyEnum); },
         "Error: Failed on RegisterCallbackGetPropertyEnum()"},
        {[&] { return api.RegisterCallbackGetPropertyReal(GetPropertyReal); },
         "Error: Failed on RegisterCallbackGetPropertyReal()"},
        {[&] { return api.RegisterCallbackGetPropertyUInt(GetPropertyUInt); },
         "Error: Failed on RegisterCallbackGetPropertyUInt()"},
        {[&] { return api.RegisterCallbackSetPropertyEnum(SetPropertyEnum); },
         "Error: Failed on RegisterCallbackSetPropertyEnum()"},
        {[&] { return api.RegisterCallbackSetPropertyReal(SetPropertyReal); },
         "Error: Failed on RegisterCallbackSetPropertyReal()"},
        {[&] { return api.RegisterSendUDPMessage(SendUDPMessage); },
         "Error: Failed on RegisterSendUDPMessage()"},
    };
    for (const auto &registration : registrations) {
        // Nothing is rolled back: if the third call is refused, the first two callbacks stay
        // registered and the other six are not tried.
        if (registration.call() != BACNETAPI_SUCCESS) {
            PrintError("%s", registration.error);
            return false;
        }
    }
    return true;
}
