// post_sensor_record with proxies named in the environment: http_proxy,
// HTTP_PROXY and all_proxy (or all_proxy alone) point at a second HTTP
// listener of the test's own on 127.0.0.1:3128; the post still reaches the
// stand-in on 127.0.0.1:5050 and the proxy gets nothing.
#include <gtest/gtest.h>
#include <syslog.h>

#include "post.h"
#include "proxy_environment.h"
#include "sorvel_test_support.h"
#include "test_support.h"

namespace {

using kest_test::LogCapture;
using kest_test::LogLine;
using sorvel_test::HttpStandIn;
using sorvel_test::kBody;

TEST(PostProxies, ThePostNeverGoesThroughAProxy) {
    SORVEL_NEEDS_PRIVATE_NETWORK();
    HttpStandIn server;
    HttpStandIn proxy(3128);
    const std::vector<std::string> environments[] = {
        {"http_proxy", "HTTP_PROXY", "all_proxy"},
        {"all_proxy", "ALL_PROXY"},
    };
    oxygen_sensor_record record{};
    sorvel_fill_record(&record);
    size_t posts = 0;
    for (const auto &names : environments) {
        SCOPED_TRACE(names[0]);
        dvk_test::ProxyEnvironment environment(names, "http://127.0.0.1:3128");
        LogCapture sink;
        EXPECT_EQ(post_sensor_record(&record), SORVEL_POST_DONE);
        EXPECT_EQ(sink.lines(), (std::vector<LogLine>{{LOG_DEBUG, kBody}}));
        ASSERT_EQ(server.requests().size(), ++posts);
        EXPECT_EQ(server.requests().back().target, "/parameters");
        EXPECT_EQ(server.requests().back().body, kBody);
        EXPECT_TRUE(proxy.requests().empty());
    }
}

}  // namespace
