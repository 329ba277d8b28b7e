// Shared pieces of the families' tests and write-bench: the parameter
// server started on a pty, with its platform paths in a directory of the
// caller, the families' pauses scaled (KEST_FAMILY_PAUSE_SCALE) and its
// time zone (UTC unless given).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace familytest {

#ifdef KEST_PARAMETER_SERVER
// The new process, or -1 when it could not be started. Its standard error
// goes to stderr_path, its standard output nowhere.
inline pid_t spawn_parameter_server(const std::string &dir, const std::string &tty, int port,
                                    double pause_scale, const std::string &stderr_path,
                                    const std::string &tz = "UTC") {
    std::vector<std::string> env = {
        "TZ=" + tz,
        "KEST_FAMILY_PAUSE_SCALE=" + std::to_string(pause_scale),
        "KEST_CLOCK_RECORD=" + dir + "/clock-record.txt",
        "KEST_OOM_SCORE_ADJ_PATH=" + dir + "/oom_score_adj",
        "KEST_NTP_ACTIVE_PATH=" + dir + "/ntp_active",
        "KEST_OLD_DATABASE_PATH=" + dir + "/old/local_store.db",
    };
    std::vector<std::string> args = {
        KEST_PARAMETER_SERVER, "-b", tty, "-d", dir + "/db/store.db", "-p", std::to_string(port)};
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}
#endif

}  // namespace familytest
