// The query engine against real loopback servers: the stand-in service with
// answers slowed per domain, and servers that refuse, stay silent or answer
// with errors. Timings are only ever asserted as lower bounds (a bound that
// was waited out, a spacing kept), or as generous ceilings that tell a hang
// from an ending.

#include "check/query_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "check/check_run.h"
#include "check/memory_controls.h"
#include "check/status_query.h"
#include "tests/web/hostile_server.h"
#include "text/encoding.h"
#include "tools/standin_server.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::HostileAnswer;
using testing::HostileReply;
using testing::HostileServer;
using Clock = std::chrono::steady_clock;
using Kind = HostileReply::Kind;

const std::string kNormalBody = standin::VerdictBody(true);
const std::string kBlockedBody = standin::VerdictBody(false);

Interface MakeInterface(std::string prefix, int parallel, std::chrono::milliseconds interval = 0ms, int retries = 0) {
  Interface made;
  made.name = "test " + std::to_string(parallel);
  made.prefix = std::move(prefix);
  made.marker = Gbk("域名正常");
  made.parallel = parallel;
  made.interval = interval;
  made.retries = retries;
  return made;
}

std::string HostilePrefix(const HostileServer& server) { return server.Url("/check?url="); }
std::string RefusedPrefix() { return "http://127.0.0.1:" + std::to_string(testing::RefusedPort()) + "/check?url="; }

std::vector<std::string> Domains(int count, std::string_view stem = "d") {
  std::vector<std::string> domains;
  for (int i = 0; i < count; ++i) domains.push_back(std::string(stem) + std::to_string(i) + ".com");
  return domains;
}

// What one RunQueries call handed back.
struct Outcome {
  std::vector<std::size_t> order;  // indexes in the order onResult saw them
  std::vector<QueryResult> results;
  QuerySummary summary;
  Clock::duration took{};
  std::size_t Count(Verdict verdict) const {
    return std::count_if(results.begin(), results.end(), [&](const QueryResult& r) { return r.verdict == verdict; });
  }
};

Outcome Query(const std::vector<std::string>& domains, const Interface& interface, QueryLimits limits = {},
          std::function<bool(const QueryProgress&)> poll = {}) {
  std::vector<std::string_view> candidates(domains.begin(), domains.end());
  Outcome run;
  run.results.resize(domains.size());
  QueryCallbacks callbacks;
  callbacks.onResult = [&](std::size_t index, const QueryResult& result) {
    run.order.push_back(index);
    run.results.at(index) = result;
  };
  callbacks.poll = std::move(poll);
  const auto start = Clock::now();
  run.summary = RunQueries(candidates, interface, callbacks, limits);
  run.took = Clock::now() - start;
  return run;
}

std::vector<std::size_t> Iota(std::size_t count) {
  std::vector<std::size_t> all(count);
  for (std::size_t i = 0; i < count; ++i) all[i] = i;
  return all;
}

// A stand-in whose answer to each domain comes after a delay of its own (a
// shuffle, fixed by the domain's hash), blocking every third domain, and
// counting how many requests it holds at once.
class SlowStandin {
 public:
  explicit SlowStandin(int maxDelayMs) {
    standin::ServerOptions options;
    options.answer = [this, maxDelayMs](const std::string& domain) {
      const int now = ++holding_;
      int seen = most_.load();
      while (now > seen && !most_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(standin::DomainHash(domain) % (maxDelayMs + 1)));
      --holding_;
      return standin::VerdictBody(!IsBlocked(domain));
    };
    server_ = std::make_unique<standin::Server>(std::move(options));
    std::string error;
    if (!server_->Start(&error)) throw std::runtime_error(error);
  }
  static bool IsBlocked(std::string_view domain) { return standin::DomainHash(domain) % 3 == 0; }
  standin::Server& Server() { return *server_; }
  int MostAtOnce() const { return most_; }

 private:
  std::atomic<int> holding_{0};
  std::atomic<int> most_{0};
  std::unique_ptr<standin::Server> server_;
};

TEST(JudgeAnswerTest, StatusMarkerAndEncoding) {
  const Interface utf8 = MakeInterface("http://h/?url=", 1);
  Interface gbk = utf8;
  gbk.encoding = AnswerEncoding::kGbk;
  auto bytes = [](std::string_view text) { return ByteSet(text.begin(), text.end()); };
  struct Case {
    int status;
    std::string body;
    bool gbkAnswer;
    Verdict want;
  };
  const Case cases[] = {
      {200, "{\"msg\":\"域名正常\"}", false, Verdict::kNormal},
      {204, "域名正常", false, Verdict::kNormal},
      {299, "域名正常", false, Verdict::kNormal},
      {200, "域名被封", false, Verdict::kBlocked},
      {200, "", false, Verdict::kBlocked},
      {200, std::string("ok\0域名正常", 15), false, Verdict::kBlocked},  // the answer ends at its first NUL
      {200, Gbk("域名正常"), false, Verdict::kBlocked},                   // GBK bytes are no UTF-8 marker
      {200, Gbk("域名正常"), true, Verdict::kNormal},
      {200, "域名正常", true, Verdict::kBlocked},                         // UTF-8 bytes are no GBK marker
      {199, "域名正常", false, Verdict::kFailed},
      {301, "域名正常", false, Verdict::kFailed},
      {500, "域名正常", false, Verdict::kFailed},
      {0, "域名正常", false, Verdict::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(VerdictName(JudgeAnswer(c.status, bytes(c.body), c.gbkAnswer ? gbk : utf8)), VerdictName(c.want));
  }
}

TEST(QueryEngineTest, VerdictsComeInCandidateOrderWhateverOrderAnswersComeIn) {
  SlowStandin standin(40);
  const std::vector<std::string> domains = Domains(96);
  const Outcome run = Query(domains, MakeInterface(standin.Server().CheckUrlPrefix(), 16));

  EXPECT_EQ(run.order, Iota(domains.size()));
  for (std::size_t i = 0; i < domains.size(); ++i) {
    SCOPED_TRACE(domains[i]);
    EXPECT_EQ(VerdictName(run.results[i].verdict), SlowStandin::IsBlocked(domains[i]) ? "blocked" : "normal");
    EXPECT_EQ(run.results[i].status, 200);
    EXPECT_EQ(run.results[i].tries, 1);
  }
  EXPECT_FALSE(run.summary.stopped);
  EXPECT_FALSE(run.summary.gaveUp);
  EXPECT_EQ(run.summary.counts.done, domains.size());
  // The requests did overlap, never more than allowed, over kept connections.
  EXPECT_GT(standin.MostAtOnce(), 1);
  EXPECT_LE(standin.MostAtOnce(), 16);
  EXPECT_LE(standin.Server().ConnectionCount(), 16);
  std::vector<std::string> received = standin.Server().Received();
  std::sort(received.begin(), received.end());
  std::vector<std::string> sorted = domains;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(received, sorted);
}

TEST(QueryEngineTest, OneInFlightAsksOneAtATimeInCandidateOrder) {
  SlowStandin standin(10);
  const std::vector<std::string> domains = Domains(24);
  const Outcome run = Query(domains, MakeInterface(standin.Server().CheckUrlPrefix(), 1));
  EXPECT_EQ(run.order, Iota(domains.size()));
  EXPECT_EQ(standin.Server().Received(), domains);
  EXPECT_EQ(standin.MostAtOnce(), 1);
  EXPECT_EQ(standin.Server().ConnectionCount(), 1);
}

// The window's run: the result box a run with 16 in flight leaves is byte
// for byte the one a run with 1 in flight leaves.
TEST(QueryEngineTest, ResultBoxIsTheSameWithOneOrSixteenInFlight) {
  SlowStandin standin(30);
  SetActiveInterfaces({MakeInterface(standin.Server().CheckUrlPrefix(), 1),
                       MakeInterface(standin.Server().CheckUrlPrefix(), 16)});
  Text box, want;
  for (const std::string& domain : Domains(80, "pool-")) {
    box += domain + "\r\n";
    if (!SlowStandin::IsBlocked(domain)) want += domain + "\r\n";
  }
  std::vector<Text> boxes;
  for (int index : {0, 1}) {
    MemoryControls window;
    window.texts[std::string(kCandidateBox)] = box;
    window.texts[std::string(kResultBox)] = "old text";
    window.indexes[std::string(kInterfaceList)] = index;
    RunStatusQuery(window);
    boxes.push_back(window.texts[std::string(kResultBox)]);
    EXPECT_TRUE(window.reports.empty());
  }
  SetActiveInterfaces({BuiltInInterface()});
  EXPECT_EQ(boxes[0], want);
  EXPECT_EQ(boxes[1], boxes[0]);
}

TEST(QueryEngineTest, RetriesAndRetryAfter) {
  const std::string normal = HostileAnswer(200, kNormalBody);
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // by request number; the last one repeats
    int retries;
    Verdict want;
    FailureReason reason;
    int tries;
    int status;
    std::chrono::milliseconds leastGap;  // between consecutive tries
    std::chrono::milliseconds maxRetryAfter = 60s;
  };
  const Case cases[] = {
      {"503, Retry-After 1 s, then 200", {HostileAnswer(503, "", "Retry-After: 1\r\n"), normal}, 2,
       Verdict::kNormal, FailureReason::kNone, 2, 200, 1000ms},
      {"429, Retry-After 0, then 200", {HostileAnswer(429, "", "Retry-After: 0\r\n"), normal}, 1,
       Verdict::kNormal, FailureReason::kNone, 2, 200, 0ms},
      // A Retry-After past the run's ceiling is cut to it (300 ms in this row).
      {"503, Retry-After 120 s, then 200", {HostileAnswer(503, "", "Retry-After: 120\r\n"), normal}, 1,
       Verdict::kNormal, FailureReason::kNone, 2, 200, 300ms, 300ms},
      // Without Retry-After the back-off applies (its ceiling is 200 ms here).
      {"503 twice, then 200", {HostileAnswer(503, ""), HostileAnswer(503, ""), normal}, 3, Verdict::kNormal,
       FailureReason::kNone, 3, 200, 200ms},
      {"503 more often than retried", {HostileAnswer(503, "")}, 2, Verdict::kFailed, FailureReason::kErrorAnswer, 3,
       503, 200ms},
      {"503 without retries", {HostileAnswer(503, "", "Retry-After: 1\r\n"), normal}, 0, Verdict::kFailed,
       FailureReason::kErrorAnswer, 1, 503, 0ms},
      // Only 429 and 503 say "try later"; any other error answer is final.
      {"500 is not retried", {HostileAnswer(500, kNormalBody), normal}, 3, Verdict::kFailed,
       FailureReason::kErrorAnswer, 1, 500, 0ms},
      {"404 is not retried", {HostileAnswer(404, ""), normal}, 3, Verdict::kFailed, FailureReason::kErrorAnswer, 1,
       404, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryLimits limits{.maxBackoff = 200ms, .maxRetryAfter = c.maxRetryAfter};
    HostileServer server([&c](const std::string&, int number) {
      return HostileReply{Kind::kAnswer, c.answers[std::min<std::size_t>(number, c.answers.size() - 1)]};
    });
    const Outcome run = Query({"x.com"}, MakeInterface(HostilePrefix(server), 1, 0ms, c.retries), limits);
    ASSERT_EQ(run.results.size(), 1u);
    const QueryResult& result = run.results[0];
    EXPECT_EQ(VerdictName(result.verdict), VerdictName(c.want));
    EXPECT_EQ(FailureReasonName(result.reason), FailureReasonName(c.reason));
    EXPECT_EQ(result.tries, c.tries);
    EXPECT_EQ(result.status, c.status);
    const auto arrivals = server.Arrivals();
    ASSERT_EQ(arrivals.size(), static_cast<std::size_t>(c.tries));
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      EXPECT_GE(arrivals[i].at - arrivals[i - 1].at, c.leastGap) << "try " << i + 1;
    }
  }
}

// A candidate waiting for its retry keeps its place in the results and its
// slot among those in flight.
TEST(QueryEngineTest, RetriesWithManyInFlightKeepTheOrder) {
  std::mutex mutex;
  std::set<std::string> turnedAway;
  HostileServer server([&](const std::string& target, int) {
    const std::string domain = target.substr(target.find("url=") + 4);
    std::lock_guard lock(mutex);
    // Every third domain is told to come back once, the others answered at once.
    if (std::stoi(domain.substr(1)) % 3 == 0 && turnedAway.insert(domain).second) {
      return HostileReply{Kind::kAnswer, HostileAnswer(503, "", "Retry-After: 0\r\n")};
    }
    return HostileReply{Kind::kAnswer, HostileAnswer(200, domain.ends_with("7.com") ? kBlockedBody : kNormalBody)};
  });
  const std::vector<std::string> domains = Domains(30);
  const Outcome run = Query(domains, MakeInterface(HostilePrefix(server), 4, 0ms, 1));
  EXPECT_EQ(run.order, Iota(domains.size()));
  for (std::size_t i = 0; i < domains.size(); ++i) {
    SCOPED_TRACE(domains[i]);
    EXPECT_EQ(VerdictName(run.results[i].verdict), i % 10 == 7 ? "blocked" : "normal");
    EXPECT_EQ(run.results[i].tries, i % 3 == 0 ? 2 : 1);
  }
  EXPECT_EQ(server.Arrivals().size(), domains.size() + 10);
  EXPECT_LE(server.Connections(), 4);
}

TEST(QueryEngineTest, RefusedPortIsTriedAgainAsOftenAsAllowed) {
  const QueryLimits limits{.maxBackoff = 50ms};
  for (int retries : {0, 1, 3}) {
    SCOPED_TRACE(retries);
    const Outcome run = Query({"x.com", "y.com"}, MakeInterface(RefusedPrefix(), 1, 0ms, retries), limits);
    for (const QueryResult& result : run.results) {
      EXPECT_EQ(VerdictName(result.verdict), "failed");
      EXPECT_EQ(FailureReasonName(result.reason), "unreachable");
      EXPECT_EQ(FetchFailureName(result.failure), "refused");
      EXPECT_EQ(result.tries, retries + 1);
    }
    EXPECT_FALSE(run.summary.gaveUp);
  }
}

TEST(QueryEngineTest, StartsKeepTheInterval) {
  HostileServer server(HostileReply{Kind::kAnswer, HostileAnswer(200, kNormalBody)});
  constexpr auto kInterval = 150ms;
  const std::vector<std::string> domains = Domains(8);
  const Outcome run = Query(domains, MakeInterface(HostilePrefix(server), 4, kInterval));
  EXPECT_EQ(run.Count(Verdict::kNormal), domains.size());
  const auto arrivals = server.Arrivals();
  ASSERT_EQ(arrivals.size(), domains.size());
  // An arrival lags its start by the time on the way, which differs from
  // request to request (more so on a busy machine); over the whole run that
  // evens out.
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i].at - arrivals[i - 1].at, kInterval / 3) << "request " << i;
  }
  EXPECT_GE(arrivals.back().at - arrivals.front().at, (arrivals.size() - 1) * kInterval - 20ms);
  EXPECT_GE(run.took, (domains.size() - 1) * kInterval);
}

// A poll that answers false ends the run at once: what was answered keeps
// its verdict, everything else ends unchecked, still in candidate order.
TEST(QueryEngineTest, PollStopsTheRun) {
  HostileServer server([](const std::string& target, int) {
    const bool answered = target.ends_with("=d0.com") || target.ends_with("=d1.com") || target.ends_with("=d2.com");
    return answered ? HostileReply{Kind::kAnswer, HostileAnswer(200, kNormalBody)} : HostileReply{Kind::kSilent, ""};
  });
  const std::vector<std::string> domains = Domains(40);
  std::optional<Clock::time_point> threeDone;
  std::size_t pollsAfterStop = 0;
  bool stopped = false;
  const Outcome run = Query(domains, MakeInterface(HostilePrefix(server), 4), {}, [&](const QueryProgress& progress) {
    if (stopped) ++pollsAfterStop;
    if (progress.done >= 3 && !threeDone) threeDone = Clock::now();
    stopped = stopped || (threeDone && Clock::now() - *threeDone > 100ms);
    return !stopped;
  });
  EXPECT_TRUE(run.summary.stopped);
  EXPECT_FALSE(run.summary.gaveUp);
  EXPECT_EQ(run.order, Iota(domains.size()));
  for (std::size_t i = 0; i < domains.size(); ++i) {
    SCOPED_TRACE(domains[i]);
    EXPECT_EQ(VerdictName(run.results[i].verdict), i < 3 ? "normal" : "unchecked");
    EXPECT_EQ(FailureReasonName(run.results[i].reason), i < 3 ? "" : "stopped");
  }
  EXPECT_EQ(run.summary.counts.unchecked, domains.size() - 3);
  EXPECT_LE(pollsAfterStop, 1u) << "only the closing poll follows a stop";
  // The idle bound is 30 s: only the stop can have ended this run so soon.
  EXPECT_LT(run.took, 10s);
  // Nothing was started after the stop.
  EXPECT_LE(server.Arrivals().size(), 7u);
}

// Nothing on the wire, only a long wait ahead (a retry the service asked to
// come back for in a minute, or a long interval): a stop still ends the run
// at once.
TEST(QueryEngineTest, StopEndsALongWait) {
  HostileServer server(HostileReply{Kind::kAnswer, HostileAnswer(503, "", "Retry-After: 60\r\n")});
  struct Case {
    const char* name;
    Interface interface;
  };
  const Case cases[] = {
      {"waiting for a retry", MakeInterface(HostilePrefix(server), 2, 0ms, 3)},
      {"waiting out the interval", MakeInterface(HostilePrefix(server), 2, 3'600'000ms, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    const Outcome run = Query(Domains(4), c.interface, {}, [&](const QueryProgress&) {
      return Clock::now() - start < 300ms;
    });
    EXPECT_TRUE(run.summary.stopped);
    EXPECT_LT(run.took, 10s) << "the stop waited for the wait";
    EXPECT_EQ(run.order, Iota(4));
    EXPECT_EQ(run.Count(Verdict::kUnchecked) + run.Count(Verdict::kFailed), 4u);
    EXPECT_GE(run.Count(Verdict::kUnchecked), 3u);
  }
}

class ShortBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    FetchSettings settings;
    settings.connectTimeout = 1000ms;
    settings.idleTimeout = 300ms;
    SetFetchSettings(settings);
  }
  void TearDown() override {
    SetFetchSettings(FetchSettings{});
    SetActiveInterfaces({BuiltInInterface()});
  }
};

TEST_F(ShortBounds, RefusedServiceIsGivenUpAfterFiveFailuresInARow) {
  struct Case {
    int parallel, retries;
  };
  for (const Case c : {Case{1, 0}, Case{8, 0}, Case{1, 2}, Case{4, 1}}) {
    SCOPED_TRACE(::testing::Message() << "parallel " << c.parallel << ", retries " << c.retries);
    const int parallel = c.parallel;
    const std::vector<std::string> domains = Domains(40);
    // Failures are counted once a candidate has used up its retries.
    const Outcome run =
        Query(domains, MakeInterface(RefusedPrefix(), parallel, 0ms, c.retries), {.maxBackoff = 20ms});
    EXPECT_TRUE(run.summary.gaveUp);
    EXPECT_FALSE(run.summary.stopped);
    EXPECT_EQ(run.summary.host, "127.0.0.1");
    EXPECT_EQ(run.order, Iota(domains.size()));
    const std::size_t failed = run.Count(Verdict::kFailed);
    EXPECT_GE(failed, static_cast<std::size_t>(kUnreachableAfter));
    EXPECT_LT(failed, static_cast<std::size_t>(kUnreachableAfter + parallel));
    EXPECT_EQ(run.Count(Verdict::kUnchecked), domains.size() - failed);
    for (const QueryResult& result : run.results) {
      EXPECT_EQ(FailureReasonName(result.reason),
                result.verdict == Verdict::kFailed ? "unreachable" : "service-unreachable");
      if (result.verdict == Verdict::kFailed) {
        EXPECT_EQ(result.tries, c.retries + 1);
      }
    }
  }
}

// A failure of another kind in between starts the count afresh.
TEST_F(ShortBounds, AnAnswerBetweenFailuresKeepsTheRunGoing) {
  const int port = testing::RefusedPort();
  HostileServer server(HostileReply{Kind::kAnswer, HostileAnswer(200, kNormalBody)});
  // Every fifth candidate goes to the working server, by way of a domain that
  // names it: the prefix ends in a host-less "http://" so the candidate is the rest of the URL.
  std::vector<std::string> domains;
  for (int i = 0; i < 20; ++i) {
    domains.push_back(i % 5 == 4 ? "127.0.0.1:" + std::to_string(server.Port()) + "/ok"
                                 : "127.0.0.1:" + std::to_string(port) + "/no");
  }
  Interface interface = MakeInterface("http://", 1);
  const Outcome run = Query(domains, interface);
  EXPECT_FALSE(run.summary.gaveUp);
  EXPECT_EQ(run.Count(Verdict::kFailed), 16u);
  EXPECT_EQ(run.Count(Verdict::kNormal), 4u);
}

// 200 candidates against a service that accepts and never answers: five idle
// time-outs, then the rest is not sent, and the user is told.
TEST_F(ShortBounds, NeverAnsweringServiceEndsAfterFiveTimeOuts) {
  HostileServer server(HostileReply{Kind::kSilent, ""});
  SetActiveInterfaces({MakeInterface(HostilePrefix(server), 1)});
  const std::vector<std::string> domains = Domains(200);
  Text box, details;
  for (const std::string& domain : domains) {
    box += domain + "\r\n";
    details += domain + "\r\n";
  }
  MemoryControls window;
  window.texts[std::string(kCandidateBox)] = box;
  const auto start = Clock::now();
  RunStatusQuery(window);
  EXPECT_LT(Clock::now() - start, 30s) << "a hang, not an ending";
  EXPECT_EQ(server.Arrivals().size(), 5u);
  EXPECT_EQ(window.texts[std::string(kResultBox)], "");
  ASSERT_EQ(window.reports.size(), 1u);
  EXPECT_EQ(GbkToUtf8(window.reports[0].message),
            "有 200 个域名未能检测。\r\n超时：5 个\r\n服务无法连接，未发送：195 个\r\n\r\n"
            "无法连接检测服务 127.0.0.1:" + std::to_string(server.Port()) + "，其余域名未发送。");
  EXPECT_EQ(window.reports[0].details, details);
  ASSERT_FALSE(window.progress.empty());
  EXPECT_EQ(window.progress.back(), "") << "the window is put back at rest";
}

// Every kind of failure in one run: the result box lists the normal ones
// only, and the message counts the rest by reason with their domains.
TEST_F(ShortBounds, MessageCountsFailuresByReason) {
  const std::string big(2u << 20, 'x');  // over the query stage's 1 MiB
  HostileServer server([&big](const std::string& target, int) {
    const std::string domain = target.substr(target.find("url=") + 4);
    if (domain.starts_with("err")) return HostileReply{Kind::kAnswer, HostileAnswer(500, kNormalBody)};
    if (domain.starts_with("big")) return HostileReply{Kind::kAnswer, HostileAnswer(200, kNormalBody + big)};
    if (domain.starts_with("blk")) return HostileReply{Kind::kAnswer, HostileAnswer(200, kBlockedBody)};
    if (domain.starts_with("cut")) return HostileReply{Kind::kClose, ""};
    if (domain.starts_with("mute")) return HostileReply{Kind::kSilent, ""};
    return HostileReply{Kind::kAnswer, HostileAnswer(200, kNormalBody)};
  });
  SetActiveInterfaces({MakeInterface(HostilePrefix(server), 3)});
  const std::vector<std::string> domains = {"a.com",    "err1.com", "b.com",  "big1.com", "blk1.com", "err2.com",
                                            "cut1.com", "mute1.com", "c.com", "blk2.com"};
  Text box;
  for (const std::string& domain : domains) box += domain + "\r\n";
  MemoryControls window;
  window.texts[std::string(kCandidateBox)] = box;
  RunStatusQuery(window);
  EXPECT_EQ(window.texts[std::string(kResultBox)], "a.com\r\nb.com\r\nc.com\r\n");
  ASSERT_EQ(window.reports.size(), 1u);
  EXPECT_EQ(GbkToUtf8(window.reports[0].message),
            "有 5 个域名未能检测。\r\n超时：1 个\r\n服务返回错误：2 个\r\n应答过大：1 个\r\n连接中断：1 个");
  EXPECT_EQ(window.reports[0].tone, Controls::ReportTone::kWarning);
  EXPECT_EQ(window.reports[0].details, "err1.com\r\nbig1.com\r\nerr2.com\r\ncut1.com\r\nmute1.com\r\n");
  // The last count shown before the window went back to rest.
  ASSERT_GE(window.progress.size(), 2u);
  EXPECT_EQ(GbkToUtf8(window.progress[window.progress.size() - 2]), "已检测 10/10，正常 3，失败 5");
}

TEST_F(ShortBounds, StopTellsHowManyWereLeft) {
  HostileServer server(HostileReply{Kind::kSilent, ""});
  SetActiveInterfaces({MakeInterface(HostilePrefix(server), 2)});
  MemoryControls window;
  window.texts[std::string(kCandidateBox)] = "a.com\r\nb.com\r\nc.com\r\n";
  window.texts[std::string(kResultBox)] = "old";
  window.stopAtPoll = 2;
  RunStatusQuery(window);
  EXPECT_EQ(window.texts[std::string(kResultBox)], "");
  ASSERT_EQ(window.reports.size(), 1u);
  // A stop the user asked for is no fault: one sentence, told as a notice.
  EXPECT_EQ(GbkToUtf8(window.reports[0].message), "检测已停止，3 个域名未检测。");
  EXPECT_EQ(window.reports[0].tone, Controls::ReportTone::kNotice);
  EXPECT_EQ(window.reports[0].details, "a.com\r\nb.com\r\nc.com\r\n");
}

TEST(UncheckedMessageTest, Texts) {
  QuerySummary summary;
  EXPECT_EQ(UncheckedMessage({}, summary, "a.example:80"), "") << "nothing to tell after a run without failures";
  struct Case {
    const char* name;
    UncheckedCounts counts;
    bool stopped, gaveUp;
    std::string want;
    Controls::ReportTone tone;
  };
  const Case cases[] = {
      {"given up",
       {.unreachable = 5, .gaveUp = 7},
       false,
       true,
       "有 12 个域名未能检测。\r\n服务无法连接：5 个\r\n服务无法连接，未发送：7 个\r\n\r\n"
       "无法连接检测服务 a.example:80，其余域名未发送。",
       Controls::ReportTone::kWarning},
      {"stopped", {.stopped = 183}, true, false, "检测已停止，183 个域名未检测。", Controls::ReportTone::kNotice},
      // Failures before the stop still lead, and the stop is one line of them.
      {"stopped after failures",
       {.timedOut = 2, .stopped = 4},
       true,
       false,
       "有 6 个域名未能检测。\r\n超时：2 个\r\n已停止，未发送：4 个",
       Controls::ReportTone::kWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    summary.stopped = c.stopped;
    summary.gaveUp = c.gaveUp;
    EXPECT_EQ(GbkToUtf8(UncheckedMessage(c.counts, summary, "a.example:80")), c.want);
    EXPECT_EQ(UncheckedTone(c.counts, summary), c.tone);
  }
}

TEST(UncheckedMessageTest, ServiceAddressNamesThePort) {
  EXPECT_EQ(ServiceAddress("http://127.0.0.1:8765/q?url="), "127.0.0.1:8765");
  EXPECT_EQ(ServiceAddress("http://checker.example.net/q?url="), "checker.example.net:80");
  EXPECT_EQ(ServiceAddress("HTTPS://checker.example.net/q?url="), "checker.example.net:443");
}

// With the built-in placeholder nothing is sent: the run says at once that
// no service is configured, where the file goes and what a service answers.
TEST(RunStatusQueryTest, PlaceholderSendsNothingAndSaysWhatToSetUp) {
  SetActiveInterfaces({BuiltInInterface()});
  ASSERT_EQ(ActiveInterfaces()[0].prefix, kBuiltInCheckUrlPrefix);
  MemoryControls window;
  window.texts[std::string(kCandidateBox)] = "a.com\r\nb.cn\r\n";
  window.texts[std::string(kResultBox)] = "old";
  int fetches = 0;
  SetFetchWaitHook([&fetches] { ++fetches; });
  RunStatusQuery(window);
  SetFetchWaitHook(nullptr);
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(window.texts[std::string(kCandidateBox)], "a.com\r\nb.cn\r\n");
  EXPECT_EQ(window.texts[std::string(kResultBox)], "");
  EXPECT_TRUE(window.progress.empty()) << "no query stage to show";
  ASSERT_EQ(window.reports.size(), 1u);
  EXPECT_EQ(window.reports[0].details, "");
  EXPECT_EQ(window.reports[0].tone, Controls::ReportTone::kNotice);
  const std::string message = GbkToUtf8(window.reports[0].message);
  EXPECT_TRUE(message.starts_with("尚未配置检测服务，未发送任何请求。")) << message;
  for (const std::string& part : {InterfacesFilePath(), std::string("url="), std::string("域名正常"),
                                  std::string(kInstalledInterfacesExample), std::string(kSourceInterfacesExample)}) {
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  }
  EXPECT_EQ(message.find("\r\n"), std::string::npos) << "one paragraph";
}

TEST(NotConfiguredMessageTest, NamesTheFileAsGiven) {
  EXPECT_EQ(GbkToUtf8(NotConfiguredMessage("/home/user/.config/quorvel/interfaces.toml")),
            "尚未配置检测服务，未发送任何请求。请在 /home/user/.config/quorvel/interfaces.toml 中填写服务的地址 "
            "prefix（到 url= 为止）：检测时对每个域名发送 GET prefix+域名，服务的应答含“域名正常”即为正常。"
            "文件的写法见示例 /usr/share/doc/quorvel/interfaces.example.toml（源代码中为 "
            "docs/interfaces.example.toml）。");
}

}  // namespace
}  // namespace quorvel
