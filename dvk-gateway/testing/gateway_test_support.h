/*
 * gateway_test_support.h - helpers shared by the gateway's tests: capture
 * of standard output (the gateway log), child processes started and
 * stopped by their process id, waiting for a condition within a bound, a
 * network namespace of the test's own (so 127.0.0.1:5050 and TCP 502 are
 * private to it), the REST stand-in, socat pty pairs and "/parameters"
 * documents built from rows.
 */
#ifndef DVK_GATEWAY_TEST_SUPPORT_H
#define DVK_GATEWAY_TEST_SUPPORT_H

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace dvk_test {

using kest_test::read_file;
using kest_test::TempDir;

// Polls the condition every 10 ms until it holds or the bound passes.
inline bool WaitUntil(const std::function<bool()> &condition, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Moves the calling process into a new network namespace with loopback up.
// Run first thing in main, before any thread exists. Not root: a user
// namespace comes with it.
inline bool EnterPrivateNetwork(std::string *why) {
    if (unshare(CLONE_NEWNET) != 0) {
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            *why = std::string("unshare: ") + strerror(errno);
            return false;
        }
        FILE *f = fopen("/proc/self/setgroups", "w");
        if (f != nullptr) {
            fputs("deny", f);
            fclose(f);
        }
        f = fopen("/proc/self/uid_map", "w");
        if (f != nullptr) {
            fprintf(f, "0 %u 1", uid);
            fclose(f);
        }
        f = fopen("/proc/self/gid_map", "w");
        if (f != nullptr) {
            fprintf(f, "0 %u 1", gid);
            fclose(f);
        }
    }
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq req;
    memset(&req, 0, sizeof req);
    strcpy(req.ifr_name, "lo");
    bool up = sock >= 0 && ioctl(sock, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    up = up && ioctl(sock, SIOCSIFFLAGS, &req) == 0;
    if (sock >= 0) close(sock);
    if (!up) *why = std::string("lo up: ") + strerror(errno);
    return up;
}

// Standard output (the gateway log) into a temporary file until finish();
// what was buffered before goes out first, what is buffered at the end in.
class StdoutCapture {
  public:
    StdoutCapture() : capture_((fflush(stdout), STDOUT_FILENO)) {}
    std::string finish() {
        fflush(stdout);
        return capture_.finish();
    }

  private:
    kest_test::FdCapture capture_;
};

// Lines of a log text with their "[<seconds>]" prefix removed; lines
// without one are kept as they are.
inline std::vector<std::string> LogLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.size() > 2 && line[0] == '[') {
            size_t close = line.find(']');
            if (close != std::string::npos && line.find_first_not_of("0123456789", 1) == close)
                line = line.substr(close + 1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

inline size_t CountLines(const std::string &text, const std::string &line) {
    size_t count = 0;
    for (const std::string &l : LogLines(text))
        if (l == line) ++count;
    return count;
}

// Lines of the log text that begin with the prefix.
inline size_t CountPrefix(const std::string &text, const std::string &prefix) {
    size_t n = 0;
    for (const std::string &l : LogLines(text))
        if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

// A child process, standard output and error into one file; stopped by its
// pid (SIGTERM, then SIGKILL) when it goes out of scope.
class Child {
  public:
    Child(const std::vector<std::string> &argv, const std::string &output,
          const std::vector<std::pair<std::string, std::string>> &env = {},
          const std::string &cwd = "")
        : output_(output) {
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
            for (const auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    ~Child() { Stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    std::string Output() const { return read_file(output_); }

    // True once the child has ended; its status is then in ExitCode().
    bool Exited() {
        if (status_ >= 0) return true;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return true;
        }
        return false;
    }
    bool WaitExit(double seconds) {
        return WaitUntil([this] { return Exited(); }, seconds);
    }
    // The exit code, or -1 when it ended by a signal or still runs.
    int ExitCode() const { return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

    void Stop() {
        if (pid_ <= 0 || Exited()) return;
        kill(pid_, SIGTERM);
        if (!WaitExit(5)) {
            kill(pid_, SIGKILL);
            WaitExit(5);
        }
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string output_;
};

// Runs a command to its end (killed after the bound); gives its exit code
// (-1 when killed) and its output.
inline int RunCommand(const std::vector<std::string> &argv, std::string *output,
                      double seconds = 20) {
    TempDir dir;
    Child child(argv, dir.path() + "/out");
    bool ended = child.WaitExit(seconds);
    if (!ended) child.Stop();
    if (output != nullptr) *output = child.Output();
    return ended ? child.ExitCode() : -1;
}

// Writes a file atomically (a reader sees the old or the new content).
inline void WriteFileAtomic(const std::string &path, const std::string &content) {
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + tmp);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

// The REST stand-in (fixtures/rest-standin) on 127.0.0.1:5050 of the
// test's namespace.
class StandIn {
  public:
    StandIn() { Start(); }
    void Start() {
        unlink((dir_.path() + "/ready").c_str());
        child_.reset(new Child({DVK_TEST_PYTHON, DVK_TEST_STANDIN, "--dir", dir_.path()},
                               dir_.path() + "/server.out"));
        if (!WaitUntil([this] { return access((dir_.path() + "/ready").c_str(), F_OK) == 0; }, 10))
            throw std::runtime_error("REST stand-in did not start: " + child_->Output());
    }
    void Stop() { child_.reset(); }
    const std::string &dir() const { return dir_.path(); }

    // Answer of METHOD PATH ("GET", "/device").
    void Set(const std::string &method, const std::string &path, int status,
             const std::string &body) {
        std::string name = method + path;
        for (char &c : name)
            if (c == '/') c = '_';
        WriteFileAtomic(dir_.path() + "/" + name, std::to_string(status) + "\n" + body);
    }
    void Hang(bool on) {
        if (on)
            WriteFileAtomic(dir_.path() + "/hang", "");
        else
            unlink((dir_.path() + "/hang").c_str());
    }
    // Bodies of the requests METHOD PATH so far, in order.
    std::vector<std::string> Requests(const std::string &method, const std::string &path) const {
        std::vector<std::string> bodies;
        std::string prefix = method + " " + path + " ";
        std::string log = read_file(dir_.path() + "/requests.log");
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find('\n', start);
            if (end == std::string::npos) end = log.size();
            std::string line = log.substr(start, end - start);
            if (line.compare(0, prefix.size(), prefix) == 0)
                bodies.push_back(line.substr(prefix.size()));
            start = end + 1;
        }
        return bodies;
    }

  private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
};

// A socat pty pair: <dir>/gateway and <dir>/master.
class SocatPair {
  public:
    SocatPair() {
        a_ = dir_.path() + "/gateway";
        b_ = dir_.path() + "/master";
        child_.reset(new Child({"socat", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_},
                               dir_.path() + "/socat.out"));
        if (!WaitUntil(
                [this] { return access(a_.c_str(), F_OK) == 0 && access(b_.c_str(), F_OK) == 0; },
                10))
            throw std::runtime_error("socat did not start: " + child_->Output());
    }
    const std::string &GatewayEnd() const { return a_; }
    const std::string &MasterEnd() const { return b_; }

  private:
    TempDir dir_;
    std::string a_, b_;
    std::unique_ptr<Child> child_;
};

// One parameter of a "/parameters" document: name, type, the value's JSON.
struct Param {
    std::string name;
    std::string type;
    std::string value;
};

// A "/parameters" body in the parameter server's form.
inline std::string ParametersBody(const std::vector<Param> &params) {
    std::string body = "[";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0) body += ",";
        body += "{\"name\":\"" + params[i].name + "\",\"type\":\"" + params[i].type +
                "\",\"last_update\":null,\"units\":null,\"value\":" + params[i].value +
                ",\"mode\":\"rw\",\"is_unknown\":false}";
    }
    return body + "]";
}

}  // namespace dvk_test

#endif
