/*
 * Checks how RetryAfterOf turns the Retry-After line of a response head into a wait in seconds.
 * Helpers build the head and format a date, and one table covers plain numbers, dates and unusable
 * values.
 */
#include "web/transfer.h"

#include <chrono>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace quorvel::internal {
namespace {

using namespace std::chrono_literals;

// lines must be empty or end with CRLF; the CRLF added here is the empty line that closes the
// head.
std::string Block(const std::string& lines) { return "HTTP/1.1 503 Busy\r\n" + lines + "\r\n"; }

std::string HttpDate(std::time_t when) {
  char text[64];
  std::tm parts{};
  gmtime_r(&when, &parts);
  // Gives the 29-character form "Sun, 06 Nov 1994 08:49:37 GMT", well within the 64 bytes.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

TEST(RetryAfterOfTest, SecondsAndDatesClampedAlike) {
  struct Case {
    std::string lines;
    std::chrono::seconds want;
  };
  // Three outcomes: a usable value is capped at kMaxRetryAfter, a past date means 0, and a
  // missing, empty, negative or unreadable value means -1.
  const Case cases[] = {
      {"Retry-After: 120\r\n", 120s},
      {"retry-after:   7  \r\n", 7s},
      {"Retry-After: 0\r\n", 0s},
      {"Retry-After: 999999999\r\n", kMaxRetryAfter},
      {"Retry-After: 1000000000\r\n", kMaxRetryAfter},
      {"Retry-After: 99999999999999999999999999999999\r\n", kMaxRetryAfter},
      // Dates far ahead: year 9999, and a year whose seconds would overflow
      // a count of milliseconds.
      {"Retry-After: Fri, 31 Dec 9999 23:59:59 GMT\r\n", kMaxRetryAfter},
      {"Retry-After: Sun, 06 Nov 999999999 08:49:37 GMT\r\n", kMaxRetryAfter},
      {"Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 0s},
      {"Retry-After: soon\r\n", -1s},
      {"Retry-After: -5\r\n", -1s},
      {"Retry-After:\r\n", -1s},
      {"Content-Length: 0\r\n", -1s},
      {"", -1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(RetryAfterOf(Block(c.lines)).count(), c.want.count());
  }
  // A near date is read against the clock, which may tick meanwhile.
  const std::chrono::seconds inTwoMinutes = RetryAfterOf(Block("Retry-After: " + HttpDate(std::time(nullptr) + 120) + "\r\n"));
  // The date is made from whole seconds before the call, so the wait can only shrink: 118 allows
  // for two ticks in between.
  EXPECT_GE(inTwoMinutes, 118s);
  EXPECT_LE(inTwoMinutes, 120s);
}

}  // namespace
}  // namespace quorvel::internal
