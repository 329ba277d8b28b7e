/*
 * test_support.h - helpers shared by the libkestutil tests: capturing what
 * reaches the system-log sink and what is written to standard error, and
 * small RAII wrappers for malloc'd results.
 */
#ifndef KESTUTIL_TEST_SUPPORT_H
#define KESTUTIL_TEST_SUPPORT_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestutil_private.h"

namespace kest_test {

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;
using CTm = std::unique_ptr<struct tm, FreeDeleter>;

inline std::string str_or_null(const char *text) { return text ? text : "<NULL>"; }

// Collects the lines that would reach the system log while it lives.
class SinkCapture {
public:
    SinkCapture() { kest_set_syslog_sink(&SinkCapture::receive, this); }
    ~SinkCapture() { kest_set_syslog_sink(nullptr, nullptr); }
    SinkCapture(const SinkCapture &) = delete;
    SinkCapture &operator=(const SinkCapture &) = delete;

    std::vector<std::pair<int, std::string>> lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

private:
    static void receive(int priority, const char *line, void *user) {
        auto *self = static_cast<SinkCapture *>(user);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->lines_.emplace_back(priority, line);
    }
    std::mutex lock_;
    std::vector<std::pair<int, std::string>> lines_;
};

// Redirects standard error into a temporary file (opened O_APPEND, so that
// each write lands whole at the end) until finish() returns its content.
class StderrCapture {
public:
    StderrCapture() {
        char path[] = "/tmp/kestutil-stderr-XXXXXX";
        int fd = mkstemp(path);
        unlink(path);
        fcntl(fd, F_SETFL, O_APPEND);
        fd_ = fd;
        saved_ = dup(STDERR_FILENO);
        dup2(fd_, STDERR_FILENO);
    }
    ~StderrCapture() { finish(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string finish() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
            lseek(fd_, 0, SEEK_SET);
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd_, buffer, sizeof buffer)) > 0) text_.append(buffer, n);
            close(fd_);
        }
        return text_;
    }

private:
    int fd_ = -1;
    int saved_ = -1;
    std::string text_;
};

}  // namespace kest_test

#endif
