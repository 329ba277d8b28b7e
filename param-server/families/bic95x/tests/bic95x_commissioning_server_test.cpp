// The 95x lists, commissioning and trims end to end: the real parameter
// server against bic-sim's profile 95x, read through REST and from the
// simulator's request log, in real time (the 500 ms waits and the 5 s
// demand timer are measured on the simulator's clock; only their lower
// bounds are checked, since a busy machine makes any gap longer).
#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bic95x_server_rig.h"

namespace {

using namespace bic95xserver;
using kest_test::operator<<;  // case rows print as their `what`

// A write with the simulator's time of receipt.
struct Timed {
    // Milliseconds on the simulator's clock, so gaps between writes do not include delays of the
    // test process or of REST.
    double t_ms;
    unsigned reg;
    // One word for each register written, the first belonging to reg.
    std::vector<uint16_t> words;
};

// Keeps function codes 6 and 16, the Modbus single and multiple register writes, in the order of
// the request log. Reads are dropped, so polling by the server does not disturb the counts.
std::vector<Timed> timed_writes(Rig &rig) {
    std::vector<Timed> out;
    for (const kestsim::Request &r : rig.sim().requests()) {
        if (r.function == 6 || r.function == 16) out.push_back({r.t_ms, r.address, r.data});
    }
    return out;
}

std::vector<Timed> writes_to(Rig &rig, unsigned reg) {
    std::vector<Timed> out;
    for (const Timed &w : timed_writes(rig)) {
        // Compares the first register of a write. A block write that starts lower and runs across
        // reg is not found.
        if (w.reg == reg) out.push_back(w);
    }
    return out;
}

// Polls cond every 50 ms until it holds or the bound passes.
template <class Cond>
bool wait_until(Cond cond, std::chrono::milliseconds bound) {
    auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A last test after the deadline catches a condition that came true during the final sleep.
    // The total time can pass the bound by one sleep and the time cond itself takes.
    return cond();
}

// Kernel ids of the demand timer threads the server has started, from the
// timer threads' start lines in its log.
std::vector<std::string> demand_timer_tids(Rig &rig) {
    // The text must match the server's log line exactly, trailing space included, since what
    // follows it on the line is taken as the thread id.
    const std::string mark = "thread_loop: 'commissioning demand' is running on thread ";
    std::vector<std::string> tids;
    std::istringstream lines(rig.log());
    for (std::string line; std::getline(lines, line);) {
        // The server's log is not emptied by sim().clear_log(), so the result covers timers since
        // the server started, including those that have ended.
        if (line.compare(0, mark.size(), mark) == 0) tids.push_back(line.substr(mark.size()));
    }
    return tids;
}

// True once no demand timer thread is left in the server: each one's task
// is gone, or has ended and awaits its reaping.
bool demand_timers_ended(Rig &rig) {
    // With no timer in the log the loop does not run and the result is true, so a caller that
    // needs proof of an ended timer must also check that the id list is not empty.
    for (const std::string &tid : demand_timer_tids(rig)) {
        std::ifstream stat("/proc/" + std::to_string(rig.pid()) + "/task/" + tid + "/stat");
        std::string text;
        // A stat file that cannot be opened or read means the thread has gone, which counts as
        // ended.
        if (!stat || !std::getline(stat, text)) continue;
        // The thread name stands in parentheses and may hold spaces or a parenthesis itself, so
        // the search runs from the end. In "41 (demand) S 1" the state letter S is two characters
        // after the last parenthesis.
        const size_t paren = text.rfind(')');
        if (paren == std::string::npos || paren + 2 >= text.size()) continue;
        const char state = text[paren + 2];
        // Z is a zombie and X or x a dead task. Any other state, sleeping included, is a timer
        // that could still tick.
        if (state != 'Z' && state != 'X' && state != 'x') return false;
    }
    return true;
}

// Every parameter of GET "/parameters": names in order and compact values.
struct Listing {
    // Keeps duplicates, which the map below folds into one entry with the last value. The check
    // for repeated names depends on this vector.
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
};

Listing listing(Rig &rig) {
    Listing out;
    json_t *list = parse(rig.get("/parameters").body);
    // A failed expectation does not end the helper. On something other than an array the loop
    // below makes no pass and the listing stays empty.
    EXPECT_TRUE(json_is_array(list));
    size_t i;
    json_t *item;
    json_array_foreach(list, i, item) {
        const char *name = json_string_value(json_object_get(item, "name"));
        if (name == nullptr) continue;
        out.names.push_back(name);
        // JSON_ENCODE_ANY is needed because most values are bare scalars, not objects or arrays.
        // Strings keep their quotes, so a state compares as "\"None\"" and a number as "72.5". A
        // missing value gives NULL here and an empty text in the map.
        char *text = json_dumps(json_object_get(item, "value"), JSON_ENCODE_ANY | JSON_COMPACT);
        out.values[name] = text != nullptr ? text : "";
        free(text);
    }
    // The names were borrowed from this tree and copied into strings above, so it can be released
    // now.
    json_decref(list);
    return out;
}

// The keys of the data file's rows, by section, in file order.
std::map<std::string, std::vector<std::string>> data_rows() {
    std::map<std::string, std::vector<std::string>> rows;
    std::ifstream in(KEST_95X_PARAMS_TSV);
    EXPECT_TRUE(in.good()) << KEST_95X_PARAMS_TSV;
    std::string line, section;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        // A section line applies to the row lines after it. Lines of any other kind, or with fewer
        // than two tab-separated fields, are skipped.
        if (f.size() >= 2 && f[0] == "section")
            section = f[1];
        else if (f.size() >= 2 && f[0] == "row")
            rows[section].push_back(f[1]);
    }
    return rows;
}

bool starts_with(const std::string &s, const char *prefix) {
    // A text shorter than the prefix compares unequal, so it gives false.
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// The 60 tracked trims of group 2.
std::vector<std::string> trim_names() {
    std::vector<std::string> names;
    // Three stems, two suffixes and ten numbers give 60 names in table order, so a position here
    // is also the row that selects the change bit. For example commission-trim-7-l is 17 and
    // o2-trim-3 is 23.
    for (const char *stem : {"commission-trim-", "o2-trim-", "commission-trim-flag-"}) {
        for (const char *suffix : {"", "-l"}) {
            for (int i = 0; i < 10; i++) names.push_back(stem + std::to_string(i) + suffix);
        }
    }
    return names;
}

// The tests append the demand and a newline. The newline makes the whole number match, so a search
// for 7 would not count a line ending in 70.
const char kDemandRunning[] =
    "start_commissioning_demand: Commissioning demand timer thread is already running, set new "
    "demand to ";

// ---- Lists ------------------------------------------------------------------------------------

struct ListCase {
    const char *what;
    int model;
    const char *group;
    // Counts the nine "pr-" names plus the rows of the base section and of the group's own
    // section.
    size_t before_common;
};

// Less the nine key parameters, the data must hold 679 rows for group 1 and 818 for group 2.
// Adding or removing a row in the data file means changing these totals.
const ListCase list_cases[] = {
    {"group 1", 1, "tarnel", 688},
    {"group 2", 2, "sorrelle-ulmar", 827},
};

class Lists : public ::testing::TestWithParam<ListCase> {};

TEST_P(Lists, KeysThenTheDataInOrderThenTheCommonOnes) {
    const ListCase &c = GetParam();
    Rig rig(c.model);
    std::vector<std::string> names = listing(rig).names;
    auto rows = data_rows();
    std::vector<std::string> want = rows["base"];
    want.insert(want.end(), rows[c.group].begin(), rows[c.group].end());
    // Ties the data file to the fixed totals. Without it a row lost from the file would vanish
    // from both sides of the comparison below and go unnoticed.
    ASSERT_EQ(c.before_common, 9 + want.size());
    // Also protects the indexing and the slice below, and requires at least one common parameter
    // after the family's own.
    ASSERT_GT(names.size(), c.before_common);

    std::set<std::string> in_data;
    // Takes in every section, the other group's too, so a row of the wrong group showing up among
    // the common parameters is caught.
    for (const auto &section : rows) in_data.insert(section.second.begin(), section.second.end());
    // The nine are the schema version and the eight identity parameters, which are made in code
    // and so must not appear in the data file.
    for (size_t i = 0; i < 9; i++) {
        EXPECT_TRUE(starts_with(names[i], "pr-")) << names[i];
        EXPECT_EQ(0u, in_data.count(names[i])) << names[i];
    }
    // Comparing the slice as a vector checks the order as well as the presence of each name.
    std::vector<std::string> listed(names.begin() + 9, names.begin() + c.before_common);
    EXPECT_EQ(want, listed);
    for (size_t i = c.before_common; i < names.size(); i++)
        EXPECT_EQ(0u, in_data.count(names[i])) << "common parameter " << names[i];

    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(names.size(), unique.size()) << "a name twice";
    // None of these four delays may be listed for either model group.
    for (const char *delay :
         {"boiler-pump-delay", "system-pump-delay", "hw-pump-delay", "hw-recirc-pump-delay"})
        EXPECT_EQ(0u, unique.count(delay)) << delay;

    // The trims and the fuel-type rows are group 2's alone.
    size_t group2 = c.model == 2 ? 1 : 0;
    // In a set a count is 0 or 1, so one comparison demands the names for group 2 and forbids them
    // for group 1.
    for (const std::string &n : trim_names()) {
        EXPECT_EQ(group2, unique.count(n)) << n;
        EXPECT_EQ(group2, unique.count(n + "-changed")) << n;
    }
    for (const char *n : {"fuel-type", "fuel-type-toggle", "fuel-type-last-changed"})
        EXPECT_EQ(group2, unique.count(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(Server95x, Lists, ::testing::ValuesIn(list_cases),
                         kest_test::NameFromWhat());

// A fixed image reads as the controller codes it; the oxygen-sensor
// bridge's set list is stored whole, in the local store only.
TEST(Server95xImage, FixedImageReadsAndTheBridgesBodyIsStored) {
    // Each line of the image is a register and its value. The hour counters take three registers,
    // one byte in each, most significant first: 0, 1, 2 is 1 * 256 + 2 = 258, and 0, 1, 7 is 263.
    Rig rig(2,
            "1186 725\n1195 44\n28993 150\n"
            "3181 0\n3182 1\n3183 2\n3177 0\n3178 1\n3179 7\n");
    Listing l = listing(rig);
    EXPECT_EQ("72.5", l.values["outlet-temperature"]);
    EXPECT_EQ("\"Off State\"", l.values["heat-function"]);
    EXPECT_EQ("1500", l.values["nsb-schedule-11-end-time"]);
    EXPECT_EQ("258", l.values["hours-power-over-50-total"]);
    EXPECT_EQ("263", l.values["hours-power-below-50-total"]);
    // This total is the sum of the two counters above, 258 + 263.
    EXPECT_EQ("521", l.values["running-hours-total"]);

    // Empties the request log so that the check for no writes covers the POST alone.
    rig.sim().clear_log();
    Answer a = rig.post("/parameters",
                        "[{\"name\":\"sorvel-corrected-o2-concentration\",\"value\":1.5},"
                        "{\"name\":\"sorvel-uncorrected-o2-concentration\",\"value\":2.25},"
                        "{\"name\":\"sorvel-resistance-alternating-current\",\"value\":3.125},"
                        "{\"name\":\"sorvel-sensor-status\",\"value\":4},{\"name\":\"sorvel-sensor-"
                        "fault\",\"value\":5},"
                        "{\"name\":\"sorvel-heater-fault\",\"value\":6},"
                        "{\"name\":\"sorvel-communication-error\",\"value\":7},"
                        "{\"name\":\"sorvel-calibration-warning\",\"value\":8}]",
                        "Content-Type: application/json\r\n");
    EXPECT_EQ(200, a.status) << a.body;
    EXPECT_TRUE(rig.writes().empty());
    l = listing(rig);
    // The fractions 1.5, 2.25 and 3.125 are exact in binary, so comparing their text is not upset
    // by rounding.
    const std::pair<const char *, const char *> stored[] = {
        {"sorvel-corrected-o2-concentration", "1.5"},
        {"sorvel-uncorrected-o2-concentration", "2.25"},
        {"sorvel-resistance-alternating-current", "3.125"},
        {"sorvel-sensor-status", "4"},
        {"sorvel-sensor-fault", "5"},
        {"sorvel-heater-fault", "6"},
        {"sorvel-communication-error", "7"},
        {"sorvel-calibration-warning", "8"},
    };
    for (const auto &s : stored) EXPECT_EQ(s.second, l.values[s.first]) << s.first;
}

// ---- The demand timer --------------------------------------------------------------------------

TEST(Server95xCommissioning, StartTimesItsDemandStopsServiceModeAndKeepsOneTimer) {
    // The steps build on one another: service mode must be running before commissioning can stop
    // it, and the later commands need the timer left by the earlier ones. They cannot be reordered
    // or split without setting that up again.
    Rig rig(2);
    ASSERT_EQ(200, rig.post("/commands/service-mode-start", "").status);
    // Waits for proof that service mode is at work, otherwise the later check that commissioning
    // ended it would prove nothing.
    ASSERT_TRUE(wait_until([&] { return !writes_to(rig, 1047).empty(); }, std::chrono::seconds(10)))
        << "service mode writes its modulation";
    EXPECT_EQ("\"None\"", rig.value("cf-commiss-state-bc"));

    rig.sim().clear_log();
    auto sent = Clock::now();
    Answer a = rig.post("/commands/commissioning-start", "");
    auto took = Clock::now() - sent;
    EXPECT_EQ(200, a.status) << a.body;
    // The command waits 500 ms before it answers, so the time of the REST call shows that wait.
    EXPECT_GE(took, std::chrono::milliseconds(500));
    std::vector<Timed> offset = writes_to(rig, 2581);
    ASSERT_EQ(1u, offset.size());
    EXPECT_EQ(std::vector<uint16_t>{0}, offset[0].words);
    EXPECT_TRUE(writes_to(rig, 1064).empty()) << "the first demand waits an interval";

    // Ticks come 5 s apart after a 500 ms wait, so the second is due at about 10.5 s and the bound
    // leaves room for a slow machine.
    ASSERT_TRUE(
        wait_until([&] { return writes_to(rig, 1064).size() >= 2; }, std::chrono::seconds(20)));
    std::vector<Timed> ticks = writes_to(rig, 1064);
    EXPECT_EQ(std::vector<uint16_t>{10}, ticks[0].words);
    EXPECT_EQ(std::vector<uint16_t>{10}, ticks[1].words);
    // The 500 ms wait after the offset write and one 5000 ms interval make 5500. One millisecond
    // is given back for rounding of the time stamps.
    EXPECT_GE(ticks[0].t_ms - offset[0].t_ms, 5500 - 1);
    EXPECT_EQ(1u, demand_timer_tids(rig).size()) << "one timer";

    // The controller answers 10 with state 3; service mode sees it and ends.
    EXPECT_TRUE(rig.wait_value("cf-commiss-state-bc", "\"FirstIgnition\""));
    const std::string stopping =
        "service_mode_timer_func: Stopping service mode due to commissioning\n";
    EXPECT_TRUE(
        wait_until([&] { return count_of(rig.log(), stopping) == 1; }, std::chrono::seconds(15)))
        << rig.log();
    // The last write matters, since earlier ones still carry the modulation of the running service
    // mode. A final 0 shows that it was taken back.
    ASSERT_TRUE(wait_until(
        [&] {
            std::vector<Timed> m = writes_to(rig, 1047);
            return !m.empty() && m.back().words == std::vector<uint16_t>{0};
        },
        std::chrono::seconds(10)));
    // Taken once service mode has ended. The same count further down shows that the later starts
    // did not wake it.
    size_t modulation_writes = writes_to(rig, 1047).size();

    // A second start and an EOL start only set the running timer's demand.
    EXPECT_EQ(200, rig.post("/commands/commissioning-start", "").status);
    EXPECT_EQ(1, count_of(rig.log(), std::string(kDemandRunning) + "10\n"));
    EXPECT_EQ(200, rig.post("/commands/commissioning-eol-start", "").status);
    EXPECT_EQ(1, count_of(rig.log(), std::string(kDemandRunning) + "70\n"));
    // Two ticks of 70 are awaited so that the sequence checked below holds ticks well past the
    // change.
    ASSERT_TRUE(wait_until(
        [&] {
            int seventy = 0;
            for (const Timed &t : writes_to(rig, 1064))
                seventy += t.words == std::vector<uint16_t>{70};
            return seventy >= 2;
        },
        std::chrono::seconds(20)));
    ticks = writes_to(rig, 1064);
    bool switched = false;
    // The flag turns on at the first 70 and stays on. Ticks of 10, 10, 70, 70 pass, while 10, 70,
    // 10 fails at tick 2 because the old demand came back.
    for (size_t i = 0; i < ticks.size(); i++) {
        ASSERT_EQ(1u, ticks[i].words.size());
        if (ticks[i].words[0] == 70) switched = true;
        EXPECT_EQ(switched ? 70 : 10, ticks[i].words[0]) << "tick " << i;
    }
    EXPECT_EQ(1u, demand_timer_tids(rig).size()) << "still one timer";
    EXPECT_EQ(modulation_writes, writes_to(rig, 1047).size()) << "service mode stays off";

    // Regulator adjust from a running timer: 40 at once, then ticks of 30
    // and never the old demand.
    rig.sim().clear_log();
    EXPECT_EQ(200, rig.post("/commands/commissioning-regulator-adjust-confirm", "").status);
    ASSERT_TRUE(
        wait_until([&] { return writes_to(rig, 1064).size() >= 2; }, std::chrono::seconds(20)));
    ticks = writes_to(rig, 1064);
    // Ticks of 70 may still arrive between clearing the log and the stop, so the check starts at
    // the first write with another value.
    size_t first = 0;
    while (first < ticks.size() && ticks[first].words == std::vector<uint16_t>{70})
        first++;  // a tick before the stop
    ASSERT_LT(first + 1, ticks.size());
    EXPECT_EQ(std::vector<uint16_t>{40}, ticks[first].words);
    for (size_t i = first + 1; i < ticks.size(); i++)
        EXPECT_EQ(std::vector<uint16_t>{30}, ticks[i].words) << "tick " << i;
    // The 40 is followed by a 500 ms wait, and the new timer then lets a full interval pass before
    // its first tick of 30.
    EXPECT_GE(ticks[first + 1].t_ms - ticks[first].t_ms, 500 + 5000 - 1);
    // The log keeps the start line of the stopped timer, so two ids mean that one new thread was
    // started, not that two are running.
    EXPECT_EQ(2u, demand_timer_tids(rig).size()) << "the stopped timer and its successor";

    // Complete stops the timer first: exactly its steps, then no tick.
    rig.sim().clear_log();
    EXPECT_EQ(200, rig.post("/commands/commissioning-complete", "").status);
    std::vector<Timed> w = timed_writes(rig);
    // Counted before leading ticks are removed, because the check at the end compares it with the
    // whole log again.
    const size_t all = w.size();
    // The sequence opens with a write to 2582, so this loop stops there and cannot eat the
    // sequence's own 30.
    while (!w.empty() && w.front().reg == 1064 && w.front().words == std::vector<uint16_t>{30})
        w.erase(w.begin());  // a tick before the stop
    std::vector<Write> got;
    for (const Timed &t : w) got.emplace_back(t.reg, t.words);
    // Register 2582 is pulsed to 1 and back to 0, then the demand steps down through 40, 30 and 20
    // to 0, and the offset is cleared last. The comparison is exact, so an extra or misplaced
    // write fails.
    std::vector<Write> want = {{2582, {1}},  {2582, {0}}, {1064, {40}}, {1064, {30}},
                               {1064, {20}}, {1064, {0}}, {2581, {0}}};
    EXPECT_EQ(want, got);
    // Every demand timer's thread has ended (the stop waited for a tick
    // under way), so no tick can follow the sequence's own writes.
    EXPECT_FALSE(demand_timer_tids(rig).empty()) << rig.log();
    // A thread may need a moment to disappear after the answer, hence the polling. The write count
    // is taken again only after the threads have ended, so a late tick would show.
    EXPECT_TRUE(wait_until([&] { return demand_timers_ended(rig); }, std::chrono::seconds(10)));
    EXPECT_EQ(all, timed_writes(rig).size()) << "a write after the sequence's own";
    EXPECT_TRUE(rig.wait_value("cf-commiss-state-bc", "\"None\""));
}

// ---- Every sequence ---------------------------------------------------------------------------

// One write of a sequence; wait: the sequence waits before it.
struct SeqWrite {
    unsigned reg;
    uint16_t value;
    // Set for a wait between two writes. One that precedes the start of a demand has no write
    // after it and is counted only in SeqCase::waits.
    bool wait;
};

struct SeqCase {
    const char *command;
    const char *body;
    // Gives the lower bound of the answer time at 500 ms each, so 7 means at least 3.5 s.
    int waits;  // all the sequence's waits, also those before a demand starts
    // Tells the test to cancel after the row, which proves that a timer was started and leaves
    // none for the next row.
    bool starts_demand;
    std::vector<SeqWrite> writes;
};

// Point 3 makes the timer write a demand of 63, as the spot test below checks.
const char kPoint3[] = "{\"params\":{\"operatingPoint\":3}}";
const char kPoint9[] = "{\"params\":{\"operatingPoint\":9}}";

// Where a row starts a demand, waits can exceed its flagged writes: commissioning-start has one
// wait and no flagged write, because the wait lies between the offset write and the timer's start.
// In the rows that start none, the two numbers agree.
const SeqCase seq_cases[] = {
    {"commissioning-start", "", 1, true, {{2581, 0, false}}},
    {"commissioning-regulator-adjust-confirm", "", 1, true, {{1064, 40, false}}},
    {"commissioning-o2-confirm",
     "",
     1,
     false,
     {{2582, 1, false}, {2582, 0, true}, {2581, 0, false}}},
    {"commissioning-complete",
     "",
     6,
     false,
     {{2582, 1, false},
      {2582, 0, true},
      {1064, 40, true},
      {1064, 30, true},
      {1064, 20, true},
      {1064, 0, true},
      {2581, 0, true}}},
    {"commissioning-eol-start", "", 1, true, {{2581, 0, false}}},
    {"commissioning-eol-complete",
     "",
     7,
     false,
     {{2582, 1, false},
      {2582, 0, true},
      {1064, 40, true},
      {1064, 30, true},
      {1064, 35, true},
      {1064, 20, true},
      {1064, 0, true},
      {2581, 0, true}}},
    {"commissioning-spot-start", kPoint3, 0, true, {{2582, 0, false}}},
    {"commissioning-spot-o2-confirm", "", 0, false, {{2582, 1, false}}},
    {"commissioning-spot-next",
     kPoint3,
     1,
     true,
     {{2582, 1, false}, {2582, 0, true}, {2581, 0, false}}},
    {"commissioning-spot-complete",
     "",
     1,
     false,
     {{1064, 20, false}, {1064, 0, true}, {2582, 0, false}, {2581, 0, false}}},
    {"commissioning-eol-spot-start", kPoint9, 0, true, {{2582, 0, false}}},
    {"commissioning-eol-spot-next",
     kPoint9,
     1,
     true,
     {{2582, 1, false}, {2582, 0, true}, {2581, 0, false}}},
    {"commissioning-cancel",
     "",
     2,
     false,
     {{1064, 20, false}, {1064, 0, true}, {2581, 0, false}, {2582, 0, true}}},
};

// The rows share one server, so each must end without a timer. A leftover one would add ticks to
// the next row's writes and change its log count.
TEST(Server95xCommissioning, EverySequenceWritesExactlyItsStepsWithItsWaits) {
    Rig rig(2);
    const std::string already = "stop_commissioning_demand: Commissioning demand already stopped\n";
    for (const SeqCase &c : seq_cases) {
        SCOPED_TRACE(c.command);
        rig.sim().clear_log();
        // The server's log grows over all rows, so the row's own lines are found as a difference.
        int stopped_before = count_of(rig.log(), already);
        auto sent = Clock::now();
        Answer a = rig.post(std::string("/commands/") + c.command, c.body);
        auto took = Clock::now() - sent;
        EXPECT_EQ(200, a.status) << a.body;
        EXPECT_GE(took, std::chrono::milliseconds(500 * c.waits));
        std::vector<Timed> w = timed_writes(rig);
        // Stops the test on a wrong count, which also keeps the indexing below within both lists.
        // A demand started by the row adds nothing yet, since its first tick comes an interval
        // later.
        ASSERT_EQ(c.writes.size(), w.size());
        for (size_t i = 0; i < w.size(); i++) {
            EXPECT_EQ(c.writes[i].reg, w[i].reg) << "write " << i;
            EXPECT_EQ(std::vector<uint16_t>{c.writes[i].value}, w[i].words) << "write " << i;
            // The first write has no earlier one to measure from. A gap is checked where the table
            // asks for it, and other gaps are left free.
            if (i > 0 && c.writes[i].wait) {
                EXPECT_GE(w[i].t_ms - w[i - 1].t_ms, 500 - 1) << "wait before write " << i;
            }
        }
        // No timer runs before any row; a stopping row says so.
        bool stops = strcmp(c.command, "commissioning-complete") == 0 ||
                     strcmp(c.command, "commissioning-eol-complete") == 0 ||
                     strcmp(c.command, "commissioning-spot-complete") == 0 ||
                     strcmp(c.command, "commissioning-cancel") == 0 ||
                     strcmp(c.command, "commissioning-regulator-adjust-confirm") == 0;
        // The stop logs this line when it finds no timer, which is the case at the start of each
        // row, so a stopping command adds exactly one.
        EXPECT_EQ(stops ? 1 : 0, count_of(rig.log(), already) - stopped_before);
        if (c.starts_demand) {
            int before = count_of(rig.log(), already);
            ASSERT_EQ(200, rig.post("/commands/commissioning-cancel", "").status);
            // An unchanged count means the cancel found a timer to stop, so the row did start its
            // demand.
            EXPECT_EQ(before, count_of(rig.log(), already)) << "the row's timer ran";
        }
    }
}

TEST(Server95xCommissioning, SpotPointsSetTheTickedDemandAndBadPointsSendNothing) {
    Rig rig(2);
    rig.sim().clear_log();
    ASSERT_EQ(200, rig.post("/commands/commissioning-spot-start", kPoint3).status);
    // The answer comes before the first tick, so the single write of the sequence is all the log
    // holds.
    ASSERT_EQ(1u, rig.writes().size());
    EXPECT_EQ((Write{2582, {0}}), rig.writes()[0]);
    ASSERT_TRUE(
        wait_until([&] { return !writes_to(rig, 1064).empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(std::vector<uint16_t>{63}, writes_to(rig, 1064)[0].words);
    EXPECT_TRUE(rig.wait_value("cf-commiss-state-bc", "\"PowerPointO2Commiss\""));

    rig.sim().clear_log();
    ASSERT_EQ(200,
              rig.post("/commands/commissioning-spot-start", "{\"params\":{\"operatingPoint\":12}}")
                  .status);
    // Point 12 is accepted with a demand of 0 instead of being refused, and the running timer
    // takes it over without a restart.
    EXPECT_EQ(1, count_of(rig.log(), std::string(kDemandRunning) + "0\n"));
    ASSERT_TRUE(wait_until(
        [&] {
            std::vector<Timed> t = writes_to(rig, 1064);
            return !t.empty() && t.back().words == std::vector<uint16_t>{0};
        },
        std::chrono::seconds(10)));
    // A tick of 63 may still fall between clearing the log and the new demand, so both values are
    // allowed. The wait above has already seen the change to 0.
    for (const Timed &t : writes_to(rig, 1064))
        EXPECT_TRUE(t.words == std::vector<uint16_t>{63} || t.words == std::vector<uint16_t>{0});
    EXPECT_TRUE(rig.wait_value("cf-commiss-state-bc", "\"None\""));
    // Stops the timer first, since a tick during the loop below would look like a write made by a
    // refused command.
    ASSERT_EQ(200, rig.post("/commands/commissioning-cancel", "").status);

    for (const char *command : {"commissioning-spot-start", "commissioning-spot-next",
                                "commissioning-eol-spot-start", "commissioning-eol-spot-next"}) {
        // The two bodies are a missing operating point and one given as text. Each must be refused
        // before the first write of the sequence, so nothing is left half done at the controller.
        for (const char *body : {"{}", "{\"params\":{\"operatingPoint\":\"3\"}}"}) {
            rig.sim().clear_log();
            Answer a = rig.post(std::string("/commands/") + command, body);
            EXPECT_EQ(500, a.status) << command << " " << body;
            EXPECT_TRUE(rig.writes().empty()) << command << " " << body;
        }
    }
}

// ---- Tracked trims and overrides --------------------------------------------------------------

TEST(Server95xTrims, StoreTracksAndTheOverridesResetInRegisterOrder) {
    // commission-trim-0 at 50.00 %, commission-trim-7-l's change bit set.
    Rig rig(2, "7560 0x13\n7561 0x88\n29000 0x01\n29002 0x02\n");
    // The two bytes make 0x1388, which is 5000 hundredths or 50.0. Reading it first shows that the
    // image has reached the server's cache.
    EXPECT_TRUE(rig.wait_value("commission-trim-0", "50.0"));

    rig.sim().clear_log();
    Answer a = rig.post("/parameters", "[{\"name\":\"o2-trim-3\",\"value\":-1.5}]");
    EXPECT_EQ(200, a.status) << a.body;
    // The trim -1.5 is -150 hundredths, 0xFF6A in two bytes, and goes out as 0x00FF and 0x006A.
    // Its row 23 has bit 7 of register 29002, so 0x80 joins the 0x02 already there to give 0x82. A
    // plain 0x80 would lose the mark of commission-trim-7-l.
    std::vector<Write> want = {{7518, {0x00FF, 0x006A}}, {29002, {0x0082}}};
    EXPECT_EQ(want, rig.writes());
    EXPECT_TRUE(rig.wait_value("o2-trim-3", "-1.5"));
    Listing l = listing(rig);
    EXPECT_EQ("true", l.values["o2-trim-3-changed"]);
    EXPECT_EQ("true", l.values["commission-trim-7-l-changed"]);
    EXPECT_EQ("true", l.values["commission-trim-0-changed"]);

    // Factory reset: every trim's default in register order, then the flags.
    rig.sim().clear_log();
    a = rig.post("/commands/commission-override-factory-reset", "");
    EXPECT_EQ(200, a.status) << a.body;
    std::vector<uint16_t> commission_run;  // ten trims of 100.00 %, ten flags of 0
    // 100.00 % is 10000 hundredths, 0x2710, split into the bytes 0x27 and 0x10. Ten of these fill
    // 20 words, and the resize adds ten zeros for the flags that follow in the registers.
    for (int i = 0; i < 10; i++) commission_run.insert(commission_run.end(), {0x27, 0x10});
    commission_run.resize(30, 0);
    // Neighbouring registers are joined into one write, so the 100 trim registers take four writes
    // split at the gaps. The eight registers of change bits come last.
    want = {{7512, std::vector<uint16_t>(20, 0)},
            {7560, commission_run},
            {8024, std::vector<uint16_t>(20, 0)},
            {8072, commission_run},
            {29000, std::vector<uint16_t>(8, 0)}};
    EXPECT_EQ(want, rig.writes());
    l = listing(rig);
    for (const std::string &n : trim_names()) {
        // The flag prefix must be tested first, because those names also begin with
        // commission-trim- and would otherwise be expected to read 100.0.
        std::string reset = starts_with(n, "commission-trim-flag") ? "0"
                            : starts_with(n, "o2-trim")            ? "0.0"
                                                                   : "100.0";
        EXPECT_EQ(reset, l.values[n]) << n;
        EXPECT_EQ("false", l.values[n + "-changed"]) << n;
    }

    // Fuel-type change: the 20 flags and their change bits only.
    EXPECT_EQ(200, rig.post("/parameters", "[{\"name\":\"o2-trim-3\",\"value\":-1.5}]").status);
    rig.sim().control("set 7580-7589 1");
    rig.sim().control("set 8092-8101 1");
    // Rows 40 to 59 have their bits from bit 0 of 29005 to bit 3 of 29007. That is 8 + 8 + 4 = 20
    // bits, hence 255 twice and then 15.
    rig.sim().control("set 29005-29006 255");
    rig.sim().control("set 29007 15");
    // The simulator was changed behind the server's back, so the test waits until the last change
    // bit and the first flag are seen. Otherwise the zeros read after the command could be old
    // cached values.
    EXPECT_TRUE(rig.wait_value("commission-trim-flag-9-l-changed", "true"));
    EXPECT_TRUE(rig.wait_value("commission-trim-flag-0", "1"));
    rig.sim().clear_log();
    a = rig.post("/commands/commission-override-fuel-type-change", "");
    EXPECT_EQ(200, a.status) << a.body;
    std::vector<Write> got = rig.writes();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ((Write{7580, std::vector<uint16_t>(10, 0)}), got[0]);
    EXPECT_EQ((Write{8092, std::vector<uint16_t>(10, 0)}), got[1]);
    // How the change bits are grouped into writes is left open, but no write may start outside
    // their three registers. The result is checked through the listing instead.
    for (size_t i = 2; i < got.size(); i++)
        EXPECT_TRUE(got[i].first >= 29005 && got[i].first <= 29007) << got[i].first;
    l = listing(rig);
    for (const std::string &n : trim_names()) {
        if (starts_with(n, "commission-trim-flag")) {
            EXPECT_EQ("0", l.values[n]) << n;
        }
        // All change bits but one read false: the factory reset cleared the others, and this
        // command cleared those of the flags.
        EXPECT_EQ(n == "o2-trim-3" ? "true" : "false", l.values[n + "-changed"]) << n;
    }
    // The values of the other trims must survive too: the one stored by hand keeps -1.5 and the
    // rest of its kind stay as the factory reset left them.
    EXPECT_EQ("-1.5", l.values["o2-trim-3"]);
    EXPECT_EQ("100.0", l.values["commission-trim-0"]);
}

// ---- Shutdown --------------------------------------------------------------------------------

TEST(Server95xCommissioning, SigintWhileTheTimerRunsEndsCleanly) {
    // Uses model group 1, so the timer and its end at the exit are also covered for the group
    // without trims.
    Rig rig(1);
    ASSERT_EQ(200, rig.post("/commands/commissioning-start", "").status);
    // One tick must have been made, so that the signal arrives while the timer is in use.
    ASSERT_TRUE(
        wait_until([&] { return !writes_to(rig, 1064).empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(0, rig.stop(SIGINT));
    EXPECT_EQ(1, count_of(rig.log(), "Exited successfully\n")) << rig.log();
    // The server has exited: the controller sees exactly the ticks it made,
    // none cut off by the exit, then the cancel the exit ran (20, then 0).
    const size_t made = static_cast<size_t>(
        count_of(rig.log(), "write_commissioning_demand: Writing commissioning demand 10\n"));
    EXPECT_GE(made, 1u);
    // The simulator outlives the server, so its log can be read after the exit. It is polled
    // because the last writes may be recorded a little later.
    EXPECT_TRUE(wait_until([&] { return writes_to(rig, 1064).size() == made + 2; },
                           std::chrono::seconds(10)))
        << writes_to(rig, 1064).size() << " writes for " << made << " ticks and the cancel";
    std::vector<Timed> demand = writes_to(rig, 1064);
    // Stops here on a wrong count, since the two entries after the ticks are read by index below.
    ASSERT_EQ(made + 2, demand.size());
    for (size_t i = 0; i < made; i++) EXPECT_EQ(std::vector<uint16_t>{10}, demand[i].words) << i;
    EXPECT_EQ(std::vector<uint16_t>{20}, demand[made].words);
    EXPECT_EQ(std::vector<uint16_t>{0}, demand[made + 1].words);
}

}  // namespace
