/*
 * Pins down the exact strings the header helpers return, from small text searches up to the list
 * of lines handed to a request. Each test runs a table of inputs and wanted results in a loop,
 * with a scoped trace naming the failing row, and the tests share no state, so their order does
 * not matter. Several helpers feed one another's format: a block is lines joined by CR LF,
 * completed with defaults, extended by a cookie line and finally split into separate lines. Odd
 * results in the tables, such as a leading CR LF or a match inside a longer name, are part of the
 * expected behaviour.
 */
#include "web/headers.h"

#include <gtest/gtest.h>

#include "text/encoding.h"
#include "web/fetch.h"

namespace quorvel {
namespace {

// Copies the list into a standard vector, which EXPECT_EQ can compare with the wanted rows and
// print on failure.
std::vector<std::string> Members(const TextList& list) { return {list.begin(), list.end()}; }

TEST(HeadersTest, CapitalizeFirst) {
  struct Case { std::string in, want; };
  // Only a leading ASCII letter changes; the two bytes above 0x7F must come back intact, or a
  // multi-byte character would be corrupted.
  const Case cases[] = {{"", ""}, {"abc", "Abc"}, {"Abc", "Abc"}, {"1a", "1a"}, {"\xD6\xD0", "\xD6\xD0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CapitalizeFirst(c.in), c.want);
  }
}

TEST(HeadersTest, TextBetween) {
  const Text quote = Gbk("#引号");
  struct Case {
    std::string text, left, right;
    std::optional<int> start;
    bool ignoreCase;
    std::string want;
  };
  // The placeholder in a marker matches a real double quote, while the same placeholder in the
  // text stays literal. An empty left marker means the beginning of the text, but an empty right
  // marker gives an empty result. Start 4 skips the first "=" and yields "2"; a negative start
  // searches from the beginning.
  const Case cases[] = {
      {"a\"b\"c", quote, quote, {}, false, "b"},
      {"a" + quote + "b" + quote + "c", quote, quote, {}, false, ""},  // only markers are rewritten
      {"abc", "", "c", {}, false, "ab"},
      {"abc", "a", "", {}, false, ""},
      {"", "", "", {}, false, ""},
      {"x=1;y=2;", "=", ";", {}, false, "1"},
      {"x=1;y=2;", "=", ";", 4, false, "2"},
      {"x=1;y=2;", "=", ";", -3, false, "1"},
      {"Set-Cookie: a=1; p", "set-cookie:", ";", {}, true, " a=1"},
      {"Set-Cookie: a=1; p", "set-cookie:", ";", {}, false, ""},
      {"left only", "left", "?", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " | " << c.left << " | " << c.right);
    EXPECT_EQ(TextBetween(c.text, c.left, c.right, c.start, c.ignoreCase), c.want);
  }
}

TEST(HeadersTest, TextAfterColonAndTextBefore) {
  // The first colon splits the text, and spaces are trimmed from both ends of what follows.
  EXPECT_EQ(TextAfterColon("  a : b  "), "b");
  EXPECT_EQ(TextAfterColon("no colon"), "");
  EXPECT_EQ(TextAfterColon("a:b:c"), "b:c");
  EXPECT_EQ(TextAfterColon("a:\tb "), "\tb");  // tabs are not spaces here

  struct Case {
    std::string text, marker;
    std::optional<int> start;
    bool ignoreCase;
    std::string want;
  };
  // With start 3 the marker at position 2 is passed over and the one at position 5 is found, so
  // the result is the first four characters, "a: b". A missing marker gives an empty string, not
  // the whole text.
  const Case cases[] = {
      {"Set-Cookie: a=1", ": ", {}, false, "Set-Cookie"},
      {"HTTP/1.1 200 OK", ": ", {}, false, ""},
      {"a: b: c", ": ", 3, false, "a: b"},  // counted from position 1 whatever the start
      {"a: b", ": ", -1, false, "a"},
      {"aXb", "x", {}, true, "a"},
      {"aXb", "x", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextBefore(c.text, c.marker, c.start, c.ignoreCase), c.want);
  }
}

TEST(HeadersTest, NormalizeHeaderNames) {
  struct Case { std::string in, want; };
  // Letters are raised at the start of a name and after a hyphen, never lowered, and a space does
  // not begin a new part. Everything after the first colon is left alone. Lines without a colon
  // are dropped, along with the final CR LF.
  const Case cases[] = {
      {"content-type: a-b:c\r\nx-requested-with: abc", "Content-Type: a-b:c\r\nX-Requested-With: abc"},
      {"USER-AGENT: X", "USER-AGENT: X"},
      {"-a-: v", "-A-: v"},
      {"a--b: 1", "A--B: 1"},
      {"a--: 1", "A--: 1"},
      {"user agent: a", "User agent: a"},
      {": v", ": v"},
      {"no colon\r\n\r\naccept: */*\r\n", "Accept: */*"},
      {"", ""},
      {"\r\n\r\n", ""},
      {"x-a: 1\r\nx-b: 2\r\n", "X-A: 1\r\nX-B: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormalizeHeaderNames(c.in), c.want);
  }
}

TEST(HeadersTest, PickUserAgent) {
  const std::string fallback(kDefaultUserAgent);
  struct Case { std::string headers, want; };
  // The name also matches inside a longer one, as X-User-Agent shows. An empty value does not
  // settle the search: a later line in another letter case can still supply it before the default
  // is used.
  const Case cases[] = {
      {"", fallback},
      {"Accept: */*", fallback},
      {"User-Agent: Foo/1.0\r\nAccept: */*", "Foo/1.0"},
      {"Accept: */*\r\nUser-Agent:  Foo/1.0  ", "Foo/1.0"},
      {"X-User-Agent: a", "a"},
      // The name in another letter case: the value of the line that names it.
      {"user-agent: lower", "lower"},
      {"Accept: */*\r\nUSER-AGENT: Upper\r\nX: y", "Upper"},
      {"User-Agent: ", fallback},
      {"User-Agent:\r\nuser-agent: second", "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(PickUserAgent(c.headers), c.want);
  }
}

TEST(HeadersTest, CompleteHeaders) {
  const std::string u = "http://example.com/a";
  struct Case {
    std::string headers;
    int method;
    std::string want;
  };
  // The caller's lines stay first and unchanged, and missing ones follow in a fixed order.
  // Presence is tested without regard to case and inside longer names, so X-Accept suppresses
  // Accept. Method 1 adds a Content-Type unless one is given; methods 0 and 3 do not.
  const Case cases[] = {
      {"", 0, "Accept: */*\r\nReferer: " + u + "\r\nAccept-Language: zh-cn"},
      {"", 1,
       "Accept: */*\r\nReferer: " + u +
           "\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded"},
      {"X-Accept: 1", 0, "X-Accept: 1\r\nReferer: " + u + "\r\nAccept-Language: zh-cn"},
      {"accept-language: en\r\nREFERER: r", 3, "accept-language: en\r\nREFERER: r\r\nAccept: */*"},
      {"content-type: text/plain", 1,
       "content-type: text/plain\r\nAccept: */*\r\nReferer: " + u + "\r\nAccept-Language: zh-cn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(CompleteHeaders(c.headers, u, c.method), c.want);
  }
}

// The Referer line carries the URL as the caller wrote it; only bytes that
// could end or split the line are written in hex.
TEST(HeadersTest, CompleteHeadersRefererValue) {
  const std::string zhong = Gbk("中"), wen = Gbk("文");
  struct Case { std::string url, want; };
  // Bytes 0x00 to 0x1F and 0x7F become percent codes, so CR LF turns into %0D%0A and the text
  // after it stays within the Referer value. Spaces, GBK bytes and existing percent signs pass
  // through. The NUL row gives its length, 12, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"http://h/sp ace/" + zhong + wen + "?q=" + zhong + "#sec",
       "http://h/sp ace/" + zhong + wen + "?q=" + zhong + "#sec"},
      {"http://h/a%20b%0D<\"|>", "http://h/a%20b%0D<\"|>"},  // nothing is encoded twice
      {"http://h/a\r\nX-Evil: 1", "http://h/a%0D%0AX-Evil: 1"},
      {"http://h/\t\x01\x1F\x7F~", "http://h/%09%01%1F%7F~"},
      {std::string("http://h/a\0b", 12), "http://h/a%00b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Prints the URL with its control bytes escaped, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(c.url));
    EXPECT_EQ(CompleteHeaders("", c.url, 0), "Accept: */*\r\nReferer: " + c.want + "\r\nAccept-Language: zh-cn");
  }
}

TEST(HeadersTest, AppendCookieHeader) {
  struct Case { std::string headers, cookies, want; };
  // Empty headers still get the separating CR LF, which leaves an empty first line that
  // HeaderLinesToSend later drops.
  const Case cases[] = {
      {"A: 1", "", "A: 1"},
      {"", "a=1", "\r\nCookie: a=1"},
      {"A: 1", "a=1;b=2", "A: 1\r\nCookie: a=1;b=2"},
      {"A: 1", "Cookie: a=1", "A: 1\r\nCookie: a=1"},
      {"A: 1", "cookie: a=1", "A: 1\r\nCookie: cookie: a=1"},  // the test is case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers + " | " + c.cookies);
    EXPECT_EQ(AppendCookieHeader(c.headers, c.cookies), c.want);
  }
}

TEST(HeadersTest, HeaderLinesToSend) {
  struct Case {
    std::string headers;
    std::vector<std::string> want;
  };
  // Splitting happens at CR LF only, and a piece that still holds a lone CR or LF is discarded
  // whole, so A, B and C vanish and D remains. The request line after the blank line goes because
  // it has no colon.
  const Case cases[] = {
      {"", {}},
      {"\r\nCookie: a=1", {"Cookie: a=1"}},
      {"A: 1\r\n\r\nno colon\r\nB: 2\r\n", {"A: 1", "B: 2"}},
      // A bare CR or LF could end the block or start a header of its own.
      {"A: 1\rInjected: x\r\nB: 2\nC: 3\r\nD: 4", {"D: 4"}},
      {"Referer: http://x/\r\n\r\nGET / HTTP/1.1", {"Referer: http://x/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(Members(HeaderLinesToSend(c.headers)), c.want);
  }
}

}  // namespace
}  // namespace quorvel
