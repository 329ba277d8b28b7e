// libFuzzer target over the APDU classes: the object comes from the factory
// on octet 0, decodes the input, prints into 5120 octets and into a small
// buffer, and a valid, unsegmented PDU whose service decoded re-encodes to
// octets that decode and encode to themselves.  Built with KEST_FUZZ=ON
// under clang; run by fuzz/run.sh.
#include <vector>

#include "apdu/apdu.h"
#include "link_fuzz_check.h"

using namespace DVKBACnetAPI;

namespace {

const BACnetDataTypesBase* Service(const CBACnetPDUBase& pdu) {
    if (auto* p = dynamic_cast<const CBACnetConfirmedRequestPDU*>(&pdu))
        return p->segmentedMessage ? nullptr : p->serviceRequest;
    if (auto* p = dynamic_cast<const CBACnetUnconfirmedRequestPDU*>(&pdu)) return p->serviceRequest;
    if (auto* p = dynamic_cast<const CBACnetComplexAckPDU*>(&pdu)) return p->serviceAck;
    if (auto* p = dynamic_cast<const CBACnetErrorPDU*>(&pdu)) return p->error;
    return nullptr;
}

bool Reencodable(const CBACnetPDUBase& pdu) {
    if (auto* p = dynamic_cast<const CBACnetConfirmedRequestPDU*>(&pdu))
        if (p->segmentedMessage) return false;
    const BACnetDataTypesBase* service = Service(pdu);
    return service == nullptr || service->isValid();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1476) return 0;
    g_GlobalErrorContainer.Clear();
    std::unique_ptr<CBACnetPDUBase> pdu(CBACnetPDUBase::ObjectFactory(data[0] >> 4));
    if (!pdu) {
        DVKBACNET_LINK_REQUIRE((data[0] >> 4) > 7);
        return 0;
    }
    auto input = fuzz::Copy(data, size);
    const auto length = static_cast<unsigned short>(size);
    const unsigned short used = pdu->Decode(input.get(), length);
    DVKBACNET_LINK_REQUIRE(used <= length);
    DVKBACNET_LINK_REQUIRE((used > 0) == pdu->isValid());
    fuzz::CheckXML(*pdu, 5120, nullptr);
    fuzz::CheckXML(*pdu, 1 + size % 64, "pdu");
    if (!pdu->isValid() || !Reencodable(*pdu)) return 0;

    std::vector<unsigned char> once(1476), twice(1476);
    const unsigned short n = pdu->Encode(once.data(), 1476);
    if (n == 0) return 0;
    std::unique_ptr<CBACnetPDUBase> again(CBACnetPDUBase::ObjectFactory(once[0] >> 4));
    DVKBACNET_LINK_REQUIRE(again != nullptr);
    DVKBACNET_LINK_REQUIRE(again->Decode(once.data(), n) == n && again->isValid());
    DVKBACNET_LINK_REQUIRE(again->Encode(twice.data(), 1476) == n);
    DVKBACNET_LINK_REQUIRE(memcmp(once.data(), twice.data(), n) == 0);
    return 0;
}
