// BACnetObjectBase: array properties, the datatype table's bounds and listed
// differences, and the default value rules in their order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "objects/objects.h"

namespace {

using namespace DVKBACnetAPI;

// Properties 75, 111 and 342 sit right beside array properties 76, 110 and 343, so a lookup that
// tested a range instead of the exact number would fail here. Type 1023 and property 4194303 are
// the largest values that fit in 10 and 22 bits.
TEST(ObjectBase, ArrayPropertiesWhateverTheType) {
    for (unsigned short type : {0, 8, 19, 39, 1023}) {
        for (unsigned property : {76u, 87u, 110u, 343u})
            EXPECT_TRUE(BACnetObjectBase::PropertyIsAnArray(type, property))
                << type << " " << property;
        for (unsigned property : {0u, 75u, 85u, 111u, 342u, 4194303u})
            EXPECT_FALSE(BACnetObjectBase::PropertyIsAnArray(type, property))
                << type << " " << property;
    }
}

// GetPropertyDataType answers 255 where the table has no entry, which is distinct from 0, the
// datatype of NULL. The edge of the table shows in one pair: property 168 gives 7 for type 30 and
// 255 for type 31.
TEST(ObjectBase, DatatypeTable) {
    struct Case {
        unsigned short type;
        unsigned property;
        unsigned datatype;
    };
    const Case cases[] = {
        // Bounds: types above 30, properties above 511.
        {31, 75, 255},
        {0, 512, 255},
        {39, 85, 255},
        {40, 75, 255},
        {45, 85, 255},
        {48, 85, 255},
        {1023, 77, 255},
        {0, 4194303, 255},
        // Every type 0 to 30.
        {0, 28, 7},
        {6, 75, 12},
        {12, 77, 7},
        {29, 79, 9},
        {30, 168, 7},
        {31, 168, 255},
        // Profiles' datatypes.
        {0, 85, 4},
        {1, 87, 4},
        {2, 22, 4},
        {3, 85, 9},
        {8, 62, 2},
        {8, 76, 12},
        {10, 13, 1},
        {23, 187, 9},
        // Where the table differs from the profiles.
        {0, 0, 9},
        {0, 35, 9},
        {0, 72, 9},
        {1, 0, 0},
        {3, 84, 0},
        {4, 84, 0},
        {4, 6, 255},
        {5, 31, 255},
        {5, 87, 0},
        {5, 6, 9},
        {10, 41, 0},
        {13, 6, 255},
        {13, 110, 0},
        {14, 0, 0},
        {14, 35, 0},
        {14, 72, 0},
        {14, 87, 0},
        {14, 110, 0},
        {19, 0, 0},
        {19, 35, 0},
        {19, 39, 0},
        {19, 72, 0},
        {19, 87, 0},
        {19, 110, 0},
        {19, 6, 255},
        {23, 52, 0},
        {23, 111, 9},
        // Properties the profiles do not list.
        {4, 40, 9},
        {13, 7, 2},
        {19, 7, 0},
        {8, 56, 10},
        {8, 57, 11},
        {8, 152, 0},
        {0, 40, 255},
        // Types without a profile.
        {6, 23, 0},
        {6, 85, 1},
        {7, 9, 1},
        {7, 85, 2},
        {12, 14, 4},
        {12, 118, 2},
        {15, 86, 0},
        {20, 205, 1},
        {27, 205, 1},
        {27, 133, 1},
        {25, 133, 1},
        {25, 127, 255},
        {26, 111, 0},
        {21, 117, 0},
        {24, 117, 9},
        {28, 215, 4},
        {29, 207, 7},
        {30, 235, 0},
        {30, 227, 2},
        {11, 85, 0},
        {9, 85, 255},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
    // wrong row with its type and property.
    for (const Case& c : cases)
        EXPECT_EQ(unsigned(BACnetObjectBase::GetPropertyDataType(c.type, c.property)), c.datatype)
            << c.type << " " << c.property;
}

// What a default holds: the element's datatype, its value and its valid flag
// (a value the container holds is valid, as constructed values included);
// datatype -1 when there is no default.
struct DefaultCase {
    unsigned short type;
    unsigned property;
    int datatype;  // -1: no default
    // The number ValueOf makes of the first element, which for strings is a length and not the
    // content.
    uint32_t value;
    bool valid;
};

// Reduces element 0 to a single number so that one table can hold expectations for different
// datatypes. Datatypes without a case, such as NULL, date and time, give 0, so for those rows the
// value column proves nothing and the datatype check carries the test.
uint32_t ValueOf(const BACnetAbstractSyntaxType& any) {
    switch (any.GetType(0)) {
        case kDatatypeBoolean:
            return any.GetBACnetPrimitiveBOOL(0)->value;
        case kDatatypeUnsigned:
            return any.GetBACnetPrimitiveUINT(0)->value;
        case kDatatypeSigned:
            // The cast wraps negative numbers: -1 would come back as 4294967295.
            return static_cast<uint32_t>(any.GetBACnetPrimitiveINT(0)->value);
        case kDatatypeEnumerated:
            return any.GetBACnetPrimitiveENUM(0)->value;
        case kDatatypeObjectIdentifier:
            return any.GetBACnetPrimitiveObjectIdentifier(0)->value;
        case kDatatypeReal:
            // Keeps just whether the REAL differs from zero, so 0.5 and 7.0 both give 1. That is
            // enough here because the expected defaults are 0.0.
            return any.GetBACnetPrimitiveREAL(0)->value != 0.0f;
        case kDatatypeCharacterString:
            return static_cast<uint32_t>(any.GetBACnetPrimitiveCharSTRING(0)->text.size());
        case kDatatypeBitString:
            // Counts the bits without looking at them: the status flags rows expect 4 whatever the
            // bits hold. StatusFlagsAreFourClearBits checks the bits themselves.
            return any.GetBACnetPrimitiveBitSTRING(0)->GetBitCount();
        default:
            return 0;
    }
}

// The order matters where two rules could answer. For type 3 and property 84 the datatype table
// says 0, yet the default must be an Enumerated, because the polarity rule comes before the table.
// Likewise property 36 of type 40 gets a default although types above 30 have no table entry.
// Identifier defaults use instance 1: type 2 gives (2 << 22) | 1 = 8388609.
TEST(ObjectBase, DefaultRulesInOrder) {
    const DefaultCase cases[] = {
        // 1: polarity of binary input and output only.
        {3, 84, 9, 0, true},
        {4, 84, 9, 0, true},
        {5, 84, -1, 0, true},
        {0, 84, -1, 0, true},
        // 2: number-of-states 2 for BI, BO, MSI; MSO and MSV fall through to
        // an empty Unsigned.
        {3, 74, 2, 2, true},
        {4, 74, 2, 2, true},
        {13, 74, 2, 2, true},
        {14, 74, 2, 0, true},
        {19, 74, 2, 0, true},
        {26, 74, 2, 0, true},
        {0, 74, -1, 0, true},
        // 4: object-type, any type.
        {0, 79, 9, 0, true},
        {19, 79, 9, 19, true},
        {45, 79, 9, 45, true},
        {1023, 79, 9, 1023, true},
        // 5-10.
        {0, 36, 9, 0, true},
        {40, 36, 9, 0, true},
        {2, 75, 12, (2u << 22) | 1, true},
        {48, 75, 12, (48u << 22) | 1, true},
        {1, 81, 1, 0, true},
        {39, 81, 1, 0, true},
        {1, 111, 8, 4, true},
        {45, 111, 8, 4, true},
        {0, 117, 9, 95, true},
        {48, 117, 9, 95, true},
        {4, 103, 9, 0, true},
        {40, 103, 9, 0, true},
        // 11: by the datatype table, the value as constructed (0, empty).
        {0, 85, 4, 0, true},
        {0, 28, 7, 0, true},
        {8, 76, 12, 0, true},
        {6, 85, 1, 0, true},
        {7, 2, 0, 0, true},
        {1, 0, 0, 0, true},
        {4, 40, 9, 0, true},
        {8, 56, 10, 0, true},
        {8, 57, 11, 0, true},
        {12, 109, 0, 0, true},
        // No entry: no default.
        {9, 85, -1, 0, true},
        {31, 85, -1, 0, true},
        {0, 600, -1, 0, true},
        {39, 85, -1, 0, true},
        {40, 85, -1, 0, true},
        {45, 85, -1, 0, true},
        {48, 85, -1, 0, true},
        {45, 77, -1, 0, true},
        {39, 28, -1, 0, true},
    };
    for (const DefaultCase& c : cases) {
        // The generator hands over a new container that the caller must free, so it goes straight
        // into a unique_ptr.
        std::unique_ptr<BACnetAbstractSyntaxType> any(
            BACnetObjectBase::GeneratePropertyDefault(c.type, c.property));
        // A negative datatype expects a null result. The rest of the body dereferences the
        // container, so the case has to end here.
        if (c.datatype < 0) {
            EXPECT_EQ(any, nullptr) << c.type << " " << c.property;
            continue;
        }
        ASSERT_NE(any, nullptr) << c.type << " " << c.property;
        EXPECT_TRUE(any->isValid()) << c.type << " " << c.property;
        ASSERT_EQ(any->GetCount(), 1u) << c.type << " " << c.property;
        // This must hold before ValueOf runs, because ValueOf picks its typed getter by the same
        // GetType(0) and dereferences the result.
        ASSERT_EQ(int(any->GetType(0)), c.datatype) << c.type << " " << c.property;
        ASSERT_NE(any->Get(0), nullptr);
        // The container reports a datatype for the slot and the element reports its own; the two
        // have to agree.
        EXPECT_EQ(int(any->Get(0)->GetDatatype()), c.datatype) << c.type << " " << c.property;
        EXPECT_EQ(any->Get(0)->isValid(), c.valid) << c.type << " " << c.property;
        EXPECT_EQ(ValueOf(*any), c.value) << c.type << " " << c.property;
    }
}

// Checks defaults as they go on the wire. The first octet holds the tag number in the high four
// bits and the length in the low three: 0x21 is tag 2 with one octet, 0x44 is tag 4 with four. A
// BOOLEAN carries its value in the length bits, so false is the single octet 0x10.
TEST(ObjectBase, ConstructedDefaultsEncodeAsZero) {
    struct Case {
        unsigned short type;
        unsigned property;
        std::vector<unsigned char> octets;
    };
    const Case cases[] = {
        {14, 74, {0x21, 0x00}},                   // Unsigned 0
        {0, 85, {0x44, 0x00, 0x00, 0x00, 0x00}},  // REAL 0.0
        {1, 0, {0x00}},                           // NULL
        {6, 85, {0x10}},                          // BOOLEAN false
        {3, 74, {0x21, 0x02}},                    // rule 2
    };
    for (const Case& c : cases) {
        std::unique_ptr<BACnetAbstractSyntaxType> any(
            BACnetObjectBase::GeneratePropertyDefault(c.type, c.property));
        ASSERT_NE(any, nullptr);
        unsigned char buffer[16] = {};
        // Encode returns the number of octets written, and just that many are compared. The
        // longest case needs 5 of the 16.
        const unsigned short length = any->Get(0)->Encode(buffer, sizeof buffer);
        EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + length), c.octets)
            << c.type << " " << c.property;
    }
}

TEST(ObjectBase, StatusFlagsAreFourClearBits) {
    std::unique_ptr<BACnetAbstractSyntaxType> any(
        BACnetObjectBase::GeneratePropertyDefault(4, 111));
    ASSERT_NE(any, nullptr);
    const BACnetPrimitiveBitSTRING* bits = any->GetBACnetPrimitiveBitSTRING(0);
    ASSERT_NE(bits, nullptr);
    // ASSERT, because the loop below reads bits 0 to 3 and needs them to exist.
    ASSERT_EQ(bits->GetBitCount(), 4u);
    for (unsigned b = 0; b < 4; ++b) EXPECT_FALSE(bits->GetBit(b));
}

// The datatype table gives 0 for property 87 of type 5, which by itself would lead to one NULL.
// The default must be sixteen instead, also for types 45 and 1023, which lie outside the table.
TEST(ObjectBase, PriorityArrayIsSixteenNulls) {
    for (unsigned short type : {1, 4, 14, 5, 45, 17, 1023}) {
        std::unique_ptr<BACnetAbstractSyntaxType> any(
            BACnetObjectBase::GeneratePropertyDefault(type, 87));
        ASSERT_NE(any, nullptr) << type;
        ASSERT_EQ(any->GetCount(), 16u) << type;
        for (unsigned i = 0; i < 16; ++i) {
            EXPECT_EQ(any->GetType(i), kDatatypeNull);
            ASSERT_NE(any->GetBACnetPrimitiveNULL(i), nullptr);
        }
    }
}

// Calls the two type-specific generators directly. Property 74 gives null here while
// GeneratePropertyDefault(3, 74) gives 2, so the number-of-states rule lives outside these
// functions.
TEST(ObjectBase, BinaryDefaultsKnowPolarityOnly) {
    using Generator = BACnetAbstractSyntaxType* (*)(unsigned);
    for (Generator generate : {&BACnetObjectBase::GeneratePropertyDefault_BinaryInput,
                               &BACnetObjectBase::GeneratePropertyDefault_BinaryOutput}) {
        std::unique_ptr<BACnetAbstractSyntaxType> polarity(generate(84));
        ASSERT_NE(polarity, nullptr);
        ASSERT_NE(polarity->GetBACnetPrimitiveENUM(0), nullptr);
        EXPECT_EQ(polarity->GetBACnetPrimitiveENUM(0)->value, 0u);
        // Wrapping the result in a unique_ptr frees it even when the expectation fails and a
        // container does come back.
        for (unsigned property : {74u, 85u, 111u, 0u})
            EXPECT_EQ(std::unique_ptr<BACnetAbstractSyntaxType>(generate(property)), nullptr)
                << property;
    }
}

}  // namespace
