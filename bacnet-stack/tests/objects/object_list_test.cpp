// CServerObjectList: the device identifier, listed identifiers in
// registration order, and the object-list value with and without an index,
// including its error and abort records.
#include <gtest/gtest.h>

#include <memory>

#include "codec/enum_values_gen.h"
#include "codec/exceptions.h"
#include "objects/objects.h"
#include "tests/codec/test_support.h"

namespace {

using namespace DVKBACnetAPI;
using codec_test::Abort;
using codec_test::Held;
using codec_test::kNothing;

// GenerateList returns a container that the caller owns; this type frees it when the test ends or
// an ASSERT leaves early.
typedef std::unique_ptr<BACnetAbstractSyntaxType> Value;

class ObjectList : public codec_test::CodecTest {
  protected:
    // A device with `count` analog values, instances 1..count.
    void Fill(unsigned count) {
        // The device goes in through the same Insert as the other objects and takes its own slot,
        // so Fill(n) leaves a count of n + 1. An ASSERT that fails in here ends this helper, not
        // the test that called it.
        BACnetPrimitiveObjectIdentifier device(8, 1234);
        ASSERT_EQ(list.Insert(&device), 1);
        // Instances start at 1 so that, with the device at position 0, the analog value at
        // position i of the whole list has instance i.
        for (unsigned i = 1; i <= count; ++i) {
            BACnetPrimitiveObjectIdentifier av(2, i);
            ASSERT_EQ(list.Insert(&av), 1);
        }
    }

    // The index is a position in the container, counted from 0, and not the array index given to
    // GenerateList. GenerateList(101, true) returns a single element, so its identifier is checked
    // at position 0.
    static void ExpectIdentifier(const BACnetAbstractSyntaxType& any, unsigned index,
                                 unsigned short type, unsigned instance) {
        ASSERT_EQ(any.GetType(index), kDatatypeObjectIdentifier);
        const BACnetPrimitiveObjectIdentifier* id = any.GetBACnetPrimitiveObjectIdentifier(index);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->GetObjectType(), type) << index;
        EXPECT_EQ(id->GetInstanceNumber(), instance) << index;
    }

    // Reads the global error record, so it has to run before that record is cleared or replaced.
    // The kind is checked first, since the item is an error object only for kError; the cast then
    // gives null for an object of another class.
    static void ExpectError(uint32_t errorClass, uint32_t errorCode) {
        ASSERT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kError);
        auto* error = dynamic_cast<ExceptionBACnetError*>(g_GlobalErrorContainer.item);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->errorClass, errorClass);
        EXPECT_EQ(error->errorCode, errorCode);
    }

    CServerObjectList list;
};

// Insert and Remove return 1 when they changed the list and 0 when they refused. The steps build
// on one another, so moving one changes the counts expected after it.
TEST_F(ObjectList, InsertRemoveFindCount) {
    EXPECT_EQ(list.Insert(nullptr), 0);
    EXPECT_EQ(list.GetCount(), 0u);
    BACnetPrimitiveObjectIdentifier device(8, 77);
    BACnetPrimitiveObjectIdentifier other(8, 78);
    BACnetPrimitiveObjectIdentifier ai(0, 5);
    // Not found before the device is set.
    EXPECT_EQ(list.Find(&device), nullptr);
    EXPECT_EQ(list.Insert(&device), 1);
    EXPECT_EQ(list.GetCount(), 1u);
    // Find returns the address of the stored identifier and not of the argument, so comparing
    // pointers shows which entry matched.
    EXPECT_EQ(list.Find(&device), &list.GetDeviceIdentifier());
    // A second device identifier replaces the first.
    EXPECT_EQ(list.Insert(&other), 1);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.Find(&device), nullptr);
    EXPECT_EQ(list.GetDeviceIdentifier().GetInstanceNumber(), 78u);
    // The same object twice is listed twice; Remove takes one.
    EXPECT_EQ(list.Insert(&ai), 1);
    EXPECT_EQ(list.Insert(&ai), 1);
    EXPECT_EQ(list.GetCount(), 3u);
    const BACnetPrimitiveObjectIdentifier* found = list.Find(&ai);
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, &ai);  // a copy is listed
    // With two equal entries listed, Find returns the first of them.
    EXPECT_EQ(found, list.GetObjects()[0].get());
    EXPECT_EQ(list.Remove(&ai), 1);
    EXPECT_EQ(list.GetCount(), 2u);
    // The second of the two equal entries is still listed, so the object is found until the next
    // Remove takes it.
    EXPECT_NE(list.Find(&ai), nullptr);
    EXPECT_EQ(list.Remove(&ai), 1);
    EXPECT_EQ(list.Remove(&ai), 0);
    EXPECT_EQ(list.Find(&ai), nullptr);
    // Neither the device identifier nor null can be removed.
    EXPECT_EQ(list.Remove(&other), 0);
    EXPECT_EQ(list.Remove(nullptr), 0);
    EXPECT_EQ(list.Find(nullptr), nullptr);
    EXPECT_EQ(list.GetCount(), 1u);
    // Same instance, other type: not equal.
    BACnetPrimitiveObjectIdentifier av(2, 5);
    list.Insert(&ai);
    EXPECT_EQ(list.Find(&av), nullptr);
    EXPECT_EQ(list.Remove(&av), 0);
}

// Reset drops the listed objects and leaves the device slot, so the count falls from 4 to 1.
TEST_F(ObjectList, ResetKeepsTheDevice) {
    Fill(3);
    list.Reset();
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_TRUE(list.GetObjects().empty());
    BACnetPrimitiveObjectIdentifier device(8, 1234);
    EXPECT_NE(list.Find(&device), nullptr);
}

// Null comes back with no error recorded, for the whole list as well as for the count at index 0.
// A list that is too long also returns null but records an abort, so a caller has to look at the
// error record to tell the two apart.
TEST_F(ObjectList, EmptyListHasNoValue) {
    EXPECT_EQ(Value(list.GenerateList(0, false)), nullptr);
    EXPECT_EQ(Value(list.GenerateList(0, true)), nullptr);
    EXPECT_EQ(Held(), kNothing);
}

// With 99 objects and the device the list has 100 entries, which still fit in one value. One more
// entry, in the next test, is refused.
TEST_F(ObjectList, HundredIdentifiersDeviceFirst) {
    Fill(99);
    Value all(list.GenerateList(0, false));
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->GetCount(), 100u);
    ExpectIdentifier(*all, 0, 8, 1234);
    for (unsigned i = 1; i < 100; ++i) ExpectIdentifier(*all, i, 2, i);
    EXPECT_EQ(Held(), kNothing);
}

TEST_F(ObjectList, LongerListNeedsSegmentationButIndexesWork) {
    Fill(100);
    EXPECT_EQ(Value(list.GenerateList(0, false)), nullptr);
    EXPECT_EQ(Held(), Abort(kAbortSegmentationNotSupported));
    // The record has to go before the calls below, because their success is judged by an empty
    // record at the end.
    g_GlobalErrorContainer.Clear();

    // Index 0 has two meanings: with the flag true it asks for the number of entries, here 100 + 1
    // = 101, and with the flag false the index is not used and the whole list is asked for.
    Value count(list.GenerateList(0, true));
    ASSERT_NE(count, nullptr);
    ASSERT_EQ(count->GetCount(), 1u);
    ASSERT_EQ(count->GetType(0), kDatatypeUnsigned);
    EXPECT_EQ(count->GetBACnetPrimitiveUINT(0)->value, 101u);

    // Array indexes count from 1 and start with the device, so index n returns the listed object
    // at position n - 2: index 2 gives instance 1 and index 101 gives instance 100.
    Value first(list.GenerateList(1, true));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->GetCount(), 1u);
    ExpectIdentifier(*first, 0, 8, 1234);
    Value second(list.GenerateList(2, true));
    ASSERT_NE(second, nullptr);
    ExpectIdentifier(*second, 0, 2, 1);
    Value last(list.GenerateList(101, true));
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->GetCount(), 1u);
    ExpectIdentifier(*last, 0, 2, 100);
    EXPECT_EQ(Held(), kNothing);
}

TEST_F(ObjectList, IndexAboveTheCountIsInvalidArrayIndex) {
    // Three entries in total, so 3 is the last valid index and 4 the first one refused.
    Fill(2);
    EXPECT_EQ(Value(list.GenerateList(4, true)), nullptr);
    ExpectError(ERROR_CLASS_PROPERTY, ERROR_CODE_INVALID_ARRAY_INDEX);
    // An error recorded first stays.
    g_GlobalErrorContainer.Clear();
    g_GlobalErrorContainer.SetAbort(kAbortOther);
    EXPECT_EQ(Value(list.GenerateList(4, true)), nullptr);
    EXPECT_EQ(Held(), Abort(kAbortOther));
    g_GlobalErrorContainer.Clear();
    Value lastOne(list.GenerateList(3, true));
    ASSERT_NE(lastOne, nullptr);
    ExpectIdentifier(*lastOne, 0, 2, 2);
    EXPECT_EQ(Held(), kNothing);
}

// GetCount counts the device only once it has been set, so it says 1 here. GenerateList reserves
// index 1 for the device either way: the count at index 0 is 1 + 1 = 2, and the first listed
// object answers to index 2.
TEST_F(ObjectList, DeviceCountsInTheListEvenWithoutIdentifier) {
    BACnetPrimitiveObjectIdentifier ai(0, 9);
    list.Insert(&ai);
    EXPECT_EQ(list.GetCount(), 1u);
    Value count(list.GenerateList(0, true));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->GetBACnetPrimitiveUINT(0)->value, 2u);
    Value second(list.GenerateList(2, true));
    ASSERT_NE(second, nullptr);
    ExpectIdentifier(*second, 0, 0, 9);
}

TEST_F(ObjectList, ListedIdentifiersAreCopies) {
    auto ai = std::make_unique<BACnetPrimitiveObjectIdentifier>(0, 1);
    list.Insert(ai.get());
    // Destroys the inserted identifier. The search below uses a separate object with equal values,
    // so it can succeed only through the list's own copy.
    ai.reset();
    BACnetPrimitiveObjectIdentifier probe(0, 1);
    EXPECT_NE(list.Find(&probe), nullptr);
    // Adds just the device. Although it arrives after the object, it must come first in the
    // generated value.
    Fill(0);
    Value all(list.GenerateList(0, false));
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->GetCount(), 2u);
    ExpectIdentifier(*all, 0, 8, 1234);
    ExpectIdentifier(*all, 1, 0, 1);
    // The value owns its own copies.
    list.Reset();
    ExpectIdentifier(*all, 1, 0, 1);
}

}  // namespace
