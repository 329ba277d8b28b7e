// device_test_support.h - shared pieces of the device layer's tests: log
// capture through the utility library's system-log sink, a temporary
// directory with a real SQLite local store, and a rig that runs the
// simulated controller with its Qrz profile behind a real link.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device.h"
#include "device_commands.h"
#include "device_lifecycle.h"
#include "sim_process.h"
#include "test_support.h"

namespace devtest {

// The clock code must never set this machine's clock: when the test runs
// outside CTest, requests go to a record file all the same.
struct ClockRecordGuard {
    ClockRecordGuard() { setenv("KEST_CLOCK_RECORD", KEST_TEST_CLOCK_RECORD, 0); }
};
inline ClockRecordGuard clock_record_guard;

// Sets the logger up to let every priority through (debug lines included).
struct DebugLogger {
    DebugLogger() { logger_init("device_test", 7); }
};

// The shared capture, made after the logger is set up.
class LogCapture : private DebugLogger, public kest_test::LogCapture {};

using kest_test::TempDir;

// A real store on a file: opened, with the events table that the events
// module creates at device set-up.
inline local_store_t *open_store(const std::string &path) {
    local_store_t *ls = nullptr;
    if (ls_create(path.c_str(), &ls) != LS_OK) return nullptr;
    if (ls_init_events_table(ls) != LS_OK) {
        ls_close(&ls);
        return nullptr;
    }
    return ls;
}

// (first register, count) of every read request in the log, in order.
inline std::vector<std::pair<unsigned, unsigned>> reads(const kestsim::SimProcess &sim) {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (const kestsim::Request &r : sim.requests())
        if (r.function == 3) out.emplace_back(r.address, r.count);
    return out;
}

// The simulated controller with its Qrz profile (or another profile of
// slave 28), a link to it and a local store in a temporary directory.
// Start it on the test's thread.
class QrzRig {
  public:
    explicit QrzRig(std::vector<std::string> sim_args = {}, int timeout_ms = 1000,
                    const char *profile = "qrz") {
        sim_args.insert(sim_args.begin(), {"--profile", profile});
        sim_ = std::make_unique<kestsim::SimProcess>(sim_args);
        db_path_ = dir_.path() + "/local_store.db";
        ls_ = open_store(db_path_);
        EXPECT_NE(nullptr, ls_);
        EXPECT_EQ(BIC_OK, bic_init(sim_->tty().c_str(), 28, 115200, 'N', 8, 1, timeout_ms, &bic_));
    }
    ~QrzRig() {
        device_free(dev_);
        bic_close(bic_);
        ls_close(&ls_);
    }
    QrzRig(const QrzRig &) = delete;
    QrzRig &operator=(const QrzRig &) = delete;

    device_t *create() {
        dev_ = device_try_create(bic_, ls_);
        return dev_;
    }
    void free_device() {
        device_free(dev_);
        dev_ = nullptr;
    }
    // Closes the store and opens its file again, as a restart does.
    void reopen_store() {
        ls_close(&ls_);
        ls_ = open_store(db_path_);
        EXPECT_NE(nullptr, ls_);
    }

    kestsim::SimProcess &sim() { return *sim_; }
    bic_t *bic() { return bic_; }
    local_store_t *ls() { return ls_; }
    device_t *dev() { return dev_; }
    const std::string &dir() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::string db_path_;
    std::unique_ptr<kestsim::SimProcess> sim_;
    local_store_t *ls_ = nullptr;
    bic_t *bic_ = nullptr;
    device_t *dev_ = nullptr;
};

}  // namespace devtest
