// libFuzzer target over the APDU classes: the object comes from the factory
// on octet 0, decodes the input, prints into 5120 octets and into a small
// buffer, and a valid, unsegmented PDU whose service decoded re-encodes to
// octets that decode to the same fields and encode as they do
// (round_trip.h).  Built with KEST_FUZZ=ON under clang; run by fuzz/run.sh.
#include <vector>

#include "apdu/apdu.h"
#include "link_fuzz_check.h"
#include "round_trip.h"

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

// The header fields the stack does not send: a Confirmed-Request goes out
// with SA, MOR and max-segments clear, an Abort with a one-bit server flag.
void Unsent(CBACnetPDUBase& pdu) {
    if (auto* p = dynamic_cast<CBACnetConfirmedRequestPDU*>(&pdu)) {
        p->moreFollows = p->segmentedResponseAccepted = p->maxSegmentsAccepted = 0;
        if (p->serviceRequest != nullptr) fuzz::Unsent(*p->serviceRequest);
    }
    if (auto* p = dynamic_cast<CBACnetAbortPDU*>(&pdu)) p->server = p->server ? 1 : 0;
}

unsigned short Encode(CBACnetPDUBase& pdu, std::vector<unsigned char>* out) {
    out->assign(1476, 0);
    const unsigned short n = pdu.Encode(out->data(), 1476);
    DVKBACNET_LINK_REQUIRE(n <= 1476);
    out->resize(n);
    return n;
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

    std::vector<unsigned char> once;
    const unsigned short n = Encode(*pdu, &once);
    if (n == 0) return 0;
    std::unique_ptr<CBACnetPDUBase> again(CBACnetPDUBase::ObjectFactory(once[0] >> 4));
    DVKBACNET_LINK_REQUIRE(again != nullptr);
    g_GlobalErrorContainer.Clear();
    DVKBACNET_LINK_REQUIRE(again->Decode(once.data(), n) == n && again->isValid());
    Unsent(*pdu);
    DVKBACNET_LINK_REQUIRE(fuzz::SameFields(fuzz::Fields(*pdu), fuzz::Fields(*again)));
    std::vector<unsigned char> kept, twice;
    Encode(*pdu, &kept);
    DVKBACNET_LINK_REQUIRE(Encode(*again, &twice) > 0 && twice == kept);
    return 0;
}
