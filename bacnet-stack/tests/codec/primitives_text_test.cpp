// Text and XML forms of the primitive values: golden texts, the quirks kept
// on purpose (element names from the tag number, the character-string
// forms), small buffers, and XML that a real parser (Python's expat) reads
// back for hostile character strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/primitives/primitives.h"
#include "test_needs.h"
#include "test_support.h"

using namespace DVKBACnetAPI;
using namespace codec_test;

namespace {

// The buffer starts full of 0x7F, so a ToString that forgets its terminator makes strlen run on to
// the NUL std::string keeps after its last character, and the count check fails. A refusal must
// therefore also write a NUL at the start to come back as an empty string.
std::string Text(const BACnetPrimitiveBase& v, unsigned size = 512) {
    std::string buffer(size, '\x7F');
    const unsigned n = v.ToString(&buffer[0], size);
    EXPECT_EQ(n, strlen(buffer.c_str()));
    return buffer.c_str();
}

// Same check for ToXML. A null element asks for the primitive's own element without a wrapper
// around it.
std::string Xml(const BACnetPrimitiveBase& v, const char* element, unsigned size = 1024) {
    std::string buffer(size, '\x7F');
    const unsigned n = v.ToXML(&buffer[0], size, element);
    EXPECT_EQ(n, strlen(buffer.c_str()));
    return buffer.c_str();
}

TEST(PrimitiveText, Golden) {
    const unsigned char octs[] = {0x0A, 0xFF};
    // One octet per bit, not packed bits: the first four entries print as T.F.F.F.
    const unsigned char bits[] = {1, 0, 0, 0};
    struct Row {
        const char* label;
        std::unique_ptr<BACnetPrimitiveBase> value;
        const char* text;
    };
    // Reals print with three decimals: 0.0004 shrinks to 0.000, and -1.0625, an exact tie in
    // binary, rounds to the even digit as -1.062. The date's year counts from 1900, so 122 prints
    // as 2022, and the weekday 7 is not printed. A length of 0 gives NULL even though the data
    // pointer is set.
    Row rows[] = {
        {"null", std::make_unique<BACnetPrimitiveNULL>(), "NULL"},
        {"true", std::make_unique<BACnetPrimitiveBOOL>(1), "True"},
        {"false", std::make_unique<BACnetPrimitiveBOOL>(0), "False"},
        {"uint", std::make_unique<BACnetPrimitiveUINT>(4294967295u), "4294967295"},
        {"int", std::make_unique<BACnetPrimitiveINT>(-129), "-129"},
        {"real", std::make_unique<BACnetPrimitiveREAL>(21.5f), "21.500"},
        {"real small", std::make_unique<BACnetPrimitiveREAL>(0.0004f), "0.000"},
        {"double", std::make_unique<BACnetPrimitiveDOUBLE>(-1.0625), "-1.062"},
        {"enum", std::make_unique<BACnetPrimitiveENUM>(62u), "62"},
        {"octets", std::make_unique<BACnetPrimitiveOctSTRING>(octs, 2), "0A,FF"},
        {"no octets", std::make_unique<BACnetPrimitiveOctSTRING>(octs, 0), "NULL"},
        {"chars", std::make_unique<BACnetPrimitiveCharSTRING>("Boiler 1"), "Boiler 1"},
        {"bits", std::make_unique<BACnetPrimitiveBitSTRING>(bits, 4), "T.F.F.F"},
        {"no bits", std::make_unique<BACnetPrimitiveBitSTRING>(bits, 0), "NULL"},
        {"date", std::make_unique<BACnetPrimitiveDATE>(122, 12, 18, 7), "2022-12-18"},
        {"time", std::make_unique<BACnetPrimitiveTIME>(7, 5, 3, 1), "07:05:03.01"},
        {"object", std::make_unique<BACnetPrimitiveObjectIdentifier>(2, 1u), "analog_value (1)"},
        {"device", std::make_unique<BACnetPrimitiveObjectIdentifier>(8, 389999u),
         "device (389999)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(Text(*r.value), r.text);
    }
    // Invalid values have no text, except NULL.
    EXPECT_EQ(Text(BACnetPrimitiveUINT()), "");
    BACnetPrimitiveNULL null;
    null.Reset();
    EXPECT_EQ(Text(null), "NULL");
}

// A text that doesn't fit is dropped whole, never cut short, and the returned count leaves out the
// terminator.
TEST(PrimitiveText, OctetSeparatorAndSmallBuffers) {
    const unsigned char octs[] = {0x0A, 0xFF, 0x01};
    BACnetPrimitiveOctSTRING o(octs, 3);
    char b[16];
    // Three octets take six hex digits and two separators, so 8 is returned and 9 bytes are used.
    EXPECT_EQ(o.ToString(b, sizeof b, " "), 8u);
    EXPECT_STREQ(b, "0A FF 01");
    EXPECT_EQ(o.ToString(b, 8), 0u) << "0A,FF,01 needs 9 characters";
    EXPECT_STREQ(b, "");

    const unsigned char bits[] = {1, 1, 0};
    BACnetPrimitiveBitSTRING s(bits, 3);
    // T.T.F is five characters, which with the terminator makes the six bytes that two per bit
    // gives for three bits.
    EXPECT_EQ(s.ToString(b, 5), 0u) << "two characters per bit are required";
    EXPECT_EQ(s.ToString(b, 6), 5u);
    EXPECT_STREQ(b, "T.T.F");

    BACnetPrimitiveCharSTRING c("abc");
    EXPECT_EQ(c.ToString(b, 3), 0u);
    EXPECT_EQ(c.ToString(b, 4), 3u);
    // A null buffer and a zero size are both refused with 0, whatever the other argument says.
    EXPECT_EQ(BACnetPrimitiveREAL(1.0f).ToString(nullptr, 8), 0u);
    EXPECT_EQ(BACnetPrimitiveREAL(1.0f).ToString(b, 0), 0u);
}

TEST(PrimitiveText, CharacterSetsAndDates) {
    BACnetPrimitiveCharSTRING c;
    // Set with a null pointer only chooses the character set here. The text is then assigned
    // directly with an explicit length, because a C string would end at the embedded NUL.
    c.Set(nullptr, 4);
    c.text = std::string("a\0", 2);
    // Under an unknown character set each octet prints as its character and then its hex code,
    // with a space standing for the NUL.
    EXPECT_EQ(c.ToString(), "Unknown encoding=[4] string=[a[0x61] [0x00]");
    c.SetEncoding(0);
    c.text = std::string("ab\0cd", 5);
    EXPECT_EQ(c.ToString(), "ab") << "character set 0 text ends at a NUL";
    EXPECT_EQ(BACnetPrimitiveCharSTRING().ToString(), "");

    // B4 is application tag 11 with length 4, so Decode consumes the header and four octets, 5 in
    // all. All four fields at FF give the single word Any.
    const Octets anyTime = Hex("B4 FF FF FF FF");
    BACnetPrimitiveTIME t;
    ASSERT_EQ(t.Decode(anyTime.data(), 5), 5);
    EXPECT_EQ(Text(t), "Any");
    // Here only the day is FF. A partly unspecified date has no special form, so the raw 255
    // appears in the text, after year 0x7B = 123, printed as 2023.
    const Octets anyDay = Hex("A4 7B 05 FF 03");
    BACnetPrimitiveDATE d;
    ASSERT_EQ(d.Decode(anyDay.data(), 5), 5);
    EXPECT_EQ(Text(d), "2023-05-255");
}

TEST(PrimitiveXml, GenericForms) {
    EXPECT_EQ(Xml(BACnetPrimitiveUINT(5), "value"),
              "<value><primitive_uint>5</primitive_uint></value>");
    EXPECT_EQ(Xml(BACnetPrimitiveUINT(5), nullptr), "<primitive_uint>5</primitive_uint>");
    // An invalid value collapses to one empty element: the wrapper if there is one, otherwise the
    // primitive's own name.
    EXPECT_EQ(Xml(BACnetPrimitiveUINT(), "value"), "<value/>");
    EXPECT_EQ(Xml(BACnetPrimitiveUINT(), nullptr), "<primitive_uint/>");
    EXPECT_EQ(Xml(BACnetPrimitiveNULL(), "v"), "<v><primitive_null>NULL</primitive_null></v>");
    EXPECT_EQ(Xml(BACnetPrimitiveREAL(21.5f), nullptr), "<primitive_real>21.500</primitive_real>");
    EXPECT_EQ(Xml(BACnetPrimitiveBOOL(1), "b"), "<b><primitive_bool>True</primitive_bool></b>");
    EXPECT_EQ(Xml(BACnetPrimitiveDOUBLE(1.0), nullptr),
              "<primitive_double>1.000</primitive_double>");

    // A context-tagged value names its own datatype, not its context number's.
    BACnetPrimitiveREAL r(1.0f);
    // 3 is the application tag number of the signed integer, so taking the name from tagNumber
    // without looking at the class would give the wrong datatype. The 13 below belongs to no
    // application datatype at all.
    r.tagNumber = 3;
    r.tagClass = BACnetAPDUTagClass::context;
    EXPECT_EQ(Xml(r, nullptr), "<primitive_real>1.000</primitive_real>");
    BACnetPrimitiveUINT u(7);
    u.tagNumber = 13;
    u.tagClass = BACnetAPDUTagClass::context;
    EXPECT_EQ(Xml(u, nullptr), "<primitive_uint>7</primitive_uint>");

    // Too small for the whole form: nothing.
    char b[20];
    // The whole form is 49 characters plus the terminator; the two opening tags alone take 23.
    EXPECT_EQ(BACnetPrimitiveUINT(5).ToXML(b, sizeof b, "value"), 0u);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(BACnetPrimitiveUINT(5).ToXML(nullptr, 64, "value"), 0u);
}

TEST(PrimitiveXml, IdentifierAndCharacterString) {
    EXPECT_EQ(Xml(BACnetPrimitiveObjectIdentifier(2, 1u), "object"),
              "<object><primitive_object_identifier object_type='2' instance_number='1'>"
              "analog_value (1)</primitive_object_identifier></object>");
    EXPECT_EQ(Xml(BACnetPrimitiveObjectIdentifier(), "object"), "<object/>");
    EXPECT_EQ(Xml(BACnetPrimitiveObjectIdentifier(), nullptr), "<primitive_object_identifier/>");

    // The length attribute counts the text before escaping: a<b is 3, though six characters are
    // written for it.
    EXPECT_EQ(Xml(BACnetPrimitiveCharSTRING("a<b"), "name"),
              "<name><primitive_char_string length='3'>a&lt;b</primitive_char_string></name>");
    // An empty but valid string keeps its length attribute and both tags, which sets it apart from
    // an invalid value's self-closed element.
    EXPECT_EQ(Xml(BACnetPrimitiveCharSTRING(""), nullptr),
              "<primitive_char_string length='0'></primitive_char_string>");
    // A tab moves the text into a CDATA section, where markup characters need no escaping.
    EXPECT_EQ(Xml(BACnetPrimitiveCharSTRING("tab\there"), nullptr),
              "<primitive_char_string length='8'><![CDATA[tab\there]]></primitive_char_string>");
    char b[48];
    // The opening tag takes 34 characters and the escaped text 6, which uses up all 40 before the
    // closing tag.
    EXPECT_EQ(BACnetPrimitiveCharSTRING("a<b").ToXML(b, 40, nullptr), 0u)
        << "the escaped text does not fit before the closing tag";
}

// Runs Python's XML parser over the text; returns the character data of the
// document, or "<parse error>".
std::string ParsedText(const std::string& xml) {
    // mkstemp writes the final name into this array, so it can't be a string literal.
    char path[] = "/tmp/codec_xml_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "<no temp file>";
    FILE* f = fdopen(fd, "wb");
    fwrite(xml.data(), 1, xml.size(), f);
    // Closing flushes the text before Python opens the path, and also closes fd, which the stream
    // took over.
    fclose(f);
    // The script joins text nodes (type 3) and CDATA nodes (type 4) at every depth, so a string
    // split over several sections comes back whole. It writes UTF-8 bytes directly, so the
    // locale's encoding can't change them.
    const std::string command =
        std::string(
            "python3 -c \"import sys,xml.dom.minidom as m\n"
            "def t(n): return n.data if n.nodeType in (3, 4) else "
            "''.join(t(c) for c in n.childNodes)\n"
            "d=m.parse(sys.argv[1])\n"
            "sys.stdout.buffer.write(t(d.documentElement).encode('utf-8'))\" ") +
        path + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char chunk[256];
    size_t n = 0;
    while (p && (n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    // pclose waits for Python and gives its exit status. A parse exception makes that non-zero,
    // which tells broken XML from an empty text. The file must stay until then.
    const int status = p ? pclose(p) : -1;
    unlink(path);
    return status == 0 ? out : "<parse error>";
}

TEST(PrimitiveXml, HostileStringsParseBack) {
    // Without the interpreter and module that ParsedText runs, every row would look like a parse
    // error.
    KEST_NEEDS(system("python3 -c 'import xml.dom.minidom' >/dev/null 2>&1") == 0,
               "python3 with xml.dom.minidom is not installed");
    struct Row {
        std::string wire;    // text octets as received
        std::string parsed;  // character data an XML parser reads back (UTF-8)
    };
    // A literal ]]> would end a CDATA section early, so it has to survive being split. Control
    // characters that XML 1.0 forbids become a question mark. Valid UTF-8 passes unchanged, while
    // octets that don't form it are read as Latin-1: E9 becomes C3 A9, and the cut-off E2 82
    // becomes C3 A2 C2 82.
    const Row rows[] = {
        {"plain <&>\"' text", "plain <&>\"' text"},
        {"end ]]> of\tsection", "end ]]> of\tsection"},
        {"]]>]]>\n", "]]>]]>\n"},
        {"bell\x07 esc\x1b\r\n", "bell? esc?\n"},  // parsers normalise CR LF
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"latin \xe9\xff\n", "latin \xc3\xa9\xc3\xbf\n"},
        {"half \xe2\x82", "half \xc3\xa2\xc2\x82"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.wire);
        BACnetPrimitiveCharSTRING s;
        s.Set(r.wire.c_str());
        const std::string xml = Xml(s, nullptr, 4096);
        ASSERT_FALSE(xml.empty());
        EXPECT_EQ(ParsedText(xml), r.parsed) << xml;
    }
    // Any other character set prints raw octets; the XML stays well-formed.
    BACnetPrimitiveCharSTRING other;
    other.Set(nullptr, 3);
    // The explicit length of 7 keeps the NUL. In the result 01 prints as a question mark but its
    // hex code still shows the real octet.
    other.text = std::string("<\0]]>\x01\xfe", 7);
    const std::string xml = Xml(other, "v", 4096);
    EXPECT_EQ(ParsedText(xml),
              "Unknown encoding=[3] string=[<[0x3C] [0x00]][0x5D]][0x5D]>[0x3E]?[0x01]"
              "\xc3\xbe[0xFE]")
        << xml;
}

}  // namespace
