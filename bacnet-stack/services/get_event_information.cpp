// GetEventInformation request and acknowledgement (ASHRAE 135 clause 13.12).
//   request  [0] last received object identifier?
//   ACK      [0]{ per summary: [0] object [1] state [2] acked transitions
//              [3]{ three time stamps } [4] notify type [5] event enable
//              [6]{ three priorities } } [1] more events
// The ACK has no encoder (0).
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Describes the event information request by a one-entry table and decodes its acknowledgement by
// hand. Decode cuts the [0] frame out into a reader of its own, takes summaries from it until it
// is used up, then reads the more-events flag from the outer reader. The time stamps and
// priorities inside a summary are cut out by the same helper. Any failure empties the
// acknowledgement and returns 0.
DVKBACNET_SEQUENCE_DEFINE(BACnetGetEventInformationRequest, "get_event_information_request", false)

auto BACnetGetEventInformationRequest::Parameters() -> std::vector<Parameter> {
    return {{Tagging::kContext, 0, &lastReceivedObjectIdentifier, true,
             "last_received_object_identifier"}};
}

namespace {

// Exactly three time stamps, each a choice, inside [3].
bool TakeStamps(Reader& frame, BACnetTimeStamp* stamps) {
    // Counts the stamps read and is also the next slot. A frame with two stamps leaves the loop
    // normally and fails at the final comparison; a fourth fails inside the loop.
    unsigned n = 0;
    while (!frame.AtEnd()) {
        if (n >= kEventSummaryStamps)  // counted before the slot is filled
            return false;
        if (!frame.Take(stamps[n])) return false;
        ++n;
    }
    return n == kEventSummaryStamps;
}

bool TakePriorities(Reader& frame, BACnetPrimitiveUINT* priorities) {
    unsigned n = 0;
    while (!frame.AtEnd()) {
        const TagView t = frame.Peek();
        // The limit has to come first in this chain: with n at 3 it stops the evaluation before
        // priorities[n] is touched. The rest demands application-tagged unsigned values.
        if (n >= kEventSummaryStamps || !t.ok || t.context || t.number != kDatatypeUnsigned ||
            !frame.Take(priorities[n]))
            return false;
        ++n;
    }
    return n == kEventSummaryStamps;
}

// The contents of frame [n] in a reader of their own; in steps past them.
bool Frame(Reader& in, uint8_t n, Reader* contents) {
    // The length is measured while the reader still stands on the opening tag; a negative one
    // means there is no usable frame n.
    const int length = in.FrameContents(n);
    if (length < 0 || !in.TakeOpening(n)) return false;
    *contents = Reader(in.here(), static_cast<unsigned short>(length));
    // The inner reader works on the same bytes without copying them, so the outer one must be
    // moved past them separately. It then has to find the matching closing tag.
    in.Skip(static_cast<unsigned short>(length));
    return in.TakeClosing(n);
}

bool TakeSummary(Reader& in, BACnetGetEventInformationAckStack& s) {
    // Empty placeholders, which Frame replaces before they are read.
    Reader stamps(nullptr, 0);
    Reader priorities(nullptr, 0);
    // The chain follows the order on the wire and stops at the first mismatch. Take is not told
    // which tag to expect, so the IsValue test in front of it is what ties a value to its number.
    // On failure the summary may be partly filled, and the caller throws it away.
    return in.Peek().IsValue(0) && in.Take(s.objectIdentifier) && in.Peek().IsValue(1) &&
           in.Take(s.eventState) && in.Peek().IsValue(2) && in.Take(s.acknowledgedTransitions) &&
           Frame(in, 3, &stamps) && TakeStamps(stamps, s.eventTimeStamps) && in.Peek().IsValue(4) &&
           in.Take(s.notifyType) && in.Peek().IsValue(5) && in.Take(s.eventEnable) &&
           Frame(in, 6, &priorities) && TakePriorities(priorities, s.eventPriorities);
}

}  // namespace

BACnetGetEventInformationAck::BACnetGetEventInformationAck() { Reset(); }

BACnetGetEventInformationAck::~BACnetGetEventInformationAck() = default;

DVKBACNET_POOLED_NEW(BACnetGetEventInformationAck)

void BACnetGetEventInformationAck::Reset() {
    BACnetDataTypesBase::Reset();
    listOfEventSummaries.clear();
    moreEvents.Reset();
}

int BACnetGetEventInformationAck::Set(const BACnetGetEventInformationAck& other) {
    Reset();
    CopyHead(*this, other);  // not the list
    return 1;
}

unsigned BACnetGetEventInformationAck::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "get_event_information_ack");
}

unsigned short BACnetGetEventInformationAck::Encode(unsigned char*, unsigned short) { return 0; }

unsigned short BACnetGetEventInformationAck::Decode(const unsigned char* buffer,
                                                    unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    Reader summaries(nullptr, 0);
    // From here the end of the inner reader is the end of the list, so the loop needs no test for
    // a closing tag and a summary cannot read into the flag behind it. An empty frame is accepted
    // and gives no summaries.
    if (!Frame(in, 0, &summaries)) {
        Reset();
        return 0;
    }
    while (!summaries.AtEnd()) {
        std::unique_ptr<BACnetGetEventInformationAckStack> s(
            new BACnetGetEventInformationAckStack());
        if (!TakeSummary(summaries, *s)) {
            Reset();
            return 0;
        }
        listOfEventSummaries.push_back(std::move(s));
    }
    // The flag is required: a complete list without it still fails, and the summaries are dropped.
    if (!in.Peek().IsValue(1) || !in.Take(moreEvents)) {
        Reset();
        return 0;
    }
    valid = true;
    // Input after the flag is not examined; the result tells the caller how many bytes were used.
    return in.pos();
}

unsigned BACnetGetEventInformationAck::ToXML(char* buffer, unsigned size,
                                             const char* elementName) const {
    return RecordXML(buffer, size, elementName, "get_event_information_ack", isValid(),
                     [&](TextWriter& w) {
                         for (const auto& s : listOfEventSummaries) {
                             w.Append("<get_event_informationack_stack>");
                             PutXML(w, s->objectIdentifier, "objectIdentifier");
                             PutXML(w, s->eventState, "eventState");
                             PutXML(w, s->acknowledgedTransitions, "acknowledgedTransitions");
                             for (unsigned i = 0; i < kEventSummaryStamps; ++i) {
                                 char name[32];
                                 // Numbers the elements from 0, giving eventTimeStamps_0 to
                                 // eventTimeStamps_2, so the three stamps can be told apart. The
                                 // buffer has room for the 16 fixed characters and any 32-bit
                                 // index.
                                 snprintf(name, sizeof name, "eventTimeStamps_%u", i);
                                 PutXML(w, s->eventTimeStamps[i], name);
                             }
                             PutXML(w, s->notifyType, "notifyType");
                             PutXML(w, s->eventEnable, "eventEnable");
                             // The same constant sizes stamps and priorities, here as in the
                             // decoder, so changing it affects both.
                             for (unsigned i = 0; i < kEventSummaryStamps; ++i) {
                                 char name[32];
                                 snprintf(name, sizeof name, "eventPriorities_%u", i);
                                 PutXML(w, s->eventPriorities[i], name);
                             }
                             w.Append("</get_event_informationack_stack>");
                         }
                         // Printed once after the summaries, outside their elements, because it
                         // belongs to the acknowledgement as a whole.
                         PutXML(w, moreEvents, "more_events");
                     });
}

}  // namespace DVKBACnetAPI
