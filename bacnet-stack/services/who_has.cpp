// Who-Has (ASHRAE 135 clause 16.9.1).  A request without limits reads as
// the full range 0 to 4194303.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Asks for the holder of an object, named by identifier or by character string, optionally within
// a device instance range. The setters store the range and one of the two object members, Decode
// fills them by context tag, and Encode and ToXML write what is valid. Where both object members
// are set, the identifier wins.
BACnetWhoHasRequest::BACnetWhoHasRequest() { Reset(); }

BACnetWhoHasRequest::~BACnetWhoHasRequest() = default;

DVKBACNET_POOLED_NEW(BACnetWhoHasRequest)

void BACnetWhoHasRequest::Reset() {
    BACnetDataTypesBase::Reset();
    deviceInstanceRangeLowLimit.Reset();
    deviceInstanceRangeHighLimit.Reset();
    objectIdentifier.Reset();
    objectName.Reset();
}

int BACnetWhoHasRequest::Set(const BACnetWhoHasRequest& other) {
    // Clears this request before copying, so other must be a different object.
    Reset();
    CopyHead(*this, other);
    deviceInstanceRangeLowLimit.Set(other.deviceInstanceRangeLowLimit);
    deviceInstanceRangeHighLimit.Set(other.deviceInstanceRangeHighLimit);
    objectIdentifier.Set(other.objectIdentifier);
    objectName.Set(other.objectName);
    return 1;
}

int BACnetWhoHasRequest::SetObject(unsigned type, unsigned instance) {
    if (!objectIdentifier.Set(static_cast<unsigned short>(type), instance)) return 0;
    valid = true;
    return 1;
}

int BACnetWhoHasRequest::SetName(unsigned char characterSet, const std::string& name) {
    if (!objectName.Set(name.c_str(), characterSet)) return 0;
    valid = true;
    return 1;
}

int BACnetWhoHasRequest::Set(unsigned low, unsigned high, unsigned type, unsigned instance) {
    // Both limits are checked before either is stored, so a range refused here leaves the earlier
    // one in place. The order of low and high is not compared.
    if (low > kMaxDeviceInstanceLimit || high > kMaxDeviceInstanceLimit) return 0;
    deviceInstanceRangeLowLimit.Set(low);
    deviceInstanceRangeHighLimit.Set(high);
    return SetObject(type, instance);
}

int BACnetWhoHasRequest::Set(unsigned low, unsigned high, unsigned char characterSet,
                             const std::string& name) {
    if (low > kMaxDeviceInstanceLimit || high > kMaxDeviceInstanceLimit) return 0;
    deviceInstanceRangeLowLimit.Set(low);
    deviceInstanceRangeHighLimit.Set(high);
    return SetName(characterSet, name);
}

unsigned BACnetWhoHasRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "who_has_request");
}

unsigned short BACnetWhoHasRequest::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    if (deviceInstanceRangeLowLimit.isValid()) w.Put(deviceInstanceRangeLowLimit, 0);
    if (deviceInstanceRangeHighLimit.isValid()) w.Put(deviceInstanceRangeHighLimit, 1);
    // The two are alternatives in the message, so one at most is written. Object type 2, instance
    // 1 becomes 2C 00 80 00 01.
    if (objectIdentifier.isValid())
        w.Put(objectIdentifier, 2);
    else if (objectName.isValid())
        w.Put(objectName, 3);
    return w.Result();
}

unsigned short BACnetWhoHasRequest::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    // The defaults go in before the loop so that tags 0 and 1 can overwrite them. They count as
    // set limits, so encoding a decoded request writes both even if the message had none.
    deviceInstanceRangeLowLimit.Set(0u);
    deviceInstanceRangeHighLimit.Set(kMaxDeviceInstanceLimit);
    // The index is the context tag number, so this order must match the tags used in Encode.
    BACnetDataTypesBase* const members[] = {&deviceInstanceRangeLowLimit,
                                            &deviceInstanceRangeHighLimit, &objectIdentifier,
                                            &objectName};
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        if (!t.ok) break;  // what was read so far stands
        // The test for numbers above 3 has to come before Take, because the number indexes
        // members. One unsuitable element clears the whole request, defaults included.
        if (!t.context || t.opening || t.closing || t.number > 3 || !in.Take(*members[t.number])) {
            Reset();
            return 0;
        }
    }
    valid = true;
    // After an unreadable tag this is less than size, which tells the caller where reading
    // stopped.
    return in.pos();
}

unsigned BACnetWhoHasRequest::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "who_has_request", isValid(), [&](TextWriter& w) {
        // The limits are shown as a pair or not at all, while Encode decides on each one
        // separately.
        if (deviceInstanceRangeLowLimit.isValid() && deviceInstanceRangeHighLimit.isValid()) {
            PutXML(w, deviceInstanceRangeLowLimit, "device_instance_range_low_limit");
            PutXML(w, deviceInstanceRangeHighLimit, "device_instance_range_high_limit");
        }
        if (objectIdentifier.isValid())
            PutXML(w, objectIdentifier, "object_identifier");
        else if (objectName.isValid())
            PutXML(w, objectName, "object_name");
    });
}

}  // namespace DVKBACnetAPI
