// Set-up of a device server: construction and Reset, the option table that
// turns server options into service flags, hook, network and object
// registration, the property-profile operations and the sender.
#include <gtest/gtest.h>

#include <vector>

#include "codec/error_container.h"
#include "server_test_support.h"

using namespace DVKBACnetAPI;
using namespace server_test;

namespace {

// Drives a device through the calls its host makes and checks the outcome by getters, by what the
// sender hook captured and by answers to raw client requests. The ServerConstructionTest cases
// build bare devices, while the fixture cases begin after SetUp has started one with default
// options, the host's hooks and eight objects, so revision checks count up from 8. State carries
// on from step to step within a test, so the order of its calls matters. Where a test calls
// Receive and then inspects host.sent, it clears that list first; Ask does this itself.
class ServerSetupTest : public ServerTest {};

TEST(ServerConstructionTest, ANewDeviceServesNothing) {
    CBACnetAPI device;
    for (unsigned bit = 0; bit < kServicesSupportedFlags; ++bit)
        EXPECT_FALSE(device.ServiceEnabled(bit)) << bit;
    EXPECT_EQ(device.DatabaseRevision(), 0u);
    EXPECT_EQ(device.OwnDeviceInstance(), 0u);
    EXPECT_FALSE(device.HasSender());
    EXPECT_EQ(device.GetMaxAPDULengthAccepted(), 1476u);
    // A requested 2000 is cut to the device's own limit of 1476.
    EXPECT_EQ(device.GetMaxAPDULength(2000), 1476u);
}

TEST(ServerConstructionTest, EachOptionEnablesItsService) {
    // Pairs an option number with the service bit it turns on. The two numberings are unrelated,
    // for example option 9 gives bit 12 and option 13 gives bit 34.
    const struct {
        uint32_t option;
        unsigned bit;
    } table[] = {{0, 5},  {1, 38}, {2, 33},  {3, 27},  {4, 1},   {5, 28},
                 {6, 32}, {9, 12}, {10, 14}, {11, 15}, {12, 16}, {13, 34}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.option);
        // A fresh device per row lets the inner loop prove that the option sets its own bit and
        // leaves the others clear.
        CBACnetAPI device;
        device.Initialize({{row.option, 1}});
        for (unsigned bit = 0; bit < kServicesSupportedFlags; ++bit)
            EXPECT_EQ(device.ServiceEnabled(bit), bit == row.bit) << bit;
        // 0x100 is non-zero but its low byte is 0, so the service goes off again. The second
        // Initialize also shows that a later call overrides an earlier one.
        device.Initialize({{row.option, 0x100}});
        EXPECT_FALSE(device.ServiceEnabled(row.bit)) << "the low byte counts";
    }
    CBACnetAPI device;
    // These options are accepted but belong to no service bit, so the whole range must stay clear.
    device.Initialize({{7, 1}, {8, 1}, {14, 1}, {22, 1}, {23, 1}});
    for (unsigned bit = 0; bit < kServicesSupportedFlags; ++bit)
        EXPECT_FALSE(device.ServiceEnabled(bit)) << bit;
}

TEST_F(ServerSetupTest, TheValueSinkSwitchesWriteProperty) {
    // Starts over with an empty option map, so bit 15 can come only from Start registering HostSet
    // and not from option 11, which the table above ties to the same bit.
    Start({});
    EXPECT_TRUE(device->ServiceEnabled(15)) << "registering a sink enables it";
    device->RegisterWriteProperty(nullptr);
    EXPECT_FALSE(device->ServiceEnabled(15));
}

TEST_F(ServerSetupTest, InitializeReplacesTheOptionsAndEndsSubscriptions) {
    // SubscribeCOV of AV 3 from the client: one subscription.
    Receive(Datagram(Hex("02 05 07 05 09 01 1C 00 80 00 03 29 00 39 3C")));
    // Guards the check after Initialize: without a subscription in place, a count of 0 there would
    // prove nothing.
    ASSERT_EQ(device->Subscriptions().Size(), 1u);
    device->Initialize({{OptionReadProperty, 1}});
    EXPECT_EQ(device->Subscriptions().Size(), 0u);
    EXPECT_EQ(device->Options().size(), 1u);
    EXPECT_TRUE(device->ServiceEnabled(12));
    // Bit 14 was on through option 10 of the default map. The new map has no such entry, and a
    // missing option counts as off.
    EXPECT_FALSE(device->ServiceEnabled(14));
    EXPECT_EQ(device->DatabaseRevision(), 8u) << "objects stay";
}

TEST_F(ServerSetupTest, ResetForgetsHooksAndObjectsButNotTheDevice) {
    // Gives Reset a foreign-device address to forget, which the BBMD check below relies on.
    device->SetAsForeignDevice(true, kBBMD.data(), 6);
    device->Reset();
    // The one entry left is the device's own identifier; the other seven objects are gone and the
    // revision restarts at 0.
    EXPECT_EQ(device->ObjectList().GetCount(), 1u);
    EXPECT_EQ(device->OwnDeviceInstance(), kDevice);
    EXPECT_EQ(device->DatabaseRevision(), 0u);
    EXPECT_FALSE(device->HasSender());
    EXPECT_FALSE(device->IsConnectionStringBBMDAddress(kBBMD.data(), 6));
    host.sent.clear();
    // 10 08 is a Who-Is without a range, which a device would normally answer. After Reset nothing
    // is counted as sent and nothing reaches the host.
    EXPECT_EQ(Receive(Datagram(Hex("10 08"))), 0u);
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(ServerSetupTest, HookRegistration) {
    // RegisterObject sets the context pointer handed to the hooks, and null is refused. The hooks
    // themselves accept null, which takes the hook out, as HasSender shows for the sender.
    EXPECT_EQ(device->RegisterObject(nullptr), 0);
    EXPECT_EQ(device->RegisterGetProperty(nullptr), 1);
    EXPECT_EQ(device->RegisterSearchDevice(nullptr), 1);
    EXPECT_EQ(device->RegisterCurrentTime(nullptr), 1);
    EXPECT_EQ(device->RegisterManageSystemProperties(nullptr), 1);
    EXPECT_EQ(device->RegisterFileIO(nullptr), 1);
    EXPECT_EQ(device->RegisterSendBACnetMessage(nullptr), 1);
    EXPECT_FALSE(device->HasSender());
}

TEST_F(ServerSetupTest, NetworkRegistration) {
    const unsigned char mac[7] = {1, 2, 3, 4, 5, 6, 7};
    // Network 65535 is the BACnet broadcast number and cannot be a device's own network. A MAC may
    // have at most 6 octets, so 7 is refused and 6 is taken.
    EXPECT_EQ(device->RegisterNetwork(65535, mac, 2), 0);
    EXPECT_EQ(device->RegisterNetwork(5, mac, 7), 0);
    EXPECT_EQ(device->RegisterNetwork(5, mac, 6), 1);
    // A null MAC is accepted whatever length comes with it, and it replaces the one registered
    // just before.
    EXPECT_EQ(device->RegisterNetwork(5, nullptr, 3), 1);
    // With no MAC the answers carry no source.
    host.sent.clear();
    Receive(Datagram(Hex("02 05 01 0C 0C 00 00 00 01 19 55")));
    ASSERT_EQ(host.sent.size(), 1u);
    // Skips the 4 octets of BVLL header and looks at the NPDU: version 01, then control 00. A
    // source address would set bit 0x08 in the control octet.
    EXPECT_EQ(ToHex(Octets(host.sent[0].message.begin() + 4, host.sent[0].message.begin() + 6)),
              "01 00");
}

TEST_F(ServerSetupTest, ForeignDeviceRegistration) {
    device->SetAsForeignDevice(true, kBBMD.data(), 6);
    EXPECT_TRUE(device->IsConnectionStringBBMDAddress(kBBMD.data(), 6));
    // Length is part of the match, so the first 5 octets of the right address are not enough.
    EXPECT_FALSE(device->IsConnectionStringBBMDAddress(kBBMD.data(), 5));
    EXPECT_FALSE(device->IsConnectionStringBBMDAddress(kClient.data(), 6));
    EXPECT_FALSE(device->IsConnectionStringBBMDAddress(nullptr, 6));
    // A length outside 1-6 keeps the address.
    device->SetAsForeignDevice(true, kClient.data(), 7);
    EXPECT_TRUE(device->IsConnectionStringBBMDAddress(kBBMD.data(), 6));
}

TEST_F(ServerSetupTest, ObjectRegistrationAndDeletion) {
    EXPECT_EQ(device->RegisterBACnetObject(nullptr), 0);
    BACnetPrimitiveObjectIdentifier listed(0, 1);
    // Registering a listed identifier again reports success but changes neither the list nor the
    // revision.
    EXPECT_EQ(device->RegisterBACnetObject(&listed), 1);
    EXPECT_EQ(device->DatabaseRevision(), 8u) << "already listed";
    EXPECT_EQ(device->ObjectList().GetCount(), 8u);

    BACnetPrimitiveObjectIdentifier file(10, 1);
    EXPECT_EQ(device->RegisterBACnetObject(&file), 1);
    EXPECT_EQ(device->DatabaseRevision(), 9u);
    // Reads property 96 of the device. In the answer, 85 08 is a bit string of 8 octets, of which
    // 05 gives the unused bits at the end. E4 sets bits 0, 1, 2 and 5, A0 sets bits 8 and 10, and
    // 10 sets bit 19: the object types now registered.
    EXPECT_EQ(Ask(Hex("02 05 01 0C 0C 02 00 04 D2 19 60")),
              "30 01 0C 0C 02 00 04 D2 19 60 3E 85 08 05 E4 A0 10 00 00 00 00 3F")
        << "file (10) among the object types";
    // Property 79 of the new file object. The host holds no value for it, so the device derives
    // the answer, enumerated 10, from the identifier.
    EXPECT_EQ(Ask(Hex("02 05 01 0C 0C 02 80 00 01 19 4F")),
              "30 01 0C 0C 02 80 00 01 19 4F 3E 91 0A 3F");

    // The device's own identifier cannot be deleted, and neither a refused delete nor an unknown
    // object moves the revision.
    BACnetPrimitiveObjectIdentifier own(8, kDevice), unknown(0, 99);
    EXPECT_EQ(device->DeleteBACnetObject(&own), 0);
    EXPECT_EQ(device->DeleteBACnetObject(&unknown), 0);
    EXPECT_EQ(device->DeleteBACnetObject(nullptr), 0);
    EXPECT_EQ(device->DatabaseRevision(), 9u);
    EXPECT_EQ(device->DeleteBACnetObject(&listed), 1);
    EXPECT_EQ(device->DatabaseRevision(), 10u);
    EXPECT_FALSE(device->FindObjectWithID(&listed));
    // The host still holds 21.5 for this object, so the refusal comes from the device's list:
    // error class 1 (object), code 31 (unknown object).
    EXPECT_EQ(Ask(Hex("02 05 01 0C 0C 00 00 00 01 19 55")), "50 01 0C 91 01 91 1F");
}

TEST_F(ServerSetupTest, DeletingAnObjectEndsItsSubscriptions) {
    Receive(Datagram(Hex("02 05 07 05 09 01 1C 00 80 00 03 29 00 39 3C")));
    // The second subscription, process 2 on analog-input 1, is there to survive, so that the test
    // tells removal by object from clearing the whole table.
    Receive(Datagram(Hex("02 05 08 05 09 02 1C 00 00 00 01 29 00 39 3C")));
    ASSERT_EQ(device->Subscriptions().Size(), 2u);
    BACnetPrimitiveObjectIdentifier av(2, 3);
    ASSERT_EQ(device->DeleteBACnetObject(&av), 1);
    EXPECT_EQ(device->Subscriptions().Size(), 1u);
}

TEST_F(ServerSetupTest, PropertyRegistration) {
    const Octets read = Hex("02 05 01 0C 0C 00 80 00 03 19 1C");
    // Error class 2 (property), code 32 (unknown property): description is not enabled on
    // analog-value 3 until it is registered.
    EXPECT_EQ(Ask(read), "50 01 0C 91 02 91 20");
    // The third argument decides the state: 80 enables the property as not required, 105 makes it
    // required, and 65535 disables it again. Each call replaces the state left by the one before.
    EXPECT_EQ(device->RegisterProperty(2, 28, 80), 1);
    EXPECT_EQ(Ask(read), "30 01 0C 0C 00 80 00 03 19 1C 3E 71 00 3F")
        << "an empty text as constructed";
    EXPECT_FALSE(device->Profile().GetPropertyRequired(2, 28));
    EXPECT_EQ(device->RegisterProperty(2, 28, 105), 1);
    EXPECT_TRUE(device->Profile().GetPropertyRequired(2, 28));
    EXPECT_EQ(device->RegisterProperty(2, 28, 65535), 1);
    EXPECT_FALSE(device->Profile().GetPropertyEnabled(2, 28));
    EXPECT_EQ(Ask(read), "50 01 0C 91 02 91 20");

    EXPECT_EQ(device->RegisterProperty(3, 85, 105), 0) << "no binary-input registered";
    EXPECT_FALSE(device->Profile().IsObjectProfileLoaded(3));
    // Marking a property writable does not create a profile for a type that has no registered
    // object; the call has no effect.
    device->SetPropertyWritable(3, 85, true);
    EXPECT_FALSE(device->Profile().IsObjectProfileLoaded(3));

    // The write carries real 5.0 (44 40 A0 00 00) and gets a simple acknowledgement. Once the flag
    // is cleared, the same octets give class 2, code 40 (write access denied).
    device->SetPropertyWritable(0, 85, true);
    EXPECT_EQ(Ask(Hex("02 05 01 0F 0C 00 00 00 01 19 55 3E 44 40 A0 00 00 3F")), "20 01 0F");
    device->SetPropertyWritable(0, 85, false);
    EXPECT_EQ(Ask(Hex("02 05 01 0F 0C 00 00 00 01 19 55 3E 44 40 A0 00 00 3F")),
              "50 01 0F 91 02 91 28");
}

TEST_F(ServerSetupTest, DefaultPropertiesFollowTheOptions) {
    ServerOptionMap options = DefaultOptions();
    // The default map leaves change-of-value reporting off for analog outputs, so without this
    // line type 1 would fail the check for property 22 below.
    options[OptionCOVAnalogOutput] = 1;
    host = Host();
    // Built by hand, because Start would register HostClock and the check for property 56 needs a
    // device without a clock.
    device = std::make_unique<CBACnetAPI>();
    device->Initialize(ServerOptionMap());
    const std::pair<unsigned short, unsigned> objects[] = {{8, kDevice}, {0, 1}, {1, 2}, {2, 3}};
    for (const auto& o : objects) {
        BACnetPrimitiveObjectIdentifier id(o.first, o.second);
        ASSERT_EQ(device->RegisterBACnetObject(&id), 1);
    }
    // The options arrive after the objects, and Initialize alone enables none of the optional
    // properties. That takes RegisterDefaultProperties, which reads the options and hooks in force
    // when it is called.
    device->Initialize(options);
    for (unsigned short type : {0, 1, 2})
        EXPECT_FALSE(device->Profile().GetPropertyEnabled(type, 22)) << type;
    EXPECT_FALSE(device->Profile().GetPropertyEnabled(8, 152));
    device->RegisterDefaultProperties();
    for (unsigned short type : {0, 1, 2})
        EXPECT_TRUE(device->Profile().GetPropertyEnabled(type, 22)) << type;
    EXPECT_TRUE(device->Profile().GetPropertyEnabled(8, 152));
    EXPECT_FALSE(device->Profile().GetPropertyEnabled(8, 56))
        << "no clock, no time synchronisation";
    // The clock must be registered before the second call. A clock is enough to bring in local
    // date and time (56 and 57), whatever time it returns.
    device->RegisterCurrentTime([](void*) { return 0L; });
    device->RegisterDefaultProperties();
    EXPECT_TRUE(device->Profile().GetPropertyEnabled(8, 56));
    EXPECT_TRUE(device->Profile().GetPropertyEnabled(8, 57));
}

TEST_F(ServerSetupTest, COVSupportFollowsTheOptionOfTheType) {
    const struct {
        unsigned short type;
        bool supported;
    } table[] = {{0, true},  {1, false},  {2, true},   {3, true},  {4, false}, {5, false},
                 {13, true}, {14, false}, {19, false}, {8, false}, {10, false}};
    for (const auto& row : table) {
        // Of these identifiers only analog-input 1 is registered, yet types 2, 3 and 13 also
        // report support: the answer follows type and option, not the object list.
        BACnetPrimitiveObjectIdentifier id(row.type, 1);
        EXPECT_EQ(device->ObjectSupportsCOV(&id), row.supported) << row.type;
    }
    EXPECT_FALSE(device->ObjectSupportsCOV(nullptr));
}

TEST_F(ServerSetupTest, SendingThroughTheHost) {
    unsigned char message[] = {1, 2, 3};
    // A null message or a zero length returns 0 without calling the hook, which is why exactly one
    // entry is expected in host.sent below.
    EXPECT_EQ(device->SendBACnetMessage(nullptr, 3, kClient.data(), 6, false), 0u);
    EXPECT_EQ(device->SendBACnetMessage(message, 0, kClient.data(), 6, false), 0u);
    EXPECT_EQ(device->SendBACnetMessage(message, 3, kClient.data(), 6, true), 3u);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_TRUE(host.sent[0].broadcast);
    EXPECT_EQ(host.sent[0].destination, kClient);
    host.sendResult = false;
    // A hook that returns false makes the result 0 instead of the 3 octets offered.
    EXPECT_EQ(device->SendBACnetMessage(message, 3, kClient.data(), 6, false), 0u);
}

TEST_F(ServerSetupTest, SearchesByNameAndIdentifier) {
    BACnetPrimitiveCharSTRING outlet("Outlet"), other("outlet");
    // The caller owns what SearchDevice returns, whereas FindObjectWithName below gives a pointer
    // that the test must not delete.
    std::unique_ptr<BACnetPrimitiveObjectIdentifier> found(device->SearchDevice(&outlet));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetObjectType(), 0u);
    EXPECT_EQ(found->GetInstanceNumber(), 1u);
    EXPECT_EQ(device->SearchDevice(&other), nullptr) << "case counts";
    const BACnetPrimitiveObjectIdentifier* named = device->FindObjectWithName(&outlet);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->GetInstanceNumber(), 1u);
    outlet.SetEncoding(4);
    EXPECT_EQ(device->FindObjectWithName(&outlet), nullptr) << "another character set";

    // A name-search hook answers instead.
    device->RegisterSearchDevice([](void*, BACnetPrimitiveCharSTRING*) {
        return new BACnetPrimitiveObjectIdentifier(5, 4);
    });
    // The name that matched nothing above now yields an object, since the hook ignores the name it
    // is given.
    found.reset(device->SearchDevice(&other));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetObjectType(), 5u);

    BACnetPrimitiveObjectIdentifier own(8, kDevice), av(2, 3), missing(2, 4);
    EXPECT_TRUE(device->FindObjectWithID(&own));
    EXPECT_TRUE(device->FindObjectWithID(&av));
    EXPECT_FALSE(device->FindObjectWithID(&missing));
    EXPECT_FALSE(device->FindObjectWithID(nullptr));
}

TEST_F(ServerSetupTest, DeviceDefaultsWithoutTheHost) {
    // The host would give 1497 for property 62; with the getter gone the table expects the
    // built-in 1476 (05 C4).
    device->RegisterGetProperty(nullptr);
    const BACnetPrimitiveObjectIdentifier& own = device->ObjectList().GetDeviceIdentifier();
    // Values are application-tagged octets. For property 28, 75 08 is a character string of 8
    // octets: the character set 00 and the seven letters of "unknown". Property 155 is the
    // database revision, 8 after the fixture's registrations.
    const struct {
        unsigned property;
        const char* value;
    } table[] = {
        {11, "22 0B B8"},
        {12, "73 00 76 31"},
        {28, "75 08 00 75 6E 6B 6E 6F 77 6E"},
        {44, "73 00 76 31"},
        {58, "75 08 00 75 6E 6B 6E 6F 77 6E"},
        {62, "22 05 C4"},
        {73, "21 00"},
        {98, "21 01"},
        {107, "91 03"},
        {112, "91 00"},
        {120, "22 06 FD"},
        {139, "21 0C"},
        {155, "21 08"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.property);
        std::unique_ptr<BACnetAbstractSyntaxType> value(
            device->GetDevicePropertyDefaults(kDevice, &own, row.property, false));
        ASSERT_NE(value, nullptr);
        // Context tag 3 makes Encode wrap the value in an opening and a closing tag, as in a
        // ReadProperty answer: 3E 22 0B B8 3F for property 11. The comparison drops the first and
        // last octet.
        value->tagClass = BACnetAPDUTagClass::context;
        value->tagNumber = 3;
        unsigned char buffer[64];
        const unsigned short n = value->Encode(buffer, sizeof buffer);
        // Must come before the comparison, where n - 2u would wrap round for a shorter result.
        ASSERT_GE(n, 2u);
        EXPECT_EQ(ToHex(buffer + 1, n - 2u), ToHex(Hex(row.value)));
    }
    std::unique_ptr<BACnetAbstractSyntaxType> list(
        device->GetDevicePropertyDefaults(kDevice, &own, 30, false));
    ASSERT_NE(list, nullptr);
    // An empty list is a real answer and differs from the null given for a property without a
    // default.
    EXPECT_EQ(list->GetCount(), 0u);
    // The last argument decides whether property 75 is answered: null without it, the device's
    // identifier with it.
    EXPECT_EQ(device->GetDevicePropertyDefaults(kDevice, &own, 75, false), nullptr);
    std::unique_ptr<BACnetAbstractSyntaxType> id(
        device->GetDevicePropertyDefaults(kDevice, &own, 75, true));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->GetBACnetPrimitiveObjectIdentifier(0)->GetInstanceNumber(), kDevice);
    EXPECT_EQ(device->GetDevicePropertyDefaults(kDevice, &own, 85, false), nullptr);
    BACnetPrimitiveObjectIdentifier ai(0, 1);
    // The defaults belong to the device object, so another object gets null even for a property in
    // the table.
    EXPECT_EQ(device->GetDevicePropertyDefaults(kDevice, &ai, 11, false), nullptr);
}

}  // namespace
