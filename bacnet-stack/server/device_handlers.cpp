// Who-Is, Who-Has and TimeSynchronization of a device server: the
// unconfirmed services that announce the device (I-Am, I-Have, which
// Respond broadcasts) or hand the network's time to the host's system hook.
// Host thread only.
#include "server/api_server.h"

#include <memory>
#include <new>

#include "codec/enums/enum_values_gen.h"
#include "server/server_private.h"

namespace DVKBACnetAPI {

namespace {

bool InRange(const BACnetPrimitiveUINT& low, const BACnetPrimitiveUINT& high, unsigned instance)
{
    if (!low.isValid() || !high.isValid())
        return true;
    return low.value <= instance && instance <= high.value;
}

}  // namespace

unsigned short CBACnetAPIServer::process_whois_request(unsigned char* buffer, unsigned short size,
                                                       CBACnetAPIResponce* msg)
{
    const CBACnetUnconfirmedRequestPDU* pdu = msg != nullptr ? msg->GetPDUUnconfirmedRequest() : nullptr;
    if (pdu == nullptr || pdu->serviceChoice != 8)
        return 0;
    auto* request = dynamic_cast<BACnetWhoIsRequest*>(pdu->serviceRequest);
    BACnetPrimitiveObjectIdentifier device(objectList.GetDeviceIdentifier());
    if (!device.isValid() || device.GetObjectType() != OBJECT_DEVICE)
        return 0;
    if (request != nullptr && request->isValid() &&
        !InRange(request->deviceInstanceRangeLowLimit, request->deviceInstanceRangeHighLimit,
                 device.GetInstanceNumber()))
        return 0;
    if (request != nullptr && !request->isValid())
        return 0;

    unsigned short maxApdu = GetMaxAPDULengthAccepted();
    std::unique_ptr<BACnetAbstractSyntaxType> length(
        GetProperty(OwnDeviceInstance(), &device, PROP_MAX_APDU_LENGTH_ACCEPTED));
    if (length && length->GetType(0) == kDatatypeUnsigned && length->GetBACnetPrimitiveUINT(0)->value <= 0xFFFF)
        maxApdu = static_cast<unsigned short>(length->GetBACnetPrimitiveUINT(0)->value);
    unsigned short vendor = kDVKVendorIdentifier;
    std::unique_ptr<BACnetAbstractSyntaxType> vendorValue(
        GetProperty(OwnDeviceInstance(), &device, PROP_VENDOR_IDENTIFIER));
    if (vendorValue && vendorValue->GetType(0) == kDatatypeUnsigned &&
        vendorValue->GetBACnetPrimitiveUINT(0)->value <= 0xFFFF)
        vendor = static_cast<unsigned short>(vendorValue->GetBACnetPrimitiveUINT(0)->value);
    return IAM(buffer, size, &device, vendor, maxApdu, false);
}

unsigned short CBACnetAPIServer::process_whohas_request(unsigned char* buffer, unsigned short size,
                                                        CBACnetAPIResponce* msg)
{
    const CBACnetUnconfirmedRequestPDU* pdu = msg != nullptr ? msg->GetPDUUnconfirmedRequest() : nullptr;
    if (pdu == nullptr || pdu->serviceChoice != 7)
        return 0;
    auto* request = dynamic_cast<BACnetWhoHasRequest*>(pdu->serviceRequest);
    BACnetPrimitiveObjectIdentifier device(objectList.GetDeviceIdentifier());
    if (request == nullptr || !request->isValid() || !device.isValid() ||
        device.GetObjectType() != OBJECT_DEVICE)
        return 0;
    if (!InRange(request->deviceInstanceRangeLowLimit, request->deviceInstanceRangeHighLimit,
                 device.GetInstanceNumber()))
        return 0;

    std::unique_ptr<BACnetPrimitiveObjectIdentifier> found;
    std::unique_ptr<BACnetPrimitiveCharSTRING> name;
    if (request->objectIdentifier.isValid()) {
        const BACnetPrimitiveObjectIdentifier* listed = objectList.Find(&request->objectIdentifier);
        if (listed == nullptr)
            return 0;
        std::unique_ptr<BACnetAbstractSyntaxType> value(
            GetProperty(OwnDeviceInstance(), listed, PROP_OBJECT_NAME));
        if (!value || value->GetType(0) != kDatatypeCharacterString)
            return 0;
        found.reset(new BACnetPrimitiveObjectIdentifier(*listed));
        name.reset(new BACnetPrimitiveCharSTRING());
        name->Set(*value->GetBACnetPrimitiveCharSTRING(0));
    } else if (request->objectName.isValid()) {
        found.reset(SearchDevice(&request->objectName));
        if (!found)
            return 0;
        name.reset(new BACnetPrimitiveCharSTRING());
        name->Set(request->objectName);
    } else {
        return 0;
    }
    name->tagClass = BACnetAPDUTagClass::application;
    name->tagNumber = kDatatypeCharacterString;
    return IHAVE(buffer, size, &device, found.get(), name.get());
}

unsigned short CBACnetAPIServer::process_timeSynchronization(unsigned char*, unsigned short,
                                                             CBACnetAPIResponce* msg)
{
    const CBACnetUnconfirmedRequestPDU* pdu = msg != nullptr ? msg->GetPDUUnconfirmedRequest() : nullptr;
    auto* request =
        pdu != nullptr ? dynamic_cast<BACnetTimeSynchronizationRequest*>(pdu->serviceRequest) : nullptr;
    if (request == nullptr || !request->isValid() || manageSystemProperties == nullptr)
        return 0;
    BACnetAbstractSyntaxType value;
    value.InsertCopy(&request->dateTime.date, kDatatypeDate);
    value.InsertCopy(&request->dateTime.time, kDatatypeTime);
    manageSystemProperties(context, SystemPropertyDateTime, &value, false);
    return 0;
}

}  // namespace DVKBACnetAPI
