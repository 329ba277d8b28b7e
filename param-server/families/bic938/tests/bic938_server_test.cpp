// The BIC 938 family end to end: the real parameter server on a pty
// against bic-sim's profile 938, spoken to over loopback HTTP. Pauses run
// at a hundredth of real time (KEST_FAMILY_PAUSE_SCALE) except in the test
// that measures them. Dates are checked in UTC and in a zone with summer
// time, the server's own.
#include <gtest/gtest.h>
#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bic938.h"
#include "bic938_product.h"
#include "family_server_support.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using famtest::Answer;
using famtest::Clock;
using famtest::parse;
using famtest::request;
using famtest::writes;
using kest_test::operator<<;  // case rows print as their `what`

// Central European time: UTC+1, summer time UTC+2 from the last Sunday of
// March to the last Sunday of October (a POSIX rule: no zone files needed).
using Read = std::pair<uint16_t, uint16_t>;  // first register, count

// POSIX writes the offset as the hours to add to local time to reach UTC, so CET-1 lies one hour
// ahead of UTC. The /3 ends summer time at 03:00 local time. Without a time given, it starts at
// 02:00.
const char *const summer_zone = "CET-1CEST,M3.5.0,M10.5.0/3";

// A server against a 938 simulator of one model, up and answering.
class Rig {
  public:
    // map holds register settings laid over the simulator's own values, one "address value" pair
    // per line, and an empty map leaves them as they are. pause_scale multiplies the server's
    // pauses, 1.0 being real time, and tz is the zone the server runs in.
    explicit Rig(int model = 1, const std::string &map = "", double pause_scale = 0.01,
                 const std::string &tz = "UTC")
        : sim_(args(model, map, dir_.path())),
          server_(dir_.path(), sim_.tty(), pause_scale, tz),
          port_(server_.port()) {
        // Both pages must answer 200 before a test may go on, since the parameters need more than
        // the identification. A server that exits ends the wait early. ADD_FAILURE does not stop
        // the test, so the body still runs after a failed start, with the server log already in
        // the output.
        auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end && server_.running()) {
            if (get("/device").status == 200 && get("/parameters").status == 200) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "server did not come up\n" << server_log();
    }
    Answer get(const std::string &path) { return request(port_, "GET", path); }
    Answer post(const std::string &path, const std::string &body, const std::string &headers = "") {
        return request(port_, "POST", path, body, headers);
    }
    kestsim::SimProcess &sim() { return sim_; }
    std::string server_log() const { return kest_test::read_file(dir_.path() + "/stderr.txt"); }
    // The writes the simulator has logged since its start or the last clear_log(), as short text:
    // 0505=0001 is one register and its value, 0480*123 a block of 123 registers from 0480.
    std::vector<std::string> traffic() { return writes(sim_.requests()); }

    // The parameter's "value" as JSON text from GET "/parameters".
    std::string value(const std::string &name) {
        // Fetches the whole list anew on each call. An unknown name gives an empty string, which
        // matches no expected value in these tests.
        json_t *all = parse(get("/parameters").body);
        std::string out;
        size_t i;
        json_t *item;
        json_array_foreach(all, i, item) {
            if (name == json_string_value(json_object_get(item, "name"))) {
                // JSON_ENCODE_ANY is needed because a value may be a bare number, string or
                // boolean, which json_dumps otherwise refuses. Strings keep their quotes in the
                // result, so expected dates are written with them. The text is malloc'ed and must
                // be freed here.
                char *text = json_dumps(json_object_get(item, "value"),
                                        JSON_ENCODE_ANY | JSON_REAL_PRECISION(6));
                out = text != nullptr ? text : "";
                free(text);
            }
        }
        json_decref(all);
        return out;
    }
    // Waits (bounded) until the value reads want; the last value read.
    std::string value_when(const std::string &name, const std::string &want) {
        // A register changed in the simulator shows up once a later update pass has read it, so
        // the value is polled. On a timeout the caller's EXPECT_EQ prints the last value seen.
        auto end = Clock::now() + std::chrono::seconds(20);
        std::string v;
        while (Clock::now() < end) {
            v = value(name);
            if (v == want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return v;
    }

  private:
    // Static because it runs in the initializer list, before sim_ exists. It may use the directory
    // because dir_ is constructed by then.
    static std::vector<std::string> args(int model, const std::string &map,
                                         const std::string &dir) {
        std::vector<std::string> a = {"--profile", "938", "--model", std::to_string(model)};
        if (!map.empty()) {
            a.push_back("--map");
            a.push_back(kestsim::write_map(dir, map));
        }
        return a;
    }
    // The order of these four members matters. Each is built from those above it: the simulator
    // needs the directory for its map, the server needs the simulator's tty, and the port comes
    // from the server. Destruction runs backwards, so the server goes before its simulator and the
    // directory last.
    kest_test::TempDir dir_{"bic938-server"};
    kestsim::SimProcess sim_;
    famtest::Server server_;
    int port_;
};

// ---- Identification and lists ---------------------------------------------------

struct ModelCase {
    const char *what;
    int model;
    const char *map;
    // Differs from model where bits in register 0x042C turn one model into another, as model 2
    // with bit 0 is shown as 8.
    int shown;    // the model the flags make of it
    char second;  // the Boiler ID's second character
};

const ModelCase model_cases[] = {
    {"model 1", 1, "", 1, 'I'},
    {"model 2", 2, "", 2, 'I'},
    {"model 2 with bit 0", 2, "0x042C 0x0001", 8, '1'},
    {"model 3", 3, "", 3, 'I'},
    {"model 3 with bit 0", 3, "0x042C 0x0001", 4, '1'},
    {"model 4", 4, "", 4, '1'},
    {"model 5", 5, "", 5, 'I'},
    {"model 5 with bit 0", 5, "0x042C 0x0001", 5, '1'},
    {"model 6", 6, "", 6, 'I'},
    {"model 6 with bit 6", 6, "0x042C 0x0040", 7, '1'},
    {"model 7", 7, "", 7, '1'},
    {"model 8", 8, "", 8, '1'},
};

class Models : public ::testing::TestWithParam<ModelCase> {};

TEST_P(Models, DeviceParametersAndCommands) {
    const ModelCase &c = GetParam();
    Rig rig(c.model, c.map);
    // Taken after the Rig is up, so identification is complete and its three reads are the first
    // entries of the log.
    std::vector<kestsim::Request> log = rig.sim().requests();
    ASSERT_GE(log.size(), 3u);
    // The 939's read, the Boiler ID, the system flags.
    EXPECT_EQ(famtest::hex_frame(log[0].raw), "1C 03 00 00 00 11 86 4B");
    // 30 registers hold the 60 bytes of ID text, two characters each; id_map() fills the same
    // range.
    EXPECT_EQ(Read(log[1].address, log[1].count), Read(0x001E, 30));
    EXPECT_EQ(Read(log[2].address, log[2].count), Read(0x042C, 1));

    // The name is looked up by the shown model, so a server that ignored the flags would fail the
    // cases where the two differ.
    EXPECT_EQ(rig.get("/device").body,
              std::string("{\"device_family\":\"BIC 938\",\"model_name\":\"") +
                  bic938_model_name(c.shown) + "\"}");

    json_t *params = parse(rig.get("/parameters").body);
    ASSERT_TRUE(json_is_array(params));
    EXPECT_EQ(json_array_size(params), 383u);
    // The family's rows lead, in list order, then the common ones.
    param_list_t list = nullptr;
    ASSERT_EQ(create_938_param_list(&list), PARAM_ERR_NONE);
    size_t at = 0;
    // Walks the family's own list and the JSON array in step, so a row out of order fails as well
    // as a missing one. Afterwards at holds the number of family rows, 338, which leaves 45 of the
    // 383 for the common ones.
    for (param_t *p = param_list_first(list); p != nullptr; p = param_list_next(p), at++) {
        json_t *entry = json_array_get(params, at);
        ASSERT_NE(entry, nullptr);
        SCOPED_TRACE(p->name);
        EXPECT_STREQ(json_string_value(json_object_get(entry, "name")), p->name);
        EXPECT_STREQ(json_string_value(json_object_get(entry, "type")),
                     param_get_type_name(p->type));
        EXPECT_STREQ(json_string_value(json_object_get(entry, "mode")),
                     param_get_mode_name(p->mode));
        // Units that are missing or null in the JSON become a null pointer, which EXPECT_STREQ
        // takes as equal to a row without units and different from an empty string.
        json_t *units = json_object_get(entry, "units");
        EXPECT_STREQ(json_is_string(units) ? json_string_value(units) : nullptr, p->units);
    }
    param_list_free(&list);
    EXPECT_EQ(at, 338u);
    EXPECT_EQ(json_array_size(params) - at, 45u);
    size_t i;
    json_t *item;
    json_array_foreach(params, i, item) {
        const char *name = json_string_value(json_object_get(item, "name"));
        if (strcmp(name, "boiler-id") == 0) {
            std::string id = json_string_value(json_object_get(item, "value"));
            // The ID must match the simulator model's sample from the third character on, whatever
            // model is shown. The second character is checked against the case, since the flags
            // can change it.
            std::string sample = bic938_sample_id(c.model);
            ASSERT_EQ(id.size(), sample.size());
            EXPECT_EQ(id[1], c.second) << id;
            EXPECT_EQ(id.substr(2), sample.substr(2));
        }
    }
    json_decref(params);

    json_t *commands = parse(rig.get("/commands").body);
    // Accepts a bare array or an object holding one under "commands", and below, entries that are
    // strings or objects with a name. names is borrowed from commands, so one decref at the end
    // releases both.
    json_t *names = json_is_array(commands) ? commands : json_object_get(commands, "commands");
    ASSERT_TRUE(json_is_array(names));
    std::vector<std::string> got;
    json_array_foreach(names, i, item) {
        got.push_back(json_is_string(item) ? json_string_value(item)
                                           : json_string_value(json_object_get(item, "name")));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"clear-counters", "reset-lockout",
                                             "clear-error-history", "service-mode-start",
                                             "service-mode-stop", "service-mode-set-modulation"}));
    json_decref(commands);
}

INSTANTIATE_TEST_SUITE_P(AllModels, Models, ::testing::ValuesIn(model_cases),
                         kest_test::NameFromWhat());

// The map lines that put text at the Boiler ID, low byte first.
std::string id_map(const std::string &text) {
    std::string map;
    // All 60 bytes are written, with zeros after the text, so nothing of the simulator's own ID
    // remains behind a shorter one. Text beyond 60 bytes is dropped.
    for (size_t n = 0; n < 60; n += 2) {
        // The cast keeps characters above 0x7F from becoming negative and filling the upper bits.
        // The text "AB" gives lo 0x41 and hi 0x42, so the line for 0x001E carries 0x4241.
        unsigned lo = n < text.size() ? (unsigned char)text[n] : 0;
        unsigned hi = n + 1 < text.size() ? (unsigned char)text[n + 1] : 0;
        char line[32];
        snprintf(line, sizeof line, "0x%04zX 0x%04X\n", 0x001E + n / 2, lo | hi << 8);
        map += line;
    }
    return map;
}

// One extra character before or after an otherwise valid ID must be enough for the 938 family to
// decline the controller. The refusal shows in /device, where another family answers instead.
TEST(Identify, MarkedSampleIsNoBic938) {
    std::string sample = bic938_sample_id(1);
    for (const std::string &id : {"#" + sample, sample + "#"}) {
        SCOPED_TRACE(id);
        kest_test::TempDir dir("bic938-id");
        kestsim::SimProcess sim(
            {"--profile", "938", "--map", kestsim::write_map(dir.path(), id_map(id))});
        famtest::Server server(dir.path(), sim.tty(), 0.01);
        // The Qrz family takes any controller that answers.
        EXPECT_EQ(famtest::get_when_up(server, "/device").body,
                  "{\"device_family\":\"Qrz\",\"model_name\":\"\"}");
    }
}

// ---- Passes ------------------------------------------------------------------------

// The reads after identification, split into passes at the first fast row.
std::vector<std::vector<Read>> passes(const std::vector<kestsim::Request> &log) {
    // While out is empty, reads are dropped. That removes the identification reads, and after a
    // clear_log() in the middle of a pass also the rest of that pass. The last pass returned may
    // still be under way.
    std::vector<std::vector<Read>> out;
    for (const kestsim::Request &r : log) {
        if (r.function != 3 && r.function != 4) continue;
        // The new pass is opened before the read is stored, so the read of 0x003C becomes its
        // first entry.
        if (r.address == 0x003C) out.emplace_back();
        if (!out.empty()) out.back().push_back({r.address, r.count});
    }
    return out;
}

TEST(Passes, FastRowsAndSlowWindowsThenTheSizesOnce) {
    struct Case {
        const char *map;
        uint16_t row8_count;
    };
    // The second case sets register 500 to 4, and row 8 is then read with 4 registers instead of
    // 6.
    for (const Case &c : {Case{"", 6}, Case{"500 4", 4}}) {
        SCOPED_TRACE(c.map);
        Rig rig(1, c.map);
        std::vector<std::vector<Read>> got;
        auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            got = passes(rig.sim().requests());
            // Seven passes begun leave six whole ones to compare: the full first pass, the four
            // windows, and one more that shows the windows starting over.
            if (got.size() >= 7) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GE(got.size(), 7u);
        std::vector<Read> slow;
        // The ranges name their last register inclusively, hence the + 1 for the count.
        for (const address_range_t &r : bic938_default_slow_ranges)
            slow.push_back({(uint16_t)r.first, (uint16_t)(r.last - r.first + 1)});
        // The two fast reads join without a gap: 0x003C + 123 is 0x00B7, where the second begins.
        const Read fast[] = {{0x003C, 123}, {0x00B7, 42}};
        // Passes after the sizes were read: row 8 with its new size.
        std::vector<Read> later = slow;
        // slow keeps the default count for the first pass, which reads row 8 before it knows the
        // sizes. Only the copy for later passes is changed.
        later[8].second = c.row8_count;
        // Indexes into the eleven slow rows, one window per pass after the first. Pass 3 takes
        // window (3 - 1) % 4 = 2 and so reads row 8 with its new count; pass 5 is back at window
        // 0.
        const std::vector<std::vector<int>> windows = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10}};
        size_t size_reads = 0;
        for (size_t p = 0; p + 1 < got.size(); p++) {  // the last may be incomplete
            SCOPED_TRACE("pass " + std::to_string(p));
            std::vector<Read> want(std::begin(fast), std::end(fast));
            if (p == 0) {  // the first pass reads every slow row, then the sizes
                want.insert(want.end(), slow.begin(), slow.end());
                want.push_back({500, 3});
            } else {
                for (int row : windows[(p - 1) % windows.size()]) want.push_back(later[row]);
            }
            EXPECT_EQ(got[p], want);
        }
        // Counts over all passes, the unfinished last one included, so a repeated read of the
        // sizes there fails too.
        for (const auto &pass : got)
            for (const Read &r : pass) size_reads += r == Read{500, 3};
        EXPECT_EQ(size_reads, 1u);
    }
}

// ---- Values and dates --------------------------------------------------------------

struct DateCase {
    const char *what;
    const char *map;
    const char *key;
    const char *utc;
    const char *summer;  // in summer_zone
};

// The slot holds local time, one number per byte: 0x1A07 is year 26 and month 7, 0x1308 is day 19
// and hour 8, and the high byte of 0x1E34 is minute 30. In summer_zone 08:30 in July becomes 06:30
// UTC, and 01:05 on 1 July falls back to 23:05 on 30 June, so the date must move with the hour.
const DateCase date_cases[] = {
    {"empty history slot", "", "error-1-date", "\"2037-12-28T23:59:00Z\"",
     "\"2037-12-28T22:59:00Z\""},
    {"winter history slot", "0x0537 0x1A0C\n0x0538 0x1308\n0x0539 0x1E34", "error-1-date",
     "\"2026-12-19T08:30:00Z\"", "\"2026-12-19T07:30:00Z\""},
    {"summer history slot", "0x0537 0x1A07\n0x0538 0x1308\n0x0539 0x1E34", "error-1-date",
     "\"2026-07-19T08:30:00Z\"", "\"2026-07-19T06:30:00Z\""},
    {"slot just past midnight", "0x0537 0x1A07\n0x0538 0x0101\n0x0539 0x0534", "error-1-date",
     "\"2026-07-01T01:05:00Z\"", "\"2026-06-30T23:05:00Z\""},
};

TEST(Dates, HistorySlotsInEitherZone) {
    for (const DateCase &c : date_cases) {
        SCOPED_TRACE(c.what);
        std::string map = c.map;
        Rig utc(1, map);
        EXPECT_EQ(utc.value(c.key), c.utc);
        // Same registers, different server zone, so any difference between the two answers comes
        // from the conversion to UTC.
        Rig summer(1, map, 0.01, summer_zone);
        EXPECT_EQ(summer.value(c.key), c.summer);
    }
}

TEST(Dates, BoilerDateWrittenAsLocalPlainNumbers) {
    struct Case {
        const char *tz;
        const char *date;
        uint16_t hour;  // the local hour written
    };
    const Case cases[] = {
        {"UTC", "2026-07-01T10:00:00Z", 10},
        {summer_zone, "2026-07-01T10:00:00Z", 12},
        {summer_zone, "2026-01-15T10:00:00Z", 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.date);
        Rig rig(1, "", 0.01, c.tz);
        rig.sim().clear_log();
        Answer a = rig.post("/parameters", std::string("[{\"name\":\"boiler-date\",\"value\":\"") +
                                               c.date + "\"}]");
        EXPECT_EQ(a.status, 200) << a.body;
        std::vector<kestsim::Request> log = rig.sim().requests();
        // Points into log, which must outlive it. If several writes match, the last one counts.
        const kestsim::Request *w = nullptr;
        for (const kestsim::Request &r : log)
            if (r.function == 16 && r.address == 0x000A) w = &r;
        ASSERT_NE(w, nullptr);
        // Turns two digits into a number. 11 * '0' takes off the character offset of both at once:
        // for "15", 49 * 10 + 53 - 528 = 15. The UTC day serves as the local day because 10:00 UTC
        // falls on the same date in both zones.
        int day = c.date[8] * 10 + c.date[9] - 11 * '0';
        int month = c.date[5] * 10 + c.date[6] - 11 * '0';
        // One register per number, with the year lacking its century: 26 for 2026.
        EXPECT_EQ(w->data, (std::vector<uint16_t>{(uint16_t)day, (uint16_t)month, 26, c.hour, 0}));
        // The controller's clock now runs from there; the date reads back.
        std::string want = std::string("\"") + std::string(c.date).substr(0, 14);
        std::string got;
        auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end) {
            got = rig.value("boiler-date");
            if (got.compare(0, want.size(), want) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(got.substr(0, want.size()), want);
    }
    // Before 2000 in local time: refused, nothing written.
    Rig rig(1, "", 0.01, summer_zone);
    rig.sim().clear_log();
    Answer a =
        rig.post("/parameters", "[{\"name\":\"boiler-date\",\"value\":\"1999-12-31T22:00:00Z\"}]");
    EXPECT_NE(a.status, 200) << a.body;
    EXPECT_TRUE(rig.traffic().empty());
}

// ---- Writes ----------------------------------------------------------------------------

struct WriteCase {
    const char *what;
    const char *map;
    const char *body;
    int status;
    // The exact writes expected, in order. A 500 with no frames is a refusal before anything was
    // sent; a 500 with frames had to put a register back.
    std::vector<std::string> frames;
};

// Percentages go out in tenths: 50 is 0x01F4, 101 is 0x03F2. Temperatures go out as (t - 500) * 45
// in a signed word: 10 gives -22050, 0xA9DE, and the limit 0xB2A8 stands for 60, so 80 is refused.
// Tables 4-5 take two frames, since Modbus allows at most 123 registers in one write. The all-zero
// table still switches the boiler off and on. In the last case the capacity comes first in the
// body but second on the line, and its 0x00C8 keeps the 0x80 written before it.
const WriteCase write_cases[] = {
    {"unchanged writes only bas-control items and the power",
     "0x0644 1000",
     "[{\"name\":\"boiler-enable\",\"value\":true},{\"name\":\"modulation-factor\",\"value\":100},"
     "{\"name\":\"bas-control-target-modulation\",\"value\":0}]",
     200,
     {"0505=0001", "0002=0000"}},
    {"table 6 is one frame",
     "",
     "[{\"name\":\"boiler-enable\",\"value\":false}]",
     200,
     {"0505=0000"}},
    {"table 3 rewritten without switching the boiler",
     "",
     "[{\"name\":\"is-water-heater\",\"value\":true}]",
     200,
     {"042C=0001", "042C*84"}},
    {"table 4-5 with the boiler off",
     "",
     "[{\"name\":\"bms-power-max\",\"value\":50}]",
     200,
     {"04F5=01F4", "0505=0000", "0480*123", "04FB*10", "0505=0001"}},
    {"table 4-5 with 6 rewrites 6",
     "",
     "[{\"name\":\"bms-power-max\",\"value\":50},{\"name\":\"sh-setpoint\",\"value\":10}]",
     200,
     {"04F5=01F4", "0507=A9DE", "0505=0000", "0480*123", "04FB*10", "0505*12", "0505=0001"}},
    {"table 9 with the boiler off",
     "",
     "[{\"name\":\"modulation-factor\",\"value\":50}]",
     200,
     {"0644=01F4", "0505=0000", "0640*11", "0505=0001"}},
    {"a boiler that is off is not switched",
     "0x0505 0",
     "[{\"name\":\"modulation-factor\",\"value\":50}]",
     200,
     {"0644=01F4", "0640*11"}},
    {"all-zero table 9 is not rewritten",
     "0x0640 0\n0x0641 0\n0x0642 0\n0x0643 0\n0x0644 0\n0x0645 1\n0x0646 0\n0x0647 0\n"
     "0x0648 0\n0x0649 0\n0x064A 0",
     "[{\"name\":\"cascade-number-of-pumps-always-on\",\"value\":0}]",
     200,
     {"0645=0000", "0505=0000", "0505=0001"}},
    {"limit violation restores the register",
     "",
     "[{\"name\":\"bms-power-max\",\"value\":101}]",
     500,
     {"04F5=03F2", "04F5=0000"}},
    {"fix-up refuses a falling outdoor pair",
     "",
     "[{\"name\":\"outdoor-air-low-temperature\",\"value\":30},"
     "{\"name\":\"outdoor-air-high-temperature\",\"value\":20}]",
     500,
     {}},
    {"fix-up refuses sh-setpoint above its max",
     "0x04A6 0xB2A8",
     "[{\"name\":\"sh-setpoint\",\"value\":80}]",
     500,
     {}},
    {"condensing keys before capacity keys",
     "",
     "[{\"name\":\"cascade-member-default-capacity-1\",\"value\":500000},"
     "{\"name\":\"cascade-member-default-condensing-1\",\"value\":\"Condensing\"}]",
     200,
     {"04B8=0080", "04B8=00C8", "0505=0000", "0480*123", "04FB*10", "0505=0001"}},
};

class Writes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writes, AnswerAndFrames) {
    const WriteCase &c = GetParam();
    Rig rig(1, c.map);
    // Leaves just what the POST causes in the log, so the frames can be compared as a whole.
    rig.sim().clear_log();
    Answer a = rig.post("/parameters", c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(rig.traffic(), c.frames) << rig.server_log();
    // Eight passes begun mean at least seven whole ones, more than the four that go once round the
    // slow windows, so each slow row has been read again by then.
    if (c.status != 200) {
        // No update pass after a refused write writes anything (it leaves
        // nothing for them to finish).
        EXPECT_TRUE(kest_test::wait_until([&] { return passes(rig.sim().requests()).size() >= 8; },
                                          std::chrono::seconds(60)));
        EXPECT_EQ(rig.traffic(), c.frames) << rig.server_log();
    }
    // Applies to the limit violation, the one refusal here that reaches the controller. The fix-up
    // refusals send no frames and are not looked up in the log.
    if (c.status == 500 && !c.frames.empty()) {
        // The answer can reach the test before the server's log line is flushed.
        EXPECT_TRUE(kest_test::wait_until(
            [&] {
                return rig.server_log().find(
                           "Got parameter error 'Parameter value out of range'") !=
                       std::string::npos;
            },
            std::chrono::seconds(10)))
            << rig.server_log();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Writes, ::testing::ValuesIn(write_cases),
                         kest_test::NameFromWhat());

std::string new_values(const Answer &a) {
    json_t *body = parse(a.body);
    // The text belongs to body and must be copied before the decref. An answer without new_values
    // gives "(none)", which keeps it apart from an empty one.
    const char *text = json_string_value(json_object_get(body, "new_values"));
    std::string out = text != nullptr ? text : "(none)";
    json_decref(body);
    return out;
}

TEST(Write, BatchPushVersionsAndTheClamp) {
    Rig rig;
    // 50.0 % as 500 tenths, id 164; version 2 has two id bytes.
    Answer v1 = rig.post("/parameters", "[{\"name\":\"modulation-factor\",\"value\":50.0}]");
    EXPECT_EQ(v1.status, 200) << v1.body;
    EXPECT_EQ(new_values(v1), "AaT0AQ==");
    // Posts the same value again: new_values is expected even though the setting does not change.
    // The header text brings its own line end.
    Answer v2 = rig.post("/parameters", "[{\"name\":\"modulation-factor\",\"value\":50.0}]",
                         "X-Meta-Parameters: prop-push-version=2\r\n");
    EXPECT_EQ(new_values(v2), "AaQA9AE=");
    // 95.0 is clamped to 87.7 (190 degF, id 115), and shows so everywhere.
    rig.sim().clear_log();
    Answer clamp =
        rig.post("/parameters", "[{\"name\":\"cascade-setpoint-max-condensing\",\"value\":95.0}]");
    EXPECT_EQ(clamp.status, 200) << clamp.body;
    EXPECT_EQ(new_values(clamp), "AXO+AA==");
    EXPECT_NE(rig.server_log().find("adjusted to 87.70"), std::string::npos);
    // The clamped value is what goes out: (87.7 - 500) * 45 is -18553.5, sent without its fraction
    // as -18553, or 0xB787. That lost half step is why the value reads back as 87.71.
    EXPECT_EQ(rig.traffic().front(), "04B3=B787");
    // 87.7 as written, or 87.71 once a pass has read the register back
    // (-18553 / 45 + 500).
    EXPECT_NEAR(atof(rig.value("cascade-setpoint-max-condensing").c_str()), 87.7, 0.02);
}

// The pauses at their real length: boiler off, 500 ms, the table, 5 s,
// boiler on, 500 ms; the lockout-reset words 500 ms apart.
TEST(Write, PausesTakeRealTime) {
    // Scale 1.0 gives the real pauses. The lockout code 102 is set for the second half, which
    // resets it.
    Rig rig(1, "0x005E 102", 1.0);
    rig.sim().clear_log();
    auto start = Clock::now();
    Answer a = rig.post("/parameters", "[{\"name\":\"bms-power-max\",\"value\":50}]");
    double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_EQ(a.status, 200) << a.body;
    // -1 means the frame was not seen. The asserts below must come before the differences, because
    // a missing off at -1 would make the gap to the table look long enough.
    double off = -1, table = -1, last_table = -1, on = -1;
    for (const kestsim::Request &r : rig.sim().requests()) {
        if (r.function == 6 && r.address == 0x0505 && r.data[0] == 0) off = r.t_ms;
        if (r.function == 16 && r.address == 0x0480) table = r.t_ms;
        if (r.function == 16 && r.address == 0x04FB) last_table = r.t_ms;
        if (r.function == 6 && r.address == 0x0505 && r.data[0] == 1) on = r.t_ms;
    }
    ASSERT_GE(off, 0);
    ASSERT_GE(table, 0);
    ASSERT_GE(last_table, 0);
    ASSERT_GE(on, 0);
    // The times are the simulator's own, with 10 ms of slack. The 5 s count from the second block,
    // the last frame of the table, not from the first.
    EXPECT_GE(table - off, 490.0);
    EXPECT_GE(on - last_table, 4990.0);
    // 500 ms, 5 s and 500 ms add up to 6000. The pause after switching on is followed by no frame,
    // so it shows only in how long the answer took.
    EXPECT_GE(took, 6000.0);

    rig.sim().clear_log();
    Answer reset = rig.post("/commands/reset-lockout", "");
    EXPECT_EQ(reset.status, 200) << reset.body;
    std::vector<double> times;
    for (const kestsim::Request &r : rig.sim().requests())
        if (r.address == 0x001C && (r.function == 6 || r.function == 16)) {
            EXPECT_EQ(r.reply, "ok");
            times.push_back(r.t_ms);
        }
    // The count is exact, so a word sent twice fails as well as one left out. The loop below
    // bounds each gap on both sides, so the words may come neither too fast nor too far apart.
    ASSERT_EQ(times.size(), bic938_lockout_reset_word_count);
    for (size_t i = 1; i < times.size(); i++) {
        EXPECT_GE(times[i] - times[i - 1], 490.0);
        EXPECT_LT(times[i] - times[i - 1], 2500.0);
    }
    EXPECT_EQ(rig.value_when("lockout-code", "0"), "0");
}

// ---- Commands ---------------------------------------------------------------------------

TEST(Commands, ResetLockoutWordsInOrder) {
    Rig rig(1, "0x005E 102");
    // Makes sure the lockout is there first; otherwise the 0 at the end would prove nothing.
    EXPECT_EQ(rig.value("lockout-code"), "102");
    rig.sim().clear_log();
    Answer a = rig.post("/commands/reset-lockout", "");
    EXPECT_EQ(a.status, 200) << a.body;
    std::vector<std::string> want;
    // Builds the expected frames from the product's own word table, so this checks that each word
    // is sent once and in table order. The gaps between them are measured in PausesTakeRealTime.
    for (size_t i = 0; i < bic938_lockout_reset_word_count; i++) {
        char part[16];
        snprintf(part, sizeof part, "001C=%04X", bic938_lockout_reset_words[i].value);
        want.push_back(part);
    }
    EXPECT_EQ(rig.traffic(), want);
    EXPECT_EQ(rig.value_when("lockout-code", "0"), "0");
}

TEST(Commands, ClearCountersRestartsTheSevenWhileTheTotalsGoOn) {
    // running 10 (below 50: 4, over: 6), attempts 9 (success 7, fail 2),
    // power 5, hot water 3.
    Rig rig(1, "0x051D 10\n0x051F 4\n0x0519 9\n0x051B 7\n0x0517 5\n0x0523 3");
    const char *const counters[] = {"running-hours",
                                    "hours-power-below-50",
                                    "hours-power-over-50",
                                    "ignition-attempt-count",
                                    "ignition-success-count",
                                    "ignition-fail-count",
                                    "power-hours"};
    const char *const before[] = {"10", "4", "6", "9", "7", "2", "5"};
    for (size_t i = 0; i < 7; i++) EXPECT_EQ(rig.value(counters[i]), before[i]) << counters[i];
    Answer a = rig.post("/commands/clear-counters", "");
    EXPECT_EQ(a.status, 200) << a.body;
    // Read at once, without waiting, so the zeros must show in the first answer after the command.
    for (const char *name : counters) EXPECT_EQ(rig.value(name), "0") << name;
    EXPECT_EQ(rig.value("dhw-running-hours"), "3");
    EXPECT_EQ(rig.value("running-hours-total"), "10");
    // The register goes from 10 to 13. running-hours counts from the clear and shows 13 - 10 = 3,
    // while the total shows the full 13.
    rig.sim().control("set 0x051D 13");
    EXPECT_EQ(rig.value_when("running-hours", "3"), "3");
    EXPECT_EQ(rig.value("running-hours-total"), "13");
    // Its register has not moved since the clear, so it must still read 0 after further passes.
    EXPECT_EQ(rig.value("ignition-attempt-count"), "0");
}

}  // namespace
