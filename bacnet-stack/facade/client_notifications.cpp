// The client notifications of a received datagram: the message as XML,
// I-Am, ReadProperty and ReadPropertyMultiple acknowledgements, Simple-ACK,
// Error, Reject and Abort, each handed to the host's callback when one is
// registered.  Run by ProcessMessage before the router sees the message.
// Host thread only.
#include "facade/bacnet_server.h"

namespace DVKBACnetAPI {

namespace {

// I-Am is numbered among the unconfirmed services and the other two among the confirmed ones, so 0
// means I-Am only inside an unconfirmed request.
constexpr unsigned char kServiceIAm = 0;
constexpr unsigned char kServiceReadProperty = 12;
constexpr unsigned char kServiceReadPropertyMultiple = 14;

// The value as NUL-terminated XML in xml; its length, 0 when it does not fit.
unsigned short ValueXML(const BACnetAbstractSyntaxType& value, char* xml,
                        unsigned short xmlLength) {
    // A length equal to xmlLength is refused too, as the NUL needs an octet: with xmlLength 100,
    // 99 characters fit and 100 do not.
    const unsigned length = value.ToXML(xml, xmlLength, nullptr);
    if (length == 0 || length >= xmlLength) return 0;
    xml[length] = '\0';
    return static_cast<unsigned short>(length);
}

}  // namespace

// Reads the message that parser already holds, so parsing must come first; the PDU type then picks
// the typed notification. xml is scratch space: the text of the whole message can be overwritten
// by a property value later in the same call, so a callback has to finish with it before
// returning.
void CBACnetServer::Notify(const unsigned char* source, unsigned char sourceLength, char* xml,
                           unsigned short xmlLength) {
    const bool haveXML = xml != nullptr && xmlLength != 0;
    if (notifications.messageAsXML != nullptr && haveXML) {
        const unsigned length = parser.ToXML(xml, xmlLength, nullptr);
        // Text that does not fit skips just this callback; the typed notification below still
        // follows.
        if (length != 0 && length < xmlLength)
            notifications.messageAsXML(xml, static_cast<unsigned short>(length), source,
                                       sourceLength);
    }
    const CBACnetAPINPDU* npdu = parser.GetNPDU();
    // snet has a meaning only when the control octet carries the source bit; otherwise the sender
    // is on the local network, reported as 0.
    const uint16_t sourceNetwork = (npdu->control & kNPDUSource) != 0 ? npdu->snet : 0;

    switch (parser.GetPDUType()) {
        case kPDUUnconfirmedRequest: {
            const CBACnetUnconfirmedRequestPDU* request = parser.GetPDUUnconfirmedRequest();
            if (notifications.iAm == nullptr || request == nullptr || !request->isValid() ||
                request->serviceChoice != kServiceIAm)
                return;
            // The service choice is just a number, so the cast confirms that the decoded object is
            // an I-Am before its fields are read.
            const auto* iAm = dynamic_cast<const BACnetIAmRequest*>(request->serviceRequest);
            if (iAm == nullptr || !iAm->isValid()) return;
            notifications.iAm(sourceNetwork, 0, source, sourceLength,
                              iAm->iAmDeviceIdentifier.GetInstanceNumber(), iAm->vendorID.value,
                              iAm->maxAPDULengthAccepted.value, iAm->segmentationSupported.value);
            return;
        }
        case kPDUSimpleAck: {
            const CBACnetSimpleAckPDU* ack = parser.GetPDUSimpleAck();
            if (notifications.simpleAck != nullptr && ack != nullptr && ack->isValid())
                notifications.simpleAck(ack->originalInvokeID, sourceNetwork, 0, source,
                                        sourceLength, ack->serviceAckChoice);
            return;
        }
        case kPDUComplexAck:
            // Property values reach the host as XML text, so without a buffer nothing in the
            // acknowledgement is reported, not even the errors inside a ReadPropertyMultiple
            // answer.
            if (haveXML) NotifyComplexAck(sourceNetwork, source, sourceLength, xml, xmlLength);
            return;
        case kPDUError: {
            const CBACnetErrorPDU* error = parser.GetPDUError();
            // The inner error is a separate object and needs its own null check before its class
            // and code are read.
            if (notifications.error != nullptr && error != nullptr && error->isValid() &&
                error->error != nullptr)
                notifications.error(error->originalInvokeID, sourceNetwork, 0, source, sourceLength,
                                    error->errorChoice, error->error->errorClass.value,
                                    error->error->errorCode.value);
            return;
        }
        case kPDUReject: {
            const CBACnetRejectPDU* reject = parser.GetPDUReject();
            if (notifications.reject != nullptr && reject != nullptr && reject->isValid())
                notifications.reject(reject->originalInvokeID, sourceNetwork, 0, source,
                                     sourceLength, reject->rejectReason);
            return;
        }
        case kPDUAbort: {
            const CBACnetAbortPDU* abort = parser.GetPDUAbort();
            if (notifications.abort != nullptr && abort != nullptr && abort->isValid())
                notifications.abort(abort->originalInvokeID, sourceNetwork, 0, source, sourceLength,
                                    abort->server != 0, abort->abortReason);
            return;
        }
        // Other PDU types, such as a confirmed request, have no typed callback here and show up
        // only in the XML of the whole message.
        default:
            return;
    }
}

// Works on the same parsed message as Notify, which calls it only with a usable xml buffer; that
// is not checked again here.
void CBACnetServer::NotifyComplexAck(uint16_t sourceNetwork, const unsigned char* source,
                                     unsigned char sourceLength, char* xml,
                                     unsigned short xmlLength) {
    const CBACnetComplexAckPDU* ack = parser.GetPDUComplexAck();
    if (ack == nullptr || !ack->isValid() || ack->serviceAck == nullptr) return;
    if (ack->serviceAckChoice == kServiceReadProperty) {
        const auto* read = dynamic_cast<const BACnetReadPropertyAck*>(ack->serviceAck);
        if (notifications.readPropertyAck == nullptr || read == nullptr || !read->isValid()) return;
        const unsigned short length = ValueXML(read->propertyValue, xml, xmlLength);
        if (length == 0) return;
        // Index 0 is a real array index, so indexed tells it from an absent one, which is also
        // passed as 0.
        const bool indexed = read->propertyArrayIndex.isValid();
        notifications.readPropertyAck(
            sourceNetwork, 0, source, sourceLength, ack->originalInvokeID, kServiceReadProperty,
            read->objectIdentifier.GetObjectType(), read->objectIdentifier.GetInstanceNumber(),
            read->propertyIdentifier.value, indexed ? read->propertyArrayIndex.value : 0, indexed,
            xml, length);
        return;
    }
    if (ack->serviceAckChoice != kServiceReadPropertyMultiple) return;
    const auto* results = dynamic_cast<const BACnetReadPropertyConditionalAck*>(ack->serviceAck);
    if (results == nullptr) return;
    // One acknowledgement can lead to many callbacks, one per element and all with the same invoke
    // ID: two values and one error give two readPropertyAck calls and one error call.
    for (const auto& result : results->listOfReadAccessResults) {
        if (result == nullptr || result->objectIdentifier == nullptr) continue;
        const BACnetPrimitiveObjectIdentifier& object = *result->objectIdentifier;
        for (const auto& element : result->listOfResults) {
            if (element == nullptr) continue;
            // Kind 1 is a property that could not be read. The error callback gets the service
            // number but not the object or property concerned.
            if (element->resultKind == 1) {
                if (notifications.error != nullptr)
                    notifications.error(ack->originalInvokeID, sourceNetwork, 0, source,
                                        sourceLength, kServiceReadPropertyMultiple,
                                        element->error.errorClass.value,
                                        element->error.errorCode.value);
                continue;
            }
            // Goes on instead of returning, so errors later in the list still reach a host that
            // registered only the error callback.
            if (notifications.readPropertyAck == nullptr) continue;
            // Each value is written over the last one in xml, so a host that wants to keep the
            // text must copy it during the callback.
            const unsigned short length = ValueXML(element->value, xml, xmlLength);
            if (length == 0) return;
            const bool indexed = element->propertyArrayIndex.isValid();
            notifications.readPropertyAck(
                sourceNetwork, 0, source, sourceLength, ack->originalInvokeID,
                kServiceReadPropertyMultiple, object.GetObjectType(), object.GetInstanceNumber(),
                element->propertyIdentifier.value, indexed ? element->propertyArrayIndex.value : 0,
                indexed, xml, length);
        }
    }
}

}  // namespace DVKBACnetAPI
