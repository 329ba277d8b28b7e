/*
 * modbus_service.cpp - the two slave stack instances (TCP on CTCP, RTU on
 * CSerial), their transport callbacks, and the Modbus step of the main
 * loop. One TCP client is served at a time; it keeps the line while it
 * sends requests, and gives way to a waiting master once it has been idle
 * for the idle limit, so a silent client, half a frame or a vanished host
 * cannot lock the other masters out.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dvk_modbus.h"
#include "dvk_transport.h"

CModbusStack g_ModbusTCP;
CModbusStack g_ModbusRTU;

static const unsigned kDefaultIdleSeconds = 10;

/* The TCP client being served: where it came from, and when it last
 * completed a request (monotonic milliseconds). */
static struct {
    char address[INET_ADDRSTRLEN];
    uint16_t port;  // host byte order
    uint32_t requestsTaken;
    int64_t lastRequest;
} s_Held;

/* DVK_MODBUS_IDLE_S as a positive number of seconds; the default otherwise. */
static unsigned IdleLimitSeconds() {
    static const unsigned limit = [] {
        const char *text = getenv("DVK_MODBUS_IDLE_S");
        if (text == nullptr || *text == '\0') return kDefaultIdleSeconds;
        char *end = nullptr;
        unsigned long value = strtoul(text, &end, 10);
        if (*end != '\0' || value == 0 || value > 86400 || text[0] == '-')
            return kDefaultIdleSeconds;
        return static_cast<unsigned>(value);
    }();
    return limit;
}

static int64_t MonotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int SendModbusTCPPacket(const uint8_t *data, uint16_t length) {
    if (data == nullptr || length == 0) return 0;
    PrintMessage(Verbose, "==> send Modbus TCP Packet: Length=[%u]", length);
    return g_TCP.SendMessage(data, length) ? 1 : 0;
}

int RecvModbusTCPPacket(uint8_t *buffer, uint16_t size) {
    if (buffer == nullptr || size == 0) return 0;
    int count = g_TCP.GetMessage(buffer, size);
    if (count <= 0) return 0;
    PrintMessage(Verbose, "<== recv Modbus TCP Packet: Length=[%d]", count);
    return count;
}

int SendModbusRTUBytes(const uint8_t *data, uint16_t length) {
    if (data == nullptr || length == 0) return 0;
    PrintMessage(Verbose, "==> send Modbus RTU Bytes: Length=[%u]", length);
    return g_Serial.SendData(data, length) > 0 ? 1 : 0;
}

int RecvModbusRTUBytes(uint8_t *buffer, uint16_t size) {
    if (buffer == nullptr || size == 0) return 0;
    int count = g_Serial.ReadData(buffer, size);
    if (count <= 0) return 0;
    PrintMessage(Verbose, "<== recv Modbus RTU Bytes: Length=[%d]", count);
    return count;
}

void CloseModbusTCPClient(void) { g_TCP.Close(); }

uint32_t GetTimeSeconds(void) { return static_cast<uint32_t>(time(nullptr)); }

/* Closes the held client when it has been idle for the limit and another
 * master waits; the listener is tested only then. */
static void GiveWayWhenIdle() {
    int64_t now = MonotonicMilliseconds();
    if (g_ModbusTCP.requestsTaken != s_Held.requestsTaken) {
        s_Held.requestsTaken = g_ModbusTCP.requestsTaken;
        s_Held.lastRequest = now;
        return;
    }
    unsigned limit = IdleLimitSeconds();
    // Whole milliseconds on both ends: one more than the limit is at least the limit.
    if (!g_TCP.IsConnected() || now - s_Held.lastRequest <= static_cast<int64_t>(limit) * 1000 ||
        !g_TCP.IsClientWaiting())
        return;
    PrintMessage(Info,
                 "Modbus TCP client %s:%u closed: no request for %u s while another client waits",
                 s_Held.address, s_Held.port, limit);
    g_TCP.Close();
}

long HeldClientIdleLeftMilliseconds() {
    if (!g_TCP.IsConnected()) return -1;
    // Gives way once more than the limit has passed (whole milliseconds).
    int64_t left = s_Held.lastRequest + static_cast<int64_t>(IdleLimitSeconds()) * 1000 + 1 -
                   MonotonicMilliseconds();
    return left > 0 ? static_cast<long>(left) : 0;
}

void ServiceModbus() {
    if (g_TCP.IsConnected()) {
        g_ModbusTCP.Loop();
        GiveWayWhenIdle();
    } else {
        char address[INET_ADDRSTRLEN] = "";
        uint16_t port = 0;
        if (g_TCP.Accept(address, &port)) {
            g_ModbusTCP.ClearBuffer();
            PrintMessage(Verbose, "Connected to: %s:%u", address, ntohs(port));
            memcpy(s_Held.address, address, sizeof s_Held.address);
            s_Held.port = ntohs(port);
            s_Held.requestsTaken = g_ModbusTCP.requestsTaken;
            s_Held.lastRequest = MonotonicMilliseconds();
        }
    }
    g_ModbusRTU.Loop();
}
