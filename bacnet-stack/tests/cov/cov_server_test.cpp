// COV through a whole device server: SubscribeCOV and SubscribeCOVProperty
// as received datagrams, the acknowledgement and initial notification the
// host's sender gets, notifications after writes and host updates, expiry,
// resends of unanswered confirmed notifications, and active-cov-
// subscriptions.  The device and its host are the device-server tests'
// fixture; time is this file's clock variable, advanced by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../server/server_test_support.h"
#include "codec/constructed/constructed.h"
#include "cov_test_support.h"
#include "server/api_server.h"
#include "services/services.h"

using namespace DVKBACnetAPI;
using codec_test::Octets;
using codec_test::ToHex;
using cov_test::kClientA;
using cov_test::kClientB;
using cov_test::kClientC;
using cov_test::Subscribe;

namespace {

using server_test::Sent;
// Plays both ends of the link against the fixture's device: a datagram goes in through Receive,
// and what the device sends piles up in host.sent, acknowledgement first, initial notification
// second. After that a notification has two roads: a WriteProperty marks the subscriptions and
// UpdateAPI sends on the tick, while a value changed in the host is noticed when
// UpdateCOVSubscription is called. Tests clear host.sent between steps, since their counts and
// indexes start from an empty list. kDevice appears in the expected octets as 02 00 04 D2: type 8,
// instance 1234.
constexpr unsigned kDevice = server_test::kDevice;
// The objects COV is tried on (type, instance), beside the shared
// fixture's: analog-value 1 (present-value 20.0, cov-increment 1.0,
// writable), analog-input 2, analog-output 3, binary-value 4,
// binary-input 7, multi-state-input 6.
constexpr unsigned short kAV = 2, kAI = 0, kAO = 1, kBV = 5, kBI = 3, kMSI = 13;

// The test's clock, advanced by hand.
long testClock = 0;

// The device takes a plain function pointer, so the time sits in a variable of the file and the
// pointer argument is ignored. The variable outlives a test and has to be set again for each.
long TestClock(void*) { return testClock; }

class COVServerTest : public server_test::ServerTest {
  protected:
    // The base sets up the device and host that AddCOVObjects then works on, so it must run first.
    void SetUp() override {
        ServerTest::SetUp();
        AddCOVObjects();
    }

    // The shared device with the test's clock and the COV objects.
    void AddCOVObjects() {
        // Set back to 1000000 on each call, so the seconds a previous test or table row added do
        // not carry over.
        testClock = 1000000;
        device->RegisterCurrentTime(TestClock);
        const std::pair<unsigned short, unsigned> objects[] = {{kAV, 1}, {kAI, 2}, {kAO, 3},
                                                               {kBV, 4}, {kBI, 7}, {kMSI, 6}};
        for (const auto& o : objects) {
            BACnetPrimitiveObjectIdentifier id(o.first, o.second);
            // Objects are registered before their properties are set in the host. The ASSERT
            // leaves only this helper, not the test that called it; the test would go on with the
            // objects missing.
            ASSERT_EQ(device->RegisterBACnetObject(&id), 1);
        }
        SetReal(kAV, 1, 85, 20.0f);
        SetReal(kAV, 1, 22, 1.0f);
        SetReal(kAI, 2, 85, 5.0f);
        SetReal(kAO, 3, 85, 5.0f);
        host.Set(kBV, 4, 85, new BACnetPrimitiveENUM(0), kDatatypeEnumerated);
        host.Set(kBI, 7, 85, new BACnetPrimitiveENUM(0), kDatatypeEnumerated);
        host.Set(kMSI, 6, 85, new BACnetPrimitiveUINT(2), kDatatypeUnsigned);
    }
    // Start gives a device on which the objects can be registered anew, so clock, objects and
    // values are put in again after it. Properties a test changed before, such as the
    // cov-increment, are back at their defaults.
    void StartCOV(const ServerOptionMap& options) {
        Start(options);
        AddCOVObjects();
    }

    void SetReal(unsigned type, unsigned instance, unsigned property, float v) {
        host.Set(type, instance, property, new BACnetPrimitiveREAL(v), kDatatypeReal);
    }
    // Sets status-flags in the host alone. Nothing is marked or sent by this; the change is seen
    // when the subscription is next evaluated.
    void SetFlags(unsigned type, unsigned instance, bool inAlarm, bool fault) {
        const unsigned char bits[4] = {inAlarm, fault, 0, 0};
        host.Set(type, instance, 111, new BACnetPrimitiveBitSTRING(bits, 4), kDatatypeBitString);
    }

    using ServerTest::Receive;
    // Declaring this overload would hide the base class's Receive, hence the using-declaration
    // before it. The datagram is delivered from the source address of s, which for a forwarded
    // request is the BBMD.
    void Receive(const Subscribe& s) { Receive(cov_test::Datagram(s), s.source); }

    // Changes present-value as another client would, at priority 16, the lowest, so the write
    // takes the stack's own road and marks the subscriptions. The primitive is passed on to the
    // wrapper and must not be used afterwards.
    void Write(unsigned short type, unsigned instance, BACnetPrimitiveBase* value,
               unsigned char datatype, const Octets& from = kClientB) {
        CBACnetAPIClient client;
        BACnetPrimitiveObjectIdentifier object(type, instance);
        BACnetAbstractSyntaxType any;
        any.Insert(value, datatype);
        unsigned char apdu[128];
        const unsigned short length =
            client.WriteProperty(apdu, sizeof apdu, &object, 85, &any, 16);
        ASSERT_GT(length, 0u);
        Subscribe link;
        link.source = from;
        const size_t before = host.sent.size();
        Receive(cov_test::Framed(apdu, length, link), from);
        // Exactly one message may be added. A notification sent from within the write would make
        // it two, so each use of this helper also checks that notifications wait for the tick.
        ASSERT_EQ(host.sent.size(), before + 1);
        ASSERT_EQ(ToHex(host.sent.back().message), "81 0A 00 09 01 00 20 00 0F") << "written";
        // Only the acknowledgement is taken off again; messages that were there before the write
        // stay for the test to look at.
        host.sent.pop_back();
    }
    void WriteReal(unsigned short type, unsigned instance, float v) {
        Write(type, instance, new BACnetPrimitiveREAL(v), kDatatypeReal);
    }

    // The default subscription (AV 1, unconfirmed) of each client; the
    // acknowledgements and initial notifications are dropped.
    void SubscribeEach(const std::vector<Octets>& clients) {
        // The subscriptions take their slots in the order of the clients, and notifications later
        // go out in that order, which the tests rely on when they compare by index.
        for (const Octets& c : clients) {
            Subscribe s;
            s.source = c;
            Receive(s);
        }
        host.sent.clear();
    }

    // A confirmed subscription (of kClientA unless s says otherwise) while
    // the device has this number-of-APDU-retries.
    void SubscribeConfirmed(unsigned retries, Subscribe s = Subscribe()) {
        // The number of retries is set before the request arrives because it is read when the
        // initial notification is built; set later, it would not count for that one. s is a copy,
        // so the caller's subscription stays unconfirmed.
        host.Set(8, kDevice, 73, new BACnetPrimitiveUINT(retries), kDatatypeUnsigned);
        s.confirmed = 1;
        Receive(s);
    }

    // ReadProperty of the device's active-cov-subscriptions, from kClientA.
    void ReadActiveCOVSubscriptions() {
        CBACnetAPIClient client;
        BACnetPrimitiveObjectIdentifier dev(8, kDevice);
        unsigned char apdu[64];
        // A fixed invoke id, different from the 3 of the subscriptions, which is the 09 in the
        // expected answers.
        client.nextInvokeID = 9;
        const unsigned short length = client.ReadProperty(apdu, sizeof apdu, &dev, 152, 0, 0);
        Receive(cov_test::Framed(apdu, length, Subscribe()), kClientA);
    }

    // The answer sent to a request that the device answers on its normal
    // road: exactly one message.
    Octets OnlyAnswer() {
        // Expects and then falls back to empty octets, because a function with a result cannot use
        // ASSERT. Clearing the list lets the next call count from zero again.
        EXPECT_EQ(host.sent.size(), 1u);
        Octets answer = host.sent.empty() ? Octets() : host.sent.front().message;
        host.sent.clear();
        return answer;
    }
};

// The parts of one sent COV notification.
struct Notification {
    bool confirmed = false;
    unsigned char invokeId = 0;
    unsigned processId = 0;
    unsigned deviceInstance = 0;
    unsigned objectType = 0, objectInstance = 0;
    unsigned timeRemaining = 0;
    float value = 0;
    Octets flags;
};

// Decodes a sent message as its receiver would. Everything is copied into the result, since the
// decoded message, and with it the body, is gone on return.
Notification Parse(const Sent& sent) {
    Notification n;
    auto message = cov_test::Received(sent.message, sent.destination);
    const BACnetCOVNotificationBase* body = nullptr;
    // The service choice is what makes the casts right: 1 is the confirmed notification, 2 the
    // unconfirmed one. Only the confirmed kind has an invoke id and asks for a reply in the NPDU.
    if (CBACnetConfirmedRequestPDU* pdu = message->GetPDUConfirmedRequest()) {
        EXPECT_EQ(pdu->serviceChoice, 1u);
        EXPECT_TRUE(message->GetNPDU()->GetExpectingReply());
        n.confirmed = true;
        n.invokeId = pdu->invokeID;
        body = static_cast<const BACnetCOVNotificationBase*>(pdu->serviceRequest);
    } else if (CBACnetUnconfirmedRequestPDU* pdu = message->GetPDUUnconfirmedRequest()) {
        EXPECT_EQ(pdu->serviceChoice, 2u);
        body = static_cast<const BACnetCOVNotificationBase*>(pdu->serviceRequest);
    }
    EXPECT_NE(body, nullptr) << ToHex(sent.message);
    // A message that is no notification has been reported by the line before; the early return
    // avoids a null access and gives back the defaults.
    if (body == nullptr) return n;
    EXPECT_FALSE(sent.broadcast);
    n.processId = body->subscriberProcessIdentifier.value;
    n.deviceInstance = body->initiatingDeviceIdentifier.GetInstanceNumber();
    EXPECT_EQ(body->initiatingDeviceIdentifier.GetObjectType(), 8u);
    n.objectType = body->monitoredObjectIdentifier.GetObjectType();
    n.objectInstance = body->monitoredObjectIdentifier.GetInstanceNumber();
    n.timeRemaining = body->timeRemaining.value;
    EXPECT_EQ(body->listOfValues.size(), 2u);
    // The size was checked only by an EXPECT, which does not stop, so the indexes are guarded
    // here.
    if (body->listOfValues.size() == 2) {
        EXPECT_EQ(body->listOfValues[0]->propertyIdentifier.value, 85u);
        EXPECT_EQ(body->listOfValues[1]->propertyIdentifier.value, 111u);
        if (const BACnetPrimitiveREAL* real =
                body->listOfValues[0]->value.GetBACnetPrimitiveREAL(0))
            n.value = real->value;
        if (const BACnetPrimitiveENUM* e = body->listOfValues[0]->value.GetBACnetPrimitiveENUM(0))
            n.value = static_cast<float>(e->value);
        if (const BACnetPrimitiveBitSTRING* bits =
                body->listOfValues[1]->value.GetBACnetPrimitiveBitSTRING(0)) {
            for (unsigned i = 0; i < bits->GetBitCount(); ++i)
                n.flags.push_back(bits->GetBit(i) ? 1 : 0);
        }
    }
    return n;
}

// Checks both messages octet for octet. In the acknowledgement 20 is a SimpleACK, 03 the invoke id
// and 05 the service. In the notification 3A 01 2C is 300 seconds, 44 41 A0 00 00 is REAL 20.0,
// and 82 04 00 is a bit string with 4 unused bits, so four flags, all clear. The order matters:
// the client has to learn that it is subscribed before the first value arrives.
TEST_F(COVServerTest, SubscribeCOVIsAcknowledgedThenNotifiedOnce) {
    Subscribe s;  // AV 1, process 7, unconfirmed, lifetime 300, invoke id 3
    s.lifetime = 300;
    Receive(s);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0].destination, kClientA);
    EXPECT_FALSE(host.sent[0].broadcast);
    EXPECT_EQ(ToHex(host.sent[0].message), "81 0A 00 09 01 00 20 03 05");

    EXPECT_EQ(host.sent[1].destination, kClientA);
    EXPECT_EQ(ToHex(host.sent[1].message),
              "81 0A 00 29 01 00 "
              // Unconfirmed COV notification: process 7, device 5, AV 1, 300 s
              "10 02 09 07 1C 02 00 04 D2 2C 00 80 00 01 3A 01 2C "
              // present-value 20.0, status-flags all clear
              "4E 09 55 2E 44 41 A0 00 00 2F 09 6F 2E 82 04 00 2F 4F");
    EXPECT_EQ(device->Subscriptions().Size(), 1u);
    EXPECT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kNone);
}

// In the answers 50 is an Error, followed by invoke id 3, service 5, the error class and the error
// code. Class 1 is object; 1F is unknown-object, 2D optional-functionality-not-supported. One
// answer and no slot in each case: a refused subscription must not be followed by an initial
// notification.
TEST_F(COVServerTest, SubscribeCOVErrorsAnswerFromTheErrorContainer) {
    struct Row {
        const char* what;
        unsigned short type;
        unsigned instance;
        const char* answer;
    };
    const Row rows[] = {
        {"unlisted object", kAV, 99, "81 0A 00 0D 01 00 50 03 05 91 01 91 1F"},
        {"binary-value: COV option 0", kBV, 4, "81 0A 00 0D 01 00 50 03 05 91 01 91 2D"},
        {"analog-output: COV option 0", kAO, 3, "81 0A 00 0D 01 00 50 03 05 91 01 91 2D"},
        {"the device", 8, kDevice, "81 0A 00 0D 01 00 50 03 05 91 01 91 2D"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Subscribe s;
        s.objectType = row.type;
        s.objectInstance = row.instance;
        Receive(s);
        EXPECT_EQ(ToHex(OnlyAnswer()), row.answer);
        EXPECT_EQ(device->Subscriptions().Size(), 0u);
    }
}

// Fills the table through the server, then asks for one more. The refusal is an Error with class
// 3, resources, and code 13, no-space-to-add-list-element, where the list on its own holds an
// abort.
TEST_F(COVServerTest, TheNinetySeventhSubscriptionFindsNoSpace) {
    for (unsigned i = 0; i < kCOVSubscriptionSlots; ++i) {
        Subscribe s;
        s.processId = i;
        Receive(s);
        ASSERT_EQ(host.sent.size(), 2u) << i;
        host.sent.clear();
    }
    Subscribe more;
    more.processId = 500;
    Receive(more);
    EXPECT_EQ(ToHex(OnlyAnswer()), "81 0A 00 0D 01 00 50 03 05 91 03 91 13");

    // A renewal in a full table succeeds only because the old slot of the same subscriber serves
    // for the new one; looking for a free slot first would find none. Identifier 95 is one of
    // those subscribed in the loop.
    Subscribe renewal;  // an existing subscription is replaced, not refused
    renewal.processId = 95;
    Receive(renewal);
    EXPECT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(device->Subscriptions().Size(), kCOVSubscriptionSlots);
}

// Two clients with the same process identifier and object differ only by address, so a
// cancellation that ignored the address would end both.
TEST_F(COVServerTest, CancellationAndReplacementStayWithTheirOwnSubscriber) {
    Subscribe a;
    Subscribe b = a;
    b.source = kClientB;  // same process identifier, another client
    Receive(a);
    Receive(b);
    host.sent.clear();
    EXPECT_EQ(device->Subscriptions().Size(), 2u);

    Receive(a);  // a renews: replaces its own slot only
    EXPECT_EQ(device->Subscriptions().Size(), 2u);
    host.sent.clear();

    Subscribe cancelA = a;
    cancelA.cancel = true;
    Receive(cancelA);
    EXPECT_EQ(ToHex(OnlyAnswer()), "81 0A 00 09 01 00 20 03 05");
    ASSERT_EQ(device->Subscriptions().Size(), 1u);
    unsigned remaining = 0;
    // Goes through all slots instead of looking at one index, since which slot b holds after a's
    // renewal is not part of what is tested.
    for (unsigned i = 0; i < kCOVSubscriptionSlots; ++i) {
        const COVSubscription& slot = device->Subscriptions().Slot(i);
        if (slot.inUse) {
            ++remaining;
            EXPECT_EQ(Octets(slot.subscriberAddress, slot.subscriberAddress + 6), kClientB);
        }
    }
    EXPECT_EQ(remaining, 1u);

    // A cancellation that finds nothing is a success, not an error, so a client may repeat it
    // after a lost acknowledgement.
    Receive(cancelA);  // nothing left of a's: still acknowledged, b's stays
    EXPECT_EQ(ToHex(OnlyAnswer()), "81 0A 00 09 01 00 20 03 05");
    EXPECT_EQ(device->Subscriptions().Size(), 1u);
}

// A write only marks the subscriptions; the tick compares each with what it was last sent, sends,
// and clears the mark. So one write gives one notification per client, and a second tick gives
// none.
TEST_F(COVServerTest, AWriteNotifiesEverySubscriberOnceOnTheNextTick) {
    const std::vector<Octets> clients = {kClientA, kClientB, kClientC};
    SubscribeEach(clients);

    WriteReal(kAV, 1, 25.0f);
    EXPECT_TRUE(host.sent.empty()) << "notifications wait for the tick";
    device->UpdateAPI();
    ASSERT_EQ(host.sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(host.sent[i].destination, clients[i]);
        const Notification n = Parse(host.sent[i]);
        EXPECT_FALSE(n.confirmed);
        EXPECT_EQ(n.value, 25.0f);
        EXPECT_EQ(n.flags, (Octets{0, 0, 0, 0}));
        EXPECT_EQ(n.objectInstance, 1u);
        EXPECT_EQ(n.deviceInstance, kDevice);
    }
    host.sent.clear();
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty()) << "the dirty marks were cleared";

    // The distance is measured from the value last sent: 25.5 - 25.0 is 0.5, below 1.0. Nothing is
    // sent and 25.0 stays the reference.
    WriteReal(kAV, 1, 25.5f);  // below the increment of 1.0
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty());

    // Still below the increment, but the status flags changed: the
    // notification carries the value as it is now.
    SetFlags(kAV, 1, false, true);
    // The flags were changed in the host, which marks nothing; this write gets the subscriptions
    // evaluated. 25.75 is only 0.75 from the last value sent, so the changed fault flag alone is
    // the reason to send.
    WriteReal(kAV, 1, 25.75f);
    device->UpdateAPI();
    ASSERT_EQ(host.sent.size(), 3u);
    for (const Sent& sent : host.sent) {
        const Notification n = Parse(sent);
        EXPECT_EQ(n.value, 25.75f);
        EXPECT_EQ(n.flags, (Octets{0, 1, 0, 0}));
    }
}

// An increment of 0 does not mean that each write counts. The value must differ from the one last
// sent, so writing 20.5 a second time marks the subscriptions but sends nothing, and an evaluation
// by the host finds nothing either.
TEST_F(COVServerTest, WithoutIncrementEachWriteThatChangesTheValueNotifiesOnce) {
    SetReal(kAV, 1, 22, 0.0f);  // any change is a change
    const std::vector<Octets> clients = {kClientA, kClientB, kClientC};
    SubscribeEach(clients);
    WriteReal(kAV, 1, 20.5f);
    device->UpdateAPI();
    EXPECT_EQ(host.sent.size(), 3u);

    host.sent.clear();
    WriteReal(kAV, 1, 20.5f);  // the value each was last sent
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(device->UpdateCOVSubscription(1, kAV, kDevice, 85), 0u);
    EXPECT_TRUE(host.sent.empty());
}

// The change test of one subscription to analog-value 1 (subscribed at
// present-value 20.0, status-flags clear), re-evaluated as the host does
// after each poll: notified when present-value moved from the value last
// sent by at least the increment (the subscription's own, else the
// object's cov-increment; with 0, by anything), or when status-flags
// changed (reliability communication-failure raises fault).
TEST_F(COVServerTest, AnAnalogSubscriberIsNotifiedOfAChangeOnly) {
    // Stands for an object without the property, which is not the same as one whose cov-increment
    // is 0; both must behave alike. It can be compared with == because -1 is exact in a float.
    constexpr float kNone = -1;  // no cov-increment of the object
    struct Row {
        const char* what;
        float objectIncrement;
        float subscriptionIncrement;  // 0: a SubscribeCOV, else SubscribeCOVProperty
        float now;
        unsigned reliability;
        bool notified;
    };
    // The next float after 20.0, so the smallest change there is. It would be lost if a tolerance
    // were used where the increment is 0.
    const float justAbove = std::nextafter(20.0f, 21.0f);
    const Row rows[] = {
        {"increment 0, unchanged", 0.0f, 0, 20.0f, 0, false},
        {"no cov-increment, unchanged", kNone, 0, 20.0f, 0, false},
        {"increment 0, up a little", 0.0f, 0, 20.25f, 0, true},
        {"increment 0, down a little", 0.0f, 0, 19.75f, 0, true},
        {"increment 0, the smallest step", 0.0f, 0, justAbove, 0, true},
        {"no cov-increment, up a little", kNone, 0, 20.25f, 0, true},
        {"increment 0, unchanged, the fault rises", 0.0f, 0, 20.0f, 12, true},
        {"increment 1, by the increment", 1.0f, 0, 21.0f, 0, true},
        {"increment 1, down by the increment", 1.0f, 0, 19.0f, 0, true},
        {"increment 1, below it", 1.0f, 0, 20.75f, 0, false},
        {"increment 1, unchanged", 1.0f, 0, 20.0f, 0, false},
        {"increment 1, below it, the fault rises", 1.0f, 0, 20.5f, 12, true},
        {"subscription's 0.5 before the object's 1, by 0.5", 1.0f, 0.5f, 20.5f, 0, true},
        {"subscription's 0.5 before the object's 1, below", 1.0f, 0.5f, 20.25f, 0, false},
        {"subscription's 0.5, unchanged", 0.0f, 0.5f, 20.0f, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ServerOptionMap options = DefaultOptions();
        options[1] = 1;  // SubscribeCOVProperty
        // A new device for each row, because a subscription or last sent value of the row before
        // would change what counts as a change.
        StartCOV(options);
        if (row.objectIncrement == kNone)
            host.values.erase(server_test::Key(kAV, 1, 22));
        else
            SetReal(kAV, 1, 22, row.objectIncrement);
        host.Set(kAV, 1, 103, new BACnetPrimitiveENUM(0), kDatatypeEnumerated);
        Subscribe s;
        // An increment of its own can only be asked for with SubscribeCOVProperty, so the service
        // follows from the row. In the 0.5 rows the move to 20.5 is sent although the object's
        // increment of 1 would hold it back.
        s.property = row.subscriptionIncrement != 0;
        s.increment = row.subscriptionIncrement;
        Receive(s);
        ASSERT_EQ(host.sent.size(), 2u) << "acknowledged and notified at once";
        host.sent.clear();

        SetReal(kAV, 1, 85, row.now);
        // Only reliability is set, never status-flags: the fault flag that is expected later is
        // worked out from it by the device.
        host.Set(kAV, 1, 103, new BACnetPrimitiveENUM(row.reliability), kDatatypeEnumerated);
        // Nothing changes between the polls. The first may send; the next two must not, which
        // fails if the value or flags last sent are not stored with the notification.
        for (int poll = 0; poll < 3; ++poll) {
            SCOPED_TRACE(poll);
            // The arguments are instance, type, device, property, with the instance before the
            // type, the other way round from the object identifiers. The tick after it shows that
            // the host's evaluation leaves nothing marked to be sent again.
            const unsigned octets = device->UpdateCOVSubscription(1, kAV, kDevice, 85);
            device->UpdateAPI();
            const bool first = poll == 0;
            ASSERT_EQ(host.sent.size(), row.notified && first ? 1u : 0u)
                << "once for a change, never again without one";
            EXPECT_EQ(octets != 0, row.notified && first);
            if (host.sent.empty()) continue;
            const Notification n = Parse(host.sent[0]);
            EXPECT_EQ(n.value, row.now);
            EXPECT_EQ(n.flags, (Octets{0, row.reliability != 0, 0, 0}));
            host.sent.clear();
        }
    }
}

// Polls as the host runs them, of an analog-value without cov-increment and
// of a binary-input: each subscriber is notified when its present-value
// changes, and when reliability turns communication-failure and back with
// present-value kept (the fault flag rises and clears); never at a poll
// that brings nothing new.
TEST_F(COVServerTest, PollsNotifyOfValueAndStatusFlagsChangesOnly) {
    SetReal(kAV, 1, 22, 0.0f);
    struct Step {
        const char* what;
        float value;
        unsigned reliability;
        bool notified;
    };
    const Step steps[] = {
        {"unchanged", 0, 0, false},         {"changed", 1, 0, true},
        {"unchanged again", 1, 0, false},   {"communication-failure", 1, 12, true},
        {"still failing", 1, 12, false},    {"current again", 1, 0, true},
        {"unchanged at last", 1, 0, false},
    };
    const std::pair<unsigned short, unsigned> objects[] = {{kAV, 1}, {kBI, 7}};
    for (const auto& object : objects) {
        SCOPED_TRACE(object.first);
        const bool analog = object.first == kAV;
        // Sets both properties on each step, as a poll would. The step's 0 and 1 become 20.0 and
        // 21.0 for the analog-value and the enumerated states 0 and 1 for the binary-input.
        auto set = [&](const Step& step) {
            if (analog)
                SetReal(kAV, 1, 85, 20.0f + step.value);
            else
                host.Set(kBI, 7, 85, new BACnetPrimitiveENUM(static_cast<unsigned>(step.value)),
                         kDatatypeEnumerated);
            host.Set(object.first, object.second, 103, new BACnetPrimitiveENUM(step.reliability),
                     kDatatypeEnumerated);
        };
        set(steps[0]);
        // The state of the first step is in place before the subscription, so the initial
        // notification carries it and the first pass of the loop brings nothing new.
        Subscribe s;
        s.objectType = object.first;
        s.objectInstance = object.second;
        Receive(s);
        ASSERT_EQ(host.sent.size(), 2u);
        host.sent.clear();
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            set(step);
            device->UpdateCOVSubscription(object.second, object.first, kDevice, 85);
            ASSERT_EQ(host.sent.size(), step.notified ? 1u : 0u);
            if (!step.notified) continue;
            const Notification n = Parse(host.sent[0]);
            EXPECT_EQ(n.value, analog ? 20.0f + step.value : step.value);
            EXPECT_EQ(n.flags, (Octets{0, step.reliability != 0, 0, 0}));
            host.sent.clear();
        }
    }
}

// A value changed behind the stack's back stays unnoticed on the tick, since no write marked it.
// UpdateCOVSubscription is how the host reports it: it sends within the call and returns the
// octets of all messages sent, or 0 when no subscriber had to be told.
TEST_F(COVServerTest, UpdateCOVSubscriptionNotifiesAtOnceAndCountsTheOctets) {
    SubscribeEach({kClientA, kClientB});

    SetReal(kAV, 1, 85, 30.0f);  // changed in the host alone
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty()) << "no write through the stack, no notification";

    const unsigned octets = device->UpdateCOVSubscription(1, kAV, kDevice, 85);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(octets, host.sent[0].message.size() + host.sent[1].message.size());
    EXPECT_EQ(Parse(host.sent[0]).value, 30.0f);
    EXPECT_EQ(Parse(host.sent[1]).value, 30.0f);

    host.sent.clear();
    EXPECT_EQ(device->UpdateCOVSubscription(1, kAV, kDevice, 85), 0u) << "nothing changed";
    EXPECT_EQ(device->UpdateCOVSubscription(1, kAV, kDevice + 1, 85), 0u) << "another device";
    EXPECT_TRUE(host.sent.empty());
}

// A client expects present-value in the object's own datatype, although the last value is kept as
// a float. 21 02 is Unsigned 2 and 91 00 is Enumerated 0; a REAL would begin with 44.
TEST_F(COVServerTest, DiscreteValuesAreNotifiedInTheirOwnDatatype) {
    Subscribe msi;
    msi.objectType = kMSI;
    msi.objectInstance = 6;
    Receive(msi);
    ASSERT_EQ(host.sent.size(), 2u);
    // present-value as Unsigned 2
    EXPECT_NE(ToHex(host.sent[1].message).find("4E 09 55 2E 21 02 2F"), std::string::npos)
        << ToHex(host.sent[1].message);
    host.sent.clear();

    host.Set(kMSI, 6, 85, new BACnetPrimitiveUINT(3), kDatatypeUnsigned);
    EXPECT_GT(device->UpdateCOVSubscription(6, kMSI, kDevice, 85), 0u);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_NE(ToHex(host.sent[0].message).find("4E 09 55 2E 21 03 2F"), std::string::npos)
        << ToHex(host.sent[0].message);
    host.sent.clear();
    EXPECT_EQ(device->UpdateCOVSubscription(6, kMSI, kDevice, 85), 0u);

    Subscribe bi;
    bi.objectType = kBI;
    bi.objectInstance = 7;
    Receive(bi);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(Parse(host.sent[1]).value, 0.0f);
    EXPECT_NE(ToHex(host.sent[1].message).find("4E 09 55 2E 91 00 2F"), std::string::npos);
    host.sent.clear();
    host.Set(kBI, 7, 85, new BACnetPrimitiveENUM(1), kDatatypeEnumerated);
    EXPECT_GT(device->UpdateCOVSubscription(7, kBI, kDevice, 85), 0u);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(Parse(host.sent[0]).value, 1.0f);
}

// With lifetime 2 the end is 1000002. At 1000001 a notification still goes out with 1 second left,
// at 1000002 the slot is still listed, and at 1000003 the tick removes it. The write after that is
// acknowledged but has nobody left to notify.
TEST_F(COVServerTest, ALifetimeEndsAfterItsLastSecond) {
    Subscribe s;
    s.lifetime = 2;
    Receive(s);
    ASSERT_EQ(Parse(host.sent[1]).timeRemaining, 2u);
    host.sent.clear();

    testClock += 1;
    WriteReal(kAV, 1, 40.0f);
    device->UpdateAPI();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(Parse(host.sent[0]).timeRemaining, 1u);
    host.sent.clear();

    testClock += 1;
    device->UpdateAPI();
    EXPECT_EQ(device->Subscriptions().Size(), 1u) << "listed at start + lifetime";
    testClock += 1;
    device->UpdateAPI();
    EXPECT_EQ(device->Subscriptions().Size(), 0u);
    WriteReal(kAV, 1, 50.0f);
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty());
}

// One retry gives one resend. The notification counts as sent at 1000000 and the timeout is 3 s,
// so it is repeated at 1000004, not at 1000003. That uses up the retry, and the next tick drops
// the request.
TEST_F(COVServerTest, AConfirmedNotificationIsResentOncePerRetryAfterTheTimeout) {
    SubscribeConfirmed(1);
    ASSERT_EQ(host.sent.size(), 2u);
    const Notification first = Parse(host.sent[1]);
    EXPECT_TRUE(first.confirmed);
    const Octets notification = host.sent[1].message;
    ASSERT_EQ(device->OutstandingRequests().Count(), 1u);
    host.sent.clear();

    // The timeout is read from the device object on a tick; until then the list works with its own
    // default of 3600 ms.
    device->UpdateAPI();  // reads apdu-timeout: 3000 ms from the device defaults
    EXPECT_EQ(device->OutstandingRequests().apduTimeout, 3000u);
    testClock += 3;
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty()) << "3 s have not passed yet";

    testClock += 1;
    device->UpdateAPI();
    ASSERT_EQ(host.sent.size(), 1u);
    // The stored octets are sent again unchanged. With a new invoke id the client would take the
    // resend for a second notification, and an answer to the first sending would match nothing.
    EXPECT_EQ(host.sent[0].message, notification) << "the same message, the same invoke id";
    EXPECT_EQ(host.sent[0].destination, kClientA);
    EXPECT_FALSE(host.sent[0].broadcast);
    host.sent.clear();

    testClock += 10;
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty()) << "no retry left";
    EXPECT_EQ(device->OutstandingRequests().Count(), 0u);
}

// Without retries there is nothing to wait for: the request is held from the sending until the
// next tick and goes then, although no time has passed. The notification itself was sent once.
TEST_F(COVServerTest, WithDefaultRetriesTheRequestIsDroppedOnTheNextTick) {
    Subscribe s;
    s.confirmed = 1;  // number-of-APDU-retries from the device defaults: 0
    Receive(s);
    ASSERT_EQ(device->OutstandingRequests().Count(), 1u);
    host.sent.clear();
    device->UpdateAPI();
    EXPECT_EQ(device->OutstandingRequests().Count(), 0u);
    testClock += 10;
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty());
}

// Each answer but the last has one thing wrong: its type, its invoke id or its sender. If one of
// them removed the request, a notification the client never confirmed would no longer be resent.
TEST_F(COVServerTest, AnAckRemovesTheRequestAndOtherAnswersDoNot) {
    SubscribeConfirmed(3);
    const Notification n = Parse(host.sent.at(1));
    host.sent.clear();
    ASSERT_EQ(device->OutstandingRequests().Count(), 1u);

    Subscribe link;
    // An Error, type 50, for the right invoke id and from the right client. It keeps the request,
    // which goes on being resent until its retries are used up.
    const Octets error = {0x50, n.invokeId, 0x01, 0x91, 0x00, 0x91, 0x00};
    Receive(cov_test::Framed(error, link, false), kClientA);
    EXPECT_EQ(device->OutstandingRequests().Count(), 1u) << "an Error keeps it";
    const Octets otherId = {0x20, static_cast<unsigned char>(n.invokeId + 1), 0x01};
    Receive(cov_test::Framed(otherId, link, false), kClientA);
    EXPECT_EQ(device->OutstandingRequests().Count(), 1u) << "another invoke id";
    Receive(cov_test::Framed(Octets{0x20, n.invokeId, 0x01}, link, false), kClientB);
    EXPECT_EQ(device->OutstandingRequests().Count(), 1u) << "another address";

    Receive(cov_test::Framed(Octets{0x20, n.invokeId, 0x01}, link, false), kClientA);
    EXPECT_EQ(device->OutstandingRequests().Count(), 0u);
    EXPECT_TRUE(host.sent.empty());
    testClock += 10;
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty()) << "nothing left to resend";
}

// Only one confirmed notification can wait for its answer. A later one is still sent, but no copy
// is kept, so it will not be resent if it is lost. Delivery to a second subscriber does not wait
// for the first client's answer.
TEST_F(COVServerTest, AnInitialConfirmedNotificationGoesOutUntrackedWhenTheListIsBusy) {
    SubscribeConfirmed(2);
    const unsigned char tracked = Parse(host.sent.at(1)).invokeId;
    host.sent.clear();

    Subscribe second;
    second.source = kClientB;
    SubscribeConfirmed(2, second);
    ASSERT_EQ(host.sent.size(), 2u) << "acknowledged and notified";
    const Notification n = Parse(host.sent[1]);
    EXPECT_TRUE(n.confirmed);
    EXPECT_EQ(host.sent[1].destination, kClientB);
    EXPECT_EQ(device->OutstandingRequests().Count(), 1u);
    Subscribe link;
    host.sent.clear();

    // While the first is tracked, later confirmed notifications go out
    // untracked, and count as sent.
    SetReal(kAV, 1, 85, 30.0f);
    const unsigned octets = device->UpdateCOVSubscription(1, kAV, kDevice, 85);
    ASSERT_EQ(host.sent.size(), 2u);
    // Both messages count as sent although neither is tracked: the list is still busy with the
    // initial notification of the first client.
    EXPECT_EQ(octets, host.sent[0].message.size() + host.sent[1].message.size());
    EXPECT_EQ(device->OutstandingRequests().Count(), 1u);

    // Uses the invoke id of the very first notification. The list becoming empty shows that later
    // ones did not take its place.
    Receive(cov_test::Framed(Octets{0x20, tracked, 0x01}, link, false), kClientA);
    EXPECT_EQ(device->OutstandingRequests().Count(), 0u) << "the first one was the tracked one";
}

// The error on property 73 comes up while the initial notification is built, when the
// acknowledgement is already out. It must not become an Error, as the request would then have two
// answers. The notification goes out without tracking.
TEST_F(COVServerTest, AHostErrorAfterTheAcknowledgementAddsNoAnswer) {
    host.errors[server_test::Key(8, kDevice, 73)] = {2, 32};  // read for the confirmed notification
    Subscribe s;
    s.confirmed = 1;
    Receive(s);
    ASSERT_EQ(host.sent.size(), 2u) << "acknowledgement and notification, no Error after them";
    EXPECT_EQ(ToHex(host.sent[0].message), "81 0A 00 09 01 00 20 03 05");
    EXPECT_TRUE(Parse(host.sent[1]).confirmed);
    EXPECT_EQ(device->OutstandingRequests().Count(), 0u) << "no retries known: untracked";
    // The error container is global, so an error left in it could be taken for the result of the
    // next request. The same is checked after the evaluation and the tick below, which read the
    // same failing property.
    EXPECT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kNone);

    host.sent.clear();
    SetReal(kAV, 1, 85, 30.0f);
    EXPECT_GT(device->UpdateCOVSubscription(1, kAV, kDevice, 85), 0u);
    device->UpdateAPI();
    EXPECT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kNone)
        << "nothing of the re-evaluation or the tick is left for the next request";
}

// A notification needs both values, so a changed flag cannot be sent while present-value has a
// datatype that is not accepted. The flags last sent must not be updated meanwhile: present-value
// is back at 20.0 afterwards, so only the flags still differ, and the change would be lost.
TEST_F(COVServerTest, AStatusFlagsChangeWaitsWhileThePresentValueIsUnreadable) {
    Receive(Subscribe());
    host.sent.clear();
    host.Set(kAV, 1, 85, new BACnetPrimitiveCharSTRING("?"), kDatatypeCharacterString);
    SetFlags(kAV, 1, true, false);
    EXPECT_EQ(device->UpdateCOVSubscription(1, kAV, kDevice, 85), 0u);
    EXPECT_TRUE(host.sent.empty());

    SetReal(kAV, 1, 85, 20.0f);
    EXPECT_GT(device->UpdateCOVSubscription(1, kAV, kDevice, 85), 0u);
    ASSERT_EQ(host.sent.size(), 1u);
    const Notification n = Parse(host.sent[0]);
    EXPECT_EQ(n.value, 20.0f);
    EXPECT_EQ(n.flags, (Octets{1, 0, 0, 0}));
}

// The device object must have property 152 registered before it can be read. With no subscription
// the answer has the opening tag 3E directly followed by the closing 3F.
TEST_F(COVServerTest, ActiveCOVSubscriptionsListsRoutedSubscribersByTheirNetwork) {
    ASSERT_EQ(device->RegisterProperty(8, 152, 80), 1);
    ReadActiveCOVSubscriptions();
    EXPECT_EQ(ToHex(OnlyAnswer()), "81 0A 00 12 01 00 30 09 0C 0C 02 00 04 D2 19 98 3E 3F")
        << "an empty list";

    Subscribe routed;
    routed.snet = 5;
    routed.sadr = {0x0A};
    routed.lifetime = 60;
    Receive(routed);
    ASSERT_EQ(host.sent.size(), 2u);
    // Both go back through the router to the subscriber's network and address.
    EXPECT_EQ(ToHex(host.sent[0].message), "81 0A 00 0E 01 20 00 05 01 0A FF 20 03 05");
    EXPECT_EQ(ToHex(Octets(host.sent[1].message.begin(), host.sent[1].message.begin() + 11)),
              "81 0A 00 2D 01 20 00 05 01 0A FF");
    host.sent.clear();

    testClock += 10;
    ReadActiveCOVSubscriptions();
    // The entry names the subscriber by network 5 and its address there, not by the router's
    // address. The time left is 60 - 10 = 50, octet 32 at its end.
    EXPECT_EQ(ToHex(OnlyAnswer()),
              "81 0A 00 2B 01 00 30 09 0C 0C 02 00 04 D2 19 98 3E "
              "0E 0E 1E 21 05 61 0A 1F 0F 19 07 0F 1E 0C 00 80 00 01 19 55 1F 29 00 39 32 "
              "3F");
}

// The answer is an Abort sent by the server: 71, the invoke id 9 of the read, and reason 4,
// segmentation-not-supported. The read fails as a whole; no part of the list is returned.
TEST_F(COVServerTest, ActiveCOVSubscriptionsOfFiftyOneAborts) {
    ASSERT_EQ(device->RegisterProperty(8, 152, 80), 1);
    for (unsigned i = 0; i < 51; ++i) {
        Subscribe s;
        s.processId = i;
        Receive(s);
    }
    host.sent.clear();
    ReadActiveCOVSubscriptions();
    EXPECT_EQ(ToHex(OnlyAnswer()), "81 0A 00 09 01 00 71 09 04");
}

// The acknowledgement and later notifications go straight to the subscriber by
// Original-Unicast-NPDU, not back to the BBMD the request came through. The write afterwards shows
// that the address was stored in the subscription and not only used for the answer.
TEST_F(COVServerTest, AForwardedSubscriptionIsAnsweredAtItsOriginatingAddress) {
    Subscribe s;
    s.bvllFunction = kBVLCForwardedNPDU;
    s.source = kClientB;       // the BBMD
    s.originating = kClientC;  // the subscriber
    Receive(s);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0].destination, kClientC);
    EXPECT_EQ(ToHex(host.sent[0].message), "81 0A 00 09 01 00 20 03 05");
    EXPECT_EQ(host.sent[1].destination, kClientC);
    EXPECT_EQ(host.sent[1].message[1], kBVLCOriginalUnicastNPDU);
    host.sent.clear();

    WriteReal(kAV, 1, 30.0f);
    device->UpdateAPI();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].destination, kClientC);
}

// Without BVLL the messages begin at the NPDU, and the subscription has to remember this for
// notifications sent long after the request. 04 in the second octet is the expecting-reply bit.
TEST_F(COVServerTest, AnMSTPSubscriberGetsBareNPDUsAtItsMAC) {
    Subscribe s;
    s.bvll = false;
    s.source = {0x17};
    SubscribeConfirmed(1, s);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0].destination, Octets{0x17});
    EXPECT_EQ(ToHex(host.sent[0].message), "01 00 20 03 05");
    EXPECT_EQ(host.sent[1].destination, Octets{0x17});
    EXPECT_EQ(ToHex(Octets(host.sent[1].message.begin(), host.sent[1].message.begin() + 3)),
              "01 04 00")
        << "NPDU expecting a reply, then the Confirmed-Request";
    const Octets notification = host.sent[1].message;
    // The two NPDU octets are followed by the PDU type, the octet with the size limits and then
    // the invoke id, so it is at index 4; with BVLL it would be four octets further on.
    const unsigned char invokeId = notification[4];
    host.sent.clear();

    testClock += 4;
    device->UpdateAPI();
    ASSERT_EQ(host.sent.size(), 1u) << "resent at the MAC it was sent to";
    EXPECT_EQ(host.sent[0].destination, Octets{0x17});
    EXPECT_EQ(host.sent[0].message, notification);
    host.sent.clear();

    Subscribe link = s;
    // The resend used up the only retry, but the request stays listed until the next tick, so an
    // acknowledgement arriving now is still matched.
    Receive(cov_test::Framed(Octets{0x20, invokeId, 0x01}, link, false), Octets{0x17});
    EXPECT_EQ(device->OutstandingRequests().Count(), 0u);
}

// Control octet 08 says that a source follows: network 00 07, length 02 and the MAC. The stored
// octets 34 12 go out as 12 34, so the order has to be turned when the source is written. There is
// no hop count, as that belongs to a destination.
TEST_F(COVServerTest, TheDevicesOwnNetworkAndMACAreTheSourceOfItsCOVMessages) {
    const unsigned char mac[2] = {0x34, 0x12};  // kept little-endian
    ASSERT_EQ(device->RegisterNetwork(7, mac, 2), 1);
    Subscribe s;
    Receive(s);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(ToHex(host.sent[0].message), "81 0A 00 0E 01 08 00 07 02 12 34 20 03 05");
    EXPECT_EQ(ToHex(Octets(host.sent[1].message.begin(), host.sent[1].message.begin() + 11)),
              "81 0A 00 2D 01 08 00 07 02 12 34");
}

// The request's own increment of 5.0 is used in place of the object's 1.0. 24.0 is 4.0 away from
// the 20.0 last sent and is held back; 25.0 is 5.0 away from it and is sent, although it is only
// 1.0 above the value written before.
TEST_F(COVServerTest, SubscribeCOVPropertyOfPresentValueSubscribesWithItsIncrement) {
    ServerOptionMap options = DefaultOptions();
    options[1] = 1;
    StartCOV(options);

    Subscribe s;
    s.property = true;
    s.monitoredProperty = 85;
    s.increment = 5.0f;
    Receive(s);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(ToHex(host.sent[0].message), "81 0A 00 09 01 00 20 03 1C");
    EXPECT_EQ(Parse(host.sent[1]).value, 20.0f);
    ASSERT_EQ(device->Subscriptions().Size(), 1u);
    EXPECT_EQ(device->Subscriptions().Slot(0).covIncrement, 5.0f);
    host.sent.clear();

    WriteReal(kAV, 1, 24.0f);  // above the object's 1.0, below the request's 5.0
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty());
    WriteReal(kAV, 1, 25.0f);
    device->UpdateAPI();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(Parse(host.sent[0]).value, 25.0f);
    host.sent.clear();

    // Only present-value can be watched this way. Another property gets an Error of class 2,
    // property, with code 2C, not-cov-property, and the existing subscription is not touched.
    Subscribe other = s;
    other.monitoredProperty = 81;
    Receive(other);
    EXPECT_EQ(ToHex(OnlyAnswer()), "81 0A 00 0D 01 00 50 03 1C 91 02 91 2C");

    // Cancels with the other service: both kinds of subscription share the table and the key, so
    // the increment and the service it was made with play no part in finding it.
    Subscribe cancel = s;
    cancel.property = false;
    cancel.cancel = true;
    Receive(cancel);
    EXPECT_EQ(ToHex(OnlyAnswer()), "81 0A 00 09 01 00 20 03 05");
    EXPECT_EQ(device->Subscriptions().Size(), 0u) << "the same subscription as SubscribeCOV's";
}

// The default options leave this service off. The answer is a Reject, 60, with reason 9,
// unrecognized-service, as for a service the device does not know at all.
TEST_F(COVServerTest, SubscribeCOVPropertyWithoutItsOptionIsRejected) {
    Subscribe s;
    s.property = true;
    Receive(s);
    EXPECT_EQ(ToHex(OnlyAnswer()), "81 0A 00 09 01 00 60 03 09");
    EXPECT_EQ(device->Subscriptions().Size(), 0u);
}

// A subscription left behind would keep its slot and have the device read an object that is no
// longer there.
TEST_F(COVServerTest, DeletingAnObjectEndsItsSubscriptions) {
    Receive(Subscribe());
    ASSERT_EQ(device->Subscriptions().Size(), 1u);
    BACnetPrimitiveObjectIdentifier av(kAV, 1);
    ASSERT_EQ(device->DeleteBACnetObject(&av), 1);
    EXPECT_EQ(device->Subscriptions().Size(), 0u);
}

// Without a time there is no start to count a lifetime from, so the request gets no answer at all,
// not even an Error, and UpdateAPI does nothing instead of calling a null function.
TEST_F(COVServerTest, WithoutAClockThereIsNoSubscriptionAndNoTick) {
    device->RegisterCurrentTime(nullptr);
    Receive(Subscribe());
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(device->Subscriptions().Size(), 0u);
    device->UpdateAPI();
    EXPECT_TRUE(host.sent.empty());
}

}  // namespace
