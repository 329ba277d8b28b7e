/*
 * http_standin.cpp - the bridge tests' HTTP stand-in: one thread accepts a
 * connection at a time, reads one request (headers, then Content-Length
 * bytes of body), records it and answers it with "Connection: close", or
 * keeps it open unanswered. A pipe wakes the thread when the stand-in goes.
 */
#include "http_standin.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "gateway_test_support.h"

namespace sorvel_test {

namespace {

// How long one request may take to arrive whole.
constexpr int kRequestBoundMs = 5000;

// Cuts spaces and tabs at both ends; a text of nothing else gives "". For " application/json",
// first is 1 and the last kept index is 16, so 16 characters remain.
std::string trim(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits the head that serve passes, which still ends in the last header's CRLF. For "POST
// /parameters HTTP/1.1" the spaces are at 4 and 16, so the target is the 11 characters from 5.
// False means a request line without two spaces or a header without a colon.
bool parse_head(const std::string &head, HttpRequest *request) {
    size_t end = head.find("\r\n");
    const std::string line = head.substr(0, end);
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) return false;
    request->method = line.substr(0, a);
    request->target = line.substr(a + 1, b - a - 1);
    request->version = line.substr(b + 1);
    // end stands on the CRLF just passed. After the last header end + 2 equals head.size(), which
    // stops the loop before it takes an empty line for a header.
    while (end != std::string::npos && end + 2 < head.size()) {
        const size_t start = end + 2;
        end = head.find("\r\n", start);
        const std::string field = head.substr(start, end - start);
        const size_t colon = field.find(':');
        if (colon == std::string::npos) return false;
        request->headers.emplace_back(field.substr(0, colon), trim(field.substr(colon + 1)));
    }
    return true;
}

const char *reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// send may take only part of the data, so the loop goes on from what was sent. MSG_NOSIGNAL turns
// a client that has gone into an error return; SIGPIPE would end the whole test process.
void send_all(int fd, const std::string &data) {
    for (size_t sent = 0; sent < data.size();) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

// Gives every match, so a caller can tell a missing header (empty result) from a repeated one.
std::vector<std::string> HttpRequest::header(const std::string &name) const {
    std::vector<std::string> values;
    for (const auto &h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) values.push_back(h.second);
    return values;
}

HttpStandIn::HttpStandIn(int port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        // Read before close, which may change errno. The destructor does not run when the
        // constructor throws, so the listener has to be closed here.
        const std::string why = strerror(errno);
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("stand-in cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": " + why);
    }
    // Started last, because run uses the listener and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

HttpStandIn::~HttpStandIn() {
    const char byte = 0;
    const ssize_t n = write(wake_[1], &byte, 1);
    (void)n;  // a full pipe wakes the thread as well
    // The thread polls the listener and the pipe, so they are closed only after it has ended. A
    // request being read is finished or timed out first, since serve does not watch the pipe;
    // after the join held_ needs no lock.
    thread_.join();
    for (int fd : held_) close(fd);
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

// Also ends hold() for later requests; connections already held stay unanswered.
void HttpStandIn::answer(int status, const std::string &body) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    body_ = body;
    hold_ = false;
}

void HttpStandIn::hold() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_ = true;
}

// Returns a copy made under the lock, so the caller can read it while the thread adds more. A
// request may show up here before its answered time is set.
std::vector<HttpRequest> HttpStandIn::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

// Held requests count too, as serve records them before it looks at hold.
bool HttpStandIn::wait_for_requests(size_t n, double seconds) const {
    return dvk_test::WaitUntil([&] { return requests().size() >= n; }, seconds);
}

void HttpStandIn::run() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the listener, so a stop wins over a connection that is waiting at the
        // same moment.
        if (fds[1].revents != 0) return;
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) serve(fd);
        }
    }
}

// Owns fd: closes it on every way out except a hold. Each round first tries to complete the
// request from data, then waits for more bytes, so head and body may arrive in pieces of any size.
void HttpStandIn::serve(int fd) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRequestBoundMs);
    std::string data;
    size_t head_end = std::string::npos;
    size_t need = 0;
    HttpRequest request;
    for (;;) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                // The + 2 keeps the CRLF of the last header, which parse_head's loop relies on. A
                // malformed head closes the connection with nothing recorded and no answer.
                if (!parse_head(data.substr(0, head_end + 2), &request)) break;
                const std::vector<std::string> length = request.header("Content-Length");
                // Total bytes to wait for. With the blank line found at 44 and "Content-Length:
                // 5", need is 44 + 4 + 5 = 53 and the body is the 5 bytes from 48. Without the
                // header the body is empty.
                need =
                    head_end + 4 + (length.empty() ? 0 : strtoul(length[0].c_str(), nullptr, 10));
            }
        }
        if (head_end != std::string::npos && data.size() >= need) {
            request.body = data.substr(head_end + 4, need - head_end - 4);
            request.arrived = Clock::now();
            std::string answer;
            size_t index;
            bool hold;
            {
                // One lock covers both the settings and the record, so status, body and hold come
                // from the same moment. It is released before sending, so a slow client does not
                // block the test's calls.
                std::lock_guard<std::mutex> guard(lock_);
                hold = hold_;
                answer = "HTTP/1.1 " + std::to_string(status_) + " " + reason(status_) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
                // Kept before the answer goes, so that a client which has its
                // answer finds its request here.
                index = requests_.size();
                requests_.push_back(request);
            }
            if (hold) {
                // Ownership of fd passes to held_, which the destructor closes; returning here
                // skips the close below. The request's answered time stays at the epoch.
                held_.push_back(fd);
                return;
            }
            // Stamped before sending: the client cannot have its answer earlier.
            const Clock::time_point answered = Clock::now();
            send_all(fd, answer);
            {
                std::lock_guard<std::mutex> guard(lock_);
                requests_[index].answered = answered;
            }
            break;
        }
        // Worked out anew each round, so a client sending byte by byte still gets 5000 ms in all:
        // after 4200 ms, 800 are left. A negative value must not reach poll, which would then wait
        // without limit.
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
}

}  // namespace sorvel_test
