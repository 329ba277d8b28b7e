// Tests of the program sorvel, run as a child inside the test's own network
// namespace: against the HTTP stand-in (the request, the 15-s period, the
// 2-s limit on failed cycles: no listener, status 500, no answer) and
// against the real parameter server on the 939 and Qrz controllers. The
// period and the limit are real time: these are the tests that wait for
// them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <vector>

#include "server_chain.h"
#include "sorvel_test_support.h"
#include "test_needs.h"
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
    std::string answer_body() const { return std::string("{\"message\":\"") + kAnswerMark + "\"}"; }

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

// Datagrams that reach a unix socket of the test, the system log's stand-in.
class LogSocket {
  public:
    explicit LogSocket(const std::string &path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~LogSocket() {
        if (fd_ >= 0) close(fd_);
    }
    bool bound() const { return bound_; }
    // Every datagram so far, each as one text.
    const std::vector<std::string> &receive() {
        char buffer[8192];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            datagrams_.emplace_back(buffer, static_cast<size_t>(n));
        return datagrams_;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::vector<std::string> datagrams_;
};

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// sorvel in a mount namespace of its own whose /dev, read-only, holds
// nothing but "log", the test's socket: its lines reach the system log under its tag
// at facility local0, priority 7 included, and with no /dev/null to open
// the answer is dropped rather than printed.
TEST_F(Program, LogsToSystemLogAndDropsAnswerWithoutDevNull) {
    std::string why;
    KEST_NEEDS(dvk_test::RunCommand(
                   {"unshare", "-m", "sh", "-c", "mount -t tmpfs none \"$1\"", "sh", dir_.path()},
                   &why, 10) == 0,
               "no mount namespace of our own: " + why);
    LogSocket log(dir_.file("log.sock"));
    ASSERT_TRUE(log.bound());
    HttpStandIn standin;
    standin.answer(500, answer_body());
    // unshare -m makes every mount private, so the tmpfs stays in there.
    sorvel_.reset(
        new Child({"unshare", "-m", "sh", "-c",
                   "mount -t tmpfs none /dev && touch /dev/log && "
                   "mount --bind \"$1\" /dev/log && mount -o remount,ro /dev && exec \"$2\"",
                   "sh", dir_.file("log.sock"), SORVEL_PROGRAM_PATH},
                  dir_.file("sorvel.out")));
    output_.reset(new TimedOutput(*sorvel_));
    ASSERT_TRUE(output_->wait_for_count(kNotOk, 1, 10)) << output_->all();
    ASSERT_TRUE(dvk_test::WaitUntil([&] { return log.receive().size() >= 2; }, 5));
    const std::vector<std::string> lines = log.receive();
    ASSERT_EQ(lines.size(), 2u);
    // <local0 * 8 + debug>, the time, then "kestova-sorvel: " and the text.
    for (const std::string &line : lines) EXPECT_EQ(line.compare(0, 5, "<135>"), 0) << line;
    EXPECT_TRUE(ends_with(lines[0], std::string(" kestova-sorvel: ") + kBody)) << lines[0];
    EXPECT_TRUE(ends_with(lines[1], std::string(" kestova-sorvel: ") + kNotOk)) << lines[1];
    EXPECT_EQ(output_->texts(), (std::vector<std::string>{kBody, kNotOk}));
    EXPECT_EQ(output_->all().find(kAnswerMark), std::string::npos);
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
    // 15 s plus the first request's time, at most 2 s.
    EXPECT_LE(period, 17.0 + kSlackS);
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
    dvk_test::ServerChain chain(SORVEL_PARAM_SERVER_PATH, dvk_test::kRestPort, 1, "");
    ASSERT_EQ(parameter_value(chain, "sorvel-sensor-status"), "0");
    ASSERT_EQ(parameter_value(chain, "sorvel-connected"), "false");
    start();
    ASSERT_TRUE(dvk_test::WaitUntil(
        [&] { return parameter_value(chain, "sorvel-sensor-status") == "1"; }, 20))
        << output_->all();
    EXPECT_NEAR(atof(parameter_value(chain, "sorvel-corrected-o2-concentration").c_str()), 5.12,
                1e-6);
    // The server works the presence out on its next pass, within the 10 s
    // after the post that it counts as connected.
    EXPECT_TRUE(dvk_test::WaitUntil(
        [&] { return parameter_value(chain, "sorvel-connected") == "true"; }, 8));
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
