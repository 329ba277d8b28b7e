// LifeSafetyOperation request (ASHRAE 135 clause 13.13): [0] process,
// [1] source, [2] request, [3] object?.
#include "services/services_private.h"

namespace DVKBACnetAPI {

// Describes the request as a table of four context-tagged rows that point at the object's own
// members. The shared sequence code works from these rows; just the object identifier is marked
// optional.
DVKBACNET_SEQUENCE_DEFINE(BACnetLifeSafetyOperationRequest, "life_safety_operation_request", false)

auto BACnetLifeSafetyOperationRequest::Parameters() -> std::vector<Parameter> {
    return {
        {Tagging::kContext, 0, &requestingProcessIdentifier, false,
         "requesting_process_identifier"},
        {Tagging::kContext, 1, &requestingSource, false, "requesting_source"},
        {Tagging::kContext, 2, &request, false, "request"},
        {Tagging::kContext, 3, &objectIdentifier, true, "object_identifier"},
    };
}

}  // namespace DVKBACnetAPI
