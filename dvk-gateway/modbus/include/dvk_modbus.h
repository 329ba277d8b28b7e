/*
 * dvk_modbus.h - the gateway's Modbus slave: a small stack (CModbusStack,
 * "DVK Modbus Stack" 2.0.0) with RTU framing (CRC-16) and TCP framing (MBAP
 * header), one instance per framing, that decodes function codes 1 to 6,
 * 15 and 16 and calls two application callbacks: GetModbusValue answers
 * reads from the point database, SetModbusValue posts writes to the
 * parameter server. ServiceModbus runs both instances once per main-loop
 * pass. Single thread.
 */
#ifndef DVK_MODBUS_H
#define DVK_MODBUS_H

#include <stddef.h>
#include <stdint.h>

enum ModbusMode : int32_t { RTU = 1, TCP = 2 };

/* Exception codes of the Modbus application protocol (V1.1b3, section 7). */
enum : uint8_t {
    kExceptionIllegalFunction = 1,
    kExceptionIllegalDataAddress = 2,
    kExceptionIllegalDataValue = 3,
    kExceptionServerDeviceFailure = 4,
};

typedef int (*ModbusSendCallback)(const uint8_t *data, uint16_t length);
typedef int (*ModbusRecvCallback)(uint8_t *buffer, uint16_t size);
typedef uint32_t (*ModbusTimeCallback)(void);
/* Fills out with the answer's data; false with *exception 0: no answer. */
typedef bool (*ModbusGetValueCallback)(uint8_t unit, uint8_t function, uint16_t address,
                                       uint16_t quantity, uint8_t *out, uint16_t outSize,
                                       uint8_t *exception);
/* values: fc 5, 6, 16 16-bit values in host order; fc 15 the packed coil
 * bytes as received. */
typedef bool (*ModbusSetValueCallback)(uint8_t unit, uint8_t function, uint16_t address,
                                       uint16_t quantity, const void *values, uint16_t valuesLength,
                                       uint8_t *exception);
/* RTU: whether a request for this unit is ours to answer and carry out. */
typedef bool (*ModbusUnitFilter)(uint8_t unit);
/* TCP: drops the client (its framing can no longer be trusted). */
typedef void (*ModbusCloseCallback)(void);

class CModbusStack {
  public:
    /* 6 MBAP bytes + a length field of at most 254 (Modbus Messaging on
     * TCP/IP Implementation Guide V1.0b, 3.1.3). */
    static constexpr uint16_t kBufferSize = 260;
    static constexpr uint16_t kRTUBufferSize = 255;

    CModbusStack() = default;
    /* 1 on success, 2 (nothing stored) for a mode other than RTU and TCP. */
    int Init(int32_t mode, ModbusSendCallback send, ModbusRecvCallback receive,
             ModbusTimeCallback clock);
    /* One receive-and-answer step: 0 without callbacks or after a dropped
     * frame, 1 when nothing (more) was to be done, 5 after discarding half
     * of an RTU buffer of noise, else the send callback's result. */
    int Loop();
    void ClearBuffer() { fill = 0; }

    int32_t mode = 0;
    ModbusSendCallback send = nullptr;
    ModbusRecvCallback receive = nullptr;
    ModbusTimeCallback clock = nullptr;
    uint16_t fill = 0;
    uint8_t buffer[kBufferSize] = {};
    ModbusSetValueCallback write = nullptr;
    ModbusGetValueCallback read = nullptr;
    ModbusUnitFilter acceptUnit = nullptr;
    ModbusCloseCallback closeClient = nullptr;
    /* Complete requests taken from the buffer so far, answered or not. */
    uint32_t requestsTaken = 0;

  private:
    int LoopRTU();
    int LoopTCP();
    /* Answers the request (unit identifier first, length bytes without CRC)
     * into out; 0 when there is no answer. */
    uint16_t Answer(const uint8_t *request, uint16_t length, uint8_t *out);
};

uint16_t ModbusBuildExceptionResponse(int32_t mode, uint8_t unit, uint8_t function,
                                      uint8_t exception, uint8_t *out);
uint16_t ModbusBuildReadResponse(int32_t mode, uint8_t unit, uint8_t function, uint16_t quantity,
                                 const uint8_t *data, uint16_t dataLength, uint8_t *out);
uint16_t ModbusBuildWriteRequest(int32_t mode, uint8_t unit, uint8_t function, uint16_t address,
                                 uint16_t quantity, const void *values, uint16_t valuesLength,
                                 uint8_t *out, uint16_t outSize);
uint16_t ModbusBuildWriteResponse(int32_t mode, uint8_t unit, uint8_t function, uint16_t address,
                                  uint16_t quantity, const void *values, uint16_t valuesLength,
                                  uint8_t *out, uint16_t outSize);

bool GetModbusValue(uint8_t unit, uint8_t function, uint16_t address, uint16_t quantity,
                    uint8_t *out, uint16_t outSize, uint8_t *exception);
bool SetModbusValue(uint8_t unit, uint8_t function, uint16_t address, uint16_t quantity,
                    const void *values, uint16_t valuesLength, uint8_t *exception);
/* RTU unit filter: the unit is the low 8 bits of "bas-address" (not 0). */
bool ModbusAcceptRTUUnit(uint8_t unit);

int SendModbusTCPPacket(const uint8_t *data, uint16_t length);
int RecvModbusTCPPacket(uint8_t *buffer, uint16_t size);
int SendModbusRTUBytes(const uint8_t *data, uint16_t length);
int RecvModbusRTUBytes(uint8_t *buffer, uint16_t size);
void CloseModbusTCPClient(void);
uint32_t GetTimeSeconds(void);

/* The Modbus step of the main loop: the TCP client (or a new one), then RTU.
 * A held TCP client that has sent no complete request for DVK_MODBUS_IDLE_S
 * seconds (default 10) gives way to a master waiting at the listener. */
void ServiceModbus();
/* Milliseconds until the held TCP client has been idle past the limit, 0
 * once it has (a waiting master is then served by the next step), -1 when
 * no client is held. */
long HeldClientIdleLeftMilliseconds();

extern CModbusStack g_ModbusTCP;
extern CModbusStack g_ModbusRTU;

#endif
