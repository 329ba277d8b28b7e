// VT-Open, VT-Close and VT-Data requests (ASHRAE 135 clauses 17.1 to 17.3),
// application-tagged.
#include "services/services_private.h"

namespace DVKBACnetAPI {

// Describes terminal session requests as tables: the macro is given each class with its XML tag,
// and Parameters lists the members in order with tagging, datatype, target and XML name. The rows
// point into the object Parameters is called on, so a table must not outlive it.
DVKBACNET_SEQUENCE_DEFINE(BACnetVTOpenRequest, "vt_open_request", false)

auto BACnetVTOpenRequest::Parameters() -> std::vector<Parameter> {
    return {
        {Tagging::kApplication, kDatatypeEnumerated, &vtClass, false, "vt_class"},
        {Tagging::kApplication, kDatatypeUnsigned, &localVTSessionIdentifier, false,
         "local_vt_session_identifier"},
    };
}

DVKBACNET_SEQUENCE_DEFINE(BACnetVTCloseRequest, "vt_close_request", false)

auto BACnetVTCloseRequest::Parameters() -> std::vector<Parameter> {
    return {{Tagging::kApplication, kDatatypeUnsigned, &remoteVTSessionIdentifier, false,
             "list_of_remote_vt_session_identifiers"}};
}

DVKBACNET_SEQUENCE_DEFINE(BACnetVTDataRequest, "vt_data_request", false)

auto BACnetVTDataRequest::Parameters() -> std::vector<Parameter> {
    // Application tags give the datatype, not the member, so only row order tells
    // vtSessionIdentifier from vtDataFlag.
    return {
        {Tagging::kApplication, kDatatypeUnsigned, &vtSessionIdentifier, false,
         "vt_session_identifier"},
        {Tagging::kApplication, kDatatypeOctetString, &vtNewData, false, "vt_new_data"},
        {Tagging::kApplication, kDatatypeUnsigned, &vtDataFlag, false, "vt_data_flag"},
    };
}

}  // namespace DVKBACnetAPI
