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

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>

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
using testing::DroppingListener;
using Clock = std::chrono::steady_clock;
using Kind = HostileReply::Kind;

const std::string kNormalBody = standin::VerdictBody(true);
const std::string kBlockedBody = standin::VerdictBody(false);

Interface MakeInterface(std::string prefix, int parallel, std::chrono::milliseconds interval = 0ms, int retries = 0) {
  Interface made;
  made.name = "test " + std::to_string(parallel);
  made.prefix = std::move(prefix);
  made.markers = {Gbk("域名正常")};
  made.parallel = parallel;
  made.interval = interval;
  made.retries = retries;
  return made;
}

// "normal", "blocked", or "failed <reason>": a verdict as the tables spell it.
std::string VerdictAndReason(Verdict verdict, FailureReason reason) {
  std::string named(VerdictName(verdict));
  if (reason != FailureReason::kNone) named += " " + std::string(FailureReasonName(reason));
  return named;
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

TEST(JudgeAnswerTest, MarkerRulesInTheirOrder) {
  Interface rules = MakeInterface("http://h/?url=", 1);
  rules.markers = {Gbk("正常"), "OK"};
  rules.blockedMarkers = {Gbk("不正常"), Gbk("被封")};
  rules.retryMarkers = {Gbk("频繁")};
  Interface plain = MakeInterface("http://h/?url=", 1);
  plain.markers = {Gbk("正常")};
  auto bytes = [](std::string_view text) { return ByteSet(text.begin(), text.end()); };
  struct Case {
    std::string body;
    const Interface* interface;
    std::string want;  // verdict, and the reason when failed
    bool later;
  };
  const Case cases[] = {
      {"域名正常", &rules, "normal", false},
      {"all OK", &rules, "normal", false},
      // A blocked marker is looked for before the normal one it contains.
      {"域名不正常", &rules, "blocked", false},
      {"域名被封", &rules, "blocked", false},
      {"请求过于频繁，域名正常", &rules, "failed rate-limited", true},
      {"频繁 被封", &rules, "failed rate-limited", true},
      // With blocked markers set, an answer holding none is not a verdict.
      {"<html>请先登录</html>", &rules, "failed unrecognised", false},
      {"", &rules, "failed empty", false},
      {"", &plain, "failed empty", false},  // no verdict, so not blocked either
      {std::string("\0", 1), &plain, "blocked", false},  // a byte, read up to its NUL
      {"余额不足，请充值", &rules, "failed unrecognised", false},
      // Without them, as ever: no marker means blocked.
      {"余额不足，请充值", &plain, "blocked", false},
      {"域名不正常", &plain, "normal", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Judgement judged = JudgeAnswer(200, bytes(c.body), *c.interface);
    EXPECT_EQ(VerdictAndReason(judged.verdict, judged.reason), c.want) << judged.rule;
    EXPECT_EQ(judged.comeBackLater, c.later);
    EXPECT_FALSE(judged.rule.empty());
  }
}

TEST(JudgeAnswerTest, JsonFieldRules) {
  Interface rules = MakeInterface("http://h/?url=", 1);
  rules.jsonField = "/data/code";
  using Kind = JsonValue::Kind;
  rules.normalValues = {{Kind::kNumber, 0, "", false}, {Kind::kText, 0, "ok", false}};
  rules.blockedValues = {{Kind::kNumber, -1, "", false}, {Kind::kBool, 0, "", true}};
  rules.retryValues = {{Kind::kNumber, -2, "", false}};
  // Markers are not looked at once a field decides.
  rules.blockedMarkers = {"code"};
  Interface msg = rules;
  msg.jsonField = "/data/msg";
  msg.normalValues = {{Kind::kText, 0, "正常", false}};
  Interface gbk = msg;
  gbk.encoding = AnswerEncoding::kGbk;
  auto bytes = [](std::string_view text) { return ByteSet(text.begin(), text.end()); };
  struct Case {
    std::string body;
    const Interface* interface;
    std::string want;
  };
  const Case cases[] = {
      {R"({"code":200,"data":{"code":0,"msg":"正常"}})", &rules, "normal"},
      {R"( { "data" : { "code" : 0.0 } } )", &rules, "normal"},
      {R"({"data":{"code":"ok"}})", &rules, "normal"},
      {R"({"data":{"code":-1}})", &rules, "blocked"},
      {R"({"data":{"code":true}})", &rules, "blocked"},
      {"{\"data\":{\"code\":-2,\"msg\":\"\\u672a\\u77e5\\u72b6\\u6001\"}}", &rules, "failed rate-limited"},
      // Types are kept apart: the text "0" is not the number 0.
      {R"({"data":{"code":"0"}})", &rules, "failed unrecognised"},
      {R"({"data":{"code":5}})", &rules, "failed unrecognised"},
      {R"({"data":{}})", &rules, "failed unrecognised"},
      {R"({"data":[1,2]})", &rules, "failed unrecognised"},
      {R"({"data":{"code":0})", &rules, "failed unrecognised"},
      {"<html>请先登录</html>", &rules, "failed unrecognised"},
      {"", &rules, "failed empty"},
      // Escapes and spacing do not matter; a GBK answer is decoded first.
      {"{\"data\":{\"msg\":\"\\u6b63\\u5e38\"}}", &msg, "normal"},
      {"{\"data\":{\"msg\":\"\\u6b63\\u5e38\"}}", &gbk, "normal"},
      {R"({ "data" : { "msg" : "正常" } })", &msg, "normal"},
      {Gbk(R"({"data":{"msg":"正常"}})"), &gbk, "normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Judgement judged = JudgeAnswer(200, bytes(c.body), *c.interface);
    EXPECT_EQ(VerdictAndReason(judged.verdict, judged.reason), c.want) << judged.rule;
  }
  EXPECT_EQ(JudgeAnswer(200, bytes(R"({"data":{"code":-2}})"), rules).rule, "json_field /data/code = -2 (retry_values)");

  // Whole numbers compare as 64-bit integers: past 2^53 neighbours differ.
  Interface big = rules;
  big.normalValues = {{Kind::kInteger, 9007199254740993.0, "", false, 9007199254740993}};
  big.blockedValues = {{Kind::kInteger, -9007199254740993.0, "", false, -9007199254740993}};
  big.retryValues.clear();
  // A text "0" or "true" in a list is a text, never the number or the boolean.
  Interface texts = rules;
  texts.normalValues = {{Kind::kText, 0, "0", false}, {Kind::kText, 0, "true", false}};
  texts.blockedValues.clear();
  texts.retryValues.clear();
  // An empty pointer names the whole answer.
  Interface whole = rules;
  whole.jsonField = "";
  const Case more[] = {
      {R"({"data":{"code":9007199254740993}})", &big, "normal"},
      {R"({"data":{"code":9007199254740992}})", &big, "failed unrecognised"},
      {R"({"data":{"code":-9007199254740993}})", &big, "blocked"},
      {R"({"data":{"code":-9007199254740992}})", &big, "failed unrecognised"},
      {R"({"data":{"code":18446744073709551615}})", &big, "failed unrecognised"},
      {R"({"data":{"code":0.0}})", &rules, "normal"},  // a fraction and a whole number: as numbers
      {R"({"data":{"code":0}})", &texts, "failed unrecognised"},
      {R"({"data":{"code":true}})", &texts, "failed unrecognised"},
      {R"({"data":{"code":"true"}})", &texts, "normal"},
      {"0", &whole, "normal"},
      {"-1", &whole, "blocked"},
  };
  for (const Case& c : more) {
    SCOPED_TRACE(c.body);
    const Judgement judged = JudgeAnswer(200, bytes(c.body), *c.interface);
    EXPECT_EQ(VerdictAndReason(judged.verdict, judged.reason), c.want) << judged.rule;
  }
  EXPECT_EQ(VerdictName(JudgeAnswer(404, bytes(R"({"data":{"code":0}})"), rules).verdict), "failed");
}

TEST(AnswerQuoteTest, FirstCharactersWithoutControlsOrSecrets) {
  Interface interface = MakeInterface("http://h/?url=", 1);
  interface.secrets = {"KEY123"};
  auto bytes = [](std::string_view text) { return ByteSet(text.begin(), text.end()); };
  EXPECT_EQ(AnswerQuote(bytes("余额不足，请充值\r\n\tnow"), interface).Str(), "余额不足，请充值   now");
  EXPECT_EQ(AnswerQuote(bytes(std::string(70, 'x') + "tail"), interface).Str(), std::string(60, 'x'));
  EXPECT_EQ(AnswerQuote(bytes("中文字符"), interface, 2).Str(), "中文");
  // A secret the service echoes is hidden before the cut, so not even part of it shows.
  EXPECT_EQ(AnswerQuote(bytes("bad key KEY123"), interface, 11).Str(), "bad key ***");
  EXPECT_EQ(AnswerQuote(bytes("bad key KEY123"), interface, 10).Str(), "bad key **");
}

TEST(NextWakeUpTest, NeverBeforeAStartIsAllowedNorAfterThePoll) {
  const Clock::time_point now = Clock::now();
  struct Case {
    const char* name;
    std::chrono::milliseconds poll, allowed;
    std::vector<std::chrono::milliseconds> retries;  // due times, from now
    bool newMayStart;
    std::chrono::milliseconds want;
  };
  const Case cases[] = {
      {"only the poll", 40ms, 0ms, {}, false, 40ms},
      {"a retry due before the poll", 40ms, 0ms, {10ms}, false, 10ms},
      // The fault this pins: a retry already due while the interval holds
      // must wait for the interval, not wake at once again and again.
      {"a due retry held by the interval", 5000ms, 3000ms, {-500ms}, false, 3000ms},
      {"a later retry held by the interval", 5000ms, 3000ms, {1000ms}, false, 3000ms},
      {"a retry after the interval", 5000ms, 1000ms, {2000ms}, false, 2000ms},
      {"a new candidate at the end of the interval", 5000ms, 700ms, {}, true, 700ms},
      {"a new candidate, no interval", 40ms, -100ms, {}, true, 0ms},
      {"the poll comes first", 40ms, 3000ms, {-10ms}, true, 40ms},
      {"a poll overdue", -5ms, 0ms, {}, false, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WakeUpInputs inputs{.now = now, .nextPoll = now + c.poll, .startsAllowedAt = now + c.allowed, .retriesDue = {},
                        .newCandidateMayStart = c.newMayStart};
    for (const auto due : c.retries) inputs.retriesDue.push_back(now + due);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(NextWakeUp(inputs) - now), c.want);
  }
}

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
      {200, "", false, Verdict::kFailed},  // empty: no verdict was given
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
    EXPECT_EQ(VerdictName(JudgeAnswer(c.status, bytes(c.body), c.gbkAnswer ? gbk : utf8).verdict), VerdictName(c.want));
  }
}

// Without an encoding key the answer's own charset decides, then UTF-8; a
// key, once written, wins over what the answer says.
TEST(JudgeAnswerTest, CharsetOfTheAnswerWithoutAnEncodingKey) {
  const Interface unset = MakeInterface("http://h/?url=", 1);
  Interface utf8 = unset;
  utf8.encoding = AnswerEncoding::kUtf8;
  auto bytes = [](std::string_view text) { return ByteSet(text.begin(), text.end()); };
  struct Case {
    std::string headers, body;
    const Interface* interface;
    Verdict want;
  };
  const std::string gbk = Gbk("域名正常");
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n", gbk, &unset, Verdict::kNormal},
      {"HTTP/1.1 200 OK\r\ncontent-type: text/html;charset=GB2312\r\n\r\n", gbk, &unset, Verdict::kNormal},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain; Charset=\"GB18030\"\r\n\r\n", gbk, &unset, Verdict::kNormal},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n", gbk, &unset, Verdict::kBlocked},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n", "域名正常", &unset, Verdict::kNormal},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", "域名正常", &unset, Verdict::kNormal},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", gbk, &unset, Verdict::kBlocked},
      {"HTTP/1.1 200 OK\r\nX-Note: charset=gbk\r\n\r\n", gbk, &unset, Verdict::kBlocked},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n", gbk, &utf8, Verdict::kBlocked},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n", "域名正常", &utf8, Verdict::kNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(VerdictName(JudgeAnswer(200, bytes(c.body), *c.interface, c.headers).verdict), VerdictName(c.want));
  }
  EXPECT_EQ(AnswerQuote(bytes(gbk), unset, 60, cases[0].headers).Str(), "域名正常");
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
    std::chrono::milliseconds mostGap = 20s;  // a ceiling that tells a capped wait from an uncapped one
  };
  const Case cases[] = {
      {"503, Retry-After 1 s, then 200", {HostileAnswer(503, "", "Retry-After: 1\r\n"), normal}, 2,
       Verdict::kNormal, FailureReason::kNone, 2, 200, 1000ms},
      {"429, Retry-After 0, then 200", {HostileAnswer(429, "", "Retry-After: 0\r\n"), normal}, 1,
       Verdict::kNormal, FailureReason::kNone, 2, 200, 0ms},
      // A Retry-After past the run's ceiling is cut to it (300 ms in this row).
      {"503, Retry-After 120 s, then 200", {HostileAnswer(503, "", "Retry-After: 120\r\n"), normal}, 1,
       Verdict::kNormal, FailureReason::kNone, 2, 200, 300ms, 300ms, 5s},
      // A date so far ahead that its seconds overflow as milliseconds: cut to the ceiling as well.
      {"503, Retry-After in the year 999999999, then 200",
       {HostileAnswer(503, "", "Retry-After: Sun, 06 Nov 999999999 08:49:37 GMT\r\n"), normal}, 1, Verdict::kNormal,
       FailureReason::kNone, 2, 200, 300ms, 300ms, 5s},
      // Without Retry-After the back-off applies (its ceiling is 200 ms here).
      {"503 twice, then 200", {HostileAnswer(503, ""), HostileAnswer(503, ""), normal}, 3, Verdict::kNormal,
       FailureReason::kNone, 3, 200, 200ms},
      // Still told to come back later after the last try: rate-limited, as the help says.
      {"503 more often than retried", {HostileAnswer(503, "")}, 2, Verdict::kFailed, FailureReason::kRateLimited, 3,
       503, 200ms},
      {"503 without retries", {HostileAnswer(503, "", "Retry-After: 1\r\n"), normal}, 0, Verdict::kFailed,
       FailureReason::kRateLimited, 1, 503, 0ms},
      {"429 more often than retried", {HostileAnswer(429, "", "Retry-After: 0\r\n")}, 1, Verdict::kFailed,
       FailureReason::kRateLimited, 2, 429, 0ms},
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
      EXPECT_LE(arrivals[i].at - arrivals[i - 1].at, c.mostGap) << "try " << i + 1;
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
  const auto runStart = Clock::now();
  const Outcome run = Query(domains, MakeInterface(HostilePrefix(server), 4, kInterval));
  EXPECT_EQ(run.Count(Verdict::kNormal), domains.size());
  const auto arrivals = server.Arrivals();
  ASSERT_EQ(arrivals.size(), domains.size());
  // The candidates start in their order, each an interval after the one
  // before, the first after runStart: candidate j leaves no sooner than j
  // intervals into the run, and reaches the server later still. Only that
  // side is held: a busy machine delays a request on its way, so the gap
  // from one arrival to the next may shrink, but no delay brings an arrival
  // before its start. Four may be in flight: without the interval the first
  // four would arrive at once.
  for (const auto& arrival : arrivals) {
    const std::size_t j = std::stoul(arrival.target.substr(arrival.target.find("url=d") + 5));
    EXPECT_GE(arrival.at - runStart, j * kInterval) << arrival.target;
  }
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
  void TearDown() override { SetActiveInterfaces({BuiltInInterface()}); }
  // limits with connect and idle bounds short enough for a quick suite.
  static QueryLimits Short(QueryLimits limits = {}) {
    limits.fetch.connect = 1000ms;
    limits.fetch.idle = 300ms;
    return limits;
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
        Query(domains, MakeInterface(RefusedPrefix(), parallel, 0ms, c.retries), Short({.maxBackoff = 20ms}));
    EXPECT_TRUE(run.summary.gaveUp);
    EXPECT_FALSE(run.summary.stopped);
    EXPECT_EQ(run.summary.host.Str(), "127.0.0.1");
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

// A service whose address silently drops connection attempts (a firewall, a
// dead address) is an unreachable service: with the shipped bounds each
// request ends at the connect bound, well before the total one, and the run
// gives up after five, telling the user exactly what a refused port tells.
TEST_F(ShortBounds, DroppedConnectionsWithTheShippedBoundsAreGivenUpLikeRefusals) {
  DroppingListener dropping;
  const std::string path = "/check?url=";
  const std::vector<std::string> domains = Domains(6);
  Text box;
  for (const std::string& domain : domains) box += domain + "\r\n";
  auto run = [&](const std::string& prefix) {
    SetActiveInterfaces({MakeInterface(prefix, 5)});
    MemoryControls window;
    window.texts[std::string(kCandidateBox)] = box;
    RunStatusQuery(window);
    return window;
  };
  const auto start = Clock::now();
  const MemoryControls dropped = run(dropping.Url(path));
  EXPECT_LT(Clock::now() - start, QueryLimits{}.fetch.total) << "the total bound, not the connect bound, ended it";
  const MemoryControls refused = run(RefusedPrefix());
  ASSERT_EQ(dropped.reports.size(), 1u);
  ASSERT_EQ(refused.reports.size(), 1u);
  // The two servers listen on different ports; apart from the port each
  // names, the user reads the same report.
  auto withoutPort = [](Text message) {
    const std::string host = "127.0.0.1:";
    if (const std::size_t at = message.find(host); at != Text::npos) {
      std::size_t end = at + host.size();
      while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
      message.erase(at + host.size() - 1, end - (at + host.size() - 1));
    }
    return GbkToUtf8(message);
  };
  EXPECT_EQ(withoutPort(dropped.reports[0].message), withoutPort(refused.reports[0].message));
  EXPECT_EQ(withoutPort(dropped.reports[0].message),
            "有 6 个域名未能检测。\r\n服务无法连接：5 个\r\n服务无法连接，未发送：1 个\r\n\r\n"
            "无法连接检测服务 127.0.0.1，其余域名未发送。");
}

// Each dropped attempt is retried as often as allowed, and a candidate
// counts towards giving up once its retries are used up.
TEST_F(ShortBounds, DroppedConnectionsAreRetriedAndCounted) {
  DroppingListener dropping;
  QueryLimits limits = Short({.maxBackoff = 20ms});
  limits.fetch.connect = 300ms;
  const Outcome run = Query(Domains(8), MakeInterface(dropping.Url("/check?url="), 1, 0ms, 1), limits);
  EXPECT_TRUE(run.summary.gaveUp);
  EXPECT_EQ(run.Count(Verdict::kFailed), static_cast<std::size_t>(kUnreachableAfter));
  EXPECT_EQ(run.Count(Verdict::kUnchecked), 8u - kUnreachableAfter);
  for (const QueryResult& result : run.results) {
    if (result.verdict != Verdict::kFailed) continue;
    EXPECT_EQ(FailureReasonName(result.reason), "unreachable");
    EXPECT_EQ(FetchFailureName(result.failure), FetchFailureName(FetchFailure::kConnectTimeout));
    EXPECT_EQ(result.tries, 2);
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
  const Outcome run = Query(domains, interface, Short());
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
  RunStatusQuery(window, Short());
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
  RunStatusQuery(window, Short());
  EXPECT_EQ(window.texts[std::string(kResultBox)], "a.com\r\nb.com\r\nc.com\r\n");
  ASSERT_EQ(window.reports.size(), 1u);
  EXPECT_EQ(GbkToUtf8(window.reports[0].message),
            "有 5 个域名未能检测。\r\n超时：1 个\r\n服务返回错误：2 个\r\n应答过大：1 个\r\n连接中断或应答无法解码：1 个");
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
  RunStatusQuery(window, Short());
  EXPECT_EQ(window.texts[std::string(kResultBox)], "");
  ASSERT_EQ(window.reports.size(), 1u);
  // A stop the user asked for is no fault: one sentence, told as a notice.
  EXPECT_EQ(GbkToUtf8(window.reports[0].message), "检测已停止，3 个域名未检测。");
  EXPECT_EQ(window.reports[0].tone, Controls::ReportTone::kNotice);
  EXPECT_EQ(window.reports[0].details, "a.com\r\nb.com\r\nc.com\r\n");
}

// The process's CPU time while a retry that is due waits for the interval:
// the run sleeps until the later of the two instead of looking again and
// again.
TEST(QueryEngineTest, RetryHeldByTheIntervalSleeps) {
  HostileServer server([](const std::string&, int number) {
    return HostileReply{Kind::kAnswer, number == 0 ? HostileAnswer(503, "", "Retry-After: 0\r\n")
                                                   : HostileAnswer(200, kNormalBody)};
  });
  auto cpu = [] {
    timespec spent{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
  };
  const auto cpuBefore = cpu();
  const Outcome run = Query({"x.com"}, MakeInterface(HostilePrefix(server), 1, 1500ms, 1));
  const auto cpuSpent = cpu() - cpuBefore;
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(VerdictName(run.results[0].verdict), "normal");
  EXPECT_EQ(run.results[0].tries, 2);
  EXPECT_GE(run.took, 1500ms);
  EXPECT_LT(cpuSpent, run.took / 5) << "the wait spun";
}

// A retry is a start like any other: it keeps the interval after the start before it.
TEST(QueryEngineTest, RetryKeepsTheInterval) {
  HostileServer server([](const std::string&, int number) {
    return HostileReply{Kind::kAnswer, number == 0 ? HostileAnswer(429, "", "Retry-After: 0\r\n")
                                                   : HostileAnswer(200, kNormalBody)};
  });
  constexpr auto kInterval = 600ms;
  const auto runStart = Clock::now();
  const Outcome run = Query({"x.com"}, MakeInterface(HostilePrefix(server), 1, kInterval, 1));
  EXPECT_EQ(run.results.at(0).tries, 2);
  const auto arrivals = server.Arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  // The second start comes an interval after the first, which came after
  // runStart; its arrival comes later still. (Arrival to arrival says less:
  // a first request that reaches a busy server late shortens that gap.)
  EXPECT_GE(arrivals[1].at - runStart, kInterval);
}

// "Come back later" in the answer's body (a retry marker or value) is tried
// again like a 429, and holds every start of the run until then; once the
// retries are used up it fails as rate-limited, never blocked.
TEST(QueryEngineTest, RetryMarkerIsTriedAgainAndPausesTheRun) {
  std::mutex mutex;
  std::set<std::string> turnedAway;
  const std::string busy = "{\"msg\":\"请求过于频繁，请稍后再试\"}";
  HostileServer server([&](const std::string& target, int) {
    const std::string domain = target.substr(target.find("url=") + 4);
    bool late = false;
    {
      std::lock_guard lock(mutex);
      if (domain == "d3.com" && turnedAway.insert(domain).second) {
        return HostileReply{Kind::kAnswer, HostileAnswer(200, busy, "Retry-After: 1\r\n")};
      }
      late = !turnedAway.empty();
    }
    if (domain == "d9.com") return HostileReply{Kind::kAnswer, HostileAnswer(200, busy)};
    // Once d3 has been turned away, the other answers come late: the request
    // beside d3 must not be answered (and another one started) before d3's
    // answer is read, which on a loaded machine its server thread may send
    // late.
    if (late) std::this_thread::sleep_for(200ms);
    return HostileReply{Kind::kAnswer, HostileAnswer(200, kNormalBody)};
  });
  Interface interface = MakeInterface(HostilePrefix(server), 2, 0ms, 1);
  interface.retryMarkers = {Gbk("请求过于频繁")};
  const Outcome run = Query(Domains(10), interface, {.maxBackoff = 300ms});
  for (std::size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(VerdictName(run.results[i].verdict), i == 9 ? "failed" : "normal");
    EXPECT_EQ(FailureReasonName(run.results[i].reason), i == 9 ? "rate-limited" : "");
    EXPECT_EQ(run.results[i].tries, i == 3 || i == 9 ? 2 : 1);
  }
  EXPECT_EQ(run.summary.counts.blocked, 0u);
  // Nothing started within the second the service asked for.
  const auto arrivals = server.Arrivals();
  std::size_t turned = 0;
  while (turned < arrivals.size() && !arrivals[turned].target.ends_with("=d3.com")) ++turned;
  ASSERT_LT(turned + 1, arrivals.size());
  for (std::size_t i = turned + 1; i < arrivals.size() && arrivals[i].at - arrivals[turned].at < 1s; ++i) {
    EXPECT_LE(i, turned + 1) << "a start during the pause: " << arrivals[i].target;
  }
}

// "Come back later" holds the whole run also when the candidate told so has
// no try left: the next start waits for the Retry-After, whatever the
// number of retries, and the candidate fails as rate-limited.
TEST(QueryEngineTest, ComeBackLaterHoldsTheRunWithoutRetries) {
  struct Case {
    const char* name;
    std::string first;  // the answer to the first request; the rest are normal
  };
  const Case cases[] = {
      {"429", HostileAnswer(429, "", "Retry-After: 1\r\n")},
      {"503", HostileAnswer(503, "", "Retry-After: 1\r\n")},
      {"retry marker", HostileAnswer(200, "请求过于频繁", "Retry-After: 1\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server([&c](const std::string&, int number) {
      return HostileReply{Kind::kAnswer, number == 0 ? c.first : HostileAnswer(200, kNormalBody)};
    });
    Interface interface = MakeInterface(HostilePrefix(server), 1, 0ms, 0);
    interface.retryMarkers = {Gbk("请求过于频繁")};
    const Outcome run = Query(Domains(3), interface);
    EXPECT_EQ(VerdictAndReason(run.results[0].verdict, run.results[0].reason), "failed rate-limited");
    EXPECT_EQ(run.results[0].tries, 1);
    EXPECT_EQ(VerdictAndReason(run.results[1].verdict, run.results[1].reason), "normal");
    const auto arrivals = server.Arrivals();
    ASSERT_EQ(arrivals.size(), 3u);
    EXPECT_GE(arrivals[1].at - arrivals[0].at, 1s) << "the run went on during the pause";
  }
}

// Which answers between failures start the count towards giving up afresh.
// A run in a row of one kind gives up: connection failures (unreachable),
// unrecognised answers, or one and the same error status; a verdict, an
// answer of another kind or another status in between keeps the run going.
// Candidates name the path the server answers on (the prefix ends at the
// host), and parallel 1 keeps them in order.
TEST_F(ShortBounds, WhatCountsTowardsGivingUp) {
  const std::string login = "<html><title>用户登录</title>请先登录</html>";
  HostileServer server([&login](const std::string& target, int) {
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/blocked") return HostileReply{Kind::kAnswer, HostileAnswer(200, kBlockedBody)};
    if (path == "/normal") return HostileReply{Kind::kAnswer, HostileAnswer(200, kNormalBody)};
    if (path == "/login") return HostileReply{Kind::kAnswer, HostileAnswer(200, login)};
    if (path == "/404") return HostileReply{Kind::kAnswer, HostileAnswer(404, "no such page")};
    if (path == "/401") return HostileReply{Kind::kAnswer, HostileAnswer(401, "{\"msg\":\"key无效\"}")};
    if (path == "/429") return HostileReply{Kind::kAnswer, HostileAnswer(429, "", "Retry-After: 0\r\n")};
    if (path == "/503") return HostileReply{Kind::kAnswer, HostileAnswer(503, "", "Retry-After: 0\r\n")};
    return HostileReply{Kind::kAnswer, HostileAnswer(500, "")};
  });
  const std::string working = "127.0.0.1:" + std::to_string(server.Port());
  const std::string refusing = "127.0.0.1:" + std::to_string(testing::RefusedPort());
  auto domain = [&](char kind) -> std::string {
    switch (kind) {
      case 'R': return refusing + "/x";
      case 'B': return working + "/blocked";
      case 'N': return working + "/normal";
      case 'U': return working + "/login";
      case '4': return working + "/404";
      case '1': return working + "/401";
      case '3': return working + "/503";
      default: return working + "/429";
    }
  };
  struct Case {
    std::string answers;  // one letter per candidate, in order
    std::string want;     // "" (kept going), "unreachable" or "unusable"
    std::string said;     // what the summary quotes, in part
  };
  const Case cases[] = {
      {"RRRRR", "unreachable", ""},
      {"RRRRBRRRR", "", ""},
      {"RRRR4RRRR", "", ""},
      {"RRRRURRRR", "", ""},
      {"UUUUU", "unusable", "用户登录"},
      {"UUUUBUUUU", "", ""},
      {"UUUUNUUUU", "", ""},
      {"UUUURUUUU", "", ""},
      {"UUUU4UUUU", "", ""},
      {"44444", "unusable", "HTTP/1.1 404"},
      {"11111", "unusable", "key无效"},
      {"4444144441", "", ""},
      {"4444U4444", "", ""},
      {"4444B4444", "", ""},
      // Only 429 and 503 say "come back later"; they are not a dead end at
      // once, but when they go on the run gives up all the same.
      {"777777", "", ""},
      {std::string(kRateLimitedAfter - 1, '7'), "", ""},
      {std::string(kRateLimitedAfter, '7'), "unusable", "HTTP/1.1 429"},
      {std::string(kRateLimitedAfter, '3'), "unusable", "HTTP/1.1 503"},
      {std::string(kRateLimitedAfter / 2, '7') + "B" + std::string(kRateLimitedAfter / 2, '3'), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    std::vector<std::string> domains;
    for (const char kind : c.answers) domains.push_back(domain(kind));
    domains.push_back(domain('N'));  // one more, which a give-up leaves unsent
    Interface interface = MakeInterface("http://", 1);
    interface.blockedMarkers = {Gbk("域名被封")};
    const Outcome run = Query(domains, interface, Short());
    EXPECT_EQ(run.summary.gaveUp, c.want == "unreachable");
    EXPECT_EQ(run.summary.gaveUpUnusable, c.want == "unusable");
    EXPECT_NE(run.summary.serviceSaid.Str().find(c.said), std::string::npos) << run.summary.serviceSaid.Str();
    EXPECT_EQ(VerdictName(run.results.back().verdict), c.want.empty() ? "normal" : "unchecked");
    if (c.want == "unusable") {
      EXPECT_EQ(FailureReasonName(run.results.back().reason), "service-unusable");
    }
    EXPECT_EQ(run.summary.counts.blocked, static_cast<std::size_t>(std::count(c.answers.begin(), c.answers.end(), 'B')))
        << "a failure counted blocked";
  }
}

// The window's report after a service that answers without verdicts: the
// count of unrecognised answers and what the service said.
TEST_F(ShortBounds, ReportQuotesTheServiceThatGaveNoVerdict) {
  HostileServer server(HostileReply{Kind::kAnswer, HostileAnswer(200, "{\"code\":10010,\"msg\":\"余额不足，请充值\"}")});
  Interface interface = MakeInterface(HostilePrefix(server), 1);
  interface.blockedMarkers = {Gbk("域名被封")};
  SetActiveInterfaces({interface});
  MemoryControls window;
  window.texts[std::string(kCandidateBox)] = "a.com\r\nb.com\r\nc.com\r\nd.com\r\ne.com\r\nf.com\r\ng.com\r\n";
  RunStatusQuery(window);
  EXPECT_EQ(server.Arrivals().size(), 5u);
  EXPECT_EQ(window.texts[std::string(kResultBox)], "");
  ASSERT_EQ(window.reports.size(), 1u);
  EXPECT_EQ(GbkToUtf8(window.reports[0].message),
            "有 7 个域名未能检测。\r\n未识别的应答：5 个\r\n服务未给出结果，未发送：2 个\r\n\r\n"
            "检测服务 " + ServiceAddress(HostilePrefix(server)) +
                " 连续 5 次未给出检测结果，其余域名未发送。服务的应答：“{\"code\":10010,\"msg\":\"余额不足，请充值\"}”");
}

// What the run quotes and names never shows the key: not in the status
// line it quotes, not echoed percent-encoded in the page, not in the host
// it names (in either letter case).
TEST_F(ShortBounds, QuotesAndNamesHideTheKey) {
  struct Case {
    const char* name;
    std::string answer;
    std::string said;
  };
  const Case cases[] = {
      {"the key in the status line", "HTTP/1.1 401 bad key KEY123\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 401 bad key ***"},
      {"the key echoed percent-encoded", HostileAnswer(401, "{\"msg\":\"bad key K%45Y123\"}"),
       "HTTP/1.1 401 Whatever: {\"msg\":\"bad key ***\"}"},
      {"the key echoed JSON-escaped", HostileAnswer(200, "{\"msg\":\"unknown key KEY\\/123\"}"),
       "{\"msg\":\"unknown key ***\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server(HostileReply{Kind::kAnswer, c.answer});
    Interface interface = MakeInterface("", 1);
    interface.url = server.Url("/check?d={domain}&k=${K}");
    interface.secrets.Add("K", "KEY123");
    interface.secrets.Add("S", "KEY/123");
    interface.blockedMarkers = {Gbk("域名被封")};
    const Outcome run = Query(Domains(6), interface, Short());
    EXPECT_TRUE(run.summary.gaveUpUnusable);
    EXPECT_EQ(run.summary.serviceSaid.Str(), c.said);
  }

  struct Named {
    std::string url, want;
  };
  const Named names[] = {
      {"http://SeCrEt.example:8080/?d={domain}", "***.example:8080"},
      {"http://x.SeCrEt.example/?d={domain}", "x.***.example:80"},
      {"https://[::1]:8443/?d={domain}", "[::1]:8443"},
      {"https://[::1]/?d={domain}", "[::1]:443"},
  };
  for (const Named& n : names) {
    SCOPED_TRACE(n.url);
    Interface interface = MakeInterface("", 1);
    interface.url = n.url;
    interface.secrets = {"SeCrEt"};
    EXPECT_EQ(ServiceHost(interface, true).Str(), n.want);
    EXPECT_EQ(ServiceHost(interface, false).Str(), n.want.substr(0, n.want.rfind(':')));
  }
  EXPECT_EQ(ServiceAddress("http://[::1]:8080/check?url="), "[::1]:8080");
}

// A service that keeps the request's header lines, and one that sends every
// request there: the key stays with the host the interface names.
class HeaderKeeper {
 public:
  explicit HeaderKeeper(std::function<standin::Reply(const standin::Request&)> answer) {
    standin::ServerOptions options;
    options.handle = [this, answer](const standin::Request& request) {
      std::lock_guard lock(mutex_);
      std::string lines = request.method + " " + request.target + "\n";
      for (const auto& [name, value] : request.headers) lines += name + ": " + value + "\n";
      if (!request.body.empty()) lines += "\n" + request.body + "\n";
      seen_.push_back(lines);
      return answer(request);
    };
    server_ = std::make_unique<standin::Server>(std::move(options));
    server_->Start();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }
  std::vector<std::string> Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  std::unique_ptr<standin::Server> server_;
};

TEST(QueryEngineTest, SecretsStayWithTheServiceAcrossRedirects) {
  const std::string key = "k-9f8e7d";
  HeaderKeeper elsewhere([](const standin::Request&) {
    return standin::Reply{.status = 200, .contentType = "text/plain", .extraHeaders = "",
                          .body = standin::VerdictBody(true), .domain = ""};
  });
  HeaderKeeper service([&elsewhere](const standin::Request& request) {
    if (request.target.find("/check") != 0) {
      return standin::Reply{.status = 200, .contentType = "text/plain", .extraHeaders = "",
                            .body = standin::VerdictBody(true), .domain = ""};
    }
    return standin::Reply{.status = 302, .contentType = "text/plain",
                          .extraHeaders = "Location: " + elsewhere.Base() + "/landing\r\n", .body = "", .domain = ""};
  });
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;  // verdict and reason
    bool followed;     // the other host was asked
  };
  const Case cases[] = {
      // A key in a header line: the redirect is the answer, nothing goes elsewhere.
      {"key in a header", service.Base() + "/check?d={domain}", {{"X-Key", key}}, "failed http-error", false},
      // A key in the URL: followed, but the Referer line carries only the origin.
      {"key in the URL", service.Base() + "/check?d={domain}&key=" + key, {{"X-Plain", "1"}}, "normal", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interface interface = MakeInterface("", 1);
    interface.prefix.clear();
    interface.url = c.url;
    interface.headers = c.headers;
    interface.secrets = {key};
    const std::size_t before = elsewhere.Seen().size();
    const std::size_t serviceBefore = service.Seen().size();
    const Outcome run = Query({"x.com"}, interface);
    EXPECT_EQ(VerdictAndReason(run.results.at(0).verdict, run.results[0].reason), c.want);
    EXPECT_EQ(elsewhere.Seen().size() > before, c.followed);
    for (const std::string& lines : elsewhere.Seen()) EXPECT_EQ(lines.find(key), std::string::npos) << lines;
    const std::vector<std::string> asked = service.Seen();
    ASSERT_GT(asked.size(), serviceBefore);
    for (std::size_t i = serviceBefore; i < asked.size(); ++i) {
      const std::string& lines = asked[i];
      const std::size_t referer = lines.find("Referer: ");
      ASSERT_NE(referer, std::string::npos);
      const std::string line = lines.substr(referer, lines.find('\n', referer) - referer);
      EXPECT_EQ(line.find(key), std::string::npos) << line;
      if (c.url.find(key) != std::string::npos) {
        EXPECT_EQ(line, "Referer: " + service.Base() + "/");
      }
    }
  }
}

// One request model, whatever shape the interface has: a prefix or a url,
// GET or POST, header lines, and a secret in the URL, a header line or the
// body. The service sends every request on to a second origin with a 307
// (which keeps the method and body), and each row says what each origin
// received: the key only ever reaches the service, and a request carrying
// it beside its URL stays with the service, the 307 being its answer.
TEST(QueryEngineTest, RequestShapesAgainstTwoOrigins) {
  const std::string key = "Sup3r|Secret 42";
  HeaderKeeper elsewhere([](const standin::Request&) {
    return standin::Reply{.status = 200, .contentType = "text/plain", .extraHeaders = "",
                          .body = standin::VerdictBody(true), .domain = ""};
  });
  HeaderKeeper service([&elsewhere](const standin::Request& request) {
    if (request.target.rfind("/same", 0) == 0) {
      // A redirect within the service's own origin.
      return standin::Reply{.status = 307, .contentType = "text/plain",
                            .extraHeaders = "Location: /landing\r\n", .body = "", .domain = ""};
    }
    if (request.target.rfind("/landing", 0) == 0) {
      return standin::Reply{.status = 200, .contentType = "text/plain", .extraHeaders = "",
                            .body = standin::VerdictBody(true), .domain = ""};
    }
    return standin::Reply{.status = 307, .contentType = "text/plain",
                          .extraHeaders = "Location: " + elsewhere.Base() + "/landing\r\n", .body = "", .domain = ""};
  });
  const std::string base = service.Base();
  struct Case {
    const char* name;
    std::string prefix, url;  // one of them
    RequestMethod method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string serviceGot;    // in the service's first request (method, target, header lines, body)
    std::string want;          // verdict and reason
    bool followed;             // the second origin was asked
  };
  const Case cases[] = {
      {"prefix, GET", base + "/check?url=", "", RequestMethod::kGet, "", {}, "GET /check?url=x.com\n", "normal", true},
      {"prefix, GET, a key header", base + "/check?url=", "", RequestMethod::kGet, "", {{"X-Key", "${SHAPE_KEY}"}},
       "X-Key: " + key + "\n", "failed http-error", false},
      {"prefix, POST, key in the body", base + "/check?url=", "", RequestMethod::kPost, "k=${SHAPE_KEY}", {},
       "POST /check?url=x.com\n", "failed http-error", false},
      {"prefix, POST, a plain body", base + "/check?url=", "", RequestMethod::kPost, "a=1", {{"X-Plain", "1"}},
       "X-Plain: 1\n", "normal", true},
      {"url, GET, key in the query", "", base + "/check?d={domain}&k=${SHAPE_KEY}", RequestMethod::kGet, "", {},
       "GET /check?d=x.com&k=Sup3r%7CSecret%2042\n", "normal", true},
      {"url, GET, a key header", "", base + "/check?d={domain}", RequestMethod::kGet, "",
       {{"Authorization", "Bearer ${SHAPE_KEY}"}}, "Authorization: Bearer " + key + "\n", "failed http-error", false},
      {"url, POST, domain and key in the body", "", base + "/check", RequestMethod::kPost,
       R"({"d":"{domain}","k":"${SHAPE_KEY}"})", {}, "\n{\"d\":\"x.com\",\"k\":\"" + key + "\"}\n",
       "failed http-error", false},
      {"url, POST, the domain in the body", "", base + "/check", RequestMethod::kPost, R"({"d":"{domain}"})", {},
       "\n{\"d\":\"x.com\"}\n", "normal", true},
      // A redirect on the service's own origin is followed, key and all.
      {"url, GET, a key header, redirect on the same origin", "", base + "/same?d={domain}", RequestMethod::kGet, "",
       {{"X-Key", "${SHAPE_KEY}"}}, "X-Key: " + key + "\n", "normal", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interface interface = MakeInterface(c.prefix, 1);
    interface.url = c.url;
    interface.method = c.method;
    interface.body = c.body;
    interface.headers = c.headers;
    interface.secrets.Add("SHAPE_KEY", key);
    const std::size_t elsewhereBefore = elsewhere.Seen().size();
    const std::size_t serviceBefore = service.Seen().size();
    const Outcome run = Query({"x.com"}, interface);
    EXPECT_EQ(VerdictAndReason(run.results.at(0).verdict, run.results[0].reason), c.want);
    const std::vector<std::string> asked = service.Seen();
    ASSERT_GT(asked.size(), serviceBefore);
    EXPECT_THAT(asked[serviceBefore], ::testing::HasSubstr(c.serviceGot));
    EXPECT_THAT(asked[serviceBefore], ::testing::StartsWith(c.method == RequestMethod::kPost ? "POST " : "GET "));
    const std::vector<std::string> seenElsewhere = elsewhere.Seen();
    EXPECT_EQ(seenElsewhere.size() > elsewhereBefore, c.followed);
    for (std::size_t i = elsewhereBefore; i < seenElsewhere.size(); ++i) {
      EXPECT_EQ(seenElsewhere[i].find("Sup3r"), std::string::npos) << seenElsewhere[i];
      // A 307 keeps the method and the body.
      EXPECT_THAT(seenElsewhere[i], ::testing::StartsWith(c.method == RequestMethod::kPost ? "POST " : "GET "));
    }
  }
}

TEST(UncheckedMessageTest, Texts) {
  QuerySummary summary;
  EXPECT_EQ(UncheckedMessage({}, summary, MaskedText::Ours("a.example:80")), "") << "nothing to tell after a run without failures";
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
    EXPECT_EQ(GbkToUtf8(UncheckedMessage(c.counts, summary, MaskedText::Ours("a.example:80"))), c.want);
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
                                  InstalledInterfacesExample(), std::string(kSourceInterfacesExample)}) {
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  }
  EXPECT_EQ(message.find("\r\n"), std::string::npos) << "one paragraph";
}

TEST(ProgressTextTest, LargeRunsCountInWan) {
  struct Case {
    QueryProgress progress;
    std::string want;
  };
  const Case cases[] = {
      {{.total = 200, .done = 12, .normal = 8, .failed = 1}, "已检测 12/200，正常 8，失败 1"},
      {{.total = 99'999, .done = 99'999, .normal = 50'000, .failed = 12'345}, "已检测 99999/99999，正常 50000，失败 12345"},
      {{.total = 750'000, .done = 123'456, .normal = 9'999, .failed = 10'000}, "已检测 12.3万/75万，正常 9999，失败 1万"},
      {{.total = 100'000, .done = 19'999, .normal = 10'999, .failed = 0}, "已检测 1.9万/10万，正常 1万，失败 0"},
      {{.total = 12'345'678, .done = 12'345'678, .normal = 12'345'678, .failed = 12'345'678},
       "已检测 1234.5万/1234.5万，正常 1234.5万，失败 1234.5万"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(GbkToUtf8(ProgressText(c.progress)), c.want);
  }
}

TEST(NotConfiguredMessageTest, NamesTheFileAsGiven) {
  EXPECT_EQ(GbkToUtf8(NotConfiguredMessage("/home/user/.config/quorvel/interfaces.toml",
                                           "/usr/share/doc/quorvel/examples/interfaces.toml")),
            "尚未配置检测服务，未发送任何请求。请在 /home/user/.config/quorvel/interfaces.toml 中填写服务的地址 "
            "prefix（到 url= 为止）：检测时对每个域名发送 GET prefix+域名，服务的应答含“域名正常”即为正常。"
            "文件的写法见示例 /usr/share/doc/quorvel/examples/interfaces.toml（源代码中为 "
            "docs/interfaces.example.toml）。");
}

}  // namespace
}  // namespace quorvel
