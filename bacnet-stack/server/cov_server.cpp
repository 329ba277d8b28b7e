// The COV members of the device server (api_server.h): the SubscribeCOV and
// SubscribeCOVProperty handlers, the change test, the building and sending
// of COV notifications, and the periodic tick with its resends of
// unanswered confirmed notifications.
//
// The handlers run inside Respond (process_confirmed_request dispatches to
// them); UpdateCOVSubscription runs when the host or a received COV
// notification reports a change; UpdateAPI when the host ticks.  All on the
// host's one thread.
//
// A SubscribeCOV is answered here, not on the answer road of Respond: the
// Simple-ACK and then the initial notification go to the subscriber as the
// notifications later do, framed by WriteCOVHeader:
//   [BVLL 81 0A length]   only when the subscriber came with a BVLL header
//   NPDU  01 control [DNET DLEN DADR] [SNET SLEN SADR] [hop count 255]
//   APDU
// sent unicast to the subscriber's link address (its B/IP address, the
// originating address of a Forwarded-NPDU, or its MS/TP MAC).
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/constructed/constructed.h"
#include "codec/error_container.h"
#include "network/link.h"
#include "server/api_server.h"
#include "services/services.h"

namespace DVKBACnetAPI {

namespace {

// Service choices and services-supported bits (ASHRAE 135 clause 21).
constexpr unsigned char kServiceSubscribeCOV = 5;
constexpr unsigned char kServiceSubscribeCOVProperty = 28;
constexpr unsigned kFlagSubscribeCOV = 5;
constexpr unsigned kFlagSubscribeCOVProperty = 38;

// Properties.
constexpr unsigned kPropertyAPDUTimeout = 11;
constexpr unsigned kPropertyCOVIncrement = 22;
constexpr unsigned kPropertyNumberOfAPDURetries = 73;
constexpr unsigned kPropertyPresentValue = 85;
constexpr unsigned kPropertyStatusFlags = 111;

// Error classes and codes (BACnetErrorClass, BACnetErrorCode).
constexpr uint32_t kErrorClassObject = 1;
constexpr uint32_t kErrorClassProperty = 2;
constexpr uint32_t kErrorClassResources = 3;
constexpr uint32_t kErrorClassServices = 5;
constexpr uint32_t kErrorCodeUnknownObject = 31;
constexpr uint32_t kErrorCodeNotCOVProperty = 44;
constexpr uint32_t kErrorCodeOptionalFunctionalityNotSupported = 45;
constexpr uint32_t kErrorCodeNoSpaceToAddListElement = 19;
constexpr uint32_t kErrorCodeOutOfMemory = 133;

constexpr unsigned short kObjectTypeDevice = 8;
constexpr unsigned char kHopCount = 255;
// apdu-timeout used when the device gives none, and how often it is read.
constexpr uint16_t kDefaultAPDUTimeout = 3000;
constexpr int64_t kAPDUTimeoutRefreshSeconds = 3600;

// What the COV work records in the error container concerns nobody once
// it is done: a tick, a re-evaluation or a notification after the answer.
// The container is left as it was found when it was empty on entry.
class ErrorsStayLocal {
  public:
    ErrorsStayLocal() : wasEmpty(g_GlobalErrorContainer.kind == GlobalErrorContainer::kNone) {}
    ~ErrorsStayLocal() {
        if (wasEmpty) g_GlobalErrorContainer.Clear();
    }
    ErrorsStayLocal(const ErrorsStayLocal&) = delete;
    ErrorsStayLocal& operator=(const ErrorsStayLocal&) = delete;

  private:
    bool wasEmpty;
};

bool IsAnalog(unsigned objectType) {
    return objectType <= 2;  // analog-input, analog-output, analog-value
}

// An analog value has changed for its subscribers when it differs from the
// value last sent by at least the increment; with the increment 0, by
// anything at all.  A move between NaN and a number is a change, NaN after
// NaN none.
bool MovedByIncrement(float last, float current, float increment) {
    if (std::isnan(last) || std::isnan(current)) return std::isnan(last) != std::isnan(current);
    if (current == last) return false;
    return std::fabs(current - last) >= increment;
}

std::unique_ptr<BACnetAbstractSyntaxType> OneValue(BACnetPrimitiveBase* value, unsigned char type) {
    std::unique_ptr<BACnetAbstractSyntaxType> any(new BACnetAbstractSyntaxType);
    any->Insert(value, type);
    return any;
}

// The slot's last value in its own datatype; null for none.
std::unique_ptr<BACnetAbstractSyntaxType> LastValueOf(const COVSubscription& slot) {
    switch (slot.lastValueType) {
        case kDatatypeReal:
            return OneValue(new BACnetPrimitiveREAL(slot.lastValue), kDatatypeReal);
        case kDatatypeEnumerated:
            return OneValue(new BACnetPrimitiveENUM(static_cast<uint32_t>(slot.lastValue)),
                            kDatatypeEnumerated);
        case kDatatypeUnsigned:
            return OneValue(new BACnetPrimitiveUINT(static_cast<uint32_t>(slot.lastValue)),
                            kDatatypeUnsigned);
        default:
            return nullptr;
    }
}

std::unique_ptr<BACnetAbstractSyntaxType> FlagsOf(const unsigned char flags[4]) {
    return OneValue(new BACnetPrimitiveBitSTRING(flags, 4), kDatatypeBitString);
}

// The Confirmed-Request of msg when it carries a valid request of this
// service and there is room to answer; else null.
CBACnetConfirmedRequestPDU* ValidRequest(const unsigned char* buffer, unsigned short size,
                                         CBACnetAPIResponce* msg, unsigned char serviceChoice) {
    if (buffer == nullptr || size == 0 || msg == nullptr) return nullptr;
    CBACnetConfirmedRequestPDU* pdu = msg->GetPDUConfirmedRequest();
    if (pdu == nullptr || !pdu->isValid() || pdu->serviceChoice != serviceChoice ||
        pdu->serviceRequest == nullptr || !pdu->serviceRequest->isValid())
        return nullptr;
    return pdu;
}

BACnetPrimitiveObjectIdentifier MonitoredObject(const COVSubscription& slot) {
    return BACnetPrimitiveObjectIdentifier(static_cast<unsigned short>(slot.ObjectType()),
                                           slot.ObjectInstance());
}

}  // namespace

// ---- framing ---------------------------------------------------------------

unsigned short CBACnetAPIServer::WriteCOVHeader(unsigned char* buffer, unsigned short size,
                                                const COVSubscription& slot,
                                                bool expectingReply) const {
    unsigned short offset = 0;
    if (slot.viaBVLL) {
        if (size < kBVLLHeaderLength) return 0;
        offset = kBVLLHeaderLength;  // written by SendToSubscriber with the length
    }
    CBACnetAPINPDU npdu;
    npdu.Reset();
    if (slot.dnet != 0 &&
        !npdu.SetDestination(kHopCount, slot.dnet, slot.subscriberDADR, slot.dadrLength))
        return 0;
    if (networkNumber != 0 && macLength != 0) {
        unsigned char sadr[sizeof macAddress];
        const unsigned length = macLength < sizeof macAddress ? macLength : sizeof macAddress;
        for (unsigned i = 0; i < length; ++i) sadr[i] = macAddress[length - 1 - i];
        npdu.SetSource(networkNumber, sadr, static_cast<unsigned char>(length));
    }
    npdu.SetExpectingReply(expectingReply);
    const unsigned short written =
        npdu.Encode(buffer + offset, static_cast<unsigned short>(size - offset));
    return written == 0 ? 0 : static_cast<unsigned short>(offset + written);
}

unsigned short CBACnetAPIServer::SendToSubscriber(unsigned char* message, unsigned short length,
                                                  const COVSubscription& slot) {
    if (slot.viaBVLL) {
        BACnetVirtualLinkLayer bvll;
        if (!bvll.SetOriginalUnicastNPDU(length) ||
            bvll.Encode(message, kBVLLHeaderLength) != kBVLLHeaderLength)
            return 0;
    }
    return SendBACnetMessage(message, length, slot.subscriberAddress, slot.subscriberAddressLength,
                             false);
}

int64_t CBACnetAPIServer::COVNow(const COVSubscription& slot) const {
    return currentTime != nullptr ? static_cast<int64_t>(currentTime(context)) : slot.start;
}

// ---- SubscribeCOV and SubscribeCOVProperty ---------------------------------

unsigned short CBACnetAPIServer::process_subscribeCOV(unsigned char* buffer, unsigned short size,
                                                      CBACnetAPIResponce* msg) {
    CBACnetConfirmedRequestPDU* pdu = ValidRequest(buffer, size, msg, kServiceSubscribeCOV);
    if (pdu == nullptr) return 0;
    auto* request = static_cast<BACnetSubscribeCOVRequest*>(pdu->serviceRequest);
    return SubscribeCOVCommon(buffer, size, msg, pdu->invokeID, kServiceSubscribeCOV, request,
                              kPropertyPresentValue, nullptr);
}

unsigned short CBACnetAPIServer::process_subscribeCOVProperty(unsigned char* buffer,
                                                              unsigned short size,
                                                              CBACnetAPIResponce* msg) {
    CBACnetConfirmedRequestPDU* pdu = ValidRequest(buffer, size, msg, kServiceSubscribeCOVProperty);
    if (pdu == nullptr) return 0;
    const auto* request = static_cast<BACnetSubscribeCOVPropertyRequest*>(pdu->serviceRequest);
    // The same subscription as SubscribeCOV's, with the request's increment.
    BACnetSubscribeCOVRequest asCOV;
    asCOV.subscriberProcessIdentifier.Set(request->subscriberProcessIdentifier);
    asCOV.monitoredObjectIdentifier.Set(request->monitoredObjectIdentifier);
    asCOV.issueConfirmedNotifications.Set(request->issueConfirmedNotifications);
    asCOV.lifetime.Set(request->lifetime);
    asCOV.valid = true;
    return SubscribeCOVCommon(buffer, size, msg, pdu->invokeID, kServiceSubscribeCOVProperty,
                              &asCOV, request->monitoredPropertyIdentifier.propertyIdentifier.value,
                              request->covIncrement.isValid() ? &request->covIncrement : nullptr);
}

unsigned short CBACnetAPIServer::SubscribeCOVCommon(unsigned char* buffer, unsigned short size,
                                                    CBACnetAPIResponce* msg, unsigned char invokeId,
                                                    unsigned char serviceChoice,
                                                    BACnetSubscribeCOVRequest* request,
                                                    unsigned monitoredProperty,
                                                    const BACnetPrimitiveREAL* increment) {
    if (currentTime == nullptr || sendMessage == nullptr) return 0;

    BACnetPrimitiveObjectIdentifier object(request->monitoredObjectIdentifier);
    if (object.GetObjectType() == kObjectTypeDevice &&
        object.GetInstanceNumber() == kWildcardDeviceInstance)
        object.Set(objectList.GetDeviceIdentifier());
    if (objectList.Find(&object) == nullptr) {
        g_GlobalErrorContainer.SetError(kErrorClassObject, kErrorCodeUnknownObject);
        return 0;
    }
    if (!ObjectSupportsCOV(&object)) {
        g_GlobalErrorContainer.SetError(kErrorClassObject,
                                        kErrorCodeOptionalFunctionalityNotSupported);
        return 0;
    }
    if (monitoredProperty != kPropertyPresentValue) {
        g_GlobalErrorContainer.SetError(kErrorClassProperty, kErrorCodeNotCOVProperty);
        return 0;
    }
    request->monitoredObjectIdentifier.Set(object);

    const int64_t now = currentTime(context);
    covSubscriptions.Cleanup(now);
    // This subscriber's earlier subscription of this process to this object
    // ends here; other subscribers' stay.
    covSubscriptions.Disable(msg, request->subscriberProcessIdentifier.value,
                             object.GetInstanceNumber(), object.GetObjectType());

    if (!request->lifetime.isValid() && !request->issueConfirmedNotifications.isValid())
        return SimpleAck(buffer, size, invokeId, serviceChoice);  // a cancellation

    if (covSubscriptions.Size() >= kCOVSubscriptionSlots) {
        g_GlobalErrorContainer.SetError(kErrorClassResources, kErrorCodeNoSpaceToAddListElement);
        return 0;
    }

    const unsigned own = OwnDeviceInstance();
    std::unique_ptr<BACnetAbstractSyntaxType> presentValue(
        GetProperty(own, &object, kPropertyPresentValue));
    std::unique_ptr<BACnetAbstractSyntaxType> statusFlags(GetStatusFlags(own, &object));
    if (!presentValue || !statusFlags) {
        g_GlobalErrorContainer.SetError(kErrorClassServices, kErrorCodeOutOfMemory);
        return 0;
    }
    COVSubscription* slot =
        covSubscriptions.Activate(request, msg, now, own, presentValue.get(), statusFlags.get());
    if (slot == nullptr) return 0;  // Abort other recorded
    if (increment != nullptr) slot->covIncrement = increment->value;

    unsigned char message[kBACnetMessageSize];
    const unsigned short header = WriteCOVHeader(message, sizeof message, *slot, false);
    if (header != 0) {
        const unsigned short ack =
            SimpleAck(message + header, static_cast<unsigned short>(sizeof message - header),
                      invokeId, serviceChoice);
        if (ack != 0) SendToSubscriber(message, static_cast<unsigned short>(header + ack), *slot);
    }

    ErrorsStayLocal quiet;  // the answer has gone out
    std::unique_ptr<BACnetAbstractSyntaxType> value = LastValueOf(*slot);
    std::unique_ptr<BACnetAbstractSyntaxType> flags = FlagsOf(slot->statusFlags);
    SendCOVNotification(slot, value.get(), flags.get());
    return 0;
}

// ---- change test and notifications -----------------------------------------

bool CBACnetAPIServer::HasValueChanged(BACnetAbstractSyntaxType** value,
                                       BACnetAbstractSyntaxType** statusFlags,
                                       COVSubscription** subscription) {
    if (value == nullptr || statusFlags == nullptr || subscription == nullptr ||
        *subscription == nullptr)
        return false;
    *value = nullptr;
    *statusFlags = nullptr;
    COVSubscription& slot = **subscription;
    const BACnetPrimitiveObjectIdentifier object = MonitoredObject(slot);
    const unsigned device = slot.DeviceInstance();

    std::unique_ptr<BACnetAbstractSyntaxType> current(GetProperty(device, &object, slot.property));
    if (!current || current->GetCount() == 0) return false;

    bool changed = false;
    std::unique_ptr<BACnetAbstractSyntaxType> result;
    bool analogBelowIncrement = false;
    float analogCurrent = 0.0f;
    if (IsAnalog(slot.ObjectType())) {
        const BACnetPrimitiveREAL* real = current->GetBACnetPrimitiveREAL(0);
        if (real == nullptr) return false;
        float increment = slot.covIncrement;
        if (!(increment > 0.0f)) {
            std::unique_ptr<BACnetAbstractSyntaxType> own(
                GetProperty(device, &object, kPropertyCOVIncrement));
            const BACnetPrimitiveREAL* ownIncrement =
                own ? own->GetBACnetPrimitiveREAL(0) : nullptr;
            increment = ownIncrement != nullptr ? ownIncrement->value : 0.0f;
        }
        if (MovedByIncrement(slot.lastValue, real->value, increment)) {
            slot.lastValue = real->value;
            slot.lastValueType = kDatatypeReal;
            changed = true;
            result = std::move(current);
        } else {
            analogBelowIncrement = true;
            analogCurrent = real->value;
            result = OneValue(new BACnetPrimitiveREAL(slot.lastValue), kDatatypeReal);
        }
    } else {
        // Binary objects carry an enumerated value, multi-state ones an
        // Unsigned: both are discrete COV values, sent as they are.
        uint32_t discrete = 0;
        unsigned char type = 0;
        if (const BACnetPrimitiveENUM* e = current->GetBACnetPrimitiveENUM(0)) {
            discrete = e->value;
            type = kDatatypeEnumerated;
        } else if (const BACnetPrimitiveUINT* u = current->GetBACnetPrimitiveUINT(0)) {
            discrete = u->value;
            type = kDatatypeUnsigned;
        } else {
            return false;
        }
        if (discrete != static_cast<uint32_t>(slot.lastValue)) {
            slot.lastValue = static_cast<float>(discrete);
            changed = true;
        }
        slot.lastValueType = type;
        result = std::move(current);
    }

    std::unique_ptr<BACnetAbstractSyntaxType> flagsNow(GetStatusFlags(device, &object));
    const BACnetPrimitiveBitSTRING* bits =
        flagsNow ? flagsNow->GetBACnetPrimitiveBitSTRING(0) : nullptr;
    unsigned char flags[4];
    for (unsigned i = 0; i < 4; ++i) flags[i] = bits != nullptr && bits->GetBit(i) ? 1 : 0;
    if (std::memcmp(flags, slot.statusFlags, sizeof flags) != 0) {
        std::memcpy(slot.statusFlags, flags, sizeof flags);
        changed = true;
        if (analogBelowIncrement) {
            // The notification tells the value as it is now.
            slot.lastValue = analogCurrent;
            result = OneValue(new BACnetPrimitiveREAL(analogCurrent), kDatatypeReal);
        }
    }

    *value = result.release();
    *statusFlags = FlagsOf(slot.statusFlags).release();
    return changed;
}

unsigned short CBACnetAPIServer::SendCOVNotification(const COVSubscription* subscription,
                                                     const BACnetAbstractSyntaxType* presentValue,
                                                     const BACnetAbstractSyntaxType* statusFlags) {
    if (subscription == nullptr || presentValue == nullptr || statusFlags == nullptr) return 0;
    const COVSubscription& slot = *subscription;
    const int64_t now = COVNow(slot);
    const bool confirmed = slot.IssueConfirmed();

    unsigned char message[kBACnetMessageSize];
    const unsigned short header = WriteCOVHeader(message, sizeof message, slot, confirmed);
    if (header == 0) return 0;

    BACnetPropertyValue valueEntry;
    BACnetPropertyValue flagsEntry;
    if (!valueEntry.Set(kPropertyPresentValue, presentValue) ||
        !flagsEntry.Set(kPropertyStatusFlags, statusFlags))
        return 0;
    const std::vector<BACnetPropertyValue*> values = {&valueEntry, &flagsEntry};
    BACnetPrimitiveObjectIdentifier device(kObjectTypeDevice, slot.DeviceInstance());
    BACnetPrimitiveObjectIdentifier object = MonitoredObject(slot);
    const unsigned short room = static_cast<unsigned short>(sizeof message - header);
    const unsigned char invokeId = nextInvokeID;
    const unsigned short apdu =
        confirmed ? ConfirmedCOVNotification(message + header, room, slot.processIdentifier,
                                             &device, &object, slot.TimeRemaining(now), values)
                  : UnconfirmedCOVNotification(message + header, room, slot.processIdentifier,
                                               &device, &object, slot.TimeRemaining(now), values);
    if (apdu == 0) return 0;
    const unsigned short length = static_cast<unsigned short>(header + apdu);
    const unsigned short sent = SendToSubscriber(message, length, slot);

    if (confirmed) {
        // Kept for resending until acknowledged; when the list is busy the
        // notification has gone out untracked.
        std::unique_ptr<BACnetAbstractSyntaxType> retries(GetProperty(
            OwnDeviceInstance(), &objectList.GetDeviceIdentifier(), kPropertyNumberOfAPDURetries));
        const BACnetPrimitiveUINT* count = retries ? retries->GetBACnetPrimitiveUINT(0) : nullptr;
        if (count != nullptr) {
            std::unique_ptr<CConfirmedRequest> request(new CConfirmedRequest(
                message, length, now, invokeId, static_cast<unsigned short>(count->value),
                slot.subscriberAddress, slot.subscriberAddressLength));
            if (confirmedRequests.AddMessage(request.get())) request.release();
        }
    }
    return sent;
}

unsigned CBACnetAPIServer::EvaluateSubscription(COVSubscription* slot) {
    BACnetAbstractSyntaxType* value = nullptr;
    BACnetAbstractSyntaxType* flags = nullptr;
    unsigned sent = 0;
    if (HasValueChanged(&value, &flags, &slot) && value != nullptr && flags != nullptr)
        sent = SendCOVNotification(slot, value, flags);
    delete value;
    delete flags;
    return sent;
}

bool CBACnetAPIServer::COVServiceEnabled() const {
    return servicesSupported[kFlagSubscribeCOV] != 0 ||
           servicesSupported[kFlagSubscribeCOVProperty] != 0;
}

unsigned CBACnetAPIServer::UpdateCOVSubscription(unsigned objectInstance, unsigned objectType,
                                                 unsigned deviceInstance, unsigned property) {
    (void)property;  // every slot monitors present-value
    if (!COVServiceEnabled()) return 0;
    ErrorsStayLocal quiet;
    if (currentTime != nullptr) covSubscriptions.Cleanup(currentTime(context));
    std::list<COVSubscription*> slots;
    covSubscriptions.Get(deviceInstance, objectInstance, objectType, slots);
    unsigned total = 0;
    for (COVSubscription* slot : slots) total += EvaluateSubscription(slot);
    return total;
}

// ---- the tick --------------------------------------------------------------

void CBACnetAPIServer::UpdateAPI() {
    if (currentTime == nullptr) return;
    ErrorsStayLocal quiet;
    const int64_t now = currentTime(context);
    covSubscriptions.Cleanup(now);

    // Each dirty slot is evaluated once, on its own: its neighbours on the
    // same object have their own dirty mark.
    std::list<COVSubscription*> dirty;
    covSubscriptions.GetDirtySubscriptions(dirty);
    const bool enabled = COVServiceEnabled();
    for (COVSubscription* slot : dirty) {
        if (enabled) EvaluateSubscription(slot);
        slot->dirty = 0;
    }

    std::list<CConfirmedRequest*> due;
    confirmedRequests.Update(now, due);
    for (CConfirmedRequest* request : due)
        SendBACnetMessage(request->message, request->messageLength, request->destination,
                          request->destinationLength, false);

    if (confirmedRequests.nextRefresh < now) {
        std::unique_ptr<BACnetAbstractSyntaxType> timeout(GetProperty(
            OwnDeviceInstance(), &objectList.GetDeviceIdentifier(), kPropertyAPDUTimeout));
        const BACnetPrimitiveUINT* ms = timeout ? timeout->GetBACnetPrimitiveUINT(0) : nullptr;
        confirmedRequests.apduTimeout =
            ms != nullptr ? static_cast<uint16_t>(ms->value) : kDefaultAPDUTimeout;
        confirmedRequests.nextRefresh = now + kAPDUTimeoutRefreshSeconds;
    }
}

}  // namespace DVKBACnetAPI
