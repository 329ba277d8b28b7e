// Who-Is (ASHRAE 135 clause 16.10.1).  The encoder always writes the high
// limit; a Who-Is without range never reaches the decoder.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Asks devices in an instance range to announce themselves. Set or Decode stores the limits, and
// Encode writes them under context tags 0 and 1. The request's valid flag is separate from those
// of the limits, so a decoded request can be valid while a limit is unset.
BACnetWhoIsRequest::BACnetWhoIsRequest() { Reset(); }

BACnetWhoIsRequest::~BACnetWhoIsRequest() = default;

DVKBACNET_POOLED_NEW(BACnetWhoIsRequest)

void BACnetWhoIsRequest::Reset() {
    BACnetDataTypesBase::Reset();
    deviceInstanceRangeLowLimit.Reset();
    deviceInstanceRangeHighLimit.Reset();
}

int BACnetWhoIsRequest::Set(const BACnetWhoIsRequest& other) {
    Reset();
    CopyHead(*this, other);
    deviceInstanceRangeLowLimit.Set(other.deviceInstanceRangeLowLimit);
    deviceInstanceRangeHighLimit.Set(other.deviceInstanceRangeHighLimit);
    return 1;
}

int BACnetWhoIsRequest::Set(unsigned low, unsigned high) {
    // Both limits are checked before either is stored, so a refused call keeps the earlier range.
    // 4194303 passes and 4194304 does not.
    if (low > kMaxDeviceInstanceLimit || high > kMaxDeviceInstanceLimit) return 0;
    deviceInstanceRangeLowLimit.Set(low);
    deviceInstanceRangeHighLimit.Set(high);
    valid = true;
    return 1;
}

unsigned BACnetWhoIsRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "who_is_request");
}

unsigned short BACnetWhoIsRequest::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    if (deviceInstanceRangeLowLimit.isValid()) w.Put(deviceInstanceRangeLowLimit, 0);
    w.Put(deviceInstanceRangeHighLimit, 1);
    return w.Result();
}

unsigned short BACnetWhoIsRequest::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    // The shortest limit takes two octets, a tag and one value octet, such as 09 05 for a low
    // limit of 5.
    if (buffer == nullptr || size < 2) return 0;
    Reader in(buffer, size);
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        bool ok = false;
        if (t.ok && t.context) {
            if (t.IsValue(0))
                ok = in.Take(deviceInstanceRangeLowLimit);
            else if (t.IsValue(1))
                ok = in.Take(deviceInstanceRangeHighLimit);
            else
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

unsigned BACnetWhoIsRequest::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "who_is_request", isValid(), [&](TextWriter& w) {
        // Each limit is shown on its own here, so a half-open range stays visible.
        if (deviceInstanceRangeLowLimit.isValid())
            PutXML(w, deviceInstanceRangeLowLimit, "device_instance_range_low_limit");
        if (deviceInstanceRangeHighLimit.isValid())
            PutXML(w, deviceInstanceRangeHighLimit, "device_instance_range_high_limit");
    });
}

}  // namespace DVKBACnetAPI
