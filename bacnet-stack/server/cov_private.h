// Private to the COV files: who sent a SubscribeCOV, as the subscription
// table keys it and as the notifications reach it back.
#ifndef DVKBACNET_SERVER_COV_PRIVATE_H
#define DVKBACNET_SERVER_COV_PRIVATE_H

#include <cstdint>

#include "server/cov.h"

namespace DVKBACnetAPI {
namespace cov {

// The subscriber of one request: its link address (the B/IP address of the
// datagram, or the originating address of a Forwarded-NPDU; the MS/TP MAC
// of a request without BVLL), whether it came with a BVLL header, and the
// network and address behind a router (the request's SNET and SADR).
struct Subscriber {
    unsigned char address[6];
    unsigned char addressLength;
    bool viaBVLL;
    uint16_t dnet;
    unsigned char dadr[7];
    unsigned char dadrLength;
};

// False when the message has no usable source (no address, an address
// above 6 octets, a Forwarded-NPDU without its originating address).
bool SubscriberOf(const CBACnetAPIResponce* message, Subscriber* out);
// The slot is in use and belongs to this subscriber.
bool SameSubscriber(const COVSubscription& slot, const Subscriber& subscriber);

}  // namespace cov
}  // namespace DVKBACnetAPI

#endif
