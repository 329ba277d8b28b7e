// Records of a protocol failure held by the error container.
//
// They are never thrown: an encoder, decoder or handler creates one through
// GlobalErrorContainer (codec/error_container.h), and the reply builder turns
// it into an Abort, Reject or Error PDU.  GetMessage is for diagnostics only.
#ifndef DVKBACNET_CODEC_EXCEPTIONS_H
#define DVKBACNET_CODEC_EXCEPTIONS_H

#include <cstdint>
#include <string>

namespace DVKBACnetAPI {

class ExceptionBase {
  public:
    virtual ~ExceptionBase();
    virtual std::string GetMessage() const = 0;
};

class ExceptionBACnetAbort : public ExceptionBase {
  public:
    explicit ExceptionBACnetAbort(uint8_t reason);
    // "BACnetAbort: " and the reason's name.
    std::string GetMessage() const override;

    uint8_t reason;  // BACnetAbortReason value
};

class ExceptionBACnetReject : public ExceptionBase {
  public:
    explicit ExceptionBACnetReject(uint8_t reason);
    // "BACnetReject: " and the reason's name.
    std::string GetMessage() const override;

    uint8_t reason;  // BACnetRejectReason value
};

class ExceptionBACnetError : public ExceptionBase {
  public:
    ExceptionBACnetError(uint32_t errorClass, uint32_t errorCode);
    // "Error Class: <class>, Error Code: <code>", ending after the first name
    // that cannot be produced.
    std::string GetMessage() const override;

    uint32_t errorClass;  // BACnetErrorClass value
    uint32_t errorCode;   // BACnetErrorCode value
};

}  // namespace DVKBACnetAPI

#endif
