/*
 * http_standin.h - a small HTTP/1.1 server for the bridge's tests, in the
 * test process on 127.0.0.1 of the test's own network namespace. It keeps
 * every request whole (request line, headers as sent, body) with the time
 * it was read and the time its answer went out, and answers each with the
 * status and body set last, or never (the connection is held open until
 * the stand-in goes).
 */
#ifndef SORVEL_HTTP_STANDIN_H
#define SORVEL_HTTP_STANDIN_H

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvel_test {

using Clock = std::chrono::steady_clock;

// Seconds from a to b.
inline double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct HttpRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;
    Clock::time_point arrived;   // the whole request read
    Clock::time_point answered;  // the answer written; the clock's epoch until then

    // Values of the headers of that name (ignoring case), in order.
    std::vector<std::string> header(const std::string &name) const;
};

class HttpStandIn {
  public:
    // Listens on 127.0.0.1:port; throws std::runtime_error when it cannot.
    explicit HttpStandIn(int port = 5050);
    ~HttpStandIn();  // stops the thread, closes every connection
    HttpStandIn(const HttpStandIn &) = delete;
    HttpStandIn &operator=(const HttpStandIn &) = delete;

    // Answers the requests to come with this status and body.
    void answer(int status, const std::string &body = "");
    // Holds the requests to come unanswered.
    void hold();

    std::vector<HttpRequest> requests() const;
    // Waits until n requests have been read; false when the bound passes.
    bool wait_for_requests(size_t n, double seconds) const;

  private:
    void run();
    void serve(int fd);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex lock_;
    int status_ = 200;
    std::string body_;
    bool hold_ = false;
    std::vector<HttpRequest> requests_;
    std::vector<int> held_;
};

}  // namespace sorvel_test

#endif /* SORVEL_HTTP_STANDIN_H */
