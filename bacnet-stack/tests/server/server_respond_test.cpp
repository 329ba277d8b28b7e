// The answer road of the device server: framing of the answer per BVLL
// function of the request, the BVLC-Result NAKs, what gets no answer at all,
// the DNET filter and the answer's NPDU, the room an answer may take, and
// the line printed for every message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/error_container.h"
#include "server_test_support.h"

using namespace DVKBACnetAPI;
using namespace server_test;

namespace {

// ReadProperty of the present-value of object type 0 instance 1. The answer below carries it as
// Real 21.5, which is 41 AC 00 00.
const Octets kReadPV = Hex("02 05 01 0C 0C 00 00 00 01 19 55");
const Octets kReadPVAck = Hex("30 01 0C 0C 00 00 00 01 19 55 3E 44 41 AC 00 00 3F");
const Octets kWhoIs = Hex("10 08");
// I-Am of device 1234: longest APDU 1476 (05 C4), segmentation 3 for none, vendor identifier 1789
// (06 FD).
const Octets kIAm = Hex("10 00 C4 02 00 04 D2 22 05 C4 91 03 22 06 FD");

// One row of the framing test: how a request comes in, and the BVLL function, address and
// broadcast flag its answer must leave with. The content of the answer depends on whoIs alone.
struct Framing {
    const char* name;
    uint8_t function;  // of the request, 0xFF: none
    bool whoIs;        // else a ReadProperty
    bool foreign;      // registered as foreign device with kBBMD
    Octets source;
    // Expected answer.
    uint8_t answerFunction;  // 0xFF: no BVLL
    // The address handed to the send callback. For a forwarded request it is the originator named
    // in the datagram, not the BBMD that delivered it.
    Octets destination;
    bool broadcast;
};

class ServerRespondTest : public ServerTest {};

TEST_F(ServerRespondTest, AnswersAreFramedByTheRequestsFunction) {
    // A ReadProperty answer repeats the request's function, except that a forwarded one goes back
    // as unicast. An I-Am leaves as a broadcast even if the Who-Is was unicast. It goes through
    // Distribute-Broadcast only if the device is a foreign device and the message came from its
    // own BBMD; from another address it stays a local broadcast.
    const Framing cases[] = {
        {"unicast request", kBVLCOriginalUnicastNPDU, false, false, kClient,
         kBVLCOriginalUnicastNPDU, kClient, false},
        {"broadcast request", kBVLCOriginalBroadcastNPDU, false, false, kClient,
         kBVLCOriginalBroadcastNPDU, kClient, true},
        {"unicast Who-Is", kBVLCOriginalUnicastNPDU, true, false, kClient,
         kBVLCOriginalBroadcastNPDU, kClient, true},
        {"broadcast Who-Is", kBVLCOriginalBroadcastNPDU, true, false, kClient,
         kBVLCOriginalBroadcastNPDU, kClient, true},
        {"forwarded request", kBVLCForwardedNPDU, false, false, kBBMD, kBVLCOriginalUnicastNPDU,
         kOrigin, false},
        {"forwarded Who-Is", kBVLCForwardedNPDU, true, false, kBBMD, kBVLCOriginalBroadcastNPDU,
         kBBMD, true},
        {"forwarded Who-Is from our BBMD", kBVLCForwardedNPDU, true, true, kBBMD,
         kBVLCDistributeBroadcastToNetwork, kBBMD, false},
        {"forwarded Who-Is from another BBMD", kBVLCForwardedNPDU, true, true, kClient,
         kBVLCOriginalBroadcastNPDU, kClient, true},
        {"forwarded request from our BBMD", kBVLCForwardedNPDU, false, true, kBBMD,
         kBVLCOriginalUnicastNPDU, kOrigin, false},
        {"MS/TP request", 0xFF, false, false, {0x21}, 0xFF, {0x21}, false},
        {"MS/TP Who-Is", 0xFF, true, false, {0x21}, 0xFF, {0x21}, false},
    };
    for (const Framing& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host and device for each row, so neither a recorded answer nor a foreign device
        // registration carries over.
        host = Host();
        Start(DefaultOptions());
        device->SetAsForeignDevice(c.foreign, kBBMD.data(),
                                   static_cast<unsigned short>(kBBMD.size()));
        // The NPDU control octet is 04 for the confirmed request, which expects a reply, and 00
        // for the Who-Is.
        const Octets datagram =
            Datagram(c.whoIs ? kWhoIs : kReadPV, c.function, Hex(c.whoIs ? "01 00" : "01 04"));
        const unsigned short sent = Receive(datagram, c.source);
        ASSERT_EQ(host.sent.size(), 1u);
        const Sent& answer = host.sent.front();
        // Receive returns the length of the datagram that was sent, BVLL header included.
        EXPECT_EQ(sent, answer.message.size());
        EXPECT_EQ(answer.destination, c.destination);
        EXPECT_EQ(answer.broadcast, c.broadcast);
        // An I-Am is addressed to network 65535 with an empty address and hop count 255. The
        // ReadProperty answer needs no destination network.
        const Octets npdu = Hex(c.whoIs ? "01 20 FF FF 00 FF" : "01 00");
        Octets expected;
        if (c.answerFunction != 0xFF) {
            // Four octets of BVLL header plus NPDU and APDU: 4 + 2 + 17 = 23 for the ReadProperty,
            // 4 + 6 + 15 = 25 for the I-Am. Both fit the low length octet, so the high one is 0.
            const size_t total = 4 + npdu.size() + (c.whoIs ? kIAm : kReadPVAck).size();
            expected = {0x81, c.answerFunction, 0, static_cast<unsigned char>(total)};
        }
        expected.insert(expected.end(), npdu.begin(), npdu.end());
        const Octets& apdu = c.whoIs ? kIAm : kReadPVAck;
        expected.insert(expected.end(), apdu.begin(), apdu.end());
        EXPECT_EQ(ToHex(answer.message), ToHex(expected));
    }
}

TEST_F(ServerRespondTest, BBMDFunctionsGetTheirNAKAlone) {
    // Each request is a complete datagram, and each NAK is a BVLC-Result of six octets whose last
    // two are the result code: 0010 for function 01, 0020 for 02, up to 0060 for 09.
    const struct {
        const char* request;
        const char* nak;
    } cases[] = {
        {"81 01 00 0E 7F 00 00 01 BA C0 FF FF FF FF", "81 00 00 06 00 10"},
        {"81 02 00 04", "81 00 00 06 00 20"},
        {"81 05 00 06 00 3C", "81 00 00 06 00 30"},
        {"81 06 00 04", "81 00 00 06 00 40"},
        {"81 08 00 0A 7F 00 00 01 BA C0", "81 00 00 06 00 50"},
        // The broadcast it asks to distribute is a Who-Is: no I-Am with it.
        {"81 09 00 08 01 00 10 08", "81 00 00 06 00 60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        host.sent.clear();
        Receive(Hex(c.request));
        ASSERT_EQ(host.sent.size(), 1u);
        EXPECT_EQ(ToHex(host.sent[0].message), ToHex(Hex(c.nak)));
        // The NAK goes to the sender alone, also for the function that asks for a broadcast.
        EXPECT_EQ(host.sent[0].destination, kClient);
        EXPECT_FALSE(host.sent[0].broadcast);
    }
}

TEST_F(ServerRespondTest, MessagesTheDeviceDoesNotAnswer) {
    // The rows fail at different depths: in the BVLL (a length of 0x30 on a datagram of 17
    // octets), in the NPDU (source network 65535) or in the APDU (type 15). In every case Receive
    // returns 0 and no error record is left for the next message.
    const struct {
        const char* name;
        const char* datagram;
    } cases[] = {
        {"BVLC-Result", "81 00 00 06 00 00"},
        {"Read-BDT-Ack", "81 03 00 04"},
        {"Read-FDT-Ack", "81 07 00 04"},
        {"short Forwarded-NPDU", "81 04 00 08 7F 00 00 0A"},
        {"Forwarded-NPDU without NPDU", "81 04 00 0A 7F 00 00 0A BA C2"},
        {"source network 65535", "81 0A 00 15 01 0C FF FF 01 21 02 05 01 0C 0C 00 00 00 01 19 55"},
        {"source address length 0", "81 0A 00 14 01 0C 00 09 00 02 05 01 0C 0C 00 00 00 01 19 55"},
        {"network-layer message", "81 0A 00 07 01 80 00"},
        {"NPDU without APDU", "81 0A 00 06 01 04"},
        {"APDU of type 15", "81 0A 00 08 01 04 F0 00"},
        {"confirmed request cut short", "81 0A 00 08 01 04 02 05"},
        {"BVLC length not the datagram's", "81 0A 00 30 01 04 02 05 01 0C 0C 00 00 00 01 19 55"},
        {"BACnet/IPv6 header", "82 0A 00 06 01 04"},
        {"another network", "81 0A 00 16 01 24 00 07 01 21 FF 02 05 01 0C 0C 00 00 00 01 19 55"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.sent.clear();
        EXPECT_EQ(Receive(Hex(c.datagram)), 0u);
        EXPECT_TRUE(host.sent.empty())
            << ToHex(host.sent.empty() ? Octets() : host.sent[0].message);
        EXPECT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kNone);
    }
}

TEST_F(ServerRespondTest, RoutedRequestsAreAnsweredThroughTheirRouter) {
    // SNET 9, SADR 21: the answer goes to DNET 9, DADR 21, hop count 255.
    Receive(Datagram(kReadPV, kBVLCOriginalUnicastNPDU, Hex("01 0C 00 09 01 21")));
    // The request's source network and address turn into the answer's destination.
    ASSERT_EQ(host.sent.size(), 1u);
    // The length is 4 octets of BVLL, 7 of NPDU and 17 of APDU, 28 or 0x1C.
    Octets expected = Hex("81 0A 00 1C 01 20 00 09 01 21 FF");
    expected.insert(expected.end(), kReadPVAck.begin(), kReadPVAck.end());
    EXPECT_EQ(ToHex(host.sent[0].message), ToHex(expected));

    // An I-Am is a global broadcast whoever asked.
    host.sent.clear();
    Receive(Datagram(kWhoIs, kBVLCOriginalBroadcastNPDU, Hex("01 08 00 09 01 21")));
    ASSERT_EQ(host.sent.size(), 1u);
    // Skips the four octets of BVLL and compares the six of the NPDU. Network 9 and address 21 of
    // the asker do not appear in it.
    EXPECT_EQ(ToHex(Octets(host.sent[0].message.begin() + 4, host.sent[0].message.begin() + 10)),
              "01 20 FF FF 00 FF");
}

TEST_F(ServerRespondTest, OnAVirtualNetworkOnlyItsOwnAndTheGlobalNetworkAreServed) {
    // On the wire the address is 04 D2, so the octets are turned round when the NPDU is written.
    const unsigned char mac[] = {0xD2, 0x04};  // kept least significant first
    ASSERT_EQ(device->RegisterNetwork(5, mac, 2), 1);
    // The device adds its virtual address as the source: control 08, network 5, length 2, 04 D2.
    // For a request routed from network 9 the control octet is 28, with the destination first,
    // then the source, and the hop count FF at the end.
    const struct {
        const char* name;
        const char* npdu;
        const char* answerNPDU;  // "-": no answer
    } cases[] = {
        {"own network", "01 24 00 05 02 04 D2 FF", "01 08 00 05 02 04 D2"},
        {"global broadcast", "01 24 FF FF 00 FF", "01 08 00 05 02 04 D2"},
        {"no destination", "01 04", "01 08 00 05 02 04 D2"},
        {"another network", "01 24 00 07 02 04 D2 FF", "-"},
        {"routed from network 9", "01 2C 00 05 02 04 D2 00 09 01 21 FF",
         "01 28 00 09 01 21 00 05 02 04 D2 FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.sent.clear();
        Receive(Datagram(kReadPV, kBVLCOriginalUnicastNPDU, Hex(c.npdu)));
        if (std::string(c.answerNPDU) == "-") {
            EXPECT_TRUE(host.sent.empty());
            continue;
        }
        ASSERT_EQ(host.sent.size(), 1u);
        const Octets npdu = Hex(c.answerNPDU);
        const Octets& message = host.sent[0].message;
        // Guards the slice below, which would otherwise run past the end of a short message.
        ASSERT_GE(message.size(), 4 + npdu.size());
        EXPECT_EQ(ToHex(Octets(message.begin() + 4,
                               message.begin() + 4 + static_cast<long>(npdu.size()))),
                  ToHex(npdu));
        EXPECT_EQ(ToHex(ApduOf(message)), ToHex(kReadPVAck));
    }

    // Without a virtual network a message for network 5 is someone else's.
    ASSERT_EQ(device->RegisterNetwork(0, nullptr, 0), 1);
    // Registering network 0 has ended the virtual network, so the datagram that was served in the
    // first row is now dropped.
    host.sent.clear();
    Receive(Datagram(kReadPV, kBVLCOriginalUnicastNPDU, Hex("01 24 00 05 02 04 D2 FF")));
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(ServerRespondTest, ReceivedAcknowledgementsEndTheirConfirmedRequest) {
    const unsigned char message[] = {0x81, 0x0A, 0x00, 0x04};
    // The request list takes one outstanding request.
    auto* request = new CConfirmedRequest(message, sizeof message, 0, 7, 1, kClient.data(),
                                          static_cast<unsigned char>(kClient.size()));
    // The accessor gives a const reference. The cast lets the test put an entry into the list
    // without having the device send a request.
    CConfirmedRequestsList& list =
        const_cast<CConfirmedRequestsList&>(device->OutstandingRequests());
    ASSERT_EQ(list.AddMessage(request), 1);
    // Neither the 08 nor the address fits the entry, which was made with 7 and kClient, so it has
    // to stay in the list.
    Receive(Datagram(Hex("20 08 01")), kOrigin);  // another address: not ours
    EXPECT_EQ(device->OutstandingRequests().Count(), 1u);
    // This one matches the entry, which is removed. An acknowledgement is itself not answered.
    Receive(Datagram(Hex("20 07 01")));
    EXPECT_EQ(device->OutstandingRequests().Count(), 0u);
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(ServerRespondTest, AnswersNeverTakeMoreRoomThanTheyHave) {
    // The low half of the second octet says how long an answer the client takes: 0 is 50 octets, 1
    // is 128, 5 is 1476. The object-list holds 8 identifiers of 5 octets and 12 octets around
    // them, 52 in all, two too many for 50. Of a 20-octet buffer BVLL and NPDU use 6, so the list
    // becomes an Abort of 3. That makes 9 octets, which 8 cannot hold, and nothing is sent.
    const struct {
        const char* name;
        const char* apdu;
        unsigned short size;
        const char* answer;
    } cases[] = {
        // Max-APDU code 0 (50 octets) and the reserved codes 6-15 alike.
        {"object-list for 50 octets", "02 00 01 0C 0C 02 00 04 D2 19 4C", 1497, "71 01 04"},
        {"object-list for code 15", "02 0F 01 0C 0C 02 00 04 D2 19 4C", 1497, "71 01 04"},
        {"object-list for code 6", "02 06 01 0C 0C 02 00 04 D2 19 4C", 1497, "71 01 04"},
        {"ReadPropertyMultiple all for 128 octets",
         "02 01 01 0E 0C 02 00 04 D2 1E 09 08 1F 0C 00 80 00 03 1E 09 08 1F", 1497, "71 01 04"},
        {"small value for 50 octets", "02 00 01 0C 0C 00 00 00 01 19 55", 1497,
         "30 01 0C 0C 00 00 00 01 19 55 3E 44 41 AC 00 00 3F"},
        {"a buffer of 20 octets", "02 05 01 0C 0C 02 00 04 D2 19 4C", 20, "71 01 04"},
        {"a buffer of 8 octets", "02 05 01 0C 0C 02 00 04 D2 19 4C", 8, "-"},
        {"a buffer of 5 octets", "02 05 01 0C 0C 02 00 04 D2 19 4C", 5, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.sent.clear();
        Receive(Datagram(Hex(c.apdu)), kClient, c.size);
        if (std::string(c.answer) == "-") {
            EXPECT_TRUE(host.sent.empty());
            continue;
        }
        ASSERT_EQ(host.sent.size(), 1u);
        // The limit holds for the whole datagram, not just its APDU.
        EXPECT_LE(host.sent[0].message.size(), c.size);
        EXPECT_EQ(ToHex(ApduOf(host.sent[0].message)), ToHex(Hex(c.answer)));
        EXPECT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kNone)
            << "cleared after the answer";
    }
}

TEST_F(ServerRespondTest, ObjectListsUpToAHundredIdentifiers) {
    // 7 objects of the fixture and 92 more: 100 identifiers with the device.
    for (unsigned i = 100; i < 192; ++i) {
        // The instances 100 to 191 of object type 2, 92 in all.
        BACnetPrimitiveObjectIdentifier id(2, i);
        ASSERT_EQ(device->RegisterBACnetObject(&id), 1);
    }
    const Octets read = Hex("02 05 01 0C 0C 02 00 04 D2 19 4C");
    host.sent.clear();
    Receive(Datagram(read));
    ASSERT_EQ(host.sent.size(), 1u);
    Octets apdu = ApduOf(host.sent[0].message);
    // 100 identifiers of 5 octets are 500, with 12 more for the header and tags.
    ASSERT_GT(apdu.size(), 500u);
    // The first identifier starts after 11 octets: three of ACK header, five of object identifier,
    // two of property and the opening tag.
    EXPECT_EQ(ToHex(Octets(apdu.begin() + 11, apdu.begin() + 16)), "C4 02 00 04 D2")
        << "device first";

    // One more makes 101. The list would be 517 octets, well within 1476, so it is the number of
    // identifiers and not the room that leads to the Abort.
    BACnetPrimitiveObjectIdentifier last(2, 192);
    ASSERT_EQ(device->RegisterBACnetObject(&last), 1);
    host.sent.clear();
    Receive(Datagram(read));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(ToHex(ApduOf(host.sent[0].message)), "71 01 04");
    host.sent.clear();
    // 29 65 asks for element 101 alone. Single elements stay readable when the whole list is
    // refused, and C0 is instance 192, registered last.
    Receive(Datagram(Hex("02 05 01 0C 0C 02 00 04 D2 19 4C 29 65")));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(ToHex(ApduOf(host.sent[0].message)),
              "30 01 0C 0C 02 00 04 D2 19 4C 29 65 3E C4 00 80 00 C0 3F")
        << "index 101: the last one";
}

TEST_F(ServerRespondTest, EveryMessagePrintsTheAnswerRoom) {
    ::testing::internal::CaptureStdout();
    Receive(Datagram(kReadPV));
    // A buffer smaller than 1476 is printed as it is.
    Receive(Datagram(kReadPV), kClient, 300);
    // An NPDU without an APDU gets no answer, yet its line is printed, so the printing does not
    // depend on the message being served.
    Receive(Hex("81 0A 00 06 01 04"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The text is compared as a whole: any further output to stdout while a message is handled
    // would fail here.
    EXPECT_EQ(out,
              "FYI: GetMaxAPDULength = 1476\n"
              "FYI: GetMaxAPDULength = 300\n"
              "FYI: GetMaxAPDULength = 1476\n");
}

TEST_F(ServerRespondTest, WithoutSenderNothingIsSent) {
    // Without a callback the answer cannot leave, and Receive reports 0 octets sent.
    device->RegisterSendBACnetMessage(nullptr);
    EXPECT_EQ(Receive(Datagram(kReadPV)), 0u);
    host.sendResult = false;
    // This sender hands back host.sendResult, false here, and records nothing.
    device->RegisterSendBACnetMessage([](void* context, const unsigned char*, unsigned char,
                                         unsigned char*, unsigned short,
                                         bool) { return static_cast<Host*>(context)->sendResult; });
    EXPECT_EQ(Receive(Datagram(kReadPV)), 0u) << "a failed send counts nothing";
    // An answer that could not be sent leaves no error record behind either.
    EXPECT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kNone);
}

}  // namespace
