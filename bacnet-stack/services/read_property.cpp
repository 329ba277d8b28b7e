// ReadProperty request and acknowledgement (ASHRAE 135 clause 15.5).
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

namespace {

// Property whose ACK value is kept as raw octets (active-cov-subscriptions).
constexpr unsigned kPropertyActiveCOVSubscriptions = 152;

}  // namespace

// ---- request ------------------------------------------------------------

BACnetReadPropertyRequest::BACnetReadPropertyRequest() { Reset(); }

BACnetReadPropertyRequest::~BACnetReadPropertyRequest() = default;

DVKBACNET_POOLED_NEW(BACnetReadPropertyRequest)

void BACnetReadPropertyRequest::Reset() {
    BACnetDataTypesBase::Reset();
    objectIdentifier.Reset();
    propertyIdentifier.Reset();
    propertyArrayIndex.Reset();
}

int BACnetReadPropertyRequest::Set(const BACnetReadPropertyRequest& other) {
    // Clears this request before reading other, so the two must be different objects.
    Reset();
    CopyHead(*this, other);
    objectIdentifier.Set(other.objectIdentifier);
    propertyIdentifier.Set(other.propertyIdentifier);
    propertyArrayIndex.Set(other.propertyArrayIndex);
    return 1;
}

int BACnetReadPropertyRequest::Set(const BACnetPrimitiveObjectIdentifier* object,
                                   unsigned property) {
    // The null test comes first and keeps the object from being read when there is none.
    if (object == nullptr ||
        !objectIdentifier.Set(object->GetObjectType(), object->GetInstanceNumber()))
        return 0;
    propertyIdentifier.Set(property);
    valid = true;
    return 1;
}

int BACnetReadPropertyRequest::Set(const BACnetPrimitiveObjectIdentifier* object, unsigned property,
                                   unsigned arrayIndex) {
    // The shorter Set does the checking and raises valid, so the index is stored only for a
    // request that was accepted.
    if (!Set(object, property)) return 0;
    propertyArrayIndex.Set(arrayIndex);
    return 1;
}

unsigned BACnetReadPropertyRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "read_property_request");
}

unsigned short BACnetReadPropertyRequest::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    // The context numbers are passed here, 0 for the object and 1 where the property reference
    // starts, matching what Decode looks for.
    w.Put(objectIdentifier, 0);
    PutPropertyReference(w, propertyIdentifier, propertyArrayIndex, 1);
    return w.Result();
}

unsigned short BACnetReadPropertyRequest::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return RejectRequest(*this, kRejectOther, size);
    Reader in(buffer, size);
    // -1 taken, else the Reject reason: a member given twice is too many.
    auto takeOnce = [&in](auto& member) -> int {
        if (member.isValid()) return kRejectTooManyArguments;
        return in.Take(member) ? -1 : kRejectOther;
    };
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        // Nothing unknown is skipped in a request. The test for numbers above 2 also lets the
        // choice below treat whatever is not 0 or 1 as the array index.
        if (!t.ok || !t.context || t.opening || t.closing || t.number > 2)
            return RejectRequest(*this, kRejectInvalidTag, size);
        const int reason = t.number == 0   ? takeOnce(objectIdentifier)
                           : t.number == 1 ? takeOnce(propertyIdentifier)
                                           : takeOnce(propertyArrayIndex);
        // Reject reasons start at 0, which is why success is the negative value.
        if (reason >= 0) return RejectRequest(*this, static_cast<uint8_t>(reason), size);
    }
    // Checked after the loop because the members may come in any order. 0C 00 00 00 05 19 55 gives
    // analog input 5 and property 85 and passes; without 19 55 the property is missing, and with
    // 19 55 twice the loop has already answered too many arguments.
    if (!objectIdentifier.isValid() || !propertyIdentifier.isValid())
        return RejectRequest(*this, kRejectMissingRequiredParameter, size);
    valid = true;
    return in.pos();
}

unsigned BACnetReadPropertyRequest::ToXML(char* buffer, unsigned size,
                                          const char* elementName) const {
    return RecordXML(buffer, size, elementName, "read_property_request", isValid(),
                     [&](TextWriter& w) {
                         PutXML(w, objectIdentifier, "object_identifier");
                         PutXML(w, propertyIdentifier, nullptr);
                         if (propertyArrayIndex.isValid())
                             PutXML(w, propertyArrayIndex, "property_array_index");
                     });
}

// ---- acknowledgement ----------------------------------------------------

BACnetReadPropertyAck::BACnetReadPropertyAck() { Reset(); }

BACnetReadPropertyAck::~BACnetReadPropertyAck() = default;

DVKBACNET_POOLED_NEW(BACnetReadPropertyAck)

void BACnetReadPropertyAck::Reset() {
    BACnetDataTypesBase::Reset();
    objectIdentifier.Reset();
    propertyIdentifier.Reset();
    propertyArrayIndex.Reset();
    propertyValue.Reset();
}

int BACnetReadPropertyAck::Set(const BACnetReadPropertyAck& other) {
    Reset();
    CopyHead(*this, other);
    objectIdentifier.Set(other.objectIdentifier);
    propertyIdentifier.Set(other.propertyIdentifier);
    propertyArrayIndex.Set(other.propertyArrayIndex);
    propertyValue.Set(other.propertyValue);
    // Validity is copied separately, so the copy ends with the flag of the source, even for an
    // empty list that is valid but holds nothing.
    propertyValue.valid = other.propertyValue.valid;
    return 1;
}

unsigned BACnetReadPropertyAck::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "read_property_ack");
}

unsigned short BACnetReadPropertyAck::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    w.Put(objectIdentifier, 0);
    PutPropertyReference(w, propertyIdentifier, propertyArrayIndex, 1);
    w.Put(propertyValue, 3);
    return w.Result();
}

unsigned short BACnetReadPropertyAck::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        // Sees outer tags only: the application tags inside [3] are consumed along with the value.
        if (!t.ok || !t.context) return 0;
        bool ok = true;
        // A member given twice fails: a second property identifier would
        // change the meaning of a value already decoded.
        if (t.IsValue(0)) {
            ok = !objectIdentifier.isValid() && in.Take(objectIdentifier);
        } else if (t.IsValue(1)) {
            ok = !propertyIdentifier.isValid() && in.Take(propertyIdentifier);
        } else if (t.IsValue(2)) {
            ok = !propertyArrayIndex.isValid() && in.Take(propertyArrayIndex);
        } else if (t.IsOpening(3)) {
            // The property decides how the value is read, so [1] must come before [3], and a
            // second value is refused.
            if (!propertyIdentifier.isValid() || propertyValue.isValid()) return 0;
            if (propertyIdentifier.value != kPropertyActiveCOVSubscriptions) {
                ok = in.Take(propertyValue);
            } else {
                // Kept unparsed: the octets between [3] opening and closing.
                const int length = in.FrameContents(3);
                // The length is measured while the reader still stands on the opening tag, so a
                // bad frame is refused before anything is allocated.
                if (length < 0) return 0;
                in.TakeOpening(3);
                // For 3E 3F the length is 0 and nothing is stored. With 12 octets in between,
                // those 12 are handed over, Skip passes them and TakeClosing reads the 3F.
                if (length > 0) {
                    auto* raw = new BACnetPrimitiveProprietaryByteStream();
                    raw->AddBytes(in.here(), static_cast<unsigned>(length), false);
                    // The raw stream is handed to propertyValue and must not be deleted here.
                    propertyValue.Insert(raw, kAnyTypeRaw);
                } else {
                    propertyValue.SetValid(true);  // an empty list
                }
                // This path does not go through Take, so the [3] context tag is recorded by hand.
                propertyValue.tagNumber = 3;
                propertyValue.tagClass = BACnetAPDUTagClass::context;
                // Must follow AddBytes, which reads from the current position.
                in.Skip(static_cast<unsigned short>(length));
                ok = in.TakeClosing(3);
            }
        } else {
            // Other context tags are stepped over, where the request decoder would reject them.
            ok = SkipElement(in, t);
        }
        if (!ok) {
            Reset();
            return 0;
        }
    }
    valid = true;
    return in.pos();
}

unsigned BACnetReadPropertyAck::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "read_property_ack", isValid(), [&](TextWriter& w) {
        PutXML(w, objectIdentifier, "object_identifier");
        PutXML(w, propertyIdentifier, nullptr);
        // An absent index gets no element, so a reader of the XML can tell it from index 0.
        if (propertyArrayIndex.isValid()) PutXML(w, propertyArrayIndex, "property_array_index");
        PutXML(w, propertyValue, "property_value");
    });
}

}  // namespace DVKBACnetAPI
