// GetAlarmSummary-ACK (ASHRAE 135 clause 13.10): a list of summaries, each
// app object identifier, app enumerated alarm state, app bit string
// acknowledged transitions.  An object identifier starts the next summary.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Holds the alarm summaries of an acknowledgement in a list that owns its entries. Decode reads
// them in groups of three values until the input ends, and Encode and ToXML write them in that
// order. There is no count or frame around a summary, so the fixed order of the three values is
// what separates one from the next.
BACnetGetAlarmSummaryAck::BACnetGetAlarmSummaryAck() { Reset(); }

BACnetGetAlarmSummaryAck::~BACnetGetAlarmSummaryAck() = default;

DVKBACNET_POOLED_NEW(BACnetGetAlarmSummaryAck)

void BACnetGetAlarmSummaryAck::Reset() {
    BACnetDataTypesBase::Reset();
    listOfAlarmSummaries.clear();
}

int BACnetGetAlarmSummaryAck::Set(const BACnetGetAlarmSummaryAck& other) {
    Reset();
    CopyHead(*this, other);
    for (const auto& s : other.listOfAlarmSummaries) {
        // The list holds unique_ptr entries and cannot be copied directly, so a new entry is made
        // for each source summary. The copy then stays usable after the source is reset or
        // destroyed.
        std::unique_ptr<BACnetGetAlarmSummaryAckStack> copy(new BACnetGetAlarmSummaryAckStack());
        copy->objectIdentifier.Set(s->objectIdentifier);
        copy->alarmState.Set(s->alarmState);
        copy->acknowledgedTransitions.Set(s->acknowledgedTransitions);
        listOfAlarmSummaries.push_back(std::move(copy));
    }
    return 1;
}

unsigned BACnetGetAlarmSummaryAck::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "get_alarm_summary_ack");
}

unsigned short BACnetGetAlarmSummaryAck::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    for (auto& s : listOfAlarmSummaries) {
        // Switches the values to application tags before writing, in case they were filled with
        // other tagging. This changes the stored summaries, not just the output.
        SetApplication(s->objectIdentifier);
        SetApplication(s->alarmState);
        SetApplication(s->acknowledgedTransitions);
        w.Put(s->objectIdentifier).Put(s->alarmState).Put(s->acknowledgedTransitions);
    }
    return w.Result();
}

unsigned short BACnetGetAlarmSummaryAck::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    // An empty buffer fails, so a successful decode holds at least one summary.
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        std::unique_ptr<BACnetGetAlarmSummaryAckStack> s(new BACnetGetAlarmSummaryAckStack());
        // Tests the type before each read, and the first mismatch skips the rest of the chain. One
        // bad summary discards those already decoded: if the third is cut short, the first two go
        // as well.
        if (!in.Peek().Is(kDatatypeObjectIdentifier, false) || !in.Take(s->objectIdentifier) ||
            !in.Peek().Is(kDatatypeEnumerated, false) || !in.Take(s->alarmState) ||
            !in.Peek().Is(kDatatypeBitString, false) || !in.Take(s->acknowledgedTransitions)) {
            Reset();
            return 0;
        }
        // Added once its three values are complete, so the list has no half-filled entries.
        listOfAlarmSummaries.push_back(std::move(s));
    }
    valid = true;
    return in.pos();
}

unsigned BACnetGetAlarmSummaryAck::ToXML(char* buffer, unsigned size,
                                         const char* elementName) const {
    return RecordXML(buffer, size, elementName, "get_alarm_summary_ack", isValid(),
                     [&](TextWriter& w) {
                         // Summaries get no element of their own; the three elements simply
                         // repeat, and a reader must group them by order.
                         for (const auto& s : listOfAlarmSummaries) {
                             PutXML(w, s->objectIdentifier, "object_identifier");
                             PutXML(w, s->alarmState, "alarm_state");
                             PutXML(w, s->acknowledgedTransitions, "acknowledged_transitions");
                         }
                     });
}

}  // namespace DVKBACnetAPI
