// The originating address a Forwarded-NPDU carries, judged before anything
// is sent to it.  A BBMD forwards what one host sent; an origin that is no
// unicast address of another host (this network, the limited broadcast, a
// multicast group, a directed broadcast of one of this host's subnets, one
// of this host's own addresses) can only be forged, and an answer to it
// would go to every host of a subnet or back to this one.
//
// The host's networks come from its interfaces (getifaddrs), read when a
// Forwarded-NPDU arrives, so that an address given to an interface later
// counts at once.  Host thread only.
#ifndef DVKBACNET_DATALINK_FORWARDED_ORIGIN_H
#define DVKBACNET_DATALINK_FORWARDED_ORIGIN_H

#include <cstdint>
#include <vector>

namespace DVKBACnetAPI {

// One IPv4 address of an interface, all in host byte order; broadcast 0
// when the interface names none.
struct LocalNetwork {
    uint32_t address;
    uint32_t netmask;
    uint32_t broadcast;
};

enum class ForwardedOrigin : uint8_t {
    kUnicast,            // another host: answered
    kThisNetwork,        // 0.0.0.0/8
    kLimitedBroadcast,   // 255.255.255.255
    kMulticast,          // 224.0.0.0/4
    kDirectedBroadcast,  // of a local subnet
    kOwnAddress,         // of a local interface
};
constexpr unsigned kForwardedOriginKinds = 6;

// The kind of the origin (4 octets, most significant first) on a host with
// these networks.
ForwardedOrigin ClassifyForwardedOrigin(const unsigned char* origin,
                                        const std::vector<LocalNetwork>& networks);

// The IPv4 networks of this host's interfaces; empty when they cannot be
// read.
std::vector<LocalNetwork> ReadLocalNetworks();

// "limited broadcast" and so on, for the log.
const char* ForwardedOriginName(ForwardedOrigin kind);

}  // namespace DVKBACnetAPI

#endif
