// The service codecs in use built through their setters: each encoding,
// its decode into a fresh object and the byte-identical re-encoding, and
// the encoder rules that need a built object (priority 17, the 20-octet
// room of a ReadPropertyMultiple-ACK element, the Who-Is limits).  Decoder
// byte cases and failure tables are in tests/data/services/.
#include <gtest/gtest.h>

#include "../codec/test_support.h"
#include "services/services.h"
#include "services_test_support.h"

using namespace DVKBACnetAPI;
using namespace codec_test;

namespace {

// Builds requests and acknowledgements through their setters or public members and compares each
// encoding with octets written out in hex. Most cases then go through ExpectRoundTrip, which
// decodes those octets into a fresh object and encodes that again. Setters report refusal by their
// return value, so the refused calls are checked beside the accepted ones. Encoding failures are
// recorded in a shared error container read through Held, and a case that provokes one has to
// clear it before it can expect kNothing.
class Services : public CodecTest {};

// The round trip leaves nothing in the error container.
template <typename T>
void ExpectRoundTrip(T& built, const char* hex) {
    // The qualifier is needed: without it the call would resolve to this wrapper and recurse
    // without end.
    services_test::ExpectRoundTrip(built, hex);
    EXPECT_EQ(Held(), kNothing);
}

TEST_F(Services, ReadPropertyRequest) {
    BACnetPrimitiveObjectIdentifier ai(0, 1);
    BACnetReadPropertyRequest rp;
    EXPECT_EQ(rp.Set(nullptr, 85), 0);
    ASSERT_EQ(rp.Set(&ai, 85), 1);
    // A context tag octet holds the tag number in its high half, then the class bit 8 and the
    // length: 0C is tag 0 with four octets, 19 is tag 1 with one. 55 is property 85.
    ExpectRoundTrip(rp, "0C 00 00 00 01 19 55");
    // The third argument adds the optional array index, written as tag 2: 29 03.
    ASSERT_EQ(rp.Set(&ai, 85, 3), 1);
    ExpectRoundTrip(rp, "0C 00 00 00 01 19 55 29 03");
}

TEST_F(Services, ReadPropertyAck) {
    BACnetReadPropertyAck ack;
    ack.objectIdentifier.Set(0, 1);
    ack.propertyIdentifier.Set(85u);
    ack.propertyValue.Insert(new BACnetPrimitiveREAL(72.5f), kDatatypeReal);
    // 3E and 3F open and close tag 3 around the value. Inside, 44 is application tag 4 (REAL) with
    // four octets, and 42 91 00 00 is 72.5 in IEEE single precision.
    ExpectRoundTrip(ack, "0C 00 00 00 01 19 55 3E 44 42 91 00 00 3F");
}

TEST_F(Services, WritePropertyPriority) {
    BACnetPrimitiveObjectIdentifier av(2, 1);
    BACnetPrimitiveENUM property(85);
    BACnetAbstractSyntaxType value(new BACnetPrimitiveREAL(72.5f), kDatatypeReal);
    BACnetPrimitiveUINT index(4);
    BACnetPrimitiveUINT none(kWritePriorityNone);
    BACnetPrimitiveUINT zero(0);
    BACnetWritePropertyRequest wp;
    EXPECT_EQ(wp.priority.value, kWritePriorityDefault);
    ASSERT_TRUE(wp.Set(&av, &property, &index, &value, &none));
    EXPECT_NE(wp.propertyValue.Get(0), value.Get(0));  // copied element by element
    // 17 suppresses [4]; the array index is never written.
    EXPECT_EQ(ToHex(EncodeToOctets(wp)), "0C 00 80 00 01 19 55 3E 44 42 91 00 00 3F");
    // Priority 0 is not treated as absent: it is written as 49 00, unlike kWritePriorityNone
    // above.
    ASSERT_TRUE(wp.Set(&av, &property, nullptr, &value, &zero));
    ExpectRoundTrip(wp, "0C 00 80 00 01 19 55 3E 44 42 91 00 00 3F 49 00");
    // A refused Set also leaves the request invalid, although the Set before it on the same object
    // succeeded.
    EXPECT_FALSE(wp.Set(nullptr, &property, nullptr, &value, &zero));
    EXPECT_FALSE(wp.isValid());
}

TEST_F(Services, ReadPropertyMultipleGroupsByObject) {
    BACnetPrimitiveObjectIdentifier ai(0, 1);
    BACnetPrimitiveObjectIdentifier av(2, 2);
    BACnetReadPropertyMultipleRequest rpm;
    EXPECT_EQ(rpm.Insert(nullptr, 85), 0);
    EXPECT_EQ(rpm.Insert(&ai, 85), 1);
    EXPECT_EQ(rpm.Insert(&av, 85), 1);
    EXPECT_EQ(rpm.Insert(&ai, 77), 1);
    // A repeated reference still returns 1 but is not added, so the first object keeps two
    // properties, 85 and 77.
    EXPECT_EQ(rpm.Insert(&ai, 85), 1);
    ASSERT_EQ(rpm.listOfReadAccessSpecs.size(), 2u);
    EXPECT_EQ(rpm.Get(0)->listOfPropertyReferences.size(), 2u);
    EXPECT_EQ(rpm.Get(2), nullptr);
    // Objects keep the order of their first insertion; 77 (4D) joins the first group although it
    // was inserted after the second object.
    ExpectRoundTrip(rpm, "0C 00 00 00 01 1E 09 55 09 4D 1F 0C 00 80 00 02 1E 09 55 1F");
}

// The caller owns the returned object; both users hold it in a unique_ptr.
BACnetReadPropertyConditionalAck* MakeAck(unsigned elements) {
    auto* ack = new BACnetReadPropertyConditionalAck();
    auto* result = new BACnetReadAccessResult();
    result->SetObjectIdentifier(new BACnetPrimitiveObjectIdentifier(0, 1));
    for (unsigned i = 0; i < elements; ++i) {
        auto* e = new BACnetReadAccessResultStack();
        e->propertyIdentifier.Set(85u);
        // Even elements encode their value and odd ones their error. Both are filled in every
        // element, so resultKind alone decides which one is written.
        e->resultKind = i % 2;
        e->value.Insert(new BACnetPrimitiveREAL(72.5f), kDatatypeReal);
        e->error.Set(2, 32);
        result->Insert(e);
    }
    ack->Insert(result);
    return ack;
}

TEST_F(Services, ReadPropertyMultipleAck) {
    std::unique_ptr<BACnetReadPropertyConditionalAck> ack(MakeAck(2));
    // Element 0 carries the value between 4E and 4F. Element 1 carries error class 2 and code 32
    // between 5E and 5F, each as an enumerated 91 with one octet.
    ExpectRoundTrip(*ack,
                    "0C 00 00 00 01 1E 29 55 4E 44 42 91 00 00 4F 29 55 5E 91 02 91 20 5F 1F");
}

TEST_F(Services, ReadPropertyMultipleAckNeedsTwentyOctetsPerElement) {
    std::unique_ptr<BACnetReadPropertyConditionalAck> ack(MakeAck(1));
    // Object identifier (5) and opening tag (1) leave 19 before the element.
    unsigned char buffer[25];
    // The whole encoding takes 16 octets (6 before the element, 9 for it, 1 closing tag) and would
    // fit in 25. The refusal comes from the fixed room demanded before an element is written.
    EXPECT_EQ(ack->Encode(buffer, sizeof buffer), 0);
    EXPECT_EQ(Held(), Abort(4));
    // Removes the abort of the refused encode, so the last check speaks for the second encode
    // alone.
    g_GlobalErrorContainer.Clear();
    // One octet more leaves exactly 20 after the first 6, which is enough.
    unsigned char room[26];
    EXPECT_EQ(ack->Encode(room, sizeof room), 16);
    EXPECT_EQ(Held(), kNothing);
}

TEST_F(Services, ReadAccessResultWithoutObjectGivesNothing) {
    BACnetReadAccessResult result;
    EXPECT_EQ(result.SetObjectIdentifier(nullptr), 0);
    EXPECT_EQ(result.Insert(nullptr), 0);
    // Empties the identifier whatever the refused calls left there, so Encode certainly meets a
    // result without an object.
    result.objectIdentifier.reset();
    unsigned char buffer[32];
    EXPECT_EQ(result.Encode(buffer, sizeof buffer), 0);
}

TEST_F(Services, WritePropertyMultiple) {
    BACnetPrimitiveObjectIdentifier av(2, 1);
    BACnetAbstractSyntaxType value(new BACnetPrimitiveREAL(72.5f), kDatatypeReal);
    BACnetPropertyValue pv;
    pv.Set(85, &value);
    pv.SetPriority(8);
    BACnetWritePropertyMultipleRequest wpm;
    EXPECT_EQ(wpm.Insert(&av, nullptr), 0);
    ASSERT_EQ(wpm.Insert(&av, &pv), 1);
    ASSERT_EQ(wpm.Insert(&av, &pv), 1);  // same property: not twice
    EXPECT_EQ(wpm.Get(0)->listOfProperties.size(), 1u);
    // The priority belongs to the single property and follows its value as 39 08, inside the
    // object's list.
    ExpectRoundTrip(wpm, "0C 00 80 00 01 1E 09 55 2E 44 42 91 00 00 2F 39 08 1F");
}

TEST_F(Services, SubscribeCov) {
    BACnetPrimitiveObjectIdentifier ai(0, 1);
    BACnetSubscribeCOVRequest sub;
    ASSERT_EQ(sub.Set(1, &ai, 1, 60), 1);
    ExpectRoundTrip(sub, "09 01 1C 00 00 00 01 29 01 39 3C");
    ASSERT_EQ(sub.SetCancel(1, &ai), 1);
    // The cancellation drops tags 2 and 3 (confirmed flag and lifetime), although the previous Set
    // on this object had filled them.
    ExpectRoundTrip(sub, "09 01 1C 00 00 00 01");
    EXPECT_EQ(sub.SetCancel(1, nullptr), 0);

    BACnetSubscribeCOVPropertyRequest prop;
    ASSERT_EQ(prop.Set(1, &ai, 0, 60, 85, 0.5f), 1);
    // The property reference sits between 4E and 4F, and 5C 3F 00 00 00 is the increment 0.5 as
    // tag 5.
    ExpectRoundTrip(prop, "09 01 1C 00 00 00 01 29 00 39 3C 4E 09 55 4F 5C 3F 00 00 00");
    BACnetSubscribeCOVPropertyRequest copy;
    copy.Set(prop);
    EXPECT_EQ(ToHex(EncodeToOctets(copy)), ToHex(EncodeToOctets(prop)));
}

TEST_F(Services, CovNotificationsLeaveTheCallersValuesAlone) {
    BACnetPrimitiveObjectIdentifier device(8, 5);
    BACnetPrimitiveObjectIdentifier ai(0, 1);
    BACnetAbstractSyntaxType real(new BACnetPrimitiveREAL(72.5f), kDatatypeReal);
    const unsigned char flags[] = {0, 0, 0, 0};
    BACnetAbstractSyntaxType bits(new BACnetPrimitiveBitSTRING(flags, 4), kDatatypeBitString);
    BACnetPropertyValue pv;
    pv.Set(85, &real);
    BACnetPropertyValue status;
    status.Set(111, &bits);
    {
        // The inner scope destroys the request before pv is looked at again.
        BACnetConfirmedCOVNotificationRequest n;
        ASSERT_EQ(n.Set(1, &device, &ai, 60, {&pv, &status}), 1);
        // The request holds the caller's own pointers, so the property values must outlive it.
        EXPECT_EQ(n.GetPropertyValue(0), &pv);
        EXPECT_EQ(n.GetPropertyValue(2), nullptr);
        // The device identifier is type 8 shifted left by 22 bits plus instance 5, giving 02 00 00
        // 05. In 82 04 00 the 04 counts the unused bits of the last octet, as only four flags are
        // sent.
        ExpectRoundTrip(n,
                        "09 01 1C 02 00 00 05 2C 00 00 00 01 39 3C 4E 09 55 2E 44 42 91 00 00 "
                        "2F 09 6F 2E 82 04 00 2F 4F");
    }
    EXPECT_TRUE(pv.isValid());  // not freed by the request
    BACnetUnconfirmedCOVNotificationRequest u;
    ASSERT_EQ(u.Set(1, &device, &ai, 0, {&pv}), 1);
    ExpectRoundTrip(u,
                    "09 01 1C 02 00 00 05 2C 00 00 00 01 39 00 4E 09 55 2E 44 42 91 00 00 2F 4F");
    BACnetUnconfirmedCOVNotificationRequest copy;
    copy.Set(u);
    EXPECT_TRUE(copy.listOfValues.empty());  // the list is not copied
    EXPECT_EQ(copy.timeRemaining.value, 0u);
}

TEST_F(Services, IAmAndIHave) {
    BACnetIAmRequest iam;
    ASSERT_EQ(iam.Set(0x10008, 5, 1476, 3, 99), 1);  // type cut to 16 bits: device
    // The fields use application tags: 22 05 C4 is the unsigned 1476 in two octets, 91 03 the
    // enumerated segmentation and 21 63 the vendor 99.
    ExpectRoundTrip(iam, "C4 02 00 00 05 22 05 C4 91 03 21 63");
    BACnetIHaveRequest ihave;
    ASSERT_EQ(ihave.Set(8, 5, 0, 1, 0, "AI1"), 1);
    // 74 counts four octets for a name of three letters, because the character set octet 00 comes
    // first.
    ExpectRoundTrip(ihave, "C4 02 00 00 05 C4 00 00 00 01 74 00 41 49 31");
}

TEST_F(Services, WhoIsLimits) {
    BACnetWhoIsRequest whoIs;
    // An instance has 22 bits, so 4194303 is the highest and 4194304 the first value refused, in
    // either limit.
    EXPECT_EQ(whoIs.Set(0, 4194304), 0);
    EXPECT_EQ(whoIs.Set(4194304, 1), 0);
    ASSERT_EQ(whoIs.Set(1, 100), 1);
    ExpectRoundTrip(whoIs, "09 01 19 64");
    ASSERT_EQ(whoIs.Set(200, 100), 1);  // no order check
}

TEST_F(Services, WhoHas) {
    BACnetWhoHasRequest byName;
    ASSERT_EQ(byName.Set(10, 20, 0, std::string("AI1")), 1);
    ExpectRoundTrip(byName, "09 0A 19 14 3C 00 41 49 31");
    BACnetWhoHasRequest byObject;
    EXPECT_EQ(byObject.Set(0, 4194304, 0, 1), 0);
    // The highest instance is accepted and takes three octets, 3F FF FF, hence the length 3 in 1B.
    ASSERT_EQ(byObject.Set(0, 4194303, 0u, 1u), 1);
    ExpectRoundTrip(byObject, "09 00 1B 3F FF FF 2C 00 00 00 01");
    BACnetWhoHasRequest objectOnly;
    // Without limits, tags 0 and 1 are left out and the object identifier stands alone.
    ASSERT_EQ(objectOnly.SetObject(0, 1), 1);
    EXPECT_EQ(ToHex(EncodeToOctets(objectOnly)), "2C 00 00 00 01");
}

TEST_F(Services, TimeSynchronization) {
    BACnetPrimitiveDATE date(122, 12, 19, 1);
    BACnetPrimitiveTIME time(10, 30, 0, 0);
    BACnetTimeSynchronizationRequest ts;
    EXPECT_EQ(ts.Set(nullptr, &time), 0);
    ASSERT_EQ(ts.Set(&date, &time), 1);
    // The year is sent as its offset from 1900, so 122 becomes 7A; the time follows under its own
    // tag B4.
    ExpectRoundTrip(ts, "A4 7A 0C 13 01 B4 0A 1E 00 00");
}

TEST_F(Services, EncodersRefuseNoBuffer) {
    BACnetReadPropertyRequest rp;
    BACnetPrimitiveObjectIdentifier ai(0, 1);
    rp.Set(&ai, 85);
    EXPECT_EQ(rp.Encode(nullptr, 64), 0);
    // One octet short of the identifier, which takes a tag and four octets of data.
    unsigned char buffer[4];
    EXPECT_EQ(rp.Encode(buffer, 0), 0);
    EXPECT_EQ(rp.Encode(buffer, sizeof buffer), 0);  // the identifier does not fit
    EXPECT_EQ(Held(), Abort(4));
}

}  // namespace
