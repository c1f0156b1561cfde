// Stopping while a name lookup hangs. libcurl looks names up on a thread of
// its own; dropping a transfer must not wait for that thread, or Esc and
// Ctrl-C would hang until the name server answers (or never). The resolver
// of this program never answers for one name (tests/web/hanging_resolver.h);
// a stop that waited for it would take its full safety bound of 5 s, a
// prompt one takes a few milliseconds.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "check/query_engine.h"
#include "tests/web/hanging_resolver.h"
#include "text/encoding.h"
#include "web/fetch_batch.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HangingLookups;
using testing::kHangingHost;

// Far below the resolver's safety bound, far above a prompt stop.
constexpr auto kPromptly = 1s;

const std::string kHangingUrl = std::string("http://") + kHangingHost + "/check?url=";

class LookupStopTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::ReleaseHangingLookups(); }
};

TEST_F(LookupStopTest, DroppingTransfersDoesNotWaitForTheirLookups) {
  struct Row {
    const char* name;
    std::function<void(std::unique_ptr<FetchBatch>&)> drop;
  };
  const Row rows[] = {
      {"CancelAll", [](std::unique_ptr<FetchBatch>& batch) { batch->CancelAll(); }},
      {"destroying the batch", [](std::unique_ptr<FetchBatch>& batch) { batch.reset(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto batch = std::make_unique<FetchBatch>();
    for (int i = 0; i < 3; ++i) batch->Start(i, kHangingUrl + "d" + std::to_string(i) + ".com");
    const auto until = Clock::now() + 3s;
    while (HangingLookups() < 3 && Clock::now() < until) EXPECT_TRUE(batch->Poll(20ms).empty());
    ASSERT_EQ(HangingLookups(), 3);
    const auto start = Clock::now();
    row.drop(batch);
    EXPECT_LT(Clock::now() - start, kPromptly) << "the drop waited for the lookups";
    if (batch) {
      EXPECT_EQ(batch->InFlight(), 0u);
    }
    testing::ReleaseHangingLookups();
  }
}

// What Esc in the window and Ctrl-C in quorvel-check do: the run's poll says
// stop, and the run returns with every candidate unchecked.
TEST_F(LookupStopTest, StopDuringAHangingLookupEndsTheRunAtOnce) {
  Interface interface;
  interface.name = "hanging";
  interface.prefix = kHangingUrl;
  interface.markers = {Gbk("域名正常")};
  interface.parallel = 2;
  const std::vector<std::string_view> candidates = {"a.com", "b.com", "c.com"};
  std::vector<Verdict> verdicts;
  std::optional<Clock::time_point> stopAsked;
  QueryCallbacks callbacks;
  callbacks.onResult = [&](std::size_t, const QueryResult& result) { verdicts.push_back(result.verdict); };
  callbacks.poll = [&](const QueryProgress&) {
    if (!stopAsked && HangingLookups() > 0) stopAsked = Clock::now();
    return !stopAsked;
  };
  const auto start = Clock::now();
  const QuerySummary summary = RunQueries(candidates, interface, callbacks);
  const auto end = Clock::now();
  ASSERT_TRUE(stopAsked) << "no lookup hung";
  EXPECT_LT(end - *stopAsked, kPromptly) << "the stop waited for the lookup";
  EXPECT_LT(end - start, 4s);
  EXPECT_TRUE(summary.stopped);
  EXPECT_EQ(verdicts, std::vector<Verdict>(3, Verdict::kUnchecked));
}

}  // namespace
}  // namespace quorvel
