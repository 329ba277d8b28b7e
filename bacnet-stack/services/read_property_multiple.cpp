// ReadPropertyMultiple request and acknowledgement (ASHRAE 135 clause
// 15.7), with the read access result records of the acknowledgement.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// ---- request ------------------------------------------------------------

BACnetReadPropertyMultipleRequest::BACnetReadPropertyMultipleRequest() { Reset(); }

BACnetReadPropertyMultipleRequest::~BACnetReadPropertyMultipleRequest() = default;

DVKBACNET_POOLED_NEW(BACnetReadPropertyMultipleRequest)

void BACnetReadPropertyMultipleRequest::Reset() {
    BACnetDataTypesBase::Reset();
    listOfReadAccessSpecs.clear();
}

// Makes a deep copy: each specification is cloned into a new object owned by this list, so the two
// requests share no records. The other request must not be this one, as Reset empties the list
// before the loop reads it.
int BACnetReadPropertyMultipleRequest::Set(const BACnetReadPropertyMultipleRequest& other) {
    Reset();
    CopyHead(*this, other);
    for (const auto& s : other.listOfReadAccessSpecs)
        listOfReadAccessSpecs.emplace_back(new BACnetReadAccessSpecification(*s));
    return 1;
}

int BACnetReadPropertyMultipleRequest::Insert(const BACnetPrimitiveObjectIdentifier* object,
                                              unsigned short property) {
    if (object == nullptr) return 0;
    bool added = false;
    ObjectRecordFor(listOfReadAccessSpecs, *object, &added).Insert(property);
    valid = true;
    return 1;
}

BACnetReadAccessSpecification* BACnetReadPropertyMultipleRequest::Get(unsigned index) const {
    return At(listOfReadAccessSpecs, index);
}

unsigned BACnetReadPropertyMultipleRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "read_property_multiple_request");
}

unsigned short BACnetReadPropertyMultipleRequest::Encode(unsigned char* buffer,
                                                         unsigned short size) {
    return EncodeAll(listOfReadAccessSpecs, buffer, size);
}

unsigned short BACnetReadPropertyMultipleRequest::Decode(const unsigned char* buffer,
                                                         unsigned short size) {
    Reset();
    // Null or empty input goes through RejectRequest like the other failures, so the caller gets
    // that function's return value, not a plain 0 as from the acknowledgement's Decode.
    if (buffer == nullptr || size == 0) return RejectRequest(*this, kRejectOther, size);
    Reader in(buffer, size);
    unsigned references = 0;
    while (!in.AtEnd()) {
        std::unique_ptr<BACnetReadAccessSpecification> entry(new BACnetReadAccessSpecification());
        // Each object's record gets what is left of the request's budget.
        entry->maxPropertyReferences = kMaxReadPropertyMultipleReferences - references;
        if (!in.Take(*entry))
            return RejectRequest(*this, kRejectOther, size);  // an Abort recorded first stands
        // Counted before the move below leaves entry null. If the first object brings 3 references
        // and the second 2, the third record starts with the limit minus 5.
        references += static_cast<unsigned>(entry->listOfPropertyReferences.size());
        listOfReadAccessSpecs.push_back(std::move(entry));
    }
    valid = true;
    return in.pos();
}

unsigned BACnetReadPropertyMultipleRequest::ToXML(char* buffer, unsigned size,
                                                  const char* elementName) const {
    return ListXML(buffer, size, elementName, "read_property_multiple_request", isValid(),
                   listOfReadAccessSpecs, "list_of_read_access_specs",
                   [](TextWriter& w, const BACnetReadAccessSpecification& s, const char* name) {
                       PutXML(w, s, name);
                   });
}

// ---- result element -----------------------------------------------------

BACnetReadAccessResultStack::BACnetReadAccessResultStack() : resultKind(0) {
    propertyIdentifier.Reset();
}

DVKBACNET_POOLED_NEW(BACnetReadAccessResultStack)

void BACnetReadAccessResultStack::Set(const BACnetReadAccessResultStack& other) {
    // resultKind and value are not touched here; BACnetReadAccessResult::Set copies both itself
    // after this call, so another caller has to do the same for a full copy.
    propertyIdentifier.Set(other.propertyIdentifier);
    propertyArrayIndex.Set(other.propertyArrayIndex);
    error.Set(other.error);
}

// ---- read access result -------------------------------------------------

BACnetReadAccessResult::BACnetReadAccessResult() { Reset(); }

BACnetReadAccessResult::~BACnetReadAccessResult() = default;

DVKBACNET_POOLED_NEW(BACnetReadAccessResult)

void BACnetReadAccessResult::Reset() {
    BACnetDataTypesBase::Reset();
    // The identifier held is reset in place: a decode resets first.
    if (objectIdentifier)
        objectIdentifier->Reset();
    else
        objectIdentifier.reset(new BACnetPrimitiveObjectIdentifier());
    listOfResults.clear();
}

int BACnetReadAccessResult::Set(const BACnetReadAccessResult& other) {
    Reset();
    CopyHead(*this, other);
    if (other.objectIdentifier) objectIdentifier->Set(*other.objectIdentifier);
    for (const auto& e : other.listOfResults) {
        auto* copy = new BACnetReadAccessResultStack();
        copy->Set(*e);
        copy->resultKind = e->resultKind;
        copy->value.Set(e->value);
        copy->value.valid = e->value.valid;
        listOfResults.emplace_back(copy);
    }
    return 1;
}

// Takes ownership: the identifier held so far is deleted and the new one is deleted with this
// record, so it must come from new and have no other owner. Null is refused and keeps the old
// identifier.
int BACnetReadAccessResult::SetObjectIdentifier(BACnetPrimitiveObjectIdentifier* object) {
    if (object == nullptr) return 0;
    objectIdentifier.reset(object);
    return 1;
}

// Takes ownership of the element and appends it without a check for duplicates. valid stays as it
// was, unlike in the acknowledgement's Insert, and ToXML prints an empty tag while the record is
// not valid.
int BACnetReadAccessResult::Insert(BACnetReadAccessResultStack* element) {
    if (element == nullptr) return 0;
    listOfResults.emplace_back(element);
    return 1;
}

unsigned BACnetReadAccessResult::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "list_of_results");
}

unsigned short BACnetReadAccessResult::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0 || !objectIdentifier) return 0;
    Writer w(buffer, size);
    w.Put(*objectIdentifier, 0).Open(1);
    for (auto& e : listOfResults) {
        if (!e) continue;
        // Room is tested ahead of each element so that a nearly full buffer ends in an Abort
        // instead of a bare writer failure. ok() comes first, so a write that has already failed
        // is not reported as a size problem.
        if (w.ok() && w.room() < kReadAccessResultElementRoom) {
            // The answer does not fit the requester's limit.
            g_GlobalErrorContainer.SetAbort(kAbortSegmentationNotSupported);
            return 0;
        }
        w.Put(e->propertyIdentifier, 2);
        if (e->propertyArrayIndex.isValid()) w.Put(e->propertyArrayIndex, 3);
        // Kind 0 writes the value, which brings its own frame [4]; kind 1 writes the error, whose
        // frame [5] is opened and closed by hand. With another kind only the property and its
        // index are written.
        if (e->resultKind == 0) {
            w.Put(e->value, 4);
        } else if (e->resultKind == 1) {
            w.Open(5).Put(e->error).Close(5);
        }
    }
    w.Close(1);
    return w.Result();
}

unsigned short BACnetReadAccessResult::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    // The tests run in order and stop at the first failure: the identifier is read only after its
    // tag was seen to be [0], and the result list must open right after it.
    if (!in.Peek().IsValue(0) || !in.Take(*objectIdentifier) || !in.TakeOpening(1)) return 0;
    // Collects one element across several turns of the loop: property, optional index, then value
    // or error. It moves into the list once complete, and a fresh one takes its place.
    std::unique_ptr<BACnetReadAccessResultStack> pending(new BACnetReadAccessResultStack());
    bool hasProperty = false;
    listOfResults.reserve(8);
    for (;;) {
        // Input that ends before the closing tag [1] is a failure, since only that tag leaves the
        // loop with success.
        if (in.AtEnd()) return 0;
        const TagView t = in.Peek();
        if (!t.ok || !t.context) return 0;
        bool ok = false;
        bool complete = false;
        if (t.closing) {
            if (t.number != 1) return 0;
            in.Skip(t.header);  // a pending incomplete element is dropped
            break;
        } else if (t.IsValue(2)) {
            ok = in.Take(pending->propertyIdentifier);
            hasProperty = ok;
        } else if (t.IsValue(3)) {
            ok = in.Take(pending->propertyArrayIndex);
        } else if (t.IsOpening(4)) {
            ok = in.Take(pending->value);
            pending->resultKind = 0;
            complete = true;
        } else if (t.IsOpening(5)) {
            // The length is taken while the reader still stands on the opening tag. An empty frame
            // is refused, and the error is read with that length as its limit.
            const int length = in.FrameContents(5);
            ok = length > 0 && in.TakeOpening(5) &&
                 in.TakeWithin(pending->error, static_cast<unsigned short>(length)) &&
                 in.TakeClosing(5);
            pending->resultKind = 1;
            complete = true;
        }
        if (!ok) return 0;
        // A value or error is stored only after a property. The tags [2] [4] [2] [3] [5] give two
        // elements: the first of kind 0 without an index, the second of kind 1 with one.
        // hasProperty is cleared so the next element needs its own [2].
        if (complete && hasProperty) {
            listOfResults.push_back(std::move(pending));
            pending.reset(new BACnetReadAccessResultStack());
            hasProperty = false;
        }
    }
    // Reached only through the closing tag; the failing returns above may leave members filled but
    // do not set valid. The position returned can be short of size, which lets the
    // acknowledgement's Decode read the next record from there.
    valid = true;
    return in.pos();
}

unsigned BACnetReadAccessResult::ToXML(char* buffer, unsigned size, const char* elementName) const {
    if (buffer == nullptr || size == 0) return 0;
    if (!isValid()) return EmptyXMLTag(buffer, size, elementName, "list_of_results");
    TextWriter w(buffer, size);
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    w.Append("<list_of_results>");
    PutXML(w, *objectIdentifier, "object_identifier");
    for (const auto& e : listOfResults) {
        w.Append("<result>");
        PutXML(w, e->propertyIdentifier, nullptr);
        if (e->propertyArrayIndex.isValid())
            PutXML(w, e->propertyArrayIndex, "property_array_index");
        if (e->resultKind == 0)
            PutXML(w, e->value, "property_value");
        else if (e->resultKind == 1)
            PutXML(w, e->error, "property_access_error");
        w.Append("</result>");
    }
    w.Append("</list_of_results>");
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    return w.Result();
}

// ---- acknowledgement ----------------------------------------------------

BACnetReadPropertyConditionalAck::BACnetReadPropertyConditionalAck() { Reset(); }

BACnetReadPropertyConditionalAck::~BACnetReadPropertyConditionalAck() = default;

DVKBACNET_POOLED_NEW(BACnetReadPropertyConditionalAck)

void BACnetReadPropertyConditionalAck::Reset() {
    BACnetDataTypesBase::Reset();
    listOfReadAccessResults.clear();
}

int BACnetReadPropertyConditionalAck::Set(const BACnetReadPropertyConditionalAck& other) {
    Reset();
    CopyHead(*this, other);
    for (const auto& r : other.listOfReadAccessResults) {
        auto* copy = new BACnetReadAccessResult();
        copy->Set(*r);
        listOfReadAccessResults.emplace_back(copy);
    }
    return 1;
}

// Takes ownership of the result, which must come from new. A single insert marks the
// acknowledgement valid, while null changes nothing.
int BACnetReadPropertyConditionalAck::Insert(BACnetReadAccessResult* result) {
    if (result == nullptr) return 0;
    listOfReadAccessResults.emplace_back(result);
    valid = true;
    return 1;
}

unsigned BACnetReadPropertyConditionalAck::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "read_property_conditional_ack");
}

unsigned short BACnetReadPropertyConditionalAck::Encode(unsigned char* buffer,
                                                        unsigned short size) {
    return EncodeAll(listOfReadAccessResults, buffer, size);
}

unsigned short BACnetReadPropertyConditionalAck::Decode(const unsigned char* buffer,
                                                        unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        std::unique_ptr<BACnetReadAccessResult> result(new BACnetReadAccessResult());
        // One unreadable record discards those read before it, so the caller is not left with a
        // partial list. This method records no Reject itself; the failure shows as 0.
        if (!in.Take(*result)) {
            Reset();
            return 0;
        }
        listOfReadAccessResults.push_back(std::move(result));
    }
    valid = true;
    return in.pos();
}

unsigned BACnetReadPropertyConditionalAck::ToXML(char* buffer, unsigned size,
                                                 const char* elementName) const {
    // Records are written under a null name because each one prints its own list_of_results
    // element.
    return RecordXML(buffer, size, elementName, "read_property_conditional_ack", isValid(),
                     [&](TextWriter& w) {
                         for (const auto& r : listOfReadAccessResults) PutXML(w, *r, nullptr);
                     });
}

}  // namespace DVKBACnetAPI
