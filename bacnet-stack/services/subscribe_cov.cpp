// SubscribeCOV request (ASHRAE 135 clause 13.14).  [0] and [1] alone
// cancel a subscription.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Builds, codes and prints the COV subscription request, which is also the cancellation when only
// process and object are present. Each member's own isValid() tells whether it is there, so the
// Reset that starts Decode and the setters also decides what Encode leaves out. Decode fails
// through RejectRequest, so success shows in valid and not in the octets returned.
BACnetSubscribeCOVRequest::BACnetSubscribeCOVRequest() { Reset(); }

BACnetSubscribeCOVRequest::~BACnetSubscribeCOVRequest() = default;

DVKBACNET_POOLED_NEW(BACnetSubscribeCOVRequest)

void BACnetSubscribeCOVRequest::Reset() {
    BACnetDataTypesBase::Reset();
    subscriberProcessIdentifier.Reset();
    monitoredObjectIdentifier.Reset();
    issueConfirmedNotifications.Reset();
    lifetime.Reset();
}

int BACnetSubscribeCOVRequest::Set(const BACnetSubscribeCOVRequest& other) {
    Reset();
    CopyHead(*this, other);
    subscriberProcessIdentifier.Set(other.subscriberProcessIdentifier);
    monitoredObjectIdentifier.Set(other.monitoredObjectIdentifier);
    issueConfirmedNotifications.Set(other.issueConfirmedNotifications);
    lifetime.Set(other.lifetime);
    return 1;
}

int BACnetSubscribeCOVRequest::Set(unsigned processId,
                                   const BACnetPrimitiveObjectIdentifier* object,
                                   unsigned char issueConfirmed, unsigned lifetimeSeconds) {
    // SetCancel resets, checks the object and marks the request valid. The flag and lifetime must
    // follow it, since its Reset would clear them.
    if (!SetCancel(processId, object)) return 0;
    issueConfirmedNotifications.Set(issueConfirmed);
    lifetime.Set(lifetimeSeconds);
    return 1;
}

int BACnetSubscribeCOVRequest::SetCancel(unsigned processId,
                                         const BACnetPrimitiveObjectIdentifier* object) {
    Reset();
    if (object == nullptr ||
        !monitoredObjectIdentifier.Set(object->GetObjectType(), object->GetInstanceNumber()))
        return 0;
    subscriberProcessIdentifier.Set(processId);
    valid = true;
    return 1;
}

unsigned BACnetSubscribeCOVRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "subscribe_cov_request");
}

unsigned short BACnetSubscribeCOVRequest::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    PutSubscriptionHead(w, *this);
    return w.Result();
}

// Takes the members in whatever order they arrive. Example: 09 12, 1C 00 00 00 05, 29 01, 39 3C
// gives process 18, object type 0 instance 5, confirmed, lifetime 60, and returns 11. Success
// consumes the whole input, the same length a Reject returns.
unsigned short BACnetSubscribeCOVRequest::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return RejectRequest(*this, kRejectOther, size);
    // Indexed by context tag number, so the order must stay [0] to [3].
    BACnetDataTypesBase* const members[] = {&subscriberProcessIdentifier,
                                            &monitoredObjectIdentifier,
                                            &issueConfirmedNotifications, &lifetime};
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        // All four members are primitive, so opening and closing tags are refused. The limit of 3
        // also keeps the index into members in range.
        if (!t.ok || !t.context || t.opening || t.closing || t.number > 3)
            return RejectRequest(*this, kRejectInvalidTag, size);
        // The issue-confirmed flag may repeat; the others may not.
        if (t.number != 2 && members[t.number]->isValid())
            return RejectRequest(*this, kRejectTooManyArguments, size);
        if (!in.Take(*members[t.number])) return RejectRequest(*this, kRejectOther, size);
    }
    // Checked only after the loop, because the order is free. Flag and lifetime may be missing:
    // that is a cancellation.
    if (!subscriberProcessIdentifier.isValid() || !monitoredObjectIdentifier.isValid())
        return RejectRequest(*this, kRejectMissingRequiredParameter, size);
    valid = true;
    return in.pos();
}

unsigned BACnetSubscribeCOVRequest::ToXML(char* buffer, unsigned size,
                                          const char* elementName) const {
    return RecordXML(buffer, size, elementName, "subscribe_cov_request", isValid(),
                     [&](TextWriter& w) { PutSubscriptionHeadXML(w, *this); });
}

}  // namespace DVKBACnetAPI
