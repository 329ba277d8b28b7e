// RequestKey request (ASHRAE 135-2001 clause 24.3): app requesting device,
// its address, app remote device, its address; the addresses are read and
// written without a frame.
#include "services/services_private.h"

namespace DVKBACnetAPI {

DVKBACNET_SEQUENCE_DEFINE(BACnetRequestKeyRequest, "request_key_request", false)

auto BACnetRequestKeyRequest::Parameters() -> std::vector<Parameter> {
    return {
        {Tagging::kApplication, kDatatypeObjectIdentifier, &requestingDeviceIdentifier, false,
         "requesting_device_identifier"},
        {Tagging::kAddress, 0, &requestingDeviceAddress, false, "requesting_device_address"},
        {Tagging::kApplication, kDatatypeObjectIdentifier, &remoteDeviceIdentifier, false,
         "remote_device_identifier"},
        {Tagging::kAddress, 0, &remoteDeviceAddress, false, "remote_device_address"},
    };
}

}  // namespace DVKBACnetAPI
