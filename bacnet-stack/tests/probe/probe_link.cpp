// bacnet-probe's link-layer commands (probe_link.h).
//
//   bacnet-probe decode apdu|npdu|bvll|datagram HEX
// prints the four lines of every decode kind; for apdu the object comes
// from CBACnetPDUBase::ObjectFactory on octet 0 >> 4, and a datagram's text
// is "bvll=B npdu=V pdu=T invoke=I" (encoded=-).
//
//   bacnet-probe build BUILDER ARGS... [--size N] [--calls C]
// calls the builder C times (default 1) into N octets (default 1476) and
// prints the last result as apdu=HEX (or -) and the error container as
// record=...
#include "probe_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "apdu/api_client.h"
#include "codec/error_container.h"
#include "network/link.h"

using namespace DVKBACnetAPI;

namespace probe {

namespace {

// Runs the link-layer decodes and the builders, printing results in the probe's line format.
// RunLinkCommand sorts argv: "build" goes to Build, the four link kinds go to Decode, and the rest
// is declined with -1. Decode chooses an object by kind and then shares one printing tail; Build
// finds a lambda in Builders and runs it on one client and one buffer. Both clear the global error
// container before the work and read it afterwards through the record callback. Hex serves both:
// 0x01 0x0C becomes "01 0C", and a count of 0 a dash.
std::string Hex(const unsigned char* octets, unsigned count) {
    if (count == 0) return "-";
    std::string hex;
    for (unsigned i = 0; i < count; ++i) {
        char octet[4];
        snprintf(octet, sizeof octet, i == 0 ? "%02X" : " %02X", octets[i]);
        hex += octet;
    }
    return hex;
}

// Base 0 reads decimal, 0x as hex and a leading 0 as octal: "0x10" is 16 and "010" is 8. Text
// without a number gives 0.
unsigned long Number(const char* text) { return strtoul(text, nullptr, 0); }

// The caller must have checked the kind, because the last branch takes any remaining name as a
// datagram. The status is 0 even when decoding fails; the printed lines tell the result.
int Decode(const char* kind, const std::vector<unsigned char>& input, RecordText record) {
    // A copy on the heap, so that reads past the input show under ASan.
    std::unique_ptr<unsigned char[]> octets(new unsigned char[input.size() + 1]);
    if (!input.empty()) memcpy(octets.get(), input.data(), input.size());
    const unsigned char* data = input.empty() ? nullptr : octets.get();
    const auto size = static_cast<unsigned short>(input.size());

    std::unique_ptr<CBACnetBase> object;
    std::string text = "-";
    bool encodes = true;
    // Cleared ahead of ObjectFactory as well as Decode, so the record covers both.
    g_GlobalErrorContainer.Clear();
    unsigned short consumed = 0;
    if (strcmp(kind, "apdu") == 0) {
        // The high four bits of the first octet are the PDU type: 0x30 gives 3. Empty input has no
        // first octet and takes the path without an object.
        object.reset(input.empty() ? nullptr : CBACnetPDUBase::ObjectFactory(input[0] >> 4));
        if (!object) {
            // Prints all four lines, so the output keeps its shape when there is no object to ask.
            printf("consumed=0 valid=0 record=%s\ntext=-\nxml=-\nencoded=-\n", record().c_str());
            return 0;
        }
        consumed = object->Decode(data, size);
        // The cast is null for other PDU classes, whose text stays a dash.
        if (auto* reject = dynamic_cast<CBACnetRejectPDU*>(object.get())) {
            char name[256];
            if (reject->isValid() && reject->ToString(name, sizeof name) > 0) text = name;
        }
    } else if (strcmp(kind, "npdu") == 0) {
        object = std::make_unique<CBACnetAPINPDU>();
        consumed = object->Decode(data, size);
    } else if (strcmp(kind, "bvll") == 0) {
        object = std::make_unique<BACnetVirtualLinkLayer>();
        consumed = object->Decode(data, size);
    } else {
        // Held by its concrete type, because the getters below are not reached through the base
        // pointer that object keeps.
        auto message = std::make_unique<CBACnetAPIResponce>();
        consumed = message->Decode(data, size);
        char line[128];
        const CBACnetPDUBase* pdu = message->GetPDU();
        char type[8] = "-";
        // Without a decoded APDU the type stays "-" and GetPDUType is not called.
        if (pdu != nullptr) snprintf(type, sizeof type, "%u", message->GetPDUType());
        snprintf(line, sizeof line, "bvll=%d npdu=%d pdu=%s invoke=%d",
                 message->GetBVLL() != nullptr ? 1 : 0, message->GetNPDU()->isValid() ? 1 : 0, type,
                 message->GetInvokeID());
        text = line;
        encodes = false;
        // The getters must be done by now: the move leaves message null.
        object = std::move(message);
    }
    const bool valid = object->isValid();
    printf("consumed=%u valid=%d record=%s\n", consumed, valid ? 1 : 0, record().c_str());
    printf("text=%s\n", text.c_str());
    static char xml[1 << 16];
    const unsigned n = object->ToXML(xml, sizeof xml, nullptr);
    printf("xml=%s\n", n > 0 ? xml : "-");
    unsigned char encoded[1476];
    // Encode runs only for a valid object of a kind that encodes; a datagram has encodes cleared
    // and gives 0 octets, printed as a dash.
    const unsigned short written = valid && encodes ? object->Encode(encoded, sizeof encoded) : 0;
    printf("encoded=%s\n", Hex(encoded, written).c_str());
    return 0;
}

using Builder = std::function<unsigned short(CBACnetAPIClient&, unsigned char*, unsigned short,
                                             const std::vector<const char*>&)>;

// The count covers the positional arguments left once Build has taken out the options.
struct BuilderRow {
    unsigned arguments;  // required; one more is optional for read-property
    Builder build;
};

// The lambdas index their arguments unchecked and rely on Build having compared the count, so a
// row's number must exceed the highest index it reads without a test: "error" reads a[3] and asks
// for 4. The map is built on the first call.
const std::map<std::string, BuilderRow>& Builders() {
    static const std::map<std::string, BuilderRow> rows = {
        {"who-is",
         {2, [](CBACnetAPIClient& c, unsigned char* b, unsigned short n,
                const auto& a) { return c.WhoIs(b, n, Number(a[0]), Number(a[1])); }}},
        {"i-am",
         {3,
          [](CBACnetAPIClient& c, unsigned char* b, unsigned short n, const auto& a) {
              // 8 is BACnet's object type for a device, so the first argument is just the
              // instance.
              BACnetPrimitiveObjectIdentifier device(8, Number(a[0]));
              return c.IAM(b, n, &device, Number(a[1]), Number(a[2]), false);
          }}},
        {"read-property",
         {3,
          [](CBACnetAPIClient& c, unsigned char* b, unsigned short n, const auto& a) {
              BACnetPrimitiveObjectIdentifier object(Number(a[0]), Number(a[1]));
              // The flag tells a missing index from index 0: "0 1 85" passes false, "0 1 85 0"
              // passes true with 0. Reading a[3] also depends on it.
              const bool index = a.size() > 3;
              return c.ReadProperty(b, n, &object, Number(a[2]), index ? Number(a[3]) : 0, index);
          }}},
        {"subscribe-cov",
         {5,
          [](CBACnetAPIClient& c, unsigned char* b, unsigned short n, const auto& a) {
              BACnetPrimitiveObjectIdentifier object(Number(a[1]), Number(a[2]));
              return c.SubscribeCOV(b, n, Number(a[0]), &object, Number(a[3]), Number(a[4]));
          }}},
        {"cancel-subscribe-cov",
         {3,
          [](CBACnetAPIClient& c, unsigned char* b, unsigned short n, const auto& a) {
              BACnetPrimitiveObjectIdentifier object(Number(a[1]), Number(a[2]));
              return c.CancelSubscribeCOV(b, n, Number(a[0]), &object);
          }}},
        {"write-property-real",
         {5,
          [](CBACnetAPIClient& c, unsigned char* b, unsigned short n, const auto& a) {
              BACnetPrimitiveObjectIdentifier object(Number(a[0]), Number(a[1]));
              BACnetAbstractSyntaxType value;
              // strtof instead of Number, which would cut 72.5 down to 72.
              value.Insert(new BACnetPrimitiveREAL(strtof(a[3], nullptr)), kDatatypeReal);
              return c.WriteProperty(b, n, &object, Number(a[2]), &value, Number(a[4]));
          }}},
        {"simple-ack",
         {2, [](CBACnetAPIClient& c, unsigned char* b, unsigned short n,
                const auto& a) { return c.SimpleAck(b, n, Number(a[0]), Number(a[1])); }}},
        {"error",
         {4,
          [](CBACnetAPIClient& c, unsigned char* b, unsigned short n, const auto& a) {
              return c.Error(b, n, Number(a[0]), Number(a[1]), Number(a[2]), Number(a[3]));
          }}},
        {"reject",
         {2, [](CBACnetAPIClient& c, unsigned char* b, unsigned short n,
                const auto& a) { return c.Reject(b, n, Number(a[0]), Number(a[1])); }}},
        {"abort",
         {3,
          [](CBACnetAPIClient& c, unsigned char* b, unsigned short n, const auto& a) {
              // Any nonzero third argument counts as true.
              return c.Abort(b, n, Number(a[0]), Number(a[1]), Number(a[2]) != 0);
          }}},
        {"register-foreign-device",
         {1, [](CBACnetAPIClient& c, unsigned char* b, unsigned short n,
                const auto& a) { return c.RegisterForeignDevice(b, n, Number(a[0])); }}},
        {"bvll-response",
         {1,
          [](CBACnetAPIClient&, unsigned char* b, unsigned short n, const auto& a) {
              // The client stays unused here; a link layer object of its own encodes the response.
              BACnetVirtualLinkLayer bvll;
              return bvll.EncodeResponse(b, n, Number(a[0]));
          }}},
        {"generate-address",
         {1,
          [](CBACnetAPIClient&, unsigned char* b, unsigned short n, const auto& a) {
              // The room is passed as an unsigned char, so larger sizes are capped at 255. A bare
              // cast would turn the default 1476 into 196.
              const auto room = static_cast<unsigned char>(n > 255 ? 255 : n);
              // The characters of the address land in the octet buffer, so they are printed as hex
              // like an APDU.
              return static_cast<unsigned short>(
                  CBACnetAPINPDU::GenerateAddress(reinterpret_cast<char*>(b), room, Number(a[0])));
          }}},
    };
    return rows;
}

int Build(int argc, char** argv, RecordText record) {
    if (argc < 3) return 2;
    const auto row = Builders().find(argv[2]);
    if (row == Builders().end()) {
        fprintf(stderr, "bacnet-probe: unknown builder %s\n", argv[2]);
        return 2;
    }
    std::vector<const char*> arguments;
    unsigned long size = 1476, calls = 1;
    for (int i = 3; i < argc; ++i) {
        // Options may stand anywhere after the builder's name and take the next word with them: "1
        // 9 --size 50" leaves the arguments 1 and 9. The test on i + 1 keeps argv[++i] inside
        // argv.
        if (strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            size = Number(argv[++i]);
        else if (strcmp(argv[i], "--calls") == 0 && i + 1 < argc)
            calls = Number(argv[++i]);
        else
            arguments.push_back(argv[i]);
    }
    // Builders take the length as an unsigned short, in which 65536 would become 0. Surplus
    // arguments are let through.
    if (arguments.size() < row->second.arguments || size > 65535) {
        fprintf(stderr, "bacnet-probe: %s takes %u arguments\n", argv[2], row->second.arguments);
        return 2;
    }
    // Exactly size octets on the heap, so that a write past it shows.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size + 1]);
    // One client serves all the calls, so whatever it keeps from one call to the next shows in the
    // last result.
    CBACnetAPIClient client;
    g_GlobalErrorContainer.Clear();
    unsigned short n = 0;
    // Each call is given the start of the same buffer, and the error container is not cleared in
    // between. With --calls 0 nothing runs, n stays 0 and apdu is a dash; with --size 0 the
    // builder gets a null buffer.
    for (unsigned long i = 0; i < calls; ++i)
        n = row->second.build(client, size ? buffer.get() : nullptr,
                              static_cast<unsigned short>(size), arguments);
    printf("apdu=%s\nrecord=%s\n", Hex(buffer.get(), n).c_str(), record().c_str());
    return 0;
}

}  // namespace

// The parser and the record text come in as pointers because they live in the unnamed namespace of
// the main program. -1 hands argv back to the caller; other values are exit statuses.
int RunLinkCommand(int argc, char** argv, HexParser parseHex, RecordText record) {
    // Tested before the argument count, which varies with the builder.
    if (argc >= 2 && strcmp(argv[1], "build") == 0) return Build(argc, argv, record);
    if (argc != 4 || strcmp(argv[1], "decode") != 0) return -1;
    const char* kind = argv[2];
    // These names must match the branches of Decode: one added only there would not be reached,
    // and one added only here would be decoded as a datagram.
    if (strcmp(kind, "apdu") != 0 && strcmp(kind, "npdu") != 0 && strcmp(kind, "bvll") != 0 &&
        strcmp(kind, "datagram") != 0)
        return -1;
    std::vector<unsigned char> input;
    if (!parseHex(argv[3], &input)) {
        fprintf(stderr, "bacnet-probe: bad hex\n");
        return 2;
    }
    return Decode(kind, input, record);
}

}  // namespace probe
