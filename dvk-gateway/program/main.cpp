/*
 * main.cpp - entry of dvk-gateway: the building-automation gateway between
 * the parameter server's REST interface and a building management system.
 * No command-line options; settings come from the parameter server.
 */
#include <curl/curl.h>
#include <stdio.h>

#include "dvk_program.h"

int main() {
    // One write per log line, also when standard output is a pipe or file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return RunGateway();
}
