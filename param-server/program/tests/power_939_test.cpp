// The 939 boiler's power across late, lost and killed power words: the real
// program against the simulated controller (profile 939, model 1) paced
// like a 38400 or 9600 baud line with 11-bit characters, the faults set on
// the simulator's control channel (a write picked by its register and word
// answered late, lost, or lost with the line going dead).
//
// The controller's words come from the simulator's own data file
// (fixtures/bic-sim/data/939.tsv): boiler on 0x5A01 and off 0x5A00 at
// 0x4020, reported in 0x104F's low byte (1 on); program word 0xC3A5 at
// 0x4100; ready for settings while 0x4218's low byte is 0. sh-setpoint is
// 0x4201's high byte in half degrees: 70.5 is 0x8D, with sh-setpoint-min
// 20 (0x14) in the low byte.
#include <jansson.h>
#include <sqlite3.h>

#include <functional>
#include <memory>

#include "program_harness.h"
#include "sim_process.h"
#include "sim_request_picks.h"

namespace {

using namespace kest_program_test;
using kestsim::find;
using kestsim::pass_start;
using kestsim::Pick;
using kestsim::ready_poll;
using kestsim::taken;
using kestsim::wait_for;

const char kSetpoint[] = "[{\"name\":\"sh-setpoint\",\"value\":70.5}]";
const uint16_t kSetpointWord = 0x8D14;
const char kMap[] = "0x4201 0x0014\n0x4202 0x5A00\n";
const auto kBoilerOnWithin = std::chrono::seconds(20);

const Pick boiler_on = taken(0x4020, 0x5A01);
const Pick boiler_off = taken(0x4020, 0x5A00);

// Waits for count passes to begin after request from; false after 60 s.
bool passes_after(kestsim::SimProcess &sim, size_t from, int count) {
    return kest_test::wait_until(
        [&] {
            auto log = sim.requests();
            int seen = 0;
            for (size_t i = from; i < log.size(); i++) seen += pass_start(log[i]) ? 1 : 0;
            return seen >= count;
        },
        std::chrono::seconds(60));
}

int register_value(int port, unsigned address) {
    HttpAnswer a = http_get(port, "/registers/" + std::to_string(address));
    json_t *root = json_loads(a.body.c_str(), 0, nullptr);
    json_t *value = json_is_object(root) ? json_object_get(root, "value") : nullptr;
    int out = json_is_integer(value) ? (int)json_integer_value(value) : -1;
    json_decref(root);
    return out;
}

// What REST serves for "boiler-enable": 1 true, 0 false, -1 neither.
int served_enable(int port) {
    HttpAnswer a = http_get(port, "/parameters/boiler-enable");
    json_t *root = json_loads(a.body.c_str(), 0, nullptr);
    json_t *value = json_is_object(root) ? json_object_get(root, "value") : nullptr;
    int out = json_is_boolean(value) ? (json_is_true(value) ? 1 : 0) : -1;
    json_decref(root);
    return out;
}

// The program on the test's database, with its logs in a folder per run;
// killed on the way out when still running.
class ServerRun {
  public:
    ServerRun(const std::string &dir, int number, const std::string &tty) {
        std::string logs = dir + "/run" + std::to_string(number);
        mkdir(logs.c_str(), 0755);
        for (int attempt = 0; attempt < 5; attempt++) {
            port_ = kest_test::free_loopback_port();
            server_.reset(
                new Server(logs, {"-b", tty, "-d", dir + "/store.db", "-p", std::to_string(port_)},
                           {{"TZ", "UTC"}}));
            const std::string listening = "Listening on 127.0.0.1:" + std::to_string(port_);
            kest_test::wait_until(
                [&] { return server_->has_text(listening) || server_->wait_exit(0) >= 0; },
                std::chrono::seconds(90));
            if (server_->has_text(listening)) return;
            if (server_->wait_exit(0) < 0) break;  // running, but not listening in time
        }
        ADD_FAILURE() << "server did not come up\n" << log();
    }
    int port() const { return port_; }
    Server &server() { return *server_; }
    std::string log() const {
        std::string out;
        for (const std::string &line : server_->lines()) out += line + "\n";
        return out;
    }
    void kill_now() {
        server_->signal(SIGKILL);
        server_->wait_exit(30000);
    }

  private:
    std::unique_ptr<Server> server_;
    int port_ = 0;
};

struct Line {
    const char *what;
    const char *baud;
};

std::vector<std::string> sim_args(const std::string &dir, const Line &line) {
    return {"--profile",   "939",     "--model", "1", "--map", kestsim::write_map(dir, kMap),
            "--pace-baud", line.baud, "--bits",  "11"};
}

const Line k38400 = {"38400", "38400"};

// After the boiler went back on, the setting is in the controller and the
// controller and REST say the boiler is on.
void expect_on_and_programmed(kestsim::SimProcess &sim, ServerRun &run, size_t from) {
    auto log = sim.requests();
    int on = find(log, boiler_on, from);
    int program = find(log, taken(0x4100, 0xC3A5), from);
    EXPECT_GE(program, 0) << "the setting was not programmed\n" << run.log();
    int value = -1;
    kest_test::wait_until(
        [&] { return (value = register_value(run.port(), 0x4201)) == kSetpointWord; },
        std::chrono::seconds(30));
    EXPECT_EQ(kSetpointWord, value);
    EXPECT_GE(on, 0);
    int enable = -1;
    kest_test::wait_until([&] { return (enable = served_enable(run.port())) == 1; },
                          std::chrono::seconds(30));
    EXPECT_EQ(1, enable);
}

// ---- An operator's off ----------------------------------------------------------------

// boiler-enable false and at once a programmed setting: the programming
// step finds the boiler off, so it neither switches it off nor on.
TEST(Power939, OperatorsOffStaysOffThroughAProgrammedWrite) {
    kest_test::TempDir dir("power-939-off");
    kestsim::SimProcess sim(sim_args(dir.path(), k38400));
    ServerRun run(dir.path(), 1, sim.tty());
    PostAnswer off = http_post(run.port(), "/parameters",
                               "[{\"name\":\"boiler-enable\",\"value\":false}]", 30000);
    ASSERT_EQ(200, off.status) << off.body;
    PostAnswer set = http_post(run.port(), "/parameters", kSetpoint, 90000);
    EXPECT_EQ(200, set.status) << set.body << "\n" << run.log();
    EXPECT_EQ(0, served_enable(run.port()));
    auto log = sim.requests();
    int operators_off = find(log, boiler_off);
    ASSERT_GE(operators_off, 0);
    EXPECT_LT(find(log, taken(0x4020), operators_off + 1), 0)
        << "a power word after the operator's off\n"
        << run.log();
    EXPECT_GE(find(log, taken(0x4100, 0xC3A5), operators_off), 0) << "not programmed";
    EXPECT_EQ(kSetpointWord, register_value(run.port(), 0x4201));
}

// The same, killed while the programming step waits for the controller to
// be ready: the restart finishes the setting and leaves the boiler off.
TEST(Power939, OperatorsOffStaysOffWhenKilledInTheProgrammedWrite) {
    kest_test::TempDir dir("power-939-off-kill");
    kestsim::SimProcess sim(sim_args(dir.path(), k38400));
    {
        ServerRun run(dir.path(), 1, sim.tty());
        sim.control("set 0x4218 1");  // never ready
        sim.clear_log();
        PostAnswer off = http_post(run.port(), "/parameters",
                                   "[{\"name\":\"boiler-enable\",\"value\":false}]", 30000);
        ASSERT_EQ(200, off.status) << off.body;
        std::thread poster([&] { http_post(run.port(), "/parameters", kSetpoint, 90000); });
        int polled = wait_for(sim, ready_poll, std::chrono::seconds(60));
        run.kill_now();
        poster.join();
        ASSERT_GE(polled, 0) << run.log();
    }
    sim.control("set 0x4218 0");
    sim.clear_log();
    ServerRun again(dir.path(), 2, sim.tty());
    ASSERT_TRUE(passes_after(sim, 0, 3)) << again.log();
    auto log = sim.requests();
    EXPECT_LT(find(log, boiler_on), 0) << "the restart switched the boiler on\n" << again.log();
    EXPECT_EQ(0, register_value(again.port(), 0x104F) & 0xFF);
    EXPECT_EQ(0, served_enable(again.port()));
    EXPECT_EQ(kSetpointWord, register_value(again.port(), 0x4201)) << again.log();
}

// ---- A late or lost power word, while the process runs -----------------------------------

struct PowerFault {
    const char *what;
    const char *control;  // the simulator's fault for the write
    Line line;
};

void PrintTo(const PowerFault &c, std::ostream *os) { *os << c.what; }

const PowerFault power_faults[] = {
    {"off word 700 ms late at 38400", "write-fault 0x4020 0x5A00 late 700", {"38400", "38400"}},
    {"off word 700 ms late at 9600", "write-fault 0x4020 0x5A00 late 700", {"9600", "9600"}},
    {"on word lost three times at 38400", "write-fault 0x4020 0x5A01 lose 3", {"38400", "38400"}},
    {"on word lost three times at 9600", "write-fault 0x4020 0x5A01 lose 3", {"9600", "9600"}},
};

class PowerWord939 : public ::testing::TestWithParam<PowerFault> {};

// The write fails (500); the boiler is on again within 20 s without a
// restart, with the setting programmed.
TEST_P(PowerWord939, BoilerOnAgainWithoutARestart) {
    const PowerFault &c = GetParam();
    kest_test::TempDir dir("power-939-word");
    kestsim::SimProcess sim(sim_args(dir.path(), c.line));
    ServerRun run(dir.path(), 1, sim.tty());
    sim.control(c.control);
    sim.clear_log();
    PostAnswer a = http_post(run.port(), "/parameters", kSetpoint, 90000);
    EXPECT_EQ(500, a.status) << a.body;
    size_t answered = sim.requests().size();
    int on = wait_for(sim, boiler_on, kBoilerOnWithin, answered);
    ASSERT_GE(on, 0) << "the boiler is still off\n" << run.log();
    expect_on_and_programmed(sim, run, 0);
    EXPECT_FALSE(run.server().has_text("left by the last run"));
}

INSTANTIATE_TEST_SUITE_P(Fault, PowerWord939, ::testing::ValuesIn(power_faults),
                         kest_test::NameFromWhat());

// The client repeats the write that failed at its late off word, after a
// pass: the repeat ends with the boiler on and the setting programmed.
TEST(Power939, RepeatedWriteAfterALateOffWordEndsOn) {
    kest_test::TempDir dir("power-939-repeat");
    kestsim::SimProcess sim(sim_args(dir.path(), k38400));
    ServerRun run(dir.path(), 1, sim.tty());
    sim.control("write-fault 0x4020 0x5A00 late 700");
    sim.clear_log();
    PostAnswer first = http_post(run.port(), "/parameters", kSetpoint, 90000);
    EXPECT_EQ(500, first.status) << first.body;
    ASSERT_TRUE(passes_after(sim, sim.requests().size(), 1));
    PostAnswer repeat = http_post(run.port(), "/parameters", kSetpoint, 90000);
    EXPECT_EQ(200, repeat.status) << repeat.body << "\n" << run.log();
    int on = wait_for(sim, boiler_on, kBoilerOnWithin);
    ASSERT_GE(on, 0) << "the boiler is still off\n" << run.log();
    expect_on_and_programmed(sim, run, 0);
}

// An operator's off while the intent of a write whose on word was lost is
// open: neither the running process nor the next start switches it on.
TEST(Power939, OperatorsOffEndsWhatAnOpenIntentRestores) {
    kest_test::TempDir dir("power-939-open");
    kestsim::SimProcess sim(sim_args(dir.path(), k38400));
    {
        ServerRun run(dir.path(), 1, sim.tty());
        sim.control("write-fault 0x4020 0x5A01 lose 100000");
        sim.clear_log();
        PostAnswer a = http_post(run.port(), "/parameters", kSetpoint, 90000);
        EXPECT_EQ(500, a.status) << a.body;
        PostAnswer off = http_post(run.port(), "/parameters",
                                   "[{\"name\":\"boiler-enable\",\"value\":false}]", 30000);
        EXPECT_EQ(200, off.status) << off.body;
        sim.control("write-fault clear");
        size_t after = sim.requests().size();
        ASSERT_TRUE(passes_after(sim, after, 3)) << run.log();
        auto log = sim.requests();
        EXPECT_LT(find(log, boiler_on, after), 0) << "switched on after the operator's off\n"
                                                  << run.log();
        run.kill_now();
    }
    sim.clear_log();
    ServerRun again(dir.path(), 2, sim.tty());
    ASSERT_TRUE(passes_after(sim, 0, 3)) << again.log();
    EXPECT_LT(find(sim.requests(), boiler_on), 0) << "the restart switched the boiler on\n"
                                                  << again.log();
    EXPECT_EQ(0, served_enable(again.port()));
}

// An off word the controller refuses: the write fails (500) with the
// boiler on, and nothing of it is carried out later.
TEST(Power939, WriteWhoseOffWordIsRefusedEndsThere) {
    kest_test::TempDir dir("power-939-refused");
    kestsim::SimProcess sim(sim_args(dir.path(), k38400));
    ServerRun run(dir.path(), 1, sim.tty());
    sim.control("exception 0x4020-0x4020 6 6");
    sim.clear_log();
    PostAnswer a = http_post(run.port(), "/parameters", kSetpoint, 90000);
    EXPECT_EQ(500, a.status) << a.body;
    sim.control("exception clear");
    size_t after = sim.requests().size();
    ASSERT_TRUE(passes_after(sim, after, 3)) << run.log();
    auto log = sim.requests();
    EXPECT_LT(find(log, taken(0x4020), after), 0) << "a power word after the refusal\n"
                                                  << run.log();
    EXPECT_LT(find(log, taken(0x4100, 0xC3A5)), 0) << "programmed after the refusal";
    EXPECT_NE(kSetpointWord, register_value(run.port(), 0x4201));
    EXPECT_EQ(1, served_enable(run.port()));
}

// ---- Intents that tell what is unfinished ------------------------------------------------

// The off word never reached the controller (the line went dead with it)
// and the program died: the restart finds the boiler on and still
// programs the setting, then leaves the boiler on.
TEST(Power939, OffWordThatNeverArrivedIsProgrammedAfterTheRestart) {
    kest_test::TempDir dir("power-939-unsent");
    kestsim::SimProcess sim(sim_args(dir.path(), k38400));
    {
        ServerRun run(dir.path(), 1, sim.tty());
        sim.control("write-fault 0x4020 0x5A00 silence");
        PostAnswer a = http_post(run.port(), "/parameters", kSetpoint, 90000);
        EXPECT_EQ(500, a.status) << a.body;
        run.kill_now();
    }
    sim.control("silent off");
    sim.clear_log();
    ServerRun again(dir.path(), 2, sim.tty());
    EXPECT_TRUE(again.server().has_text(
        "resume_939_program: Programming the settings of a write the last run left unfinished"))
        << again.log();
    expect_on_and_programmed(sim, again, 0);
}

// A restart that switched the boiler on again (killed in the ready poll
// after the off word): a programmed write at once finds it on and gets 200.
TEST(Power939, ProgrammedWriteRightAfterAResumeSucceeds) {
    kest_test::TempDir dir("power-939-after");
    kestsim::SimProcess sim(sim_args(dir.path(), k38400));
    {
        ServerRun run(dir.path(), 1, sim.tty());
        sim.control("set 0x4218 1");  // never ready
        sim.clear_log();
        std::thread poster([&] { http_post(run.port(), "/parameters", kSetpoint, 90000); });
        int polled = wait_for(sim, ready_poll, std::chrono::seconds(60));
        run.kill_now();
        poster.join();
        ASSERT_GE(polled, 0) << run.log();
        ASSERT_GE(find(sim.requests(), boiler_off), 0);
    }
    sim.control("set 0x4218 0");
    sim.clear_log();
    ServerRun again(dir.path(), 2, sim.tty());
    ASSERT_GE(find(sim.requests(), boiler_on), 0) << "the restart left the boiler off\n"
                                                  << again.log();
    size_t resumed = sim.requests().size();
    PostAnswer a =
        http_post(again.port(), "/parameters", "[{\"name\":\"sh-setpoint\",\"value\":71}]", 90000);
    EXPECT_EQ(200, a.status) << a.body << "\n" << again.log();
    auto log = sim.requests();
    int off = find(log, boiler_off, resumed);
    EXPECT_GE(off, 0) << "the write did not switch the boiler off";
    EXPECT_GE(find(log, taken(0x4201, 0x8E14), off), 0) << "71 not written";
    EXPECT_GE(find(log, boiler_on, off), 0) << "the boiler was not switched on again";
}

// A store that cannot keep the intent (its table dropped by another
// connection to the same file): the programmed write is refused before
// anything of it goes to the controller.
TEST(Power939, WriteWhoseIntentCannotBeKeptIsRefused) {
    kest_test::TempDir dir("power-939-store");
    kestsim::SimProcess sim(sim_args(dir.path(), k38400));
    ServerRun run(dir.path(), 1, sim.tty());
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((dir.path() + "/store.db").c_str(), &db));
    sqlite3_busy_timeout(db, 10000);
    char *error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TABLE ls_intents", nullptr, nullptr, &error))
        << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    sim.clear_log();
    PostAnswer a = http_post(run.port(), "/parameters", kSetpoint, 90000);
    EXPECT_EQ(500, a.status) << a.body;
    auto log = sim.requests();
    Pick any_write = [](const kestsim::Request &r) { return r.function == 6 || r.function == 16; };
    EXPECT_LT(find(log, any_write), 0) << "written without an intent\n" << run.log();
    EXPECT_TRUE(run.server().has_text("Could not keep intent '939-program'")) << run.log();
}

}  // namespace
