// TimeSynchronization (ASHRAE 135 clause 16.7): app Date, app Time.
#include "codec/constructed/record_pool.h"
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Carries one date and time pair as a request body. A Set overload or Decode fills dateTime, and
// Encode and ToXML write it out again. The body is nothing but the octets of dateTime, so tag and
// length checks are left to that member.
BACnetTimeSynchronizationRequest::BACnetTimeSynchronizationRequest() { Reset(); }

BACnetTimeSynchronizationRequest::~BACnetTimeSynchronizationRequest() = default;

DVKBACNET_POOLED_NEW(BACnetTimeSynchronizationRequest)

void BACnetTimeSynchronizationRequest::Reset() {
    BACnetDataTypesBase::Reset();
    dateTime.Reset();
}

int BACnetTimeSynchronizationRequest::Set(const BACnetTimeSynchronizationRequest& other) {
    Reset();
    CopyHead(*this, other);
    return dateTime.Set(other.dateTime);
}

int BACnetTimeSynchronizationRequest::Set(const BACnetPrimitiveDATE* date,
                                          const BACnetPrimitiveTIME* time) {
    // The pointers are tested before they are dereferenced. There is no Reset here, so a refused
    // call leaves the valid flag as it was.
    if (date == nullptr || time == nullptr || !dateTime.Set(*date, *time)) return 0;
    valid = true;
    return 1;
}

int BACnetTimeSynchronizationRequest::Set(const BACnetDateTime& other) {
    return Set(&other.date, &other.time);
}

unsigned BACnetTimeSynchronizationRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "time_synchronization_request");
}

unsigned short BACnetTimeSynchronizationRequest::Encode(unsigned char* buffer,
                                                        unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    // The valid flag is not consulted. Year 126, month 12, day 19, weekday 6 at 6:30 gives A4 7E
    // 0C 13 06 B4 06 1E 00 00.
    return dateTime.Encode(buffer, size);
}

unsigned short BACnetTimeSynchronizationRequest::Decode(const unsigned char* buffer,
                                                        unsigned short size) {
    Reset();
    const unsigned short used = dateTime.Decode(buffer, size);
    // Zero octets used means failure, and the flag then stays as Reset left it.
    if (used == 0) return 0;
    valid = true;
    return used;
}

unsigned BACnetTimeSynchronizationRequest::ToXML(char* buffer, unsigned size,
                                                 const char* elementName) const {
    return RecordXML(buffer, size, elementName, "time_synchronization_request", isValid(),
                     [&](TextWriter& w) { PutXML(w, dateTime, "time_synchronization"); });
}

}  // namespace DVKBACnetAPI
