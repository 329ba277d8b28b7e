// The update pass's retry of an open 939 intent, end to end: the real
// program against the simulated controller (profile 939, model 1) paced
// like a 38400 baud line with 11-bit characters, faults set on the
// simulator's control channel, every judgement made from the simulator's
// request log and the store's file.
//
// The words come from the simulator's own data file
// (fixtures/bic-sim/data/939.tsv): boiler on 0x5A01 and off 0x5A00 at
// 0x4020, reported in 0x104F's low byte (1 on); program word 0xC3A5 at
// 0x4100; ready for settings while 0x4218's low byte is 0 (the power
// register, read alone by the ready poll). sh-setpoint is 0x4201's high
// byte in half degrees.
//
// An open intent is made by a programmed write whose off word is of
// unknown outcome (its answer late, or lost): the write answers 500 and
// leaves its row for the pass.
#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "family_server_support.h"
#include "server_spawn_support.h"
#include "sim_process.h"
#include "sim_request_picks.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestsim::find;
using kestsim::pass_start;
using kestsim::Pick;
using kestsim::ready_poll;
using kestsim::sent;
using kestsim::taken;
using kestsim::wait_for;

const char kSetpoint[] = "[{\"name\":\"sh-setpoint\",\"value\":70.5}]";
const char kOperatorsOff[] = "[{\"name\":\"boiler-enable\",\"value\":false}]";
const char kMap[] = "0x4201 0x0014\n0x4202 0x5A00\n";
const uint16_t kOn = 0x5A01, kOff = 0x5A00;

const Pick any_write = [](const kestsim::Request &r) {
    return r.function == 6 || r.function == 16;
};
int count(const std::vector<kestsim::Request> &log, const Pick &pick, size_t from = 0) {
    int n = 0;
    for (size_t i = from; i < log.size(); i++) n += pick(log[i]) ? 1 : 0;
    return n;
}

// Index of the request that begins the n-th pass after request from, once
// the log holds it; -1 after the bound.
int pass_after(kestsim::SimProcess &sim, size_t from, int n, std::chrono::seconds bound) {
    int at = -1;
    kest_test::wait_until(
        [&] {
            auto log = sim.requests();
            int seen = 0;
            for (size_t i = from; i < log.size(); i++)
                if (pass_start(log[i]) && ++seen == n) {
                    at = (int)i;
                    return true;
                }
            return false;
        },
        bound);
    return at;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One row of the store's ls_intents.
struct Row {
    bool present = false;
    bool boiler_off = false;
    int phase = 0;
};

Row intent_row(const std::string &db_path, const char *kind) {
    Row row;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << db_path;
        return row;
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT boiler_off, phase FROM ls_intents WHERE kind = ?", -1, &stmt,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, kind, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            row.present = true;
            row.boiler_off = sqlite3_column_int(stmt, 0) != 0;
            row.phase = sqlite3_column_int(stmt, 1);
        }
    } else {
        ADD_FAILURE() << sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return row;
}

void exec_sql(const std::string &db_path, const std::string &sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db_path.c_str(), &db));
    sqlite3_busy_timeout(db, 10000);
    char *error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error))
        << (error != nullptr ? error : "") << "\n"
        << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

// What REST serves for "boiler-enable": 1 true, 0 false, -1 neither.
int served_enable(int port) {
    famtest::Answer a = famtest::request(port, "GET", "/parameters/boiler-enable");
    json_t *root = famtest::parse(a.body);
    json_t *value = json_is_object(root) ? json_object_get(root, "value") : nullptr;
    int out = json_is_boolean(value) ? (json_is_true(value) ? 1 : 0) : -1;
    json_decref(root);
    return out;
}

// The program on a database of the test's directory, its families' pauses
// scaled; stopped by SIGTERM (or killed) on the way out.
class ServerRun {
  public:
    ServerRun(const std::string &dir, int number, const std::string &tty, double pause_scale)
        : dir_(dir + "/run" + std::to_string(number)), db_(dir + "/db/store.db") {
        mkdir(dir_.c_str(), 0755);
        // Every run of the test shares the database.
        mkdir((dir + "/db").c_str(), 0755);
        symlink((dir + "/db").c_str(), (dir_ + "/db").c_str());
        log_ = dir_ + "/stderr.txt";
        for (int attempt = 0; attempt < 5 && !listening_; attempt++) {
            port_ = kest_test::free_loopback_port();
            pid_ = familytest::spawn_parameter_server(dir_, tty, port_, pause_scale, log_);
            const std::string line = "Listening on 127.0.0.1:" + std::to_string(port_) + "\n";
            listening_ = kest_test::wait_until(
                             [&] { return log().find(line) != std::string::npos || !running(); },
                             std::chrono::seconds(90)) &&
                         log().find(line) != std::string::npos;
            if (!listening_) kill_now();
        }
        EXPECT_TRUE(listening_) << "the server did not come up\n" << log();
    }
    ~ServerRun() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!exited_within(30)) kill_now();
        }
        // A sanitizer build's report of the run.
        for (const char *report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer"})
            EXPECT_FALSE(has(report)) << log();
    }
    ServerRun(const ServerRun &) = delete;
    ServerRun &operator=(const ServerRun &) = delete;

    int port() const { return port_; }
    bool up() const { return listening_; }
    std::string log() const { return kest_test::read_file(log_); }
    const std::string &db() const { return db_; }
    bool has(const std::string &text) const { return log().find(text) != std::string::npos; }
    int lines_with(const std::string &text) const {
        std::string all = log();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
        return n;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

    // SIGTERM; the seconds until the process ended (-1 when it did not
    // within the bound) and its exit status.
    double terminate(int *status, double bound_s = 90) {
        auto start = Clock::now();
        kill(pid_, SIGTERM);
        bool ended = exited_within(bound_s, status);
        return ended ? seconds_since(start) : -1;
    }

  private:
    bool exited_within(double bound_s, int *status = nullptr) {
        int raw = 0;
        bool ended = kest_test::wait_until([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; },
                                           std::chrono::milliseconds((long)(bound_s * 1000)));
        if (ended) {
            pid_ = -1;
            if (status != nullptr)
                *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return ended;
    }
    void kill_now() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string dir_, db_, log_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool listening_ = false;
};

std::vector<std::string> sim_args(const std::string &dir) {
    return {"--profile",   "939",   "--model", "1", "--map", kestsim::write_map(dir, kMap),
            "--pace-baud", "38400", "--bits",  "11"};
}

// A programmed write whose off word is of unknown outcome (fault set by the
// caller) answers 500 and leaves its row open; the log index after its answer.
size_t leave_an_open_intent(kestsim::SimProcess &sim, ServerRun &run) {
    famtest::Answer a = famtest::request(run.port(), "POST", "/parameters", kSetpoint);
    EXPECT_EQ(500, a.status) << a.body << "\n" << run.log();
    return sim.requests().size();
}

// ---- Others have the device while the retry waits ----------------------------------

// The retry's ready poll does not get ready (20 tries, 3 s apart): an
// operator's off made meanwhile answers within the time of its own write,
// and the retry then leaves the boiler off (the operator's) once it has
// programmed the setting.
TEST(Retry939, OperatorsOffDuringTheReadyPollAnswersAtOnceAndIsKept) {
    kest_test::TempDir dir("retry-939-operator");
    kestsim::SimProcess sim(sim_args(dir.path()));
    ServerRun run(dir.path(), 1, sim.tty(), 1.0);
    ASSERT_TRUE(run.up());
    sim.control("write-fault 0x4020 0x5A00 late 700");
    sim.control("set 0x4218 1");  // never ready
    sim.clear_log();
    size_t answered = leave_an_open_intent(sim, run);
    int polled = wait_for(sim, ready_poll, std::chrono::seconds(30), answered);
    ASSERT_GE(polled, 0) << "the pass did not retry the intent\n" << run.log();

    auto start = Clock::now();
    famtest::Answer off = famtest::request(run.port(), "POST", "/parameters", kOperatorsOff);
    double waited = seconds_since(start);
    EXPECT_EQ(200, off.status) << off.body;
    RecordProperty("operator_write_s", std::to_string(waited));
    printf("operator's write during the retry answered after %.2f s\n", waited);
    EXPECT_LT(waited, 5.0) << run.log();
    int operators_off = find(sim.requests(), taken(0x4020, kOff), (size_t)polled);
    ASSERT_GE(operators_off, 0) << run.log();

    sim.control("set 0x4218 0");
    int programmed = wait_for(sim, taken(0x4100, 0xC3A5), std::chrono::seconds(30), operators_off);
    EXPECT_GE(programmed, 0) << "the retry did not program the setting\n" << run.log();
    int later =
        pass_after(sim, programmed < 0 ? operators_off : programmed, 3, std::chrono::seconds(60));
    ASSERT_GE(later, 0) << run.log();
    auto log = sim.requests();
    EXPECT_LT(find(log, sent(0x4020, kOn), operators_off), 0)
        << "switched on after the operator's off\n"
        << run.log();
    EXPECT_EQ(0, served_enable(run.port()));
    EXPECT_FALSE(intent_row(run.db(), "939-program").present);
}

// SIGTERM while the retry's ready poll waits: the process ends within 5 s
// with status 0 and leaves the row, which the next start finishes (the
// setting programmed, the boiler on again).
TEST(Retry939, SigtermDuringTheReadyPollEndsAtOnceAndLeavesTheRow) {
    kest_test::TempDir dir("retry-939-sigterm");
    kestsim::SimProcess sim(sim_args(dir.path()));
    {
        ServerRun run(dir.path(), 1, sim.tty(), 1.0);
        ASSERT_TRUE(run.up());
        sim.control("write-fault 0x4020 0x5A00 late 700");
        sim.control("set 0x4218 1");
        sim.clear_log();
        size_t answered = leave_an_open_intent(sim, run);
        ASSERT_GE(wait_for(sim, ready_poll, std::chrono::seconds(30), answered), 0) << run.log();
        int status = -1;
        double took = run.terminate(&status);
        RecordProperty("sigterm_s", std::to_string(took));
        printf("SIGTERM during the retry: ended after %.2f s\n", took);
        EXPECT_GE(took, 0.0) << "still running 90 s after SIGTERM";
        EXPECT_LT(took, 5.0) << run.log();
        EXPECT_EQ(0, status);
        Row row = intent_row(run.db(), "939-program");
        EXPECT_TRUE(row.present) << "the row was not left for the next start\n" << run.log();
        EXPECT_TRUE(row.boiler_off);
    }
    sim.control("set 0x4218 0");
    sim.clear_log();
    ServerRun again(dir.path(), 2, sim.tty(), 1.0);
    ASSERT_TRUE(again.up());
    auto log = sim.requests();
    int programmed = find(log, taken(0x4100, 0xC3A5));
    EXPECT_GE(programmed, 0) << again.log();
    EXPECT_GE(find(log, taken(0x4020, kOn), programmed < 0 ? 0 : programmed), 0)
        << "the next start left the boiler off\n"
        << again.log();
    EXPECT_LT(find(log, sent(0x4020, kOff)), 0) << "the next start switched the boiler off again";
    EXPECT_FALSE(intent_row(again.db(), "939-program").present);
}

// ---- A retry that fails ends ------------------------------------------------------------

struct Failure {
    const char *what;
    std::vector<const char *> controls;  // before the write
    const char *unsure_off;              // the write's off word fault
    bool row_kept;                       // left for the next start
    int still_open;                      // "still open" lines: retried once more
};

void PrintTo(const Failure &c, std::ostream *os) { *os << c.what; }

const Failure failures[] = {
    // Switched back on and cleared by the hook itself, which reports the
    // failure: the pass must not call the cleared row open.
    {"never_ready", {"set 0x4218 1"}, "write-fault 0x4020 0x5A00 late 700", false, 0},
    // The retry's off word refused: the row ends as in the write, boiler on.
    {"off_word_refused",
     {"exception 0x4020-0x4020 3 6"},
     "write-fault 0x4020 0x5A00 lose",
     false,
     0},
    // The late off word taken, the setting programmed, the on word refused.
    {"on_word_refused",
     {"exception 0x4020-0x4020 3 6"},
     "write-fault 0x4020 0x5A00 late 700",
     true,
     0},
    // The on word lost at every try: of unknown outcome, so tried twice.
    {"on_word_lost",
     {"write-fault 0x4020 0x5A01 lose 100000"},
     "write-fault 0x4020 0x5A00 late 700",
     true,
     1},
};

class FailedRetry939 : public ::testing::TestWithParam<Failure> {};

// After the write, the pass tries the row at most twice: from the third
// pass after the write no power word goes out; the retry sends one off word
// at most (a refused write goes out three times at most: the link's own
// two repeats), the boiler is switched off once at most; "still open" is
// said only of a row the pass tries once more.
TEST_P(FailedRetry939, EndsWithoutPowerWordsAtEveryPass) {
    const Failure &c = GetParam();
    kest_test::TempDir dir("retry-939-fails");
    kestsim::SimProcess sim(sim_args(dir.path()));
    ServerRun run(dir.path(), 1, sim.tty(), 0.02);
    ASSERT_TRUE(run.up());
    sim.control(c.unsure_off);
    for (const char *control : c.controls) sim.control(control);
    sim.clear_log();
    size_t answered = leave_an_open_intent(sim, run);
    // Two retries at the end of the passes that follow, then six passes.
    ASSERT_GE(pass_after(sim, answered, 8, std::chrono::seconds(120)), 0) << run.log();
    auto log = sim.requests();
    int third = pass_after(sim, answered, 3, std::chrono::seconds(1));
    EXPECT_EQ(0, count(log, sent(0x4020), (size_t)third))
        << "power words at later passes: " << count(log, sent(0x4020), answered)
        << " since the write\n"
        << run.log();
    EXPECT_LE(count(log, sent(0x4020, kOff), answered), 3) << run.log();
    EXPECT_LE(count(log, taken(0x4020, kOff)), 1) << "the boiler switched off more than once";
    EXPECT_EQ(c.still_open, run.lines_with("is still open")) << run.log();
    Row row = intent_row(run.db(), "939-program");
    EXPECT_EQ(c.row_kept, row.present) << run.log();
    if (c.row_kept) {
        EXPECT_EQ(1, run.lines_with("left for the next start")) << run.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Fault, FailedRetry939, ::testing::ValuesIn(failures),
                         kest_test::NameFromWhat());

// ---- A write that cannot read the open intents ----------------------------------------

struct Unreadable {
    const char *what;
    const char *set;
};

void PrintTo(const Unreadable &c, std::ostream *os) { *os << c.what; }

const Unreadable unreadable[] = {
    {"programmed", kSetpoint},
    {"setback_and_programmed",
     "[{\"name\":\"sh-setback-1-on\",\"value\":360},{\"name\":\"sh-setpoint\",\"value\":70.5}]"},
    {"operators_power", kOperatorsOff},
};

class UnreadableIntents939 : public ::testing::TestWithParam<Unreadable> {};

// An open row owes the boiler's switch-on (the boiler is off) and the store
// holds a row it cannot read back (a NULL kind, in a table re-made without
// that constraint; saves still work): the write is refused before any of it
// reaches the controller, and the owed switch-on stays in the row.
TEST_P(UnreadableIntents939, WriteIsRefusedBeforeAnythingIsWritten) {
    const Unreadable &c = GetParam();
    kest_test::TempDir dir("retry-939-unreadable");
    kestsim::SimProcess sim(sim_args(dir.path()));
    ServerRun run(dir.path(), 1, sim.tty(), 0.02);
    ASSERT_TRUE(run.up());
    sim.control("set 0x104F 0");  // off at its panel
    exec_sql(
        run.db(),
        "BEGIN; DROP TABLE ls_intents; "
        "CREATE TABLE ls_intents (kind TEXT PRIMARY KEY, set_list TEXT, tables INTEGER NOT "
        "NULL DEFAULT 0, boiler_off BOOLEAN NOT NULL DEFAULT 0, timestamp TEXT NOT NULL, "
        "phase INTEGER NOT NULL DEFAULT 0); "
        "INSERT INTO ls_intents VALUES ('939-program', NULL, 0, 1, '2026-01-01T00:00:00Z', 3); "
        "INSERT INTO ls_intents VALUES (NULL, NULL, 0, 0, '2026-01-01T00:00:00Z', 0); COMMIT;");
    sim.clear_log();
    famtest::Answer a = famtest::request(run.port(), "POST", "/parameters", c.set);
    EXPECT_EQ(500, a.status) << a.body;
    EXPECT_LT(find(sim.requests(), any_write), 0) << "written without reading the intents\n"
                                                  << run.log();
    Row row = intent_row(run.db(), "939-program");
    EXPECT_TRUE(row.present);
    EXPECT_TRUE(row.boiler_off) << "the owed switch-on was saved over";
}

INSTANTIATE_TEST_SUITE_P(Set, UnreadableIntents939, ::testing::ValuesIn(unreadable),
                         kest_test::NameFromWhat());

}  // namespace
