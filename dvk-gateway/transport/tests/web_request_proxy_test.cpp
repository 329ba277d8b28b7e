// CWebRequest with proxies named in the environment: the variables point at
// a second HTTP listener of the test's own (the REST stand-in on port 3128,
// which logs every request it gets and answers 404); GET and POST still
// reach the stand-in on 127.0.0.1:5050 and the proxy gets nothing.
#include <gtest/gtest.h>

#include "dvk_transport.h"
#include "gateway_test_support.h"
#include "proxy_environment.h"

namespace {

// An HTTP listener on 127.0.0.1:3128 that logs the requests it gets.
class ProxyListener {
  public:
    ProxyListener()
        : child_({DVK_TEST_PYTHON, DVK_TEST_STANDIN, "--dir", dir_.path(), "--port", "3128"},
                 dir_.path() + "/proxy.out") {
        if (!dvk_test::WaitUntil(
                [this] { return access((dir_.path() + "/ready").c_str(), F_OK) == 0; }, 10))
            throw std::runtime_error("proxy listener did not start: " + child_.Output());
    }
    std::string Url() const { return "http://127.0.0.1:3128"; }
    std::string Requests() const { return dvk_test::read_file(dir_.path() + "/requests.log"); }

  private:
    dvk_test::TempDir dir_;
    dvk_test::Child child_;
};

}  // namespace

TEST(WebRequestProxies, LoopbackRequestsNeverGoThroughAProxy) {
    g_LogThreshold = Verbose;
    g_LogToFile = false;
    dvk_test::StandIn server;
    server.Set("GET", "/device", 200, "{\"device_family\":\"BIC 939\"}");
    server.Set("POST", "/parameters", 200, "{\"success\":true}");
    ProxyListener proxy;
    const std::vector<std::string> environments[] = {
        {"http_proxy", "HTTP_PROXY", "all_proxy"},
        {"all_proxy", "ALL_PROXY"},
    };
    CWebRequest web;
    size_t posts = 0;
    for (const auto &names : environments) {
        SCOPED_TRACE(names[0]);
        dvk_test::ProxyEnvironment environment(names, proxy.Url());
        for (const char *url : {"http://127.0.0.1:5050/device", "http://localhost:5050/device"}) {
            ResponseMap response;
            dvk_test::StdoutCapture capture;
            EXPECT_TRUE(web.SendGetRequest(url, &response)) << url << capture.finish();
            EXPECT_EQ("{\"device_family\":\"BIC 939\"}", response["Content"]) << url;
        }
        ResponseMap response;
        dvk_test::StdoutCapture capture;
        const char *body = "[{\"name\" : \"bas-control-hw-thermostat\", \"value\" : true}]";
        EXPECT_TRUE(web.SendPostRequest("http://127.0.0.1:5050/parameters", body, &response))
            << capture.finish();
        auto bodies = server.Requests("POST", "/parameters");
        ASSERT_EQ(++posts, bodies.size());
        EXPECT_EQ(body, bodies.back());
        EXPECT_EQ("", proxy.Requests());
    }
    EXPECT_EQ(4u, server.Requests("GET", "/device").size());
}
