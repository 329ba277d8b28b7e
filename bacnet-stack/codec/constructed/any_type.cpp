// The any-type container: shared entries, the framed codec with its depth
// bound, text and XML forms, and the property-aware enumerated text.
#include "codec/constructed/any_type.h"

#include "codec/constructed/constructed_private.h"
#include "codec/constructed/record_pool.h"
#include "codec/enums/bit_names.h"
#include "codec/enums/enumerations.h"
#include "codec/error_container.h"
#include "codec/text_writer.h"
#include "codec/xml.h"

namespace DVKBACnetAPI {

namespace {

// Names the container's own XML element and also serves as the fallback name when ToXML writes an
// empty element.
const char kTypeName[] = "abstract_syntax_type";

// Passes two tests: the stored type code must match, and the object must really be a T. A value
// inserted under the wrong code therefore gives null, not a pointer of the wrong class.
template <typename T>
T* TypedGet(const BACnetAbstractSyntaxType& any, unsigned index, unsigned char type) {
    if (!any.CheckGet(type, index)) return nullptr;
    return dynamic_cast<T*>(any.Get(index));
}

// Returns a new object owned by the caller, or null when value is null or not a T. Failure has to
// be tested, since the type code given to CopyPrimitive may not fit the value.
template <typename T>
BACnetPrimitiveBase* CopyAs(const BACnetPrimitiveBase* value) {
    const T* from = dynamic_cast<const T*>(value);
    if (from == nullptr) return nullptr;
    T* copy = new T();
    copy->Set(*from);
    return copy;
}

// A new, empty value of an entry type (0-12 or 254) with its control block
// in the same pooled block; empty for any other type.
template <typename T>
std::shared_ptr<BACnetPrimitiveBase> Pooled() {
    return std::allocate_shared<T>(constructed::PoolAllocator<T>());
}

// Used by DecodeFrame, which passes an application tag number or kAnyTypeRaw. Numbers without a
// case, such as 13, give an empty pointer, and that makes the decode fail.
std::shared_ptr<BACnetPrimitiveBase> MakeShared(unsigned char type) {
    switch (type) {
        case kDatatypeNull:
            return Pooled<BACnetPrimitiveNULL>();
        case kDatatypeBoolean:
            return Pooled<BACnetPrimitiveBOOL>();
        case kDatatypeUnsigned:
            return Pooled<BACnetPrimitiveUINT>();
        case kDatatypeSigned:
            return Pooled<BACnetPrimitiveINT>();
        case kDatatypeReal:
            return Pooled<BACnetPrimitiveREAL>();
        case kDatatypeDouble:
            return Pooled<BACnetPrimitiveDOUBLE>();
        case kDatatypeOctetString:
            return Pooled<BACnetPrimitiveOctSTRING>();
        case kDatatypeCharacterString:
            return Pooled<BACnetPrimitiveCharSTRING>();
        case kDatatypeBitString:
            return Pooled<BACnetPrimitiveBitSTRING>();
        case kDatatypeEnumerated:
            return Pooled<BACnetPrimitiveENUM>();
        case kDatatypeDate:
            return Pooled<BACnetPrimitiveDATE>();
        case kDatatypeTime:
            return Pooled<BACnetPrimitiveTIME>();
        case kDatatypeObjectIdentifier:
            return Pooled<BACnetPrimitiveObjectIdentifier>();
        case kAnyTypeRaw:
            return Pooled<BACnetPrimitiveProprietaryByteStream>();
        default:
            return nullptr;
    }
}

}  // namespace

BACnetAbstractSyntaxType::BACnetAbstractSyntaxType() { BACnetDataTypesBase::Reset(); }

// Takes ownership of value through Insert. A null value leaves the container empty.
BACnetAbstractSyntaxType::BACnetAbstractSyntaxType(BACnetPrimitiveBase* value, unsigned char type)
    : BACnetAbstractSyntaxType() {
    Insert(value, type);
}

// Copies the list of shared pointers, not the values. A change made through one container's entry
// shows in the other; CopyFrom is the way to independent values.
BACnetAbstractSyntaxType::BACnetAbstractSyntaxType(const BACnetAbstractSyntaxType& other)
    : BACnetPrimitiveBase(other), elements(other.elements) {}

// Shares the entries just as the copy constructor does. The tag number and class are assigned by
// hand because only the root class's operator is called here.
BACnetAbstractSyntaxType& BACnetAbstractSyntaxType::operator=(
    const BACnetAbstractSyntaxType& other) {
    if (this != &other) {
        BACnetDataTypesBase::operator=(other);
        tagNumber = other.tagNumber;
        tagClass = other.tagClass;
        elements = other.elements;
    }
    return *this;
}

BACnetAbstractSyntaxType::~BACnetAbstractSyntaxType() = default;

// Drops this container's hold on its entries. Values shared with another container live on there.
void BACnetAbstractSyntaxType::Reset() {
    elements.clear();
    BACnetDataTypesBase::Reset();
}

bool BACnetAbstractSyntaxType::isValid() const { return valid; }

// Answers for the first entry only. An empty container gives 0, the same code as a Null value.
uint8_t BACnetAbstractSyntaxType::GetDatatype() const { return GetType(0); }

unsigned BACnetAbstractSyntaxType::GetXMLTagName(char* buffer, unsigned size) const {
    return TextWriter(buffer, size).Append(kTypeName).Result();
}

// Takes ownership of value, which must come from new and have no other owner. The type code is
// stored without checking it against the object; a mismatch shows later, when the typed getters
// return null. SetValid marks the older entries valid too, not just the new one.
int BACnetAbstractSyntaxType::Insert(BACnetPrimitiveBase* value, unsigned char type) {
    if (value == nullptr) return 0;
    elements.push_back({std::shared_ptr<BACnetPrimitiveBase>(value), type});
    SetValid(true);
    return 1;
}

// Returns a new object that the caller must delete or hand to Insert or Set. Unlike MakeShared it
// makes no raw byte stream: kAnyTypeRaw gives null, as do nested containers and unknown codes.
BACnetPrimitiveBase* BACnetAbstractSyntaxType::ObjectFactoryPrimitive(unsigned char type) {
    switch (type) {
        case kDatatypeNull:
            return new BACnetPrimitiveNULL();
        case kDatatypeBoolean:
            return new BACnetPrimitiveBOOL();
        case kDatatypeUnsigned:
            return new BACnetPrimitiveUINT();
        case kDatatypeSigned:
            return new BACnetPrimitiveINT();
        case kDatatypeReal:
            return new BACnetPrimitiveREAL();
        case kDatatypeDouble:
            return new BACnetPrimitiveDOUBLE();
        case kDatatypeOctetString:
            return new BACnetPrimitiveOctSTRING();
        case kDatatypeCharacterString:
            return new BACnetPrimitiveCharSTRING();
        case kDatatypeBitString:
            return new BACnetPrimitiveBitSTRING();
        case kDatatypeEnumerated:
            return new BACnetPrimitiveENUM();
        case kDatatypeDate:
            return new BACnetPrimitiveDATE();
        case kDatatypeTime:
            return new BACnetPrimitiveTIME();
        case kDatatypeObjectIdentifier:
            return new BACnetPrimitiveObjectIdentifier();
        default:
            return nullptr;
    }
}

// Deep copy chosen by type code, with null when the object's real class does not fit the code. The
// caller owns the result. Nested containers recurse through CopyFrom, which calls back here for
// each entry.
BACnetPrimitiveBase* BACnetAbstractSyntaxType::CopyPrimitive(const BACnetPrimitiveBase* value,
                                                             unsigned char type) {
    switch (type) {
        case kDatatypeNull:
            // A Null carries no content, so a fresh object stands for the copy once the class has
            // been confirmed.
            return dynamic_cast<const BACnetPrimitiveNULL*>(value) ? new BACnetPrimitiveNULL()
                                                                   : nullptr;
        case kDatatypeBoolean:
            return CopyAs<BACnetPrimitiveBOOL>(value);
        case kDatatypeUnsigned:
            return CopyAs<BACnetPrimitiveUINT>(value);
        case kDatatypeSigned:
            return CopyAs<BACnetPrimitiveINT>(value);
        case kDatatypeReal:
            return CopyAs<BACnetPrimitiveREAL>(value);
        case kDatatypeDouble:
            return CopyAs<BACnetPrimitiveDOUBLE>(value);
        case kDatatypeOctetString:
            return CopyAs<BACnetPrimitiveOctSTRING>(value);
        case kDatatypeCharacterString:
            return CopyAs<BACnetPrimitiveCharSTRING>(value);
        case kDatatypeBitString:
            return CopyAs<BACnetPrimitiveBitSTRING>(value);
        case kDatatypeEnumerated:
            return CopyAs<BACnetPrimitiveENUM>(value);
        case kDatatypeDate:
            return CopyAs<BACnetPrimitiveDATE>(value);
        case kDatatypeTime:
            return CopyAs<BACnetPrimitiveTIME>(value);
        case kDatatypeObjectIdentifier:
            return CopyAs<BACnetPrimitiveObjectIdentifier>(value);
        case kAnyTypeRaw: {
            const auto* from = dynamic_cast<const BACnetPrimitiveProprietaryByteStream*>(value);
            if (from == nullptr) return nullptr;
            auto* copy = new BACnetPrimitiveProprietaryByteStream(*from);
            return copy;
        }
        case kAnyTypeNested: {
            const auto* from = dynamic_cast<const BACnetAbstractSyntaxType*>(value);
            if (from == nullptr) return nullptr;
            auto* copy = new BACnetAbstractSyntaxType();
            // One entry that cannot be copied at any depth fails the whole nested copy. The partly
            // used container is deleted here because nothing else owns it yet.
            if (!copy->CopyFrom(*from)) {
                delete copy;
                return nullptr;
            }
            return copy;
        }
        default:
            return nullptr;
    }
}

// Accepts only the primitive codes up to kDatatypeObjectIdentifier. Raw and nested values are
// refused, although CopyPrimitive can copy them. The caller keeps value.
int BACnetAbstractSyntaxType::InsertCopy(const BACnetPrimitiveBase* value, unsigned char type) {
    if (value == nullptr || type > kDatatypeObjectIdentifier) return 0;
    BACnetPrimitiveBase* copy = CopyPrimitive(value, type);
    if (copy == nullptr) return 0;
    return Insert(copy, type);
}

// Owns value from the call on, even when it fails: an index out of range deletes it and returns 0,
// so the caller must not use it afterwards. Index 0 of an empty container appends; otherwise the
// entry must exist. With two entries, index 2 fails. A null value returns 0 and changes nothing.
int BACnetAbstractSyntaxType::Set(BACnetPrimitiveBase* value, unsigned index) {
    if (value == nullptr) return 0;
    if (elements.empty() && index == 0) {
        elements.push_back({std::shared_ptr<BACnetPrimitiveBase>(value), value->GetDatatype()});
        return 1;
    }
    if (index < elements.size()) {
        // Repoints only this container's entry, so another container sharing the old value keeps
        // it. value must not already belong to an entry, or two owners would delete it.
        elements[index].value.reset(value);
        elements[index].type = value->GetDatatype();
        return 1;
    }
    delete value;
    return 0;
}

// The type argument only steers the copy. Set records the code that the copy itself reports, and
// deletes the copy when index is out of range.
int BACnetAbstractSyntaxType::SetCopy(const BACnetPrimitiveBase* value, unsigned char type,
                                      unsigned index) {
    if (value == nullptr || type > kDatatypeObjectIdentifier) return 0;
    BACnetPrimitiveBase* copy = CopyPrimitive(value, type);
    if (copy == nullptr) return 0;
    return Set(copy, index);
}

int BACnetAbstractSyntaxType::Set(const BACnetAbstractSyntaxType* other) {
    if (other == nullptr) return 0;
    return Set(*other);
}

int BACnetAbstractSyntaxType::Set(const BACnetAbstractSyntaxType& other) {
    if (this == &other) return 1;
    // The pointers are taken before Reset because other may be an entry of this very container.
    // Reset could destroy it, and its list would then be gone.
    const auto shared = other.elements;
    Reset();
    elements = shared;
    // The values are now held by both containers, so this marks them valid for other as well.
    SetValid(true);
    return 1;
}

// Deep counterpart of Set: afterwards no value is shared. The copies are built in a separate list,
// so when one fails this container still has its old entries.
int BACnetAbstractSyntaxType::CopyFrom(const BACnetAbstractSyntaxType& other) {
    if (this == &other) return 1;
    BACnetAbstractSyntaxTypeList copies;
    copies.reserve(other.elements.size());
    for (const auto& e : other.elements) {
        // An entry without a value keeps its place and type code, so the later indexes stay the
        // same.
        if (!e.value) {
            copies.push_back({nullptr, e.type});
            continue;
        }
        BACnetPrimitiveBase* copy = CopyPrimitive(e.value.get(), e.type);
        if (copy == nullptr) return 0;
        copies.push_back({std::shared_ptr<BACnetPrimitiveBase>(copy), e.type});
    }
    // After the swap, copies holds the old entries until the method returns. If other is one of
    // them it is still alive for CopyHead.
    elements.swap(copies);
    constructed::CopyHead(*this, other);
    return 1;
}

unsigned BACnetAbstractSyntaxType::GetCount() const {
    return static_cast<unsigned>(elements.size());
}

// 0 means a Null entry, a missing index or an entry without a value. Callers that must tell these
// apart need Get or GetCount.
unsigned char BACnetAbstractSyntaxType::GetType(unsigned index) const {
    if (index >= elements.size() || !elements[index].value) return 0;
    return elements[index].type;
}

// Asking for type 0 is true for a missing index too, because GetType returns 0 there. The typed
// getters still return null in that case, since Get finds no object.
bool BACnetAbstractSyntaxType::CheckGet(unsigned char type, unsigned index) const {
    return GetType(index) == type;
}

// The pointer is borrowed: it lasts only while some container still holds the entry, and callers
// must not delete it.
BACnetPrimitiveBase* BACnetAbstractSyntaxType::Get(unsigned index) const {
    return index < elements.size() ? elements[index].value.get() : nullptr;
}

// Each getter returns a borrowed pointer, or null when the index is out of range or the entry has
// another type. The class and code in the uses below must pair up as in MakeShared, or that getter
// would find nothing.
#define DVKBACNET_ANY_GETTER(Name, Class, type)                   \
    Class* BACnetAbstractSyntaxType::Name(unsigned index) const { \
        return TypedGet<Class>(*this, index, type);               \
    }
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveNULL, BACnetPrimitiveNULL, kDatatypeNull)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveBOOL, BACnetPrimitiveBOOL, kDatatypeBoolean)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveUINT, BACnetPrimitiveUINT, kDatatypeUnsigned)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveINT, BACnetPrimitiveINT, kDatatypeSigned)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveREAL, BACnetPrimitiveREAL, kDatatypeReal)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveDOUBLE, BACnetPrimitiveDOUBLE, kDatatypeDouble)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveOctSTRING, BACnetPrimitiveOctSTRING, kDatatypeOctetString)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveCharSTRING, BACnetPrimitiveCharSTRING,
                     kDatatypeCharacterString)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveBitSTRING, BACnetPrimitiveBitSTRING, kDatatypeBitString)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveENUM, BACnetPrimitiveENUM, kDatatypeEnumerated)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveDATE, BACnetPrimitiveDATE, kDatatypeDate)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveTIME, BACnetPrimitiveTIME, kDatatypeTime)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveObjectIdentifier, BACnetPrimitiveObjectIdentifier,
                     kDatatypeObjectIdentifier)
DVKBACNET_ANY_GETTER(GetBACnetPrimitiveProprietaryByteStream, BACnetPrimitiveProprietaryByteStream,
                     kAnyTypeRaw)
#undef DVKBACNET_ANY_GETTER

void BACnetAbstractSyntaxType::SetValid(bool state) {
    // Entries may be shared, so the flag also changes for other containers that hold them. For a
    // nested container only its own flag is set here, not those of its entries.
    for (auto& e : elements)
        if (e.value) e.value->valid = state;
    valid = state;
}

// ---- codec --------------------------------------------------------------

unsigned short BACnetAbstractSyntaxType::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    // The smallest frame with a value needs three octets: opening tag, one octet of value, closing
    // tag. A smaller buffer is recorded as an abort.
    if (size < 3) {
        g_GlobalErrorContainer.SetAbort(kAbortSegmentationNotSupported);
        return 0;
    }
    // Only a context frame carries the any-type.
    if (tagClass != BACnetAPDUTagClass::context) return 0;
    constructed::Writer w(buffer, size);
    w.Open(tagNumber);
    for (auto& e : elements) {
        if (!e.value) continue;
        // Only entries stored as raw can need the special case below; the others leave this
        // pointer null and go straight to Put.
        auto* raw = e.type == kAnyTypeRaw
                        ? dynamic_cast<BACnetPrimitiveProprietaryByteStream*>(e.value.get())
                        : nullptr;
        if (raw != nullptr && raw->tagged && raw->octets.empty()) {
            // A context value of length 0: its header alone.
            unsigned char header[2];
            // Two octets are enough, because length 0 adds none and a tag number above 14 takes
            // one extra. Tag 3 gives 38, tag 20 gives F8 14.
            const unsigned short n =
                SetBACnetTags(header, sizeof header, raw->tagNumber, 1, 0, true);
            w.Raw(header, n);
            // No header means the entry could not be written. Failing the writer stops the frame
            // from going out with that entry silently left out.
            if (n == 0) w.Fail();
            continue;
        }
        // Nested containers pass here as well. DecodeFrame gave them a context tag class and their
        // own number, which their Encode needs to write a frame.
        w.Put(*e.value);
    }
    w.Close(tagNumber);
    return w.Result();
}

unsigned short BACnetAbstractSyntaxType::Decode(const unsigned char* buffer, unsigned short size) {
    return DecodeFrame(buffer, size, 0);
}

// Reads one frame with whatever number its opening tag has, and returns the octets used, both tags
// included. For 3E 21 05 3F that is 4: tagNumber becomes 3 and one Unsigned entry holds 5. depth
// counts the enclosing frames; Decode starts at 0 and each nested frame adds 1.
unsigned short BACnetAbstractSyntaxType::DecodeFrame(const unsigned char* buffer,
                                                     unsigned short size, unsigned depth) {
    if (buffer == nullptr || size == 0) return 0;
    Reset();
    constructed::Reader in(buffer, size);
    const constructed::TagView frame = in.Peek();
    if (!frame.ok || !frame.opening) return 0;
    in.Skip(frame.header);
    tagNumber = frame.number;
    tagClass = BACnetAPDUTagClass::context;

    while (!in.AtEnd()) {
        const constructed::TagView t = in.Peek();
        if (!t.ok) break;
        if (t.opening) {
            // Bounds the recursion, so input made of opening tags cannot use up the stack. The
            // outermost frame has depth 0, which allows kMaxAnyTypeNesting levels below it.
            if (depth >= kMaxAnyTypeNesting) return 0;
            auto* nested = new BACnetAbstractSyntaxType();
            // The reader still stands on the nested opening tag, which the nested decode reads
            // itself. Skip(used) further down then moves past the whole inner frame.
            const unsigned short used = nested->DecodeFrame(in.here(), in.left(), depth + 1);
            if (used == 0) {
                delete nested;
                return 0;
            }
            elements.push_back({std::shared_ptr<BACnetPrimitiveBase>(nested), kAnyTypeNested});
            in.Skip(used);
            continue;
        }
        if (t.closing) {
            // Only the frame's own closing tag ends it.
            if (t.number != frame.number) return 0;
            in.Skip(t.header);
            break;
        }
        // An application tag number is the datatype code itself: 21 gives 2, Unsigned. A context
        // tag such as 19 says nothing about the datatype, so its contents are kept as raw octets.
        const unsigned char type = t.context ? static_cast<unsigned char>(kAnyTypeRaw) : t.number;
        std::shared_ptr<BACnetPrimitiveBase> held = MakeShared(type);
        if (!held) return 0;
        BACnetPrimitiveBase* value = held.get();
        if (!in.Take(*value)) return 0;  // a failed value leaves the container invalid
        if (type == kAnyTypeRaw) {
            // The cast needs no test because MakeShared made exactly this class for kAnyTypeRaw.
            // The tag number comes from the peeked tag; Encode needs it, together with tagged, to
            // write an empty value again.
            auto* raw = static_cast<BACnetPrimitiveProprietaryByteStream*>(value);
            raw->tagged = true;
            raw->tagNumber = t.number;
            raw->tagClass = BACnetAPDUTagClass::context;
        }
        elements.push_back({std::move(held), type});
    }
    // Entries become valid together with the container, so a failed decode never reaches this
    // point.
    SetValid(true);
    return in.pos();
}

// ---- text ---------------------------------------------------------------

unsigned BACnetAbstractSyntaxType::ToString(char* buffer, unsigned size) const {
    if (buffer == nullptr || size == 0) return 0;
    TextWriter w(buffer, size);
    // An invalid container, or a single invalid or missing entry below, fails the whole text
    // instead of leaving a gap in the list.
    if (!valid) return w.Fail().Result();
    bool first = true;
    for (const auto& e : elements) {
        if (!e.value || !e.value->isValid()) return w.Fail().Result();
        if (!first) w.Append(",");
        first = false;
        // The entry writes directly behind the text so far, within the room that is left. Advance
        // then takes over its length, and a refused length fails the writer.
        if (w.ok() && !w.Advance(e.value->ToString(w.cursor(), w.room()))) w.Fail();
    }
    return w.Result();
}

// Children get a null element name and so appear under their own. Nested containers come back
// through ToXML and add their own inner element.
unsigned BACnetAbstractSyntaxType::WriteXML(char* buffer, unsigned size) const {
    TextWriter w(buffer, size);
    w.Printf("<%s count='%u'>", kTypeName, GetCount());
    for (const auto& e : elements) {
        if (!e.value) continue;
        if (w.ok() && !w.Advance(e.value->ToXML(w.cursor(), w.room(), nullptr))) w.Fail();
    }
    w.Printf("</%s>", kTypeName);
    return w.Result();
}

unsigned BACnetAbstractSyntaxType::ToXML(char* buffer, unsigned size,
                                         const char* elementName) const {
    if (buffer == nullptr || size == 0) return 0;
    // An invalid container still yields an element, an empty one, so the surrounding XML keeps its
    // structure.
    if (!valid) return EmptyXMLTag(buffer, size, elementName, kTypeName);
    TextWriter w(buffer, size);
    // The given name becomes an outer element around the container's own; a null name leaves out
    // that wrapper.
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    if (w.ok() && !w.Advance(WriteXML(w.cursor(), w.room()))) w.Fail();
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    return w.Result();
}

// Uses the property identifier to pick the names for the first entry, since the encoded value does
// not say which enumeration it belongs to. Later entries are not looked at while a name is found.
// Without a name the result is the plain ToString text.
unsigned BACnetAbstractSyntaxType::ToEnumeratedString(char* buffer, unsigned size,
                                                      unsigned propertyIdentifier) const {
    if (buffer == nullptr || size == 0 || !valid) return 0;
    if (elements.empty()) return TextWriter(buffer, size).Append("NULL {Empty}").Result();

    unsigned n = 0;
    if (const BACnetPrimitiveBitSTRING* bits = GetBACnetPrimitiveBitSTRING(0)) {
        // These classes write straight into buffer and add no number, unlike the enumerated values
        // below.
        switch (propertyIdentifier) {
            case 96:
                n = BACnetObjectTypesSupported::ToString(bits, buffer, size);
                break;
            case 35:
                n = BACnetEventTransitionBits::ToString(bits, buffer, size);
                break;
            case 52:
                n = BACnetLimitEnable::ToString(bits, buffer, size);
                break;
            case 97:
                n = BACnetServicesSupported::ToString(bits, buffer, size);
                break;
            case 111:
                n = BACnetStatusFlags::ToString(bits, buffer, size);
                break;
            default:
                break;
        }
    } else if (const BACnetPrimitiveENUM* e = GetBACnetPrimitiveENUM(0)) {
        // The name goes to a local buffer first because the final text adds the number in hex. A
        // value of 26 ends in (0x1A).
        char name[512];
        unsigned got = 0;
        const uint32_t v = e->value;
        switch (propertyIdentifier) {
            case 112:
                got = BACnetDeviceStatus::ToString(v, name, sizeof name);
                break;
            case 79:
                got = BACnetObjectType::ToString(v, name, sizeof name);
                break;
            case 36:
                got = BACnetEventState::ToString(v, name, sizeof name);
                break;
            case 37:
                got = BACnetEventType::ToString(v, name, sizeof name);
                break;
            case 103:
                got = BACnetReliability::ToString(v, name, sizeof name);
                break;
            case 107:
                got = BACnetSegmentation::ToString(v, name, sizeof name);
                break;
            case 100:
                got = BACnetProgramError::ToString(v, name, sizeof name);
                break;
            case 117:
                got = BACnetEngineeringUnits::ToString(v, name, sizeof name);
                break;
            case 120:
                got = BACnetVendorID::ToString(static_cast<uint16_t>(v), name, sizeof name);
                break;
            case 158:
                got = BACnetMaintenance::ToString(v, name, sizeof name);
                break;
            case 160:
                got = BACnetLifeSafetyMode::ToString(v, name, sizeof name);
                break;
            case 161:
                got = BACnetLifeSafetyOperation::ToString(v, name, sizeof name);
                break;
            case 163:
                got = BACnetSilencedState::ToString(v, name, sizeof name);
                break;
            default:
                break;
        }
        if (got > 0) n = TextWriter(buffer, size).Printf("%s (0x%X)", name, v).Result();
    } else if (const BACnetPrimitiveUINT* u = GetBACnetPrimitiveUINT(0)) {
        char name[512];
        // Property 120 is named for an Unsigned value as well as for an enumerated one; other
        // Unsigned values keep their plain text.
        if (propertyIdentifier == 120 &&
            BACnetVendorID::ToString(static_cast<uint16_t>(u->value), name, sizeof name) > 0)
            n = TextWriter(buffer, size).Printf("%s (0x%X)", name, u->value).Result();
    }
    // n is still 0 for a property without names, a value without a name or text that could not be
    // written. ToString then starts again at the beginning of buffer, over anything left there.
    return n > 0 ? n : ToString(buffer, size);
}

}  // namespace DVKBACnetAPI
