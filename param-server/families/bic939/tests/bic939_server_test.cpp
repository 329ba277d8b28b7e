// The BIC 939 family end to end: the real parameter server on a pty
// against bic-sim's profile 939, spoken to over loopback HTTP. Pauses run
// at a hundredth of real time (KEST_FAMILY_PAUSE_SCALE) except in the one
// test that measures the pause after programming.
#include <gtest/gtest.h>
#include <jansson.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bic939_params.h"
#include "bic939_product.h"
#include "family_server_support.h"
#include "sim_process.h"
#include "test_support.h"

namespace {

using famtest::Answer;
using famtest::Clock;
using famtest::hex_frame;
using famtest::parse;
using famtest::request;
using famtest::Server;
using kest_test::operator<<;  // case rows print as their `what`

// A server against a 939 simulator of one model, up and answering.
class Rig {
  public:
    // Members are initialised in the order they are declared, not in the order written here: the
    // directory exists before a map file goes into it, and the simulator has its tty before the
    // server is started on it.
    explicit Rig(int model, const std::string &map = "", double pause_scale = 0.01)
        : sim_(args(model, map, dir_.path())),
          server_(dir_.path(), sim_.tty(), pause_scale),
          port_(server_.port()) {
        // Ready means 200 from both /device and /parameters. The loop also ends once the server
        // process is gone, so a crash at start fails at once instead of after thirty seconds. A
        // constructor cannot use the ASSERT macros, so the failure is only recorded and the test
        // body still runs.
        auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end && server_.running()) {
            if (get("/device").status == 200 && get("/parameters").status == 200) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "server did not come up\n"
                      << kest_test::read_file(dir_.path() + "/stderr.txt");
    }
    Answer get(const std::string &path) { return request(port_, "GET", path); }
    Answer post(const std::string &path, const std::string &body, const std::string &headers = "") {
        return request(port_, "POST", path, body, headers);
    }
    kestsim::SimProcess &sim() { return sim_; }
    std::string server_log() const { return kest_test::read_file(dir_.path() + "/stderr.txt"); }

    // Writes (fc 6/16) and the readiness polls since the last clear, as
    // "W addr=words" and "R addr" lines.
    std::vector<std::string> traffic() {
        std::vector<std::string> out;
        for (const kestsim::Request &r : sim_.requests()) {
            char line[64];
            // Function 6 writes one register and 16 a block; both give the same form of line, so a
            // test does not see which of the two was used.
            if (r.function == 6 || r.function == 16) {
                std::string words;
                for (uint16_t w : r.data) {
                    // The comma goes before each word but the first, so data 0x0000, 0x0046
                    // becomes "0000,0046". The buffer is reused for the address once the words are
                    // collected.
                    snprintf(line, sizeof line, "%s%04X", words.empty() ? "" : ",", w);
                    words += line;
                }
                snprintf(line, sizeof line, "W %04X=", r.address);
                out.push_back(line + words);
            } else if (r.function == 3 && r.count == 1 &&
                       (r.address == 0x4218 || r.address == 0x104E)) {
                // Only reads of exactly one register count as readiness polls. A block read that
                // happens to cover 0x4218 or 0x104E has a larger count and is left out, so the
                // server's regular loading does not disturb the expected lists.
                snprintf(line, sizeof line, "R %04X", r.address);
                out.push_back(line);
            }
        }
        return out;
    }

  private:
    static std::vector<std::string> args(int model, const std::string &map,
                                         const std::string &dir) {
        std::vector<std::string> a = {"--profile", "939", "--model", std::to_string(model)};
        if (!map.empty()) {
            a.push_back("--map");
            // The map file is written into the rig's own directory and must exist before the
            // simulator starts, which holds because this runs while sim_ is being initialised.
            a.push_back(kestsim::write_map(dir, map));
        }
        return a;
    }
    // Keep these four in this order. Each is built from the ones above it, and destruction runs
    // backwards, so the server object goes before the simulator it talks to and the directory with
    // the log and map goes last.
    kest_test::TempDir dir_{"bic939-server"};
    kestsim::SimProcess sim_;
    Server server_;
    int port_;
};

// ---- Identification and lists ---------------------------------------------------

struct ModelCase {
    int model;
    const char *name;
    // Includes the 45 entries that follow the model's own rows and leaves out write-only rows:
    // model 1 has 387 - 45 = 342 readable rows of its own.
    size_t parameters;  // GET "/parameters" entries
    size_t commands;
};

void PrintTo(const ModelCase &c, std::ostream *os) { *os << "model " << c.model << " " << c.name; }

const ModelCase model_cases[] = {
    {1, "Tarnel DF", 387, 17},        {2, "Tarnel DF B2", 391, 17},
    {3, "Tarnel DF Ebbrin", 388, 17}, {4, "Tarnel SF China", 384, 17},
    {5, "Tarnel SF Rev A", 384, 17},  {6, "Tarnel SF Rev K", 384, 17},
    {7, "Tarnel SF", 384, 17},        {8, "Brannic", 382, 18},
    {9, "Brannic D2", 382, 17},       {10, "Brannic WH", 380, 18},
    {11, "Morvath", 382, 18},
};

class Models : public ::testing::TestWithParam<ModelCase> {};

// Checks one model from the first frame on the line up to the three lists the server gives over
// HTTP, and compares the parameter list with the product's own row table.
TEST_P(Models, DeviceParametersAndCommands) {
    const ModelCase &c = GetParam();
    Rig rig(c.model);
    // The log is not cleared first, because its first entry has to be the very first request the
    // server sent, the identification read.
    std::vector<kestsim::Request> log = rig.sim().requests();
    ASSERT_FALSE(log.empty());
    // As a Modbus RTU frame this is unit 0x1C, function 3, start register 0, 0x11 = 17 registers,
    // then the two CRC bytes.
    EXPECT_EQ(hex_frame(log[0].raw), "1C 03 00 00 00 11 86 4B");

    Answer device = rig.get("/device");
    EXPECT_EQ(device.body,
              std::string("{\"device_family\":\"BIC 939\",\"model_name\":\"") + c.name + "\"}");

    json_t *params = parse(rig.get("/parameters").body);
    ASSERT_TRUE(json_is_array(params));
    EXPECT_EQ(json_array_size(params), c.parameters);
    size_t i;
    json_t *item;
    json_array_foreach(params, i, item) {
        EXPECT_STRNE(json_string_value(json_object_get(item, "mode")), "w");
    }
    // The model's rows lead, in list order, without the write-only ones.
    std::vector<int> rows(1000);
    // The 1000 is only the capacity handed in; the vector is then cut to the number of rows the
    // call returned.
    rows.resize(bic939_model_rows(c.model, rows.data(), rows.size()));
    size_t at = 0;
    for (int r : rows) {
        const param_row_t &row = bic939_param_rows[r];
        if (row.mode == PARAM_MODE_W) continue;
        // The index moves on only for rows that are expected in the answer, so after the loop it
        // holds the number of the model's readable rows, which the count of the remaining entries
        // below relies on.
        json_t *entry = json_array_get(params, at++);
        ASSERT_NE(entry, nullptr);
        SCOPED_TRACE(row.key);
        EXPECT_STREQ(json_string_value(json_object_get(entry, "name")), row.key);
        EXPECT_STREQ(json_string_value(json_object_get(entry, "type")),
                     param_get_type_name(row.type));
        EXPECT_STREQ(json_string_value(json_object_get(entry, "mode")),
                     param_get_mode_name(row.mode));
        json_t *units = json_object_get(entry, "units");
        // Units that are not a JSON string become a null pointer, which EXPECT_STREQ takes as
        // equal only to another null pointer, so a row without units must have none in the answer
        // either.
        EXPECT_STREQ(json_is_string(units) ? json_string_value(units) : nullptr, row.units);
    }
    // What is left after the model's rows is the same number for all eleven models. A parameter
    // added for the whole family changes this 45 and each count in the table above.
    EXPECT_EQ(json_array_size(params) - at, 45u);
    json_array_foreach(params, i, item) {
        const char *name = json_string_value(json_object_get(item, "name"));
        const char *value = json_string_value(json_object_get(item, "value"));
        if (strcmp(name, "boiler-id") == 0) {
            // Model 10 is expected to report the sample id of model 9, while its boiler-model is
            // still its own name from the table.
            EXPECT_STREQ(value, bic939_sample_id(c.model == 10 ? 9 : c.model));
        } else if (strcmp(name, "boiler-model") == 0) {
            EXPECT_STREQ(value, c.name);
        }
    }
    json_decref(params);

    json_t *commands = parse(rig.get("/commands").body);
    ASSERT_NE(commands, nullptr);
    // Accepts a bare array as well as an object with a "commands" member. The inner array is a
    // borrowed reference, so only the outer value is released.
    json_t *names = json_is_array(commands) ? commands : json_object_get(commands, "commands");
    ASSERT_TRUE(json_is_array(names));
    EXPECT_EQ(json_array_size(names), c.commands);
    json_decref(commands);
}

INSTANTIATE_TEST_SUITE_P(AllModels, Models, ::testing::ValuesIn(model_cases),
                         [](const ::testing::TestParamInfo<ModelCase> &info) {
                             // Test name suffixes may hold only letters, digits and underscores,
                             // so the number is used; names such as "Tarnel DF" contain spaces.
                             return "model" + std::to_string(info.param.model);
                         });

// A valid identification text with one character put in front must not be claimed by the 939
// family, so its tag counts only in its proper place.
TEST(Identify, TextBeforeTheTagIsNoBic939) {
    const char *sample = bic939_sample_id(1);
    ASSERT_NE(sample, nullptr);
    std::string id = std::string("X") + sample;
    kest_test::TempDir dir("bic939-id");
    // Rig is not used because it always passes a model number; here the identification text comes
    // from the map line.
    kestsim::SimProcess sim(
        {"--profile", "939", "--map", kestsim::write_map(dir.path(), "1 \"" + id + "\" hi\n")});
    Server server(dir.path(), sim.tty(), 0.01);
    auto end = Clock::now() + std::chrono::seconds(30);
    // Declared outside the loop so that the last answer, even a failed one, is what the
    // expectation compares and prints.
    Answer device;
    while (Clock::now() < end && server.running()) {
        device = request(server.port(), "GET", "/device");
        if (device.status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The Qrz family takes any controller that answers.
    EXPECT_EQ(device.body, "{\"device_family\":\"Qrz\",\"model_name\":\"\"}");
}

// ---- Writes ---------------------------------------------------------------------------

// Settings within their orders: sh-setpoint-min 20, sh-setpoint-max 90.
const char *settings_map = "0x4201 0x0014\n0x4202 0x5A00\n";

// Gives a word from the product's table in the four upper-case hex digits that traffic() prints,
// so the expected lines follow the table instead of repeating its values.
std::string word_of(bic939_word_role_t role) {
    char text[8];
    snprintf(text, sizeof text, "%04X", bic939_word(role)->value);
    return text;
}

TEST(Write, NoProgramSetWritesOnlyItsRegisters) {
    Rig rig(1, settings_map);
    // Drops what the server sent while starting, so the list below holds the traffic of this one
    // set.
    rig.sim().clear_log();
    // The value is in minutes of the day: 375 = 6 x 60 + 15. In the register the hour 6 takes the
    // low bits and quarter 1 adds 0x40, which gives 0x46. No power, poll or program line may
    // appear around the write.
    Answer a = rig.post("/parameters", "[{\"name\":\"sh-setback-1-on\",\"value\":375}]");
    EXPECT_EQ(a.status, 200) << a.body;
    // Day 0 is the seventh word of the block; 06:15 is hour 6, quarter 1.
    EXPECT_EQ(rig.traffic(),
              std::vector<std::string>({"W 4004=0000,0000,0000,0000,0000,0000,0046"}));
}

// Programmed sets: the words around the write depend on the power state.
struct ProgramCase {
    const char *what;
    const char *map;  // added to settings_map
    const char *body;
    std::vector<std::string> traffic;  // "off", "on" and "program" stand for the words
};

// Register 0x4201 holds the setpoint in half degrees in its high byte and the minimum, 20 = 0x14,
// in its low byte, which the write has to keep. 70.5 is 141 = 0x8D, hence 8D14; 60 is 120 = 0x78,
// hence 7814.
const ProgramCase program_cases[] = {
    {"switches off and on again",
     "",
     "[{\"name\":\"sh-setpoint\",\"value\":70.5}]",
     {"off", "R 4218", "R 104E", "W 4201=8D14", "program", "on"}},
    {"a boiler that was off stays off",
     "0x104F 0\n",
     "[{\"name\":\"sh-setpoint\",\"value\":60}]",
     {"R 4218", "R 104E", "W 4201=7814", "program"}},
    {"disabling it in the same set leaves it off",
     "",
     "[{\"name\":\"boiler-enable\",\"value\":false},{\"name\":\"sh-setpoint\",\"value\":60}]",
     {"off", "R 4218", "R 104E", "W 4201=7814", "program"}},
};

class Programmed : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Programmed, FramesInOrder) {
    const ProgramCase &c = GetParam();
    Rig rig(1, std::string(settings_map) + c.map);
    rig.sim().clear_log();
    Answer a = rig.post("/parameters", c.body);
    EXPECT_EQ(a.status, 200) << a.body;
    json_t *body = parse(a.body);
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(json_is_true(json_object_get(body, "success")));
    json_decref(body);
    std::vector<std::string> want;
    for (const std::string &t : c.traffic) {
        if (t == "off")
            want.push_back("W 4020=" + word_of(BIC939_WORD_BOILER_OFF));
        else if (t == "on")
            want.push_back("W 4020=" + word_of(BIC939_WORD_BOILER_ON));
        else if (t == "program")
            want.push_back("W 4100=" + word_of(BIC939_WORD_PROGRAM_BOILER));
        else
            want.push_back(t);
    }
    // The whole lists are compared, so an extra frame, a missing one or a changed order fails the
    // test.
    EXPECT_EQ(rig.traffic(), want);
}

INSTANTIATE_TEST_SUITE_P(Write, Programmed, ::testing::ValuesIn(program_cases),
                         kest_test::NameFromWhat());

TEST(Write, BatchPushVersions) {
    // One item: id 38 and 70.5 degC as 159 degF; version 2 has two id bytes.
    struct Case {
        const char *headers;
        const char *bytes;
    };
    const Case cases[] = {
        {"", "ASafAA=="},
        {"X-Meta-Parameters: prop-push-version=2\r\n", "ASYAnwA="},
    };
    // One rig serves both cases. The second set repeats the value of the first and must still be
    // answered with new_values. 70.5 degC is 158.9 degF, sent as 159.
    Rig rig(1, settings_map);
    for (const Case &c : cases) {
        Answer a =
            rig.post("/parameters", "[{\"name\":\"sh-setpoint\",\"value\":70.5}]", c.headers);
        EXPECT_EQ(a.status, 200) << a.body;
        json_t *body = parse(a.body);
        ASSERT_NE(body, nullptr);
        EXPECT_STREQ(json_string_value(json_object_get(body, "new_values")), c.bytes);
        json_decref(body);
    }
}

TEST(Write, NeverReadyPollsTwentyTimesAndSwitchesBackOn) {
    Rig rig(1, settings_map);
    // Set only after the rig is up, so the start is not affected, and before the log is cleared.
    rig.sim().control("set 0x4218 1");
    rig.sim().clear_log();
    Answer a = rig.post("/parameters", "[{\"name\":\"sh-setpoint\",\"value\":60}]");
    EXPECT_EQ(a.status, 500) << a.body;
    std::vector<std::string> wanted = {"W 4020=" + word_of(BIC939_WORD_BOILER_OFF)};
    // Each round reads both registers although the first already says not ready, so forty reads
    // lie between off and on. Neither the setpoint nor the program word may be sent.
    for (int i = 0; i < 20; i++) {
        wanted.push_back("R 4218");
        wanted.push_back("R 104E");
    }
    wanted.push_back("W 4020=" + word_of(BIC939_WORD_BOILER_ON));
    EXPECT_EQ(rig.traffic(), wanted);
}

// Sets refused before any frame: 500 from the order checks (a setpoint
// above its maximum; freeze protection with the burner above the pump in
// every order), 400 from validation (a value too large for its register
// byte; the boiler offset a water heater takes from its tank setting).
TEST(Write, RefusedSetsSendNothing) {
    struct Case {
        int model;
        const char *body;
        int status;
    };
    // The 95 is refused against the maximum of 90 that settings_map puts in the high byte of
    // 0x4202.
    const Case cases[] = {
        {1, "[{\"name\":\"sh-setpoint\",\"value\":95}]", 500},
        {1,
         "[{\"name\":\"freeze-protection-pump-on\",\"value\":-60},"
         "{\"name\":\"freeze-protection-burner-on\",\"value\":-50}]",
         500},
        {1, "[{\"name\":\"hw-tank-setpoint\",\"value\":200}]", 400},
        {10, "[{\"name\":\"hw-boiler-offset\",\"value\":5}]", 400},
        {11, "[{\"name\":\"hw-boiler-differential\",\"value\":5}]", 400},
    };
    // One rig per model is enough, since a refused set leaves nothing changed for the next case. A
    // case for another model needs that model in this list too, or it is skipped without notice.
    for (int model : {1, 10, 11}) {
        Rig rig(model, settings_map);
        for (const Case &c : cases) {
            if (c.model != model) continue;
            SCOPED_TRACE(c.body);
            rig.sim().clear_log();
            Answer a = rig.post("/parameters", c.body);
            EXPECT_EQ(a.status, c.status) << a.body;
            // The list covers readiness polls as well as writes, so empty also means the boiler
            // was not switched off first.
            EXPECT_TRUE(rig.traffic().empty());
        }
    }
}

TEST(Write, ProgrammingPauseTakesRealTime) {
    // At scale 1.0 the pause is real; at the usual 0.01 the same three seconds would last about 30
    // ms.
    Rig rig(1, settings_map, 1.0);
    rig.sim().clear_log();
    Answer a = rig.post("/parameters", "[{\"name\":\"sh-setpoint\",\"value\":60}]");
    EXPECT_EQ(a.status, 200) << a.body;
    std::vector<kestsim::Request> log = rig.sim().requests();
    double program = -1, on = -1;
    for (const kestsim::Request &r : log) {
        if (r.function == 6 && r.address == 0x4100) program = r.t_ms;
        // The off word goes to the same register 0x4020 earlier in the set. Requiring a program
        // time first skips that write, so this catches the switching on.
        if (r.function == 6 && r.address == 0x4020 && program >= 0) on = r.t_ms;
    }
    ASSERT_GE(program, 0);
    ASSERT_GE(on, 0);
    EXPECT_GE(on - program, 3000.0);
}

// ---- Events ----------------------------------------------------------------------------

uint16_t bcd_pair(int high, int low) {
    return static_cast<uint16_t>((((high / 10) << 4 | high % 10) << 8) |
                                 ((low / 10) << 4 | low % 10));
}

TEST(Events, NewErrorSlotBecomesAnEventWithItsReason) {
    Rig rig(1);
    // The slot's time: three minutes ago, in the controller's local time
    // (UTC); older than the window in which the board's time replaces the
    // controller's, and than the age an event needs before it is listed.
    time_t when = time(nullptr) - 180;
    struct tm t;
    gmtime_r(&when, &t);
    char line[64];
    // The high byte is the error code, 233 = 0xE9, and the low byte the day, so day 7 gives
    // 0xE907. The slot is filled by three commands while the server goes on reading, so it is
    // complete only after the last.
    snprintf(line, sizeof line, "set 0x1101 0x%04X", (233 << 8) | bcd_pair(0, t.tm_mday));
    rig.sim().control(line);
    snprintf(line, sizeof line, "set 0x1102 0x%04X", bcd_pair(t.tm_hour, t.tm_min));
    rig.sim().control(line);
    // tm_year counts from 1900 and tm_mon from 0: a tm_year of 130 and a tm_mon of 4 give 0x3005.
    snprintf(line, sizeof line, "set 0x1100 0x%04X", bcd_pair(t.tm_year - 100, t.tm_mon + 1));
    rig.sim().control(line);
    auto end = Clock::now() + std::chrono::seconds(30);
    std::string body;
    // The event shows up only after a later pass of the server has read the slot, so the list is
    // asked for repeatedly, and the last body is kept for the failure message.
    while (Clock::now() < end) {
        body = rig.get("/events").body;
        if (body.find("Flame fail ignition") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(
        body.find("{\"event_type\":\"error\",\"code\":233,\"reason\":\"Flame fail ignition\"}"),
        std::string::npos)
        << body << "\n"
        << rig.server_log();
}

// ---- Commands -------------------------------------------------------------------------

TEST(Commands, GuardWordsAtTheirRegistersAndMissingOnes) {
    Rig rig(1);
    rig.sim().clear_log();
    // A command sends its guard word alone: no switching off, no polls and no program word.
    Answer a = rig.post("/commands/clear-counters", "");
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(rig.traffic(),
              std::vector<std::string>({"W 4022=" + word_of(BIC939_WORD_CLEAR_COUNTERS)}));
    rig.sim().clear_log();
    // Model 1 does not have this command. The answer is 404 with an empty body, and nothing may
    // reach the controller.
    Answer missing = rig.post("/commands/clear-flue-gradient", "");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
    EXPECT_TRUE(rig.traffic().empty());
}

}  // namespace
