// 95x commissioning: every sequence as a table row (handler and parameters
// -> register writes and waits in order, the demand timer's state after),
// the timer's ticks and its stop, the tracked trim stores, both overrides
// and is_commissioning. The device is a minimal one over a real link to
// the simulated controller (plain profile, slave 28); the frames come from
// the simulator's request log, the waits from the family's sleep seam.
// The demand timer runs on the timer threads' manual clock: it ticks only
// when the test advances the clock, so no tick falls inside a row.
#include "bic95x_commissioning.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bic95x_lists.h"
#include "bic95x_trims.h"
#include "device_test_support.h"
#include "family_pause.h"
#include "param_kinds.h"

namespace {

using namespace std::chrono_literals;

// The simulator and link of the running test, for the sleep hook.
kestsim::SimProcess *g_sim = nullptr;
// Guards g_waits, which record_wait() fills, events() reads and clear() empties. The request log
// has no part in it: the simulator keeps that itself.
std::mutex g_events_mutex;
std::vector<std::string> g_waits;  // "wait@N": a wait after the N-th write

// Turns the request log into short strings that the tests compare. Function 6, a single-register
// write, becomes "2581=0"; function 16, a write of several registers, becomes "7518:255 106" with
// the start address before the colon. Other requests, such as reads, are dropped, so a test can
// load registers without disturbing its expected writes.
std::vector<std::string> writes_of(const kestsim::SimProcess &sim) {
    std::vector<std::string> out;
    for (const kestsim::Request &r : sim.requests()) {
        if (r.function == 6) {
            out.push_back(std::to_string(r.address) + "=" + std::to_string(r.data[0]));
        } else if (r.function == 16) {
            std::string frame = std::to_string(r.address) + ":";
            for (size_t i = 0; i < r.data.size(); i++)
                frame += (i ? " " : "") + std::to_string(r.data[i]);
            out.push_back(frame);
        }
    }
    return out;
}

// Waits take no time here; each records how many writes came before it.
void record_wait(unsigned ms) {
    EXPECT_EQ(ms, static_cast<unsigned>(BIC95X_COMMISSIONING_WAIT_MS));
    // The request log knows nothing of waits, so the number of writes so far is what places this
    // wait among them. In a sequence that writes twice and then waits, it is recorded as "wait@2".
    size_t n = writes_of(*g_sim).size();
    std::lock_guard<std::mutex> guard(g_events_mutex);
    g_waits.push_back("wait@" + std::to_string(n));
}

// Writes and waits merged in the order they happened.
std::vector<std::string> events(const kestsim::SimProcess &sim) {
    // The two lists are joined by position: before the write with index i come the waits recorded
    // after i writes. Writes 2582=1 and 2582=0 with "wait@1" give 2582=1, wait, 2582=0.
    std::vector<std::string> w = writes_of(sim), out;
    std::lock_guard<std::mutex> guard(g_events_mutex);
    size_t next_wait = 0;
    // The bound is <= so that one more pass runs after the last write; a wait that ends a sequence
    // would otherwise be lost.
    for (size_t i = 0; i <= w.size(); i++) {
        // A while, not an if, because two waits may follow the same write. This relies on g_waits
        // being in the order of its counts, which holds as the log only grows between two calls of
        // clear().
        while (next_wait < g_waits.size() && g_waits[next_wait] == "wait@" + std::to_string(i)) {
            out.push_back("wait");
            next_wait++;
        }
        if (i < w.size()) out.push_back(w[i]);
    }
    return out;
}

// Builds a new simulator, link and device for each test. The device has just what the sequences
// use: the mutex, the family name, the link, the tracked trim parameters, the state parameter and
// the pause hook.
class CommissioningTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_ = std::make_unique<kestsim::SimProcess>(
            std::vector<std::string>{"--profile", "plain", "--slave", "28"});
        // Must be set before a sequence can pause, since record_wait() has no argument through
        // which it could reach the simulator and dereferences this pointer.
        g_sim = sim_.get();
        ASSERT_EQ(BIC_OK, bic_init(sim_->tty().c_str(), 28, 115200, 'N', 8, 1, 1000, &bic_));
        // calloc leaves the fields that SetUp does not set at zero. TearDown gives the memory back
        // with free, after the mutex inside it has been destroyed.
        dev_ = static_cast<device_t *>(calloc(1, sizeof(device_t)));
        ASSERT_NE(dev_, nullptr);
        ASSERT_EQ(pthread_mutex_init(&dev_->mutex, nullptr), 0);
        dev_->device_family = "95x";
        dev_->bic = bic_;
        dev_->params = param_list_init();
        ASSERT_EQ(create_95x_tracked_params(&dev_->params), PARAM_ERR_NONE);
        size_t rows = 0;
        // The state texts come from the family's own lookup table, and rows receives its length,
        // which the parameter needs below.
        const string_lookup_t *states = bic95x_lookup("cf-commiss-state-bc", &rows);
        ASSERT_NE(states, nullptr);
        param_t *state = nullptr;
        ASSERT_EQ(create_string_lookup_bic_param("cf-commiss-state-bc", PARAM_MODE_R, 224,
                                                 REGISTER_PART_WORD, states, rows, "Unrecognized",
                                                 &state),
                  PARAM_ERR_NONE);
        // From here on the parameter belongs to the list: TearDown frees the list and not this
        // pointer.
        ASSERT_EQ(param_list_add(&dev_->params, state), PARAM_ERR_NONE);
        dev_->pause = record_wait;
        // Comes last so that whatever the setup sent over the link does not count as a write or
        // wait of the test.
        clear();
    }

    void TearDown() override {
        // Has to come first. The timer writes through the device and its link, so it must be
        // stopped before the list, the mutex, the device and the link go away below.
        bic95x_commissioning_shutdown();
        param_list_free(&dev_->params);
        pthread_mutex_destroy(&dev_->mutex);
        free(dev_);
        bic_close(bic_);
        g_sim = nullptr;
    }

    // Empties the write log and the wait list together. Clearing one alone would break events(),
    // because the counts in g_waits refer to positions in the current log.
    void clear() {
        sim_->clear_log();
        std::lock_guard<std::mutex> guard(g_events_mutex);
        g_waits.clear();
    }

    // Looks the parameter up afresh on each call, so a test that removes one from the list does
    // not hold on to an old pointer.
    param_t *param(const char *name) { return param_list_find(dev_->params, name); }

    // A running timer with the given demand, through the sequence that sets it.
    device_error_t start_demand(int demand) {
        // The spot sequences encode the operating point in the demand: 60 plus the point here and
        // 80 plus the point below. A demand of 63 is therefore started as point 3, and 82 as
        // end-of-line point 2.
        if (demand >= 60 && demand <= 69)
            return commission_spot_start(dev_, (unsigned)(demand - 60));
        if (demand >= 80 && demand <= 89)
            return commission_eol_spot_start(dev_, (unsigned)(demand - 80));
        switch (demand) {
            case 10:
                return commission_start(dev_);
            case 30:
                return commission_regulator_adjust_confirm(dev_);
            case 70:
                return commission_eol_start(dev_);
        }
        // Reached for a demand that none of the sequences above leads to, 0 among them. The error
        // result also fails the caller's ASSERT_EQ, so a mistyped table row cannot run without its
        // timer.
        ADD_FAILURE() << "no sequence starts demand " << demand;
        return DEVICE_ERR_INVALID_ARG;
    }

    kest_test::ManualClock clock_;  // outlives TearDown's shutdown
    std::unique_ptr<kestsim::SimProcess> sim_;
    bic_t *bic_ = nullptr;
    device_t *dev_ = nullptr;
};

// The demand timer's interval.
constexpr uint32_t kDemandIntervalMs = 5000;

// One run of one handler. The test puts the timer in the state of running_before, calls the
// handler once and compares the result, the merged writes and waits, the timer and the log with
// the remaining fields.
struct SequenceRow {
    const char *name;
    device_command_handler_t handler;
    const char *params;  // JSON text; nullptr: no parameters
    // Any value from 0 up asks for a timer and is passed to start_demand(), so it must be a demand
    // which that function knows.
    int running_before;  // demand of a timer started first; -1: none
    device_error_t result;
    std::vector<std::string> events;
    bool running_after;
    // A stopped timer keeps its last demand: after a cancel at 63 the row expects not running but
    // still 63. Shutdown does reset it to 0, which is why rows that never start a timer expect 0
    // here.
    int demand_after;
    // A text beginning with "..." is short for kRunning followed by the rest, so "...64" stands
    // for the whole message that ends in 64. Other texts are looked for as they are.
    const char *line;  // a log line the row must produce, or nullptr
};

// The start of the message logged when a sequence finds the timer already running and merely
// changes its demand. The test appends the new demand to it.
const char kRunning[] =
    "start_commissioning_demand: Commissioning demand timer thread is already running, set new "
    "demand to ";

// The rows do not depend on each other, as the test shuts the timer down before each one. Points
// past 9 give demand 0 instead of 60 or 80 plus the point. A parameter that cannot be parsed must
// cause no write and leave a running timer and its demand alone, as EolSpotNextBadPoint shows with
// 82.
const std::vector<SequenceRow> &sequence_rows() {
    // Static, so the table is built on the first call and the returned reference stays valid
    // afterwards.
    static const std::vector<SequenceRow> rows = {
        {"Start",
         bic95x_handle_commissioning_start_cmd,
         nullptr,
         -1,
         DEVICE_OK,
         {"2581=0", "wait"},
         true,
         10,
         nullptr},
        {"SecondStartOnlySetsTheDemand",
         bic95x_handle_commissioning_start_cmd,
         nullptr,
         30,
         DEVICE_OK,
         {"2581=0", "wait"},
         true,
         10,
         "...10"},
        {"RegulatorAdjustConfirm",
         bic95x_handle_commissioning_regulator_adjust_confirm_cmd,
         nullptr,
         10,
         DEVICE_OK,
         {"1064=40", "wait"},
         true,
         30,
         "stop_commissioning_demand: Stopping commissioning demand"},
        {"O2Confirm",
         bic95x_handle_commissioning_o2_confirm_cmd,
         nullptr,
         -1,
         DEVICE_OK,
         {"2582=1", "wait", "2582=0", "2581=0"},
         false,
         0,
         nullptr},
        {"Complete",
         bic95x_handle_commissioning_complete_cmd,
         nullptr,
         30,
         DEVICE_OK,
         {"2582=1", "wait", "2582=0", "wait", "1064=40", "wait", "1064=30", "wait", "1064=20",
          "wait", "1064=0", "wait", "2581=0"},
         false,
         30,
         nullptr},
        {"EolStart",
         bic95x_handle_commissioning_eol_start_cmd,
         nullptr,
         -1,
         DEVICE_OK,
         {"2581=0", "wait"},
         true,
         70,
         nullptr},
        {"EolComplete",
         bic95x_handle_commissioning_eol_complete_cmd,
         nullptr,
         70,
         DEVICE_OK,
         {"2582=1", "wait", "2582=0", "wait", "1064=40", "wait", "1064=30", "wait", "1064=35",
          "wait", "1064=20", "wait", "1064=0", "wait", "2581=0"},
         false,
         70,
         nullptr},
        {"SpotStartPoint3",
         bic95x_handle_commissioning_spot_start_cmd,
         "{\"operatingPoint\":3}",
         -1,
         DEVICE_OK,
         {"2582=0"},
         true,
         63,
         nullptr},
        {"SpotStartPoint12IsStandby",
         bic95x_handle_commissioning_spot_start_cmd,
         "{\"operatingPoint\":12}",
         -1,
         DEVICE_OK,
         {"2582=0"},
         true,
         0,
         nullptr},
        {"SpotStartWithoutPoint",
         bic95x_handle_commissioning_spot_start_cmd,
         "{}",
         -1,
         DEVICE_ERR_INVALID_ARG,
         {},
         false,
         0,
         "bic95x_handle_commissioning_spot_start_cmd: Error parsing op pt from data '{}'"},
        {"SpotStartTextPoint",
         bic95x_handle_commissioning_spot_start_cmd,
         "{\"operatingPoint\":\"3\"}",
         -1,
         DEVICE_ERR_INVALID_ARG,
         {},
         false,
         0,
         "bic95x_handle_commissioning_spot_start_cmd: Error parsing op pt from data "
         "'{\"operatingPoint\":\"3\"}'"},
        {"SpotStartNoParameters",
         bic95x_handle_commissioning_spot_start_cmd,
         nullptr,
         -1,
         DEVICE_ERR_INVALID_ARG,
         {},
         false,
         0,
         "bic95x_handle_commissioning_spot_start_cmd: Error parsing op pt from data 'null'"},
        {"SpotO2Confirm",
         bic95x_handle_commissioning_spot_o2_confirm_cmd,
         nullptr,
         -1,
         DEVICE_OK,
         {"2582=1"},
         false,
         0,
         nullptr},
        {"SpotNext",
         bic95x_handle_commissioning_spot_next_cmd,
         "{\"operatingPoint\":4}",
         63,
         DEVICE_OK,
         {"2582=1", "wait", "2582=0", "2581=0"},
         true,
         64,
         "...64"},
        {"SpotComplete",
         bic95x_handle_commissioning_spot_complete_cmd,
         nullptr,
         64,
         DEVICE_OK,
         {"1064=20", "wait", "1064=0", "2582=0", "2581=0"},
         false,
         64,
         nullptr},
        {"EolSpotStart",
         bic95x_handle_commissioning_eol_spot_start_cmd,
         "{\"operatingPoint\":2}",
         -1,
         DEVICE_OK,
         {"2582=0"},
         true,
         82,
         nullptr},
        {"EolSpotNext",
         bic95x_handle_commissioning_eol_spot_next_cmd,
         "{\"operatingPoint\":9}",
         82,
         DEVICE_OK,
         {"2582=1", "wait", "2582=0", "2581=0"},
         true,
         89,
         nullptr},
        {"EolSpotNextPoint10IsStandby",
         bic95x_handle_commissioning_eol_spot_next_cmd,
         "{\"operatingPoint\":10}",
         82,
         DEVICE_OK,
         {"2582=1", "wait", "2582=0", "2581=0"},
         true,
         0,
         nullptr},
        {"EolSpotNextBadPoint",
         bic95x_handle_commissioning_eol_spot_next_cmd,
         "[3]",
         82,
         DEVICE_ERR_INVALID_ARG,
         {},
         true,
         82,
         "bic95x_handle_commissioning_eol_spot_next_cmd: Error parsing op pt from data '[3]'"},
        {"CancelWithoutTimer",
         bic95x_handle_commissioning_cancel_cmd,
         nullptr,
         -1,
         DEVICE_OK,
         {"1064=20", "wait", "1064=0", "2581=0", "wait", "2582=0"},
         false,
         0,
         "stop_commissioning_demand: Commissioning demand already stopped"},
        {"CancelStopsTheTimer",
         bic95x_handle_commissioning_cancel_cmd,
         nullptr,
         63,
         DEVICE_OK,
         {"1064=20", "wait", "1064=0", "2581=0", "wait", "2582=0"},
         false,
         63,
         nullptr},
    };
    return rows;
}

TEST_F(CommissioningTest, EverySequenceWritesItsStepsInOrder) {
    for (const SequenceRow &row : sequence_rows()) {
        SCOPED_TRACE(row.name);
        // Brings the timer back to not running with demand 0, whatever the row before left behind.
        bic95x_commissioning_shutdown();
        if (row.running_before >= 0) {
            ASSERT_EQ(start_demand(row.running_before), DEVICE_OK);
            ASSERT_EQ(bic95x_commissioning_demand(), row.running_before);
        }
        ASSERT_EQ(bic95x_commissioning_demand_running(), row.running_before >= 0);
        // Starting the timer for running_before has written registers and perhaps waited. Dropping
        // that leaves the handler's own steps to compare with row.events.
        clear();

        // Opened after the timer was started, so that messages from the preparation cannot satisfy
        // or spoil the check of row.line.
        devtest::LogCapture log;
        json_t *params = nullptr;
        if (row.params != nullptr) {
            json_error_t error;
            // JSON_DECODE_ANY lets a row also use a bare value such as 3 as its parameters; by
            // default jansson accepts just an object or an array at the top.
            params = json_loads(row.params, JSON_DECODE_ANY, &error);
            ASSERT_NE(params, nullptr);
        }
        EXPECT_EQ(row.handler(dev_, nullptr, params), row.result);
        // The test owns this reference. json_decref does nothing with a null pointer, so rows
        // without parameters need no branch.
        json_decref(params);
        EXPECT_EQ(events(*sim_), row.events);
        EXPECT_EQ(bic95x_commissioning_demand_running(), row.running_after);
        EXPECT_EQ(bic95x_commissioning_demand(), row.demand_after);
        if (row.line != nullptr && row.line[0] == '.') {
            // The + 3 skips the three dots, leaving the number to append to kRunning. The message
            // is expected at level 6.
            EXPECT_TRUE(log.has(6, std::string(kRunning) + (row.line + 3)));
        } else if (row.line != nullptr) {
            EXPECT_EQ(log.count_containing(row.line), 1) << row.line;
        }
    }
}

TEST_F(CommissioningTest, TimerWritesTheDemandEveryIntervalUntilStopped) {
    // Point 3 gives demand 63, the value the ticks below must write to register 1064.
    ASSERT_EQ(commission_spot_start(dev_, 3), DEVICE_OK);
    ASSERT_TRUE(clock_.idle());
    // The first write comes one interval after the start, then one every
    // interval, each a single write of the demand.
    EXPECT_EQ(writes_of(*sim_), std::vector<std::string>{"2582=0"});
    // Stops one millisecond short of the interval and then goes the last one, 4999 + 1 = 5000,
    // which pins the first tick to exactly one interval after the start.
    ASSERT_TRUE(clock_.advance(kDemandIntervalMs - 1));
    EXPECT_EQ(writes_of(*sim_), std::vector<std::string>{"2582=0"});
    ASSERT_TRUE(clock_.advance(1));
    EXPECT_EQ(writes_of(*sim_), (std::vector<std::string>{"2582=0", "1064=63"}));
    clear();
    ASSERT_TRUE(clock_.advance(2 * kDemandIntervalMs));
    EXPECT_EQ(writes_of(*sim_), std::vector<std::string>(2, "1064=63"));

    // A new demand goes out at the next tick, from the same timer.
    clear();
    // The timer is already running, so this changes its demand without restarting it. Point 12 is
    // past 9 and gives demand 0; the sequence's own write of 2582 goes out at once, the 0 to
    // register 1064 at the tick.
    ASSERT_EQ(commission_spot_start(dev_, 12), DEVICE_OK);
    EXPECT_EQ(writes_of(*sim_), std::vector<std::string>{"2582=0"});
    ASSERT_TRUE(clock_.advance(kDemandIntervalMs));
    EXPECT_EQ(writes_of(*sim_), (std::vector<std::string>{"2582=0", "1064=0"}));

    // A stop while a tick is due: the tick either went out before the
    // sequence's own 40 or not at all; no old demand follows the 40.
    ASSERT_EQ(commission_spot_start(dev_, 1), DEVICE_OK);
    clear();
    // Makes the tick due and goes straight on into the next sequence, so the two compete. The test
    // must accept either order and checks just what holds in both.
    clock_.jump(kDemandIntervalMs);
    ASSERT_EQ(commission_regulator_adjust_confirm(dev_), DEVICE_OK);
    ASSERT_TRUE(clock_.idle());
    std::vector<std::string> w = writes_of(*sim_);
    // Splits the log at the sequence's own write. From there on 61, the demand of point 1, must
    // not appear; before it, it may appear at most once, as just one interval has passed.
    auto forty = std::find(w.begin(), w.end(), "1064=40");
    ASSERT_NE(forty, w.end());
    EXPECT_EQ(std::count(forty, w.end(), "1064=61"), 0);
    EXPECT_LE(std::count(w.begin(), forty, "1064=61"), 1);
    EXPECT_TRUE(bic95x_commissioning_demand_running());
    EXPECT_EQ(bic95x_commissioning_demand(), 30);
    // The restarted timer waits a whole interval again.
    clear();
    // The confirm sequence stopped the timer and started it again with 30, so the interval counts
    // from that restart and not from the earlier ticks.
    ASSERT_TRUE(clock_.advance(kDemandIntervalMs - 1));
    EXPECT_TRUE(writes_of(*sim_).empty());
    ASSERT_TRUE(clock_.advance(1));
    EXPECT_EQ(writes_of(*sim_), std::vector<std::string>{"1064=30"});

    // After shutdown no tick follows; the state is cleared.
    bic95x_commissioning_shutdown();
    EXPECT_FALSE(bic95x_commissioning_demand_running());
    EXPECT_EQ(bic95x_commissioning_demand(), 0);
}

TEST_F(CommissioningTest, ShutdownStopsATickingTimerAndLeavesNoWriteBehind) {
    ASSERT_EQ(commission_start(dev_), DEVICE_OK);
    ASSERT_TRUE(clock_.advance(2 * kDemandIntervalMs));
    std::vector<std::string> w = writes_of(*sim_);
    ASSERT_EQ(std::count(w.begin(), w.end(), "1064=10"), 2);
    bic95x_commissioning_shutdown();
    // Counted after the shutdown has returned, so a tick that was still finishing during it is
    // part of the count and not mistaken for a late write.
    size_t after = writes_of(*sim_).size();
    // The clock runs well past the next ticks with no timer left, and a
    // request behind anything the timer could have queued finds no
    // further write.
    ASSERT_TRUE(clock_.advance(4 * kDemandIntervalMs));
    // This is a read, which writes_of() leaves out, so it does not change the count compared
    // below.
    ASSERT_EQ(bic_load_range_normal(bic_, 0, 0), BIC_OK);
    EXPECT_EQ(writes_of(*sim_).size(), after);
    EXPECT_FALSE(bic95x_commissioning_demand_running());
}

TEST_F(CommissioningTest, FailedWriteStopsTheSequenceWith4) {
    // Register 2582 is the first one that commission_complete() writes, so the sequence must end
    // there: no lowering of the demand on 1064 and no reset of 2581 may follow.
    sim_->control("exception 2582-2582 4");
    devtest::LogCapture log;
    EXPECT_EQ(commission_complete(dev_), DEVICE_ERR_BIC);
    // The link retries a failed write twice; nothing after it is written.
    for (const std::string &w : writes_of(*sim_)) EXPECT_EQ(w, "2582=1");
    // 2581 is the first write of commission_start(). The failure has to come before the timer is
    // started, which is why no demand may be running at the end.
    sim_->control("exception 2581-2581 4");
    EXPECT_EQ(commission_start(dev_), DEVICE_ERR_BIC);
    EXPECT_TRUE(log.has(3, "commission_start: Could not reset O2 target offset"));
    EXPECT_FALSE(bic95x_commissioning_demand_running());
}

TEST_F(CommissioningTest, IsCommissioningFollowsTheControllerState) {
    {
        // Not loaded yet: unreadable, so not commissioning.
        devtest::LogCapture log;
        // SetUp created the parameter but nothing has loaded it. The function answers from the
        // parameter's stored value and has to treat a failed read as false.
        EXPECT_FALSE(is_commissioning(dev_));
        EXPECT_TRUE(log.has(3, "is_commissioning: Error reading param 'cf-commiss-state-bc'"));
    }
    struct Row {
        uint16_t state;
        bool commissioning;
    };
    // Of these states 0 alone means no commissioning. The 42 is there to show that the answer is
    // not tied to a short list of states.
    for (const Row &row : {Row{0, false}, Row{3, true}, Row{10, true}, Row{42, true}}) {
        SCOPED_TRACE(row.state);
        sim_->control("set 224 " + std::to_string(row.state));
        // A new state travels in steps: it is set in the simulator, read over the link here and
        // put into the parameter by param_load(). is_commissioning() sees it after the last step.
        ASSERT_EQ(bic_load_range_normal(bic_, 224, 224), BIC_OK);
        ASSERT_EQ(param_load(param("cf-commiss-state-bc"), dev_), PARAM_ERR_NONE);
        EXPECT_EQ(is_commissioning(dev_), row.commissioning);
    }
    devtest::LogCapture log;
    // A missing parameter also gives false, but by another path than an unreadable one: the
    // message comes at level 7 instead of 3.
    ASSERT_EQ(param_list_remove(&dev_->params, "cf-commiss-state-bc"), PARAM_ERR_NONE);
    EXPECT_FALSE(is_commissioning(dev_));
    EXPECT_TRUE(log.has(7, "is_commissioning: Could not find param 'cf-commiss-state-bc'"));
}

// ---- Tracked trims -------------------------------------------------------------

TEST_F(CommissioningTest, TrimStoreWritesItsBytesThenItsChangedBit) {
    struct Row {
        const char *name;
        float value;
        std::string frame;    // the range write of the trim
        std::string changed;  // the write of its change bit
        // Holds the part up to the equals sign; the test appends the value worked out from bit.
        uint16_t changed_register;
        int bit;
    };
    // The raw value is the trim in hundredths, sent as high byte and low byte in two registers.
    // -1.5 becomes -150, which is 0xFF6A or 255 106; 100.0 becomes 10000, 0x2710 or 39 16. The
    // change bit follows from the table row, eight to a register: o2-trim-3 is row 23, and 23 = 2
    // * 8 + 7 gives register 29002, bit 7.
    const Row rows[] = {
        {"o2-trim-3", -1.5f, "7518:255 106", "29002=", 29002, 7},
        {"commission-trim-0", 100.0f, "7560:39 16", "29000=", 29000, 0},
        {"commission-trim-9-l", 0.25f, "8090:0 25", "29002=", 29002, 3},
        {"o2-trim-0-l", 327.67f, "8024:127 255", "29003=", 29003, 6},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        clear();
        // The store sets one bit and keeps the others of the same register. Starting from a loaded
        // 0 makes the written word exactly 1 << bit, for example 128 for bit 7.
        sim_->control("set " + std::to_string(row.changed_register) + " 0");
        ASSERT_EQ(bic_load_range_normal(bic_, row.changed_register, row.changed_register), BIC_OK);
        param_t *p = param(row.name);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(param_write_float(p, dev_, row.value), PARAM_ERR_NONE);
        std::vector<std::string> w = writes_of(*sim_);
        // Asserted, not just expected, because both entries are indexed next. Their order matters
        // too: the change bit is written after the value.
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0], row.frame);
        EXPECT_EQ(w[1], row.changed + std::to_string(1 << row.bit));
        float back = 0;
        // The two ranges cover the trim registers used above. Reading them back from the simulator
        // makes the comparison test the bytes that arrived and not the value the parameter kept
        // from the write.
        ASSERT_EQ(bic_load_range_normal(bic_, 7500, 7600), BIC_OK);
        ASSERT_EQ(bic_load_range_normal(bic_, 8000, 8100), BIC_OK);
        ASSERT_EQ(param_load(p, dev_), PARAM_ERR_NONE);
        ASSERT_EQ(param_read_float(p, &back), PARAM_ERR_NONE);
        EXPECT_FLOAT_EQ(back, row.value);
        bool changed = false;
        // Each tracked trim has a companion boolean parameter with this suffix, which reads its
        // change bit.
        std::string changed_name = std::string(row.name) + "-changed";
        ASSERT_EQ(bic_load_range_normal(bic_, 29000, 29007), BIC_OK);
        ASSERT_EQ(param_load(param(changed_name.c_str()), dev_), PARAM_ERR_NONE);
        ASSERT_EQ(param_read_bool(param(changed_name.c_str()), &changed), PARAM_ERR_NONE);
        EXPECT_TRUE(changed);
    }
}

// A trim exactly half-way between two raw values (in hundredths) goes to
// the even one, as every scaled value does; anything else to the nearest.
TEST_F(CommissioningTest, TrimHalfWayBetweenTwoRawValuesGoesToTheEvenOne) {
    struct Row {
        const char *name;
        float value;
        std::string frame;
    };
    // 0.125 and 0.375 have exact binary forms, so times 100 they are true ties. The sign does not
    // alter the rule: -12.5 goes to -12, 0xFFF4 or 255 244. 50.126 is no tie and takes the nearest
    // value, 5013, which is 19 * 256 + 149.
    const Row rows[] = {
        {"o2-trim-3", 0.125f, "7518:0 12"},             // 12.5 -> 12
        {"o2-trim-3", -0.125f, "7518:255 244"},         // -12.5 -> -12
        {"o2-trim-3", 0.375f, "7518:0 38"},             // 37.5 -> 38
        {"commission-trim-0", 0.125f, "7560:0 12"},     // 12.5 -> 12
        {"commission-trim-0", 50.126f, "7560:19 149"},  // 5012.6 -> 5013
    };
    ASSERT_EQ(bic_load_range_normal(bic_, 29000, 29007), BIC_OK);
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.value));
        clear();
        ASSERT_EQ(param_write_float(param(row.name), dev_, row.value), PARAM_ERR_NONE);
        std::vector<std::string> w = writes_of(*sim_);
        ASSERT_FALSE(w.empty());
        // Compares the value frame alone. The change-bit word behind it depends on the rows
        // already run and is covered by the test above.
        EXPECT_EQ(w[0], row.frame);
    }
}

TEST_F(CommissioningTest, TrimStoreRefusesValuesItsBytesCannotHold) {
    struct Row {
        const char *name;
        float value;
    };
    // The values lie just outside two bytes. The o2 trims are signed and end at 32767 and -32768
    // hundredths, so 327.68 and -327.69 fail; the commission trims are unsigned, so -0.01 and
    // 65536 hundredths fail. NAN has no raw value at all.
    const Row rows[] = {
        {"o2-trim-3", 327.68f},         {"o2-trim-3", -327.69f}, {"commission-trim-1", -0.01f},
        {"commission-trim-1", 655.36f}, {"o2-trim-2", NAN},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.value));
        clear();
        EXPECT_EQ(param_write_float(param(row.name), dev_, row.value), PARAM_ERR_OUT_OF_RANGE);
        EXPECT_TRUE(writes_of(*sim_).empty());
    }
    clear();
    // A flag has one register that carries one byte, so 255 is the highest value and both 256 and
    // -1 must be refused before anything is written.
    EXPECT_EQ(param_write_int(param("commission-trim-flag-2"), dev_, 256), PARAM_ERR_OUT_OF_RANGE);
    EXPECT_EQ(param_write_int(param("commission-trim-flag-2"), dev_, -1), PARAM_ERR_OUT_OF_RANGE);
    EXPECT_TRUE(writes_of(*sim_).empty());
    // Needed for the accepted store below, which changes one bit of this register. Flag 2 is row
    // 42, and 42 = 5 * 8 + 2 gives register 29005 with the value 1 << 2 = 4.
    ASSERT_EQ(bic_load_range_normal(bic_, 29005, 29005), BIC_OK);
    EXPECT_EQ(param_write_int(param("commission-trim-flag-2"), dev_, 1), PARAM_ERR_NONE);
    EXPECT_EQ(writes_of(*sim_), (std::vector<std::string>{"7582=1", "29005=4"}));

    // A parameter that is not a trim but carries the store.
    param_t *stray = nullptr;
    ASSERT_EQ(create_simple_int_bic_param("not-a-trim", PARAM_MODE_RW, PARAM_TYPE_INTEGER, nullptr,
                                          100, REGISTER_PART_WORD, &stray),
              PARAM_ERR_NONE);
    devtest::LogCapture log;
    int32_t one = 1;
    // Called directly, since the store finds its table row by the parameter's name and a parameter
    // made this way has none. It must refuse instead of using an index of -1.
    EXPECT_EQ(store_with_tracking(stray, dev_, &one), PARAM_ERR_INVALID_ARG);
    EXPECT_TRUE(log.has(3, "store_with_tracking: unknown 'not-a-trim'"));
    // This parameter was never added to the device's list, so TearDown will not free it.
    param_free(&stray);
}

TEST_F(CommissioningTest, FactoryResetWritesEveryTrimInRegisterOrder) {
    ASSERT_EQ(bic_load_range_normal(bic_, 29000, 29007), BIC_OK);
    // Two trims are moved off their defaults, which also sets their change bits, so that the reset
    // has both values and bits to undo.
    ASSERT_EQ(param_write_float(param("o2-trim-3"), dev_, -1.5f), PARAM_ERR_NONE);
    ASSERT_EQ(param_write_float(param("commission-trim-4-l"), dev_, 50.0f), PARAM_ERR_NONE);
    clear();
    EXPECT_EQ(bic95x_handle_commission_override_factory_reset_cmd(dev_, nullptr, nullptr),
              DEVICE_OK);
    // Takes the whole log and not writes_of(), so a read sent during the reset would show up and
    // fail the check for function 16.
    std::vector<kestsim::Request> reqs = sim_->requests();
    std::vector<unsigned> starts;
    for (const kestsim::Request &r : reqs) {
        EXPECT_EQ(r.function, 16);
        starts.push_back(r.address);
    }
    // Neighbouring registers share a frame: the flags at 7580 directly follow the trims at
    // 7560-7579, so they need no frame of their own, and likewise 8092 after 8072. The change
    // registers come last, after the values they describe.
    EXPECT_EQ(starts, (std::vector<unsigned>{7512, 7560, 8024, 8072, 29000}));
    ASSERT_EQ(reqs.size(), 5u);
    // Ten trims of two registers make 20. The next frame has the same 20 for its trims and 10 more
    // for the flags, one register each.
    EXPECT_EQ(reqs[0].data.size(), 20u);  // o2 trims 0-9
    EXPECT_EQ(reqs[1].data.size(), 30u);  // trims and flags
    EXPECT_EQ(reqs[1].data[0], 0x27);     // 10000 high byte
    EXPECT_EQ(reqs[1].data[1], 0x10);
    // Sixty rows at eight bits a register need eight registers, 29000-29007, here cleared in one
    // write.
    EXPECT_EQ(reqs[4].data, std::vector<uint16_t>(8, 0));
    for (int row = 0; row < BIC95X_TRIM_COUNT; row++) {
        const char *name = bic95x_trim_table[row].name;
        SCOPED_TRACE(name);
        param_t *p = param(name);
        if (row < BIC95X_TRIM_TWO_REGISTER_ROWS) {
            // Starts at a value that no default has, so a read that leaves it untouched cannot
            // pass. Nothing was loaded since the reset, so this also shows that the reset updates
            // the parameters themselves.
            float v = -1;
            ASSERT_EQ(param_read_float(p, &v), PARAM_ERR_NONE);
            // Rows 0-19 are the commission trims with a default of 10000 hundredths; rows 20-39
            // are the o2 trims with 0.
            EXPECT_FLOAT_EQ(v, row < 20 ? 100.0f : 0.0f);
        } else {
            int32_t v = -1;
            ASSERT_EQ(param_read_int(p, &v), PARAM_ERR_NONE);
            EXPECT_EQ(v, 0);
        }
        bool changed = true;
        ASSERT_EQ(param_read_bool(param((std::string(name) + "-changed").c_str()), &changed),
                  PARAM_ERR_NONE);
        EXPECT_FALSE(changed);
    }
}

TEST_F(CommissioningTest, FuelTypeChangeClearsOnlyTheFlags) {
    ASSERT_EQ(bic_load_range_normal(bic_, 29000, 29007), BIC_OK);
    // One flag and one trim are changed, so the test can tell the clearing of the flag from the
    // keeping of the trim.
    ASSERT_EQ(param_write_int(param("commission-trim-flag-3"), dev_, 1), PARAM_ERR_NONE);
    ASSERT_EQ(param_write_float(param("o2-trim-1"), dev_, 2.0f), PARAM_ERR_NONE);
    clear();
    EXPECT_EQ(commission_override_fuel_type_change(dev_), DEVICE_OK);
    std::vector<kestsim::Request> reqs = sim_->requests();
    ASSERT_GE(reqs.size(), 2u);
    // The two groups of ten flags are written as one frame each, 7580-7589 and 8092-8101, before
    // any change bit.
    EXPECT_EQ(reqs[0].address, 7580);
    EXPECT_EQ(reqs[0].data, std::vector<uint16_t>(10, 0));
    EXPECT_EQ(reqs[1].address, 8092);
    EXPECT_EQ(reqs[1].data, std::vector<uint16_t>(10, 0));
    // The 20 change bits are cleared through their own writes (rows 40-59
    // sit on 29005-29007); o2-trim-1's bit stays.
    for (size_t i = 2; i < reqs.size(); i++) {
        EXPECT_EQ(reqs[i].function, 6);
        EXPECT_GE(reqs[i].address, 29005);
        EXPECT_LE(reqs[i].address, 29007);
    }
    bool changed = false;
    // Reads the change registers back from the simulator, so that the bits checked below are the
    // ones the controller really holds.
    ASSERT_EQ(bic_load_range_normal(bic_, 29000, 29007), BIC_OK);
    ASSERT_EQ(param_load(param("o2-trim-1-changed"), dev_), PARAM_ERR_NONE);
    ASSERT_EQ(param_read_bool(param("o2-trim-1-changed"), &changed), PARAM_ERR_NONE);
    EXPECT_TRUE(changed);
    ASSERT_EQ(param_load(param("commission-trim-flag-3-changed"), dev_), PARAM_ERR_NONE);
    ASSERT_EQ(param_read_bool(param("commission-trim-flag-3-changed"), &changed), PARAM_ERR_NONE);
    EXPECT_FALSE(changed);
    float trim = 0;
    // Read without a new load: the parameter must still have the 2.0 stored before the fuel type
    // change.
    ASSERT_EQ(param_read_float(param("o2-trim-1"), &trim), PARAM_ERR_NONE);
    EXPECT_FLOAT_EQ(trim, 2.0f);
}

TEST_F(CommissioningTest, FuelTypeChangeTriesEveryFlagAndReportsAFailedChangedWrite) {
    ASSERT_EQ(bic_load_range_normal(bic_, 29000, 29007), BIC_OK);
    // Makes 29006 fail, which holds the change bits of rows 48-55. That lies in the middle of the
    // flags, with rows on 29005 before it and on 29007 after it.
    sim_->control("exception 29006-29006 4 6");
    devtest::LogCapture log;
    EXPECT_EQ(commission_override_fuel_type_change(dev_), DEVICE_ERR_BIC);
    // Every flag's change bit was tried, those on 29007 after the failure too.
    int on_29007 = 0;
    for (const kestsim::Request &r : sim_->requests())
        on_29007 += r.function == 6 && r.address == 29007;
    // Rows 56-59 have their bits on 29007, and each is cleared by its own write, hence four. Fewer
    // would mean that the loop gave up after the failure, though the overall result still has to
    // be an error.
    EXPECT_EQ(on_29007, 4);
    EXPECT_GE(log.count_containing("store_with_tracking: failed to set commission-trim-flag-"), 1);
}

// Needs no device or simulator, as it checks constant tables. Other code depends on row numbers,
// for instance in finding the change bit, so a moved row must be caught here.
TEST(TrimTables, RowsFollowTheirNames) {
    for (int row = 0; row < BIC95X_TRIM_COUNT; row++) {
        const bic95x_trim_t &t = bic95x_trim_table[row];
        const bic95x_trim_t &c = bic95x_trim_param_table[row];
        SCOPED_TRACE(t.name);
        EXPECT_STREQ(t.name, c.name);
        EXPECT_EQ(t.register_address, c.register_address);
        EXPECT_EQ(t.default_value, c.default_value);
        EXPECT_EQ(find_tracked_param_index(t.name), row);
        int i = row % 10;
        const uint16_t bases[] = {7560, 8072, 7512, 8024, 7580, 8092};
        // The tens of the row choose the group and the units the place in it, with two registers
        // per trim and one per flag. Row 23 gives 7512 + 2 * 3 = 7518, row 47 gives 7580 + 7 =
        // 7587.
        EXPECT_EQ(t.register_address, bases[row / 10] + (row < 40 ? 2 * i : i));
        EXPECT_EQ(t.is_signed, row >= 20 && row < 40);
        EXPECT_EQ(t.default_value, row < 20 ? 10000 : 0);
        EXPECT_EQ(t.type, row < 40 ? PARAM_TYPE_PERCENT : PARAM_TYPE_INTEGER);
        EXPECT_EQ(t.part, REGISTER_PART_LSB);
    }
    for (int i = 0; i < BIC95X_FUEL_TYPE_FLAG_COUNT; i++)
        EXPECT_EQ(find_tracked_param_index(bic95x_fuel_type_flag_names[i]), 40 + i);
    // The names end at 9, so this one must not match by its beginning "o2-trim-1". A null name
    // gives the same -1.
    EXPECT_EQ(find_tracked_param_index("o2-trim-10"), -1);
    EXPECT_EQ(find_tracked_param_index(nullptr), -1);
    // The values run against the register numbers, 1 with 7000 and 0 with 7001, so a comparison
    // that looked at the value would give the opposite sign.
    bic95x_register_value_t a = {7000, 1}, b = {7001, 0};
    EXPECT_LT(compare_register_numbers(&a, &b), 0);
    EXPECT_GT(compare_register_numbers(&b, &a), 0);
    EXPECT_EQ(compare_register_numbers(&a, &a), 0);
}

}  // namespace
