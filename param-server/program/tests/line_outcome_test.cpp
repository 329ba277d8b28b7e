// The real program against the simulated 939 controller under faults of the
// line that a client cannot see: a command whose answer comes garbled, a
// line with a stray octet every few tens of milliseconds, and a kill in the
// middle of a text write. The controller's own request log tells what
// reached it.
#include <jansson.h>

#include <algorithm>
#include <memory>

#include "program_harness.h"
#include "sim_process.h"

namespace {

using namespace kest_program_test;
using kest_test::free_loopback_port;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run of the program on the database of dir, its logs in a folder of
// its own; listening (or ended) within the bound.
class ServerStart {
  public:
    ServerStart(const std::string &dir, const std::string &tty, int number, int bound_s = 60) {
        std::string logs = dir + "/run" + std::to_string(number);
        mkdir(logs.c_str(), 0755);
        port_ = free_loopback_port();
        started_ = Clock::now();
        server_.reset(new Server(logs,
                                 {"-b", tty, "-d", dir + "/store.db", "-p", std::to_string(port_)},
                                 {{"TZ", "UTC"}}));
        const std::string line = "Listening on 127.0.0.1:" + std::to_string(port_);
        kest_test::wait_until([&] { return server_->has_text(line) || server_->wait_exit(0) >= 0; },
                              std::chrono::seconds(bound_s));
        if (server_->has_text(line)) listening_ms_ = ms_since(started_);
    }
    Server &server() { return *server_; }
    int port() const { return port_; }
    // Milliseconds from the start to "Listening", -1 when it never came.
    double listening_ms() const { return listening_ms_; }
    std::string log() const { return server_->stderr_text(); }

  private:
    std::unique_ptr<Server> server_;
    int port_ = 0;
    Clock::time_point started_;
    double listening_ms_ = -1;
};

std::vector<std::string> sim_939(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--profile",   "939",   "--model", "1",
                                     "--pace-baud", "38400", "--bits",  "11"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The "value" text of GET /parameters/<name>; "(none)" without one.
std::string text_value(int port, const std::string &name) {
    HttpAnswer a = http_get(port, "/parameters/" + name);
    json_error_t error;
    json_t *root = json_loads(a.body.c_str(), 0, &error);
    json_t *value = json_is_object(root) ? json_object_get(root, "value") : nullptr;
    std::string out = json_is_string(value) ? json_string_value(value) : "(none)";
    json_decref(root);
    return out;
}

// The started server serves the 939 at "/device"; then it is killed and
// its exit seen.
void ExpectThe939ThenKill(ServerStart &run) {
    HttpAnswer device = http_get(run.port(), "/device");
    EXPECT_NE(device.body.find("\"BIC 939\""), std::string::npos) << device.body;
    run.server().signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, run.server().wait_exit(10000));
}

// A command whose answer is preceded by a frame with a broken CRC: the
// controller has carried it out, so it goes out once. The client gets the
// empty 500 of a failed command, and the log says the controller may have
// carried it out.
TEST(LineOutcome, CommandWhoseAnswerIsGarbledGoesOutOnce) {
    kest_test::TempDir dir("line-outcome");
    kestsim::SimProcess sim(sim_939());
    ServerStart run(dir.path(), sim.tty(), 1);
    ASSERT_GE(run.listening_ms(), 0) << run.log();
    sim.control("foreign-next crc 6 16384");  // before the answer to the write of 0x4000
    sim.clear_log();
    PostAnswer answer = http_post(run.port(), "/commands/service-mode-increase-demand", "", 30000);
    int sent = 0;
    for (const kestsim::Request &r : sim.requests())
        if (r.function == 6 && r.address == 0x4000 && r.data == std::vector<uint16_t>{0x0009})
            sent++;
    EXPECT_EQ(sent, 1) << "0x4000 <- 0x0009 reached the controller " << sent << " times\n"
                       << run.log();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "");
    EXPECT_TRUE(
        run.server().has_text("Outcome of command 'service-mode-increase-demand' unknown: "
                              "the controller may have carried it out"))
        << run.log();
}

// With a stray octet on the line every 100 or 50 ms (an RS-485 bus without
// bias), a start finds the 939 and listens within 5 s, three starts in a
// row; a drain that waited for a quiet line took 50 s or took the 939 for
// another family.
TEST(LineOutcome, NoisyLineStartsSoonAndFindsThe939) {
    const int kBoundMs = 5000;
    for (const char *period : {"100", "50"}) {
        SCOPED_TRACE(std::string("a stray octet every ") + period + " ms");
        kest_test::TempDir dir("line-noise");
        kestsim::SimProcess sim(sim_939({"--noise-ms", period}));
        for (int i = 1; i <= 3; i++) {
            ServerStart run(dir.path(), sim.tty(), i, 120);
            printf("noise every %s ms, start %d: listening after %.0f ms\n", period, i,
                   run.listening_ms());
            ASSERT_GE(run.listening_ms(), 0) << "not listening within 120 s\n" << run.log();
            EXPECT_LT(run.listening_ms(), kBoundMs) << run.log();
            ExpectThe939ThenKill(run);
        }
    }
}

// Each start on a line with a stray octet every 100 ms, where noise hits
// the count octet of the first identification answer (0xF4: 244 data
// octets claimed, 34 sent), listens within 5 s: the broken answer costs one
// frame's time and a drain, not the 210 stray octets it waited for.
TEST(LineOutcome, NoisyStartWithAnAnswerHitListensWithin5s) {
    kest_test::TempDir dir("line-hit-start");
    kestsim::SimProcess sim(sim_939({"--noise-ms", "100"}));
    for (int i = 1; i <= 3; i++) {
        SCOPED_TRACE("start " + std::to_string(i));
        sim.clear_log();
        sim.control("hit-next 0 2 0xF4");  // the Boiler ID read at 0x0000
        ServerStart run(dir.path(), sim.tty(), i, 60);
        printf("noise every 100 ms, the first answer hit, start %d: listening after %.0f ms\n", i,
               run.listening_ms());
        ASSERT_GE(run.listening_ms(), 0) << "not listening within 60 s\n" << run.log();
        EXPECT_LT(run.listening_ms(), 5000) << run.log();
        int id_reads = 0;
        for (const kestsim::Request &r : sim.requests())
            id_reads += r.function == 3 && r.address == 0;
        EXPECT_GE(id_reads, 2) << "the hit answer was not read again";
        ExpectThe939ThenKill(run);
    }
}

// With the count octet of one answer of the pass hit (0xF4) and a stray
// octet every 150 ms, the line carries a request at least every 2 s for the
// next 10 s, and a REST read meanwhile answers within 3 s.
TEST(LineOutcome, AnswerHitOnANoisyLineHoldsTheLineNoLongerThanAFrame) {
    kest_test::TempDir dir("line-hit-pass");
    kestsim::SimProcess sim(sim_939({"--noise-ms", "150"}));
    ServerStart run(dir.path(), sim.tty(), 1);
    ASSERT_GE(run.listening_ms(), 0) << run.log();
    sim.clear_log();
    sim.control("hit-next 4096 2 0xF4");  // the pass's fast range at 0x1000
    double hit_ms = -1;
    ASSERT_TRUE(kest_test::wait_until(
        [&] {
            for (const kestsim::Request &r : sim.requests())
                if (r.function == 3 && r.address == 4096) hit_ms = r.t_ms;
            return hit_ms >= 0;
        },
        std::chrono::seconds(30)))
        << run.log();
    const Clock::time_point get_start = Clock::now();
    HttpAnswer get = http_get(run.port(), "/parameters/outlet-temperature");
    const double get_ms = ms_since(get_start);
    EXPECT_EQ(get.status, 200) << get.body;
    EXPECT_LT(get_ms, 3000);
    const double window_ms = 10000;
    kest_test::wait_until(
        [&] {
            std::vector<kestsim::Request> seen = sim.requests();
            return !seen.empty() && seen.back().t_ms >= hit_ms + window_ms;
        },
        std::chrono::seconds(60));
    double last = hit_ms, longest = 0;
    for (const kestsim::Request &r : sim.requests()) {
        if (r.t_ms < hit_ms) continue;
        longest = std::max(longest, r.t_ms - last);
        last = r.t_ms;
        if (r.t_ms >= hit_ms + window_ms) break;
    }
    printf("answer hit on a noisy line: longest gap between requests %.0f ms, GET %.0f ms\n",
           longest, get_ms);
    EXPECT_GE(last, hit_ms + window_ms) << "no request 10 s after the hit\n" << run.log();
    EXPECT_LT(longest, 2000) << run.log();
}

// A write whose answer comes right behind a stray octet was answered: the
// POST succeeds and the write reached the controller once.
TEST(LineOutcome, WriteAnswerBehindAStrayOctetIsTaken) {
    kest_test::TempDir dir("line-stray-write");
    kestsim::SimProcess sim(sim_939());
    ServerStart run(dir.path(), sim.tty(), 1);
    ASSERT_GE(run.listening_ms(), 0) << run.log();
    sim.control("foreign-next noise 0 17152");  // before the answer to the write of 0x4300
    sim.clear_log();
    PostAnswer answer = http_post(run.port(), "/parameters",
                                  "[{\"name\":\"installer-name\",\"value\":\"NEW NAME\"}]", 30000);
    int sent = 0;
    for (const kestsim::Request &r : sim.requests())
        if (r.function == 16 && r.address == 0x4300) sent++;
    EXPECT_EQ(answer.status, 200) << answer.body << "\n" << run.log();
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(text_value(run.port(), "installer-name"), "NEW NAME");
}

// An "installer-name" write killed the moment its first frame reaches the
// controller leaves the name that was there or the one written, never one
// made of both (the new name's first eight characters over the old).
TEST(LineOutcome, InstallerNameKilledInTheMiddleIsNeverTorn) {
    kest_test::TempDir dir("line-torn");
    const std::string old_name = "OLD INSTALLER NAME ABCDEF";
    const std::string new_name = "C02-ABGJK NEW";
    const std::string map = kestsim::write_map(
        dir.path(), "0x1200 \"5550100000\" hi\n0x1205 \"" + old_name + "\" hi\n");
    kestsim::SimProcess sim(sim_939({"--map", map}));
    {
        ServerStart first(dir.path(), sim.tty(), 1);
        ASSERT_GE(first.listening_ms(), 0) << first.log();
        ASSERT_EQ(text_value(first.port(), "installer-name"), old_name);
        sim.clear_log();
        std::thread poster([&] {
            http_post(first.port(), "/parameters",
                      "[{\"name\":\"installer-name\",\"value\":\"" + new_name + "\"}]", 30000);
        });
        bool at_write = kest_test::wait_until(
            [&] {
                for (const kestsim::Request &r : sim.requests())
                    if (r.function == 16 && r.address == 0x4300) return true;
                return false;
            },
            std::chrono::seconds(30));
        first.server().signal(SIGKILL);
        poster.join();
        ASSERT_TRUE(at_write) << "the name was never written\n" << first.log();
        EXPECT_EQ(128 + SIGKILL, first.server().wait_exit(10000));
    }
    ServerStart second(dir.path(), sim.tty(), 2);
    ASSERT_GE(second.listening_ms(), 0) << second.log();
    std::string name = text_value(second.port(), "installer-name");
    EXPECT_TRUE(name == old_name || name == new_name) << "the controller holds '" << name << "'";
    EXPECT_EQ(text_value(second.port(), "installer-phone-number"), "5550100000");
}

}  // namespace
