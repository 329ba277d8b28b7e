/*
 * bench_figures.h - shared by gateway-bench's files: the BACnet rows, the
 * peers they need, a field of a process's /proc status files and its CPU
 * share while idle.
 */
#ifndef DVK_BENCH_FIGURES_H
#define DVK_BENCH_FIGURES_H

#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

/* The BACnet rows (bacnet_figures.cpp): writes per link, reads for about
 * the given seconds; 0 when all ran. */
int MeasureBACnet(int writes, double seconds);

/* Whether node loads the npm client of the BACnet rows (tools/bacnet-peer);
 * else why not. */
bool BACnetPeerPresent(std::string *why);

/* Whether tshark runs, which checks the MS/TP capture; else why not. */
bool TsharkPresent(std::string *why);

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

/* User and system CPU time of the process in seconds, -1 when unreadable. */
inline double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // After the command's ")": state (field 3) ... utime (14), stime (15).
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/* Prints the share of one core the process used over 10 s of wall time,
 * the caller sending it nothing meanwhile, with the figure it is set
 * against. */
inline void PrintIdleCpu(const char *what, pid_t pid, const char *against) {
    const double seconds = 10;
    double before = CpuSeconds(pid);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double after = CpuSeconds(pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("gateway idle CPU over %.0f s, %s: %.2f %% of a core (%s)\n", wall, what,
           before < 0 || after < 0 ? -1.0 : 100 * (after - before) / wall, against);
}

#endif
