// Tests of libsorvel (linked as the shared library it ships as): every case
// of data/jsonify_cases.txt through both encoders, exact texts, and for a
// record JSON cannot carry, NULL with one error line at priority 3 on the
// system log and on standard error.
#include <gtest/gtest.h>
#include <sorvel.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using kest_test::LogCapture;
using kest_test::StderrCapture;

// Stands in the case file for an encoder that must return NULL.
const char kNull[] = "NULL";
const char kErrorLine[] = "error making struct into json";

// One block of the case file. A text still empty after loading means its line was absent, which
// the test rejects.
struct Case {
    std::string what;
    oxygen_sensor_record record{};
    std::string jsonify;
    std::string appd;
};

// Reads the record line: three floats as strtof reads them, five integers.
bool parse_record(const std::string &text, oxygen_sensor_record *record) {
    // Tokens are read as text because strtof accepts "nan" and "inf", which stream extraction into
    // a float does not. All eight must be there before the record is touched; a short line leaves
    // it unchanged.
    std::istringstream in(text);
    std::string token[8];
    for (std::string &t : token)
        if (!(in >> t)) return false;
    float *reals[3] = {&record->corrected_o2_concentration, &record->uncorrected_o2_concentration,
                       &record->resistance_alternating_current};
    int32_t *integers[5] = {&record->sensor_status, &record->sensor_fault, &record->heater_fault,
                            &record->communication_error, &record->calibration_warning};
    for (int i = 0; i < 3; ++i) *reals[i] = strtof(token[i].c_str(), nullptr);
    // Integer i comes from token 3 + i: sensor_status from token 3, calibration_warning from token
    // 7.
    for (int i = 0; i < 5; ++i)
        *integers[i] = static_cast<int32_t>(strtoll(token[3 + i].c_str(), nullptr, 10));
    return true;
}

// A "case" line opens a new entry, and the lines after it fill that entry until the next one. A
// bad line is reported as a failure and loading goes on.
std::vector<Case> load_cases() {
    std::istringstream in(kest_test::read_file(SORVEL_TEST_DATA "/jsonify_cases.txt"));
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        // Splits at the first space only, so expected texts keep any later spaces. With no space,
        // the whole line is the word and rest is empty.
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "case") {
            cases.emplace_back();
            cases.back().what = rest;
        } else if (cases.empty()) {
            ADD_FAILURE() << "line before the first case: " << line;
        } else if (word == "record") {
            EXPECT_TRUE(parse_record(rest, &cases.back().record)) << line;
        } else if (word == "jsonify") {
            cases.back().jsonify = rest;
        } else if (word == "appd") {
            cases.back().appd = rest;
        } else {
            ADD_FAILURE() << "unknown line: " << line;
        }
    }
    return cases;
}

TEST(Jsonify, CasesGiveExactTexts) {
    const std::vector<Case> cases = load_cases();
    // Without this check an empty case file would pass, as the loop would run no comparison.
    ASSERT_FALSE(cases.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.jsonify.empty());
        ASSERT_FALSE(c.appd.empty());
        struct Encoder {
            const char *name;
            char *(*encode)(const oxygen_sensor_record *);
            const std::string &expected;
        };
        for (const Encoder &e : {Encoder{"jsonify", jsonify, c.jsonify},
                                 Encoder{"jsonify_appd", jsonify_appd, c.appd}}) {
            SCOPED_TRACE(e.name);
            // Both captures are made afresh for each encoder, so a line logged by one call cannot
            // be counted for the other.
            LogCapture sink;
            StderrCapture err;
            const std::string text = kest_test::take_text(e.encode(&c.record));
            const std::string stderr_text = err.finish();
            // The failure must be logged exactly once, at priority 3, and the same text must reach
            // standard error with a newline.
            if (e.expected == kNull) {
                EXPECT_EQ(text, "<NULL>");
                EXPECT_EQ(sink.lines(), (std::vector<kest_test::LogLine>{{3, kErrorLine}}));
                EXPECT_EQ(stderr_text, std::string(kErrorLine) + "\n");
            } else {
                EXPECT_EQ(text, e.expected);
                EXPECT_TRUE(sink.lines().empty()) << sink.dump();
                EXPECT_EQ(stderr_text, "");
            }
        }
    }
}

// Encoders share nothing between calls: threads encoding at once each get
// their own record's text.
TEST(Jsonify, ThreadsEncodeSideBySide) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    // Each thread adds only to its own element, so no lock is needed; the main thread reads the
    // counts after the joins.
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            // The thread number goes into the first real and all five integers, so text from
            // another thread's record shows. Thread 2 encodes 1.0, 1.5, 2.5 and five times 2, and
            // looks for {"sensor-status":2}.
            const oxygen_sensor_record record{0.5f * t, 1.5f, 2.5f, t, t, t, t, t};
            const std::string expected = "{\"sensor-status\":" + std::to_string(t) + "}";
            const std::string name =
                "{\"name\":\"sorvel-calibration-warning\",\"value\":" + std::to_string(t) + "}]";
            for (int i = 0; i < kRounds; ++i) {
                const std::string appd = kest_test::take_text(jsonify_appd(&record));
                const std::string text = kest_test::take_text(jsonify(&record));
                // calibration-warning is the last field, so jsonify's text must end with name,
                // closing bracket included. The size test comes first because the unsigned
                // subtraction would wrap on a shorter text and compare would throw.
                wrong[t] += appd.find(expected) == std::string::npos || text.size() < name.size() ||
                            text.compare(text.size() - name.size(), name.size(), name) != 0;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
