// Confirmed and unconfirmed PrivateTransfer (ASHRAE 135 clauses 16.2 and
// 16.3): [0] vendor, [1] service number, [2]{ parameters }?.
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Gives the confirmed and unconfirmed transfers one table of rows, so that the shared sequence
// code treats their parameters alike. The leaf classes add only a constructor that calls Reset, a
// typed copy through CopyParameters and a tag name of their own.
BACnetPrivateTransferBase::BACnetPrivateTransferBase() = default;

BACnetPrivateTransferBase::~BACnetPrivateTransferBase() = default;

auto BACnetPrivateTransferBase::Parameters() -> std::vector<Parameter> {
    // Vendor and service number are required and the parameter block is optional. The block is
    // marked as self-framed because it is a constructed [2] with opening and closing tags, not a
    // single tagged value.
    return {
        {Tagging::kContext, 0, &vendorID, false, "vendor_id"},
        {Tagging::kContext, 1, &serviceNumber, false, "service_number"},
        {Tagging::kSelfFramed, 2, &serviceParameters, true, "service_parameters"},
    };
}

BACnetUnconfirmedPrivateTransferRequest::BACnetUnconfirmedPrivateTransferRequest() { Reset(); }

BACnetUnconfirmedPrivateTransferRequest::~BACnetUnconfirmedPrivateTransferRequest() = default;

int BACnetUnconfirmedPrivateTransferRequest::Set(
    const BACnetUnconfirmedPrivateTransferRequest& other) {
    return CopyParameters(other);
}

unsigned BACnetUnconfirmedPrivateTransferRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "unconfirmed_private_transfer_request");
}

BACnetConfirmedPrivateTransferRequest::BACnetConfirmedPrivateTransferRequest() { Reset(); }

BACnetConfirmedPrivateTransferRequest::~BACnetConfirmedPrivateTransferRequest() = default;

// Accepts only another confirmed transfer; CopyParameters does the copying for both kinds.
int BACnetConfirmedPrivateTransferRequest::Set(const BACnetConfirmedPrivateTransferRequest& other) {
    return CopyParameters(other);
}

unsigned BACnetConfirmedPrivateTransferRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "confirmed_private_transfer_request");
}

}  // namespace DVKBACnetAPI
