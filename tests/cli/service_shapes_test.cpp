// quorvel-check against the stand-in in each shape of service people use,
// with the interface a user would write for it: the verdict of every domain,
// the exit status and what the user is told. A failure is never counted
// blocked, and the key is in no output, no --failed file and no Referer line.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/standin_server.h"
#include "tools/standin_shapes.h"
#include "tests/cli/scratch_dir.h"

namespace quorvel {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* kKey = "k3y-0f-the-service";

struct Outcome {
  int exitCode = -1;
  std::string out, err, failed;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// quorvel-check with args, the interfaces file named, the key in the
// environment; standard output and error go to files the test reads.
Outcome RunCheck(const std::vector<std::string>& args, const std::string& interfaces, const std::string& key) {
  const std::string dir = std::filesystem::path(interfaces).parent_path();
  const std::string out = dir + "/out", err = dir + "/err";
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen(out.c_str(), "wb", stdout) || !freopen(err.c_str(), "wb", stderr) || !freopen("/dev/null", "rb", stdin)) {
      _exit(126);
    }
    setenv("QUORVEL_INTERFACES", interfaces.c_str(), 1);
    setenv("QUORVEL_TEST_KEY", key.c_str(), 1);
    unsetenv("QUORVEL_CHECK_URL_PREFIX");
    setenv("QUORVEL_STORE", (dir + "/verdicts.sqlite").c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(QUORVEL_CHECK_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Outcome outcome;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadAll(out);
  outcome.err = ReadAll(err);
  outcome.failed = ReadAll(dir + "/failed");
  return outcome;
}

// A stand-in in one shape that also keeps every request's header lines.
class ShapedStandin {
 public:
  explicit ShapedStandin(standin::Shape shape) {
    standin::ShapeOptions shapeOptions;
    shapeOptions.shape = shape;
    shapeOptions.rule.blockEvery = 3;
    shapeOptions.key = kKey;
    auto handler = standin::ShapeHandler(shapeOptions);
    standin::ServerOptions options;
    options.handle = [this, handler](const standin::Request& request) {
      {
        std::lock_guard lock(mutex_);
        for (const auto& [name, value] : request.headers) headers_ += name + ": " + value + "\n";
        targets_ += request.target + "\n";
      }
      return handler(request);
    };
    server_ = std::make_unique<standin::Server>(std::move(options));
    std::string error;
    if (!server_->Start(&error)) throw std::runtime_error(error);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }
  std::string Headers() const {
    std::lock_guard lock(mutex_);
    return headers_;
  }
  std::string Targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  mutable std::mutex mutex_;
  std::string headers_, targets_;
  std::unique_ptr<standin::Server> server_;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Case {
  const char* name;
  standin::Shape shape;
  std::string interface;  // the [[interface]] table's keys; BASE stands for the stand-in's address
  std::string key;        // the key the user's environment holds
  int domains;
  // kAnswered: every domain's verdict is the stand-in's. kUnknownFails: so
  // too, except that a domain the service first calls unknown fails as
  // unrecognised. kGivesUp: the run gives up after 5 and the summary quotes
  // the service.
  enum Expect { kAnswered, kUnknownFails, kGivesUp } expect;
  std::vector<std::string> told;  // in the summary line
  // kGivesUp: the service gives some verdicts before it stops (a rate limit
  // lets through the first requests of each second); those must be right.
  bool someAnswered = false;
};

TEST(ServiceShapesTest, EveryShapeWithItsInterface) {
  const std::string text = "prefix = \"BASE/4hq8tvwd/wxcheck?url=\"\n";
  const std::string jsonApi =
      "url = \"BASE/api/check?domain={domain}\"\njson_field = \"/data/code\"\nnormal_values = [0]\n"
      "blocked_values = [-1]\nretry_values = [-2]\nretries = 2\n";
  const std::string guarded = text + "blocked_marker = \"域名被封\"\n";
  const Case cases[] = {
      {"JSON API with transient unknown states, retried", standin::Shape::kJson, jsonApi, kKey, 60, Case::kAnswered, {}},
      // Without retry_values an unknown state is unrecognised, never blocked.
      {"JSON API, unknown states not retried", standin::Shape::kJson,
       "url = \"BASE/api/check?domain={domain}\"\njson_field = \"/data/code\"\nnormal_values = [0]\n"
       "blocked_values = [-1]\n",
       kKey, 60, Case::kUnknownFails, {" failed"}},
      {"rate limit told in the body", standin::Shape::kRateLimit,
       guarded + "retry_marker = \"请求过于频繁\"\nretries = 3\nparallel = 4\n", kKey, 30, Case::kAnswered, {}},
      {"rate limit without a retry marker", standin::Shape::kRateLimit, guarded + "parallel = 4\n", kKey, 30, Case::kGivesUp,
       {"请求过于频繁"}, true},
      {"key in a header", standin::Shape::kKeyHeader,
       jsonApi + "headers = { Authorization = \"Bearer ${QUORVEL_TEST_KEY}\" }\n", kKey, 30, Case::kAnswered, {}},
      {"key in a header, expired", standin::Shape::kKeyHeader,
       jsonApi + "headers = { Authorization = \"Bearer ${QUORVEL_TEST_KEY}\" }\n", "expired-key", 30, Case::kGivesUp,
       {"HTTP/1.1 401 Unauthorized", "key无效"}},
      {"key after the domain", standin::Shape::kKeyQuery,
       "url = \"BASE/api/check?domain={domain}&key=${QUORVEL_TEST_KEY}\"\nblocked_marker = \"域名被封\"\n", kKey, 30,
       Case::kAnswered, {}},
      {"key after the domain, expired", standin::Shape::kKeyQuery,
       "url = \"BASE/api/check?domain={domain}&key=${QUORVEL_TEST_KEY}\"\nblocked_marker = \"域名被封\"\n",
       "expired-key", 30, Case::kGivesUp, {"HTTP/1.1 400 Bad Request", "key无效"}},
      {"域名不正常 for blocked", standin::Shape::kNotNormal, text + "marker = \"正常\"\nblocked_marker = \"不正常\"\n",
       kKey, 30, Case::kAnswered, {}},
      {"login page", standin::Shape::kLogin, guarded, kKey, 30, Case::kGivesUp, {"用户登录"}},
      {"recharge page", standin::Shape::kRecharge, guarded, kKey, 30, Case::kGivesUp, {"余额不足，请充值"}},
      {"redirect to a login page", standin::Shape::kRedirectLogin, guarded, kKey, 30, Case::kGivesUp, {"用户登录"}},
      {"POST-only JSON API", standin::Shape::kPostJson,
       "url = \"BASE/api/check\"\nmethod = \"POST\"\nbody = '{\"action\":\"check\",\"domain\":\"{domain}\"}'\n"
       "headers = { \"Content-Type\" = \"application/json\" }\njson_field = \"/status\"\n"
       "normal_values = [\"normal\"]\nblocked_values = [\"blocked\"]\n",
       kKey, 30, Case::kAnswered, {}},
      {"POST-only JSON API asked with a GET", standin::Shape::kPostJson,
       "url = \"BASE/api/check?domain={domain}\"\njson_field = \"/status\"\nnormal_values = [\"normal\"]\n", kKey, 30,
       Case::kGivesUp, {"HTTP/1.1 405 Method Not Allowed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapedStandin standin(c.shape);
    ScratchDir dir;
    std::string pool;
    std::vector<std::string> domains;
    for (int i = 0; i < c.domains; ++i) {
      domains.push_back("site" + std::to_string(i) + ".com");
      pool += domains.back() + "\n";
    }
    const std::string poolFile = dir.File("pool.txt", pool);
    const std::string interfaces =
        dir.File("interfaces.toml", "[[interface]]\nname = \"x\"\n" + Replaced(c.interface, "BASE", standin.Base()));
    const std::string failedFile = std::filesystem::path(interfaces).parent_path() / "failed";
    const Outcome run = RunCheck({"--format", "tsv", "--failed", failedFile, poolFile}, interfaces, c.key);

    std::istringstream lines(run.out);
    std::map<std::string, std::string> verdicts;
    std::size_t blocked = 0;
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      verdicts[line.substr(0, tab)] = line.substr(tab + 1);
    }
    ASSERT_EQ(verdicts.size(), domains.size()) << run.out << run.err;
    std::size_t failed = 0;
    for (const std::string& domain : domains) {
      const bool isBlocked = standin::DomainHash(domain) % 3 == 0;
      const std::string& got = verdicts[domain];
      const std::string truth = isBlocked ? "blocked\t" : "normal\t";
      if (c.expect == Case::kGivesUp) {
        EXPECT_THAT(got, testing::AnyOf("failed\tunrecognised", "failed\thttp-error", "unchecked\tservice-unusable",
                                        c.someAnswered ? truth : "failed\tunrecognised"))
            << domain;
      } else if (c.expect == Case::kUnknownFails && standin::FirstAskUnknown(domain, 20)) {
        EXPECT_EQ(got, "failed\tunrecognised") << domain;
      } else {
        EXPECT_EQ(got, isBlocked ? "blocked\t" : "normal\t") << domain;
      }
      blocked += got == "blocked\t";
      failed += got.rfind("failed", 0) == 0;
    }
    if (c.expect == Case::kAnswered) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_THAT(run.err, HasSubstr(" 0 failed, 0 unchecked"));
      EXPECT_EQ(run.failed, "");
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_NE(run.failed, "");
    }
    if (c.expect == Case::kGivesUp) {
      if (!c.someAnswered) {
        EXPECT_EQ(blocked, 0u) << "a failure counted blocked";
      }
      EXPECT_GE(failed, 5u);
      // Those in flight when the fifth came back may end failed too. A
      // service that answers some (a rate limit whose second runs out) can
      // put verdicts between its refusals on a slow machine, each starting
      // the count afresh, so only a service that never answers is bounded.
      if (!c.someAnswered) {
        EXPECT_LT(failed, 5u + 4u);
      }
      EXPECT_THAT(run.err, HasSubstr("answered 5 times in a row without a verdict, the rest was not sent; it said"));
    }
    if (failed > 0) {
      // The summary says why, as the window's report does.
      EXPECT_THAT(run.err, HasSubstr("; failed: "));
      // In number with the count: "1 unrecognised answer", "2 error answers".
      EXPECT_THAT(run.err, AnyOf(HasSubstr(" 1 unrecognised answer\n"), HasSubstr(" unrecognised answers"),
                                 HasSubstr(" 1 error answer\n"), HasSubstr(" error answers"), HasSubstr(" rate-limited")));
      EXPECT_THAT(run.err, Not(HasSubstr(" 1 unrecognised answers")));
      EXPECT_THAT(run.err, Not(HasSubstr(" 1 error answers")));
    }
    for (const std::string& part : c.told) EXPECT_THAT(run.err, HasSubstr(part));
    // The verdict store keeps each answer's start: with the key masked.
    const std::string store = ReadAll(dir.Path("verdicts.sqlite")) + ReadAll(dir.Path("verdicts.sqlite-wal"));
    EXPECT_NE(store, "");
    for (const std::string& seen : {run.out, run.err, run.failed, store}) {
      EXPECT_THAT(seen, Not(HasSubstr(kKey)));
      EXPECT_THAT(seen, Not(HasSubstr("expired-key")));
    }
    // The key travels where the interface puts it, and nowhere else.
    std::istringstream sent(standin.Headers());
    for (std::string line; std::getline(sent, line);) {
      if (line.rfind("Referer:", 0) == 0) {
        EXPECT_THAT(line, Not(HasSubstr(c.key)));
      }
    }
  }
}

// The probe shows the request with the key hidden, the answer, and the rule.
TEST(ServiceShapesTest, ProbeShowsRequestAnswerAndRule) {
  ShapedStandin standin(standin::Shape::kPostJson);
  ScratchDir dir;
  const std::string interfaces = dir.File(
      "interfaces.toml",
      "[[interface]]\nname = \"x\"\nurl = \"" + standin.Base() + "/api/check?k=${QUORVEL_TEST_KEY}\"\n"
      "method = \"POST\"\nbody = '{\"action\":\"check\",\"domain\":\"{domain}\"}'\n"
      "headers = { \"Content-Type\" = \"application/json\", \"X-Key\" = \"${QUORVEL_TEST_KEY}\" }\n"
      "json_field = \"/status\"\nnormal_values = [\"normal\"]\nblocked_values = [\"blocked\"]\n");
  const Outcome probe = RunCheck({"--probe", "site1.com"}, interfaces, kKey);
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  const bool blocked = standin::DomainHash("site1.com") % 3 == 0;
  EXPECT_THAT(probe.out, HasSubstr("> POST " + standin.Base() + "/api/check?k=***\n"));
  EXPECT_THAT(probe.out, HasSubstr("> X-Key: ***\n"));
  EXPECT_THAT(probe.out, HasSubstr("> Content-Type: application/json\n"));
  EXPECT_THAT(probe.out, HasSubstr("> Referer: " + standin.Base() + "/\n"));
  EXPECT_THAT(probe.out, HasSubstr("> {\"action\":\"check\",\"domain\":\"site1.com\"}\n"));
  EXPECT_THAT(probe.out, HasSubstr("< HTTP/1.1 200 OK\n"));
  EXPECT_THAT(probe.out, HasSubstr(std::string("= ") + (blocked ? "blocked" : "normal") + ": json_field /status = \"" +
                                   (blocked ? "blocked" : "normal") + "\""));
  EXPECT_THAT(probe.out + probe.err, Not(HasSubstr(kKey)));
  // What the service received carried the key where the file put it.
  EXPECT_THAT(standin.Headers(), HasSubstr(std::string("X-Key: ") + kKey));
  EXPECT_THAT(standin.Targets(), HasSubstr(std::string("/api/check?k=") + kKey));

  // An unset variable is refused at start, by name, and nothing is sent.
  ScratchDir other;
  const std::string unset = other.File(
      "interfaces.toml", "[[interface]]\nname = \"x\"\nurl = \"" + standin.Base() + "/?d={domain}&k=${QUORVEL_NO_SUCH_KEY}\"\n");
  const Outcome refused = RunCheck({"--probe", "site1.com"}, unset, kKey);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_THAT(refused.err, HasSubstr("QUORVEL_NO_SUCH_KEY, which is not set"));
}

// The probe's transcript of redirects: each hop's status line and
// Location, whether it was followed and why not; each header line once, as
// sent; an echoed key masked in every spelling, also where the shown part of
// the body is cut.
TEST(ServiceShapesTest, ProbeShowsRedirectHopsAndHidesEchoedKeys) {
  std::mutex mutex;
  int elsewhereAsked = 0;
  standin::ServerOptions elsewhereOptions;
  elsewhereOptions.handle = [&](const standin::Request&) {
    std::lock_guard lock(mutex);
    ++elsewhereAsked;
    return standin::Reply{.status = 200, .contentType = "text/plain", .extraHeaders = "",
                          .body = standin::VerdictBody(true), .domain = ""};
  };
  standin::Server elsewhere(std::move(elsewhereOptions));
  ASSERT_TRUE(elsewhere.Start());
  const std::string elsewhereBase = "http://127.0.0.1:" + std::to_string(elsewhere.Port());
  // Echoed percent-encoded, with its start just before the 2 KiB the probe shows.
  const std::string key = "Tok|en^Secret";
  const std::string echo = std::string(2040, '.') + "Tok%7Cen%5ESecret" + standin::VerdictBody(true);
  standin::ServerOptions options;
  options.handle = [&](const standin::Request& request) {
    if (request.target.rfind("/hop", 0) == 0) {
      return standin::Reply{.status = 302, .contentType = "text/plain", .extraHeaders = "Location: /answer\r\n",
                            .body = "", .domain = ""};
    }
    if (request.target.rfind("/away", 0) == 0) {
      return standin::Reply{.status = 307, .contentType = "text/plain",
                            .extraHeaders = "Location: " + elsewhereBase + "/answer\r\n", .body = "", .domain = ""};
    }
    return standin::Reply{.status = 200, .contentType = "text/plain", .extraHeaders = "", .body = echo, .domain = ""};
  };
  standin::Server service(std::move(options));
  ASSERT_TRUE(service.Start());
  const std::string base = "http://127.0.0.1:" + std::to_string(service.Port());
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> shown;  // in this order
    bool elsewhere;
  };
  const Case cases[] = {
      {"a redirect on the service's origin",
       "/hop",
       {"> User-Agent: probe-agent\n", "< HTTP/1.1 302", "< Location: /answer\n", "= redirect followed\n",
        "< HTTP/1.1 200 OK\n", "***", "= normal"},
       false},
      {"a redirect to another origin with a key header",
       "/away",
       {"< HTTP/1.1 307", "< Location: " + elsewhereBase + "/answer\n",
        "= redirect not followed: it leads to another origin and the request carries a secret\n",
        "= failed (http-error): the status 307 is not 2xx"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string interfaces = dir.File(
        "interfaces.toml", "[[interface]]\nname = \"x\"\nurl = \"" + base + c.path +
                               "?d={domain}\"\nheaders = { X-Key = \"${QUORVEL_TEST_KEY}\", User-Agent = \"probe-agent\" }\n");
    const Outcome probe = RunCheck({"--probe", "site1.com"}, interfaces, key);
    std::size_t at = 0;
    for (const std::string& part : c.shown) {
      const std::size_t found = probe.out.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\n" << probe.out;
      if (found != std::string::npos) at = found + part.size();
    }
    std::size_t agentLines = 0;
    for (std::size_t p = probe.out.find("> User-Agent:"); p != std::string::npos; p = probe.out.find("> User-Agent:", p + 1)) {
      ++agentLines;
    }
    EXPECT_EQ(agentLines, 1u) << probe.out;
    for (const std::string& part : {std::string("Tok"), std::string("Secret"), std::string("%7C")}) {
      EXPECT_EQ(probe.out.find(part), std::string::npos) << part << "\n" << probe.out;
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(elsewhereAsked > 0, c.elsewhere);
  }
}

}  // namespace
}  // namespace quorvel
