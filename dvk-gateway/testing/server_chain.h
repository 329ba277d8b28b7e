/*
 * server_chain.h - the real chain behind the gateway in its tests and its
 * benchmark: bic-sim as a 939 controller on a pty (kestsim), the parameter
 * server on it with its REST interface on a loopback port of the caller's
 * choice, and HTTP requests to it through curl. Targets that use it call
 * kest_use_sim().
 */
#ifndef DVK_SERVER_CHAIN_H
#define DVK_SERVER_CHAIN_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "gateway_test_support.h"
#include "sim_process.h"

namespace dvk_test {

// HTTP status and body of one request.
struct HttpAnswer {
    int status = 0;
    std::string body;
};

// The port on which the gateway and the bridge reach the parameter server:
// their REST endpoint is fixed, so tests that run them hold it in a network
// namespace of their own.
constexpr int kRestPort = 5050;

class ServerChain {
  public:
    // A 939 controller of the model with the map file's contents, plus
    // further bic-sim options; the server found and loaded on it, listening
    // on port. Port 0 takes a free loopback port, and another one when a
    // parallel test bound it first.
    ServerChain(const std::string &serverPath, int port, int model, const std::string &map,
                const std::vector<std::string> &simOptions = {}) {
        std::vector<std::string> args = {"--profile", "939", "--model", std::to_string(model)};
        if (!map.empty()) args.insert(args.end(), {"--map", kestsim::write_map(dir_.path(), map)});
        args.insert(args.end(), simOptions.begin(), simOptions.end());
        for (int attempt = 1;; ++attempt) {
            port_ = port != 0 ? port : kest_test::free_loopback_port();
            if (Start(serverPath, args, attempt)) return;
            const bool taken = server_->Output().find("Could not listen on 127.0.0.1:" +
                                                      std::to_string(port_)) != std::string::npos;
            if (port != 0 || !taken || attempt == 5)
                throw std::runtime_error("parameter server did not come up: " + server_->Output());
        }
    }

    int port() const { return port_; }
    HttpAnswer Get(const std::string &path) const { return Request("GET", path, ""); }
    HttpAnswer Post(const std::string &path, const std::string &body) const {
        return Request("POST", path, body);
    }
    kestsim::SimProcess &sim() { return *sim_; }
    Child &server() { return *server_; }

  private:
    // A fresh simulator and store for each attempt; true once the server
    // says it listens on the port and answers, which it does after it has
    // found the controller and loaded it.
    bool Start(const std::string &serverPath, const std::vector<std::string> &simArgs,
               int attempt) {
        server_.reset();
        sim_.reset(new kestsim::SimProcess(simArgs));
        const std::string db = dir_.path() + "/db" + std::to_string(attempt);
        mkdir(db.c_str(), 0755);
        server_.reset(new Child({serverPath, "-b", sim_->tty(), "-d", db + "/local_store.db", "-p",
                                 std::to_string(port_)},
                                dir_.path() + "/server.out",
                                {{"TZ", "UTC"},
                                 {"KEST_CLOCK_RECORD", dir_.path() + "/clock.log"},
                                 {"KEST_OOM_SCORE_ADJ_PATH", dir_.path() + "/oom"},
                                 {"KEST_NTP_ACTIVE_PATH", dir_.path() + "/ntp"},
                                 {"KEST_OLD_DATABASE_PATH", dir_.path() + "/old.db"},
                                 {"KEST_SERIAL_PORTS", sim_->tty()}}));
        const std::string listening = "Listening on 127.0.0.1:" + std::to_string(port_) + "\n";
        return WaitUntil(
                   [&] {
                       return server_->Exited() ||
                              (server_->Output().find(listening) != std::string::npos &&
                               Get("/device").status == 200 && Get("/parameters").status == 200);
                   },
                   60) &&
               !server_->Exited();
    }

    HttpAnswer Request(const std::string &method, const std::string &path,
                       const std::string &body) const {
        std::string bodyFile = dir_.path() + "/request.json";
        std::string answerFile = dir_.path() + "/answer.json";
        std::vector<std::string> argv = {"curl",     "-s", "--noproxy",    "*",  "-m",  "90", "-o",
                                         answerFile, "-w", "%{http_code}", "-X", method};
        if (method == "POST") {
            WriteFileAtomic(bodyFile, body);
            argv.insert(argv.end(),
                        {"-H", "Content-Type: application/json", "--data-binary", "@" + bodyFile});
        }
        argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
        unlink(answerFile.c_str());
        std::string out;
        HttpAnswer answer;
        if (RunCommand(argv, &out, 95) == 0) answer.status = atoi(out.c_str());
        answer.body = read_file(answerFile);
        return answer;
    }

    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<kestsim::SimProcess> sim_;
    std::unique_ptr<Child> server_;
};

// A "/parameters" POST body: name and value JSON pairs.
inline std::string SetBody(const std::vector<std::pair<std::string, std::string>> &items) {
    std::string body = "[";
    for (const auto &item : items) {
        if (body.size() > 1) body += ",";
        body += "{\"name\":\"" + item.first + "\",\"value\":" + item.second + "}";
    }
    return body + "]";
}

// Writes (fc 6 and 16) the controller received at a register, in order.
inline std::vector<uint16_t> WritesAt(kestsim::SimProcess &sim, uint16_t reg) {
    std::vector<uint16_t> values;
    for (const kestsim::Request &r : sim.requests())
        if ((r.function == 6 || r.function == 16) && r.reply == "ok")
            for (size_t i = 0; i < r.data.size(); ++i)
                if (r.address + i == reg) values.push_back(r.data[i]);
    return values;
}

}  // namespace dvk_test

#endif
