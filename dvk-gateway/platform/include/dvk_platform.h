/*
 * dvk_platform.h - the gateway's thin layer over platform interfaces that
 * differ between the board and a development host: serial line settings
 * through the extended terminal-settings interface (custom speeds such as
 * 76800 baud), RS-485 mode and the DTR line, the first broadcast address of
 * the configured network interfaces, and opening a shared library at run
 * time. Called by the transport module on the gateway's single thread.
 */
#ifndef DVK_PLATFORM_H
#define DVK_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True for the rates the serial port supports: 9600, 19200, 38400, 57600,
 * 76800 (custom speed) and 115200. */
int platform_serial_rate_supported(int baud);

/* Raw 8-bit line, 1 stop bit, receiver on, modem lines ignored, reads that
 * return at once (VMIN = VTIME = 0), the given rate and parity ('N', 'E',
 * 'O'), written in one call. 0 on success, else -1 with errno set. */
int platform_serial_set_line(int fd, int baud, char parity);

/* The settings platform_serial_set_line would write, as text (flags,
 * speed kind and custom speeds, VMIN/VTIME), for checks on lines that do
 * not keep every flag (ptys drop PARENB). 0, or -1 for an unknown parity. */
int platform_serial_describe_line(int baud, char parity, char *text, size_t size);

/* Reads back the line's input/output speed and whether odd parity is set.
 * 0 on success. */
int platform_serial_get_line(int fd, int *ispeed, int *ospeed, int *odd_parity);

/* RS-485 on, RTS driven after sending, all delays 0. 0 or -1 with errno. */
int platform_serial_set_rs485(int fd);

/* Clears the DTR modem line. 0 or -1 with errno. */
int platform_serial_clear_dtr(int fd);

/* Writes the broadcast address of the first IPv4 interface (of at most ten
 * listed) whose address is neither 127.0.0.1 nor 0.0.0.0 into buf as dotted
 * text, cut to size. sock is any open IPv4 socket. 1 when found, else 0. */
int platform_first_broadcast(int sock, char *buf, size_t size);

/* As platform_first_broadcast for the entry whose address is the given one
 * (network byte order), when its broadcast address is set (not 0.0.0.0). */
int platform_interface_broadcast(int sock, uint32_t address, char *buf, size_t size);

/* The address (network byte order) of the first listed entry whose
 * broadcast address is the given directed broadcast into *address; 1 when
 * found, 0 for none and for 0.0.0.0 and 255.255.255.255. */
int platform_broadcast_owner(int sock, uint32_t broadcast, uint32_t *address);

/* Opens a shared library with lazy binding; NULL on failure, with the
 * loader's text in *error (static storage) when error is given. */
void *platform_library_open(const char *path, const char **error);
void *platform_library_symbol(void *handle, const char *name);
void platform_library_close(void *handle);

#ifdef __cplusplus
}
#endif

#endif
