// A stand-in for the stack library with the 24 functions the gateway binds,
// built in variants: STUB_OMIT_<name> leaves that function out,
// STUB_REFUSE_CHARSTRING makes the character-string getter's registration
// answer 2. Every call is appended to the file $STUB_STACK_LOG, one line
// each, so a test sees what the gateway asked of it.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bacnet_api.h"

namespace {

// Answers the gateway's stack calls with fixed results and keeps nothing between calls except the
// log file. Most functions write their line through Record and report success; callback
// registrations go through Registered, which notes whether a pointer came and turns null into an
// error. No callback is stored or called back, so a test sees only what the gateway asked for and
// how it takes the answers. The extern "C" block keeps the names unmangled, so they can be bound
// by their plain names.
void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The file is opened for appending and closed again on each call, so a line has left the process
// before the stack function returns and survives a later crash or kill. Without the variable, or
// when the file cannot be opened, the call is dropped silently and the stub still answers. The
// format attribute needs the separate declaration above, since GCC rejects it after the declarator
// of a definition.
void Record(const char *format, ...) {
    const char *path = getenv("STUB_STACK_LOG");
    if (path == nullptr) return;
    FILE *f = fopen(path, "a");
    if (f == nullptr) return;
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

// The pointer is only compared with null. A non-null real getter, for example, logs
// "RegisterCallbackGetPropertyReal set" and succeeds.
BACnetAPIReturnCode Registered(const char *what, const void *callback) {
    Record("%s %s", what, callback != nullptr ? "set" : "null");
    return callback != nullptr ? BACNETAPI_SUCCESS : BACNETAPI_ERROR;
}

}  // namespace

extern "C" {

#ifndef STUB_OMIT_GetAPIMajorVersion
// The four version numbers differ, 9, 8, 7 and 6, so two parts swapped by the caller show up in
// what it prints.
unsigned BACnetAPI_GetAPIMajorVersion(void) { return 9; }
#endif
unsigned BACnetAPI_GetAPIMinorVersion(void) { return 8; }
unsigned BACnetAPI_GetAPIPatchVersion(void) { return 7; }
unsigned BACnetAPI_GetAPIBuildVersion(void) { return 6; }
// Leaves no line in the log, so a test cannot count these calls.
BACnetAPIReturnCode BACnetAPI_UpdateAPI(void) { return BACNETAPI_SUCCESS; }
void BACnetAPI_Reset(void) { Record("Reset"); }
BACnetAPIReturnCode BACnetAPI_SetBACNetNetwork(unsigned network) {
    Record("SetBACNetNetwork %u", network);
    return BACNETAPI_SUCCESS;
}
BACnetAPIReturnCode BACnetAPI_RegisterBACnetDevice(unsigned device) {
    Record("RegisterBACnetDevice %u", device);
    return BACNETAPI_SUCCESS;
}
BACnetAPIReturnCode BACnetAPI_RegisterBACnetObject(unsigned device, unsigned type,
                                                   unsigned instance) {
    Record("RegisterBACnetObject %u %u %u", device, type, instance);
    return BACNETAPI_SUCCESS;
}
BACnetAPIReturnCode BACnetAPI_UpdatePropertyOption(unsigned device, unsigned type,
                                                   unsigned property, unsigned short flags,
                                                   unsigned char datatype) {
    Record("UpdatePropertyOption %u %u %u %u %u", device, type, property, flags, datatype);
    return BACNETAPI_SUCCESS;
}
#ifndef STUB_OMIT_RegisterProperty
BACnetAPIReturnCode BACnetAPI_RegisterProperty(unsigned, unsigned, unsigned, unsigned short) {
    Record("RegisterProperty");
    return BACNETAPI_SUCCESS;
}
#endif
BACnetAPIReturnCode BACnetAPI_RegisterSendUDPMessage(SendMessageCallback sender) {
    return Registered("RegisterSendUDPMessage", reinterpret_cast<const void *>(sender));
}
BACnetAPIReturnCode BACnetAPI_ProcessMessage(const char *, unsigned short length,
                                             const unsigned char *, unsigned char sourceLength,
                                             char *, unsigned short) {
    // Only the two lengths are logged; the message is not read and the text buffer stays as the
    // caller left it.
    Record("ProcessMessage %u %u", length, sourceLength);
    return BACNETAPI_SUCCESS;
}
// Fills the whole text buffer without a terminator and claims more than
// it holds, as a faulty library might.
unsigned BACnetAPI_ProcessMessageAsXML(const char *, unsigned short length, char *xml,
                                       unsigned xmlLength) {
    Record("ProcessMessageAsXML %u %u", length, xmlLength);
    memset(xml, 'x', xmlLength);
    // With a 1024-byte buffer this returns 1124, so a caller must bound the result by its own size
    // before using it as a length or an index.
    return xmlLength + 100;
}
unsigned short BACnetAPI_IAm(unsigned short network, unsigned mac, char *, unsigned short size,
                             unsigned device) {
    Record("IAm %u %u %u %u", network, mac, size, device);
    return 0;
}

// The name is both pasted into the function's name and turned into the logged text, so the two
// cannot drift apart.
#define STUB_REGISTRATION(name, type)                                                    \
    BACnetAPIReturnCode BACnetAPI_RegisterCallback##name(type cb) {                      \
        return Registered("RegisterCallback" #name, reinterpret_cast<const void *>(cb)); \
    }
STUB_REGISTRATION(GetPropertyBitString, GetPropertyBitStringCallback)
STUB_REGISTRATION(GetPropertyBool, GetPropertyBoolCallback)
#ifdef STUB_REFUSE_CHARSTRING
BACnetAPIReturnCode BACnetAPI_RegisterCallbackGetPropertyCharString(GetPropertyCharStringCallback) {
    // Refuses even a valid callback and logs a word of its own; the other registrations still
    // succeed, so the log shows whether the gateway goes on after the refusal.
    Record("RegisterCallbackGetPropertyCharString refused");
    return BACNETAPI_ERROR;
}
#else
STUB_REGISTRATION(GetPropertyCharString, GetPropertyCharStringCallback)
#endif
STUB_REGISTRATION(GetPropertyEnum, GetPropertyEnumCallback)
STUB_REGISTRATION(GetPropertyReal, GetPropertyRealCallback)
STUB_REGISTRATION(GetPropertyUInt, GetPropertyUIntCallback)
STUB_REGISTRATION(SetPropertyEnum, SetPropertyEnumCallback)
STUB_REGISTRATION(SetPropertyReal, SetPropertyRealCallback)
#undef STUB_REGISTRATION

#ifndef STUB_OMIT_UpdateCOVSubscription
BACnetAPIReturnCode BACnetAPI_UpdateCOVSubscription(unsigned device, unsigned type,
                                                    unsigned instance, unsigned property) {
    // The arguments are logged before the error is returned, so a test can check them while the
    // gateway goes through its failure path.
    Record("UpdateCOVSubscription %u %u %u %u", device, type, instance, property);
    return BACNETAPI_ERROR;
}
#endif
}
