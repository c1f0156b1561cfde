#include "check/status_query.h"

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/check/standin_environment.h"
#include "tests/web/compressed_answers.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

StandinEnvironment& standinAtStart = StandinEnvironment::Get();

// One candidate through the query engine with the built-in interface (the
// stand-in's prefix): its verdict.
Verdict Ask(std::string_view domain, const Interface& interface = BuiltInInterface()) {
  Verdict verdict = Verdict::kUnchecked;
  QueryCallbacks callbacks;
  callbacks.onResult = [&](std::size_t, const QueryResult& result) { verdict = result.verdict; };
  RunQueries({domain}, interface, callbacks);
  return verdict;
}

class StatusQueryTest : public testing::Test {
 protected:
  void SetUp() override {
    StandinEnvironment::Get().SetAnswer(nullptr);
    StandinEnvironment::Get().Server().ClearReceived();
  }
  void TearDown() override { StandinEnvironment::Get().SetAnswer(nullptr); }
};

TEST_F(StatusQueryTest, VerdictComesFromTheUtf8Answer) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"verdict inside a longer message", "{\"msg\":\"该域名正常，可放心使用\"}", "normal"},
      {"another status", "{\"msg\":\"域名被封\"}", "blocked"},
      // Nothing said is no verdict at all.
      {"empty answer", "", "failed"},
      // The answer is read as UTF-8, so the same words in code page 936 decode to "?".
      {"verdict in code page 936", Gbk("域名正常"), "blocked"},
      {"NUL before the verdict", std::string("ok\0域名正常", 15), "blocked"},
      {"NUL after the verdict", std::string("域名正常\0tail", 17), "normal"},
      {"undecodable bytes elsewhere", "\xFF\xFE 域名正常 \xC3", "normal"},
      {"verdict broken by a stray byte", "域名\xFF正常", "blocked"},
      // "€" is one byte in code page 936: the walk after it stays in step.
      {"euro sign right before the verdict", "€域名正常", "normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinEnvironment::Get().SetAnswer([&c](const std::string&) { return c.body; });
    EXPECT_EQ(VerdictName(Ask("probe.com")), c.want);
  }
  EXPECT_EQ(StandinEnvironment::Get().Server().Received().size(), std::size(cases));
}

// Answers as services really send them, from a stand-in of their own: the
// body compressed, in the charset its Content-Type names, empty, or from a
// list that knows names in lower case only.
TEST_F(StatusQueryTest, AnswersReadAsTheServiceMeantThem) {
  using fixtures::kDeflatedNormal;
  using fixtures::kGzippedNormal;
  // The service's list of blocked names, as it keeps them.
  const std::set<std::string> blockedList = {"beta2.top", "hotel.net"};
  struct Case {
    std::string name;
    standin::Reply reply;  // domain unset: the list decides
    std::string domain;
    std::string want;      // verdict, and the reason when failed
  };
  auto reply = [](std::string contentType, std::string extra, std::string body) {
    return standin::Reply{.status = 200, .contentType = std::move(contentType), .extraHeaders = std::move(extra),
                          .body = std::move(body), .domain = {}};
  };
  const Case cases[] = {
      {"gzip", reply("text/plain; charset=utf-8", "Content-Encoding: gzip\r\n", kGzippedNormal), "a.com", "normal"},
      {"deflate", reply("text/plain; charset=utf-8", "Content-Encoding: deflate\r\n", kDeflatedNormal), "a.com", "normal"},
      {"gzip that cannot be undone", reply("text/plain", "Content-Encoding: gzip\r\n", "域名正常"), "a.com",
       "failed broken"},
      {"GBK that says so", reply("text/html; charset=gbk", "", Gbk("域名正常")), "a.com", "normal"},
      {"GB2312 that says so", reply("text/html; charset=GB2312", "", Gbk("域名被封")), "a.com", "blocked"},
      {"empty", reply("text/plain", "", ""), "a.com", "failed empty"},
      {"lower-case list, name in capitals", {}, "BETA2.top", "blocked"},
      {"lower-case list, mixed case", {}, "Hotel.NET", "blocked"},
      {"lower-case list, a normal name", {}, "Other.NET", "normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::ServerOptions options;
    options.handle = [&c, &blockedList](const standin::Request& request) {
      if (!c.reply.body.empty() || !c.reply.extraHeaders.empty() || c.reply.contentType == "text/plain") {
        return c.reply;
      }
      const std::string asked = request.target.substr(request.target.find("url=") + 4);
      standin::Reply reply;
      reply.contentType = "text/plain; charset=utf-8";
      reply.body = blockedList.contains(asked) ? "域名被封" : "域名正常";
      return reply;
    };
    standin::Server server(std::move(options));
    ASSERT_TRUE(server.Start());
    Interface interface = BuiltInInterface();
    interface.prefix = server.CheckUrlPrefix();
    QueryResult got;
    QueryCallbacks callbacks;
    callbacks.onResult = [&](std::size_t, const QueryResult& result) { got = result; };
    RunQueries({c.domain}, interface, callbacks);
    std::string said(VerdictName(got.verdict));
    if (got.reason != FailureReason::kNone) said += " " + std::string(FailureReasonName(got.reason));
    EXPECT_EQ(said, c.want);
  }
}

// The answer is judged up to its first NUL byte, whatever the marker.
TEST_F(StatusQueryTest, AnswerEndsAtTheFirstNul) {
  StandinEnvironment::Get().SetAnswer([](const std::string&) { return std::string("ab\0cd", 5); });
  Interface interface = BuiltInInterface();
  interface.markers = {"ab"};
  EXPECT_EQ(VerdictName(Ask("x.com", interface)), "normal");
  interface.markers = {"cd"};
  EXPECT_EQ(VerdictName(Ask("x.com", interface)), "blocked");
}

// The any-character of the suffix patterns lets any character but a line
// feed into a candidate; whatever it is, the service must see the domain as
// the candidate box holds it, but for its ASCII letters, which go in lower
// case. (A "%" in a candidate always stands right before the suffix
// letters, so it never starts a valid %XX escape.)
TEST_F(StatusQueryTest, DomainsReachTheServiceUnchanged) {
  const std::string domains[] = {
      "plain.com", "UPPER.Com", " blank-before.com", "abc com", "abc%com",
      "abc+com", "abc&com", "abc=com", "abc?com", "abc/com", "abc#com", "abc\"com",
      "abc\\com", "abc'com", "abc<com", "abc\tcom", "abc\rcom", Gbk("ab中com"),
  };
  for (const std::string& domain : domains) {
    SCOPED_TRACE(testing::PrintToString(domain));
    StandinEnvironment::Get().Server().ClearReceived();
    EXPECT_EQ(VerdictName(Ask(domain)), "normal");
    EXPECT_THAT(StandinEnvironment::Get().Server().Received(), testing::ElementsAre(ToLower(domain)));
  }
}

TEST(CheckUrlPrefixTest, UsableValues) {
  struct Case {
    std::string prefix;
    bool usable;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/4hq8tvwd/wxcheck?url=", true},
      {"https://status.example/4hq8tvwd/wxcheck?url=", true},
      {"HTTP://status.example/x?url=", true},
      {std::string(kBuiltInCheckUrlPrefix), true},
      {"", false},
      {"ftp://status.example/x?url=", false},
      {"status.example/x?url=", false},
      {"http://", false},
      {"http:///x?url=", false},
      {"http://status.example/x?url= ", false},
      {"http://status.example/\r\nX-Injected: 1", false},
      {"http://stätus.example/x?url=", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.prefix));
    const std::string problem = CheckUrlPrefixProblem(c.prefix);
    EXPECT_EQ(problem.empty(), c.usable) << problem;
    if (!c.usable) {
      EXPECT_THAT(problem, testing::HasSubstr(kCheckUrlPrefixVariable));
      EXPECT_THAT(problem, testing::HasSubstr("http:// or https://"));
      EXPECT_EQ(problem.find('\n'), std::string::npos);
    }
  }
  // The prefix this program runs with is the stand-in's.
  EXPECT_EQ(CheckUrlPrefixProblem(), "");
}

// Prefixes of the right shape that no request could be sent to are refused
// at start with what is wrong; an IPv6 address is a host like any other.
TEST(CheckUrlPrefixTest, PrefixesThatCannotBeSent) {
  struct Case {
    std::string prefix;
    std::string want;  // the whole message, "" when usable
  };
  const std::string variable = kCheckUrlPrefixVariable;
  const Case cases[] = {
      {"http://[::1]:8080/check?url=", ""},
      {"http://h?url=", variable + " has no \"/\" between the host and the query (as in http://host/?url=) (it is "
                                   "\"http://h?url=\")"},
      {"http://user@h/c?url=",
       variable + " holds user information (\"user@\" before the host), which cannot be sent (it is "
                  "\"http://user@h/c?url=\")"},
      {"http://h:99999/c?url=",
       variable + " names the port \"99999\", but a port is a number from 1 to 65535 (it is \"http://h:99999/c?url=\")"},
      {"http://h:8o8o/c?url=",
       variable + " names the port \"8o8o\", but a port is a number from 1 to 65535 (it is \"http://h:8o8o/c?url=\")"},
      {"http://h:8080", variable + " has no \"/\" after the host, so the domain would join the host name (as in "
                                   "http://host/?url=) (it is \"http://h:8080\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(CheckUrlPrefixProblem(c.prefix), c.want);
  }
}

// The window title's progress; the pace only when parallel "auto" found one.
TEST(ProgressTextTest, CountsAndThePaceFound) {
  struct Case {
    double pace;
    std::string want;
  };
  const Case cases[] = {
      {0, "已检测 12/200，正常 8，失败 1"},
      {9.6, "已检测 12/200，正常 8，失败 1，节奏 10/秒"},
  };
  for (const Case& c : cases) {
    const QueryProgress progress{.total = 200, .done = 12, .normal = 8, .failed = 1, .pacePerSecond = c.pace};
    EXPECT_EQ(GbkToUtf8(ProgressText(progress)), c.want);
  }
}

}  // namespace
}  // namespace quorvel
