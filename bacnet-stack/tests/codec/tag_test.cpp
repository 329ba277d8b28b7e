// Tag header writer and reader: fixed encodings, the round trip over tag
// numbers and lengths, and truncated headers.
#include "codec/tag.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "test_support.h"

using namespace DVKBACnetAPI;
using namespace codec_test;

namespace {

// A test name from a row's printed text: letters and digits stay, anything
// else becomes '_'.
struct RowName {
    // A template because googletest passes a different info type for each suite; both the SetCase
    // and the DecodeCase rows use it.
    template <class Info>
    std::string operator()(const Info& info) const {
        // PrintToString finds the PrintTo overload for the row type. Googletest needs unique names
        // within a suite, so two rows must still differ once their punctuation has become
        // underscores.
        std::string name = ::testing::PrintToString(info.param);
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    }
};

// lengthFlag decides how lvt is read: true makes it a data length, false a raw field value, where
// 6 and 7 in the context class mean opening and closing tag.
struct SetCase {
    uint8_t tagNumber;
    uint32_t tagClass;
    uint32_t lvt;
    bool lengthFlag;
    unsigned short size;
    const char* hex;  // "" = refused
};

// "tag 3 context lvt 6 size 8"; "length" instead of "lvt" with the flag set.
void PrintTo(const SetCase& c, std::ostream* os) {
    *os << "tag " << int(c.tagNumber) << (c.tagClass ? " context " : " application ")
        << (c.lengthFlag ? "length " : "lvt ") << c.lvt << " size " << c.size;
}

class SetBACnetTagsTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetBACnetTagsTest, WritesHeader) {
    const SetCase& c = GetParam();
    // The extra octet is a guard just past the size passed in. It also keeps the pointer usable in
    // the row with size 0, so that refusal comes from the size and not from a null buffer.
    Octets buffer(c.size + 1, 0xEE);
    const unsigned short n =
        SetBACnetTags(buffer.data(), c.size, c.tagNumber, c.tagClass, c.lvt, c.lengthFlag);
    EXPECT_EQ(ToHex(buffer.data(), n), c.hex);
    EXPECT_EQ(buffer[c.size], 0xEE) << "wrote past size";
}

// The first octet holds the tag number in the high four bits, the class in bit 3 and the LVT in
// the low three: 3, context and 6 give 3E. Numbers from 15 up put F there and follow in their own
// octet. Lengths from 5 up put 5 in the low bits and follow as one octet up to 253, as FE and 16
// bits up to 65535, or as FF and 32 bits. So 254 needs four octets and is refused at size 3, and
// 65536 needs six and is refused at size 5.
INSTANTIATE_TEST_SUITE_P(
    Headers, SetBACnetTagsTest,
    ::testing::Values(SetCase{3, 1, 6, false, 8, "3E"},      // opening tag 3
                      SetCase{3, 1, 7, false, 8, "3F"},      // closing tag 3
                      SetCase{4, 0, 4, true, 8, "44"},       // REAL header
                      SetCase{14, 0, 4, true, 8, "E4"},      // largest inline number
                      SetCase{15, 1, 0, false, 8, "F8 0F"},  // extended tag number
                      SetCase{254, 0, 2, true, 8, "F2 FE"},
                      SetCase{15, 0, 0, false, 1, ""},  // no room for the number octet
                      SetCase{2, 0, 5, true, 8, "25 05"}, SetCase{2, 0, 253, true, 8, "25 FD"},
                      SetCase{2, 0, 254, true, 8, "25 FE 00 FE"},
                      SetCase{6, 0, 1476, true, 8, "65 FE 05 C4"},
                      SetCase{6, 0, 65535, true, 8, "65 FE FF FF"},
                      SetCase{6, 0, 65536, true, 8, "65 FF 00 01 00 00"},
                      SetCase{1, 1, 6, true, 8, "1D 06"},   // length 6 with the flag
                      SetCase{1, 1, 8, false, 8, "1D 08"},  // 8 and above always extended
                      SetCase{2, 0, 5, false, 8, "25 05"},  // 5 is never a raw LVT
                      SetCase{6, 0, 6, false, 8, "65 06"},  // application: 6/7 are lengths
                      SetCase{6, 0, 7, false, 8, "65 07"},
                      SetCase{6, 0, 254, true, 3, ""},  // extended length does not fit
                      SetCase{6, 0, 65536, true, 5, ""}, SetCase{0, 0, 0, false, 0, ""}),
    RowName());

// The parameterised suite registers under the prefix Headers/, so this plain test can share its
// name.
TEST(SetBACnetTagsTest, RefusesNullBuffer) {
    EXPECT_EQ(SetBACnetTags(nullptr, 8, 1, 0, 1, false), 0);
}

// Every tag number form with every length form decodes to what was written.
TEST(TagRoundTrip, NumbersAndLengths) {
    // Both lists sit on the edges where the form changes: 14 and 15 for the number, 4 and 5, 253
    // and 254, 65535 and 65536 for the length.
    const uint8_t numbers[] = {0, 14, 15, 254};
    const uint32_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 253, 254, 65535, 65536, 0xFFFFFFFFu};
    for (uint8_t number : numbers) {
        for (uint32_t length : lengths) {
            for (uint32_t cls : {0u, 1u}) {
                SCOPED_TRACE(testing::Message()
                             << "tag " << int(number) << " class " << cls << " length " << length);
                // The longest header is seven octets: the first one, the number, FF and four of
                // length.
                unsigned char buffer[8];
                const unsigned short written =
                    SetBACnetTags(buffer, sizeof buffer, number, cls, length, true);
                ASSERT_GT(written, 0);
                CBACnetTag tag;
                EXPECT_EQ(tag.Decode(buffer, written), written);
                EXPECT_TRUE(tag.isValid());
                EXPECT_EQ(tag.tagNumber, number);
                EXPECT_EQ(tag.tagClass,
                          cls ? BACnetAPDUTagClass::context : BACnetAPDUTagClass::application);
                EXPECT_EQ(tag.lengthValueType, length);
                EXPECT_TRUE(tag.hasDataLength());
                // Lengths 6 and 7 in the context class are the risky ones: they must go out in
                // extended form, or they would read back as opening and closing tags.
                EXPECT_FALSE(tag.isOpeningTag());
                EXPECT_FALSE(tag.isClosingTag());
                // The same header through CBACnetTag::Encode.
                unsigned char again[8];
                // This matches only if Decode remembered that the value is a length. Otherwise tag
                // 0, context, length 6 would be rewritten as 0E instead of 0D 06.
                EXPECT_EQ(ToHex(again, tag.Encode(again, sizeof again)), ToHex(buffer, written));
            }
        }
    }
}

struct DecodeCase {
    const char* hex;
    // For a truncated header this is the number of octets used before the input ran out, so a
    // non-zero count doesn't mean success; isValid has to be asked.
    unsigned short expected;  // returned count
    bool valid;
    uint8_t tagNumber;
    uint32_t lvt;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << "octets " << c.hex; }

class TagDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TagDecodeTest, ReadsOrRefuses) {
    const DecodeCase& c = GetParam();
    const Octets in = Hex(c.hex);
    CBACnetTag tag;
    EXPECT_EQ(tag.Decode(in.data(), static_cast<unsigned short>(in.size())), c.expected);
    EXPECT_EQ(tag.isValid(), c.valid);
    // The number and LVT in the invalid rows are placeholders and are not compared.
    if (c.valid) {
        EXPECT_EQ(tag.tagNumber, c.tagNumber);
        EXPECT_EQ(tag.lengthValueType, c.lvt);
    }
}

// Only the header is consumed: 44 3F returns 1 and leaves 3F unread, and F9 20 01 returns 2, with
// 20 as the tag number. With 25 FF 00 00 01, three of the four length octets are there, so all 5
// are counted but the tag stays invalid.
INSTANTIATE_TEST_SUITE_P(
    Headers, TagDecodeTest,
    ::testing::Values(DecodeCase{"3E", 1, true, 3, 6}, DecodeCase{"44 3F", 1, true, 4, 4},
                      DecodeCase{"F9 20 01", 2, true, 0x20, 1},
                      DecodeCase{"F9", 1, false, 0, 0},              // tag number octet missing
                      DecodeCase{"25", 1, false, 0, 0},              // LVT 5, no length octet
                      DecodeCase{"F5 10", 2, false, 0, 0},           // extended number, no length
                      DecodeCase{"25 FE 00", 3, false, 0, 0},        // 16-bit length cut short
                      DecodeCase{"25 FF 00 00 01", 5, false, 0, 0},  // 32-bit length cut short
                      DecodeCase{"25 FF 00 01 00 00", 6, true, 2, 65536}),
    RowName());

TEST(TagDecode, NullOrEmptyInput) {
    CBACnetTag tag;
    const unsigned char octet = 0x21;
    EXPECT_EQ(tag.Decode(nullptr, 4), 0);
    EXPECT_EQ(tag.Decode(&octet, 0), 0);
    EXPECT_FALSE(tag.isValid());
}

TEST(TagObject, OpeningClosingAndPresentation) {
    // Opening and closing need both the context class and a raw 6 or 7. The same 6 in the
    // application class, set further down, is not an opening tag.
    CBACnetTag tag(3, BACnetAPDUTagClass::context, 6, false);
    EXPECT_TRUE(tag.isOpeningTag());
    EXPECT_FALSE(tag.hasDataLength());
    tag.Set(3, BACnetAPDUTagClass::context, 7, false);
    EXPECT_TRUE(tag.isClosingTag());
    tag.Set(3, BACnetAPDUTagClass::application, 6, false);
    EXPECT_FALSE(tag.isOpeningTag());

    char text[8];
    EXPECT_EQ(tag.GetXMLTagName(text, sizeof text), 3u);
    EXPECT_STREQ(text, "tag");
    // The name takes three characters and a terminator, so size 3 is one short.
    EXPECT_EQ(tag.GetXMLTagName(text, 3), 0u);
    EXPECT_EQ(tag.ToXML(text, sizeof text, "x"), 0u);

    tag.Reset();
    EXPECT_FALSE(tag.isValid());
    // The class was application just before, so Reset itself puts it back to context. The class of
    // an invalid tag therefore says nothing about what was read.
    EXPECT_EQ(tag.tagClass, BACnetAPDUTagClass::context);
    unsigned char out[4];
    EXPECT_EQ(tag.Encode(out, sizeof out), 0) << "an invalid tag is not written";
}

TEST(GetBACnetTags, ReadsFieldsWithinSize) {
    const Octets in = Hex("F9 21");
    uint8_t number = 0, cls = 0;
    uint32_t lvt = 0;
    EXPECT_EQ(GetBACnetTags(in.data(), 2, &number, &cls, &lvt), 2u);
    EXPECT_EQ(number, 0x21);
    EXPECT_EQ(cls, 1);
    EXPECT_EQ(lvt, 1u);
    // A missing number octet gives 0 here, whereas CBACnetTag::Decode returns 1 for the same lone
    // F9.
    EXPECT_EQ(GetBACnetTags(in.data(), 1, &number, nullptr, nullptr), 0u);
    EXPECT_EQ(GetBACnetTags(nullptr, 2, nullptr, nullptr, nullptr), 0u);
}

// The input starts at the length octets, after the tag's first octet. The count covers the FE or
// FF marker too: FE 05 C4 is 1476 in 3 octets.
TEST(GetPropertyValueLengeth, FormsAndTruncation) {
    struct Row {
        const char* hex;
        uint8_t ok;
        uint32_t length;
        uint16_t count;
    };
    const Row rows[] = {{"05", 1, 5, 1},          {"FD", 1, 253, 1},
                        {"FE 05 C4", 1, 1476, 3}, {"FF 00 01 00 00", 1, 65536, 5},
                        {"FE 05", 0, 0, 0},       {"FF 00 01 00", 0, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hex);
        const Octets in = Hex(r.hex);
        // Starting at 9, a value that is neither success nor failure, shows that the call really
        // wrote the 0 or 1.
        uint8_t ok = 9;
        uint16_t count = 0;
        const uint32_t length = GetPropertyValueLengeth(in.data(), in.size(), &ok, &count);
        EXPECT_EQ(ok, r.ok);
        EXPECT_EQ(length, r.length);
        // A failed read promises a length of 0 but nothing about the count.
        if (r.ok) {
            EXPECT_EQ(count, r.count);
        }
    }
    uint8_t ok = 9;
    // With a null count pointer the call gives up before touching ok, so a caller can't rely on ok
    // being set.
    EXPECT_EQ(GetPropertyValueLengeth(Hex("05").data(), 1, &ok, nullptr), 0u);
    EXPECT_EQ(ok, 9) << "ok untouched for a null out pointer";
}

}  // namespace
