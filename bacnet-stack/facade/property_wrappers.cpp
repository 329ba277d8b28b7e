// The typed value source and sink the facade gives every device: a
// property's datatype in the device's profile picks the host's getter or
// setter, and the host's plain value becomes a stack value (or back).
//
// Host buffers are 1500 octets and zeroed before each call; what the host
// reports beyond the stack's limits (text of 512 octets or more, more than
// 256 bits, more than 1451 octets of raw data) gives no value.
#include <cstring>
#include <memory>

#include "facade/bacnet_server.h"

namespace DVKBACnetAPI {

namespace {

constexpr unsigned kPropertyPresentValue = 85;
constexpr unsigned kPropertyPriorityArray = 87;
constexpr unsigned kPriorityCount = 16;
// The getters are not told this size: the length they receive is an output that starts at 0, so
// the host must keep within 1500 octets on its own.
constexpr unsigned kHostBufferSize = 1500;
constexpr unsigned kMaxHostTextLength = 511;

// BACnet's application tag numbers. The same number is compared with the profile's datatype and
// given to Insert as the element's type, so both uses depend on this numbering.
enum : unsigned char {
    kTypeNull = 0,
    kTypeBoolean = 1,
    kTypeUnsigned = 2,
    kTypeInteger = 3,
    kTypeReal = 4,
    kTypeDouble = 5,
    kTypeCharString = 7,
    kTypeBitString = 8,
    kTypeEnumerated = 9,
};

// The arguments of one read, gathered so that the readers share one signature and fit in one
// table. get refers to the server's getters and is not a copy.
struct ValueRequest {
    const HostGetters& get;
    unsigned type;
    unsigned instance;
    unsigned property;
    unsigned device;
};

// Wraps one value and passes ownership of the result to the caller. type has to fit the class of
// value; nullptr when Insert refuses it.
BACnetAbstractSyntaxType* Single(BACnetPrimitiveBase* value, unsigned char type) {
    std::unique_ptr<BACnetAbstractSyntaxType> result(new BACnetAbstractSyntaxType());
    if (result->Insert(value, type) != 1) return nullptr;
    return result.release();
}

// The 16 priorities of an Unsigned, REAL or ENUMERATED property: values from
// the typed getter, NULL where the Bool getter flags the slot as null.
template <typename T, typename Getter, typename Primitive>
BACnetAbstractSyntaxType* PriorityArray(const ValueRequest& r, Getter getter, unsigned char tag) {
    // Both getters are needed: without the flags, a slot holding 0 could not be told from an empty
    // one.
    if (getter == nullptr || r.get.boolean == nullptr) return nullptr;
    T values[kPriorityCount] = {};
    if (!getter(r.type, r.instance, kPropertyPriorityArray, r.device, values)) return nullptr;
    bool isNull[kPriorityCount] = {};
    if (!r.get.boolean(r.type, r.instance, kPropertyPriorityArray, r.device, isNull))
        return nullptr;
    std::unique_ptr<BACnetAbstractSyntaxType> result(new BACnetAbstractSyntaxType());
    // Slot i stands for priority i + 1. If only isNull[7] is false and values[7] is 21.5, the
    // result is seven NULLs, 21.5 at priority 8, then eight NULLs.
    for (unsigned i = 0; i < kPriorityCount; ++i) {
        const int inserted = isNull[i] ? result->Insert(new BACnetPrimitiveNULL(), kTypeNull)
                                       : result->Insert(new Primitive(values[i]), tag);
        // One refused slot drops the whole array, since leaving it out would shift the later
        // priorities.
        if (inserted != 1) return nullptr;
    }
    return result.release();
}

// A value of one scalar datatype; none for priority-array.
template <typename T, typename Getter, typename Primitive>
BACnetAbstractSyntaxType* Scalar(const ValueRequest& r, Getter getter, unsigned char tag) {
    T value{};
    // value has room for one element, while a getter asked for priority-array may write 16, so
    // that property is turned away before the call.
    if (getter == nullptr || r.property == kPropertyPriorityArray ||
        !getter(r.type, r.instance, r.property, r.device, &value))
        return nullptr;
    return Single(new Primitive(value), tag);
}

BACnetAbstractSyntaxType* ReadBoolean(const ValueRequest& r) {
    bool value = false;
    if (r.get.boolean == nullptr || r.property == kPropertyPriorityArray ||
        !r.get.boolean(r.type, r.instance, r.property, r.device, &value))
        return nullptr;
    return Single(new BACnetPrimitiveBOOL(value ? 1 : 0), kTypeBoolean);
}

BACnetAbstractSyntaxType* ReadUnsigned(const ValueRequest& r) {
    // The same host getter serves both shapes; the property number alone tells it whether to write
    // one value or 16.
    if (r.property == kPropertyPriorityArray)
        return PriorityArray<unsigned, GetPropertyUIntCallback, BACnetPrimitiveUINT>(
            r, r.get.unsignedInt, kTypeUnsigned);
    return Scalar<unsigned, GetPropertyUIntCallback, BACnetPrimitiveUINT>(r, r.get.unsignedInt,
                                                                          kTypeUnsigned);
}

BACnetAbstractSyntaxType* ReadInteger(const ValueRequest& r) {
    return Scalar<int, GetPropertyIntCallback, BACnetPrimitiveINT>(r, r.get.integer, kTypeInteger);
}

BACnetAbstractSyntaxType* ReadReal(const ValueRequest& r) {
    if (r.property == kPropertyPriorityArray)
        return PriorityArray<float, GetPropertyRealCallback, BACnetPrimitiveREAL>(r, r.get.real,
                                                                                  kTypeReal);
    return Scalar<float, GetPropertyRealCallback, BACnetPrimitiveREAL>(r, r.get.real, kTypeReal);
}

BACnetAbstractSyntaxType* ReadDouble(const ValueRequest& r) {
    return Scalar<double, GetPropertyDoubleCallback, BACnetPrimitiveDOUBLE>(r, r.get.real64,
                                                                            kTypeDouble);
}

BACnetAbstractSyntaxType* ReadCharString(const ValueRequest& r) {
    if (r.get.charString == nullptr || r.property == kPropertyPriorityArray) return nullptr;
    char text[kHostBufferSize] = {};
    unsigned short length = 0;
    if (!r.get.charString(r.type, r.instance, r.property, r.device, text, &length)) return nullptr;
    // Checked before the text is scanned, so that strnlen stays inside the buffer.
    if (length > kMaxHostTextLength) return nullptr;
    // The text ends at the length given, or at its first NUL when the host
    // gave none.
    const size_t end = length > 0 ? strnlen(text, length) : strnlen(text, kMaxHostTextLength + 1);
    // Only a text without a given length can fail here: 511 characters pass, while 512 without a
    // NUL make end 512 and give no value. With length 10 and "Pump" followed by a NUL, end is 4.
    // An empty text counts as a value, not a failure.
    if (end > kMaxHostTextLength) return nullptr;
    std::unique_ptr<BACnetPrimitiveCharSTRING> value(new BACnetPrimitiveCharSTRING());
    // The fields are filled directly, so valid has to be set by hand; character set 0 is UTF-8 in
    // BACnet.
    value->text.assign(text, end);
    value->characterSet = 0;
    value->valid = true;
    return Single(value.release(), kTypeCharString);
}

BACnetAbstractSyntaxType* ReadBitString(const ValueRequest& r) {
    if (r.get.bitString == nullptr || r.property == kPropertyPriorityArray) return nullptr;
    unsigned char bits[kHostBufferSize] = {};
    unsigned short count = 0;
    if (!r.get.bitString(r.type, r.instance, r.property, r.device, bits, &count)) return nullptr;
    // count is in bits, not octets, and is checked before Set works with it.
    if (count > kMaxBitStringBits) return nullptr;
    std::unique_ptr<BACnetPrimitiveBitSTRING> value(new BACnetPrimitiveBitSTRING());
    if (value->Set(bits, count) != 1) return nullptr;
    return Single(value.release(), kTypeBitString);
}

BACnetAbstractSyntaxType* ReadEnumerated(const ValueRequest& r) {
    if (r.property == kPropertyPriorityArray)
        return PriorityArray<unsigned, GetPropertyEnumCallback, BACnetPrimitiveENUM>(
            r, r.get.enumerated, kTypeEnumerated);
    return Scalar<unsigned, GetPropertyEnumCallback, BACnetPrimitiveENUM>(r, r.get.enumerated,
                                                                          kTypeEnumerated);
}

BACnetAbstractSyntaxType* ReadRaw(const ValueRequest& r) {
    if (r.get.byteStream == nullptr || r.property == kPropertyPriorityArray) return nullptr;
    unsigned char bytes[kHostBufferSize] = {};
    unsigned short length = 0;
    if (!r.get.byteStream(r.type, r.instance, r.property, r.device, bytes, &length)) return nullptr;
    if (length > kMaxOctetStringLength) return nullptr;
    std::unique_ptr<BACnetPrimitiveProprietaryByteStream> value(
        new BACnetPrimitiveProprietaryByteStream(bytes, length));
    // An empty stream is accepted whatever the constructor made of it, which is why valid is set
    // below; a non-empty one it found invalid gives no value.
    if (!value->isValid() && length > 0) return nullptr;
    value->tagged = false;
    value->valid = true;
    return Single(value.release(), kAnyTypeRaw);
}

// Ties a datatype to its reader. A datatype without a row, Null among them, gives nullptr in
// GetProperty.
struct GetterRow {
    unsigned char datatype;
    BACnetAbstractSyntaxType* (*read)(const ValueRequest&);
};

// Profile datatype -> host getter.
constexpr GetterRow kGetters[] = {
    {kTypeBoolean, ReadBoolean},     {kTypeUnsigned, ReadUnsigned},
    {kTypeInteger, ReadInteger},     {kTypeReal, ReadReal},
    {kTypeDouble, ReadDouble},       {kTypeCharString, ReadCharString},
    {kTypeBitString, ReadBitString}, {kTypeEnumerated, ReadEnumerated},
    {kPropertyDatatypeRaw, ReadRaw},
};

// The arguments of one write. set and value are references, so a request must not outlive the
// SetProperty call that made it; errorCode has been checked for null there.
struct WriteRequest {
    const HostSetters& set;
    unsigned type;
    unsigned instance;
    unsigned property;
    unsigned device;
    unsigned char priority;
    unsigned* errorCode;
    const BACnetAbstractSyntaxType& value;
};

// The priority goes along because the host has to know which slot of the priority array to
// release.
bool WriteNull(const WriteRequest& w) {
    return w.set.null != nullptr &&
           w.set.null(w.type, w.instance, w.property, w.device, w.priority, w.errorCode);
}

// The first element as the setter's type, handed to the setter.
template <typename Primitive, typename Setter>
bool WriteScalar(const WriteRequest& w,
                 Primitive* (BACnetAbstractSyntaxType::*element)(unsigned) const, Setter setter) {
    // element is the accessor for the setter's type, so one template covers the datatypes whose
    // value is passed on unchanged. A null element or a missing setter returns false without
    // calling the host.
    const Primitive* v = (w.value.*element)(0);
    return v != nullptr && setter != nullptr &&
           setter(w.type, w.instance, w.property, w.device, w.priority, w.errorCode, v->value);
}

// Kept apart from WriteScalar because the stored value is turned into a bool: 1 is true, anything
// else false.
bool WriteBoolean(const WriteRequest& w) {
    const BACnetPrimitiveBOOL* v = w.value.GetBACnetPrimitiveBOOL(0);
    return v != nullptr && w.set.boolean != nullptr &&
           w.set.boolean(w.type, w.instance, w.property, w.device, w.priority, w.errorCode,
                         v->value == 1);
}

bool WriteUnsigned(const WriteRequest& w) {
    return WriteScalar(w, &BACnetAbstractSyntaxType::GetBACnetPrimitiveUINT, w.set.unsignedInt);
}

bool WriteInteger(const WriteRequest& w) {
    return WriteScalar(w, &BACnetAbstractSyntaxType::GetBACnetPrimitiveINT, w.set.integer);
}

bool WriteReal(const WriteRequest& w) {
    return WriteScalar(w, &BACnetAbstractSyntaxType::GetBACnetPrimitiveREAL, w.set.real);
}

bool WriteDouble(const WriteRequest& w) {
    return WriteScalar(w, &BACnetAbstractSyntaxType::GetBACnetPrimitiveDOUBLE, w.set.real64);
}

bool WriteEnumerated(const WriteRequest& w) {
    return WriteScalar(w, &BACnetAbstractSyntaxType::GetBACnetPrimitiveENUM, w.set.enumerated);
}

bool WriteCharString(const WriteRequest& w) {
    const BACnetPrimitiveCharSTRING* v = w.value.GetBACnetPrimitiveCharSTRING(0);
    // The size is passed beside the pointer, so text with a NUL inside keeps its full length for a
    // host that goes by the count.
    return v != nullptr && w.set.charString != nullptr &&
           w.set.charString(w.type, w.instance, w.property, w.device, w.priority, w.errorCode,
                            v->text.c_str(), static_cast<unsigned>(v->text.size()));
}

// Counterpart of GetterRow. Bit strings and raw data have a reader but no writer, so they can be
// read and not written.
struct SetterRow {
    unsigned char datatype;
    bool (*write)(const WriteRequest&);
};

// Profile datatype -> host setter; datatypes missing here are refused.
constexpr SetterRow kSetters[] = {
    {kTypeNull, WriteNull},
    {kTypeBoolean, WriteBoolean},
    {kTypeUnsigned, WriteUnsigned},
    {kTypeInteger, WriteInteger},
    {kTypeReal, WriteReal},
    {kTypeDouble, WriteDouble},
    {kTypeCharString, WriteCharString},
    {kTypeEnumerated, WriteEnumerated},
};

}  // namespace

// Ignores the context pointer and goes to the one server instance; deviceInstance is what tells
// the devices apart.
BACnetAbstractSyntaxType* CBACnetServer::GetPropertyWrapper(void*,
                                                            BACnetPrimitiveObjectIdentifier* object,
                                                            unsigned property,
                                                            unsigned deviceInstance) {
    return Instance().GetProperty(object, property, deviceInstance);
}

bool CBACnetServer::SetPropertyWrapper(void*, BACnetPrimitiveObjectIdentifier* object,
                                       unsigned property, BACnetAbstractSyntaxType* value,
                                       unsigned char priority, unsigned deviceInstance,
                                       unsigned* errorCode) {
    return Instance().SetProperty(object, property, value, priority, deviceInstance, errorCode);
}

// The addressed device's profile decides the datatype, and the datatype decides the reader. The
// caller owns the result. nullptr stands for every failure alike: unknown device, datatype without
// a row, getter missing or answering false, value beyond a limit.
BACnetAbstractSyntaxType* CBACnetServer::GetProperty(const BACnetPrimitiveObjectIdentifier* object,
                                                     unsigned property, unsigned deviceInstance) {
    if (object == nullptr) return nullptr;
    CBACnetAPI* device = virtualDevices.GetDevice(deviceInstance);
    if (device == nullptr) return nullptr;
    const unsigned type = object->GetObjectType();
    const unsigned char datatype = device->Profile().GetPropertyDatatype(type, property);
    const ValueRequest request{getters, type, object->GetInstanceNumber(), property,
                               deviceInstance};
    for (const GetterRow& row : kGetters)
        if (row.datatype == datatype) return row.read(request);
    return nullptr;
}

// Checks the value against the profile before the host is asked. Refusals made here leave
// *errorCode as the caller set it; only a host setter is given the pointer.
bool CBACnetServer::SetProperty(const BACnetPrimitiveObjectIdentifier* object, unsigned property,
                                const BACnetAbstractSyntaxType* value, unsigned char priority,
                                unsigned deviceInstance, unsigned* errorCode) {
    // An empty value is refused first because the type of element 0 is read below.
    if (object == nullptr || value == nullptr || errorCode == nullptr || value->GetCount() == 0)
        return false;
    CBACnetAPI* device = virtualDevices.GetDevice(deviceInstance);
    if (device == nullptr) return false;
    const unsigned type = object->GetObjectType();
    unsigned char datatype = device->Profile().GetPropertyDatatype(type, property);
    const WriteRequest request{setters,   type,           object->GetInstanceNumber(),
                               property,  deviceInstance, priority,
                               errorCode, *value};
    // Has to come before the type comparison: a NULL written to a REAL present-value has type 0
    // against datatype 4 and would be refused there.
    if (value->GetType(0) == kTypeNull) {
        // A relinquish: only a commandable present-value takes it.
        const bool commandable = property == kPropertyPresentValue &&
                                 device->Profile().GetPropertyEnabled(type, kPropertyPriorityArray);
        // A property whose own datatype is Null takes NULL without being commandable; a
        // present-value whose object type has no priority-array in the profile refuses it.
        if (datatype != kTypeNull && !commandable) return false;
        return WriteNull(request);
    }
    // No conversion takes place: an Unsigned written to a REAL property, 2 against 4, is refused.
    if (value->GetType(0) != datatype) return false;
    for (const SetterRow& row : kSetters)
        if (row.datatype == datatype) return row.write(request);
    return false;
}

}  // namespace DVKBACnetAPI
