// The service kinds of bacnet-probe: confirmed:N, unconfirmed:N and ack:N
// name the class of service choice N (ASHRAE 135 clause 21,
// BACnetConfirmedServiceChoice, BACnetUnconfirmedServiceChoice; ack:14 is
// the ReadPropertyMultiple-ACK).
#include <cstdlib>

#include "kinds.h"
#include "services/services.h"

using namespace DVKBACnetAPI;

namespace probe {

namespace {

// Maps names such as "confirmed:12" to request and acknowledgement classes. MakeService splits the
// name at the colon, searches kServices for the pair and calls the factory of the row it finds;
// ServiceKinds builds its names from the same table, so a new row serves both. New is that
// factory: one instance per class, all with the same signature, so that plain function pointers
// fit in the table. The subjects made here have no text callback.
template <typename T>
std::unique_ptr<BACnetDataTypesBase> New() {
    return std::make_unique<T>();
}

// Family and choice together form the key, as a choice alone is ambiguous: 12 is a request under
// "confirmed" and an acknowledgement under "ack".
struct ServiceRow {
    const char* family;
    unsigned choice;
    std::unique_ptr<BACnetDataTypesBase> (*make)();
};

// The pairs must stay unique, because the search stops at the first match and a second row would
// be out of reach. Row order matters only as the order of ServiceKinds. A choice without a row,
// such as confirmed:3, is an unknown kind.
const ServiceRow kServices[] = {
    {"confirmed", 1, New<BACnetConfirmedCOVNotificationRequest>},
    {"confirmed", 5, New<BACnetSubscribeCOVRequest>},
    {"confirmed", 12, New<BACnetReadPropertyRequest>},
    {"confirmed", 14, New<BACnetReadPropertyMultipleRequest>},
    {"confirmed", 15, New<BACnetWritePropertyRequest>},
    {"confirmed", 16, New<BACnetWritePropertyMultipleRequest>},
    {"confirmed", 28, New<BACnetSubscribeCOVPropertyRequest>},
    {"unconfirmed", 0, New<BACnetIAmRequest>},
    {"unconfirmed", 1, New<BACnetIHaveRequest>},
    {"unconfirmed", 2, New<BACnetUnconfirmedCOVNotificationRequest>},
    {"unconfirmed", 6, New<BACnetTimeSynchronizationRequest>},
    {"unconfirmed", 7, New<BACnetWhoHasRequest>},
    {"unconfirmed", 8, New<BACnetWhoIsRequest>},
    {"confirmed", 0, New<BACnetAcknowledgeAlarmRequest>},
    {"confirmed", 2, New<BACnetConfirmedEventNotificationRequest>},
    {"confirmed", 4, New<BACnetGetEnrollmentSummaryRequest>},
    {"confirmed", 6, New<BACnetAtomicReadFileRequest>},
    {"confirmed", 7, New<BACnetAtomicWriteFileRequest>},
    {"confirmed", 8, New<BACnetAddListElementRequest>},
    {"confirmed", 9, New<BACnetRemoveListElementRequest>},
    {"confirmed", 10, New<BACnetCreateObjectRequest>},
    {"confirmed", 11, New<BACnetDeleteObjectRequest>},
    {"confirmed", 13, New<BACnetReadPropertyConditionalRequest>},
    {"confirmed", 17, New<BACnetDeviceCommunicationControlRequest>},
    {"confirmed", 18, New<BACnetConfirmedPrivateTransferRequest>},
    {"confirmed", 19, New<BACnetConfirmedTextMessageRequest>},
    {"confirmed", 20, New<BACnetReinitializeDeviceRequest>},
    {"confirmed", 21, New<BACnetVTOpenRequest>},
    {"confirmed", 22, New<BACnetVTCloseRequest>},
    {"confirmed", 23, New<BACnetVTDataRequest>},
    {"confirmed", 24, New<BACnetAuthenticateRequest>},
    {"confirmed", 25, New<BACnetRequestKeyRequest>},
    {"confirmed", 26, New<BACnetReadRangeRequest>},
    {"confirmed", 27, New<BACnetLifeSafetyOperationRequest>},
    {"confirmed", 29, New<BACnetGetEventInformationRequest>},
    {"unconfirmed", 3, New<BACnetUnconfirmedEventNotificationRequest>},
    {"unconfirmed", 4, New<BACnetUnconfirmedPrivateTransferRequest>},
    {"unconfirmed", 5, New<BACnetUnconfirmedTextMessage>},
    {"ack", 3, New<BACnetGetAlarmSummaryAck>},
    {"ack", 4, New<BACnetGetEnrollmentSummaryAck>},
    {"ack", 26, New<BACnetReadRangeAck>},
    {"ack", 29, New<BACnetGetEventInformationAck>},
    {"ack", 12, New<BACnetReadPropertyAck>},
    {"ack", 14, New<BACnetReadPropertyConditionalAck>},
};

}  // namespace

// For "ack:12" the colon is at 3, the family is "ack" and the choice 12. Null is returned for a
// malformed name as well as for a pair that has no row.
std::unique_ptr<Subject> MakeService(const std::string& kind) {
    const size_t colon = kind.find(':');
    // Without the second test "confirmed:" would pass as confirmed:0, since strtoul gives 0 for
    // empty text and leaves end on the terminator.
    if (colon == std::string::npos || colon + 1 >= kind.size()) return nullptr;
    const std::string family = kind.substr(0, colon);
    char* end = nullptr;
    const unsigned long choice = strtoul(kind.c_str() + colon + 1, &end, 10);
    // strtoul stops at the first character it cannot use, so "12x" leaves end on the x and is
    // refused.
    if (*end != '\0') return nullptr;
    for (const ServiceRow& row : kServices) {
        // The whole family is compared, so "confirmed" does not match "unconfirmed". The choice is
        // compared as unsigned long, so an oversized number is not cut down to a small one that
        // matches.
        if (family == row.family && choice == row.choice) {
            auto s = std::make_unique<Subject>();
            s->object = row.make();
            return s;
        }
    }
    return nullptr;
}

const std::vector<std::string>& ServiceKinds() {
    // The lambda runs once, on the first call. Its names have the form MakeService parses, so each
    // leads back to its own row.
    static const std::vector<std::string> kinds = [] {
        std::vector<std::string> k;
        for (const ServiceRow& row : kServices)
            k.push_back(std::string(row.family) + ":" + std::to_string(row.choice));
        return k;
    }();
    return kinds;
}

}  // namespace probe
