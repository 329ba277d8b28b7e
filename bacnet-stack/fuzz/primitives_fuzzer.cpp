// libFuzzer target: decodes arbitrary octets with every primitive class, a
// few enumeration classes and the tag reader, prints the results with
// ToString and ToXML into small buffers, checks that a value the stack
// encodes decodes back to the same text, and reads the input as names.
// Built with KEST_FUZZ=ON under clang; run by fuzz/run.sh.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/application_datatypes.h"
#include "codec/base.h"
#include "codec/bytes.h"
#include "codec/constructed/constructed.h"
#include "codec/enums/bit_names.h"
#include "codec/enums/enumerations.h"
#include "codec/error_container.h"
#include "codec/exceptions.h"
#include "codec/kpqutilities.h"
#include "codec/primitives/primitives.h"
#include "codec/tag.h"
#include "codec/xml.h"
#include "printed_text.h"

using namespace DVKBACnetAPI;

namespace {

std::vector<std::unique_ptr<BACnetPrimitiveBase>> AllPrimitives() {
    std::vector<std::unique_ptr<BACnetPrimitiveBase>> v;
    v.emplace_back(new BACnetPrimitiveNULL());
    v.emplace_back(new BACnetPrimitiveBOOL());
    v.emplace_back(new BACnetPrimitiveUINT());
    v.emplace_back(new BACnetPrimitiveINT());
    v.emplace_back(new BACnetPrimitiveREAL());
    v.emplace_back(new BACnetPrimitiveDOUBLE());
    v.emplace_back(new BACnetPrimitiveOctSTRING());
    v.emplace_back(new BACnetPrimitiveCharSTRING());
    v.emplace_back(new BACnetPrimitiveBitSTRING());
    v.emplace_back(new BACnetPrimitiveENUM());
    v.emplace_back(new BACnetPrimitiveDATE());
    v.emplace_back(new BACnetPrimitiveTIME());
    v.emplace_back(new BACnetPrimitiveObjectIdentifier());
    v.emplace_back(new BACnetPrimitiveProprietaryByteStream());
    return v;
}

// Prints into buffers of several small sizes; each result keeps the
// printing rule (printed_text.h).
void Print(const BACnetPrimitiveBase& value) {
    static const unsigned kSizes[] = {1, 2, 5, 16, 64, 300};
    for (unsigned size : kSizes) {
        if (!fuzz::PrintsText(size,
                              [&](char* text, unsigned n) { return value.ToString(text, n); }))
            abort();
        const char* element = (size & 1) ? "v" : nullptr;
        if (!fuzz::PrintsText(
                size, [&](char* text, unsigned n) { return value.ToXML(text, n, element); }))
            abort();
    }
}

// The text form as far as ToString says it wrote it.
std::string TextOf(const BACnetPrimitiveBase& value) {
    static char text[200000];
    const unsigned n = value.ToString(text, sizeof text);
    return std::string(text, n < sizeof text ? n : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned short length = static_cast<unsigned short>(size > 65535 ? 65535 : size);
    static std::vector<unsigned char> encoded(65535);

    CBACnetTag tag;
    tag.Decode(data, length);
    if (tag.isValid()) {
        unsigned char header[8];
        tag.Encode(header, sizeof header);
    }

    auto values = AllPrimitives();
    for (size_t i = 0; i < values.size(); ++i) {
        BACnetPrimitiveBase& value = *values[i];
        g_GlobalErrorContainer.Clear();
        const unsigned short used = value.Decode(data, length);
        if (used > length) abort();
        Print(value);
        if (!value.isValid() ||
            dynamic_cast<BACnetPrimitiveProprietaryByteStream*>(&value) != nullptr)
            continue;
        // What the stack writes, it reads back as the same value.
        const std::string before = TextOf(value);
        const unsigned short written = value.Encode(encoded.data(), 65535);
        if (written == 0) continue;
        auto again = AllPrimitives();
        BACnetPrimitiveBase& other = *again[i];
        if (other.Decode(encoded.data(), written) != written || !other.isValid() ||
            TextOf(other) != before)
            abort();
    }
    g_GlobalErrorContainer.Clear();

    // Enumeration objects (the largest name tables and the reserved forms).
    BACnetVendorID vendor;
    BACnetPropertyIdentifier property;
    BACnetObjectType objectType;
    BACnetAbortReason abortReason;
    const BACnetPrimitiveBase* enums[] = {&vendor, &property, &objectType, &abortReason};
    vendor.Decode(data, length);
    property.Decode(data, length);
    objectType.Decode(data, length);
    abortReason.Decode(data, length);
    for (const BACnetPrimitiveBase* e : enums) Print(*e);
    g_GlobalErrorContainer.Clear();

    // Escaping of arbitrary text into small buffers.
    const unsigned outSize = 1 + (length ? data[0] % 63 : 0);
    if (!fuzz::PrintsText(outSize, [&](char* out, unsigned n) {
            return CleanUpXMLText(out, n, reinterpret_cast<const char*>(data), length);
        }))
        abort();
    std::string text(reinterpret_cast<const char*>(data), length);
    bool bits[16];
    ConvertBitstringToBoolArray(text.c_str(), bits, 16);
    // Names read back from arbitrary text (the object-type reader cuts and
    // lower-cases its argument in place).
    BACnetPropertyIdentifier::ToValue(text.c_str());
    BACnetAbortReason::ToValue(text.c_str());
    BACnetVendorID::ToValue(text.c_str());
    BACnetObjectType::ToValue(&text[0]);
    return 0;
}
