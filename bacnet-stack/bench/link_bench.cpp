// bacnet-bench's datagram table (link_bench.h).  Each row is one BACnet/IP
// datagram: parsed whole by CBACnetAPIResponce, and built the way the
// device server does (BVLL header, NPDU, a CBACnetAPIClient builder).
#include "link_bench.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "apdu/api_client.h"
#include "network/link.h"

using namespace DVKBACnetAPI;

namespace bench {

namespace {

// Checks and times BACnet/IP datagrams in both directions, parsing and building. DatagramRows
// holds the expected octets as hex, Octets turns them into bytes, and Builder makes the same
// datagram through Frame. RunDatagramBench first proves that a row parses whole and builds to
// identical octets, and only then times it, so a row's name, its hex and its branch in
// Builder::Build have to change together. One message object and one Builder serve the rows in
// turn. Octets reads two digits at a time and ignores an odd last digit.
std::vector<unsigned char> Octets(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// BVLL and NPDU around what apdu() writes; the datagram's length.
unsigned short Frame(unsigned char* out, unsigned short size, uint8_t function, bool expectingReply,
                     const std::function<unsigned short(unsigned char*, unsigned short)>& apdu) {
    CBACnetAPINPDU npdu;
    npdu.SetExpectingReply(expectingReply);
    // The NPDU goes in behind the four octets kept free for the BVLL header, which is written last
    // because it carries the total length. The APDU then starts right after the NPDU, with the
    // remaining room as its limit.
    const unsigned short header = npdu.Encode(out + 4, static_cast<unsigned short>(size - 4));
    const unsigned short body =
        apdu(out + 4 + header, static_cast<unsigned short>(size - 4 - header));
    // A zero from either encoder becomes a zero length here. For the Who-Is row the total is 4 + 2
    // + 6 = 12, the 000C in its hex.
    if (header == 0 || body == 0) return 0;
    const auto total = static_cast<unsigned short>(4 + header + body);
    BACnetVirtualLinkLayer bvll;
    if (function == kBVLCOriginalBroadcastNPDU)
        bvll.SetOriginalBroadcastNPDU(total);
    else
        bvll.SetOriginalUnicastNPDU(total);
    return bvll.Encode(out, 4) == 4 ? total : 0;
}

struct Builder {
    CBACnetAPIClient client;
    BACnetPrimitiveObjectIdentifier object{0, 1};
    BACnetPrimitiveObjectIdentifier analogValue{2, 1};
    BACnetPrimitiveObjectIdentifier device{8, 1234};
    std::map<BACnetPrimitiveObjectIdentifier, std::list<unsigned>> references;
    BACnetAbstractSyntaxType real725, real42;

    Builder() {
        // Property numbers 0x40 to 0x53, the same twenty that DatagramRows writes after each 09
        // tag; the two loops must stay in step.
        for (unsigned i = 0; i < 20; ++i) references[object].push_back(0x40 + i);
        real725.Insert(new BACnetPrimitiveREAL(72.5f), kDatatypeReal);
        real42.Insert(new BACnetPrimitiveREAL(42.0f), kDatatypeReal);
    }

    unsigned short Build(const char* name, unsigned char* out, unsigned short size) {
        // The confirmed requests in the table carry invoke ID 01, so the counter is set back
        // before every build; repeated builds in the timed loop begin from the same value as the
        // checked one.
        client.nextInvokeID = 1;
        const std::string row(name);
        if (row == "dgram-who-is")
            return Frame(
                out, size, kBVLCOriginalUnicastNPDU, false,
                [&](unsigned char* b, unsigned short n) { return client.WhoIs(b, n, 1, 100); });
        if (row == "dgram-read-property")
            return Frame(out, size, kBVLCOriginalUnicastNPDU, true,
                         [&](unsigned char* b, unsigned short n) {
                             return client.ReadProperty(b, n, &object, 85, 0, 0);
                         });
        if (row == "dgram-rpm-20")
            return Frame(out, size, kBVLCOriginalUnicastNPDU, true,
                         [&](unsigned char* b, unsigned short n) {
                             return client.ReadPropertyMultiple(b, n, references);
                         });
        if (row == "dgram-write-property-real")
            return Frame(out, size, kBVLCOriginalUnicastNPDU, true,
                         [&](unsigned char* b, unsigned short n) {
                             return client.WriteProperty(b, n, &analogValue, 85, &real725, 8);
                         });
        if (row == "dgram-read-property-ack")
            return Frame(out, size, kBVLCOriginalUnicastNPDU, false,
                         [&](unsigned char* b, unsigned short n) {
                             return client.ReadPropertyAck(b, n, 1, &object, 85, nullptr, &real42);
                         });
        if (row == "dgram-i-am")
            return Frame(out, size, kBVLCOriginalBroadcastNPDU, false,
                         [&](unsigned char* b, unsigned short n) {
                             return client.IAM(b, n, &device, 5, 1476, false);
                         });
        // An unknown name yields 0, which RunDatagramBench reports as a row that does not build; a
        // new row needs a branch above with exactly its name.
        return 0;
    }
};

// The largest time of one parse with its XML, in microseconds.
double SlowestFrame(CBACnetAPIResponce& message, const std::vector<unsigned char>& octets,
                    char* xml) {
    using Clock = std::chrono::steady_clock;
    // A maximum over 20000 runs, not a mean, so a single interruption by the system shows up in
    // it. The caller's xml must have room for the 5120 octets passed below.
    double slowest = 0;
    for (int i = 0; i < 20000; ++i) {
        const auto start = Clock::now();
        message.Decode(octets.data(), static_cast<unsigned short>(octets.size()));
        message.ToXML(xml, 5120, nullptr);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (us > slowest) slowest = us;
    }
    return slowest;
}

}  // namespace

const std::vector<DatagramRow>& DatagramRows() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<DatagramRow> rows = [] {
        std::string refs;
        for (int i = 0; i < 20; ++i) {
            char part[8];
            // Four digits and the terminator fit in part; the last turn gives 0953. With refs at
            // 40 octets the datagram has 4 + 2 + 4 + 5 + 1 + 40 + 1 = 57, the 0039 in its BVLL
            // length.
            snprintf(part, sizeof part, "09%02X", 0x40 + i);
            refs += part;
        }
        return std::vector<DatagramRow>{
            {"dgram-who-is", "810A000C0100100809011964"},
            {"dgram-read-property",
             "810A00110104000501"
             "0C0C000000011955"},
            {"dgram-rpm-20",
             "810A00390104000501"
             "0E0C000000011E" +
                 refs + "1F"},
            {"dgram-write-property-real",
             "810A001A0104000501"
             "0F0C0080000119553E44429100003F4908"},
            {"dgram-read-property-ack",
             "810A00170100"
             "30010C0C0000000119553E44422800003F"},
            {"dgram-i-am",
             "810B00140100"
             "1000C4020004D22205C4910321"
             "05"},
        };
    }();
    return rows;
}

int RunDatagramBench(double seconds, RateFn rate, const NpmRates& npm) {
    printf("\n%-26s %12s %12s %12s %12s %7s %7s %12s %10s\n", "datagram", "parses/s", "builds/s",
           "npm parse/s", "npm build/s", "parse x", "build x", "+xml/s", "slowest us");
    Builder builder;
    CBACnetAPIResponce message;
    static char xml[5120];
    double slowest = 0;
    for (const DatagramRow& row : DatagramRows()) {
        const std::vector<unsigned char> octets = Octets(row.hex);
        const auto n = static_cast<unsigned short>(octets.size());
        // Decode must consume the whole datagram and leave a valid message with a PDU that prints
        // as XML; otherwise the run ends with 1 before this row is timed.
        if (message.Decode(octets.data(), n) != n || !message.isValid() ||
            message.GetPDU() == nullptr || message.ToXML(xml, sizeof xml, nullptr) == 0) {
            fprintf(stderr, "bacnet-bench: %s does not parse\n", row.name);
            return 1;
        }
        unsigned char out[1497];
        const unsigned short built = builder.Build(row.name, out, sizeof out);
        // The length is compared first, so memcmp reads only octets that Build reported as
        // written.
        if (built != n || memcmp(out, octets.data(), n) != 0) {
            fprintf(stderr, "bacnet-bench: %s does not build to its octets\n", row.name);
            return 1;
        }
        const double parses = rate(seconds, [&] { message.Decode(octets.data(), n); });
        const double builds = rate(seconds, [&] { builder.Build(row.name, out, sizeof out); });
        const double withXML = rate(seconds, [&] {
            message.Decode(octets.data(), n);
            message.ToXML(xml, sizeof xml, nullptr);
        });
        const double frame = SlowestFrame(message, octets, xml);
        slowest = frame > slowest ? frame : slowest;
        const auto it = npm.find(row.name);
        if (it == npm.end()) {
            printf("%-26s %12.0f %12.0f %12s %12s %7s %7s %12.0f %10.1f\n", row.name, parses,
                   builds, "n/a", "n/a", "-", "-", withXML, frame);
        } else {
            // A zero npm rate prints a ratio of 0 instead of dividing by it.
            const double p = it->second.first, b = it->second.second;
            printf("%-26s %12.0f %12.0f %12.0f %12.0f %7.2f %7.2f %12.0f %10.1f\n", row.name,
                   parses, builds, p, b, p > 0 ? parses / p : 0, b > 0 ? builds / b : 0, withXML,
                   frame);
        }
    }
    // The window is 250000 us, so the share in percent is slowest / 250000 * 100 = slowest / 2500;
    // 50 us gives 0.0200 %.
    printf(
        "slowest frame (parse and XML into 5120 octets): %.1f us of the 250 ms MS/TP reply window "
        "(%.4f %%)\n",
        slowest, slowest / 2500.0);
    return 0;
}

}  // namespace bench
