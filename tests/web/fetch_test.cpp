/*
 * Sends requests through FetchUrl, and in one test through FetchBatch, to servers on loopback,
 * then compares the bytes that went out and the body, headers, cookies and outcome that came back.
 * Raw servers follow a script and record what they receive; httplib servers serve where a handler
 * or TLS is needed, and a real tinyproxy checks the proxy path. A recorder keeps growing, so a
 * test that calls one server repeatedly notes the size before a call and looks at what follows it.
 * Settings and the wait hook outlive a call, so the fixture puts them back after each test.
 */
#include "web/fetch.h"

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/web/compressed_answers.h"
#include "tests/web/loopback.h"
#include "web/fetch_batch.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::AnswerEach;
using testing::HttpResponse;
using testing::MakeTestCertificates;
using testing::RawConnection;
using testing::RawServer;
using testing::TinyProxy;

const std::string kAgent(kDefaultUserAgent);

ByteSet Bytes(std::string_view text) { return ByteSet(text.begin(), text.end()); }
std::string Str(const ByteSet& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string Base(int port) { return "http://127.0.0.1:" + std::to_string(port); }
std::string SecureBase(int port) { return "https://127.0.0.1:" + std::to_string(port); }

// The head of the first request a server received, without its body.
std::string FirstHead(const std::string& received) {
  // The + 4 keeps the blank line in the result, so the size of the head is also the offset at
  // which the body starts; LargeBodyGoesWholeWithoutExpect relies on that.
  return received.substr(0, received.find("\r\n\r\n") + 4);
}

// received with the client's own Accept-Encoding line taken out, after
// checking it is there once and names gzip and deflate. Which other codings
// it lists depends on how the client library was built.
std::string WithoutOwnAcceptEncoding(const std::string& received) {
  // The leading CR LF ties the match to the start of a line, so the same words inside another
  // header's value are not taken for the header.
  const std::string name = "\r\nAccept-Encoding: ";
  const std::size_t at = received.find(name);
  EXPECT_NE(at, std::string::npos) << received;
  // EXPECT_NE records the failure but goes on, so this return is needed: the substr calls below
  // would throw on npos.
  if (at == std::string::npos) return received;
  EXPECT_EQ(received.find(name, at + 1), std::string::npos) << received;
  // The match itself begins with CR LF, so the search for the line's end has to start two bytes
  // further on; from at it would find the same CR LF again.
  const std::size_t end = received.find("\r\n", at + 2);
  const std::string value = received.substr(at + name.size(), end - at - name.size());
  EXPECT_THAT(value, ::testing::HasSubstr("gzip"));
  EXPECT_THAT(value, ::testing::HasSubstr("deflate"));
  // The cut runs from the CR LF before the name up to, but not including, the CR LF after the
  // value, so the lines on either side stay joined by exactly one line break.
  return received.substr(0, at) + received.substr(end);
}

// Bounds short enough that a server which falls silent ends its call quickly.
constexpr FetchLimits kQuickBounds{.connect = std::chrono::milliseconds(3000), .idle = std::chrono::milliseconds(700)};

// Tests change the fetch settings and the wait hook through free functions, so a change would leak
// into the next test. TearDown sets both back to their defaults, which also drops hooks that hold
// references to a finished test's local variables.
class FetchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetFetchSettings(FetchSettings{});
    SetFetchWaitHook({});
  }
  // Changes the CA file alone and keeps the other settings as they are. Until a test calls this,
  // an https server using the test certificates is refused, as TlsCertificateIsVerified checks
  // first.
  static void TrustTestAuthority() {
    FetchSettings settings = GetFetchSettings();
    settings.caFile = MakeTestCertificates().caFile;
    SetFetchSettings(settings);
  }
};

// An httplib server on a free loopback port, on its own thread.
template <typename Server>
class Running {
 public:
  // The arguments go straight to the server's constructor: certificate and key paths for an
  // SSLServer, none for a plain Server.
  template <typename... Args>
  explicit Running(Args&&... args) : server(std::forward<Args>(args)...) {
    // Close after each answer, so stopping never waits on a kept-alive connection.
    server.set_keep_alive_max_count(1);
  }
  // stop() makes listen_after_bind return, which lets the join finish. The joinable check covers
  // an object whose Start was not called; destroying a thread that is still joinable would end the
  // program.
  ~Running() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Binds before the thread starts, so the port is known here, then waits until the server runs,
  // so the caller may send a request, or let the destructor stop the server, straight away. Call
  // it once per object, because a second call would assign over a running thread.
  int Start(const char* address = "127.0.0.1") {
    const int port = server.bind_to_any_port(address);
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
  }
  Server server;

 private:
  // The thread reaches server through this, so it has to end before server is destroyed. The
  // destructor's body joins it before the members go.
  std::thread thread_;
};

// ---- What goes on the wire -------------------------------------------------

TEST_F(FetchTest, UrlAloneSendsDefaultHeadersAndReturnsBodyAsSent) {
  // The explicit length of 6 keeps the NUL byte from ending the string. NUL, 0xFF and a trailing
  // line break must all come back unchanged.
  const std::string body("a\0b\xFF\r\n", 6);
  RawServer server(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", body)));
  const std::string url = Base(server.Port()) + "/path/x.php?q=1&r=%41";
  EXPECT_EQ(Str(FetchUrl(url)), body);
  // The whole head is compared, so an added, missing or reordered line fails here. "%41" stays
  // encoded in both the request line and the Referer line.
  EXPECT_EQ(WithoutOwnAcceptEncoding(server.Received()), "GET /path/x.php?q=1&r=%41 HTTP/1.1\r\n"
                               "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                               "User-Agent: " + kAgent + "\r\n"
                               "Accept: */*\r\n"
                               "Referer: " + url + "\r\n"
                               "Accept-Language: zh-cn\r\n\r\n");
}

TEST_F(FetchTest, MethodsAndBodies) {
  RawServer server(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "ok")));
  const std::string url = Base(server.Port()) + "/m";
  struct Case {
    // As the rows show, 0 sends GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS and 5 DELETE, while 9, -1
    // and no value at all also send GET.
    std::optional<int> method;
    std::optional<Text> bodyText;
    // Bytes win over text when both are given: "a=1" with "xyz9" sends "xyz9". After the call the
    // vector holds the body that was chosen, so text given alone is copied into it, but with GET
    // it stays empty.
    std::string bodyBytes;
    // "-" stands for a header that was not sent. A POST without a body still announces length 0
    // and the form type, while PUT, DELETE and OPTIONS send a length and no type.
    std::string wantRequest;  // request line, Content-Length, Content-Type, body
    std::string wantBodyBytes;
  };
  const std::string form = "application/x-www-form-urlencoded";
  const Case cases[] = {
      {9, "a=1", "", "GET /m HTTP/1.1 | - | - | ", ""},
      {-1, {}, "", "GET /m HTTP/1.1 | - | - | ", ""},
      {0, "a=1", "", "GET /m HTTP/1.1 | - | - | ", ""},
      {1, "a=1", "", "POST /m HTTP/1.1 | 3 | " + form + " | a=1", "a=1"},
      {1, "a=1", "xyz9", "POST /m HTTP/1.1 | 4 | " + form + " | xyz9", "xyz9"},
      {1, {}, "", "POST /m HTTP/1.1 | 0 | " + form + " | ", ""},
      {3, {}, std::string("\0\x01\x02", 3), "PUT /m HTTP/1.1 | 3 | - | " + std::string("\0\x01\x02", 3),
       std::string("\0\x01\x02", 3)},
      {5, "d", "", "DELETE /m HTTP/1.1 | 1 | - | d", "d"},
      {4, {}, "", "OPTIONS /m HTTP/1.1 | 0 | - | ", ""},
      // HEAD carries no body even when one is given; the caller's bytes are still filled in.
      {2, "h", "", "HEAD /m HTTP/1.1 | - | - | ", "h"},
  };
  // Counts the recorded bytes that belong to earlier rows, so each row looks at its own request
  // alone.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantRequest);
    ByteSet bodyBytes = Bytes(c.bodyBytes);
    const ByteSet answer = FetchUrl(url, {.method = c.method, .bodyText = c.bodyText, .bodyBytes = &bodyBytes});
    EXPECT_EQ(Str(answer), c.method == 2 ? "" : "ok");
    EXPECT_EQ(Str(bodyBytes), c.wantBodyBytes);

    const std::string received = server.Received().substr(seen);
    seen += received.size();
    const size_t headEnd = received.find("\r\n\r\n");
    // Stopping two bytes into the blank line keeps the CR LF of the last header, so value() finds
    // a line end for that header too.
    const std::string head = received.substr(0, headEnd + 2);
    auto value = [&head](const std::string& name) {
      const size_t at = head.find("\r\n" + name + ": ");
      if (at == std::string::npos) return std::string("-");
      // The 4 covers the CR LF before the name and the ": " after it, which puts from on the first
      // byte of the value.
      const size_t from = at + name.size() + 4;
      return head.substr(from, head.find("\r\n", from) - from);
    };
    EXPECT_EQ(head.substr(0, head.find("\r\n")) + " | " + value("Content-Length") + " | " +
                  value("Content-Type") + " | " + received.substr(headEnd + 4),
              c.wantRequest);
    EXPECT_THAT(head, Not(HasSubstr("Expect:")));
  }
}

// The request target goes out encoded; the Referer line carries the URL as
// the caller gave it, and only what could break that line is encoded there.
TEST_F(FetchTest, RequestTargetAndRefererCannotBreakTheRequest) {
  RawServer server(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "ok")));
  const std::string base = Base(server.Port());
  // In GBK these two characters are the bytes D6 D0 and CE C4, which is why the request target
  // must hold %D6%D0%CE%C4 and not the longer UTF-8 form.
  const std::string zhong = Gbk("中"), wen = Gbk("文");
  struct Case {
    std::string path, wantTarget, wantReferer;
  };
  // A "#" goes out as %23 in the target, so the fragment reaches the server as part of the
  // request. The Referer line keeps "#", spaces and GBK bytes as they are and encodes control
  // bytes. The second row's CR LF becomes %0D%0A in both places; sent raw it would start an
  // X-Injected line.
  const Case cases[] = {
      {"/sp ace/" + zhong + wen + "?q=" + zhong + "#sec", "/sp%20ace/%D6%D0%CE%C4?q=%D6%D0%23sec",
       base + "/sp ace/" + zhong + wen + "?q=" + zhong + "#sec"},
      {"/a b\r\nX-Injected: 1?q=" + zhong + "#frag", "/a%20b%0D%0AX-Injected:%201?q=%D6%D0%23frag",
       base + "/a b%0D%0AX-Injected: 1?q=" + zhong + "#frag"},
      {"/t\tx\x01\x7F", "/t%09x%01%7F", base + "/t%09x%01%7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.path));
    const size_t seen = server.Received().size();
    Text headers;
    EXPECT_EQ(Str(FetchUrl(base + c.path, {.headers = &headers})), "ok");
    const std::string head = server.Received().substr(seen);
    EXPECT_THAT(head, StartsWith("GET " + c.wantTarget + " HTTP/1.1\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nReferer: " + c.wantReferer + "\r\n"));
    EXPECT_THAT(head, Not(HasSubstr("\r\nX-Injected")));
    // The caller's header text is filled with the lines that were added, and the Referer there
    // already has its control bytes encoded. The agent is on the wire but not in this text.
    EXPECT_EQ(headers, "Accept: */*\r\nReferer: " + c.wantReferer + "\r\nAccept-Language: zh-cn");
  }
}

TEST_F(FetchTest, RequestTargetGoesAsItStands) {
  // No dot segments are resolved, no percent sign is checked, nothing is re-encoded.
  RawServer server(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "ok")));
  // This target holds no space, control byte, "#" or non-ASCII byte, the things the test above
  // sees encoded, so it has to match byte for byte.
  const std::string target = "/a/../b/./c%zz%?x=[1]&y='%41'@:;,";
  EXPECT_EQ(Str(FetchUrl(Base(server.Port()) + target)), "ok");
  EXPECT_THAT(server.Received(), StartsWith("GET " + target + " HTTP/1.1\r\n"));
}

TEST_F(FetchTest, OnlyWholeHeaderLinesAreSent) {
  RawServer server(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "ok")));
  // CR LF alone separates lines here. That makes "bare\rX-Evil: 1" and "X-B: 2\nX-Evil: 2" one
  // line each, with a lone CR or LF inside, next to a line without a colon, a line without a value
  // and a blank line.
  Text headers = "x-a: 1\r\nbare\rX-Evil: 1\r\nno colon\r\nx-empty:\r\n\r\nX-B: 2\nX-Evil: 2\r\nx-c: 3";
  FetchUrl(Base(server.Port()) + "/", {.headers = &headers, .completeHeaders = false});
  // The text handed back has its names capitalised, and the blank line and the line without a
  // colon are gone. The two lines with a lone CR or LF are still in it, although they are not
  // sent.
  EXPECT_EQ(headers, "X-A: 1\r\nBare\rX-Evil: 1\r\nX-Empty:\r\nX-B: 2\nX-Evil: 2\r\nX-C: 3");
  // Of the five lines left in the text three reach the wire. A server that takes a lone CR or LF
  // for a line end would read X-Evil as a header of its own, so those two lines are held back
  // whole. An empty value is no reason to drop a line: X-Empty goes out.
  EXPECT_EQ(WithoutOwnAcceptEncoding(server.Received()), "GET / HTTP/1.1\r\n"
                               "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                               "User-Agent: " + kAgent + "\r\n"
                               "X-A: 1\r\nX-Empty:\r\nX-C: 3\r\n\r\n");
}

// The agent goes out on a line of its own. An agent that would break that
// line, or a blank agent line, must leave the default agent on the wire and
// never a line the caller's text did not hold.
TEST_F(FetchTest, AgentsThatCannotStandOnTheirOwnLine) {
  RawServer server(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "ok")));
  const std::string base = Base(server.Port());
  // The first two agents hold a lone LF or CR, and the third has nothing but spaces after the
  // colon.
  const char* const cases[] = {"User-Agent: a\nEvil: 1", "User-Agent: a\rEvil: 1",
                               "User-Agent:   "};
  for (const char* text : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    const size_t seen = server.Received().size();
    Text headers = text;
    // Normalising is switched off so that the text reaches the sending step as written, without
    // being tidied first.
    FetchUrl(base + "/", {.headers = &headers, .normalizeHeaders = false});
    const std::string head = server.Received().substr(seen);
    EXPECT_THAT(head, HasSubstr("\r\nUser-Agent: " + kAgent + "\r\n"));
    EXPECT_THAT(head, Not(HasSubstr("Evil")));
    EXPECT_EQ(head.find("User-Agent"), head.rfind("User-Agent"));  // sent once
  }
}

TEST_F(FetchTest, CallerAgentAndCookieLine) {
  RawServer server(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "ok")));
  const std::string base = Base(server.Port());

  // A normalised agent line is used as the agent and sent once.
  Text headers = "user-agent: X/1";
  // With completion off, the Accept, Referer and Accept-Language lines are not added, so the text
  // handed back differs from the caller's in nothing but the spelling of the name.
  FetchUrl(base + "/1", {.headers = &headers, .completeHeaders = false});
  EXPECT_EQ(headers, "User-Agent: X/1");
  std::string head = FirstHead(server.Received());
  EXPECT_THAT(head, HasSubstr("\r\nUser-Agent: X/1\r\n"));
  EXPECT_THAT(head, Not(HasSubstr(kAgent)));

  // Without completion and without headers only the cookie line goes out.
  const size_t seen = server.Received().size();
  Text cookies = "a=1";
  headers.clear();
  FetchUrl(base + "/2", {.cookies = &cookies, .headers = &headers, .completeHeaders = false});
  // The cookie line is appended with a CR LF in front even when the header text is empty. On the
  // wire that must not turn into a blank line, which would end the head early. The default agent
  // in the next check also shows that X/1 did not carry over from the call before.
  EXPECT_EQ(headers, "\r\nCookie: a=1");
  EXPECT_EQ(WithoutOwnAcceptEncoding(server.Received().substr(seen)), "GET /2 HTTP/1.1\r\n"
                                            "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                                            "User-Agent: " + kAgent + "\r\n"
                                            "Cookie: a=1\r\n\r\n");
}

TEST_F(FetchTest, HostThatIsNoHostNameIsNeverContacted) {
  // Through a proxy every request would reach this recorder; these must not.
  RawServer proxy(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "proxied")));
  const Text proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  // In turn: a query right after the host without a slash, an empty URL, a bracket that is not
  // closed, a space in the host, letters in the port, a user name before the host, a port above
  // 65535 and port 0.
  for (const std::string url : {"http://127.0.0.1?x=1", "", "http://[::1:80/", "http://a b/", "http://127.0.0.1:8o8o/",
                                "http://u@127.0.0.1/", "http://127.0.0.1:99999/", "http://127.0.0.1:0/"}) {
    SCOPED_TRACE(url);
    // "stale" shows that the outputs are overwritten even when nothing is sent. The doubled cookie
    // shows two steps: the header line carries "b=1;b=1" as given, while the merge afterwards
    // leaves "b=1" in both cookie texts.
    Text headers, cookies = "b=1;b=1", returned = "stale", response = "stale";
    ByteSet bodyBytes;
    const ByteSet body = FetchUrl(url, {.method = 1, .bodyText = "p=1", .cookies = &cookies,
                                        .returnedCookies = &returned, .headers = &headers,
                                        .responseHeaders = &response, .bodyBytes = &bodyBytes,
                                        .proxy = proxyAddress});
    EXPECT_TRUE(body.empty());
    // Everything up to the send happened; nothing came back.
    EXPECT_THAT(headers, StartsWith("Accept: */*\r\nReferer: "));
    EXPECT_THAT(headers, HasSubstr("\r\nCookie: b=1;b=1"));
    EXPECT_EQ(Str(bodyBytes), "p=1");
    EXPECT_EQ(response, "");
    EXPECT_EQ(returned, "b=1");
    EXPECT_EQ(cookies, "b=1");
  }
  EXPECT_EQ(proxy.Connections(), 0);

  // The same proxy does see a well-formed request.
  EXPECT_EQ(Str(FetchUrl("http://127.0.0.1:9/x", {.proxy = proxyAddress})), "proxied");
  EXPECT_EQ(proxy.Connections(), 1);
}

// The values of every Referer line in what a server received, in order.
std::vector<std::string> Referers(const std::string& received) {
  std::vector<std::string> values;
  const std::string name = "\r\nReferer: ";
  // Each match starts at a CR LF, so stepping on by one byte is enough to find the next line
  // without meeting the same one again.
  for (std::size_t at = received.find(name); at != std::string::npos; at = received.find(name, at + 1)) {
    const std::size_t start = at + name.size();
    values.push_back(received.substr(start, received.find("\r\n", start) - start));
  }
  return values;
}

// A redirect to another origin (here another host and port) takes only the
// origin of the first URL along on the Referer line, so a path or query,
// and any secret in it, never reaches another server; one on the same
// origin keeps the whole URL. RefererForm::kOrigin sends the origin alone
// from the first request on. The bytes each server received are compared.
TEST_F(FetchTest, RefererAcrossOrigins) {
  struct Case {
    std::string name, path;
    RefererForm form;
    std::string ownReferer;  // a header line of the caller's, or ""
    bool batch;              // through FetchBatch, as the status query goes
    std::vector<std::string> wantFirst, wantOther;  // "{url}" and "{origin}" stand for those of the first URL
  };
  // A row without wantOther must end on the first server. The "/near" row expects the full first
  // URL twice, once for "/near" and once for the "/check" it leads to. A Referer line of the
  // caller's own is passed on unchanged, even to the other server.
  const Case cases[] = {
      {"to another host", "/away?url=a.com&key=s3cret", RefererForm::kUrl, "", false, {"{url}"}, {"{origin}"}},
      {"to another host, batch", "/away?url=a.com&key=s3cret", RefererForm::kUrl, "", true, {"{url}"}, {"{origin}"}},
      {"origin only", "/away?url=a.com&key=s3cret", RefererForm::kOrigin, "", false, {"{origin}"}, {"{origin}"}},
      {"origin only, batch", "/away?url=a.com&key=s3cret", RefererForm::kOrigin, "", true, {"{origin}"}, {"{origin}"}},
      {"same origin", "/near?url=a.com", RefererForm::kUrl, "", false, {"{url}", "{url}"}, {}},
      {"the caller's own line", "/away?url=a.com", RefererForm::kUrl, "Referer: http://mine.example/p?q=1", false,
       {"http://mine.example/p?q=1"}, {"http://mine.example/p?q=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer other(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "landed")));
    const std::string otherBase = "http://localhost:" + std::to_string(other.Port());
    RawServer first([&otherBase](RawConnection& connection) {
      // One connection may carry several requests, as in the "/near" row, so the handler keeps
      // answering until ReadRequest returns an empty string.
      for (std::string request = connection.ReadRequest(); !request.empty(); request = connection.ReadRequest()) {
        if (request.starts_with("GET /away")) {
          connection.Send(HttpResponse("HTTP/1.1 302 Found", "Location: " + otherBase + "/landing?x=1\r\n", ""));
        } else if (request.starts_with("GET /near")) {
          connection.Send(HttpResponse("HTTP/1.1 302 Found", "Location: /check?url=b.com\r\n", ""));
        } else {
          connection.Send(HttpResponse("HTTP/1.1 200 OK", "", "here"));
        }
      }
    });
    const std::string origin = Base(first.Port()) + "/";
    const std::string url = Base(first.Port()) + c.path;
    std::string body;
    if (c.batch) {
      FetchBatch batch;
      batch.Start(1, url, {}, c.form);
      std::vector<FetchDone> done;
      // Gives up after 100 polls of 50 ms, about five seconds, so a transfer that does not finish
      // fails the ASSERT below instead of hanging the suite.
      for (int i = 0; i < 100 && done.empty(); ++i) done = batch.Poll(std::chrono::milliseconds(50));
      ASSERT_EQ(done.size(), 1u);
      body = Str(done[0].body);
    } else {
      Text headers = c.ownReferer;
      body = Str(FetchUrl(url, {.headers = &headers, .referer = c.form}));
    }
    EXPECT_EQ(body, c.wantOther.empty() ? "here" : "landed");
    auto expand = [&](const std::vector<std::string>& want) {
      std::vector<std::string> values;
      // The ports are known only once the servers run, so the table holds placeholders that are
      // replaced here; other values, such as the caller's own line, pass through as they are.
      for (const std::string& w : want) values.push_back(w == "{url}" ? url : w == "{origin}" ? origin : w);
      return values;
    };
    EXPECT_EQ(Referers(first.Received()), expand(c.wantFirst));
    EXPECT_EQ(Referers(other.Received()), expand(c.wantOther));
  }
}

// A bracketed IPv6 address is a host like any other.
TEST_F(FetchTest, Ipv6AddressAsHost) {
  Running<httplib::Server> http;
  std::string hostLine, target;
  // The handler runs on the server's thread and writes both strings before its answer goes out;
  // the test reads them after FetchUrl has returned with that answer.
  http.server.Get("/check", [&](const httplib::Request& request, httplib::Response& response) {
    hostLine = request.get_header_value("Host");
    target = request.target;
    response.set_content("six", "text/plain");
  });
  const int port = http.Start("::1");
  const std::string url = "http://[::1]:" + std::to_string(port) + "/check?url=a.com";
  EXPECT_EQ(Str(FetchUrl(url)), "six");
  // The brackets belong to the Host line too: without them the port could not be told from the
  // last group of the address.
  EXPECT_EQ(hostLine, "[::1]:" + std::to_string(port));
  EXPECT_EQ(target, "/check?url=a.com");
}

TEST_F(FetchTest, ProxyRequestLines) {
  // Answers each connection once with 403. For a plain http URL that is an ordinary answer whose
  // body comes back; for https it refuses the tunnel.
  RawServer proxy([](RawConnection& connection) {
    connection.ReadRequest();
    connection.Send(HttpResponse("HTTP/1.1 403 Forbidden", "", "no"));
  });
  const Text address = "127.0.0.1:" + std::to_string(proxy.Port());
  // A proxy gets the absolute URL in the request line, and the Host line names the target server,
  // port included. The name is left to the proxy, so it need not resolve here.
  EXPECT_EQ(Str(FetchUrl("http://example.test:81/p?q", {.proxy = address})), "no");
  EXPECT_THAT(proxy.Received(), StartsWith("GET http://example.test:81/p?q HTTP/1.1\r\n"
                                           "Host: example.test:81\r\n"));
  const size_t seen = proxy.Received().size();
  // An https URL is tunnelled; a refused tunnel gives nothing.
  EXPECT_TRUE(FetchUrl("https://example.test/p", {.proxy = address}).empty());
  const std::string connect = proxy.Received().substr(seen);
  // CONNECT travels in the clear, so it may name the host and the default port 443 but not the
  // path, nor a Referer line that would hold the whole URL.
  EXPECT_THAT(connect, StartsWith("CONNECT example.test:443 HTTP/1.1\r\n"));
  EXPECT_THAT(connect, Not(HasSubstr("/p")));
  EXPECT_THAT(connect, Not(HasSubstr("Referer")));
}

// ---- Answers ---------------------------------------------------------------

TEST_F(FetchTest, ResponseHeadersAndCookieCollection) {
  // Four spellings of the same header. Collection takes the two lines that begin exactly with
  // "Set-Cookie: " and cuts them at the first semicolon, giving "a=1; b=2"; the lower-case line
  // and the one without a space after the colon are left out.
  const std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Set-Cookie: a=1; Path=/\r\n"
      "Set-Cookie: b=2\r\n"
      "set-cookie: c=3\r\n"
      "Set-Cookie:d=4\r\n"
      "Content-Length: 2\r\n\r\n";
  RawServer server(AnswerEach(head + "ok"));
  Text response, returned;
  EXPECT_EQ(Str(FetchUrl(Base(server.Port()) + "/", {.returnedCookies = &returned, .responseHeaders = &response})),
            "ok");
  // The header text is the head byte for byte, with the status line and the closing blank line.
  EXPECT_EQ(response, head);
  EXPECT_EQ(returned, "a=1; b=2");

  RawServer plain(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "X: y\r\n", "ok")));
  // returned still holds "a=1; b=2" from the first call, so this shows that an answer without
  // cookies empties it.
  FetchUrl(Base(plain.Port()) + "/", {.returnedCookies = &returned});
  EXPECT_EQ(returned, "");
}

TEST_F(FetchTest, HeaderBlockOfAnySizeComesBackWhole) {
  std::string filler;
  // Eighty lines of 114 or 115 bytes make 9190 bytes. The cookie follows them, so a header block
  // cut short anywhere in the filler would lose it as well.
  for (int i = 0; i < 80; ++i) filler += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'x') + "\r\n";
  const std::string head = "HTTP/1.1 200 OK\r\n" + filler + "Set-Cookie: big=1; Path=/\r\nContent-Length: 4\r\n\r\n";
  ASSERT_GT(head.size(), 5000u);
  RawServer server(AnswerEach(head + "body"));
  Text response, returned;
  EXPECT_EQ(Str(FetchUrl(Base(server.Port()) + "/", {.returnedCookies = &returned, .responseHeaders = &response})),
            "body");
  EXPECT_EQ(response, head);
  EXPECT_EQ(returned, "big=1");
}

TEST_F(FetchTest, CompressedAnswersComeBackDecoded) {
  using fixtures::kDeflatedNormal;
  using fixtures::kGzippedNormal;
  struct Case {
    std::string name, coding, body, callerHeaders;
    FetchFailure failure;
    std::string want;
  };
  const Case cases[] = {
      {"gzip", "gzip", kGzippedNormal, "", FetchFailure::kNone, "域名正常"},
      {"deflate", "deflate", kDeflatedNormal, "", FetchFailure::kNone, "域名正常"},
      // A browser's own line goes as written, and what comes back is still undone.
      {"gzip asked by the caller", "gzip", kGzippedNormal, "Accept-Encoding: gzip, deflate, br", FetchFailure::kNone,
       "域名正常"},
      {"none", "", "域名正常", "", FetchFailure::kNone, "域名正常"},
      {"gzip that is not gzip", "gzip", "域名正常 but not compressed", "", FetchFailure::kBroken, ""},
      {"a coding nobody knows", "x-unheard-of", "域名正常", "", FetchFailure::kBroken, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string coding = c.coding.empty() ? "" : "Content-Encoding: " + c.coding + "\r\n";
    // The body is sent exactly as the row gives it; the Content-Encoding line alone tells the
    // client what to undo. In the last two rows that line does not fit the body or names an
    // unknown coding, and the call must fail rather than hand on bytes it could not decode.
    RawServer server(AnswerEach(HttpResponse("HTTP/1.1 200 OK", coding, c.body)));
    FetchOutcome outcome;
    Text headers = c.callerHeaders;
    const ByteSet body = FetchUrl(Base(server.Port()) + "/", {.headers = &headers, .outcome = &outcome});
    EXPECT_EQ(outcome.failure, c.failure);
    if (c.failure == FetchFailure::kNone) {
      EXPECT_EQ(Str(body), c.want);
    }
    const std::string head = FirstHead(server.Received());
    if (c.callerHeaders.empty()) {
      // The client names what it can undo, gzip and deflate among them.
      EXPECT_THAT(head, HasSubstr("Accept-Encoding: "));
      EXPECT_THAT(head, HasSubstr("gzip"));
      EXPECT_THAT(head, HasSubstr("deflate"));
    } else {
      // Including the CR LF in the match proves that nothing was added to the caller's line; "br"
      // goes out even if the client library cannot undo it.
      EXPECT_THAT(head, HasSubstr(c.callerHeaders + "\r\n"));
    }
  }
}

TEST_F(FetchTest, CookiesSuppliedByTheCaller) {
  Running<httplib::Server> http;
  http.server.Get("/set/(.*)", [](const httplib::Request& request, httplib::Response& response) {
    // The path supplies the Set-Cookie value and the body echoes the Cookie header, so one request
    // shows both what was sent and what the answer did to the caller's cookies.
    response.set_header("Set-Cookie", request.matches[1]);
    response.set_content("sent:" + request.get_header_value("Cookie"), "text/plain");
  });
  const std::string base = Base(http.Start());

  struct Case {
    std::optional<std::string> cookies;  // nullopt: not supplied
    std::optional<bool> merge;
    std::string set, wantBody, wantCookies, wantReturned;
  };
  // The body shows the cookies as they were before the answer, since merging comes after it.
  // Leaving merge unset acts like true: "a=1; b=2" with "b=3" gives "b=3; a=1" in both texts. With
  // false the caller's text stays put and the returned text holds "b=3" alone.
  const Case cases[] = {
      {"a=1; b=2", {}, "b=3", "sent:a=1; b=2", "b=3; a=1", "b=3; a=1"},
      {"a=1; b=2", false, "b=3", "sent:a=1; b=2", "a=1; b=2", "b=3"},
      {"a=1; b=2", true, "a=deleted", "sent:a=1; b=2", "b=2", "b=2"},
      {"", {}, "x=1", "sent:", "x=1", "x=1"},
      {std::nullopt, {}, "x=1", "sent:", "", "x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookies.value_or("(not supplied)") + " <- " + c.set);
    Text cookies = c.cookies.value_or(""), returned;
    // A null pointer, not an empty text, means that no cookies were supplied. The returned cookies
    // are filled either way, as the last row shows.
    const ByteSet body = FetchUrl(base + "/set/" + c.set, {.cookies = c.cookies ? &cookies : nullptr,
                                                             .returnedCookies = &returned,
                                                             .mergeCookies = c.merge});
    EXPECT_EQ(Str(body), c.wantBody);
    EXPECT_EQ(cookies, c.wantCookies);
    EXPECT_EQ(returned, c.wantReturned);
  }
}

TEST_F(FetchTest, WithoutCallerCookiesServerCookiesLastOneCall) {
  Running<httplib::Server> http;
  http.server.Get("/login", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "session=42; Path=/");
    response.set_redirect("/who");
  });
  // Echoes the Cookie header, so the body of a redirected login tells whether the cookie set on
  // the way was sent along.
  http.server.Get("/who", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("cookie:" + request.get_header_value("Cookie"), "text/plain");
  });
  const std::string base = Base(http.Start());
  // Along the redirects of one call the cookie is sent on ...
  EXPECT_EQ(Str(FetchUrl(base + "/login")), "cookie:session=42");
  // ... but no store outlives the call.
  EXPECT_EQ(Str(FetchUrl(base + "/who")), "cookie:");
  // A caller's cookie text switches the client's handling off altogether.
  Text cookies;
  EXPECT_EQ(Str(FetchUrl(base + "/login", {.cookies = &cookies})), "cookie:");
}

// ---- TLS, redirects and proxies --------------------------------------------

TEST_F(FetchTest, TlsCertificateIsVerified) {
  const auto& certificates = MakeTestCertificates();
  Running<httplib::SSLServer> https(certificates.certFile.c_str(), certificates.keyFile.c_str());
  https.server.Get("/s", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("secret", "text/plain");
  });
  const int port = https.Start("0.0.0.0");
  const std::string url = SecureBase(port) + "/s";
  Text response = "stale";
  // The test authority is not trusted yet, so the server is refused and the old header text is
  // cleared. The same URL works once TrustTestAuthority has run, which shows that verification was
  // the cause.
  EXPECT_TRUE(FetchUrl(url, {.responseHeaders = &response}).empty());
  EXPECT_EQ(response, "");

  TrustTestAuthority();
  EXPECT_EQ(Str(FetchUrl(url, {.responseHeaders = &response})), "secret");
  EXPECT_THAT(response, StartsWith("HTTP/1.1 200 OK\r\n"));
  // The certificate names 127.0.0.1 and localhost, not this name.
  EXPECT_EQ(Str(FetchUrl("https://localhost:" + std::to_string(port) + "/s")), "secret");
  EXPECT_TRUE(FetchUrl("https://127.0.0.2:" + std::to_string(port) + "/s").empty());
}

TEST_F(FetchTest, RedirectsAcrossSchemes) {
  TrustTestAuthority();
  const auto& certificates = MakeTestCertificates();
  Running<httplib::Server> http;
  Running<httplib::SSLServer> https(certificates.certFile.c_str(), certificates.keyFile.c_str());
  // The handlers capture these by reference because they are registered before either port is
  // known. Both must be set before the first request, as each server's redirect names the other
  // one's port.
  int httpPort = 0, httpsPort = 0;
  http.server.Get("/start", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(SecureBase(httpsPort) + "/hop");
    response.set_content("moved", "text/plain");
  });
  https.server.Get("/hop", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "hop=1");
    response.set_redirect(Base(httpPort) + "/end");
  });
  http.server.Get("/end", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "end=2; Path=/");
    response.set_content("done", "text/plain");
  });
  httpPort = http.Start();
  httpsPort = https.Start();

  // Up from http to https is followed; down from https to http never is:
  // that redirect is the answer, with the cookie it set.
  Text response, returned, redirects;
  FetchOutcome outcome;
  // The chain is http "/start", https "/hop", http "/end". The call stops at the answer from
  // "/hop", whose body is empty, so the cookie from "/end" does not turn up.
  EXPECT_EQ(Str(FetchUrl(Base(httpPort) + "/start", {.returnedCookies = &returned, .responseHeaders = &response,
                                                     .outcome = &outcome, .redirects = &redirects})),
            "");
  EXPECT_THAT(response, StartsWith("HTTP/1.1 302 Found\r\n"));
  EXPECT_THAT(response, HasSubstr("\r\nLocation: " + Base(httpPort) + "/end\r\n"));
  // A refused downgrade is not a failure: the 302 counts as the answer, and redirectRefused
  // carries the reason. The redirects text holds the head of the hop that was followed, while
  // response holds the head of the last answer.
  EXPECT_EQ(outcome.failure, FetchFailure::kNone);
  EXPECT_EQ(outcome.status, 302);
  EXPECT_THAT(outcome.redirectRefused, HasSubstr("https to http"));
  EXPECT_THAT(redirects, StartsWith("HTTP/1.1 302 Found\r\n"));
  EXPECT_THAT(redirects, HasSubstr("\r\nLocation: " + SecureBase(httpsPort) + "/hop\r\n"));
  EXPECT_EQ(returned, "hop=1");

  // With noRedirect the first answer is final, so its own body "moved" and its Location line come
  // back, and the https server is not asked.
  EXPECT_EQ(Str(FetchUrl(Base(httpPort) + "/start", {.responseHeaders = &response, .noRedirect = true})), "moved");
  EXPECT_THAT(response, StartsWith("HTTP/1.1 302 Found\r\n"));
  EXPECT_THAT(response, HasSubstr("\r\nLocation: " + SecureBase(httpsPort) + "/hop\r\n"));
  EXPECT_THAT(response, ::testing::EndsWith("\r\n\r\n"));
}

TEST_F(FetchTest, RealProxyForHttpAndHttps) {
  TinyProxy proxy;
  // Stops the test when the proxy did not start and prints its log, because the checks below would
  // all fail without it.
  ASSERT_TRUE(proxy.Running()) << proxy.Log();
  const Text address = "127.0.0.1:" + std::to_string(proxy.Port());
  Running<httplib::Server> http;
  http.server.Get("/via", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("via:" + request.get_header_value("Via"), "text/plain");
  });
  const std::string httpBase = Base(http.Start());

  // The origin server echoes the Via header that tinyproxy adds, so the body itself proves which
  // way the request went. The log check adds that the proxy was given the absolute URL.
  EXPECT_THAT(Str(FetchUrl(httpBase + "/via", {.proxy = address})), HasSubstr("tinyproxy"));
  EXPECT_THAT(proxy.Log(), HasSubstr("GET " + httpBase + "/via HTTP/1.1"));

  TrustTestAuthority();
  const auto& certificates = MakeTestCertificates();
  Running<httplib::SSLServer> https(certificates.certFile.c_str(), certificates.keyFile.c_str());
  https.server.Get("/s", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("secret", "text/plain");
  });
  const int httpsPort = https.Start();
  EXPECT_EQ(Str(FetchUrl(SecureBase(httpsPort) + "/s", {.proxy = "http://" + address})), "secret");
  EXPECT_THAT(proxy.Log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(httpsPort)));

  // The environment's proxy settings are never used.
  const std::string viaEnv = "http://" + address;
  // libcurl reads such variables by itself when no proxy is set, so they point at a proxy that
  // works: if one were used, the request would succeed and the Via text would give it away.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    setenv(name, viaEnv.c_str(), 1);
  }
  EXPECT_EQ(Str(FetchUrl(httpBase + "/via")), "via:");
  // The environment belongs to the whole process, so the variables have to go before other tests
  // run.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(name);
}

// Each request in the bytes a server received, as "VERB target [body]"
// ("VERB target -" without a Content-Length), joined by " -> ".
std::string Exchange(const std::string& received) {
  std::string out;
  for (size_t at = 0; at < received.size();) {
    const size_t headEnd = received.find("\r\n\r\n", at);
    // A head that has not arrived in full ends the walk, so the result lists complete heads only.
    if (headEnd == std::string::npos) break;
    const std::string head = received.substr(at, headEnd + 2 - at);
    const std::string line = head.substr(0, head.find("\r\n"));
    // Cutting at the last space removes the protocol version and leaves the verb and the target.
    std::string entry = line.substr(0, line.rfind(' '));
    size_t length = 0;
    const size_t field = head.find("\r\nContent-Length: ");
    if (field == std::string::npos) {
      entry += " -";
    } else {
      // "\r\nContent-Length: " is 18 bytes long, and stoul stops at the CR after the digits.
      length = std::stoul(head.substr(field + 18));
      entry += " [" + received.substr(headEnd + 4, length) + "]";
    }
    out += (out.empty() ? "" : " -> ") + entry;
    // Skips the blank line and the announced body to land on the next request. Without the length,
    // body bytes would be read as the start of a head.
    at = headEnd + 4 + length;
  }
  return out;
}

// A redirect keeps verb and body together: only a POST becomes a GET, and
// only on 301, 302 and 303. A PUT that arrives without its body would be a
// different request, one that empties what it names.
TEST_F(FetchTest, RedirectsKeepVerbAndBodyTogether) {
  // "/from/NNN" answers with status NNN and sends the client on to "/to".
  RawServer server([](RawConnection& c) {
    for (std::string request; !(request = c.ReadRequest()).empty();) {
      // " /from/" is 7 bytes long, so the three digits after it are the status to answer with. A
      // request for "/to" does not match and gets the final 200.
      const size_t from = request.find(" /from/");
      c.Send(from == std::string::npos
                 ? HttpResponse("HTTP/1.1 200 OK", "", "ok")
                 : HttpResponse("HTTP/1.1 " + request.substr(from + 7, 3) + " Moved", "Location: /to\r\n", "moved"));
    }
  });
  struct Case {
    int method;
    int status;
    std::string want;
  };
  // Only the first three rows change the verb, and the body goes with it: the "-" after "GET /to"
  // means that no Content-Length was sent. In the others verb and body arrive a second time
  // unchanged, 303 included.
  const Case cases[] = {
      {kMethodPost, 301, "POST /from/301 [k=v] -> GET /to -"},
      {kMethodPost, 302, "POST /from/302 [k=v] -> GET /to -"},
      {kMethodPost, 303, "POST /from/303 [k=v] -> GET /to -"},
      {kMethodPost, 307, "POST /from/307 [k=v] -> POST /to [k=v]"},
      {kMethodPost, 308, "POST /from/308 [k=v] -> POST /to [k=v]"},
      {kMethodPut, 301, "PUT /from/301 [k=v] -> PUT /to [k=v]"},
      {kMethodPut, 302, "PUT /from/302 [k=v] -> PUT /to [k=v]"},
      {kMethodPut, 303, "PUT /from/303 [k=v] -> PUT /to [k=v]"},
      {kMethodPut, 307, "PUT /from/307 [k=v] -> PUT /to [k=v]"},
      {kMethodPut, 308, "PUT /from/308 [k=v] -> PUT /to [k=v]"},
      {kMethodDelete, 301, "DELETE /from/301 [k=v] -> DELETE /to [k=v]"},
      {kMethodDelete, 302, "DELETE /from/302 [k=v] -> DELETE /to [k=v]"},
      {kMethodDelete, 303, "DELETE /from/303 [k=v] -> DELETE /to [k=v]"},
      {kMethodDelete, 307, "DELETE /from/307 [k=v] -> DELETE /to [k=v]"},
      {kMethodDelete, 308, "DELETE /from/308 [k=v] -> DELETE /to [k=v]"},
      {kMethodOptions, 301, "OPTIONS /from/301 [k=v] -> OPTIONS /to [k=v]"},
      {kMethodOptions, 302, "OPTIONS /from/302 [k=v] -> OPTIONS /to [k=v]"},
      {kMethodOptions, 303, "OPTIONS /from/303 [k=v] -> OPTIONS /to [k=v]"},
      {kMethodOptions, 307, "OPTIONS /from/307 [k=v] -> OPTIONS /to [k=v]"},
      {kMethodOptions, 308, "OPTIONS /from/308 [k=v] -> OPTIONS /to [k=v]"},
      {kMethodTrace, 301, "TRACE /from/301 [k=v] -> TRACE /to [k=v]"},
      {kMethodTrace, 302, "TRACE /from/302 [k=v] -> TRACE /to [k=v]"},
      {kMethodTrace, 303, "TRACE /from/303 [k=v] -> TRACE /to [k=v]"},
      {kMethodTrace, 307, "TRACE /from/307 [k=v] -> TRACE /to [k=v]"},
      {kMethodTrace, 308, "TRACE /from/308 [k=v] -> TRACE /to [k=v]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const size_t seen = server.Received().size();
    EXPECT_EQ(Str(FetchUrl(Base(server.Port()) + "/from/" + std::to_string(c.status),
                           {.method = c.method, .bodyText = "k=v"})),
              "ok");
    EXPECT_EQ(Exchange(server.Received().substr(seen)), c.want);
  }
}

// Thirty redirects in a row are followed; the thirty-first is not, and the
// call then ends like any other failed request.
TEST_F(FetchTest, RedirectLimitIsThirty) {
  // "/hop/N" sends the client on to "/hop/N-1"; "/hop/0" is the end.
  RawServer server([](RawConnection& c) {
    for (std::string request; !(request = c.ReadRequest()).empty();) {
      // " /hop/" is 6 bytes long, and the number after it says how many redirects are still to
      // come.
      const int left = std::stoi(request.substr(request.find(" /hop/") + 6));
      c.Send(left == 0 ? HttpResponse("HTTP/1.1 200 OK", "", "arrived")
                       : HttpResponse("HTTP/1.1 302 Found", "Location: /hop/" + std::to_string(left - 1) + "\r\n",
                                      "on"));
    }
  });
  struct Case {
    int redirects;
    std::string wantBody, wantStatusLine;
    bool wantArrived;
  };
  // Both rows make 31 requests. From "/hop/30" the last one is "/hop/0", which answers 200. From
  // "/hop/31" the thirtieth redirect leads to "/hop/1", whose own redirect is not followed, so
  // body and header text both come back empty.
  const Case cases[] = {
      {30, "arrived", "HTTP/1.1 200 OK", true},
      {31, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirects);
    const size_t seen = server.Received().size();
    Text response = "stale";
    EXPECT_EQ(Str(FetchUrl(Base(server.Port()) + "/hop/" + std::to_string(c.redirects),
                           {.responseHeaders = &response})),
              c.wantBody);
    EXPECT_EQ(response.substr(0, response.find("\r\n")), c.wantStatusLine);
    const std::string received = server.Received().substr(seen);
    int requests = 0;
    for (size_t at = received.find("GET /hop/"); at != std::string::npos; at = received.find("GET /hop/", at + 1)) {
      ++requests;
    }
    EXPECT_EQ(requests, std::min(c.redirects, 30) + 1);
    EXPECT_EQ(received.find("GET /hop/0 ") != std::string::npos, c.wantArrived);
  }
}

// ---- Peers that misbehave --------------------------------------------------

TEST_F(FetchTest, BrokenPeers) {
  // Announces 100 bytes while the handlers send 10, so the client can tell that the body is
  // incomplete.
  const std::string partialHead = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  struct Case {
    std::string name;
    RawServer::Handler handler;
    std::string wantBody, wantResponse;
  };
  // An answer that breaks off or falls silent keeps the bytes and the head that did arrive. When a
  // redirect ends in failure, through the limit or a closed port, neither the redirect's body nor
  // its head is handed back.
  const Case cases[] = {
      {"garbage instead of HTTP",
       [](RawConnection& c) {
         c.ReadRequest();
         c.Send("SSH-2.0-nothing like HTTP\r\n\r\n");
       },
       "", ""},
      {"reset part way through the body",
       [&](RawConnection& c) {
         c.ReadRequest();
         c.Send(partialHead + "0123456789");
         // Gives the client time to read the ten bytes first, because a reset can make the
         // receiving side throw away data it has not read yet.
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         c.Reset();
       },
       "0123456789", partialHead},
      {"falls silent part way through the body",
       [&](RawConnection& c) {
         c.ReadRequest();
         c.Send(partialHead + "0123456789");
         c.ReadRequest();  // holds the connection until the client gives up
       },
       "0123456789", partialHead},
      {"never answers",
       [](RawConnection& c) {
         c.ReadRequest();
         // The second read holds the connection open without an answer, so the client's silence
         // bound of 700 ms has to end the call.
         c.ReadRequest();
       },
       "", ""},
      {"redirects to itself forever",
       [](RawConnection& c) {
         while (!c.ReadRequest().empty()) c.Send(HttpResponse("HTTP/1.1 302 Found", "Location: /loop\r\n", "again"));
       },
       "", ""},
      {"redirects to a closed port",
       [](RawConnection& c) {
         c.ReadRequest();
         c.Send(HttpResponse("HTTP/1.1 301 Moved", "Location: http://127.0.0.1:9/\r\n", "gone"));
       },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a server of its own, since a handler may leave its connection reset or silent.
    RawServer server(c.handler);
    Text response = "stale";
    EXPECT_EQ(Str(FetchUrl(Base(server.Port()) + "/loop", {.responseHeaders = &response, .limits = kQuickBounds})),
              c.wantBody);
    EXPECT_EQ(response, c.wantResponse);
  }
}

// ---- Connections and waiting -----------------------------------------------

TEST_F(FetchTest, StalledTlsHandshakeEndsAtTheConnectBound) {
  // The silence and total bounds are far away: only the connect bound can end this call.
  const FetchLimits limits{.connect = std::chrono::milliseconds(300), .idle = std::chrono::minutes(10),
                           .total = std::chrono::minutes(10)};
  // The server says nothing and waits for the client to give up. Should the
  // bound come from the wrong setting, the client would wait out the silence
  // bound; the server gives up first, long before that, so the fault shows
  // as a failure within seconds instead of a hung suite.
  std::atomic<bool> outwaited{false};
  RawServer silent([&outwaited](RawConnection& c) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd waiting{c.Fd(), POLLIN, 0};
      // The time left is worked out afresh on each pass from a fixed deadline, so neither incoming
      // bytes nor an interruption extends it. Once it has run out poll is skipped, because a
      // negative timeout would make it wait without end.
      const int ready = left.count() <= 0 ? 0 : poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready == 0) {
        outwaited = true;
        return;
      }
      if (ready < 0) continue;                                // interrupted
      // The client's opening TLS message is read and thrown away, so the next read can notice the
      // close. A result of 0 or an error ends the handler without setting outwaited.
      if (read(c.Fd(), buffer, sizeof buffer) <= 0) return;  // the client closed: it gave up
    }
  });
  int calls = 0;
  SetFetchWaitHook([&calls] { ++calls; });
  Text response = "stale";
  FetchOutcome outcome;
  EXPECT_TRUE(
      FetchUrl(SecureBase(silent.Port()) + "/", {.responseHeaders = &response, .limits = limits, .outcome = &outcome})
          .empty());
  EXPECT_EQ(response, "");
  // A handshake that never ends is a server not reached, not a slow answer.
  EXPECT_EQ(FetchFailureName(outcome.failure), FetchFailureName(FetchFailure::kConnectTimeout));
  // The hook has to run during the handshake as well, not just while an answer is awaited.
  EXPECT_GE(calls, 1);
  EXPECT_FALSE(outwaited) << "the client outlasted the connect bound by far";
}

TEST_F(FetchTest, LargeBodyGoesWholeWithoutExpect) {
  RawServer server(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "ok")));
  // 3 << 20 is 3145728 bytes, far more than a single write to a socket is likely to take.
  ByteSet body(3 << 20);
  // Because 7 is odd, the pattern runs through all 256 byte values, NUL, CR and LF among them,
  // before it repeats.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  // FetchUrl gets a pointer to body and may write to it, so the comparison below uses a copy made
  // beforehand.
  const ByteSet sent = body;
  EXPECT_EQ(Str(FetchUrl(Base(server.Port()) + "/up", {.method = 3, .bodyBytes = &body})), "ok");
  const std::string received = server.Received();
  const std::string head = FirstHead(received);
  EXPECT_THAT(head, HasSubstr("\r\nContent-Length: " + std::to_string(sent.size()) + "\r\n"));
  // libcurl by itself may announce a large upload with "Expect: 100-continue" and then hold the
  // body back while it waits for an interim answer, which this server does not send.
  EXPECT_THAT(head, Not(HasSubstr("Expect")));
  EXPECT_EQ(received.substr(head.size()), Str(sent));
}

TEST_F(FetchTest, SequentialRequestsReuseOneConnection) {
  RawServer server(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "ok")));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Str(FetchUrl(Base(server.Port()) + "/" + std::to_string(i))), "ok");
  // The connection outlives the call that opened it, unlike cookies, which
  // WithoutCallerCookiesServerCookiesLastOneCall shows are forgotten between calls.
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(FetchTest, WaitHookRunsWhileTheServerIsSlow) {
  RawServer slow([](RawConnection& c) {
    c.ReadRequest();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    c.Send(HttpResponse("HTTP/1.1 200 OK", "", "late"));
  });
  RawServer quick(AnswerEach(HttpResponse("HTTP/1.1 200 OK", "", "inner")));
  int calls = 0;
  std::string inner;
  SetFetchWaitHook([&] {
    // The hook may itself fetch (a window handling an event would).
    if (calls++ == 0) inner = Str(FetchUrl(Base(quick.Port()) + "/"));
  });
  EXPECT_EQ(Str(FetchUrl(Base(slow.Port()) + "/")), "late");
  // At one call every 50 ms, 400 ms would give about eight; asking for four leaves room for a busy
  // machine and for the time the inner fetch takes.
  EXPECT_GE(calls, 4);  // 400 ms of waiting, a call at least every 50 ms
  EXPECT_EQ(inner, "inner");
}

}  // namespace
}  // namespace quorvel
