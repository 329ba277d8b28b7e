// Tests of md5.cpp: the RFC 1321 test suite, incremental updates split at
// many offsets (around the 64-byte block boundaries), and the cleared context.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "kestutil_private.h"

namespace {

// Digests are compared as lowercase hex, so a failed check prints something readable. The
// published values pin down md5hash first; the split test then uses md5hash as its reference for
// the Init, Update, Final sequence, and so depends on the first test. The last test checks long
// input against a known value and runs one context twice, with a new Init in between.
std::string hex(const unsigned char digest[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // High half first, and always two digits: a byte 0x0c becomes "0c".
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 15]);
    }
    return out;
}

// RFC 1321 appendix A.5.
const struct {
    const char *text, *digest;
} kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Suite) {
    for (const auto &v : kSuite) {
        unsigned char digest[16];
        md5hash(v.text, std::string(v.text).size(), digest);
        EXPECT_EQ(hex(digest), v.digest) << '"' << v.text << '"';
    }
}

std::string pattern(size_t n) {
    std::string data;
    // The bytes start 7, 138, 13. As 131 is odd, no value repeats within 256 bytes, so a piece
    // that is skipped, doubled or swapped changes the data.
    for (size_t i = 0; i < n; ++i) data.push_back(static_cast<char>((i * 131 + 7) & 0xff));
    return data;
}

// Lengths around the padding edges (55/56/64) hashed whole and in three
// pieces split at every pair of offsets must agree.
TEST(Md5, IncrementalUpdatesMatchOneCall) {
    // Padding needs one marker byte and eight length bytes: 55 + 9 fills a 64-byte block exactly,
    // while 56 spills into another. 119 and 120 are the same edge one block later.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        const std::string data = pattern(length);
        unsigned char whole[16];
        md5hash(data.data(), data.size(), whole);
        for (size_t i = 0; i <= length; i += 3) {
            // Starting j at i makes the middle piece empty, and i = 0 does so for the first, so
            // updates of zero length are covered too.
            for (size_t j = i; j <= length; j += 5) {
                KEST_MD5_CTX ctx;
                KEST_MD5_Init(&ctx);
                KEST_MD5_Update(&ctx, data.data(), i);
                KEST_MD5_Update(&ctx, data.data() + i, j - i);
                KEST_MD5_Update(&ctx, data.data() + j, length - j);
                unsigned char digest[16];
                KEST_MD5_Final(digest, &ctx);
                ASSERT_EQ(hex(digest), hex(whole)) << length << " split " << i << "/" << j;
            }
        }
    }
}

TEST(Md5, MillionAInChunksByteAtATimeAndClearedContext) {
    KEST_MD5_CTX ctx;
    KEST_MD5_Init(&ctx);
    const std::string chunk(1000, 'a');
    // 1000 is 15 blocks plus 40 bytes, so successive chunks start at different places within a
    // block.
    for (int i = 0; i < 1000; ++i) KEST_MD5_Update(&ctx, chunk.data(), chunk.size());
    unsigned char digest[16];
    KEST_MD5_Final(digest, &ctx);
    EXPECT_EQ(hex(digest), "7707d6ae4e027c70eea2a935c2296f21");  // one million 'a'

    const KEST_MD5_CTX zero = {};
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0) << "Final clears the context";

    // The cleared context no longer holds MD5's starting values, so it needs Init before it can be
    // used again.
    KEST_MD5_Init(&ctx);
    const char *text = "message digest";
    for (const char *p = text; *p != '\0'; ++p) KEST_MD5_Update(&ctx, p, 1);
    KEST_MD5_Final(digest, &ctx);
    EXPECT_EQ(hex(digest), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
