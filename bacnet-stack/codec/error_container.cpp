// The process-wide record of a request's first protocol failure: the first
// SetAbort, SetReject or SetError after a Clear is kept, later ones are
// refused.  Unguarded; the host passes one request at a time.
#include "codec/error_container.h"

#include "codec/exceptions.h"

namespace DVKBACnetAPI {

// Constant-initialised: empty before any constructor of another file runs.
GlobalErrorContainer g_GlobalErrorContainer;

GlobalErrorContainer::~GlobalErrorContainer() { Clear(); }

int GlobalErrorContainer::SetAbort(uint8_t reason) {
    if (item != nullptr) return 0;
    item = new ExceptionBACnetAbort(reason);
    kind = kAbort;
    return 1;
}

int GlobalErrorContainer::SetReject(uint8_t reason) {
    if (item != nullptr) return 0;
    item = new ExceptionBACnetReject(reason);
    kind = kReject;
    return 1;
}

int GlobalErrorContainer::SetError(uint32_t errorClass, uint32_t errorCode) {
    if (item != nullptr) return 0;
    item = new ExceptionBACnetError(errorClass, errorCode);
    kind = kError;
    return 1;
}

void GlobalErrorContainer::Clear() {
    delete item;
    item = nullptr;
    kind = kNone;
}

}  // namespace DVKBACnetAPI
