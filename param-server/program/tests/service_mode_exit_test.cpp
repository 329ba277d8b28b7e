// Service mode and commissioning across the program's exits: the real
// program against the simulated controller paced like a 38400 baud 8N2
// line, stopped by a real SIGTERM or killed by SIGKILL, then started again
// on the same database. A stop command or an orderly exit ends what it
// ended on the controller and leaves nothing for the next start; only a
// killed run leaves it, and the next start ends it and says the last run
// crashed.
//
// The controller's registers come from the simulator's data: 95x service
// mode writes its modulation (percent x 100) to 1047, 938 service mode its
// fan speed to 0x0002; a 95x commissioning cancel writes 20 then 0 to the
// demand 1064, 0 to the O2 target offset 2581 and 0 to the O2 confirm 2582.
#include <functional>
#include <memory>
#include <set>

#include "program_harness.h"
#include "sim_process.h"

namespace {

using namespace kest_program_test;
using Pick = std::function<bool(const kestsim::Request &)>;

const int kUpWithinMs = 60000;
const int kFrameWithinMs = 20000;
const int kExitWithinMs = 60000;

bool write_of(const kestsim::Request &r, uint16_t address, int word = -1) {
    if (r.function != 6 && r.function != 16) return false;
    if (r.address != address || r.data.empty()) return false;
    return word < 0 || r.data[0] == (uint16_t)word;
}

struct Frame {
    uint16_t address;
    uint16_t word;
};

struct Case {
    const char *what;
    std::vector<std::string> sim;
    const char *start;        // the command that turns it on
    Pick on;                  // a frame that shows it on
    std::vector<Frame> ends;  // what its stop writes, in order
    const char *resumed;      // the next start's line after a crash
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

const Case kServiceMode95x = {
    "95x service mode",
    {"--profile", "95x", "--model", "2"},
    "/commands/service-mode-start",
    [](const kestsim::Request &r) { return write_of(r, 1047, 1000); },
    {{1047, 0}},
    "device_resume_writes: Ending service mode left on by the last run; it crashed"};
const Case kServiceMode938 = {
    "938 service mode",
    {"--profile", "938", "--model", "1"},
    "/commands/service-mode-start",
    [](const kestsim::Request &r) { return write_of(r, 0x0002) && r.data[0] != 0; },
    {{0x0002, 0}},
    "device_resume_writes: Ending service mode left on by the last run; it crashed"};
const Case kCommissioning95x = {
    "95x commissioning",
    {"--profile", "95x", "--model", "2"},
    "/commands/commissioning-start",
    [](const kestsim::Request &r) { return write_of(r, 2581, 0); },
    {{1064, 20}, {1064, 0}, {2581, 0}, {2582, 0}},
    "resume_95x_commissioning: Cancelling the commissioning the last run left running; it "
    "crashed"};

std::vector<std::string> paced(std::vector<std::string> args) {
    for (const char *a : {"--pace-baud", "38400", "--bits", "11"}) args.push_back(a);
    return args;
}

// Runs of the program on one database; each run logs into a folder of its
// own and is up once it listens.
class Runs {
  public:
    Runs(const std::string &dir, kestsim::SimProcess &sim) : dir_(dir), sim_(sim) {}

    // Starts a run with the simulator's log cleared; fails the test when it
    // does not listen in time.
    Server &start() {
        std::string logs = dir_ + "/run" + std::to_string(++count_);
        mkdir(logs.c_str(), 0755);
        sim_.clear_log();
        for (int attempt = 0; attempt < 5; attempt++) {
            port_ = kest_test::free_loopback_port();
            server_.reset(new Server(
                logs, {"-b", sim_.tty(), "-d", dir_ + "/store.db", "-p", std::to_string(port_)},
                {{"TZ", "UTC"}}));
            const std::string listening = "Listening on 127.0.0.1:" + std::to_string(port_);
            kest_test::wait_until(
                [&] { return server_->has_text(listening) || server_->wait_exit(0) >= 0; },
                std::chrono::milliseconds(kUpWithinMs));
            if (server_->has_text(listening)) return *server_;
            if (server_->wait_exit(0) < 0) break;  // up, but not listening in time
        }
        ADD_FAILURE() << "server did not come up\n" << log();
        return *server_;
    }
    int port() const { return port_; }
    std::string log() const {
        std::string out;
        for (const std::string &line : server_->lines()) out += line + "\n";
        return out;
    }

  private:
    std::string dir_;
    kestsim::SimProcess &sim_;
    std::unique_ptr<Server> server_;
    int port_ = 0;
    int count_ = 0;
};

// Starts the case's service mode or sequence and waits for the frame that
// shows it on.
void turn_on(Runs &runs, kestsim::SimProcess &sim, const Case &c) {
    sim.clear_log();
    PostAnswer a = http_post(runs.port(), c.start, "", 30000);
    ASSERT_EQ(200, a.status) << a.body << "\n" << runs.log();
    bool on = kest_test::wait_until(
        [&] {
            for (const kestsim::Request &r : sim.requests())
                if (c.on(r) && r.reply == "ok") return true;
            return false;
        },
        std::chrono::milliseconds(kFrameWithinMs));
    ASSERT_TRUE(on) << "never on\n" << runs.log();
}

std::set<uint16_t> end_registers(const Case &c) {
    std::set<uint16_t> out;
    for (const Frame &f : c.ends) out.insert(f.address);
    return out;
}

// Whether the log holds the case's end frames, answered, in their order.
bool ended(const std::vector<kestsim::Request> &log, const Case &c) {
    size_t next = 0;
    for (const kestsim::Request &r : log)
        if (next < c.ends.size() && write_of(r, c.ends[next].address, c.ends[next].word) &&
            r.reply == "ok")
            next++;
    return next == c.ends.size();
}

// The writes to the case's end registers in the log, as text.
std::string writes_to(const std::vector<kestsim::Request> &log, const Case &c) {
    std::set<uint16_t> regs = end_registers(c);
    std::string out;
    for (const kestsim::Request &r : log)
        if ((r.function == 6 || r.function == 16) && regs.count(r.address) && !r.data.empty())
            out += std::to_string(r.address) + "<-" + std::to_string(r.data[0]) + " ";
    return out;
}

// The next start after an exit that ended it: nothing found, nothing
// written to the case's registers before the program listens.
void expect_quiet_start(Runs &runs, kestsim::SimProcess &sim, const Case &c) {
    Server &server = runs.start();
    EXPECT_FALSE(server.has_text("left by the last run")) << runs.log();
    EXPECT_FALSE(server.has_text("left running")) << runs.log();
    EXPECT_EQ("", writes_to(sim.requests(), c)) << runs.log();
}

class StopCommand : public ::testing::TestWithParam<Case> {};

TEST_P(StopCommand, ThenOrderlyExitLeavesNothingForTheNextStart) {
    const Case &c = GetParam();
    kest_test::TempDir dir("svc-exit");
    kestsim::SimProcess sim(paced(c.sim));
    Runs runs(dir.path(), sim);
    Server &first = runs.start();
    ASSERT_NO_FATAL_FAILURE(turn_on(runs, sim, c));
    PostAnswer stop = http_post(runs.port(), "/commands/service-mode-stop", "", 30000);
    ASSERT_EQ(200, stop.status) << stop.body << "\n" << runs.log();
    ASSERT_TRUE(ended(sim.requests(), c)) << writes_to(sim.requests(), c);
    sim.clear_log();
    first.signal(SIGTERM);
    ASSERT_EQ(0, first.wait_exit(kExitWithinMs)) << runs.log();
    EXPECT_EQ("", writes_to(sim.requests(), c)) << "stopped already\n" << runs.log();

    expect_quiet_start(runs, sim, c);
}

INSTANTIATE_TEST_SUITE_P(ServiceMode, StopCommand,
                         ::testing::Values(kServiceMode95x, kServiceMode938),
                         kest_test::NameFromWhat());

class Exit : public ::testing::TestWithParam<Case> {};

TEST_P(Exit, SigtermEndsItOnTheControllerBeforeTheExit) {
    const Case &c = GetParam();
    kest_test::TempDir dir("svc-exit");
    kestsim::SimProcess sim(paced(c.sim));
    Runs runs(dir.path(), sim);
    Server &first = runs.start();
    ASSERT_NO_FATAL_FAILURE(turn_on(runs, sim, c));
    sim.clear_log();
    first.signal(SIGTERM);
    ASSERT_EQ(0, first.wait_exit(kExitWithinMs)) << runs.log();
    // The program has ended: whatever reached the controller came before.
    std::vector<kestsim::Request> log = sim.requests();
    EXPECT_TRUE(ended(log, c)) << "written: " << writes_to(log, c) << "\n" << runs.log();
    const Frame &last = c.ends.back();
    std::vector<kestsim::Request> last_writes;
    for (const kestsim::Request &r : log)
        if (write_of(r, last.address)) last_writes.push_back(r);
    ASSERT_FALSE(last_writes.empty()) << runs.log();
    EXPECT_EQ(last.word, last_writes.back().data[0]) << "written after the stop";

    expect_quiet_start(runs, sim, c);
}

TEST_P(Exit, SigkillLeavesItForTheNextStartWhichSaysTheLastRunCrashed) {
    const Case &c = GetParam();
    kest_test::TempDir dir("svc-exit");
    kestsim::SimProcess sim(paced(c.sim));
    Runs runs(dir.path(), sim);
    Server &first = runs.start();
    ASSERT_NO_FATAL_FAILURE(turn_on(runs, sim, c));
    first.signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, first.wait_exit(kExitWithinMs));

    Server &second = runs.start();
    EXPECT_TRUE(ended(sim.requests(), c)) << "written: " << writes_to(sim.requests(), c) << "\n"
                                          << runs.log();
    EXPECT_TRUE(second.has_text(c.resumed)) << runs.log();
}

INSTANTIATE_TEST_SUITE_P(ServiceModeAndCommissioning, Exit,
                         ::testing::Values(kServiceMode95x, kServiceMode938, kCommissioning95x),
                         kest_test::NameFromWhat());

}  // namespace
