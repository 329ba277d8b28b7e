/*
 * serial_search.h - finding the boiler controller on the serial ports.
 *
 * The candidate ports are the forced path alone, or else the board's ports:
 * "/dev/ttymxc4", then the matches of "/dev/ttyUSB*", then those of
 * "/dev/tty.usbserial-*" (each pattern's matches sorted by name). On each
 * port the line settings of serial_line_settings are tried in order; the
 * first setting on which a controller answers and a family recognises it
 * ends the search.
 *
 * Platform layer: KEST_SERIAL_PORTS, a colon-separated list of paths and
 * glob patterns, replaces the board's list (tests point it at ptys). An
 * entry without a wildcard is tried as it stands, like "/dev/ttymxc4".
 * Main thread, start-up only.
 */
#ifndef KEST_SERIAL_SEARCH_H
#define KEST_SERIAL_SEARCH_H

#include <stdbool.h>
#include <stddef.h>

#include "bic.h"
#include "device.h"
#include "device_lifecycle.h"
#include "local_store.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SERIAL_DEFAULT_PORTS "/dev/ttymxc4:/dev/ttyUSB*:/dev/tty.usbserial-*"
#define SERIAL_DATA_BITS 8

/* One way of talking to a controller; 8 data bits always. */
typedef struct {
    int baud;
    int slave_address;
    int stop_bits;
    char parity; /* 'N', 'E' or 'O' */
    int response_timeout_ms;
} serial_line_setting_t;

/* The settings in the order they are tried. */
extern const serial_line_setting_t serial_line_settings[];
extern const size_t serial_line_setting_count;

/* The candidate ports: a NULL-terminated array of fresh texts (free with
 * serial_free_ports); NULL when out of memory. */
char **serial_candidate_ports(const char *forced_path);
void serial_free_ports(char **ports);

/* Opens the link with one line setting. On a Modbus failure logs the
 * library's error text. The link's result; *out is NULL on failure. */
bic_error_t init_bic_connection(const char *port, const serial_line_setting_t *setting,
                                bic_t **out);

/* Tries every line setting on one port; the device (its link in *out_bic)
 * or NULL with nothing left open. verbose switches raw-frame logging. */
device_t *try_device_init(const char *port, bool verbose, local_store_t *ls, bic_t **out_bic);

/* Tries every candidate port; the device and its link, or NULL. */
device_t *serial_find_device(const char *forced_path, bool verbose, local_store_t *ls,
                             bic_t **out_bic);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SERIAL_SEARCH_H */
