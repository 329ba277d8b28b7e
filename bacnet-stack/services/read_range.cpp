// ReadRange request and acknowledgement (ASHRAE 135 clause 15.8).
//   request  [0] object [1] property [2] index? then [3]{ app index, app
//            count } | [6]{ app sequence number, app count } |
//            [7]{ app date, app time, app count }   (decode only)
//   ACK      [0] object [1] property [2] index? [3] result flags
//            [4] item count [5]{ item data } [6] first sequence number?
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Describes the acknowledgement by a parameter table and leaves its encoding, decoding and XML to
// the shared sequence codec. The request, whose range is one of three frames, is decoded by hand:
// the loop goes tag by tag, notes in rangeKind which frame it met and reads the contents through a
// second reader bounded to that frame. A failure at any point clears the request and returns 0.
DVKBACNET_SEQUENCE_DEFINE(BACnetReadRangeAck, "read_range_ack", false)

// A closing tag in a ReadRange-ACK is stepped over.
bool BACnetReadRangeAck::ClosingEndsDecode() const { return false; }

auto BACnetReadRangeAck::Parameters() -> std::vector<Parameter> {
    return {
        {Tagging::kContext, 0, &objectIdentifier, false, "object_identifier"},
        {Tagging::kContext, 1, &propertyIdentifier, false, "property_identifier"},
        {Tagging::kContext, 2, &propertyArrayIndex, true, "property_arrayIndex"},
        {Tagging::kContext, 3, &resultFlags, false, "result_flags"},
        {Tagging::kContext, 4, &itemCount, false, "item_count"},
        {Tagging::kSelfFramed, 5, &itemData, false, "item_data"},
        {Tagging::kContext, 6, &firstSequenceNumber, true, "first_sequence_number"},
    };
}

BACnetReadRangeRequest::BACnetReadRangeRequest() { Reset(); }

BACnetReadRangeRequest::~BACnetReadRangeRequest() = default;

DVKBACNET_POOLED_NEW(BACnetReadRangeRequest)

void BACnetReadRangeRequest::Reset() {
    BACnetDataTypesBase::Reset();
    objectIdentifier.Reset();
    propertyIdentifier.Reset();
    propertyArrayIndex.Reset();
    // 0 means that no range was read. Decode stores the frame's tag number here: with 3 or 6 the
    // start is in referenceIndex, with 7 it is in referenceTime.
    rangeKind = 0;
    referenceIndex.Reset();
    referenceTime.Reset();
    count.Reset();
}

int BACnetReadRangeRequest::Set(const BACnetReadRangeRequest& other) {
    Reset();
    CopyHead(*this, other);
    objectIdentifier.Set(other.objectIdentifier);
    propertyIdentifier.Set(other.propertyIdentifier);
    propertyArrayIndex.Set(other.propertyArrayIndex);
    rangeKind = other.rangeKind;
    referenceIndex.Set(other.referenceIndex);
    referenceTime.Set(other.referenceTime);
    count.Set(other.count);
    return 1;
}

unsigned BACnetReadRangeRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "read_range_request");
}

unsigned short BACnetReadRangeRequest::Encode(unsigned char*, unsigned short) { return 0; }

unsigned short BACnetReadRangeRequest::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    // Clears what was already taken, so a failed decode does not leave a half-read request behind.
    auto fail = [this]() -> unsigned short {
        Reset();
        return 0;
    };
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        if (!t.ok || !t.context || t.closing) return fail();
        bool ok = false;
        if (t.IsValue(0)) {
            ok = in.Take(objectIdentifier);
        } else if (t.IsValue(1)) {
            ok = in.Take(propertyIdentifier);
        } else if (t.IsValue(2)) {
            ok = in.Take(propertyArrayIndex);
        } else if (t.opening && (t.number == 3 || t.number == 6 || t.number == 7)) {
            // Measured before TakeOpening, while the reader still stands on the opening tag. A
            // length of 0 passes the next test but fails later, because the inner reader then
            // finds no reference to take.
            const int length = in.FrameContents(t.number);
            if (length < 0 || !in.TakeOpening(t.number)) return fail();
            Reader range(in.here(), static_cast<unsigned short>(length));
            if (t.number == 7)
                ok = range.Take(referenceTime);
            else
                ok = range.Peek().Is(kDatatypeUnsigned, false) && range.Take(referenceIndex);
            // The count is signed, so it can be negative, and it must be the last item: bytes left
            // over in the frame fail the decode.
            ok =
                ok && range.Peek().Is(kDatatypeSigned, false) && range.Take(count) && range.AtEnd();
            // The inner reader worked on its own position, so the outer one still stands at the
            // start of the contents. Index 1 with count 10 is 21 01 31 0A in hex: length is 4, and
            // skipping 4 bytes brings the outer reader to the closing tag.
            in.Skip(static_cast<unsigned short>(length));
            ok = ok && in.TakeClosing(t.number);
            rangeKind = t.number;
        }
        if (!ok) return fail();
    }
    valid = true;
    return in.pos();
}

unsigned BACnetReadRangeRequest::ToXML(char* buffer, unsigned size, const char* elementName) const {
    // Only the element itself.
    return RecordXML(buffer, size, elementName, "read_range_request", true, [](TextWriter&) {});
}

}  // namespace DVKBACnetAPI
