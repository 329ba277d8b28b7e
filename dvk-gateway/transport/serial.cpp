/*
 * serial.cpp - CSerial, the RS-485 port shared by MS/TP and Modbus RTU.
 * Reads return at once with what is there; line settings go through the
 * platform layer's extended terminal settings. A line whose far end is
 * gone fails every send: such a spell of failures logs its first one only.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "dvk_platform.h"
#include "dvk_transport.h"

CSerial g_Serial;

CSerial::~CSerial() { Close(); }

bool CSerial::Open(const char *device, int baud, char parity) {
    Close();
    int port = open(device, O_RDWR | O_NOCTTY | O_NDELAY);
    if (port < 0) {
        PrintError("Error: CSerial::Open: error when opening serial port (%d)", errno);
        return false;
    }
    fcntl(port, F_SETFL, 0);
    if (!platform_serial_rate_supported(baud)) {
        PrintError("Error: CSerial::Open: unsupported baud rate %d", baud);
        close(port);
        return false;
    }
    if (parity != 'N' && parity != 'E' && parity != 'O') {
        PrintError("Error: CSerial::Open: invalid parity %c", parity);
        close(port);
        return false;
    }
    if (platform_serial_set_line(port, baud, parity) != 0) {
        PrintError("Error: CSerial::Open: error when opening serial port (%d)", errno);
        close(port);
        return false;
    }
    if (platform_serial_set_rs485(port) != 0)
        PrintError("Error: CSerial::Open: error when setting RS485 on serial port (%d)", errno);
    // A line without modem control (a pty) refuses this; nothing depends on it.
    (void)platform_serial_clear_dtr(port);
    fd = port;
    return true;
}

bool CSerial::Close() {
    if (fd >= 0) close(fd);
    fd = -1;
    sendFailing = false;
    return true;
}

int CSerial::ReadData(uint8_t *buffer, size_t size) {
    if (fd < 0) return 0;
    ssize_t count = read(fd, buffer, size);
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        PrintError("Error: CSerial::ReadData: error when reading data (%d)",
                   static_cast<int>(count));
    }
    return static_cast<int>(count);
}

int CSerial::SendData(const uint8_t *data, size_t length) {
    if (fd < 0) return 0;
    ssize_t count = write(fd, data, length);
    if (count < 0 && !sendFailing)
        PrintError("Error: CSerial::SendData: error when sending data (%d)",
                   static_cast<int>(count));
    sendFailing = count < 0;
    return static_cast<int>(count);
}
