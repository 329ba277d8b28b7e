// program_harness.h - the real kest-parameter-server as a child process for
// end-to-end tests: its standard error read back line by line, its exit
// awaited within a bound, and its REST interface reached over loopback HTTP
// with libcurl.
#ifndef KEST_PROGRAM_HARNESS_H
#define KEST_PROGRAM_HARNESS_H

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace kest_program_test {

using Clock = std::chrono::steady_clock;
using kest_test::read_file;

// True for anything stat can reach, directories included. Every failure of stat reads as absent,
// so a dangling link gives false.
inline bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct HttpAnswer {
    long status = 0;  // 0: no connection
    std::string body;
};

// Body sink for both request helpers. libcurl may deliver one body in several pieces, so each is
// appended. The return value must equal the bytes handed in, since libcurl aborts the transfer on
// any other count.
inline size_t collect(char *data, size_t size, size_t n, void *user) {
    static_cast<std::string *>(user)->append(data, size * n);
    return size * n;
}

inline HttpAnswer http_get(int port, const std::string &path) {
    HttpAnswer answer;
    CURL *curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The "*" turns proxies off for every host, so a proxy variable in the environment cannot
    // divert the loopback request.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // An HTTP error such as 400 still counts as CURLE_OK and gives its status. A transfer that
    // breaks off midway keeps status 0, though body may already hold part of the answer.
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    return answer;
}

// POST of body; status 0 when no answer came, curl_code says why.
struct PostAnswer : HttpAnswer {
    CURLcode curl_code = CURLE_OK;
};

inline PostAnswer http_post(int port, const std::string &path, const std::string &body,
                            long timeout_ms = 5000) {
    PostAnswer answer;
    CURL *curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer, so body must stay alive until the transfer ends. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body.size());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty Expect header stops libcurl from asking for "100 Continue" and holding back a
    // larger body. The list must outlive the transfer, so it is freed last.
    struct curl_slist *headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    answer.curl_code = curl_easy_perform(curl);
    if (answer.curl_code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return answer;
}

// The program under test, with its standard output and error in files of
// its own temporary directory and the platform paths pointed inside it.
// open_files, when not 0, is the child's descriptor limit.
class Server {
  public:
    Server(const std::string &dir, std::vector<std::string> args,
           std::map<std::string, std::string> env = {}, rlim_t open_files = 0)
        : out_(dir + "/stdout.txt"), err_(dir + "/stderr.txt") {
        std::map<std::string, std::string> settings = {
            {"KEST_CLOCK_RECORD", dir + "/clock-record.txt"},
            {"KEST_OOM_SCORE_ADJ_PATH", dir + "/oom_score_adj"},
            {"KEST_NTP_ACTIVE_PATH", dir + "/ntp_active"},
            {"KEST_OLD_DATABASE_PATH", dir + "/old/local_store.db"},
            {"KEST_SERIAL_PORTS", dir + "/no-such-tty"},
        };
        // Entries from the caller replace the defaults of the same name.
        for (const auto &e : env) settings[e.first] = e.second;
        args.insert(args.begin(), KEST_PARAMETER_SERVER);
        pid_ = fork();
        if (pid_ == 0) {
            // Set after the fork, so the test process keeps its own environment and nothing
            // carries over to the next Server.
            for (const auto &e : settings) setenv(e.first.c_str(), e.second.c_str(), 1);
            if (open_files != 0) {
                struct rlimit limit = {open_files, open_files};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char *> argv;
            // These pointers refer to the strings in args, which must not change before execv. The
            // list has to end in a null pointer.
            for (auto &a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and wait_exit then reports 127.
            _exit(127);
        }
    }
    // Ends a child that a failed assertion left running. Once poll_exit has reaped the child, its
    // pid may belong to another process, so no signal is sent then.
    ~Server() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Reads the file afresh on each call, so the result grows while the program runs and its last
    // entry may be a line still being written.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(read_file(err_));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string stdout_text() const { return read_file(out_); }
    std::string stderr_text() const { return read_file(err_); }
    bool has_line(const std::string &line) const { return index_of(line) >= 0; }
    int index_of(const std::string &line) const {
        auto all = lines();
        for (size_t i = 0; i < all.size(); i++)
            if (all[i] == line) return (int)i;
        return -1;
    }
    bool has_text(const std::string &part) const {
        return read_file(err_).find(part) != std::string::npos;
    }

    // Waits until the line shows up or the program ends.
    bool wait_for_line(const std::string &line, int timeout_ms = 10000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            if (has_line(line)) return true;
            // The line may have been written between the check above and the exit, so the finished
            // output is searched once more.
            if (poll_exit()) return has_line(line);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The exit status, or -1 when it did not end within the time.
    int wait_exit(int timeout_ms = 10000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!poll_exit()) {
            if (Clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Death by a signal is reported as a shell does: signal 11 gives 139.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    void signal(int signo) { kill(pid_, signo); }
    pid_t pid() const { return pid_; }

  private:
    // waitpid hands out an exit status only once, so it is stored in status_ and later calls
    // answer from there.
    bool poll_exit() {
        if (status_ >= 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return true;
        }
        return false;
    }
    std::string out_, err_;
    pid_t pid_ = -1;
    // Raw wait status, negative until the child has been reaped.
    int status_ = -1;
};

// Checks that wanted appear in lines in this order (others may lie between).
inline void expect_in_order(const std::vector<std::string> &lines,
                            const std::vector<std::string> &wanted) {
    size_t at = 0;
    for (const auto &w : wanted) {
        // A trailing '*' asks only for the beginning of a line. Without it the whole line must be
        // equal.
        bool prefix = !w.empty() && w.back() == '*';
        std::string text = prefix ? w.substr(0, w.size() - 1) : w;
        size_t i = at;
        for (; i < lines.size(); i++)
            if (prefix ? lines[i].compare(0, text.size(), text) == 0 : lines[i] == text) break;
        ASSERT_LT(i, lines.size()) << "missing, or out of order: \"" << w << "\"";
        at = i + 1;
    }
}

}  // namespace kest_program_test

#endif  // KEST_PROGRAM_HARNESS_H
