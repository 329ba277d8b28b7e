// Confirmed and unconfirmed COV notifications (ASHRAE 135 clauses 13.6 and
// 13.7).  Received notifications carry REAL and BIT STRING values (and
// ENUMERATED in the unconfirmed form), without array index or priority.
// The confirmed decoder answers malformed input with a Reject: 4 for a tag
// that cannot be read, is not context or is out of range, else 0.
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Holds a COV notification, builds it from caller values or received bytes, and writes it back as
// bytes or XML. The base class does the work, and the two request classes add their element name
// and pick the decoding flags. Listed values are reached through raw pointers in listOfValues: Set
// fills it with entries the caller keeps, while decoding fills it with entries that owned_ holds.
// Encode and ToXML walk the same list and do not care which of the two filled it.
BACnetCOVNotificationBase::BACnetCOVNotificationBase() { Reset(); }

BACnetCOVNotificationBase::~BACnetCOVNotificationBase() = default;

void BACnetCOVNotificationBase::Reset() {
    BACnetDataTypesBase::Reset();
    subscriberProcessIdentifier.Reset();
    initiatingDeviceIdentifier.Reset();
    monitoredObjectIdentifier.Reset();
    timeRemaining.Reset();
    // Clearing the raw pointers deletes nothing, so entries passed to Set survive. Clearing owned_
    // then destroys the decoded ones, which ends the life of pointers handed out earlier by
    // GetPropertyValue. A new decode does the same, since it starts with Reset.
    listOfValues.clear();
    owned_.clear();
}

int BACnetCOVNotificationBase::CopyFrom(const BACnetCOVNotificationBase& other) {
    Reset();
    // Copies the head and the four leading members; listOfValues stays empty after the Reset
    // above. Copying its raw pointers would tie this object to entries that the source may own and
    // free.
    CopyHead(*this, other);
    subscriberProcessIdentifier.Set(other.subscriberProcessIdentifier);
    initiatingDeviceIdentifier.Set(other.initiatingDeviceIdentifier);
    monitoredObjectIdentifier.Set(other.monitoredObjectIdentifier);
    timeRemaining.Set(other.timeRemaining);
    return 1;
}

int BACnetCOVNotificationBase::Set(unsigned processId,
                                   const BACnetPrimitiveObjectIdentifier* device,
                                   const BACnetPrimitiveObjectIdentifier* object,
                                   unsigned remaining,
                                   const std::vector<BACnetPropertyValue*>& values) {
    Reset();
    // The object is already reset here, so a null identifier leaves it empty instead of holding
    // the previous notification.
    if (device == nullptr || object == nullptr) return 0;
    subscriberProcessIdentifier.Set(processId);
    if (!initiatingDeviceIdentifier.Set(*device) || !monitoredObjectIdentifier.Set(*object))
        return 0;
    timeRemaining.Set(remaining);
    // Stores the pointers without taking ownership: the caller must keep the entries alive while
    // this object may encode, print or return them. Null entries are dropped, so later indexes can
    // be lower than in the input; with {a, null, b}, b is at index 1.
    for (BACnetPropertyValue* v : values)
        if (v != nullptr) listOfValues.push_back(v);
    valid = true;
    return 1;
}

BACnetPropertyValue* BACnetCOVNotificationBase::GetPropertyValue(unsigned index) const {
    return index < listOfValues.size() ? listOfValues[index] : nullptr;
}

unsigned short BACnetCOVNotificationBase::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    // The numbers are the context tags, and the decoder uses the same ones as indexes into its
    // member table. The values stand between the opening and closing tag 4, which are written even
    // when the list is empty.
    w.Put(subscriberProcessIdentifier, 0).Put(initiatingDeviceIdentifier, 1);
    w.Put(monitoredObjectIdentifier, 2).Put(timeRemaining, 3).Open(4);
    for (BACnetPropertyValue* v : listOfValues) w.Put(*v);
    w.Close(4);
    return w.Result();
}

unsigned short BACnetCOVNotificationBase::DecodeNotification(const unsigned char* buffer,
                                                             unsigned short size,
                                                             bool acceptEnumerated, bool rejects) {
    Reset();
    // Common exit for bad input. With rejects set, the result is whatever RejectRequest returns
    // for the reason; otherwise the object is emptied, dropping entries decoded so far, and 0 is
    // returned.
    auto fail = [&](uint8_t reason) -> unsigned short {
        if (!rejects) {
            Reset();
            return 0;
        }
        return RejectRequest(*this, reason, size);
    };
    if (buffer == nullptr || size == 0) return fail(kRejectOther);
    // Indexed by context tag number, so the order here must stay 0 to 3.
    BACnetDataTypesBase* const members[] = {&subscriberProcessIdentifier,
                                            &initiatingDeviceIdentifier, &monitoredObjectIdentifier,
                                            &timeRemaining};
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        // Runs before the closing test, so a closing tag numbered above 4 is an error and does not
        // end the notification.
        if (!t.ok || !t.context || t.number > 4) return fail(kRejectInvalidTag);
        if (t.closing) break;  // a closing tag at the outer level ends the notification
        // Members are picked by tag number, not by position, so their order in the input is not
        // enforced. An opening tag numbered 0 to 3 fails, because these members are plain values.
        if (t.number < 4) {
            if (t.opening || !in.Take(*members[t.number])) return fail(kRejectOther);
            continue;
        }
        if (!in.TakeOpening(4)) return fail(kRejectOther);
        // Entries: [0] property, an opening tag, one application value, its closing tag.
        for (;;) {
            // Input that ends inside the list fails, since the closing tag 4 has not been seen.
            if (in.AtEnd()) return fail(kRejectOther);
            const TagView e = in.Peek();
            if (!e.ok || !e.context) return fail(kRejectInvalidTag);
            if (e.IsClosing(4)) {
                in.Skip(e.header);
                break;
            }
            std::unique_ptr<BACnetPropertyValue> entry(new BACnetPropertyValue());
            // An entry has to start with value tag 0. A priority after the previous value lands
            // here as a tag with another number and fails; an array index fails at the opening-tag
            // test below.
            if (!e.IsValue(0) || !in.Take(entry->propertyIdentifier)) return fail(kRejectOther);
            const TagView open = in.Peek();
            // The number of this opening tag is not checked, but it is kept so that the closing
            // tag must match it.
            if (!open.ok || !open.opening) return fail(kRejectOther);
            in.Skip(open.header);
            const TagView v = in.Peek();
            const bool accepted = v.ok && !v.context &&
                                  (v.number == kDatatypeReal || v.number == kDatatypeBitString ||
                                   (acceptEnumerated && v.number == kDatatypeEnumerated));
            if (!accepted) return fail(kRejectOther);
            BACnetPrimitiveBase* value = BACnetAbstractSyntaxType::ObjectFactoryPrimitive(v.number);
            // Owns the new value while Take or TakeClosing can still fail, so an early return
            // frees it. On success release passes it on to the entry.
            std::unique_ptr<BACnetPrimitiveBase> held(value);
            if (!in.Take(*value) || !in.TakeClosing(open.number)) return fail(kRejectOther);
            entry->value.Insert(held.release(), v.number);
            // Gives the stored value context tag 2, whatever number its opening tag had in the
            // input.
            entry->value.tagNumber = 2;
            entry->value.tagClass = BACnetAPDUTagClass::context;
            entry->valid = true;
            // The raw pointer has to be taken before the move empties entry. It stays good when
            // owned_ grows, because only the unique_ptr moves, not the object it points to.
            listOfValues.push_back(entry.get());
            owned_.push_back(std::move(entry));
        }
    }
    valid = true;
    // A closing tag that ended the loop was peeked at but not consumed, so the returned count
    // stops in front of it.
    return in.pos();
}

unsigned BACnetCOVNotificationBase::ToXML(char* buffer, unsigned size,
                                          const char* elementName) const {
    char typeName[64];
    // The derived class supplies its own name here, which lets one ToXML serve both forms. The
    // longer name has 36 characters and fits the buffer with its terminator.
    if (GetXMLTagName(typeName, sizeof typeName) == 0) return 0;
    return RecordXML(buffer, size, elementName, typeName, isValid(), [&](TextWriter& w) {
        PutXML(w, subscriberProcessIdentifier, "subscriber_process_identifier");
        PutXML(w, initiatingDeviceIdentifier, "initiating_device_identifier");
        PutXML(w, monitoredObjectIdentifier, "monitored_object_identifier");
        PutXML(w, timeRemaining, "time_remaining");
        for (const BACnetPropertyValue* v : listOfValues) PutXML(w, *v, "list_of_values");
    });
}

// ---- the two services -----------------------------------------------------

BACnetConfirmedCOVNotificationRequest::BACnetConfirmedCOVNotificationRequest() = default;
BACnetConfirmedCOVNotificationRequest::~BACnetConfirmedCOVNotificationRequest() = default;

int BACnetConfirmedCOVNotificationRequest::Set(const BACnetConfirmedCOVNotificationRequest& other) {
    return CopyFrom(other);
}

unsigned BACnetConfirmedCOVNotificationRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "confirmed_cov_notification_request");
}

unsigned short BACnetConfirmedCOVNotificationRequest::Decode(const unsigned char* buffer,
                                                             unsigned short size) {
    // The flags are acceptEnumerated and rejects: an ENUMERATED value fails here with
    // kRejectOther.
    return DecodeNotification(buffer, size, false, true);
}

BACnetUnconfirmedCOVNotificationRequest::BACnetUnconfirmedCOVNotificationRequest() = default;
BACnetUnconfirmedCOVNotificationRequest::~BACnetUnconfirmedCOVNotificationRequest() = default;

int BACnetUnconfirmedCOVNotificationRequest::Set(
    const BACnetUnconfirmedCOVNotificationRequest& other) {
    return CopyFrom(other);
}

unsigned BACnetUnconfirmedCOVNotificationRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "unconfirmed_cov_notification_request");
}

unsigned short BACnetUnconfirmedCOVNotificationRequest::Decode(const unsigned char* buffer,
                                                               unsigned short size) {
    // ENUMERATED is accepted, and bad input gives an empty object and 0 instead of a Reject.
    return DecodeNotification(buffer, size, true, false);
}

}  // namespace DVKBACnetAPI
