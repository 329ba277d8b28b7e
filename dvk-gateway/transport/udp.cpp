/*
 * udp.cpp - CUDP, the BACnet/IP datagram socket. Closed until Connect; a
 * send or receive while closed reconnects with the remembered port.
 *
 * Each datagram is received with the local address it came to (IP_PKTINFO):
 * the address asked for a unicast, the address whose subnet a directed
 * broadcast was sent to, and for a limited broadcast the kernel's reply
 * address towards the sender on the interface it came in on.
 * Sends between BeginAnswer and EndAnswer leave from that address and
 * broadcast on its interface; every other send leaves from the address the
 * kernel picks, as an unbound socket's would.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dvk_platform.h"
#include "dvk_transport.h"
#include "transport_private.h"

CUDP g_UDP;

namespace {

// The header of one datagram for recvmsg and sendmsg: the peer, the data,
// and room for one IP_PKTINFO control message.
struct Datagram {
    Datagram(struct sockaddr_in *peer, void *data, size_t size) {
        memset(&header, 0, sizeof header);
        memset(&control, 0, sizeof control);
        iov.iov_base = data;
        iov.iov_len = size;
        header.msg_name = peer;
        header.msg_namelen = sizeof *peer;
        header.msg_iov = &iov;
        header.msg_iovlen = 1;
        header.msg_control = control.bytes;
        header.msg_controllen = sizeof control.bytes;
    }
    struct iovec iov;
    struct msghdr header;
    union {
        struct cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(struct in_pktinfo))];
    } control;
};

}  // namespace

CUDP::~CUDP() { Disconnect(); }

bool CUDP::Connect(uint16_t localPort, bool bindSocket, const char *localAddress) {
    Disconnect();
    port = localPort;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    struct timeval timeout = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    if (bindSocket) {
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons(localPort);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (localAddress != NULL && inet_pton(AF_INET, localAddress, &addr.sin_addr) != 1)
            addr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
            PrintError("Error: CUDP::Connect: bind operation failed, error=[%d]", errno);
            close(fd);
            return false;
        }
    }
    socket = fd;
    connected = true;
    return true;
}

void CUDP::Disconnect() {
    if (connected) {
        close(socket);
        socket = -1;
        connected = false;
    }
}

int CUDP::GetBytesWaiting() {
    if (!connected) return 0;
    int ready = SocketReadyWithin50us(socket);
    if (ready < 0) {
        PrintError("Error: CTCP::GetBytesWaiting: error during select, errno=[%u]",
                   static_cast<unsigned>(errno));
        Disconnect();
        return 0;
    }
    return ready;
}

int CUDP::GetMessage(uint8_t *buffer, size_t size, char *sourceAddress, uint16_t *sourcePort) {
    if (!connected) {
        if (port == 0 || !Connect(port, true, NULL)) return 0;
    }
    if (GetBytesWaiting() <= 0 || buffer == NULL || size == 0) return 0;
    struct sockaddr_in from;
    Datagram message(&from, buffer, size);
    // MSG_TRUNC gives the datagram's real length, so one that does not fit
    // is dropped instead of handed on cut.
    ssize_t received = recvmsg(socket, &message.header, MSG_TRUNC);
    if (received <= 0) return static_cast<int>(received);
    if (static_cast<size_t>(received) > size) return 0;
    answerFrom = 0;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&message.header); c != NULL;
         c = CMSG_NXTHDR(&message.header, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            struct in_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            answerFrom = info.ipi_spec_dst.s_addr;
            // A directed broadcast is answered from the address of its
            // subnet; a limited one from the kernel's reply address.
            uint32_t owner = 0;
            if (info.ipi_addr.s_addr != answerFrom &&
                platform_broadcast_owner(socket, info.ipi_addr.s_addr, &owner) != 0)
                answerFrom = owner;
        }
    }
    if (sourceAddress != NULL) inet_ntop(AF_INET, &from.sin_addr, sourceAddress, INET_ADDRSTRLEN);
    if (sourcePort != NULL) *sourcePort = from.sin_port;
    PrintHexDump("CTCP::GetMessage: bytes recv: ", Verbose, buffer, static_cast<size_t>(received));
    return static_cast<int>(received);
}

bool CUDP::SendMessage(const char *ipAddress, uint16_t destinationPort, const uint8_t *data,
                       uint16_t length) {
    if (!connected && (port == 0 || !Connect(port, true, NULL))) {
        PrintError("Error: CUDP::SendMessage: not connected to resource and unable to reconnect");
        return false;
    }
    if (ipAddress == NULL) {
        PrintError("Error: CUDP::SendMessage: ipAddress does not exist");
        return false;
    }
    if (data == NULL || length == 0) {
        PrintError("Error: CUDP::SendMessage: buffer is empty or does not exist");
        return false;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(destinationPort);
    inet_pton(AF_INET, ipAddress, &to.sin_addr);
    Datagram message(&to, const_cast<uint8_t *>(data), length);
    if (Answering()) {
        // The source address of the datagram; routing stays the kernel's.
        struct cmsghdr *c = CMSG_FIRSTHDR(&message.header);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
        struct in_pktinfo info;
        memset(&info, 0, sizeof info);
        info.ipi_spec_dst.s_addr = answerFrom;
        memcpy(CMSG_DATA(c), &info, sizeof info);
    } else {
        message.header.msg_control = NULL;
        message.header.msg_controllen = 0;
    }
    ssize_t sent = sendmsg(socket, &message.header, 0);
    if (sent < 0 && errno == EINVAL && message.header.msg_control != NULL) {
        // No route from the address asked to this destination (a loopback
        // address towards another interface's broadcast): the kernel picks.
        message.header.msg_control = NULL;
        message.header.msg_controllen = 0;
        sent = sendmsg(socket, &message.header, 0);
    }
    if (sent < static_cast<ssize_t>(length)) {
        PrintError("Error: CUDP::SendMessage: sendto failed error=[%d]", errno);
        return false;
    }
    PrintHexDump("CUDP::SendMessage: bytes sent: ", Verbose, data, length);
    return true;
}

bool CUDP::GetBroadcastAddress(char *buffer, size_t size) {
    if (!connected) return false;
    if (Answering() && platform_interface_broadcast(socket, answerFrom, buffer, size) != 0)
        return true;
    return platform_first_broadcast(socket, buffer, size) != 0;
}

void CUDP::BeginAnswer() { answering = true; }

void CUDP::EndAnswer() { answering = false; }

bool CUDP::Answering() const { return answering && answerFrom != 0; }
