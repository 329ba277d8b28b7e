// libFuzzer target over the any-type and the constructed records: the
// first octet picks the kind, the rest is decoded; the result is printed
// into 1 to 5120 octets, re-encoded, and the re-encoding must decode to
// itself.  Built with KEST_FUZZ=ON under clang; run by fuzz/run.sh.
#include "codec_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto& kinds = probe::ConstructedKinds();
    const std::string& kind = kinds[data[0] % kinds.size()];
    const unsigned printSize = 1 + static_cast<unsigned>((data[0] * 131u + size * 7u) % 5120u);
    fuzz::Check(kind, data + 1, size - 1, printSize);
    return 0;
}
