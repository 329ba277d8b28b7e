/*
 * log.cpp - logging of libkestutil: log_message writes each line to standard
 * error and hands it to the system log (or to a test sink), logger_init sets
 * up the system log, and log_to_android forwards to the Android log (to
 * standard error off Android).
 *
 * Every line reaches standard error in a single write(2), so that lines of
 * concurrent threads never interleave. The text is formatted once, into a
 * stack buffer or, for long lines, a heap buffer; when that allocation fails
 * the line is written cut to the stack buffer rather than lost.
 *
 * While no system logger listens on its socket, glibc's syslog() tries to
 * connect on every call (three failing system calls per line) and then drops
 * the line, since the log is opened without LOG_CONS. log_message therefore
 * looks for the socket at most once a second and skips syslog() while it is
 * absent; once it is there, syslog() keeps its connection.
 */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "kestutil_private.h"

#ifdef __ANDROID__
#include <android/log.h>
#endif

namespace {

const char *g_tag = "";
// Syslog mask as set by logger_init; the sink applies it itself, syslog(3)
// applies its own copy from setlogmask.
std::atomic<int> g_syslog_mask{0xff};

// The test sink. Without one, log_message takes no lock: it only reads
// g_sink_set. With one, the lock keeps sink and user together and keeps a
// line from reaching a sink after kest_set_syslog_sink has replaced it.
pthread_mutex_t g_sink_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> g_sink_set{false};
kest_syslog_sink_fn g_sink = nullptr;
void *g_sink_user = nullptr;

// Android priorities indexed by syslog priority (android/log.h numbering).
const int kAndroidPriority[8] = {7, 5, 7, 6, 5, 4, 4, 3};
const int kAndroidDefaultPriority = 1;

constexpr size_t kStackLine = 512;

// Where glibc's syslog() connects (_PATH_LOG).
const char kSyslogSocket[] = "/dev/log";
constexpr int64_t kSocketProbeNs = 1000000000;
std::atomic<int64_t> g_next_probe_ns{0};
std::atomic<bool> g_socket_present{true};

int64_t coarse_now_ns() {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return 0;
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The system logger's socket, looked for at most once a second.
bool syslog_socket_present() {
    const int64_t now = coarse_now_ns();
    int64_t next = g_next_probe_ns.load(std::memory_order_relaxed);
    if (now == 0 || now >= next) {
        if (g_next_probe_ns.compare_exchange_strong(next, now + kSocketProbeNs)) {
            g_socket_present.store(kest_is_socket(kSyslogSocket) != 0);
        }
    }
    return g_socket_present.load();
}

void write_all(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// A formatted line: prefix, text and a newline in one buffer. text points at
// the text part (zero-terminated before the newline is added).
struct Line {
    char stack[kStackLine];
    char *heap = nullptr;
    char *data = stack;
    size_t length = 0;  // prefix + text, without the newline
    const char *text = stack;

    Line(const char *prefix, const char *format, va_list args) {
        size_t prefix_len = strlen(prefix);
        if (prefix_len > kStackLine / 2) prefix_len = kStackLine / 2;
        memcpy(stack, prefix, prefix_len);
        // Room for the newline and the zero after the text.
        size_t room = kStackLine - prefix_len - 1;
        va_list copy;
        va_copy(copy, args);
        int n = vsnprintf(stack + prefix_len, room, format, copy);
        va_end(copy);
        if (n < 0) n = 0;
        size_t text_len = static_cast<size_t>(n);
        if (text_len >= room) {
            heap = static_cast<char *>(malloc(prefix_len + text_len + 2));
            if (heap != nullptr) {
                memcpy(heap, prefix, prefix_len);
                vsnprintf(heap + prefix_len, text_len + 1, format, args);
                data = heap;
            } else {
                text_len = room - 1;  // cut to what the stack buffer holds
            }
        }
        length = prefix_len + text_len;
        text = data + prefix_len;
    }
    ~Line() { free(heap); }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    void write_stderr() {
        data[length] = '\n';
        write_all(STDERR_FILENO, data, length + 1);
        data[length] = '\0';
    }
};

}  // namespace

extern "C" void logger_init(const char *tag, int max_priority) {
    int mask = max_priority >= 7 ? 0xff : max_priority < 0 ? 0 : (1 << (max_priority + 1)) - 1;
    g_syslog_mask.store(mask);
    setlogmask(mask);
    openlog(tag, 0, LOG_LOCAL0);
    g_tag = tag != nullptr ? tag : "";
}

extern "C" void kest_set_syslog_sink(kest_syslog_sink_fn sink, void *user) {
    pthread_mutex_lock(&g_sink_lock);
    g_sink = sink;
    g_sink_user = user;
    g_sink_set.store(sink != nullptr);
    pthread_mutex_unlock(&g_sink_lock);
}

extern "C" void log_message(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    Line line("", format, args);
    va_end(args);
    line.write_stderr();

    if (g_sink_set.load()) {
        pthread_mutex_lock(&g_sink_lock);
        kest_syslog_sink_fn sink = g_sink;
        if (sink != nullptr) {
            if (g_syslog_mask.load() & LOG_MASK(LOG_PRI(priority))) {
                sink(priority, line.text, g_sink_user);
            }
            pthread_mutex_unlock(&g_sink_lock);
            return;
        }
        pthread_mutex_unlock(&g_sink_lock);
    }
#ifndef __ANDROID__
    if (!syslog_socket_present()) return;
#endif
    syslog(LOG_PRI(priority), "%s", line.text);
}

extern "C" int kest_is_socket(const char *path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISSOCK(st.st_mode) ? 1 : 0;
}

extern "C" int syslog_priority_to_android(int priority) {
    if (priority < 0 || priority > 7) return kAndroidDefaultPriority;
    return kAndroidPriority[priority];
}

extern "C" void log_to_android(int priority, const char *format, va_list args) {
#ifdef __ANDROID__
    __android_log_vprint(syslog_priority_to_android(priority), g_tag, format, args);
#else
    (void)priority;
    char prefix[kStackLine / 2];
    snprintf(prefix, sizeof prefix, "%s: ", g_tag);
    Line line(prefix, format, args);
    line.write_stderr();
#endif
}
