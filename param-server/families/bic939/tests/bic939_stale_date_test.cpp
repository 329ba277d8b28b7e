// bic939_stale_date_test.cpp - the clock synchronisation of a 939 device
// whose date registers were read and then no longer answer: the last date
// the controller gave is no time of the controller's now, so the
// synchronisation is a failed read of the controller's time (4) and sets
// neither clock. Real device creation and passes against the simulated 939
// on a pty, a real store; the system clock is a record file
// (KEST_CLOCK_RECORD), never the machine's, and what reached the controller
// is read from the simulator's request log.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <memory>
#include <string>

#include "bic.h"
#include "device.h"
#include "device_lifecycle.h"
#include "device_test_support.h"
#include "device_time.h"
#include "test_support.h"

namespace {

// The controller's clock registers: read at 0x101E-0x1020, set by writes
// to 0x4001-0x4003.
constexpr unsigned kDateFirst = 0x101E;
constexpr unsigned kDateLast = 0x1020;
constexpr unsigned kClockWriteFirst = 0x4001;
constexpr unsigned kClockWriteLast = 0x4003;

// Writes (function 6 or 16) that reached the controller's clock.
int clock_writes(const kestsim::SimProcess &sim) {
    int n = 0;
    for (const kestsim::Request &r : sim.requests()) {
        unsigned count = r.count > 0 ? r.count : 1;
        if ((r.function == 6 || r.function == 16) && r.address <= kClockWriteLast &&
            r.address + count > kClockWriteFirst)
            n++;
    }
    return n;
}

// The simulator started in a zone three hours ahead of the test's UTC, so
// the controller's clock differs from the system's by more than the
// synchronisation tolerates: a time it takes for good sets a clock.
std::unique_ptr<devtest::QrzRig> rig_three_hours_ahead() {
    setenv("TZ", "CTL-3", 1);
    auto rig =
        std::make_unique<devtest::QrzRig>(std::vector<std::string>{"--model", "1"}, 500, "939");
    setenv("TZ", "UTC", 1);
    tzset();
    return rig;
}

TEST(Bic939StaleDate, DateRegistersStoppedAnsweringSetNoClock) {
    auto rig = rig_three_hours_ahead();
    const std::string record = rig->dir() + "/clock-record.txt";
    const std::string ntp = rig->dir() + "/ntp_active";
    std::ofstream(ntp) << "0\n";
    setenv("KEST_CLOCK_RECORD", record.c_str(), 1);
    setenv("KEST_NTP_ACTIVE_PATH", ntp.c_str(), 1);

    device_t *dev = rig->create();
    ASSERT_NE(nullptr, dev);
    volatile sig_atomic_t stop = 0;
    ASSERT_EQ(DEVICE_OK, device_load_parameters(dev, true, &stop));

    // Refused from now on; the pass marks the registers stale once their
    // reads have failed at three passes in a row.
    rig->sim().control("exception 0x101E-0x1020 2");
    uint16_t value = 0;
    bool stale = false;
    for (int pass = 0; pass < 6 && !stale; pass++) {
        EXPECT_EQ(DEVICE_ERR_BIC, device_load_parameters(dev, false, &stop));
        ASSERT_FALSE(stop);
        const unsigned long before = bic_stale_reads();
        ASSERT_EQ(BIC_OK, bic_read_register(rig->bic(), kDateFirst, &value));
        stale = bic_stale_reads() != before;
    }
    ASSERT_TRUE(stale) << "0x101E never marked stale";
    ASSERT_TRUE(bic_registers_known(rig->bic(), kDateFirst, kDateLast - kDateFirst + 1));

    devtest::LogCapture log;
    EXPECT_EQ(DEVICE_ERR_BIC, device_sync_time(dev));
    EXPECT_EQ("", kest_test::read_file(record)) << "the system clock was set";
    EXPECT_EQ(0, clock_writes(rig->sim())) << "written into the controller's clock";
    EXPECT_EQ(1, log.count_containing("The controller no longer gives its date"));
}

}  // namespace
