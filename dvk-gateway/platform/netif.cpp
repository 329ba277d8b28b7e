/*
 * netif.cpp - the configured IPv4 interfaces' addresses and broadcast
 * addresses (SIOCGIFCONF with room for ten entries), for BACnet/IP.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "dvk_platform.h"

namespace {

// Calls visit(address, broadcast) for each listed IPv4 entry whose
// broadcast address can be read, in list order, until it returns true;
// true when one did. Addresses in network byte order.
template <typename Visit>
bool VisitEntries(int sock, Visit visit) {
    // The array is both the request buffer and the limit of the listing: interfaces past the tenth
    // entry are not visited.
    struct ifreq entries[10];
    struct ifconf conf;
    memset(entries, 0, sizeof entries);
    // ifc_len goes in as the capacity in bytes and comes back as the bytes filled, so dividing it
    // by the entry size gives the count; three filled entries give 3.
    conf.ifc_len = sizeof entries;
    conf.ifc_req = entries;
    if (ioctl(sock, SIOCGIFCONF, &conf) != 0) return false;
    int count = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    for (int i = 0; i < count; ++i) {
        // The next ioctl looks the interface up by the name in req and overwrites the address,
        // because ifr_addr and ifr_broadaddr share one union. The address must therefore be read
        // before that call.
        struct ifreq req = entries[i];
        if (req.ifr_addr.sa_family != AF_INET) continue;
        uint32_t address =
            reinterpret_cast<const struct sockaddr_in *>(&req.ifr_addr)->sin_addr.s_addr;
        if (ioctl(sock, SIOCGIFBRDADDR, &req) != 0) continue;
        uint32_t broadcast =
            reinterpret_cast<const struct sockaddr_in *>(&req.ifr_broadaddr)->sin_addr.s_addr;
        if (visit(address, broadcast)) return true;
    }
    return false;
}

int WriteDotted(uint32_t address, char *buf, size_t size) {
    char text[INET_ADDRSTRLEN];
    struct in_addr in;
    in.s_addr = address;
    if (inet_ntop(AF_INET, &in, text, sizeof text) == NULL) return 0;
    strncpy(buf, text, size - 1);
    buf[size - 1] = '\0';
    return 1;
}

}  // namespace

extern "C" int platform_first_broadcast(int sock, char *buf, size_t size) {
    if (buf == NULL || size == 0) return 0;
    return VisitEntries(sock, [&](uint32_t address, uint32_t broadcast) {
        // Both constants are converted to network order to match the entries. WriteDotted comes
        // last in the chain, so buf stays untouched until an entry has passed the address tests.
        return address != htonl(INADDR_LOOPBACK) && address != htonl(INADDR_ANY) &&
               WriteDotted(broadcast, buf, size) != 0;
    });
}

extern "C" int platform_interface_broadcast(int sock, uint32_t address, char *buf, size_t size) {
    if (buf == NULL || size == 0) return 0;
    return VisitEntries(sock, [&](uint32_t entry, uint32_t broadcast) {
        return entry == address && broadcast != htonl(INADDR_ANY) &&
               WriteDotted(broadcast, buf, size) != 0;
    });
}

extern "C" int platform_broadcast_owner(int sock, uint32_t broadcast, uint32_t *address) {
    if (broadcast == htonl(INADDR_ANY) || broadcast == htonl(INADDR_BROADCAST)) return 0;
    return VisitEntries(sock, [&](uint32_t entry, uint32_t entryBroadcast) {
        // If two entries share a broadcast address, the first listed one wins. *address is left as
        // it was when none matches.
        if (entryBroadcast != broadcast) return false;
        *address = entry;
        return true;
    });
}
