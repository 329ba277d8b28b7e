// Killed in the middle of a write, started again on the same database: the
// real program against the simulated controller paced like a 38400 baud
// 8N2 line. Each case posts a write (or a command) and gets SIGKILL once
// the simulator's request log shows the chosen frame, whose answer the
// simulator holds until the program is dead (the controller has taken the
// write, the program never learnt it); it is started again at once, and
// the restarted program must put the controller back as the write found
// it: the boiler on, the held settings programmed, the checksummed table
// valid, service mode and commissioning ended.
//
// The controller's words come from the simulator's own data files
// (fixtures/bic-sim/data): 939 boiler on 0x5A01, off 0x5A00 at 0x4020,
// program word 0xC3A5 at 0x4100; 938 boiler-enable 0x0505 (1 on); 95x
// service mode on 1045 bit 0 and 1047, 938 service mode on the fan speed
// 0x0002, 95x O2 confirm 2582 and demand 1064. Table checksums are
// computed here (CRC-16/MODBUS over the registers, low byte first).
#include <jansson.h>

#include <atomic>
#include <functional>
#include <memory>

#include "program_harness.h"
#include "sim_process.h"

namespace {

using namespace kest_program_test;
using kest_test::free_loopback_port;
using Pick = std::function<bool(const kestsim::Request &)>;

const int kBoilerOnWithinMs = 15000;

bool write_of(const kestsim::Request &r, uint16_t address, int word = -1) {
    if (r.function != 6 && r.function != 16) return false;
    if (r.address != address || r.data.empty()) return false;
    return word < 0 || r.data[0] == (uint16_t)word;
}

bool answered(const kestsim::Request &r) { return r.reply == "ok"; }

// CRC-16/MODBUS, bit by bit.
uint16_t crc16_modbus(const std::vector<uint8_t> &bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; i++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// One program run on the shared database, its logs in a directory of its
// own; the port is tried again when another test took it first.
class ServerRun {
  public:
    ServerRun(const std::string &dir, const std::string &db, const std::string &tty) {
        for (int attempt = 0; attempt < 5; attempt++) {
            port_ = free_loopback_port();
            server_.reset(new Server(dir, {"-b", tty, "-d", db, "-p", std::to_string(port_)},
                                     {{"TZ", "UTC"}}));
            const std::string listening = "Listening on 127.0.0.1:" + std::to_string(port_);
            kest_test::wait_until(
                [&] { return server_->has_text(listening) || server_->wait_exit(0) >= 0; },
                std::chrono::seconds(60));
            if (server_->has_text(listening)) return;
            if (server_->wait_exit(0) < 0) break;  // up, but not listening in time
        }
        ADD_FAILURE() << "server did not come up\n" << log();
    }
    Server &server() { return *server_; }
    int port() const { return port_; }
    std::string log() const {
        std::string out;
        for (const std::string &line : server_->lines()) out += line + "\n";
        return out;
    }

  private:
    std::unique_ptr<Server> server_;
    int port_ = 0;
};

// The requests logged since the last clear until pick finds one, or the
// bound passes; the index of the one found, or -1.
int wait_request(kestsim::SimProcess &sim, const Pick &pick, int timeout_ms,
                 std::vector<kestsim::Request> *seen = nullptr) {
    int found = -1;
    std::vector<kestsim::Request> log;
    kest_test::wait_until(
        [&] {
            log = sim.requests();
            for (size_t i = 0; i < log.size(); i++)
                if (pick(log[i])) return (found = (int)i) >= 0;
            return false;
        },
        std::chrono::milliseconds(timeout_ms));
    if (seen != nullptr) *seen = found >= 0 ? log : sim.requests();
    return found;
}

// Posts body to path on a thread of its own, kills the program once the
// simulator logs the frame pick finds, and waits for it to end. hold, a
// control command ("hold ADDR [WORD]") naming that frame, keeps its answer
// from the program; it is released once the program is dead.
void kill_at(ServerRun &run, kestsim::SimProcess &sim, const std::string &path,
             const std::string &body, const Pick &pick, const std::string &hold) {
    sim.clear_log();
    sim.control(hold);
    std::thread poster([&] { http_post(run.port(), path, body, 30000); });
    int found = wait_request(sim, pick, 30000);
    run.server().signal(SIGKILL);
    poster.join();
    EXPECT_GE(found, 0) << "the frame to kill at never came\n" << run.log();
    EXPECT_EQ(128 + SIGKILL, run.server().wait_exit(10000));
    sim.control("release");
}

// Runs of the program on one database in dir, each with its logs in a
// folder of its own.
class Runs {
  public:
    Runs(const std::string &dir, kestsim::SimProcess &sim)
        : dir_(dir), db_(dir + "/db/store.db"), sim_(sim) {}
    std::unique_ptr<ServerRun> start() {
        std::string logs = dir_ + "/run" + std::to_string(++count_);
        mkdir(logs.c_str(), 0755);
        sim_.clear_log();
        return std::unique_ptr<ServerRun>(new ServerRun(logs, db_, sim_.tty()));
    }
    // A run killed at pick while it serves path with body, then the run
    // started again at once (the simulator's log cleared before it).
    std::unique_ptr<ServerRun> kill_and_restart(const std::string &path, const std::string &body,
                                                const Pick &pick, const std::string &hold) {
        {
            std::unique_ptr<ServerRun> first = start();
            kill_at(*first, sim_, path, body, pick, hold);
        }
        restarted_ = Clock::now();
        return start();
    }
    // Milliseconds since the last restart.
    double since_restart() const {
        return std::chrono::duration<double, std::milli>(Clock::now() - restarted_).count();
    }

  private:
    std::string dir_, db_;
    kestsim::SimProcess &sim_;
    int count_ = 0;
    Clock::time_point restarted_;
};

std::string sim_args_text(const std::vector<std::string> &args) {
    std::string out;
    for (const std::string &a : args) out += a + " ";
    return out;
}

std::vector<std::string> paced(std::vector<std::string> args) {
    for (const char *a : {"--pace-baud", "38400", "--bits", "11"}) args.push_back(a);
    return args;
}

int register_value(int port, unsigned address) {
    HttpAnswer a = http_get(port, "/registers/" + std::to_string(address));
    json_error_t error;
    json_t *root = json_loads(a.body.c_str(), 0, &error);
    json_t *value = json_is_object(root) ? json_object_get(root, "value") : nullptr;
    int out = json_is_integer(value) ? (int)json_integer_value(value) : -1;
    json_decref(root);
    return out;
}

TEST(CrashResume, ChecksumOfTheOracle) {
    const std::string digits = "123456789";
    EXPECT_EQ(0x4B37, crc16_modbus(std::vector<uint8_t>(digits.begin(), digits.end())));
}

// ---- 939: the programmed write -------------------------------------------------------

struct ProgramKill {
    const char *what;
    Pick at;
    const char *hold;  // the simulator's hold of that frame's answer
};

void PrintTo(const ProgramKill &c, std::ostream *os) { *os << c.what; }

const ProgramKill program_kills[] = {
    {"at the boiler-off word",
     [](const kestsim::Request &r) { return write_of(r, 0x4020, 0x5A00); }, "hold 0x4020 0x5A00"},
    {"at the held setting", [](const kestsim::Request &r) { return write_of(r, 0x4201); },
     "hold 0x4201"},
    {"at the program word", [](const kestsim::Request &r) { return write_of(r, 0x4100, 0xC3A5); },
     "hold 0x4100 0xC3A5"},
};

class Programmed939 : public ::testing::TestWithParam<ProgramKill> {};

TEST_P(Programmed939, BoilerOnAndSettingProgrammedAfterRestart) {
    kest_test::TempDir dir("crash-939");
    // sh-setpoint-min 20, sh-setpoint-max 90; sh-setpoint 70.5 is 0x8D in
    // 0x4201's high byte.
    const std::string map = kestsim::write_map(dir.path(), "0x4201 0x0014\n0x4202 0x5A00\n");
    kestsim::SimProcess sim(paced({"--profile", "939", "--model", "1", "--map", map}));
    Runs runs(dir.path(), sim);
    std::unique_ptr<ServerRun> run =
        runs.kill_and_restart("/parameters", "[{\"name\":\"sh-setpoint\",\"value\":70.5}]",
                              GetParam().at, GetParam().hold);
    ServerRun &second = *run;
    std::vector<kestsim::Request> log;
    int on = wait_request(
        sim, [](const kestsim::Request &r) { return write_of(r, 0x4020, 0x5A01) && answered(r); },
        kBoilerOnWithinMs, &log);
    double took = runs.since_restart();
    ASSERT_GE(on, 0) << "the boiler was not switched on again\n" << second.log();
    printf("939 %s: boiler on %.0f ms after the restart\n", GetParam().what, took);
    EXPECT_LT(took, kBoilerOnWithinMs);

    // The setting is written and programmed before the boiler goes on.
    int held = -1, program = -1;
    for (int i = 0; i < on; i++) {
        if (write_of(log[i], 0x4201, 0x8D14) && answered(log[i])) held = i;
        if (write_of(log[i], 0x4100, 0xC3A5) && answered(log[i]) && held >= 0) program = i;
    }
    EXPECT_GE(held, 0) << "the setting was not written again";
    EXPECT_GT(program, held) << "the setting was not programmed";
    EXPECT_TRUE(second.server().has_text(
        "resume_939_program: Programming the settings of a write the last run left unfinished"))
        << second.log();
    EXPECT_TRUE(second.server().has_text(
        "resume_939_program: Switching the boiler back on, switched off by the last run"));

    // The controller's own answer: programmed, the setting reads 70.5.
    int value = -1;
    kest_test::wait_until([&] { return (value = register_value(second.port(), 0x4201)) == 0x8D14; },
                          std::chrono::seconds(30));
    EXPECT_EQ(0x8D14, value);

    // Done once: the next start finds nothing to finish.
    second.server().signal(SIGTERM);
    EXPECT_EQ(0, second.server().wait_exit(30000));
    std::unique_ptr<ServerRun> third = runs.start();
    EXPECT_FALSE(third->server().has_text("left by the last run")) << third->log();
    EXPECT_LT(wait_request(
                  sim, [](const kestsim::Request &r) { return write_of(r, 0x4020); }, 0),
              0);
}

INSTANTIATE_TEST_SUITE_P(Kill, Programmed939, ::testing::ValuesIn(program_kills),
                         kest_test::NameFromWhat());

// Killed at the boiler-on word, its answer not yet had: the restart finds
// the intent, the boiler on, and writes nothing.
TEST(CrashResume, KilledAtTheOnWordWritesNothingMore) {
    kest_test::TempDir dir("crash-939-on");
    const std::string map = kestsim::write_map(dir.path(), "0x4201 0x0014\n0x4202 0x5A00\n");
    kestsim::SimProcess sim(paced({"--profile", "939", "--model", "1", "--map", map}));
    Runs runs(dir.path(), sim);
    std::unique_ptr<ServerRun> run = runs.kill_and_restart(
        "/parameters", "[{\"name\":\"sh-setpoint\",\"value\":70.5}]",
        [](const kestsim::Request &r) { return write_of(r, 0x4020, 0x5A01); },
        "hold 0x4020 0x5A01");
    EXPECT_TRUE(
        run->server().has_text("resume_939_program: The boiler is on again; the write had ended"))
        << run->log();
    // No power word, program word or setting again.
    Pick again = [](const kestsim::Request &r) {
        return (r.function == 6 || r.function == 16) &&
               (r.address == 0x4020 || r.address == 0x4100 ||
                (r.address >= 0x4201 && r.address <= 0x424A));
    };
    EXPECT_LT(wait_request(sim, again, 0), 0) << "nothing is written again";
    EXPECT_EQ(0x8D14, register_value(run->port(), 0x4201));
}

// An operator's off leaves no intent: a restart leaves the boiler off.
TEST(CrashResume, OperatorsOffStaysOff) {
    kest_test::TempDir dir("crash-939-off");
    kestsim::SimProcess sim(paced({"--profile", "939", "--model", "1"}));
    Runs runs(dir.path(), sim);
    {
        std::unique_ptr<ServerRun> run = runs.start();
        ServerRun &first = *run;
        PostAnswer a = http_post(first.port(), "/parameters",
                                 "[{\"name\":\"boiler-enable\",\"value\":false}]");
        EXPECT_EQ(200, a.status) << a.body;
        first.server().signal(SIGKILL);
        first.server().wait_exit(10000);
    }
    std::unique_ptr<ServerRun> run = runs.start();
    ServerRun &second = *run;
    EXPECT_TRUE(second.server().wait_for_line("Starting parameter update loop", 30000));
    EXPECT_EQ(0, register_value(second.port(), 0x104F) & 0xFF);
    EXPECT_LT(wait_request(
                  sim, [](const kestsim::Request &r) { return write_of(r, 0x4020); }, 0),
              0)
        << "nothing is written without an intent";
}

// ---- 938: the checksummed table --------------------------------------------------------

struct TableKill {
    const char *what;
    Pick at;
    const char *hold;
};

void PrintTo(const TableKill &c, std::ostream *os) { *os << c.what; }

const TableKill table_kills[] = {
    {"at the boiler-off write", [](const kestsim::Request &r) { return write_of(r, 0x0505, 0); },
     "hold 0x0505 0"},
    {"at the table's first chunk",
     [](const kestsim::Request &r) { return r.function == 16 && r.address == 0x0480; },
     "hold 0x0480"},
};

class Table938 : public ::testing::TestWithParam<TableKill> {};

TEST_P(Table938, ChecksumValidAndBoilerOnAfterRestart) {
    kest_test::TempDir dir("crash-938");
    kestsim::SimProcess sim(paced({"--profile", "938", "--model", "1"}));
    Runs runs(dir.path(), sim);
    // bms-setpoint-min-volts: 0x04F0 in table 4-5, 4.56 V as 456.
    std::unique_ptr<ServerRun> run = runs.kill_and_restart(
        "/parameters", "[{\"name\":\"bms-setpoint-min-volts\",\"value\":4.56}]", GetParam().at,
        GetParam().hold);
    ServerRun &second = *run;
    std::vector<kestsim::Request> log;
    int on = wait_request(
        sim, [](const kestsim::Request &r) { return write_of(r, 0x0505, 1) && answered(r); },
        kBoilerOnWithinMs + 10000, &log);
    double took = runs.since_restart();
    ASSERT_GE(on, 0) << "the boiler was not switched on again\n" << second.log();
    printf("938 %s: boiler on %.0f ms after the restart\n", GetParam().what, took);
    EXPECT_LT(took, kBoilerOnWithinMs);
    EXPECT_TRUE(second.server().has_text(
        "bic938_check_at_start: Checksum of BIC 938 table with index 5 is wrong"))
        << second.log();
    EXPECT_TRUE(second.server().has_text(
        "resume_938_tables: Rewriting the tables of a write the last run left unfinished"));

    // The simulator takes a chunk that reaches the checksum register only
    // with the table's checksum in it.
    bool tail_taken = false;
    for (int i = 0; i < on; i++)
        tail_taken = tail_taken || (log[i].function == 16 && log[i].address == 0x04FB &&
                                    log[i].count == 10 && answered(log[i]));
    EXPECT_TRUE(tail_taken) << "the table's last chunk was not taken";

    std::vector<uint8_t> bytes;
    for (unsigned reg = 0x0480; reg < 0x0504; reg++) {
        int v = register_value(second.port(), reg);
        ASSERT_GE(v, 0) << reg;
        bytes.push_back((uint8_t)(v & 0xFF));
        bytes.push_back((uint8_t)(v >> 8));
    }
    EXPECT_EQ(crc16_modbus(bytes), register_value(second.port(), 0x0504));
    EXPECT_EQ(456, register_value(second.port(), 0x04F0)) << "the item's value stays";
    EXPECT_EQ(1, register_value(second.port(), 0x0505));
}

INSTANTIATE_TEST_SUITE_P(Kill, Table938, ::testing::ValuesIn(table_kills),
                         kest_test::NameFromWhat());

// A wrong checksum found at start-up without an intent is logged, and the
// table is left as it is.
TEST(CrashResume, WrongChecksumWithoutIntentIsLoggedOnly) {
    kest_test::TempDir dir("crash-938-crc");
    // One word of table 3 (0x042C-0x047F, checksum in 0x047F) changed
    // after the simulator seeded the table with its checksum.
    const std::string map = kestsim::write_map(dir.path(), "0x0460 0x1234\n");
    kestsim::SimProcess sim(paced({"--profile", "938", "--model", "1", "--map", map}));
    ServerRun run(dir.path(), dir.path() + "/db/store.db", sim.tty());
    EXPECT_TRUE(run.server().has_text(
        "bic938_check_at_start: Checksum of BIC 938 table with index 3 is wrong"))
        << run.log();
    EXPECT_FALSE(run.server().has_text("table with index 5 is wrong"));
    EXPECT_FALSE(run.server().has_text("left by the last run"));
    EXPECT_LT(wait_request(
                  sim, [](const kestsim::Request &r) { return r.function == 16; }, 0),
              0)
        << "nothing is written without an intent";
}

// ---- Service mode and commissioning --------------------------------------------------

struct OverrideKill {
    const char *what;
    std::vector<std::string> sim;
    const char *command;
    Pick at;           // the frame that shows it on
    const char *hold;  // the simulator's hold of that frame's answer
    Pick ended;        // the frame after the restart that ends it
    const char *line;
};

void PrintTo(const OverrideKill &c, std::ostream *os) { *os << c.what; }

const OverrideKill override_kills[] = {
    {"95x service mode",
     {"--profile", "95x", "--model", "2"},
     "/commands/service-mode-start",
     [](const kestsim::Request &r) { return write_of(r, 1047, 1000); },
     "hold 1047 1000",
     [](const kestsim::Request &r) { return write_of(r, 1047, 0) && answered(r); },
     "device_resume_writes: Ending service mode left on by the last run"},
    {"938 service mode",
     {"--profile", "938", "--model", "1"},
     "/commands/service-mode-start",
     [](const kestsim::Request &r) { return write_of(r, 0x0002) && r.data[0] != 0; },
     "hold 0x0002",
     [](const kestsim::Request &r) { return write_of(r, 0x0002, 0) && answered(r); },
     "device_resume_writes: Ending service mode left on by the last run"},
    {"95x commissioning complete",
     {"--profile", "95x", "--model", "2"},
     "/commands/commissioning-complete",
     [](const kestsim::Request &r) { return write_of(r, 2582, 1); },
     "hold 2582 1",
     [](const kestsim::Request &r) { return write_of(r, 2582, 0) && answered(r); },
     "resume_95x_commissioning: Cancelling the commissioning the last run left running"},
};

class Override : public ::testing::TestWithParam<OverrideKill> {};

TEST_P(Override, EndedAtRestart) {
    const OverrideKill &c = GetParam();
    kest_test::TempDir dir("crash-override");
    kestsim::SimProcess sim(paced(c.sim));
    Runs runs(dir.path(), sim);
    std::unique_ptr<ServerRun> run = runs.kill_and_restart(c.command, "", c.at, c.hold);
    ServerRun &second = *run;
    EXPECT_GE(wait_request(sim, c.ended, 20000), 0) << sim_args_text(c.sim) << "not ended\n"
                                                    << second.log();
    EXPECT_TRUE(second.server().has_text(c.line)) << second.log();
}

INSTANTIATE_TEST_SUITE_P(Kill, Override, ::testing::ValuesIn(override_kills),
                         kest_test::NameFromWhat());

}  // namespace
