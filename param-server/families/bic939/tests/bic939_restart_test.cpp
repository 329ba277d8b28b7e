// The BIC 939 parameter server killed in the middle of a pass and started
// again at once on the same database, as a supervisor does: the real
// program against bic-sim's profile 939 (model 1) paced like a 38400-baud
// line with 11-bit characters, a map with BAS enabled and a value of its
// own in every register the server reads. The server gets SIGKILL when the
// simulator's request log shows a chosen number of requests of a pass; the
// restarted one gets writes as soon as it answers, each posted again until
// it is acknowledged. Every write must reach its registers with the right
// words, and after its first pass every cached register must hold the
// simulator's value.
#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "family_server_support.h"
#include "server_spawn_support.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using famtest::Answer;
using famtest::Clock;
using famtest::request;
using kest_test::operator<<;  // case rows print as their `what`

// The installer phone number the controller holds at 0x1200-0x1204, high
// byte first ("5551234567").
const uint16_t kPhone[5] = {0x3535, 0x3531, 0x3233, 0x3435, 0x3637};

// A word of its own for every register the server reads, except those the
// profile keeps itself (status bytes, running clock, status and power words,
// history slots) and the BAS enable switch (on).
std::map<uint32_t, uint16_t> controller_map() {
    std::map<uint32_t, uint16_t> map;
    auto own = [](uint32_t a) { return static_cast<uint16_t>(((a * 0x9E37u) >> 3) & 0x7F7F); };
    for (uint32_t a = 0x1000; a <= 0x1081; a++) {
        bool kept = a == 0x100C || (a >= 0x101E && a <= 0x1020) || a == 0x104E || a == 0x104F;
        if (!kept) map[a] = own(a);
    }
    for (uint32_t a = 0x1150; a <= 0x116D; a++) map[a] = own(a);
    for (uint32_t a = 0x4201; a <= 0x424A; a++)
        if (a != 0x4218) map[a] = own(a);
    map[0x422E] = 0x0100;
    for (uint32_t i = 0; i < 5; i++) map[0x1200 + i] = kPhone[i];
    for (uint32_t a = 0x1205; a <= 0x1211; a++) map[a] = own(a);
    return map;
}

std::string map_text(const std::map<uint32_t, uint16_t> &map) {
    std::string text;
    char line[32];
    for (const auto &e : map) {
        snprintf(line, sizeof line, "0x%04X 0x%04X\n", e.first, e.second);
        text += line;
    }
    return text;
}

// One server process; SIGKILL on the way out when still running.
class Process {
  public:
    Process(const std::string &dir, const std::string &tty, int round)
        : log_(dir + "/stderr-" + std::to_string(round) + ".txt") {
        port_ = kest_test::free_loopback_port();
        pid_ = familytest::spawn_parameter_server(dir, tty, port_, 0.01, log_);
    }
    ~Process() { kill_now(); }
    void kill_now() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    bool listening() const {
        return kest_test::read_file(log_).find("Listening on 127.0.0.1:" + std::to_string(port_)) !=
               std::string::npos;
    }
    int port() const { return port_; }
    std::string log() const { return kest_test::read_file(log_); }

  private:
    std::string log_;
    int port_ = 0;
    pid_t pid_ = -1;
};

bool success(const Answer &a) {
    json_t *body = json_loads(a.body.c_str(), 0, nullptr);
    bool ok = a.status == 200 && json_is_true(json_object_get(body, "success"));
    json_decref(body);
    return ok;
}

// The words the simulator received for writes at address since the log was
// cleared, one entry per frame.
std::vector<std::vector<uint16_t>> writes_at(const kestsim::SimProcess &sim, uint16_t address) {
    std::vector<std::vector<uint16_t>> out;
    for (const kestsim::Request &r : sim.requests())
        if ((r.function == 6 || r.function == 16) && r.address == address && r.reply == "ok")
            out.push_back(r.data);
    return out;
}

// The cached registers of the map that do not hold the map's value.
std::string wrong_cache(int port, const std::map<uint32_t, uint16_t> &map) {
    Answer a = request(port, "GET", "/registers");
    json_t *all = json_loads(a.body.c_str(), 0, nullptr);
    if (!json_is_array(all)) return "no register list: " + a.body.substr(0, 200);
    std::string wrong;
    size_t i;
    json_t *entry;
    json_array_foreach(all, i, entry) {
        uint32_t address =
            static_cast<uint32_t>(std::stoul(json_string_value(json_object_get(entry, "name"))));
        auto it = map.find(address);
        json_int_t value = json_integer_value(json_object_get(entry, "value"));
        if (it != map.end() && value != it->second && wrong.size() < 400) {
            char text[48];
            snprintf(text, sizeof text, " 0x%04X=0x%04X (0x%04X)", address,
                     static_cast<unsigned>(value), it->second);
            wrong += text;
        }
    }
    json_decref(all);
    return wrong;
}

// The number of requests received since the log was cleared that follow
// the first read of the first fast range (a pass's first request), or -1.
int into_pass(const kestsim::SimProcess &sim) {
    auto seen = sim.requests();
    for (size_t i = 0; i < seen.size(); i++)
        if (seen[i].function == 3 && seen[i].address == 0x1000)
            return static_cast<int>(seen.size() - i - 1);
    return -1;
}

struct LineCase {
    const char *what;
    const char *baud;
    int rounds;
    int last_request;  // kills land 3-300 ms into a pass
};

const LineCase line_cases[] = {{"38400 baud", "38400", 8, 12}, {"9600 baud", "9600", 4, 4}};

class Restart : public ::testing::TestWithParam<LineCase> {};

TEST_P(Restart, KilledInAPassThenWrittenAtOnce) {
    const LineCase &line = GetParam();
    std::map<uint32_t, uint16_t> map = controller_map();
    kest_test::TempDir dir("bic939-restart");
    kestsim::SimProcess sim({"--profile", "939", "--model", "1", "--pace-baud", line.baud, "--bits",
                             "11", "--map", kestsim::write_map(dir.path(), map_text(map))});
    std::mt19937 random(32);
    std::uniform_int_distribution<int> requests_in(0, line.last_request);

    auto victim = std::make_unique<Process>(dir.path(), sim.tty(), 0);
    ASSERT_TRUE(kest_test::wait_until([&] { return victim->listening(); },
                                      std::chrono::milliseconds(60000)))
        << victim->log();
    for (int round = 1; round <= line.rounds; round++) {
        int k = requests_in(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after request " +
                     std::to_string(k) + " of a pass");
        sim.clear_log();
        ASSERT_TRUE(kest_test::wait_until([&] { return into_pass(sim) >= k; },
                                          std::chrono::milliseconds(30000)));
        victim->kill_now();

        sim.clear_log();
        auto server = std::make_unique<Process>(dir.path(), sim.tty(), round);
        // Writes go in as soon as the server answers.
        struct Write {
            const char *body;
            uint16_t address;
            std::vector<uint16_t> first_words;  // of the first frame at address
            bool names_the_installer;           // the controller mirrors it into 0x1205-0x1211
        } const writes[] = {
            {"[{\"name\":\"bas-control-outdoor-temperature\",\"value\":48.5}]",
             0x4325,
             {0x01E5},
             false},
            {"[{\"name\":\"installer-name\",\"value\":\"ACME\"}]",
             0x4300,
             {kPhone[0], kPhone[1], kPhone[2], kPhone[3], kPhone[4], 0x4143, 0x4D45},
             true},
        };
        // A write refused while the server is still starting is posted
        // again until it is acknowledged.
        for (const Write &w : writes) {
            Answer a;
            std::string refusals;
            ASSERT_TRUE(kest_test::wait_until(
                [&] {
                    a = request(server->port(), "POST", "/parameters", w.body);
                    if (a.status != 0 && !success(a) && refusals.size() < 2000)
                        refusals += std::to_string(a.status) + " " + a.body + "\n";
                    return success(a) || !server->running();
                },
                std::chrono::milliseconds(60000)))
                << w.body << " never acknowledged:\n"
                << refusals << server->log();
            ASSERT_TRUE(server->running()) << server->log();
            if (!refusals.empty()) printf("round %d: refused first:\n%s", round, refusals.c_str());
            auto frames = writes_at(sim, w.address);
            ASSERT_FALSE(frames.empty()) << w.body << " acknowledged, never written";
            std::vector<uint16_t> head(
                frames[0].begin(),
                frames[0].begin() + std::min(frames[0].size(), w.first_words.size()));
            EXPECT_EQ(head, w.first_words) << w.body;
            if (w.names_the_installer) {
                for (uint32_t a = 0x1205; a <= 0x1211; a++) map[a] = 0;
                map[0x1205] = 0x4143;  // "AC"
                map[0x1206] = 0x4D45;  // "ME"
            }
        }
        EXPECT_EQ(wrong_cache(server->port(), map), "");
        victim = std::move(server);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, Restart, ::testing::ValuesIn(line_cases),
                         kest_test::NameFromWhat());

}  // namespace
