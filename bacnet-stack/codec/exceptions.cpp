// Failure records and their diagnostic messages.  The error container
// creates and owns them; GetMessage names the reason or the error class and
// code through the enumeration classes (codec/enums/), for diagnostics only.
#include "codec/exceptions.h"

namespace DVKBACnetAPI {

namespace {

// Names are produced into a buffer of this size.
constexpr unsigned kNameBufferSize = 100;

}  // namespace

ExceptionBase::~ExceptionBase() = default;

ExceptionBACnetAbort::ExceptionBACnetAbort(uint8_t r) : reason(r) {}

std::string ExceptionBACnetAbort::GetMessage() const {
    char name[kNameBufferSize];
    std::string message = "BACnetAbort: ";
    if (BACnetAbortReason::ToString(reason, name, sizeof name) > 0) message += name;
    return message;
}

ExceptionBACnetReject::ExceptionBACnetReject(uint8_t r) : reason(r) {}

std::string ExceptionBACnetReject::GetMessage() const {
    char name[kNameBufferSize];
    std::string message = "BACnetReject: ";
    if (BACnetRejectReason::ToString(reason, name, sizeof name) > 0) message += name;
    return message;
}

ExceptionBACnetError::ExceptionBACnetError(uint32_t cls, uint32_t code) {
    errorClass.Set(cls);
    errorCode.Set(code);
}

std::string ExceptionBACnetError::GetMessage() const {
    char name[kNameBufferSize];
    std::string message = "Error Class: ";
    if (BACnetErrorClass::ToString(errorClass.value, name, sizeof name) == 0) return message;
    message += name;
    message += ", Error Code: ";
    if (BACnetErrorCode::ToString(errorCode.value, name, sizeof name) > 0) message += name;
    return message;
}

}  // namespace DVKBACnetAPI
