// bacnet-probe: the stack's case runner.
//
//   bacnet-probe decode KIND HEX
// decodes HEX into a fresh object of KIND (probe/kinds.h) and prints
//   consumed=N valid=0|1 record=none|abort:R|reject:R|error:C:E
//   text=<ToString, or - where there is none or it gives 0>
//   xml=<ToXML without element name, or ->
//   encoded=<Encode into 1476 octets as upper-case hex octets, or ->
// The record is the error container after the decode.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/error_container.h"
#include "codec/exceptions.h"
#include "kinds.h"
#include "probe_link.h"

using namespace DVKBACnetAPI;

namespace {

// Decodes one hex string from the command line and prints the outcome. main first offers argv to
// the link-layer commands, lending them ParseHex and Record, and goes on only when they decline
// with a negative status. It then makes the subject, parses the hex, clears the global error
// container, decodes and prints; the clear, the Decode and the Record call depend on that order,
// because Record shows whatever the container holds. ParseHex pairs digits across blanks and
// commas, so "4 8,65" gives 0x48 0x65, while an odd digit count or a foreign character gives
// false.
bool ParseHex(const char* text, std::vector<unsigned char>* out) {
    int high = -1;
    for (const char* p = text; *p; ++p) {
        if (isspace(static_cast<unsigned char>(*p)) || *p == ',') continue;
        if (!isxdigit(static_cast<unsigned char>(*p))) return false;
        const int v = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10);
        if (high < 0) {
            high = v;
        } else {
            out->push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return high < 0;
}

// The kind decides which exception class item is cast to, and the cast is unchecked, so kind and
// item must have been set together. Class 2 with code 31 gives "error:2:31"; a kind outside the
// three cases leaves item untouched.
std::string Record() {
    const GlobalErrorContainer& c = g_GlobalErrorContainer;
    char text[64];
    switch (c.kind) {
        case GlobalErrorContainer::kAbort:
            snprintf(text, sizeof text, "abort:%u",
                     static_cast<const ExceptionBACnetAbort*>(c.item)->reason);
            return text;
        case GlobalErrorContainer::kReject:
            snprintf(text, sizeof text, "reject:%u",
                     static_cast<const ExceptionBACnetReject*>(c.item)->reason);
            return text;
        case GlobalErrorContainer::kError: {
            const auto* e = static_cast<const ExceptionBACnetError*>(c.item);
            snprintf(text, sizeof text, "error:%u:%u", e->errorClass, e->errorCode);
            return text;
        }
        default:
            return "none";
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before Make, which does not know the link-layer kinds. A status of 0 or more means
    // the command was handled, a failure with 2 included.
    const int linkStatus = probe::RunLinkCommand(argc, argv, ParseHex, Record);
    if (linkStatus >= 0) return linkStatus;
    if (argc != 4 || strcmp(argv[1], "decode") != 0) {
        fprintf(stderr, "usage: bacnet-probe decode KIND HEX\n");
        return 2;
    }
    std::unique_ptr<probe::Subject> subject = probe::Make(argv[2]);
    if (!subject) {
        fprintf(stderr, "bacnet-probe: unknown kind %s\n", argv[2]);
        return 2;
    }
    std::vector<unsigned char> input;
    if (!ParseHex(argv[3], &input)) {
        fprintf(stderr, "bacnet-probe: bad hex\n");
        return 2;
    }
    g_GlobalErrorContainer.Clear();
    // A copy on the heap, so that reads past the input show under ASan.
    std::unique_ptr<unsigned char[]> octets(new unsigned char[input.size() + 1]);
    // The guard is needed because an empty vector may have a null data(), which memcpy does not
    // allow even for zero octets.
    if (!input.empty()) memcpy(octets.get(), input.data(), input.size());
    BACnetDataTypesBase& object = *subject->object;
    // Empty input reaches the codec as a null pointer with size 0.
    const unsigned short consumed = object.Decode(input.empty() ? nullptr : octets.get(),
                                                  static_cast<unsigned short>(input.size()));
    const bool valid = object.isValid();
    printf("consumed=%u valid=%d record=%s\n", consumed, valid ? 1 : 0, Record().c_str());

    // Static to keep 64 KiB off the stack. Text and XML share it, so each is printed before the
    // next call overwrites it.
    static char text[1 << 16];
    unsigned n = subject->text ? subject->text(text, sizeof text) : 0;
    printf("text=%s\n", n > 0 ? text : "-");
    n = object.ToXML(text, sizeof text, nullptr);
    printf("xml=%s\n", n > 0 ? text : "-");

    unsigned char encoded[1476];
    // An object that is not valid is not encoded; written stays 0 and the line shows a dash.
    const unsigned short written = valid ? object.Encode(encoded, sizeof encoded) : 0;
    std::string hex;
    for (unsigned i = 0; i < written; ++i) {
        // Room for a blank, two digits and the terminator.
        char octet[4];
        snprintf(octet, sizeof octet, i == 0 ? "%02X" : " %02X", encoded[i]);
        hex += octet;
    }
    printf("encoded=%s\n", written > 0 ? hex.c_str() : "-");
    // A failed decode still exits with 0, as its result is in the printed lines; 2 marks a bad
    // command line.
    return 0;
}
