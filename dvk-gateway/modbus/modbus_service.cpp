/*
 * modbus_service.cpp - the two slave stack instances (TCP on CTCP, RTU on
 * CSerial), their transport callbacks, and the Modbus step of the main
 * loop.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include "dvk_modbus.h"
#include "dvk_transport.h"

CModbusStack g_ModbusTCP;
CModbusStack g_ModbusRTU;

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

void ServiceModbus() {
    if (g_TCP.IsConnected()) {
        g_ModbusTCP.Loop();
    } else {
        char address[INET_ADDRSTRLEN] = "";
        uint16_t port = 0;
        if (g_TCP.Accept(address, &port)) {
            g_ModbusTCP.ClearBuffer();
            PrintMessage(Verbose, "Connected to: %s:%u", address, ntohs(port));
        }
    }
    g_ModbusRTU.Loop();
}
