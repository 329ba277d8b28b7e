// The kinds of originating address of a Forwarded-NPDU, and this host's
// IPv4 networks.  Host thread only.
#include "datalink/forwarded_origin.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace DVKBACnetAPI {

namespace {

// Judges an origin first by the fixed IPv4 ranges, then against the address and broadcast of each
// local interface; the first match decides. ReadLocalNetworks takes a fresh snapshot of the
// interfaces, which the caller hands to ClassifyForwardedOrigin, and nothing is kept between
// calls. Both sides compare in host byte order, which HostOrder supplies, with 0 standing for no
// IPv4 address.
uint32_t HostOrder(const struct sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) return 0;
    return ntohl(reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr.s_addr);
}

// A subnet of 31 or 32 bits has no broadcast address of its own: its
// other address is a host.
bool HasDirectedBroadcast(uint32_t netmask) { return (~netmask & ~1u) != 0; }

}  // namespace

ForwardedOrigin ClassifyForwardedOrigin(const unsigned char* origin,
                                        const std::vector<LocalNetwork>& networks) {
    const uint32_t address = (static_cast<uint32_t>(origin[0]) << 24) |
                             (static_cast<uint32_t>(origin[1]) << 16) |
                             (static_cast<uint32_t>(origin[2]) << 8) | origin[3];
    if ((address >> 24) == 0) return ForwardedOrigin::kThisNetwork;
    if (address == 0xFFFFFFFFu) return ForwardedOrigin::kLimitedBroadcast;
    if ((address >> 28) == 0xE) return ForwardedOrigin::kMulticast;
    for (const LocalNetwork& network : networks) {
        // Precedes the broadcast tests, so an interface whose broadcast equals its own address
        // still reports kOwnAddress.
        if (address == network.address) return ForwardedOrigin::kOwnAddress;
        if (network.broadcast != 0 && address == network.broadcast)
            return ForwardedOrigin::kDirectedBroadcast;
        if (HasDirectedBroadcast(network.netmask) &&
            address == (network.address | ~network.netmask))
            return ForwardedOrigin::kDirectedBroadcast;
    }
    return ForwardedOrigin::kUnicast;
}

std::vector<LocalNetwork> ReadLocalNetworks() {
    std::vector<LocalNetwork> networks;
    struct ifaddrs* list = nullptr;
    // With an empty list ClassifyForwardedOrigin has only the fixed ranges to go by.
    if (getifaddrs(&list) != 0) return networks;
    for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const uint32_t address = HostOrder(entry->ifa_addr);
        // Passes over IPv6 and link-level entries and interfaces without an address.
        if (address == 0) continue;
        LocalNetwork network;
        network.address = address;
        network.netmask = HostOrder(entry->ifa_netmask);
        // ifa_broadaddr is the peer's address on a point-to-point link.
        network.broadcast =
            (entry->ifa_flags & IFF_BROADCAST) != 0 ? HostOrder(entry->ifa_broadaddr) : 0;
        networks.push_back(network);
    }
    // networks holds copied numbers, so the system's list can be released here.
    freeifaddrs(list);
    return networks;
}

const char* ForwardedOriginName(ForwardedOrigin kind) {
    switch (kind) {
        case ForwardedOrigin::kUnicast:
            return "unicast";
        case ForwardedOrigin::kThisNetwork:
            return "this network";
        case ForwardedOrigin::kLimitedBroadcast:
            return "limited broadcast";
        case ForwardedOrigin::kMulticast:
            return "multicast";
        case ForwardedOrigin::kDirectedBroadcast:
            return "directed broadcast of a local subnet";
        case ForwardedOrigin::kOwnAddress:
            return "address of this host";
    }
    return "unknown";
}

}  // namespace DVKBACnetAPI
