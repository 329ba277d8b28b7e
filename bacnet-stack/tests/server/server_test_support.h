// Shared fixture of the device-server tests: a host behind one device (its
// values by object and property, the writes it took, what it sent), the
// datagram framing a client uses, and the answer decoded with the stack's
// own parser.
#ifndef DVKBACNET_TESTS_SERVER_SERVER_TEST_SUPPORT_H
#define DVKBACNET_TESTS_SERVER_SERVER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../codec/test_support.h"
#include "network/link.h"
#include "server/api_server.h"

namespace server_test {

using codec_test::Hex;
using codec_test::Octets;
using codec_test::ToHex;

// The device under test and the B/IP addresses around it (loopback).
constexpr unsigned kDevice = 1234;
const Octets kClient = {127, 0, 0, 9, 0xBA, 0xC1};
const Octets kOrigin = {127, 0, 0, 10, 0xBA, 0xC2};
const Octets kBBMD = {127, 0, 0, 11, 0xBA, 0xC0};

struct Sent {
    Octets destination;
    Octets message;
    bool broadcast;
};

struct Write {
    unsigned type, instance, property;
    unsigned priority;
    unsigned deviceInstance;
    unsigned char datatype;  // of the first element
    unsigned count;
};

typedef std::tuple<unsigned, unsigned, unsigned> Key;  // type, instance, property

// The host: what it answers, what the sink does, what it was sent.
struct Host {
    std::map<Key, std::shared_ptr<DVKBACnetAPI::BACnetAbstractSyntaxType>> values;
    std::vector<Write> writes;
    std::vector<Sent> sent;
    std::vector<std::string> timeSet;  // date and time handed to the system hook
    bool sinkResult = true;
    unsigned sinkCode = 0;
    bool sendResult = true;
    // Errors the getter records instead of answering: key -> (class, code).
    std::map<Key, std::pair<unsigned, unsigned>> errors;

    void Set(unsigned type, unsigned instance, unsigned property,
             DVKBACnetAPI::BACnetPrimitiveBase* value, unsigned char datatype);
    // A value of several elements.
    std::shared_ptr<DVKBACnetAPI::BACnetAbstractSyntaxType>& Slot(unsigned type, unsigned instance,
                                                                  unsigned property);
};

// The fixture's device: instance kDevice with the facade's default
// options, every hook of the host registered and these objects:
//   analog-input 1        present-value 21.5, object-name "Outlet"
//   analog-output 2       priority-array NULL but 9 = 40.0, relinquish-default 10.0
//   analog-value 3        present-value 1.0; present-value, object-name and
//                         object-identifier writable
//   binary-value 4        present-value 1
//   multi-state-value 6   present-value 2; state-text (3 texts) enabled, writable
//   analog-output 7       priority-array all NULL, relinquish-default 10.0
//   analog-value 8        no value at all
// The device's own max-apdu-length-accepted is given by the host as 1497.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The options the facade starts every device with.
    static DVKBACnetAPI::ServerOptionMap DefaultOptions();
    void Start(const DVKBACnetAPI::ServerOptionMap& options);

    // Hands one datagram to the device as the router does; the octets the
    // device reported as sent.
    unsigned short Receive(const Octets& datagram, const Octets& source = kClient,
                           unsigned short size = DVKBACnetAPI::kBACnetMessageSize);
    // A confirmed or unconfirmed APDU from a client, in an
    // Original-Unicast-NPDU; the APDU of the one answer sent ("-" for none).
    std::string Ask(const Octets& apdu);

    Host host;
    std::unique_ptr<DVKBACnetAPI::CBACnetAPI> device;
};

// Frames an APDU: BVLL function (none when 0xFF) with the NPDU control
// given; originating address for a Forwarded-NPDU.
Octets Datagram(const Octets& apdu, uint8_t function = DVKBACnetAPI::kBVLCOriginalUnicastNPDU,
                const Octets& npdu = Hex("01 04"), const Octets& originating = kOrigin);
// The APDU of a framed answer (BVLL and NPDU skipped), empty when none.
Octets ApduOf(const Octets& message);
// A parsed copy of a sent message.
std::unique_ptr<DVKBACnetAPI::CBACnetAPIResponce> Parse(const Octets& message);

}  // namespace server_test

#endif
