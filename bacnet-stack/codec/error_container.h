// The record of the first protocol failure of a request.
//
// One process-wide, unguarded GlobalErrorContainer (g_GlobalErrorContainer)
// holds at most one failure: an Abort (recorded by encoders), a Reject
// (recorded by decoders) or an Error (recorded by the device server's
// handlers).  The first record wins; later ones are refused until Clear.
// The received-message parser clears it before each datagram; the device
// server clears it after each answer it built from the held item (an Abort,
// Reject or Error PDU) and after each ReadPropertyMultiple element error it
// turned into an element.  No handler clears it on entry: that would lose
// the decoders' Rejects.  The host passes one request at a time through the
// stack.
#ifndef DVKBACNET_CODEC_ERROR_CONTAINER_H
#define DVKBACNET_CODEC_ERROR_CONTAINER_H

#include <cstdint>

namespace DVKBACnetAPI {

class ExceptionBase;

// Abort and Reject reasons the codec records (ASHRAE 135 clause 21,
// BACnetAbortReason and BACnetRejectReason).
enum : uint8_t {
    kAbortOther = 0,
    kAbortSegmentationNotSupported = 4,
};
enum : uint8_t {
    kRejectOther = 0,
    kRejectBufferOverflow = 1,
    kRejectInvalidTag = 4,
    kRejectMissingRequiredParameter = 5,
    kRejectParameterOutOfRange = 6,
    kRejectTooManyArguments = 7,
};

class GlobalErrorContainer {
  public:
    enum Kind : uint8_t { kNone = 0, kAbort = 1, kReject = 2, kError = 3 };

    constexpr GlobalErrorContainer() : item(nullptr), kind(kNone) {}
    ~GlobalErrorContainer();
    GlobalErrorContainer(const GlobalErrorContainer&) = delete;
    GlobalErrorContainer& operator=(const GlobalErrorContainer&) = delete;

    // Each returns 1 when recorded, 0 (nothing changed) when an item is held.
    int SetAbort(uint8_t reason);
    int SetReject(uint8_t reason);
    int SetError(uint32_t errorClass, uint32_t errorCode);
    // Deletes the held item; kind becomes 0.
    void Clear();

    // Owning; null exactly when kind is kNone.
    ExceptionBase* item;
    uint8_t kind;
};

extern GlobalErrorContainer g_GlobalErrorContainer;

}  // namespace DVKBACnetAPI

#endif
