// Decisions of the real program over registers the simulated controller has
// refused to give since the start: the program must not act as if it had
// read the zeros its cache starts with. What reached the controller is
// judged from its request log.
#include <memory>

#include "program_harness.h"
#include "sim_process.h"

namespace {

using namespace kest_program_test;
using kest_test::free_loopback_port;

// The 95x "reset-lockout" writes its reset word to 2815 when the lockout
// indicator 2203 is set. With the reads of 2203 refused from the start, the
// indicator was never read: the command either sends the reset word or
// answers an error (before: 200 and nothing sent, over a lockout the
// controller holds).
TEST(UnreadRegisters, ResetLockoutOverAnIndicatorNeverReadIsNotAcknowledgedUnsent) {
    kest_test::TempDir dir("unread-lockout");
    const std::string map = kestsim::write_map(dir.path(), "2203 1\n155 1\n");
    kestsim::SimProcess sim(
        {"--profile", "95x", "--model", "1", "--map", map, "--exception", "2203-2203:2:3"});
    const int port = free_loopback_port();
    Server server(dir.path(),
                  {"-b", sim.tty(), "-d", dir.path() + "/store.db", "-p", std::to_string(port)});
    const std::string line = "Listening on 127.0.0.1:" + std::to_string(port);
    kest_test::wait_until([&] { return server.has_text(line) || server.wait_exit(0) >= 0; },
                          std::chrono::seconds(60));
    ASSERT_TRUE(server.has_text(line)) << server.stderr_text().substr(0, 4000);

    sim.clear_log();
    PostAnswer answer = http_post(port, "/commands/reset-lockout", "", 30000);
    int reset_words = 0;
    for (const kestsim::Request &r : sim.requests())
        if ((r.function == 6 || r.function == 16) && r.address == 2815) reset_words++;
    EXPECT_TRUE(reset_words > 0 || answer.status != 200)
        << "answered " << answer.status << " '" << answer.body << "' with " << reset_words
        << " reset words sent";
    EXPECT_EQ(server.wait_exit(0), -1) << "the program ended";
}

}  // namespace
