// Tests of the clock synchronisation: the decision over controller time,
// system time, NTP flag and backup time (one table of cases run through
// device_sync_time), the controller clock access, the backup parameter, the
// NTP flag file and the clock-backup timer.
//
// The device is a test-only zero-filled device_t with a real SQLite store in
// a temporary directory and fake date hooks; the system clock is a fake
// reader, and KEST_CLOCK_RECORD turns every system-clock setting into a line
// of a record file, so the machine's clock is never set.
#include "device_time.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using kest_test::LogCapture;
using kest_test::take_text;

// Turns a broken-down UTC time back into its ISO text, so the tests compare times as strings and a
// failure prints two readable dates.
std::string tm_text(const struct tm *utc) { return take_text(utc_tm_to_iso_string(utc)); }

// The controller behind the fake date hooks, and the fake system clock.
struct FakeClocks {
    // Guards the plain fields below: the timer thread reaches them through the hooks while a test
    // body changes or reads them. The two atomics at the end stay outside it, so a slow controller
    // read can be watched without waiting for this mutex.
    std::mutex mutex;
    std::string controller = "2024-06-01T12:00:00Z";
    // What the get-date hook returns. With an error code here the hook leaves its output pointer
    // untouched, as a controller that gave no date would.
    device_error_t get_rc = DEVICE_OK;
    device_error_t set_rc = DEVICE_OK;
    // Dates the set-date hook accepted, in call order. A refused set leaves no entry, so an empty
    // list means the controller clock was not moved.
    std::vector<std::string> controller_writes;
    // Counts hook calls that found the device mutex free. SetUp sets it to 0 and TearDown expects
    // it still to be 0, so the locking rule is checked in every test that uses the fixture.
    int calls_without_lock = 0;
    // While false, fake_system_clock returns nullptr, which stands for a system clock that cannot
    // be read; the text in system is then ignored.
    bool system_readable = true;
    std::string system = "2024-06-01T12:00:00Z";
    std::atomic<int> get_delay_ms{0};      // a slow controller read
    std::atomic<bool> in_get_date{false};  // a read is under way
};
// Global because the hooks are plain functions: the clock reader takes no argument and the date
// hooks get just the device. It outlives a single test, so SetUp has to put its fields back.
FakeClocks g_clocks;

// Probes the mutex with trylock: success means nobody held it, so it is released at once and the
// answer is false. The mutex has default attributes, so trylock also fails for the thread that
// already holds it, which is the case expected here. It cannot tell which thread is the holder.
bool device_lock_held(device_t *dev) {
    if (pthread_mutex_trylock(&dev->mutex) == 0) {
        pthread_mutex_unlock(&dev->mutex);
        return false;
    }
    return true;
}

device_error_t fake_get_date(device_t *dev, iso_string *out) {
    // Raised before the sleep so that a test can wait for the moment a read is under way, and
    // lowered once the sleep is over.
    g_clocks.in_get_date = true;
    // The sleep comes before the lock on g_clocks.mutex; sleeping with it held would block test
    // code that wants to look at the fakes meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(g_clocks.get_delay_ms.load()));
    g_clocks.in_get_date = false;
    std::lock_guard<std::mutex> guard(g_clocks.mutex);
    // The negated bool adds 1 for a call without the device lock and 0 otherwise. It is counted
    // before the error return below, so failing reads are checked too.
    g_clocks.calls_without_lock += !device_lock_held(dev);
    // On success the hook hands out a fresh strdup copy, so a later change of the fake controller
    // time does not alter a date already given out.
    if (g_clocks.get_rc != DEVICE_OK) return g_clocks.get_rc;
    *out = strdup(g_clocks.controller.c_str());
    return DEVICE_OK;
}

// An accepted set does two things: it moves the fake controller clock, so the next get-date call
// reports the new time, and it records the text. A refused set returns before both, leaving the
// controller as it was.
device_error_t fake_set_date(device_t *dev, const char *date) {
    std::lock_guard<std::mutex> guard(g_clocks.mutex);
    g_clocks.calls_without_lock += !device_lock_held(dev);
    if (g_clocks.set_rc != DEVICE_OK) return g_clocks.set_rc;
    g_clocks.controller = date;
    g_clocks.controller_writes.push_back(date);
    return DEVICE_OK;
}

// Parses the text anew on each call, so the caller gets a struct of its own and a test can change
// the system time between two calls.
struct tm *fake_system_clock() {
    std::lock_guard<std::mutex> guard(g_clocks.mutex);
    return g_clocks.system_readable ? iso_string_to_utc_tm(g_clocks.system.c_str()) : nullptr;
}

// A file that does not exist gives an empty vector, because getline fails at once on a stream that
// did not open. So "the system clock was not set" needs no separate check for a missing record
// file.
std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Builds one device per test and takes it down again. gtest makes a new fixture object for each
// test, so store, flag file and record file start empty, while g_clocks and the environment
// variables are process-wide and are set again in SetUp.
class DeviceTimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        ntp_path_ = dir_ + "/ntp_active";
        record_path_ = dir_ + "/clock.log";
        // Both variables point into this test's temporary directory. They are set again for each
        // test because some tests change or unset them.
        setenv("KEST_NTP_ACTIVE_PATH", ntp_path_.c_str(), 1);
        setenv("KEST_CLOCK_RECORD", record_path_.c_str(), 1);
        {
            std::lock_guard<std::mutex> guard(g_clocks.mutex);
            g_clocks.controller = "2024-06-01T12:00:00Z";
            g_clocks.get_rc = g_clocks.set_rc = DEVICE_OK;
            g_clocks.controller_writes.clear();
            g_clocks.calls_without_lock = 0;
            g_clocks.system_readable = true;
            g_clocks.system = "2024-06-01T12:00:00Z";
        }
        // Atomic, so it needs no lock. Reset here because the test of the waiting stop leaves it
        // at 300 ms, which would slow down the controller reads of later tests.
        g_clocks.get_delay_ms = 0;
        device_time_set_clock_reader(fake_system_clock);

        // Zero-filled, so hooks and handles not assigned below are null; time_backup_timer in
        // particular starts as "no timer".
        dev_ = static_cast<device_t *>(calloc(1, sizeof(device_t)));
        ASSERT_NE(dev_, nullptr);
        // The mutex must exist before a date hook runs, since device_lock_held tries it on each
        // hook call.
        ASSERT_EQ(pthread_mutex_init(&dev_->mutex, nullptr), 0);
        dev_->device_family = "test";
        dev_->params = param_list_init();
        ASSERT_EQ(ls_create((dir_ + "/store.db").c_str(), &dev_->ls), LS_OK);
        dev_->get_date = fake_get_date;
        dev_->set_date = fake_set_date;
        // Adds "_backup_date" to the list created above, without a stored value. It comes last,
        // when list, store and hooks are in place, and tests that call device_init_time_sync again
        // are therefore making the second call.
        ASSERT_EQ(device_init_time_sync(dev_), DEVICE_OK);
    }

    void TearDown() override {
        // Comes first because a timer call still running would use the parameter list, store,
        // mutex and device released below. Most tests start no timer; the handle is then null.
        device_stop_time_backup_thread(dev_);
        device_time_set_clock_reader(nullptr);
        param_list_free(&dev_->params);
        ls_close(&dev_->ls);
        pthread_mutex_destroy(&dev_->mutex);
        free(dev_);
        // Checked after the timer has been stopped, so no hook call can still change the counter
        // and it can be read without the mutex.
        EXPECT_EQ(g_clocks.calls_without_lock, 0) << "date hooks must run under the device lock";
        // The directory goes last, after ls_close has let go of the store file inside it.
        EXPECT_TRUE(tmp_.remove());
    }

    // nullptr stands for "no flag file": the file is deleted, and an unlink that finds nothing to
    // delete is ignored. Other contents replace what was there.
    void write_ntp(const char *contents) {
        if (contents == nullptr) {
            unlink(ntp_path_.c_str());
            return;
        }
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the code under test opens it.
        std::ofstream(ntp_path_) << contents;
    }

    // Goes through the parameter, as the real code does, so a row can hold text that is no date. A
    // failing ASSERT leaves just this helper; the calling test runs on, marked as failed.
    void store_backup(const char *text) {
        param_t *param = param_list_find(dev_->params, DEVICE_BACKUP_DATE_PARAM);
        ASSERT_NE(param, nullptr);
        ASSERT_EQ(param_write_string(param, dev_, text), PARAM_ERR_NONE);
    }

    // Reports a missing parameter or value as the text "<unreadable>" instead of failing. That
    // lets a test poll it until the timer has stored something, and lets another expect that
    // nothing was stored.
    std::string stored_backup() {
        param_t *param = param_list_find(dev_->params, DEVICE_BACKUP_DATE_PARAM);
        char *text = nullptr;
        if (param == nullptr || param_read_string(param, &text) != PARAM_ERR_NONE)
            return "<unreadable>";
        return take_text(text);
    }

    // Sets both clocks under one lock, so a hook on the timer thread does not see a new controller
    // time next to an old system time. A null system time makes the clock unreadable.
    void set_clocks(const char *controller, const char *system) {
        std::lock_guard<std::mutex> guard(g_clocks.mutex);
        g_clocks.controller = controller;
        g_clocks.system_readable = system != nullptr;
        g_clocks.system = system != nullptr ? system : "";
    }

    // Returns a copy made under the mutex, so the comparison can run unlocked while the timer
    // thread may still add entries.
    std::vector<std::string> controller_writes() {
        std::lock_guard<std::mutex> guard(g_clocks.mutex);
        return g_clocks.controller_writes;
    }

    // Holds the store, the NTP flag file and the record file of one test, so nothing is carried
    // over to the next test on disk.
    kest_test::TempDir tmp_{"device-time"};
    std::string dir_, ntp_path_, record_path_;
    device_t *dev_ = nullptr;
};

// Selects the functions whose log lines the decision cases compare. The comparison is exact and in
// order, so a new or reworded message in one of them needs a change in the table as well.
const std::vector<std::string> kClockFunctions = {"device_sync_time", "get_device_time_utc",
                                                  "set_device_time_utc", "get_backup_time_utc",
                                                  "android_using_ntp"};

/* ---- The decision, case by case ---------------------------------------------- */

struct SyncCase {
    // Also becomes the gtest case name, so it has to be unique and made of letters and digits. The
    // rows below are filled by position: a new member in the middle shifts the values after it.
    const char *name;
    const char *ntp;         // NTP flag file contents; nullptr: no file
    const char *controller;  // what the get-date hook reports
    device_error_t get_rc;   // get-date hook result
    const char *system;      // system time; nullptr: the clock cannot be read
    const char *backup;      // stored "_backup_date"; nullptr: never stored
    device_error_t set_rc;   // set-date hook result
    bool record_fails;       // the system clock refuses to be set
    device_error_t expected_rc;
    const char *controller_set;  // written to the controller; "" none
    const char *system_set;      // recorded system-clock setting; "" none
    // Log lines of the clock functions after "BIC time is" and "Android local
    // time is" (which every case that reads both clocks starts with); {ntp}
    // stands for the flag file's path.
    std::vector<std::string> lines;
};

// The system time in most cases and the point the distances are counted from; 11:58:01 for the
// controller is 119 s behind it, for example.
const char *const kNow = "2024-06-01T12:00:00Z";
// Lies 26 hours before kNow, far outside the 120 s tolerance, so a clock set to it cannot be
// mistaken for one left alone.
const char *const kBackup = "2024-05-31T10:00:00Z";
// Must equal the last-resort time built into the clock code. The cases expect it on both clocks
// when the backup is missing or implausible: a backup from the end of 2017 is refused, one from
// the first second of 2018 is taken.
const char *const kLastResort = "2026-02-23T05:57:38Z";
// A std::string rather than a char pointer, so that S + "text" joins the two. It must stay above
// kSyncCases, whose strings are built from it at start-up in order of definition.
const std::string S = "device_sync_time: ";

// The two tolerances differ by one second. With NTP on the controller follows the system: at
// 11:58:01 it is 119 s off and is skipped, at 11:58:00 it is 120 s off and is written. With NTP
// off a plausible controller leads: at 12:02:00 it is 120 s ahead and the system stays, at
// 12:02:01 it is 121 s ahead and the system is set. A controller that is not plausible brings in
// the backup, which then goes to both clocks.
const SyncCase kSyncCases[] = {
    {"NtpOnControllerAnHourOff",
     "1",
     "2024-06-01T11:00:00Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     kNow,
     "",
     {S + "Android is using NTP time", S + "Android time looks valid"}},
    {"NtpOnControllerWithin119s",
     "1",
     "2024-06-01T11:58:01Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     "",
     "",
     {S + "Android is using NTP time", S + "Android time looks valid",
      "set_device_time_utc: BIC time is 'close enough' to new time; skipping write"}},
    {"NtpOnController120sOff",
     "1",
     "2024-06-01T11:58:00Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     kNow,
     "",
     {S + "Android is using NTP time", S + "Android time looks valid"}},
    {"NtpAnyNonZeroValueIsOn",
     "7\n",
     "2024-06-01T12:05:00Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     kNow,
     "",
     {S + "Android is using NTP time", S + "Android time looks valid"}},
    {"NtpOnSystem1970FallsBackToController",
     "1",
     "2024-06-01T11:00:00Z",
     DEVICE_OK,
     "1970-01-01T00:00:10Z",
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     "",
     "2024-06-01T11:00:00Z",
     {S + "Android is using NTP time", S + "Android time looks invalid!",
      S + "BIC time looks valid", S + "Setting system time to 2024-06-01T11:00:00Z"}},
    {"NtpOnBothInvalidUsesBackup",
     "1",
     "2000-01-01T00:00:00Z",
     DEVICE_OK,
     "1970-01-01T00:00:10Z",
     kBackup,
     DEVICE_OK,
     false,
     DEVICE_OK,
     kBackup,
     kBackup,
     {S + "Android is using NTP time", S + "Android time looks invalid!",
      S + "BIC time looks invalid", S + "Backup time param is " + kBackup,
      S + "Backup time param looks valid", S + "Setting system time to " + kBackup}},
    {"NtpOffController120sAheadLeftAlone",
     "0",
     "2024-06-01T12:02:00Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     "",
     "",
     {S + "Android is NOT using NTP time", S + "BIC time looks valid"}},
    {"NtpOffController121sAheadSetsSystem",
     "0",
     "2024-06-01T12:02:01Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     "",
     "2024-06-01T12:02:01Z",
     {S + "Android is NOT using NTP time", S + "BIC time looks valid",
      S + "Setting system time to 2024-06-01T12:02:01Z"}},
    {"NtpOffController2037SetsSystem",
     "0",
     "2037-12-31T23:59:59Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     "",
     "2037-12-31T23:59:59Z",
     {S + "Android is NOT using NTP time", S + "BIC time looks valid",
      S + "Setting system time to 2037-12-31T23:59:59Z"}},
    // 2069 is plausible, but 32-bit seconds wrap after 2038, so the distance
    // to the system time cannot be computed and the system clock is kept.
    {"NtpOffController2069PlausibleButNotComparable",
     "0",
     "2069-12-31T23:59:59Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     "",
     "",
     {S + "Android is NOT using NTP time", S + "BIC time looks valid"}},
    {"NtpOffControllerYear2000UsesBackup",
     "0",
     "2000-01-01T00:00:00Z",
     DEVICE_OK,
     kNow,
     kBackup,
     DEVICE_OK,
     false,
     DEVICE_OK,
     kBackup,
     kBackup,
     {S + "Android is NOT using NTP time", S + "BIC time looks invalid",
      S + "Backup time param is " + kBackup, S + "Backup time param looks valid",
      S + "Setting system time to " + kBackup}},
    {"NtpOffControllerYear2070UsesBackup",
     "0",
     "2070-01-01T00:00:00Z",
     DEVICE_OK,
     kNow,
     kBackup,
     DEVICE_OK,
     false,
     DEVICE_OK,
     kBackup,
     kBackup,
     {S + "Android is NOT using NTP time", S + "BIC time looks invalid",
      S + "Backup time param is " + kBackup, S + "Backup time param looks valid",
      "set_device_time_utc: Could not compare current BIC time to new time; continuing with "
      "write",
      S + "Setting system time to " + kBackup}},
    {"NtpOffNoBackupUsesLastResort",
     "0",
     "2000-01-01T00:00:00Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     kLastResort,
     kLastResort,
     {S + "Android is NOT using NTP time", S + "BIC time looks invalid",
      "get_backup_time_utc: Parameter '_backup_date' could not be read",
      S + "Could not load backup time param",
      S + "Backup time param is not valid; using last resort time of " + kLastResort,
      S + "Setting system time to " + kLastResort}},
    {"NtpOffBackupYear2017UsesLastResort",
     "0",
     "2017-12-31T23:59:59Z",
     DEVICE_OK,
     kNow,
     "2017-12-31T23:59:59Z",
     DEVICE_OK,
     false,
     DEVICE_OK,
     kLastResort,
     kLastResort,
     {S + "Android is NOT using NTP time", S + "BIC time looks invalid",
      S + "Backup time param is 2017-12-31T23:59:59Z",
      S + "Backup time param is not valid; using last resort time of " + kLastResort,
      S + "Setting system time to " + kLastResort}},
    {"NtpOffBackupYear2018IsPlausible",
     "0",
     "2000-01-01T00:00:00Z",
     DEVICE_OK,
     kNow,
     "2018-01-01T00:00:00Z",
     DEVICE_OK,
     false,
     DEVICE_OK,
     "2018-01-01T00:00:00Z",
     "2018-01-01T00:00:00Z",
     {S + "Android is NOT using NTP time", S + "BIC time looks invalid",
      S + "Backup time param is 2018-01-01T00:00:00Z", S + "Backup time param looks valid",
      S + "Setting system time to 2018-01-01T00:00:00Z"}},
    {"NtpFlagMissingCountsAsOff",
     nullptr,
     "2024-06-01T11:00:00Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     "",
     "2024-06-01T11:00:00Z",
     {"android_using_ntp: Could not open {ntp}: No such file or directory",
      S + "Could not get NTP status... assuming NTP is off", S + "Android is NOT using NTP time",
      S + "BIC time looks valid", S + "Setting system time to 2024-06-01T11:00:00Z"}},
    {"NtpFlagUnreadableCountsAsOff",
     "on",
     "2024-06-01T11:00:00Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_OK,
     "",
     "2024-06-01T11:00:00Z",
     {"android_using_ntp: Could not read settings output: {ntp}",
      S + "Could not get NTP status... assuming NTP is off", S + "Android is NOT using NTP time",
      S + "BIC time looks valid", S + "Setting system time to 2024-06-01T11:00:00Z"}},
    {"ControllerUnreadable",
     "1",
     kNow,
     DEVICE_ERR_BIC,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_ERR_BIC,
     "",
     "",
     {"get_device_time_utc: Could not fetch device date"}},
    {"ControllerTextUnparsable",
     "1",
     "garbage",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_ERR_INVALID_ARG,
     "",
     "",
     {"get_device_time_utc: Could not parse device date 'garbage'"}},
    {"SystemClockUnreadable",
     "1",
     kNow,
     DEVICE_OK,
     nullptr,
     nullptr,
     DEVICE_OK,
     false,
     DEVICE_ERR_CLOCK,
     "",
     "",
     {S + "Could not get Android time"}},
    {"ControllerRefusesSetLeavesSystemAlone",
     "0",
     "2000-01-01T00:00:00Z",
     DEVICE_OK,
     kNow,
     kBackup,
     DEVICE_ERR_BIC,
     false,
     DEVICE_ERR_BIC,
     "",
     "",
     {S + "Android is NOT using NTP time", S + "BIC time looks invalid",
      S + "Backup time param is " + kBackup, S + "Backup time param looks valid",
      "set_device_time_utc: Could not set device date",
      S + "Could not set BIC time to '" + kBackup + "'"}},
    {"SystemClockRefusesSet",
     "0",
     "2024-06-01T11:00:00Z",
     DEVICE_OK,
     kNow,
     nullptr,
     DEVICE_OK,
     true,
     DEVICE_ERR_CLOCK,
     "",
     "",
     {S + "Android is NOT using NTP time", S + "BIC time looks valid",
      S + "Setting system time to 2024-06-01T11:00:00Z",
      S + "Could not set Android time to '2024-06-01T11:00:00Z'"}},
};

// gtest finds this through the namespace of SyncCase, so it must stay next to the type. Without it
// a failing case would be printed as raw bytes.
void PrintTo(const SyncCase &c, std::ostream *os) { *os << c.name; }

// Takes the whole device set-up from DeviceTimeTest, so SetUp and TearDown run around each row and
// no row sees the store or the clocks of another.
class SyncDecisionTest : public DeviceTimeTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncDecisionTest, SetsTheRightClocks) {
    const SyncCase &c = GetParam();
    write_ntp(c.ntp);
    // Rows without a backup leave the parameter created but never written, which is a read error
    // and not an empty date.
    if (c.backup != nullptr) store_backup(c.backup);
    set_clocks(c.controller, c.system);
    {
        std::lock_guard<std::mutex> guard(g_clocks.mutex);
        g_clocks.get_rc = c.get_rc;
        g_clocks.set_rc = c.set_rc;
    }
    // A path in a directory that does not exist makes the recording fail, which plays a system
    // clock that refuses to be set. record_path_ is unchanged, so the check below still finds no
    // recorded setting.
    if (c.record_fails) setenv("KEST_CLOCK_RECORD", (dir_ + "/missing-dir/clock.log").c_str(), 1);

    LogCapture log;
    EXPECT_EQ(device_sync_time(dev_), c.expected_rc);

    // Whole lists are compared, so a second write fails the test just as a missing one does.
    std::vector<std::string> expected_writes;
    if (*c.controller_set != '\0') expected_writes.push_back(c.controller_set);
    EXPECT_EQ(controller_writes(), expected_writes);
    std::vector<std::string> expected_records;
    if (*c.system_set != '\0') expected_records.push_back(c.system_set);
    EXPECT_EQ(read_lines(record_path_), expected_records);

    std::vector<std::string> expected_lines;
    // The opening lines follow from the inputs and are built here instead of being repeated in the
    // rows. The first appears when the controller was read and its text parses; "garbage" gives
    // none.
    if (c.get_rc == DEVICE_OK && iso_string_is_valid(c.controller))
        expected_lines.push_back(S + "BIC time is " + c.controller);
    // A non-empty list means the controller time was usable. The controller is read first, so
    // ControllerUnreadable expects no system-time line although its system clock is fine, and
    // SystemClockUnreadable expects the first line alone.
    if (c.system != nullptr && !expected_lines.empty())
        expected_lines.push_back(S + "Android local time is " + c.system);
    // Copied by value, because the placeholder is replaced in the copy and the table itself is
    // const.
    for (std::string line : c.lines) {
        size_t at = line.find("{ntp}");
        // 5 is the length of "{ntp}". The path lies in the temporary directory and is known at run
        // time, so the table cannot hold it.
        if (at != std::string::npos) line.replace(at, 5, ntp_path_);
        expected_lines.push_back(line);
    }
    EXPECT_EQ(log.from(kClockFunctions), expected_lines);
}

// Names each instance after its row instead of its index, so a failure or a test filter shows the
// situation, and inserting a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Cases, SyncDecisionTest, ::testing::ValuesIn(kSyncCases),
                         [](const ::testing::TestParamInfo<SyncCase> &info) {
                             return std::string(info.param.name);
                         });

// The decision itself asks for the backup only when it needs it, and changes
// nothing but the plan.
TEST(TimeSyncDecide, AsksForTheBackupOnlyWhenNeeded) {
    struct tm *controller = iso_string_to_utc_tm("2000-01-01T00:00:00Z");
    struct tm *system = iso_string_to_utc_tm(kNow);
    struct tm *backup = iso_string_to_utc_tm(kBackup);
    time_sync_inputs_t in;
    // Clears backup_read and backup, so the first call is made as if nobody had looked for a
    // backup yet.
    memset(&in, 0, sizeof in);
    in.controller = controller;
    in.system = system;
    in.ntp = 0;

    time_sync_plan_t plan;
    time_sync_decide(&in, &plan);
    // The year 2000 is not plausible and no backup was supplied, so the plan is a question, not an
    // answer: both set flags must stay false while it asks.
    EXPECT_TRUE(plan.needs_backup);
    EXPECT_FALSE(plan.set_controller);
    EXPECT_FALSE(plan.set_system);
    int lines_before = plan.line_count;

    // Second pass with the same clocks plus the backup. The answer now has a target for both
    // clocks and more log lines than the question had.
    in.backup_read = true;
    in.backup = backup;
    time_sync_decide(&in, &plan);
    EXPECT_FALSE(plan.needs_backup);
    ASSERT_GT(plan.line_count, lines_before);
    EXPECT_TRUE(plan.set_controller);
    EXPECT_TRUE(plan.set_system);
    EXPECT_EQ(tm_text(&plan.controller_target), kBackup);
    EXPECT_EQ(tm_text(&plan.system_target), kBackup);
    // The input struct must come out unchanged: the target is a separate value in the plan, not
    // the controller time overwritten.
    EXPECT_EQ(tm_text(controller), "2000-01-01T00:00:00Z");

    // A plausible controller time never needs the backup.
    in.controller = system;
    // Taken back so that a request for the backup would show up in the plan again; with it left
    // true the check below would prove nothing.
    in.backup_read = false;
    time_sync_decide(&in, &plan);
    EXPECT_FALSE(plan.needs_backup);
    // in.controller now points to the same struct as system, so the structs are freed through
    // their original pointers, once each.
    free(controller);
    free(system);
    free(backup);
}

/* ---- Controller clock ------------------------------------------------------------ */

TEST_F(DeviceTimeTest, SettingTheControllerSkipsTimesWithin120Seconds) {
    struct Row {
        const char *target;
        bool written;
    };
    // Tests the limit on both sides: 119 s ahead or behind is left alone, 120 s ahead or behind is
    // written.
    const Row rows[] = {
        {"2024-06-01T12:01:59Z", false}, {"2024-06-01T11:58:01Z", false},
        {"2024-06-01T12:02:00Z", true},  {"2024-06-01T11:58:00Z", true},
        {"2023-01-01T00:00:00Z", true},
    };
    for (const Row &row : rows) {
        // An accepted write moves the fake controller, so it is put back for each row. Otherwise
        // 11:58:00 would be compared with the 12:02:00 of the row before it, 240 s away instead of
        // the 120 s meant here.
        set_clocks(kNow, kNow);
        {
            std::lock_guard<std::mutex> guard(g_clocks.mutex);
            g_clocks.controller_writes.clear();
        }
        struct tm *target = iso_string_to_utc_tm(row.target);
        // A skipped write is a success too, so the return code cannot tell the two apart; the
        // recorded writes below do.
        EXPECT_EQ(set_device_time_utc(dev_, target), DEVICE_OK) << row.target;
        free(target);
        std::vector<std::string> expected;
        if (row.written) expected.push_back(row.target);
        EXPECT_EQ(controller_writes(), expected) << row.target;
    }
}

TEST_F(DeviceTimeTest, ControllerClockErrors) {
    // More than a year from the controller time, so the "close enough" shortcut cannot hide the
    // errors tested here.
    struct tm *target = iso_string_to_utc_tm("2023-01-01T00:00:00Z");
    struct tm *out = nullptr;

    {
        LogCapture log;
        // Each block changes one thing and puts the hook back at its end, so that the next block
        // fails for its own reason alone.
        dev_->get_date = nullptr;
        EXPECT_EQ(get_device_time_utc(dev_, &out), DEVICE_ERR_INVALID_ARG);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(
            log.has(3, "get_device_time_utc: No date fetch method defined for this device"));
        // Setting needs the current time first.
        EXPECT_EQ(set_device_time_utc(dev_, target), DEVICE_ERR_INVALID_ARG);
        EXPECT_TRUE(log.has(3, "set_device_time_utc: Could not get device time"));
        dev_->get_date = fake_get_date;
    }
    {
        LogCapture log;
        dev_->set_date = nullptr;
        EXPECT_EQ(set_device_time_utc(dev_, target), DEVICE_ERR_INVALID_ARG);
        EXPECT_TRUE(log.has(3, "set_device_time_utc: No date set method defined for this device"));
        dev_->set_date = fake_set_date;
    }
    {
        LogCapture log;
        // A current time that does not parse ends the set without a write. This differs from the
        // year 2070 case in the table, where the date parses but cannot be compared and the write
        // goes ahead.
        set_clocks("not a date", kNow);
        EXPECT_EQ(set_device_time_utc(dev_, target), DEVICE_ERR_INVALID_ARG);
        EXPECT_TRUE(log.has(3, "get_device_time_utc: Could not parse device date 'not a date'"));
        EXPECT_TRUE(controller_writes().empty());
    }
    {
        set_clocks("2024-06-01T12:00:00Z", kNow);
        EXPECT_EQ(get_device_time_utc(dev_, &out), DEVICE_OK);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(tm_text(out), "2024-06-01T12:00:00Z");
        // The struct handed out by get_device_time_utc belongs to the caller.
        free(out);
    }
    free(target);
}

/* ---- Backup parameter, NTP flag ------------------------------------------------------ */

TEST_F(DeviceTimeTest, BackupParameterIsCreatedOnce) {
    param_t *param = param_list_find(dev_->params, DEVICE_BACKUP_DATE_PARAM);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->type, PARAM_TYPE_DATE);
    EXPECT_EQ(param->mode, PARAM_MODE_RW);
    EXPECT_EQ(param->units, nullptr);
    ASSERT_NE(param->validate, nullptr);
    EXPECT_EQ(param->validate(param, ""), 1) << "blank values are allowed";

    LogCapture log;
    // SetUp made the first call, so this one finds the parameter and is refused. The count below
    // shows that no second entry was added.
    EXPECT_EQ(device_init_time_sync(dev_), static_cast<device_error_t>(6));
    EXPECT_TRUE(log.has(3, "device_init_time_sync: parameter '_backup_date' already created"));
    EXPECT_EQ(param_list_count(dev_->params), 1u);
    EXPECT_EQ(device_init_time_sync(nullptr), DEVICE_ERR_INVALID_ARG);
}

TEST_F(DeviceTimeTest, BackupTimeReader) {
    struct Row {
        const char *stored;  // nullptr: never stored
        device_error_t rc;
        const char *parsed;  // "" when nothing comes back
        const char *line;
    };
    // The order matters: the never-stored row must come first, because the rows after it write to
    // the same store and nothing clears it in between.
    const Row rows[] = {
        {nullptr, DEVICE_ERR_MISSING_PARAM, "",
         "get_backup_time_utc: Parameter '_backup_date' could not be read"},
        {"", DEVICE_ERR_INVALID_ARG, "",
         "get_backup_time_utc: Could not convert timestamp '' to struct tm"},
        {"yesterday", DEVICE_ERR_INVALID_ARG, "",
         "get_backup_time_utc: Could not convert timestamp 'yesterday' to struct tm"},
        {kBackup, DEVICE_OK, kBackup, nullptr},
    };
    for (const Row &row : rows) {
        if (row.stored != nullptr) store_backup(row.stored);
        LogCapture log;
        struct tm *out = nullptr;
        EXPECT_EQ(get_backup_time_utc(dev_, &out), row.rc) << (row.stored ? row.stored : "NULL");
        EXPECT_EQ(out != nullptr ? tm_text(out) : std::string(), row.parsed);
        // Rows that fail leave out null, and free accepts null, so no branch is needed.
        free(out);
        if (row.line != nullptr) {
            EXPECT_EQ(log.from({"get_backup_time_utc"}), std::vector<std::string>{row.line});
        }
    }

    // Removing the parameter is a different failure from a parameter without a value: both give
    // DEVICE_ERR_MISSING_PARAM, and the log line tells them apart.
    ASSERT_EQ(param_list_remove(&dev_->params, DEVICE_BACKUP_DATE_PARAM), PARAM_ERR_NONE);
    LogCapture log;
    struct tm *out = nullptr;
    EXPECT_EQ(get_backup_time_utc(dev_, &out), DEVICE_ERR_MISSING_PARAM);
    EXPECT_TRUE(log.has(3, "get_backup_time_utc: parameter '_backup_date' not found"));
}

TEST_F(DeviceTimeTest, NtpFlagFile) {
    struct Row {
        const char *contents;  // nullptr: no file
        int value;
    };
    // Leading blanks and a trailing newline do not matter and the number comes back as it is, 12
    // or -3 included. An empty file, text without a number and a missing file all give -1.
    const Row rows[] = {{"1\n", 1}, {"0\n", 0},  {"  12", 12}, {"-3", -3},
                        {"", -1},   {"yes", -1}, {nullptr, -1}};
    for (const Row &row : rows) {
        write_ntp(row.contents);
        EXPECT_EQ(android_using_ntp(), row.value) << (row.contents ? row.contents : "no file");
    }
    unsetenv("KEST_NTP_ACTIVE_PATH");
    // Without the variable the built-in path is used. This part runs only where that file cannot
    // be read, since otherwise the result would depend on the machine.
    if (access(DEVICE_NTP_ACTIVE_PATH, R_OK) != 0) {
        LogCapture log;
        EXPECT_EQ(android_using_ntp(), -1);
        EXPECT_EQ(log.from({"android_using_ntp"}).size(), 1u);
        EXPECT_NE(log.from({"android_using_ntp"})[0].find(DEVICE_NTP_ACTIVE_PATH),
                  std::string::npos);
    }
}

/* ---- Backup timer ------------------------------------------------------------------- */

TEST_F(DeviceTimeTest, FirstBackupRunStoresTimeAndSynchronises) {
    // Whether a first run has happened is remembered for the process, not per device, so an
    // earlier test may have used it up.
    device_time_reset_first_run();
    write_ntp("1");
    set_clocks("2023-03-03T03:03:03Z", kNow);
    LogCapture log;
    // Called directly on the test thread, so the results can be checked as soon as it returns,
    // with no timer involved.
    timer_time_backup_func(dev_);
    EXPECT_EQ(stored_backup(), kNow);
    EXPECT_TRUE(log.has(6, std::string("timer_time_backup_func: Setting backup time parameter "
                                       "'_backup_date' to local system time ") +
                               kNow));
    // The first run synchronises whatever the previous backup was.
    EXPECT_EQ(controller_writes(), std::vector<std::string>{kNow});
}

TEST_F(DeviceTimeTest, LaterBackupRunsPushOrSynchronise) {
    struct Row {
        const char *name;
        const char *ntp;
        const char *previous;  // backup stored before the run; nullptr none
        bool pushes;           // system time pushed to the controller without sync
    };
    // Controller an hour behind the system: a sync with NTP off pulls the
    // system clock back to it, a push moves the controller forward.
    const Row rows[] = {
        {"60sSinceLastBackup", "0", "2024-06-01T11:59:00Z", false},
        {"120sSinceLastBackup", "0", "2024-06-01T11:58:00Z", false},
        {"ClockMovedTenMinutes", "0", "2024-06-01T11:50:00Z", true},
        {"ClockMovedBack121s", "0", "2024-06-01T12:02:01Z", true},
        {"ClockMovedButNtpOn", "1", "2024-06-01T11:50:00Z", false},
        {"ClockMovedNtpUnknown", nullptr, "2024-06-01T11:50:00Z", false},
        {"NoPreviousBackup", "0", nullptr, false},
    };
    // Makes sure the first-run branch is behind us.
    timer_time_backup_func(dev_);
    // The system stands at 12:00:00. A backup of 11:58:00 is 120 s old and leads to a normal
    // synchronisation; 11:50:00 is 600 s away and 12:02:01 lies 121 s ahead, and both count as a
    // clock changed by the user. The push also needs NTP to be known as off.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The run of the previous row stored kNow, so a fresh store is needed, above all for the
        // row without a backup. The store is closed before its file is deleted, and the parameter
        // is added again once the new one is open.
        ASSERT_EQ(param_list_remove(&dev_->params, DEVICE_BACKUP_DATE_PARAM), PARAM_ERR_NONE);
        ls_close(&dev_->ls);
        ASSERT_EQ(unlink((dir_ + "/store.db").c_str()), 0);
        ASSERT_EQ(ls_create((dir_ + "/store.db").c_str(), &dev_->ls), LS_OK);
        ASSERT_EQ(device_init_time_sync(dev_), DEVICE_OK);
        if (row.previous != nullptr) store_backup(row.previous);
        write_ntp(row.ntp);
        set_clocks("2024-06-01T11:00:00Z", kNow);
        {
            std::lock_guard<std::mutex> guard(g_clocks.mutex);
            g_clocks.controller_writes.clear();
        }
        // The record file grows with each system-clock setting, including those of the warm-up run
        // and the rows before.
        unlink(record_path_.c_str());

        LogCapture log;
        timer_time_backup_func(dev_);
        // Whichever branch is taken, the new backup is the system time at the start of the run,
        // even when the synchronisation then sets the system clock back.
        EXPECT_EQ(stored_backup(), kNow);
        const std::string push_line =
            "timer_time_backup_func: System time appears to have been "
            "changed by the user.  Updating device time.";
        // Compares for equality, so the push message must also be absent in the rows that
        // synchronise.
        EXPECT_EQ(log.has(6, push_line), row.pushes);
        if (row.pushes) {
            EXPECT_EQ(controller_writes(), std::vector<std::string>{kNow});
            EXPECT_TRUE(read_lines(record_path_).empty());
        } else if (row.ntp != nullptr && strcmp(row.ntp, "1") == 0) {
            // A synchronisation with NTP on writes the same time to the controller as a push
            // would; the message checked above is what separates the two.
            EXPECT_EQ(controller_writes(), std::vector<std::string>{kNow});
        } else {
            EXPECT_TRUE(controller_writes().empty());
            // Also covers the row without a flag file: an unknown NTP state prevents the push, but
            // the synchronisation treats it as off, so the system clock takes the controller's
            // 11:00:00.
            EXPECT_EQ(read_lines(record_path_), std::vector<std::string>{"2024-06-01T11:00:00Z"});
        }
    }
}

TEST_F(DeviceTimeTest, BackupRunWithoutParameterStillSynchronises) {
    device_time_reset_first_run();
    // With the parameter gone, both reading the old backup and saving the new one fail. Neither
    // may end the run, because the controller still has to get its time.
    ASSERT_EQ(param_list_remove(&dev_->params, DEVICE_BACKUP_DATE_PARAM), PARAM_ERR_NONE);
    write_ntp("1");
    set_clocks("2023-03-03T03:03:03Z", kNow);
    LogCapture log;
    timer_time_backup_func(dev_);
    EXPECT_TRUE(log.has(3,
                        "timer_time_backup_func: Could not fetch backup time parameter from "
                        "local_store"));
    EXPECT_TRUE(log.has(3, "set_backup_time_utc: parameter '_backup_date' not found"));
    EXPECT_TRUE(log.has(3,
                        "timer_time_backup_func: Could not save backup time parameter to "
                        "local_store"));
    EXPECT_EQ(controller_writes(), std::vector<std::string>{kNow});
}

TEST_F(DeviceTimeTest, BackupRunWithoutSystemClockDoesNothing) {
    // Without a system time there is nothing to back up, so the run ends before the
    // synchronisation: the controller keeps its 2023 date although it is far off.
    set_clocks("2023-03-03T03:03:03Z", nullptr);
    LogCapture log;
    timer_time_backup_func(dev_);
    EXPECT_TRUE(log.has(3, "timer_time_backup_func: Could not get system time"));
    EXPECT_TRUE(controller_writes().empty());
    EXPECT_EQ(stored_backup(), "<unreadable>");
}

TEST_F(DeviceTimeTest, BackupTimerStartsOnceAndStopsBeforeTheDeviceGoes) {
    write_ntp("1");
    EXPECT_EQ(device_start_time_backup_thread(nullptr), DEVICE_ERR_INVALID_ARG);
    ASSERT_EQ(device_start_time_backup_thread(dev_), DEVICE_OK);
    // Kept to show that a second start leaves the running timer in place: it returns DEVICE_OK
    // with the same handle, so callers need not check first.
    timer_thread *first = dev_->time_backup_timer;
    ASSERT_NE(first, nullptr);
    {
        LogCapture log;
        EXPECT_EQ(device_start_time_backup_thread(dev_), DEVICE_OK);
        EXPECT_EQ(dev_->time_backup_timer, first);
        EXPECT_TRUE(log.has(6,
                            "device_start_time_backup_thread: Time backup timer thread is "
                            "already running"));
    }
    // The first call runs at once: the backup appears without a 60 s wait.
    EXPECT_TRUE(
        kest_test::wait_until([&] { return stored_backup() == kNow; }, std::chrono::seconds(20)));
    // Repeated after the wait so that a timeout also prints the text that was found.
    EXPECT_EQ(stored_backup(), kNow);

    device_stop_time_backup_thread(dev_);
    // A cleared handle is what allows the new start below; with the old one left in place the
    // start would report a timer already running.
    EXPECT_EQ(dev_->time_backup_timer, nullptr);
    // A stopped timer can be started again (and TearDown stops it).
    EXPECT_EQ(device_start_time_backup_thread(dev_), DEVICE_OK);
    EXPECT_NE(dev_->time_backup_timer, nullptr);
}

// The stop waits for a timer call under way (here a slow controller read in
// the synchronisation), so the device can be freed as soon as it returns.
TEST_F(DeviceTimeTest, BackupTimerStopWaitsForARunningCall) {
    write_ntp("1");
    // Long enough for the stop below to arrive while the controller read is still sleeping.
    g_clocks.get_delay_ms = 300;
    ASSERT_EQ(device_start_time_backup_thread(dev_), DEVICE_OK);
    // The stop has to meet a call in progress. Stopping right after the start could come before
    // the first read, and the test would pass without showing that the stop waits.
    ASSERT_TRUE(kest_test::wait_until([] { return g_clocks.in_get_date.load(); },
                                      std::chrono::seconds(20)));
    device_stop_time_backup_thread(dev_);
    // The fake lowers this flag after its sleep, so finding it still raised would mean the timer
    // thread was inside the hook, using the device, after the stop had returned.
    EXPECT_FALSE(g_clocks.in_get_date.load()) << "stop returned while the timer call still ran";
    EXPECT_EQ(dev_->time_backup_timer, nullptr);
}

}  // namespace
