// The client half from outside: the test host in client mode builds
// requests with the library's builders, sends them to an npm device
// (@bacnet-js/client, npm_device.js) on loopback and reports the
// notifications its answers give; and the test host with two devices on
// network 5, reached through DNET and DADR by a plain UDP client.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e_support.h"
#include "test_needs.h"

using namespace e2e;

namespace {

// Each test gets its own pair of processes, so invoke ids start at 0 again and no output of an
// earlier test can match.
class NpmDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        // Checked before anything is started, so both pointers may still be null when TearDown
        // runs.
        KEST_NEEDS(!PeerModules().empty(),
                   "node or the npm peers (tools/bacnet-peer, npm ci) are missing");
        // The variable is set through env, so it reaches the node process without changing the
        // environment of the test itself.
        device = Host::Program({"env", "BACNET_PEER_MODULES=" + PeerModules(), "node",
                                std::string(DVKBACNET_FACADE_TESTS_DIR) + "/npm_device.js"});
        ASSERT_TRUE(device->Started()) << "the npm device did not come up";
        host.reset(new Host({"-c", "-q"}));
        ASSERT_TRUE(host->Started());
    }

    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, hence the null checks. The
        // host has to exit with 0; the result of the device's Stop is not looked at.
        if (host) {
            EXPECT_EQ(host->Stop(), 0);
        }
        if (device) device->Stop();
    }

    // Sends one request built by the host; the notification lines it
    // brought, up to and including the first that starts with last.
    std::vector<std::string> Ask(const std::string& request, const std::string& last) {
        // Taken before the command is sent, so that the search starts after the output of earlier
        // requests. Taken later, it could miss a quick answer.
        const size_t from = host->LineCount();
        host->Command("send 127.0.0.1 " + std::to_string(device->Port()) + " " + request);
        size_t at = 0;
        // The position of this line is also where the search for notifications begins, so anything
        // printed before the request was built is left out.
        const std::string built = host->WaitLine("built ", 10, from, &at);
        EXPECT_NE(built, "built none") << request;
        size_t end = 0;
        // A missing answer is recorded but does not end the function; the caller's check on the
        // number of notes then stops the test.
        EXPECT_FALSE(host->WaitLine(last, 15, at, &end).empty()) << request << " gave no " << last;
        std::vector<std::string> notes;
        const std::vector<std::string> lines = host->Lines();
        // The line at end belongs to the result. The second bound keeps the index inside the copy
        // of the lines. Lines starting with "notify xml " are dropped, so callers count only the
        // other notifications.
        for (size_t i = at; i <= end && i < lines.size(); ++i)
            if (lines[i].compare(0, 7, "notify ") == 0 &&
                lines[i].compare(0, 11, "notify xml ") != 0)
                notes.push_back(lines[i]);
        return notes;
    }

    std::unique_ptr<Host> device;
    std::unique_ptr<Host> host;
};

// The source as the host prints it. The port is asked for at run time, so expected lines cannot
// contain it as a constant.
std::string Source(const Host& device) { return "src=127.0.0.1:" + std::to_string(device.Port()); }

TEST_F(NpmDevice, IAmsReachTheIAmNotification) {
    // Both answers come from the same address and port and differ in their network number. Waiting
    // for net=9 works because that answer comes second; waiting for any iam line would stop after
    // the first.
    const std::vector<std::string> notes = Ask("whois 0 0 0 4194303", "notify iam net=9");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "notify iam net=0 zero=0 " + Source(*device) +
                            " instance=4321 vendor=260 maxapdu=1482 seg=3");
    EXPECT_EQ(notes[1], "notify iam net=9 zero=0 " + Source(*device) +
                            " instance=4322 vendor=260 maxapdu=480 seg=0");
}

TEST_F(NpmDevice, AnswersReachTheirNotificationsWithTheirInvokeIds) {
    // The request as the host's command reads it, and the complete line it has to produce.
    struct Case {
        const char* request;
        const char* notification;
    };
    // Invoke ids count from 0 in the host's fresh library.
    const Case cases[] = {
        {"read 0 0 0 0 85",
         "notify read net=0 id=0 service=12 object=0,0 property=85 index=0/0 "
         "xml=<abstract_syntax_type "
         "count='1'><primitive_real>61.500</primitive_real></abstract_syntax_type>"},
        {"readindex 0 0 8 4321 77 0 0",
         "notify read net=0 id=1 service=12 object=8,4321 property=77 index=0/0 "
         "xml=<abstract_syntax_type "
         "count='1'><primitive_char_string "
         "length='10'>npm-device</primitive_char_string></abstract_syntax_type>"},
        {"read 0 0 0 5 85", "notify error id=2 net=0 service=12 class=1 code=31"},
        {"read 0 0 0 99 85", "notify reject id=3 net=0 reason=9"},
        {"read 0 0 0 98 85", "notify abort id=4 net=0 server=1 reason=4"},
        {"writereal 0 0 2 0 85 8 44.5", "notify ack id=5 net=0 service=15"},
        {"writereal 0 0 2 1 85 8 44.5", "notify error id=6 net=0 service=15 class=2 code=40"},
        {"subscribe 0 0 0 0 7 120", "notify ack id=7 net=0 service=5"},
        {"cancel 0 0 0 0 7", "notify ack id=8 net=0 service=5"},
    };
    // The order is part of the expectation: the ids 0 to 8 follow the position in the list, so a
    // case put in the middle shifts the ids of all later ones.
    for (const Case& c : cases) {
        // Cuts the expected line before its id, so "notify error id=2 net=0" gives "notify error".
        // A wrong id then shows up as a difference between two lines and not as a timeout.
        const std::string kind =
            std::string(c.notification).substr(0, std::string(c.notification).find(" id="));
        const std::vector<std::string> notes = Ask(c.request, kind);
        ASSERT_EQ(notes.size(), 1u) << c.request;
        EXPECT_EQ(notes[0], c.notification) << c.request;
    }
    // An ack carries only the invoke id and the service, so the device's own output is needed to
    // show that priority, value and lifetime arrived unchanged.
    EXPECT_FALSE(device->WaitLine("writeProperty 2,0 85 priority=8 value=44.5", 5).empty());
    EXPECT_FALSE(
        device->WaitLine("subscribeCov 0,0 process=7 cancel=false lifetime=120", 5).empty());
    EXPECT_FALSE(device->WaitLine("subscribeCov 0,0 process=7 cancel=true", 5).empty());
}

TEST_F(NpmDevice, ReadPropertyMultipleValuesAndErrorsArriveOneByOne) {
    // The error is the last of the three, so waiting for it collects both values as well. All
    // three carry id 0, since they answer a single request.
    const std::vector<std::string> notes = Ask("rpm 0 0 0 0 8", "notify error");
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0],
              "notify read net=0 id=0 service=14 object=0,0 property=85 index=0/0 "
              "xml=<abstract_syntax_type "
              "count='1'><primitive_real>61.500</primitive_real></abstract_syntax_type>");
    EXPECT_EQ(notes[1],
              "notify read net=0 id=0 service=14 object=0,0 property=77 index=0/0 "
              "xml=<abstract_syntax_type "
              "count='1'><primitive_char_string length='6'>outlet</primitive_char_string>"
              "</abstract_syntax_type>");
    EXPECT_EQ(notes[2], "notify error id=0 net=0 service=14 class=2 code=32");
    EXPECT_FALSE(device->WaitLine("readPropertyMultiple", 5).empty());
}

// ---- two devices behind network 5 ----

class TwoDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        host.reset(new Host({"-n", "5", "-d", "1234", "-d", "0"}));
        ASSERT_TRUE(host->Started());
    }
    // No null check is needed here: SetUp assigns host before its only assertion.
    void TearDown() override { EXPECT_EQ(host->Stop(), 0); }

    std::unique_ptr<Host> host;
    Client client;
};

// Puts a routed header in front of the APDU of a plain request. In "01 24 00 05 02 04 D2 FF", 24
// marks a destination and an expected reply, 00 05 is the network, 02 the address length, 04 D2
// the address 1234 and FF the hop count.
Octets WithNPDU(const std::string& npdu, const Octets& datagram) {
    // datagram: BVLL, NPDU 01 04, APDU; the NPDU replaced.
    Octets body = Hex(npdu);
    // Skips 6 octets: 4 of the BVLL and 2 of the plain NPDU. A datagram that already has a longer
    // NPDU would be cut in the wrong place.
    body.insert(body.end(), datagram.begin() + 6, datagram.end());
    return BVLL(0x0A, body);
}

TEST_F(TwoDevices, OneWhoIsGivesTwoIAmsAndDADRReachesOneDevice) {
    client.Send(host->Port(), WhoIs());
    std::vector<Octets> iAms;
    // One request, two datagrams. The checks below also fix their order: device 1234 first, then
    // device 0.
    for (int i = 0; i < 2; ++i) iAms.push_back(client.Receive(10));
    // Control 28 announces both a destination, here the broadcast network FF FF, and a source. The
    // source is network 5 with the 2-octet address 04 D2. Device 0 needs only one address octet,
    // so its header is one octet shorter.
    ASSERT_EQ(ToHex(Octets(iAms[0].begin() + 4, iAms[0].begin() + 15)),
              ToHex(Hex("01 28 FF FF 00 00 05 02 04 D2 FF")));
    ASSERT_EQ(ToHex(Octets(iAms[1].begin() + 4, iAms[1].begin() + 14)),
              ToHex(Hex("01 28 FF FF 00 00 05 01 00 FF")));

    const Octets read = WithNPDU("01 24 00 05 02 04 D2 FF", ReadProperty(3, 0, 0, 85));
    client.Send(host->Port(), read);
    const Octets answer = client.Receive(10);
    // Guards the slice below, which would otherwise run past the end of a short or empty answer.
    ASSERT_GT(answer.size(), 11u);
    // Control 08 announces a source only, so no hop count follows the address. The source names
    // device 1234, the one that was addressed.
    EXPECT_EQ(ToHex(Octets(answer.begin() + 4, answer.begin() + 11)),
              ToHex(Hex("01 08 00 05 02 04 D2")));
    std::vector<Tag> value;
    ASSERT_TRUE(ReadPropertyValue(APDU(answer), &value));
    EXPECT_FLOAT_EQ(Real(value.at(0).data), 61.5f);

    // Without DADR no device takes it; DNET 7 none either.
    client.Send(host->Port(), ReadProperty(4, 0, 0, 85));
    client.Send(host->Port(), WithNPDU("01 24 00 07 02 04 D2 FF", ReadProperty(5, 0, 0, 85)));
    // The request that is answered goes last. If either of the two before it were answered, its
    // id, 4 or 5, would arrive first and fail the check, so there is no need to wait for silence.
    client.Send(host->Port(), WithNPDU("01 24 00 05 01 00 FF", ReadProperty(6, 0, 0, 85)));
    const Octets next = client.Receive(10);
    EXPECT_EQ(APDU(next).at(1), 6) << "only the read for device 0 is answered: " << ToHex(next);
    EXPECT_EQ(ToHex(Octets(next.begin() + 4, next.begin() + 10)), ToHex(Hex("01 08 00 05 01 00")));
    // The decoding is an additional check that runs only where tshark is present; the octet
    // comparisons above do not depend on it.
    if (HaveTshark()) {
        const std::string decoded = TsharkDecode({iAms[0], iAms[1], read, answer, next});
        EXPECT_NE(decoded.find("Source Network Address: 5"), std::string::npos)
            << decoded.substr(0, 4000);
        EXPECT_EQ(decoded.find("Malformed"), std::string::npos);
    }
}

TEST_F(TwoDevices, SubscribeCOVThroughADADR) {
    client.Send(host->Port(), WithNPDU("01 24 00 05 02 04 D2 FF", SubscribeCOV(9, 3, 0, 0, 0, 60)));
    // Matches on the first APDU octet, 20 for a simple ack, so a notification arriving before it
    // is not taken for the answer.
    const Octets ack = client.ReceiveMatching(
        10, [](const Octets& d) { return APDU(d).size() >= 3 && APDU(d)[0] == 0x20; });
    ASSERT_FALSE(ack.empty());
    // The ack repeats invoke id 9 and names service 5, the subscription.
    EXPECT_EQ(ToHex(APDU(ack)), ToHex(Hex("20 09 05")));
    EXPECT_EQ(ToHex(Octets(ack.begin() + 4, ack.begin() + 11)), ToHex(Hex("01 08 00 05 02 04 D2")));
    // 10 is an unconfirmed request and 02 its COV notification service. This first one reports the
    // value at the time of subscribing.
    const Octets first = client.ReceiveMatching(10, [](const Octets& d) {
        return APDU(d).size() >= 2 && APDU(d)[0] == 0x10 && APDU(d)[1] == 0x02;
    });
    ASSERT_FALSE(first.empty()) << "no COV notification";
    // Sent only after the first notification has been received, so the next match comes from the
    // change and not from the subscription itself.
    host->Command("set 0 0 80");
    const Octets changed = client.ReceiveMatching(10, [](const Octets& d) {
        return APDU(d).size() >= 2 && APDU(d)[0] == 0x10 && APDU(d)[1] == 0x02;
    });
    ASSERT_FALSE(changed.empty()) << "no COV notification after the change";
    // Notifications have to carry the source of device 1234 too, as the client has no other way to
    // tell two devices on one port apart at this level.
    EXPECT_EQ(ToHex(Octets(changed.begin() + 4, changed.begin() + 11)),
              ToHex(Hex("01 08 00 05 02 04 D2")));
}

}  // namespace
