/*
 * main_loop.cpp - the program's start-up sequence and its main loop pass.
 * A pass ends with a wait that input on any descriptor the pass serves
 * cuts short, and that otherwise lasts until the earliest time something
 * the loop runs is due:
 *
 *   - the poll, at g_NextPollTime;
 *   - on the BACnet side, the stack's tick at the next second of time():
 *     the tick works on whole seconds (COV lifetimes, resends of confirmed
 *     requests, the hourly refresh), and what marks a COV slot dirty
 *     happens inside the pass, before its tick;
 *   - the held Modbus TCP client's idle limit, after which a master
 *     waiting at the listener ends the wait;
 *   - while MS/TP is serviced, the node's next timer (no token, slot,
 *     usage, reply, frame abort, the silence that resets it); no wait at
 *     all while it holds the token, and 800 microseconds where it cannot
 *     say: a sole master passing the token to itself keeps that pace.
 *
 * The Modbus RTU and TCP stacks keep no timers: only input moves them.
 * A deadline on the wall clock is looked at again at least once a second,
 * since the clock may be set meanwhile.
 */
#include <errno.h>
#include <poll.h>
#include <time.h>

#include "dvk_app.h"
#include "dvk_bacnet.h"
#include "dvk_modbus.h"
#include "dvk_points.h"
#include "dvk_program.h"
#include "dvk_transport.h"

static const long kPassPauseMicroseconds = 800;
static const long kWallClockCheckMicroseconds = 1000000;

enum class Side { BACnet, Modbus, None };

/* Read once per pass: the key is made once, not on every call. */
static Side ProtocolSide() {
    static const std::string key = "bas-protocol";
    const std::string &protocol = GetSettingValue(key);
    if (protocol == "bacnet" || protocol == "none") return Side::BACnet;
    return protocol == "modbus" ? Side::Modbus : Side::None;
}

static struct timespec Add(struct timespec t, long microseconds) {
    t.tv_sec += microseconds / 1000000;
    t.tv_nsec += (microseconds % 1000000) * 1000;
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

/* Time left until the deadline; false when it has passed. */
static bool Left(const struct timespec &deadline, struct timespec *left) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    left->tv_sec = deadline.tv_sec - now.tv_sec;
    left->tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left->tv_nsec < 0) {
        left->tv_sec -= 1;
        left->tv_nsec += 1000000000;
    }
    return left->tv_sec > 0 || (left->tv_sec == 0 && left->tv_nsec > 0);
}

/* listener: on the Modbus side, the listener is watched even while a
 * client is held (the held one is idle past its limit). */
static PassWait WaitForPassInput(Side side, long maxMicroseconds, bool listener) {
    bool bacnet = side == Side::BACnet;
    if (bacnet && g_MSTPEnabled && g_MSTP.StepPending()) return PassWait::None;

    // Only what this pass reads: input on a descriptor nobody reads would
    // end every wait.
    struct pollfd fds[4];
    nfds_t count = 0;
    auto watch = [&](int fd) {
        if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    };
    int client = -1;
    if (bacnet) {
        if (g_BACnetIPEnabled) watch(g_UDP.Descriptor());
        if (g_MSTPEnabled) watch(g_Serial.Descriptor());
    } else if (side == Side::Modbus) {
        client = g_TCP.ClientDescriptor();
        if (client >= 0) watch(client);
        if (client < 0 || listener) watch(g_TCP.ListenDescriptor());
        watch(g_Serial.Descriptor());
    }

    struct timespec start, left;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const struct timespec deadline = Add(start, maxMicroseconds);
    while (Left(deadline, &left)) {
        int ready = ppoll(fds, count, &left, nullptr);
        if (ready == 0) break;
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Keep the pace without the descriptors.
            if (Left(deadline, &left)) nanosleep(&left, nullptr);
            break;
        }
        bool input = false;
        for (nfds_t i = 0; i < count; ++i) {
            short events = fds[i].revents;
            if (events & POLLNVAL) {
                fds[i].fd = -1;
            } else if (events & (POLLHUP | POLLERR)) {
                // A TCP client that failed or went away is closed by the
                // next pass's read. A hung-up line or a failed socket stays
                // that way: it is left to the next pass's reads and out of
                // the rest of this wait.
                if (fds[i].fd == client)
                    input = true;
                else
                    fds[i].fd = -1;
            } else if (events & POLLIN) {
                input = true;
            }
        }
        if (input) return PassWait::Input;
    }
    return PassWait::Timeout;
}

PassWait WaitForPassInput(long maxMicroseconds) {
    return WaitForPassInput(ProtocolSide(), maxMicroseconds, false);
}

/* Microseconds until time() shows the second: at most the wall-clock
 * check; the pass pause while time(), which may lag the clock it reads by
 * a tick, has yet to show a second the clock has reached. */
static long UntilSecond(uint32_t second, uint32_t shown) {
    if (shown >= second) return 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long left = (static_cast<long long>(second) - now.tv_sec) * 1000000 - now.tv_nsec / 1000;
    if (left <= 0) return kPassPauseMicroseconds;
    return left < kWallClockCheckMicroseconds ? static_cast<long>(left)
                                              : kWallClockCheckMicroseconds;
}

/* The longest wait the pass may take, in microseconds (0: something is
 * due now); *listener as for WaitForPassInput. */
static long PassWaitBound(Side side, bool *listener) {
    *listener = false;
    uint32_t shown = static_cast<uint32_t>(time(nullptr));
    uint32_t second = g_NextPollTime;
    if (side == Side::BACnet && shown + 1 < second) second = shown + 1;
    long bound = UntilSecond(second, shown);
    if (side == Side::BACnet && g_MSTPEnabled) {
        float next = g_MSTP.NextTimerMilliseconds();
        long mstp = next < 0 ? kPassPauseMicroseconds : static_cast<long>(next * 1000) + 1;
        if (mstp < bound) bound = mstp;
    }
    if (side == Side::Modbus) {
        long idleLeft = HeldClientIdleLeftMilliseconds();
        if (idleLeft == 0)
            *listener = true;
        else if (idleLeft > 0 && idleLeft <= bound / 1000)
            bound = idleLeft * 1000;
    }
    return bound;
}

long PassWaitBound(bool *listener) { return PassWaitBound(ProtocolSide(), listener); }

void MainLoopStep() {
    const Side side = ProtocolSide();
    bool bacnet = side == Side::BACnet;
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    if (now >= g_NextPollTime) {
        g_NextPollTime = now + GetPollSeconds();
        PollForValues();
        // The polled values may have moved: subscribers learn of it now.
        if (bacnet) UpdateBACnetCOV();
        PrintMessage(Verbose, "PollForValues: Time elapsed=[%lu]",
                     static_cast<unsigned long>(static_cast<uint32_t>(time(nullptr)) - now));
    }
    if (bacnet)
        ServiceBACnet();
    else if (side == Side::Modbus)
        ServiceModbus();
    bool listener = false;
    long bound = PassWaitBound(side, &listener);
    WaitForPassInput(side, bound, listener);
}

int RunGateway() {
    g_NextPollTime = static_cast<uint32_t>(time(nullptr));
    g_BACnetIPMode = true;
    g_LogThreshold = Verbose;
    g_LogToFile = false;
    PrintMessage(
        Info, "DVK Kestova Gateway - HTTP REST to BACnet (IP and MSTP) and Modbus (TCP and RTU)");
    PrintMessage(Info, "Application Version: %s", "0.08");
    PrintMessage(Info, "\n");
    PrintMessage(Info, "Application bootup...");
    PrintMessage(Info, "Extracting settings...");
    if (!GetSettings()) {
        PrintError("Error: Unable to load the initial settings");
        return -1;
    }
    uint16_t deviceType =
        static_cast<uint16_t>(StringToUnsigned(GetSettingValue("kestova-device-type")));
    uint16_t tableVersion =
        static_cast<uint16_t>(StringToUnsigned(GetSettingValue("bas-table-version")));
    if (g_PointDatabase.Init(deviceType, tableVersion)) {
        PrintMessage(Info, "Database initialized.");
    } else {
        PrintError("Unable to initialize the database for deviceType: %s and table version: %s",
                   GetDeviceTypeName(deviceType).c_str(),
                   GetTableVersionName(tableVersion).c_str());
    }
    PrintMessage(Info, "Setting up the application modules...");
    if (!SetupModules()) {
        PrintError("Module setup failed.\n");
        return -1;
    }
    PrintMessage(Info, "Module setup completed.");
    for (;;) MainLoopStep();
}
