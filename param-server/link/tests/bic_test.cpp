// Tests of the controller link against the simulated controller (a real
// libmodbus RTU slave on a pty): frames on the line, queue priorities,
// retries, chunked writes, the register cache, byte and text helpers, the
// raw-frame log, opening failures and stopping with requests queued.
#include "bic.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <kestutil.h>
#include <string.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "test_support.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Sets the logger up once to let every priority through (debug lines
// included).
struct DebugLogger {
    // Runs ahead of the capture's own constructor, because LogCapture below lists this struct as
    // its first base and bases are built in the order listed.
    DebugLogger() {
        // Static, so the flag is shared by all instances: every test builds a capture of its own,
        // but logger_init runs once in the process.
        static bool logger_ready = false;
        if (!logger_ready) {
            logger_init("bic_test", 7);
            logger_ready = true;
        }
    }
};

// The shared capture, made after the logger is set up.
class LogCapture : private DebugLogger, public kest_test::LogCapture {};

// Writes each byte as a space and two upper-case digits, so the text starts with a space: 0x01
// 0x06 gives " 01 06". The expected log lines below therefore put it straight after the colon.
std::string hex_text(const std::vector<uint8_t> &bytes) {
    std::string out;
    // Room for the space, two digits and the terminating zero.
    char buf[4];
    for (uint8_t b : bytes) {
        snprintf(buf, sizeof buf, " %02X", b);
        out += buf;
    }
    return out;
}

// Returns a std::string so that callers can join it to other text with +.
std::string modbus_text(int error) { return modbus_strerror(error); }

// The kernel thread id of the calling thread.
pid_t own_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// True while thread tid of this process is asleep (blocked in a wait).
bool thread_sleeping(pid_t tid) {
    // A thread that has already ended has no such file; the open then fails and the thread counts
    // as not asleep.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return false;
    // The thread's name stands in parentheses ahead of the state letter and may itself hold spaces
    // or a ')', so the search is for the last one. In "12 (a) b) S 1" the state is the S two
    // characters after it.
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

// Waits until every thread that announced itself in tids is asleep inside
// its link call, so that each request is queued; false after 10 s.
bool wait_all_waiting(const std::atomic<pid_t> *tids, size_t count) {
    // Gives up at a fixed deadline, so a thread that never blocks makes the calling test fail
    // rather than hang.
    auto deadline = steady_clock::now() + milliseconds(10000);
    while (steady_clock::now() < deadline) {
        size_t asleep = 0;
        // An id of 0 means the thread has not announced itself yet; it counts as not asleep, and
        // the short circuit keeps 0 from being looked up in /proc.
        for (size_t i = 0; i < count; i++)
            asleep += tids[i].load() != 0 && thread_sleeping(tids[i].load());
        if (asleep == count) {
            // Asleep once more a moment later: not just passing a lock.
            std::this_thread::sleep_for(milliseconds(20));
            // The second count needs no test for 0: the first one found every id set, and no
            // thread sets its id back.
            asleep = 0;
            for (size_t i = 0; i < count; i++) asleep += thread_sleeping(tids[i].load());
            if (asleep == count) return true;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
}

// Fixture with one simulator and one link to it. A test calls start() first, acts through bic_,
// and then compares what the simulator received with what the logger printed. Members are
// destroyed in reverse order, so the log capture outlives the simulator.
class LinkTest : public ::testing::Test {
  protected:
    // A second for an answer: a busy machine may hold the simulator back for
    // a while; tests that want time-outs pass their own.
    void start(std::vector<std::string> sim_args = {}, int timeout_ms = 1000) {
        // The simulator has to exist before bic_init, which opens the terminal that the simulator
        // provides.
        sim_ = std::make_unique<kestsim::SimProcess>(std::move(sim_args));
        ASSERT_EQ(bic_init(sim_->tty().c_str(), 1, 115200, 'N', 8, 1, timeout_ms, &bic_), BIC_OK);
        // Whatever opening the link sent or logged is dropped here, so tests can compare exact
        // numbers of requests and lines from zero.
        sim_->clear_log();
        log_.clear();
    }
    // Runs before the members are destroyed, so the link closes while the simulator still exists.
    // A test that closes the link itself sets bic_ to nullptr first.
    void TearDown() override { bic_close(bic_); }

    // Picks the requests with one Modbus function code, in order of arrival: 3 is a register read,
    // 6 a single write, 16 a range write.
    std::vector<kestsim::Request> requests_of(int function) const {
        std::vector<kestsim::Request> out;
        for (const kestsim::Request &r : sim_->requests())
            if (r.function == function) out.push_back(r);
        return out;
    }
    uint16_t cached(uint32_t address) {
        // A failed read leaves this marker in place, so the caller's own comparison fails as well.
        // The check below is an EXPECT because the ASSERT macros cannot be used in a function that
        // returns a value.
        uint16_t value = 0xDEAD;
        EXPECT_EQ(bic_read_register(bic_, address, &value), BIC_OK) << "address " << address;
        return value;
    }

    LogCapture log_;
    std::unique_ptr<kestsim::SimProcess> sim_;
    bic_t *bic_ = nullptr;
};

// The request frames of each kind of transaction, as the simulator received
// them and as the raw-frame log showed them, with the answers.
TEST_F(LinkTest, FramesOnTheLineAndInTheRawLog) {
    start();
    // These two values are the ones the range write below sends again, so the expected read answer
    // stays right when the table is run a second time with logging off.
    sim_->control("set 0x20 0x1234");
    sim_->control("set 0x21 0xABCD");
    const uint16_t words[2] = {0x1234, 0xABCD};
    // Frames are slave, function, address and value or count with the high byte first, then the
    // CRC with its low byte first. A function 6 answer echoes the request; a function 3 answer
    // carries a byte count (4 for two registers) and the data; a function 16 answer repeats the
    // address and count without the data.
    struct Case {
        const char *name;
        std::function<bic_error_t()> run;
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer;
    } cases[] = {
        {"write 5 to 0x0010",
         [&] { return bic_write_register_normal(bic_, 0x0010, 5); },
         {0x01, 0x06, 0x00, 0x10, 0x00, 0x05, 0x48, 0x0C},
         {0x01, 0x06, 0x00, 0x10, 0x00, 0x05, 0x48, 0x0C}},
        {"read 0x20-0x21",
         [&] { return bic_load_range_priority(bic_, 0x20, 0x21, BIC_PRIORITY_LOW); },
         {0x01, 0x03, 0x00, 0x20, 0x00, 0x02, 0xC5, 0xC1},
         {0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0x20}},
        {"write range 0x20-0x21",
         [&] { return bic_write_range_normal(bic_, 0x20, 2, words); },
         {0x01, 0x10, 0x00, 0x20, 0x00, 0x02, 0x04, 0x12, 0x34, 0xAB, 0xCD, 0x0B, 0xA4},
         {0x01, 0x10, 0x00, 0x20, 0x00, 0x02, 0x40, 0x02}},
    };

    ASSERT_EQ(bic_set_logging_enabled(bic_, 1), BIC_OK);
    EXPECT_TRUE(log_.has(LOG_INFO, "bic_set_logging_enabled: Raw BIC logging enabled"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_->clear_log();
        log_.clear();
        ASSERT_EQ(c.run(), BIC_OK);
        auto seen = sim_->requests();
        // Exactly one request also shows that no attempt was repeated, which would add raw lines
        // as well.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].raw, c.request);
        auto raw = log_.starting("bic_log_bytes: ");
        // One line for the request and one for the answer, in that order.
        ASSERT_EQ(raw.size(), 2u);
        EXPECT_EQ(raw[0].second, "bic_log_bytes: Modbus sending message:" + hex_text(c.request));
        EXPECT_EQ(raw[0].first, LOG_DEBUG);
        EXPECT_EQ(raw[1].second, "bic_log_bytes: Modbus received response:" + hex_text(c.answer));
        EXPECT_EQ(raw[1].first, LOG_DEBUG);
    }

    ASSERT_EQ(bic_set_logging_enabled(bic_, 0), BIC_OK);
    EXPECT_TRUE(log_.has(LOG_INFO, "bic_set_logging_enabled: Raw BIC logging disabled"));
    // The same transactions again: they still reach the line, but leave no raw lines.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        sim_->clear_log();
        ASSERT_EQ(c.run(), BIC_OK);
        EXPECT_EQ(sim_->requests().size(), 1u);
        EXPECT_TRUE(log_.starting("bic_log_bytes").empty());
    }
}

// With the bus held busy while the queues fill, one waiting priority-2
// request goes after every five completed priority-0/1 requests.
TEST_F(LinkTest, LowPriorityRunsAfterFiveInARow) {
    start({}, 10000);  // the held answer stays within the response timeout
    // Holds back the answer to the first write. All the other requests have to be queued within
    // this window, or the order seen later says nothing about the priorities.
    sim_->control("delay 1500");
    // The 12 writes and 2 reads queued behind the busy write, which is not counted here.
    constexpr size_t kQueued = 14;
    std::atomic<pid_t> tids[kQueued] = {};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Starts a thread that stores its id and then makes one blocking link call. The busy write
    // passes no id, since the test waits for it by looking at the line.
    auto submit = [&](std::atomic<pid_t> *tid, std::function<bic_error_t()> call) {
        // call and tid are copied because they are gone once submit returns, while the thread runs
        // on; failures lives until the threads are joined.
        threads.emplace_back([call, tid, &failures] {
            if (tid != nullptr) *tid = own_tid();
            if (call() != BIC_OK) failures++;
        });
    };
    submit(nullptr,
           [this] { return bic_write_register_priority(bic_, 0x100, 1, BIC_PRIORITY_HIGH); });
    // The queues may fill only once the first write is on the line; otherwise a queued request
    // could go out ahead of it.
    ASSERT_TRUE(
        kest_test::wait_until([this] { return sim_->requests().size() == 1; }, milliseconds(10000)))
        << "the busy write never reached the line";
    // Even numbers get priority 1 and odd ones priority 0, so both count towards the same run of
    // five. i is copied into the call because the loop changes it.
    for (uint32_t i = 0; i < 12; i++) {
        bic_priority_t priority = i % 2 ? BIC_PRIORITY_HIGH : BIC_PRIORITY_NORMAL;
        submit(&tids[i], [this, i, priority] {
            return bic_write_register_priority(bic_, 0x200 + i, 1, priority);
        });
    }
    // The low-priority requests are reads, so their function code alone tells them from the writes
    // in the simulator's record.
    for (uint32_t r = 0; r < 2; r++)
        submit(&tids[12 + r], [this, r] {
            return bic_load_range_priority(bic_, 0x300 + r, 0x300 + r, BIC_PRIORITY_LOW);
        });
    EXPECT_TRUE(wait_all_waiting(tids, kQueued)) << "not every request got queued";
    // A second request on the line would mean that the worker had begun to choose before both
    // queues were full.
    EXPECT_EQ(sim_->requests().size(), 1u) << "the held answer ended before all were queued";
    // Left at 1500 ms, the delay could add some 21 s over the 14 queued requests.
    sim_->control("delay 0");
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);

    auto seen = sim_->requests();
    // The busy write and the 14 queued requests, none of them repeated.
    ASSERT_EQ(seen.size(), 15u);
    EXPECT_EQ(seen[0].address, 0x100);
    // Positions of the two reads. Writes take 0 to 4, with the busy one counted among the five,
    // then comes a read at 5, writes at 6 to 10, a read at 11 and the last three writes at 12 to
    // 14.
    std::vector<size_t> reads;
    for (size_t i = 0; i < seen.size(); i++)
        if (seen[i].function == 3) reads.push_back(i);
    // Busy write + 4 = five in a row, read, five more, read, the rest.
    EXPECT_EQ(reads, (std::vector<size_t>{5, 11}));
}

// Failed Modbus calls (here refused as busy, which leaves a write undone)
// are retried twice at priority 0 and 1 with a warning and a pause each
// time; priority 2 is never retried.
TEST_F(LinkTest, RetriesByPriority) {
    start();
    // failures is how many attempts the simulator refuses and executions how many requests must
    // then arrive: failures + 1 but at most 3 at priority 0 and 1, and a single one at priority 2.
    // The pause is 50 ms at priority 0 and 25 ms at priority 1.
    struct Case {
        const char *name;
        bic_priority_t priority;
        bool write;
        int failures;
        bic_error_t expected;
        size_t executions;
        double pause_ms;
    } cases[] = {
        {"priority 1 write fails three times", BIC_PRIORITY_NORMAL, true, 3, BIC_ERR_MODBUS, 3, 25},
        {"priority 0 write fails three times", BIC_PRIORITY_HIGH, true, 3, BIC_ERR_MODBUS, 3, 50},
        {"priority 1 write succeeds on the second attempt", BIC_PRIORITY_NORMAL, true, 1, BIC_OK, 2,
         25},
        {"priority 0 range read succeeds on the third attempt", BIC_PRIORITY_HIGH, false, 2, BIC_OK,
         3, 50},
        {"priority 2 range read fails once", BIC_PRIORITY_LOW, false, 1, BIC_ERR_MODBUS, 1, 0},
    };
    uint32_t address = 0x400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh addresses, starting at 0x410, so a value cached by an earlier case
        // cannot pass for a result of this one.
        address += 0x10;
        // The attempts of a case use up all its refusals, so none is left over for the next case.
        sim_->control("fail-next " + std::to_string(c.failures) + " 6");
        sim_->clear_log();
        log_.clear();
        bic_error_t rc = c.write ? bic_write_register_priority(bic_, address, 7, c.priority)
                                 : bic_load_range_priority(bic_, address, address + 1, c.priority);
        EXPECT_EQ(rc, c.expected);

        auto seen = sim_->requests();
        ASSERT_EQ(seen.size(), c.executions);
        auto warnings = log_.starting("bic_worker_main: Retrying");
        // One warning for each repeated attempt; the first attempt gives none, and so a priority 2
        // failure leaves no warning at all.
        ASSERT_EQ(warnings.size(), std::min<size_t>(c.executions - 1, 2));
        for (size_t i = 0; i < warnings.size(); i++) {
            EXPECT_EQ(warnings[i].first, LOG_WARNING);
            EXPECT_EQ(warnings[i].second,
                      "bic_worker_main: Retrying priority=" + std::to_string(c.priority) +
                          " type=" + std::to_string(c.write ? 1 : 0) + " attempt " +
                          std::to_string(i + 1) +
                          "/3 due to modbus error: " + modbus_text(EMBXSBUSY));
            // Warning i lies between request i and request i + 1, so the time between their
            // arrivals contains the pause.
            double gap = seen[i + 1].t_ms - seen[i].t_ms;
            // One millisecond of slack for the clock below, and half a second above for a busy
            // machine.
            EXPECT_GE(gap, c.pause_ms - 1) << "attempt " << i + 1;
            EXPECT_LT(gap, c.pause_ms + 500) << "attempt " << i + 1;
        }
        uint16_t value = 0;
        if (c.expected == BIC_OK) {
            EXPECT_EQ(bic_read_register(bic_, address, &value), BIC_OK);
        } else {
            // A write that failed leaves no entry in the cache, so the address is still not
            // loaded.
            EXPECT_EQ(bic_read_register(bic_, address, &value), BIC_ERR_NOT_LOADED);
            // Asked for after the cache miss just above: the miss does not replace the text of the
            // Modbus error.
            EXPECT_STREQ(bic_get_error_string(bic_), modbus_text(EMBXSBUSY).c_str());
        }
    }
}

// With no answer at all, a low-priority read ends after a single time-out because it is not
// retried. The link must remain usable afterwards, which the flush at the end checks.
TEST_F(LinkTest, SilentControllerTimesOutAndFlushWorks) {
    start({"--silent"}, 100);
    auto t0 = steady_clock::now();
    EXPECT_EQ(bic_load_range_priority(bic_, 0, 0, BIC_PRIORITY_LOW), BIC_ERR_MODBUS);
    auto elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - t0).count();
    // A little under the 100 ms time-out, to allow for clock rounding; the upper bound leaves room
    // for a busy machine.
    EXPECT_GE(elapsed, 90);
    EXPECT_LT(elapsed, 1000);
    EXPECT_STREQ(bic_get_error_string(bic_), modbus_text(ETIMEDOUT).c_str());
    EXPECT_TRUE(log_.has(
        LOG_ERR, "bic_load_range: Failed to read 1 BIC registers starting at 0x0000 (0): [errno=" +
                     std::to_string(ETIMEDOUT) + "] " + modbus_text(ETIMEDOUT)));
    EXPECT_EQ(bic_flush_priority(bic_, BIC_PRIORITY_HIGH), BIC_OK);
}

// CPU time of the whole process in milliseconds, all threads together, so a spinning worker shows
// up as much as a spinning caller. 2 s and 5000000 ns give 2005.
double process_cpu_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Neither the worker nor a waiting caller spins while the line is slow or
// the link is idle: a 300 ms answer and 300 ms of idling cost next to no CPU.
TEST_F(LinkTest, WaitingOnSlowLineOrIdleLinkSleeps) {
    start({}, 1000);
    for (int i = 0; i < 20; i++)  // fast transactions first
        ASSERT_EQ(bic_write_register_normal(bic_, 0x10, static_cast<uint16_t>(i)), BIC_OK);
    sim_->control("delay 300");
    struct Case {
        const char *name;
        std::function<void()> wait;
    } cases[] = {
        {"caller waits for a held answer",
         [this] { EXPECT_EQ(bic_write_register_normal(bic_, 0x10, 1), BIC_OK); }},
        {"link idle", [] { std::this_thread::sleep_for(milliseconds(300)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double cpu0 = process_cpu_ms();
        auto t0 = steady_clock::now();
        c.wait();
        double wall = std::chrono::duration<double, std::milli>(steady_clock::now() - t0).count();
        // Shows that the wait really lasted; without it a low CPU figure would prove nothing.
        EXPECT_GE(wall, 290);
        // One thread spinning through the 300 ms would use about 300 ms of CPU, ten times this
        // limit.
        EXPECT_LT(process_cpu_ms() - cpu0, 30) << "a thread spun while waiting";
    }
}

// Range writes go out in chunks of 123 registers, each chunk cached once
// written.
TEST_F(LinkTest, RangeWritesAreChunked) {
    start();
    // 123 registers is the most that one function 16 request may carry. 250 leaves a remainder of
    // 4, 246 divides evenly and must not end in an empty chunk, and 0 succeeds without sending
    // anything.
    struct Case {
        uint32_t count;
        std::vector<uint16_t> chunks;
    } cases[] = {{250, {123, 123, 4}}, {246, {123, 123}}, {123, {123}}, {0, {}}};
    const uint32_t start_address = 0x2000;
    // Every case writes to the same addresses, so each starts its values 0x1000 higher; words
    // cached by the case before could otherwise pass for this one's.
    uint16_t base = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<uint16_t> words(c.count);
        for (uint32_t i = 0; i < c.count; i++) words[i] = static_cast<uint16_t>(base + i);
        base = static_cast<uint16_t>(base + 0x1000);
        sim_->clear_log();
        ASSERT_EQ(
            bic_write_range_normal(bic_, start_address, c.count, c.count ? words.data() : nullptr),
            BIC_OK);
        auto seen = sim_->requests();
        ASSERT_EQ(seen.size(), c.chunks.size());
        // Registers covered by the chunks already checked. For 250 registers it goes 0, 123, 246,
        // and the chunks start at 0x2000, 0x207B and 0x20F6.
        uint32_t offset = 0;
        for (size_t i = 0; i < seen.size(); i++) {
            EXPECT_EQ(seen[i].function, 16);
            EXPECT_EQ(seen[i].address, start_address + offset);
            EXPECT_EQ(seen[i].count, c.chunks[i]);
            EXPECT_EQ(seen[i].data, std::vector<uint16_t>(words.begin() + offset,
                                                          words.begin() + offset + c.chunks[i]));
            offset += c.chunks[i];
        }
        // The words must come back from the cache in one piece across the chunk borders. The
        // caller owns the returned buffer and frees it.
        uint16_t *values = nullptr;
        ASSERT_EQ(bic_read_range(bic_, start_address, c.count, &values), BIC_OK);
        EXPECT_EQ(std::vector<uint16_t>(values, values + c.count), words);
        free(values);
    }
}

// A range write that fails in its second chunk is retried as a whole: each attempt sends the first
// chunk again, and the third chunk never goes out.
TEST_F(LinkTest, FailedMiddleChunkKeepsEarlierChunksAndRestartsFromFirst) {
    start();
    const uint32_t first = 0x3000;
    // 0x3080 lies in the second chunk, which covers 0x307B to 0x30F5. It is refused as busy, which
    // leaves the write undone and so allows a retry.
    sim_->control("exception 0x3080-0x3080 6 16");
    std::vector<uint16_t> words(250);
    for (uint32_t i = 0; i < 250; i++) words[i] = static_cast<uint16_t>(0x5000 + i);
    EXPECT_EQ(bic_write_range_normal(bic_, first, 250, words.data()), BIC_ERR_MODBUS);

    std::vector<uint16_t> addresses;
    for (const kestsim::Request &r : sim_->requests()) addresses.push_back(r.address);
    // Three attempts of two chunks each. The third chunk would start at 0x30F6 and is missing
    // because an attempt ends at its first failure.
    EXPECT_EQ(addresses, (std::vector<uint16_t>{0x3000, 0x307B, 0x3000, 0x307B, 0x3000, 0x307B}));
    // The logged data begins with word 123, which is 0x5000 + 0x7B = 0x507B. One such line appears
    // per attempt.
    EXPECT_EQ(log_.starting("bic_write_range: Failed to write 123 BIC registers starting at 0x307B "
                            "(12411) with data  507b 507c")
                  .size(),
              3u);
    // The first and last registers of the chunk that was written, 0x3000 and 0x307A.
    for (uint32_t a : {first, first + 0x7A}) EXPECT_EQ(cached(a), words[a - first]);
    uint16_t value = 0;
    // The first register of the refused chunk was never cached, although it was sent three times.
    EXPECT_EQ(bic_read_register(bic_, first + 0x7B, &value), BIC_ERR_NOT_LOADED);
}

// Follows one cache through a miss, a preload, a load, a failed load, range reads and the walk.
// The steps build on each other: the final order check depends on all the registers entered before
// it.
TEST_F(LinkTest, CacheHoldsLastTransferredValues) {
    start();
    for (int i = 0; i < 4; i++)
        sim_->control("set " + std::to_string(0x40 + i) + " " + std::to_string(100 + i));
    uint16_t value = 0xDEAD;
    EXPECT_EQ(bic_read_register(bic_, 0x40, &value), BIC_ERR_NOT_LOADED);
    // A miss leaves the caller's variable untouched.
    EXPECT_EQ(value, 0xDEAD);
    EXPECT_TRUE(log_.has(LOG_ERR, "bic_read_register: address 0x0040 (64) not loaded"));

    // Preloaded addresses read 0 before the first read, without traffic.
    ASSERT_EQ(bic_cache_preload(bic_, 0x40, 0x44), BIC_OK);
    EXPECT_EQ(cached(0x40), 0);
    EXPECT_TRUE(sim_->requests().empty());

    ASSERT_EQ(bic_load_range_priority(bic_, 0x40, 0x43, BIC_PRIORITY_LOW), BIC_OK);
    EXPECT_EQ(cached(0x40), 100);
    EXPECT_EQ(cached(0x43), 103);
    // 0x44 lies outside the loaded range and so keeps its preloaded 0.
    EXPECT_EQ(cached(0x44), 0);
    // Preloading again keeps what is there.
    ASSERT_EQ(bic_cache_preload(bic_, 0x40, 0x44), BIC_OK);
    EXPECT_EQ(cached(0x40), 100);

    // A failed load leaves the cache as it was.
    sim_->control("set 0x40 999");
    sim_->control("exception 0x40-0x43 2");
    EXPECT_EQ(bic_load_range_priority(bic_, 0x40, 0x43, BIC_PRIORITY_LOW), BIC_ERR_MODBUS);
    // The simulator now holds 999 here, so the old 100 shows that the failed load changed nothing.
    EXPECT_EQ(cached(0x40), 100);

    // bic_read_range is all or nothing.
    uint16_t *values = nullptr;
    // The fifth register, 0x44, is only preloaded, and that is enough for a range read to succeed.
    ASSERT_EQ(bic_read_range(bic_, 0x40, 5, &values), BIC_OK);
    EXPECT_EQ(std::vector<uint16_t>(values, values + 5),
              (std::vector<uint16_t>{100, 101, 102, 103, 0}));
    free(values);
    // A known address to start from, so the check below can tell that the failed call did not
    // touch the out pointer. Of the registers 0x43 to 0x45 only the last is missing, and the log
    // names that one.
    uint16_t sentinel = 0;
    values = &sentinel;
    EXPECT_EQ(bic_read_range(bic_, 0x43, 3, &values), BIC_ERR_NOT_LOADED);
    EXPECT_EQ(values, &sentinel);
    EXPECT_TRUE(log_.has(LOG_ERR, "bic_read_range: address 0x0045 (69) not loaded"));

    // The walk follows insertion order; a nonzero visit result ends it.
    ASSERT_EQ(bic_write_register_normal(bic_, 0x10, 1), BIC_OK);
    // The lower address is written second, so insertion order and address order differ in the
    // check below.
    ASSERT_EQ(bic_write_register_normal(bic_, 0x08, 2), BIC_OK);
    std::vector<uint32_t> order;
    // The lambda captures nothing and gets its result list through arg, the way the walk hands
    // state to its callback.
    auto visit = [](uint32_t address, uint16_t, int, void *arg) {
        static_cast<std::vector<uint32_t> *>(arg)->push_back(address);
        return 0;
    };
    ASSERT_EQ(bic_cache_foreach(bic_, visit, &order), BIC_OK);
    // Loading 0x40 to 0x43 after the preload did not move them: an entry keeps the place of its
    // first insertion.
    EXPECT_EQ(order, (std::vector<uint32_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0x10, 0x08}));
    order.clear();
    auto stop_at_0x42 = [](uint32_t address, uint16_t, int, void *arg) {
        static_cast<std::vector<uint32_t> *>(arg)->push_back(address);
        return address == 0x42 ? 1 : 0;
    };
    ASSERT_EQ(bic_cache_foreach(bic_, stop_at_0x42, &order), BIC_OK);
    // The register at which the visit asks to stop has itself been visited, and ending early still
    // counts as success.
    EXPECT_EQ(order, (std::vector<uint32_t>{0x40, 0x41, 0x42}));
}

// Two characters share a register, and the order says which byte comes first. The same text is
// stored in both orders, read back, and then written with different counts and lengths.
TEST_F(LinkTest, TextsInBothByteOrders) {
    start();
    // 'A' is 0x41 and 'B' 0x42, so "AB" is 0x4241 with the low byte first and 0x4142 with the high
    // byte first. The odd fifth character takes half a register, 0x0045 or 0x4500.
    for (const char *cmd : {"set 0x50 0x4241", "set 0x51 0x4443", "set 0x52 0x0045",
                            "set 0x60 0x4142", "set 0x61 0x4344", "set 0x62 0x4500"})
        sim_->control(cmd);
    ASSERT_EQ(bic_load_range_priority(bic_, 0x50, 0x52, BIC_PRIORITY_LOW), BIC_OK);
    ASSERT_EQ(bic_load_range_priority(bic_, 0x60, 0x62, BIC_PRIORITY_LOW), BIC_OK);
    // length counts characters, not registers. The third case reads the low-first words in the
    // wrong order and gets each pair swapped; length 0 gives an empty string that is freed like
    // the others.
    struct ReadCase {
        uint32_t start;
        bic_string_order_t order;
        uint32_t length;
        const char *expected;
    } reads[] = {{0x50, BIC_STRING_ORDER_LOW_FIRST, 5, "ABCDE"},
                 {0x60, BIC_STRING_ORDER_HIGH_FIRST, 5, "ABCDE"},
                 {0x50, BIC_STRING_ORDER_HIGH_FIRST, 4, "BADC"},
                 {0x50, BIC_STRING_ORDER_LOW_FIRST, 0, ""}};
    for (const ReadCase &c : reads) {
        SCOPED_TRACE(c.expected);
        char *text = nullptr;
        ASSERT_EQ(bic_read_string(bic_, c.start, c.length, c.order, &text), BIC_OK);
        EXPECT_STREQ(text, c.expected);
        free(text);
    }
    char *text = nullptr;
    // Three characters need two registers, 0x52 and 0x53, and the second was never loaded.
    EXPECT_EQ(bic_read_string(bic_, 0x52, 3, BIC_STRING_ORDER_LOW_FIRST, &text),
              BIC_ERR_NOT_LOADED);

    // count is the number of registers to write and length the number of characters to take at
    // most. Registers past the end of the text are filled with zeros. One register holds two
    // characters, so count 1 with length 3 is refused, and so is length 0.
    struct WriteCase {
        const char *name;
        const char *text;
        uint32_t count, length;
        bic_string_order_t order;
        bic_error_t expected;
        std::vector<uint16_t> words;
    } writes[] = {
        {"ABC order 0", "ABC", 3, 3, BIC_STRING_ORDER_LOW_FIRST, BIC_OK, {0x4241, 0x0043, 0x0000}},
        {"ABC order 1", "ABC", 3, 3, BIC_STRING_ORDER_HIGH_FIRST, BIC_OK, {0x4142, 0x4300, 0x0000}},
        {"text shorter than length",
         "AB",
         3,
         6,
         BIC_STRING_ORDER_LOW_FIRST,
         BIC_OK,
         {0x4241, 0, 0}},
        {"count too small", "ABC", 1, 3, BIC_STRING_ORDER_LOW_FIRST, BIC_ERR_INVALID_ARGUMENT, {}},
        {"length 0", "ABC", 3, 0, BIC_STRING_ORDER_LOW_FIRST, BIC_ERR_INVALID_ARGUMENT, {}},
    };
    for (const WriteCase &c : writes) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so reading past the text is caught by ASan.
        std::unique_ptr<char[]> copy(new char[strlen(c.text) + 1]);
        memcpy(copy.get(), c.text, strlen(c.text) + 1);
        sim_->clear_log();
        EXPECT_EQ(bic_write_string(bic_, 0x70, c.count, c.length, c.order, copy.get()), c.expected);
        auto seen = requests_of(16);
        if (c.expected != BIC_OK) {
            // Refused arguments must not put even a part of the text on the line.
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].address, 0x70);
        EXPECT_EQ(seen[0].data, c.words);
    }
}

// Registers are written whole, so a byte write takes the other half from the cached word and sends
// the merged register with function 6.
TEST_F(LinkTest, ByteWritesMergeIntoTheCachedWord) {
    start();
    // Starting from 0x3456, the byte 0x12 gives 0x1256 as the high half and 0x3412 as the low
    // half.
    struct Case {
        register_part_t part;
        uint16_t expected;
    } cases[] = {{REGISTER_PART_MSB, 0x1256}, {REGISTER_PART_LSB, 0x3412}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.part);
        // Set and loaded again in each round, because the round before left its merged word in
        // both the simulator and the cache.
        sim_->control("set 0x70 0x3456");
        ASSERT_EQ(bic_load_range_priority(bic_, 0x70, 0x70, BIC_PRIORITY_LOW), BIC_OK);
        sim_->clear_log();
        log_.clear();
        ASSERT_EQ(bic_write_byte(bic_, 0x70, c.part, 0x12), BIC_OK);
        auto seen = requests_of(6);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].data, std::vector<uint16_t>{c.expected});
        EXPECT_EQ(cached(0x70), c.expected);
        uint8_t byte = 0;
        ASSERT_EQ(bic_read_byte(bic_, 0x70, c.part, &byte), BIC_OK);
        EXPECT_EQ(byte, 0x12);
        // The byte line, then the line of the whole-register write.
        auto lines = log_.starting("bic_write_");
        // The byte write goes through the whole-register write, so both log a line, in that order.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].second, std::string("bic_write_byte: Writing address 0x0070 (112) ") +
                                       (c.part == REGISTER_PART_MSB ? "MSB" : "LSB") +
                                       " with value 0x0012 (18)");
        char merged[96];
        snprintf(merged, sizeof merged,
                 "bic_write_register_priority: Writing address 0x0070 (112) with value 0x%04X (%d)",
                 c.expected, c.expected);
        EXPECT_EQ(lines[1].second, merged);
        EXPECT_EQ(lines[1].first, LOG_DEBUG);
    }
    sim_->clear_log();
    // Without a cached word there is no other half to merge with, so the call fails and sends
    // nothing.
    EXPECT_EQ(bic_write_byte(bic_, 0x71, REGISTER_PART_LSB, 1), BIC_ERR_NOT_LOADED);
    EXPECT_EQ(bic_write_byte(bic_, 0x70, REGISTER_PART_WORD, 1), BIC_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(sim_->requests().empty());
}

// Two threads writing the two halves of one register: every word on the line
// carries the latest byte of both, so neither write is lost.
TEST_F(LinkTest, ConcurrentByteWritesToBothHalvesKeepBoth) {
    start();
    // Loads the register first, since a byte write to one that is not cached is refused.
    ASSERT_EQ(bic_load_range_priority(bic_, 0x80, 0x80, BIC_PRIORITY_LOW), BIC_OK);
    sim_->clear_log();
    const int rounds = 40;
    std::atomic<int> failures{0};
    // Each thread writes 1 to 40 into its own half, so in a correct run neither half ever goes
    // down.
    auto writer = [&](register_part_t part) {
        for (int i = 1; i <= rounds; i++)
            if (bic_write_byte(bic_, 0x80, part, static_cast<uint8_t>(i)) != BIC_OK) failures++;
    };
    std::thread high(writer, REGISTER_PART_MSB);
    std::thread low(writer, REGISTER_PART_LSB);
    high.join();
    low.join();
    EXPECT_EQ(failures.load(), 0);
    // Both halves end at 40, which makes the word 0x2828.
    EXPECT_EQ(cached(0x80), (rounds << 8) | rounds);

    auto seen = requests_of(6);
    ASSERT_EQ(seen.size(), 2u * rounds);
    // The last value seen in each half. If a merge used a stale word, one half would step back, as
    // in 0x0503 followed by 0x0404, where the high byte falls from 5 to 4.
    int msb = 0, lsb = 0;
    for (const kestsim::Request &r : seen) {
        int m = r.data.at(0) >> 8, l = r.data.at(0) & 0xFF;
        EXPECT_GE(m, msb) << "high byte went back: lost update";
        EXPECT_GE(l, lsb) << "low byte went back: lost update";
        msb = m;
        lsb = l;
    }
    // Read again from the simulator, so the final check covers the controller's register and not
    // just the cache.
    ASSERT_EQ(bic_load_range_priority(bic_, 0x80, 0x80, BIC_PRIORITY_LOW), BIC_OK);
    EXPECT_EQ(cached(0x80), (rounds << 8) | rounds);
}

// Each call must be refused by its argument check alone, before anything is queued or sent.
TEST_F(LinkTest, InvalidArgumentsAreRefusedWithoutTraffic) {
    start();
    // Puts the top registers in the cache, so that the cases at 0xFFFF and 0xFFF0 are refused for
    // their arguments and not because an address is not loaded.
    ASSERT_EQ(bic_cache_preload(bic_, 0xFFF0, 0xFFFF), BIC_OK);
    const uint16_t words[2] = {1, 2};
    uint16_t value = 0;
    uint16_t *values = nullptr;
    uint8_t byte = 0;
    char *text = nullptr;
    // One past BIC_PRIORITY_LOW, which is 2.
    const auto bad_priority = static_cast<bic_priority_t>(3);
    // The range cases start at the last valid address, 0xFFFF, and reach one further. The string
    // cases do the same: three characters take two registers, so they would need 0x10000.
    struct Case {
        const char *name;
        std::function<bic_error_t()> call;
    } cases[] = {
        {"first after last",
         [&] { return bic_load_range_priority(bic_, 0x10, 0x0F, BIC_PRIORITY_LOW); }},
        {"range end above 0xFFFF",
         [&] { return bic_load_range_priority(bic_, 0xFFFF, 0x10000, BIC_PRIORITY_LOW); }},
        {"load bad priority", [&] { return bic_load_range_priority(bic_, 0, 1, bad_priority); }},
        {"write address 0x10000", [&] { return bic_write_register_normal(bic_, 0x10000, 1); }},
        {"write bad priority",
         [&] { return bic_write_register_priority(bic_, 0, 1, static_cast<bic_priority_t>(-1)); }},
        {"write range past 0xFFFF", [&] { return bic_write_range_normal(bic_, 0xFFFF, 2, words); }},
        {"write range without words", [&] { return bic_write_range_normal(bic_, 0, 2, nullptr); }},
        {"write range bad priority",
         [&] { return bic_write_range_priority(bic_, 0, 2, words, bad_priority); }},
        {"flush bad priority", [&] { return bic_flush_priority(bic_, bad_priority); }},
        {"read address 0x10000", [&] { return bic_read_register(bic_, 0x10000, &value); }},
        {"read range past 0xFFFF", [&] { return bic_read_range(bic_, 0xFFFF, 2, &values); }},
        {"read byte of a word",
         [&] { return bic_read_byte(bic_, 0xFFF0, REGISTER_PART_WORD, &byte); }},
        {"write byte address 0x10000",
         [&] { return bic_write_byte(bic_, 0x10000, REGISTER_PART_MSB, 1); }},
        {"preload past 0xFFFF", [&] { return bic_cache_preload(bic_, 0xFFFF, 0x10000); }},
        {"write string past 0xFFFF",
         [&] { return bic_write_string(bic_, 0xFFFF, 2, 3, BIC_STRING_ORDER_LOW_FIRST, "abc"); }},
        {"read string past 0xFFFF",
         [&] { return bic_read_string(bic_, 0xFFFF, 3, BIC_STRING_ORDER_LOW_FIRST, &text); }},
        {"NULL handle load", [&] { return bic_load_range_normal(nullptr, 0, 1); }},
        {"NULL handle write", [&] { return bic_write_register_normal(nullptr, 0, 1); }},
        {"NULL handle read", [&] { return bic_read_register(nullptr, 0, &value); }},
        {"NULL handle logging", [&] { return bic_set_logging_enabled(nullptr, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), BIC_ERR_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(sim_->requests().empty());
    EXPECT_TRUE(log_.has(LOG_ERR, "bic_read_register: BIC is NULL"));
    // This call has no error code to return, so a NULL handle gives a NULL text.
    EXPECT_EQ(bic_get_error_string(nullptr), nullptr);
    bic_close(nullptr);
}

// Once a stop is requested nothing more reaches the line: queued requests
// and late submissions complete with 4 and bic_close returns.
TEST_F(LinkTest, CloseCompletesQueuedRequestsWithFour) {
    start({}, 10000);  // the held answer stays within the response timeout
    sim_->control("delay 1500");
    // The threads below use this copy; bic_ is cleared so that TearDown does not close the link a
    // second time.
    bic_t *link = bic_;
    bic_ = nullptr;  // closed by this test
    // Written by the busy thread and read only after that thread is joined.
    bic_error_t in_flight = BIC_OK;
    std::thread busy([&] { in_flight = bic_write_register_normal(link, 0x90, 1); });
    ASSERT_TRUE(
        kest_test::wait_until([this] { return sim_->requests().size() == 1; }, milliseconds(10000)))
        << "the busy write never reached the line";

    // Filled with BIC_OK, so a call that never set its result fails the comparison at the end.
    // Each thread writes an element of its own, so no lock is needed.
    std::vector<bic_error_t> queued(4, BIC_OK);
    std::atomic<pid_t> tids[4] = {};
    std::vector<std::thread> waiters;
    // One request for each of the three priorities and a flush, so that requests of every kind are
    // waiting when the stop comes.
    waiters.emplace_back([&] {
        tids[0] = own_tid();
        queued[0] = bic_write_register_priority(link, 0x91, 1, BIC_PRIORITY_HIGH);
    });
    waiters.emplace_back([&] {
        tids[1] = own_tid();
        queued[1] = bic_write_register_normal(link, 0x92, 1);
    });
    waiters.emplace_back([&] {
        tids[2] = own_tid();
        queued[2] = bic_load_range_priority(link, 0x93, 0x94, BIC_PRIORITY_LOW);
    });
    waiters.emplace_back([&] {
        tids[3] = own_tid();
        queued[3] = bic_flush_priority(link, BIC_PRIORITY_NORMAL);
    });
    EXPECT_TRUE(wait_all_waiting(tids, 4)) << "not every request got queued";

    std::atomic<bool> closed{false};
    // An array of one, because wait_all_waiting takes an array of ids.
    std::atomic<pid_t> closer_tid[1] = {};
    // Closing needs a thread of its own: bic_close blocks until the request on the line is done,
    // and the test has to look at the link meanwhile.
    std::thread closer([&] {
        closer_tid[0] = own_tid();
        bic_close(link);
        closed = true;
    });
    // Once the closer sleeps it is inside bic_close, so the stop has been requested before the
    // late write below is tried.
    EXPECT_TRUE(wait_all_waiting(closer_tid, 1));
    EXPECT_EQ(sim_->requests().size(), 1u) << "the held answer ended too soon for this test";
    EXPECT_FALSE(closed.load()) << "close did not wait for the request on the line";
    // Made while bic_close still waits for the held answer, so the handle still exists. The late
    // write is turned away at once and does not join the queue.
    EXPECT_EQ(bic_write_register_normal(link, 0x95, 1), BIC_ERR_MUTEX);

    closer.join();
    busy.join();
    for (std::thread &t : waiters) t.join();
    // The request already on the line is not cut off: its answer is awaited and it succeeds.
    EXPECT_EQ(in_flight, BIC_OK);
    EXPECT_EQ(queued, std::vector<bic_error_t>(4, BIC_ERR_MUTEX));
    auto seen = sim_->requests();
    // Of all the requests, only the busy write reached the simulator.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].address, 0x90);
}

// A register is confirmed once a read brought it, and no longer once a
// read of it failed (it keeps its value); a write or the preload confirms
// nothing. bic_read_confirmed reads the registers again unless all are
// confirmed, and fails with nothing handed out when that read fails.
TEST_F(LinkTest, ConfirmedRegistersAreThoseTheLastReadBrought) {
    start();
    sim_->control("set 0x30-0x33 0x1111");
    ASSERT_EQ(bic_cache_preload(bic_, 0x30, 0x31), BIC_OK);
    // Makes 0x32 differ from its neighbours, so the read below shows that the controller took the
    // write.
    ASSERT_EQ(bic_write_register_normal(bic_, 0x32, 0x2222), BIC_OK);
    EXPECT_EQ(bic_registers_confirmed(bic_, 0x30, 1), 0) << "preloaded";
    EXPECT_EQ(bic_registers_confirmed(bic_, 0x32, 1), 0) << "written";
    EXPECT_EQ(bic_registers_confirmed(bic_, 0x40, 1), 0) << "not cached";

    sim_->clear_log();
    uint16_t words[4] = {};
    // 0x30 and 0x31 are preloaded, 0x32 is written and 0x33 is not cached at all; none is
    // confirmed, so all four are fetched with a single read.
    ASSERT_EQ(bic_read_confirmed(bic_, 0x30, 4, words), BIC_OK);
    EXPECT_EQ(std::vector<uint16_t>(words, words + 4),
              (std::vector<uint16_t>{0x1111, 0x1111, 0x2222, 0x1111}));
    ASSERT_EQ(sim_->requests().size(), 1u) << "one read of the four";
    EXPECT_EQ(sim_->requests()[0].address, 0x30);
    EXPECT_EQ(sim_->requests()[0].count, 4);
    EXPECT_EQ(bic_registers_confirmed(bic_, 0x30, 4), 1);

    sim_->clear_log();
    ASSERT_EQ(bic_read_confirmed(bic_, 0x31, 2, words), BIC_OK);
    EXPECT_TRUE(sim_->requests().empty()) << "confirmed registers come from the cache";

    sim_->control("exception 0x33-0x33 4");
    // The exception covers 0x33 alone, but the read also asks for 0x32 and fails as a whole. 0x30
    // and 0x31 are outside this read and stay confirmed.
    EXPECT_EQ(bic_load_range_priority(bic_, 0x32, 0x33, BIC_PRIORITY_LOW), BIC_ERR_MODBUS);
    EXPECT_EQ(bic_registers_confirmed(bic_, 0x30, 2), 1);
    EXPECT_EQ(bic_registers_confirmed(bic_, 0x33, 1), 0) << "its last read failed";
    EXPECT_EQ(cached(0x33), 0x1111) << "and it keeps its value";
    // The exception is still set, so the new read that 0x33 now needs fails too, and the caller's
    // buffer must keep this marker.
    words[0] = 0xDEAD;
    EXPECT_EQ(bic_read_confirmed(bic_, 0x33, 1, words), BIC_ERR_MODBUS);
    EXPECT_EQ(words[0], 0xDEAD);

    // A byte merged into a preloaded register takes the other byte from
    // the controller, not the preloaded 0.
    sim_->control("set 0x38 0xABCD");
    ASSERT_EQ(bic_cache_preload(bic_, 0x38, 0x38), BIC_OK);
    sim_->clear_log();
    // The register is not confirmed, so it is read before the merge: 0xABCD with the high byte
    // 0x12 gives 0x12CD. Merging into the preloaded 0 would have sent 0x1200 and wiped the low
    // byte.
    ASSERT_EQ(bic_write_byte(bic_, 0x38, REGISTER_PART_MSB, 0x12), BIC_OK);
    auto writes = requests_of(6);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data, std::vector<uint16_t>{0x12CD});
}

// A register is known once the controller gave it: a read brought it or it
// took a write; a failed read later keeps it known. Reads of a register that
// is only preloaded are counted on the reading thread.
TEST_F(LinkTest, KnownRegistersAreThoseTheControllerGave) {
    start();
    sim_->control("set 0x50-0x53 0x0505");
    ASSERT_EQ(bic_cache_preload(bic_, 0x50, 0x53), BIC_OK);
    // Walks the cache and collects the known flag that the callback receives for each address.
    auto known_walk = [this] {
        std::map<uint32_t, int> seen;
        EXPECT_EQ(bic_cache_foreach(
                      bic_,
                      [](uint32_t address, uint16_t, int known, void *arg) {
                          (*static_cast<std::map<uint32_t, int> *>(arg))[address] = known;
                          return 0;
                      },
                      &seen),
                  BIC_OK);
        return seen;
    };
    EXPECT_EQ(bic_registers_known(bic_, 0x50, 1), 0) << "preloaded";
    EXPECT_EQ(bic_registers_known(bic_, 0x60, 1), 0) << "not cached";

    uint16_t value = 0;
    uint16_t *values = nullptr;
    // The counter keeps running, so the test compares differences from a starting value.
    unsigned long before = bic_unknown_reads();
    ASSERT_EQ(bic_read_register(bic_, 0x50, &value), BIC_OK);
    ASSERT_EQ(bic_read_range(bic_, 0x50, 4, &values), BIC_OK);
    free(values);
    // The count goes up once per call, not per register: the single read adds 1 and the range read
    // of four unknown registers adds 1.
    EXPECT_EQ(bic_unknown_reads() - before, 2u);
    unsigned long other_thread = 0;
    // Joined at once, so other_thread is set before it is checked. The new thread starts from 0
    // and sees its own read, not the two made above.
    std::thread([&] {
        uint16_t v = 0;
        (void)bic_read_register(bic_, 0x50, &v);
        other_thread = bic_unknown_reads();
    }).join();
    EXPECT_EQ(other_thread, 1u) << "each thread counts its own reads";

    ASSERT_EQ(bic_load_range_priority(bic_, 0x50, 0x51, BIC_PRIORITY_LOW), BIC_OK);
    ASSERT_EQ(bic_write_register_normal(bic_, 0x52, 7), BIC_OK);
    // Two registers brought by the read and one that took a write; the fourth is still only
    // preloaded.
    EXPECT_EQ(bic_registers_known(bic_, 0x50, 3), 1);
    EXPECT_EQ(bic_registers_known(bic_, 0x50, 4), 0) << "0x53 was never given";
    EXPECT_EQ(bic_registers_confirmed(bic_, 0x52, 1), 0) << "a write is known, not confirmed";
    EXPECT_EQ(known_walk(), (std::map<uint32_t, int>{{0x50, 1}, {0x51, 1}, {0x52, 1}, {0x53, 0}}));

    before = bic_unknown_reads();
    ASSERT_EQ(bic_read_register(bic_, 0x52, &value), BIC_OK);
    ASSERT_EQ(bic_read_range(bic_, 0x50, 3, &values), BIC_OK);
    free(values);
    EXPECT_EQ(bic_unknown_reads(), before) << "known registers";

    sim_->control("exception 0x50-0x53 4");
    EXPECT_EQ(bic_load_range_priority(bic_, 0x50, 0x53, BIC_PRIORITY_LOW), BIC_ERR_MODBUS);
    EXPECT_EQ(bic_registers_known(bic_, 0x50, 3), 1) << "a failed read keeps them known";
    // A failed read does not make a register known either, so 0x53 stays as it was.
    EXPECT_EQ(bic_registers_known(bic_, 0x53, 1), 0);
}

// Failures after the port is open: the line names the failing step, the
// handle stays NULL and the error text outlives it.
TEST_F(LinkTest, InitFailuresAfterConnect) {
    start();
    // The time-out is split into seconds and microseconds by division that truncates towards zero,
    // so both parts carry the sign: -1500 ms becomes -1 s and -500000 us.
    struct Case {
        const char *name;
        int slave, timeout_ms;
        std::string step;
    } cases[] = {
        {"slave address 300", 300, 150, "Failed to set modbus slave."},
        {"timeout 0", 1, 0, "Failed to set modbus timeout (sec=0, usec=0)."},
        {"negative timeout", 1, -1500, "Failed to set modbus timeout (sec=-1, usec=-500000)."},
        {"negative whole seconds", 1, -2000, "Failed to set modbus timeout (sec=-2, usec=0)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A pointer that is not null and never followed, so the check for nullptr below shows that
        // bic_init itself cleared it.
        bic_t *other = reinterpret_cast<bic_t *>(1);
        log_.clear();
        EXPECT_EQ(bic_init(sim_->tty().c_str(), c.slave, 115200, 'N', 8, 1, c.timeout_ms, &other),
                  BIC_ERR_MODBUS);
        EXPECT_EQ(other, nullptr);
        EXPECT_TRUE(log_.has(LOG_ERR, "bic_init: " + c.step + " device_path='" + sim_->tty() +
                                          "' address=" + std::to_string(c.slave) +
                                          " baud=115200 parity=N data_bits=8 stop_bits=1 timeout=" +
                                          std::to_string(c.timeout_ms) + "ms"));
        // No handle is left to ask after a failed opening, so the text comes from a call that
        // takes none.
        EXPECT_STREQ(bic_last_init_error_string(), strerror(EINVAL));
    }
    // The link opened first still works.
    EXPECT_EQ(bic_write_register_normal(bic_, 0x10, 5), BIC_OK);
}

// Openings that fail before any link exists; they need no simulator, so the test does without the
// fixture and keeps its own log capture.
TEST(LinkInit, FailuresLogTheLineAndKeepTheErrorText) {
    LogCapture log;
    // Both cases name the same missing device, yet the bad parity gives EINVAL and not ENOENT: it
    // is rejected when the RTU context is created, before the device is opened.
    struct Case {
        const char *name;
        char parity;
        const char *line;
        int expected_errno;
    } cases[] = {
        {"missing device", 'N',
         "bic_init: Failed to connect to modbus RTU. device_path='/nonexistent/bic-tty' address=1 "
         "baud=9600 parity=N data_bits=8 stop_bits=1 timeout=150ms",
         ENOENT},
        {"bad parity", 'X',
         "bic_init: Failed to create modbus RTU. device_path='/nonexistent/bic-tty' address=1 "
         "baud=9600 parity=X data_bits=8 stop_bits=1 timeout=150ms",
         EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        bic_t *bic = reinterpret_cast<bic_t *>(1);
        // Cleared so that a value left by an earlier case cannot satisfy the check; bic_init has
        // to leave the cause in errno even after logging and cleaning up.
        errno = 0;
        EXPECT_EQ(bic_init("/nonexistent/bic-tty", 1, 9600, c.parity, 8, 1, 150, &bic),
                  BIC_ERR_MODBUS);
        EXPECT_EQ(errno, c.expected_errno);
        EXPECT_EQ(bic, nullptr);
        EXPECT_TRUE(log.has(LOG_ERR, c.line));
        EXPECT_STREQ(bic_last_init_error_string(), strerror(c.expected_errno));
    }
}

}  // namespace
