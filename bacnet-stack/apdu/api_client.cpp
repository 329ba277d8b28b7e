// The request and answer builders of CBACnetAPIClient (api_client.h).
// Called by the device server and the facade on the host's thread.
#include "apdu/api_client.h"

#include <memory>

namespace DVKBACnetAPI {

namespace {

// Service choices (ASHRAE 135 clause 21, BACnetConfirmedServiceChoice and
// BACnetUnconfirmedServiceChoice).
enum : uint8_t {
    // Confirmed and unconfirmed choices are numbered apart, so 1 is a COV notification here and
    // I-Have in the next enum. A choice means something only together with the PDU type, which
    // follows from whether BuildConfirmed or BuildUnconfirmed gets it.
    kConfirmedCOVNotification = 1,
    kSubscribeCOV = 5,
    // This choice and kReadPropertyMultiple also serve as service-ACK choices: the Complex-ACK
    // that answers a request carries the request's own number.
    kReadProperty = 12,
    kReadPropertyMultiple = 14,
    kWriteProperty = 15,
    kWritePropertyMultiple = 16,
    kSubscribeCOVProperty = 28,
};
enum : uint8_t {
    kIAm = 0,
    kIHave = 1,
    kUnconfirmedCOVNotification = 2,
    kTimeSynchronization = 6,
    kWhoHas = 7,
    kWhoIs = 8,
};

// Rules out only a null or empty buffer. Whether the APDU fits is found out by the PDU's Encode,
// so a short buffer gets past this test and yields 0 later.
bool Usable(const unsigned char* buffer, unsigned short size) {
    return buffer != nullptr && size > 0;
}

// Encodes service as an Unconfirmed-Request; takes service.
unsigned short BuildUnconfirmed(unsigned char* buffer, unsigned short size, unsigned char choice,
                                BACnetDataTypesBase* service) {
    // The PDU owns service from Set on and frees it when this function returns, whether or not the
    // encoding succeeded. A null service is allowed and gives the bare two-octet header, which
    // WhoIs uses for its unlimited form.
    CBACnetUnconfirmedRequestPDU pdu;
    pdu.Set(choice, service);
    return pdu.Encode(buffer, size);
}

// A filled COV notification of either kind; null when it cannot be set.
template <typename Notification>
std::unique_ptr<Notification> COVNotification(unsigned processId,
                                              BACnetPrimitiveObjectIdentifier* device,
                                              BACnetPrimitiveObjectIdentifier* object,
                                              unsigned timeRemaining,
                                              const std::vector<BACnetPropertyValue*>& values) {
    // Tested here for both COV builders, since neither checks these pointers itself. The caller
    // sees one null result for a missing identifier and for values that Set refuses; in the second
    // case the unique_ptr frees the half-filled notification.
    if (device == nullptr || object == nullptr) return nullptr;
    auto notification = std::make_unique<Notification>();
    if (!notification->Set(processId, device, object, timeRemaining, values)) return nullptr;
    return notification;
}

}  // namespace

CBACnetAPIClient::CBACnetAPIClient() { Reset(); }

CBACnetAPIClient::~CBACnetAPIClient() = default;

void CBACnetAPIClient::Reset() {
    // Also restarts the invoke ids at 0, so the next confirmed request can carry an id that an
    // earlier, still unanswered one used. Call it only when no answers are awaited.
    maxAPDULength = kMaxAPDULengthBACnetIP;
    nextInvokeID = 0;
}

unsigned short CBACnetAPIClient::GetMaxAPDULengthAccepted() { return maxAPDULength; }

// The smaller of the two limits. With the default of 1476, a requested 480 gives 480 and a
// requested 5000 gives 1476.
unsigned short CBACnetAPIClient::GetMaxAPDULength(unsigned short requested) {
    const unsigned short own = GetMaxAPDULengthAccepted();
    return requested < own ? requested : own;
}

unsigned short CBACnetAPIClient::BuildConfirmed(unsigned char* buffer, unsigned short size,
                                                unsigned char choice,
                                                BACnetDataTypesBase* service) {
    // The id is one octet, so 255 is followed by 0. Callers test their arguments before coming
    // here, so a request refused for bad arguments leaves the counter alone.
    const unsigned char invokeId = nextInvokeID++;  // spent even when it does not fit
    CBACnetConfirmedRequestPDU pdu;
    // Fills the max-APDU half of octet 1 with the fixed code 5; it does not follow maxAPDULength.
    // A first ReadProperty after Reset therefore starts 0x00 0x05 0x00 0x0C: type 0 without flags,
    // code 5, invoke id 0, choice 12.
    pdu.SetMaxAPDULength(kMaxAPDUCodeBACnetIP);
    // Ownership of service passes to the PDU here, which frees it at the end of this function.
    // That is why callers hand over a released pointer and must not touch the request afterwards.
    if (!pdu.Set(invokeId, choice, service)) return 0;
    return pdu.Encode(buffer, size);
}

// --- Confirmed requests --------------------------------------------------

unsigned short CBACnetAPIClient::ReadProperty(unsigned char* buffer, unsigned short size,
                                              BACnetPrimitiveObjectIdentifier* object,
                                              unsigned short property, unsigned short arrayIndex,
                                              unsigned char useArrayIndex) {
    // Checked before anything is allocated or an invoke id is spent. The other confirmed builders
    // keep the same order: arguments, then request object, then BuildConfirmed.
    if (!Usable(buffer, size) || object == nullptr) return 0;
    auto request = std::make_unique<BACnetReadPropertyRequest>();
    // A separate flag is needed because index 0 is a real index in BACnet, where it stands for the
    // length of the array. With the flag clear, arrayIndex is ignored and the request names the
    // whole property.
    const int ok =
        useArrayIndex ? request->Set(object, property, arrayIndex) : request->Set(object, property);
    if (!ok) return 0;
    return BuildConfirmed(buffer, size, kReadProperty, request.release());
}

unsigned short CBACnetAPIClient::SubscribeCOV(unsigned char* buffer, unsigned short size,
                                              unsigned processId,
                                              BACnetPrimitiveObjectIdentifier* object,
                                              unsigned char issueConfirmed, unsigned lifetime) {
    if (!Usable(buffer, size) || object == nullptr) return 0;
    auto request = std::make_unique<BACnetSubscribeCOVRequest>();
    // On failure the unique_ptr still owns the request and frees it. Only a completely set request
    // is released to BuildConfirmed.
    if (!request->Set(processId, object, issueConfirmed, lifetime)) return 0;
    return BuildConfirmed(buffer, size, kSubscribeCOV, request.release());
}

unsigned short CBACnetAPIClient::CancelSubscribeCOV(unsigned char* buffer, unsigned short size,
                                                    unsigned processId,
                                                    BACnetPrimitiveObjectIdentifier* object) {
    if (!Usable(buffer, size) || object == nullptr) return 0;
    auto request = std::make_unique<BACnetSubscribeCOVRequest>();
    // Cancelling uses the same service choice as subscribing. The difference lies in the request
    // alone: SetCancel gets neither the confirmed flag nor a lifetime. Process id and object must
    // be those of the subscription to be ended.
    if (!request->SetCancel(processId, object)) return 0;
    return BuildConfirmed(buffer, size, kSubscribeCOV, request.release());
}

unsigned short CBACnetAPIClient::SubscribeCOVProperty(unsigned char* buffer, unsigned short size,
                                                      unsigned processId,
                                                      BACnetPrimitiveObjectIdentifier* object,
                                                      unsigned char issueConfirmed,
                                                      unsigned lifetime, unsigned short property,
                                                      float covIncrement) {
    if (!Usable(buffer, size) || object == nullptr) return 0;
    auto request = std::make_unique<BACnetSubscribeCOVPropertyRequest>();
    if (!request->Set(processId, object, issueConfirmed, lifetime, property, covIncrement))
        return 0;
    return BuildConfirmed(buffer, size, kSubscribeCOVProperty, request.release());
}

unsigned short CBACnetAPIClient::WriteProperty(unsigned char* buffer, unsigned short size,
                                               BACnetPrimitiveObjectIdentifier* object,
                                               unsigned short property,
                                               BACnetAbstractSyntaxType* value,
                                               unsigned short priority) {
    // A value without elements is refused here, so no write request goes out with nothing to
    // write.
    if (!Usable(buffer, size) || object == nullptr || value == nullptr || value->GetCount() == 0)
        return 0;
    // Both wrappers are locals that live until the encoding is finished, as BuildConfirmed encodes
    // and frees the request before this function returns.
    const BACnetPrimitiveENUM propertyId(property);
    const BACnetPrimitiveUINT writePriority(priority);
    auto request = std::make_unique<BACnetWritePropertyRequest>();
    // The null stands for the array index, so this builder writes whole properties only. The
    // priority is passed on every call, with no way to leave it out.
    if (!request->Set(object, &propertyId, nullptr, value, &writePriority)) return 0;
    return BuildConfirmed(buffer, size, kWriteProperty, request.release());
}

unsigned short CBACnetAPIClient::WritePropertyMultiple(
    unsigned char* buffer, unsigned short size,
    const std::map<BACnetPrimitiveObjectIdentifier*, std::list<BACnetPropertyValue*>>& values) {
    if (!Usable(buffer, size)) return 0;
    auto request = std::make_unique<BACnetWritePropertyMultipleRequest>();
    // The map is keyed by pointer, so objects are inserted in address order, and two pointers to
    // equal identifiers are separate entries. Null keys are skipped, while one refused value
    // abandons the whole request.
    for (const auto& entry : values) {
        if (entry.first == nullptr) continue;
        for (const BACnetPropertyValue* value : entry.second)
            if (!request->Insert(entry.first, value)) return 0;
    }
    // The loops may have inserted nothing, for example with an empty map or only null keys, so the
    // request is asked for its own state before an invoke id is spent.
    if (!request->isValid()) return 0;
    return BuildConfirmed(buffer, size, kWritePropertyMultiple, request.release());
}

unsigned short CBACnetAPIClient::ReadPropertyMultiple(
    unsigned char* buffer, unsigned short size,
    const std::map<BACnetPrimitiveObjectIdentifier, std::list<unsigned>>& properties) {
    if (!Usable(buffer, size)) return 0;
    auto request = std::make_unique<BACnetReadPropertyMultipleRequest>();
    // Here the key is the identifier itself, so equal objects share one entry and the order is
    // that of the identifiers, not of insertion. An object with an empty property list adds
    // nothing to the request.
    for (const auto& entry : properties)
        for (unsigned property : entry.second)
            if (!request->Insert(&entry.first, static_cast<unsigned short>(property))) return 0;
    if (!request->isValid()) return 0;
    return BuildConfirmed(buffer, size, kReadPropertyMultiple, request.release());
}

unsigned short CBACnetAPIClient::ReadPropertyMultiple(unsigned char* buffer, unsigned short size,
                                                      BACnetPrimitiveObjectIdentifier* object,
                                                      unsigned short property) {
    // Must come before the identifier is copied into the map below. The buffer needs no test here
    // because the map overload makes it.
    if (object == nullptr) return 0;
    std::map<BACnetPrimitiveObjectIdentifier, std::list<unsigned>> one;
    one[*object].push_back(property);
    return ReadPropertyMultiple(buffer, size, one);
}

unsigned short CBACnetAPIClient::ConfirmedCOVNotification(
    unsigned char* buffer, unsigned short size, unsigned processId,
    BACnetPrimitiveObjectIdentifier* device, BACnetPrimitiveObjectIdentifier* object,
    unsigned timeRemaining, const std::vector<BACnetPropertyValue*>& values) {
    auto request = COVNotification<BACnetConfirmedCOVNotificationRequest>(processId, device, object,
                                                                          timeRemaining, values);
    // The notification is already built when the buffer is tested; if the buffer is unusable, the
    // unique_ptr frees it on return and no invoke id is spent.
    if (!Usable(buffer, size) || !request) return 0;
    return BuildConfirmed(buffer, size, kConfirmedCOVNotification, request.release());
}

// --- Unconfirmed requests ------------------------------------------------

unsigned short CBACnetAPIClient::IAM(unsigned char* buffer, unsigned short size,
                                     BACnetPrimitiveObjectIdentifier* device,
                                     unsigned short vendorId, unsigned short maxApdu,
                                     bool suppress) {
    // A suppressed I-Am returns 0 just like a failed one, so the caller cannot tell the two apart
    // and simply has nothing to send.
    if (suppress || !Usable(buffer, size) || device == nullptr) return 0;
    // A datagram the device receives carries at most its own limit, so a
    // larger figure of the host is never announced.
    const unsigned short own = GetMaxAPDULengthAccepted();
    const unsigned short announced = maxApdu < own ? maxApdu : own;
    auto request = std::make_unique<BACnetIAmRequest>();
    if (!request->Set(device->GetObjectType(), device->GetInstanceNumber(), announced,
                      kSegmentationNone, vendorId))
        return 0;
    return BuildUnconfirmed(buffer, size, kIAm, request.release());
}

unsigned short CBACnetAPIClient::WhoIs(unsigned char* buffer, unsigned short size, unsigned low,
                                       unsigned high) {
    if (!Usable(buffer, size) || high < low) return 0;
    // The full range is sent as a Who-Is without limits, which addresses every device. The whole
    // APDU is then 0x10 0x08: type 1 in the high nibble, then choice 8. A narrower range, such as
    // 0 to 100, carries both limits.
    if (low == 0 && high == kMaxDeviceInstanceLimit)
        return BuildUnconfirmed(buffer, size, kWhoIs, nullptr);
    auto request = std::make_unique<BACnetWhoIsRequest>();
    if (!request->Set(low, high)) return 0;
    return BuildUnconfirmed(buffer, size, kWhoIs, request.release());
}

unsigned short CBACnetAPIClient::UnconfirmedCOVNotification(
    unsigned char* buffer, unsigned short size, unsigned processId,
    BACnetPrimitiveObjectIdentifier* device, BACnetPrimitiveObjectIdentifier* object,
    unsigned timeRemaining, const std::vector<BACnetPropertyValue*>& values) {
    auto request = COVNotification<BACnetUnconfirmedCOVNotificationRequest>(
        processId, device, object, timeRemaining, values);
    if (!Usable(buffer, size) || !request) return 0;
    return BuildUnconfirmed(buffer, size, kUnconfirmedCOVNotification, request.release());
}

unsigned short CBACnetAPIClient::TimeSynchronization(unsigned char* buffer, unsigned short size,
                                                     BACnetPrimitiveDATE* date,
                                                     BACnetPrimitiveTIME* time) {
    // Validity is tested as well as null, so an unset date or time is never broadcast as the time
    // to adopt.
    if (!Usable(buffer, size) || date == nullptr || time == nullptr || !date->isValid() ||
        !time->isValid())
        return 0;
    auto request = std::make_unique<BACnetTimeSynchronizationRequest>();
    if (!request->Set(date, time)) return 0;
    return BuildUnconfirmed(buffer, size, kTimeSynchronization, request.release());
}

unsigned short CBACnetAPIClient::IHAVE(unsigned char* buffer, unsigned short size,
                                       BACnetPrimitiveObjectIdentifier* device,
                                       BACnetPrimitiveObjectIdentifier* object,
                                       BACnetPrimitiveCharSTRING* name) {
    if (!Usable(buffer, size) || device == nullptr || object == nullptr || name == nullptr)
        return 0;
    auto request = std::make_unique<BACnetIHaveRequest>();
    // The character set travels with the text, because the octets of the name can be read only
    // with it.
    if (!request->Set(device->GetObjectType(), device->GetInstanceNumber(), object->GetObjectType(),
                      object->GetInstanceNumber(), name->characterSet, name->text))
        return 0;
    return BuildUnconfirmed(buffer, size, kIHave, request.release());
}

unsigned short CBACnetAPIClient::WhoHas(unsigned char* buffer, unsigned short size,
                                        BACnetPrimitiveObjectIdentifier* object,
                                        BACnetPrimitiveCharSTRING* name, unsigned low,
                                        unsigned high) {
    // One of object and name is enough. If both are given, the object decides the search and the
    // name is not encoded.
    if ((object == nullptr && name == nullptr) || !Usable(buffer, size) || high < low) return 0;
    // As in WhoIs, the full range is expressed by leaving the limits out, so the choice between
    // two forms and two search keys gives four setters.
    const bool fullRange = low == 0 && high == kMaxDeviceInstanceLimit;
    auto request = std::make_unique<BACnetWhoHasRequest>();
    int ok;
    if (object != nullptr)
        ok = fullRange
                 ? request->SetObject(object->GetObjectType(), object->GetInstanceNumber())
                 : request->Set(low, high, object->GetObjectType(), object->GetInstanceNumber());
    else
        ok = fullRange ? request->SetName(name->characterSet, name->text)
                       : request->Set(low, high, name->characterSet, name->text);
    if (!ok) return 0;
    const unsigned short n = BuildUnconfirmed(buffer, size, kWhoHas, request.release());
    // On success this call frees both object and name, including a name that was not used, so they
    // must come from new and not be used again. When it returns 0 they still belong to the caller.
    if (n > 0) {
        delete object;
        delete name;
    }
    return n;
}

// --- Answers -------------------------------------------------------------

unsigned short CBACnetAPIClient::ReadPropertyAck(unsigned char* buffer, unsigned short size,
                                                 unsigned char invokeId,
                                                 BACnetPrimitiveObjectIdentifier* object,
                                                 unsigned short property,
                                                 BACnetPrimitiveUINT* arrayIndex,
                                                 BACnetAbstractSyntaxType* value) {
    if (!Usable(buffer, size) || object == nullptr || value == nullptr) return 0;
    auto ack = std::make_unique<BACnetReadPropertyAck>();
    // The ack is filled with copies, so object and value remain the caller's and the PDU can free
    // the ack with itself.
    if (!ack->objectIdentifier.Set(*object) || !ack->propertyIdentifier.Set(property) ||
        !ack->propertyValue.CopyFrom(*value))
        return 0;
    // A null or unset index is simply left out of the answer; it is no error.
    if (arrayIndex != nullptr && arrayIndex->isValid()) ack->propertyArrayIndex.Set(*arrayIndex);
    // The fields were filled one by one rather than through a setter of the ack, so the flag has
    // to be raised by hand, after the last step that can fail.
    ack->valid = true;
    CBACnetComplexAckPDU pdu;
    // The answer echoes the requester's invoke id. None of the answer builders touches
    // nextInvokeID.
    pdu.Set(invokeId, kReadProperty, ack.release());
    return pdu.Encode(buffer, size);
}

unsigned short CBACnetAPIClient::ReadPropertyMultipleAck(
    unsigned char* buffer, unsigned short size, unsigned char invokeId,
    BACnetReadPropertyConditionalAck* results) {
    if (!Usable(buffer, size) || results == nullptr || results->listOfReadAccessResults.empty())
        return 0;
    CBACnetComplexAckPDU pdu;
    // The PDU treats results as its own from here on, so no return may be added between this line
    // and Detach: the PDU's destructor would free the caller's object.
    pdu.Set(invokeId, kReadPropertyMultiple, results);
    const unsigned short n = pdu.Encode(buffer, size);
    pdu.Detach();  // the results stay the caller's
    return n;
}

unsigned short CBACnetAPIClient::SimpleAck(unsigned char* buffer, unsigned short size,
                                           unsigned char invokeId, unsigned char serviceChoice) {
    CBACnetSimpleAckPDU pdu;
    // Three octets in all: acknowledging WriteProperty with invoke id 7 gives 0x20 0x07 0x0F.
    pdu.Set(invokeId, serviceChoice);
    return pdu.Encode(buffer, size);
}

unsigned short CBACnetAPIClient::Error(unsigned char* buffer, unsigned short size,
                                       unsigned char invokeId, unsigned char serviceChoice,
                                       unsigned char errorClass, unsigned char errorCode) {
    auto error = std::make_unique<BACnetError>();
    if (!error->Set(errorClass, errorCode)) return 0;
    CBACnetErrorPDU pdu;
    // The PDU takes the error only if Set succeeds, so the unique_ptr keeps it until then.
    // Releasing it before the test would leak a refused error; not releasing it afterwards would
    // free it twice.
    if (!pdu.Set(invokeId, serviceChoice, error.get())) return 0;
    error.release();
    return pdu.Encode(buffer, size);
}

unsigned short CBACnetAPIClient::Reject(unsigned char* buffer, unsigned short size,
                                        unsigned char invokeId, unsigned char reason) {
    CBACnetRejectPDU pdu;
    pdu.Set(invokeId, reason);
    return pdu.Encode(buffer, size);
}

unsigned short CBACnetAPIClient::Abort(unsigned char* buffer, unsigned short size,
                                       unsigned char invokeId, unsigned char reason, bool server) {
    CBACnetAbortPDU pdu;
    // The flag goes into the low bits of octet 0. Sent as server with invoke id 7 and reason 4,
    // the APDU is 0x71 0x07 0x04; sent as client it starts with 0x70.
    pdu.Set(server ? 1 : 0, invokeId, reason);
    return pdu.Encode(buffer, size);
}

unsigned short CBACnetAPIClient::RegisterForeignDevice(unsigned char* buffer, unsigned short size,
                                                       unsigned short timeToLive) {
    // Written here rather than through the link layer's BVLL class, which
    // sits above this library.
    if (buffer == nullptr || size < 6) return 0;
    buffer[0] = 0x81;
    buffer[1] = 0x05;
    // Octets 2 and 3 hold the length of the whole message, high octet first. They must stay equal
    // to the 6 returned and to the size tested above.
    buffer[2] = 0x00;
    buffer[3] = 0x06;
    // High octet first as well: a time to live of 300 is written as 0x01 0x2C.
    buffer[4] = static_cast<uint8_t>(timeToLive >> 8);
    buffer[5] = static_cast<uint8_t>(timeToLive & 0xFF);
    return 6;
}

}  // namespace DVKBACnetAPI
