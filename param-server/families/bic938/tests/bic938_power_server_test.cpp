// The 938 table write's power words answered late, end to end: the real
// parameter server on a pty against bic-sim's profile 938, spoken to over
// loopback HTTP. The simulator carries out the chosen power word at once
// and holds its answer past the server's time-out; what the controller
// ends with is read from the simulator's own request log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "family_server_support.h"
#include "local_store_fixture.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

constexpr uint16_t kPower = 0x0505;  // boiler-enable, 1 on

bool covers(const kestsim::Request &r, uint16_t reg) {
    if (r.function == 6) return r.address == reg;
    return r.function == 16 && reg >= r.address && reg < r.address + r.count;
}

// The last value of reg that the controller took, or -1.
int taken(const std::vector<kestsim::Request> &log, uint16_t reg) {
    int value = -1;
    for (const kestsim::Request &r : log)
        if (covers(r, reg) && r.reply == "ok" && r.data.size() > (size_t)(reg - r.address))
            value = r.data[reg - r.address];
    return value;
}

// A late off word was taken, so the write goes on with the boiler off; a
// late on word was taken, so it is not sent again. Either way the write
// answers 200, the table is taken with its checksum and the boiler ends on.
TEST(Bic938PowerServer, LatePowerWordLeavesTheBoilerOn) {
    struct Case {
        const char *what;
        const char *fault;
        int on_words;
    };
    const Case cases[] = {
        {"off word late", "write-fault 0x0505 0 late 700", 1},
        {"on word late", "write-fault 0x0505 1 late 700", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kest_test::TempDir dir("bic938-power");
        kestsim::SimProcess sim({"--profile", "938", "--model", "1"});
        famtest::Server server(dir.path(), sim.tty(), 0.01);
        ASSERT_EQ(200, famtest::get_when_up(server, "/parameters").status);
        sim.control(c.fault);
        sim.clear_log();
        famtest::Answer a = famtest::request(server.port(), "POST", "/parameters",
                                             "[{\"name\":\"bms-power-max\",\"value\":50}]");
        std::vector<kestsim::Request> log = sim.requests();
        const std::string server_log = kest_test::read_file(dir.path() + "/stderr.txt");
        EXPECT_EQ(200, a.status) << a.body << server_log;
        EXPECT_EQ(0x01F4, taken(log, 0x04F5));
        bool tail_taken = false;
        int on_words = 0;
        for (const kestsim::Request &r : log) {
            tail_taken = tail_taken || (r.function == 16 && r.address == 0x04FB && r.count == 10 &&
                                        r.reply == "ok");
            on_words +=
                r.function == 6 && r.address == 0x0505 && r.data == std::vector<uint16_t>{1};
        }
        EXPECT_TRUE(tail_taken) << "the table is taken with its checksum";
        EXPECT_EQ(1, taken(log, 0x0505)) << "the boiler ends on\n" << server_log;
        EXPECT_EQ(c.on_words, on_words);
        EXPECT_TRUE(server.running());
    }
}

// On words the controller never takes: the write answers 500 with the
// boiler off, and the running server switches it on at a later pass, with
// no restart and no second table write.
TEST(Bic938PowerServer, LostOnWordsAreSentAgainWhileTheServerRuns) {
    kest_test::TempDir dir("bic938-power-lost");
    kestsim::SimProcess sim({"--profile", "938", "--model", "1"});
    famtest::Server server(dir.path(), sim.tty(), 0.01);
    ASSERT_EQ(200, famtest::get_when_up(server, "/parameters").status);
    sim.control("write-fault 0x0505 1 lose 5");
    sim.clear_log();
    famtest::Answer a = famtest::request(server.port(), "POST", "/parameters",
                                         "[{\"name\":\"bms-power-max\",\"value\":50}]");
    EXPECT_EQ(500, a.status) << a.body;
    EXPECT_EQ(0, taken(sim.requests(), 0x0505)) << "the write ends with the boiler off";
    bool on = kest_test::wait_until([&] { return taken(sim.requests(), 0x0505) == 1; },
                                    std::chrono::seconds(20));
    const std::string server_log = kest_test::read_file(dir.path() + "/stderr.txt");
    EXPECT_TRUE(on) << "the boiler is switched on again without a restart\n" << server_log;
    int tails = 0;
    for (const kestsim::Request &r : sim.requests())
        tails += r.function == 16 && r.address == 0x04FB && r.reply == "ok";
    EXPECT_EQ(1, tails) << "the table itself is not written again";
    EXPECT_EQ(0x01F4, taken(sim.requests(), 0x04F5));
    EXPECT_TRUE(server.running());
}

// The boiler-off words among the controller's requests.
int off_words(const std::vector<kestsim::Request> &log) {
    int n = 0;
    for (const kestsim::Request &r : log)
        n += r.function == 6 && r.address == kPower && r.data == std::vector<uint16_t>{0};
    return n;
}

// Update passes in the log: each reads the first fast row once.
size_t passes(const std::vector<kestsim::Request> &log) {
    size_t n = 0;
    for (const kestsim::Request &r : log) n += r.function == 3 && r.address == 0x003C;
    return n;
}

// A server against profile 938, up and answering.
class PowerRig {
  public:
    explicit PowerRig(const std::string &map = "")
        : sim_(args(map, dir_.path())), server_(dir_.path(), sim_.tty(), 0.01) {
        EXPECT_EQ(200, famtest::get_when_up(server_, "/parameters").status) << log();
    }
    kestsim::SimProcess &sim() { return sim_; }
    famtest::Server &server() { return server_; }
    famtest::Answer post(const std::string &body) {
        return famtest::request(server_.port(), "POST", "/parameters", body);
    }
    std::string log() const { return kest_test::read_file(dir_.path() + "/stderr.txt"); }
    // Waits (bounded) until the parameter's JSON shows text.
    bool shows(const std::string &name, const std::string &text) {
        return kest_test::wait_until(
            [&] {
                return famtest::request(server_.port(), "GET", "/parameters/" + name)
                           .body.find(text) != std::string::npos;
            },
            std::chrono::seconds(20));
    }
    // Waits (bounded) until the server has made n update passes since the
    // log was last cleared, each with its retry of the intents left open.
    bool passed(size_t n) {
        return kest_test::wait_until([&] { return passes(sim_.requests()) >= n; },
                                     std::chrono::seconds(60));
    }
    std::vector<std::string> intents() {
        RawDb raw(dir_.path() + "/db/store.db");
        return raw.rows("SELECT kind FROM ls_intents");
    }

  private:
    static std::vector<std::string> args(const std::string &map, const std::string &dir) {
        std::vector<std::string> a = {"--profile", "938", "--model", "1"};
        if (!map.empty()) {
            a.push_back("--map");
            a.push_back(kestsim::write_map(dir, map));
        }
        return a;
    }
    kest_test::TempDir dir_{"bic938-power"};
    kestsim::SimProcess sim_;
    famtest::Server server_;
};

// sh-setpoint-max set to 95 degC at the controller's panel (0x04A6 =
// 0xB8CF, above the -18550 its limit rule allows, so the controller takes
// no table 4-5 with it back): a value refused before any frame goes out
// writes nothing, a valid one of the same table switches the boiler off at
// most once over many passes, and the panel's value itself set within its
// limits is a table write like any other.
TEST(Bic938PowerServer, PanelValueATableWriteCannotCarryBack) {
    struct Case {
        const char *what;
        const char *body;
        int status;
        int max_off_words;
    };
    const Case cases[] = {
        {"invalid value", "[{\"name\":\"cascade-leader-default-condensing\",\"value\":\"Maybe\"}]",
         500, 0},
        {"valid value",
         "[{\"name\":\"cascade-leader-default-condensing\",\"value\":\"Condensing\"}]", 500, 1},
        {"the panel's value within its limits", "[{\"name\":\"sh-setpoint-max\",\"value\":85}]",
         200, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PowerRig rig;
        rig.sim().control("set 0x04A6 0xB8CF");
        ASSERT_TRUE(rig.shows("sh-setpoint-max", "\"value\":95.0")) << rig.log();
        rig.sim().clear_log();
        famtest::Answer a = rig.post(c.body);
        EXPECT_EQ(c.status, a.status) << a.body;
        ASSERT_TRUE(rig.passed(20)) << rig.log();
        std::vector<kestsim::Request> log = rig.sim().requests();
        EXPECT_LE(off_words(log), c.max_off_words) << rig.log();
        EXPECT_NE(0, taken(log, kPower)) << "the boiler ends on";
        if (c.max_off_words == 0) {
            EXPECT_EQ(std::vector<std::string>(), famtest::writes(log)) << "nothing written";
            EXPECT_EQ(std::vector<std::string>(), rig.intents()) << "no intent";
        }
        if (c.status == 200) {
            EXPECT_EQ(1, off_words(log));
            EXPECT_EQ(1, taken(log, kPower));
            bool tail_taken = false;
            for (const kestsim::Request &r : log)
                tail_taken = tail_taken || (r.function == 16 && r.address == 0x04FB &&
                                            r.count == 10 && r.reply == "ok");
            EXPECT_TRUE(tail_taken) << "the table is taken with its checksum";
            EXPECT_EQ(std::vector<std::string>(), rig.intents());
        }
        EXPECT_TRUE(rig.server().running());
    }
}

// The controller refuses table 4-5 (exception 3 on the chunk that reaches
// its checksum): the write switches the boiler off and on once, and no
// update pass after it switches the boiler off again.
TEST(Bic938PowerServer, TableTheControllerRefusesCyclesTheBoilerOnce) {
    PowerRig rig;
    rig.sim().control("exception 0x04FB-0x0504 3 16");
    rig.sim().clear_log();
    famtest::Answer a = rig.post("[{\"name\":\"bms-power-max\",\"value\":50}]");
    EXPECT_NE(200, a.status) << a.body;
    ASSERT_TRUE(rig.passed(20)) << rig.log();
    std::vector<kestsim::Request> log = rig.sim().requests();
    EXPECT_EQ(1, off_words(log)) << rig.log();
    EXPECT_EQ(1, taken(log, kPower)) << "the boiler ends on";
    EXPECT_TRUE(rig.server().running());
}

// The boiler switched on at its panel while the reads of its power fail
// (the cache still says off): the operator's "off" reaches the controller.
TEST(Bic938PowerServer, OffOverAStaleCacheGoesOut) {
    PowerRig rig("0x0505 0");
    rig.sim().control("exception 0x0505-0x0505 2 3");
    rig.sim().control("set 0x0505 1");
    rig.sim().clear_log();
    ASSERT_TRUE(kest_test::wait_until(
        [&] {
            for (const kestsim::Request &r : rig.sim().requests())
                if (r.function == 3 && r.address == kPower && r.reply != "ok") return true;
            return false;
        },
        std::chrono::seconds(20)))
        << "a pass failed to read the power";
    famtest::Answer a = rig.post("[{\"name\":\"boiler-enable\",\"value\":false}]");
    EXPECT_EQ(200, a.status) << a.body;
    EXPECT_EQ(0, taken(rig.sim().requests(), kPower)) << rig.log();
}

}  // namespace
