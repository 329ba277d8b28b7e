// libFuzzer target over the datagram parser and the BVLL and NPDU alone.
// Octet 0 picks the mode: the rest as a whole datagram; the rest behind an
// Original-Unicast-NPDU header of the right length; the rest as a BVLL; the
// rest as an NPDU, whose re-encoding must decode to itself.  Every message
// is printed into 5120 octets (the gateway's frame text) and into a small
// buffer.  Built with KEST_FUZZ=ON under clang; run by fuzz/run.sh.
#include <vector>

#include "link_fuzz_check.h"
#include "network/link.h"

using namespace DVKBACnetAPI;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1497) return 0;
    const unsigned mode = data[0] % 4;
    const unsigned small = 1 + data[0] % 61;
    std::vector<unsigned char> datagram(data + 1, data + size);
    if (mode == 1) {
        const size_t total = datagram.size() + 4;
        datagram.insert(datagram.begin(), {0x81, 0x0A, static_cast<unsigned char>(total >> 8),
                                           static_cast<unsigned char>(total & 0xFF)});
    }
    auto input = fuzz::Copy(datagram.data(), datagram.size());
    const auto length = static_cast<unsigned short>(datagram.size());

    if (mode <= 1) {
        static CBACnetAPIResponce message;  // long-lived, as in the device server
        const unsigned short used = message.Decode(length ? input.get() : nullptr, length);
        DVKBACNET_LINK_REQUIRE(used <= length);
        DVKBACNET_LINK_REQUIRE((used > 0) == message.isValid());
        if (message.isValid() && message.GetPDU() == nullptr)
            DVKBACNET_LINK_REQUIRE(message.GetInvokeID() == -1);
        fuzz::CheckXML(message, 5120, nullptr);
        fuzz::CheckXML(message, small, "frame");
        return 0;
    }
    if (mode == 2) {
        BACnetVirtualLinkLayer bvll;
        const unsigned short used = bvll.Decode(length ? input.get() : nullptr, length);
        DVKBACNET_LINK_REQUIRE(used <= length);
        fuzz::CheckXML(bvll, 5120, nullptr);
        fuzz::CheckXML(bvll, small, nullptr);
        std::vector<unsigned char> out(1497);
        DVKBACNET_LINK_REQUIRE(bvll.Encode(out.data(), 1497) <= 1497);
        return 0;
    }
    CBACnetAPINPDU npdu;
    const unsigned short used = npdu.Decode(length ? input.get() : nullptr, length);
    DVKBACNET_LINK_REQUIRE(used <= length);
    fuzz::CheckXML(npdu, 5120, "npdu");
    fuzz::CheckXML(npdu, small, nullptr);
    if (!npdu.isValid() || npdu.IsNetworkMessage()) return 0;
    std::vector<unsigned char> once(64), twice(64);
    const unsigned short n = npdu.Encode(once.data(), 64);
    DVKBACNET_LINK_REQUIRE(n == used);
    CBACnetAPINPDU again;
    DVKBACNET_LINK_REQUIRE(again.Decode(once.data(), n) == n);
    DVKBACNET_LINK_REQUIRE(again.Encode(twice.data(), 64) == n &&
                           memcmp(once.data(), twice.data(), n) == 0);
    return 0;
}
