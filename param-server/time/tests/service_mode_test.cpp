// Tests of service mode: start and stop, the modulation written by the 2 s
// timer, refused modulations, the stops on lockout and on the device's
// blocks_service_mode hook, and the shutdown rule that no timer call
// outlives the device.
//
// The device is a test-only zero-filled device_t. Its target parameter
// "bas-control-target-modulation" is a parameter whose store callback
// records every value written, so each write (and each missing one) shows;
// its blocks_service_mode hook, when a test sets one, answers what the
// test says.
// The timer runs on the manual clock: each period passes when the test
// advances it, and every call due by then has been made when advance
// returns.
#include "service_mode.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "local_store_fixture.h"
#include "param_kinds.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

using kest_test::LogCapture;

// What the target parameter was given, and whether its store fails.
struct TargetRecord {
    std::mutex mutex;
    std::vector<float> writes;
    bool fail = false;
    std::atomic<int> delay_ms{0};       // a slow controller write
    std::atomic<bool> in_store{false};  // a write is under way
};
TargetRecord g_target;

param_error_t record_store(param_t *, device_t *, const void *value) {
    g_target.in_store = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_target.delay_ms.load()));
    std::lock_guard<std::mutex> guard(g_target.mutex);
    param_error_t rc = PARAM_ERR_NONE;
    if (g_target.fail)
        rc = PARAM_ERR_BIC;
    else
        g_target.writes.push_back(*static_cast<const float *>(value));
    g_target.in_store = false;
    return rc;
}

param_error_t record_load(param_t *, device_t *) { return PARAM_ERR_NONE; }

// A validity check of the kind a family may give the target: at most 80 %.
int at_most_80(param_t *, const void *value) { return *static_cast<const float *>(value) <= 80.0f; }

// The blocks_service_mode hook: its answer, and the devices it was asked about.
std::atomic<bool> g_blocks{false};
std::mutex g_asked_mutex;
std::vector<device_t *> g_asked;

bool test_blocks(device_t *dev) {
    std::lock_guard<std::mutex> guard(g_asked_mutex);
    g_asked.push_back(dev);
    return g_blocks.load();
}

std::vector<device_t *> asked() {
    std::lock_guard<std::mutex> guard(g_asked_mutex);
    return g_asked;
}

void clear_asked() {
    std::lock_guard<std::mutex> guard(g_asked_mutex);
    g_asked.clear();
}

std::vector<float> writes() {
    std::lock_guard<std::mutex> guard(g_target.mutex);
    return g_target.writes;
}

void clear_writes() {
    std::lock_guard<std::mutex> guard(g_target.mutex);
    g_target.writes.clear();
    g_target.fail = false;
    g_target.delay_ms = 0;
}

// The service-mode period.
constexpr uint32_t kPeriodMs = 2000;
// Bound of the waits for another thread on a busy machine.
constexpr auto kBound = 20s;

template <typename Pred>
bool wait_for(Pred pred) {
    return kest_test::wait_until(pred,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(kBound));
}

class ServiceModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_writes();
        dev_ = static_cast<device_t *>(calloc(1, sizeof(device_t)));
        ASSERT_NE(dev_, nullptr);
        ASSERT_EQ(pthread_mutex_init(&dev_->mutex, nullptr), 0);
        dev_->device_family = "test";
        dev_->params = param_list_init();

        param_t *target = nullptr;
        ASSERT_EQ(param_create("bas-control-target-modulation", PARAM_MODE_RW, PARAM_TYPE_PERCENT,
                               "%", &target),
                  PARAM_ERR_NONE);
        target->load = record_load;
        target->store = record_store;
        ASSERT_EQ(param_list_add(&dev_->params, target), PARAM_ERR_NONE);
        target_ = target;

        add_text_param("lockout-reason", "no lockout");
    }

    void TearDown() override {
        service_mode_shutdown();
        param_list_free(&dev_->params);
        pthread_mutex_destroy(&dev_->mutex);
        free(dev_);
    }

    void add_text_param(const char *name, const char *initial) {
        param_t *param = nullptr;
        ASSERT_EQ(create_runtime_string_param(name, PARAM_MODE_RW, PARAM_TYPE_TEXT, nullptr,
                                              initial, &param),
                  PARAM_ERR_NONE);
        ASSERT_EQ(param_list_add(&dev_->params, param), PARAM_ERR_NONE);
    }

    void set_text(const char *name, const char *value) {
        ASSERT_EQ(param_write_string(param_list_find(dev_->params, name), dev_, value),
                  PARAM_ERR_NONE);
    }

    // Whether service mode is on, asked in the one way that changes nothing
    // for an inactive service mode and only repeats the value otherwise.
    bool active() { return service_mode_set_modulation(dev_, current_) == DEVICE_OK; }

    kest_test::ManualClock clock_;  // outlives TearDown's shutdown
    device_t *dev_ = nullptr;
    param_t *target_ = nullptr;
    double current_ = 10.0;
};

const char *const kStart = "service_mode_start: Starting service mode with modulation 10.0...";
const char *const kStopping = "service_mode_stop: Stopping service mode";

TEST_F(ServiceModeTest, StartTwiceThenStopTwice) {
    LogCapture log;
    ASSERT_EQ(service_mode_start(dev_), DEVICE_OK);
    EXPECT_TRUE(log.has(6, kStart));
    EXPECT_EQ(service_mode_start(dev_), DEVICE_ERR_INVALID_ARG);
    EXPECT_TRUE(log.has(6, "service_mode_start: Service mode already active"));
    EXPECT_EQ(log.count(6, kStart), 1);

    // The timer's first call comes at once, the next one a period later.
    ASSERT_TRUE(clock_.idle());
    EXPECT_EQ(writes(), std::vector<float>{10.0f});
    EXPECT_TRUE(log.has(6, "write_target_modulation: Setting service mode modulation to 10.0\n"));
    ASSERT_TRUE(clock_.advance(kPeriodMs - 1));
    EXPECT_EQ(writes().size(), 1u);
    ASSERT_TRUE(clock_.advance(1));
    EXPECT_EQ(writes(), (std::vector<float>{10.0f, 10.0f}));

    EXPECT_EQ(service_mode_stop(dev_), DEVICE_OK);
    EXPECT_TRUE(log.has(6, kStopping));
    std::vector<float> after_stop = writes();
    ASSERT_FALSE(after_stop.empty());
    EXPECT_EQ(after_stop.back(), 0.0f);
    EXPECT_EQ(std::count(after_stop.begin(), after_stop.end(), 0.0f), 1);
    EXPECT_FALSE(active());

    // The timer is gone: with the clock well past its next period and no
    // timer left running, nothing more was written.
    ASSERT_TRUE(clock_.advance(3 * kPeriodMs));
    EXPECT_EQ(writes(), after_stop);

    EXPECT_EQ(service_mode_stop(dev_), DEVICE_OK);
    EXPECT_TRUE(log.has(7, "service_mode_stop: Service mode already stopped"));
    EXPECT_EQ(writes().size(), after_stop.size() + 1);
    EXPECT_EQ(writes().back(), 0.0f);
}

TEST_F(ServiceModeTest, NewModulationIsWrittenAtTheNextTick) {
    LogCapture log;
    EXPECT_EQ(service_mode_set_modulation(dev_, 35.5), DEVICE_ERR_TIMER);
    EXPECT_TRUE(log.has(6,
                        "service_mode_set_modulation: Cannot set modulation, service mode not "
                        "active"));

    ASSERT_EQ(service_mode_start(dev_), DEVICE_OK);
    ASSERT_TRUE(clock_.idle());
    ASSERT_EQ(service_mode_set_modulation(dev_, 35.5), DEVICE_OK);
    EXPECT_TRUE(log.has(6,
                        "service_mode_set_modulation: Updating service mode with modulation "
                        "35.5..."));
    ASSERT_TRUE(clock_.advance(kPeriodMs - 1));
    EXPECT_EQ(writes(), std::vector<float>{10.0f}) << "the new value waits for the next tick";
    ASSERT_TRUE(clock_.advance(1));
    EXPECT_EQ(writes(), (std::vector<float>{10.0f, 35.5f}));
    EXPECT_TRUE(log.has(6, "write_target_modulation: Setting service mode modulation to 35.5\n"));
}

TEST_F(ServiceModeTest, ModulationOutsideItsRangeIsRefused) {
    struct Row {
        double value;
        bool with_check;  // the target has a validity check (at most 80)
        bool accepted;
    };
    const Row rows[] = {
        {0.0, false, true},       {100.0, false, true},   {-0.1, false, false},
        {100.1, false, false},    {1000.0, false, false}, {NAN, false, false},
        {INFINITY, false, false}, {80.0, true, true},     {85.0, true, false},
        {100.0, true, false},
    };
    ASSERT_EQ(service_mode_start(dev_), DEVICE_OK);
    ASSERT_TRUE(clock_.idle());
    float last = 10.0f;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        target_->validate = row.with_check ? at_most_80 : nullptr;
        EXPECT_EQ(service_mode_set_modulation(dev_, row.value),
                  row.accepted ? DEVICE_OK : DEVICE_ERR_INVALID_ARG);
        if (row.accepted) last = static_cast<float>(row.value);
        const size_t before = writes().size();
        ASSERT_TRUE(clock_.advance(kPeriodMs));
        ASSERT_EQ(writes().size(), before + 1);
        EXPECT_EQ(writes().back(), last);
    }
}

TEST_F(ServiceModeTest, TimerStopsOnLockoutAndWhenTheFamilyBlocksIt) {
    enum Hook { kNoHook, kFalse, kTrue };
    struct Row {
        const char *name;
        const char *lockout;  // "lockout-reason"
        Hook hook;
        bool stops;
        const char *line;  // at priority 6
        bool asked;        // the hook was asked
    };
    const char *const kLockout = "service_mode_timer_func: Stopping service mode due to lockout";
    const char *const kBlocked =
        "service_mode_timer_func: Stopping service mode due to commissioning";
    const Row rows[] = {
        {"EmptyReason", "", kNoHook, false, nullptr, false},
        {"NoLockout", "no lockout", kNoHook, false, nullptr, false},
        {"NoLockoutAnyCase", "No Lockout", kNoHook, false, nullptr, false},
        {"Lockout", "Flame failure", kNoHook, true, kLockout, false},
        {"HookAnswersFalse", "no lockout", kFalse, false, nullptr, true},
        {"HookAnswersTrue", "no lockout", kTrue, true, kBlocked, true},
        // The lockout is seen first; the hook is not asked then.
        {"LockoutAndHookTrue", "Low water", kTrue, true, kLockout, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(service_mode_start(dev_), DEVICE_OK);
        ASSERT_TRUE(clock_.idle());
        clear_writes();
        clear_asked();

        // The state changes between two calls of the timer.
        g_blocks = row.hook == kTrue;
        dev_->blocks_service_mode = row.hook == kNoHook ? nullptr : test_blocks;
        set_text("lockout-reason", row.lockout);

        LogCapture log;
        ASSERT_TRUE(clock_.advance(kPeriodMs));
        if (row.line != nullptr) {
            EXPECT_TRUE(log.has(6, row.line));
        }
        if (!row.stops) {
            EXPECT_FALSE(log.has(6, kLockout));
            EXPECT_FALSE(log.has(6, kBlocked));
        }
        EXPECT_EQ(writes(), std::vector<float>{row.stops ? 0.0f : 10.0f});
        EXPECT_EQ(active(), !row.stops);
        if (row.asked) {
            EXPECT_EQ(asked(), std::vector<device_t *>{dev_});
        } else {
            EXPECT_TRUE(asked().empty());
        }
        // A timer that stopped itself makes no further call.
        ASSERT_TRUE(clock_.advance(kPeriodMs));
        EXPECT_EQ(writes().size(), row.stops ? 1u : 2u);

        service_mode_shutdown();
        dev_->blocks_service_mode = nullptr;
        set_text("lockout-reason", "no lockout");
        clear_writes();
    }
}

TEST_F(ServiceModeTest, LockoutStopsTheRunningTimerWithinOnePeriod) {
    LogCapture log;
    ASSERT_EQ(service_mode_start(dev_), DEVICE_OK);
    ASSERT_TRUE(clock_.idle());
    set_text("lockout-reason", "Low water");
    ASSERT_TRUE(clock_.advance(kPeriodMs));
    EXPECT_EQ(writes(), (std::vector<float>{10.0f, 0.0f}));
    EXPECT_TRUE(log.has(6, "service_mode_timer_func: Stopping service mode due to lockout"));
    EXPECT_FALSE(log.has(7, "service_mode_stop: Service mode already stopped"));
    EXPECT_FALSE(active());
    // The stopped state takes a new start.
    set_text("lockout-reason", "no lockout");
    EXPECT_EQ(service_mode_start(dev_), DEVICE_OK);
}

// The intent kinds a real store holds.
std::vector<std::string> intent_kinds(local_store_t *ls) {
    std::vector<std::string> out;
    ls_intent_t **intents = nullptr;
    if (ls_get_intents(ls, &intents) != LS_OK) return {"<unreadable>"};
    for (ls_intent_t **p = intents; *p != nullptr; p++) out.push_back((*p)->kind);
    ls_free_intents(intents);
    return out;
}

// The intent in a real store: kept while on and after a stop whose write
// failed, cleared by a stop that wrote 0; the orderly exit ends what is
// still kept and leaves a store with nothing for the next start.
TEST_F(ServiceModeTest, IntentKeptUntilAStopWritesItsZero) {
    kest_test::TempDir dir("service-mode-intent");
    ASSERT_EQ(LS_OK, ls_create((dir.path() + "/local_store.db").c_str(), &dev_->ls));
    const std::vector<std::string> kept = {LS_INTENT_SERVICE_MODE};

    ASSERT_EQ(service_mode_start(dev_), DEVICE_OK);
    EXPECT_EQ(kept, intent_kinds(dev_->ls));
    EXPECT_EQ(service_mode_stop(dev_), DEVICE_OK);
    EXPECT_TRUE(intent_kinds(dev_->ls).empty());
    {
        // Off and nothing kept: the exit writes nothing.
        LogCapture log;
        size_t before = writes().size();
        EXPECT_EQ(service_mode_end(dev_), DEVICE_OK);
        EXPECT_EQ(writes().size(), before);
        EXPECT_FALSE(log.has(6, kStopping));
    }

    ASSERT_EQ(service_mode_start(dev_), DEVICE_OK);
    g_target.fail = true;
    EXPECT_EQ(service_mode_stop(dev_), DEVICE_ERR_PARAM);
    EXPECT_EQ(kept, intent_kinds(dev_->ls)) << "the 0 never reached the controller";
    g_target.fail = false;
    {
        LogCapture log;
        EXPECT_EQ(service_mode_end(dev_), DEVICE_OK);
        EXPECT_TRUE(log.has(6, kStopping));
        ASSERT_FALSE(writes().empty());
        EXPECT_EQ(writes().back(), 0.0f);
        EXPECT_TRUE(intent_kinds(dev_->ls).empty());
    }

    // Still on at the exit, with a controller that refuses the 0: kept.
    ASSERT_EQ(service_mode_start(dev_), DEVICE_OK);
    g_target.fail = true;
    EXPECT_EQ(service_mode_end(dev_), DEVICE_ERR_PARAM);
    EXPECT_EQ(kept, intent_kinds(dev_->ls));
    EXPECT_FALSE(active());
    g_target.fail = false;
    EXPECT_EQ(service_mode_end(dev_), DEVICE_OK);
    EXPECT_TRUE(intent_kinds(dev_->ls).empty());
    ls_close(&dev_->ls);
}

// A start whose intent the store refuses starts nothing: without the row a
// crash would leave the controller in service mode for good.
TEST_F(ServiceModeTest, StartRefusedWhenTheStoreRefusesItsIntent) {
    kest_test::TempDir dir("service-mode-refused");
    const std::string path = dir.path() + "/local_store.db";
    ASSERT_EQ(LS_OK, ls_create(path.c_str(), &dev_->ls));
    {
        RawDb raw(path);
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw.db(),
                                          "CREATE TRIGGER refuse BEFORE INSERT ON ls_intents "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                          nullptr, nullptr, nullptr));
    }
    size_t before = writes().size();
    EXPECT_EQ(DEVICE_ERR_LOCAL_STORE, service_mode_start(dev_));
    EXPECT_FALSE(active());
    EXPECT_EQ(before, writes().size());
    ls_close(&dev_->ls);
}

TEST_F(ServiceModeTest, StopErrors) {
    EXPECT_EQ(service_mode_stop(nullptr), DEVICE_ERR_INVALID_ARG);
    EXPECT_EQ(service_mode_start(nullptr), DEVICE_ERR_INVALID_ARG);
    {
        LogCapture log;
        g_target.fail = true;
        EXPECT_EQ(service_mode_stop(dev_), DEVICE_ERR_PARAM);
        EXPECT_EQ(dev_->param_error, PARAM_ERR_BIC);
        EXPECT_TRUE(log.has(3,
                            "write_target_modulation: Error writing "
                            "'bas-control-target-modulation' with value '0.000000'"));
        g_target.fail = false;
    }
    {
        LogCapture log;
        ASSERT_EQ(param_list_remove(&dev_->params, "bas-control-target-modulation"),
                  PARAM_ERR_NONE);
        EXPECT_EQ(service_mode_stop(dev_), DEVICE_ERR_MISSING_PARAM);
        EXPECT_TRUE(log.has(3,
                            "write_target_modulation: Could not find param "
                            "'bas-control-target-modulation'"));
    }
}

// Shutdown must not return while any call of the timer body still uses the
// device, including a body that stopped service mode itself and is still
// writing its 0 (its handle is then already out of the state).
TEST_F(ServiceModeTest, ShutdownWaitsForTimerCalls) {
    struct Row {
        const char *name;
        const char *lockout;
    };
    const Row rows[] = {{"RunningTimer", "no lockout"}, {"SelfStoppedTimer", "Flame failure"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        clear_writes();
        set_text("lockout-reason", row.lockout);
        g_target.delay_ms = 300;
        ASSERT_EQ(service_mode_start(dev_), DEVICE_OK);
        ASSERT_TRUE(wait_for([] { return g_target.in_store.load(); }));
        service_mode_shutdown();
        EXPECT_FALSE(g_target.in_store.load());
        ASSERT_EQ(writes().size(), 1u);
        EXPECT_EQ(writes()[0], strcmp(row.lockout, "no lockout") == 0 ? 10.0f : 0.0f);
        EXPECT_FALSE(active());
    }
}

// A stop that comes while a timer call is under way returns only after
// that call, and the 0 is written once, by the stop. The call is held in
// the blocks_service_mode hook until the stopping thread blocks in the
// kernel (a futex wait: the stop waiting for the call).
std::atomic<bool> g_in_hook{false}, g_saw_stop_wait{false}, g_hook_returned{false};
std::atomic<pid_t> g_stopper{0};

bool in_futex_wait(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (syscall >> number) && number == SYS_futex;
}

bool held_blocks(device_t *) {
    g_in_hook = true;
    g_saw_stop_wait = wait_for([] {
        pid_t stopper = g_stopper.load();
        return stopper != 0 && in_futex_wait(stopper);
    });
    g_hook_returned = true;
    return false;
}

TEST_F(ServiceModeTest, StopWaitsForARunningTimerCall) {
    g_in_hook = false;
    g_saw_stop_wait = false;
    g_hook_returned = false;
    g_stopper = 0;
    dev_->blocks_service_mode = held_blocks;
    ASSERT_EQ(service_mode_start(dev_), DEVICE_OK);
    ASSERT_TRUE(wait_for([] { return g_in_hook.load(); }));
    g_stopper = static_cast<pid_t>(syscall(SYS_gettid));
    EXPECT_EQ(service_mode_stop(dev_), DEVICE_OK);
    EXPECT_TRUE(g_hook_returned.load()) << "stop returned while the timer call still ran";
    EXPECT_TRUE(g_saw_stop_wait.load()) << "the stop never waited for the timer call";
    EXPECT_EQ(writes(), std::vector<float>{0.0f});
}

TEST_F(ServiceModeTest, ConcurrentCommandsLeaveOneConsistentState) {
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([this, t, &started] {
            for (int i = 0; i < 40; i++) {
                switch ((i + t) % 3) {
                    case 0:
                        started += service_mode_start(dev_) == DEVICE_OK;
                        break;
                    case 1:
                        service_mode_set_modulation(dev_, 20.0 + t);
                        break;
                    default:
                        service_mode_stop(dev_);
                        break;
                }
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_GT(started.load(), 0);
    EXPECT_EQ(service_mode_stop(dev_), DEVICE_OK);
    EXPECT_EQ(writes().back(), 0.0f);
    EXPECT_FALSE(active());
}

}  // namespace
