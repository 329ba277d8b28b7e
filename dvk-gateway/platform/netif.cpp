/*
 * netif.cpp - the first broadcast address among the configured IPv4
 * interfaces (SIOCGIFCONF with room for ten entries), for BACnet/IP.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "dvk_platform.h"

extern "C" int platform_first_broadcast(int sock, char *buf, size_t size) {
    if (buf == NULL || size == 0) return 0;
    struct ifreq entries[10];
    struct ifconf conf;
    memset(entries, 0, sizeof entries);
    conf.ifc_len = sizeof entries;
    conf.ifc_req = entries;
    if (ioctl(sock, SIOCGIFCONF, &conf) != 0) return 0;
    int count = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    for (int i = 0; i < count; ++i) {
        struct ifreq req = entries[i];
        if (req.ifr_addr.sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const struct sockaddr_in *addr =
            reinterpret_cast<const struct sockaddr_in *>(&req.ifr_addr);
        if (inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text) == NULL) continue;
        if (strcmp(text, "127.0.0.1") == 0 || strcmp(text, "0.0.0.0") == 0) continue;
        if (ioctl(sock, SIOCGIFBRDADDR, &req) != 0) continue;
        const struct sockaddr_in *brd =
            reinterpret_cast<const struct sockaddr_in *>(&req.ifr_broadaddr);
        if (inet_ntop(AF_INET, &brd->sin_addr, text, sizeof text) == NULL) continue;
        strncpy(buf, text, size - 1);
        buf[size - 1] = '\0';
        return 1;
    }
    return 0;
}
