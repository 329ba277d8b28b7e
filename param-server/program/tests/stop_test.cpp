// Stopping kest-parameter-server while REST writes run, end to end against
// the simulated Qrz controller: a stop submits no further register write,
// the program ends promptly, and every request already read gets its
// answer before the server closes.
#include <jansson.h>

#include <atomic>
#include <mutex>

#include "program_harness.h"
#include "sim_process.h"

namespace {

using namespace kest_program_test;
using kest_test::free_loopback_port;

class ProgramStop : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(tmp.path().empty()); }
    void TearDown() override { ASSERT_TRUE(tmp.remove()); }
    std::string db() const { return tmp.path() + "/db/store.db"; }
    kest_test::TempDir tmp{"program-stop-test"};
};

const int kFirstRegister = 20000;

// Registers at or above kFirstRegister that the controller was asked to
// write, in order; a write repeated by the link's retry counts once.
std::vector<int> written_registers(const kestsim::SimProcess &sim) {
    std::vector<int> out;
    for (const auto &r : sim.requests())
        if (r.function == 6 && r.address >= kFirstRegister &&
            (out.empty() || out.back() != r.address))
            out.push_back(r.address);
    return out;
}

std::string message_of(const std::string &body) {
    json_t *root = json_loads(body.c_str(), 0, nullptr);
    std::string out = "<not JSON: " + body + ">";
    if (root != nullptr && json_is_string(json_object_get(root, "message"))) {
        out = json_string_value(json_object_get(root, "message"));
        const bool success = json_is_true(json_object_get(root, "success"));
        if (success != (out == "Register updated successfully.")) out += " <success wrong>";
    }
    json_decref(root);
    return out;
}

// SIGINT during a 1,000-item POST "/registers" on a 9600-baud line: the
// items after the one on the line are not submitted, the client hears which
// register was the first left unwritten, and the program ends at once.
TEST_F(ProgramStop, SigintDuringLongRegisterPostSubmitsNoFurtherItem) {
    kestsim::SimProcess sim({"--profile", "qrz"});
    const int port = free_loopback_port();
    Server server(tmp.path(), {"-b", sim.tty(), "-d", db(), "-p", std::to_string(port)});
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop", 60000))
        << read_file(tmp.path() + "/stderr.txt");
    // The line is paced as at 9600 baud 8N2 from here on (the start-up's
    // many range reads would take long at that pace).
    sim.control("pace 9600 11");

    std::string body = "[";
    for (int i = 0; i < 1000; i++)
        body += (i ? "," : "") + std::string("{\"register\":\"") +
                std::to_string(kFirstRegister + i) + "\",\"value\":" + std::to_string(i) + "}";
    body += "]";
    PostAnswer answer;
    std::atomic<bool> answered{false};
    std::thread client([&] {
        answer = http_post(port, "/registers", body, 60000);
        answered = true;
    });

    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (written_registers(sim).size() < 5 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(written_registers(sim).size(), 5u);
    const size_t before = written_registers(sim).size();
    const auto signalled = Clock::now();
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(30000), 0) << read_file(tmp.path() + "/stderr.txt");
    const double stop_s = std::chrono::duration<double>(Clock::now() - signalled).count();
    client.join();

    // At 9600 baud a write takes about 20 ms and a range read about 300 ms;
    // the 995 items left would take over 20 s.
    EXPECT_LT(stop_s, 5.0);
    const std::vector<int> written = written_registers(sim);
    // The item on the line and one already taken may still go out, and on
    // a crowded machine the signal can land a write or two later; never
    // the hundreds left.
    EXPECT_LE(written.size(), before + 5) << "items submitted after the stop";
    for (size_t i = 0; i < written.size(); i++) EXPECT_EQ(written[i], kFirstRegister + (int)i);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(message_of(answer.body), "Server stopping: register " +
                                           std::to_string(kFirstRegister + (int)written.size()) +
                                           " and those after it were not written.");
    expect_in_order(server.lines(),
                    {"Received SIGINT", "Stopping HTTP server", "Exited successfully"});
}

// A silent controller with a dozen writers: at the seven-failures stop every
// request already read is answered (the link's 500 or the stopping 500);
// none is left without an answer. Refused connections after the listener
// closed are fine.
TEST_F(ProgramStop, SevenFailuresStopAnswersEveryRequestInFlight) {
    kestsim::SimProcess sim({"--profile", "qrz"});
    const int port = free_loopback_port();
    Server server(tmp.path(), {"-b", sim.tty(), "-d", db(), "-p", std::to_string(port)});
    ASSERT_TRUE(server.wait_for_line("Starting parameter update loop", 60000));

    std::atomic<bool> done{false};
    std::mutex lock;
    std::map<std::string, int> outcomes;  // "<status> <message>" or the curl failure
    std::vector<std::thread> writers;
    for (int w = 0; w < 12; w++) {
        writers.emplace_back([&, w] {
            const std::string body = "[{\"register\":\"" + std::to_string(kFirstRegister + w) +
                                     "\",\"value\":" + std::to_string(w) + "}]";
            while (!done) {
                PostAnswer a = http_post(port, "/registers", body, 120000);
                std::string key;
                if (a.curl_code == CURLE_COULDNT_CONNECT) {
                    key = "refused";
                } else if (a.status == 0) {
                    key = std::string("no answer: ") + curl_easy_strerror(a.curl_code);
                } else {
                    key = std::to_string(a.status) + " " + message_of(a.body);
                }
                std::lock_guard<std::mutex> guard(lock);
                outcomes[key]++;
                if (key == "refused") return;
            }
        });
    }
    auto deadline = Clock::now() + std::chrono::seconds(20);
    bool writing = false;
    while (!writing && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> guard(lock);
        writing = outcomes["200 Register updated successfully."] >= 24;
    }
    if (writing) sim.control("silent on");
    const int status = writing ? server.wait_exit(150000) : -1;
    done = true;
    for (auto &t : writers) t.join();
    ASSERT_TRUE(writing) << "the writers got no answers";
    EXPECT_EQ(status, 0) << read_file(tmp.path() + "/stderr.txt");
    EXPECT_TRUE(server.has_line("handle_dev_error: BIC error encountered"));
    std::string summary;
    int unanswered = 0;
    for (const auto &o : outcomes) {
        summary += std::to_string(o.second) + " x " + o.first + "\n";
        if (o.first.rfind("no answer", 0) == 0) unanswered += o.second;
    }
    EXPECT_EQ(unanswered, 0) << summary << read_file(tmp.path() + "/stderr.txt");
    EXPECT_GT(outcomes["500 Attempted to access an invalid register."], 0) << summary;
}

}  // namespace
