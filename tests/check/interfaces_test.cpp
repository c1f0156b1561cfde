/*
 * Checks how interface descriptions written in TOML become request settings, and how faulty ones
 * are refused. Text goes to ParseInterfaces, or a path to LoadInterfaces, and the tests read the
 * InterfacesLoad that comes back: the interfaces on success, or one line of error and no
 * interfaces. Expected refusals are rows of a FaultCase table run through ExpectRefused. The
 * masking and filling in of secrets is also tested directly on Secrets, without a file.
 * Translator, environment variables and temporary files outlive a single check, so the tests that
 * change them put them back.
 */
#include "check/interfaces.h"
#include "check/messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "check/status_query.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A file refused as a whole, with one line naming the file, the line and,
// in part, what is wrong.
struct FaultCase {
  // The whole text handed to the parser, so the line number in wantStart counts from its first
  // line.
  std::string toml;
  std::string wantStart;  // "file:line: "
  std::string wantPart;   // what is wrong, in part
};

// The checks here are EXPECT ones because GoogleTest's ASSERT macros need a function that returns
// void, and this one hands the load back so that a caller can look further into the message.
InterfacesLoad ExpectRefused(const FaultCase& c) {
  const InterfacesLoad load = ParseInterfaces(c.toml, "f.toml");
  EXPECT_TRUE(load.interfaces.empty());
  // Only as much of the message as wantStart is long is compared, and the full text is printed on
  // failure. An empty or shorter error is compared whole and so fails as well.
  EXPECT_EQ(load.error.substr(0, c.wantStart.size()), c.wantStart) << load.error;
  EXPECT_NE(load.error.find(c.wantPart), std::string::npos) << load.error;
  EXPECT_EQ(load.error.find('\n'), std::string::npos) << "one line";
  return load;
}

TEST(InterfacesTest, GoodFileKeepsOrderAndFillsDefaults) {
  // The first interface leaves out every optional key to show the defaults, and the second sets
  // them. The values 64 and 10 are the highest still taken, as 65 and 11 are refused in the fault
  // table below. The scheme in capitals is accepted and kept as it was written.
  const InterfacesLoad load = ParseInterfaces(R"(# two services
[[interface]]
name = "乙号"
prefix = "http://127.0.0.1:8765/4hq8tvwd/wxcheck?url="

[[interface]]
name = "甲号"
prefix = "HTTPS://checker.example.net/c?url="
marker = "正常"
encoding = "gbk"
parallel = 64
interval_ms = 50
retries = 10
)",
                                              "f.toml");
  ASSERT_EQ(load.error, "");
  EXPECT_EQ(load.file, "f.toml");
  ASSERT_EQ(load.interfaces.size(), 2u);
  const Interface& first = load.interfaces[0];
  EXPECT_EQ(first.name, "乙号");
  EXPECT_EQ(first.prefix, "http://127.0.0.1:8765/4hq8tvwd/wxcheck?url=");
  // The file is UTF-8 but markers are held in GBK, so the expected text is converted too. This one
  // is the default, as the first interface names no marker.
  EXPECT_EQ(first.markers, std::vector<Text>{Gbk("域名正常")});
  EXPECT_EQ(first.encoding, std::nullopt);  // as the answer says
  EXPECT_EQ(first.parallel, 1);
  EXPECT_EQ(first.interval, 0ms);
  EXPECT_EQ(first.retries, 0);
  const Interface& second = load.interfaces[1];
  EXPECT_EQ(second.name, "甲号");
  EXPECT_EQ(second.prefix, "HTTPS://checker.example.net/c?url=");
  EXPECT_EQ(second.markers, std::vector<Text>{Gbk("正常")});
  EXPECT_EQ(second.encoding, AnswerEncoding::kGbk);
  EXPECT_EQ(second.parallel, 64);
  EXPECT_FALSE(second.parallelAuto);
  EXPECT_EQ(second.interval, 50ms);
  EXPECT_EQ(second.retries, 10);
}

// Each fault is refused with the line it stands on, so the user can find it.
TEST(InterfacesTest, FaultsNameTheirLine) {
  const std::string good = "[[interface]]\nname = \"a\"\nprefix = \"http://h/?url=\"\n";
  using Case = FaultCase;
  const Case cases[] = {
      {"[[interface]]\nprefix = \"http://h/?url=\"\n", "f.toml:1: ", "no \"name\""},
      {good + "\n[[interface]]\nname = \"b\"\n", "f.toml:5: ", "no \"prefix\""},
      {good + "\n[[interface]]\nname = \"a\"\nprefix = \"http://h/?url=\"\n", "f.toml:6: ", "\"a\" is used twice"},
      {"[[interface]]\nname = 5\nprefix = \"http://h/?url=\"\n", "f.toml:2: ", "\"name\" must be a text"},
      {good + "parallel = \"4\"\n", "f.toml:4: ", "\"parallel\" must be a whole number"},
      {good + "parallel = \"Auto\"\n", "f.toml:4: ", "\"parallel\" must be a whole number or \"auto\""},
      {good + "retries = 1.5\n", "f.toml:4: ", "\"retries\" must be a whole number"},
      {good + "marker = [1]\n", "f.toml:4: ", "\"marker\" must be a text or a list of texts"},
      {"[[interface]]\nname = \"a\"\nprefix = \"ftp://h/?url=\"\n", "f.toml:3: ", "\"prefix\" must be an http://"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://h/?url= x\"\n", "f.toml:3: ", "\"prefix\" must be"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http:///?url=\"\n", "f.toml:3: ", "\"prefix\" must be"},
      // The right shape, but no request could ever be sent: refused at once, saying why.
      {"[[interface]]\nname = \"a\"\nprefix = \"http://h?url=\"\n", "f.toml:3: ",
       "\"prefix\" has no \"/\" between the host and the query"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://user@h/?url=\"\n", "f.toml:3: ",
       "\"prefix\" holds user information (\"user@\" before the host)"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://h:99999/?url=\"\n", "f.toml:3: ",
       "\"prefix\" names the port \"99999\", but a port is a number from 1 to 65535"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://h:8o8o/?url=\"\n", "f.toml:3: ", "names the port \"8o8o\""},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://[::1/?url=\"\n", "f.toml:3: ", "no IPv6 address"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://h:8080\"\n", "f.toml:3: ", "has no \"/\" after the host"},
      {good + "parallel = 0\n", "f.toml:4: ", "\"parallel\" must be from 1 to 64 (it is 0)"},
      {good + "parallel = 65\n", "f.toml:4: ", "\"parallel\" must be from 1 to 64 (it is 65)"},
      {good + "interval_ms = -1\n", "f.toml:4: ", "\"interval_ms\" must be from 0"},
      {good + "retries = 11\n", "f.toml:4: ", "\"retries\" must be from 0 to 10"},
      {good + "encoding = \"latin1\"\n", "f.toml:4: ", "\"encoding\" must be \"UTF-8\" or \"GBK\""},
      {good + "marker = \"\"\n", "f.toml:4: ", "\"marker\" must not be empty"},
      {good + "paralel = 2\n", "f.toml:4: ", "unknown key \"paralel\""},
      {"timeout = 3\n" + good, "f.toml:1: ", "unknown key \"timeout\""},
      {good + "name = \"unterminated\n", "f.toml:4: ", "this is not how TOML is written ("},
      {good + "[interface]\n", "f.toml:4: ", "this is not how TOML is written ("},
      {"", "f.toml:1: ", "no [[interface]] table"},
      {"interface = 3\n", "f.toml:1: ", "[[interface]] tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    ExpectRefused(c);
  }
}

// A pretend translation that puts a mark before the English sentence. A message that went round
// the catalogue would lack the mark, while the English after it still lets a row name the fault it
// expects.
std::string Marked(const char* english) { return std::string("中:") + english; }

// Every fault is told in the user's language: the file and line, then a
// sentence of ours (a TOML syntax error's detail from the parser may follow),
// and an address's fault worded here, not in the web layer.
TEST(InterfacesTest, FaultsAreToldThroughTheCatalogue) {
  // The translator has to be in place before the parse, since the finished message is what the
  // load carries. The setting belongs to no object and would last into other tests.
  SetTranslator(&Marked);
  const std::string head = "[[interface]]\nname = \"a\"\n";
  const FaultCase cases[] = {
      {head + "name = \"unterminated\n", "f.toml:3: ", "中:this is not how TOML is written ("},
      {head + "prefix = \"http://user@h/?url=\"\n", "f.toml:3: ", "中:holds user information"},
      {head + "prefix = \"http://h?url=\"\n", "f.toml:3: ", "中:has no \"/\" between the host"},
      {head + "prefix = \"http://h:0/?url=\"\n", "f.toml:3: ", "中:names the port \"0\""},
      {head + "prefix = \"http://h:8080\"\n", "f.toml:3: ", "中:has no \"/\" after the host"},
      {head + "prefix = \"http://a_b c/?url=\"\n", "f.toml:3: ", "中:"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.toml);
    ExpectRefused(c);
  }
  // Other tests compare the plain English wording. This line is reached even when a row fails,
  // because the checks in ExpectRefused do not leave the test.
  SetTranslator(nullptr);
}

// Environment variables set for the length of a test, put back afterwards.
class ScopedVariables {
 public:
  // A null value unsets the variable. The old value is copied into a string before the change,
  // because the pointer from getenv may no longer hold it after setenv. Name each variable once: a
  // second entry would save the value set by the first, and the destructor would put that back
  // last.
  ScopedVariables(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  // A variable that was not set before is removed again and not left behind as an empty one, since
  // code reading the environment can tell the two apart.
  ~ScopedVariables() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(InterfacesTest, TemplatesHeadersAndSecrets) {
  // The variables must be set before the parse, because the secrets are read from the environment
  // while the file is loaded. The quote inside the first value shows that it is taken as it is.
  ScopedVariables variables{{"QUORVEL_TEST_KEY", "s3cr\"t"}, {"QUORVEL_TEST_USER", "u1"}};
  const InterfacesLoad load = ParseInterfaces(R"(
[[interface]]
name = "get"
url = "https://api.example.org/check?domain={domain}&key=${QUORVEL_TEST_KEY}"
headers = { Authorization = "Bearer ${QUORVEL_TEST_KEY}", "X-User" = "${QUORVEL_TEST_USER}-$HOME" }
marker = ["正常", "safe"]
blocked_marker = "被封"
retry_marker = ["频繁", "too many"]

[[interface]]
name = "post"
url = "http://127.0.0.1:8/api"
method = "post"
body = '{"action":"check","domain":"{domain}"}'
json_field = "/data/code"
normal_values = [0, "ok", true]
blocked_values = [-1]
retry_values = -2.0
)",
                                              "f.toml");
  ASSERT_EQ(load.error, "");
  ASSERT_EQ(load.interfaces.size(), 2u);
  const Interface& get = load.interfaces[0];
  // An interface is described by either a prefix or a url template, so with a url the prefix stays
  // empty.
  EXPECT_EQ(get.prefix, "");
  // The template keeps its ${NAME}: a request fills it in.
  EXPECT_EQ(get.url, "https://api.example.org/check?domain={domain}&key=${QUORVEL_TEST_KEY}");
  EXPECT_EQ(get.method, RequestMethod::kGet);
  const std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer ${QUORVEL_TEST_KEY}"},
                                                                    {"X-User", "${QUORVEL_TEST_USER}-$HOME"}};
  EXPECT_EQ(get.headers, headers);
  // QUORVEL_TEST_KEY is named in both the url and a header, yet its value is listed once.
  EXPECT_EQ(get.secrets.Values(), (std::vector<std::string>{"s3cr\"t", "u1"}));
  // The first marker is converted to GBK; "safe" needs no conversion, as ASCII letters have the
  // same bytes in both encodings.
  EXPECT_EQ(get.markers, (std::vector<Text>{Gbk("正常"), "safe"}));
  EXPECT_EQ(get.blockedMarkers, std::vector<Text>{Gbk("被封")});
  EXPECT_EQ(get.retryMarkers, (std::vector<Text>{Gbk("频繁"), "too many"}));
  // No json_field was given. That differs from an empty one, which is a valid pointer to the whole
  // answer, so the field is optional and not merely an empty string.
  EXPECT_FALSE(get.jsonField);
  // The candidate goes in byte for byte; secrets are hidden wherever shown.
  EXPECT_EQ(InterfaceUrl(get, "a b.com"), "https://api.example.org/check?domain=a b.com&key=s3cr\"t");
  EXPECT_EQ(HideSecrets(get, InterfaceUrl(get, "x.com")), "https://api.example.org/check?domain=x.com&key=***");
  EXPECT_EQ(InterfaceAddressProblem(get), "");

  const Interface& post = load.interfaces[1];
  // The file says "post" in small letters, so the method is read without regard to case, and the
  // GET above is the default for an interface that names none.
  EXPECT_EQ(post.method, RequestMethod::kPost);
  EXPECT_EQ(post.body, "{\"action\":\"check\",\"domain\":\"{domain}\"}");
  // Here the domain travels in the body, so the address is the same whichever domain is asked
  // about.
  EXPECT_EQ(InterfaceUrl(post, "x.com"), "http://127.0.0.1:8/api");
  EXPECT_EQ(post.jsonField, "/data/code");
  using Kind = JsonValue::Kind;
  // Each value is given as its kind, its number, its text and its truth value, with the exact
  // whole number last. An integer fills both number fields, as -1 does below; the other kinds
  // leave the last one at its default.
  EXPECT_EQ(post.normalValues, (std::vector<JsonValue>{{Kind::kInteger, 0, "", false, 0},
                                                       {Kind::kText, 0, "ok", false},
                                                       {Kind::kBool, 0, "", true}}));
  EXPECT_EQ(post.blockedValues, (std::vector<JsonValue>{{Kind::kInteger, -1, "", false, -1}}));
  // A single value is taken like a list of one.
  EXPECT_EQ(post.retryValues, (std::vector<JsonValue>{{Kind::kNumber, -2, "", false}}));  // written -2.0: a float
  // Nothing in this interface uses ${...}, so there is nothing to hide.
  EXPECT_TRUE(post.secrets.empty());
}

// Every spelling of a secret a service may echo is masked, the longest
// first, overlaps as one, every copy, and no mask with its neighbours spells
// one again.
TEST(SecretsTest, MaskingForms) {
  struct Case {
    const char* name;
    Secrets secrets;
    std::string text, want;
  };
  // Two rows traced. In "xabcdefy" the secrets abcd and cdef share "cd", so their union "abcdef"
  // becomes one mask and "x***y" is left. In "aa***" the secret "a***" starts at the second
  // letter; masking it gives "a***", which is the secret once more, so masking goes on until "***"
  // remains. In the last row KEY12 is too short to match, while KEY1234 holds KEY123 and keeps its
  // 4.
  const Case cases[] = {
      {"as sent, every copy", {"KEY123"}, "k=KEY123&again=KEY123", "k=***&again=***"},
      {"percent-encoded, upper hex", {"Tok|en^Secret"}, "echo: Tok%7Cen%5ESecret.", "echo: ***."},
      {"percent-encoded, lower hex", {"Tok|en^Secret"}, "Tok%7cen%5eSecret", "***"},
      {"letters percent-encoded too", {"Tok|en^Secret"}, "%54%6Fk%7Cen^Secret", "***"},
      {"+ for a blank", {"my key 1"}, "q=my+key+1&x", "q=***&x"},
      {"%20 for a blank", {"my key 1"}, "my%20key%201", "***"},
      {"a % of its own, as %25", {"50%off"}, "50%25off and 50%off", "*** and ***"},
      {"JSON-escaped quote and backslash", {"s3cr\"t\\x"}, R"({"key":"s3cr\"t\\x"})", R"({"key":"***"})"},
      {"JSON-escaped slash", {"a/b/c"}, R"({"k":"a\/b\/c"})", R"({"k":"***"})"},
      {"JSON \\u for non-ASCII", {"密钥abc"}, R"({"k":"\u5bc6\u94a5abc"})", R"({"k":"***"})"},
      {"one secret inside another: the longer whole", {"Token", "TopTokenXYZ"}, "key=TopTokenXYZ", "key=***"},
      {"overlapping secrets as one mask", {"abcd", "cdef"}, "xabcdefy", "x***y"},
      {"a mask and its neighbour spell the secret again", {"a***"}, "aa***", "***"},
      {"a near miss stays", {"KEY123"}, "KEY12 KEY1234", "KEY12 ***4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.secrets.Mask(c.text).Str(), c.want);
    // The masked text is searched again, because a mask joined to the characters beside it could
    // form a secret that was not there before.
    EXPECT_FALSE(c.secrets.AnyIn(c.secrets.Mask(c.text).Str()));
  }
}

// The placeholder is put in before the secrets and in the same pass, so a
// secret holding "{domain}" or "${...}" is sent as it is.
TEST(SecretsTest, FillNeverReadsAPlaceholderFromASecret) {
  // Both values look like placeholders on purpose. Filling in the secrets first and the domain
  // afterwards would turn the value of K into x.com, and a repeated pass would turn the value of L
  // into that of K.
  Secrets secrets;
  secrets.Add("K", "{domain}");
  secrets.Add("L", "${K}");
  // So k receives the literal text {domain} and l the literal ${K}. M was never added, and its
  // placeholder stays as written.
  EXPECT_EQ(secrets.Fill("http://h/?d={domain}&k=${K}&l=${L}&m=${M}", "x.com"),
            "http://h/?d=x.com&k={domain}&l=${K}&m=${M}");
  EXPECT_EQ(secrets.Fill("Bearer ${K}"), "Bearer {domain}");
  // Without a domain argument the template's own {domain} is left alone, so the first one in the
  // result comes from the template and the second from the value of K.
  EXPECT_EQ(secrets.Fill("a {domain} ${K}"), "a {domain} {domain}");
}

// The faults of the new keys, each refused at its line; a message about a
// secret names the variable and never its value.
TEST(InterfacesTest, TemplateFaultsNameTheirLine) {
  // The null entry makes sure the variable is unset even if the surrounding environment has it.
  // The empty one is expected to be reported as not set too. The value with a line break would run
  // on into a second header line if it were sent.
  ScopedVariables variables{{"QUORVEL_TEST_KEY", "v@lue"}, {"QUORVEL_TEST_UNSET", nullptr},
                            {"QUORVEL_TEST_EMPTY", ""}, {"QUORVEL_TEST_BREAK", "a\r\nX-Evil: 1"}};
  const std::string head = "[[interface]]\nname = \"a\"\n";
  using Case = FaultCase;
  const Case cases[] = {
      {head + "prefix = \"http://h/?url=\"\nurl = \"http://h/?d={domain}\"\n", "f.toml:4: ", "\"prefix\" or \"url\", not both"},
      {head + "url = \"http://h/?d=\"\n", "f.toml:3: ", "\"url\" must hold {domain} exactly once"},
      {head + "url = \"http://h/{domain}?d={domain}\"\n", "f.toml:3: ", "\"url\" must hold {domain} exactly once"},
      {head + "url = \"http://h/\"\nmethod = \"POST\"\nbody = \"d=x\"\n", "f.toml:3: ", "exactly once in \"url\" or \"body\""},
      {head + "url = \"http://h/?d={domain}\"\nmethod = \"POST\"\nbody = \"d={domain}\"\n", "f.toml:3: ", "exactly once"},
      {head + "url = \"http://h/?d={domain}\"\nbody = \"x\"\n", "f.toml:4: ", "\"body\" is sent only with method = \"POST\""},
      {head + "url = \"http://h/?d={domain}\"\nmethod = \"PUT\"\n", "f.toml:4: ", "\"method\" must be \"GET\" or \"POST\""},
      {head + "url = \"ftp://h/?d={domain}\"\n", "f.toml:3: ", "\"url\" must be an http:// or https:// URL"},
      // The domain belongs in the path, the query or the body, never the host or port.
      {head + "url = \"http://h:{domain}/x\"\n", "f.toml:3: ", "must not hold {domain} in the host or the port"},
      {head + "url = \"http://h{domain}/\"\n", "f.toml:3: ", "must not hold {domain} in the host or the port"},
      {head + "url = \"https://{domain}\"\n", "f.toml:3: ", "must not hold {domain} in the host or the port"},
      // Keys that would be silently unused are refused.
      {head + "prefix = \"http://h/?url=\"\nmethod = \"POST\"\nbody = \"d={domain}\"\n", "f.toml:5: ",
       "\"body\" must not hold {domain}"},
      {head + "prefix = \"http://h/?url=\"\nmarker = \"ok\"\njson_field = \"/c\"\nnormal_values = [0]\n", "f.toml:1: ",
       "\"marker\", \"blocked_marker\" and \"retry_marker\" would not be used"},
      {head + "url = \"http://h/?d={domain}&k=${QUORVEL_TEST_UNSET}\"\n", "f.toml:3: ", "QUORVEL_TEST_UNSET, which is not set"},
      {head + "url = \"http://h/?d={domain}&k=${QUORVEL_TEST_EMPTY}\"\n", "f.toml:3: ", "QUORVEL_TEST_EMPTY, which is not set"},
      {head + "url = \"http://h/?d={domain}&k=${QUORVEL TEST}\"\n", "f.toml:3: ", "${ must start the name"},
      {head + "url = \"http://h/?d={domain}&k=${QUORVEL_TEST_KEY\"\n", "f.toml:3: ", "${ must start the name"},
      // A secret that makes the URL unusable is not shown in the message.
      {head + "url = \"http://${QUORVEL_TEST_KEY} h/?d={domain}\"\n", "f.toml:3: ", "http://*** h/?d="},
      {head + "url = \"http://h/?d={domain}\"\nheaders = \"X: 1\"\n", "f.toml:4: ", "\"headers\" must be a table"},
      {head + "url = \"http://h/?d={domain}\"\nheaders = { \"Bad Name\" = \"1\" }\n", "f.toml:4: ", "not a header name"},
      {head + "url = \"http://h/?d={domain}\"\nheaders = { X = 1 }\n", "f.toml:4: ", "must be a text"},
      {head + "url = \"http://h/?d={domain}\"\nheaders = { X = \"${QUORVEL_TEST_BREAK}\" }\n", "f.toml:4: ", "must stay on one line"},
      {head + "url = \"http://h/?d={domain}\"\nheaders = { X = \"${QUORVEL_TEST_UNSET}\" }\n", "f.toml:4: ", "QUORVEL_TEST_UNSET"},
      {head + "url = \"http://h/?d={domain}\"\nmethod = \"POST\"\nbody = \"${QUORVEL_TEST_UNSET}\"\n", "f.toml:5: ", "QUORVEL_TEST_UNSET"},
      {head + "prefix = \"http://h/?url=\"\nmarker = []\n", "f.toml:4: ", "\"marker\" must be a text or a list"},
      {head + "prefix = \"http://h/?url=\"\nblocked_marker = [\"x\", \"\"]\n", "f.toml:4: ", "\"blocked_marker\" must not be empty"},
      {head + "prefix = \"http://h/?url=\"\nretry_marker = 3\n", "f.toml:4: ", "\"retry_marker\" must be a text"},
      {head + "prefix = \"http://h/?url=\"\njson_field = \"data.code\"\nnormal_values = [0]\n", "f.toml:4: ", "JSON Pointer"},
      {head + "prefix = \"http://h/?url=\"\njson_field = \"/a~2\"\nnormal_values = [0]\n", "f.toml:4: ", "JSON Pointer"},
      {head + "prefix = \"http://h/?url=\"\njson_field = \"/code\"\n", "f.toml:1: ", "needs \"normal_values\""},
      {head + "prefix = \"http://h/?url=\"\nnormal_values = [0]\n", "f.toml:1: ", "need \"json_field\""},
      {head + "prefix = \"http://h/?url=\"\njson_field = \"/c\"\nnormal_values = [[0]]\n", "f.toml:5: ", "list of numbers, texts or true/false"},
      {head + "prefix = \"http://h/?url=\"\njson_field = \"/c\"\nnormal_values = []\n", "f.toml:5: ", "must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    const InterfacesLoad load = ExpectRefused(c);
    // This looks for the value of QUORVEL_TEST_KEY in every row's message. The value is spelt
    // unusually so that it cannot turn up by chance in the wording of a fault.
    EXPECT_EQ(load.error.find("v@lue"), std::string::npos) << "a secret in a message";
  }
}

// Every key the list names is one the file takes (the list is what messages
// suggest from).
// A misspelt key gets the known key one or two edits away as a hint; a word
// far from every key, or as near to two of them, gets none.
TEST(InterfacesTest, UnknownKeysNameTheKeyMeant) {
  const std::string good = "[[interface]]\nname = \"a\"\nprefix = \"http://h/?url=\"\n";
  struct Case {
    std::string line;
    std::string want;  // the whole fault after "f.toml:4: "
  };
  const Case cases[] = {
      {"paralel = 2", "unknown key \"paralel\"; did you mean \"parallel\"?"},
      {"retires = 1", "unknown key \"retires\"; did you mean \"retries\"?"},          // two letters swapped
      {"Parallel = 2", "unknown key \"Parallel\"; did you mean \"parallel\"?"},       // keys are case-sensitive
      {"intervall_ms = 5", "unknown key \"intervall_ms\"; did you mean \"interval_ms\"?"},
      {"markr = \"x\"", "unknown key \"markr\"; did you mean \"marker\"?"},
      {"encodeing = \"GBK\"", "unknown key \"encodeing\"; did you mean \"encoding\"?"},
      {"paralell_x = 2", "unknown key \"paralell_x\""},  // three edits away
      {"timeout = 3", "unknown key \"timeout\""},
      {"uri = \"x\"", "unknown key \"uri\"; did you mean \"url\"?"},
      {"ur = \"x\"", "unknown key \"ur\"; did you mean \"url\"?"},
      {"ab = 1", "unknown key \"ab\""},  // a short word reaches one edit only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const InterfacesLoad load = ParseInterfaces(good + c.line + "\n", "f.toml");
    // The whole message is compared, unlike in ExpectRefused, so a hint that should not be there
    // fails the row just as a missing one does.
    EXPECT_EQ(load.error, "f.toml:4: " + c.want);
  }
}

TEST(InterfacesTest, KnownKeysAreAccepted) {
  // Two texts are needed because some keys exclude each other, such as url and prefix. This url
  // holds no {domain}, which is accepted because the POST body holds it; with a prefix the body
  // must not, hence the plain "d=1" in the other text.
  const std::string withUrl = R"([[interface]]
name = "n"
url = "http://h/x"
method = "POST"
body = "d={domain}"
headers = { X = "1" }
json_field = "/c"
normal_values = [0]
blocked_values = [1]
retry_values = [2]
encoding = "GBK"
parallel = 2
interval_ms = 1
retries = 1
notify = "http://hook/x"
notify_format = "wecom"
)";
  // Markers judge an answer that json_field does not: they go with a prefix.
  const std::string withPrefix = R"([[interface]]
name = "n"
prefix = "http://h/?url="
method = "POST"
body = "d=1"
headers = { X = "1" }
marker = "m"
blocked_marker = "b"
retry_marker = "r"
)";
  EXPECT_EQ(ParseInterfaces(withUrl, "f.toml").error, "");
  EXPECT_EQ(ParseInterfaces(withPrefix, "f.toml").error, "");
  EXPECT_EQ(ParseInterfaces("[[interface]]\nname = \"n\"\nprefix = \"http://h/?url=\"\n", "f.toml").error, "");
  // An empty pointer is the whole answer; every spelling of "encoding".
  const InterfacesLoad whole = ParseInterfaces(
      "[[interface]]\nname = \"n\"\nprefix = \"http://h/?url=\"\njson_field = \"\"\nnormal_values = [0]\n", "f.toml");
  ASSERT_EQ(whole.error, "");
  // The pointer is present and empty, which the optional field keeps apart from no pointer at all.
  EXPECT_EQ(whole.interfaces.front().jsonField, "");
  const std::pair<std::string_view, AnswerEncoding> spellings[] = {
      {"UTF-8", AnswerEncoding::kUtf8}, {"utf8", AnswerEncoding::kUtf8},    {"GBK", AnswerEncoding::kGbk},
      {"cp936", AnswerEncoding::kGbk},  {"gb2312", AnswerEncoding::kGbk}, {"GB18030", AnswerEncoding::kGbk},
  };
  for (const auto& [spelling, encoding] : spellings) {
    const InterfacesLoad load = ParseInterfaces(
        "[[interface]]\nname = \"n\"\nprefix = \"http://h/?url=\"\nencoding = \"" + std::string(spelling) + "\"\n",
        "f.toml");
    ASSERT_EQ(load.error, "") << spelling;
    EXPECT_EQ(load.interfaces.front().encoding, encoding) << spelling;
  }
  for (const std::string_view key : KnownInterfaceKeys()) {
    // The line break in front ties the match to the start of a line; without it "marker = " would
    // also be found inside "blocked_marker = ". The two texts above must therefore keep one key to
    // a line with a single blank on each side of the equals sign.
    const std::string line = "\n" + std::string(key) + " = ";
    EXPECT_TRUE(withUrl.find(line) != std::string::npos || withPrefix.find(line) != std::string::npos) << key;
  }
}

// The example file the package installs reads as it stands, and with its
// commented interfaces taken in: one of each shape, and every key shown.
TEST(InterfacesTest, ExampleFileReads) {
  std::ifstream in(QUORVEL_EXAMPLE_FILE, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that could not be opened also ends up as empty text, so this catches a wrong path
  // before the parser sees it.
  ASSERT_FALSE(text.str().empty()) << QUORVEL_EXAMPLE_FILE;
  const InterfacesLoad asShipped = ParseInterfaces(text.str(), "example.toml");
  ASSERT_EQ(asShipped.error, "");
  EXPECT_EQ(asShipped.interfaces.size(), 1u);
  EXPECT_TRUE(asShipped.interfaces[0].parallelAuto);

  std::string uncommented;
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    // A commented line counts as a setting if only small letters and underscores stand between "#
    // " and the first " = ". In "# retries = 3" the first other character is the blank at position
    // 9, which is also where " = " begins, so the line is taken in. In "# the key = value" they
    // are at 5 and 9, so it stays a comment.
    const bool setting = line.rfind("# [[interface]]", 0) == 0 ||
                         (line.rfind("# ", 0) == 0 && line.find(" = ") != std::string::npos &&
                          line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 2) == line.find(" = "));
    // Each line gives exactly one line back, so a line number in an error from the second parse
    // also fits the example file.
    uncommented += (setting ? line.substr(2) : line) + "\n";
  }
  // Every key a file may hold is shown there at least once.
  for (const std::string_view known : KnownInterfaceKeys()) {
    EXPECT_NE(uncommented.find("\n" + std::string(known) + " = "), std::string::npos) << known;
  }
  // One of the commented interfaces takes its secret from this variable, and an unset variable
  // would have the whole file refused.
  ScopedVariables key{{"QUORVEL_KEY", "example-key"}};
  const InterfacesLoad all = ParseInterfaces(uncommented, "example.toml");
  ASSERT_EQ(all.error, "");
  // This must stop the test on failure, since the checks below index up to the fourth interface
  // and rely on the order in the file.
  ASSERT_EQ(all.interfaces.size(), 4u);
  EXPECT_FALSE(all.interfaces[0].blockedMarkers.empty());
  EXPECT_EQ(all.interfaces[1].jsonField, "/data/code");
  EXPECT_EQ(all.interfaces[2].secrets.Values(), std::vector<std::string>{"example-key"});
  EXPECT_EQ(all.interfaces[3].method, RequestMethod::kPost);
}

// Gives each test a folder of its own and remembers the variables that decide where the file is
// looked for, so a test may change them freely and leave the restoring to TearDown.
class InterfacesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quorvel-interfaces-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    // The loop runs over what was saved, not over kVariables: if SetUp stopped at mkdtemp,
    // GoogleTest still calls TearDown, and nothing may be unset that was never recorded.
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
    std::filesystem::remove_all(dir_);
  }
  // The name may lead into a subfolder, which must exist already. The stream is a temporary that
  // closes at the end of its statement, so the text is written out before the path is returned.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The order matters: saved_ runs parallel to this array, and the table of lookup cases lists its
  // three values in the same order.
  static constexpr const char* kVariables[] = {kInterfacesFileVariable, "XDG_CONFIG_HOME", "HOME"};
  std::string dir_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(InterfacesFileTest, AMissingFileNamedByTheVariableIsAnError) {
  const std::string named = dir_ + "/typo.toml";
  // The variable makes the difference: a missing path that it names is an error, so a typing
  // mistake is noticed, while the next test has a missing file fall back to the built-in
  // interface.
  setenv(kInterfacesFileVariable, named.c_str(), 1);
  const InterfacesLoad load = LoadInterfaces(InterfacesFilePath());
  EXPECT_EQ(load.error, named + ": no such file (named by QUORVEL_INTERFACES)");
  EXPECT_TRUE(load.interfaces.empty());
}

TEST_F(InterfacesFileTest, MissingFileGivesTheBuiltInInterface) {
  const InterfacesLoad load = LoadInterfaces(dir_ + "/none.toml");
  EXPECT_EQ(load.error, "");
  // An empty file name tells the caller that the interface came from no file.
  EXPECT_EQ(load.file, "");
  ASSERT_EQ(load.interfaces.size(), 1u);
  EXPECT_EQ(load.interfaces[0].name, "①号接口");
  EXPECT_EQ(load.interfaces[0].prefix, CheckUrlPrefix());
  EXPECT_EQ(load.interfaces[0].parallel, 1);
  EXPECT_EQ(load.interfaces[0].markers, std::vector<Text>{Gbk("域名正常")});
}

TEST_F(InterfacesFileTest, FileIsReadAndItsFaultsNameIt) {
  const std::string good = Write("good.toml", "[[interface]]\nname = \"x\"\nprefix = \"http://h/?url=\"\n");
  const InterfacesLoad load = LoadInterfaces(good);
  EXPECT_EQ(load.error, "");
  EXPECT_EQ(load.file, good);
  ASSERT_EQ(load.interfaces.size(), 1u);
  EXPECT_EQ(load.interfaces[0].name, "x");

  const std::string bad = Write("bad.toml", "[[interface]]\nname = \"x\"\nprefix = \"http://h/?url=\"\nparallel = 0\n");
  // The 4 added to the length covers the characters of ":4: ", the line on which parallel = 0
  // stands.
  EXPECT_EQ(LoadInterfaces(bad).error.substr(0, bad.size() + 4), bad + ":4: ");
}

TEST_F(InterfacesFileTest, PathThatCannotBeReadIsAnError) {
  // The path exists but is a folder, so this must not pass for a missing file and bring in the
  // built-in interface.
  InterfacesLoad load = LoadInterfaces(dir_);
  EXPECT_TRUE(load.interfaces.empty());
  EXPECT_EQ(load.error, dir_ + ": cannot be read");
  if (geteuid() != 0) {  // permissions do not stop the superuser
    const std::string locked = Write("locked.toml", "[[interface]]\n");
    // Mode 0 keeps even the owner from reading. The file can still be removed in TearDown, because
    // deleting depends on the folder's permissions and not on the file's.
    chmod(locked.c_str(), 0);
    load = LoadInterfaces(locked);
    EXPECT_TRUE(load.interfaces.empty());
    EXPECT_EQ(load.error, locked + ": cannot be read");
  }
}

// Only "no such file" means there is no file: a folder on the way that is no
// folder, a loop of links, or one that cannot be searched is reported like a
// faulty file, never passed over for the placeholder service.
TEST_F(InterfacesFileTest, FolderOnTheWayThatCannotBeSearchedIsAnError) {
  const std::string plainFile = Write("config", "not a folder");
  // The link points to itself, so following it never arrives anywhere. The other path treats a
  // plain file as if it were a folder.
  std::filesystem::create_symlink(dir_ + "/loop", dir_ + "/loop");
  std::vector<std::string> paths = {plainFile + "/quorvel/interfaces.toml", dir_ + "/loop/interfaces.toml"};
  if (geteuid() != 0) {  // permissions do not stop the superuser
    const std::string locked = dir_ + "/locked";
    std::filesystem::create_directories(locked + "/quorvel");
    // The file is well formed and written before the folder is locked, so the missing search
    // permission is the only thing that keeps it from loading.
    Write("locked/quorvel/interfaces.toml", "[[interface]]\nname = \"x\"\nprefix = \"http://h/?url=\"\n");
    chmod(locked.c_str(), 0600);  // readable, not searchable
    paths.push_back(locked + "/quorvel/interfaces.toml");
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const InterfacesLoad load = LoadInterfaces(path);
    EXPECT_TRUE(load.interfaces.empty());
    EXPECT_EQ(load.file, path);
    // A search backwards from position 0 can match only at the very start, so this tests the
    // beginning of the message. The reason in the parentheses differs from path to path and is not
    // compared.
    EXPECT_EQ(load.error.rfind(path + ": cannot be read (", 0), 0u) << load.error;
  }
  // The folder has to be opened again, or remove_all in TearDown could not reach what lies inside
  // it.
  if (geteuid() != 0) chmod((dir_ + "/locked").c_str(), 0700);
  // A folder that is simply missing is still "no file".
  EXPECT_EQ(LoadInterfaces(dir_ + "/none/quorvel/interfaces.toml").error, "");
}

TEST_F(InterfacesFileTest, WhereTheFileIsLookedFor) {
  struct Case {
    // nullopt leaves the variable unset and an empty string sets it to nothing; the rows expect
    // both to be passed over alike.
    std::optional<std::string> named, config, home;
    std::string want;
  };
  const Case cases[] = {
      {"/etc/q.toml", "/cfg", "/home/u", "/etc/q.toml"},
      {"", "/cfg", "/home/u", "/cfg/quorvel/interfaces.toml"},
      {std::nullopt, "/cfg", "/home/u", "/cfg/quorvel/interfaces.toml"},
      // A relative XDG_CONFIG_HOME is not a valid one and is passed over.
      {std::nullopt, "cfg", "/home/u", "/home/u/.config/quorvel/interfaces.toml"},
      {std::nullopt, "", "/home/u", "/home/u/.config/quorvel/interfaces.toml"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/quorvel/interfaces.toml"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::optional<std::string> values[] = {c.named, c.config, c.home};
    // All three variables are written for every row, so nothing is carried over from the row
    // before or from the surrounding environment.
    for (std::size_t i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(kVariables[i], values[i]->c_str(), 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
    EXPECT_EQ(InterfacesFilePath(), c.want);
  }
}

}  // namespace
}  // namespace quorvel
