// Encodings of the primitive values: fixed byte sequences, encoder failures
// with their Abort records, and round trips at the boundaries.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "codec/primitives/primitives.h"
#include "test_support.h"

using namespace DVKBACnetAPI;
using namespace codec_test;

namespace {

using Factory = std::function<std::unique_ptr<BACnetPrimitiveBase>()>;

// The tables hold functions that build a value, not values, because a move-only pointer cannot be
// copied out of a constant table and encoding may change the object's state. The arguments are
// captured by copy; for a character pointer that copies only the pointer, so it must point to a
// literal or something else that outlives the table.
template <typename T, typename... Args>
Factory Value(Args... args) {
    return [=] { return std::unique_ptr<BACnetPrimitiveBase>(new T(args...)); };
}

// Same as Value, but turns the result into a context-tagged one. Both fields have to be set: the
// number alone would leave the class at application, and the encoder would write a different first
// octet.
template <typename T, typename... Args>
Factory Context(uint8_t tagNumber, Args... args) {
    return [=] {
        auto v = std::unique_ptr<BACnetPrimitiveBase>(new T(args...));
        v->tagNumber = tagNumber;
        v->tagClass = BACnetAPDUTagClass::context;
        return v;
    };
}

// Builds a bit string from letters, first letter first. The constructor takes one octet per bit,
// not packed bits, so "TFFF" is passed as 1, 0, 0, 0 and packed only when encoded. A letter other
// than T counts as false.
Factory Bits(const char* letters) {
    return [=] {
        std::vector<unsigned char> bits;
        for (const char* p = letters; *p; ++p) bits.push_back(*p == 'T');
        return std::unique_ptr<BACnetPrimitiveBase>(
            new BACnetPrimitiveBitSTRING(bits.data(), static_cast<unsigned>(bits.size())));
    };
}

// The hex text is converted when the factory runs. The octets live in a local vector that ends
// with the call, so the string object must hold its own copy, as its octets member does.
Factory Octs(const char* hex) {
    return [=] {
        const Octets o = Hex(hex);
        return std::unique_ptr<BACnetPrimitiveBase>(
            new BACnetPrimitiveOctSTRING(o.data(), static_cast<unsigned>(o.size())));
    };
}

// The tagged argument decides whether the encoder writes a header in front of the octets. Untagged
// octets go out as they are, so "21 05" stays "21 05" even with context tag 2 set. A negative
// contextTag leaves the tag fields as constructed.
Factory Stream(const char* hex, bool tagged, int contextTag) {
    return [=] {
        const Octets o = Hex(hex);
        auto* s = new BACnetPrimitiveProprietaryByteStream();
        s->AddBytes(o.data(), static_cast<unsigned>(o.size()), tagged);
        if (contextTag >= 0) {
            s->tagNumber = static_cast<uint8_t>(contextTag);
            s->tagClass = BACnetAPDUTagClass::context;
        }
        // Ownership passes to the pointer only here; until then the object is held by a raw
        // pointer.
        return std::unique_ptr<BACnetPrimitiveBase>(s);
    };
}

struct GoldenCase {
    const char* label;
    Factory make;
    // The complete encoding, header included. For context tag 254 and value 300 it is FA FE 01 2C:
    // F marks a tag number in the next octet, A is the context bit 8 plus length 2, FE is 254 and
    // 01 2C is 300. Lengths above 4 put 5 in the low bits and the length in an octet of its own,
    // so six octets under tag 3 start with 3D 06; a plain 6 there would read as an opening tag. A
    // character string's length includes its character-set octet, so "abcd" has length 5.
    const char* hex;
};

// Fixed encodings (ASHRAE 135 clause 20.2 and its examples).
const GoldenCase kGolden[] = {
    {"NULL", Value<BACnetPrimitiveNULL>(), "00"},
    {"NULL context keeps application 0", Context<BACnetPrimitiveNULL>(3), "00"},
    {"BOOL true", Value<BACnetPrimitiveBOOL>(1), "11"},
    {"BOOL false", Value<BACnetPrimitiveBOOL>(0), "10"},
    {"BOOL context 2 true", Context<BACnetPrimitiveBOOL>(2, 1), "29 01"},
    {"BOOL context 0 false", Context<BACnetPrimitiveBOOL>(0, 0), "09 00"},
    {"UINT 0", Value<BACnetPrimitiveUINT>(0u), "21 00"},
    {"UINT 255", Value<BACnetPrimitiveUINT>(255u), "21 FF"},
    {"UINT 256", Value<BACnetPrimitiveUINT>(256u), "22 01 00"},
    {"UINT 65535", Value<BACnetPrimitiveUINT>(65535u), "22 FF FF"},
    {"UINT 65536", Value<BACnetPrimitiveUINT>(65536u), "23 01 00 00"},
    {"UINT 2^24-1", Value<BACnetPrimitiveUINT>(16777215u), "23 FF FF FF"},
    {"UINT 2^24", Value<BACnetPrimitiveUINT>(16777216u), "24 01 00 00 00"},
    {"UINT 2^32-1", Value<BACnetPrimitiveUINT>(4294967295u), "24 FF FF FF FF"},
    {"UINT context 15", Context<BACnetPrimitiveUINT>(15, 1u), "F9 0F 01"},
    {"UINT context 254", Context<BACnetPrimitiveUINT>(254, 300u), "FA FE 01 2C"},
    {"INT 0", Value<BACnetPrimitiveINT>(0), "31 00"},
    {"INT -1", Value<BACnetPrimitiveINT>(-1), "31 FF"},
    {"INT 127", Value<BACnetPrimitiveINT>(127), "31 7F"},
    {"INT 128", Value<BACnetPrimitiveINT>(128), "32 00 80"},
    {"INT -128", Value<BACnetPrimitiveINT>(-128), "31 80"},
    {"INT -129", Value<BACnetPrimitiveINT>(-129), "32 FF 7F"},
    {"INT 32768", Value<BACnetPrimitiveINT>(32768), "33 00 80 00"},
    {"INT -32769", Value<BACnetPrimitiveINT>(-32769), "33 FF 7F FF"},
    {"INT 8388608", Value<BACnetPrimitiveINT>(8388608), "34 00 80 00 00"},
    {"INT INT_MAX", Value<BACnetPrimitiveINT>(INT_MAX), "34 7F FF FF FF"},
    {"INT INT_MIN", Value<BACnetPrimitiveINT>(INT_MIN), "34 80 00 00 00"},
    {"REAL 1.0", Value<BACnetPrimitiveREAL>(1.0f), "44 3F 80 00 00"},
    {"REAL 21.5", Value<BACnetPrimitiveREAL>(21.5f), "44 41 AC 00 00"},
    {"REAL -0", Value<BACnetPrimitiveREAL>(-0.0f), "44 80 00 00 00"},
    {"REAL inf", Value<BACnetPrimitiveREAL>(std::numeric_limits<float>::infinity()),
     "44 7F 80 00 00"},
    {"REAL context 1", Context<BACnetPrimitiveREAL>(1, 1.0f), "1C 3F 80 00 00"},
    {"DOUBLE 1.0", Value<BACnetPrimitiveDOUBLE>(1.0), "55 08 3F F0 00 00 00 00 00 00"},
    {"DOUBLE -inf", Value<BACnetPrimitiveDOUBLE>(-std::numeric_limits<double>::infinity()),
     "55 08 FF F0 00 00 00 00 00 00"},
    {"OctSTRING 0A FF", Octs("0A FF"), "62 0A FF"},
    {"OctSTRING empty", Octs(""), "60"},
    {"OctSTRING 5 octets", Octs("01 02 03 04 05"), "65 05 01 02 03 04 05"},
    {"OctSTRING empty context 1", Context<BACnetPrimitiveOctSTRING>(1), "18"},
    {"CharSTRING abc", Value<BACnetPrimitiveCharSTRING>("abc"), "74 00 61 62 63"},
    {"CharSTRING empty", Value<BACnetPrimitiveCharSTRING>(""), "71 00"},
    {"CharSTRING abcd (length 5)", Value<BACnetPrimitiveCharSTRING>("abcd"),
     "75 05 00 61 62 63 64"},
    {"CharSTRING abcdef (length 7)", Value<BACnetPrimitiveCharSTRING>("abcdef"),
     "75 07 00 61 62 63 64 65 66"},
    {"BitSTRING TFFF", Bits("TFFF"), "82 04 80"},
    {"BitSTRING 8 bits", Bits("TFTFTFTF"), "82 00 AA"},
    {"BitSTRING 9 bits", Bits("TTTTTTTTT"), "83 07 FF 80"},
    {"ENUM 5", Value<BACnetPrimitiveENUM>(5u), "91 05"},
    {"ENUM context 1", Context<BACnetPrimitiveENUM>(1, 5u), "19 05"},
    {"ENUM 256", Value<BACnetPrimitiveENUM>(256u), "92 01 00"},
    {"DATE invalid is still written", Value<BACnetPrimitiveDATE>(), "A4 00 00 00 00"},
    {"DATE 2022-12-18", Value<BACnetPrimitiveDATE>(122, 12, 18, 7), "A4 7A 0C 12 07"},
    {"TIME 12:30:45.00", Value<BACnetPrimitiveTIME>(12, 30, 45, 0), "B4 0C 1E 2D 00"},
    {"ObjectIdentifier 2/1", Value<BACnetPrimitiveObjectIdentifier>(2, 1u), "C4 00 80 00 01"},
    {"ObjectIdentifier context 0", Context<BACnetPrimitiveObjectIdentifier>(0, 8, 4194303u),
     "0C 02 3F FF FF"},
    {"ByteStream tagged context 2", Stream("01 02 03", true, 2), "2B 01 02 03"},
    {"ByteStream tagged 5 octets", Stream("01 02 03 04 05", true, 2), "2D 05 01 02 03 04 05"},
    {"ByteStream 6 octets not an opening tag", Stream("01 02 03 04 05 06", true, 3),
     "3D 06 01 02 03 04 05 06"},
    {"ByteStream untagged", Stream("21 05", false, 2), "21 05"},
};

TEST(PrimitiveEncode, GoldenOctets) {
    for (const GoldenCase& c : kGolden) {
        SCOPED_TRACE(c.label);
        g_GlobalErrorContainer.Clear();
        // Built anew for each row, so no value has been encoded before it is compared.
        auto v = c.make();
        EXPECT_EQ(ToHex(EncodeToOctets(*v)), c.hex);
        EXPECT_EQ(Held(), kNothing);
        // A primitive stays valid after a write (the identifier keeps its own flag).
        if (dynamic_cast<BACnetPrimitiveObjectIdentifier*>(v.get()) == nullptr) {
            EXPECT_TRUE(v->isValid());
        }
    }
}

TEST(PrimitiveEncode, DateYearIsYearsSince1900) {
    BACnetPrimitiveDATE d;
    // Year 124 stands for 2024 and goes out unchanged as 7C; the object and the wire share the
    // same offset from 1900.
    ASSERT_EQ(d.Set(124, 2, 29, 4), 1);
    EXPECT_EQ(ToHex(EncodeToOctets(d)), "A4 7C 02 1D 04");
    // The unspecified date reaches the wire as it came from it.
    const Octets any = Hex("A4 FF FF FF FF");
    // Decoding into the object that already holds a date replaces all four fields. FF is outside
    // the ranges Set accepts for month and day, so the unspecified date is taken from the wire
    // here and not built with Set.
    ASSERT_EQ(d.Decode(any.data(), 5), 5);
    EXPECT_EQ(ToHex(EncodeToOctets(d)), "A4 FF FF FF FF");
}

struct EncodeFailure {
    const char* label;
    Factory make;
    // Passes null together with a size that would otherwise do, which separates the pointer check
    // from the room check.
    bool nullBuffer;
    // The room told to the encoder. The test allocates one octet more than this.
    unsigned short size;
    Record record;
};

// The limit is not simply the encoded length. Some encoders want a spare octet: "abc" encodes to
// five octets and is refused in five, the one-octet Boolean is refused in one, and one bit (82 07
// 80) is refused in three. Others stop only when the octets do not fit, as 65536 with its four
// octets in three. The reason recorded also differs by encoder: Time gives Abort 0 for a short
// buffer where Date gives Abort 4, and a null buffer for a bit string records nothing.
const EncodeFailure kEncodeFailures[] = {
    {"NULL null buffer", Value<BACnetPrimitiveNULL>(), true, 4, Abort(0)},
    {"NULL size 0", Value<BACnetPrimitiveNULL>(), false, 0, Abort(4)},
    {"BOOL null buffer", Value<BACnetPrimitiveBOOL>(1), true, 4, Abort(0)},
    {"BOOL size 1", Value<BACnetPrimitiveBOOL>(1), false, 1, Abort(4)},
    {"BOOL context no room", Context<BACnetPrimitiveBOOL>(20, 1), false, 2, Abort(4)},
    {"UINT invalid", Value<BACnetPrimitiveUINT>(), false, 8, Abort(0)},
    {"UINT size 0", Value<BACnetPrimitiveUINT>(1u), false, 0, Abort(0)},
    {"UINT size 1", Value<BACnetPrimitiveUINT>(1u), false, 1, Abort(4)},
    {"UINT 65536 in 3", Value<BACnetPrimitiveUINT>(65536u), false, 3, Abort(4)},
    {"INT size 1", Value<BACnetPrimitiveINT>(1), false, 1, Abort(4)},
    {"INT INT_MIN in 4", Value<BACnetPrimitiveINT>(INT_MIN), false, 4, Abort(4)},
    {"REAL null", Value<BACnetPrimitiveREAL>(1.0f), true, 8, Abort(0)},
    {"REAL in 4", Value<BACnetPrimitiveREAL>(1.0f), false, 4, Abort(4)},
    {"DOUBLE in 9", Value<BACnetPrimitiveDOUBLE>(1.0), false, 9, Abort(4)},
    {"ENUM in 1", Value<BACnetPrimitiveENUM>(1u), false, 1, Abort(4)},
    {"OctSTRING header cannot be written",
     [] {
         // 300 octets need a four-octet header, 65 FE 01 2C, so with size 3 it is already the
         // header that fails. That records Abort 0, unlike contents that do not fit after a
         // written header, which record Abort 4 in the next row.
         const std::vector<unsigned char> bytes(300, 1);
         return std::unique_ptr<BACnetPrimitiveBase>(
             new BACnetPrimitiveOctSTRING(bytes.data(), 300));
     },
     false, 3, Abort(0)},
    {"OctSTRING contents do not fit", Octs("01 02 03 04 05"), false, 6, Abort(4)},
    {"CharSTRING size 2", Value<BACnetPrimitiveCharSTRING>(""), false, 2, Abort(4)},
    {"CharSTRING no spare octet", Value<BACnetPrimitiveCharSTRING>("abc"), false, 5, Abort(4)},
    {"BitSTRING null buffer", Bits("T"), true, 8, kNothing},
    {"BitSTRING empty", Bits(""), false, 8, Abort(0)},
    {"BitSTRING size 3", Bits("T"), false, 3, Abort(4)},
    {"DATE in 4", Value<BACnetPrimitiveDATE>(1, 1, 1, 1), false, 4, Abort(4)},
    {"TIME in 5", Value<BACnetPrimitiveTIME>(1, 1, 1, 1), false, 5, Abort(0)},
    {"TIME invalid", Value<BACnetPrimitiveTIME>(), false, 8, Abort(0)},
    {"ObjectIdentifier in 4", Value<BACnetPrimitiveObjectIdentifier>(2, 1u), false, 4, Abort(4)},
    {"ObjectIdentifier null", Value<BACnetPrimitiveObjectIdentifier>(2, 1u), true, 8, Abort(4)},
    {"ObjectIdentifier context 20 in 5", Context<BACnetPrimitiveObjectIdentifier>(20, 2, 1u), false,
     5, Abort(4)},
    {"ByteStream empty", Stream("", true, 2), false, 8, Abort(0)},
    {"ByteStream tagged no room", Stream("01 02 03 04 05", true, 2), false, 6, Abort(4)},
    {"ByteStream untagged no room", Stream("01 02 03", false, 2), false, 2, Abort(4)},
};

TEST(PrimitiveEncode, FailuresRecordAborts) {
    for (const EncodeFailure& c : kEncodeFailures) {
        SCOPED_TRACE(c.label);
        // Rows expect different reasons, and the container would keep the first one for the whole
        // table without this.
        g_GlobalErrorContainer.Clear();
        auto v = c.make();
        // One guard octet beyond the stated size, filled with EE. It also gives the rows with size
        // 0 a real buffer, so they fail on the size and not on the pointer.
        Octets buffer(c.size + 1, 0xEE);
        // An encoder reports failure by returning 0, whatever the reason; the reason is found only
        // in the container.
        EXPECT_EQ(v->Encode(c.nullBuffer ? nullptr : buffer.data(), c.size), 0);
        EXPECT_EQ(Held(), c.record);
        EXPECT_EQ(buffer[c.size], 0xEE) << "wrote past size";
    }
}

TEST(PrimitiveEncode, OctetStringSetLimits) {
    // One octet above the limit, so the same buffer serves both the refused and the accepted
    // length.
    std::vector<unsigned char> big(kMaxOctetStringLength + 1, 0x5A);
    BACnetPrimitiveOctSTRING o;
    EXPECT_EQ(o.Set(big.data(), kMaxOctetStringLength + 1), 0);
    EXPECT_FALSE(o.isValid());
    // A null pointer is refused when a length comes with it, but together with length 0 it is the
    // way to set an empty string, which is valid.
    EXPECT_EQ(o.Set(nullptr, 3), 0);
    EXPECT_EQ(o.Set(nullptr, 0), 1);
    EXPECT_TRUE(o.isValid());
    // The limit itself is still accepted, so the check refuses only lengths above it.
    EXPECT_EQ(o.Set(big.data(), kMaxOctetStringLength), 1);
    EXPECT_EQ(o.octets.size(), kMaxOctetStringLength);
}

// ---- Round trips --------------------------------------------------------

template <typename T, typename V>
void ExpectRoundTrip(const V& input, const std::function<bool(const T&)>& same) {
    // Built from the raw value for numbers; for dates, times and identifiers the input is already
    // a T and this is a copy, which must keep the valid flag to pass the next line.
    T out(input);
    // An ASSERT leaves only this helper, not the calling test, so the loops that call it go on
    // with their next value.
    ASSERT_TRUE(out.isValid());
    const Octets wire = EncodeToOctets(out);
    // An empty result means that the encoder failed; stopping here avoids a misleading decode
    // error on no input.
    ASSERT_FALSE(wire.empty());
    T back;
    // The decoder must use up exactly what the encoder wrote. A header with a wrong length would
    // show here even if the value happened to match.
    EXPECT_EQ(back.Decode(wire.data(), static_cast<unsigned short>(wire.size())), wire.size());
    EXPECT_TRUE(back.isValid());
    // The comparison is passed in by the caller because the types have no common notion of
    // equality; the octets are printed when it fails.
    EXPECT_TRUE(same(back)) << ToHex(wire);
}

class RoundTrip : public CodecTest {};

TEST_F(RoundTrip, UnsignedEnumeratedSigned) {
    // Pairs on either side of each change in width: 255 takes one octet and 256 two, 65535 two and
    // 65536 three, 16777215 three and 16777216 four.
    for (uint32_t v : {0u, 255u, 256u, 65535u, 65536u, 16777215u, 16777216u, 4294967295u}) {
        SCOPED_TRACE(v);
        ExpectRoundTrip<BACnetPrimitiveUINT>(
            v, [v](const BACnetPrimitiveUINT& b) { return b.value == v; });
        ExpectRoundTrip<BACnetPrimitiveENUM>(
            v, [v](const BACnetPrimitiveENUM& b) { return b.value == v; });
    }
    // The signed widths change at other places than the unsigned ones, because the top bit of the
    // first octet is the sign: -128 fits in one octet while 128 and -129 need two, and -8388609 is
    // the first negative number that needs four.
    for (int v :
         {0, -1, -128, -129, 127, 128, -32768, -32769, 8388607, -8388609, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(v);
        ExpectRoundTrip<BACnetPrimitiveINT>(
            v, [v](const BACnetPrimitiveINT& b) { return b.value == v; });
    }
    // Checked once after both loops: the container keeps a record until it is cleared, so a
    // failure anywhere above would still be held.
    EXPECT_EQ(Held(), kNothing);
}

TEST_F(RoundTrip, RealAndDoubleBitExact) {
    // The values where a numeric detour would lose something: the sign of zero, a NaN, the
    // infinities and the smallest subnormal, which has only its lowest bit set.
    const float floats[] = {0.0f,
                            -0.0f,
                            1.0f,
                            -21.5f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max()};
    for (float f : floats) {
        SCOPED_TRACE(f);
        // Compared octet by octet, because == is false for two NaNs and true for 0.0 and -0.0, so
        // it would fail a correct NaN and miss a lost sign.
        ExpectRoundTrip<BACnetPrimitiveREAL>(
            f, [f](const BACnetPrimitiveREAL& b) { return memcmp(&b.value, &f, sizeof f) == 0; });
    }
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              1e308,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::denorm_min()};
    for (double d : doubles) {
        SCOPED_TRACE(d);
        ExpectRoundTrip<BACnetPrimitiveDOUBLE>(
            d, [d](const BACnetPrimitiveDOUBLE& b) { return memcmp(&b.value, &d, sizeof d) == 0; });
    }
}

TEST_F(RoundTrip, OctetAndCharacterStringLengths) {
    // The lengths lie around the changes of header form. For octet strings 4 is the last length
    // held in the tag octet, and 254 the first that needs FE and two more octets. Character
    // strings have one octet more for the character set, so for them the changes come at 3 to 4
    // and 252 to 253 characters.
    std::vector<unsigned> lengths = {0, 1, 2, 3, 4, 5, 6, 7, 253, 254, kMaxOctetStringLength};
    for (unsigned n : lengths) {
        SCOPED_TRACE(n);
        std::vector<unsigned char> bytes(n);
        // Neighbouring octets differ and the pattern repeats only after 256 octets, so a lost or
        // shifted octet does not go unnoticed.
        for (unsigned i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
        BACnetPrimitiveOctSTRING o(bytes.data(), n);
        const Octets wire = EncodeToOctets(o);
        BACnetPrimitiveOctSTRING back;
        EXPECT_EQ(back.Decode(wire.data(), static_cast<unsigned short>(wire.size())), wire.size());
        // Compares length and contents together; for n = 0 this is the empty string, written as
        // the single octet 60.
        EXPECT_EQ(back.octets, bytes);

        const std::string text(n, 'k');
        BACnetPrimitiveCharSTRING c(text.c_str());
        const Octets cw = EncodeToOctets(c);
        BACnetPrimitiveCharSTRING cb;
        EXPECT_EQ(cb.Decode(cw.data(), static_cast<unsigned short>(cw.size())), cw.size());
        EXPECT_EQ(cb.text, text);
        EXPECT_EQ(cb.characterSet, 0);
    }
    // The longest character string a 16-bit encode buffer takes: header 4,
    // character set 1, one spare octet.
    const std::string longest(65535 - 6, 'z');
    BACnetPrimitiveCharSTRING c(longest.c_str());
    Octets buffer(65535);
    const unsigned short n = c.Encode(buffer.data(), 65535);
    // 65529 characters, one character-set octet and a four-octet header make 65534, which leaves
    // the one spare octet in a buffer of 65535.
    ASSERT_EQ(n, 65534);
    BACnetPrimitiveCharSTRING back;
    EXPECT_EQ(back.Decode(buffer.data(), n), n);
    EXPECT_EQ(back.text, longest);
    // One character more would fill the buffer to the last octet, 4 + 1 + 65530 = 65535, and is
    // refused because the spare octet is missing.
    const std::string tooLong(65535 - 5, 'z');
    c.Set(tooLong.c_str());
    EXPECT_EQ(c.Encode(buffer.data(), 65535), 0);
    // The last failure is the only one in this test, so the record held is its own and not an
    // older one.
    EXPECT_EQ(Held(), Abort(4));
}

TEST_F(RoundTrip, BitStrings) {
    // The counts lie around the octet boundary: 7 bits leave one unused bit, 8 leave none, and 9
    // start a second octet with 7 unused. The largest allowed count comes last.
    for (unsigned count : {1u, 7u, 8u, 9u, 255u, kMaxBitStringBits}) {
        SCOPED_TRACE(count);
        std::vector<unsigned char> bits(count);
        // Sets every third bit from the first one on: i = 0 gives 3 % 3 = 0 and is set, i = 1
        // gives 8 % 3 = 2 and is not. A period of 3 does not line up with the 8 bits of an octet,
        // so swapped octets or a reversed bit order show up.
        for (unsigned i = 0; i < count; ++i) bits[i] = (i * 5 + 3) % 3 == 0;
        BACnetPrimitiveBitSTRING b(bits.data(), count);
        const Octets wire = EncodeToOctets(b);
        BACnetPrimitiveBitSTRING back;
        EXPECT_EQ(back.Decode(wire.data(), static_cast<unsigned short>(wire.size())), wire.size());
        // An ASSERT, because comparing single bits says nothing once the counts differ.
        ASSERT_EQ(back.GetBitCount(), count);
        for (unsigned i = 0; i < count; ++i) EXPECT_EQ(back.GetBit(i), bits[i] != 0) << i;
        EXPECT_FALSE(back.GetBit(count)) << "bits beyond the count read false";
    }
    // No bits: Set gives a valid empty string and the wire form 81 00 decodes
    // to one, but the encoder refuses an empty bit string.
    BACnetPrimitiveBitSTRING empty(nullptr, 0);
    EXPECT_TRUE(empty.isValid());
    unsigned char buffer[8];
    // Returns 0 although the object is valid and the buffer has room: the valid flag alone does
    // not mean that a bit string can be encoded.
    EXPECT_EQ(empty.Encode(buffer, sizeof buffer), 0);
    EXPECT_EQ(Held(), Abort(0));
    const Octets wire = Hex("81 00");
    BACnetPrimitiveBitSTRING back;
    EXPECT_EQ(back.Decode(wire.data(), 2), 2);
    EXPECT_TRUE(back.isValid());
    EXPECT_EQ(back.GetBitCount(), 0u);

    std::vector<unsigned char> tooMany(kMaxBitStringBits + 1, 1);
    // One bit above the limit is refused, and so is a null pointer with a count; null with count 0
    // was accepted for the empty string above.
    EXPECT_EQ(back.Set(tooMany.data(), kMaxBitStringBits + 1), 0);
    EXPECT_EQ(back.Set(nullptr, 3), 0);
}

TEST_F(RoundTrip, DateTimeAndIdentifier) {
    const BACnetPrimitiveDATE d(125, 1, 31, 5);
    ExpectRoundTrip<BACnetPrimitiveDATE>(d, [](const BACnetPrimitiveDATE& b) {
        return b.year == 125 && b.month == 1 && b.day == 31 && b.dayOfWeek == 5;
    });
    // Hour 24 is the highest hour Set accepts, so the wire form has to bring it back as 24 and not
    // as 0.
    const BACnetPrimitiveTIME t(24, 59, 59, 99);
    ExpectRoundTrip<BACnetPrimitiveTIME>(t, [](const BACnetPrimitiveTIME& b) {
        return b.hour == 24 && b.minute == 59 && b.second == 59 && b.hundredths == 99;
    });
    // The second pair sets all 10 bits of the type and all 22 bits of the instance, so a shift or
    // mask that is one bit off would damage one of the two.
    for (auto [type, instance] :
         {std::pair<unsigned short, unsigned>{0, 0}, {1023, 4194303}, {8, 389999}}) {
        const BACnetPrimitiveObjectIdentifier id(type, instance);
        // The lambda makes its own copies by name, since before C++20 structured bindings could
        // not be captured directly.
        ExpectRoundTrip<BACnetPrimitiveObjectIdentifier>(
            id, [type = type, instance = instance](const BACnetPrimitiveObjectIdentifier& b) {
                return b.GetObjectType() == type && b.GetInstanceNumber() == instance;
            });
    }
}

TEST(PrimitiveSetters, RangeChecks) {
    BACnetPrimitiveDATE d;
    // Month 13, day 32 and weekday 8 are each the first value above the range, tried one at a time
    // so that only one check can be the cause of the refusal. The last call with 12, 31 and 7
    // shows that the upper ends are allowed.
    EXPECT_EQ(d.Set(100, 13, 1, 1), 0);
    EXPECT_FALSE(d.isValid());
    EXPECT_EQ(d.Set(100, 12, 32, 1), 0);
    EXPECT_EQ(d.Set(100, 12, 31, 8), 0);
    EXPECT_EQ(d.Set(100, 12, 31, 7), 1);

    BACnetPrimitiveTIME t;
    // Hour 24 is allowed but 25 is not, while minutes and seconds stop at 59. This accepted call
    // also supplies the 24 that must survive the refusals after it.
    EXPECT_EQ(t.Set(24, 0, 0, 0), 1);
    EXPECT_EQ(t.Set(25, 0, 0, 0), 0);
    EXPECT_EQ(t.Set(1, 60, 0, 0), 0);
    EXPECT_EQ(t.Set(1, 0, 60, 0), 0);
    EXPECT_EQ(t.hour, 24) << "a refused Set stores nothing";

    BACnetPrimitiveObjectIdentifier id(2, 1);
    // 4194304 is 2^22, the first number that does not fit into the 22 instance bits. It is refused
    // and not masked, as masking would silently turn it into instance 0; the old instance 1
    // remains.
    EXPECT_EQ(id.SetInstanceNumber(4194304), 0);
    EXPECT_EQ(id.GetInstanceNumber(), 1u);
    // 1024 is 2^10, the first type beyond the 10 type bits. The combined Set applies the same
    // limit.
    EXPECT_EQ(id.SetObjectType(1024), 0);
    EXPECT_EQ(id.Set(1024, 1), 0);
    // Type and instance share one 32-bit value, so changing the type has to leave the lower 22
    // bits alone; the instance is read back as 1 to show it.
    EXPECT_EQ(id.SetObjectType(8), 1);
    EXPECT_EQ(id.GetObjectType(), 8);
    EXPECT_EQ(id.GetInstanceNumber(), 1u);
    // Ordered by type first and by instance within a type: 2/9 comes before 3/0 although its
    // instance is larger. Equal identifiers are not less than each other, which ordered containers
    // need to recognise duplicates.
    EXPECT_TRUE(BACnetPrimitiveObjectIdentifier(2, 9) < BACnetPrimitiveObjectIdentifier(3, 0));
    EXPECT_TRUE(BACnetPrimitiveObjectIdentifier(2, 1) < BACnetPrimitiveObjectIdentifier(2, 2));
    EXPECT_FALSE(BACnetPrimitiveObjectIdentifier(2, 2) < BACnetPrimitiveObjectIdentifier(2, 2));

    const unsigned char bits[] = {1, 0, 1};
    BACnetPrimitiveBitSTRING a(bits, 3);
    BACnetPrimitiveBitSTRING copy;
    // Copies through the Set overload that takes another bit string. The bits 1, 0, 1 read the
    // same from both ends, so the count and the clear middle bit are checked as well.
    EXPECT_EQ(copy.Set(a), 1);
    EXPECT_EQ(copy.GetBitCount(), 3u);
    EXPECT_TRUE(copy.GetBit(2));
    EXPECT_FALSE(copy.GetBit(1));
}

}  // namespace
