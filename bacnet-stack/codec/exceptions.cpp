// Failure records and their diagnostic messages.  The error container
// creates and owns them; GetMessage names the reason or the error class and
// code from the name tables (enum_table.h), for diagnostics only.
#include "codec/exceptions.h"

#include "codec/enum_table.h"

namespace DVKBACnetAPI {

using namespace enumtab;

namespace {

// Names are produced into a buffer of this size.
constexpr unsigned kNameBufferSize = 100;

}  // namespace

ExceptionBase::~ExceptionBase() = default;

ExceptionBACnetAbort::ExceptionBACnetAbort(uint8_t r) : reason(r) {}

std::string ExceptionBACnetAbort::GetMessage() const {
    char name[kNameBufferSize];
    std::string message = "BACnetAbort: ";
    if (WriteValueName(kAbortReasonRows, reason, name, sizeof name, true) > 0) message += name;
    return message;
}

ExceptionBACnetReject::ExceptionBACnetReject(uint8_t r) : reason(r) {}

std::string ExceptionBACnetReject::GetMessage() const {
    char name[kNameBufferSize];
    std::string message = "BACnetReject: ";
    if (WriteValueName(kRejectReasonRows, reason, name, sizeof name, true) > 0) message += name;
    return message;
}

ExceptionBACnetError::ExceptionBACnetError(uint32_t cls, uint32_t code)
    : errorClass(cls), errorCode(code) {}

std::string ExceptionBACnetError::GetMessage() const {
    char name[kNameBufferSize];
    std::string message = "Error Class: ";
    if (WriteValueName(kErrorClassRows, errorClass, name, sizeof name, false) == 0) return message;
    message += name;
    message += ", Error Code: ";
    if (WriteValueName(kErrorCodeRows, errorCode, name, sizeof name, true) > 0) message += name;
    return message;
}

}  // namespace DVKBACnetAPI
