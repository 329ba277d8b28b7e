// Tests of post.cpp in the test process, inside its own network namespace:
// the request post_sensor_record makes, what it logs at which priority for
// each kind of answer, the 2-s limit, a record that gives no body, a handle
// that cannot be made (curl_easy_init interposed below), the answer writer,
// and posts to the real parameter server on the 939 and Qrz controllers.
#include "post.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <math.h>
#include <syslog.h>

#include <atomic>

#include "server_chain.h"
#include "sorvel_test_support.h"
#include "test_support.h"

// While set, curl_easy_init fails as it does when libcurl has no memory.
static std::atomic<bool> g_fail_curl_init{false};

extern "C" CURL *curl_easy_init(void) {
    if (g_fail_curl_init.load()) return nullptr;
    using Init = CURL *(*)(void);
    static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "curl_easy_init"));
    return real != nullptr ? real() : nullptr;
}

namespace {

using kest_test::LogCapture;
using kest_test::LogLine;
using sorvel_test::Clock;
using sorvel_test::HttpStandIn;
using sorvel_test::kBody;
using sorvel_test::kNotOk;
using sorvel_test::parameter_value;
using sorvel_test::seconds_between;

// Scheduling slack on top of the 2-s limit on a loaded machine.
constexpr double kSlackS = 0.5;

oxygen_sensor_record posted_record() {
    oxygen_sensor_record record{};
    sorvel_fill_record(&record);
    return record;
}

class Post : public ::testing::Test {
  protected:
    void SetUp() override { SORVEL_NEEDS_PRIVATE_NETWORK(); }
};

TEST(PostRecord, FillsTheProgramsValues) {
    const oxygen_sensor_record record = posted_record();
    EXPECT_EQ(record.corrected_o2_concentration, 5.12f);
    EXPECT_EQ(record.uncorrected_o2_concentration, 5.12f);
    EXPECT_EQ(record.resistance_alternating_current, 5.12f);
    for (int32_t flag : {record.sensor_status, record.sensor_fault, record.heater_fault,
                         record.communication_error, record.calibration_warning})
        EXPECT_EQ(flag, 1);
    EXPECT_EQ(kest_test::take_text(jsonify(&record)), kBody);
}

TEST(PostRecord, AnswerWriterTakesEveryBlock) {
    char data[] = "{\"success\":true}";
    EXPECT_EQ(sorvel_write_answer(data, 1, 16, nullptr), 16u);
    EXPECT_EQ(sorvel_write_answer(data, 4, 4, nullptr), 16u);
    kest_test::TempDir dir;
    FILE *file = fopen(dir.file("answer").c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(sorvel_write_answer(data, 1, 16, file), 16u);
    fclose(file);
    EXPECT_EQ(kest_test::read_file(dir.file("answer")), "{\"success\":true}");
}

TEST_F(Post, SendsOneRequestWithTheBody) {
    HttpStandIn standin;
    const oxygen_sensor_record record = posted_record();
    LogCapture sink;
    EXPECT_EQ(post_sensor_record(&record), SORVEL_POST_DONE);
    ASSERT_EQ(standin.requests().size(), 1u);
    const sorvel_test::HttpRequest request = standin.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/parameters");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.header("Host"), std::vector<std::string>{"127.0.0.1:5050"});
    EXPECT_EQ(request.header("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(request.header("Content-Length"),
              std::vector<std::string>{std::to_string(strlen(kBody))});
    EXPECT_EQ(request.body, kBody);
    EXPECT_EQ(sink.lines(), (std::vector<LogLine>{{LOG_DEBUG, kBody}}));
}

// Every answer but 200 counts as a failed post, logged once at priority 7.
TEST_F(Post, StatusOtherThan200IsLogged) {
    HttpStandIn standin;
    const oxygen_sensor_record record = posted_record();
    for (int status : {200, 201, 204, 400, 404, 500, 503}) {
        SCOPED_TRACE(status);
        standin.answer(status, status == 204 ? "" : "{\"message\":\"answer\"}");
        LogCapture sink;
        EXPECT_EQ(post_sensor_record(&record), SORVEL_POST_DONE);
        std::vector<LogLine> expected{{LOG_DEBUG, kBody}};
        if (status != 200) expected.push_back({LOG_DEBUG, kNotOk});
        EXPECT_EQ(sink.lines(), expected);
    }
    EXPECT_EQ(standin.requests().size(), 7u);
}

TEST_F(Post, NoListenerIsLoggedAtOnce) {
    const oxygen_sensor_record record = posted_record();
    LogCapture sink;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(post_sensor_record(&record), SORVEL_POST_DONE);
    EXPECT_LE(seconds_between(start, Clock::now()), 2.0 + kSlackS);
    EXPECT_EQ(sink.lines(), (std::vector<LogLine>{{LOG_DEBUG, kBody}, {LOG_DEBUG, kNotOk}}));
}

// A server that takes the request and never answers ends the post at the
// 2-s limit.
TEST_F(Post, SilentServerEndsAtTheLimit) {
    HttpStandIn standin;
    standin.hold();
    const oxygen_sensor_record record = posted_record();
    LogCapture sink;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(post_sensor_record(&record), SORVEL_POST_DONE);
    const double took = seconds_between(start, Clock::now());
    EXPECT_GE(took, 2.0);
    EXPECT_LE(took, 2.0 + kSlackS);
    EXPECT_EQ(standin.requests().size(), 1u);
    EXPECT_EQ(sink.lines(), (std::vector<LogLine>{{LOG_DEBUG, kBody}, {LOG_DEBUG, kNotOk}}));
}

TEST_F(Post, RecordWithoutJsonSendsNothing) {
    HttpStandIn standin;
    oxygen_sensor_record record = posted_record();
    record.uncorrected_o2_concentration = NAN;
    LogCapture sink;
    EXPECT_EQ(post_sensor_record(&record), SORVEL_POST_NO_BODY);
    EXPECT_EQ(sink.lines(), (std::vector<LogLine>{{LOG_ERR, "error making struct into json"}}));
    // The next post goes out as usual: nothing of the failed one was left.
    record = posted_record();
    EXPECT_EQ(post_sensor_record(&record), SORVEL_POST_DONE);
    ASSERT_EQ(standin.requests().size(), 1u);
    EXPECT_EQ(standin.requests()[0].body, kBody);
}

TEST_F(Post, NoHandleGives123) {
    HttpStandIn standin;
    const oxygen_sensor_record record = posted_record();
    LogCapture sink;
    g_fail_curl_init = true;
    const int result = post_sensor_record(&record);
    g_fail_curl_init = false;
    EXPECT_EQ(result, SORVEL_POST_NO_CURL);
    EXPECT_EQ(sink.lines(), (std::vector<LogLine>{{LOG_ERR, "curl not initialized properly"}}));
    EXPECT_TRUE(standin.requests().empty());
}

// The 939 family keeps the eight values; the two further "sorvel-"
// parameters of its list are left alone.
TEST_F(Post, ServerOn939KeepsTheValues) {
    dvk_test::ServerChain chain(SORVEL_PARAM_SERVER_PATH, dvk_test::kRestPort, 1, "");
    EXPECT_EQ(parameter_value(chain, "sorvel-connected"), "false");
    const oxygen_sensor_record record = posted_record();
    LogCapture sink;
    EXPECT_EQ(post_sensor_record(&record), SORVEL_POST_DONE);
    EXPECT_EQ(sink.lines(), (std::vector<LogLine>{{LOG_DEBUG, kBody}}));
    // The server works the presence out on its next pass, within the 10 s
    // after the post that it counts as connected.
    EXPECT_TRUE(dvk_test::WaitUntil(
        [&] { return parameter_value(chain, "sorvel-connected") == "true"; }, 8));
    for (const char *name :
         {"sorvel-corrected-o2-concentration", "sorvel-uncorrected-o2-concentration",
          "sorvel-resistance-alternating-current"}) {
        SCOPED_TRACE(name);
        EXPECT_NEAR(atof(parameter_value(chain, name).c_str()), 5.12, 1e-6);
    }
    for (const char *name : {"sorvel-sensor-status", "sorvel-sensor-fault", "sorvel-heater-fault",
                             "sorvel-communication-error", "sorvel-calibration-warning"})
        EXPECT_EQ(parameter_value(chain, name), "1") << name;
    EXPECT_EQ(parameter_value(chain, "sorvel-calibration-count"), "0");
    EXPECT_EQ(parameter_value(chain, "sorvel-tavrin-version"), "0");
}

// Qrz holds none of the eight parameters and refuses the whole set list.
TEST_F(Post, ServerOnQrzRefusesThePost) {
    sorvel_test::QrzServer server;
    EXPECT_EQ(sorvel_test::post_status("/parameters", kBody), 400);
    const oxygen_sensor_record record = posted_record();
    LogCapture sink;
    EXPECT_EQ(post_sensor_record(&record), SORVEL_POST_DONE);
    EXPECT_EQ(sink.lines(), (std::vector<LogLine>{{LOG_DEBUG, kBody}, {LOG_DEBUG, kNotOk}}));
}

}  // namespace
