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

template <typename T>
std::unique_ptr<BACnetDataTypesBase> New()
{
    return std::make_unique<T>();
}

struct ServiceRow {
    const char* family;
    unsigned choice;
    std::unique_ptr<BACnetDataTypesBase> (*make)();
};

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
    {"ack", 12, New<BACnetReadPropertyAck>},
    {"ack", 14, New<BACnetReadPropertyConditionalAck>},
};

}  // namespace

std::unique_ptr<Subject> MakeService(const std::string& kind)
{
    const size_t colon = kind.find(':');
    if (colon == std::string::npos || colon + 1 >= kind.size())
        return nullptr;
    const std::string family = kind.substr(0, colon);
    char* end = nullptr;
    const unsigned long choice = strtoul(kind.c_str() + colon + 1, &end, 10);
    if (*end != '\0')
        return nullptr;
    for (const ServiceRow& row : kServices) {
        if (family == row.family && choice == row.choice) {
            auto s = std::make_unique<Subject>();
            s->object = row.make();
            return s;
        }
    }
    return nullptr;
}

const std::vector<std::string>& ServiceKinds()
{
    static const std::vector<std::string> kinds = [] {
        std::vector<std::string> k;
        for (const ServiceRow& row : kServices)
            k.push_back(std::string(row.family) + ":" + std::to_string(row.choice));
        return k;
    }();
    return kinds;
}

}  // namespace probe
