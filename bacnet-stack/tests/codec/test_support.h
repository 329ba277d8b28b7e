// Shared helpers of the codec tests: hex octet strings, the record held by
// the error container, and a factory of primitive values by kind so that
// table rows can name the class they exercise.
#ifndef DVKBACNET_TESTS_CODEC_TEST_SUPPORT_H
#define DVKBACNET_TESTS_CODEC_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/error_container.h"
#include "codec/primitives/primitives.h"

namespace codec_test {

using Octets = std::vector<unsigned char>;

// "21 0a ff" -> {0x21, 0x0A, 0xFF}; blanks are ignored.
Octets Hex(const std::string& text);
std::string ToHex(const unsigned char* octets, size_t length);
inline std::string ToHex(const Octets& octets) { return ToHex(octets.data(), octets.size()); }

// What the error container holds: kind (0 none, 1 abort, 2 reject, 3 error)
// and the abort or reject reason (-1 when there is none).
struct Record {
    int kind;
    int reason;
    bool operator==(const Record& o) const { return kind == o.kind && reason == o.reason; }
};
Record Held();
constexpr Record kNothing{0, -1};
inline Record Abort(int reason) { return Record{1, reason}; }
inline Record Reject(int reason) { return Record{2, reason}; }
std::ostream& operator<<(std::ostream& os, const Record& r);

enum class Kind {
    Null,
    Bool,
    Uint,
    Int,
    Real,
    Double,
    Oct,
    Char,
    Bit,
    Enum,
    Date,
    Time,
    ObjectId,
    Stream
};
const char* KindName(Kind kind);
std::unique_ptr<DVKBACnetAPI::BACnetPrimitiveBase> Make(Kind kind);

// Clears the process-wide error container around each test.
class CodecTest : public ::testing::Test {
  protected:
    void SetUp() override { DVKBACnetAPI::g_GlobalErrorContainer.Clear(); }
    void TearDown() override { DVKBACnetAPI::g_GlobalErrorContainer.Clear(); }
};

// Encodes into a buffer of `size` octets and returns what was written.
Octets EncodeToOctets(DVKBACnetAPI::BACnetDataTypesBase& value, unsigned short size = 2048);

}  // namespace codec_test

#endif
