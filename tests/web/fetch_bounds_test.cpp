// Servers that misbehave on purpose: every call ends at its bound with the
// failure that names why, keeps nothing of an answer it gave up on, and
// leaves the program running. The bounds are shrunk so the suite stays quick.

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/web/hostile_server.h"
#include "web/fetch.h"
#include "web/fetch_batch.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::HostileAnswer;
using testing::HostileReply;
using testing::HostileServer;
using testing::DroppingListener;
using Kind = HostileReply::Kind;
using Clock = std::chrono::steady_clock;

constexpr auto kIdle = 300ms;
// How long past its bound a call may take before the test calls it a hang.
constexpr auto kHangSlack = 3s;
// libcurl's own timer reads whole milliseconds and may end a call that much early.
constexpr auto kClockGrain = 5ms;

class FetchBoundsTest : public ::testing::Test {};

struct Case {
  const char* name;
  HostileReply reply;      // what the server does (ignored when refused)
  FetchLimits limits;
  FetchFailure want;
  int wantStatus = 0;
  std::chrono::milliseconds leastElapsed{0};  // the bound that must have been waited out
  bool refused = false;
};

std::string HttpDate(std::time_t when) {
  char text[64];
  std::tm parts{};
  gmtime_r(&when, &parts);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

std::vector<Case> Cases() {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const FetchLimits quick{.connect = 2000ms, .idle = kIdle, .total = 1500ms, .maxBodyBytes = 1u << 20};
  return {
      {"endless body, fast, no length", {Kind::kStream, ok + "Connection: close\r\n\r\n"}, quick,
       FetchFailure::kTooLarge},
      {"endless body, fast, default limits", {Kind::kStream, ok + "Connection: close\r\n\r\n"}, FetchLimits{},
       FetchFailure::kTooLarge},
      {"announced length over the limit", {Kind::kStream, ok + "Content-Length: 100000000\r\n\r\n"}, quick,
       FetchFailure::kTooLarge},
      {"endless body, slow", {Kind::kStream, ok + "Connection: close\r\n\r\n", 4ms}, quick,
       FetchFailure::kTotalTimeout, 0, quick.total},
      {"slow body over a small limit", {Kind::kStream, ok + "Connection: close\r\n\r\n", 2ms},
       {.connect = 2000ms, .idle = kIdle, .total = 10s, .maxBodyBytes = 100}, FetchFailure::kTooLarge},
      // A byte every 100 ms: the idle bound (300 ms) never fires, the total one must.
      {"trickle in the body", {Kind::kStream, ok + "Content-Length: 1000000\r\n\r\n", 100ms}, quick,
       FetchFailure::kTotalTimeout, 0, quick.total},
      // libcurl refuses a header flood past its own bound on header bytes.
      {"100 Continue flood", {Kind::kRepeat, "HTTP/1.1 100 Continue\r\n\r\n"}, quick, FetchFailure::kBroken},
      {"100 Continue every 100 ms", {Kind::kRepeat, "HTTP/1.1 100 Continue\r\n\r\n", 100ms}, quick,
       FetchFailure::kTotalTimeout, 0, quick.total},
      {"accepts and never answers", {Kind::kSilent, ""}, quick, FetchFailure::kIdleTimeout, 0, kIdle},
      {"closes without a word", {Kind::kClose, ""}, quick, FetchFailure::kBroken},
      {"refused port", {}, quick, FetchFailure::kRefused, 0, 0ms, true},
      // An answer that arrives whole is no failure of the call, whatever its status.
      {"500 holding the marker", {Kind::kAnswer, HostileAnswer(500, "域名正常")}, quick, FetchFailure::kNone, 500},
      {"429 with Retry-After", {Kind::kAnswer, HostileAnswer(429, "", "Retry-After: 7\r\n")}, quick,
       FetchFailure::kNone, 429},
      {"503 with Retry-After as a date",
       {Kind::kAnswer, HostileAnswer(503, "", "Retry-After: " + HttpDate(std::time(nullptr) + 120) + "\r\n")}, quick,
       FetchFailure::kNone, 503},
  };
}

// Retry-After as the table's answers give it; the date was written when the
// table was made, so it draws nearer as the rows run.
std::chrono::seconds WantRetryAfter(const Case& c, Clock::time_point tableMade) {
  if (c.wantStatus == 429) return 7s;
  if (c.wantStatus == 503) return 120s - std::chrono::ceil<std::chrono::seconds>(Clock::now() - tableMade);
  return -1s;
}

TEST_F(FetchBoundsTest, FetchUrlEndsAtItsBound) {
  const auto tableMade = Clock::now();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HostileServer> server;
    std::string url;
    if (c.refused) {
      url = "http://127.0.0.1:" + std::to_string(testing::RefusedPort()) + "/";
    } else {
      server = std::make_unique<HostileServer>(c.reply);
      url = server->Url("/q?url=a.com");
    }
    FetchOutcome outcome;
    Text responseHeaders = "left over";
    const auto start = Clock::now();
    const ByteSet body = FetchUrl(url, {.responseHeaders = &responseHeaders, .limits = c.limits, .outcome = &outcome});
    const auto wall = Clock::now() - start;

    EXPECT_EQ(FetchFailureName(outcome.failure), FetchFailureName(c.want));
    EXPECT_EQ(outcome.status, c.wantStatus);
    EXPECT_GE(outcome.elapsed + kClockGrain, c.leastElapsed);
    EXPECT_LT(wall, c.limits.total + kHangSlack) << "a hang, not a bound";
    if (c.want == FetchFailure::kTooLarge || c.want == FetchFailure::kTotalTimeout) {
      EXPECT_TRUE(body.empty()) << body.size() << " bytes kept past the bound";
      EXPECT_EQ(responseHeaders, "");
    }
    if (c.want == FetchFailure::kNone) {
      EXPECT_EQ(std::string(body.begin(), body.end()), c.wantStatus == 500 ? "域名正常" : "");
      const auto retryAfter = outcome.retryAfter;
      // A date is read against the clock, which may tick between send and read.
      EXPECT_LE(retryAfter, WantRetryAfter(c, tableMade) + 2s);
      EXPECT_GE(retryAfter, WantRetryAfter(c, tableMade) - 2s);
    }
  }
}

// The same servers all at once in one batch: one misbehaving transfer holds
// up none of the others, and each still ends with its own failure.
TEST_F(FetchBoundsTest, BatchEndsEachAtItsOwnBound) {
  const std::vector<Case> cases = Cases();
  std::vector<std::unique_ptr<HostileServer>> servers;
  FetchBatch batch;
  FetchLimits longest{.total = 0ms};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string url;
    if (c.refused) {
      url = "http://127.0.0.1:" + std::to_string(testing::RefusedPort()) + "/";
    } else {
      servers.push_back(std::make_unique<HostileServer>(c.reply));
      url = servers.back()->Url("/q?url=a.com");
    }
    batch.Start(i, url, c.limits);
    longest.total = std::max(longest.total, c.limits.total);
  }
  EXPECT_EQ(batch.InFlight(), cases.size());
  std::vector<FetchDone> done;
  const auto start = Clock::now();
  while (done.size() < cases.size() && Clock::now() - start < longest.total + kHangSlack) {
    for (FetchDone& d : batch.Poll(100ms)) done.push_back(std::move(d));
  }
  ASSERT_EQ(done.size(), cases.size()) << "a transfer outlived every bound";
  EXPECT_EQ(batch.InFlight(), 0u);
  for (const FetchDone& d : done) {
    const Case& c = cases.at(d.tag);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FetchFailureName(d.outcome.failure), FetchFailureName(c.want));
    EXPECT_EQ(d.outcome.status, c.wantStatus);
    EXPECT_GE(d.outcome.elapsed + kClockGrain, c.leastElapsed);
    // A batch hands on whole answers only.
    if (c.want != FetchFailure::kNone) {
      EXPECT_TRUE(d.body.empty());
    }
  }
}

// A server whose address silently drops connection attempts was never
// reached, whichever bound runs out first: the call ends as a connect
// time-out (a connection failure), never as a total time-out.
TEST_F(FetchBoundsTest, DroppedConnectionAttemptsEndAsConnectTimeOuts) {
  DroppingListener dropping;
  struct Row {
    const char* name;
    FetchLimits limits;
    std::chrono::milliseconds bound;  // the bound that ends the call
  };
  const Row rows[] = {
      {"connect bound first", {.connect = 300ms, .total = 60s}, 300ms},
      {"total bound first", {.connect = 60s, .total = 400ms}, 400ms},
      {"both at once", {.connect = 400ms, .total = 400ms}, 400ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FetchOutcome outcome;
    const auto start = Clock::now();
    EXPECT_TRUE(FetchUrl(dropping.Url("/q?url=a.com"), {.limits = row.limits, .outcome = &outcome}).empty());
    EXPECT_LT(Clock::now() - start, row.bound + kHangSlack);
    EXPECT_EQ(FetchFailureName(outcome.failure), FetchFailureName(FetchFailure::kConnectTimeout));
    EXPECT_TRUE(IsConnectionFailure(outcome.failure));
    EXPECT_GE(outcome.elapsed + kClockGrain, row.bound);

    FetchBatch batch;
    batch.Start(7, dropping.Url("/q?url=b.com"), row.limits);
    std::vector<FetchDone> done;
    while (done.empty() && Clock::now() - start < 2 * (row.bound + kHangSlack)) done = batch.Poll(100ms);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(FetchFailureName(done[0].outcome.failure), FetchFailureName(FetchFailure::kConnectTimeout));
  }
}

// Dropping a batch with hostile transfers in flight returns at once and
// leaves nothing running.
TEST_F(FetchBoundsTest, CancelDropsTransfersInFlight) {
  HostileServer silent(HostileReply{Kind::kSilent, ""});
  HostileServer flood(HostileReply{Kind::kRepeat, "HTTP/1.1 100 Continue\r\n\r\n", 50ms});
  FetchBatch batch;
  for (int i = 0; i < 4; ++i) batch.Start(i, silent.Url("/s"), {.total = 60s});
  for (int i = 4; i < 8; ++i) batch.Start(i, flood.Url("/f"), {.total = 60s});
  EXPECT_TRUE(batch.Poll(200ms).empty());
  batch.CancelAll();
  EXPECT_EQ(batch.InFlight(), 0u);
  EXPECT_TRUE(batch.Poll(0ms).empty());
  // The batch is usable again afterwards.
  HostileServer fine(HostileReply{Kind::kAnswer, HostileAnswer(200, "ok")});
  batch.Start(9, fine.Url("/ok"));
  std::vector<FetchDone> done;
  for (int i = 0; i < 50 && done.empty(); ++i) done = batch.Poll(100ms);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].tag, 9u);
  EXPECT_EQ(std::string(done[0].body.begin(), done[0].body.end()), "ok");
}

}  // namespace
}  // namespace quorvel
