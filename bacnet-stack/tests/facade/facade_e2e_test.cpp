// The library from outside: the test host loads it with dlopen and serves
// on loopback; these tests send hand-made datagrams and check the answers'
// octets, the host's report of each send (broadcast flag, writes reaching
// its setters) and, where tshark exists, Wireshark's decoding of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "e2e_support.h"
#include "server/api_server.h"

using namespace e2e;

namespace {

// Also spelled out as 04 D2 in the I-Am octets below, so the two have to change together.
constexpr unsigned kDevice = 1234;
// Objects the host registers without -a: 3 AI, 3 AV, 2 BI, 2 BV.
constexpr unsigned kHostObjects = 10;

// Application-tagged unsigned in its shortest form, so the expected octets and the BVLL length
// stay right whichever size the vendor identifier has.
Octets VendorTag() {
    const unsigned vendor = DVKBACnetAPI::kDVKVendorIdentifier;
    if (vendor < 256) return Octets{0x21, static_cast<unsigned char>(vendor)};
    return Octets{0x22, static_cast<unsigned char>(vendor >> 8),
                  static_cast<unsigned char>(vendor)};
}

// Global broadcast (network FFFF, hop count FF), then I-Am: the device identifier, 1476 octets of
// APDU accepted (22 05 C4), no segmentation (91 03) and the vendor.
Octets ExpectedIAm() {
    Octets body = Hex("01 20 FF FF 00 FF 10 00 C4 02 00 04 D2 22 05 C4 91 03");
    const Octets vendor = VendorTag();
    body.insert(body.end(), vendor.begin(), vendor.end());
    return BVLL(0x0B, body);
}

// SimpleACK, ComplexACK, Error, Reject and Abort carry the invoke id in their second octet.
// Requests are left out, because that octet means something else there, so a COV notification is
// not taken for an answer.
bool IsAnswerTo(const Octets& d, unsigned char invokeId) {
    const Octets apdu = APDU(d);
    if (apdu.size() < 2) return false;
    const unsigned type = apdu[0] >> 4;
    if (type == 2 || type == 3 || type == 5 || type == 6 || type == 7) return apdu[1] == invokeId;
    return false;
}

// Each test gets a fresh host process and client, so written values and subscriptions do not carry
// over. Answers gathered on the way are decoded together at the end.
class Served : public ::testing::Test {
  protected:
    // Derived fixtures override this to start the host with other options.
    void SetUp() override { StartHost({}); }

    // The fatal assertion leaves just this function, but a fatal failure during SetUp makes
    // googletest skip the test body.
    void StartHost(const std::vector<std::string>& options) {
        host.reset(new Host(options));
        ASSERT_TRUE(host->Started()) << "the test host did not come up";
    }

    // The answer to one confirmed request.
    Octets Ask(const Octets& request) {
        // Index 8 holds for requests with a plain two-octet NPDU, as the request helpers build
        // them. Whatever arrives before the matching answer is dropped, notifications included.
        // Tests that wait for a notification after Ask therefore rely on the answer being sent
        // first.
        const unsigned char invokeId = request[8];
        client.Send(host->Port(), request);
        Octets answer =
            client.ReceiveMatching(10, [&](const Octets& d) { return IsAnswerTo(d, invokeId); });
        // Kept for the tshark check in TearDown.
        if (!answer.empty()) answers.push_back(answer);
        return answer;
    }

    // The expectation is not fatal, so the result can be empty. Callers assert the size before
    // they index it.
    std::vector<Tag> ReadValue(unsigned type, unsigned instance, unsigned property,
                               int index = -1) {
        std::vector<Tag> value;
        const Octets answer = Ask(ReadProperty(next++, type, instance, property, index));
        EXPECT_TRUE(ReadPropertyValue(APDU(answer), &value)) << ToHex(answer);
        return value;
    }

    // A successful read gives {-1,-1}, which matches none of the expected pairs.
    ErrorPair ReadError(unsigned type, unsigned instance, unsigned property, int index = -1) {
        return ErrorOf(APDU(Ask(ReadProperty(next++, type, instance, property, index))));
    }

    // Runs after a failed assertion as well, so the host is stopped and its exit status checked in
    // every case.
    void TearDown() override {
        if (HaveTshark() && !answers.empty()) {
            // One tshark run for all answers of the test. A single "Malformed" anywhere in its
            // text fails the test.
            const std::string decoded = TsharkDecode(answers);
            EXPECT_NE(decoded.find("BACnet"), std::string::npos) << "tshark decoded nothing";
            EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
        }
        if (host) {
            // Shows a crash even after the last answer: a signal gives 128 plus its number, a host
            // that had to be killed -1.
            const int status = host->Stop();
            EXPECT_EQ(status, 0) << "the test host ended badly";
        }
    }

    std::unique_ptr<Host> host;
    Client client;
    std::vector<Octets> answers;
    // Invoke id of the next request, raised with each use so that a late answer to an earlier
    // request does not match. It wraps after 255.
    unsigned char next = 1;
};

TEST_F(Served, WhoIsIsAnsweredWithTheExactIAmAsBroadcast) {
    for (bool broadcast : {true, false}) {
        // Taken before the request, so in the second round the tx line of the first cannot match.
        const size_t from = host->LineCount();
        client.Send(host->Port(), WhoIs(broadcast));
        const Octets answer = client.Receive(10);
        EXPECT_EQ(ToHex(answer), ToHex(ExpectedIAm())) << "request broadcast=" << broadcast;
        answers.push_back(answer);
        const std::string sent = host->WaitLine("tx ", 10, from);
        EXPECT_NE(sent.find("broadcast=1"), std::string::npos) << sent;
    }
}

TEST_F(Served, WhoIsRangesAnswerOnlyWhenTheyHoldTheDevice) {
    struct Case {
        unsigned low, high;
        bool answered;
    };
    // The ranges end or begin right beside the device number (1233 and 1235), hit it exactly, or
    // span the whole instance range.
    const Case cases[] = {{0, 0, false},      {1235, 4194303, false}, {1234, 1234, true},
                          {0, 4194303, true}, {1, 1233, false},       {1000, 2000, true}};
    for (const Case& c : cases) {
        client.Send(host->Port(), WhoIs(c.low, c.high));
        // A ReadProperty follows as a marker: the host handles datagrams in
        // order, so an I-Am for the Who-Is arrives before the marker's answer.
        const unsigned char marker = next++;
        client.Send(host->Port(), ReadProperty(marker, 8, kDevice, 75));
        // Everything before the marker's answer has to be the I-Am, and counting shows a doubled
        // one as well as a missing one.
        unsigned iams = 0;
        for (;;) {
            const Octets d = client.Receive(10);
            ASSERT_FALSE(d.empty()) << "no answer to the marker";
            if (IsAnswerTo(d, marker)) break;
            EXPECT_EQ(ToHex(d), ToHex(ExpectedIAm()));
            ++iams;
        }
        EXPECT_EQ(iams, c.answered ? 1u : 0u) << c.low << "-" << c.high;
    }
}

TEST_F(Served, SetUpBuildsAnIAmOfTheDevice) {
    // Unlike the answer to a Who-Is, this one has control octet 00 and no destination network or
    // hop count.
    Octets body = Hex("01 00 10 00 C4 02 00 04 D2 22 05 C4 91 03");
    const Octets vendor = VendorTag();
    body.insert(body.end(), vendor.begin(), vendor.end());
    EXPECT_EQ(host->Announce(), ToHex(BVLL(0x0B, body)));
}

TEST_F(Served, DeviceAnswersItsDefaultsAndHostValues) {
    std::vector<Tag> v = ReadValue(8, kDevice, 77);
    ASSERT_EQ(v.size(), 1u);
    // The first octet of a character string names its character set, so the text starts one
    // further on.
    EXPECT_EQ(std::string(v[0].data.begin() + 1, v[0].data.end()), "DVK Kestova Gateway");
    v = ReadValue(8, kDevice, 62);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(Unsigned(v[0].data), 1476u) << "the host's 1497 is more than an APDU may be";
    v = ReadValue(8, kDevice, 155);
    ASSERT_EQ(v.size(), 1u);
    // Expected to be 1 plus one for each object the host registered, here 11.
    EXPECT_EQ(Unsigned(v[0].data), 1 + kHostObjects) << "database-revision";
    // Instance 4194303 is the wildcard by which a device answers without being asked by its own
    // number.
    v = ReadValue(8, 4194303, 120);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(Unsigned(v[0].data), DVKBACnetAPI::kDVKVendorIdentifier);
    v = ReadValue(8, kDevice, 121);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(std::string(v[0].data.begin() + 1, v[0].data.end()), "Dravik Automation Systems");
    v = ReadValue(8, kDevice, 107);
    ASSERT_EQ(v.size(), 1u);
    // 3 is no segmentation, the same as 91 03 in the I-Am.
    EXPECT_EQ(Unsigned(v[0].data), 3u);
}

TEST_F(Served, ServicesSupportedFollowTheDefaultOptions) {
    const std::vector<Tag> v = ReadValue(8, kDevice, 97);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v[0].number, 8u);
    // The first octet of a bit string counts the unused bits at its end. Bit 0 is the highest bit
    // of the octet after it, so bit 12 is 0x08 in bits[2].
    const Octets& bits = v[0].data;
    std::set<unsigned> set;
    for (size_t octet = 1; octet < bits.size(); ++octet)
        for (unsigned b = 0; b < 8; ++b)
            if (bits[octet] & (0x80 >> b)) set.insert(static_cast<unsigned>((octet - 1) * 8 + b));
    // SubscribeCOV, ReadProperty, ReadPropertyMultiple, WriteProperty, Who-Has and Who-Is. These
    // are positions in the standard's bit list, where Who-Is is 34 although its service choice is
    // 8.
    EXPECT_EQ(set, (std::set<unsigned>{5, 12, 14, 15, 33, 34}));
}

// Property 8 is ALL: the server has to expand it to what the object has.
TEST_F(Served, ReadPropertyMultipleAllOfDeviceAndAnalogValue) {
    std::vector<RPMElement> device;
    const Octets answer = Ask(ReadPropertyMultiple(next++, 8, kDevice, {8}));
    ASSERT_TRUE(ReadPropertyMultipleResults(APDU(answer), &device)) << ToHex(answer);
    EXPECT_EQ(device.size(), 20u);
    std::vector<unsigned> properties;
    for (const auto& e : device) properties.push_back(e.property);
    EXPECT_TRUE(std::is_sorted(properties.begin(), properties.end()));
    // local-date, local-time and active-cov-subscriptions must not show up in ALL for this host.
    for (unsigned absent : {56u, 57u, 152u})
        EXPECT_EQ(std::count(properties.begin(), properties.end(), absent), 0) << absent;

    std::vector<RPMElement> av;
    ASSERT_TRUE(
        ReadPropertyMultipleResults(APDU(Ask(ReadPropertyMultiple(next++, 2, 0, {8}))), &av));
    properties.clear();
    for (const auto& e : av) properties.push_back(e.property);
    // There is no 87 (priority-array) in the list, which is why a NULL written to an analog value
    // is refused further down.
    EXPECT_EQ(properties, (std::vector<unsigned>{22, 36, 75, 77, 79, 81, 85, 103, 111, 117}));
    for (const auto& e : av)
        if (e.property == 85) {
            ASSERT_EQ(e.value.size(), 1u);
            EXPECT_FLOAT_EQ(Real(e.value[0].data), 70.0f);
        }
}

// 9999 is unknown and stands between two good properties: its error (class 2, code 32) must not
// spoil its neighbours or change the order.
TEST_F(Served, ReadPropertyMultipleGivesErrorsPerElement) {
    std::vector<RPMElement> e;
    ASSERT_TRUE(ReadPropertyMultipleResults(
        APDU(Ask(ReadPropertyMultiple(next++, 0, 0, {85, 9999, 77}))), &e));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_FALSE(e[0].error);
    EXPECT_FLOAT_EQ(Real(e[0].value[0].data), 61.5f);
    ASSERT_TRUE(e[1].error);
    EXPECT_EQ(Unsigned(e[1].value[0].data), 2u);
    EXPECT_EQ(Unsigned(e[1].value[1].data), 32u);
    EXPECT_FALSE(e[2].error);
    EXPECT_EQ(std::string(e[2].value[0].data.begin() + 1, e[2].value[0].data.end()),
              "outlet-temperature");
}

TEST_F(Served, ReadPropertyErrorPairs) {
    struct Case {
        unsigned type, instance, property;
        int index;
        int errorClass, errorCode;
    };
    // Index 12 of the object list is one too far: ten host objects and the device make 11 entries.
    // Index 0, read after the loop, gives that count.
    const Case cases[] = {
        {0, 77, 8, -1, 2, 32},                                        // ALL before the object test
        {0, 77, 85, -1, 1, 31},                                       // unknown object
        {2, 0, 85, 1, 2, 50},                                         // index on a non-array
        {2, 0, 4242, -1, 2, 32},                                      // property not in the profile
        {8, kDevice, 76, static_cast<int>(kHostObjects + 2), 2, 42},  // one past the count
    };
    for (const Case& c : cases) {
        const ErrorPair e = ReadError(c.type, c.instance, c.property, c.index);
        EXPECT_EQ(e.errorClass, c.errorClass) << c.type << "/" << c.instance << "/" << c.property;
        EXPECT_EQ(e.errorCode, c.errorCode) << c.type << "/" << c.instance << "/" << c.property;
    }
    const std::vector<Tag> count = ReadValue(8, kDevice, 76, 0);
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(Unsigned(count[0].data), kHostObjects + 1);
}

TEST_F(Served, ObjectNamesComeFromTheHostOrTheIdentifier) {
    std::vector<Tag> v = ReadValue(2, 2, 77);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(std::string(v[0].data.begin() + 1, v[0].data.end()),
              "bas-control-hw-tank-setpoint-actual");
    v = ReadValue(0, 2, 77);  // the host gives 512 octets: no value
    ASSERT_EQ(v.size(), 1u);
    char text[64];
    // The expected text is made with the library's own ToString, so the test ties the name to that
    // form and not to a spelling of its own.
    const DVKBACnetAPI::BACnetPrimitiveObjectIdentifier identifier(0, 2);
    ASSERT_GT(identifier.ToString(text, sizeof text), 0u);
    EXPECT_EQ(std::string(v[0].data.begin() + 1, v[0].data.end()), text) << "the identifier text";
}

TEST_F(Served, WritesReachTheSettersWithTheirPriority) {
    const size_t from = host->LineCount();
    Octets ack = APDU(Ask(WriteProperty(next++, 2, 0, 85, ApplicationReal(21.5f), 8)));
    // next was already raised by the request, so its invoke id is next - 1. A SimpleACK is just
    // these three octets: type, invoke id, service 15.
    EXPECT_EQ(ToHex(ack), ToHex(Octets{0x20, static_cast<unsigned char>(next - 1), 0x0F}));
    EXPECT_EQ(host->WaitLine("write ", 10, from), "write 2 0 85 priority=8 value=21.5");
    // Reading it back shows that the setter's value is what the host now serves.
    std::vector<Tag> v = ReadValue(2, 0, 85);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_FLOAT_EQ(Real(v[0].data), 21.5f);

    size_t at = 0;
    // Sent without a priority; the setter is expected to see 16, the lowest one, which the
    // standard sets as the default.
    ack = APDU(Ask(WriteProperty(next++, 5, 0, 85, ApplicationEnumerated(1))));
    EXPECT_EQ(ack.size(), 3u);
    EXPECT_EQ(host->WaitLine("write 5", 10, from, &at), "write 5 0 85 priority=16 value=1");
}

TEST_F(Served, RefusedWritesAnswerTheirErrorPairAndNeverReachASetter) {
    // A priority of -1 sends none, while 0 and 17 go out as they are. The pairs tell the reasons
    // apart: 1/31 for the object, 2/32 for the property, 2/9 for the datatype, 2/37 for the range
    // and 2/40 for no write access.
    struct Case {
        unsigned type, instance, property;
        Octets value;
        int priority;
        int errorClass, errorCode;
    };
    const Case cases[] = {
        {0, 0, 85, ApplicationReal(1), -1, 2, 40},        // analog-input: not writable
        {2, 9, 85, ApplicationReal(1), -1, 1, 31},        // unknown object
        {2, 0, 4242, ApplicationReal(1), -1, 2, 32},      // unknown property
        {2, 0, 85, ApplicationUnsigned(1), -1, 2, 9},     // wrong datatype
        {5, 0, 85, ApplicationEnumerated(2), -1, 2, 37},  // binary above 1
        {2, 0, 85, Octets{0x00}, -1, 2, 40},              // NULL without priority-array
        {2, 0, 85, ApplicationReal(1), 0, 2, 37},         // priority 0
        {2, 0, 85, ApplicationReal(1), 17, 2, 37},        // priority 17
        {2, 0, 77, Octets{0x71, 0x00}, -1, 2, 40},        // object-name not writable
    };
    const size_t from = host->LineCount();
    for (const Case& c : cases) {
        const ErrorPair e = ErrorOf(
            APDU(Ask(WriteProperty(next++, c.type, c.instance, c.property, c.value, c.priority))));
        EXPECT_EQ(e.errorClass, c.errorClass) << c.type << "/" << c.instance << "/" << c.property;
        EXPECT_EQ(e.errorCode, c.errorCode) << c.type << "/" << c.instance << "/" << c.property;
    }
    // A Who-Is marker: every earlier request was handled before it.
    client.Send(host->Port(), WhoIs());
    ASSERT_FALSE(client.Receive(10).empty());
    for (size_t i = from; i < host->LineCount(); ++i)
        EXPECT_NE(host->Lines()[i].compare(0, 6, "write "), 0) << host->Lines()[i];
}

TEST_F(Served, SetterAnswersBecomeErrors) {
    host->Command("writes refuse");
    // Commands go through a pipe and requests through a socket, with no order between them.
    // Waiting for the host's line makes sure the new mode holds before the write is sent.
    ASSERT_FALSE(host->WaitLine("writes refuse", 10).empty());
    ErrorPair e = ErrorOf(APDU(Ask(WriteProperty(next++, 2, 1, 85, ApplicationReal(3)))));
    EXPECT_EQ(e.errorClass, 2);
    EXPECT_EQ(e.errorCode, 40);
    host->Command("writes code 31");
    ASSERT_FALSE(host->WaitLine("writes code", 10).empty());
    e = ErrorOf(APDU(Ask(WriteProperty(next++, 2, 1, 85, ApplicationReal(3)))));
    // The setter's own code is passed on, here 31 in place of 40, while the class stays 2.
    EXPECT_EQ(e.errorClass, 2);
    EXPECT_EQ(e.errorCode, 31);
    std::vector<Tag> v = ReadValue(2, 1, 85);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_FLOAT_EQ(Real(v[0].data), 55.0f) << "a refused write leaves the point";
}

// With -a the host also has an analog output (type 1), the commandable object these tests need.
class ServedWithOutput : public Served {
  protected:
    void SetUp() override { StartHost({"-a"}); }
};

TEST_F(ServedWithOutput, PriorityArrayComesFromTheRealAndBoolGetters) {
    const std::vector<Tag> v = ReadValue(1, 0, 87);
    // One entry for each priority. Index 15 is priority 16, the only one set, as a REAL
    // (application tag 4); the others are NULL (tag 0).
    ASSERT_EQ(v.size(), 16u);
    for (unsigned i = 0; i < 15; ++i)
        EXPECT_EQ(v[i].number, 0u) << "priority " << i + 1 << " is NULL";
    EXPECT_EQ(v[15].number, 4u);
    EXPECT_FLOAT_EQ(Real(v[15].data), 42.5f);
    const std::vector<Tag> pv = ReadValue(1, 0, 85);
    ASSERT_EQ(pv.size(), 1u);
    EXPECT_FLOAT_EQ(Real(pv[0].data), 42.5f) << "present-value is the first set priority";
}

TEST_F(ServedWithOutput, AnalogOutputsTakeNoCOVSubscription) {
    const ErrorPair e = ErrorOf(APDU(Ask(SubscribeCOV(next++, 3, 1, 0, 0, 60))));
    // Class object, code 45: the object exists, but the optional function is not supported for it.
    EXPECT_EQ(e.errorClass, 1);
    EXPECT_EQ(e.errorCode, 45);
}

TEST_F(ServedWithOutput, NullToACommandablePresentValueRelinquishes) {
    const size_t from = host->LineCount();
    // The single octet 00 is an application-tagged NULL. On a commandable object it frees the slot
    // of priority 8, where the same write to an analog value gets an error.
    const Octets ack = APDU(Ask(WriteProperty(next++, 1, 0, 85, Octets{0x00}, 8)));
    EXPECT_EQ(ack.size(), 3u) << ToHex(ack);
    EXPECT_EQ(host->WaitLine("relinquish ", 10, from), "relinquish 1 0 85 priority=8");
}

TEST_F(Served, SubscribeCOVAcksThenNotifiesOncePerChange) {
    const Octets ack = APDU(Ask(SubscribeCOV(next++, 7, 2, 0, 0, 300)));
    EXPECT_EQ(ToHex(ack), ToHex(Octets{0x20, static_cast<unsigned char>(next - 1), 0x05}));
    // Unconfirmed request (0x10) with service 2. The second test keeps the I-Am out, which has
    // 0x10 as well but service 0.
    auto isNotification = [](const Octets& d) {
        const Octets apdu = APDU(d);
        return apdu.size() > 2 && apdu[0] == 0x10 && apdu[1] == 0x02;
    };
    // Each subscription is answered with one notification at once. It has to be taken off the
    // socket here, or it would pass for the one about the change.
    const Octets initial = client.ReceiveMatching(10, isNotification);
    ASSERT_FALSE(initial.empty()) << "the initial notification";
    answers.push_back(initial);
    host->Command("set 2 0 80");
    EXPECT_EQ(host->WaitLine("cov ", 10), "cov 1");
    const Octets changed = client.ReceiveMatching(10, isNotification);
    ASSERT_FALSE(changed.empty());
    answers.push_back(changed);
    std::vector<Tag> tags;
    const Octets notification = APDU(changed);
    // An unconfirmed request has no invoke id, so its tags begin after two octets.
    ASSERT_TRUE(Tags(Octets(notification.begin() + 2, notification.end()), &tags));
    bool found = false;
    // Looks for an application-tagged REAL of 80 among the listed values. 80 has an exact float
    // form, so comparing with == works.
    for (size_t i = 0; i + 1 < tags.size(); ++i)
        if (!tags[i].opening && tags[i].number == 4 && !tags[i].context &&
            tags[i].data.size() == 4 && Real(tags[i].data) == 80.0f)
            found = true;
    EXPECT_TRUE(found) << "the new present-value in " << ToHex(changed);
    // Exactly one notification for that change: the marker comes next.
    client.Send(host->Port(), WhoIs());
    // Plain Receive on purpose: a second notification would come out here and differ from the
    // I-Am.
    const Octets marker = client.Receive(10);
    EXPECT_EQ(ToHex(marker), ToHex(ExpectedIAm()));
}

TEST_F(Served, ADroppedMalformedRequestLeavesNotificationsGoing) {
    auto isNotification = [](const Octets& d) {
        const Octets apdu = APDU(d);
        return apdu.size() > 2 && apdu[0] == 0x10 && apdu[1] == 0x02;
    };
    ASSERT_EQ(APDU(Ask(SubscribeCOV(next++, 4, 2, 0, 0, 300))).size(), 3u);
    ASSERT_FALSE(client.ReceiveMatching(10, isNotification).empty());
    // For network 7, and its property tag cut short: dropped, with the
    // decoder's Reject recorded.
    const Octets dropped = BVLL(0x0A, Hex("01 24 00 07 00 FF 00 05 01 0C 0C 00 80 00 00 19"));
    // The datagram ends in 19, context tag 1 announcing one octet that is not there. Its
    // destination network makes it a message that is not for this device.
    const size_t from = host->LineCount();
    client.Send(host->Port(), dropped);
    // Taken by the host, and no other datagram after it.
    ASSERT_FALSE(host->WaitLine("rx " + std::to_string(dropped.size()), 10, from).empty());
    host->Command("set 2 0 90");
    EXPECT_EQ(host->WaitLine("cov ", 10), "cov 1");
    const Octets d = client.ReceiveMatching(10, isNotification);
    // Searches for the tag and value together: 90 is 44 42 B4 00 00.
    EXPECT_NE(ToHex(d).find(ToHex(ApplicationReal(90))), std::string::npos) << ToHex(d);
}

TEST_F(Served, EverySubscriberGetsOneNotificationPerChange) {
    auto isNotification = [](const Octets& d) {
        const Octets apdu = APDU(d);
        return apdu.size() > 2 && apdu[0] == 0x10 && apdu[1] == 0x02;
    };
    // Another socket has another port and so counts as another subscriber address.
    Client second;
    ASSERT_EQ(APDU(Ask(SubscribeCOV(next++, 1, 2, 1, 0, 300))).size(), 3u);
    ASSERT_FALSE(client.ReceiveMatching(10, isNotification).empty());
    // Ask works on the fixture's client, so the exchange of the second one is written out with an
    // invoke id of its own.
    const unsigned char invokeId = next++;
    second.Send(host->Port(), SubscribeCOV(invokeId, 1, 2, 1, 0, 300));
    ASSERT_EQ(
        APDU(second.ReceiveMatching(10, [&](const Octets& d) { return IsAnswerTo(d, invokeId); }))
            .size(),
        3u)
        << "the same process id from another address is another subscription";
    ASSERT_FALSE(second.ReceiveMatching(10, isNotification).empty());

    // A write, then a change the host reports: one notification each.
    ASSERT_EQ(APDU(Ask(WriteProperty(next++, 2, 1, 85, ApplicationReal(60), 8))).size(), 3u);
    host->Command("set 2 1 65");
    // Both clients must see 60 and then 65. The next notification is taken each time, so a
    // missing, doubled or swapped one fails here.
    for (Client* c : {&client, &second}) {
        for (float expected : {60.0f, 65.0f}) {
            const Octets d = c->ReceiveMatching(10, isNotification);
            ASSERT_FALSE(d.empty()) << "notification of " << expected;
            EXPECT_NE(ToHex(d).find(ToHex(ApplicationReal(expected))), std::string::npos)
                << ToHex(d);
        }
    }
    EXPECT_EQ(host->WaitLine("cov ", 10), "cov 1");
    // Nothing more: the marker is the next datagram for both.
    for (Client* c : {&client, &second}) {
        c->Send(host->Port(), WhoIs());
        EXPECT_EQ(ToHex(c->Receive(10)), ToHex(ExpectedIAm()));
    }
}

TEST_F(Served, SubscriptionTableHolds96) {
    // The same client and object with a new process id each time make separate subscriptions.
    // Their first notifications are dropped by the next Ask, which looks just for its own answer.
    for (unsigned processId = 1; processId <= 96; ++processId) {
        const Octets ack = APDU(Ask(SubscribeCOV(next++, processId, 0, 0, 0, 300)));
        ASSERT_EQ(ack.size(), 3u) << "subscription " << processId << ": " << ToHex(ack);
    }
    const ErrorPair e = ErrorOf(APDU(Ask(SubscribeCOV(next++, 97, 0, 0, 0, 300))));
    // Class resources, code 19: no space to add another entry.
    EXPECT_EQ(e.errorClass, 3);
    EXPECT_EQ(e.errorCode, 19);
    // Process id 5 is in the table already, so this must renew its entry and need no free one.
    const Octets renewed = APDU(Ask(SubscribeCOV(next++, 5, 0, 0, 0, 300)));
    EXPECT_EQ(renewed.size(), 3u) << "an existing subscription is renewed in a full table";
}

TEST_F(Served, COVOfUnsupportedObjectsIsRefused) {
    // Binary value and device, both present in the host, so the refusal is about the object type
    // and not about an unknown object.
    for (unsigned type : {5u, 8u}) {
        const unsigned instance = type == 8 ? kDevice : 0;
        const ErrorPair e = ErrorOf(APDU(Ask(SubscribeCOV(next++, 3, type, instance, 0, 60))));
        EXPECT_EQ(e.errorClass, 1) << type;
        EXPECT_EQ(e.errorCode, 45) << type;
    }
}

TEST_F(Served, ASubscriptionEndsWithItsLifetime) {
    ASSERT_EQ(APDU(Ask(SubscribeCOV(next++, 9, 0, 1, 0, 2))).size(), 3u);
    // Taken once the acknowledgement has arrived, so the time measured from here can come out
    // shorter than the lifetime of 2 seconds. The lower bound of 1 second allows for that.
    const auto start = Clock::now();
    host->Command("set 0 1 49");
    EXPECT_EQ(host->WaitLine("cov ", 10), "cov 1") << "the subscription is live at first";
    // Poll with changes until no notification goes out any more.
    const auto deadline = start + std::chrono::seconds(12);
    bool gone = false;
    // Raised in each pass, because setting the same value again would be no change to notify.
    float value = 50;
    while (!gone && Clock::now() < deadline) {
        // Earlier cov lines stay stored, so each pass may look only at lines after its own
        // command.
        const size_t from = host->LineCount();
        host->Command("set 0 1 " + std::to_string(value));
        value += 1;
        const std::string line = host->WaitLine("cov ", 10, from);
        // The host reports "cov 2" once no notification goes out. The number is no count of
        // subscribers: with two of them the line is still "cov 1".
        gone = line == "cov 2";
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // poll interval
    }
    EXPECT_TRUE(gone);
    // Gone by +4 s of the host's clock; the margin is for a busy machine
    // that is slow to notice.
    EXPECT_LE(std::chrono::duration<double>(Clock::now() - start).count(), 7.0) << "gone by +4 s";
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 1.0)
        << "not before its lifetime";
}

// With -r 1 the host allows one retry for a confirmed notification.
class ServedWithRetry : public Served {
  protected:
    void SetUp() override { StartHost({"-r", "1"}); }
};

TEST_F(ServedWithRetry, AnUnansweredConfirmedNotificationIsResentOnce) {
    // The fifth argument asks for confirmed notifications. The client does not acknowledge them,
    // which is what brings about the resend.
    ASSERT_EQ(APDU(Ask(SubscribeCOV(next++, 11, 2, 1, 1, 60))).size(), 3u);
    auto isConfirmedNotification = [](const Octets& d) {
        const Octets apdu = APDU(d);
        // In a confirmed request the service is the fourth octet, after type, sizes and invoke id.
        // 0x01 is the confirmed COV notification.
        return apdu.size() > 3 && (apdu[0] >> 4) == 0 && apdu[3] == 0x01;
    };
    const Octets first = client.ReceiveMatching(10, isConfirmedNotification);
    ASSERT_FALSE(first.empty()) << "the initial confirmed notification";
    answers.push_back(first);
    const auto sent = Clock::now();
    const Octets again = client.ReceiveMatching(15, isConfirmedNotification);
    ASSERT_FALSE(again.empty()) << "resent after the APDU timeout";
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - sent).count(), 2.0)
        << "not before the timeout";
    // A new invoke id would make it a new request to the receiver, so the whole APDU is compared.
    EXPECT_EQ(ToHex(APDU(again)), ToHex(APDU(first))) << "the same request, same invoke id";
    // One retry only. The stack tracks one confirmed request at a time and
    // lets the first go at the tick after its last resend; the host ticks
    // after each command it takes, so once a later command's line is seen
    // that tick is past. A change then sends a second notification,
    // unanswered too and tracked; its one resend comes a timeout later,
    // after the moment a second retry of the first would have gone.
    // Nothing of the first comes before it.
    const size_t from = host->LineCount();
    host->Command("writes ok");
    ASSERT_FALSE(host->WaitLine("writes ok", 10, from).empty());
    host->Command("set 2 1 77");
    EXPECT_EQ(host->WaitLine("cov ", 10), "cov 1");
    const Octets other = client.ReceiveMatching(10, isConfirmedNotification);
    ASSERT_FALSE(other.empty()) << "the notification of the change";
    const unsigned char firstId = APDU(first)[2], otherId = APDU(other)[2];
    ASSERT_NE(firstId, otherId);
    // Everything up to the resend of the second notification is looked at, and none of it may
    // carry the first invoke id.
    for (;;) {
        const Octets d = client.ReceiveMatching(15, isConfirmedNotification);
        ASSERT_FALSE(d.empty()) << "the resend of the second notification";
        const unsigned char id = APDU(d)[2];
        EXPECT_NE(id, firstId) << "the first notification was sent a third time";
        if (id == otherId) break;
    }
}

TEST_F(Served, SurvivesMalformedDatagrams) {
    std::vector<Octets> seeds = {
        ReadProperty(1, 2, 0, 85),
        ReadPropertyMultiple(2, 8, kDevice, {8, 76, 97}),
        WriteProperty(3, 2, 0, 85, ApplicationReal(1.5f), 8),
        SubscribeCOV(4, 1, 2, 0, 0, 60),
        WhoIs(0, 4194303),
    };
    // Nested opening tags and an oversized datagram.
    Octets nested = Hex("01 04 00 05 05 0F");
    // 64 times opening tag 3 behind a WriteProperty header, with none of them closed.
    for (int i = 0; i < 64; ++i) nested.push_back(0x3E);
    seeds.push_back(BVLL(0x0A, nested));
    // A BVLL header with 1490 octets of 0x3E behind it, so even the NPDU version is wrong.
    Octets oversized = BVLL(0x0A, Octets(1490, 0x3E));
    seeds.push_back(oversized);
    // A fixed start value and a generator of its own give the same datagrams in each run, so a
    // failing round can be repeated.
    unsigned seed = 12345;
    auto random = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 2000; ++round) {
        // Seven seeds against three kinds of damage: as 7 and 3 have no common factor, every seed
        // meets every kind within 21 rounds.
        Octets d = seeds[static_cast<size_t>(round) % seeds.size()];
        switch (round % 3) {
            case 0:
                // Any length from empty to complete, as the modulus is size + 1.
                d.resize(random() % (d.size() + 1));
                break;  // truncated
            case 1:
                for (int k = 0; k < 3; ++k)
                    d[random() % d.size()] = static_cast<unsigned char>(random());
                break;  // mutated
            default:
                // Adds 0 to 39 copies of one octet, after which the BVLL length no longer fits the
                // datagram.
                d.insert(d.end(), random() % 40, static_cast<unsigned char>(random()));
                break;  // trailing
        }
        // A truncation can leave nothing, so a lone BVLL type octet is sent in its place.
        if (d.empty()) d.push_back(0x81);
        client.Send(host->Port(), d);
        // Every 25 rounds the host has to show that it still answers. Replies to damaged requests
        // are dropped by the match, which also keeps the client's socket from filling up.
        if (round % 25 == 24) {
            client.Send(host->Port(), WhoIs(1234, 1234));
            ASSERT_FALSE(
                client
                    .ReceiveMatching(
                        10, [](const Octets& a) { return ToHex(a) == ToHex(ExpectedIAm()); })
                    .empty())
                << "the host stopped answering after round " << round;
        }
    }
}

// Uses no fixture, because the host has to be started with a copy of the library in a new folder.
TEST(Library, LoadsFromAnyFolder) {
    char dir[] = "/tmp/facade_lib_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string copy = std::string(dir) + "/libDVKBACnetAPI_Android_Release.so";
    ASSERT_EQ(
        std::system(("cp '" + std::string(DVKBACNET_LIBRARY_PATH) + "' '" + copy + "'").c_str()),
        0);
    {
        // The inner block ends the host and client before the folder with the library is removed.
        Host host({}, copy);
        ASSERT_TRUE(host.Started());
        Client client;
        client.Send(host.Port(), WhoIs());
        EXPECT_EQ(ToHex(client.Receive(10)), ToHex(ExpectedIAm()));
        // Stopped explicitly to check the exit status; the destructor then has nothing left to do.
        EXPECT_EQ(host.Stop(), 0);
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
