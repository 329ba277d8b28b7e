// device_pass_test.cpp - the update pass against the simulated controller:
// the order of range reads (fast ranges, the moving slow window), the stop
// after seven failed reads in a row, the parameter walk and its error
// handling (unknown lookup values included), and the Modbus statistics.
//
// Most tests take a Qrz device as made by device_try_create and swap its
// range tables for small ones of their own, so that a pass is a handful of
// requests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "device.h"
#include "device_commands.h"
#include "device_lifecycle.h"
#include "device_test_support.h"
#include "param_kinds.h"

namespace {

using devtest::QrzRig;
using Reads = std::vector<std::pair<unsigned, unsigned>>;

// Ranges of one register each at 100, 101, ...
std::vector<address_range_t> single_registers(unsigned first, int count) {
    std::vector<address_range_t> rows;
    for (int i = 0; i < count; i++) rows.push_back({first + i, first + i, 0});
    return rows;
}

Reads as_reads(const std::vector<address_range_t> &rows, int from, int to) {
    Reads out;
    for (int i = from; i <= to; i++)
        out.emplace_back(rows[i].first, rows[i].last - rows[i].first + 1);
    return out;
}

Reads concat(Reads a, const Reads &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class PassTest : public ::testing::Test {
  protected:
    void SetUp() override { start({}); }

    void start(std::vector<std::string> sim_args, int timeout_ms = 1000) {
        rig_ = std::make_unique<QrzRig>(sim_args, timeout_ms);
        dev_ = rig_->create();
        ASSERT_NE(nullptr, dev_);
        use_tables(single_registers(100, 2), {});
        rig_->sim().clear_log();
    }

    void use_tables(std::vector<address_range_t> fast, std::vector<address_range_t> slow) {
        fast_ = std::move(fast);
        slow_ = std::move(slow);
        dev_->fast_ranges = fast_.data();
        dev_->fast_range_count = (int)fast_.size();
        dev_->slow_ranges = slow_.data();
        dev_->slow_range_count = (int)slow_.size();
    }

    device_error_t pass(bool load_all = false) {
        return device_load_parameters(dev_, load_all, &stop_);
    }

    std::string text_of(const char *name) {
        char *v = nullptr;
        EXPECT_EQ(PARAM_ERR_NONE, param_read_string(param_list_find(dev_->params, name), &v));
        std::string out = v != nullptr ? v : "(null)";
        free(v);
        return out;
    }
    int32_t int_of(const char *name) {
        int32_t v = -1;
        EXPECT_EQ(PARAM_ERR_NONE, param_read_int(param_list_find(dev_->params, name), &v));
        return v;
    }

    std::unique_ptr<QrzRig> rig_;
    device_t *dev_ = nullptr;
    std::vector<address_range_t> fast_, slow_;
    volatile sig_atomic_t stop_ = 0;
};

// With 11 slow ranges the passes read windows 0-2, 3-5, 6-8, 9-10, 0-2;
// the first (full) pass reads all of them. Fast ranges come first each time.
TEST_F(PassTest, SlowWindowMovesThreeRangesAPassWithoutWrapping) {
    use_tables(single_registers(100, 2), single_registers(200, 11));
    struct Step {
        bool load_all;
        int first, last;  // slow window read
        int next_after;
    };
    const Step steps[] = {
        {true, 0, 10, -1}, {false, 0, 2, 2},   {false, 3, 5, 5},
        {false, 6, 8, 8},  {false, 9, 10, 10}, {false, 0, 2, 2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE("window " + std::to_string(s.first) + "-" + std::to_string(s.last));
        rig_->sim().clear_log();
        ASSERT_EQ(DEVICE_OK, pass(s.load_all));
        EXPECT_EQ(concat(as_reads(fast_, 0, 1), as_reads(slow_, s.first, s.last)),
                  devtest::reads(rig_->sim()));
        EXPECT_EQ(s.next_after, dev_->next_slow_range);
    }
}

// Loop ends (where the loop time and the statistics are taken) fall on the
// passes that read the last slow range, and on every pass without slow ranges.
TEST_F(PassTest, LoopEndsOnThePassThatReadsTheLastSlowRange) {
    struct Case {
        int slow_count;
        std::vector<bool> loop_ends;  // per pass after the full one
    };
    const Case cases[] = {
        {0, {true, true, true}},
        {3, {true, true, true}},
        {4, {false, true, false, true}},
        {11, {false, false, false, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("slow ranges: " + std::to_string(c.slow_count));
        use_tables(single_registers(100, 1), single_registers(200, c.slow_count));
        dev_->next_slow_range = -1;
        ASSERT_EQ(DEVICE_OK, pass(true));
        for (bool ends : c.loop_ends) {
            ASSERT_EQ(DEVICE_OK, pass());
            // loop_timing_started is cleared at a loop end only.
            EXPECT_EQ(!ends, dev_->loop_timing_started);
        }
    }
}

// What the controller sees from a start: the identification reads, the Qrz
// one (register 10) last since that family is probed last, and then the
// whole Qrz table in table order, pass after pass.
TEST(QrzPasses, IdentificationThenEveryRangeOfTheTableInOrderPassAfterPass) {
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    const Reads identification = devtest::reads(rig.sim());
    ASSERT_FALSE(identification.empty());
    EXPECT_EQ(std::make_pair(10u, 1u), identification.back());

    Reads table;
    for (int i = 0; i < dev->fast_range_count; i++)
        table.emplace_back(dev->fast_ranges[i].first,
                           dev->fast_ranges[i].last - dev->fast_ranges[i].first + 1);
    ASSERT_EQ(196u, table.size());
    volatile sig_atomic_t stop = 0;
    ASSERT_EQ(DEVICE_OK, device_load_parameters(dev, true, &stop));
    ASSERT_EQ(DEVICE_OK, device_load_parameters(dev, false, &stop));
    ASSERT_EQ(DEVICE_OK, device_load_parameters(dev, false, &stop));
    EXPECT_EQ(concat(identification, concat(concat(table, table), table)),
              devtest::reads(rig.sim()));
    EXPECT_EQ(0, stop);
}

// Seven failed range reads in a row, counted across passes, set the stop
// flag; a success in between starts the count again. Each case gives the
// fast ranges that fail (exception rules) and how many passes run.
TEST_F(PassTest, SevenConsecutiveFailuresAcrossPassesStop) {
    struct Case {
        const char *name;
        int range_count;
        std::vector<int> failing;  // indexes into the fast table
        int passes;
        bool stops;
        int stopping_pass;  // 1-based, when stops
        unsigned requests;  // range reads sent in all
    };
    const Case cases[] = {
        // 3 failing ranges a pass: 3, 6, then the 7th failure in pass 3.
        {"all fail", 3, {0, 1, 2}, 5, true, 3, 7},
        // The last range succeeds each pass: the count never passes 2.
        {"one success a pass", 3, {0, 1}, 6, false, 0, 18},
        // Six in a row, a success, six in a row: never seven.
        {"success in between", 13, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}, 1, false, 0, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (int i : c.failing)
            args.insert(args.end(), {"--exception", std::to_string(300 + i) + "-" +
                                                        std::to_string(300 + i) + ":4"});
        start(args);
        use_tables(single_registers(300, c.range_count), {});
        stop_ = 0;
        int passes_run = 0;
        int stopped_at = 0;
        for (int p = 1; p <= c.passes && !stop_; p++) {
            device_error_t err = pass();
            passes_run++;
            EXPECT_EQ(DEVICE_ERR_BIC, err);  // every case has failing ranges
            if (stop_ && stopped_at == 0) stopped_at = p;
        }
        EXPECT_EQ(c.stops, stop_ != 0);
        if (c.stops)
            EXPECT_EQ(c.stopping_pass, stopped_at);
        else
            EXPECT_EQ(c.passes, passes_run);
        EXPECT_EQ(c.requests, devtest::reads(rig_->sim()).size());
    }
}

// A controller that falls silent, or a simulator that is gone, ends the loop
// the way the main loop runs it: seven failed reads, then the stop flag.
TEST(QrzPasses, LostControllerEndsTheLoopAfterSevenFailures) {
    struct Case {
        const char *name;
        bool kill;  // stop the simulator process instead of silencing it
        size_t reads_seen;
    };
    const Case cases[] = {{"silent", false, 7}, {"stopped", true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        devtest::LogCapture log;
        // Long enough for the good load before the silence on a busy machine.
        QrzRig rig({}, 500);
        device_t *dev = rig.create();
        ASSERT_NE(nullptr, dev);
        volatile sig_atomic_t stop = 0;
        ASSERT_EQ(DEVICE_OK, device_load_parameters(dev, true, &stop));
        rig.sim().clear_log();
        if (c.kill)
            rig.sim().stop();
        else
            rig.sim().control("silent on");
        int passes = 0;
        while (!stop && passes < 5) {
            EXPECT_EQ(DEVICE_ERR_BIC, device_load_parameters(dev, false, &stop));
            passes++;
        }
        EXPECT_EQ(1, passes);
        EXPECT_NE(0, stop);
        EXPECT_EQ(c.reads_seen, devtest::reads(rig.sim()).size());
        EXPECT_EQ(7u, dev->consecutive_range_failures);
        EXPECT_EQ(7, log.count_containing("Preserving cached value."));
        EXPECT_EQ(1, log.count_containing(
                         "load_address_ranges: Reached max consecutive BIC error count (7); "
                         "requesting shutdown"));
        EXPECT_EQ(1, log.count_containing(
                         "load_address_ranges: Failed to load address range 0x0000-0x007C: "));
    }
}

// A failed range is read again up to range_retries times and counts as one
// failure only when the last read fails too; range_delay_ms follows every
// range read.
TEST_F(PassTest, RetriesAndDelayOfRangeReads) {
    struct Case {
        unsigned retries;
        int failing_reads;  // the next reads that the controller refuses
        unsigned delay_ms;
        device_error_t result;
        size_t requests;  // for the one range
        unsigned failures;
    };
    const Case cases[] = {
        {0, 1, 0, DEVICE_ERR_BIC, 1, 1},
        {2, 2, 0, DEVICE_OK, 3, 0},
        {2, 3, 0, DEVICE_ERR_BIC, 3, 1},
        {1, 0, 120, DEVICE_OK, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("retries " + std::to_string(c.retries) + ", failing " +
                     std::to_string(c.failing_reads));
        use_tables(single_registers(100, 1), {});
        dev_->range_retries = c.retries;
        dev_->range_delay_ms = c.delay_ms;
        dev_->loop_range_failures = 0;
        dev_->consecutive_range_failures = 0;
        rig_->sim().clear_log();
        if (c.failing_reads > 0)
            rig_->sim().control("fail-next " + std::to_string(c.failing_reads));
        struct timespec before, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        EXPECT_EQ(c.result, pass());
        clock_gettime(CLOCK_MONOTONIC, &after);
        double elapsed_ms =
            (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
        EXPECT_GE(elapsed_ms, (double)c.delay_ms);
        EXPECT_EQ(c.requests, devtest::reads(rig_->sim()).size());
        EXPECT_EQ(c.failures, dev_->loop_range_failures);
        EXPECT_EQ(c.failures, dev_->consecutive_range_failures);
    }
}

// A thread that waits for the device (a REST write) gets it before the
// pass reads its next range, instead of after the whole pass.
TEST_F(PassTest, AThreadWaitingForTheDeviceGoesBeforeTheNextRangeRead) {
    use_tables(single_registers(100, 40), {});
    rig_->sim().control("delay 5");
    rig_->sim().clear_log();
    device_error_t result = DEVICE_ERR_INVALID_ARG;
    std::thread loader([&] { result = pass(); });
    ASSERT_TRUE(kest_test::wait_until([&] { return devtest::reads(rig_->sim()).size() >= 2; },
                                      std::chrono::seconds(10)));
    std::atomic<size_t> reads_at_lock{0};
    std::thread writer([&] {
        ASSERT_EQ(DEVICE_OK, device_lock(dev_));
        reads_at_lock = devtest::reads(rig_->sim()).size();
        device_unlock(dev_);
    });
    ASSERT_TRUE(kest_test::wait_until(
        [&] { return device_lock_awaited(dev_) || reads_at_lock > 0; }, std::chrono::seconds(10)));
    size_t reads_waiting = devtest::reads(rig_->sim()).size();
    writer.join();
    loader.join();
    EXPECT_EQ(DEVICE_OK, result);
    // At most one more read: the one under way when the wait was seen, or
    // one that had just passed the check before the wait began.
    EXPECT_LE(reads_at_lock.load(), reads_waiting + 1);
    EXPECT_LT(reads_at_lock.load(), 40u);
    EXPECT_FALSE(device_lock_awaited(dev_));
}

TEST_F(PassTest, FailedRangeKeepsItsCachedValues) {
    rig_->sim().control("set 100 7");
    ASSERT_EQ(DEVICE_OK, pass());
    rig_->sim().control("set 100 9");
    rig_->sim().control("exception 100-100 4");
    devtest::LogCapture log;
    EXPECT_EQ(DEVICE_ERR_BIC, pass());
    uint16_t value = 0;
    ASSERT_EQ(BIC_OK, bic_read_register(rig_->bic(), 100, &value));
    EXPECT_EQ(7, value);
    EXPECT_EQ(1, log.count_containing("Failed to load address range 0x0064-0x0064: "));
    EXPECT_EQ(1, log.count_containing("(code=3). Preserving cached value."));
}

// ---- The parameter walk ----------------------------------------------------

// A test kind: its load gives a fixed code and counts its calls.
struct ScriptedLoad {
    param_error_t result = PARAM_ERR_NONE;
    int calls = 0;
};

param_error_t scripted_load(param_t *param, device_t *) {
    auto *s = static_cast<ScriptedLoad *>(param->storage);
    s->calls++;
    return s->result;
}

// The script belongs to the test, not to the parameter.
void keep_storage(param_t *param, void *) { param->storage = nullptr; }

param_t *add_scripted(device_t *dev, const char *name, PARAM_MODE mode, ScriptedLoad *script) {
    param_t *p = nullptr;
    EXPECT_EQ(PARAM_ERR_NONE, param_create(name, mode, PARAM_TYPE_INTEGER, nullptr, &p));
    p->storage = script;
    p->load = scripted_load;
    p->free = keep_storage;
    EXPECT_EQ(PARAM_ERR_NONE, param_list_add(&dev->params, p));
    return p;
}

TEST_F(PassTest, ParameterLoadResultsDecideWhetherThePassGoesOn) {
    struct Case {
        const char *name;
        param_error_t result;
        device_error_t pass_result;
        bool later_loaded;  // the parameter after it was still loaded
    };
    const Case cases[] = {
        {"no row yet", PARAM_ERR_NOT_FOUND, DEVICE_OK, true},
        {"unknown lookup value", PARAM_ERR_LOOKUP, DEVICE_OK, true},
        {"link error", PARAM_ERR_BIC, DEVICE_ERR_PARAM, false},
        {"store error", PARAM_ERR_LOCAL_STORE, DEVICE_ERR_PARAM, false},
        {"mutex error", PARAM_ERR_MUTEX, DEVICE_ERR_PARAM, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLoad failing, later;
        failing.result = c.result;
        std::string base = "scripted-" + std::to_string(n++);
        param_t *first = add_scripted(dev_, (base + "-a").c_str(), PARAM_MODE_R, &failing);
        param_t *second = add_scripted(dev_, (base + "-b").c_str(), PARAM_MODE_R, &later);
        EXPECT_EQ(c.pass_result, pass());
        EXPECT_EQ(1, failing.calls);
        EXPECT_EQ(c.later_loaded ? 1 : 0, later.calls);
        if (c.pass_result == DEVICE_ERR_PARAM) {
            EXPECT_EQ(c.result, dev_->param_error);
        }
        std::string first_name = first->name, second_name = second->name;
        param_list_remove(&dev_->params, first_name.c_str());
        param_list_remove(&dev_->params, second_name.c_str());
    }
}

TEST_F(PassTest, WriteOnlyParametersAreNotLoadedAndStopEndsTheWalk) {
    ScriptedLoad write_only, readable;
    write_only.result = PARAM_ERR_BIC;  // would end the pass if it were loaded
    add_scripted(dev_, "scripted-w", PARAM_MODE_W, &write_only);
    add_scripted(dev_, "scripted-r", PARAM_MODE_R, &readable);
    EXPECT_EQ(DEVICE_OK, pass());
    EXPECT_EQ(0, write_only.calls);
    EXPECT_EQ(1, readable.calls);

    stop_ = 1;
    rig_->sim().clear_log();
    EXPECT_EQ(DEVICE_OK, pass());
    EXPECT_EQ(1, readable.calls);
    EXPECT_TRUE(devtest::reads(rig_->sim()).empty());
}

int post_first_load_calls = 0;
device_error_t count_post_first_load(device_t *) {
    post_first_load_calls++;
    return DEVICE_OK;
}

TEST_F(PassTest, PostFirstLoadRunsOnceUnderTheLock) {
    post_first_load_calls = 0;
    dev_->post_first_load = count_post_first_load;
    for (int i = 0; i < 3; i++) ASSERT_EQ(DEVICE_OK, pass(i == 0));
    EXPECT_EQ(1, post_first_load_calls);
    EXPECT_TRUE(dev_->first_load_done);
}

// A register value that the parameter's table does not know: the pass goes
// on, the parameter is marked unknown and keeps its last value, and one
// warning is logged per raw value.
TEST_F(PassTest, UnknownLookupValueKeepsTheLastValueAndWarnsOncePerRawValue) {
    static const string_lookup_t table[] = {{0, "off"}, {1, "on"}};
    param_t *p = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE,
              create_string_lookup_bic_param("burner-state", PARAM_MODE_R, 100, REGISTER_PART_WORD,
                                             table, 2, nullptr, &p));
    p->register_address = 100;
    ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&dev_->params, p));
    const char *warning = "Parameter 'burner-state' has unrecognized value";

    struct Step {
        const char *raw;
        const char *text;
        bool unknown;
        int warnings;  // so far
    };
    const Step steps[] = {
        {"7", "", true, 1},     // never known: an empty value stands in
        {"7", "", true, 1},     // same raw value: no new warning
        {"1", "on", false, 1},  // known again
        {"7", "on", true, 2},   // keeps "on"
        {"8", "on", true, 3},   // a new raw value warns again
        {"8", "on", true, 3},  {"0", "off", false, 3},
    };
    devtest::LogCapture log;
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string("raw ") + s.raw);
        rig_->sim().control(std::string("set 100 ") + s.raw);
        ASSERT_EQ(DEVICE_OK, pass());
        EXPECT_TRUE(p->loaded);
        EXPECT_EQ(s.unknown, p->is_unknown);
        EXPECT_EQ(s.text, text_of("burner-state"));
        EXPECT_EQ(s.warnings, log.count_containing(warning));
    }
}

// A register that no read has brought since start-up holds only the
// preloaded 0: the parameters over it (and what is computed from them) are
// served without a value, and the pass goes on whatever the kind made of
// the zeros. Once a read brings the register, or the controller takes a
// write of it, its value is served, and a later failed read keeps it.
TEST_F(PassTest, RegisterNeverGivenIsServedWithoutAValue) {
    static const string_lookup_t table[] = {{1, "on"}, {2, "off"}};
    use_tables(single_registers(100, 4), {});
    ASSERT_EQ(BIC_OK, bic_cache_preload(rig_->bic(), 100, 103));
    param_t *known = nullptr, *scaled = nullptr, *lookup = nullptr, *sum = nullptr,
            *written = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE,
              create_simple_int_bic_param("known", PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr, 100,
                                          REGISTER_PART_WORD, &known));
    ASSERT_EQ(PARAM_ERR_NONE,
              create_scaled_bic_param("scaled", PARAM_MODE_R, PARAM_TYPE_FLOAT, nullptr, 101,
                                      REGISTER_PART_WORD, false, 0.5f, &scaled));
    ASSERT_EQ(PARAM_ERR_NONE,
              create_string_lookup_bic_param("lookup", PARAM_MODE_R, 102, REGISTER_PART_WORD, table,
                                             2, nullptr, &lookup));
    lookup->register_address = 102;
    ASSERT_EQ(PARAM_ERR_NONE,
              create_simple_int_bic_param("written", PARAM_MODE_RW, PARAM_TYPE_INTEGER, nullptr,
                                          103, REGISTER_PART_WORD, &written));
    ASSERT_EQ(PARAM_ERR_NONE, create_numerical_pair_sum_param("sum", known, written, &sum));
    for (param_t *p : {known, scaled, lookup, written, sum})
        ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&dev_->params, p));

    auto json = [](param_t *p) {
        char *text = param_to_json(p);
        std::string out = text != nullptr ? text : "(null)";
        free(text);
        return out;
    };
    auto served = [&json](param_t *p, const std::string &value, bool unknown) {
        return "{\"name\":\"" + std::string(p->name) + "\",\"type\":\"" +
               param_get_type_name(p->type) + "\",\"last_update\":" +
               (p->last_update != nullptr ? "\"" + std::string(p->last_update) + "\"" : "null") +
               ",\"units\":null,\"value\":" + value + ",\"mode\":\"" +
               (p->mode == PARAM_MODE_R ? "r" : "rw") +
               "\",\"is_unknown\":" + (unknown ? "true" : "false") + "}";
    };
    for (const char *cmd : {"set 100 7", "set 101 9", "set 102 2", "set 103 5"})
        rig_->sim().control(cmd);

    rig_->sim().control("exception 101-103 4");
    devtest::LogCapture log;
    ASSERT_EQ(DEVICE_ERR_BIC, pass());
    EXPECT_EQ(served(known, "7", false), json(known));
    EXPECT_EQ(served(scaled, "null", true), json(scaled));
    EXPECT_EQ(served(lookup, "null", true), json(lookup));
    EXPECT_EQ(served(written, "null", true), json(written));
    EXPECT_EQ(served(sum, "null", true), json(sum)) << "computed from a register never given";
    EXPECT_EQ(0, log.count_containing("unrecognized value")) << "a 0 no read brought";
    EXPECT_EQ(0, log.count_containing("Error attempting to load parameter"));

    // The controller takes a write of a register it never gave: known.
    rig_->sim().control("exception clear");
    rig_->sim().control("exception 101-102 4");
    ASSERT_EQ(PARAM_ERR_NONE, param_write_int(written, dev_, 3));
    EXPECT_EQ(served(written, "3", false), json(written));
    rig_->sim().control("exception 101-103 4");
    ASSERT_EQ(DEVICE_ERR_BIC, pass());
    EXPECT_EQ(served(written, "3", false), json(written));
    EXPECT_EQ(served(sum, "10", false), json(sum));
    EXPECT_EQ(served(scaled, "null", true), json(scaled));

    rig_->sim().control("set 103 6");
    rig_->sim().control("exception clear");
    ASSERT_EQ(DEVICE_OK, pass());
    EXPECT_EQ(served(scaled, "4.5", false), json(scaled));
    EXPECT_EQ(served(lookup, "\"off\"", false), json(lookup));
    EXPECT_EQ(served(written, "6", false), json(written)) << "read back from the controller";

    // A failed read later keeps the value the controller gave.
    rig_->sim().control("set 101 11");
    rig_->sim().control("exception 100-103 4");
    ASSERT_EQ(DEVICE_ERR_BIC, pass());
    EXPECT_EQ(served(scaled, "4.5", false), json(scaled));
    EXPECT_EQ(served(sum, "13", false), json(sum));
}

// ---- Statistics ----------------------------------------------------------------

TEST_F(PassTest, StatisticsRingOfTenLoops) {
    __atomic_store_n(&dev_->health_tracking_enabled, true, __ATOMIC_SEQ_CST);
    struct Loop {
        unsigned failures;
        int rolling;
        const char *status;
    };
    const Loop loops[] = {
        {0, 0, "ok"},         {0, 0, "ok"},  {10, 10, "ok"},  // 10 / 3 = 3
        {10, 20, "degraded"},                                 // 20 / 4 = 5
        {0, 20, "ok"},        {0, 20, "ok"}, {0, 20, "ok"},
        {0, 20, "ok"},        {0, 20, "ok"}, {0, 20, "ok"},  // ring full
        {0, 20, "ok"},        {0, 20, "ok"},                 // the zeros leave
        {0, 10, "ok"},                                       // the first 10 leaves
        {50, 50, "degraded"},                                // 50 / 10 = 5
    };
    int i = 0;
    for (const Loop &l : loops) {
        SCOPED_TRACE("loop " + std::to_string(++i));
        dev_->loop_range_failures = l.failures;
        device_update_modbus_statistics(dev_);
        EXPECT_EQ(l.rolling, int_of("modbus-rolling-error-count"));
        EXPECT_EQ((int32_t)l.failures, int_of("modbus-loop-error-count"));
        EXPECT_EQ(l.status, text_of("modbus-communication-status"));
        EXPECT_EQ(0u, dev_->loop_range_failures);
    }
}

// While tracking is off nothing changes and the failures keep adding up;
// switched on through its parameter, the next loop end reports all of them.
TEST_F(PassTest, HealthTrackingSwitchedOnReportsFailuresSinceTheLastReset) {
    use_tables(single_registers(100, 4), {});
    rig_->sim().control("exception 101-101 4");
    ASSERT_EQ(DEVICE_ERR_BIC, pass());
    ASSERT_EQ(DEVICE_ERR_BIC, pass());
    EXPECT_EQ(2u, dev_->loop_range_failures);
    EXPECT_EQ(0, int_of("modbus-loop-error-count"));
    EXPECT_EQ(0, dev_->failure_ring.count);

    param_value_model_t item;
    memset(&item, 0, sizeof item);
    item.value_type = VALUE_TYPE_BOOLEAN;
    item.value.bool_value = true;
    param_t *tracking = param_list_find(dev_->params, "modbus-health-tracking-enabled");
    ASSERT_EQ(PARAM_ERR_NONE, write_single_param(&item, tracking, dev_));
    EXPECT_TRUE(dev_->health_tracking_enabled);

    ASSERT_EQ(DEVICE_ERR_BIC, pass());
    EXPECT_EQ(3, int_of("modbus-loop-error-count"));
    EXPECT_EQ(3, int_of("modbus-rolling-error-count"));
    EXPECT_EQ(1, dev_->fast_load_ring.count);
    EXPECT_EQ(1, dev_->loop_time_ring.count);
    EXPECT_EQ(0u, dev_->loop_range_failures);
}

TEST(DevicePass, NullDevice) {
    devtest::LogCapture log;
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, device_load_parameters(nullptr, false, nullptr));
    EXPECT_EQ(1, log.count_containing("device_load_parameters: dev is NULL"));
}

// A REST write reads back the code its own thread kept even when the update
// pass, on another thread, keeps "no error" for the same device in between.
TEST(DeviceParamError, EachThreadReadsBackTheCodeItKept) {
    device_t dev;
    memset(&dev, 0, sizeof dev);
    std::atomic<int> step{0};
    param_error_t writer_own = PARAM_ERR_NONE;
    std::thread writer([&] {
        device_set_param_error(&dev, PARAM_ERR_OUT_OF_RANGE);
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        writer_own = device_own_param_error();
    });
    std::thread pass([&] {
        while (step.load() != 1) std::this_thread::yield();
        device_set_param_error(&dev, PARAM_ERR_NONE);
        EXPECT_EQ(PARAM_ERR_NONE, device_own_param_error());
        step = 2;
    });
    writer.join();
    pass.join();
    EXPECT_EQ(PARAM_ERR_OUT_OF_RANGE, writer_own);
    EXPECT_EQ(PARAM_ERR_NONE, device_get_param_error(&dev));
}

}  // namespace
