/*
 * options.cpp - command-line handling of kest-parameter-server: getopt_long
 * over the five options, the usage text and the TCP port check.
 *
 * getopt prints nothing itself (opterr is 0); an unknown option or a missing
 * argument is logged here with the element as the user wrote it.
 */
#include "options.h"

#include <ctype.h>
#include <getopt.h>
#include <kestutil.h>
#include <limits.h>
#include <stdlib.h>
#include <syslog.h>

namespace {

const char kShortOptions[] = "b:d:p:vh";

const struct option kLongOptions[] = {
    {"bic", required_argument, nullptr, 'b'},  {"database", required_argument, nullptr, 'd'},
    {"port", required_argument, nullptr, 'p'}, {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0},
};

/* The argv element that getopt just refused. When it has moved past the
 * element (a whole word, or the last letter of a cluster) that is
 * argv[optind - 1]; inside a cluster optind still points at it. */
const char *refused_element(int argc, char **argv, int optind_before) {
    if (optind > optind_before || optind >= argc) return argv[optind - 1];
    return argv[optind];
}

}  // namespace

extern "C" bool options_parse_tcp_port(const char *text, int *port) {
    if (text == nullptr || *text == '\0') return false;
    long value = 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (!isdigit((unsigned char)*c)) return false;
        value = value * 10 + (*c - '0');
        if (value > 65535) return false;
    }
    if (value < 1) return false;
    *port = (int)value;
    return true;
}

extern "C" void options_print_usage(FILE *out, const char *program) {
    fprintf(out, "Usage: %s [options]\n", program);
    fprintf(out, "  Options:\n");
    fprintf(out,
            "    -b <path>, --bic <path>       Specify full path to the BIC serial port "
            "(default searches available ports)\n");
    fprintf(out,
            "    -d <path>, --database <path>  Specify local storage database path "
            "(default %s)\n",
            OPTIONS_DEFAULT_DATABASE_PATH);
    fprintf(out, "    -p <port>, --port <port>      Specify TCP port to listen on (default %d)\n",
            OPTIONS_DEFAULT_TCP_PORT);
    fprintf(out, "    -v, --verbose                 Log raw Modbus traffic\n");
    fprintf(out, "    -h, --help                    Print this message\n");
    fflush(out);
}

extern "C" options_result_t load_options(int argc, char **argv, ps_options_t *options,
                                         FILE *usage_out) {
    static const char *const fn = "load_options";
    options->bic_path = nullptr;
    options->database_path = OPTIONS_DEFAULT_DATABASE_PATH;
    options->tcp_port = OPTIONS_DEFAULT_TCP_PORT;
    options->verbose = false;

    const char *program = argc > 0 ? argv[0] : "kest-parameter-server";
    opterr = 0;
    optind = 0; /* full re-initialisation of GNU getopt */
    for (;;) {
        int before = optind == 0 ? 1 : optind;
        int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'b':
                options->bic_path = optarg;
                log_message(LOG_INFO, "%s: Forcing BIC serial port path: %s", fn, optarg);
                break;
            case 'd':
                options->database_path = optarg;
                log_message(LOG_INFO, "%s: Using local database path: %s", fn, optarg);
                break;
            case 'p': {
                int port = 0;
                if (!options_parse_tcp_port(optarg, &port)) {
                    log_message(LOG_ERR, "%s: Invalid TCP port: '%s'", fn, optarg);
                    return OPTIONS_EXIT_FAILURE;
                }
                options->tcp_port = port;
                log_message(LOG_INFO, "%s: Using TCP port: %d", fn, port);
                break;
            }
            case 'v':
                options->verbose = true;
                log_message(LOG_INFO, "%s: Verbose option enabled, will log raw Modbus traffic",
                            fn);
                break;
            case 'h':
                options_print_usage(usage_out, program);
                return OPTIONS_EXIT_SUCCESS;
            default:
                log_message(LOG_WARNING, "%s: Unrecognized option: %s", fn,
                            refused_element(argc, argv, before));
                options_print_usage(usage_out, program);
                return OPTIONS_EXIT_FAILURE;
        }
    }
    for (int i = optind; i < argc; i++)
        log_message(LOG_WARNING, "%s: Ignored argument '%s'", fn, argv[i]);
    return OPTIONS_RUN;
}
