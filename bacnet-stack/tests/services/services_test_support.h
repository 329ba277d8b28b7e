// Shared helper of the service codec tests: the built-object round trip.
#ifndef DVKBACNET_TESTS_SERVICES_SERVICES_TEST_SUPPORT_H
#define DVKBACNET_TESTS_SERVICES_SERVICES_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include "../codec/test_support.h"

namespace services_test {

// Encodes the built object to `hex`, decodes that into a fresh object and
// checks the fresh object encodes to the same octets.
template <typename T>
void ExpectRoundTrip(T& built, const char* hex) {
    using namespace codec_test;
    const Octets encoded = EncodeToOctets(built);
    EXPECT_EQ(ToHex(encoded), hex);
    T decoded;
    EXPECT_EQ(decoded.Decode(encoded.data(), static_cast<unsigned short>(encoded.size())),
              encoded.size());
    EXPECT_TRUE(decoded.isValid());
    EXPECT_EQ(ToHex(EncodeToOctets(decoded)), hex);
}

}  // namespace services_test

#endif
