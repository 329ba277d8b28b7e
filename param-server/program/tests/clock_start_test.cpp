// The clock synchronisation of the real program against the simulated
// controllers that keep a clock (939, 938, 95x) when the controller's date
// registers do not answer at start, or refuse the write of its clock. What
// reached the controller is judged from its request log, the system clock
// from the clock record (the clock itself is never set).
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <memory>

#include "program_harness.h"
#include "sim_process.h"

namespace {

using namespace kest_program_test;
using kest_test::free_loopback_port;
using kest_test::operator<<;

// A family's clock registers, as its controller keeps them: read at
// read_range, written at write_first..write_last.
struct Case {
    const char *what;
    const char *profile;
    const char *read_range;
    int write_first;
    int write_last;
};

const Case cases[] = {
    {"939", "939", "0x101E-0x1020", 0x4001, 0x4003},
    {"938", "938", "0x00AC-0x00B0", 0x000A, 0x000E},
    {"95x", "95x", "752-758", 752, 759},
};

// The simulated controller keeps its clock in this zone's local time, the
// program reads it as UTC: the controller's clock runs three hours ahead.
const char kControllerZone[] = "CTL-3";
const int kControllerAheadS = 3 * 3600;

// A simulated controller whose clock runs in kControllerZone.
std::unique_ptr<kestsim::SimProcess> start_sim(const Case &c, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--profile", c.profile, "--model", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const char *zone = getenv("TZ");
    const std::string saved = zone != nullptr ? zone : "";
    setenv("TZ", kControllerZone, 1);
    std::unique_ptr<kestsim::SimProcess> sim(new kestsim::SimProcess(args));
    if (zone != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    return sim;
}

// The program on its own directory, with the NTP flag holding ntp; waits
// until it listens or ends.
class ServerRun {
  public:
    ServerRun(const std::string &dir, const std::string &tty, const std::string &ntp) : dir_(dir) {
        std::ofstream(dir + "/ntp_active") << ntp << "\n";
        port_ = free_loopback_port();
        server_.reset(new Server(dir,
                                 {"-b", tty, "-d", dir + "/store.db", "-p", std::to_string(port_)},
                                 {{"TZ", "UTC"}}));
        const std::string line = "Listening on 127.0.0.1:" + std::to_string(port_);
        kest_test::wait_until([&] { return server_->has_text(line) || server_->wait_exit(0) >= 0; },
                              std::chrono::seconds(60));
        listening_ = server_->has_text(line);
    }
    Server &server() { return *server_; }
    bool listening() const { return listening_; }
    int port() const { return port_; }
    // The last lines of the log, for failure messages.
    std::string log() const {
        std::vector<std::string> all = server_->lines();
        std::string text;
        for (size_t i = all.size() > 60 ? all.size() - 60 : 0; i < all.size(); i++)
            text += all[i] + "\n";
        return text;
    }
    std::string clock_record() const { return read_file(dir_ + "/clock-record.txt"); }
    // Lines of the log that contain part.
    int count(const std::string &part) const {
        int n = 0;
        for (const std::string &line : server_->lines())
            if (line.find(part) != std::string::npos) n++;
        return n;
    }
    bool running() { return server_->wait_exit(0) < 0; }

  private:
    std::string dir_;
    std::unique_ptr<Server> server_;
    int port_ = 0;
    bool listening_ = false;
};

// Writes that reached the controller's clock registers.
std::vector<kestsim::Request> clock_writes(const Case &c, const kestsim::SimProcess &sim) {
    std::vector<kestsim::Request> out;
    for (const kestsim::Request &r : sim.requests())
        if ((r.function == 6 || r.function == 16) && r.address <= c.write_last &&
            r.address + std::max<int>(r.count, 1) > c.write_first)
            out.push_back(r);
    return out;
}

std::string describe(const std::vector<kestsim::Request> &writes) {
    std::string text;
    for (const kestsim::Request &r : writes) {
        char line[96];
        snprintf(line, sizeof line, "t=%.0f fc=%d addr=0x%04X count=%d reply=%s\n", r.t_ms,
                 r.function, r.address, r.count, r.reply.c_str());
        text += line;
    }
    return text;
}

// Seconds since 1970 of a record line "YYYY-MM-DDTHH:MM:SSZ"; -1 otherwise.
long long record_seconds(const std::string &line) {
    struct tm t = {};
    const char *end = strptime(line.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t);
    if (end == nullptr) return -1;
    return (long long)timegm(&t);
}

// With the date registers refused from the start, the controller's time is
// never read: neither clock is set (before: the last-resort time
// 2026-02-23T05:57 went into the controller's clock and the clock record),
// and the program serves. Once the registers answer again, the backup
// timer's next run brings the system clock to the controller's time.
class ClockStart : public ::testing::TestWithParam<Case> {};

TEST_P(ClockStart, DateRegistersRefusedSetNoClockUntilTheyAnswer) {
    const Case &c = GetParam();
    kest_test::TempDir dir("clock-refused");
    auto sim = start_sim(c, {"--exception", std::string(c.read_range) + ":2:3"});
    ServerRun run(dir.path(), sim->tty(), "0");
    ASSERT_TRUE(run.listening()) << run.log();

    // The start's synchronisation and the backup timer's first run (at once).
    kest_test::wait_until([&] { return run.count("Could not fetch device date") >= 2; },
                          std::chrono::seconds(30));
    EXPECT_GE(run.count("Could not fetch device date"), 2) << run.log();
    EXPECT_EQ(run.count("BIC time looks invalid"), 0) << run.log();
    std::vector<kestsim::Request> writes = clock_writes(c, *sim);
    EXPECT_TRUE(writes.empty()) << "written into the controller's clock:\n" << describe(writes);
    EXPECT_EQ(run.clock_record(), "") << "the system clock was set";
    EXPECT_TRUE(run.running()) << run.log();
    EXPECT_EQ(http_get(run.port(), "/device").status, 200);

    sim->control("exception clear");
    const time_t cleared = time(nullptr);
    // The backup timer runs every 60 s.
    bool synced = kest_test::wait_until([&] { return !run.clock_record().empty(); },
                                        std::chrono::seconds(150));
    ASSERT_TRUE(synced) << "the clocks were not synchronised\n" << run.log();
    std::string first = run.clock_record().substr(0, run.clock_record().find('\n'));
    long long set_to = record_seconds(first);
    long long expected = (long long)cleared + kControllerAheadS;
    EXPECT_LT(llabs(set_to - expected), 300) << "system clock set to " << first;
    writes = clock_writes(c, *sim);
    EXPECT_TRUE(writes.empty()) << "written into the controller's clock:\n" << describe(writes);
    EXPECT_TRUE(run.running()) << run.log();
}

// With NTP in use the start writes the system time into the controller's
// clock, three hours behind; the controller refuses that write. The start
// goes on and the program serves (before: it ended with status 1 and never
// listened).
TEST_P(ClockStart, RefusedClockWriteAtStartKeepsServing) {
    const Case &c = GetParam();
    kest_test::TempDir dir("clock-write");
    const std::string writes_refused =
        std::to_string(c.write_first) + "-" + std::to_string(c.write_last) + ":3:16";
    auto sim = start_sim(c, {"--exception", writes_refused});
    ServerRun run(dir.path(), sim->tty(), "1");
    ASSERT_TRUE(run.listening()) << "status " << run.server().wait_exit(0) << "\n" << run.log();

    kest_test::wait_until([&] { return run.count("Could not set device date") >= 2; },
                          std::chrono::seconds(30));
    EXPECT_GE(run.count("Could not set device date"), 2) << run.log();
    std::vector<kestsim::Request> writes = clock_writes(c, *sim);
    ASSERT_FALSE(writes.empty()) << "no write of the controller's clock\n" << run.log();
    for (const kestsim::Request &r : writes) EXPECT_EQ(r.reply, "exception:3");
    EXPECT_EQ(run.clock_record(), "") << "the system clock was set";
    EXPECT_TRUE(run.running()) << run.log();
    EXPECT_EQ(http_get(run.port(), "/device").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Families, ClockStart, ::testing::ValuesIn(cases),
                         kest_test::NameFromWhat());

}  // namespace
