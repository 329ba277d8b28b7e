// Shared helpers of the COV tests: a SubscribeCOV (or SubscribeCOVProperty)
// datagram as a client would send it, framed by BVLL and NPDU as the case
// needs, and parsed the way the device server receives it.
#ifndef DVKBACNET_TESTS_COV_COV_TEST_SUPPORT_H
#define DVKBACNET_TESTS_COV_COV_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "../codec/test_support.h"
#include "apdu/api_client.h"
#include "network/link.h"

namespace cov_test {

using codec_test::Octets;

// B/IP addresses of the clients in these tests (loopback, UDP port last).
const Octets kClientA = {127, 0, 0, 1, 0xBA, 0xC1};
const Octets kClientB = {127, 0, 0, 2, 0xBA, 0xC1};
const Octets kClientC = {127, 0, 0, 3, 0xBA, 0xC1};

struct Subscribe {
    unsigned processId = 7;
    unsigned short objectType = 2;  // analog-value
    unsigned objectInstance = 1;
    bool cancel = false;
    unsigned char confirmed = 0;
    unsigned lifetime = 0;
    unsigned char invokeId = 3;
    // SubscribeCOVProperty instead, of this property with this increment.
    bool property = false;
    unsigned short monitoredProperty = 85;
    float increment = 0.0f;
    // Link: with a BVLL header of this function, or none (an MS/TP frame).
    bool bvll = true;
    uint8_t bvllFunction = DVKBACnetAPI::kBVLCOriginalUnicastNPDU;
    Octets originating = kClientC;  // the Forwarded-NPDU's originating device
    // The connection string: the datagram's source as the host gives it.
    Octets source = kClientA;
    // Behind a router: the NPDU's SNET and SADR.
    uint16_t snet = 0;
    Octets sadr;
};

// An APDU framed as a client behind the link of s sends it.
inline Octets Framed(const unsigned char* apdu, size_t apduLength, const Subscribe& s,
                     bool expectingReply = true) {
    using namespace DVKBACnetAPI;
    CBACnetAPINPDU npdu;
    npdu.Reset();
    npdu.SetExpectingReply(expectingReply);
    if (s.snet != 0)
        npdu.SetSource(s.snet, s.sadr.data(), static_cast<unsigned char>(s.sadr.size()));
    unsigned char header[32];
    const unsigned short npduLength = npdu.Encode(header, sizeof header);
    EXPECT_GT(npduLength, 0u);

    Octets out;
    if (s.bvll) {
        out = {0x81, s.bvllFunction, 0, 0};
        if (s.bvllFunction == kBVLCForwardedNPDU)
            out.insert(out.end(), s.originating.begin(), s.originating.end());
    }
    out.insert(out.end(), header, header + npduLength);
    out.insert(out.end(), apdu, apdu + apduLength);
    if (s.bvll) {
        out[2] = static_cast<unsigned char>(out.size() >> 8);
        out[3] = static_cast<unsigned char>(out.size() & 0xFF);
    }
    return out;
}

inline Octets Framed(const Octets& apdu, const Subscribe& s, bool expectingReply = true) {
    return Framed(apdu.data(), apdu.size(), s, expectingReply);
}

inline Octets Datagram(const Subscribe& s) {
    using namespace DVKBACnetAPI;
    CBACnetAPIClient client;
    client.nextInvokeID = s.invokeId;
    BACnetPrimitiveObjectIdentifier object(s.objectType, s.objectInstance);
    unsigned char apdu[256];
    unsigned short apduLength = 0;
    if (s.property) {
        apduLength =
            client.SubscribeCOVProperty(apdu, sizeof apdu, s.processId, &object, s.confirmed,
                                        s.lifetime, s.monitoredProperty, s.increment);
    } else if (s.cancel) {
        apduLength = client.CancelSubscribeCOV(apdu, sizeof apdu, s.processId, &object);
    } else {
        apduLength =
            client.SubscribeCOV(apdu, sizeof apdu, s.processId, &object, s.confirmed, s.lifetime);
    }
    EXPECT_GT(apduLength, 0u);
    return Framed(apdu, apduLength, s);
}

// The datagram decoded as the device server receives it.
inline std::unique_ptr<DVKBACnetAPI::CBACnetAPIResponce> Received(const Octets& datagram,
                                                                  const Octets& source) {
    auto message = std::make_unique<DVKBACnetAPI::CBACnetAPIResponce>();
    message->SetConnectionString(source.data(), static_cast<unsigned char>(source.size()));
    EXPECT_GT(message->Decode(datagram.data(), static_cast<unsigned short>(datagram.size())), 0u);
    return message;
}

inline std::unique_ptr<DVKBACnetAPI::CBACnetAPIResponce> Received(const Subscribe& s) {
    return Received(Datagram(s), s.source);
}

}  // namespace cov_test

#endif
