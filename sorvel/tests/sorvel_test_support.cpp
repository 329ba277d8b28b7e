/*
 * sorvel_test_support.cpp - the helpers of sorvel_test_support.h and the
 * main of the bridge's network tests, which moves the process into a
 * network namespace of its own (loopback up) before any thread exists.
 */
#include "sorvel_test_support.h"

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>

namespace sorvel_test {

// The tests compare this text byte for byte, so key order, spacing and digits all count. 5.12f has
// no exact float value; widened to double it prints as 5.119999885559082. It must stay free of
// newlines, because TimedOutput splits on them and compares whole lines.
const char kBody[] =
    "[{\"name\":\"sorvel-corrected-o2-concentration\",\"value\":5.119999885559082},"
    "{\"name\":\"sorvel-uncorrected-o2-concentration\",\"value\":5.119999885559082},"
    "{\"name\":\"sorvel-resistance-alternating-current\",\"value\":5.119999885559082},"
    "{\"name\":\"sorvel-sensor-status\",\"value\":1},"
    "{\"name\":\"sorvel-sensor-fault\",\"value\":1},"
    "{\"name\":\"sorvel-heater-fault\",\"value\":1},"
    "{\"name\":\"sorvel-communication-error\",\"value\":1},"
    "{\"name\":\"sorvel-calibration-warning\",\"value\":1}]";
const char kNotOk[] = "return code not 200";

namespace {
// Stays false until main has tried to enter the namespace; g_problem then holds the reason that
// the skip or failure message quotes.
bool g_private_network = false;
std::string g_problem;
}  // namespace

bool in_private_network() { return g_private_network; }
const std::string &private_network_problem() { return g_problem; }

// Rereads the whole output each time and takes up at consumed_, the offset just past the last
// newline handled. With "ab\ncd" it stores "ab", sets consumed_ to 3 and leaves "cd" until its
// newline arrives. Lines found in one call share one time, taken after the read, so a gap between
// them measures as 0.
const std::vector<TimedLine> &TimedOutput::poll() {
    const std::string text = child_.Output();
    const Clock::time_point now = Clock::now();
    for (;;) {
        const size_t end = text.find('\n', consumed_);
        if (end == std::string::npos) break;
        lines_.push_back({text.substr(consumed_, end - consumed_), now});
        consumed_ = end + 1;
    }
    return lines_;
}

bool TimedOutput::wait_for(const std::function<bool(const std::vector<TimedLine> &)> &condition,
                           double seconds) {
    return dvk_test::WaitUntil([&] { return condition(poll()); }, seconds);
}

bool TimedOutput::wait_for_count(const std::string &text, size_t n, double seconds) {
    // The argument can be ignored because wait_for has just polled, and count reads the same
    // lines_.
    return wait_for([&](const std::vector<TimedLine> &) { return count(text) >= n; }, seconds);
}

// Counts whole-line matches among the lines already collected; without a poll first, newer output
// is missed.
size_t TimedOutput::count(const std::string &text) const {
    size_t n = 0;
    for (const TimedLine &line : lines_) n += line.text == text;
    return n;
}

std::vector<std::string> TimedOutput::texts() const {
    std::vector<std::string> out;
    for (const TimedLine &line : lines_) out.push_back(line.text);
    return out;
}

QrzServer::QrzServer() {
    mkdir((dir_.path() + "/db").c_str(), 0755);
    server_.reset(new dvk_test::Child({SORVEL_PARAM_SERVER_PATH, "-b", sim_.tty(), "-d",
                                       dir_.path() + "/db/local_store.db", "-p", "5050"},
                                      dir_.path() + "/server.out",
                                      {{"KEST_CLOCK_RECORD", dir_.path() + "/clock.log"},
                                       {"KEST_OOM_SCORE_ADJ_PATH", dir_.path() + "/oom"},
                                       {"KEST_NTP_ACTIVE_PATH", dir_.path() + "/ntp"},
                                       {"KEST_OLD_DATABASE_PATH", dir_.path() + "/old.db"},
                                       {"KEST_SERIAL_PORTS", sim_.tty()}}));
    std::string out;
    // An early exit ends the wait at once instead of using up the 60 s, and the second Exited()
    // check turns it into the exception. curl's -f makes an HTTP error status count as not ready.
    if (!dvk_test::WaitUntil(
            [&] {
                return server_->Exited() || dvk_test::RunCommand({"curl", "-sf", "--noproxy", "*",
                                                                  "http://127.0.0.1:5050/device"},
                                                                 &out, 5) == 0;
            },
            60) ||
        server_->Exited())
        throw std::runtime_error("parameter server did not come up: " + server_->Output());
}

std::string parameter_value(const dvk_test::ServerChain &chain, const std::string &name) {
    json_t *root = json_loads(chain.Get("/parameters/" + name).body.c_str(), 0, nullptr);
    std::string text;
    // The value may be a bare scalar, which needs JSON_ENCODE_ANY. Strings keep their quotes, so
    // number 1 gives 1 but text "1" gives "1" with them. The value is borrowed from root, so it is
    // dumped before the decref.
    if (json_t *value = json_object_get(root, "value"))
        text = kest_test::take_text(json_dumps(value, JSON_ENCODE_ANY | JSON_COMPACT));
    json_decref(root);
    return text;
}

int post_status(const std::string &path, const std::string &body) {
    dvk_test::TempDir dir;
    const std::string file = dir.path() + "/body.json";
    dvk_test::WriteFileAtomic(file, body);
    std::string out;
    // Without -f, curl exits 0 on a 400 too, so refusals come back as their status. Its own 30 s
    // limit runs out before the 35 s one around it.
    if (dvk_test::RunCommand({"curl", "-s", "--noproxy", "*", "-m", "30", "-o", "/dev/null", "-w",
                              "%{http_code}", "-H", "Content-Type: application/json",
                              "--data-binary", "@" + file, "http://127.0.0.1:5050" + path},
                             &out, 35) != 0)
        return 0;
    return atoi(out.c_str());
}

}  // namespace sorvel_test

int main(int argc, char **argv) {
    // A proxy setting would take the bridge's requests away from loopback.
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    // A failure here does not stop the run: fixtures check the flag in SetUp, and tests that need
    // no network still run.
    sorvel_test::g_private_network = dvk_test::EnterPrivateNetwork(&sorvel_test::g_problem);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
