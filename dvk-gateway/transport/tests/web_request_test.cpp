// Tests of CWebRequest against the REST stand-in on 127.0.0.1:5050 of the
// test's own network namespace: status codes, the body and headers, the
// POST's content type and body, the body limit and the time-outs.
#include <gtest/gtest.h>

#include "dvk_transport.h"
#include "gateway_test_support.h"

using dvk_test::LogLines;
using dvk_test::StdoutCapture;

namespace {

// Each test gets a new server and client from the fixture, registers a canned answer for a method
// and path, then sends a request through CWebRequest. Results are checked in the response map, in
// the request bodies the server recorded, or in the log lines written meanwhile. The Verbose
// threshold set before each test lets the request line logged by SendPostRequest through. A
// StdoutCapture has to exist before the request whose lines it should hold, and finish() ends it
// before the lines are compared.
struct WebFixture : ::testing::Test {
    void SetUp() override {
        g_LogThreshold = Verbose;
        g_LogToFile = false;
    }
    dvk_test::StandIn server;
    CWebRequest web;
};

}  // namespace

TEST_F(WebFixture, GetOkGivesBodyAndHeaders) {
    server.Set("GET", "/device", 200, "{\"device_family\":\"BIC 939\"}");
    ResponseMap response;
    ASSERT_TRUE(web.SendGetRequest("http://localhost:5050/device", &response));
    EXPECT_EQ("{\"device_family\":\"BIC 939\"}", response["Content"]);
    // The leading space is expected: HeaderCallback keeps everything after the colon except the
    // two-byte line end, here 19 bytes less 2, which leaves 17.
    EXPECT_EQ(" application/json", response["Content-Type"]);
    EXPECT_EQ(" close", response["Connection"]);
    // Without a map, Perform returns false before it creates a curl handle.
    EXPECT_FALSE(web.SendGetRequest("http://localhost:5050/device", nullptr));
}

TEST_F(WebFixture, StatusOtherThan200Fails) {
    // Only 200 counts as success, so even 201 must fail. The function name in each line shows that
    // the code shared by GET and POST reports its real caller.
    struct Case {
        int status;
        bool post;
        const char *line;
    } cases[] = {
        {404, false, "Error: CWebRequest::SendGetRequest: HTTP Error, code=[404]"},
        {500, false, "Error: CWebRequest::SendGetRequest: HTTP Error, code=[500]"},
        {400, true, "Error: CWebRequest::SendPostRequest: HTTP Error, code=[400]"},
        {201, true, "Error: CWebRequest::SendPostRequest: HTTP Error, code=[201]"},
    };
    for (const Case &c : cases) {
        server.Set(c.post ? "POST" : "GET", "/x", c.status, "{}");
        ResponseMap response;
        StdoutCapture capture;
        bool ok = c.post ? web.SendPostRequest("http://localhost:5050/x", "[]", &response)
                         : web.SendGetRequest("http://localhost:5050/x", &response);
        EXPECT_FALSE(ok);
        std::string out = capture.finish();
        EXPECT_EQ(1u, dvk_test::CountLines(out, c.line)) << out;
    }
}

TEST_F(WebFixture, PostSendsJsonBody) {
    server.Set("POST", "/parameters", 200, "{\"success\":true}");
    ResponseMap response;
    StdoutCapture capture;
    const char *body = "[{\"name\" : \"bas-control-hw-thermostat\", \"value\" : true}]";
    ASSERT_TRUE(web.SendPostRequest("http://localhost:5050/parameters", body, &response));
    auto lines = LogLines(capture.finish());
    // The request line comes first because SendPostRequest logs it before the transfer starts.
    EXPECT_EQ(std::string("SendPostRequest: url=[http://localhost:5050/parameters], payload=[") +
                  body + "]",
              lines[0]);
    auto posts = server.Requests("POST", "/parameters");
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ(body, posts[0]);
}

TEST_F(WebFixture, BodyAboveOneMebibyteFails) {
    // One byte over the limit makes WriteCallback return 0, which aborts the transfer; a body of
    // exactly the limit passes because the comparison is strict.
    server.Set("GET", "/big", 200, std::string(CWebRequest::kMaxBodyBytes + 1, 'x'));
    server.Set("GET", "/fits", 200, std::string(CWebRequest::kMaxBodyBytes, 'y'));
    ResponseMap response;
    StdoutCapture capture;
    EXPECT_FALSE(web.SendGetRequest("http://localhost:5050/big", &response));
    ResponseMap fits;
    EXPECT_TRUE(web.SendGetRequest("http://localhost:5050/fits", &fits));
    EXPECT_EQ(CWebRequest::kMaxBodyBytes, fits["Content"].size());
    auto lines = LogLines(capture.finish());
    EXPECT_EQ(0u, lines[0].find("Error: CWebRequest::SendGetRequest: CURL Error: "));
}

TEST_F(WebFixture, NoServerFailsWithinTheConnectBound) {
    server.Stop();
    ResponseMap response;
    StdoutCapture capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(web.SendGetRequest("http://localhost:5050/device", &response));
    // A refused connection should come back well before three seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    auto lines = LogLines(capture.finish());
    EXPECT_EQ("Error: CWebRequest::SendGetRequest: CURL Error: Couldn't connect to server",
              lines[0]);
}

TEST_F(WebFixture, GetToAServerThatNeverAnswersEndsAfterItsBound) {
    server.Hang(true);
    ResponseMap response;
    StdoutCapture capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(web.SendGetRequest("http://localhost:5050/device", &response));
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound, with a second of slack, proves that the GET time-out ended the wait and not
    // some shorter limit.
    EXPECT_GE(took, std::chrono::seconds(CWebRequest::kGetTimeoutSeconds - 1));
    EXPECT_LT(took, std::chrono::seconds(CWebRequest::kGetTimeoutSeconds + 5));
    auto lines = LogLines(capture.finish());
    EXPECT_EQ(0u,
              lines[0].find("Error: CWebRequest::SendGetRequest: CURL Error: Timeout was reached"));
    server.Hang(false);
}
