// Confirmed and unconfirmed EventNotification (ASHRAE 135 clauses 13.8 and
// 13.9).  The time stamp [3] is read inside its frame; the notification
// parameters [12] read and write their own frame.  The unconfirmed form
// prints only its element.
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Defines one parameter table for both event notification forms and leaves the two request classes
// little more than their names. Copying goes through CopyParameters in both. The unconfirmed class
// also has its own ToXML, which ignores the table.
BACnetEventNotificationBase::BACnetEventNotificationBase() = default;

BACnetEventNotificationBase::~BACnetEventNotificationBase() = default;

auto BACnetEventNotificationBase::Parameters() -> std::vector<Parameter> {
    // The table holds addresses of this object's members, so it must not be used after the object
    // is gone. The number is the context tag, and the flag after the address marks a parameter
    // that may be absent: 7, 9, 10 and 12. The last string is the XML name, so changing its
    // spelling changes what readers of the XML see.
    return {
        {Tagging::kContext, 0, &processIdentifier, false, "process_identifier"},
        {Tagging::kContext, 1, &initiatingDeviceIdentifier, false, "initiating_device_identifier"},
        {Tagging::kContext, 2, &eventObjectIdentifier, false, "event_object_identifier"},
        {Tagging::kFramed, 3, &timeStamp, false, "time_stamp"},
        {Tagging::kContext, 4, &notificationClass, false, "notification_class"},
        {Tagging::kContext, 5, &priority, false, "priority"},
        {Tagging::kContext, 6, &eventType, false, "event_type"},
        {Tagging::kContext, 7, &messageText, true, "message_text"},
        {Tagging::kContext, 8, &notifyType, false, "notifyType"},
        {Tagging::kContext, 9, &ackRequired, true, "ackRequired"},
        {Tagging::kContext, 10, &fromState, true, "fromState"},
        {Tagging::kContext, 11, &toState, false, "toState"},
        {Tagging::kSelfFramed, 12, &eventValues, true, "eventValues"},
    };
}

// The base constructor body does not reset, so the concrete classes do it themselves.
BACnetUnconfirmedEventNotificationRequest::BACnetUnconfirmedEventNotificationRequest() { Reset(); }

BACnetUnconfirmedEventNotificationRequest::~BACnetUnconfirmedEventNotificationRequest() = default;

int BACnetUnconfirmedEventNotificationRequest::Set(
    const BACnetUnconfirmedEventNotificationRequest& other) {
    return CopyParameters(other);
}

unsigned BACnetUnconfirmedEventNotificationRequest::GetXMLTagName(char* buffer,
                                                                  unsigned size) const {
    return WriteTagName(buffer, size, "unconfirmed_event_notification_request");
}

unsigned BACnetUnconfirmedEventNotificationRequest::ToXML(char* buffer, unsigned size,
                                                          const char* elementName) const {
    // Passes true where other services pass isValid(), and an empty body, so the result does not
    // depend on whether a notification was decoded.
    return RecordXML(buffer, size, elementName, "unconfirmed_event_notification_request", true,
                     [](TextWriter&) {});
}

BACnetConfirmedEventNotificationRequest::BACnetConfirmedEventNotificationRequest() { Reset(); }

BACnetConfirmedEventNotificationRequest::~BACnetConfirmedEventNotificationRequest() = default;

int BACnetConfirmedEventNotificationRequest::Set(
    const BACnetConfirmedEventNotificationRequest& other) {
    return CopyParameters(other);
}

unsigned BACnetConfirmedEventNotificationRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "confirmed_event_notification_request");
}

}  // namespace DVKBACnetAPI
