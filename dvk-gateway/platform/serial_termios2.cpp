/*
 * serial_termios2.cpp - serial line settings through termios2 (TCSETS2),
 * which carries an arbitrary speed with the BOTHER flag; 76800 baud has no
 * standard code. Kept in a file of its own because <asm/termbits.h> clashes
 * with <termios.h>.
 */
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/serial.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include "dvk_platform.h"

extern "C" int platform_serial_rate_supported(int baud) {
    switch (baud) {
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 76800:
        case 115200:
            return 1;
        default:
            return 0;
    }
}

static speed_t standard_code(int baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return 0;
    }
}

// Fills the line settings: raw, 8 data bits, 1 stop bit, receiver on,
// modem lines ignored, reads that return at once. -1 for an unknown parity.
static int BuildLine(struct termios2 *line, int baud, char parity) {
    struct termios2 &tio = *line;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CREAD | CLOCAL | CS8;
    switch (parity) {
        case 'N':
            break;
        case 'E':
            tio.c_cflag |= PARENB;
            break;
        case 'O':
            tio.c_cflag |= PARENB | PARODD;
            break;
        default:
            return -1;
    }
    // The speed fields are read only with BOTHER; kept equal either way.
    speed_t code = standard_code(baud);
    tio.c_cflag |= code != 0 ? code : BOTHER;
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return 0;
}

extern "C" int platform_serial_set_line(int fd, int baud, char parity) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
    if (BuildLine(&tio, baud, parity) != 0) return -1;
    return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : -1;
}

extern "C" int platform_serial_describe_line(int baud, char parity, char *text, size_t size) {
    struct termios2 tio;
    memset(&tio, 0xFF, sizeof tio);
    if (BuildLine(&tio, baud, parity) != 0) return -1;
    snprintf(text, size, "iflag=%o oflag=%o lflag=%o%s%s%s%s%s%s speed=%s/%u/%u vmin=%u vtime=%u",
             tio.c_iflag, tio.c_oflag, tio.c_lflag, (tio.c_cflag & CSIZE) == CS8 ? " CS8" : "",
             tio.c_cflag & CSTOPB ? " CSTOPB" : "", tio.c_cflag & CREAD ? " CREAD" : "",
             tio.c_cflag & CLOCAL ? " CLOCAL" : "", tio.c_cflag & PARENB ? " PARENB" : "",
             tio.c_cflag & PARODD ? " PARODD" : "",
             (tio.c_cflag & CBAUD) == BOTHER ? "BOTHER" : "standard", tio.c_ispeed, tio.c_ospeed,
             tio.c_cc[VMIN], tio.c_cc[VTIME]);
    return 0;
}

extern "C" int platform_serial_get_line(int fd, int *ispeed, int *ospeed, int *odd_parity) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
    *ispeed = static_cast<int>(tio.c_ispeed);
    *ospeed = static_cast<int>(tio.c_ospeed);
    *odd_parity = (tio.c_cflag & PARODD) != 0;
    return 0;
}

extern "C" int platform_serial_set_rs485(int fd) {
    struct serial_rs485 rs485;
    memset(&rs485, 0, sizeof rs485);
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND;
    return ioctl(fd, TIOCSRS485, &rs485) == 0 ? 0 : -1;
}

extern "C" int platform_serial_clear_dtr(int fd) {
    int bits = TIOCM_DTR;
    return ioctl(fd, TIOCMBIC, &bits) == 0 ? 0 : -1;
}
