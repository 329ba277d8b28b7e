// The COV subscription table and the list of outstanding confirmed requests
// of one device server (cov.h): slot keeping, expiry, the
// active-cov-subscriptions value, and the request list's time-outs and
// retries.  The device server's handlers and tick (cov_server.cpp) drive
// them, on the host's one thread.
#include <cstring>
#include <limits>
#include <memory>

#include "codec/constructed/constructed.h"
#include "codec/error_container.h"
#include "network/api_responce.h"
#include "server/cov.h"
#include "services/services.h"

namespace DVKBACnetAPI {

namespace {

// Activate turns a subscribe request into a filled table slot, and Disable finds that slot again;
// both derive the subscriber through SubscriberOf, so the key built when subscribing matches the
// one built when cancelling. Callers are expected to run Cleanup and then Disable before Activate,
// which itself looks neither for expired slots nor for duplicates. Lookups hand out pointers into
// the fixed array: they stay addressable, but a later Reset can free the slot behind them and
// Activate can refill it. The request list, by contrast, owns heap objects, and its pointers die
// when a request is removed, dropped or reset.
constexpr uint32_t kPropertyPresentValue = 85;
// The device instance fills bits 0 to 21 of deviceWord, so bit 22 can hold this flag without
// disturbing DeviceInstance().
constexpr uint32_t kIssueConfirmedBit = 1u << 22;
constexpr uint32_t kInstanceMask = 0x3FFFFFu;

// active-cov-subscriptions answers at most this many entries in one
// unsegmented APDU, built in a buffer of kActiveCOVBufferSize octets.
constexpr unsigned kMaxActiveCOVSubscriptions = 50;
constexpr unsigned kActiveCOVBufferSize = 1024;
// One encoded BACnetCOVSubscription is at most 38 octets (a 7-octet MAC).
constexpr unsigned kCOVSubscriptionEntryRoom = 64;

constexpr uint8_t kAbortOutOfResources = 9;

// Packs type and instance as monitoredObject holds them, so objects compare as one integer: type
// 2, instance 5 gives 2 << 22 | 5 = 8388613. An instance above 22 bits is cut by the mask and
// cannot spill into the type.
uint32_t ObjectWord(unsigned objectType, unsigned objectInstance) {
    return (static_cast<uint32_t>(objectType) << 22) | (objectInstance & kInstanceMask);
}

// Matches the object whoever subscribed to it, so several slots can match. The device is compared
// through DeviceInstance(), which leaves out the issue-confirmed bit kept in the same word.
bool SameObject(const COVSubscription& slot, unsigned deviceInstance, unsigned objectInstance,
                unsigned objectType) {
    return slot.inUse && slot.DeviceInstance() == (deviceInstance & kInstanceMask) &&
           slot.monitoredObject == ObjectWord(objectType, objectInstance);
}

// The last value and its type from a present-value; false for a datatype
// that is not a COV value.
bool TakeValue(const BACnetAbstractSyntaxType* value, float* last, unsigned char* type) {
    // The outputs are written only on success; a caller's defaults survive a false return.
    if (value == nullptr || value->GetCount() == 0) return false;
    if (const BACnetPrimitiveREAL* real = value->GetBACnetPrimitiveREAL(0)) {
        *last = real->value;
        *type = kDatatypeReal;
        return true;
    }
    // Discrete values are kept as float too; the type stored beside them tells LastValueOf to turn
    // the number back into an enumerated or Unsigned value.
    if (const BACnetPrimitiveENUM* enumerated = value->GetBACnetPrimitiveENUM(0)) {
        *last = static_cast<float>(enumerated->value);
        *type = kDatatypeEnumerated;
        return true;
    }
    if (const BACnetPrimitiveUINT* number = value->GetBACnetPrimitiveUINT(0)) {
        *last = static_cast<float>(number->value);
        *type = kDatatypeUnsigned;
        return true;
    }
    return false;
}

// The subscriber of one request: its link address (the B/IP address of the
// datagram, or the originating address of a Forwarded-NPDU; the MS/TP MAC
// of a request without BVLL), whether it came with a BVLL header, and the
// network and address behind a router (the request's SNET and SADR).
struct Subscriber {
    unsigned char address[6];
    unsigned char addressLength;
    bool viaBVLL;
    uint16_t dnet;
    unsigned char dadr[7];
    unsigned char dadrLength;
};

// False when the message has no usable source (no address, an address
// above 6 octets, a Forwarded-NPDU without its originating address).
bool SubscriberOf(const CBACnetAPIResponce* message, Subscriber* out) {
    if (message == nullptr || out == nullptr) return false;
    // Zeroing first gives a local subscriber dnet 0 and dadrLength 0, which SameSubscriber
    // compares and WriteCOVHeader reads as "no destination network".
    std::memset(out, 0, sizeof *out);
    const BACnetVirtualLinkLayer* bvll = message->GetBVLL();
    out->viaBVLL = bvll != nullptr;
    // A Forwarded-NPDU carries the originator's address at the start of its payload. Keying by the
    // datagram's sender instead would give all devices behind one BBMD the same link address, and
    // notifications would go to the BBMD.
    if (bvll != nullptr && bvll->function == kBVLCForwardedNPDU) {
        // The BBMD forwards it; the subscriber is the originating device.
        if (bvll->payload.size() < kBIPAddressLength) return false;
        std::memcpy(out->address, bvll->payload.data(), kBIPAddressLength);
        out->addressLength = kBIPAddressLength;
    } else {
        const unsigned char length = message->GetConnectionStringLength();
        // The length is checked before the copy because address holds 6 octets; a longer link
        // address is refused, not shortened, since a cut address could match another subscriber's.
        if (length == 0 || length > sizeof out->address ||
            message->GetConnectionString() == nullptr)
            return false;
        std::memcpy(out->address, message->GetConnectionString(), length);
        out->addressLength = length;
    }
    const CBACnetAPINPDU* npdu = message->GetNPDU();
    // An absent or empty source, or one above the 7 octets of dadr, is not a failure: dnet stays 0
    // and the subscriber is identified by its link address alone.
    if (npdu != nullptr && (npdu->control & kNPDUSource) != 0 && npdu->slen > 0 &&
        npdu->slen <= sizeof out->dadr) {
        out->dnet = npdu->snet;
        std::memcpy(out->dadr, npdu->sadr, npdu->slen);
        out->dadrLength = npdu->slen;
    }
    return true;
}

// The slot is in use and belongs to this subscriber.
bool SameSubscriber(const COVSubscription& slot, const Subscriber& s) {
    // Both lengths are compared before the bytes, so memcmp covers just the octets in use and a
    // short address never matches the beginning of a longer one. For a local subscriber dadrLength
    // is 0 and the last memcmp compares nothing.
    return slot.inUse && slot.viaBVLL == s.viaBVLL &&
           slot.subscriberAddressLength == s.addressLength &&
           std::memcmp(slot.subscriberAddress, s.address, s.addressLength) == 0 &&
           slot.dnet == s.dnet && slot.dadrLength == s.dadrLength &&
           std::memcmp(slot.subscriberDADR, s.dadr, s.dadrLength) == 0;
}

}  // namespace

// ---- COVSubscription -----------------------------------------------------

void COVSubscription::Reset() {
    // This alone makes the slot free; the other fields are cleared so that no address, flag or
    // dirty mark of the old subscription reaches the next one.
    inUse = false;
    start = 0;
    std::memset(subscriberAddress, 0, sizeof subscriberAddress);
    std::memset(subscriberDADR, 0, sizeof subscriberDADR);
    covIncrement = 0.0f;
    lastValue = 0.0f;
    std::memset(statusFlags, 0, sizeof statusFlags);
    lifetime = 0;
    property = 0;
    processIdentifier = 0;
    monitoredObject = 0;
    deviceWord = 0;
    subscriberAddressLength = 0;
    lastValueType = 0;
    dadrLength = 0;
    dnet = 0;
    viaBVLL = false;
    dirty = 0;
}

int64_t COVSubscription::End() const {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (lifetime == 0) return kMax;
    // Tested by subtraction because start + lifetime could itself overflow, which is undefined for
    // signed integers.
    if (start > kMax - static_cast<int64_t>(lifetime)) return kMax;
    return start + static_cast<int64_t>(lifetime);
}

uint32_t COVSubscription::TimeRemaining(int64_t now) const {
    // A result of 0 stands both for no lifetime and for one that has run out; callers that must
    // tell them apart look at lifetime.
    if (lifetime == 0) return 0;
    const int64_t end = End();
    if (end <= now) return 0;
    // now may lie far before start (a clock set back): saturate.
    if (now < 0 && end > std::numeric_limits<int64_t>::max() + now)
        return std::numeric_limits<uint32_t>::max();
    const int64_t left = end - now;
    return left > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())
               ? std::numeric_limits<uint32_t>::max()
               : static_cast<uint32_t>(left);
}

// ---- COVSubscriptionList -------------------------------------------------

COVSubscriptionList::COVSubscriptionList() { Reset(); }

// Counted afresh on each call: slots are freed by their own Reset, so there is no separate counter
// to keep in step.
unsigned COVSubscriptionList::Size() const {
    unsigned count = 0;
    for (const COVSubscription& slot : slots) count += slot.inUse ? 1 : 0;
    return count;
}

// Picks the first free slot, checks everything, and fills the slot only when all checks pass. It
// does not search for an earlier subscription with the same key; SubscribeCOVCommon calls Disable
// first, without which the subscriber would hold two slots and be notified twice.
COVSubscription* COVSubscriptionList::Activate(BACnetSubscribeCOVRequest* request,
                                               CBACnetAPIResponce* message, int64_t now,
                                               unsigned deviceInstance,
                                               BACnetAbstractSyntaxType* presentValue,
                                               BACnetAbstractSyntaxType* statusFlags) {
    COVSubscription* slot = nullptr;
    for (COVSubscription& candidate : slots) {
        if (!candidate.inUse) {
            slot = &candidate;
            break;
        }
    }
    Subscriber subscriber;
    const BACnetPrimitiveBitSTRING* flags =
        statusFlags != nullptr ? statusFlags->GetBACnetPrimitiveBitSTRING(0) : nullptr;
    float last = 0.0f;
    unsigned char lastType = 0;
    // The order matters: request is tested for null before isValid(), and subscriber, last and
    // lastType are read below only because their filling calls returned true here.
    if (slot == nullptr || request == nullptr || !request->isValid() ||
        !SubscriberOf(message, &subscriber) || flags == nullptr ||
        !TakeValue(presentValue, &last, &lastType)) {
        if (slot != nullptr) slot->Reset();
        g_GlobalErrorContainer.SetAbort(kAbortOther);
        return nullptr;
    }

    slot->Reset();
    slot->inUse = true;
    slot->start = now;
    // An absent lifetime is stored as 0, the same as a lifetime of 0: the slot does not expire.
    slot->lifetime = request->lifetime.isValid() ? request->lifetime.value : 0;
    slot->property = kPropertyPresentValue;
    slot->processIdentifier = request->subscriberProcessIdentifier.value;
    slot->monitoredObject = request->monitoredObjectIdentifier.value;
    // Plain assignment clears bit 22, so notifications are unconfirmed unless the request asks for
    // confirmed ones just below.
    slot->deviceWord = deviceInstance & kInstanceMask;
    if (request->issueConfirmedNotifications.isValid() &&
        request->issueConfirmedNotifications.value != 0)
        slot->deviceWord |= kIssueConfirmedBit;
    // Zero makes HasValueChanged read the object's own cov-increment; SubscribeCOVCommon
    // overwrites it afterwards when the request brought an increment.
    slot->covIncrement = 0.0f;
    // Value and flags become the baseline for the change test, and the initial notification is
    // built from them, so what the subscriber hears first is what later changes are measured
    // against.
    slot->lastValue = last;
    slot->lastValueType = lastType;
    std::memcpy(slot->subscriberAddress, subscriber.address, subscriber.addressLength);
    slot->subscriberAddressLength = subscriber.addressLength;
    slot->viaBVLL = subscriber.viaBVLL;
    slot->dnet = subscriber.dnet;
    std::memcpy(slot->subscriberDADR, subscriber.dadr, subscriber.dadrLength);
    slot->dadrLength = subscriber.dadrLength;
    for (unsigned i = 0; i < 4; ++i) slot->statusFlags[i] = flags->GetBit(i) ? 1 : 0;
    return slot;
}

// Stops at the first match, relying on there being one slot per key. A result of 0, for an
// unusable source or no such subscription, records no error here.
int COVSubscriptionList::Disable(const CBACnetAPIResponce* message, unsigned processId,
                                 unsigned objectInstance, unsigned objectType) {
    Subscriber subscriber;
    if (!SubscriberOf(message, &subscriber)) return 0;
    const uint32_t object = ObjectWord(objectType, objectInstance);
    for (COVSubscription& slot : slots) {
        if (SameSubscriber(slot, subscriber) && slot.processIdentifier == processId &&
            slot.monitoredObject == object) {
            slot.Reset();
            return 1;
        }
    }
    return 0;
}

void COVSubscriptionList::Cleanup(int64_t now) {
    for (COVSubscription& slot : slots) {
        // The comparison is strict: start 100 with lifetime 60 ends at 160, and the slot is freed
        // from 161 on. Until a pass runs, an expired slot still counts in Size() and is still
        // found by the lookups.
        if (slot.inUse && slot.lifetime != 0 && slot.End() < now) slot.Reset();
    }
}

// Appends to out without clearing it. The pointers lead into the table itself, so changes made
// through them update the subscription.
void COVSubscriptionList::Get(unsigned deviceInstance, unsigned objectInstance, unsigned objectType,
                              std::list<COVSubscription*>& out) {
    for (COVSubscription& slot : slots) {
        if (SameObject(slot, deviceInstance, objectInstance, objectType)) out.push_back(&slot);
    }
}

void COVSubscriptionList::SetDirtySubscriptions(unsigned deviceInstance, unsigned objectInstance,
                                                unsigned objectType, unsigned property) {
    for (COVSubscription& slot : slots) {
        // Activate stores 85 in each slot it fills, so another property number marks nothing.
        // Marking only notes the work; the value is read again when UpdateAPI evaluates the slot.
        if (SameObject(slot, deviceInstance, objectInstance, objectType) &&
            slot.property == property)
            slot.dirty = 1;
    }
}

// The marks are left set; UpdateAPI clears each one after dealing with its slot.
void COVSubscriptionList::GetDirtySubscriptions(std::list<COVSubscription*>& out) {
    for (COVSubscription& slot : slots) {
        if (slot.inUse && slot.dirty != 0) out.push_back(&slot);
    }
}

void COVSubscriptionList::RemoveObject(unsigned deviceInstance, unsigned objectInstance,
                                       unsigned objectType) {
    for (COVSubscription& slot : slots) {
        if (SameObject(slot, deviceInstance, objectInstance, objectType)) slot.Reset();
    }
}

BACnetAbstractSyntaxType* COVSubscriptionList::GetActiveCOVSubscriptions(int64_t now) const {
    // Fifty entries fit the buffer only if they average 20 octets or less (50 x 20 = 1000, 50 x 21
    // = 1050, against 1024), so the octet check in the loop may still refuse a list that passes
    // here.
    if (Size() > kMaxActiveCOVSubscriptions) {
        g_GlobalErrorContainer.SetAbort(kAbortSegmentationNotSupported);
        return nullptr;
    }
    std::unique_ptr<BACnetAbstractSyntaxType> value(new (std::nothrow) BACnetAbstractSyntaxType);
    if (!value) {
        g_GlobalErrorContainer.SetAbort(kAbortOutOfResources);
        return nullptr;
    }
    if (Size() == 0) {
        value->SetValid(true);  // an empty list
        return value.release();
    }

    unsigned char bytes[kActiveCOVBufferSize];
    unsigned length = 0;
    for (const COVSubscription& slot : slots) {
        if (!slot.inUse) continue;
        // A routed subscriber is named by its network and address there.
        BACnetPrimitiveUINT network(slot.dnet);
        BACnetPrimitiveOctSTRING mac;
        // Network number 0 means the local network in a BACnet address, so the link address is
        // given with it.
        if (slot.dnet != 0)
            mac.Set(slot.subscriberDADR, slot.dadrLength);
        else
            mac.Set(slot.subscriberAddress, slot.subscriberAddressLength);
        BACnetRecipientProcess recipient;
        recipient.recipient.address.Set(network, mac);
        recipient.processIdentifier.Set(slot.processIdentifier);
        recipient.valid = true;
        BACnetObjectPropertyReference reference;
        reference.objectIdentifier.Set(static_cast<unsigned short>(slot.ObjectType()),
                                       slot.ObjectInstance());
        reference.propertyIdentifier.Set(slot.property);
        reference.valid = true;
        BACnetCOVSubscription entry;
        entry.Set(&recipient, &reference, slot.IssueConfirmed() ? 1 : 0, slot.TimeRemaining(now),
                  nullptr);

        unsigned char one[kCOVSubscriptionEntryRoom];
        // Each entry is encoded into its own scratch space first, so its real length is known
        // before anything is added to bytes. length never exceeds the buffer size, hence the
        // unsigned subtraction below cannot wrap.
        const unsigned short written = entry.Encode(one, sizeof one);
        if (written == 0 || written > sizeof bytes - length) {
            g_GlobalErrorContainer.SetAbort(kAbortSegmentationNotSupported);
            return nullptr;
        }
        std::memcpy(bytes + length, one, written);
        length += written;
    }
    std::unique_ptr<BACnetPrimitiveProprietaryByteStream> raw(
        new (std::nothrow) BACnetPrimitiveProprietaryByteStream);
    if (!raw) {
        g_GlobalErrorContainer.SetAbort(kAbortOutOfResources);
        return nullptr;
    }
    raw->AddBytes(bytes, length, false);
    // The entries are already encoded, so they go in as one raw stream instead of typed elements.
    // release() passes the stream on to value, which is itself released to the caller.
    value->Insert(raw.release(), kDatatypeProprietary);
    return value.release();
}

void COVSubscriptionList::Reset() {
    for (COVSubscription& slot : slots) slot.Reset();
}

// ---- CConfirmedRequest ---------------------------------------------------

CConfirmedRequest::CConfirmedRequest(const unsigned char* msg, unsigned short length, int64_t sent,
                                     unsigned char invoke, unsigned short retries,
                                     const unsigned char* dest, unsigned char destLength)
    : messageLength(0),
      sentTime(sent),
      invokeId(invoke),
      retriesLeft(retries),
      destinationLength(0) {
    std::memset(message, 0, sizeof message);
    std::memset(destination, 0, sizeof destination);
    if (msg != nullptr) {
        // Cut to the buffer size of 1497 octets; a null msg leaves the length at 0. messageLength
        // is also what a resend passes on, so it must never exceed the array.
        messageLength =
            length < sizeof message ? length : static_cast<unsigned short>(sizeof message);
        std::memcpy(message, msg, messageLength);
    }
    if (dest != nullptr) {
        // Capped at 6 octets in the same way. GetConfirmedRequest compares this stored length with
        // the one it is given.
        destinationLength = destLength < sizeof destination
                                ? destLength
                                : static_cast<unsigned char>(sizeof destination);
        std::memcpy(destination, dest, destinationLength);
    }
}

// ---- CConfirmedRequestsList ----------------------------------------------

namespace {
// Before the device's apdu-timeout has been read.
constexpr uint16_t kInitialAPDUTimeout = 3600;
}  // namespace

CConfirmedRequestsList::CConfirmedRequestsList()
    : apduTimeout(kInitialAPDUTimeout), nextRefresh(0) {}

CConfirmedRequestsList::~CConfirmedRequestsList() = default;

// Ownership moves only on a return of 1: SendCOVNotification releases its own pointer then, and
// otherwise still frees the request itself. Releasing on 0 would leak it; keeping it on 1 would
// free it twice.
int CConfirmedRequestsList::AddMessage(CConfirmedRequest* request) {
    if (request == nullptr || !requests.empty()) return 0;
    requests.emplace_back(request);
    return 1;
}

// Searches by pointer identity, so a null or unknown pointer does nothing. After a match the
// caller's pointer is dangling.
void CConfirmedRequestsList::RemoveMessage(CConfirmedRequest* request) {
    for (auto it = requests.begin(); it != requests.end(); ++it) {
        if (it->get() == request) {
            requests.erase(it);
            return;
        }
    }
}

CConfirmedRequest* CConfirmedRequestsList::GetConfirmedRequest(unsigned char invokeId,
                                                               const unsigned char* address,
                                                               unsigned short length) {
    if (address == nullptr && length > 0) return nullptr;
    for (const auto& request : requests) {
        // The invoke ID is a single octet and is chosen by the sender, so the destination must
        // match as well before a reply is tied to this request. Length 0 matches only a request
        // stored without a destination, and then address is not read.
        if (request->invokeId == invokeId && request->destinationLength == length &&
            (length == 0 || std::memcmp(request->destination, address, length) == 0))
            return request.get();
    }
    return nullptr;
}

void CConfirmedRequestsList::Update(int64_t now, std::list<CConfirmedRequest*>& out) {
    // Times here are whole seconds, so the milliseconds are rounded down: 3600 becomes 3. With the
    // strict test below, a request sent at 100 is due at 104, not at 103.
    const int64_t timeout = apduTimeout / 1000;
    for (auto it = requests.begin(); it != requests.end();) {
        CConfirmedRequest* request = it->get();
        // Tested before the timeout, so retriesLeft is never decremented below 0, where the
        // unsigned value would wrap. Erasing also makes room for AddMessage to accept the next
        // request.
        if (request->retriesLeft == 0) {
            it = requests.erase(it);
            continue;
        }
        if (request->sentTime + timeout < now) {
            request->sentTime = now;
            --request->retriesLeft;
            // The list keeps ownership. A request handed out here is not erased in this pass, even
            // when its last retry was just spent, so the caller can send it before the next
            // Update.
            out.push_back(request);
        }
        ++it;
    }
}

void CConfirmedRequestsList::Reset() {
    // Frees the requests, so pointers obtained from Update or GetConfirmedRequest must not be used
    // afterwards.
    requests.clear();
    apduTimeout = kInitialAPDUTimeout;
    // With 0 here the next UpdateAPI at a positive clock time reads the device's apdu-timeout
    // again, replacing the initial value.
    nextRefresh = 0;
}

}  // namespace DVKBACnetAPI
