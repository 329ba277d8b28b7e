// DeleteObject request (ASHRAE 135 clause 15.4): one app object identifier.
#include "services/services_private.h"

namespace DVKBACnetAPI {

DVKBACNET_SEQUENCE_DEFINE(BACnetDeleteObjectRequest, "delete_object_request", false)

auto BACnetDeleteObjectRequest::Parameters() -> std::vector<Parameter> {
    return {{Tagging::kApplication, kDatatypeObjectIdentifier, &objectIdentifier, false,
             "object_identifier"}};
}

}  // namespace DVKBACnetAPI
