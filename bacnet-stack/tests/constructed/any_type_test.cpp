// The any-type container through its interface: shared entries, setters,
// typed getters, the factory, the frame rules of its encoder, and the
// property-aware enumerated text.  Byte cases of its decoder are in
// tests/data/constructed/any_type.cases.
#include <gtest/gtest.h>

#include "../codec/test_support.h"
#include "codec/constructed/constructed.h"

using namespace DVKBACnetAPI;
using namespace codec_test;

namespace {

// Exercises the container as a list of typed entries, going from ownership and replacement through
// typed access to encoding, text and decoding. Entries are reached by index and carry a type code
// beside the value. The tests separate three ways of filling a container: taking over a pointer,
// sharing the entries of another container, and copying. Calls report failure by returning 0 or
// null, and an encoding that runs out of room also leaves a record in the global error container,
// which the fixture clears around each test.
class AnyType : public CodecTest {};

// Returns an empty container with context tag n, the frame that Encode requires; for n = 3 the
// output is enclosed in 3E and 3F.
BACnetAbstractSyntaxType Framed(uint8_t n) {
    BACnetAbstractSyntaxType any;
    any.tagNumber = n;
    any.tagClass = BACnetAPDUTagClass::context;
    return any;
}

TEST_F(AnyType, InsertOwnsAndMarksValid) {
    BACnetAbstractSyntaxType any;
    EXPECT_EQ(any.Insert(nullptr, kDatatypeReal), 0);
    // The raw pointer is handed over and not deleted here. It can still be read after Insert
    // because the container holds that same object, now marked valid.
    auto* real = new BACnetPrimitiveREAL();
    EXPECT_FALSE(real->isValid());
    EXPECT_EQ(any.Insert(real, kDatatypeReal), 1);
    EXPECT_TRUE(real->isValid());
    EXPECT_TRUE(any.isValid());
    EXPECT_EQ(any.GetCount(), 1u);
    EXPECT_EQ(any.GetDatatype(), kDatatypeReal);
}

TEST_F(AnyType, SettingFromAnotherSharesTheValues) {
    BACnetAbstractSyntaxType a(new BACnetPrimitiveUINT(5), kDatatypeUnsigned);
    BACnetAbstractSyntaxType b;
    EXPECT_EQ(b.Set(&a), 1);
    // The cast selects the overload that takes another container.
    EXPECT_EQ(b.Set(static_cast<const BACnetAbstractSyntaxType*>(nullptr)), 0);
    ASSERT_EQ(b.GetCount(), 1u);
    EXPECT_EQ(a.Get(0), b.Get(0));  // the same object, not a copy
    a.GetBACnetPrimitiveUINT(0)->value = 9;
    EXPECT_EQ(b.GetBACnetPrimitiveUINT(0)->value, 9u);
    a.Reset();  // b keeps the value alive
    EXPECT_EQ(b.GetBACnetPrimitiveUINT(0)->value, 9u);
}

TEST_F(AnyType, CopyFromMakesIndependentValues) {
    // A context-tagged container serves as the second entry of a, so the copy is checked for a
    // nested container as well as for a primitive.
    BACnetAbstractSyntaxType inner(new BACnetPrimitiveREAL(1.5f), kDatatypeReal);
    inner.tagNumber = 0;
    inner.tagClass = BACnetAPDUTagClass::context;
    BACnetAbstractSyntaxType a(new BACnetPrimitiveUINT(5), kDatatypeUnsigned);
    a.Insert(new BACnetAbstractSyntaxType(inner), kAnyTypeNested);
    BACnetAbstractSyntaxType b;
    ASSERT_EQ(b.CopyFrom(a), 1);
    ASSERT_EQ(b.GetCount(), 2u);
    // Different pointers at both positions show that CopyFrom duplicates the entries, where Set
    // would share them. Hence the 9 written to a leaves 5 in b.
    EXPECT_NE(a.Get(0), b.Get(0));
    EXPECT_NE(a.Get(1), b.Get(1));
    a.GetBACnetPrimitiveUINT(0)->value = 9;
    EXPECT_EQ(b.GetBACnetPrimitiveUINT(0)->value, 5u);
    EXPECT_EQ(b.GetType(1), kAnyTypeNested);
}

TEST_F(AnyType, InsertCopyAndSetCopyRefuseOtherTypes) {
    BACnetAbstractSyntaxType any;
    BACnetPrimitiveREAL real(2.5f);
    EXPECT_EQ(any.InsertCopy(&real, 13), 0);
    EXPECT_EQ(any.InsertCopy(&real, kDatatypeUnsigned), 0);  // not of that class
    EXPECT_EQ(any.InsertCopy(&real, kDatatypeReal), 1);
    // The source lives on the stack, so the container must hold an object of its own and not this
    // address.
    EXPECT_NE(any.Get(0), &real);
    EXPECT_FLOAT_EQ(any.GetBACnetPrimitiveREAL(0)->value, 2.5f);

    BACnetPrimitiveUINT u(3);
    // Replacing at index 0 changes the type along with the value: the entry was a REAL and is now
    // unsigned.
    EXPECT_EQ(any.SetCopy(&u, kDatatypeUnsigned, 0), 1);
    EXPECT_EQ(any.GetType(0), kDatatypeUnsigned);
    EXPECT_EQ(any.SetCopy(&u, kDatatypeUnsigned, 4), 0);  // beyond the count
    EXPECT_EQ(any.SetCopy(&u, 254, 0), 0);
}

TEST_F(AnyType, SetReplacesAnEntryOrInsertsIntoAnEmptyOne) {
    BACnetAbstractSyntaxType any;
    EXPECT_EQ(any.Set(static_cast<BACnetPrimitiveBase*>(nullptr), 0), 0);
    // Index 0 of an empty container is accepted and acts as an insert. No type is passed; the
    // entry takes it from the value's class.
    EXPECT_EQ(any.Set(new BACnetPrimitiveUINT(1), 0u), 1);
    EXPECT_EQ(any.GetType(0), kDatatypeUnsigned);
    EXPECT_EQ(any.Set(new BACnetPrimitiveREAL(1.0f), 0u), 1);
    EXPECT_EQ(any.GetType(0), kDatatypeReal);
    EXPECT_EQ(any.GetCount(), 1u);
    EXPECT_EQ(any.Set(new BACnetPrimitiveREAL(1.0f), 1u), 0);  // deleted, not held
    EXPECT_EQ(any.GetCount(), 1u);
}

TEST_F(AnyType, TypedGettersMatchTheEntryType) {
    BACnetAbstractSyntaxType any(new BACnetPrimitiveUINT(5), kDatatypeUnsigned);
    // Asking for the wrong class gives null, so a caller can probe an entry with a typed getter
    // before using it.
    EXPECT_EQ(any.GetBACnetPrimitiveREAL(0), nullptr);
    EXPECT_NE(any.GetBACnetPrimitiveUINT(0), nullptr);
    // Beyond the count the type reads as 0, which is also the code of the NULL type, so a 0 alone
    // does not prove that an entry exists.
    EXPECT_EQ(any.GetType(5), 0);
    EXPECT_TRUE(any.CheckGet(kDatatypeUnsigned, 0));
    EXPECT_FALSE(any.CheckGet(kDatatypeUnsigned, 1));
    EXPECT_EQ(any.Get(3), nullptr);
}

TEST_F(AnyType, FactoryMakesEveryApplicationType) {
    // Codes 0 to 12 each give a new object that the caller owns and that reports the same code
    // back; 13 and 254 give null.
    for (unsigned type = 0; type <= 12; ++type) {
        std::unique_ptr<BACnetPrimitiveBase> p(
            BACnetAbstractSyntaxType::ObjectFactoryPrimitive(static_cast<unsigned char>(type)));
        ASSERT_NE(p, nullptr) << type;
        EXPECT_EQ(p->GetDatatype(), type);
    }
    EXPECT_EQ(BACnetAbstractSyntaxType::ObjectFactoryPrimitive(13), nullptr);
    EXPECT_EQ(BACnetAbstractSyntaxType::ObjectFactoryPrimitive(254), nullptr);
}

TEST_F(AnyType, EncodeNeedsAContextFrameAndRoom) {
    BACnetAbstractSyntaxType any(new BACnetPrimitiveREAL(72.5f), kDatatypeReal);
    unsigned char buffer[16];
    EXPECT_EQ(any.Encode(buffer, sizeof buffer), 0);  // application class: no frame
    any.tagNumber = 3;
    any.tagClass = BACnetAPDUTagClass::context;
    // 44 is application tag 4 with length 4, and 42 91 00 00 is 72.5 as an IEEE single. With both
    // frame tags that makes 7 octets, so the size of 6 used below is one short.
    EXPECT_EQ(ToHex(EncodeToOctets(any)), "3E 44 42 91 00 00 3F");
    // A null buffer returns 0 and records nothing, unlike a short buffer, which records Abort(4).
    EXPECT_EQ(any.Encode(nullptr, 16), 0);
    EXPECT_EQ(Held(), kNothing);
    EXPECT_EQ(any.Encode(buffer, 2), 0);
    EXPECT_EQ(Held(), Abort(4));
    g_GlobalErrorContainer.Clear();
    EXPECT_EQ(any.Encode(buffer, 6), 0);  // the closing tag does not fit
    EXPECT_EQ(Held(), Abort(4));
}

TEST_F(AnyType, EmptyEntriesAreSkipped) {
    BACnetAbstractSyntaxType any = Framed(3);
    any.Insert(new BACnetPrimitiveUINT(5), kDatatypeUnsigned);
    // Pushed straight into the list because Insert refuses a null value.
    any.elements.push_back({nullptr, kDatatypeReal});
    EXPECT_EQ(ToHex(EncodeToOctets(any)), "3E 21 05 3F");
    EXPECT_EQ(any.GetType(1), 0);
    char text[64];
    EXPECT_EQ(any.ToString(text, sizeof text), 0u);  // a missing value makes it invalid
    char xml[256];
    // The XML is still written: its count includes the empty entry, but only the present value
    // gets an element.
    EXPECT_GT(any.ToXML(xml, sizeof xml, "v"), 0u);
    EXPECT_STREQ(xml,
                 "<v><abstract_syntax_type count='2'><primitive_uint>5</primitive_uint>"
                 "</abstract_syntax_type></v>");
}

TEST_F(AnyType, TextOfEntries) {
    BACnetAbstractSyntaxType any(new BACnetPrimitiveUINT(5), kDatatypeUnsigned);
    any.Insert(new BACnetPrimitiveREAL(1.0f), kDatatypeReal);
    char text[64];
    EXPECT_GT(any.ToString(text, sizeof text), 0u);
    EXPECT_STREQ(text, "5,1.000");
    // "5,1.000" needs 7 characters and a terminator. With room for 4 the result is 0 and not a
    // shortened text.
    EXPECT_EQ(any.ToString(text, 4), 0u);
    BACnetAbstractSyntaxType invalid;
    EXPECT_EQ(invalid.ToString(text, sizeof text), 0u);
    char xml[64];
    EXPECT_GT(invalid.ToXML(xml, sizeof xml, "v"), 0u);
    EXPECT_STREQ(xml, "<v/>");
}

// The property number decides which enumeration names the value. The pointer passes to the
// container built in the loop, so a row can be used only once.
struct EnumeratedCase {
    unsigned property;
    BACnetPrimitiveBase* value;
    unsigned char type;
    const char* text;
};

// The same 62 reads as degrees_Celsius under property 117 and as plain digits under 85. Bit
// strings follow the same rule: named flags under 111, T and F letters under 85.
TEST_F(AnyType, EnumeratedStringNamesTheValueByProperty) {
    const unsigned char flags[] = {1, 0, 0, 1};
    const EnumeratedCase cases[] = {
        {117, new BACnetPrimitiveENUM(62), kDatatypeEnumerated, "degrees_Celsius (0x3E)"},
        {79, new BACnetPrimitiveENUM(8), kDatatypeEnumerated, "device (0x8)"},
        {36, new BACnetPrimitiveENUM(1), kDatatypeEnumerated, "fault (0x1)"},
        {112, new BACnetPrimitiveENUM(0), kDatatypeEnumerated, "operational (0x0)"},
        {85, new BACnetPrimitiveENUM(62), kDatatypeEnumerated, "62"},  // not named by 85
        {111, new BACnetPrimitiveBitSTRING(flags, 4), kDatatypeBitString,
         "in_alarm (1), fault (0), overridden (0), out_of_service (1), "},
        {85, new BACnetPrimitiveBitSTRING(flags, 4), kDatatypeBitString, "T.F.F.T"},
        {120, new BACnetPrimitiveUINT(0), kDatatypeUnsigned, "ASHRAE (0x0)"},
        {121, new BACnetPrimitiveUINT(7), kDatatypeUnsigned, "7"},
    };
    for (const EnumeratedCase& c : cases) {
        BACnetAbstractSyntaxType any(c.value, c.type);
        char text[512];
        ASSERT_GT(any.ToEnumeratedString(text, sizeof text, c.property), 0u) << c.text;
        EXPECT_STREQ(text, c.text);
    }
    BACnetAbstractSyntaxType empty;
    // Validity is set by hand, since a container with no entries is otherwise invalid. Valid but
    // empty gives a fixed text, invalid gives 0.
    empty.SetValid(true);
    char text[32];
    EXPECT_GT(empty.ToEnumeratedString(text, sizeof text, 85), 0u);
    EXPECT_STREQ(text, "NULL {Empty}");
    empty.SetValid(false);
    EXPECT_EQ(empty.ToEnumeratedString(text, sizeof text, 85), 0u);
}

TEST_F(AnyType, DecodedContainerKeepsItsFrameTag) {
    const Octets in = Hex("5E 21 05 5F");
    BACnetAbstractSyntaxType any;
    // 5E opens and 5F closes context tag 5. The container adopts that number from the input, and
    // the returned 4 counts both frame tags as well as the value 21 05.
    ASSERT_EQ(any.Decode(in.data(), static_cast<unsigned short>(in.size())), 4);
    EXPECT_EQ(any.tagNumber, 5);
    EXPECT_EQ(any.tagClass, BACnetAPDUTagClass::context);
    EXPECT_TRUE(any.Get(0)->isValid());
}

}  // namespace
