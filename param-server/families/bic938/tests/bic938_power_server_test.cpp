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
#include "sim_process.h"
#include "test_support.h"

namespace {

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

}  // namespace
