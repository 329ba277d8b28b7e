/*
 * serial_search.cpp - candidate serial ports and the line-setting table, and
 * the search that opens each port with each setting until a family
 * recognises the controller on it.
 */
#include "serial_search.h"

#include <glob.h>
#include <kestutil.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>
#include <vector>

extern "C" {

/*   row  baud    slave  stop  parity  response timeout */
const serial_line_setting_t serial_line_settings[] = {
    {9600, 28, 2, 'N', 500},
    {19200, 1, 1, 'N', 500},
    {57600, 1, 1, 'N', 2000},
    {115200, 1, 1, 'E', 500},
};
// The count follows the table, so a row added above is tried by the search with no other change.
const size_t serial_line_setting_count =
    sizeof(serial_line_settings) / sizeof(serial_line_settings[0]);

}  // extern "C"

namespace {

bool has_wildcard(const std::string &entry) {
    return entry.find_first_of("*?[") != std::string::npos;
}

/* Appends the entry itself, or the sorted matches of a pattern. */
void add_entry(const std::string &entry, std::vector<std::string> *ports) {
    // An empty entry, as between the colons of "a::b" or after a trailing colon, adds nothing.
    if (entry.empty()) return;
    // A plain name is added without checking that it exists; a missing port only shows up when the
    // search tries to open it.
    if (!has_wildcard(entry)) {
        ports->push_back(entry);
        return;
    }
    glob_t matches;
    // Zeroed because globfree below also runs when glob fails. A pattern without matches is such a
    // failure and adds no port.
    memset(&matches, 0, sizeof matches);
    if (glob(entry.c_str(), 0, nullptr, &matches) == 0) {
        for (size_t i = 0; i < matches.gl_pathc; i++) ports->push_back(matches.gl_pathv[i]);
    }
    globfree(&matches);
}

}  // namespace

// Returns a null-terminated array that the caller releases with serial_free_ports. Null means
// memory ran out; having no candidates gives an array holding just the terminator.
extern "C" char **serial_candidate_ports(const char *forced_path) {
    std::vector<std::string> ports;
    // A forced path is the sole candidate and is taken literally: neither colons nor wildcards in
    // it are interpreted.
    if (forced_path != nullptr) {
        ports.push_back(forced_path);
    } else {
        const char *list = getenv("KEST_SERIAL_PORTS");
        // The defaults apply only when the variable is unset; set but empty, it yields no ports at
        // all.
        std::string entries = list != nullptr ? list : SERIAL_DEFAULT_PORTS;
        size_t start = 0;
        for (;;) {
            size_t colon = entries.find(':', start);
            // For "/dev/ttyS0:/dev/ttyUSB*" the first pass finds the colon at 10 and takes 10
            // characters; the second starts at 11, finds no colon and takes the rest.
            add_entry(entries.substr(
                          start, colon == std::string::npos ? std::string::npos : colon - start),
                      &ports);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    // The extra zeroed slot is the terminator. Zeroing the others lets serial_free_ports stop at
    // the right place if a strdup fails halfway.
    char **out = (char **)calloc(ports.size() + 1, sizeof(char *));
    if (out == nullptr) return nullptr;
    for (size_t i = 0; i < ports.size(); i++) {
        out[i] = strdup(ports[i].c_str());
        if (out[i] == nullptr) {
            serial_free_ports(out);
            return nullptr;
        }
    }
    return out;
}

extern "C" void serial_free_ports(char **ports) {
    if (ports == nullptr) return;
    for (char **p = ports; *p != nullptr; p++) free(*p);
    free(ports);
}

extern "C" bic_error_t init_bic_connection(const char *port, const serial_line_setting_t *setting,
                                           bic_t **out) {
    bic_error_t err =
        bic_init(port, setting->slave_address, setting->baud, setting->parity, SERIAL_DATA_BITS,
                 setting->stop_bits, setting->response_timeout_ms, out);
    // Only Modbus errors carry detail worth logging here; the caller logs a warning for every
    // failure.
    if (err == BIC_ERR_MODBUS)
        log_message(LOG_ERR, "%s: Modbus error while initializing BIC: %s", "init_bic_connection",
                    bic_last_init_error_string());
    return err;
}

// Tries the table's rows in order and stops at the first one a family recognises. On success the
// caller receives both the device and its open connection; otherwise *out_bic stays null.
extern "C" device_t *try_device_init(const char *port, bool verbose, local_store_t *ls,
                                     bic_t **out_bic) {
    static const char *const fn = "try_device_init";
    *out_bic = nullptr;
    log_message(LOG_INFO, "%s: Attempting to connect to BIC device at %s", fn, port);
    for (size_t i = 0; i < serial_line_setting_count; i++) {
        const serial_line_setting_t *row = &serial_line_settings[i];
        bic_t *bic = nullptr;
        if (init_bic_connection(port, row, &bic) != BIC_OK) {
            log_message(
                LOG_WARNING,
                "%s: Could not connect to BIC device at %s using baud rate %d and stop bits %d", fn,
                port, row->baud, row->stop_bits);
            continue;
        }
        log_message(LOG_INFO, "%s: Connected to device at %s using baud rate %d and stop bits %d",
                    fn, port, row->baud, row->stop_bits);
        // Set before identification so that the verbose choice covers that traffic too.
        bic_set_logging_enabled(bic, verbose ? 1 : 0);
        log_message(LOG_INFO,
                    "%s: Identifying device at slave address %d and generating parameter list", fn,
                    row->slave_address);
        device_t *dev = device_try_create(bic, ls);
        if (dev != nullptr) {
            *out_bic = bic;
            return dev;
        }
        log_message(LOG_WARNING,
                    "%s: Could not identify device at %s using baud rate %d, stop bits %d, and "
                    "slave address %d",
                    fn, port, row->baud, row->stop_bits, row->slave_address);
        // The port is closed before the next row opens it again with other settings.
        bic_close(bic);
    }
    return nullptr;
}

// Every setting is tried on one port before the next port, so two ports and four rows mean up to
// eight attempts. Null covers both a failed port list and no recognised controller.
extern "C" device_t *serial_find_device(const char *forced_path, bool verbose, local_store_t *ls,
                                        bic_t **out_bic) {
    *out_bic = nullptr;
    char **ports = serial_candidate_ports(forced_path);
    if (ports == nullptr) return nullptr;
    device_t *dev = nullptr;
    for (char **port = ports; *port != nullptr && dev == nullptr; port++)
        dev = try_device_init(*port, verbose, ls, out_bic);
    serial_free_ports(ports);
    return dev;
}
