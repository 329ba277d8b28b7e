// Decoding of the primitive values: accepted octets with the count consumed
// and the text read, and for every decoder a table of failing inputs with
// the count returned, the valid flag and the Reject recorded.
#include <gtest/gtest.h>

#include <string>

#include "codec/primitives/primitives.h"
#include "test_support.h"

using namespace DVKBACnetAPI;
using namespace codec_test;

namespace {

struct DecodeCase {
    Kind kind;
    const char* hex;
    // May be smaller than the input. Several rows carry extra octets, such as "00 21", to show
    // that the decoder stops at the end of its own value.
    unsigned short consumed;
    const char* text;  // ToString of the decoded value
};

// The first octet holds the tag number in its high four bits, the class bit 8 and a length below
// it. An application Boolean keeps its value in the length bits (10, 11), while a context one has
// a contents octet. F9 0F 01 has its tag number 15 in the second octet. Signed values extend the
// sign from the first contents octet, so 32 00 80 is 128 and 31 FF is -1. An identifier splits
// into 10 and 22 bits: 00 80 00 01 is type 2, instance 1. A date year counts from 1900, and only
// four FF octets read as "Any".
const DecodeCase kAccepted[] = {
    {Kind::Null, "00 21", 1, "NULL"},
    {Kind::Bool, "10", 1, "False"},
    {Kind::Bool, "11 FF", 1, "True"},
    {Kind::Bool, "29 01", 2, "True"},
    {Kind::Bool, "29 07", 2, "False"},  // context octet other than 0 or 1
    {Kind::Uint, "21 00", 2, "0"},
    {Kind::Uint, "22 01 00 AA", 3, "256"},
    {Kind::Uint, "24 FF FF FF FF", 5, "4294967295"},
    {Kind::Uint, "F9 0F 01", 3, "1"},
    {Kind::Uint, "25 03 01 00 00", 5, "65536"},  // length in the extended form
    {Kind::Int, "31 FF", 2, "-1"},
    {Kind::Int, "31 7F", 2, "127"},
    {Kind::Int, "32 00 80", 3, "128"},
    {Kind::Int, "32 FF 7F", 3, "-129"},
    {Kind::Int, "33 FF 7F FF", 4, "-32769"},
    {Kind::Int, "34 80 00 00 00", 5, "-2147483648"},
    {Kind::Real, "44 41 AC 00 00", 5, "21.500"},
    {Kind::Real, "44 FF 80 00 00 00", 5, "-inf"},
    {Kind::Double, "55 08 3F F0 00 00 00 00 00 00", 10, "1.000"},
    {Kind::Double, "55 08 C0 35 80 00 00 00 00 00", 10, "-21.500"},
    {Kind::Oct, "62 0A FF", 3, "0A,FF"},
    {Kind::Oct, "60 21", 1, "NULL"},
    {Kind::Char, "74 00 61 62 63", 5, "abc"},
    {Kind::Char, "75 05 00 61 62 63 64", 7, "abcd"},
    {Kind::Char, "71 00", 2, ""},
    {Kind::Bit, "82 04 80", 3, "T.F.F.F"},
    {Kind::Bit, "81 00", 2, "NULL"},
    {Kind::Bit, "83 07 FF 80", 4, "T.T.T.T.T.T.T.T.T"},
    {Kind::Enum, "91 05", 2, "5"},
    {Kind::Enum, "19 05", 2, "5"},
    {Kind::Date, "A4 FF FF FF FF", 5, "Any"},
    {Kind::Date, "A4 7A 0C 12 07", 5, "2022-12-18"},
    {Kind::Date, "A4 FF 01 02 03", 5, "2155-01-02"},
    {Kind::Time, "B4 FF FF FF FF", 5, "Any"},
    {Kind::Time, "B4 0C 1E 2D 00", 5, "12:30:45.00"},
    {Kind::Time, "B4 FF 1E 2D 00", 5, "255:30:45.00"},
    {Kind::ObjectId, "C4 00 80 00 01", 5, "analog_value (1)"},
    {Kind::ObjectId, "C1 05", 2, "analog_input (5)"},
    {Kind::Stream, "2B 01 02 03", 4, "01,02,03"},
};

class PrimitiveDecode : public CodecTest {};

TEST_F(PrimitiveDecode, AcceptedOctets) {
    for (const DecodeCase& c : kAccepted) {
        SCOPED_TRACE(testing::Message() << KindName(c.kind) << " " << c.hex);
        // The container keeps its first record, so without this a record left by one row would
        // fail the check of the rows after it.
        g_GlobalErrorContainer.Clear();
        const Octets in = Hex(c.hex);
        auto v = Make(c.kind);
        // The full input size is passed, trailing octets included, and the count must still be
        // that of the value alone.
        EXPECT_EQ(v->Decode(in.data(), static_cast<unsigned short>(in.size())), c.consumed);
        EXPECT_TRUE(v->isValid());
        EXPECT_EQ(Held(), kNothing);
        // Starts with a non-empty text so that the row expecting "" passes only if ToString writes
        // a terminator.
        char text[256] = "x";
        v->ToString(text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

struct FailCase {
    Kind kind;
    const char* hex;  // nullptr = null buffer (size 4)
    // Not an error code, and not 0 in general. The rows expect the whole input size back, even
    // where a header announces more, except for Null, Bit and the over-long Stream row, which
    // expect 0. Success must therefore be read from the valid flag, not from this count.
    unsigned short returned;
    // The reason held after the decode. A few failures record nothing: a Null decoder that meets
    // another octet, and a Stream whose claimed length is above the limit.
    Record record;
};

// Per decoder: too short, header, length and overrun failures.
const FailCase kFailures[] = {
    {Kind::Null, nullptr, 0, Reject(0)},
    {Kind::Null, "", 0, Reject(0)},
    {Kind::Null, "01", 0, kNothing},
    {Kind::Null, "21 00", 0, kNothing},

    {Kind::Bool, "", 0, Reject(0)},
    {Kind::Bool, "F9", 1, Reject(4)},     // extended tag number missing
    {Kind::Bool, "19", 1, Reject(1)},     // context value octet missing
    {Kind::Bool, "1E 01", 2, Reject(4)},  // opening tag
    {Kind::Bool, "1D", 1, Reject(4)},     // truncated length

    {Kind::Uint, nullptr, 4, Reject(0)},
    {Kind::Uint, "", 0, Reject(0)},
    {Kind::Uint, "F2", 1, Reject(4)},
    {Kind::Uint, "25", 1, Reject(4)},                    // LVT 5 and no length octet
    {Kind::Uint, "26 01 02 03 04 05 06", 7, Reject(4)},  // raw LVT 6 is no length
    {Kind::Uint, "20", 1, Reject(6)},
    {Kind::Uint, "25 05 01 02 03 04 05", 7, Reject(6)},
    {Kind::Uint, "22 01", 2, Reject(1)},
    {Kind::Uint, "24 01 02 03", 4, Reject(1)},

    {Kind::Int, "31", 1, Reject(0)},
    {Kind::Int, "F1 30", 2, Reject(1)},
    {Kind::Int, "30 00", 2, Reject(6)},
    {Kind::Int, "35 05 00 00 00 00 01", 7, Reject(6)},
    {Kind::Int, "33 01 02", 3, Reject(1)},
    {Kind::Int, "3D FE", 2, Reject(4)},

    {Kind::Enum, "", 0, Reject(0)},
    {Kind::Enum, "95", 1, Reject(4)},
    {Kind::Enum, "90", 1, Reject(6)},
    {Kind::Enum, "95 05 01 02 03 04 05", 7, Reject(6)},
    {Kind::Enum, "92 01", 2, Reject(4)},  // overrun: Reject 4 for Enumerated

    {Kind::Real, "44 3F 80", 3, Reject(0)},
    {Kind::Real, "45 FF 00 00 00", 5, Reject(0)},  // truncated 32-bit length
    {Kind::Real, "43 01 02 03 04", 5, Reject(1)},
    {Kind::Real, "45 08 00 00 00 00 00 00 00 00", 10, Reject(1)},
    {Kind::Real, "F4 44 3F 80 00", 5, Reject(1)},  // contents past the end

    {Kind::Double, "55 08 3F F0", 4, Reject(0)},
    {Kind::Double, "55 FF 00 00 00", 5, Reject(4)},
    {Kind::Double, "54 00 00 00 00", 5, Reject(6)},
    {Kind::Double, "55 08 3F F0 00 00", 6, Reject(1)},

    {Kind::Oct, "", 0, Reject(0)},
    {Kind::Oct, "65", 1, Reject(4)},
    {Kind::Oct, "6E 01", 2, Reject(4)},        // opening tag 6
    {Kind::Oct, "65 FE 05 AC", 4, Reject(1)},  // 1452 octets claimed
    {Kind::Oct, "65 FF FF FF FF FF", 6, Reject(1)},
    {Kind::Oct, "63 01 02", 3, Reject(1)},

    {Kind::Char, "", 0, Reject(0)},
    {Kind::Char, "75 FE 00", 3, Reject(4)},
    {Kind::Char, "70", 1, Reject(4)},  // no character-set octet
    {Kind::Char, "74 00 61", 3, Reject(1)},
    {Kind::Char, "75 FF 7F FF FF FF 00", 7, Reject(1)},
    {Kind::Char, "75 FF FF FF FF FF 00", 7, Reject(1)},  // length wraps a 32-bit sum

    {Kind::Bit, "", 0, Reject(0)},
    {Kind::Bit, "85", 0, Reject(4)},
    {Kind::Bit, "80", 0, Reject(4)},        // no unused-bits octet
    {Kind::Bit, "82 08 FF", 0, Reject(6)},  // more than 7 unused bits
    {Kind::Bit, "81 03", 0, Reject(6)},     // unused bits without data
    {Kind::Bit, "83 00 FF", 0, Reject(1)},
    {Kind::Bit,
     "85 22 00 "
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     0, Reject(1)},  // 33 data octets

    {Kind::Date, "A4 FF FF FF", 4, Reject(0)},
    {Kind::Date, "A5 FF 00 00 00", 5, Reject(4)},
    {Kind::Date, "A3 01 02 03 04", 5, Reject(6)},
    {Kind::Date, "F4 A4 01 02 03", 5, Reject(1)},

    {Kind::Time, "B4 FF FF FF", 4, Reject(0)},
    {Kind::Time, "B5 FF 00 00 00", 5, Reject(0)},
    {Kind::Time, "B5 05 01 02 03 04 05", 7, Reject(6)},
    {Kind::Time, "FC B4 01 02 03", 5, Reject(1)},

    {Kind::ObjectId, "", 0, Reject(0)},
    {Kind::ObjectId, "C5", 1, Reject(4)},
    {Kind::ObjectId, "C0", 1, Reject(6)},
    {Kind::ObjectId, "C5 05 00 00 00 00 01", 7, Reject(6)},
    {Kind::ObjectId, "C4 00 80", 3, Reject(1)},

    {Kind::Stream, "", 0, Reject(0)},
    {Kind::Stream, "22 01 02", 3, Reject(4)},  // application tag
    {Kind::Stream, "2E 01", 2, Reject(4)},     // opening tag
    {Kind::Stream, "2D", 1, Reject(4)},
    {Kind::Stream, "2D FE 05 AC", 0, kNothing},  // above 1451 octets
    {Kind::Stream, "2B 01", 2, Reject(1)},
};

TEST_F(PrimitiveDecode, FailingInputs) {
    for (const FailCase& c : kFailures) {
        SCOPED_TRACE(testing::Message() << KindName(c.kind) << " " << (c.hex ? c.hex : "null"));
        // Each row must start without a record, because the first one wins and would hide the
        // reason given by the next decoder.
        g_GlobalErrorContainer.Clear();
        auto v = Make(c.kind);
        // Start from a valid, non-zero value: a failed decode must reset it.
        const Octets seed = Hex("21 07");
        // The seed is an Unsigned 7, and only these kinds are seeded with it. The Enum and
        // ObjectId decoders take the same octets, so the application tag number does not stop
        // them; the length and contents are what count.
        if (c.kind == Kind::Uint || c.kind == Kind::Enum || c.kind == Kind::ObjectId) {
            ASSERT_EQ(v->Decode(seed.data(), 2), 2);
        }
        // A null row passes a null pointer with size 4, so that the failure comes from the pointer
        // check and not from a size that is too small.
        const Octets in = c.hex ? Hex(c.hex) : Octets();
        const unsigned short size = c.hex ? static_cast<unsigned short>(in.size()) : 4;
        // Copy to an exact-size heap block so that a read past it shows.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[size ? size : 1]);
        std::copy(in.begin(), in.end(), exact.get());
        EXPECT_EQ(v->Decode(c.hex ? exact.get() : nullptr, size), c.returned);
        EXPECT_FALSE(v->isValid());
        EXPECT_EQ(Held(), c.record);
        char text[64];
        // Null is left out of the text check; the other kinds must report 0 characters once the
        // decode has failed.
        if (c.kind != Kind::Null) {
            EXPECT_EQ(v->ToString(text, sizeof text), 0u) << "an invalid value has no text";
        }
    }
}

TEST_F(PrimitiveDecode, FailedDecodeLeavesZero) {
    BACnetPrimitiveUINT u(77);
    // The header announces two contents octets and only one follows, so the decode fails after the
    // header was accepted. The earlier 77 must be gone and no partial value such as 1 may remain.
    const Octets bad = Hex("22 01");
    u.Decode(bad.data(), 2);
    EXPECT_EQ(u.value, 0u);
    EXPECT_FALSE(u.isValid());

    BACnetPrimitiveCharSTRING s("left over");
    // A character set other than the default, so that its return to 0 below can be seen.
    s.SetEncoding(4);
    const Octets badText = Hex("70");
    s.Decode(badText.data(), 1);
    EXPECT_TRUE(s.text.empty());
    EXPECT_EQ(s.characterSet, 0);
    // Reset gives a string back its own application tag number 7, not the 0 of the base class.
    EXPECT_EQ(s.tagNumber, 7);
}

TEST_F(PrimitiveDecode, FirstRejectOfARequestWins) {
    BACnetPrimitiveUINT u;
    const Octets a = Hex("20");
    const Octets b = Hex("22 01");
    // A length of 0 records Reject 6. The second decode would record Reject 1 for its missing
    // octet, but there is no Clear between the two, so 6 is still held.
    u.Decode(a.data(), 1);
    u.Decode(b.data(), 2);
    EXPECT_EQ(Held(), Reject(6));
}

}  // namespace
