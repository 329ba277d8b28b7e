// libFuzzer target over every service class: the first two octets pick the
// class (as the index into the probe's service kinds) and the print size,
// the rest is decoded; the result is printed into 1 to 5120 octets,
// re-encoded, and the re-encoding must decode to itself.  Built with
// KEST_FUZZ=ON under clang; run by fuzz/run.sh.
#include "codec_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto& kinds = probe::ServiceKinds();
    const std::string& kind = kinds[data[0] % kinds.size()];
    const unsigned printSize = 1 + static_cast<unsigned>((data[1] * 257u + size) % 5120u);
    fuzz::Check(kind, data + 2, size - 2, printSize);
    return 0;
}
