// COV subscriptions and outstanding confirmed requests of one device
// server.
//
// COVSubscriptionList is a fixed table of 96 slots scanned linearly; a slot
// is keyed by its subscriber (address, link, DNET and DADR), the
// subscriber's process identifier and the monitored object, so that no
// client ends or replaces another client's subscription.
// CConfirmedRequestsList keeps the confirmed requests (COV notifications)
// this device sent and still waits an acknowledgement for: at most one at a
// time, resent on the periodic tick after the APDU timeout.
// Host thread only.
#ifndef DVKBACNET_SERVER_COV_H
#define DVKBACNET_SERVER_COV_H

#include <cstdint>
#include <list>
#include <memory>

namespace DVKBACnetAPI {

class BACnetAbstractSyntaxType;
class BACnetSubscribeCOVRequest;
class CBACnetAPIResponce;

constexpr unsigned kCOVSubscriptionSlots = 96;
// Size of the stack's message buffers.
constexpr unsigned short kBACnetMessageSize = 1497;

// One slot of the table.
struct COVSubscription {
    COVSubscription() { Reset(); }
    void Reset();

    bool inUse;
    int64_t start;  // clock seconds of the (last) subscription
    unsigned char subscriberAddress[6];
    unsigned char subscriberDADR[7];  // the request's SADR, DADR of notifications
    float covIncrement;               // 0: the object's cov-increment is used
    float lastValue;                  // last present-value sent
    unsigned char statusFlags[4];     // in-alarm, fault, overridden, out-of-service
    uint32_t lifetime;                // seconds, 0 = no expiry
    uint32_t property;                // always present-value (85)
    uint32_t processIdentifier;
    uint32_t monitoredObject;               // type << 22 | instance
    uint32_t deviceWord;                    // instance in bits 0-21, bit 22 issue-confirmed
    unsigned char subscriberAddressLength;  // 0 to 6
    unsigned char lastValueType;            // 2 (Unsigned), 4 (REAL) or 9 (ENUMERATED)
    unsigned char dadrLength;               // 0 to 7
    uint16_t dnet;                          // the request's SNET, 0 = local
    bool viaBVLL;                           // the subscription came with a BVLL header
    uint8_t dirty;                          // re-evaluate on the next tick

    unsigned ObjectType() const { return monitoredObject >> 22; }
    unsigned ObjectInstance() const { return monitoredObject & 0x3FFFFFu; }
    unsigned DeviceInstance() const { return deviceWord & 0x3FFFFFu; }
    bool IssueConfirmed() const { return (deviceWord >> 22) & 1u; }
    // Seconds left at now: 0 without lifetime; saturating.
    uint32_t TimeRemaining(int64_t now) const;
    // start + lifetime, saturating; INT64_MAX without lifetime.
    int64_t End() const;
};

class COVSubscriptionList {
  public:
    COVSubscriptionList();

    unsigned Size() const;
    // Fills the first free slot from the request and the message it came
    // in; null with Abort other recorded when none is free or a value does
    // not fit.
    COVSubscription* Activate(BACnetSubscribeCOVRequest* request, CBACnetAPIResponce* message,
                              int64_t now, unsigned deviceInstance,
                              BACnetAbstractSyntaxType* presentValue,
                              BACnetAbstractSyntaxType* statusFlags);
    // Frees the slot of this subscriber (taken from the message as Activate
    // takes it), process and object; 1 when one was freed.
    int Disable(const CBACnetAPIResponce* message, unsigned processId, unsigned objectInstance,
                unsigned objectType);
    // Frees every slot whose lifetime has run out at now.
    void Cleanup(int64_t now);
    void Get(unsigned deviceInstance, unsigned objectInstance, unsigned objectType,
             std::list<COVSubscription*>& out);
    void SetDirtySubscriptions(unsigned deviceInstance, unsigned objectInstance,
                               unsigned objectType, unsigned property);
    void GetDirtySubscriptions(std::list<COVSubscription*>& out);
    // Frees the slots of one object (when it is deleted).
    void RemoveObject(unsigned deviceInstance, unsigned objectInstance, unsigned objectType);
    // The active-cov-subscriptions value (owned by the caller), or null with
    // the failure recorded.
    BACnetAbstractSyntaxType* GetActiveCOVSubscriptions(int64_t now) const;
    void Reset();

    const COVSubscription& Slot(unsigned index) const { return slots[index]; }

  private:
    COVSubscription slots[kCOVSubscriptionSlots];
};

// One confirmed request sent and not yet acknowledged.
class CConfirmedRequest {
  public:
    CConfirmedRequest(const unsigned char* msg, unsigned short length, int64_t sentTime,
                      unsigned char invokeId, unsigned short retries, const unsigned char* dest,
                      unsigned char destLength);

    unsigned char message[kBACnetMessageSize];
    unsigned short messageLength;
    int64_t sentTime;
    unsigned char invokeId;
    unsigned short retriesLeft;
    unsigned char destination[6];
    unsigned char destinationLength;
};

class CConfirmedRequestsList {
  public:
    CConfirmedRequestsList();
    ~CConfirmedRequestsList();
    CConfirmedRequestsList(const CConfirmedRequestsList&) = delete;
    CConfirmedRequestsList& operator=(const CConfirmedRequestsList&) = delete;

    // Takes the request when the list is empty (1); else 0 and the request
    // stays with the caller.
    int AddMessage(CConfirmedRequest* request);
    // Removes and frees it.
    void RemoveMessage(CConfirmedRequest* request);
    CConfirmedRequest* GetConfirmedRequest(unsigned char invokeId, const unsigned char* address,
                                           unsigned short length);
    // Drops requests without retries left and appends those due for resending
    // (their sent time becomes now, one retry spent).
    void Update(int64_t now, std::list<CConfirmedRequest*>& out);
    // Frees every request; APDU timeout 3600 ms, next refresh 0.
    void Reset();
    size_t Count() const { return requests.size(); }

    uint16_t apduTimeout;  // milliseconds
    int64_t nextRefresh;   // clock seconds

  private:
    std::list<std::unique_ptr<CConfirmedRequest>> requests;
};

}  // namespace DVKBACnetAPI

#endif
