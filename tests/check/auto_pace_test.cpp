// parallel = "auto" against loopback services with limits it is not told:
// every verdict stays the service's own, in candidate order, and the
// service has to say "come back later" only now and then.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "check/interfaces.h"
#include "check/query_engine.h"
#include "text/encoding.h"
#include "tools/standin_limits.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using standin::Refusal;

struct Case {
  const char* name;
  standin::Limits limits;
  int pool;
};

TEST(AutoPaceTest, EveryKindOfLimitKeepsTheVerdictsAndRefusalsFew) {
  const Case cases[] = {
      {"a rate, 429 with Retry-After", standin::RateLimit(40, Refusal::k429), 80},
      {"a rate, told in a 200 body", standin::RateLimit(40, Refusal::kBody), 80},
      {"a rate and slow answers", standin::RateLimit(40, Refusal::k429, 100ms), 80},
      {"a few at once, more queue, then 503", standin::AtOnceLimit(4, 8, Refusal::k503, 20ms), 200},
      {"no limit", standin::NoLimit(5ms), 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto counts = std::make_shared<standin::LimitCounts>();
    standin::ServerOptions options;
    options.handle = standin::LimitedHandler(c.limits, counts);
    standin::Server server(std::move(options));
    ASSERT_TRUE(server.Start());

    Interface interface;
    interface.name = "auto";
    interface.prefix = server.CheckUrlPrefix();
    interface.markers = {Utf8ToGbk("域名正常")};
    interface.blockedMarkers = {Utf8ToGbk("域名被封")};
    interface.retryMarkers = {Utf8ToGbk("请求过于频繁")};
    interface.retries = 10;
    interface.parallelAuto = true;

    std::vector<std::string> domains;
    for (int i = 0; i < c.pool; ++i) domains.push_back("auto" + std::to_string(i) + ".com");
    const std::vector<std::string_view> candidates(domains.begin(), domains.end());
    std::vector<std::string> wrong;
    std::size_t next = 0;
    bool inOrder = true;
    QueryCallbacks callbacks;
    callbacks.onResult = [&](std::size_t index, const QueryResult& result) {
      inOrder = inOrder && index == next++;
      const Verdict truth = c.limits.rule.IsBlocked(domains[index]) ? Verdict::kBlocked : Verdict::kNormal;
      if (result.verdict != truth) wrong.push_back(domains[index] + " " + std::string(VerdictName(result.verdict)));
    };
    const QuerySummary summary = RunQueries(candidates, interface, callbacks);
    server.Stop();

    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << wrong.front();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, domains.size());
    // Finding a rate takes one refusal or a few at once; it is not found
    // again and again (a busy machine may cost one more).
    EXPECT_LE(counts->refused * 10, counts->requests) << counts->refused << " of " << counts->requests;
    ASSERT_TRUE(summary.pace.has_value());
    if (c.limits.startsPerSecond > 0) {
      // A refusal makes the pace a rate: the service's or a little below,
      // never above. A machine slow enough (Wine on busy cores) may answer
      // so late that the run never goes past the rate and is never refused.
      EXPECT_EQ(summary.pace->rateLimited, counts->refused > 0);
      if (summary.pace->rateLimited) {
        EXPECT_LE(summary.pace->perSecond, c.limits.startsPerSecond);
      }
    }
    EXPECT_GE(summary.pace->inFlight, 1);
    EXPECT_LE(summary.pace->inFlight, kMaxParallel);
  }
}

}  // namespace
}  // namespace quorvel
