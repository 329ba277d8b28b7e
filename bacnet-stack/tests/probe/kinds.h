// The objects bacnet-probe and the fuzzers exercise, by kind name: a fresh
// codec object with its text form (where the class has one) and any set-up
// it needs before decoding (the read-access budget).
#ifndef DVKBACNET_TESTS_PROBE_KINDS_H
#define DVKBACNET_TESTS_PROBE_KINDS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/base.h"

namespace probe {

struct Subject {
    std::unique_ptr<DVKBACnetAPI::BACnetDataTypesBase> object;
    // ToString of the class; empty when it has none.
    std::function<unsigned(char*, unsigned)> text;
};

// Null for an unknown kind.  Kinds: any, property-value, property-reference,
// object-property-reference, device-object-property-reference,
// read-access-spec, write-access-spec, wpm-error, error, date-time,
// time-stamp, address, recipient, recipient-process, cov-subscription,
// notification-parameters, confirmed:N, unconfirmed:N, ack:N.
std::unique_ptr<Subject> Make(const std::string& kind);

// Every kind Make knows, service kinds with their choice.
const std::vector<std::string>& ConstructedKinds();
const std::vector<std::string>& ServiceKinds();

}  // namespace probe

#endif
