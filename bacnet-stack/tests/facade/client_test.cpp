// The client half of the C interface in process: the request builders and
// the router's answers against tables of octets (tests/facade/data), each
// table also decoded by tshark where it exists; invoke-id counting; the
// client notifications of received answers; the sender of
// BACnetAPI_BACnetProcessMessage; the foreign-device registration.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bacnet_api.h"
#include "e2e_support.h"

using e2e::g_sent;
using e2e::Hex;
using e2e::Octets;
using e2e::RecordSend;
using e2e::Sent;
using e2e::ToHex;

namespace {

const unsigned char kSource[6] = {127, 0, 0, 1, 0xBA, 0xC1};
// A one-octet address, passed with length 1 for the router rows whose source is "mstp".
const unsigned char kMSTPSource[1] = {0x0A};

// A file that cannot be opened gives a non-fatal failure and an empty list, so the calling test
// runs no rows but still fails. Only lines with '#' in the first column count as remarks.
std::vector<std::string> DataLines(const std::string& name) {
    std::ifstream in(std::string(DVKBACNET_FACADE_TESTS_DIR) + "/data/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// Empty parts in the middle are kept, but a trailing one is lost: "a||b" gives three parts, "a|b|"
// gives two. Table rows therefore need a visible mark such as "-" or "none" where nothing is
// expected.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Removes blanks only, so a tab at either end stays. For empty or all-blank text both searches
// give npos, and the test on first returns "" before substr could throw.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Every datagram of the table decodes as BACnet in tshark, without
// malformed packets.
void ExpectTsharkDecodes(const std::vector<Octets>& datagrams) {
    // A machine without tshark skips the decoding silently; the octet comparisons of the tests
    // still hold there.
    if (!e2e::HaveTshark() || datagrams.empty()) return;
    const std::string decoded = e2e::TsharkDecode(datagrams);
    EXPECT_NE(decoded.find("BACnet"), std::string::npos) << "tshark decoded nothing";
    // The output for the whole table is searched as one text, so one malformed packet fails the
    // test and the full decoding is printed to find it.
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
}

// The C interface keeps its devices, callbacks and invoke id in process-wide state, so each test
// starts from a reset one and leaves a reset one behind. g_other and g_notes are not cleared here;
// the tests that read them do so themselves.
class Client : public ::testing::Test {
  protected:
    void SetUp() override {
        BACnetAPI_Reset();
        g_sent.clear();
    }
    void TearDown() override { BACnetAPI_Reset(); }
};

// ---- builders ----

unsigned U(const std::string& text) { return static_cast<unsigned>(std::stoul(text)); }

// Calls the builder a row names; args: network mac size, then its own.
unsigned short Build(const std::vector<std::string>& a, char* buffer) {
    // Word order in a row is name, network, mac, size, then the builder's own arguments, so n(i)
    // reads a[4 + i]. In "WritePropertyReal 0 0 1500 2 0 85 8 1.5" the object is n(0)=2 and
    // n(1)=0, the property prop(2)=85, the priority prio(3)=8 and the value a[8]="1.5".
    const std::string& name = a[0];
    const unsigned short network = static_cast<unsigned short>(U(a[1]));
    const unsigned mac = U(a[2]);
    // This is the size the builder is told, not the real size of the buffer. A row may give a
    // small one to provoke a refusal, but it must not exceed the 1500 octets the caller allocates.
    const unsigned short size = static_cast<unsigned short>(U(a[3]));
    auto n = [&](size_t i) { return U(a[4 + i]); };
    auto prop = [&](size_t i) { return static_cast<unsigned short>(n(i)); };
    auto prio = [&](size_t i) { return static_cast<unsigned char>(n(i)); };
    if (name == "WhoIs") return BACnetAPI_WhoIs(network, mac, buffer, size, n(0), n(1));
    if (name == "ReadProperty")
        return BACnetAPI_ReadProperty(network, mac, buffer, size, n(0), n(1), prop(2));
    if (name == "ReadPropertyIndex")
        return BACnetAPI_ReadPropertyIndex(network, mac, buffer, size, n(0), n(1), prop(2), prop(3),
                                           n(4) != 0);
    if (name == "ReadPropertyMultiple")
        return BACnetAPI_ReadPropertyMultiple(network, mac, buffer, size, n(0), n(1), prop(2));
    // The value is the fifth own argument, a[8]. It is parsed separately because n() goes through
    // U(), which yields whole unsigned numbers and would cut 1.5 to 1.
    if (name == "WritePropertyReal")
        return BACnetAPI_WritePropertyReal(network, mac, buffer, size, n(0), n(1), prop(2), prio(3),
                                           std::stof(a[8]));
    if (name == "WritePropertyDouble")
        return BACnetAPI_WritePropertyDouble(network, mac, buffer, size, n(0), n(1), prop(2),
                                             prio(3), std::stod(a[8]));
    if (name == "WritePropertyBool")
        return BACnetAPI_WritePropertyBool(network, mac, buffer, size, n(0), n(1), prop(2), prio(3),
                                           n(4) != 0);
    if (name == "WritePropertyEnum")
        return BACnetAPI_WritePropertyEnum(network, mac, buffer, size, n(0), n(1), prop(2), prio(3),
                                           n(4));
    if (name == "WritePropertyUINT")
        return BACnetAPI_WritePropertyUINT(network, mac, buffer, size, n(0), n(1), prop(2), prio(3),
                                           n(4));
    // std::stoi keeps the sign of a negative value, which n() would turn into a large unsigned
    // number.
    if (name == "WritePropertyINT")
        return BACnetAPI_WritePropertyINT(network, mac, buffer, size, n(0), n(1), prop(2), prio(3),
                                          std::stoi(a[8]));
    if (name == "WritePropertyCharString") {
        // The builder takes a non-const char pointer, hence the local copy. The length comes from
        // its own word a[9] and is not derived from the text. As rows are split at whitespace, the
        // text cannot contain a blank.
        std::string text = a[8];
        return BACnetAPI_WritePropertyCharString(network, mac, buffer, size, n(0), n(1), prop(2),
                                                 prio(3), &text[0], std::stoi(a[9]));
    }
    if (name == "WritePropertyObjectIdentifier")
        return BACnetAPI_WritePropertyObjectIdentifier(network, mac, buffer, size, n(0), n(1),
                                                       prop(2), prio(3), std::stoi(a[8]),
                                                       std::stoi(a[9]));
    if (name == "COVSubscription")
        return BACnetAPI_COVSubscription(network, mac, buffer, size, n(0), n(1), n(2),
                                         static_cast<unsigned short>(n(3)));
    if (name == "CancelCOVSubscription")
        return BACnetAPI_CancelCOVSubscription(network, mac, buffer, size, n(0), n(1), n(2));
    if (name == "RegisterForeignDevice") {
        unsigned char bbmd[6] = {127, 0, 0, 2, 0xBA, 0xC0};
        return BACnetAPI_RegisterForeignDevice(
            network, mac, buffer, size, static_cast<unsigned short>(n(0)), bbmd, sizeof bbmd);
    }
    // Returning 0 alone would satisfy a row that expects "none", so a misspelt builder name has to
    // fail explicitly.
    ADD_FAILURE() << "unknown builder " << name;
    return 0;
}

// Each row reads "builder arguments = octets", or "= none" where the builder must refuse and
// return 0. Messages that were built are collected and decoded together at the end.
TEST_F(Client, BuildersWriteTheTableOctets) {
    std::vector<Octets> built;
    for (const std::string& line : DataLines("builders.txt")) {
        const std::vector<std::string> halves = Split(line, '=');
        // The row is split at every '=', so no argument may contain one.
        ASSERT_EQ(halves.size(), 2u) << line;
        std::vector<std::string> args;
        std::istringstream in(halves[0]);
        for (std::string word; in >> word;) args.push_back(word);
        // The reset sets the invoke id back to 0, which keeps the expected octets of a row
        // independent of its place in the table.
        BACnetAPI_Reset();
        char buffer[1500];
        // The filler makes an octet that the builder counts but does not write show up as EE; a
        // zeroed buffer could hide it behind an expected 00.
        std::memset(buffer, 0xEE, sizeof buffer);
        const unsigned short length = Build(args, buffer);
        const std::string expected = Trim(halves[1]);
        if (expected == "none") {
            EXPECT_EQ(length, 0u) << line;
            continue;
        }
        const Octets got(buffer, buffer + length);
        // The expected text goes through Hex and ToHex as well, so spacing and letter case in the
        // table do not matter and a failure prints both sides alike.
        EXPECT_EQ(ToHex(got), ToHex(Hex(expected))) << line;
        built.push_back(got);
    }
    ExpectTsharkDecodes(built);
}

TEST_F(Client, CharacterStringsUpTo1451OctetsAreBuilt) {
    std::string text(1451, 'x');
    char buffer[1500];
    // The buffer of 1500 octets would hold this text, so the refusal comes from the limit on the
    // message and not from the buffer.
    EXPECT_EQ(BACnetAPI_WritePropertyCharString(0, 0, buffer, sizeof buffer, 8, 1, 77, 16, &text[0],
                                                1451),
              0u)
        << "1451 octets exceed the 1020 octets a built message may carry";
    // The length argument decides how much of the text is taken: 990 of the 1451 octets are sent,
    // leaving 30 below the limit for headers and tags.
    EXPECT_GT(
        BACnetAPI_WritePropertyCharString(0, 0, buffer, sizeof buffer, 8, 1, 77, 16, &text[0], 990),
        0u);
    // A null text is accepted together with length 0 and still yields a message, whereas a null
    // output buffer, checked next, gives 0.
    EXPECT_EQ(
        BACnetAPI_WritePropertyCharString(0, 0, buffer, sizeof buffer, 8, 1, 77, 16, nullptr, 0),
        0u);
    EXPECT_EQ(BACnetAPI_WritePropertyCharString(0, 0, nullptr, 0, 8, 1, 77, 16, &text[0], 3), 0u);
}

// BACnetAPI_GetInvokeID reports the id the next confirmed request will carry and does not use it
// up. The test compares that value with the id octet in each built message, through all confirmed
// builders and across the wrap.
TEST_F(Client, InvokeIdCountsEveryConfirmedRequestAndWraps) {
    // Starting from 99 proves that the 0 expected below was really written.
    unsigned char id = 99;
    EXPECT_EQ(BACnetAPI_GetInvokeID(nullptr), 2u);
    ASSERT_EQ(BACnetAPI_GetInvokeID(&id), 1u);
    EXPECT_EQ(id, 0);
    char buffer[1497];
    ASSERT_GT(BACnetAPI_ReadProperty(0, 0, buffer, sizeof buffer, 0, 0, 85), 0u);
    // With network 0 the NPDU has no address fields, so the invoke id is at offset 8: four BVLC
    // octets, two of NPDU, the PDU type and the octet of accepted sizes come before it.
    EXPECT_EQ(static_cast<unsigned char>(buffer[8]), 0);
    ASSERT_GT(BACnetAPI_WhoIs(0, 0, buffer, sizeof buffer, 0, 4194303), 0u);
    ASSERT_EQ(BACnetAPI_GetInvokeID(&id), 1u);
    EXPECT_EQ(id, 1) << "Who-Is takes no invoke id";
    // Each confirmed builder takes one.
    const std::vector<std::function<unsigned short()>> confirmed = {
        [&] { return BACnetAPI_ReadPropertyIndex(0, 0, buffer, sizeof buffer, 0, 0, 85, 1, true); },
        [&] { return BACnetAPI_ReadPropertyMultiple(0, 0, buffer, sizeof buffer, 0, 0, 85); },
        [&] { return BACnetAPI_WritePropertyReal(0, 0, buffer, sizeof buffer, 2, 0, 85, 8, 1.0f); },
        [&] {
            return BACnetAPI_WritePropertyDouble(0, 0, buffer, sizeof buffer, 2, 0, 85, 8, 1.0);
        },
        [&] { return BACnetAPI_WritePropertyBool(0, 0, buffer, sizeof buffer, 5, 0, 85, 8, true); },
        [&] { return BACnetAPI_WritePropertyEnum(0, 0, buffer, sizeof buffer, 5, 0, 85, 8, 1); },
        [&] { return BACnetAPI_WritePropertyUINT(0, 0, buffer, sizeof buffer, 8, 1, 73, 8, 1); },
        [&] { return BACnetAPI_WritePropertyINT(0, 0, buffer, sizeof buffer, 2, 0, 85, 8, 1); },
        [&] {
            char text[] = "t";
            return BACnetAPI_WritePropertyCharString(0, 0, buffer, sizeof buffer, 8, 1, 77, 8, text,
                                                     1);
        },
        [&] {
            return BACnetAPI_WritePropertyObjectIdentifier(0, 0, buffer, sizeof buffer, 8, 1, 120,
                                                           8, 8, 1);
        },
        [&] { return BACnetAPI_COVSubscription(0, 0, buffer, sizeof buffer, 0, 0, 1, 60); },
        [&] { return BACnetAPI_CancelCOVSubscription(0, 0, buffer, sizeof buffer, 0, 0, 1); },
    };
    // The ReadProperty above used id 0, so the twelve builders carry 1 to 12 and leave 13 as the
    // next id.
    unsigned char expected = 1;
    for (const auto& build : confirmed) {
        ASSERT_GT(build(), 0u);
        EXPECT_EQ(static_cast<unsigned char>(buffer[8]), expected);
        // Raised between the two checks because the message carries the current id while
        // BACnetAPI_GetInvokeID already reports the following one.
        ++expected;
        ASSERT_EQ(BACnetAPI_GetInvokeID(&id), 1u);
        EXPECT_EQ(id, expected);
    }
    // Uses up the ids until 255 is the next one; it has not been sent yet when the loop ends.
    while (id != 255) {
        ASSERT_GT(BACnetAPI_ReadProperty(0, 0, buffer, sizeof buffer, 0, 0, 85), 0u);
        ASSERT_EQ(BACnetAPI_GetInvokeID(&id), 1u);
    }
    ASSERT_GT(BACnetAPI_ReadProperty(0, 0, buffer, sizeof buffer, 0, 0, 85), 0u);
    EXPECT_EQ(static_cast<unsigned char>(buffer[8]), 255);
    ASSERT_EQ(BACnetAPI_GetInvokeID(&id), 1u);
    EXPECT_EQ(id, 0) << "255 wraps to 0";
}

// ---- router answers ----

bool GetReal(unsigned, unsigned, unsigned property, unsigned, float* value) {
    // Property 85 is present-value. Reads of other real properties are declined; device and object
    // are ignored, so every object reports 61.5.
    if (property != 85) return false;
    *value = 61.5f;
    return true;
}

// Prepares the devices of a comma-separated list on one network, each with one object. The order
// matters: a device takes the network number in force when it is registered and the sender when it
// gets its first object, so both are set before the loop. A failed ASSERT leaves just this helper,
// and the calling test goes on.
void SetUpDevices(unsigned network, const std::string& devices) {
    const unsigned short options[][2] = {{0, 1}, {9, 1}, {10, 1}, {13, 1}, {14, 1}};
    for (const auto& option : options) ASSERT_EQ(BACnetAPI_UpdateOption(option[0], option[1]), 1u);
    ASSERT_EQ(BACnetAPI_SetBACNetNetwork(network), 1u);
    ASSERT_EQ(BACnetAPI_RegisterSendUDPMessage(RecordSend), 1u);
    ASSERT_EQ(BACnetAPI_RegisterCallbackGetPropertyReal(GetReal), 1u);
    for (const std::string& device : Split(devices, ',')) {
        ASSERT_EQ(BACnetAPI_RegisterBACnetDevice(U(device)), 1u);
        // Without an object the device would hold no sender and would not answer through
        // RecordSend.
        ASSERT_EQ(BACnetAPI_RegisterBACnetObject(U(device), 0, 0), 1u);
    }
}

// Writes the recorded sends as one line in the order sent, for instance "b 810b...; u 810a...",
// with b for broadcast and u for unicast, or "-" when nothing was sent. One string comparison thus
// checks number, order, kind and octets.
std::string Answers() {
    std::string text;
    for (const Sent& s : g_sent) {
        if (!text.empty()) text += "; ";
        text += (s.broadcast ? "b " : "u ") + ToHex(s.message);
    }
    return text.empty() ? "-" : text;
}

// Brings the answers column into the form of Answers(): "b 81 0B;u 81 0A" becomes "b 810b; u
// 810a". The first two characters of each answer are the b or u and its blank and are kept; the
// rest is rewritten as hex.
std::string Normalised(const std::string& answers) {
    if (answers == "-") return answers;
    std::string text;
    for (const std::string& answer : Split(answers, ';')) {
        const std::string a = Trim(answer);
        if (!text.empty()) text += "; ";
        text += a.substr(0, 2) + ToHex(Hex(a.substr(2)));
    }
    return text;
}

// A row reads "network devices source | request | answers", and every row runs against a newly set
// up interface. The three setup words are separated by blanks, so the device list must not contain
// any.
TEST_F(Client, RouterAnswersTheTable) {
    std::vector<Octets> datagrams;
    for (const std::string& line : DataLines("router.txt")) {
        const std::vector<std::string> parts = Split(line, '|');
        ASSERT_EQ(parts.size(), 3u) << line;
        std::istringstream setup(parts[0]);
        unsigned network = 0;
        std::string devices, source;
        setup >> network >> devices >> source;
        BACnetAPI_Reset();
        SetUpDevices(network, devices);
        g_sent.clear();
        const Octets request = Hex(Trim(parts[1]));
        // Any source word other than "mstp" selects the UDP address.
        const bool mstp = source == "mstp";
        ASSERT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(request.data()),
                                           static_cast<unsigned short>(request.size()),
                                           mstp ? kMSTPSource : kSource, mstp ? 1 : 6, nullptr, 0),
                  1u);
        EXPECT_EQ(Answers(), Normalised(Trim(parts[2]))) << line;
        // Broadcast answers too are handed to the sender with the requester's address as
        // destination; the broadcast flag alone tells them apart.
        for (const Sent& s : g_sent)
            EXPECT_EQ(s.destination,
                      mstp ? Octets(kMSTPSource, kMSTPSource + 1) : Octets(kSource, kSource + 6));
        // The answers; some requests carry deliberately odd addresses.
        if (!mstp) {
            for (const Sent& s : g_sent) datagrams.push_back(s.message);
        }
    }
    ExpectTsharkDecodes(datagrams);
}

// Device 1234 is registered under network 5 and device 77 after the change to 6. Their I-Am
// messages must show that the change did not reach the first device.
TEST_F(Client, ALaterNetworkNumberReachesOnlyLaterDevices) {
    SetUpDevices(5, "1234");
    ASSERT_EQ(BACnetAPI_SetBACNetNetwork(6), 1u);
    ASSERT_EQ(BACnetAPI_RegisterBACnetDevice(77), 1u);
    // A broadcast of eight octets: the BVLC header, an NPDU without addresses, and a Who-Is (10
    // 08) without limits, which every device matches.
    const Octets whoIs = Hex("81 0B 00 08 01 00 10 08");
    ASSERT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(whoIs.data()), 8, kSource, 6,
                                       nullptr, 0),
              1u);
    EXPECT_EQ(g_sent.size(), 1u) << "a device gets the sender with its first object";
    g_sent.clear();
    ASSERT_EQ(BACnetAPI_RegisterBACnetObject(77, 0, 0), 1u);
    ASSERT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(whoIs.data()), 8, kSource, 6,
                                       nullptr, 0),
              1u);
    ASSERT_EQ(g_sent.size(), 2u);
    // In the NPDU, 01 28 is followed by the global network FFFF with no address, then the source
    // network 0005 and a two-octet source address 04D2, which is 1234.
    EXPECT_NE(ToHex(g_sent[0].message).find("0128ffff0000050204d2"), std::string::npos)
        << ToHex(g_sent[0].message);
    // Here the source network is 0006 and the address takes a single octet, 4D, which is 77.
    EXPECT_NE(ToHex(g_sent[1].message).find("0128ffff000006014d"), std::string::npos)
        << ToHex(g_sent[1].message);
}

// ---- BACnetAPI_BACnetProcessMessage ----

std::vector<Sent> g_other;

bool RecordOther(void*, const unsigned char* destination, unsigned char destinationLength,
                 unsigned char* message, unsigned short length, bool broadcast) {
    // The octets are copied, so the record stays valid after the buffers of the caller are gone.
    g_other.push_back({Octets(destination, destination + destinationLength),
                       Octets(message, message + length), broadcast});
    return true;
}

// A sender passed to BACnetAPI_BACnetProcessMessage must carry all answers of that one call, from
// devices and router alike, without replacing the registered sender for later calls.
TEST_F(Client, TheSenderOfBACnetProcessMessageCarriesEveryAnswer) {
    SetUpDevices(5, "1234,0");
    g_other.clear();
    const Octets whoIs = Hex("81 0B 00 08 01 00 10 08");
    // A ReadProperty routed to network 5, address 04D2, so that device 1234 alone is asked: object
    // 0,0, property 4B, which is object-identifier.
    const Octets read = Hex("81 0A 00 17 01 24 00 05 02 04 D2 FF 00 05 01 0C 0C 00 00 00 00 19 4B");
    const Octets whoIsRouter = Hex("81 0B 00 07 01 80 00");
    for (const Octets* request : {&whoIs, &read, &whoIsRouter}) {
        ASSERT_EQ(BACnetAPI_BACnetProcessMessage(reinterpret_cast<const char*>(request->data()),
                                                 static_cast<unsigned short>(request->size()),
                                                 kSource, 6, RecordOther),
                  1u);
    }
    EXPECT_TRUE(g_sent.empty()) << "the registered sender carried " << Answers();
    EXPECT_EQ(g_other.size(), 4u) << "two I-Ams, the ReadProperty-ACK, I-Am-Router-To-Network";
    // The devices keep their own sender afterwards; null means the registered one.
    g_other.clear();
    ASSERT_EQ(BACnetAPI_BACnetProcessMessage(reinterpret_cast<const char*>(read.data()),
                                             static_cast<unsigned short>(read.size()), kSource, 6,
                                             nullptr),
              1u);
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_TRUE(g_other.empty());
    // A null message is refused with 2, the code the interface also gives for null callbacks.
    EXPECT_EQ(BACnetAPI_BACnetProcessMessage(nullptr, 0, kSource, 6, RecordOther), 2u);
    // A device holding no sender yet answers through the given one too.
    ASSERT_EQ(BACnetAPI_RegisterBACnetDevice(77), 1u);
    g_other.clear();
    g_sent.clear();
    ASSERT_EQ(BACnetAPI_BACnetProcessMessage(reinterpret_cast<const char*>(whoIs.data()),
                                             static_cast<unsigned short>(whoIs.size()), kSource, 6,
                                             RecordOther),
              1u);
    // Devices 1234, 0 and 77 each answer, although 77 has no object and therefore no sender of its
    // own.
    EXPECT_EQ(g_other.size(), 3u);
    EXPECT_TRUE(g_sent.empty());
}

// ---- foreign device ----

TEST_F(Client, ForeignDeviceAnswersAForwardedWhoIsThroughItsBBMD) {
    // Building the registration has a lasting effect besides the message: the interface remembers
    // the BBMD, and later Forwarded-NPDUs from that address are answered through it.
    SetUpDevices(0, "1234");
    unsigned char bbmd[6] = {127, 0, 0, 2, 0xBA, 0xC0};
    char buffer[16];
    // The six octets are the BVLC header of four and the 16-bit time to live, 300 seconds.
    ASSERT_EQ(BACnetAPI_RegisterForeignDevice(0, 0, buffer, sizeof buffer, 300, bbmd, sizeof bbmd),
              6u);
    // This refused call leaves the registration above in force, as the answer through the BBMD
    // shows.
    EXPECT_EQ(BACnetAPI_RegisterForeignDevice(0, 0, buffer, sizeof buffer, 300, nullptr, 0), 0u);
    // A Who-Is of 127.0.0.9:47808 forwarded by the BBMD.
    const Octets forwarded = Hex("81 04 00 0E 7F 00 00 09 BA C0 01 00 10 08");
    ASSERT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(forwarded.data()),
                                       static_cast<unsigned short>(forwarded.size()), bbmd, 6,
                                       nullptr, 0),
              1u);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].destination, Octets(bbmd, bbmd + 6));
    EXPECT_FALSE(g_sent[0].broadcast);
    EXPECT_EQ(ToHex(Octets(g_sent[0].message.begin(), g_sent[0].message.begin() + 2)), "8109")
        << "Distribute-Broadcast-To-Network: " << ToHex(g_sent[0].message);
    // The same Who-Is forwarded by another BBMD is broadcast as usual.
    g_sent.clear();
    const unsigned char other[6] = {127, 0, 0, 3, 0xBA, 0xC0};
    ASSERT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(forwarded.data()),
                                       static_cast<unsigned short>(forwarded.size()), other, 6,
                                       nullptr, 0),
              1u);
    ASSERT_EQ(g_sent.size(), 1u);
    // Function 0B is Original-Broadcast-NPDU, in contrast to the 09 sent through the registered
    // BBMD.
    EXPECT_EQ(ToHex(Octets(g_sent[0].message.begin(), g_sent[0].message.begin() + 2)), "810b");
    ExpectTsharkDecodes({forwarded, g_sent[0].message});
}

// A Forwarded-NPDU whose origin is no unicast address of another host gets
// no answer at all, whatever it asks, and is logged once per kind of
// origin; one naming another host is answered there.  The host's own
// networks are its real interfaces: the loopback's 127.0.0.1/8.
TEST_F(Client, AForwardedNPDUNamingNoOtherHostIsDroppedAndLoggedOnce) {
    SetUpDevices(0, "1234");
    const unsigned char bbmd[6] = {127, 0, 0, 2, 0xBA, 0xC0};
    // ReadProperty of the device's object-identifier, and a Who-Is.
    const Octets read = Hex("01 04 00 05 01 0C 0C 02 3F FF FF 19 4B");
    const Octets whoIs = Hex("01 00 10 08");
    auto forwarded = [](const Octets& origin, const Octets& npdu) {
        // The BVLC length covers the header of four octets, the origin of six and the NPDU: 10 +
        // 13 = 23 for the read. It is written into the low octet alone, so the NPDU may have at
        // most 245 octets.
        Octets datagram = {0x81, 0x04, 0, static_cast<unsigned char>(10 + npdu.size())};
        datagram.insert(datagram.end(), origin.begin(), origin.end());
        datagram.insert(datagram.end(), npdu.begin(), npdu.end());
        return datagram;
    };
    auto process = [&](const Octets& datagram) {
        return BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(datagram.data()),
                                        static_cast<unsigned short>(datagram.size()), bbmd, 6,
                                        nullptr, 0);
    };
    // The text is the form in which the log must name the origin, so it has to agree with the
    // octets: BB 44 is port 47940.
    const struct {
        const char* what;
        Octets origin;
    } forged[] = {
        {"0.0.0.0:47808", Hex("00 00 00 00 BA C0")},
        {"255.255.255.255:47940", Hex("FF FF FF FF BB 44")},
        {"224.0.0.1:47808", Hex("E0 00 00 01 BA C0")},
        {"127.255.255.255:47808", Hex("7F FF FF FF BA C0")},
        {"127.0.0.1:47809", Hex("7F 00 00 01 BA C1")},
    };
    ::testing::internal::CaptureStdout();
    // Twenty datagrams are sent: two rounds of five origins with two requests each. The second
    // round shows that an origin stays known after others were logged in between.
    for (int round = 0; round < 2; ++round) {
        for (const auto& f : forged) {
            SCOPED_TRACE(f.what);
            EXPECT_EQ(process(forwarded(f.origin, read)), 1u);
            EXPECT_EQ(process(forwarded(f.origin, whoIs)), 1u);
            EXPECT_EQ(Answers(), "-");
            g_sent.clear();
        }
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    for (const auto& f : forged) {
        // The closing " (" makes the port match in full and not merely as the beginning of a
        // longer number.
        const std::string line = std::string("naming ") + f.what + " (";
        const size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << f.what << ":\n" << log;
        // With at equal to npos, at + 1 would be 0 and the second search would start from the
        // beginning again.
        if (at != std::string::npos) {
            EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once: " << log;
        }
    }
    size_t lines = 0;
    for (size_t at = log.find("dropped a Forwarded-NPDU"); at != std::string::npos;
         at = log.find("dropped a Forwarded-NPDU", at + 1))
        ++lines;
    // One line per origin out of the twenty datagrams; a further line with other wording of the
    // address would be counted here.
    EXPECT_EQ(lines, 5u) << log;

    // Another host, on the loopback's subnet as well.
    EXPECT_EQ(process(forwarded(Hex("7F 00 00 09 BA C0"), read)), 1u);
    ASSERT_EQ(g_sent.size(), 1u);
    // The answer goes to the origin named in the message, not to bbmd, from which the datagram
    // came.
    EXPECT_EQ(g_sent[0].destination, Hex("7F 00 00 09 BA C0"));
    EXPECT_FALSE(g_sent[0].broadcast);
    EXPECT_EQ(ToHex(Octets(g_sent[0].message.begin(), g_sent[0].message.begin() + 2)), "810a");
    EXPECT_NE(ToHex(g_sent[0].message).find("30010c0c020004d2194b3ec4020004d23f"),
              std::string::npos)
        << "the ReadProperty-ACK: " << ToHex(g_sent[0].message);
}

// ---- client notifications ----

std::vector<std::string> g_notes;

// A null source becomes "-" whatever the length says; kSource becomes "7f000001bac1".
std::string SourceText(const unsigned char* source, unsigned char length) {
    return source == nullptr ? "-" : ToHex(Octets(source, source + length));
}

// The attribute lets the compiler check the arguments of each call against its format string.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char* format, ...) {
    // vsnprintf cuts a note at 2047 characters and terminates it, so a long XML value is shortened
    // rather than written past the array.
    char line[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_notes.push_back(line);
}

// The text is taken by its length and not by a terminator. The note records that length and
// whether the expected element occurs, not the XML itself.
void OnXML(const char* xml, unsigned short length, const unsigned char*, unsigned char) {
    Note("xml %u %s", length,
         std::string(xml, length).find("bacnet_message") != std::string::npos ? "message" : "?");
}

void OnIAm(unsigned short net, unsigned zero, const unsigned char* source,
           unsigned char sourceLength, unsigned instance, unsigned vendor, unsigned maxApdu,
           unsigned segmentation) {
    Note("iam net=%u zero=%u src=%s instance=%u vendor=%u maxapdu=%u seg=%u", net, zero,
         SourceText(source, sourceLength).c_str(), instance, vendor, maxApdu, segmentation);
}

void OnRead(unsigned short net, unsigned zero, const unsigned char*, unsigned char,
            unsigned char invokeId, unsigned char service, unsigned short type, unsigned instance,
            unsigned property, unsigned index, bool indexed, char* xml, unsigned short xmlLength) {
    const std::string text(xml, xmlLength);
    // Reading xml[xmlLength] checks that a terminator follows the text although the length does
    // not count it; nul=1 in a note means it was there. "index" shows the array index and, after
    // the slash, whether the request was indexed.
    Note("read net=%u zero=%u id=%u service=%u object=%u,%u property=%u index=%u/%d xml=%s nul=%d",
         net, zero, invokeId, service, type, instance, property, index, indexed ? 1 : 0,
         text.c_str(), xml[xmlLength] == '\0' ? 1 : 0);
}

void OnSimpleAck(unsigned char invokeId, unsigned short net, unsigned zero, const unsigned char*,
                 unsigned char, unsigned service) {
    Note("ack id=%u net=%u zero=%u service=%u", invokeId, net, zero, service);
}

void OnError(unsigned char invokeId, unsigned short net, unsigned zero, const unsigned char*,
             unsigned char, unsigned service, unsigned errorClass, unsigned errorCode) {
    Note("error id=%u net=%u zero=%u service=%u class=%u code=%u", invokeId, net, zero, service,
         errorClass, errorCode);
}

void OnReject(unsigned char invokeId, unsigned short net, unsigned zero, const unsigned char*,
              unsigned char, unsigned reason) {
    Note("reject id=%u net=%u zero=%u reason=%u", invokeId, net, zero, reason);
}

void OnAbort(unsigned char invokeId, unsigned short net, unsigned zero, const unsigned char*,
             unsigned char, bool server, unsigned reason) {
    Note("abort id=%u net=%u zero=%u server=%d reason=%u", invokeId, net, zero, server ? 1 : 0,
         reason);
}

// The XML callback is optional because it adds a note of its own ahead of the specific one, which
// the rows of notifications.txt do not list.
void RegisterNotifications(bool withXML) {
    if (withXML) {
        ASSERT_EQ(BACnetAPI_RegisterCallbackProcessMessageAsXML(OnXML), 1u);
    }
    ASSERT_EQ(BACnetAPI_RegisterCallbackProcessIAm(OnIAm), 1u);
    ASSERT_EQ(BACnetAPI_RegisterCallbackProcessReadPropertyAckAsXML(OnRead), 1u);
    ASSERT_EQ(BACnetAPI_RegisterCallbackProcessSimpleAck(OnSimpleAck), 1u);
    ASSERT_EQ(BACnetAPI_RegisterCallbackProcessError(OnError), 1u);
    ASSERT_EQ(BACnetAPI_RegisterCallbackProcessReject(OnReject), 1u);
    ASSERT_EQ(BACnetAPI_RegisterCallbackProcessAbort(OnAbort), 1u);
}

TEST_F(Client, NullNotificationsAreRefused) {
    EXPECT_EQ(BACnetAPI_RegisterCallbackProcessMessageAsXML(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackProcessIAm(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackProcessReadPropertyAckAsXML(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackProcessSimpleAck(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackProcessError(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackProcessReject(nullptr), 2u);
    EXPECT_EQ(BACnetAPI_RegisterCallbackProcessAbort(nullptr), 2u);
}

// A row reads "message | notes", the notes joined by " ; " or "-" for none. The callbacks are
// registered once and stay for all rows, so g_notes is cleared before each.
TEST_F(Client, ReceivedAnswersReachTheirNotifications) {
    RegisterNotifications(false);
    std::vector<Octets> datagrams;
    for (const std::string& line : DataLines("notifications.txt")) {
        const std::vector<std::string> parts = Split(line, '|');
        ASSERT_EQ(parts.size(), 2u) << line;
        const Octets message = Hex(Trim(parts[0]));
        g_notes.clear();
        // The buffer is needed even though no XML callback is registered: without one, a
        // ReadProperty-ACK is not notified.
        char xml[1500];
        ASSERT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(message.data()),
                                           static_cast<unsigned short>(message.size()), kSource, 6,
                                           xml, sizeof xml),
                  1u);
        std::string got;
        for (const std::string& note : g_notes) got += (got.empty() ? "" : " ; ") + note;
        EXPECT_EQ(got.empty() ? "-" : got, Trim(parts[1])) << line;
        datagrams.push_back(message);
    }
    ExpectTsharkDecodes(datagrams);
}

TEST_F(Client, TheXMLNotificationNeedsABufferAndComplexAcksToo) {
    // A ReadProperty-ACK with invoke id 5 for the present-value (55) of object 0,0; 42 76 00 00 is
    // the real 61.5.
    const Octets ack = Hex("81 0A 00 17 01 00 30 05 0C 0C 00 00 00 00 19 55 3E 44 42 76 00 00 3F");
    // A SimpleACK with invoke id 7 for service 0F, WriteProperty, which is 15 in the note expected
    // below.
    const Octets simple = Hex("81 0A 00 09 01 00 20 07 0F");
    // Unregistered notifications are skipped.
    ASSERT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(simple.data()), 9, kSource, 6,
                                       nullptr, 0),
              1u);
    RegisterNotifications(true);
    g_notes.clear();
    char xml[1500];
    ASSERT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(ack.data()),
                                       static_cast<unsigned short>(ack.size()), kSource, 6, xml,
                                       sizeof xml),
              1u);
    // The order is fixed: the XML of the whole message comes first, then the ReadProperty
    // notification.
    ASSERT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(g_notes[0].substr(0, 4), "xml ");
    EXPECT_EQ(g_notes[0].substr(g_notes[0].size() - 7), "message");
    EXPECT_EQ(g_notes[1].substr(0, 5), "read ");
    g_notes.clear();
    ASSERT_EQ(
        BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(ack.data()),
                                 static_cast<unsigned short>(ack.size()), kSource, 6, nullptr, 0),
        1u);
    EXPECT_TRUE(g_notes.empty()) << "without a buffer neither the XML nor the ACK is notified";
    ASSERT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(simple.data()), 9, kSource, 6,
                                       nullptr, 0),
              1u);
    ASSERT_EQ(g_notes.size(), 1u);
    // A SimpleACK carries no value to render, so it is notified without a buffer.
    EXPECT_EQ(g_notes[0], "ack id=7 net=0 zero=0 service=15");
    // A buffer too small for the value gives no ReadProperty notification.
    g_notes.clear();
    // Eight octets hold neither the message nor the value as XML. The call still returns 1, so the
    // missing notification is the caller's only sign.
    char tiny[8];
    ASSERT_EQ(BACnetAPI_ProcessMessage(reinterpret_cast<const char*>(ack.data()),
                                       static_cast<unsigned short>(ack.size()), kSource, 6, tiny,
                                       sizeof tiny),
              1u);
    EXPECT_TRUE(g_notes.empty());
}

}  // namespace
