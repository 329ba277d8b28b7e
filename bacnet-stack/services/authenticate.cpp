// Authenticate request (ASHRAE 135-2001 clause 24.2): [0] pseudo-random
// number, [1] expected invoke id, [2] operator name, [3] password,
// [4] start enciphered session; each optional.
#include "services/services_private.h"

namespace DVKBACnetAPI {

DVKBACNET_SEQUENCE_DEFINE(BACnetAuthenticateRequest, "authenticate_request", false)

auto BACnetAuthenticateRequest::Parameters() -> std::vector<Parameter> {
    return {
        {Tagging::kContext, 0, &pseudoRandomNumber, true, "pseudo_random_number"},
        {Tagging::kContext, 1, &expectedInvokeID, true, "expected_invoke_id"},
        {Tagging::kContext, 2, &operatorName, true, "operator_name"},
        {Tagging::kContext, 3, &operatorPassword, true, "operator_password"},
        {Tagging::kContext, 4, &startEncipheredSession, true, "start_snciphered_session"},
    };
}

}  // namespace DVKBACnetAPI
