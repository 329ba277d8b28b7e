// SubscribeCOVProperty request (ASHRAE 135 clause 13.15).  Its decoder
// answers malformed input with a Reject: 4 for a tag that cannot be read,
// is not context or is above [5], else 0.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Codes the subscription to one property of an object: the head it shares with the whole-object
// subscription, then a property reference framed by tag [4] and an optional increment [5]. Set
// fills the members for Encode, while Decode fills them from received octets through a table
// indexed by tag number. Both start from Reset, so nothing of an earlier request survives. A
// failed Decode goes through RejectRequest, which leaves the object invalid.
BACnetSubscribeCOVPropertyRequest::BACnetSubscribeCOVPropertyRequest() { Reset(); }

BACnetSubscribeCOVPropertyRequest::~BACnetSubscribeCOVPropertyRequest() = default;

DVKBACNET_POOLED_NEW(BACnetSubscribeCOVPropertyRequest)

void BACnetSubscribeCOVPropertyRequest::Reset() {
    BACnetDataTypesBase::Reset();
    subscriberProcessIdentifier.Reset();
    monitoredObjectIdentifier.Reset();
    issueConfirmedNotifications.Reset();
    lifetime.Reset();
    monitoredPropertyIdentifier.Reset();
    covIncrement.Reset();
}

int BACnetSubscribeCOVPropertyRequest::Set(const BACnetSubscribeCOVPropertyRequest& other) {
    Reset();
    CopyHead(*this, other);
    subscriberProcessIdentifier.Set(other.subscriberProcessIdentifier);
    monitoredObjectIdentifier.Set(other.monitoredObjectIdentifier);
    issueConfirmedNotifications.Set(other.issueConfirmedNotifications);
    lifetime.Set(other.lifetime);
    monitoredPropertyIdentifier.Set(other.monitoredPropertyIdentifier);
    covIncrement.Set(other.covIncrement);
    return 1;
}

// Fills all six members, so a request built here carries flag, lifetime and increment; there is no
// cancelling form as in BACnetSubscribeCOVRequest. It takes no array index for the property. A
// null or refused object returns 0 with valid still clear.
int BACnetSubscribeCOVPropertyRequest::Set(unsigned processId,
                                           const BACnetPrimitiveObjectIdentifier* object,
                                           unsigned char issueConfirmed, unsigned lifetimeSeconds,
                                           unsigned short property, float increment) {
    Reset();
    if (object == nullptr ||
        !monitoredObjectIdentifier.Set(object->GetObjectType(), object->GetInstanceNumber()))
        return 0;
    subscriberProcessIdentifier.Set(processId);
    issueConfirmedNotifications.Set(issueConfirmed);
    lifetime.Set(lifetimeSeconds);
    monitoredPropertyIdentifier.Set(property);
    covIncrement.Set(increment);
    valid = true;
    return 1;
}

unsigned BACnetSubscribeCOVPropertyRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "subscribe_cov_property_request");
}

unsigned short BACnetSubscribeCOVPropertyRequest::Encode(unsigned char* buffer,
                                                         unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    PutSubscriptionHead(w, *this);
    // The reference is a sequence that brings its own context tags, so it goes between an opening
    // and a closing tag [4] instead of being tagged itself. Property 85 gives 4E 09 55 4F.
    w.Open(4).Put(monitoredPropertyIdentifier).Close(4);
    if (covIncrement.isValid()) w.Put(covIncrement, 5);
    return w.Result();
}

unsigned short BACnetSubscribeCOVPropertyRequest::Decode(const unsigned char* buffer,
                                                         unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return RejectRequest(*this, kRejectOther, size);
    // The null entry holds the place of [4], which has its own branch below, so that [5] still
    // finds the increment.
    BACnetDataTypesBase* const members[] = {&subscriberProcessIdentifier,
                                            &monitoredObjectIdentifier,
                                            &issueConfirmedNotifications,
                                            &lifetime,
                                            nullptr,
                                            &covIncrement};
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        // An opening tag passes here because [4] needs one; the branches below sort out the rest.
        // The limit of 5 keeps the table index in range.
        if (!t.ok || !t.context || t.number > 5 || t.closing)
            return RejectRequest(*this, kRejectInvalidTag, size);
        bool ok = false;
        // The contents are measured while the reader still stands on the opening tag. In 4E 09 55
        // 4F they are the 2 octets 09 55.
        if (t.number == 4) {
            // The property reference, then its closing tag when present.
            const int length = in.FrameContents(4);
            if (t.opening && in.TakeOpening(4)) {
                // The limit keeps the reference from reading beyond its frame. Without a positive
                // length, the rest of the input is the limit.
                const unsigned short limit =
                    length > 0 ? static_cast<unsigned short>(length) : in.left();
                ok = in.TakeWithin(monitoredPropertyIdentifier, limit);
                in.TakeClosing(4);
            }
        } else {
            // These members are primitive, so an opening tag fails here and ends in kRejectOther,
            // not in kRejectInvalidTag.
            ok = !t.opening && in.Take(*members[t.number]);
        }
        if (!ok) return RejectRequest(*this, kRejectOther, size);
    }
    valid = true;
    return in.pos();
}

unsigned BACnetSubscribeCOVPropertyRequest::ToXML(char* buffer, unsigned size,
                                                  const char* elementName) const {
    return RecordXML(buffer, size, elementName, "subscribe_cov_property_request", isValid(),
                     [&](TextWriter& w) {
                         PutSubscriptionHeadXML(w, *this);
                         PutXML(w, monitoredPropertyIdentifier, "monitored_property_identifier");
                         if (covIncrement.isValid()) PutXML(w, covIncrement, "cov_increment");
                     });
}

}  // namespace DVKBACnetAPI
