// Tests of base64.cpp: RFC 4648 vectors, no line breaks, skipping of
// characters outside the alphabet, and resumption of the block functions
// across arbitrary splits of the input.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "kestutil_private.h"
#include "test_support.h"

using kest_test::CText;

namespace {

// RFC 4648 section 10 test vectors plus bytes above 0x7f.
const struct {
    // These are std::string and not char pointers because the last vector holds a zero byte; its
    // explicit length of 5 keeps the bytes after it.
    std::string plain, code;
} kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"a", "YQ=="},
    {"ab", "YWI="},
    {"abc", "YWJj"},
    {std::string("\xff\xfe\x00\x80?", 5), "//4AgD8="},
};

// Passes the size along, so zero bytes inside the input are encoded too. A null result turns into
// "<NULL>", which fails the comparison instead of crashing the test.
std::string encode(const std::string &plain) {
    CText code(b64_encode(reinterpret_cast<const unsigned char *>(plain.data()), plain.size()));
    return code ? std::string(code.get()) : "<NULL>";
}

TEST(B64Encode, Vectors) {
    for (const auto &v : kVectors) EXPECT_EQ(encode(v.plain), v.code);
}

TEST(B64Encode, LongInputIsOneLine) {
    std::string plain;
    // Multiplying by 7 and cutting to a byte gives 200 different values, zero and bytes above 0x7f
    // among them.
    for (int i = 0; i < 200; ++i) plain.push_back(static_cast<char>(i * 7));
    const std::string code = encode(plain);
    // 200 bytes are 66 groups of three plus 2 bytes, so 67 groups of four characters: 268.
    EXPECT_EQ(code.size(), 268u);
    EXPECT_EQ(code.find('\n'), std::string::npos);
    EXPECT_EQ(code.find('\r'), std::string::npos);
    CText back(reinterpret_cast<char *>(b64_decode(code.c_str())));
    ASSERT_NE(back, nullptr);
    // The size is given because the first byte of plain is zero and would otherwise end the text
    // at once.
    EXPECT_EQ(std::string(back.get(), plain.size()), plain);
}

TEST(B64Decode, VectorsAndTrailingZero) {
    for (const auto &v : kVectors) {
        SCOPED_TRACE(v.code);
        unsigned char *plain = b64_decode(v.code.c_str());
        // Holds for the empty vector as well: decoding "" must give a buffer with just the
        // trailing zero, whereas a null input gives nullptr.
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(plain), v.plain.size()), v.plain);
        EXPECT_EQ(plain[v.plain.size()], 0);
        free(plain);
    }
    EXPECT_EQ(b64_decode(nullptr), nullptr);
}

TEST(B64Decode, SkipsCharactersOutsideAlphabet) {
    const struct {
        const char *code, *plain;
    } cases[] = {
        {"YW Jj", "abc"},
        {"Y\nW\r\nJj\n", "abc"},
        {"*Y-W.J_j!", "abc"},
        {"YW=Jj", "abc"},
    };
    for (const auto &c : cases) {
        unsigned char *plain = b64_decode(c.code);
        ASSERT_NE(plain, nullptr);
        // The + 1 compares the terminating zero too, so surplus decoded bytes would be noticed.
        EXPECT_EQ(memcmp(plain, c.plain, strlen(c.plain) + 1), 0) << c.code;
        free(plain);
    }
}

// Feeding the input in two pieces at every split point gives the same text.
TEST(Base64Blocks, ResumeAcrossCalls) {
    std::string plain;
    for (int i = 0; i < 100; ++i) plain.push_back(static_cast<char>(i * 37 + 11));
    const std::string whole = encode(plain);
    // Both ends are included, so one of the two calls gets an empty piece, which must leave the
    // state intact. The splits in between cut the three-byte groups at every possible place.
    for (size_t split = 0; split <= plain.size(); ++split) {
        char out[200] = {0};
        base64_encodestate state;
        base64_init_encodestate(&state);
        int n = base64_encode_block(plain.data(), static_cast<int>(split), out, &state);
        n += base64_encode_block(plain.data() + split, static_cast<int>(plain.size() - split),
                                 out + n, &state);
        // Each call returns the number of characters it wrote, which places the next output. 100
        // bytes leave one over after 33 groups, so blockend has to add the final character and
        // "==".
        n += base64_encode_blockend(out + n, &state);
        ASSERT_EQ(std::string(out, n), whole) << "encoder split at " << split;
    }
    for (size_t split = 0; split <= whole.size(); ++split) {
        char out[200];
        base64_decodestate state;
        base64_init_decodestate(&state);
        int n = base64_decode_block(whole.data(), static_cast<int>(split), out, &state);
        n += base64_decode_block(whole.data() + split, static_cast<int>(whole.size() - split),
                                 out + n, &state);
        // out is not zero-filled here; only the returned counts say where the decoded text ends.
        ASSERT_EQ(std::string(out, n), plain) << "decoder split at " << split;
    }
}

TEST(Base64Blocks, BlockendByStep) {
    const struct {
        const char *plain;
        int block_chars;
        // The block call writes every character whose six bits are complete. For "abcd" that is 4
        // for "abc" and 1 for the upper six bits of 'd'; its last two bits wait in the state, and
        // blockend turns them into "A" plus padding.
        const char *tail;
    } cases[] = {{"abc", 4, ""}, {"abcd", 5, "A=="}, {"abcde", 6, "U="}};
    for (const auto &c : cases) {
        base64_encodestate state;
        base64_init_encodestate(&state);
        char out[16] = {0};
        EXPECT_EQ(base64_encode_block(c.plain, static_cast<int>(strlen(c.plain)), out, &state),
                  c.block_chars);
        char tail[8] = {0};
        int n = base64_encode_blockend(tail, &state);
        EXPECT_EQ(std::string(tail, n), c.tail) << c.plain;
    }
}

TEST(Base64Values, EncodeAndDecodeSingleValues) {
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned v = 0; v < 64; ++v) {
        EXPECT_EQ(base64_encode_value(v), alphabet[v]);
        EXPECT_EQ(base64_decode_value(alphabet[v]), static_cast<int>(v));
    }
    // Values beyond the six-bit range must give '=' and not read past the alphabet, up to the
    // largest unsigned value.
    for (unsigned v : {64u, 65u, 255u, 1000u, 0x80000000u, 0xffffffffu}) {
        EXPECT_EQ(base64_encode_value(v), '=') << v;
    }
    // Padding has a code of its own, -2, apart from the -1 for characters outside the alphabet.
    EXPECT_EQ(base64_decode_value('='), -2);
    // '-' and '_' belong to the URL-safe variant, which is not accepted. 0xc3 is negative where
    // char is signed, so it checks that such a byte is handled as well.
    for (char c : {' ', '\n', '-', '_', '\0', static_cast<char>(0xc3)}) {
        EXPECT_EQ(base64_decode_value(c), -1) << static_cast<int>(c);
    }
    EXPECT_EQ(CHARS_PER_LINE, 72);
}

}  // namespace
