// Who-Is, Who-Has and TimeSynchronization of a device server: the
// unconfirmed services that announce the device (I-Am, I-Have, which
// Respond broadcasts) or hand the network's time to the host's system hook.
// Host thread only.
#include <memory>
#include <new>

#include "codec/enum_values_gen.h"
#include "server/api_server.h"
#include "server/server_private.h"

namespace DVKBACnetAPI {

namespace {

// Both limits are inclusive, and a request missing either one is treated as unrestricted. With
// limits 100 and 200, instance 200 matches and 201 does not; a low limit above the high one
// matches nothing.
bool InRange(const BACnetPrimitiveUINT& low, const BACnetPrimitiveUINT& high, unsigned instance) {
    if (!low.isValid() || !high.isValid()) return true;
    return low.value <= instance && instance <= high.value;
}

}  // namespace

// Reads a property of the server's own device object through GetProperty. The caller gets the
// fallback when there is no value or its first element is not an Unsigned, so it need not tell
// those cases apart. The unique_ptr frees the returned value on both paths.
uint32_t CBACnetAPIServer::DeviceUnsigned(unsigned property, uint32_t fallback) {
    const BACnetPrimitiveObjectIdentifier& device = objectList.GetDeviceIdentifier();
    std::unique_ptr<BACnetAbstractSyntaxType> value(
        GetProperty(OwnDeviceInstance(), &device, property));
    if (!value || value->GetType(0) != kDatatypeUnsigned) return fallback;
    return value->GetBACnetPrimitiveUINT(0)->value;
}

unsigned short CBACnetAPIServer::process_whois_request(unsigned char* buffer, unsigned short size,
                                                       CBACnetAPIResponce* msg) {
    const CBACnetUnconfirmedRequestPDU* pdu =
        msg != nullptr ? msg->GetPDUUnconfirmedRequest() : nullptr;
    // The service choice is checked on the PDU itself because a null request further down must
    // mean only a Who-Is without a range, not some other service. A return of 0 means there is
    // nothing to send.
    if (pdu == nullptr || pdu->serviceChoice != server::kUnconfirmedWhoIs) return 0;
    // Without service data the Who-Is has no range.
    const auto* request =
        server::UnconfirmedService<BACnetWhoIsRequest>(msg, server::kUnconfirmedWhoIs);
    BACnetPrimitiveObjectIdentifier device(objectList.GetDeviceIdentifier());
    if (!device.isValid() || device.GetObjectType() != OBJECT_DEVICE) return 0;
    // A null request skips the range test and is answered. A request that is present but invalid,
    // or whose range leaves this device out, gets silence.
    if (request != nullptr &&
        (!request->isValid() ||
         !InRange(request->deviceInstanceRangeLowLimit, request->deviceInstanceRangeHighLimit,
                  device.GetInstanceNumber())))
        return 0;
    const uint32_t maxApdu =
        DeviceUnsigned(PROP_MAX_APDU_LENGTH_ACCEPTED, GetMaxAPDULengthAccepted());
    const uint32_t vendor = DeviceUnsigned(PROP_VENDOR_IDENTIFIER, kDVKVendorIdentifier);
    // Both values are narrowed to 16 bits, so anything larger is replaced first: a vendor of 65536
    // would otherwise be cast to 0.
    return IAM(
        buffer, size, &device,
        static_cast<unsigned short>(vendor <= 0xFFFF ? vendor : kDVKVendorIdentifier),
        static_cast<unsigned short>(maxApdu <= 0xFFFF ? maxApdu : GetMaxAPDULengthAccepted()),
        false);
}

// Unlike Who-Is, this service must carry data, so a null request ends here. Each miss, be it
// range, object or name, returns 0 without recording an error.
unsigned short CBACnetAPIServer::process_whohas_request(unsigned char* buffer, unsigned short size,
                                                        CBACnetAPIResponce* msg) {
    auto* request =
        server::UnconfirmedService<BACnetWhoHasRequest>(msg, server::kUnconfirmedWhoHas);
    BACnetPrimitiveObjectIdentifier device(objectList.GetDeviceIdentifier());
    if (request == nullptr || !request->isValid() || !device.isValid() ||
        device.GetObjectType() != OBJECT_DEVICE)
        return 0;
    if (!InRange(request->deviceInstanceRangeLowLimit, request->deviceInstanceRangeHighLimit,
                 device.GetInstanceNumber()))
        return 0;

    std::unique_ptr<BACnetPrimitiveObjectIdentifier> found;
    std::unique_ptr<BACnetPrimitiveCharSTRING> name;
    // The identifier takes precedence over the name. The name in the answer is then read from the
    // object itself, and an object whose name can't be read as a character string isn't announced.
    if (request->objectIdentifier.isValid()) {
        const BACnetPrimitiveObjectIdentifier* listed = objectList.Find(&request->objectIdentifier);
        if (listed == nullptr) return 0;
        std::unique_ptr<BACnetAbstractSyntaxType> value(
            GetProperty(OwnDeviceInstance(), listed, PROP_OBJECT_NAME));
        if (!value || value->GetType(0) != kDatatypeCharacterString) return 0;
        found.reset(new BACnetPrimitiveObjectIdentifier(*listed));
        name.reset(new BACnetPrimitiveCharSTRING());
        name->Set(*value->GetBACnetPrimitiveCharSTRING(0));
    } else if (request->objectName.isValid()) {
        // The result of SearchDevice is owned here and freed on return. The name sent back is the
        // one asked for.
        found.reset(SearchDevice(&request->objectName));
        if (!found) return 0;
        name.reset(new BACnetPrimitiveCharSTRING());
        name->Set(request->objectName);
    } else {
        return 0;
    }
    // The name may come from a property value or from the request, so its tag is set here to the
    // application tag for both.
    name->tagClass = BACnetAPDUTagClass::application;
    name->tagNumber = kDatatypeCharacterString;
    return IHAVE(buffer, size, &device, found.get(), name.get());
}

unsigned short CBACnetAPIServer::process_timeSynchronization(unsigned char*, unsigned short,
                                                             CBACnetAPIResponce* msg) {
    auto* request = server::UnconfirmedService<BACnetTimeSynchronizationRequest>(
        msg, server::kUnconfirmedTimeSynchronization);
    // The host's hook is optional; without it the time is dropped.
    if (request == nullptr || !request->isValid() || manageSystemProperties == nullptr) return 0;
    // The hook receives one value with two elements, the date first and the time second. It is a
    // local, so the hook must not keep the pointer after it returns.
    BACnetAbstractSyntaxType value;
    value.InsertCopy(&request->dateTime.date, kDatatypeDate);
    value.InsertCopy(&request->dateTime.time, kDatatypeTime);
    manageSystemProperties(context, SystemPropertyDateTime, &value, false);
    return 0;
}

}  // namespace DVKBACnetAPI
