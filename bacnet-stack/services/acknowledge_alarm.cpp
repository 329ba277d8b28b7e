// AcknowledgeAlarm request (ASHRAE 135 clause 13.5); Reject family.
#include "services/services_private.h"

namespace DVKBACnetAPI {

DVKBACNET_SEQUENCE_DEFINE(BACnetAcknowledgeAlarmRequest, "acknowledge_alarm_request", true)

auto BACnetAcknowledgeAlarmRequest::Parameters() -> std::vector<Parameter> {
    // The rows follow context tags 0 to 5. The time stamps, 3 and 5, are framed because a BACnet
    // time stamp is a choice with a tag of its own inside the opening and closing pair. The rows
    // point into this request and must not outlive it.
    return {
        {Tagging::kContext, 0, &acknowledgingProcessIdentifier, false,
         "acknowledging_process_identifier"},
        {Tagging::kContext, 1, &eventObjectIdentifier, false, "event_object_identifier"},
        {Tagging::kContext, 2, &eventStateAcknowledged, false, "event_state_acknowledged"},
        {Tagging::kFramed, 3, &timeStamp, false, "time_stamp"},
        {Tagging::kContext, 4, &acknowledgmentSource, false, "acknowledgment_source"},
        {Tagging::kFramed, 5, &timeOfAcknowledgment, false, "time_of_acknowledgment"},
    };
}

}  // namespace DVKBACnetAPI
