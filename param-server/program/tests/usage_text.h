/*
 * usage_text.h - the usage text the server prints for -h and for unknown
 * options, as the option and program tests expect it.
 */
#ifndef KEST_PROGRAM_TESTS_USAGE_TEXT_H
#define KEST_PROGRAM_TESTS_USAGE_TEXT_H

#include <string>

inline std::string expected_usage(const std::string &program) {
    return "Usage: " + program +
           " [options]\n"
           "  Options:\n"
           "    -b <path>, --bic <path>       Specify full path to the BIC serial port (default "
           "searches available ports)\n"
           "    -d <path>, --database <path>  Specify local storage database path (default "
           "local_store.db)\n"
           "    -p <port>, --port <port>      Specify TCP port to listen on (default 5050)\n"
           "    -v, --verbose                 Log raw Modbus traffic\n"
           "    -h, --help                    Print this message\n";
}

#endif
