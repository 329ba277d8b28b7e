// The controller link under faults of the line, against the simulated
// controller on a pty: answers that come after the time-out, register reads
// while long transactions are on the bus, and a controller that falls
// silent while a dozen REST clients write registers to the real
// kest-parameter-server.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bic.h"
#include "device.h"
#include "param_kinds.h"
#include "pty/pty_pair.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Six ranges of 125 registers, 128 apart, each holding a value of its own
// in both bytes, so a word of one range never passes for another's.
constexpr unsigned kRanges = 6;
constexpr uint32_t kStride = 128;
constexpr uint32_t kRangeLength = 125;
constexpr int kTimeoutMs = 500;

uint32_t range_first(unsigned k) { return k * kStride; }
uint32_t range_last(unsigned k) { return range_first(k) + kRangeLength - 1; }
uint16_t range_value(unsigned k) { return static_cast<uint16_t>(((0x10 + k) << 8) | (0xA0 + k)); }

// The registers of every range that do not hold their own range's value.
std::string misplaced(bic_t *bic) {
    std::string out;
    for (unsigned k = 0; k < kRanges; k++) {
        uint16_t *values = nullptr;
        if (bic_read_range(bic, range_first(k), kRangeLength, &values) != BIC_OK)
            return "range " + std::to_string(k) + " not cached";
        for (uint32_t i = 0; i < kRangeLength; i++) {
            // The byte register of range 1 may hold the byte written to it.
            uint16_t own = range_value(k);
            bool ok = values[i] == own || (k == 1 && i == 0 && (values[i] & 0xFF) == (own & 0xFF));
            if (!ok && out.size() < 200)
                out += " " + std::to_string(range_first(k) + i) + "=" + std::to_string(values[i]);
        }
        free(values);
    }
    return out;
}

struct LateRow {
    const char *fault;
    std::vector<std::string> commands;
    int reads;
    // The reads that fail; -1 where the answer comes just after the
    // time-out, so that a link waking late for the time-out finds it there
    // and takes it, as it may (each read, the byte store's among them, may
    // go either way).
    int failed;
};

// One round of a row on a simulator of its own: the reads with the byte
// store after the third, then the checks of what must hold whichever
// reads got their answers in time. *failed: the reads that failed.
void late_answer_round(const LateRow &r, int *failed) {
    kestsim::SimProcess sim;
    for (unsigned k = 0; k < kRanges; k++)
        sim.control("set " + std::to_string(range_first(k)) + "-" + std::to_string(range_last(k)) +
                    " " + std::to_string(range_value(k)));
    bic_t *bic = nullptr;
    ASSERT_EQ(bic_init(sim.tty().c_str(), 1, 115200, 'N', 8, 1, kTimeoutMs, &bic), BIC_OK);
    std::unique_ptr<bic_t, void (*)(bic_t *)> closing(bic, bic_close);
    for (unsigned k = 0; k < kRanges; k++)
        ASSERT_EQ(bic_load_range_priority(bic, range_first(k), range_last(k), BIC_PRIORITY_LOW),
                  BIC_OK);
    ASSERT_EQ(misplaced(bic), "");

    device_t dev{};
    dev.bic = bic;
    param_t *byte = nullptr;
    ASSERT_EQ(create_simple_int_bic_param("byte-high", PARAM_MODE_RW, PARAM_TYPE_INTEGER, "",
                                          range_first(1), REGISTER_PART_MSB, &byte),
              PARAM_ERR_NONE);
    std::unique_ptr<param_t *, void (*)(param_t **)> freeing(&byte, param_free);
    sim.clear_log();
    for (const std::string &c : r.commands) sim.control(c);

    *failed = 0;
    param_error_t stored = PARAM_ERR_NONE;
    for (int i = 0; i < r.reads; i++) {
        unsigned k = static_cast<unsigned>(i) % kRanges;
        *failed +=
            bic_load_range_priority(bic, range_first(k), range_last(k), BIC_PRIORITY_LOW) != BIC_OK;
        ASSERT_EQ(misplaced(bic), "") << "after read " << i;
        if (i == 2) {
            stored = param_write_int(byte, &dev, 0x5A);
            ASSERT_EQ(misplaced(bic), "") << "after the byte store";
        }
    }
    if (r.failed >= 0) {
        EXPECT_EQ(*failed, r.failed);
        EXPECT_EQ(stored, PARAM_ERR_NONE) << "the byte store's own read is answered";
    } else {
        EXPECT_TRUE(stored == PARAM_ERR_NONE || stored == PARAM_ERR_BIC) << stored;
    }

    sim.control("delay 0");
    sim.control("pace off");
    ASSERT_EQ(bic_load_range_priority(bic, range_first(1), range_last(1), BIC_PRIORITY_LOW),
              BIC_OK);
    EXPECT_EQ(misplaced(bic), "");
    int byte_writes = 0;
    for (const kestsim::Request &q : sim.requests()) {
        if (q.function != 6) continue;
        byte_writes++;
        EXPECT_EQ(q.address, range_first(1));
        ASSERT_EQ(q.data.size(), 1u);
        EXPECT_EQ(q.data[0], (0x5A << 8) | (range_value(1) & 0xFF));
    }
    // A write whose answer timed out is not tried again; one that was
    // acknowledged went out.
    EXPECT_LE(byte_writes, 1);
    if (stored == PARAM_ERR_NONE) {
        EXPECT_EQ(byte_writes, 1);
    }
    // The controller holds the merged word once the byte went out.
    uint16_t merged = 0;
    ASSERT_EQ(bic_read_register(bic, range_first(1), &merged), BIC_OK);
    EXPECT_EQ(merged, byte_writes == 1 ? (0x5A << 8) | (range_value(1) & 0xFF) : range_value(1));
}

// A late answer is never taken for the answer to a later request: with the
// controller answering after the link's time-out, a read fails (or, when
// the link wakes late for its time-out, gets its own answer) and no
// register ever holds another range's value. A byte parameter stored in
// the meantime (read-merge-write) merges into a word the controller gave:
// its register's last read failed, so it is read again first; when that
// read fails nothing is written, otherwise the byte goes out once with the
// other byte kept. When the controller is prompt again the next read is
// good. A round in which every answer came in time showed nothing late and
// is run again.
TEST(LinkFaults, LateAnswersAreNeverMatchedToLaterRequests) {
    const LateRow rows[] = {
        {"answers 20 ms late", {"delay 520"}, 8, -1},
        {"answers 100 ms late", {"delay 600"}, 8, -1},
        {"paced 115200 8N1, answers 60 ms late", {"pace 115200", "delay 560"}, 8, -1},
        {"three answers missing", {"fail-next 3 none"}, 6, 3},
    };
    constexpr int kRounds = 5;
    logger_init("link_faults_test", 7);
    for (const LateRow &r : rows) {
        SCOPED_TRACE(r.fault);
        int failed = 0;
        for (int round = 1; round <= kRounds && failed == 0; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            late_answer_round(r, &failed);
            if (HasFatalFailure()) return;
        }
        EXPECT_GT(failed, 0) << "no answer came after the time-out in " << kRounds << " rounds";
    }
}

// Reads one 8-byte request frame (function 3 or 6) from the controller's
// end of the line within the bound; empty when none came.
std::vector<uint8_t> read_request(int fd, int bound_ms) {
    std::vector<uint8_t> frame;
    const auto deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
    while (frame.size() < 8) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) != 1) return {};
        uint8_t byte = 0;
        if (read(fd, &byte, 1) == 1) frame.push_back(byte);
    }
    return frame;
}

void write_answer(int fd, std::vector<uint8_t> frame) {
    uint16_t crc = kest_modbus_crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
}

// The answer to a read that timed out comes later than the link waits for
// it, once the next request, a write, has reached the controller; the
// write's own answer comes right behind it. The write goes out once, since the
// controller may have carried it out, and its answer is not left for the
// read after it. A scripted controller, so that the late answer comes
// only once the write has been read off the line.
TEST(LinkFaults, WriteThatGetsAnotherAnswerGoesOutOnce) {
    logger_init("link_faults_test", 7);
    kestpty::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.open(&error)) << error;
    bic_t *bic = nullptr;
    ASSERT_EQ(bic_init(pty.slave_path().c_str(), 1, 115200, 'N', 8, 1, kTimeoutMs, &bic), BIC_OK);

    int writes = 0;
    std::thread controller([&] {
        const int fd = pty.master_fd();
        std::vector<uint8_t> read = read_request(fd, 5000);
        if (read.size() != 8 || read[1] != 3) return;
        std::vector<uint8_t> write = read_request(fd, 5000);
        if (write.size() != 8 || write[1] != 6) return;
        writes++;
        write_answer(fd, {1, 3, 4, 0x12, 0x34, 0x12, 0x34});  // the read's, late
        write_answer(fd, std::vector<uint8_t>(write.begin(), write.begin() + 6));
        // A repeated write, or the next read, answered at once.
        for (std::vector<uint8_t> next; !(next = read_request(fd, 3000)).empty();) {
            if (next[1] == 6) {
                writes++;
                write_answer(fd, std::vector<uint8_t>(next.begin(), next.begin() + 6));
            } else {
                write_answer(fd, {1, 3, 4, 0x56, 0x78, 0x56, 0x78});
                return;
            }
        }
    });
    EXPECT_EQ(bic_load_range_priority(bic, 0, 1, BIC_PRIORITY_LOW), BIC_ERR_MODBUS);
    bic_write_register_normal(bic, 0x10, 5);
    EXPECT_EQ(bic_load_range_priority(bic, 0, 1, BIC_PRIORITY_LOW), BIC_OK);
    controller.join();
    EXPECT_EQ(writes, 1);
    uint16_t value = 0;
    EXPECT_EQ(bic_read_register(bic, 1, &value), BIC_OK);
    EXPECT_EQ(value, 0x5678);
    bic_close(bic);
}

// A register read from the cache waits for the cache alone, never for the
// transaction on the bus: the controller holds each answer 2 s (on top of
// the 310 ms that 125 registers take at 9600 8N2) while a reader asks for
// register 0 every millisecond; a read that waited for the bus would wait
// up to the whole transaction.
TEST(LinkFaults, CacheReadsDoNotWaitForTheBus) {
    constexpr double kHoldMs = 2000;
    kestsim::SimProcess sim({"--pace-baud", "9600"});
    bic_t *bic = nullptr;
    ASSERT_EQ(bic_init(sim.tty().c_str(), 1, 9600, 'N', 8, 2, 5000, &bic), BIC_OK);
    ASSERT_EQ(bic_load_range_priority(bic, 0, 0, BIC_PRIORITY_LOW), BIC_OK);
    sim.control("delay " + std::to_string(static_cast<int>(kHoldMs)));
    std::atomic<bool> busy{true};
    double longest_transaction_ms = 0;
    std::thread loop([&] {
        for (int i = 0; i < 2; i++) {
            auto start = Clock::now();
            EXPECT_EQ(bic_load_range_priority(bic, 0, 124, BIC_PRIORITY_LOW), BIC_OK);
            longest_transaction_ms = std::max(longest_transaction_ms, ms_since(start));
            EXPECT_EQ(bic_write_register_normal(bic, 200, static_cast<uint16_t>(i)), BIC_OK);
        }
        busy = false;
    });
    std::vector<double> waits;
    while (busy) {
        uint16_t value = 0;
        auto start = Clock::now();
        ASSERT_EQ(bic_read_register(bic, 0, &value), BIC_OK);
        waits.push_back(ms_since(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop.join();
    bic_close(bic);
    ASSERT_FALSE(waits.empty());
    double longest_wait = *std::max_element(waits.begin(), waits.end());
    EXPECT_GE(longest_transaction_ms, kHoldMs);
    EXPECT_LT(longest_wait, kHoldMs / 2) << "of " << waits.size() << " reads";
}

// ---- The real server under a dozen writers ---------------------------------

size_t discard(char *, size_t size, size_t n, void *) { return size * n; }

// POST "/registers" with one item; the HTTP status, 0 without an answer.
long post_register(int port, int value) {
    CURL *curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/registers";
    std::string body = "[{\"register\":\"700\",\"value\":" + std::to_string(value) + "}]";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

// kest-parameter-server on the simulator's line, its standard error in a
// file of dir and its platform paths inside dir.
pid_t start_server(const std::string &dir, const std::string &tty, int port) {
    std::map<std::string, std::string> env = {
        {"KEST_CLOCK_RECORD", dir + "/clock-record.txt"},
        {"KEST_OOM_SCORE_ADJ_PATH", dir + "/oom_score_adj"},
        {"KEST_NTP_ACTIVE_PATH", dir + "/ntp_active"},
        {"KEST_OLD_DATABASE_PATH", dir + "/old/local_store.db"},
        {"KEST_SERIAL_PORTS", tty},
    };
    std::string db = dir + "/db/store.db", p = std::to_string(port), err = dir + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        execl(KEST_PARAMETER_SERVER, KEST_PARAMETER_SERVER, "-b", tty.c_str(), "-d", db.c_str(),
              "-p", p.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// The controller falls silent while twelve clients POST "/registers" one
// after another: the seven consecutive failed range reads that stop the
// program come within 15 s of the silence, and it then ends with status 0.
TEST(LinkFaults, SilentControllerStopsTheServerPromptlyUnderTwelveWriters) {
    kest_test::TempDir tmp("link-faults");
    ASSERT_FALSE(tmp.path().empty());
    kestsim::SimProcess sim({"--profile", "qrz"});
    const int port = kest_test::free_loopback_port();
    pid_t pid = start_server(tmp.path(), sim.tty(), port);
    const std::string log = tmp.file("stderr.txt");
    auto started = Clock::now();
    int early_status = 0;
    bool ended = false;
    const bool looping = kest_test::wait_until(
        [&] {
            ended = ended || waitpid(pid, &early_status, WNOHANG) == pid;
            return ended || kest_test::read_file(log).find("\nStarting parameter update loop\n") !=
                                std::string::npos;
        },
        std::chrono::seconds(60));
    ASSERT_FALSE(ended) << kest_test::read_file(log);
    ASSERT_TRUE(looping) << "no update loop\n" << kest_test::read_file(log);

    std::atomic<bool> writing{true};
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 12; w++)
        writers.emplace_back([&, w] {
            for (int i = 0; writing; i++)
                if (post_register(port, w * 1000 + i % 1000) == 200)
                    written++;
                else if (!writing)
                    break;
        });
    // Writes get through while the controller answers.
    while (written < 24 && ms_since(started) < 60000.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(written.load(), 24);

    sim.control("silent on");
    auto silent = Clock::now();
    const std::string stop_line =
        "Reached max consecutive BIC error count (7); requesting shutdown";
    double stop_after_ms = -1;
    int status = -1;
    while (ms_since(silent) < 60000.0) {
        if (stop_after_ms < 0 && kest_test::read_file(log).find(stop_line) != std::string::npos)
            stop_after_ms = ms_since(silent);
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        status = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    writing = false;
    for (std::thread &t : writers) t.join();
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    const std::string text = kest_test::read_file(log);
    ASSERT_GE(stop_after_ms, 0.0) << "no seven-failures stop within 60 s of the silence";
    EXPECT_LE(stop_after_ms, 15000.0);
    ASSERT_GE(status, 0) << "still running 60 s after the silence";
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find("\nExited successfully\n"), std::string::npos);
}

}  // namespace
