/*
 * options.h - the command line of kest-parameter-server.
 *
 * load_options reads argv with getopt_long (short options "b:d:p:vh"),
 * logs each option it takes at information level and tells main whether to
 * go on or to end, and with which status. The usage text and the defaults
 * are kept here too. Runs on the main thread before anything else is set up.
 */
#ifndef KEST_OPTIONS_H
#define KEST_OPTIONS_H

#include <stdbool.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OPTIONS_DEFAULT_DATABASE_PATH "local_store.db"
#define OPTIONS_DEFAULT_TCP_PORT 5050

typedef struct {
    const char *bic_path;      /* NULL: search the serial ports; points into argv */
    const char *database_path; /* points into argv or at the default */
    int tcp_port;              /* 1..65535 */
    bool verbose;              /* log raw Modbus traffic */
} ps_options_t;

typedef enum {
    OPTIONS_RUN = 0,          /* go on with start-up */
    OPTIONS_EXIT_SUCCESS = 1, /* usage printed for -h: end with status 0 */
    OPTIONS_EXIT_FAILURE = 2, /* invalid port or unknown option: status 1 */
} options_result_t;

/* Fills *options (defaults first) from argv. Usage goes to usage_out for -h
 * and after an unknown option. Arguments left after the options are logged
 * as ignored. Resets getopt's state, so it may be called more than once. */
options_result_t load_options(int argc, char **argv, ps_options_t *options, FILE *usage_out);

/* The usage text, with program as the name the program was invoked by. */
void options_print_usage(FILE *out, const char *program);

/* True when the whole of text is a decimal integer from 1 to 65535. */
bool options_parse_tcp_port(const char *text, int *port);

#ifdef __cplusplus
}
#endif

#endif /* KEST_OPTIONS_H */
