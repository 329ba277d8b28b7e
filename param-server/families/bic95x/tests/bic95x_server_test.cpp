// The 95x family end to end: the real parameter server on a pty against
// bic-sim's profile 95x, spoken to over loopback HTTP, TZ=UTC, clock
// requests recorded (KEST_CLOCK_RECORD) and the NTP flag in a file of the
// test's own.
#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bic95x_product.h"
#include "bic95x_server_rig.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using namespace bic95xserver;
using kest_test::operator<<;  // case rows print as their `what`

// ---- Identification, lists, commands ------------------------------------------------------

struct IdCase {
    // Printed as the case's name, and also compared with "schema 5" in the test body, so renaming
    // that row would silently drop its extra check.
    const char *what;
    const char *profile;
    int model;
    // Register overrides for the simulator, one "address value" pair per line; an empty string
    // leaves the profile as it is.
    const char *map;
    const char *device;
    // A log line expected exactly once, written without its newline; null skips the log check.
    const char *line;
};

// The third row starts the simulator as model 2 but overrides register 28673 with 1, and expects
// the name of model 1: the answer must follow that register, not the simulator's model option.
const IdCase id_cases[] = {
    {"model 1", "95x", 1, "", "{\"device_family\":\"95x\",\"model_name\":\"Tarnel Wrenfell\"}",
     "try_create_95x_device: 95x PK SCHEMA VERSION '0'"},
    {"model 2", "95x", 2, "", "{\"device_family\":\"95x\",\"model_name\":\"Sorrelle Ulmar\"}",
     "try_create_95x_device: 95x PK SCHEMA VERSION '2'"},
    {"Sorrelle with Wrenfell", "95x", 2, "28673 1\n",
     "{\"device_family\":\"95x\",\"model_name\":\"Tarnel Wrenfell\"}", nullptr},
    {"schema 5", "95x", 1, "28751 5\n",
     "{\"device_family\":\"95x\",\"model_name\":\"Tarnel Wrenfell\"}",
     "get_pk_schema_version_number: PK Register Schema Version '5' is not recognized, defaulting "
     "to v0"},
};

class Identify : public ::testing::TestWithParam<IdCase> {};

// Each row gets a server and simulator of its own, so the log holds just that row's start-up and a
// count of one is exact. The device answer is compared as whole text, key order and spacing
// included.
TEST_P(Identify, DeviceAndLog) {
    const IdCase &c = GetParam();
    Rig rig(c.model, c.map, "1", {}, c.profile);
    EXPECT_EQ(c.device, rig.get("/device").body);
    if (c.line != nullptr) {
        EXPECT_EQ(1, count_of(rig.log(), std::string(c.line) + "\n")) << rig.log();
    }
    // The fallback to v0 must not alter what the parameter shows: it still reads the raw 5 from
    // register 28751.
    if (strcmp(c.what, "schema 5") == 0) {
        EXPECT_EQ("5", rig.value("pr-pk-schema-version"));
    }
}

INSTANTIATE_TEST_SUITE_P(Server95x, Identify, ::testing::ValuesIn(id_cases),
                         kest_test::NameFromWhat());

// Guards against the 95x detection claiming another family's controller. Model 0 makes the rig
// leave out the --model option.
TEST(Server95x, QrzControllerIsStillQrz) {
    Rig rig(0, "", "1", {}, "qrz");
    json_t *device = parse(rig.get("/device").body);
    EXPECT_STREQ("Qrz", json_string_value(json_object_get(device, "device_family")));
    json_decref(device);
}

// Both orders are part of what clients see. The parameter check covers just the first nine
// entries, while the command list is compared as exact text, so adding, renaming or moving a
// command means changing this string too.
TEST(Server95x, KeyParametersLeadAndTheCommandsAreInOrder) {
    Rig rig(1);
    json_t *params = parse(rig.get("/parameters").body);
    ASSERT_TRUE(json_is_array(params));
    const char *keys[] = {
        "pr-pk-schema-version",      "pr-product-model", "pr-model-variant", "pr-type",
        "pr-product-generation",     "pr-branding",      "pr-size",          "pr-serial-number",
        "pr-serial-number-date-code"};
    // A list shorter than nine fails here without crashing, because jansson passes a null through
    // each of these lookups. The items are borrowed from params, which therefore is released only
    // after the loop.
    for (size_t i = 0; i < 9; i++)
        EXPECT_STREQ(keys[i],
                     json_string_value(json_object_get(json_array_get(params, i), "name")));
    json_decref(params);
    EXPECT_EQ(
        "[\"clear-counters\",\"reset-lockout\",\"o2-sensor-life-reset\","
        "\"o2-sensor-errors-reset\",\"clear-error-history\",\"commissioning-start\","
        "\"commissioning-regulator-adjust-confirm\",\"commissioning-o2-confirm\","
        "\"commissioning-complete\",\"commissioning-eol-start\","
        "\"commissioning-eol-complete\",\"commissioning-spot-start\","
        "\"commissioning-spot-o2-confirm\",\"commissioning-spot-next\","
        "\"commissioning-spot-complete\",\"commissioning-eol-spot-start\","
        "\"commissioning-eol-spot-next\",\"commissioning-cancel\",\"service-mode-start\","
        "\"service-mode-stop\",\"service-mode-set-modulation\","
        "\"commission-override-factory-reset\",\"commission-override-fuel-type-change\"]",
        rig.get("/commands").body);
}

// ---- Pump configuration -----------------------------------------------------------------------

std::vector<uint16_t> pattern(const bic95x_pump_pattern_t &p) {
    // Copies the fixed-size word array into a vector, so that it compares directly with the data
    // of a recorded write.
    return std::vector<uint16_t>(p.words, p.words + BIC95X_PUMP_WORDS);
}

// Goes through three outcomes in turn: a value refused by itself (400), a valid value refused
// because of another parameter's setting (500), and a pair accepted together. Neither refusal may
// reach the controller. The order matters, as the second step relies on hw-type still being
// "Normal".
TEST(Server95x, PumpModesReadRefuseAndWriteInOrder) {
    Rig rig(1);
    EXPECT_EQ("\"On No Changes\"", rig.value("boiler-pump-mode"));
    EXPECT_EQ("\"Normal\"", rig.value("hw-type"));
    EXPECT_EQ("\"On Demand\"", rig.value("system-pump-mode"));

    for (const char *text : {"Custom", "Sometimes"}) {
        rig.sim().clear_log();
        Answer a =
            rig.post("/parameters",
                     std::string("[{\"name\":\"system-pump-mode\",\"value\":\"") + text + "\"}]");
        EXPECT_EQ(400, a.status) << text;
        EXPECT_NE(std::string::npos, a.body.find("Invalid value for parameter")) << a.body;
        EXPECT_TRUE(rig.writes().empty());
    }

    rig.sim().clear_log();
    Answer alone = rig.post(
        "/parameters", "[{\"name\":\"system-pump-mode\",\"value\":\"On Demand - HW Zone Off\"}]");
    EXPECT_EQ(500, alone.status);
    EXPECT_NE(std::string::npos, alone.body.find("Error writing to device")) << alone.body;
    EXPECT_TRUE(rig.writes().empty());
    // This is the log since start-up, not since the last request, so the counts of one also show
    // that the two 400 answers above never got as far as the combination check.
    std::string log = rig.log();
    EXPECT_EQ(1, count_of(log,
                          "validate_system_pump_mode: Setting system-pump-mode to 'On Demand - HW "
                          "Zone Off' requires that hw-type be set to 'Zone'\n"));
    EXPECT_EQ(1, count_of(log,
                          "bic95x_write_params: Error while validating parameter combinations... "
                          "aborting write\n"));

    rig.sim().clear_log();
    // With hw-type in the same request the combination is judged on the new values, so the mode
    // that failed alone is now accepted.
    Answer both =
        rig.post("/parameters",
                 "[{\"name\":\"hw-type\",\"value\":\"Zone\"},"
                 "{\"name\":\"system-pump-mode\",\"value\":\"On Demand - HW Zone Off\"}]");
    EXPECT_EQ(200, both.status) << both.body;
    json_t *body = parse(both.body);
    EXPECT_STREQ("AgcBAIwEAA==", json_string_value(json_object_get(body, "new_values")));
    json_decref(body);
    // The comparison covers order as well as content: the hw-type registers come before the pump
    // patterns. The boiler pump's pattern at 5698 is written too, although the request names only
    // the system pump.
    std::vector<Write> want = {{5312, {2}},
                               {5553, {1}},
                               {5698, pattern(bic95x_boiler_pump_mode_patterns[2])},
                               {5707, pattern(bic95x_system_pump_mode_patterns[3])}};
    EXPECT_EQ(want, rig.writes());
    // The new mode is polled for rather than read once, since the answer to the write need not
    // mean the parameter has been reloaded yet.
    EXPECT_TRUE(rig.wait_value("system-pump-mode", "\"On Demand - HW Zone Off\""));
    EXPECT_EQ("\"Zone\"", rig.value("hw-type"));
}

// Temperatures go out at two counts per degree, as 60.0 becoming 120 below shows. On that scale
// 85.0 would be 170, above the 160 the map sets in 28756, and the request must fail without a
// write.
TEST(Server95x, SetpointOrderAndBatchPushVersions) {
    Rig rig(1, "28755 40\n28756 160\n5127 120\n5132 120\n28767 20\n28768 160\n");
    rig.sim().clear_log();
    Answer high = rig.post("/parameters", "[{\"name\":\"sh-setpoint\",\"value\":85.0}]");
    EXPECT_NE(200, high.status);
    EXPECT_TRUE(rig.writes().empty());

    const struct {
        const char *headers;
        const char *bytes;
    } cases[] = {{"", "AWeMAA=="}, {"X-Meta-Parameters: prop-push-version=2\r\n", "AWcAjAA="}};
    // The header changes only how new_values is encoded in the answer; both rounds must send the
    // same single write to 5364.
    for (const auto &c : cases) {
        rig.sim().clear_log();
        Answer a =
            rig.post("/parameters", "[{\"name\":\"hw-tank-setpoint\",\"value\":60.0}]", c.headers);
        EXPECT_EQ(200, a.status) << a.body;
        json_t *body = parse(a.body);
        EXPECT_STREQ(c.bytes, json_string_value(json_object_get(body, "new_values")));
        json_decref(body);
        std::vector<Write> want = {{5364, {120}}};
        EXPECT_EQ(want, rig.writes());
    }
}

// ---- Commands ----------------------------------------------------------------------------------

TEST(Server95x, CommandsWriteTheirRegisters) {
    // The map starts the controller in a lockout; 232 is the code that the events test below also
    // sees as "Flame fail running". The wait makes sure the server has noticed it before the reset
    // is sent.
    Rig rig(1, "2203 5\n1191 16\n1251 232\n");
    EXPECT_TRUE(rig.wait_value("lockout-reason", "\"Flame fail running\""));
    rig.sim().clear_log();
    // The command list spells this name in lower case, so the request also shows that letter case
    // is ignored.
    Answer reset = rig.post("/commands/Reset-Lockout", "");
    EXPECT_EQ(200, reset.status) << reset.body;
    std::vector<Write> want = {{2815, {bic95x_word_value(BIC95X_WORD_LOCKOUT_RESET, 2815)}}};
    EXPECT_EQ(want, rig.writes());
    EXPECT_TRUE(rig.wait_value("lockout-reason", "\"\"")) << "the lockout ends";

    rig.sim().clear_log();
    EXPECT_EQ(200, rig.post("/commands/o2-sensor-life-reset", "").status);
    EXPECT_EQ(200, rig.post("/commands/o2-sensor-errors-reset", "").status);
    // Each reset is a pulse, 1 and then 0 to the same register, and the first pulse must be
    // complete before the second command's begins.
    want = {{2572, {1}}, {2572, {0}}, {2580, {1}}, {2580, {0}}};
    EXPECT_EQ(want, rig.writes());

    // The operating point is missing in the first two bodies and a string instead of a number in
    // the third. Each must be refused before anything is written.
    for (const char *body : {"{}", "{\"params\":{}}", "{\"params\":{\"operatingPoint\":\"3\"}}"}) {
        rig.sim().clear_log();
        Answer a = rig.post("/commands/commissioning-spot-start", body);
        EXPECT_EQ(500, a.status) << body;
        EXPECT_TRUE(rig.writes().empty()) << body;
    }
}

// ---- Dates and clocks ---------------------------------------------------------------------------

TEST(Server95x, BoilerDateReadsAndSetsTheControllersClock) {
    Rig rig(1);
    std::string now = rig.value("boiler-date");
    // The value is JSON text: 20 characters of timestamp plus two quotes make 22. The parse below
    // starts at offset 1 to step over the opening quote.
    ASSERT_EQ(22u, now.size()) << now;
    struct tm parsed = {};
    ASSERT_NE(nullptr, strptime(now.c_str() + 1, "%Y-%m-%dT%H:%M:%SZ", &parsed));
    EXPECT_LE(std::llabs((long long)(timegm(&parsed) - time(nullptr))), 10) << now;

    rig.sim().clear_log();
    Answer a =
        rig.post("/parameters", "[{\"name\":\"boiler-date\",\"value\":\"2024-06-01T12:00:00Z\"}]");
    EXPECT_EQ(200, a.status) << a.body;
    // The words run from the smallest unit upwards: minute 0 at index 1, hour 12, day 1, month 6,
    // then the year less 2000, 24. The 6 after it fits the weekday, as 1 June 2024 was a Saturday.
    std::vector<Write> want = {{752, {0, 0, 12, 1, 6, 24, 6, 1}}};
    EXPECT_EQ(want, rig.writes());
    Answer late =
        rig.post("/parameters", "[{\"name\":\"boiler-date\",\"value\":\"2101-01-01T00:00:00Z\"}]");
    EXPECT_EQ(400, late.status);
}

// Three rigs in separate scopes, so each server has stopped before the next starts. They cover
// both directions of the synchronisation and the case where the clocks are close enough to leave
// alone.
TEST(Server95x, StartUpSynchronisesTheClocks) {
    {
        // NTP on, the controller an hour ahead: the system time goes to the controller.
        Rig rig(1, "", "1", {"--clock-offset", "3600"});
        // The request log is deliberately not cleared: the synchronisation happens while the rig's
        // constructor waits for the server, and clearing would discard the write being looked for.
        std::vector<kestsim::Request> log = rig.sim().requests();
        int clock_writes = 0;
        for (const kestsim::Request &r : log) {
            if ((r.function == 16 || r.function == 6) && r.address == 752) {
                clock_writes++;
                ASSERT_EQ(8u, r.data.size());
                time_t now = time(nullptr);
                struct tm t;
                gmtime_r(&now, &t);
                EXPECT_EQ(t.tm_year + 1900 - 2000, r.data[5]);
                // Two minutes of slack covers a slow start, yet still tells the system's time from
                // the controller's own, which is 60 minutes away.
                EXPECT_LE(std::abs(t.tm_hour * 60 + t.tm_min - (r.data[2] * 60 + r.data[1])), 2);
            }
        }
        EXPECT_EQ(1, clock_writes);
        EXPECT_EQ("", rig.clock_record());
    }
    {
        // NTP off: the board's clock is set from the controller (recorded).
        Rig rig(1, "", "0", {"--clock-offset", "3600"});
        for (const kestsim::Request &r : rig.sim().requests())
            EXPECT_FALSE((r.function == 16 || r.function == 6) && r.address == 752);
        std::string record = rig.clock_record();
        // An empty record would pass the length check and skip the loop, so it has to be ruled out
        // first.
        ASSERT_FALSE(record.empty());
        // Each entry is a 20-character timestamp and a newline, 21 bytes, which is also the loop's
        // step.
        ASSERT_EQ(0u, record.size() % 21) << record;
        for (size_t at = 0; at < record.size(); at += 21) {
            struct tm parsed = {};
            ASSERT_NE(nullptr, strptime(record.c_str() + at, "%Y-%m-%dT%H:%M:%SZ", &parsed));
            // Taking off the 3600 s offset leaves a difference near zero only if the recorded time
            // came from the controller.
            EXPECT_LE(std::llabs((long long)(timegm(&parsed) - time(nullptr) - 3600)), 10)
                << "the controller's time: " << record;
        }
    }
    {
        // Under 120 s apart: nothing.
        Rig rig(1, "", "0", {"--clock-offset", "60"});
        // At 60 s apart neither side may be set: no write to the controller's clock at 752 and no
        // recorded request for the board's.
        for (const kestsim::Request &r : rig.sim().requests())
            EXPECT_FALSE((r.function == 16 || r.function == 6) && r.address == 752);
        EXPECT_EQ("", rig.clock_record());
    }
}

// ---- Events ----------------------------------------------------------------------------------

TEST(Server95x, HistorySlotBecomesAnEventAndEmptySlotsNever) {
    Rig rig(1);
    time_t when = time(nullptr) - 180;
    struct tm t;
    gmtime_r(&when, &t);
    char line[64];
    const int fields[7] = {
        t.tm_year + 1900 - 2000, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
    // The code first: a pass between the sets then never sees the new date
    // beside the empty slot's code.
    rig.sim().control("set 3146 232");
    // Fills seven consecutive registers, 3684 for the year up to 3690 for the seconds, with one
    // control command each; the server may read the slot between any two of them.
    for (int i = 0; i < 7; i++) {
        snprintf(line, sizeof line, "set %d %d", 3684 + i, fields[i]);
        rig.sim().control(line);
    }
    // The event appears only after the server has next read the history, hence the polling. On a
    // timeout the last body is kept, and the check below fails and prints it.
    auto end = Clock::now() + std::chrono::seconds(30);
    std::string body;
    while (Clock::now() < end) {
        body = rig.get("/events").body;
        if (body.find("Flame fail running") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(
        std::string::npos,
        body.find("{\"event_type\":\"error\",\"code\":232,\"reason\":\"Flame fail running\"}"))
        << body << "\n"
        << rig.log();
    EXPECT_EQ(std::string::npos, body.find("2100-")) << "empty slots are never stored";
}

// ---- Shutdown --------------------------------------------------------------------------------

TEST(Server95x, SigintEndsWithStatusZero) {
    Rig rig(1);
    // stop gives -1 if the signal itself kills the process, so 0 proves an orderly exit. It also
    // waits for the end, so the log read next is complete, and it clears the pid so that the rig's
    // destructor does not signal again.
    EXPECT_EQ(0, rig.stop(SIGINT));
    EXPECT_EQ(1, count_of(rig.log(), "Exited successfully\n")) << rig.log();
}

}  // namespace
