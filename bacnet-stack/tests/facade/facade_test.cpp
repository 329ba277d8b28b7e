// The C interface in process: registration results, options, property
// options, the typed getters' limits, the I-Am builder and message
// processing, with a sender that records what the library sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bacnet_api.h"
#include "codec/error_container.h"
#include "e2e_support.h"

using e2e::g_sent;
using e2e::Hex;
using e2e::Octets;
using e2e::RecordSend;
using e2e::Sent;
using e2e::ToHex;

namespace {

// In hex this is 0x04D2, the value to look for in the expected octets: as a device object
// identifier it becomes 02 00 04 D2 (type 8 shifted left by 22 bits, plus the instance).
constexpr unsigned kDevice = 1234;

// What the host getters answer, set per test.
unsigned short g_textLength = 0;
// Longer than the longest text the library accepts, so a test can offer too much. The getters copy
// by the length variables alone, so no test may set a length above 1500.
char g_text[1500];
unsigned short g_bitCount = 0;
unsigned short g_streamLength = 0;
unsigned char g_stream[1500];
float g_real = 12.5f;
// Zero makes GetUInt decline, which leaves the vendor identifier to the library.
unsigned g_vendor = 0;

// Answers property 77 for every type but 8, so the device's own name never comes from g_text. The
// length goes back unchecked, because judging it is the library's part under test.
bool GetText(unsigned type, unsigned, unsigned property, unsigned, char* text,
             unsigned short* length) {
    if (property != 77 || type == 8) return false;
    std::memcpy(text, g_text, g_textLength);
    *length = g_textLength;
    return true;
}

// Sets only the first bit, so four flags encode as 80 and can be told from the library's own
// all-clear flags. The loop stops at 1500 bits, while the count is reported as set.
bool GetBits(unsigned, unsigned, unsigned property, unsigned, unsigned char* bits,
             unsigned short* count) {
    if (property != 111) return false;
    for (unsigned i = 0; i < g_bitCount && i < 1500; ++i) bits[i] = i == 0 ? 1 : 0;
    *count = g_bitCount;
    return true;
}

// Hands over octets that are already encoded, tag included. The signature has no capacity
// argument, so the receiving buffer must hold the 1500 octets that the limits test offers.
bool GetStream(unsigned, unsigned, unsigned property, unsigned, unsigned char* bytes,
               unsigned short* length) {
    if (property != 28) return false;
    std::memcpy(bytes, g_stream, g_streamLength);
    *length = g_streamLength;
    return true;
}

bool GetReal(unsigned, unsigned, unsigned property, unsigned, float* value) {
    if (property != 85) return false;
    *value = g_real;
    return true;
}

// Serves just property 120 of the device object (type 8), and only once a test has chosen a
// nonzero vendor.
bool GetUInt(unsigned type, unsigned, unsigned property, unsigned, unsigned* value) {
    if (type != 8 || property != 120 || g_vendor == 0) return false;
    *value = g_vendor;
    return true;
}

// A BACnet/IP address: four octets of IPv4 address, then the port with its high octet first, so
// 0xBA 0xC1 is 47809. Answers are expected to carry these same six octets as their destination.
const unsigned char kSource[6] = {127, 0, 0, 1, 0xBA, 0xC1};

// Options the tests start from (Reset empties the map).
const unsigned short kOptions[][2] = {{9, 1}, {10, 1}, {11, 1}, {13, 1}, {16, 1}, {0, 1}};

// The library's registrations and the host values above are process-wide, so a new fixture object
// alone would not separate the tests. The reset before and after each one does. The options are
// set before any device exists because a device takes them over when it is registered.
class Facade : public ::testing::Test {
  protected:
    void SetUp() override {
        BACnetAPI_Reset();
        // g_text and g_stream keep their old contents; with the lengths at zero nothing of them is
        // served until a test fills them again.
        g_sent.clear();
        g_textLength = 0;
        g_bitCount = 0;
        g_streamLength = 0;
        g_vendor = 0;
        for (const auto& option : kOptions)
            ASSERT_EQ(BACnetAPI_UpdateOption(option[0], option[1]), 1u);
    }
    void TearDown() override { BACnetAPI_Reset(); }

    // Call this after any option change the device should see. The device must come before its
    // object, since registering an object on an unknown device is refused. A failed ASSERT here
    // leaves only this helper, and the calling test runs on.
    void RegisterDevice() {
        ASSERT_EQ(BACnetAPI_RegisterBACnetDevice(kDevice), 1u);
        ASSERT_EQ(BACnetAPI_RegisterSendUDPMessage(RecordSend), 1u);
        ASSERT_EQ(BACnetAPI_RegisterBACnetObject(kDevice, 2, 0), 1u);
        ASSERT_EQ(BACnetAPI_RegisterCallbackGetPropertyReal(GetReal), 1u);
    }

    // Clears the record first, so an answer to an earlier datagram cannot pass for this one. An
    // empty result means nothing was sent; with several messages sent, the last one counts. EXPECT
    // is used because ASSERT cannot return from a function with a value.
    Octets Process(const Octets& datagram) {
        g_sent.clear();
        EXPECT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(datagram.data()),
                                           static_cast<unsigned short>(datagram.size()), kSource, 6,
                                           nullptr, 0),
                  1u);
        return g_sent.empty() ? Octets() : e2e::APDU(g_sent.back().message);
    }

    // A failed decode is reported without stopping the test, so callers assert the number of tags
    // before they index the result.
    std::vector<e2e::Tag> Read(unsigned type, unsigned instance, unsigned property) {
        std::vector<e2e::Tag> value;
        const Octets apdu = Process(e2e::ReadProperty(1, type, instance, property));
        EXPECT_TRUE(e2e::ReadPropertyValue(apdu, &value)) << ToHex(apdu);
        return value;
    }
};

TEST_F(Facade, Versions) {
    EXPECT_EQ(BACnetAPI_GetAPIMajorVersion(), 1u);
    EXPECT_EQ(BACnetAPI_GetAPIMinorVersion(), 57u);
    EXPECT_EQ(BACnetAPI_GetAPIPatchVersion(), 2u);
    EXPECT_EQ(BACnetAPI_GetAPIBuildVersion(), 1u);
}

TEST_F(Facade, OptionKeysAndNetworkNumbers) {
    EXPECT_EQ(BACnetAPI_UpdateOption(23, 1), 1u);
    // 23 is the highest key accepted, so 24 tests the edge, and the largest unsigned value tests
    // the far end.
    EXPECT_EQ(BACnetAPI_UpdateOption(24, 1), 2u);
    EXPECT_EQ(BACnetAPI_UpdateOption(0xFFFFFFFFu, 1), 2u);
    EXPECT_EQ(BACnetAPI_SetBACNetNetwork(0), 1u);
    EXPECT_EQ(BACnetAPI_SetBACNetNetwork(65534), 1u);
    EXPECT_EQ(BACnetAPI_SetBACNetNetwork(65535), 2u) << "the broadcast network";
    // 65541 would turn into the valid network 5 if it were cut to 16 bits before the range check.
    EXPECT_EQ(BACnetAPI_SetBACNetNetwork(65536 + 5), 2u);
}

TEST_F(Facade, NullCallbacksAreRefused) {
    EXPECT_EQ(BACnetAPI_RegisterCallbackGetPropertyBitString(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackGetPropertyBool(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackGetPropertyCharString(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackGetPropertyDouble(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackGetPropertyEnum(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackGetPropertyInt(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackGetPropertyReal(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackGetPropertyUInt(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackGetPropertyByteStream(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackSetPropertyEnum(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackSetPropertyUInt(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackSetPropertyInt(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackSetPropertyReal(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackSetPropertyBool(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackSetPropertyDouble(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackSetPropertyNULL(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackSetPropertyCharString(nullptr), 2u);
}

TEST_F(Facade, DevicesAndObjects) {
    // 4194303 is 2^22 - 1, the largest value the 22-bit instance field can hold. 4194304, tried
    // further down, no longer fits.
    EXPECT_EQ(BACnetAPI_RegisterBACnetDevice(4194303), 2u)
        << "no device can take the wildcard instance";
    EXPECT_EQ(BACnetAPI_RegisterBACnetObject(5, 2, 0), 2u) << "unknown device";
    ASSERT_EQ(BACnetAPI_RegisterBACnetDevice(5), 1u);
    EXPECT_EQ(BACnetAPI_RegisterBACnetDevice(5), 1u) << "registering again re-initialises";
    EXPECT_EQ(BACnetAPI_RegisterBACnetObject(5, 2, 0), 1u);
    EXPECT_EQ(BACnetAPI_RegisterBACnetObject(5, 2, 4194304), 2u) << "instance out of range";
    EXPECT_EQ(BACnetAPI_DeleteBACnetObject(5, 2, 0), 1u);
    EXPECT_EQ(BACnetAPI_DeleteBACnetObject(5, 2, 0), 2u) << "gone already";
    // The instance 99 does not match device 5 and is ignored: the first argument selects the
    // device to delete. The calls after this one therefore fail for want of a device.
    EXPECT_EQ(BACnetAPI_DeleteBACnetObject(5, 8, 99), 1u) << "type 8 deletes the device";
    EXPECT_EQ(BACnetAPI_RegisterBACnetObject(5, 2, 0), 2u);
    EXPECT_EQ(BACnetAPI_DeleteBACnetObject(5, 8, 5), 2u);
    EXPECT_EQ(BACnetAPI_UpdateCOVSubscription(5, 2, 0, 85), 2u);
}

TEST_F(Facade, PropertyOptions) {
    RegisterDevice();
    unsigned short flags = 0;
    unsigned char datatype = 0;
    // 6 is 2 (required) plus 4 (writable), and datatype 255 means keep the current one.
    EXPECT_EQ(BACnetAPI_UpdatePropertyOption(kDevice, 2, 85, 6, 255), 1u);
    ASSERT_EQ(BACnetAPI_GetPropertyOption(kDevice, 2, 85, &flags, &datatype), 1u);
    EXPECT_EQ(flags, 6u) << "required and writable";
    EXPECT_EQ(datatype, 4u) << "REAL unchanged";
    // The getter merges its bits into the word passed in: 0x100 with 6 gives 0x106. A caller that
    // wants only the property's flags must zero the word first.
    flags = 0x100;
    BACnetAPI_GetPropertyOption(kDevice, 2, 85, &flags, &datatype);
    EXPECT_EQ(flags, 0x106u) << "added to the caller's word";

    // Bit 3 is an instruction, not a stored flag: it selects the raw datatype 254, and the flags
    // read back as 1 without the 8.
    EXPECT_EQ(BACnetAPI_UpdatePropertyOption(kDevice, 2, 28, 1 | 8, 255), 1u);
    flags = 0;
    BACnetAPI_GetPropertyOption(kDevice, 2, 28, &flags, &datatype);
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(datatype, 254u) << "raw";
    EXPECT_EQ(BACnetAPI_UpdatePropertyOption(kDevice, 2, 28, 1 | 8, 7), 1u);
    BACnetAPI_GetPropertyOption(kDevice, 2, 28, &flags, &datatype);
    EXPECT_EQ(datatype, 7u) << "the datatype argument wins over bit 3";

    // Option 0 disables the property. For a disabled property the getter overwrites both outputs
    // with zero instead of merging, so the preset 0x100 and 9 must both vanish.
    EXPECT_EQ(BACnetAPI_UpdatePropertyOption(kDevice, 2, 85, 0, 255), 1u);
    flags = 0x100;
    datatype = 9;
    BACnetAPI_GetPropertyOption(kDevice, 2, 85, &flags, &datatype);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(datatype, 0u);
    EXPECT_EQ(e2e::ErrorOf(Process(e2e::ReadProperty(1, 2, 0, 85))).errorCode, 32) << "disabled";

    EXPECT_EQ(BACnetAPI_UpdatePropertyOption(77, 2, 85, 6, 255), 2u) << "unknown device";
    EXPECT_EQ(BACnetAPI_GetPropertyOption(77, 2, 85, &flags, &datatype), 2u);
    // RegisterProperty refuses 3 but takes 2, and that later call also brings back the property
    // disabled above.
    EXPECT_EQ(BACnetAPI_RegisterProperty(kDevice, 2, 85, 3), 2u);
    EXPECT_EQ(BACnetAPI_RegisterProperty(77, 2, 85, 1), 2u);
    EXPECT_EQ(BACnetAPI_RegisterProperty(kDevice, 2, 85, 2), 1u);
    flags = 0;
    BACnetAPI_GetPropertyOption(kDevice, 2, 85, &flags, &datatype);
    EXPECT_EQ(flags & 3u, 2u) << "enabled again, required";
}

// The device has no object of type 5 yet. Updates for that type are accepted with 1 but store
// nothing, and a query succeeds with zero flags.
TEST_F(Facade, PropertyOptionsOfATypeWithoutProfileChangeNothing) {
    RegisterDevice();
    unsigned short flags = 0;
    unsigned char datatype = 0;
    EXPECT_EQ(BACnetAPI_UpdatePropertyOption(kDevice, 5, 85, 0, 255), 1u);
    EXPECT_EQ(BACnetAPI_RegisterProperty(kDevice, 5, 4242, 2), 1u);
    EXPECT_EQ(BACnetAPI_GetPropertyOption(kDevice, 5, 85, &flags, &datatype), 1u);
    EXPECT_EQ(flags, 0u);
    ASSERT_EQ(BACnetAPI_RegisterBACnetObject(kDevice, 5, 0), 1u);
    flags = 0;
    BACnetAPI_GetPropertyOption(kDevice, 5, 85, &flags, &datatype);
    EXPECT_NE(flags & 3u, 0u) << "the earlier disabling left no trace";
    // flags still holds the nonzero result of the previous query, so reading 0 here shows that the
    // getter cleared it.
    BACnetAPI_GetPropertyOption(kDevice, 5, 4242, &flags, &datatype);
    EXPECT_EQ(flags, 0u);
}

TEST_F(Facade, HostTextLimits) {
    RegisterDevice();
    ASSERT_EQ(BACnetAPI_RegisterCallbackGetPropertyCharString(GetText), 1u);
    std::memset(g_text, 'x', sizeof g_text);
    // 511 is the longest text served. The encoded value is one octet longer because the character
    // set octet precedes the text.
    g_textLength = 511;
    std::vector<e2e::Tag> v = Read(2, 0, 77);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].data.size(), 512u) << "511 octets and the character set";
    g_textLength = 512;
    v = Read(2, 0, 77);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_LT(v[0].data.size(), 64u) << "512 octets: the identifier text instead";
    // The ten octets are "short", a NUL and "tail". The reported length covers them all, yet the
    // text must end at the NUL.
    std::memcpy(g_text, "short\0tail", 10);
    g_textLength = 10;
    v = Read(2, 0, 77);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(std::string(v[0].data.begin() + 1, v[0].data.end()), "short") << "cut at the NUL";
}

TEST_F(Facade, HostBitStringLimits) {
    RegisterDevice();
    ASSERT_EQ(BACnetAPI_RegisterCallbackGetPropertyBitString(GetBits), 1u);
    g_bitCount = 4;
    std::vector<e2e::Tag> v = Read(2, 0, 111);
    ASSERT_EQ(v.size(), 1u);
    // The first octet counts the unused bits of the last one: four flags leave 4 unused, and the
    // set first flag gives 80.
    EXPECT_EQ(ToHex(v[0].data), "0480") << "the host's four flags";
    g_bitCount = 256;
    v = Read(2, 0, 111);
    ASSERT_EQ(v.size(), 1u);
    // 256 bits fill 32 octets, plus the octet for the unused-bit count.
    EXPECT_EQ(v[0].data.size(), 33u) << "256 bits are served";
    g_bitCount = 257;
    v = Read(2, 0, 111);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(ToHex(v[0].data), "0400") << "above 256 bits: the computed flags";
    g_bitCount = 1500;
    v = Read(2, 0, 111);
    EXPECT_EQ(v.size(), 1u);
}

TEST_F(Facade, HostByteStreamLimits) {
    RegisterDevice();
    ASSERT_EQ(BACnetAPI_RegisterCallbackGetPropertyByteStream(GetStream), 1u);
    // Bit 3 makes the property raw, which is what lets it be answered from the byte stream getter.
    ASSERT_EQ(BACnetAPI_UpdatePropertyOption(kDevice, 2, 28, 1 | 8, 255), 1u);
    // Tag 75 is a character string with an extended length, 04 is that length, and 00 is the
    // character set, which the comparison below skips.
    const Octets text = Hex("75 04 00 61 62 63");  // "abc"
    std::memcpy(g_stream, text.data(), text.size());
    g_streamLength = static_cast<unsigned short>(text.size());
    std::vector<e2e::Tag> v = Read(2, 0, 28);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(std::string(v[0].data.begin() + 1, v[0].data.end()), "abc") << "inserted as it is";
    // An answer below 1400 octets cannot contain either stream, whatever is sent in its place.
    for (unsigned short length : {1452, 1500}) {
        g_streamLength = length;
        const Octets apdu = Process(e2e::ReadProperty(1, 2, 0, 28));
        EXPECT_LT(apdu.size(), 1400u) << length << " octets are not served";
    }
}

TEST_F(Facade, IAmBuilder) {
    RegisterDevice();
    char buffer[1497];
    unsigned short length = BACnetAPI_IAm(0, kDevice, buffer, sizeof buffer, kDevice);
    const std::string iam = ToHex(Octets(buffer, buffer + length));
    // The message is shorter than 256 octets, so the high length octet is 00 and the low one
    // equals the returned length.
    EXPECT_EQ(iam.substr(0, 8), "810b00" + ToHex(Octets{static_cast<unsigned char>(length)}));
    // These 14 octets stop just before the vendor identifier, which the host has not supplied at
    // this point.
    EXPECT_EQ(iam.substr(8, 28), "01001000c4020004d22205c49103");
    g_vendor = 260;
    ASSERT_EQ(BACnetAPI_RegisterCallbackGetPropertyUInt(GetUInt), 1u);
    // A nonzero network adds routing fields: control 28, destination FFFF, source network 0005,
    // and the MAC 1234 as the two octets 04 D2. Vendor 260 is encoded as 22 01 04, and the total
    // of 30 octets is the 1E in the header.
    length = BACnetAPI_IAm(5, kDevice, buffer, sizeof buffer, kDevice);
    EXPECT_EQ(ToHex(Octets(buffer, buffer + length)),
              ToHex(Hex("81 0B 00 1E 01 28 FF FF 00 00 05 02 04 D2 FF 10 00 C4 02 00 04 D2 22 05 "
                        "C4 91 03 22 01 04")))
        << "global broadcast from SNET 5 / SADR of the MAC, the host's vendor identifier";
    length = BACnetAPI_IAm(0, 0, buffer, sizeof buffer, 99);
    EXPECT_GT(length, 0u) << "an unknown device still gets an I-Am";
    EXPECT_EQ(BACnetAPI_IAm(0, 0, buffer, 10, kDevice), 0u) << "no room";
    EXPECT_EQ(BACnetAPI_IAm(0, 0, nullptr, 100, kDevice), 0u);
}

TEST_F(Facade, ProcessMessageArguments) {
    RegisterDevice();
    const Octets whoIs = e2e::WhoIs();
    EXPECT_EQ(BACnetAPI_ProcessMessage(nullptr, 8, kSource, 6, nullptr, 0), 2u);
    EXPECT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(whoIs.data()), 0, kSource, 6,
                                       nullptr, 0),
              2u);
    g_sent.clear();
    // The result 1 only says that the arguments were acceptable. A datagram that fails to decode
    // is dropped without an answer and without an error code.
    EXPECT_EQ(BACnetAPI_ProcessMessage("\x81\x0b\x00", 3, kSource, 6, nullptr, 0), 1u)
        << "does not decode";
    EXPECT_TRUE(g_sent.empty());
    const unsigned char seven[7] = {127, 0, 0, 1, 0xBA, 0xC1, 0};
    EXPECT_EQ(
        BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(whoIs.data()),
                                 static_cast<unsigned short>(whoIs.size()), seven, 7, nullptr, 0),
        1u);
    EXPECT_TRUE(g_sent.empty()) << "no device answers a source above 6 octets";
    g_sent.clear();
    EXPECT_EQ(
        BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(whoIs.data()),
                                 static_cast<unsigned short>(whoIs.size()), nullptr, 6, nullptr, 0),
        1u);
    for (const Sent& s : g_sent)
        EXPECT_TRUE(s.destination.empty()) << "a null source counts as none";
    Process(whoIs);
    // With a valid source a single I-Am goes out, addressed to that source but marked as a
    // broadcast.
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(ToHex(g_sent[0].destination), ToHex(Octets(kSource, kSource + 6)));
    EXPECT_TRUE(g_sent[0].broadcast);
}

TEST_F(Facade, NothingStaysRecordedAfterAMessageNoDeviceAnswers) {
    RegisterDevice();
    // The device side is network 5, so a message for network 7 is not for any device here.
    ASSERT_EQ(BACnetAPI_SetBACNetNetwork(5), 1u);
    // A ReadProperty for network 7 whose property tag is cut short: the
    // decoder records a Reject, the router drops the message.
    const Octets dropped = e2e::BVLL(0x0A, Hex("01 24 00 07 00 FF 00 05 01 0C 0C 00 80 00 00 19"));
    g_sent.clear();
    EXPECT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(dropped.data()),
                                       static_cast<unsigned short>(dropped.size()), kSource, 6,
                                       nullptr, 0),
              1u);
    EXPECT_TRUE(g_sent.empty());
    // The container is global and outlives the call, so a Reject left in it would still be there
    // when the next message is processed.
    EXPECT_EQ(DVKBACnetAPI::g_GlobalErrorContainer.kind, DVKBACnetAPI::GlobalErrorContainer::kNone);
}

TEST_F(Facade, OptionsReachDevicesRegisteredAfterThem) {
    // SetUp has already set these keys to 1; they must be changed before RegisterDevice to have an
    // effect on the device.
    ASSERT_EQ(BACnetAPI_UpdateOption(9, 0), 1u);
    ASSERT_EQ(BACnetAPI_UpdateOption(11, 0), 1u);
    RegisterDevice();
    Octets apdu = Process(e2e::ReadProperty(3, 2, 0, 85));
    // 60 is a Reject, 03 repeats the invoke ID of the request, and 09 is the reason.
    EXPECT_EQ(ToHex(apdu), "600309") << "Reject unrecognized-service";
    // The host setter accepts every write, so the outcome depends on the options and the writable
    // flag alone.
    ASSERT_EQ(BACnetAPI_RegisterCallbackSetPropertyReal([](unsigned, unsigned, unsigned, unsigned,
                                                           unsigned char, unsigned*,
                                                           float) { return true; }),
              1u);
    ASSERT_EQ(BACnetAPI_UpdatePropertyOption(kDevice, 2, 85, 6, 255), 1u);
    apdu = Process(e2e::WriteProperty(4, 2, 0, 85, e2e::ApplicationReal(2)));
    // 20 is a simple acknowledgement, 04 the invoke ID and 0F the WriteProperty service.
    EXPECT_EQ(ToHex(apdu), "20040f") << "WriteProperty stays on";
    ASSERT_EQ(BACnetAPI_UpdateOption(9, 1), 1u);
    apdu = Process(e2e::ReadProperty(5, 2, 0, 85));
    EXPECT_EQ(ToHex(apdu), "600509") << "later options do not reach the device";
}

TEST_F(Facade, ResetEmptiesTheOptions) {
    // This second reset drops what SetUp enabled. An option missing from the map counts as off, so
    // the device registered next rejects ReadProperty.
    BACnetAPI_Reset();
    RegisterDevice();
    EXPECT_EQ(ToHex(Process(e2e::ReadProperty(6, 2, 0, 85))), "600609");
    g_sent.clear();
    Process(e2e::WhoIs());
    EXPECT_TRUE(g_sent.empty()) << "Who-Is off too";
}

TEST_F(Facade, MessageAsXML) {
    const Octets rp = e2e::ReadProperty(7, 2, 0, 85);
    char xml[4096];
    const unsigned length =
        BACnetAPI_ProcessMessageAsXML(reinterpret_cast<const char*>(rp.data()),
                                      static_cast<unsigned short>(rp.size()), xml, sizeof xml);
    ASSERT_GT(length, 0u);
    // The returned length leaves out the terminating NUL. Zero stands for failure, both for a
    // message that does not decode and for a null output buffer.
    EXPECT_EQ(std::strlen(xml), length);
    EXPECT_NE(std::string(xml).find("<bacnet_message>"), std::string::npos);
    EXPECT_EQ(BACnetAPI_ProcessMessageAsXML("\x81\x0b\x00", 3, xml, sizeof xml), 0u);
    EXPECT_EQ(BACnetAPI_ProcessMessageAsXML(reinterpret_cast<const char*>(rp.data()),
                                            static_cast<unsigned short>(rp.size()), nullptr, 100),
              0u);
}

}  // namespace
