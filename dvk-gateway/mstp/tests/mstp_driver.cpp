/*
 * mstp_driver.cpp - runs CMSTP on a serial device for the line tests: the
 * callbacks read and write the device without waiting, the silence timer
 * is the monotonic clock, and the stand-in for the stack answers every
 * confirmed ReadProperty it is handed with max-APDU-length-accepted 480,
 * queued for the next token. Writes "started" once the node runs, then
 * CMSTP's own lines, "indication <source> <length> <hex>" per delivery and
 * "sent <type> <destination> <ms>" per frame, with the node's own timer as
 * the frame began: the time since the last octet it read (or since its
 * own last frame began, when it sent one after it).
 * Ends on SIGTERM.
 *
 * Usage: mstp-driver --port PATH --mac N [--baud RATE]
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "dvk_mstp.h"
#include "pty/pty_pair.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int g_fd = -1;
CMSTP g_node;
std::chrono::steady_clock::time_point g_base = std::chrono::steady_clock::now();

bool RecvByte(uint8_t *byte) { return read(g_fd, byte, 1) == 1; }

float g_atReset = 0;

bool SendBytes(const uint8_t *data, uint16_t length) {
    if (length >= 8) printf("sent %u %u %.3f\n", data[2], data[3], static_cast<double>(g_atReset));
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(g_fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            struct pollfd p = {g_fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
    return true;
}

void SleepMs(float ms) {
    struct timespec t;
    long us = static_cast<long>(ms * 1000);
    t.tv_sec = us / 1000000;
    t.tv_nsec = (us % 1000000) * 1000;
    nanosleep(&t, nullptr);
}

float GetTimer() {
    return std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - g_base)
        .count();
}
void ResetTimer() {
    g_atReset = GetTimer();
    g_base = std::chrono::steady_clock::now();
}

// NPDU 01 04, APDU confirmed request (00 max invoke 0C ...).
void Indication(const uint8_t *data, uint16_t length, uint8_t source) {
    printf("indication %u %u ", source, length);
    for (uint16_t i = 0; i < length; ++i) printf("%02X", data[i]);
    printf("\n");
    if (length >= 6 && data[0] == 0x01 && (data[1] & 0x04) && (data[2] & 0xF0) == 0x00 &&
        data[5] == 0x0C) {
        uint8_t answer[] = {0x01, 0x00, 0x30, data[4], 0x0C, 0x0C, 0x02, 0x00, 0x00,
                            0x05, 0x19, 0x3E, 0x3E,    0x22, 0x01, 0xE0, 0x3F};
        if (!g_node.QueueMessage(answer, source, sizeof answer)) printf("queue refused\n");
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *port = nullptr;
    int mac = -1;
    uint32_t baud = 38400;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--port")
            port = argv[i + 1];
        else if (a == "--mac")
            mac = atoi(argv[i + 1]);
        else if (a == "--baud")
            baud = static_cast<uint32_t>(atoi(argv[i + 1]));
    }
    if (port == nullptr || mac < 0 || mac > 127) {
        fprintf(stderr, "usage: mstp-driver --port PATH --mac N [--baud RATE]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    g_fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (g_fd < 0 || !kestpty::set_raw(g_fd)) {
        fprintf(stderr, "open %s: %s\n", port, strerror(errno));
        return 2;
    }
    if (!g_node.Init(RecvByte, SendBytes, SleepMs, Indication, ResetTimer, GetTimer,
                     static_cast<uint8_t>(mac), nullptr))
        return 2;
    g_node.SetBaudRate(baud);
    printf("started\n");
    while (!g_stop) {
        g_node.Loop();
        // The gateway's pass: no pause while the node holds the token,
        // else woken early by line bytes.
        if (g_node.StepPending()) continue;
        struct pollfd p = {g_fd, POLLIN, 0};
        poll(&p, 1, 1);
    }
    close(g_fd);
    return 0;
}
