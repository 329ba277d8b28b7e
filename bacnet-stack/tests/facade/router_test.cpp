// The virtual-device router on its own: the DNET filter, the device a
// message addresses, Who-Is to every device and the source rewriting of
// answers, with devices whose sender records what they send.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "router/virtual_devices.h"

using namespace DVKBACnetAPI;
using e2e::g_sent;
using e2e::Hex;
using e2e::Octets;
using e2e::RecordSend;
using e2e::Sent;
using e2e::ToHex;

namespace {

const unsigned char kSource[6] = {127, 0, 0, 1, 0xBA, 0xC1};

class Router : public ::testing::Test {
  protected:
    void SetUp() override { g_sent.clear(); }

    // Gives the device its own option map with just Who-Is and ReadProperty, and its own recording
    // sender. The instance must be one AddDevice accepts, because the pointer is used straight
    // after the check.
    CBACnetAPI* Add(unsigned instance) {
        CBACnetAPI* device = router.AddDevice(instance);
        EXPECT_NE(device, nullptr);
        ServerOptionMap options{{OptionWhoIs, 1}, {OptionReadProperty, 1}};
        device->Initialize(options);
        device->RegisterSendBACnetMessage(RecordSend);
        return device;
    }

    int Route(const Octets& datagram) {
        CBACnetAPIResponce message;
        // A datagram that does not decode gives -1, which keeps it apart from the router's 0 for a
        // message nobody answered.
        if (message.Decode(datagram.data(), static_cast<unsigned short>(datagram.size())) == 0)
            return -1;
        return router.ProcessIncommingMessage(&message, kSource, sizeof kSource, nullptr,
                                              RecordSend);
    }

    // Instances of the I-Ams sent (object identifier of each).
    std::vector<unsigned> IAmInstances() const {
        std::vector<unsigned> instances;
        for (const Sent& s : g_sent) {
            const Octets apdu = e2e::APDU(s.message);
            // An APDU starting 10 00 is an unconfirmed I-Am; octet 2 is the tag and octets 3 to 6
            // the object identifier. The mask keeps the 22 instance bits: 0x020004D2 gives 0x4D2 =
            // 1234, and the type 8 above them drops out.
            if (apdu.size() >= 7 && apdu[0] == 0x10 && apdu[1] == 0x00)
                instances.push_back(e2e::Unsigned(Octets(apdu.begin() + 3, apdu.begin() + 7)) &
                                    0x3FFFFF);
        }
        return instances;
    }

    CBACnetVirtualBACnetDevicesServer router;
};

// ReadProperty object-identifier of the device, NPDU given as octets.
Octets ReadWithNPDU(const std::string& npdu) {
    Octets body = Hex(npdu);
    // A confirmed ReadProperty (service 0C) with invoke id 1 for property 4B = 75. The object 02
    // 3F FF FF is device 4194303, the wildcard, so the NPDU alone decides which device answers.
    const Octets apdu = Hex("00 05 01 0C 0C 02 3F FF FF 19 4B");
    body.insert(body.end(), apdu.begin(), apdu.end());
    return e2e::BVLL(0x0A, body);
}

TEST_F(Router, DevicesAreKeptOncePerInstance) {
    CBACnetAPI* first = Add(1234);
    EXPECT_EQ(router.AddDevice(1234), first);
    EXPECT_EQ(router.GetDevice(1234), first);
    EXPECT_EQ(router.GetDevice(77), nullptr);
    EXPECT_EQ(router.AddDevice(4194303), nullptr) << "the wildcard instance is no device";
    // The result tells whether a device was removed: 0 for an unknown instance, 1 for a known one.
    EXPECT_EQ(router.RemoveDevice(77), 0);
    EXPECT_EQ(router.RemoveDevice(1234), 1);
    EXPECT_EQ(router.GetDevice(1234), nullptr);
    BACnetPrimitiveObjectIdentifier object(2, 1);
    EXPECT_EQ(router.AddObjectToDevice(1234, &object), 0);
}

TEST_F(Router, DestinationNetworkFilter) {
    router.SetNetworkNumber(5);
    Add(1234);
    struct Case {
        const char* npdu;
        bool answered;
    };
    // Control 24 means a destination is present and a reply is expected; then come DNET (2
    // octets), the address length, the address and the hop count FF. In the last case length 02
    // and 04 D2 name device 1234.
    const Case cases[] = {
        {"01 04", true},                    // no destination
        {"01 24 FF FF 00 FF", true},        // global broadcast
        {"01 24 00 05 00 FF", true},        // our network, broadcast on it
        {"01 24 00 07 00 FF", false},       // another network
        {"01 24 00 05 02 04 D2 FF", true},  // our network, our device
    };
    for (const Case& c : cases) {
        // SetUp runs once for the whole table, so each case has to start from an empty list
        // itself.
        g_sent.clear();
        Route(ReadWithNPDU(c.npdu));
        EXPECT_EQ(g_sent.size(), c.answered ? 1u : 0u) << c.npdu;
    }
}

TEST_F(Router, DADRNamesTheDeviceWithoutItOnlyASingleDeviceAnswers) {
    router.SetNetworkNumber(5);
    Add(1234);
    Route(ReadWithNPDU("01 04"));
    EXPECT_EQ(g_sent.size(), 1u) << "one device takes messages without DADR";
    Add(77);
    g_sent.clear();
    Route(ReadWithNPDU("01 04"));
    EXPECT_TRUE(g_sent.empty()) << "with two devices a message without DADR reaches none";
    Route(ReadWithNPDU("01 24 00 05 02 04 D2 FF"));
    // ASSERT rather than EXPECT, since g_sent[0] is read next and must exist.
    ASSERT_EQ(g_sent.size(), 1u);
    // The answer comes from 1234: SNET 5, SADR 04 D2.
    EXPECT_NE(ToHex(g_sent[0].message)
                  .find("0005020"
                        "4d2"),
              std::string::npos)
        << ToHex(g_sent[0].message);
    g_sent.clear();
    // An instance can be given in one octet: 4D = 77, and the answer carries a source address of
    // the same length.
    Route(ReadWithNPDU("01 24 00 05 01 4D FF"));
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_NE(ToHex(g_sent[0].message).find("0005014d"), std::string::npos)
        << ToHex(g_sent[0].message);
    g_sent.clear();
    Route(ReadWithNPDU("01 24 00 05 05 01 02 03 04 05 FF"));
    EXPECT_TRUE(g_sent.empty()) << "a DADR above 4 octets names no device";
}

TEST_F(Router, WhoIsReachesEveryDeviceForItsOwnRange) {
    Add(1234);
    Add(77);
    // The result is a flag and not a count: two devices answer and it is still 1.
    EXPECT_EQ(Route(e2e::WhoIs()), 1);
    // The order matters in this comparison: the I-Ams come in the order the devices were added,
    // not by instance.
    EXPECT_EQ(IAmInstances(), (std::vector<unsigned>{1234, 77}));
    for (const Sent& s : g_sent) EXPECT_TRUE(s.broadcast);
    g_sent.clear();
    // 1234 lies within 1000 to 2000 and 77 does not, so one device stays silent.
    EXPECT_EQ(Route(e2e::WhoIs(1000, 2000)), 1);
    EXPECT_EQ(IAmInstances(), (std::vector<unsigned>{1234}));
    g_sent.clear();
    EXPECT_EQ(Route(e2e::WhoIs(5000, 6000)), 0);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Router, NetworkAbove16BitsPassesOnlyBroadcastAndNoDestination) {
    // 65541 has 5 in its low 16 bits. A message for DNET 5 must still be dropped, while an answer
    // to the global broadcast carries SNET 0005.
    router.SetNetworkNumber(65536 + 5);
    Add(1234);
    Route(ReadWithNPDU("01 24 00 05 00 FF"));
    EXPECT_TRUE(g_sent.empty());
    Route(ReadWithNPDU("01 24 FF FF 00 FF"));
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_NE(ToHex(g_sent[0].message).find("00050204d2"), std::string::npos)
        << "the device sits on network 5";
}

TEST_F(Router, UpdateNPDURewritesTheSource) {
    Octets iam = Hex("81 0B 00 0C 01 00 10 00 C4 02 00 04");
    Octets buffer(iam);
    // The buffer grows to 64 octets to leave room for the inserted source; the message length
    // passed in stays 12.
    buffer.resize(64);
    EXPECT_EQ(router.UpdateNPDU(1234, buffer.data(), static_cast<unsigned short>(iam.size()), 64),
              iam.size())
        << "network 0 leaves the message";
    router.SetNetworkNumber(5);
    // The same NPDU and APDU without the four BVLL octets in front, which UpdateNPDU turns down
    // with 0.
    Octets mstp = Hex("01 00 10 00 C4 02 00 04");
    mstp.resize(64);
    EXPECT_EQ(router.UpdateNPDU(1234, mstp.data(), 8, 64), 0) << "a message without BVLL";
    // Five octets go in after the control octet: SNET 00 05, length 02, address 04 D2. Control
    // becomes 08 (source present) and the BVLL length grows from 0C = 12 to 11 hex = 17.
    const unsigned short length =
        router.UpdateNPDU(1234, buffer.data(), static_cast<unsigned short>(iam.size()), 64);
    EXPECT_EQ(ToHex(Octets(buffer.begin(), buffer.begin() + length)),
              ToHex(Hex("81 0B 00 11 01 08 00 05 02 04 D2 10 00 C4 02 00 04")));
    buffer = iam;
    // Even a one-octet address needs four more octets (SNET, length, address), and the limit
    // leaves two.
    EXPECT_EQ(router.UpdateNPDU(255, buffer.data(), static_cast<unsigned short>(iam.size()),
                                static_cast<unsigned short>(iam.size() + 2)),
              0)
        << "no room for the new source";
}

TEST_F(Router, WhoIsRouterToNetworkNeedsASenderAndTwoDevices) {
    router.SetNetworkNumber(5);
    Add(1234);
    CBACnetAPIResponce message;
    // Control 80 marks a network layer message and type 00 is Who-Is-Router-To-Network, here
    // without a network number.
    const Octets request = Hex("81 0B 00 07 01 80 00");
    ASSERT_GT(message.Decode(request.data(), static_cast<unsigned short>(request.size())), 0u);
    EXPECT_EQ(
        router.ProcessNetworkLayerMessages(&message, kSource, sizeof kSource, nullptr, RecordSend),
        0);
    // Instance 0 is an ordinary device and makes up the second one the router needs before it
    // answers.
    Add(0);
    EXPECT_EQ(
        router.ProcessNetworkLayerMessages(&message, kSource, sizeof kSource, nullptr, nullptr), 0)
        << "no sender, no answer";
    EXPECT_EQ(
        router.ProcessNetworkLayerMessages(&message, kSource, sizeof kSource, nullptr, RecordSend),
        1);
    // The list was not cleared since the start, so one entry also shows that the two calls before
    // sent nothing.
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(ToHex(g_sent[0].message), ToHex(Hex("81 0B 00 09 01 80 01 00 05")));
    EXPECT_TRUE(g_sent[0].broadcast);
}

TEST_F(Router, ServerOptionsAndForeignDeviceReachEveryDevice) {
    Add(1234);
    Add(77);
    // The new map replaces the old options instead of adding to them: Who-Is is missing from it
    // and is therefore off.
    router.SetServerOptions(ServerOptionMap{{OptionReadProperty, 1}});
    EXPECT_EQ(Route(e2e::WhoIs()), 0) << "Who-Is is off on both devices now";
    EXPECT_TRUE(g_sent.empty());
    // AddDevice is called directly because the fixture's Add would initialise the device with its
    // own options and hide the inherited ones.
    CBACnetAPI* later = router.AddDevice(88);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->Options().count(OptionWhoIs), 0u) << "a new device takes the router's options";
    EXPECT_EQ(later->Options().count(OptionReadProperty), 1u);
    const unsigned char bbmd[6] = {127, 0, 0, 2, 0xBA, 0xC0};
    router.SetForeignDevice(true, bbmd, sizeof bbmd);
    for (const auto& device : router.Devices())
        EXPECT_TRUE(device->IsConnectionStringBBMDAddress(bbmd, sizeof bbmd));
}

}  // namespace
