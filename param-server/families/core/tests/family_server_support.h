// Shared pieces of the families' end-to-end tests: the real parameter
// server started on a simulator's pty (see server_spawn_support.h for the
// process itself), loopback HTTP requests to it, and the simulator's
// request log as hex (short write lines in family_frames_support.h).
#pragma once

#include <jansson.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "family_frames_support.h"
#include "server_spawn_support.h"
#include "sim_process.h"
#include "test_support.h"

namespace famtest {

using Clock = std::chrono::steady_clock;

struct Answer {
    int status = 0;
    std::string body;
};

inline Answer request(int port, const std::string &method, const std::string &path,
                      const std::string &body = "", const std::string &headers = "") {
    std::string raw = kest_test::loopback_exchange(
        port,
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        90);
    Answer a;
    if (raw.compare(0, 9, "HTTP/1.1 ") == 0) a.status = std::stoi(raw.substr(9, 3));
    size_t split = raw.find("\r\n\r\n");
    if (split != std::string::npos) a.body = raw.substr(split + 4);
    return a;
}

// The parameter server under test, with its platform paths in dir. The
// port is one that was free a moment ago; another test may take it first,
// so a server that ends before it listens is started again on a new port,
// and only a server whose log says it listens is spoken to.
class Server {
  public:
    Server(const std::string &dir, const std::string &tty, double pause_scale,
           const std::string &tz = "UTC")
        : log_(dir + "/stderr.txt") {
        for (int attempt = 0; attempt < 5; attempt++) {
            port_ = kest_test::free_loopback_port();
            pid_ = familytest::spawn_parameter_server(dir, tty, port_, pause_scale, log_, tz);
            std::string listening = "Listening on 127.0.0.1:" + std::to_string(port_) + "\n";
            auto end = Clock::now() + std::chrono::seconds(30);
            while (Clock::now() < end && running()) {
                if (kest_test::read_file(log_).find(listening) != std::string::npos) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            stop();
        }
    }
    ~Server() { stop(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    int port() const { return port_; }

  private:
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    std::string log_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// GET path until it answers 200 or the bound passes; the last answer.
inline Answer get_when_up(const Server &server, const std::string &path, int seconds = 30) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    Answer a;
    while (Clock::now() < end && server.running()) {
        a = request(server.port(), "GET", path);
        if (a.status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return a;
}

inline std::string hex_frame(const std::vector<uint8_t> &raw) {
    std::string out;
    char part[4];
    for (uint8_t b : raw) {
        snprintf(part, sizeof part, out.empty() ? "%02X" : " %02X", b);
        out += part;
    }
    return out;
}

inline json_t *parse(const std::string &text) {
    json_error_t error;
    return json_loads(text.c_str(), 0, &error);
}

}  // namespace famtest
