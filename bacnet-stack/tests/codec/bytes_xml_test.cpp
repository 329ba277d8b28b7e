// Byte, bit and address helpers, the bounded string shims and the XML text
// functions, with the escaping of hostile texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "codec/bytes.h"
#include "codec/kpqutilities.h"
#include "codec/xml.h"
#include "test_support.h"

using namespace DVKBACnetAPI;
using namespace codec_test;

namespace {

// The short is read high octet first: 05 C4 gives 5 * 256 + 196 = 1476. The return value is the
// number of octets read, so one octet of input or a null target gives 0.
TEST(Bytes, ExtractShortAndBits) {
    uint16_t v = 0;
    const Octets in = Hex("05 C4");
    EXPECT_EQ(ExtractShortFromBuffer(&v, in.data(), 2), 2u);
    EXPECT_EQ(v, 1476);
    EXPECT_EQ(ExtractShortFromBuffer(&v, in.data(), 1), 0u);
    EXPECT_EQ(ExtractShortFromBuffer(nullptr, in.data(), 2), 0u);

    // Bit positions count from the least significant bit, so 31 is the top bit of the word.
    // Position 32 lies outside it and reads false even when the word is all ones.
    EXPECT_TRUE(GetBits(0x80000000u, 31));
    EXPECT_FALSE(GetBits(0x80000000u, 30));
    EXPECT_FALSE(GetBits(0xFFFFFFFFu, 32));
    EXPECT_EQ(SetBits(0x00, 3, true), 0x08);
    EXPECT_EQ(SetBits(0x08, 3, true), 0x08);
    EXPECT_EQ(SetBits(0xFF, 0, false), 0xFE);
    // A position beyond the octet's bits 0 to 7 leaves the value as it was.
    EXPECT_EQ(SetBits(0x5A, 8, true), 0x5A);
}

TEST(Bytes, SetUINTForms) {
    struct Row {
        uint32_t value;
        unsigned short size;
        const char* hex;
    };
    // The value is written high octet first in 1, 2, 4 or 5 octets. The all-ones value of a width
    // already moves to the next form: 254 takes one octet but 255 takes two, 65534 takes two but
    // 65535 takes four, and 16777215 takes five. 4294967295 has no form left and writes nothing.
    // The last two rows are refused for lack of room, since 65535 needs four octets and only three
    // are offered.
    const Row rows[] = {{0, 8, "00"},
                        {254, 8, "FE"},
                        {255, 8, "00 FF"},
                        {65534, 8, "FF FE"},
                        {65535, 8, "00 00 FF FF"},
                        {16777214, 8, "00 FF FF FE"},
                        {16777215, 8, "00 00 FF FF FF"},
                        {4294967294u, 8, "00 FF FF FF FE"},
                        {4294967295u, 8, ""},
                        {65535, 3, ""},
                        {1, 0, ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        unsigned char buffer[8];
        // The returned count feeds ToHex directly, so a refusal with count 0 shows up as an empty
        // text and the uninitialised buffer is not looked at.
        EXPECT_EQ(ToHex(buffer, SetUINT(buffer, r.size, r.value, false)), r.hex);
    }
    EXPECT_EQ(SetUINT(nullptr, 8, 1, false), 0);
}

TEST(Bytes, DeviceAddressOnTheVirtualNetwork) {
    struct Row {
        uint32_t instance;
        const char* hex;
    };
    // The address is the instance number with the low octet first and no more octets than it
    // needs: 389999 is 0x05F36F and becomes 6F F3 05. The order is the reverse of the big-endian
    // helpers above. 4194302 is the highest instance converted; 4194303 yields no address.
    const Row rows[] = {
        {5, "05"},           {255, "FF"},          {256, "00 01"},        {65535, "FF FF"},
        {65536, "00 00 01"}, {389999, "6F F3 05"}, {4194302, "FE FF 3F"}, {4194303, ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.instance);
        // Three octets are enough because the largest accepted instance is 0x3FFFFE.
        unsigned char out[3];
        EXPECT_EQ(ToHex(out, ConvertDeviceIDToSADR(r.instance, out)), r.hex);
    }
    EXPECT_EQ(ConvertDeviceIDToSADR(5, nullptr), 0u);
}

TEST(Bytes, MaxAPDULengthCodes) {
    // Codes 0 to 5 have a length; the remaining ones give 0, which a caller has to treat as no
    // length.
    const unsigned short expected[] = {50, 128, 206, 480, 1024, 1476, 0, 0};
    for (uint8_t code = 0; code < 8; ++code)
        EXPECT_EQ(GetMaxAPDULengthFromBYTE(code), expected[code]) << int(code);
    EXPECT_EQ(GetMaxAPDULengthFromBYTE(15), 0);
}

TEST(Bytes, ReverseBytes) {
    Octets v = Hex("01 02 03 04 05");
    // The second pointer is one past the last octet, as with standard iterators. The later call
    // with an end of +2 therefore swaps only the first two octets, 05 04 to 04 05.
    ReverseBytes(v.data(), v.data() + 5);
    EXPECT_EQ(ToHex(v), "05 04 03 02 01");
    ReverseBytes(v.data(), v.data() + 2);
    EXPECT_EQ(ToHex(v), "04 05 03 02 01");
}

TEST(Bytes, BitListText) {
    struct Row {
        const char* text;
        unsigned count;
        const char* expected;  // one letter per stored element
    };
    // The brackets are optional, and only an element that is exactly T stores true: in "(T,x,TT)"
    // both x and TT become false but still take a slot. The count argument limits how many
    // elements are stored, so three elements with room for two give TF.
    const Row rows[] = {{"(T,F,T)", 8, "TFT"}, {"T,F,F", 8, "TFF"},    {"(F,T)", 8, "FT"},
                        {"(T,F,T)", 2, "TF"},  {"(T,x,TT)", 8, "TFF"}, {"(T)", 8, "T"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        bool out[8] = {};
        // The return value is the number of elements stored, which is the only part of the array
        // compared.
        const unsigned n = ConvertBitstringToBoolArray(r.text, out, r.count);
        std::string got;
        for (unsigned i = 0; i < n; ++i) got += out[i] ? 'T' : 'F';
        EXPECT_EQ(got, r.expected);
    }
}

TEST(Shims, SnprintfMemcpyStrlwr) {
    char buffer[8];
    // The arguments are the buffer size and then the most characters to write, not counting the
    // terminator. Text that fits returns its length; text that is cut returns -1 but is still
    // terminated. A limit of 0 is a special case that returns 0 and leaves an empty text.
    EXPECT_EQ(kpqutilities::_snprintf_s(buffer, 8, 7, "%s", "abc"), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(kpqutilities::_snprintf_s(buffer, 8, 7, "%s", "abcdefgh"), -1);
    EXPECT_EQ(strlen(buffer), 7u) << "never beyond the buffer";
    EXPECT_EQ(kpqutilities::_snprintf_s(buffer, 8, 3, "%s", "abcd"), -1);
    EXPECT_EQ(kpqutilities::_snprintf_s(buffer, 8, 0, "%s", "abc"), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(kpqutilities::_snprintf_s(buffer, 0, 7, "x"), -1);
    EXPECT_EQ(kpqutilities::_snprintf_s(nullptr, 8, 7, "x"), -1);

    // Nine octets into a buffer of eight are refused outright, not cut. The next call copies four
    // octets for "abc" because the terminator has to come along for the string comparison to work.
    EXPECT_EQ(kpqutilities::memcpy_s(buffer, 8, "abcdefgh", 9), -1);
    EXPECT_EQ(kpqutilities::memcpy_s(buffer, 8, "abc", 4), 1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(kpqutilities::memcpy_s(nullptr, 8, "abc", 1), -1);

    char text[] = "Analog-Input 3";
    EXPECT_STREQ(kpqutilities::_strlwr(text), "analog-input 3");
}

TEST(Shims, DebugHelperAppendsToLogFile) {
    // The log is opened by a relative name in the current directory, so the test moves into a
    // fresh one: an existing log there would be appended to and spoil the exact comparison.
    char dir[] = "/tmp/codec_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    DebugHelper("Decode", "tag.cpp", 12, "hello %d", 5);
    // The message part is cut at 2048 characters, so 3000 come out as 2048, and the line break is
    // still added after the cut.
    DebugHelper("Encode", "tag.cpp", 13, "%s", std::string(3000, 'x').c_str());
    fflush(stdout);
    std::ifstream log("BACnetAPI_log.txt");
    std::stringstream content;
    content << log.rdbuf();
    EXPECT_EQ(content.str(),
              "::Decode() in file: tag.cpp(12) - hello 5\n"
              "::Encode() in file: tag.cpp(13) - " +
                  std::string(2048, 'x') + "\n");
    // The order matters: the relative name resolves only while the test is still in the directory,
    // and rmdir succeeds only on an empty one. Going back to the previous directory keeps later
    // tests from running in a deleted one.
    unlink("BACnetAPI_log.txt");
    ASSERT_EQ(chdir(previous), 0);
    rmdir(dir);
}

TEST(XmlTags, FormsAndRefusals) {
    char b[32];
    // The count leaves out the terminator: "<value>" is 7, and needs a buffer of at least 8.
    EXPECT_EQ(OpeningXMLTag(b, sizeof b, "value"), 7u);
    EXPECT_STREQ(b, "<value>");
    EXPECT_EQ(ClosingXMLTag(b, sizeof b, "value"), 8u);
    EXPECT_STREQ(b, "</value>");
    // The first name is preferred and the second is the fallback for null. With neither name, as
    // further down, there is no tag and the result is 0.
    EXPECT_EQ(EmptyXMLTag(b, sizeof b, nullptr, "primitive_uint"), 17u);
    EXPECT_STREQ(b, "<primitive_uint/>");
    EXPECT_EQ(EmptyXMLTag(b, sizeof b, "v", "primitive_uint"), 4u);
    EXPECT_STREQ(b, "<v/>");
    EXPECT_EQ(EmptyXMLTag(b, sizeof b, nullptr), 0u);
    EXPECT_EQ(SimpleXMLTag(b, sizeof b, "n", "text"), 11u);
    EXPECT_STREQ(b, "<n>text</n>");
    // An empty text produces no element at all, not an empty one.
    EXPECT_EQ(SimpleXMLTag(b, sizeof b, "n", ""), 0u);
    EXPECT_EQ(SimpleXMLTag(b, sizeof b, "n", -42), 10u);
    EXPECT_STREQ(b, "<n>-42</n>");
    EXPECT_EQ(OpeningXMLTag(nullptr, 8, "v"), 0u);
    EXPECT_EQ(ClosingXMLTag(b, sizeof b, nullptr), 0u);
    // Too small: nothing but an empty, terminated text.
    EXPECT_EQ(OpeningXMLTag(b, 7, "value"), 0u);
    EXPECT_STREQ(b, "");
    // "<n>text</n>" needs 11 characters and a terminator. The size is too small for the whole
    // element, so none of it is left behind, not even the opening tag.
    EXPECT_EQ(SimpleXMLTag(b, 10, "n", "text"), 0u);
    EXPECT_STREQ(b, "");
}

struct CleanCase {
    // Used as the test name suffix too, so it may hold only letters, digits and underscores and
    // must be unique in the list.
    const char* label;
    std::string text;
    unsigned textLength;  // 0 = the text's size
    unsigned outSize;
    std::string expected;  // "" with count 0 = refused
};

// GoogleTest picks this overload up by its name and argument type, so a failing case is shown by
// its label and not as a dump of the struct's bytes.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.label; }

class CleanUpXMLTextTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanUpXMLTextTest, Escapes) {
    const CleanCase& c = GetParam();
    // One octet more than the function is told about serves as a guard. The fill value 7F is
    // checked at the end to show that the terminator too stays inside outSize.
    std::string out(c.outSize + 1, '\x7F');
    const unsigned length = c.textLength ? c.textLength : static_cast<unsigned>(c.text.size());
    const unsigned n = CleanUpXMLText(&out[0], c.outSize, c.text.data(), length);
    // Going through c_str cuts the buffer at the first terminator, and the count is then checked
    // against the same text, so the return value excludes the terminator.
    EXPECT_EQ(std::string(out.c_str()), c.expected);
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(out[c.outSize], '\x7F') << "wrote past outSize";
}

// Plain text that does not fit is cut, but markup is written whole or refused: "a&lt;b" needs 6
// characters and a terminator, so size 7 works and 6 gives nothing. An octet outside printable
// ASCII puts the whole text into a CDATA section, which adds 12 characters; the tab with ten "<"
// needs 11 + 12 + 1 = 24 and just fits. Inside the section "]]>" is split over two sections,
// forbidden controls become "?", valid UTF-8 stays, and other high octets are written as numeric
// references between sections.
INSTANTIATE_TEST_SUITE_P(
    Texts, CleanUpXMLTextTest,
    ::testing::Values(
        CleanCase{"plain", "abc", 0, 16, "abc"}, CleanCase{"less_than", "a<b", 0, 16, "a&lt;b"},
        CleanCase{"all_five", "<&>\"'", 0, 64, "&lt;&amp;&gt;&quot;&apos;"},
        CleanCase{"cut_plain", "abcdef", 0, 4, "abc"}, CleanCase{"entity_no_room", "a<b", 0, 6, ""},
        CleanCase{"entity_just_fits", "a<b", 0, 7, "a&lt;b"},
        CleanCase{"tab_cdata_whole", "x\ty<", 0, 32, "<![CDATA[x\ty<]]>"},
        CleanCase{"cdata_no_room", "x\ty", 0, 15, ""},
        // The walk is in text order: a cut or a refused entity comes first
        // when it is reached before the first octet outside printable ASCII.
        CleanCase{"cut_before_tab", "abcdef\t", 0, 4, "abc"},
        CleanCase{"entity_refused_before_tab", "<<<<<<<<<<\t", 0, 24, ""},
        CleanCase{"tab_before_entity_room_runs_out", "\t<<<<<<<<<<", 0, 24,
                  "<![CDATA[\t<<<<<<<<<<]]>"},
        CleanCase{"cdata_split", std::string("a]]>b\n"), 0, 64, "<![CDATA[a]]]]><![CDATA[>b\n]]>"},
        CleanCase{"forbidden_controls",
                  std::string("a\x01"
                              "b\x1b"
                              "c\r"),
                  0, 64, "<![CDATA[a?b?c\r]]>"},
        CleanCase{"utf8_kept", "caf\xc3\xa9", 0, 64, "<![CDATA[caf\xc3\xa9]]>"},
        CleanCase{"latin1_reference", "caf\xe9", 0, 64, "<![CDATA[caf]]>&#233;<![CDATA[]]>"},
        CleanCase{"overlong_utf8", "\xc0\xaf", 0, 64,
                  "<![CDATA[]]>&#192;<![CDATA[]]>&#175;<![CDATA[]]>"},
        CleanCase{"stops_at_nul", std::string("ab\0<\t", 5), 5, 64, "ab"},
        CleanCase{"length_limits", "abcdef", 3, 64, "abc"}),
    [](const testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.label); });

// The explicit length of 0 can only be tested here, because the table above reads 0 as the size of
// the text.
TEST(CleanUpXMLText, Refusals) {
    char out[8];
    EXPECT_EQ(CleanUpXMLText(nullptr, 8, "a", 1), 0u);
    EXPECT_EQ(CleanUpXMLText(out, 8, nullptr, 1), 0u);
    EXPECT_EQ(CleanUpXMLText(out, 0, "a", 1), 0u);
    EXPECT_EQ(CleanUpXMLText(out, 8, "a", 0), 0u);
}

}  // namespace
