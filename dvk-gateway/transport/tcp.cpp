/*
 * tcp.cpp - CTCP, the Modbus TCP listener with one client at a time. The
 * listening socket lives to the end of the process; a client from Accept to
 * its disconnection, an error or Close. The client gets TCP keep-alive, so
 * a peer that vanished without closing shows as a receive error within
 * about 30 s; IsClientWaiting lets the caller see a second master queued
 * at the listener.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dvk_transport.h"
#include "transport_private.h"

// Serves one TCP client at a time from a non-blocking listener, turning socket outcomes into
// return values and log lines. Listen fills listenSocket, Accept moves one queued connection into
// clientSocket and sets connected, and GetMessage and SendMessage then work on that socket. Close
// drops the client alone, so the caller can go back to Accept without another Listen. A receive is
// preceded by a short select, so polling without data costs about 50 microseconds.
CTCP g_TCP;

/* Keep-alive of the client: the first probe after 10 s without traffic,
 * then 4 probes 5 s apart, so a dead peer is found 30 s after it went
 * silent. */
static const int kKeepAliveIdleSeconds = 10;
static const int kKeepAliveIntervalSeconds = 5;
static const int kKeepAliveProbes = 4;

// Reads the current flags first so that O_NONBLOCK is added to them instead of replacing them.
static bool SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

/* Failures leave the client as it was without keep-alive; nothing else
 * depends on it. */
static void SetKeepAlive(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
               sizeof kKeepAliveIntervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

// Passes on select's result: -1 on error, 0 on timeout, otherwise the number of set bits in both
// sets. One descriptor can therefore give 2, and the value is no byte count.
int SocketReadyWithin50us(int fd) {
    fd_set readable, exceptional;
    FD_ZERO(&readable);
    FD_ZERO(&exceptional);
    FD_SET(fd, &readable);
    FD_SET(fd, &exceptional);
    // Linux select overwrites the timeout with the time left, so it is built anew for each call.
    struct timeval timeout = {0, 50};
    return select(fd + 1, &readable, NULL, &exceptional, &timeout);
}

CTCP::~CTCP() { Close(); }

// The new socket is made ready in a local and stored last: a failure keeps the previous listener
// and port, though the client has already been dropped.
bool CTCP::Listen(uint16_t listenPort) {
    Close();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        PrintError("Error: CTCP::Listen: failed to create listen socket");
        return false;
    }
    int on = 1;
    // Must come before bind: it lets a restarted gateway take its port while old connections are
    // still in TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        PrintError("Error: CTCP::Listen: failed to set socket options");
        close(fd);
        return false;
    }
    // Accept is polled, so an empty queue has to return at once instead of blocking the thread.
    if (!SetNonBlocking(fd)) {
        PrintError("Error: CTCP::Listen: failed to set socket to nonblocking");
        close(fd);
        return false;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listenPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        PrintError("Erro CTCP::Listen: failed to bind socket to port=[%u], errno=[%u]", listenPort,
                   static_cast<unsigned>(errno));
        close(fd);
        return false;
    }
    // The kernel completes up to about five connections in this queue while another client is
    // served; IsClientWaiting sees them there.
    if (listen(fd, 5) != 0) {
        PrintError("Error: CTCP::Listen: listen failed, errno=[%u]", static_cast<unsigned>(errno));
        close(fd);
        return false;
    }
    if (listenSocket >= 0) close(listenSocket);
    listenSocket = fd;
    port = listenPort;
    return true;
}

// clientAddress needs room for INET_ADDRSTRLEN bytes. The port is handed out in network byte
// order, as it stands in the socket address.
bool CTCP::Accept(char *clientAddress, uint16_t *clientPort) {
    if (clientAddress == NULL || clientPort == NULL) {
        PrintError("Error: CTCP::Accept: invalid parameters");
        return false;
    }
    struct sockaddr_in from;
    socklen_t fromLength = sizeof from;
    int fd = accept(listenSocket, reinterpret_cast<struct sockaddr *>(&from), &fromLength);
    if (fd < 0) {
        // An empty queue is the normal result of polling and is not logged.
        if (errno != EWOULDBLOCK && errno != EAGAIN)
            PrintError("Error: CTCP::Accept: error occurred during accept, errno=[%u]",
                       static_cast<unsigned>(errno));
        return false;
    }
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener.
    SetNonBlocking(fd);
    SetKeepAlive(fd);
    inet_ntop(AF_INET, &from.sin_addr, clientAddress, INET_ADDRSTRLEN);
    *clientPort = from.sin_port;
    clientSocket = fd;
    connected = true;
    return true;
}

bool CTCP::IsClientWaiting() const {
    if (listenSocket < 0) return false;
    struct pollfd listener = {listenSocket, POLLIN, 0};
    // A zero timeout only looks: the connection stays queued for Accept.
    return poll(&listener, 1, 0) > 0 && (listener.revents & POLLIN) != 0;
}

// Positive means readable, which includes a peer's end of stream; it does not say how many bytes
// wait.
int CTCP::GetBytesWaiting() {
    if (!connected) return 0;
    int ready = SocketReadyWithin50us(clientSocket);
    if (ready < 0) {
        PrintError("Error: CTCP::GetBytesWaiting: error during select, errno=[%u]",
                   static_cast<unsigned>(errno));
        Close();
        return 0;
    }
    return ready;
}

// Returns the byte count, 0 for no data or a departed client, -1 for a receive error; after 0 only
// the connected state tells the first two apart. TCP is a stream, so one call may yield part of a
// message or several.
int CTCP::GetMessage(uint8_t *buffer, size_t size) {
    if (GetBytesWaiting() <= 0) return 0;
    ssize_t received = recv(clientSocket, buffer, size, 0);
    if (received == 0) {
        PrintError("Error: CTCP::GetMessage: No bytes from read");
        Close();
        return 0;
    }
    if (received < 0) {
        // Readiness can come from the exceptional set without ordinary data; the client is kept.
        if (errno == EWOULDBLOCK || errno == EAGAIN) return 0;
        PrintError("Error: CTCP::GetMessage: error during recv, errno=[%u]",
                   static_cast<unsigned>(errno));
        Close();
        return -1;
    }
    PrintHexDump("CTCP::GetMessage: bytes recv: ", Verbose, buffer, static_cast<size_t>(received));
    return static_cast<int>(received);
}

bool CTCP::SendMessage(const uint8_t *data, size_t length) {
    if (!connected) return false;
    size_t done = 0;
    bool first = true;
    while (done < length) {
        // send may take only part: of 12 bytes it may take 8, and the next round sends 4 from data
        // + 8. MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
        // would end the process.
        ssize_t written = send(clientSocket, data + done, length - done, MSG_NOSIGNAL);
        if (written < 0) {
            if (first)
                PrintError("Error: CTCP::SendMessage: error during write, errno=[%u]",
                           static_cast<unsigned>(errno));
            else
                PrintError(
                    "Error: CTCP::SendMessage: error during subsequent writes after initial, "
                    "errno=[%u]",
                    static_cast<unsigned>(errno));
            Close();
            return false;
        }
        if (written == 0 && !first) return false;
        done += static_cast<size_t>(written);
        first = false;
    }
    PrintHexDump("CTCP::SendMessage: bytes sent: ", Verbose, data, length);
    return true;
}

void CTCP::Close() {
    if (clientSocket > 0) close(clientSocket);
    clientSocket = -1;
    connected = false;
}
