// The 95x server tests' rig: the real parameter server on a pty against
// bic-sim's profile 95x (or another), spoken to over loopback HTTP, TZ=UTC,
// clock requests recorded (KEST_CLOCK_RECORD) and the NTP flag in a file of
// the test's own; and small helpers for their answers.
#pragma once

#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server_spawn_support.h"
#include "sim_process.h"
#include "test_support.h"

namespace bic95xserver {

using Clock = std::chrono::steady_clock;
using Write = std::pair<unsigned, std::vector<uint16_t>>;

using Answer = kest_test::HttpAnswer;

// The server and its simulator; ntp is the content of the NTP flag file
// ("" for none).
class Rig {
  public:
    Rig(int model, const std::string &map = "", const std::string &ntp = "1",
        std::vector<std::string> sim_extra = {}, const char *profile = "95x")
        : sim_(args(model, map, profile, sim_extra)) {
        if (!ntp.empty()) std::ofstream(dir_.path() + "/ntp_active") << ntp << "\n";
        for (int attempt = 0; attempt < 5 && !up_; attempt++) {
            port_ = kest_test::free_loopback_port();
            pid_ =
                familytest::spawn_parameter_server(dir_.path(), sim_.tty(), port_, 1.0, log_path());
            std::string listening = "Listening on 127.0.0.1:" + std::to_string(port_) + "\n";
            auto end = Clock::now() + std::chrono::seconds(60);
            while (Clock::now() < end && running()) {
                if (log().find(listening) != std::string::npos &&
                    get("/parameters").status == 200) {
                    up_ = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!up_) stop(SIGTERM);
        }
        if (!up_) ADD_FAILURE() << "server did not come up\n" << log();
    }
    ~Rig() { stop(SIGTERM); }

    Answer request(const std::string &method, const std::string &path, const std::string &body = "",
                   const std::string &headers = "") {
        return kest_test::http_request(port_, method, path, body, headers);
    }
    Answer get(const std::string &path) { return request("GET", path); }
    Answer post(const std::string &path, const std::string &body, const std::string &headers = "") {
        return request("POST", path, body, headers);
    }

    std::vector<Write> writes() {
        std::vector<Write> out;
        for (const kestsim::Request &r : sim_.requests()) {
            if (r.function == 6 || r.function == 16) out.emplace_back(r.address, r.data);
        }
        return out;
    }
    // The value of a parameter as compact JSON ("" when absent).
    std::string value(const char *key) {
        json_error_t error;
        json_t *list = json_loads(get("/parameters").body.c_str(), 0, &error);
        std::string out;
        size_t i;
        json_t *item;
        json_array_foreach(list, i, item) {
            if (strcmp(json_string_value(json_object_get(item, "name")), key) == 0) {
                char *text =
                    json_dumps(json_object_get(item, "value"), JSON_ENCODE_ANY | JSON_COMPACT);
                out = text != nullptr ? text : "";
                free(text);
            }
        }
        json_decref(list);
        return out;
    }
    // Waits (up to 30 s) until the parameter reads want.
    bool wait_value(const char *key, const std::string &want) {
        auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            if (value(key) == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return pid_; }
    // Sends sig and returns the exit status (-1 when it did not end normally).
    int stop(int sig) {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, sig);
            int raw = 0;
            if (waitpid(pid_, &raw, 0) == pid_ && WIFEXITED(raw)) status = WEXITSTATUS(raw);
        }
        pid_ = -1;
        return status;
    }
    std::string log() const { return kest_test::read_file(log_path()); }
    std::string clock_record() const {
        return kest_test::read_file(dir_.path() + "/clock-record.txt");
    }
    kestsim::SimProcess &sim() { return sim_; }

  private:
    std::vector<std::string> args(int model, const std::string &map, const char *profile,
                                  const std::vector<std::string> &extra) {
        std::vector<std::string> a = {"--profile", profile};
        if (model != 0) a.insert(a.end(), {"--model", std::to_string(model)});
        if (!map.empty()) a.insert(a.end(), {"--map", kestsim::write_map(dir_.path(), map)});
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    std::string log_path() const { return dir_.path() + "/stderr.txt"; }

    kest_test::TempDir dir_{"bic95x-server"};
    kestsim::SimProcess sim_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool up_ = false;
};

// How often part occurs in text.
inline int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

inline json_t *parse(const std::string &text) {
    json_error_t error;
    return json_loads(text.c_str(), 0, &error);
}

}  // namespace bic95xserver
