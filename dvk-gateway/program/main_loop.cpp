/*
 * main_loop.cpp - the program's start-up sequence and its main loop pass.
 * A pass ends with a wait of at most 800 microseconds that input on any
 * descriptor the pass serves cuts short, and with no wait at all while the
 * MS/TP node holds the token.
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

static PassWait WaitForPassInput(Side side, long maxMicroseconds) {
    bool bacnet = side == Side::BACnet;
    if (bacnet && g_MSTPEnabled && g_MSTP.StepPending()) return PassWait::None;

    // Only what this pass reads: input on a descriptor nobody reads would
    // end every wait.
    struct pollfd fds[3];
    nfds_t count = 0;
    auto watch = [&](int fd) {
        if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    };
    if (bacnet) {
        if (g_BACnetIPEnabled) watch(g_UDP.Descriptor());
        if (g_MSTPEnabled) watch(g_Serial.Descriptor());
    } else if (side == Side::Modbus) {
        watch(g_TCP.IsConnected() ? g_TCP.ClientDescriptor() : g_TCP.ListenDescriptor());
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
            // A hung-up line or a failed socket stays that way: it is left
            // to the next pass's reads and out of the rest of this wait.
            if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))
                fds[i].fd = -1;
            else if (fds[i].revents & POLLIN)
                input = true;
        }
        if (input) return PassWait::Input;
    }
    return PassWait::Timeout;
}

PassWait WaitForPassInput(long maxMicroseconds) {
    return WaitForPassInput(ProtocolSide(), maxMicroseconds);
}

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
    WaitForPassInput(side, kPassPauseMicroseconds);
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
