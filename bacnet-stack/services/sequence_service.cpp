// The table-driven codec of BACnetSequenceService.
#include "services/sequence_service.h"

#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

namespace {

// Copies a member of a known class from another object of the same class.
bool CopyMember(BACnetDataTypesBase* to, const BACnetDataTypesBase* from) {
// Only the target's class is tested; the source is cast without a check. This relies on both
// pointers coming from the same row of two objects of one class, as CopyParameters passes them. A
// match returns from the function at once.
#define DVKBACNET_COPY_AS(Class)                  \
    if (auto* t = dynamic_cast<Class*>(to)) {     \
        t->Set(*static_cast<const Class*>(from)); \
        return true;                              \
    }
    if (auto* t = dynamic_cast<BACnetAbstractSyntaxType*>(to))
        return t->CopyFrom(*static_cast<const BACnetAbstractSyntaxType*>(from)) != 0;
    // The first match wins, so a class derived from another one in this list has to stand before
    // its base, or only the base part would be copied.
    DVKBACNET_COPY_AS(BACnetPrimitiveENUM)
    DVKBACNET_COPY_AS(BACnetPrimitiveUINT)
    DVKBACNET_COPY_AS(BACnetPrimitiveINT)
    DVKBACNET_COPY_AS(BACnetPrimitiveBOOL)
    DVKBACNET_COPY_AS(BACnetPrimitiveREAL)
    DVKBACNET_COPY_AS(BACnetPrimitiveCharSTRING)
    DVKBACNET_COPY_AS(BACnetPrimitiveBitSTRING)
    DVKBACNET_COPY_AS(BACnetPrimitiveObjectIdentifier)
    DVKBACNET_COPY_AS(BACnetPrimitiveDATE)
    DVKBACNET_COPY_AS(BACnetPrimitiveTIME)
    DVKBACNET_COPY_AS(BACnetPrimitiveOctSTRING)
    DVKBACNET_COPY_AS(BACnetTimeStamp)
    DVKBACNET_COPY_AS(BACnetDateTime)
    DVKBACNET_COPY_AS(BACnetAddress)
    DVKBACNET_COPY_AS(BACnetRecipientProcess)
    DVKBACNET_COPY_AS(BACnetNotificationParameters)
    DVKBACNET_COPY_AS(BACnetDeviceObjectPropertyReference)
#undef DVKBACNET_COPY_AS
    return false;
}

}  // namespace

// Reset is not called here: it needs the pure virtual Parameters(), which has no implementation to
// run until the derived constructor is entered. The derived class has to do its own reset.
BACnetSequenceService::BACnetSequenceService() = default;

BACnetSequenceService::~BACnetSequenceService() = default;

void BACnetSequenceService::Reset() {
    BACnetDataTypesBase::Reset();
    for (const Parameter& p : Parameters()) p.member->Reset();
}

int BACnetSequenceService::CopyParameters(const BACnetSequenceService& other) {
    // Clears this object's members first, so other must be a different object. If a member's class
    // is unknown to CopyMember, the copy stops with 0 and the rows before it stay copied.
    Reset();
    CopyHead(*this, other);
    std::vector<Parameter> mine = Parameters();
    std::vector<Parameter> theirs = other.Parameters();
    if (mine.size() != theirs.size()) return 0;
    for (size_t i = 0; i < mine.size(); ++i)
        if (!CopyMember(mine[i].member, theirs[i].member)) return 0;
    return 1;
}

unsigned short BACnetSequenceService::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    for (const Parameter& p : Parameters()) {
        if (p.optional && !p.member->isValid()) continue;
        switch (p.tagging) {
            case Tagging::kContext:
            case Tagging::kSelfFramed:
                w.Put(*p.member, p.tag);
                break;
            case Tagging::kApplication:
                // This form of Put takes no tag number, so class and number are stored in the
                // member beforehand.
                p.member->tagClass = BACnetAPDUTagClass::application;
                p.member->tagNumber = p.tag;
                w.Put(*p.member);
                break;
            case Tagging::kFramed:
                w.Open(p.tag).Put(*p.member).Close(p.tag);
                break;
            case Tagging::kAddress:
                w.Put(*p.member);
                break;
        }
    }
    return w.Result();
}

unsigned short BACnetSequenceService::Fail(uint8_t reason, unsigned short size) {
    if (rejects_) return RejectRequest(*this, reason, size);
    Reset();
    return 0;
}

unsigned short BACnetSequenceService::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return Fail(kRejectOther, size);
    const std::vector<Parameter> rows = Parameters();
    Reader in(buffer, size);
    // One row tagged otherwise is enough to choose the context loop further down, and so is an
    // empty table, which then refuses any parameter it meets.
    bool applicationOnly = !rows.empty();
    for (const Parameter& p : rows)
        applicationOnly = applicationOnly &&
                          (p.tagging == Tagging::kApplication || p.tagging == Tagging::kAddress);

    if (applicationOnly) {
        // Application parameters in row order; optional ones may be missing.
        for (const Parameter& p : rows) {
            const TagView t = in.Peek();
            if (p.tagging == Tagging::kAddress) {
                auto* address = static_cast<BACnetAddress*>(p.member);
                const unsigned short used = address->DecodeUnframed(in.here(), in.left());
                if (used == 0) return Fail(kRejectOther, size);
                // The address was read straight from the buffer, which does not move the reader,
                // so its bytes are stepped over by hand.
                in.Skip(used);
                continue;
            }
            if (!t.ok || t.context || t.number != p.tag) {
                // An optional row is passed over at the end of the input or when a readable tag
                // belongs to something else; the tag stays unread for the next row. With an
                // optional row of tag 2 before a row of tag 12, input starting with 12 skips the
                // first and fills the second. An unreadable tag before the end still fails.
                if (p.optional && (in.AtEnd() || t.ok)) continue;
                return Fail(kRejectInvalidTag, size);
            }
            if (!in.Take(*p.member)) return Fail(kRejectOther, size);
        }
        if (!in.AtEnd()) return Fail(kRejectInvalidTag, size);
        valid = true;
        return in.pos();
    }

    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        if (!t.ok || !t.context) return Fail(kRejectInvalidTag, size);
        if (t.closing) {
            if (ClosingEndsDecode()) break;  // a closing tag ends the parameters
            in.Skip(t.header);
            continue;
        }
        const Parameter* row = nullptr;
        // Application rows are left out because their tag is a datatype number, which could equal
        // a context number by chance. The search does not stop at a match, so of two rows with one
        // number the later is used.
        for (const Parameter& p : rows)
            if (p.tag == t.number && p.tagging != Tagging::kApplication) row = &p;
        if (row == nullptr) return Fail(kRejectInvalidTag, size);
        bool ok = false;
        switch (row->tagging) {
            case Tagging::kContext:
                ok = !t.opening && in.Take(*row->member);
                break;
            case Tagging::kSelfFramed:
                ok = t.opening && in.Take(*row->member);
                break;
            case Tagging::kFramed: {
                // The record is read inside its frame.
                const int length = in.FrameContents(row->tag);
                // An empty frame is refused, and the closing tag must follow the record.
                ok = length > 0 && in.TakeOpening(row->tag) &&
                     in.TakeWithin(*row->member, static_cast<unsigned short>(length)) &&
                     in.TakeClosing(row->tag);
                break;
            }
            // An address row has no context form; ok stays false and the decode fails.
            default:
                break;
        }
        if (!ok) return Fail(kRejectOther, size);
    }
    valid = true;
    return in.pos();
}

unsigned BACnetSequenceService::ToXML(char* buffer, unsigned size, const char* elementName) const {
    char typeName[96];
    if (GetXMLTagName(typeName, sizeof typeName) == 0) return 0;
    const std::vector<Parameter> rows = Parameters();
    return RecordXML(buffer, size, elementName, typeName, isValid(), [&](TextWriter& w) {
        for (const Parameter& p : rows)
            if (!p.optional || p.member->isValid()) PutXML(w, *p.member, p.xmlName);
    });
}

}  // namespace DVKBACnetAPI
