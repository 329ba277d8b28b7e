// I-Have (ASHRAE 135 clause 16.9.2): the first object identifier is the
// device, a later one the object.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Holds one I-Have answer, which names a device, one of its objects and that object's name, and
// converts it to and from octets and to XML. Decode tells the two object identifiers apart by
// arrival order alone, so Encode must write the device first. Unlike the I-Am decoder, this one
// fails on an application type it does not expect.
BACnetIHaveRequest::BACnetIHaveRequest() { Reset(); }

BACnetIHaveRequest::~BACnetIHaveRequest() = default;

DVKBACNET_POOLED_NEW(BACnetIHaveRequest)

void BACnetIHaveRequest::Reset() {
    BACnetDataTypesBase::Reset();
    deviceIdentifier.Reset();
    objectIdentifier.Reset();
    objectName.Reset();
}

int BACnetIHaveRequest::Set(const BACnetIHaveRequest& other) {
    // Clears the target before copying, so other must not be this same object.
    Reset();
    CopyHead(*this, other);
    deviceIdentifier.Set(other.deviceIdentifier);
    objectIdentifier.Set(other.objectIdentifier);
    objectName.Set(other.objectName);
    return 1;
}

int BACnetIHaveRequest::Set(unsigned deviceType, unsigned deviceInstance, unsigned objectType,
                            unsigned objectInstance, unsigned char characterSet,
                            const std::string& name) {
    Reset();
    // The checks stop at the first part that is refused, and valid stays unset then. The name is
    // passed as a C string, so it ends at its first zero character.
    if (!deviceIdentifier.Set(static_cast<unsigned short>(deviceType), deviceInstance) ||
        !objectIdentifier.Set(static_cast<unsigned short>(objectType), objectInstance) ||
        !objectName.Set(name.c_str(), characterSet))
        return 0;
    valid = true;
    return 1;
}

unsigned BACnetIHaveRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "i_have_request");
}

unsigned short BACnetIHaveRequest::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    SetApplication(deviceIdentifier);
    SetApplication(objectIdentifier);
    SetApplication(objectName);
    return Writer(buffer, size)
        .Put(deviceIdentifier)
        .Put(objectIdentifier)
        .Put(objectName)
        .Result();
}

unsigned short BACnetIHaveRequest::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size < 6) return 0;
    Reader in(buffer, size);
    bool deviceRead = false;
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        // Starts as a failure, so a bad tag, a context tag or an unexpected type all reach the one
        // Reset below.
        bool ok = false;
        if (t.ok && !t.context) {
            if (t.number == kDatatypeObjectIdentifier) {
                // With C4 02 00 00 01 followed by C4 00 00 00 05, device 1 goes to
                // deviceIdentifier and analog input 5 to objectIdentifier.
                ok = in.Take(deviceRead ? objectIdentifier : deviceIdentifier);
                deviceRead = true;
            } else if (t.number == kDatatypeCharacterString) {
                ok = in.Take(objectName);
            }
        }
        if (!ok) {
            Reset();
            return 0;
        }
    }
    valid = true;
    return in.pos();
}

unsigned BACnetIHaveRequest::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "i_have_request", isValid(), [&](TextWriter& w) {
        PutXML(w, deviceIdentifier, "device_identifier");
        PutXML(w, objectIdentifier, "object_identifier");
        PutXML(w, objectName, "object_name");
    });
}

}  // namespace DVKBACnetAPI
