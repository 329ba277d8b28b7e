// ReinitializeDevice request (ASHRAE 135 clause 16.4): [0] state, [1] password?.
#include "services/services_private.h"

namespace DVKBACnetAPI {

// Supplies a two-row table to the shared sequence codec; the password row is optional, so encoding
// and XML output leave it out while it is not valid.
DVKBACNET_SEQUENCE_DEFINE(BACnetReinitializeDeviceRequest, "reinitialize_device_request", false)

auto BACnetReinitializeDeviceRequest::Parameters() -> std::vector<Parameter> {
    return {
        {Tagging::kContext, 0, &reinitializedStateOfDevice, false, "reinitialized_state_of_device"},
        {Tagging::kContext, 1, &password, true, "password"},
    };
}

}  // namespace DVKBACnetAPI
