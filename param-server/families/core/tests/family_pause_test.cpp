// The families' sleep seam: the pause scale comes from the environment
// (the family-neutral name first, the older 939 name as a fallback) and a
// device's own sleep function takes its pauses in place of a real sleep. Each
// environment runs in a child of this program (argv[1] "--pause"), so that
// none leaks into another case or into the test process.
#include "family_pause.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "piped_child.h"

namespace {

const char *self_path;

// A pause that takes a minute at scale 1: a child that ignored the scale
// would outlive the bound below.
constexpr unsigned long_pause_ms = 60000;
constexpr double child_bound_s = 30.0;

struct ChildRun {
    bool ended;  // within child_bound_s
    int status;
    double seconds;
};

// Runs this program as "--pause MODE MS" with exactly the given environment.
ChildRun run_child(const char *mode, unsigned ms, const std::vector<std::string> &env) {
    std::vector<std::string> args = {self_path, "--pause", mode, std::to_string(ms)};
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto &e : env_copy) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ChildRun run{false, -1, 0.0};
    if (pid < 0) return run;
    run.ended = kest_test::reap_within(pid, child_bound_s, &run.status);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

struct ScaleCase {
    const char *label;
    std::vector<std::string> env;
    double at_least_s;  // long_pause_ms times the scale that must win
};

void PrintTo(const ScaleCase &c, std::ostream *os) { *os << c.label; }

class PauseScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(PauseScale, RealSleepScalesThePause) {
    const ScaleCase &c = GetParam();
    ChildRun run = run_child("real", long_pause_ms, c.env);
    ASSERT_TRUE(run.ended) << "the pause was not scaled: still running after " << child_bound_s
                           << " s";
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_GE(run.seconds, c.at_least_s);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PauseScale,
    ::testing::Values(ScaleCase{"family_name", {"KEST_FAMILY_PAUSE_SCALE=0.002"}, 0.12},
                      ScaleCase{"old_name", {"KEST_BIC939_PAUSE_SCALE=0.002"}, 0.12},
                      // With both set the family-neutral name wins: 0 under the old name
                      // would end the pause at once.
                      ScaleCase{"both_family_name_wins",
                                {"KEST_FAMILY_PAUSE_SCALE=0.002", "KEST_BIC939_PAUSE_SCALE=0"},
                                0.12}),
    [](const ::testing::TestParamInfo<ScaleCase> &info) { return std::string(info.param.label); });

// A device's sleep function gets each of its pauses' length and no real
// sleep happens; another device without one, in the same process, still
// sleeps for real, scaled as set.
TEST(PauseHook, TakesOnlyItsDevicesPauses) {
    ChildRun run = run_child("hooked", long_pause_ms, {"KEST_FAMILY_PAUSE_SCALE=0.002"});
    ASSERT_TRUE(run.ended) << "still running after " << child_bound_s << " s";
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << "the hook did not see the pause's length";
    EXPECT_GE(run.seconds, 0.12) << "the device without a hook did not sleep for real";
}

unsigned hooked_ms;
void record_pause(unsigned ms) { hooked_ms += ms; }

// Child: "real" pauses ms for a device without a hook; "hooked" first
// pauses 10 * ms (ten minutes) for a device with a hook and exits 3 unless
// the hook saw exactly that, then goes on as "real".
int child_main(const char *mode, unsigned ms) {
    device_t plain{};
    if (strcmp(mode, "hooked") == 0) {
        device_t hooked{};
        hooked.pause = record_pause;
        family_pause_ms(&hooked, 10 * ms);
        if (hooked_ms != 10 * ms) return 3;
    }
    family_pause_ms(&plain, ms);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--pause") == 0)
        return child_main(argv[2], (unsigned)strtoul(argv[3], NULL, 10));
    self_path = "/proc/self/exe";
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
