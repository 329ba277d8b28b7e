// Request handlers of the device server beyond the answer table: what
// reaches the host's value sink (priority, device instance, only valid
// writes), the sink's refusals, WritePropertyMultiple stopping at its first
// failure, received COV notifications, time synchronisation, host errors,
// ReadPropertyMultiple ALL decoded with the stack's own parser, and the
// database revision.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/error_container.h"
#include "server_test_support.h"

using namespace DVKBACnetAPI;
using namespace server_test;

namespace {

// Fixture for the handler tests. A test asks with hex APDUs and compares the hex of the answer;
// "-" means none was sent. What the handlers passed on is then read from host: writes for the
// value sink, timeSet for the system hook. The helpers below switch a service on or take a
// ReadPropertyMultiple answer apart.
class ServerHandlersTest : public ServerTest {
  protected:
    // The defaults are copied and one entry is overwritten, so all other options keep the values
    // the remaining tests run with.
    ServerOptionMap With(uint32_t key, uint16_t value) {
        ServerOptionMap options = DefaultOptions();
        options[key] = value;
        return options;
    }
    // Replacing the host first drops its recorded writes, injected errors and set values. Call
    // this before preparing the host, or the preparation is lost.
    void Restart(const ServerOptionMap& options) {
        host = Host();
        Start(options);
    }
    // Property identifiers of the one result of a ReadPropertyMultiple-ACK.
    std::vector<unsigned> PropertiesOf(const std::string& answerApdu) {
        // The stack's parser is given a whole datagram here, so the bare APDU gets a unicast BVLL
        // header and the shortest NPDU, 01 00, before it is parsed.
        std::vector<unsigned> properties;
        auto parsed = Parse(Datagram(Hex(answerApdu), kBVLCOriginalUnicastNPDU, Hex("01 00")));
        CBACnetComplexAckPDU* ack = parsed->GetPDUComplexAck();
        EXPECT_NE(ack, nullptr) << answerApdu;
        auto* body = ack != nullptr
                         ? dynamic_cast<BACnetReadPropertyConditionalAck*>(ack->serviceAck)
                         : nullptr;
        EXPECT_NE(body, nullptr);
        // The expectations above record a failure but do not leave the method, so this return
        // keeps a null body or a missing result from being dereferenced. The caller then compares
        // against an empty list.
        if (body == nullptr || body->listOfReadAccessResults.size() != 1) return properties;
        for (const auto& element : body->listOfReadAccessResults[0]->listOfResults) {
            // An element of another kind fails the test, but its identifier is still collected, so
            // the caller's comparison shows the complete list.
            EXPECT_EQ(element->resultKind, 0u) << "property " << element->propertyIdentifier.value;
            properties.push_back(element->propertyIdentifier.value);
        }
        return properties;
    }
};

TEST_F(ServerHandlersTest, OnlyValidWritesReachTheSinkWithTheirPriority) {
    // Octet by octet: 02 05 01 0F is a confirmed WriteProperty with invoke id 1, 0C 00 80 00 03 is
    // object type 2 instance 3, 19 55 is property 85, and 44 40 A0 00 00 between the tags 3E and
    // 3F is Real 5.0. 20 01 0F is the Simple-ACK.
    EXPECT_EQ(Ask(Hex("02 05 01 0F 0C 00 80 00 03 19 55 3E 44 40 A0 00 00 3F")), "20 01 0F");
    // The trailing 49 03 is the optional priority parameter, here 3.
    EXPECT_EQ(Ask(Hex("02 05 01 0F 0C 00 80 00 03 19 55 3E 44 40 A0 00 00 3F 49 03")), "20 01 0F");
    EXPECT_EQ(Ask(Hex("02 05 01 0F 0C 00 40 00 02 19 55 3E 00 3F 49 08")), "20 01 0F");
    // Refused by the checks: never seen by the host.
    Ask(Hex("02 05 01 0F 0C 00 80 00 03 19 55 3E 21 05 3F"));
    // The request above offers an Unsigned for a Real property. This one has priority 0, and the
    // next two an Enumerated 2 for a binary-value and a text for element 2 of property 110. Their
    // answers are not compared; the count of three writes below shows that none got through.
    Ask(Hex("02 05 01 0F 0C 00 80 00 03 19 55 3E 44 40 A0 00 00 3F 49 00"));
    Ask(Hex("02 05 01 0F 0C 01 40 00 04 19 55 3E 91 02 3F"));
    Ask(Hex("02 05 01 0F 0C 04 C0 00 06 19 6E 29 02 3E 74 00 41 42 43 3F"));
    ASSERT_EQ(host.writes.size(), 3u);
    // A request without a priority is handed on with 16, the lowest BACnet priority, not with 0 or
    // a "missing" mark.
    EXPECT_EQ(host.writes[0].priority, 16u);
    EXPECT_EQ(host.writes[0].deviceInstance, kDevice);
    EXPECT_EQ(host.writes[0].datatype, kDatatypeReal);
    EXPECT_EQ(host.writes[1].priority, 3u);
    EXPECT_EQ(host.writes[2].type, 1u);
    EXPECT_EQ(host.writes[2].datatype, kDatatypeNull) << "a relinquish";
    EXPECT_EQ(host.writes[2].priority, 8u);
    EXPECT_EQ(Ask(Hex("02 05 01 0C 0C 00 80 00 03 19 55")),
              "30 01 0C 0C 00 80 00 03 19 55 3E 44 40 A0 00 00 3F")
        << "the host keeps what it took";
}

TEST_F(ServerHandlersTest, TheSinksRefusalsAnswerAsTheyCame) {
    const Octets write = Hex("02 05 01 0F 0C 00 80 00 03 19 55 3E 44 40 A0 00 00 3F");
    // The sink has two outputs, its return value and an error code. The code is looked at only
    // when the sink returns true: 31 is lost here and the answer carries 0x28 (40), while further
    // down the same 31 comes back as 0x1F.
    host.sinkResult = false;
    host.sinkCode = 31;
    EXPECT_EQ(Ask(write), "50 01 0F 91 02 91 28")
        << "false is write-access-denied whatever the code";
    host.sinkResult = true;
    EXPECT_EQ(Ask(write), "50 01 0F 91 02 91 1F") << "true with a code answers that code";
    host.sinkCode = 0;
    EXPECT_EQ(Ask(write), "20 01 0F");
    // The host records a write before its result counts, so the two refused calls are in this
    // number as well.
    EXPECT_EQ(host.writes.size(), 3u);
}

TEST_F(ServerHandlersTest, WritesOfLongNamesAndOfThePriorityArrayAreRefused) {
    // FE announces a two-octet length: 02 02 is 514, one octet for the character set and 513 for
    // the text. The closing tag 3F has to follow the text, so it is appended last.
    Octets write = Hex("02 05 01 0F 0C 00 80 00 03 19 4D 3E 75 FE 02 02 00");
    write.insert(write.end(), 513, 'n');
    write.push_back(0x3F);
    ASSERT_EQ(write.size(), 11u + 6u + 513u + 1u);
    EXPECT_EQ(Ask(write), "50 01 0F 91 03 91 14") << "no space to write 513 octets";

    // Property 87 of object type 1 is made writable first. Otherwise the write-access-denied below
    // could simply mean that the property is read-only.
    device->SetPropertyWritable(1, 87, true);
    Octets priorities = Hex("02 05 01 0F 0C 00 40 00 02 19 57 3E");
    // No array index is given, so the request carries the whole array: one Real 5.0 for each of
    // the 16 priorities.
    for (int i = 0; i < 16; ++i) {
        const Octets real = Hex("44 40 A0 00 00");
        priorities.insert(priorities.end(), real.begin(), real.end());
    }
    priorities.push_back(0x3F);
    EXPECT_EQ(Ask(priorities), "50 01 0F 91 02 91 28");
    EXPECT_TRUE(host.writes.empty());
}

// A null value or object is passed by calling the segment handler directly. It returns 0 on
// failure and leaves the reason in g_GlobalErrorContainer, from which
// GlobalErrorContainerToMessage builds the answer.
TEST_F(ServerHandlersTest, ChecksOnlyADirectCallReaches) {
    BACnetPrimitiveObjectIdentifier av(2, 3);
    BACnetAbstractSyntaxType value;
    value.Insert(new BACnetPrimitiveREAL(5.0f), kDatatypeReal);
    EXPECT_EQ(device->process_writePropertySegment(nullptr, &av, nullptr, 85, 16), 0);
    EXPECT_EQ(codec_test::Held(), codec_test::Abort(0)) << "check 1, no value";
    // The container is global and a direct call does not empty it. Without this the next
    // expectation could be met by the old record.
    g_GlobalErrorContainer.Clear();
    EXPECT_EQ(device->process_writePropertySegment(&value, nullptr, nullptr, 85, 16), 0);
    EXPECT_EQ(codec_test::Held(), codec_test::Abort(0)) << "check 1, no object";
    g_GlobalErrorContainer.Clear();

    // A null callback takes the sink away. Value and object are valid this time, so the refusal
    // comes from the missing sink.
    device->RegisterWriteProperty(nullptr);
    EXPECT_EQ(device->process_writePropertySegment(&value, &av, nullptr, 85, 16), 0);
    ASSERT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kError) << "check 12, no sink";
    unsigned char buffer[16];
    // The last two arguments are the invoke id and the service choice, which come back as 01 and
    // 0F. Error class 2 and code 40 follow as 91 02 and 91 28.
    EXPECT_EQ(ToHex(buffer, device->GlobalErrorContainerToMessage(buffer, sizeof buffer, 1, 15)),
              "50 01 0F 91 02 91 28");
    g_GlobalErrorContainer.Clear();
    EXPECT_TRUE(host.writes.empty());
}

TEST_F(ServerHandlersTest, AnArrayWithoutElementCountAbortsAnIndexedWrite) {
    // bit-text of a bitstring-value: an array the host gives no value for.
    BACnetPrimitiveObjectIdentifier bsv(39, 1);
    // The object and its property are registered by the test itself, and the property is made
    // writable so that the request gets as far as the index check.
    ASSERT_EQ(device->RegisterBACnetObject(&bsv), 1);
    ASSERT_EQ(device->RegisterProperty(39, 343, 80), 1);
    device->SetPropertyWritable(39, 343, true);
    // 1A 01 57 is the property identifier in two octets, 0x0157 = 343, and 29 02 asks for element
    // 2. With no element count to check the index against, the answer is an Abort (71) with reason
    // 0.
    EXPECT_EQ(Ask(Hex("02 05 01 0F 0C 09 C0 00 01 1A 01 57 29 02 3E 00 3F")), "71 01 00");
    EXPECT_TRUE(host.writes.empty());
}

TEST_F(ServerHandlersTest, NameAndIdentifierWritesCountInTheDatabaseRevision) {
    // Reads property 155 (9B) of device 1234, which is 04 D2 in the identifier.
    const Octets readRevision = Hex("02 05 01 0C 0C 02 00 04 D2 19 9B");
    EXPECT_EQ(Ask(readRevision), "30 01 0C 0C 02 00 04 D2 19 9B 3E 21 08 3F");
    // Two writes lie between the two reads: the name "Flow" and a present-value. The revision goes
    // from 8 to 9, so only the name counted.
    EXPECT_EQ(Ask(Hex("02 05 01 0F 0C 00 80 00 03 19 4D 3E 75 05 00 46 6C 6F 77 3F")), "20 01 0F");
    EXPECT_EQ(Ask(Hex("02 05 01 0F 0C 00 80 00 03 19 55 3E 44 40 A0 00 00 3F")), "20 01 0F");
    EXPECT_EQ(Ask(readRevision), "30 01 0C 0C 02 00 04 D2 19 9B 3E 21 09 3F");
    // The new name is taken now.
    EXPECT_EQ(Ask(Hex("02 05 01 0F 0C 00 00 00 01 19 4D 3E 75 05 00 46 6C 6F 77 3F")),
              "50 01 0F 91 02 91 28");
    // Who-Has by name must find the object under its new name. The I-Have names device 1234,
    // object type 2 instance 3 and "Flow".
    EXPECT_EQ(Ask(Hex("10 07 3D 05 00 46 6C 6F 77")),
              "10 01 C4 02 00 04 D2 C4 00 80 00 03 75 05 00 46 6C 6F 77");
}

TEST_F(ServerHandlersTest, WritePropertyMultipleStopsAtItsFirstFailure) {
    // The restart has to come before any use of host.writes, because it replaces the host.
    Restart(With(OptionWritePropertyMultiple, 1));
    // AV 3 present-value, AI 1 present-value (not writable), AV 3 object-name.
    const Octets request =
        Hex("02 05 01 10 0C 00 80 00 03 1E 09 55 2E 44 40 A0 00 00 2F 1F"
            " 0C 00 00 00 01 1E 09 55 2E 44 40 A0 00 00 2F 1F"
            " 0C 00 80 00 03 1E 09 4D 2E 72 00 58 2F 1F");
    // The error sits between 0E and 0F, the write that failed between 1E and 1F: object type 0
    // instance 1, property 85. The write before it stands and is not undone; the one after it is
    // never tried.
    EXPECT_EQ(Ask(request), "50 01 10 0E 91 02 91 28 0F 1E 0C 00 00 00 01 19 55 1F");
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].property, 85u);

    // Emptied so that the check after the next two requests speaks for them alone. They fail with
    // 0x32 (50), an index on a property that is no array, and 0x25 (37), value out of range.
    host.writes.clear();
    // An element with its array index named in the error.
    EXPECT_EQ(Ask(Hex("02 05 01 10 0C 00 80 00 03 1E 09 55 19 02 2E 44 40 A0 00 00 2F 1F")),
              "50 01 10 0E 91 02 91 32 0F 1E 0C 00 80 00 03 19 55 29 02 1F");
    // A priority outside 1-16.
    EXPECT_EQ(Ask(Hex("02 05 01 10 0C 00 80 00 03 1E 09 55 2E 44 40 A0 00 00 2F 39 00 1F")),
              "50 01 10 0E 91 02 91 25 0F 1E 0C 00 80 00 03 19 55 1F");
    EXPECT_TRUE(host.writes.empty());
    // All written: a Simple-ACK, the priorities handed on.
    EXPECT_EQ(Ask(Hex("02 05 01 10 0C 00 80 00 03 1E 09 55 2E 44 40 A0 00 00 2F 39 05 09 4D 2E 72 "
                      "00 58 2F 1F")),
              "20 01 10");
    // The priority belongs to the single element: 39 05 follows the present-value, while the name
    // after it has none and gets 16.
    ASSERT_EQ(host.writes.size(), 2u);
    EXPECT_EQ(host.writes[0].priority, 5u);
    EXPECT_EQ(host.writes[1].priority, 16u);

    device->RegisterWriteProperty(nullptr);
    EXPECT_EQ(Ask(request), "60 01 09") << "no sink, no service";
}

TEST_F(ServerHandlersTest, ReceivedCOVNotificationsAreWrittenThroughTheChecks) {
    ServerOptionMap options = DefaultOptions();
    options[OptionConfirmedCOVNotification] = 1;
    options[OptionUnconfirmedCOVNotification] = 1;
    Restart(options);
    // From device 99, for AV 3: present-value 5.0, status-flags.
    const char* values = "4E 09 55 2E 44 40 A0 00 00 2F 09 6F 2E 82 04 00 2F 4F";
    // The device is 99 (63) and the monitored object type 2 instance 3. Two values arrive but one
    // write is recorded: status-flags does not reach the sink, and the notification is still
    // acknowledged.
    EXPECT_EQ(
        Ask(Hex(std::string("02 05 01 01 09 07 1C 02 00 00 63 2C 00 80 00 03 39 00 ") + values)),
        "20 01 01");
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].type, 2u);
    EXPECT_EQ(host.writes[0].instance, 3u);
    EXPECT_EQ(host.writes[0].property, 85u);
    EXPECT_EQ(host.writes[0].priority, 16u);
    EXPECT_EQ(host.writes[0].deviceInstance, kDevice) << "written by the receiving device";

    // AI 1's present-value is not writable: no write, no answer.
    EXPECT_EQ(
        Ask(Hex(std::string("02 05 01 01 09 07 1C 02 00 00 63 2C 00 00 00 01 39 00 ") + values)),
        "-");
    // The refused write must not stay behind in the global container, where a later request would
    // find it.
    EXPECT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kNone);
    // Unconfirmed: written, never answered.
    EXPECT_EQ(Ask(Hex(std::string("10 02 09 07 1C 02 00 00 63 2C 00 80 00 03 39 00 ") + values)),
              "-");
    // One write from the confirmed and one from the unconfirmed notification for AV 3; the one for
    // AI 1 added none.
    EXPECT_EQ(host.writes.size(), 2u);

    device->RegisterWriteProperty(nullptr);
    EXPECT_EQ(
        Ask(Hex(std::string("02 05 01 01 09 07 1C 02 00 00 63 2C 00 80 00 03 39 00 ") + values)),
        "60 01 09");
}

TEST_F(ServerHandlersTest, TimeSynchronizationGoesToTheSystemHook) {
    // Years count from 1900: 7E is 126, so 2026. 0C 13 06 is December 19, a Saturday, and 0A 1E 00
    // 00 is 10:30:00.00.
    const Octets request = Hex("10 06 A4 7E 0C 13 06 B4 0A 1E 00 00");
    EXPECT_EQ(Ask(request), "-");
    EXPECT_TRUE(host.timeSet.empty()) << "option off";
    Restart(With(OptionTimeSynchronization, 1));
    EXPECT_EQ(Ask(request), "-");
    ASSERT_EQ(host.timeSet.size(), 1u);
    EXPECT_EQ(host.timeSet[0], "2026-12-19 10:30:00.00");
    // With the hook gone the request is dropped without an answer, and the count stays at the one
    // earlier call.
    device->RegisterManageSystemProperties(nullptr);
    EXPECT_EQ(Ask(request), "-");
    EXPECT_EQ(host.timeSet.size(), 1u);
}

TEST_F(ServerHandlersTest, ErrorsTheHostRecordsAnswer) {
    // The key is object type, instance and property; the value is error class and code. Code 27
    // appears as 1B in the answers.
    host.errors[Key(0, 1, 85)] = {2, 27};  // read-access-denied
    EXPECT_EQ(Ask(Hex("02 05 01 0C 0C 00 00 00 01 19 55")), "50 01 0C 91 02 91 1B");
    // In ReadPropertyMultiple it is that element's error; the next reads on.
    EXPECT_EQ(Ask(Hex("02 05 01 0E 0C 00 00 00 01 1E 09 55 09 4D 1F")),
              "30 01 0E 0C 00 00 00 01 1E 29 55 5E 91 02 91 1B 5F 29 4D 4E 75 07 00 4F 75 74 6C 65 "
              "74 4F 1F");
    // The element's error went into the answer and must not also remain as the error of the whole
    // request.
    EXPECT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kNone);
}

TEST_F(ServerHandlersTest, DecoderRejectsAnswerTheRequest) {
    // The object identifier announces four octets and ends after two. Only the Reject (60) and the
    // invoke id are compared; the reason is left open.
    const std::string answer = Ask(Hex("02 05 01 0C 0C 00 00"));
    ASSERT_GE(answer.size(), 8u);
    EXPECT_EQ(answer.substr(0, 5), "60 01") << answer;
}

TEST_F(ServerHandlersTest, ReadPropertyMultipleAllListsTheEnabledPropertiesInOrder) {
    // 09 08 asks for property 8, "all". The exact list below fixes both which properties appear
    // and their order.
    const std::string av = Ask(Hex("02 05 01 0E 0C 00 80 00 03 1E 09 08 1F"));
    EXPECT_EQ(PropertiesOf(av), (std::vector<unsigned>{22, 36, 75, 77, 79, 81, 85, 103, 111, 117}));

    // A device set up as the router does it (no options when its device
    // object registers): no local-date, local-time, active-cov-subscriptions.
    device = std::make_unique<CBACnetAPI>();
    // The order matters: empty options, then the device object, then the real options. Setting the
    // options afterwards does not bring back what was left out at registration.
    device->Initialize(ServerOptionMap());
    BACnetPrimitiveObjectIdentifier own(8, kDevice);
    ASSERT_EQ(device->RegisterBACnetObject(&own), 1);
    device->Initialize(DefaultOptions());
    device->RegisterObject(&host);
    // This source has no value for anything, so each value in the answer is the device's own. The
    // cast gives the lambda the pointer return type; a bare nullptr would be deduced as nullptr_t.
    device->RegisterGetProperty([](void*, BACnetPrimitiveObjectIdentifier*, unsigned, unsigned) {
        return static_cast<BACnetAbstractSyntaxType*>(nullptr);
    });
    // The new device has none of the fixture's callbacks. Address and message are copied into the
    // host, since the pointers are only lent for the call.
    device->RegisterSendBACnetMessage([](void* context, const unsigned char* d, unsigned char n,
                                         unsigned char* m, unsigned short l, bool b) {
        static_cast<Host*>(context)->sent.push_back({Octets(d, d + n), Octets(m, m + l), b});
        return true;
    });
    // 02 3F FF FF is a device identifier with instance 4194303, the wildcard by which a device can
    // be addressed without knowing its number.
    const std::vector<unsigned> properties =
        PropertiesOf(Ask(Hex("02 05 01 0E 0C 02 3F FF FF 1E 09 08 1F")));
    EXPECT_EQ(properties.size(), 20u);
    // Strictly less, so a property listed twice fails as well as one out of order.
    for (size_t i = 1; i < properties.size(); ++i) EXPECT_LT(properties[i - 1], properties[i]);
    for (unsigned absent : {56u, 57u, 152u})
        EXPECT_EQ(std::count(properties.begin(), properties.end(), absent), 0) << absent;
}

TEST_F(ServerHandlersTest, StatusFlagsFollowTheObjectsState) {
    host.Set(0, 1, 36, new BACnetPrimitiveENUM(3), kDatatypeEnumerated);  // high-limit
    host.Set(0, 1, 81, new BACnetPrimitiveBOOL(1), kDatatypeBoolean);
    // The flags fill the upper four bits in the order in-alarm, fault, overridden, out-of-service.
    // 0x90 is 1001: in-alarm from the event state, out-of-service from property 81.
    EXPECT_EQ(Ask(Hex("02 05 01 0C 0C 00 00 00 01 19 6F")),
              "30 01 0C 0C 00 00 00 01 19 6F 3E 82 04 90 3F");
    // A reliability other than 0 adds the fault bit, which turns 1001 into 1101, 0xD0.
    host.Set(0, 1, 103, new BACnetPrimitiveENUM(7), kDatatypeEnumerated);  // unreliable-other
    EXPECT_EQ(Ask(Hex("02 05 01 0C 0C 00 00 00 01 19 6F")),
              "30 01 0C 0C 00 00 00 01 19 6F 3E 82 04 D0 3F");
    // The host's own status flags win.
    const unsigned char fault[4] = {0, 1, 0, 0};
    // One array element per flag, so only fault is set: 0100, 0x40. The alarm and out-of-service
    // states set above still hold but are not merged in.
    host.Set(0, 1, 111, new BACnetPrimitiveBitSTRING(fault, 4), kDatatypeBitString);
    EXPECT_EQ(Ask(Hex("02 05 01 0C 0C 00 00 00 01 19 6F")),
              "30 01 0C 0C 00 00 00 01 19 6F 3E 82 04 40 3F");
}

TEST_F(ServerHandlersTest, TheDevicesAnnouncementFollowsItsProperties) {
    // Property 62 is the longest APDU accepted and 120 the vendor identifier. In the I-Am they
    // appear as 01 E0 (480) and 01 04 (260).
    host.Set(8, kDevice, 62, new BACnetPrimitiveUINT(480), kDatatypeUnsigned);
    host.Set(8, kDevice, 120, new BACnetPrimitiveUINT(260), kDatatypeUnsigned);
    EXPECT_EQ(Ask(Hex("10 08")), "10 00 C4 02 00 04 D2 22 01 E0 91 03 22 01 04");
    // The result is the smallest of the property, the size passed in and 1476: 480 here, then 1476
    // for 1497 with 1497, and 600 when only 600 are offered.
    EXPECT_EQ(device->GetMaxAPDULength(1497), 480u);
    host.Set(8, kDevice, 62, new BACnetPrimitiveUINT(1497), kDatatypeUnsigned);
    EXPECT_EQ(device->GetMaxAPDULength(1497), 1476u);
    EXPECT_EQ(device->GetMaxAPDULength(600), 600u);
}

TEST_F(ServerHandlersTest, ReadPropertyWithoutValueSourceIsNoService) {
    // The two read services differ without a source: ReadProperty is rejected as an unrecognized
    // service (reason 9), ReadPropertyMultiple answers an Error of class 0 and code 56.
    device->RegisterGetProperty(nullptr);
    EXPECT_EQ(Ask(Hex("02 05 01 0C 0C 00 00 00 01 19 55")), "60 01 09");
    EXPECT_EQ(Ask(Hex("02 05 01 0E 0C 00 00 00 01 1E 09 55 1F")), "50 01 0E 91 00 91 38");
}

TEST_F(ServerHandlersTest, ErrorRecordsBecomeTheirPDUs) {
    unsigned char buffer[16];
    // Abort and Reject carry only the invoke id 9 and the reason, so the service choice passed in
    // shows up in the Error alone. Each record is cleared before the next is set.
    g_GlobalErrorContainer.SetAbort(4);
    EXPECT_EQ(ToHex(buffer, device->GlobalErrorContainerToMessage(buffer, sizeof buffer, 9, 14)),
              "71 09 04");
    g_GlobalErrorContainer.Clear();
    g_GlobalErrorContainer.SetReject(5);
    EXPECT_EQ(ToHex(buffer, device->GlobalErrorContainerToMessage(buffer, sizeof buffer, 9, 14)),
              "60 09 05");
    g_GlobalErrorContainer.Clear();
    g_GlobalErrorContainer.SetError(3, 20);
    EXPECT_EQ(ToHex(buffer, device->GlobalErrorContainerToMessage(buffer, sizeof buffer, 9, 15)),
              "50 09 0F 91 03 91 14");
    g_GlobalErrorContainer.Clear();
    // An empty container gives length 0, which tells the caller that there is nothing to send.
    EXPECT_EQ(device->GlobalErrorContainerToMessage(buffer, sizeof buffer, 9, 15), 0u);
}

}  // namespace
