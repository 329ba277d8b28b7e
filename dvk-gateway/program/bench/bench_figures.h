/*
 * bench_figures.h - shared by gateway-bench's files: the BACnet rows and a
 * field of a process's /proc status files.
 */
#ifndef DVK_BENCH_FIGURES_H
#define DVK_BENCH_FIGURES_H

#include <sys/types.h>

#include <fstream>
#include <string>

/* The BACnet rows (bacnet_figures.cpp): writes per link, reads for about
 * the given seconds; 0 when all ran. */
int MeasureBACnet(int writes, double seconds);

/* Whether node loads the npm client of the BACnet rows (tools/bacnet-peer);
 * else why not. */
bool BACnetPeerPresent(std::string *why);

/* A "Field:" number of /proc/<pid>/<file> (kB for the memory fields), -1
 * when absent. */
inline long StatusField(pid_t pid, const std::string &file, const std::string &field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

#endif
