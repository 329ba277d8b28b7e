// ReadProperty and ReadPropertyMultiple of a device server.
//
// ReadProperty answers one value with a ReadProperty-ACK.  ReadProperty-
// Multiple writes its Complex-ACK straight into the caller's buffer, one
// read-access result per read-access record and one element per property; a
// failure of kind error while a property is read becomes that element's
// property-access-error, an Abort or Reject replaces the whole answer, and
// an answer that does not fit is Abort segmentation-not-supported (no
// segmentation here).  Element layout (ASHRAE 135 clause 15.7):
//   [0] object  [1]{ [2] property [3] index? [4]{ value } | [5]{ class code } ... }
// Host thread only.
#include <memory>

#include "codec/enum_values_gen.h"
#include "codec/error_container.h"
#include "codec/exceptions.h"
#include "server/api_server.h"
#include "server/server_private.h"

namespace DVKBACnetAPI {

namespace {

// Analog-input instance whose description tells the stack's build.
constexpr unsigned kBuildIdentificationInstance = 389999;

}  // namespace

// Writes into buffer[0, size) and remembers the first failure.
class CBACnetAPIServer::AnswerWriter {
  public:
    // Neither allocates nor owns the buffer, which must outlive the writer. A size of 0 is
    // allowed; the first write then fails.
    AnswerWriter(unsigned char* buffer, unsigned short size)
        : buffer_(buffer), size_(size), used_(0), ok_(true) {}

    // Once false this stays false and later writes do nothing, so a caller can issue a series of
    // writes and test once at the end.
    bool ok() const { return ok_; }
    unsigned short used() const { return used_; }

    void Octet(unsigned char value) {
        if (!ok_ || used_ >= size_) {
            ok_ = false;
            return;
        }
        buffer_[used_++] = value;
    }
    // Writes the opening or closing tag of a constructed element. The writer doesn't track
    // nesting, so the caller must pair each opening with a closing of the same number.
    void Frame(uint8_t tagNumber, bool opening) {
        if (!ok_) return;
        const unsigned short n = SetBACnetTags(buffer_ + used_, Room(), tagNumber, 1,
                                               opening ? kTagLVTOpening : kTagLVTClosing, false);
        Advance(n);
    }
    // value encoded with context tag tagNumber, or its application tag when
    // tagNumber is negative.
    void Put(BACnetDataTypesBase& value, int tagNumber) {
        // A context tag is stored in the value itself and stays there after the call. Pass a copy
        // if the value is still needed with its former tag.
        if (!ok_) return;
        if (tagNumber >= 0) {
            value.tagNumber = static_cast<uint8_t>(tagNumber);
            value.tagClass = BACnetAPDUTagClass::context;
        }
        Advance(value.Encode(buffer_ + used_, Room()));
    }

  private:
    unsigned short Room() const { return static_cast<unsigned short>(size_ - used_); }
    // An encoder result of 0 counts as failure, as does one larger than the room left. With size
    // 50 and 48 octets used, a length of 2 is accepted and fills the buffer, while 3 clears ok_
    // and leaves used_ at 48.
    void Advance(unsigned short n) {
        if (n == 0 || n > Room())
            ok_ = false;
        else
            used_ = static_cast<unsigned short>(used_ + n);
    }

    unsigned char* buffer_;
    unsigned short size_;
    unsigned short used_;
    bool ok_;
};

namespace {

// An answer that does not fit the room: no segmentation to send it.
void RecordDoesNotFit() {
    // An error or reject already held is dropped so that the abort becomes the answer. An abort
    // already held is not cleared first.
    if (g_GlobalErrorContainer.kind != GlobalErrorContainer::kAbort) g_GlobalErrorContainer.Clear();
    g_GlobalErrorContainer.SetAbort(ABORT_REASON_SEGMENTATION_NOT_SUPPORTED);
}

// These three identifiers stand for groups of properties rather than single ones.
// ReadPropertyMultiple expands them from the profile; ReadProperty refuses them as unknown.
bool IsSpecialProperty(unsigned property) {
    return property == PROP_ALL || property == PROP_REQUIRED || property == PROP_OPTIONAL;
}

}  // namespace

unsigned short CBACnetAPIServer::process_readProperty_request(unsigned char* buffer,
                                                              unsigned short size,
                                                              CBACnetAPIResponce* msg) {
    // Without the host's read callback the service can't be offered at all, so it is rejected
    // before the request is looked at.
    if (getProperty == nullptr) {
        g_GlobalErrorContainer.SetReject(REJECT_REASON_UNRECOGNIZED_SERVICE);
        return 0;
    }
    const CBACnetConfirmedRequestPDU* pdu = nullptr;
    auto* request = server::ConfirmedService<BACnetReadPropertyRequest>(msg, pdu);
    if (buffer == nullptr || size == 0 || request == nullptr || !request->isValid()) return 0;

    // Works on a copy, so resolving the wildcard instance leaves the request untouched. The
    // acknowledgement then names the real device, not the wildcard.
    BACnetPrimitiveObjectIdentifier object(request->objectIdentifier);
    if (object.GetObjectType() == OBJECT_DEVICE &&
        object.GetInstanceNumber() == kWildcardDeviceInstance)
        object = objectList.GetDeviceIdentifier();
    const unsigned property = request->propertyIdentifier.value;
    const bool useIndex = request->propertyArrayIndex.isValid();
    BACnetPrimitiveUINT* index = useIndex ? &request->propertyArrayIndex : nullptr;

    if (IsSpecialProperty(property)) {
        g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY, ERROR_CODE_UNKNOWN_PROPERTY);
        return 0;
    }
    std::unique_ptr<BACnetAbstractSyntaxType> value;
    // This object is answered before the object list and profile are consulted, so it needs no
    // entry in either and no call to the host.
    if (object.GetObjectType() == OBJECT_ANALOG_INPUT &&
        object.GetInstanceNumber() == kBuildIdentificationInstance &&
        property == PROP_DESCRIPTION) {
        value.reset(server::NewCharString(kDVKBuildIdentification));
    } else {
        // The order of the checks decides which error the client sees: first the object, then the
        // property, then the array index. An index on an unknown property is thus reported as
        // unknown-property.
        if (objectList.Find(&object) == nullptr) {
            g_GlobalErrorContainer.SetError(ERROR_CLASS_OBJECT, ERROR_CODE_UNKNOWN_OBJECT);
            return 0;
        }
        if (!propertyProfile.GetPropertyEnabled(object.GetObjectType(), property)) {
            g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY, ERROR_CODE_UNKNOWN_PROPERTY);
            return 0;
        }
        if (useIndex && !BACnetObjectBase::PropertyIsAnArray(object.GetObjectType(), property)) {
            g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY,
                                            ERROR_CODE_PROPERTY_IS_NOT_AN_ARRAY);
            return 0;
        }
        if (property == PROP_STATUS_FLAGS)
            value.reset(GetStatusFlags(OwnDeviceInstance(), &object));
        else
            value.reset(GetProperty(OwnDeviceInstance(), &object, property,
                                    useIndex ? request->propertyArrayIndex.value : 0, useIndex));
    }
    if (!value) {
        g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY, ERROR_CODE_UNKNOWN_PROPERTY);
        return 0;
    }
    // A value can come back while a failure is held in the global container. The failure wins and
    // the value is discarded.
    if (g_GlobalErrorContainer.kind != GlobalErrorContainer::kNone) return 0;
    const unsigned short length =
        ReadPropertyAck(buffer, size, pdu->invokeID, &object, static_cast<unsigned short>(property),
                        index, value.get());
    // A length of 0 from the encoder is taken to mean that the answer did not fit.
    if (length == 0) RecordDoesNotFit();
    return length;
}

unsigned short CBACnetAPIServer::process_readPropertyMultiple_request(unsigned char* buffer,
                                                                      unsigned short size,
                                                                      CBACnetAPIResponce* msg) {
    const CBACnetConfirmedRequestPDU* pdu = nullptr;
    auto* request = server::ConfirmedService<BACnetReadPropertyMultipleRequest>(msg, pdu);
    if (getProperty == nullptr || buffer == nullptr || size == 0 || request == nullptr) {
        g_GlobalErrorContainer.SetError(ERROR_CLASS_DEVICE, ERROR_CODE_ABORT_OTHER);
        return 0;
    }

    AnswerWriter w(buffer, size);
    // The PDU type goes in the high four bits. The low bits stay 0, marking the answer as
    // unsegmented: type 3 gives the octet 0x30. The results of these writes are tested later,
    // through ok().
    w.Octet(static_cast<unsigned char>(kPDUComplexAck << 4));
    w.Octet(pdu->invokeID);
    w.Octet(server::kConfirmedReadPropertyMultiple);
    for (const auto& access : request->listOfReadAccessSpecs) {
        if (!access || !access->isValid() || !access->objectIdentifier.isValid()) {
            g_GlobalErrorContainer.SetError(ERROR_CLASS_DEVICE, ERROR_CODE_ABORT_OTHER);
            return 0;
        }
        BACnetPrimitiveObjectIdentifier object(access->objectIdentifier);
        if (object.GetObjectType() == OBJECT_DEVICE &&
            object.GetInstanceNumber() == kWildcardDeviceInstance)
            object = objectList.GetDeviceIdentifier();
        // Put retags what it writes, so a copy is encoded and object keeps its own tag for the
        // lookups below.
        BACnetPrimitiveObjectIdentifier written(object);
        w.Put(written, 0);
        // Opens the list of results for this object. The matching closing tag is written after the
        // loop, so an object with no references still yields a well-formed empty list.
        w.Frame(1, true);
        for (const auto& reference : access->listOfPropertyReferences) {
            if (!reference) continue;
            const unsigned property = reference->propertyIdentifier.value;
            // Both helpers append to the same writer and return false only after a failure for the
            // whole request has been recorded. Returning 0 then discards the octets already in the
            // buffer.
            const bool ok = IsSpecialProperty(property)
                                ? process_readPropertyMultiple_request_special(w, object, property)
                                : process_readPropertyMultiple_request_readAccessResult(
                                      w, object, property, reference->propertyArrayIndex.isValid(),
                                      reference->propertyArrayIndex.value);
            if (!ok) return 0;
        }
        w.Frame(1, false);
        // Tested per record, so a full buffer ends the work before the next object's properties
        // are read from the host.
        if (!w.ok()) {
            RecordDoesNotFit();
            return 0;
        }
    }
    // Covers a request with no records, where the loop never tests the writer: with a size of 2,
    // the third header octet fails and is caught here.
    if (!w.ok()) {
        RecordDoesNotFit();
        return 0;
    }
    return w.used();
}

// Reads one property and appends one element holding its value or its error. The checks below and
// GetProperty both report through the global error container, which must be empty on entry; a
// failure left over from earlier would be charged to this property.
bool CBACnetAPIServer::process_readPropertyMultiple_request_readAccessResult(
    AnswerWriter& w, const BACnetPrimitiveObjectIdentifier& object, unsigned property,
    bool useIndex, unsigned arrayIndex) {
    std::unique_ptr<BACnetAbstractSyntaxType> value;
    const unsigned short type = object.GetObjectType();
    // An unknown object doesn't fail the request. Each property asked of it gets its own
    // unknown-object element, and other records are still answered.
    if (objectList.Find(&object) == nullptr) {
        g_GlobalErrorContainer.SetError(ERROR_CLASS_OBJECT, ERROR_CODE_UNKNOWN_OBJECT);
    } else if (!propertyProfile.GetPropertyEnabled(type, property)) {
        g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY, ERROR_CODE_UNKNOWN_PROPERTY);
    } else if (useIndex && !BACnetObjectBase::PropertyIsAnArray(type, property)) {
        g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY, ERROR_CODE_PROPERTY_IS_NOT_AN_ARRAY);
    } else {
        if (property == PROP_STATUS_FLAGS)
            value.reset(GetStatusFlags(OwnDeviceInstance(), &object));
        else
            value.reset(GetProperty(OwnDeviceInstance(), &object, property, arrayIndex, useIndex));
        if (!value)
            g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY, ERROR_CODE_UNKNOWN_PROPERTY);
    }

    uint32_t errorClass = 0;
    uint32_t errorCode = 0;
    switch (g_GlobalErrorContainer.kind) {
        case GlobalErrorContainer::kNone:
            break;
        case GlobalErrorContainer::kError: {
            // Class and code must be taken before the container is cleared. Clearing lets the next
            // property start without a failure; dropping the value makes the code below write the
            // error element, even if a value was returned along with the error.
            server::HeldError(&errorClass, &errorCode);
            g_GlobalErrorContainer.Clear();
            value.reset();
            break;
        }
        default:
            // An Abort or Reject answers the whole request.
            return false;
    }

    // Writing starts only once the outcome is known, so no half-written element ever has to be
    // undone. The property and its index are echoed for errors as well as values.
    BACnetPropertyIdentifier identifier(property);
    w.Put(identifier, 2);
    if (useIndex) {
        BACnetPrimitiveUINT index(arrayIndex);
        w.Put(index, 3);
    }
    if (value) {
        value->tagNumber = 4;
        value->tagClass = BACnetAPDUTagClass::context;
        w.Put(*value, 4);
    } else {
        BACnetPrimitiveENUM classValue(errorClass);
        BACnetPrimitiveENUM codeValue(errorCode);
        // Class and code keep their application tags, hence the -1, inside context tag 5.
        // Unknown-object, class 1 and code 31, is encoded as 5E 91 01 91 1F 5F.
        w.Frame(5, true);
        w.Put(classValue, -1);
        w.Put(codeValue, -1);
        w.Frame(5, false);
    }
    // One test covers all writes of the element, since the first failure sticks. A true result
    // means the element was written, even when it carries an error.
    if (!w.ok()) {
        RecordDoesNotFit();
        return false;
    }
    return true;
}

// Expands all, required or optional into one element per matching profile row, in the map's order.
// The object itself is not looked up here, so an unlisted object yields an unknown-object element
// for each matching row.
bool CBACnetAPIServer::process_readPropertyMultiple_request_special(
    AnswerWriter& w, const BACnetPrimitiveObjectIdentifier& object, unsigned property) {
    const unsigned short type = object.GetObjectType();
    const CObjectPropertyProfile::PropertyMap* rows =
        propertyProfile.GetObjectPropertyProfile(type);
    if (rows == nullptr) return true;  // a type without profile has no property to list
    for (const auto& row : *rows) {
        const CPropertyProfile& p = row.second;
        // Disabled rows are left out; passed on, they would show up as unknown-property errors for
        // properties the client never named.
        if (!p.enabled) continue;
        // All passes both filters. An enabled row that isn't required therefore appears under all
        // and optional, but not under required.
        if (property == PROP_REQUIRED && !p.required) continue;
        if (property == PROP_OPTIONAL && p.required) continue;
        // No index is given, so arrays are read whole. The first failure that concerns the whole
        // request stops the expansion.
        if (!process_readPropertyMultiple_request_readAccessResult(w, object, row.first, false, 0))
            return false;
    }
    return true;
}

}  // namespace DVKBACnetAPI
