// Independent check of the encodings: each value is encoded by the stack,
// carried as the value of a ReadProperty-ACK in a BACnet/IP datagram
// (BVLC 81 0a, NPDU 01 00, APDU 30 <invoke> 0c, object 0c ..., property
// 1a 02 58 (proprietary 600, decoded generically), 3e <value> 3f), written
// as a capture with text2pcap and decoded by Wireshark's dissector (tshark).
// tshark must show the same value for every frame and no malformed packet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "codec/primitives/primitives.h"
#include "test_needs.h"
#include "test_support.h"

using namespace DVKBACnetAPI;
using namespace codec_test;

namespace {

// Checks a table of encoded values against the text a separate decoder prints for them. Each case
// holds a function that encodes when called; the test wraps the result with Datagram, appends it
// through HexDump to one text file, and runs the two tools over that file one after the other. The
// printed text is then cut into one block per frame. Position links everything: case i becomes
// packet i, carries i as its invoke id, and is compared with block i, so a skipped or added packet
// would shift all later comparisons.
struct WireCase {
    std::function<Octets()> encode;
    std::string expected;  // text tshark prints for the value
};

// The arguments are captured by value and T is constructed only when the function is called. For a
// const char* just the pointer is copied, so the string has to outlive the call.
template <typename T, typename... Args>
std::function<Octets()> Encoded(Args... args) {
    return [=] {
        T value(args...);
        return EncodeToOctets(value);
    };
}

// One letter stands for one bit, first letter first: 'T' gives 1 and other letters give 0, so
// "TFFF" becomes {1, 0, 0, 0}. The expected text can then repeat the same letters.
std::function<Octets()> EncodedBits(const char* letters) {
    return [=] {
        std::vector<unsigned char> bits;
        for (const char* p = letters; *p; ++p) bits.push_back(*p == 'T');
        BACnetPrimitiveBitSTRING b(bits.data(), static_cast<unsigned>(bits.size()));
        return EncodeToOctets(b);
    };
}

std::function<Octets()> EncodedOcts(const char* hex) {
    return [=] {
        const Octets o = Hex(hex);
        BACnetPrimitiveOctSTRING s(o.data(), static_cast<unsigned>(o.size()));
        return EncodeToOctets(s);
    };
}

Octets Datagram(const Octets& value, unsigned char invokeId) {
    Octets apdu = {0x30, invokeId, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x1A, 0x02, 0x58, 0x3E};
    apdu.insert(apdu.end(), value.begin(), value.end());
    apdu.push_back(0x3F);
    // The BVLC length counts the whole datagram, including its own 4 octets and the 2 of the NPDU.
    // A 2-octet value gives an APDU of 12 + 2 + 1 = 15 and a length of 21, sent as 00 15.
    const size_t length = 4 + 2 + apdu.size();
    Octets out;
    out.reserve(length);
    for (unsigned char c :
         {static_cast<unsigned char>(0x81), static_cast<unsigned char>(0x0A),
          static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length),
          static_cast<unsigned char>(0x01), static_cast<unsigned char>(0x00)})
        out.push_back(c);
    for (unsigned char c : apdu) out.push_back(c);
    return out;
}

// text2pcap's hex-dump input: each packet starts again at offset 0.
std::string HexDump(const Octets& packet) {
    std::string out;
    char part[32];
    for (size_t i = 0; i < packet.size(); ++i) {
        if (i % 16 == 0) {
            // Each row of 16 octets starts with its offset in hex, so the second row begins with
            // 000010. The line break goes before every row but the first.
            snprintf(part, sizeof part, "%s%06zx", i ? "\n" : "", i);
            out += part;
        }
        snprintf(part, sizeof part, " %02x", packet[i]);
        out += part;
    }
    // The final line break keeps the next packet's offset 000000 from running into this packet's
    // last row.
    return out + "\n";
}

// Returns what the command prints and sets status to the raw result of pclose, which is 0 only
// when the command exits with 0, or to -1 when popen fails. The pipe is drained before pclose, so
// a long output cannot block the command.
std::string RunShell(const std::string& command, int* status) {
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    *status = pclose(p);
    return out;
}

bool Installed(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

TEST(WiresharkAgrees, PrimitiveEncodings) {
    KEST_NEEDS(Installed("tshark") && Installed("text2pcap"),
               "tshark and text2pcap are needed for the dissector check");

    // With the octet that names the character set, 252 letters make 253 octets of content, the
    // most that a one-octet extended length can express in BACnet.
    const std::string k253(252, 'k');
    // Many numbers sit where the encoding grows by an octet: 256, 65536 and 16777216 for unsigned,
    // 128 and -129 for signed. The date's year counts from 1900, so 122 is 2022.
    const std::vector<WireCase> cases = {
        {Encoded<BACnetPrimitiveNULL>(), "Vendor Proprietary Value: NULL"},
        {Encoded<BACnetPrimitiveBOOL>(1), "Vendor Proprietary Value: TRUE"},
        {Encoded<BACnetPrimitiveBOOL>(0), "Vendor Proprietary Value: FALSE"},
        {Encoded<BACnetPrimitiveUINT>(0u), "(Unsigned) 0"},
        {Encoded<BACnetPrimitiveUINT>(256u), "(Unsigned) 256"},
        {Encoded<BACnetPrimitiveUINT>(65536u), "(Unsigned) 65536"},
        {Encoded<BACnetPrimitiveUINT>(16777216u), "(Unsigned) 16777216"},
        {Encoded<BACnetPrimitiveUINT>(4294967295u), "(Unsigned) 4294967295"},
        {Encoded<BACnetPrimitiveINT>(-1), "(Signed) -1"},
        {Encoded<BACnetPrimitiveINT>(128), "(Signed) 128"},
        {Encoded<BACnetPrimitiveINT>(-129), "(Signed) -129"},
        {Encoded<BACnetPrimitiveINT>(INT_MIN), "(Signed) -2147483648"},
        {Encoded<BACnetPrimitiveINT>(INT_MAX), "(Signed) 2147483647"},
        {Encoded<BACnetPrimitiveREAL>(1.0f), "1.000000 (Real)"},
        {Encoded<BACnetPrimitiveREAL>(-21.5f), "-21.500000 (Real)"},
        {Encoded<BACnetPrimitiveDOUBLE>(1.0), "1.000000 (Double)"},
        {EncodedOcts("0A FF"), "Vendor Proprietary Value:  0aff"},
        {EncodedOcts("01 02 03 04 05"), "Vendor Proprietary Value:  0102030405"},
        {Encoded<BACnetPrimitiveCharSTRING>("abc"), "UTF-8 'abc'"},
        {Encoded<BACnetPrimitiveCharSTRING>("abcd"), "UTF-8 'abcd'"},
        {Encoded<BACnetPrimitiveCharSTRING>(k253.c_str()), "UTF-8 'kkkkkkkk"},
        {EncodedBits("TFFF"), "(Bit String) (TFFF)"},
        {EncodedBits("TFTFFFFFTFTFF"), "(Bit String) (TFTFFFFFTFTFF)"},
        {Encoded<BACnetPrimitiveENUM>(5u), "Vendor Proprietary Value:  5"},
        {Encoded<BACnetPrimitiveDATE>(122, 12, 18, 7), "December 18, 2022"},
        {Encoded<BACnetPrimitiveTIME>(12, 30, 45, 0), "12:30:45"},
        {Encoded<BACnetPrimitiveObjectIdentifier>(2, 1u), "ObjectIdentifier: analog-value, 1"},
        {Encoded<BACnetPrimitiveObjectIdentifier>(8, 389999u), "ObjectIdentifier: device, 389999"},
    };

    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/codec_tshark_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string dump = std::string(dir) + "/values.txt";
    const std::string pcap = std::string(dir) + "/values.pcap";
    {
        FILE* f = fopen(dump.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i < cases.size(); ++i) {
            const Octets value = cases[i].encode();
            ASSERT_FALSE(value.empty()) << "case " << i;
            fputs(HexDump(Datagram(value, static_cast<unsigned char>(i))).c_str(), f);
        }
        // Closing flushes the buffered text; text2pcap opens the file by name next and would
        // otherwise see it incomplete.
        fclose(f);
    }
    int status = 0;
    // The -u option puts a UDP header before each packet. Port 47808 is the BACnet/IP port, by
    // which tshark selects the dissector.
    RunShell("text2pcap -q -u 47808,47808 " + dump + " " + pcap + " 2>&1", &status);
    ASSERT_EQ(status, 0) << "text2pcap failed";
    const std::string decoded =
        RunShell("tshark -r " + pcap + " -V -O bacapp 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << "tshark failed";
    RunShell("rm -rf " + std::string(dir), &status);

    // Split per frame and keep the lines inside the opening and closing tag 3.
    std::vector<std::string> frames;
    std::vector<std::string> values;
    std::istringstream lines(decoded);
    std::string line;
    bool inValue = false;
    while (std::getline(lines, line)) {
        // rfind with position 0 matches only at the start of the line. A new frame also resets
        // inValue, so an unclosed tag in one frame cannot spill into the next.
        if (line.rfind("Frame ", 0) == 0) {
            frames.emplace_back();
            values.emplace_back();
            inValue = false;
        }
        // Text ahead of the first frame has no block to go to, and back() on an empty vector is
        // undefined.
        if (frames.empty()) continue;
        frames.back() += line + "\n";
        if (line.find("{[3]") != std::string::npos)
            inValue = true;
        else if (line.find("}[3]") != std::string::npos)
            inValue = false;
        else if (inValue)
            values.back() += line + "\n";
    }
    // Must stop the test on a mismatch, because the loop below indexes both lists by case number.
    ASSERT_EQ(frames.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i + 1 << ": " << cases[i].expected);
        EXPECT_EQ(frames[i].find("Malformed"), std::string::npos) << frames[i];
        EXPECT_EQ(frames[i].find("Error/"), std::string::npos) << frames[i];
        EXPECT_NE(values[i].find(cases[i].expected), std::string::npos) << values[i];
    }
}

}  // namespace
