/*
 * dvk_transport.h - the gateway's transports and log: a UDP socket for
 * BACnet/IP (CUDP), a non-blocking TCP listener that serves one client at a
 * time for Modbus TCP (CTCP), the RS-485 serial port (CSerial), the HTTP
 * client for the parameter server's REST interface (CWebRequest, libcurl's
 * easy interface) and the log lines on standard output (PrintMessage).
 * Everything runs on the gateway's single thread; sockets are tested for
 * readiness with a 50-microsecond time-out and serial reads never wait, so
 * only the HTTP transfers block.
 */
#ifndef DVK_TRANSPORT_H
#define DVK_TRANSPORT_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

enum LogLevel { Error = 1, Info = 10, Verbose = 75, Debug = 100 };

/* Messages at or below the threshold are printed; 100 until main sets 75. */
extern int g_LogThreshold;
/* When set, every line is also appended to "log.txt" (errors to "error.txt")
 * in the working directory; on until main switches it off. */
extern bool g_LogToFile;

void PrintMessage(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void PrintError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void PrintHexDump(const char *prefix, int level, const uint8_t *data, size_t length);

class CUDP {
  public:
    ~CUDP();
    bool Connect(uint16_t port, bool bind, const char *localAddress);
    void Disconnect();
    int GetBytesWaiting();
    int GetMessage(uint8_t *buffer, size_t size, char *sourceAddress, uint16_t *sourcePort);
    bool SendMessage(const char *ipAddress, uint16_t port, const uint8_t *data, uint16_t length);
    bool GetBroadcastAddress(char *buffer, size_t size);
    /* From BeginAnswer to EndAnswer, sends leave from the local address the
     * last datagram received came to, and a broadcast goes to the broadcast
     * address of that address's interface (else as GetBroadcastAddress
     * gives it outside an answer). */
    void BeginAnswer();
    void EndAnswer();
    bool IsConnected() const { return connected; }
    /* The socket, -1 when not connected: for the main loop's wait. */
    int Descriptor() const { return connected ? socket : -1; }

  private:
    bool Answering() const;

    uint16_t port = 0;
    bool connected = false;
    int socket = -1;
    bool answering = false;
    uint32_t answerFrom = 0;  // of the last datagram received, network order; 0 unknown
};

class CTCP {
  public:
    ~CTCP();
    bool Listen(uint16_t port);
    bool Accept(char *clientAddress, uint16_t *clientPort);
    /* A new client is queued at the listener (without accepting it). */
    bool IsClientWaiting() const;
    int GetBytesWaiting();
    int GetMessage(uint8_t *buffer, size_t size);
    bool SendMessage(const uint8_t *data, size_t length);
    void Close();
    bool IsConnected() const { return connected; }
    uint16_t GetPort() const { return port; }
    /* The listening socket and the client's, -1 when there is none: for
     * the main loop's wait. */
    int ListenDescriptor() const { return listenSocket; }
    int ClientDescriptor() const { return connected ? clientSocket : -1; }

  private:
    uint16_t port = 0;
    bool connected = false;
    int listenSocket = -1;
    int clientSocket = -1;
};

class CSerial {
  public:
    virtual ~CSerial();
    bool Open(const char *device, int baud, char parity);
    bool Close();
    int ReadData(uint8_t *buffer, size_t size);
    int SendData(const uint8_t *data, size_t length);
    bool IsOpen() const { return fd >= 0; }
    int Descriptor() const { return fd; }

  private:
    int fd = -1;
    bool sendFailing = false;  // in a spell of failed sends; its first was logged
};

/* Response map: the body under "Content", each header line under its name. */
using ResponseMap = std::map<std::string, std::string>;

class CWebRequest {
  public:
    /* Bounds of a transfer. A 939 write may hold the device for 20 readiness
     * polls 3 s apart plus 3 s, so a POST gets 65 s. */
    static constexpr long kConnectTimeoutSeconds = 2;
    static constexpr long kGetTimeoutSeconds = 10;
    static constexpr long kPostTimeoutSeconds = 65;
    static constexpr size_t kMaxBodyBytes = 1024 * 1024;

    bool SendGetRequest(const char *url, ResponseMap *response);
    bool SendPostRequest(const char *url, const char *payload, ResponseMap *response);
};

extern CUDP g_UDP;
extern CTCP g_TCP;
extern CSerial g_Serial;
extern CWebRequest g_WebRequest;

#endif
