/*
 * Fixes the exact results of the URL functions with tables of inputs and expected values. The
 * first tests cover the lenient splitters UrlHost, UrlPort and UrlPath, which give some answer
 * even for odd input. The later ones cover the strict side, where escaping, host and IPv6 checks
 * lead up to ParseRequestUrl, which either yields an address to connect to or names the problem.
 * Each loop sets a trace, so a failure shows which row it came from.
 */
#include "web/url.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace quorvel {
namespace {

TEST(UrlTest, PlainHostPortAndPath) {
  struct Case {
    // host is what UrlHost returns by default, hostWithPort what it returns when told to keep the
    // port.
    std::string url, host, hostWithPort;
    int port;
    std::string path;
  };
  // Scheme and host are matched without regard to case and the host comes back in lower case,
  // while the path keeps its case. A ":" with no number after it gives port 0, not the default; a
  // missing path gives "/".
  const Case cases[] = {
      {"example.com/a", "example.com", "example.com", 80, "/a"},
      {"HTTPS://W.Example.COM/X?y=1", "w.example.com", "w.example.com", 443, "/X?y=1"},
      {"http://example.com", "example.com", "example.com", 80, "/"},
      {"http://example.com:8080/p", "example.com", "example.com:8080", 8080, "/p"},
      {"https://example.com:8443/", "example.com", "example.com:8443", 8443, "/"},
      {"http://example.com:/x", "example.com", "example.com:", 0, "/x"},
      // User information is not recognised: the host ends at the first ":".
      {"http://u:p@example.com/", "u", "u:p@example.com", 0, "/"},
      // "?" does not end the host.
      {"http://example.com?x=1", "example.com?x=1", "example.com?x=1", 80, "/"},
      // No scheme, but "http://" inside: the host comes from there, and the
      // path search starts where that host stands.
      {"example.com/?r=http://other.example/", "other.example", "other.example", 80, "/"},
      {"", "", "", 80, "/"},
      {"https://a.com/p#frag ment", "a.com", "a.com", 443, "/p#frag ment"},
      // Only the first 5 bytes decide the default port.
      {"httpsfoo.com/x", "httpsfoo.com", "httpsfoo.com", 443, "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlHost(c.url), c.host);
    // The second argument asks for the main domain, the third keeps the port.
    EXPECT_EQ(UrlHost(c.url, false, true), c.hostWithPort);
    EXPECT_EQ(UrlPort(c.url), c.port);
    EXPECT_EQ(UrlPath(c.url), c.path);
  }
}

// The host is looked for after the scheme: a host that also occurs inside
// "http://" or "https://" must not be found there.
TEST(UrlTest, PathOfAHostThatOccursInsideTheScheme) {
  struct Case { std::string url, path; };
  const Case cases[] = {
      {"http://h/?url=a.com", "/?url=a.com"},   {"http://t/x", "/x"},      {"http://p/x", "/x"},
      {"http://tp/x", "/x"},                    {"http://http/x", "/x"},   {"HTTP://P:8080/Q", "/Q"},
      {"https://s/x?y", "/x?y"},                {"https://ps:8443/z", "/z"}, {"https://https/", "/"},
      {"http://h", "/"},
      // Without a scheme at the start the host comes from the first "http://".
      {"h/?r=http://h/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlPath(c.url), c.path);
  }
}

// The URL is GBK text here, where a character can take two bytes. Only the ASCII letters of ".COM"
// change to lower case; the Chinese characters in host and path come back as they were.
TEST(UrlTest, DoubleByteHostKeepsItsCharacters) {
  const Text url = Gbk("http://中文.COM/页");
  EXPECT_EQ(UrlHost(url), Gbk("中文.com"));
  EXPECT_EQ(UrlPath(url), Gbk("/页"));
}

TEST(UrlTest, MainDomainInPlainMode) {
  struct Case { std::string url, want; };
  const Case cases[] = {
      {"http://a.b.example.com/", "example.com"}, {"http://localhost/", "localhost"},
      {"http://a.b.com.cn/", "com.cn"},           {"http://10.1.2.3/", "2.3"},
      {"http://w.example.com:8080/", "example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlHost(c.url, true), c.want);
  }
}

// With a level count the result keeps levels + 1 labels from the right when mainDomain is set and
// levels + 2 when it is not. For "a.b.c.com.cn" and 2 that is "c.com.cn" and "b.c.com.cn". A
// negative count acts like 0.
TEST(UrlTest, LevelMode) {
  struct Case {
    std::string url;
    int levels;
    // keepPort puts the port back after the labels are cut, so "w.example.com:8080" with one level
    // gives "example.com:8080".
    bool mainDomain, keepPort;
    std::string want;
  };
  const Case cases[] = {
      {"http://a.b.c.com.cn/", 2, true, false, "c.com.cn"},
      {"http://a.b.c.com.cn/", 2, false, false, "b.c.com.cn"},
      {"http://a.b.c.com.cn/", 0, true, false, "cn"},
      {"http://a.b.c.com.cn/", 3, false, false, "a.b.c.com.cn"},  // too few dots: whole host
      {"http://a.b.c.com.cn/", -5, true, false, "cn"},
      {"http://a.b.c.com.cn/", 0, false, false, "com.cn"},
      {"http://c.com.cn/", 2, false, false, "c.com.cn"},
      {"http://w.example.com:8080/x", 1, true, false, "example.com"},
      {"http://w.example.com:8080/x", 1, true, true, "example.com:8080"},
      {"example.com.", 0, true, false, "com."},  // a dot in the last byte is not counted
      {"https://x.https://y.z/", 0, true, false, "z"},  // every scheme text is removed
      {"", 1, true, false, ""},
  };
  for (const Case& c : cases) {
    // The URL alone does not identify a row, since several rows share one, so the trace adds the
    // levels and the flag.
    SCOPED_TRACE(::testing::Message() << c.url << " levels " << c.levels << " main " << c.mainDomain);
    EXPECT_EQ(UrlHost(c.url, c.mainDomain, c.keepPort, c.levels), c.want);
  }
}

TEST(UrlTest, EncodeRequestTarget) {
  struct Case { std::string in, want; };
  // "%" passes through, so text that is already escaped is not escaped twice. Blanks, control
  // bytes, bytes from 0x7F up and the marks in the fourth row become "%" and two upper-case hex
  // digits. CR and LF turn into "%0D%0A", so a target cannot break out of its request line.
  const Case cases[] = {
      {"/a/b?c=d&e=%41", "/a/b?c=d&e=%41"},
      {"/p q", "/p%20q"},
      {"/x\r\nHost: evil", "/x%0D%0AHost:%20evil"},
      {"/#\"<>\\^`{|}", "/%23%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {std::string("/\x7F\x01\x80\xFF", 5), "/%7F%01%80%FF"},
      {"/~!$&'()*+,;=:@[]", "/~!$&'()*+,;=:@[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeRequestTarget(c.in), c.want);
  }
}

TEST(UrlTest, IsValidHost) {
  struct Case { std::string host; bool valid; };
  // A label has 1 to 63 bytes, hence the pair of 63 and 64 letters. Underscores and one dot at the
  // end are accepted; an empty label, a port, blanks and bytes outside ASCII are not.
  const Case cases[] = {
      {"example.com", true}, {"127.0.0.1", true}, {"localhost", true}, {"a_b-c.example.", true},
      {"", false}, {".", false}, {"a..b", false}, {".a", false}, {"example.com?x=1", false},
      {"u:p@example.com", false}, {"[", false}, {"a b", false}, {"a\r\nb", false},
      {std::string(63, 'a') + ".com", true}, {std::string(64, 'a') + ".com", false},
      {"\xD6\xD0.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(IsValidHost(c.host), c.valid);
  }
}

TEST(UrlTest, IsIpv6Address) {
  struct Case { std::string text; bool valid; };
  const Case cases[] = {
      {"::1", true}, {"::", true}, {"2001:db8::1", true}, {"1:2:3:4:5:6:7:8", true}, {"fe80::", true},
      {"::ffff:127.0.0.1", true}, {"1:2:3:4:5:6:1.2.3.4", true}, {"ABCD::ef", true},
      {"", false}, {":", false}, {":::", false}, {"1::2::3", false}, {"1:2:3:4:5:6:7", false},
      {"1:2:3:4:5:6:7:8:9", false}, {"1::2:3:4:5:6:7:8", false}, {"12345::", false}, {"g::1", false},
      {":1::", false}, {"1:", false}, {"::1.2.3", false}, {"::256.1.1.1", false}, {"::1%eth0", false},
      {"127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIpv6Address(c.text), c.valid);
  }
}

// One row per URL: what a request for it is sent to, or what stops it. The
// same rules decide what a prefix checked at start may be.
TEST(UrlTest, ParseRequestUrlAndPrefixProblems) {
  struct Case {
    std::string url;
    std::string want;          // "host port target", or the problem phrase
    std::string prefixWant;    // UrlPrefixProblem; "=" when the same as want's problem, "" when none
  };
  const Case cases[] = {
      {"http://example.com/a?url=", "example.com 80 /a?url=", ""},
      {"HTTPS://Example.COM:8443/x?url=", "example.com 8443 /x?url=", ""},
      {"http://example.com:/x", "example.com 80 /x", ""},
      {"http://h/?url=", "h 80 /?url=", ""},
      {"http://[::1]:8080/check?url=", "[::1] 8080 /check?url=", ""},
      {"https://[2001:DB8::1]/c?url=", "[2001:db8::1] 443 /c?url=", ""},
      {"http://127.0.0.1:65535/", "127.0.0.1 65535 /", ""},
      // The host goes on until the first "/": without one the domain joins it.
      {"http://example.com", "example.com 80 /",
       "has no \"/\" after the host, so the domain would join the host name (as in http://host/?url=)"},
      {"http://example.com:8080", "example.com 8080 /",
       "has no \"/\" after the host, so the domain would join the host name (as in http://host/?url=)"},
      {"http://host?url=", "has no \"/\" between the host and the query (as in http://host/?url=)", "="},
      {"http://user@host/x?url=", "holds user information (\"user@\" before the host), which cannot be sent", "="},
      {"http://u:p@host/x?url=", "holds user information (\"u:p@\" before the host), which cannot be sent", "="},
      {"http://host:99999/x?url=", "names the port \"99999\", but a port is a number from 1 to 65535", "="},
      {"http://host:8o8o/x?url=", "names the port \"8o8o\", but a port is a number from 1 to 65535", "="},
      {"http://host:0/x?url=", "names the port \"0\", but a port is a number from 1 to 65535", "="},
      {"http://host:1:2/x?url=", "names the port \"1:2\", but a port is a number from 1 to 65535", "="},
      {"http://[::1]:99999/", "names the port \"99999\", but a port is a number from 1 to 65535", "="},
      {"http://[::1/x", "names the host \"[::1\", which is no IPv6 address in brackets", "="},
      {"http://[::g]/x", "names the host \"[::g]\", which is no IPv6 address in brackets", "="},
      {"http://[::1]x/", "names the host \"[::1]x\", which is no IPv6 address in brackets", "="},
      {"http://::1/x", "names no host", "="},
      {"http:///x?url=", "names no host", "="},
      {"http://a b/x", "names the host \"a b\", which is no host name", "="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Starts non-empty to prove that a successful parse clears the string; otherwise "stale" would
    // show up as the result.
    std::string problem = "stale";
    const RequestAddress address = ParseRequestUrl(c.url, &problem);
    const std::string got =
        problem.empty() ? address.host + " " + std::to_string(address.port) + " " + address.target : problem;
    EXPECT_EQ(got, c.want);
    // "=" expects the parser's own phrase, so both functions must word the same fault alike.
    // Otherwise prefixWant is compared as it stands, and "" means the prefix is accepted.
    EXPECT_EQ(UrlPrefixProblem(c.url), c.prefixWant == "=" ? c.want : c.prefixWant);
  }
}

}  // namespace
}  // namespace quorvel
