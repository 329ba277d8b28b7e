// WriteProperty, WritePropertyMultiple and received COV notifications of a
// device server.  Every write goes through process_writePropertySegment,
// whose checks run in a fixed order and end at the first that fails, with
// the failure recorded in g_GlobalErrorContainer; only a write that passes
// them all reaches the host's value sink.  A successful write marks the COV
// subscriptions of the property for the next tick.  Host thread only.
#include <memory>

#include "codec/enum_values_gen.h"
#include "codec/error_container.h"
#include "codec/exceptions.h"
#include "server/api_server.h"
#include "server/server_private.h"

namespace DVKBACnetAPI {

namespace {

// Write priorities 1 (highest) to 16 (ASHRAE 135 clause 19.2).
constexpr long kLowestPriority = 16;
// Longest object name the device keeps, in octets.
constexpr size_t kMaxObjectNameLength = 512;

// Selects the types whose present-value check 10 of process_writePropertySegment limits to the
// enumerated states 0 and 1.
bool IsBinaryType(unsigned short type) {
    return type == OBJECT_BINARY_INPUT || type == OBJECT_BINARY_OUTPUT ||
           type == OBJECT_BINARY_VALUE;
}

void RecordError(uint32_t errorClass, uint32_t errorCode) {
    g_GlobalErrorContainer.SetError(errorClass, errorCode);
}

// The valid request of a WriteProperty or WritePropertyMultiple, or null
// with its refusal recorded: no sink, no service; missing arguments, Abort
// other; an invalid request, Reject other.
template <class Service>
Service* WriteRequest(bool haveSink, const unsigned char* buffer, unsigned short size,
                      const CBACnetAPIResponce* msg, const CBACnetConfirmedRequestPDU*& pdu) {
    if (!haveSink) {
        g_GlobalErrorContainer.SetReject(REJECT_REASON_UNRECOGNIZED_SERVICE);
        return nullptr;
    }
    // The service lookup also hands back the PDU through the reference parameter. Callers read
    // pdu->invokeID for their answer, and do so only after this function has returned a request.
    Service* request = server::ConfirmedService<Service>(msg, pdu);
    if (buffer == nullptr || size == 0 || request == nullptr) {
        g_GlobalErrorContainer.SetAbort(ABORT_REASON_OTHER);
        return nullptr;
    }
    if (!request->isValid()) {
        g_GlobalErrorContainer.SetReject(REJECT_REASON_OTHER);
        return nullptr;
    }
    return request;
}

}  // namespace

// Returns the priority itself when it lies in 1 to 16, else 0, which is free to mean a refusal
// because no priority has that number. So 8 gives 8, while 0, 17 and -1 all give 0. The parameter
// is signed, so a negative number is caught by the lower bound.
unsigned CBACnetAPIServer::CheckedPriority(long priority) {
    return priority >= 1 && priority <= kLowestPriority ? static_cast<unsigned>(priority) : 0;
}

unsigned short CBACnetAPIServer::process_writeProperty_request(unsigned char* buffer,
                                                               unsigned short size,
                                                               CBACnetAPIResponce* msg) {
    const CBACnetConfirmedRequestPDU* pdu = nullptr;
    auto* request =
        WriteRequest<BACnetWritePropertyRequest>(writeProperty != nullptr, buffer, size, msg, pdu);
    if (request == nullptr) return 0;
    // A request without a priority is written at 16, the lowest. One that is present but out of
    // range is refused below, not clamped.
    const unsigned priority =
        CheckedPriority(request->priority.isValid() ? request->priority.value : kLowestPriority);
    if (priority == 0) {
        RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_VALUE_OUT_OF_RANGE);
        return 0;
    }
    // The segment function takes a non-const object pointer, so it gets a local object and not the
    // request's own field. The value and the index are passed as pointers into the request, which
    // has to outlive the call.
    BACnetPrimitiveObjectIdentifier object(request->objectIdentifier);
    if (!process_writePropertySegment(
            &request->propertyValue, &object,
            request->propertyArrayIndex.isValid() ? &request->propertyArrayIndex : nullptr,
            request->propertyIdentifier.value, priority))
        return 0;
    return SimpleAck(buffer, size, pdu->invokeID, server::kConfirmedWriteProperty);
}

// Returns 1 once the sink has accepted the value, and 0 with the reason in g_GlobalErrorContainer.
// The container must be empty on entry: three of the steps below read its kind to learn whether a
// nested call failed, and an older entry would look like such a failure. A null arrayIndex means
// the whole property. The priority is expected to have passed CheckedPriority().
int CBACnetAPIServer::process_writePropertySegment(BACnetAbstractSyntaxType* value,
                                                   BACnetPrimitiveObjectIdentifier* object,
                                                   const BACnetPrimitiveUINT* arrayIndex,
                                                   unsigned property, unsigned priority) {
    // 1
    if (value == nullptr || object == nullptr) {
        g_GlobalErrorContainer.SetAbort(ABORT_REASON_OTHER);
        return 0;
    }
    const unsigned short type = object->GetObjectType();
    // 2-4
    if (objectList.Find(object) == nullptr) {
        RecordError(ERROR_CLASS_OBJECT, ERROR_CODE_UNKNOWN_OBJECT);
        return 0;
    }
    // The profile is asked by object type, not by instance, so the object list has to be searched
    // first to refuse an instance that does not exist.
    if (!propertyProfile.GetPropertyEnabled(type, property)) {
        RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_UNKNOWN_PROPERTY);
        return 0;
    }
    if (!propertyProfile.GetPropertyWritable(type, property)) {
        RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_WRITE_ACCESS_DENIED);
        return 0;
    }
    // 5
    if (value->GetCount() == 0) {
        // Ending here guarantees that GetType(0) and the typed getters for element 0 below have an
        // element to look at.
        RecordError(ERROR_CLASS_OBJECT, ERROR_CODE_UNKNOWN_PROPERTY);
        return 0;
    }
    // 6: the datatype; a NULL present-value relinquishes a command priority.
    const unsigned char datatype = value->GetType(0);
    // Only the first element's type is compared with the profile. For a property profiled as Real,
    // a Real passes, a NULL passes only on a present-value with a priority array, and an Unsigned
    // is refused.
    if (datatype == propertyProfile.GetPropertyDatatype(type, property)) {
        // These three identifiers each stand for a group of properties in a read, so there is no
        // single value to write.
        if (property == PROP_ALL || property == PROP_REQUIRED || property == PROP_OPTIONAL) {
            RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_UNKNOWN_PROPERTY);
            return 0;
        }
    } else if (property == PROP_PRESENT_VALUE && datatype == kDatatypeNull) {
        // Relinquishing clears a slot of the priority array, so a type without one has nothing to
        // give up.
        if (!propertyProfile.GetPropertyEnabled(type, PROP_PRIORITY_ARRAY)) {
            RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_WRITE_ACCESS_DENIED);
            return 0;
        }
    } else {
        RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_INVALID_DATA_TYPE);
        return 0;
    }
    // A null index and an index object that is not valid both count as a write of the whole
    // property.
    const bool useIndex = arrayIndex != nullptr && arrayIndex->isValid();
    // Several values make sense only as the content of a whole array. Three values without an
    // index pass for an array property, but the same three with index 2 are refused, as they are
    // for a property that is not an array.
    if (value->GetCount() > 1 &&
        (useIndex || !BACnetObjectBase::PropertyIsAnArray(type, property))) {
        RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_INVALID_DATA_TYPE);
        return 0;
    }
    // 7
    if (datatype == kDatatypeCharacterString) {
        const BACnetPrimitiveCharSTRING* text = value->GetBACnetPrimitiveCharSTRING(0);
        // Character set 0 is UTF-8 in the BACnet standard, and it is the one accepted here.
        if (text != nullptr && text->characterSet != 0) {
            RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_CHARACTER_SET_NOT_SUPPORTED);
            return 0;
        }
    }
    // 8
    if (useIndex && arrayIndex->value == 0) {
        // Element 0 of a BACnet array is its length. This test comes before the one for array
        // properties, so index 0 on a property that is no array is answered with
        // WRITE_ACCESS_DENIED and not with PROPERTY_IS_NOT_AN_ARRAY.
        RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_WRITE_ACCESS_DENIED);
        return 0;
    }
    // 9
    if (property == PROP_OBJECT_NAME) {
        const BACnetPrimitiveCharSTRING* name = value->GetBACnetPrimitiveCharSTRING(0);
        if (name == nullptr || name->text.empty()) {
            RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_VALUE_OUT_OF_RANGE);
            return 0;
        }
        const BACnetPrimitiveObjectIdentifier* holder = FindObjectWithName(name);
        // The name lookup can fail by itself. Without this test a null holder after such a failure
        // would be taken for a free name.
        if (g_GlobalErrorContainer.kind != GlobalErrorContainer::kNone) return 0;
        // An object may be given the name it already has. The write is a duplicate only if the
        // holder differs in type or instance.
        if (holder != nullptr && (holder->GetObjectType() != type ||
                                  holder->GetInstanceNumber() != object->GetInstanceNumber())) {
            RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_DUPLICATE_NAME);
            return 0;
        }
        // The size is in octets, not characters: 512 octets pass and 513 do not. A longer name
        // that another object holds is reported as a duplicate, because that test comes first.
        if (name->text.size() > kMaxObjectNameLength) {
            RecordError(ERROR_CLASS_RESOURCES, ERROR_CODE_NO_SPACE_TO_WRITE_PROPERTY);
            return 0;
        }
    } else if (property == PROP_PRIORITY_ARRAY) {
        // Refused even if the profile marks the array writable. Its slots are commanded through
        // present-value together with a priority.
        RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_WRITE_ACCESS_DENIED);
        return 0;
    } else if (property == PROP_OBJECT_IDENTIFIER) {
        if (FindObjectWithID(value->GetBACnetPrimitiveObjectIdentifier(0))) {
            RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_DUPLICATE_OBJECT_ID);
            return 0;
        }
    }
    // 10
    if (IsBinaryType(type) && property == PROP_PRESENT_VALUE && datatype == kDatatypeEnumerated) {
        const BACnetPrimitiveENUM* state = value->GetBACnetPrimitiveENUM(0);
        // A NULL that relinquishes never gets here, because the enclosing condition asks for an
        // enumerated value.
        if (state != nullptr && state->value > 1) {
            RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_VALUE_OUT_OF_RANGE);
            return 0;
        }
    }
    // 11: the host's setters take no index, so an element write ends here.
    if (useIndex) {
        if (!BACnetObjectBase::PropertyIsAnArray(type, property)) {
            RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_PROPERTY_IS_NOT_AN_ARRAY);
            return 0;
        }
        // Reading element 0 yields the number of elements. The unique_ptr frees the result on
        // every return below.
        std::unique_ptr<BACnetAbstractSyntaxType> count(
            GetProperty(OwnDeviceInstance(), object, property, 0, true));
        // An error recorded by the read is kept as the answer, so it must be tested before the
        // missing number below turns it into an Abort.
        if (g_GlobalErrorContainer.kind != GlobalErrorContainer::kNone) return 0;
        const BACnetPrimitiveUINT* number = count && count->GetType(0) == kDatatypeUnsigned
                                                ? count->GetBACnetPrimitiveUINT(0)
                                                : nullptr;
        if (number == nullptr) {
            g_GlobalErrorContainer.SetAbort(ABORT_REASON_OTHER);
            return 0;
        }
        // Both outcomes refuse the write, but with different codes. For an array of 4 elements,
        // index 5 gives INVALID_ARRAY_INDEX and index 3 gives WRITE_ACCESS_DENIED.
        if (arrayIndex->value > number->value) {
            RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_INVALID_ARRAY_INDEX);
            return 0;
        }
        RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_WRITE_ACCESS_DENIED);
        return 0;
    }
    // 12
    if (writeProperty == nullptr) {
        // The request handlers of this class test the sink before they come here, so this covers a
        // call made without that test.
        RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_WRITE_ACCESS_DENIED);
        return 0;
    }
    unsigned errorCode = 0;
    const bool written =
        writeProperty(context, object, property, value, static_cast<unsigned char>(priority),
                      OwnDeviceInstance(), &errorCode);
    // The sink can refuse in three ways, tested in this order. An entry it left in the container
    // stands as it is; a false return becomes WRITE_ACCESS_DENIED whatever errorCode holds; a true
    // return with a nonzero errorCode is still a refusal and carries that code.
    if (g_GlobalErrorContainer.kind != GlobalErrorContainer::kNone) return 0;
    if (!written) {
        RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_WRITE_ACCESS_DENIED);
        return 0;
    }
    if (errorCode != 0) {
        RecordError(ERROR_CLASS_PROPERTY, errorCode);
        return 0;
    }
    // The revision tells clients that the set of names and identifiers has changed, so writes of
    // other properties leave it alone.
    if (property == PROP_OBJECT_IDENTIFIER || property == PROP_OBJECT_NAME) ++databaseRevision;
    covSubscriptions.SetDirtySubscriptions(OwnDeviceInstance(), object->GetInstanceNumber(), type,
                                           property);
    return 1;
}

// Writes the elements in request order and stops at the first refusal. Nothing is rolled back: if
// the second of three elements fails, the first stays written, the third is not tried, and the
// error answer names the second.
unsigned short CBACnetAPIServer::process_writePropertyMultiple_request(unsigned char* buffer,
                                                                       unsigned short size,
                                                                       CBACnetAPIResponce* msg) {
    const CBACnetConfirmedRequestPDU* pdu = nullptr;
    auto* request = WriteRequest<BACnetWritePropertyMultipleRequest>(writeProperty != nullptr,
                                                                     buffer, size, msg, pdu);
    if (request == nullptr) return 0;
    for (const auto& access : request->listOfWriteAccessSpecs) {
        if (!access) continue;
        for (const auto& element : access->listOfProperties) {
            if (!element) continue;
            BACnetPrimitiveObjectIdentifier object(access->objectIdentifier);
            const unsigned property = element->propertyIdentifier.value;
            const int wire = element->GetPriority();
            // A negative number from GetPriority() is treated as no priority sent and becomes 16.
            // A priority of 0 on the wire is not negative, so it stays 0 and is refused.
            const unsigned priority = CheckedPriority(wire < 0 ? kLowestPriority : wire);
            const BACnetPrimitiveUINT* index =
                element->propertyArrayIndex.isValid() ? &element->propertyArrayIndex : nullptr;
            // Only a successful write reaches the continue. A bad priority and a refused write
            // both fall through to the error answer below.
            if (priority == 0)
                RecordError(ERROR_CLASS_PROPERTY, ERROR_CODE_VALUE_OUT_OF_RANGE);
            else if (process_writePropertySegment(&element->value, &object, index, property,
                                                  priority))
                continue;
            if (g_GlobalErrorContainer.kind != GlobalErrorContainer::kError)
                return 0;  // an Abort or Reject answers the request
            // The class and code are copied out now because the container is cleared before the
            // answer is encoded.
            uint32_t errorClass = 0;
            uint32_t errorCode = 0;
            server::HeldError(&errorClass, &errorCode);
            std::unique_ptr<BACnetWritePropertyMultipleError> body(
                new BACnetWritePropertyMultipleError());
            BACnetError reason(errorClass, errorCode);
            BACnetObjectPropertyReference failed;
            failed.objectIdentifier = access->objectIdentifier;
            failed.propertyIdentifier.Set(property);
            failed.propertyIdentifier.valid = true;
            // The index is reported only if the element carried one, so the reference names
            // exactly what the client tried to write.
            if (index != nullptr) failed.propertyArrayIndex = *index;
            failed.valid = true;
            body->Set(&reason, &failed);
            CBACnetWritePropertyMulitpleErrorPDU answer;
            // Until Set() succeeds the unique_ptr still owns the body and frees it on this return.
            // Afterwards the PDU holds it, and release() prevents a second delete.
            if (!answer.Set(pdu->invokeID, server::kConfirmedWritePropertyMultiple, body.get()))
                return 0;
            body.release();
            // The refusal now travels in the answer. Clearing it lets the test after Encode() see
            // only what the encoding itself recorded.
            g_GlobalErrorContainer.Clear();
            const unsigned short length = answer.Encode(buffer, size);
            if (length == 0 && g_GlobalErrorContainer.kind == GlobalErrorContainer::kNone)
                g_GlobalErrorContainer.SetAbort(ABORT_REASON_SEGMENTATION_NOT_SUPPORTED);
            return length;
        }
    }
    // Reached only when no element was refused, which includes a request with no elements at all.
    return SimpleAck(buffer, size, pdu->invokeID, server::kConfirmedWritePropertyMultiple);
}

unsigned short CBACnetAPIServer::process_confirmedCOVNotification(unsigned char* buffer,
                                                                  unsigned short size,
                                                                  CBACnetAPIResponce* msg) {
    // This handler does not use WriteRequest(), because a malformed notification is dropped
    // without an answer where a malformed write gets an Abort or Reject.
    if (writeProperty == nullptr) {
        g_GlobalErrorContainer.SetReject(REJECT_REASON_UNRECOGNIZED_SERVICE);
        return 0;
    }
    const CBACnetConfirmedRequestPDU* pdu = nullptr;
    auto* request = server::ConfirmedService<BACnetConfirmedCOVNotificationRequest>(msg, pdu);
    if (buffer == nullptr || request == nullptr || !request->isValid()) return 0;
    BACnetPrimitiveObjectIdentifier object(request->monitoredObjectIdentifier);
    // Each present-value in the list is written in turn at priority 16, and the first refusal ends
    // the request without an acknowledgement. Other properties, such as status flags, are skipped,
    // so a list without a present-value is still acknowledged.
    for (BACnetPropertyValue* element : request->listOfValues) {
        if (element == nullptr || element->propertyIdentifier.value != PROP_PRESENT_VALUE) continue;
        if (!process_writePropertySegment(&element->value, &object, nullptr, PROP_PRESENT_VALUE,
                                          kLowestPriority)) {
            // A refused notification is not answered.
            g_GlobalErrorContainer.Clear();
            return 0;
        }
        UpdateCOVSubscription(object.GetInstanceNumber(), object.GetObjectType(),
                              OwnDeviceInstance(), PROP_PRESENT_VALUE);
    }
    return SimpleAck(buffer, size, pdu->invokeID, server::kConfirmedCOVNotification);
}

unsigned short CBACnetAPIServer::process_unconfirmedCOVNotification(unsigned char* buffer,
                                                                    unsigned short,
                                                                    CBACnetAPIResponce* msg) {
    auto* request = server::UnconfirmedService<BACnetUnconfirmedCOVNotificationRequest>(
        msg, server::kUnconfirmedCOVNotification);
    // Nothing is recorded on this path, since an unconfirmed request has no answer that could
    // carry an error.
    if (writeProperty == nullptr || buffer == nullptr || request == nullptr || !request->isValid())
        return 0;
    BACnetPrimitiveObjectIdentifier object(request->monitoredObjectIdentifier);
    // Only the first present-value is written; the break ends the loop whether or not the write
    // succeeded.
    for (BACnetPropertyValue* element : request->listOfValues) {
        if (element == nullptr || element->propertyIdentifier.value != PROP_PRESENT_VALUE) continue;
        if (process_writePropertySegment(&element->value, &object, nullptr, PROP_PRESENT_VALUE,
                                         kLowestPriority))
            UpdateCOVSubscription(object.GetInstanceNumber(), object.GetObjectType(),
                                  OwnDeviceInstance(), PROP_PRESENT_VALUE);
        // Cleared after a refusal too, so that the error does not leak into the handling of the
        // next request.
        g_GlobalErrorContainer.Clear();
        break;
    }
    return 0;
}

}  // namespace DVKBACnetAPI
