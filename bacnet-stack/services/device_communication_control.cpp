// DeviceCommunicationControl request (ASHRAE 135 clause 16.1):
// [0] time duration?, [1] enable-disable, [2] password?.
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Describes the request as a table of three tagged parameters, two of them optional, for the
// shared sequence code. ToXML is written by hand because one element takes its name from the value
// it holds.
DVKBACNET_SEQUENCE_DEFINE(BACnetDeviceCommunicationControlRequest,
                          "device_communication_control_request", false)

auto BACnetDeviceCommunicationControlRequest::Parameters() -> std::vector<Parameter> {
    // The null name marks enable-disable as having no fixed element name; ToXML chooses it.
    return {
        {Tagging::kContext, 0, &timeDuration, true, "time_duration"},
        {Tagging::kContext, 1, &enableDisable, false, nullptr},
        {Tagging::kContext, 2, &password, true, "password"},
    };
}

unsigned BACnetDeviceCommunicationControlRequest::ToXML(char* buffer, unsigned size,
                                                        const char* elementName) const {
    // The enable-disable value names its element.
    static const char* const kStates[] = {"enable", "disable", "disable_initiation"};
    return RecordXML(buffer, size, elementName, "device_communication_control_request", isValid(),
                     [&](TextWriter& w) {
                         if (timeDuration.isValid()) PutXML(w, timeDuration, "time_duration");
                         // The bound must equal the number of names in kStates. Value 1 gives a
                         // "disable" element, while 3 or more would index past the array and gets
                         // the general name.
                         if (enableDisable.value < 3)
                             PutXML(w, enableDisable, kStates[enableDisable.value]);
                         else
                             PutXML(w, enableDisable, "enable_disable");
                         if (password.isValid()) PutXML(w, password, "password");
                     });
}

}  // namespace DVKBACnetAPI
