// GetEnrollmentSummary request and acknowledgement (ASHRAE 135 clause
// 13.11).
//   request  [0] acknowledgment filter [1]{ enrollment filter }?
//            [2] event state filter? [3] event type filter?
//            [4]{ [0] min [1] max priority }? [5] notification class filter?
//   ACK      per summary: app object, app event type, app event state,
//            app priority, app notification class?  (an object identifier
//            starts the next summary)
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Describes the enrollment summary request by parameter tables and codes its acknowledgement by
// hand. The priority filter is a small sequence of its own, nested in the request's table. The
// acknowledgement is a flat run of application values, so its decoder separates summaries by type
// and position, with one optional value at the end of each. Its list owns the summaries, and
// Encode and ToXML walk it in order.
DVKBACNET_SEQUENCE_DEFINE(BACnetPriorityFilter, "priority_filter", false)

auto BACnetPriorityFilter::Parameters() -> std::vector<Parameter> {
    // These tags are counted inside the filter's own frame. The request puts the filter in [4], so
    // 0 and 1 here do not clash with the request's own [0] and [1].
    return {
        {Tagging::kContext, 0, &minPriority, false, "min_priority"},
        {Tagging::kContext, 1, &maxPriority, false, "max_priority"},
    };
}

DVKBACNET_SEQUENCE_DEFINE(BACnetGetEnrollmentSummaryRequest, "get_enrollment_summary_request",
                          false)

auto BACnetGetEnrollmentSummaryRequest::Parameters() -> std::vector<Parameter> {
    // Only the acknowledgment filter is required. Entries 1 and 4 are framed because they hold
    // structures, the others are single values. The XML names are output, so their spelling
    // matters to readers of the XML.
    return {
        {Tagging::kContext, 0, &acknowledgmentFilter, false, "acknowledgment_filter"},
        {Tagging::kFramed, 1, &enrollmentFilter, true, "enrollment_filter"},
        {Tagging::kContext, 2, &eventStateFilter, true, "event_state_filter"},
        {Tagging::kContext, 3, &eventTypeFilter, true, "event_type_filter"},
        {Tagging::kFramed, 4, &priorityFilter, true, "priority_filter"},
        {Tagging::kContext, 5, &notificationClassFilter, true, "notification_classFilter"},
    };
}

BACnetGetEnrollmentSummaryAck::BACnetGetEnrollmentSummaryAck() { Reset(); }

BACnetGetEnrollmentSummaryAck::~BACnetGetEnrollmentSummaryAck() = default;

DVKBACNET_POOLED_NEW(BACnetGetEnrollmentSummaryAck)

void BACnetGetEnrollmentSummaryAck::Reset() {
    BACnetDataTypesBase::Reset();
    listOfEnrollmentSummaries.clear();
}

int BACnetGetEnrollmentSummaryAck::Set(const BACnetGetEnrollmentSummaryAck& other) {
    Reset();
    CopyHead(*this, other);  // not the list
    return 1;
}

unsigned BACnetGetEnrollmentSummaryAck::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "get_enrollment_summary_ack");
}

unsigned short BACnetGetEnrollmentSummaryAck::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    for (auto& s : listOfEnrollmentSummaries) {
        // Application tags are set on the stored summaries themselves before writing. Doing so for
        // an absent notificationClass is harmless to the output, since the value is written only
        // if valid.
        SetApplication(s->objectIdentifier);
        SetApplication(s->eventType);
        SetApplication(s->eventState);
        SetApplication(s->priority);
        SetApplication(s->notificationClass);
        w.Put(s->objectIdentifier).Put(s->eventType).Put(s->eventState).Put(s->priority);
        // Leaving the value out needs no marker: the next summary starts with an object
        // identifier, which cannot be mistaken for an unsigned value.
        if (s->notificationClass.isValid()) w.Put(s->notificationClass);
    }
    return w.Result();
}

unsigned short BACnetGetEnrollmentSummaryAck::Decode(const unsigned char* buffer,
                                                     unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        std::unique_ptr<BACnetGetEnrollmentSummaryAckStack> s(
            new BACnetGetEnrollmentSummaryAckStack());
        // Position tells values of the same type apart: the first enumerated is the event type,
        // the second the event state. The chain stops at the first mismatch, so later reads do not
        // run from a wrong place.
        bool ok = in.Peek().Is(kDatatypeObjectIdentifier, false) && in.Take(s->objectIdentifier) &&
                  in.Peek().Is(kDatatypeEnumerated, false) && in.Take(s->eventType) &&
                  in.Peek().Is(kDatatypeEnumerated, false) && in.Take(s->eventState) &&
                  in.Peek().Is(kDatatypeUnsigned, false) && in.Take(s->priority);
        // A second unsigned value belongs to this summary. After an object identifier and two
        // enumerated values, unsigned 3 and 7 give priority 3 and notification class 7; with 3
        // alone, the next object identifier starts a new summary. A value of another type is left
        // for the next pass, which fails on it.
        if (ok && in.Peek().Is(kDatatypeUnsigned, false)) ok = in.Take(s->notificationClass);
        if (!ok) {
            // Drops earlier complete summaries too, so a caller gets the whole list or nothing.
            Reset();
            return 0;
        }
        listOfEnrollmentSummaries.push_back(std::move(s));
    }
    valid = true;
    return in.pos();
}

unsigned BACnetGetEnrollmentSummaryAck::ToXML(char* buffer, unsigned size,
                                              const char* elementName) const {
    return RecordXML(buffer, size, elementName, "get_enrollment_summary_ack", isValid(),
                     [&](TextWriter& w) {
                         for (const auto& s : listOfEnrollmentSummaries) {
                             // Each summary is wrapped in an element, which keeps its values
                             // together even when the optional one is missing. The closing text
                             // below must match this one.
                             w.Append("<get_enrollment_summary_ack_stack>");
                             PutXML(w, s->objectIdentifier, "objectIdentifier");
                             PutXML(w, s->eventType, "eventType");
                             PutXML(w, s->eventState, "eventState");
                             PutXML(w, s->priority, "priority");
                             // An absent class produces no element, which differs from a class of
                             // 0.
                             if (s->notificationClass.isValid())
                                 PutXML(w, s->notificationClass, "notificationClass");
                             w.Append("</get_enrollment_summary_ack_stack>");
                         }
                     });
}

}  // namespace DVKBACnetAPI
