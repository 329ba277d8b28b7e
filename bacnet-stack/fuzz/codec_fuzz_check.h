// Shared by the constructed and services fuzzers: decode a kind from the
// input, print it into a buffer of the given size, re-encode it, and check
// that the re-encoding decodes to the same fields and encodes as they do
// (round_trip.h).  Any broken rule traps.
#ifndef DVKBACNET_FUZZ_CODEC_FUZZ_CHECK_H
#define DVKBACNET_FUZZ_CODEC_FUZZ_CHECK_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/probe/kinds.h"
#include "codec/error_container.h"
#include "printed_text.h"
#include "round_trip.h"
#include "services/services.h"

namespace fuzz {

#define DVKBACNET_FUZZ_REQUIRE(cond)   \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)

// Frame octets the decoder of a kind needs around what its encoder writes
// (the address and recipient are read from the frame of their field).
inline void Frame(const std::string& kind, std::vector<unsigned char>* octets) {
    if (kind == "address") {
        octets->insert(octets->begin(), 0x0E);
    } else if (kind == "recipient") {
        octets->insert(octets->begin(), 0x0E);
        octets->push_back(0x0F);
    }
}

inline unsigned short Encode(DVKBACnetAPI::BACnetDataTypesBase& object,
                             std::vector<unsigned char>* out) {
    out->assign(1476, 0);
    const unsigned short n = object.Encode(out->data(), static_cast<unsigned short>(out->size()));
    DVKBACNET_FUZZ_REQUIRE(n <= out->size());
    out->resize(n);
    return n;
}

inline void Check(const std::string& kind, const uint8_t* data, size_t size, unsigned printSize) {
    using namespace DVKBACnetAPI;
    g_GlobalErrorContainer.Clear();
    std::unique_ptr<probe::Subject> subject = probe::Make(kind);
    DVKBACNET_FUZZ_REQUIRE(subject != nullptr);
    // An exact-size copy, so that any read past the input shows.
    const unsigned short length = static_cast<unsigned short>(size > 1476 ? 1476 : size);
    std::unique_ptr<unsigned char[]> input(new unsigned char[length ? length : 1]);
    if (length > 0) memcpy(input.get(), data, length);
    const unsigned short used = subject->object->Decode(length ? input.get() : nullptr, length);
    DVKBACNET_FUZZ_REQUIRE(used <= length);

    DVKBACNET_FUZZ_REQUIRE(PrintsText(printSize, [&](char* text, unsigned n) {
        return subject->object->ToXML(text, n, nullptr);
    }));
    if (subject->text) DVKBACNET_FUZZ_REQUIRE(PrintsText(printSize, subject->text));
    if (!subject->object->isValid()) return;

    std::vector<unsigned char> first;
    if (Encode(*subject->object, &first) == 0) return;
    std::vector<unsigned char> again = first;
    Frame(kind, &again);
    std::unique_ptr<probe::Subject> second = probe::Make(kind);
    g_GlobalErrorContainer.Clear();
    const unsigned short reused =
        second->object->Decode(again.data(), static_cast<unsigned short>(again.size()));
    DVKBACNET_FUZZ_REQUIRE(second->object->isValid());
    DVKBACNET_FUZZ_REQUIRE(reused == again.size());
    Unsent(*subject->object);
    DVKBACNET_FUZZ_REQUIRE(SameFields(Fields(*subject->object), Fields(*second->object)));
    std::vector<unsigned char> kept, twice;
    Encode(*subject->object, &kept);
    Encode(*second->object, &twice);
    DVKBACNET_FUZZ_REQUIRE(!twice.empty() && twice == kept);
}

}  // namespace fuzz

#endif
