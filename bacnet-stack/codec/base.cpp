// Root classes of the codec objects: the valid flag, the tag number and the
// tag class, with the copy and reset rules every codec class inherits.
#include "codec/base.h"

namespace DVKBACnetAPI {

CBACnetBase::CBACnetBase(const CBACnetBase& other) : valid(other.valid) {}

CBACnetBase& CBACnetBase::operator=(const CBACnetBase& other) {
    if (this != &other) {
        Reset();
        valid = other.valid;
    }
    return *this;
}

BACnetDataTypesBase::BACnetDataTypesBase(const BACnetDataTypesBase& other)
    : CBACnetBase(other), tagNumber(other.tagNumber), tagClass(other.tagClass) {}

BACnetDataTypesBase& BACnetDataTypesBase::operator=(const BACnetDataTypesBase& other) {
    if (this != &other) {
        CBACnetBase::operator=(other);
        tagNumber = other.tagNumber;
        tagClass = other.tagClass;
    }
    return *this;
}

}  // namespace DVKBACnetAPI
