/*
 * server_chain.h - the real chain behind the gateway in its tests and its
 * benchmark: bic-sim as a 939 controller on a pty (kestsim), the parameter
 * server on it with its REST interface on 127.0.0.1:5050 of the caller's
 * network namespace, and HTTP requests to it through curl. Targets that
 * use it call kest_use_sim().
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

class ServerChain {
  public:
    // A 939 controller of the model with the map file's contents, plus
    // further bic-sim options; the server found and loaded on it.
    ServerChain(const std::string &serverPath, int model, const std::string &map,
                const std::vector<std::string> &simOptions = {}) {
        std::vector<std::string> args = {"--profile", "939", "--model", std::to_string(model)};
        if (!map.empty()) args.insert(args.end(), {"--map", kestsim::write_map(dir_.path(), map)});
        args.insert(args.end(), simOptions.begin(), simOptions.end());
        sim_.reset(new kestsim::SimProcess(args));
        mkdir((dir_.path() + "/db").c_str(), 0755);
        server_.reset(new Child(
            {serverPath, "-b", sim_->tty(), "-d", dir_.path() + "/db/local_store.db", "-p", "5050"},
            dir_.path() + "/server.out",
            {{"TZ", "UTC"},
             {"KEST_CLOCK_RECORD", dir_.path() + "/clock.log"},
             {"KEST_OOM_SCORE_ADJ_PATH", dir_.path() + "/oom"},
             {"KEST_NTP_ACTIVE_PATH", dir_.path() + "/ntp"},
             {"KEST_OLD_DATABASE_PATH", dir_.path() + "/old.db"},
             {"KEST_SERIAL_PORTS", sim_->tty()}}));
        // The server answers once it has found the controller and loaded it.
        if (!WaitUntil(
                [&] {
                    return server_->Exited() ||
                           (Get("/device").status == 200 && Get("/parameters").status == 200);
                },
                60) ||
            server_->Exited())
            throw std::runtime_error("parameter server did not come up: " + server_->Output());
    }

    HttpAnswer Get(const std::string &path) const { return Request("GET", path, ""); }
    HttpAnswer Post(const std::string &path, const std::string &body) const {
        return Request("POST", path, body);
    }
    kestsim::SimProcess &sim() { return *sim_; }
    Child &server() { return *server_; }

  private:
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
        argv.push_back("http://127.0.0.1:5050" + path);
        unlink(answerFile.c_str());
        std::string out;
        HttpAnswer answer;
        if (RunCommand(argv, &out, 95) == 0) answer.status = atoi(out.c_str());
        answer.body = read_file(answerFile);
        return answer;
    }

    TempDir dir_;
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
