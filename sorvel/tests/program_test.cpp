// Tests of the program sorvel, run as a child inside the test's own network
// namespace: against the HTTP stand-in (the request, the 15-s period, the
// 2-s limit on failed cycles: no listener, status 500, no answer) and
// against the real parameter server on the 939 and Qrz controllers. The
// period and the limit are real time: these are the tests that wait for
// them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server_chain.h"
#include "sorvel_test_support.h"
#include "test_support.h"

namespace {

using dvk_test::Child;
using sorvel_test::HttpRequest;
using sorvel_test::HttpStandIn;
using sorvel_test::kBody;
using sorvel_test::kNotOk;
using sorvel_test::parameter_value;
using sorvel_test::seconds_between;
using sorvel_test::TimedLine;
using sorvel_test::TimedOutput;

// Scheduling slack on top of the 2-s limit on a loaded machine.
constexpr double kSlackS = 0.5;
// A text in every answer, which must never reach the program's output.
const char kAnswerMark[] = "answer-not-for-output";

class Program : public ::testing::Test {
protected:
    void SetUp() override { SORVEL_NEEDS_PRIVATE_NETWORK(); }

    void start() {
        sorvel_.reset(new Child({SORVEL_PROGRAM_PATH}, dir_.file("sorvel.out")));
        output_.reset(new TimedOutput(*sorvel_));
    }
    std::string answer_body() const {
        return std::string("{\"message\":\"") + kAnswerMark + "\"}";
    }

    kest_test::TempDir dir_;
    std::unique_ptr<Child> sorvel_;
    std::unique_ptr<TimedOutput> output_;
};

TEST_F(Program, PostsTheRecordEvery15Seconds) {
    HttpStandIn standin;
    standin.answer(200, answer_body());
    start();
    ASSERT_TRUE(standin.wait_for_requests(1, 10)) << output_->all();
    const HttpRequest first = standin.requests()[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/parameters");
    EXPECT_EQ(first.header("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(first.header("Content-Length"),
              std::vector<std::string>{std::to_string(strlen(kBody))});
    EXPECT_EQ(first.body, kBody);

    ASSERT_TRUE(standin.wait_for_requests(2, 25)) << output_->all();
    const std::vector<HttpRequest> requests = standin.requests();
    EXPECT_EQ(requests[1].body, kBody);
    // Post, then sleep 15 s: the next request comes 15 s after the answer.
    EXPECT_GE(seconds_between(requests[0].answered, requests[1].arrived), 15.0);
    EXPECT_LE(seconds_between(requests[0].arrived, requests[1].arrived), 17.0);

    // The body each cycle, on one line; nothing else, the answer least of all.
    ASSERT_TRUE(output_->wait_for_count(kBody, 2, 5)) << output_->all();
    EXPECT_EQ(output_->texts(), (std::vector<std::string>{kBody, kBody}));
    EXPECT_EQ(output_->all().find(kAnswerMark), std::string::npos);
    EXPECT_FALSE(sorvel_->Exited());
}

enum class Peer { kNone, kStatus500, kSilent };

struct FailedCase {
    const char *what;
    Peer peer;
};

void PrintTo(const FailedCase &c, std::ostream *out) { *out << c.what; }

class FailedCycles : public Program, public ::testing::WithParamInterface<FailedCase> {};

// Each failed cycle logs "return code not 200" once, within the 2-s limit
// of its start (the body line), and the program goes on 15 s later.
TEST_P(FailedCycles, EachCycleLogsOnceWithinTheLimit) {
    std::unique_ptr<HttpStandIn> standin;
    if (GetParam().peer != Peer::kNone) {
        standin.reset(new HttpStandIn);
        if (GetParam().peer == Peer::kSilent)
            standin->hold();
        else
            standin->answer(500, answer_body());
    }
    start();
    ASSERT_TRUE(output_->wait_for_count(kNotOk, 2, 45)) << output_->all();
    const std::vector<TimedLine> lines = output_->poll();
    ASSERT_EQ(output_->texts(), (std::vector<std::string>{kBody, kNotOk, kBody, kNotOk}));
    for (size_t cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        const double took = seconds_between(lines[2 * cycle].seen, lines[2 * cycle + 1].seen);
        EXPECT_LE(took, 2.0 + kSlackS);
        if (GetParam().peer == Peer::kSilent) {
            EXPECT_GE(took, 1.5);
        }
    }
    // Seen times lag the writes by up to a poll and a busy machine's delay,
    // hence the 0.1 s below 15 s.
    const double period = seconds_between(lines[0].seen, lines[2].seen);
    EXPECT_GE(period, 14.9);
    EXPECT_LE(period, (GetParam().peer == Peer::kSilent ? 17.0 : 15.0) + kSlackS);
    if (standin != nullptr) {
        const std::vector<HttpRequest> requests = standin->requests();
        EXPECT_EQ(requests.size(), 2u);
        if (GetParam().peer == Peer::kStatus500 && requests.size() >= 2) {
            EXPECT_GE(seconds_between(requests[0].answered, requests[1].arrived), 15.0);
        }
    }
    EXPECT_EQ(output_->all().find(kAnswerMark), std::string::npos);
    EXPECT_FALSE(sorvel_->Exited());
}

INSTANTIATE_TEST_SUITE_P(Peers, FailedCycles,
                         ::testing::Values(FailedCase{"NoListener", Peer::kNone},
                                           FailedCase{"Status500", Peer::kStatus500},
                                           FailedCase{"NeverAnswers", Peer::kSilent}),
                         [](const ::testing::TestParamInfo<FailedCase> &info) {
                             return std::string(info.param.what);
                         });


TEST_F(Program, ServerOn939TakesThePost) {
    dvk_test::ServerChain chain(SORVEL_PARAM_SERVER_PATH, 1, "");
    ASSERT_EQ(parameter_value(chain, "sorvel-sensor-status"), "0");
    ASSERT_EQ(parameter_value(chain, "sorvel-connected"), "false");
    start();
    ASSERT_TRUE(dvk_test::WaitUntil(
        [&] { return parameter_value(chain, "sorvel-sensor-status") == "1"; }, 20))
        << output_->all();
    // Read within 10 s of the post: the sensor counts as connected.
    EXPECT_NEAR(atof(parameter_value(chain, "sorvel-corrected-o2-concentration").c_str()), 5.12, 1e-6);
    EXPECT_EQ(parameter_value(chain, "sorvel-connected"), "true");
    output_->poll();
    EXPECT_EQ(output_->count(kBody), 1u) << output_->all();
}

TEST_F(Program, ServerOnQrzAnswers400) {
    sorvel_test::QrzServer server;
    start();
    ASSERT_TRUE(output_->wait_for_count(kNotOk, 1, 10)) << output_->all();
    EXPECT_EQ(output_->texts(), (std::vector<std::string>{kBody, kNotOk}));
    EXPECT_FALSE(sorvel_->Exited());
}

}  // namespace
