// The COV subscription table and the outstanding-request list on their own:
// slots and their keying by subscriber, expiry with saturating lifetimes,
// the active-cov-subscriptions value, and the request list's refusal,
// matching, resends and drops.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <list>
#include <memory>

#include "codec/constructed/constructed.h"
#include "cov_test_support.h"
#include "server/cov.h"
#include "services/services.h"

using namespace DVKBACnetAPI;
using codec_test::Abort;
using codec_test::Held;
using codec_test::kNothing;
using codec_test::Octets;
using codec_test::ToHex;
using cov_test::Received;
using cov_test::Subscribe;

namespace {

// Drives COVSubscriptionList and CConfirmedRequestsList directly, with no server between, so the
// time is a plain argument of the calls. A subscription starts as an encoded datagram: the fixture
// decodes it, hands the request, the message, a present-value and status-flags to Activate, and
// the tests read the slot that comes back. A refusal is a null pointer or a 0; the table also
// leaves an abort in g_GlobalErrorContainer, which is cleared between two expected failures so the
// first cannot pass for the second. Times are whole seconds, mostly counted from kT.
constexpr int64_t kT = 1000000;

// The primitive goes to Insert as a raw pointer and is not deleted here; the caller owns only the
// wrapper, which must outlive the call it is passed to.
std::unique_ptr<BACnetAbstractSyntaxType> Real(float v) {
    auto any = std::make_unique<BACnetAbstractSyntaxType>();
    any->Insert(new BACnetPrimitiveREAL(v), kDatatypeReal);
    return any;
}

// One octet per bit, not a packed mask: the bit string takes an array of four values of 0 or 1 and
// the bit count. The order is that of status-flags, so b is the fault flag.
std::unique_ptr<BACnetAbstractSyntaxType> Flags(bool a, bool b, bool c, bool d) {
    const unsigned char bits[4] = {a, b, c, d};
    auto any = std::make_unique<BACnetAbstractSyntaxType>();
    any->Insert(new BACnetPrimitiveBitSTRING(bits, 4), kDatatypeBitString);
    return any;
}

// The result points into the message, so the message has to stay alive while it is used. The cast
// is unchecked and holds only for a datagram that carries a SubscribeCOV. EXPECT is used because
// ASSERT cannot return from a function with a result; null is handed on instead.
BACnetSubscribeCOVRequest* RequestOf(CBACnetAPIResponce& message) {
    CBACnetConfirmedRequestPDU* pdu = message.GetPDUConfirmedRequest();
    EXPECT_NE(pdu, nullptr);
    return pdu ? static_cast<BACnetSubscribeCOVRequest*>(pdu->serviceRequest) : nullptr;
}

class COVListTest : public codec_test::CodecTest {
  protected:
    // Activates the subscription the datagram of s asks for.
    COVSubscription* Activate(const Subscribe& s, int64_t now = kT, float value = 20.0f) {
        // The message and both values are destroyed when this helper returns, yet the tests go on
        // reading the slot, so the slot must hold copies. The literal 5 is the device instance
        // that Get, SetDirtySubscriptions and RemoveObject must be given later to find the slot.
        // The status-flags are fixed at 0,1,0,1, a pattern that shows a swapped or shifted copy.
        auto message = Received(s);
        auto pv = Real(value);
        auto sf = Flags(false, true, false, true);
        return list.Activate(RequestOf(*message), message.get(), now, 5, pv.get(), sf.get());
    }
    // Disable takes the subscriber's address from the message and the other three parts of the key
    // as arguments. It returns how many slots it freed, 0 when nothing matched.
    int Disable(const Subscribe& s) {
        auto message = Received(s);
        return list.Disable(message.get(), s.processId, s.objectInstance, s.objectType);
    }

    COVSubscriptionList list;
};

// The first slot sets each optional part (confirmed, a lifetime, a source network and address),
// the second leaves them out, so both the copied values and the zeros that stand for an absent
// part are covered.
TEST_F(COVListTest, ActivateFillsTheFirstFreeSlotFromRequestAndMessage) {
    Subscribe s;
    s.processId = 42;
    s.objectType = 0;
    s.objectInstance = 9;
    s.confirmed = 1;
    s.lifetime = 300;
    s.snet = 5;
    s.sadr = {0x0A, 0x0B};
    COVSubscription* slot = Activate(s, kT, 21.5f);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, &list.Slot(0));
    EXPECT_TRUE(slot->inUse);
    EXPECT_EQ(slot->start, kT);
    EXPECT_EQ(slot->lifetime, 300u);
    EXPECT_EQ(slot->processIdentifier, 42u);
    EXPECT_EQ(slot->ObjectType(), 0u);
    EXPECT_EQ(slot->ObjectInstance(), 9u);
    EXPECT_EQ(slot->DeviceInstance(), 5u);
    EXPECT_TRUE(slot->IssueConfirmed());
    // A SubscribeCOV names no property and no increment. The slot then stands for present-value,
    // 85, and an increment of 0, which leaves the choice of increment to the object.
    EXPECT_EQ(slot->property, 85u);
    EXPECT_EQ(slot->covIncrement, 0.0f);
    EXPECT_EQ(slot->lastValue, 21.5f);
    EXPECT_EQ(slot->lastValueType, kDatatypeReal);
    EXPECT_EQ(Octets(slot->statusFlags, slot->statusFlags + 4), (Octets{0, 1, 0, 1}));
    EXPECT_EQ(
        Octets(slot->subscriberAddress, slot->subscriberAddress + slot->subscriberAddressLength),
        cov_test::kClientA);
    EXPECT_TRUE(slot->viaBVLL);
    EXPECT_EQ(slot->dnet, 5u);
    EXPECT_EQ(Octets(slot->subscriberDADR, slot->subscriberDADR + slot->dadrLength),
              (Octets{0x0A, 0x0B}));
    EXPECT_EQ(slot->dirty, 0u);
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_EQ(Held(), kNothing);

    Subscribe unconfirmed;
    unconfirmed.processId = 43;
    COVSubscription* second = Activate(unconfirmed);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second, &list.Slot(1));
    EXPECT_FALSE(second->IssueConfirmed());
    EXPECT_EQ(second->lifetime, 0u);
    EXPECT_EQ(second->dnet, 0u);
    EXPECT_EQ(second->dadrLength, 0u);
}

// Whether a slot is taken is decided by inUse, not by a start other than 0; with the start as the
// mark, a clock at 0 would hand out the same slot twice. The second call also shows that Activate
// does not look for an earlier slot of the same subscriber: the same request twice gives two
// slots, so replacing one needs a Disable first.
TEST_F(COVListTest, ASlotStartedAtClockZeroIsInUse) {
    ASSERT_NE(Activate(Subscribe(), 0), nullptr);
    EXPECT_EQ(list.Size(), 1u);
    std::list<COVSubscription*> found;
    list.Get(5, 1, 2, found);
    EXPECT_EQ(found.size(), 1u);
    ASSERT_NE(Activate(Subscribe(), 0), nullptr);
    EXPECT_EQ(list.Size(), 2u) << "a slot in use at start 0 is not taken again";
}

// The last value is held as a float whatever its datatype, with the type beside it so that it can
// be encoded again as it was. REAL, Enumerated and Unsigned are accepted, for example Unsigned 3
// as 3.0; a character string or Boolean is refused.
TEST_F(COVListTest, PresentValueDatatypesKeptAsCOVValues) {
    struct Row {
        BACnetPrimitiveBase* value;
        unsigned char type;
        unsigned char kept;  // 0: refused
        float last;
    };
    const Row rows[] = {
        {new BACnetPrimitiveREAL(1.25f), kDatatypeReal, kDatatypeReal, 1.25f},
        {new BACnetPrimitiveENUM(1), kDatatypeEnumerated, kDatatypeEnumerated, 1.0f},
        {new BACnetPrimitiveUINT(3), kDatatypeUnsigned, kDatatypeUnsigned, 3.0f},
        {new BACnetPrimitiveCharSTRING("x"), kDatatypeCharacterString, 0, 0.0f},
        {new BACnetPrimitiveBOOL(1), kDatatypeBoolean, 0, 0.0f},
    };
    for (const Row& row : rows) {
        // The rows share one global error container and one table. Without these two resets a
        // refused row would leave its abort for the next one, and the size of 0 expected after a
        // refusal would count the slot of an earlier row.
        g_GlobalErrorContainer.Clear();
        list.Reset();
        BACnetAbstractSyntaxType pv;
        pv.Insert(row.value, row.type);
        auto sf = Flags(false, false, false, false);
        auto message = Received(Subscribe());
        COVSubscription* slot =
            list.Activate(RequestOf(*message), message.get(), kT, 5, &pv, sf.get());
        SCOPED_TRACE(static_cast<int>(row.type));
        if (row.kept == 0) {
            EXPECT_EQ(slot, nullptr);
            EXPECT_EQ(Held(), Abort(0));
            EXPECT_EQ(list.Size(), 0u) << "a failed activation frees the slot";
        } else {
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->lastValueType, row.kept);
            EXPECT_EQ(slot->lastValue, row.last);
        }
    }
}

// A readable present-value is not enough: the status-flags must be there and be a bit string. Both
// failures give the same abort, and neither leaves a half-filled slot, as the size at the end
// shows.
TEST_F(COVListTest, StatusFlagsOfAnotherTypeOrNoneFailTheActivation) {
    auto message = Received(Subscribe());
    auto pv = Real(1.0f);
    auto notBits = Real(1.0f);
    EXPECT_EQ(list.Activate(RequestOf(*message), message.get(), kT, 5, pv.get(), notBits.get()),
              nullptr);
    EXPECT_EQ(Held(), Abort(0));
    g_GlobalErrorContainer.Clear();
    EXPECT_EQ(list.Activate(RequestOf(*message), message.get(), kT, 5, pv.get(), nullptr), nullptr);
    EXPECT_EQ(Held(), Abort(0));
    EXPECT_EQ(list.Size(), 0u);
}

// The process identifiers differ only to tell the entries apart, since Activate would add equal
// ones too. The refused call must leave the table as it was, so no older subscription is pushed
// out to make room.
TEST_F(COVListTest, AFullTableRefusesWithAbortOther) {
    for (unsigned i = 0; i < kCOVSubscriptionSlots; ++i) {
        Subscribe s;
        s.processId = i;
        ASSERT_NE(Activate(s), nullptr) << i;
    }
    EXPECT_EQ(list.Size(), kCOVSubscriptionSlots);
    EXPECT_EQ(Held(), kNothing);
    Subscribe more;
    more.processId = 1000;
    EXPECT_EQ(Activate(more), nullptr);
    EXPECT_EQ(Held(), Abort(0));
    EXPECT_EQ(list.Size(), kCOVSubscriptionSlots);
}

// Each row changes one thing in a copy of the subscription and tries to cancel with it. The key is
// the link address, whether BVLL was used, the source network and address behind a router, the
// process identifier and the object; a difference in one of them must free nothing.
TEST_F(COVListTest, DisableFreesOnlyTheSameSubscriberProcessAndObject) {
    Subscribe base;
    base.snet = 5;
    base.sadr = {0x0A};

    struct Row {
        const char* what;
        void (*change)(Subscribe&);
        int freed;
    };
    const Row rows[] = {
        {"same subscriber, process, object", [](Subscribe&) {}, 1},
        {"another B/IP address", [](Subscribe& s) { s.source = cov_test::kClientB; }, 0},
        {"another SADR behind the router", [](Subscribe& s) { s.sadr = {0x0B}; }, 0},
        {"another network", [](Subscribe& s) { s.snet = 6; }, 0},
        {"not routed",
         [](Subscribe& s) {
             s.snet = 0;
             s.sadr.clear();
         },
         0},
        {"another process", [](Subscribe& s) { s.processId = 8; }, 0},
        {"another instance", [](Subscribe& s) { s.objectInstance = 2; }, 0},
        {"another type", [](Subscribe& s) { s.objectType = 0; }, 0},
        {"same address without BVLL", [](Subscribe& s) { s.bvll = false; }, 0},
        {"as a broadcast from the same address",
         [](Subscribe& s) { s.bvllFunction = kBVLCOriginalBroadcastNPDU; }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A row that frees nothing leaves its slot behind, so the table is emptied before the next
        // one; otherwise the size of 1 would not hold.
        list.Reset();
        ASSERT_NE(Activate(base), nullptr);
        Subscribe other = base;
        row.change(other);
        EXPECT_EQ(Disable(other), row.freed);
        EXPECT_EQ(list.Size(), row.freed ? 0u : 1u);
    }
}

// A Forwarded-NPDU arrives from the BBMD but carries the address of the device that sent it. The
// slot must keep the carried address: with the BBMD's own, notifications would go to the wrong
// node, and subscribers behind one BBMD with the same process identifier could not be told apart.
TEST_F(COVListTest, AForwardedRequestIsKeyedByItsOriginatingDevice) {
    Subscribe forwarded;
    forwarded.bvllFunction = kBVLCForwardedNPDU;
    forwarded.source = cov_test::kClientB;       // the BBMD
    forwarded.originating = cov_test::kClientC;  // the subscriber
    COVSubscription* slot = Activate(forwarded);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(
        Octets(slot->subscriberAddress, slot->subscriberAddress + slot->subscriberAddressLength),
        cov_test::kClientC);
    EXPECT_TRUE(slot->viaBVLL);

    Subscribe direct;  // the same device, not through the BBMD
    direct.source = cov_test::kClientC;
    EXPECT_EQ(Disable(direct), 1);
}

// The address length is stored with the address because it varies by link: one octet here, six for
// B/IP. Comparing or sending a fixed six octets would take in octets that are not part of this
// MAC.
TEST_F(COVListTest, AnMSTPSubscriberKeepsItsOneOctetMACAndNoBVLL) {
    Subscribe mstp;
    mstp.bvll = false;
    mstp.source = {0x17};
    COVSubscription* slot = Activate(mstp);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->viaBVLL);
    EXPECT_EQ(slot->subscriberAddressLength, 1u);
    EXPECT_EQ(slot->subscriberAddress[0], 0x17);
}

// A slot goes only when the time is past its end, not at it. With start 1000000 and lifetime 60
// the end is 1000060: Cleanup at 1000060 keeps the slot, at 1000061 frees it. Freeing does not
// move the others, so the second subscription stays in slot 1.
TEST_F(COVListTest, CleanupEndsLifetimesAfterTheirLastSecond) {
    Subscribe lasting;
    lasting.lifetime = 60;
    Subscribe forever;
    forever.processId = 8;
    ASSERT_NE(Activate(lasting, kT), nullptr);
    ASSERT_NE(Activate(forever, kT), nullptr);
    EXPECT_EQ(list.Slot(0).TimeRemaining(kT), 60u);
    EXPECT_EQ(list.Slot(0).TimeRemaining(kT + 45), 15u);
    // A remaining time of 0 here means that no limit was asked for, not that the time is up, so it
    // must not be used as a test for expiry.
    EXPECT_EQ(list.Slot(1).TimeRemaining(kT + 45), 0u) << "no lifetime";

    list.Cleanup(kT + 60);
    EXPECT_EQ(list.Size(), 2u) << "still listed at start + lifetime";
    list.Cleanup(kT + 61);
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_FALSE(list.Slot(0).inUse);
    EXPECT_TRUE(list.Slot(1).inUse);
    list.Cleanup(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(list.Size(), 1u) << "a subscription without lifetime never expires";
}

// Adding 4294967295 to a start 10 below the int64_t maximum would overflow. The end is held at the
// maximum instead, so at one second before it the slot is still listed with 1 second left.
TEST_F(COVListTest, LifetimesNearTheEndOfTimeSaturate) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    Subscribe s;
    s.lifetime = 4294967295u;
    COVSubscription* slot = Activate(s, kMax - 10);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->End(), kMax);
    list.Cleanup(kMax - 1);
    EXPECT_EQ(list.Size(), 1u) << "start + lifetime does not wrap into the past";
    EXPECT_EQ(slot->TimeRemaining(kMax - 1), 1u);

    // A 32-bit clock would have wrapped here: start + lifetime past 2^31.
    list.Reset();
    // Start 2147483000 plus the lifetime is 6442450295, which needs more than 32 bits. Cleanup
    // runs at 2147484647, past 2^31 but only 1647 seconds after the start, so the slot must stay.
    COVSubscription* late = Activate(s, 2147483000LL);
    ASSERT_NE(late, nullptr);
    list.Cleanup(2147483647LL + 1000);
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_EQ(late->TimeRemaining(2147483000LL), 4294967295u);
    // With the clock set back 100 seconds the difference is 4294967395, too large for the unsigned
    // 32-bit result. It is held at 4294967295; a plain conversion would give 99.
    EXPECT_EQ(late->TimeRemaining(2147483000LL - 100), 4294967295u) << "saturates at 32 bits";
}

// Slots 0 and 1 watch the same object for two clients, slot 2 another instance and slot 3 another
// type. Selecting by device, type and instance must therefore give exactly the first two, in slot
// order.
TEST_F(COVListTest, GetDirtyMarksAndRemoveObjectSelectByDeviceAndObject) {
    Subscribe av1;
    Subscribe av1b = av1;
    av1b.source = cov_test::kClientB;
    Subscribe av2 = av1;
    av2.objectInstance = 2;
    Subscribe ai1 = av1;
    ai1.objectType = 0;
    ASSERT_NE(Activate(av1), nullptr);
    ASSERT_NE(Activate(av1b), nullptr);
    ASSERT_NE(Activate(av2), nullptr);
    ASSERT_NE(Activate(ai1), nullptr);

    std::list<COVSubscription*> found;
    list.Get(5, 1, 2, found);
    EXPECT_EQ(found, (std::list<COVSubscription*>{const_cast<COVSubscription*>(&list.Slot(0)),
                                                  const_cast<COVSubscription*>(&list.Slot(1))}));
    found.clear();
    list.Get(6, 1, 2, found);
    EXPECT_TRUE(found.empty()) << "another device instance";

    // Marking needs the property to match as well: the slots watch 85, so a change of 81 touches
    // none of them.
    list.SetDirtySubscriptions(5, 1, 2, 81);
    list.GetDirtySubscriptions(found);
    EXPECT_TRUE(found.empty()) << "another property";
    list.SetDirtySubscriptions(5, 1, 2, 85);
    list.GetDirtySubscriptions(found);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(list.Slot(2).dirty, 0u);
    EXPECT_EQ(list.Slot(3).dirty, 0u);

    // Both slots are still marked dirty when they are freed. GetDirtySubscriptions must pass over
    // them, or the next tick would notify a subscriber that is gone.
    list.RemoveObject(5, 1, 2);
    EXPECT_EQ(list.Size(), 2u);
    EXPECT_FALSE(list.Slot(0).inUse);
    EXPECT_FALSE(list.Slot(1).inUse);
    found.clear();
    list.GetDirtySubscriptions(found);
    EXPECT_TRUE(found.empty()) << "freed slots are not dirty";

    list.Reset();
    EXPECT_EQ(list.Size(), 0u);
}

// Null is kept for failure. With no subscription the result is a valid value with no elements and
// no error is held, so a reader gets an empty list. The caller owns the result.
TEST_F(COVListTest, ActiveCOVSubscriptionsWithNoneIsAnEmptyList) {
    std::unique_ptr<BACnetAbstractSyntaxType> value(list.GetActiveCOVSubscriptions(kT));
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->isValid());
    EXPECT_EQ(value->GetCount(), 0u);
    EXPECT_EQ(Held(), kNothing);
}

// The list comes back as one element of ready-encoded octets, not as one element per subscription,
// and untagged so that it is put into the answer without a further tag around it.
TEST_F(COVListTest, ActiveCOVSubscriptionsEncodesEachSlotInOrder) {
    Subscribe local;  // AV 1, process 7, unconfirmed, no lifetime
    Subscribe routed;
    routed.processId = 300;
    routed.objectType = 0;
    routed.objectInstance = 9;
    routed.confirmed = 1;
    routed.lifetime = 120;
    routed.snet = 5;
    routed.sadr = {0x0A};
    ASSERT_NE(Activate(local, kT), nullptr);
    ASSERT_NE(Activate(routed, kT), nullptr);

    std::unique_ptr<BACnetAbstractSyntaxType> value(list.GetActiveCOVSubscriptions(kT + 20));
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->GetCount(), 1u);
    EXPECT_EQ(value->GetType(0), kDatatypeProprietary);
    const BACnetPrimitiveProprietaryByteStream* raw =
        value->GetBACnetPrimitiveProprietaryByteStream(0);
    ASSERT_NE(raw, nullptr);
    EXPECT_FALSE(raw->tagged) << "inserted into the answer as it is";
    // Worked from the slots: the object identifier is the type shifted left by 22 plus the
    // instance, so type 2, instance 1 is 00 80 00 01. Process 300 needs two octets, hence 1A 01
    // 2C, where 7 needs only 19 07. The time left is 120 - 20 = 100, octet 64; without a lifetime
    // it is 0.
    EXPECT_EQ(ToHex(raw->octets),
              // recipient (network 0, the B/IP address), process 7
              "0E 0E 1E 21 00 65 06 7F 00 00 01 BA C1 1F 0F 19 07 0F "
              // AV 1, present-value; unconfirmed; no time limit
              "1E 0C 00 80 00 01 19 55 1F 29 00 39 00 "
              // recipient behind the router: (network 5, its address there)
              "0E 0E 1E 21 05 61 0A 1F 0F 1A 01 2C 0F "
              // AI 9, present-value; confirmed; 100 s left
              "1E 0C 00 00 00 09 19 55 1F 29 01 39 64");

    // The first entry decodes as one BACnetCOVSubscription.
    BACnetCOVSubscription first;
    // The octets hold both entries; the length given to Decode ends it after the first. Decode
    // returns the octets it used, so an equal length shows that the entry is complete and nothing
    // follows it.
    const unsigned short firstLength = 31;
    ASSERT_EQ(first.Decode(raw->octets.data(), firstLength), firstLength);
    EXPECT_EQ(first.recipient.processIdentifier.value, 7u);
    EXPECT_EQ(first.recipient.recipient.address.networkNumber.value, 0u);
    EXPECT_EQ(first.monitoredPropertyReference.objectIdentifier.GetInstanceNumber(), 1u);
    EXPECT_FALSE(first.covIncrement.isValid()) << "cov-increment is not encoded";
}

// The list has to fit one unsegmented answer, so too many entries give an abort and no shortened
// list. The counter runs on through the three loops, which build up a single table; identifiers up
// to 50 take one octet each, which keeps every entry at 31 octets.
TEST_F(COVListTest, ActiveCOVSubscriptionsBeyondFiftyOrTheBufferAbort) {
    unsigned i = 0;
    // Entries of 31 octets: 33 fill 1023 of the 1024 octets.
    for (; i < 33; ++i) {
        Subscribe s;
        s.processId = i;
        ASSERT_NE(Activate(s), nullptr);
    }
    std::unique_ptr<BACnetAbstractSyntaxType> fits(list.GetActiveCOVSubscriptions(kT));
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(fits->GetBACnetPrimitiveProprietaryByteStream(0)->octets.size(), 33u * 31u);

    for (; i < 34; ++i) {
        Subscribe s;
        s.processId = i;
        ASSERT_NE(Activate(s), nullptr);
    }
    // The 34th entry brings the total to 1054 octets, beyond the 1024 available.
    EXPECT_EQ(list.GetActiveCOVSubscriptions(kT), nullptr);
    EXPECT_EQ(Held(), Abort(kAbortSegmentationNotSupported));

    for (; i < 51; ++i) {
        Subscribe s;
        s.processId = i;
        ASSERT_NE(Activate(s), nullptr);
    }
    // The abort of the previous call is the same one expected next, so it is cleared first. At 51
    // entries the count is past fifty and the 1581 octets are past the buffer.
    g_GlobalErrorContainer.Clear();
    EXPECT_EQ(list.GetActiveCOVSubscriptions(kT), nullptr);
    EXPECT_EQ(Held(), Abort(kAbortSegmentationNotSupported));
}

// ---- CConfirmedRequestsList -----------------------------------------------

const Octets kMessage = {0x81, 0x0A, 0x00, 0x08, 0x01, 0x04, 0x00, 0x05};

// The caller owns the result until AddMessage returns 1; from then on the list does. The clock
// value is in seconds, and the retries count the resends still allowed, not the first sending.
CConfirmedRequest* Request(unsigned char invokeId, unsigned short retries, int64_t sent,
                           const Octets& dest = cov_test::kClientA) {
    return new CConfirmedRequest(kMessage.data(), static_cast<unsigned short>(kMessage.size()),
                                 sent, invokeId, retries, dest.data(),
                                 static_cast<unsigned char>(dest.size()));
}

// The source buffers are overwritten after construction. A request that only kept their pointers
// would now read zeros, and a resend minutes later would send whatever the buffer then holds.
TEST(ConfirmedRequest, CopiesMessageAndDestination) {
    Octets message = kMessage;
    Octets dest = cov_test::kClientB;
    CConfirmedRequest request(message.data(), static_cast<unsigned short>(message.size()), kT, 9, 2,
                              dest.data(), static_cast<unsigned char>(dest.size()));
    message.assign(message.size(), 0);
    dest.assign(dest.size(), 0);
    EXPECT_EQ(Octets(request.message, request.message + request.messageLength), kMessage);
    EXPECT_EQ(Octets(request.destination, request.destination + request.destinationLength),
              cov_test::kClientB);
    EXPECT_EQ(request.sentTime, kT);
    EXPECT_EQ(request.invokeId, 9u);
    EXPECT_EQ(request.retriesLeft, 2u);
}

// The list has room for one request. A refused one is neither stored nor freed, so it stays in its
// unique_ptr; release is called only once the list is empty and will take it over. After
// RemoveMessage the pointer to the first must not be used again.
TEST(ConfirmedRequestsList, HoldsOneRequestAndRefusesAnother) {
    CConfirmedRequestsList list;
    EXPECT_EQ(list.apduTimeout, 3600u);
    EXPECT_EQ(list.nextRefresh, 0);
    CConfirmedRequest* first = Request(1, 0, kT);
    EXPECT_EQ(list.AddMessage(first), 1);
    std::unique_ptr<CConfirmedRequest> second(Request(2, 0, kT));
    EXPECT_EQ(list.AddMessage(second.get()), 0) << "it stays with the caller";
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.AddMessage(nullptr), 0);
    list.RemoveMessage(first);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.AddMessage(second.release()), 1);
}

// An acknowledgement is matched by invoke id and address together, since different peers may use
// the same invoke id. The length has to be equal too: the first five octets of a six-octet address
// are no match, and a null address finds nothing.
TEST(ConfirmedRequestsList, FindsByInvokeIdAndExactDestination) {
    CConfirmedRequestsList list;
    CConfirmedRequest* request = Request(7, 0, kT, cov_test::kClientA);
    ASSERT_EQ(list.AddMessage(request), 1);
    EXPECT_EQ(list.GetConfirmedRequest(7, cov_test::kClientA.data(), 6), request);
    EXPECT_EQ(list.GetConfirmedRequest(8, cov_test::kClientA.data(), 6), nullptr);
    EXPECT_EQ(list.GetConfirmedRequest(7, cov_test::kClientB.data(), 6), nullptr);
    EXPECT_EQ(list.GetConfirmedRequest(7, cov_test::kClientA.data(), 5), nullptr);
    EXPECT_EQ(list.GetConfirmedRequest(7, nullptr, 6), nullptr);

    CConfirmedRequestsList mstp;
    CConfirmedRequest* frame = Request(7, 0, kT, Octets{0x17});
    ASSERT_EQ(mstp.AddMessage(frame), 1);
    const unsigned char mac = 0x17;
    EXPECT_EQ(mstp.GetConfirmedRequest(7, &mac, 1), frame);
    EXPECT_EQ(mstp.GetConfirmedRequest(7, cov_test::kClientA.data(), 6), nullptr);
}

// With 3000 ms the request is due once more than 3 seconds have passed: not at 3, but at 4. Being
// due uses up a retry and sets the sent time to now, so the wait starts again from the resend. The
// list keeps the request; the due list only borrows the pointer.
TEST(ConfirmedRequestsList, UpdateResendsAfterTheTimeoutAndDropsWithoutRetries) {
    CConfirmedRequestsList list;
    list.apduTimeout = 3000;
    CConfirmedRequest* request = Request(4, 1, kT);
    ASSERT_EQ(list.AddMessage(request), 1);
    std::list<CConfirmedRequest*> due;

    list.Update(kT + 3, due);
    EXPECT_TRUE(due.empty()) << "3 s have not passed yet";
    EXPECT_EQ(list.Count(), 1u);

    list.Update(kT + 4, due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due.front(), request);
    EXPECT_EQ(request->sentTime, kT + 4);
    EXPECT_EQ(request->retriesLeft, 0u);

    // Cleared before the next call because that call frees the request the pointer refers to. A
    // request without retries goes at the next Update, here only 1 second after its resend,
    // without waiting out another timeout.
    due.clear();
    list.Update(kT + 5, due);
    EXPECT_TRUE(due.empty());
    EXPECT_EQ(list.Count(), 0u) << "no retries left: dropped";
}

// The milliseconds are divided down to whole seconds. 3999 gives 3, so 4 seconds are enough;
// rounded up to 4, the request would still be waiting at this point.
TEST(ConfirmedRequestsList, TheTimeoutIsTakenInWholeSeconds) {
    CConfirmedRequestsList list;
    list.apduTimeout = 3999;  // 3 s
    ASSERT_EQ(list.AddMessage(Request(4, 2, kT)), 1);
    std::list<CConfirmedRequest*> due;
    list.Update(kT + 4, due);
    EXPECT_EQ(due.size(), 1u);
}

// Reset puts back the defaults a new list has and makes room again, which the last AddMessage
// proves: with the old request still held it would return 0.
TEST(ConfirmedRequestsList, ResetFreesAllAndRestoresTheTimeout) {
    CConfirmedRequestsList list;
    list.apduTimeout = 3000;
    list.nextRefresh = kT;
    ASSERT_EQ(list.AddMessage(Request(4, 2, kT)), 1);
    list.Reset();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.apduTimeout, 3600u);
    EXPECT_EQ(list.nextRefresh, 0);
    EXPECT_EQ(list.AddMessage(Request(5, 0, kT)), 1);
}

}  // namespace
