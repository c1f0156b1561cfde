// The pace of parallel = "auto" over made-up sequences of answers: no
// clock and no service, only the events and their times.

#include "check/pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = Pacer::Clock;
using std::chrono::milliseconds;
constexpr double kBelow = Pacer::kBelowRefusal;
constexpr double kGrowth = Pacer::kRateGrowthPerSecond;

// A run as the pacer sees it: requests started and answered at given times.
class Script {
 public:
  explicit Script(Pacer& pacer) : pacer_(pacer) {}
  Clock::time_point At(milliseconds offset) const { return t0_ + offset; }
  // Starts one request at offset with inFlight requests out, itself counted.
  std::size_t Start(milliseconds offset, std::size_t inFlight) {
    pacer_.OnStart(next_, At(offset), inFlight);
    return next_++;
  }
  void Answer(std::size_t tag, milliseconds offset, PaceAnswer answer = PaceAnswer::kServed,
              milliseconds pause = 0ms) {
    pacer_.OnAnswer(tag, At(offset), answer, pause);
  }
  // A full round: as many requests as the limit allows start at offset, one
  // after another, and come back after latency; returns the answers' time.
  milliseconds Round(milliseconds offset, milliseconds latency, PaceAnswer answer = PaceAnswer::kServed) {
    std::size_t n = pacer_.InFlightLimit();
    std::vector<std::size_t> tags;
    for (std::size_t i = 1; i <= n; ++i) tags.push_back(Start(offset, i));
    for (std::size_t tag : tags) Answer(tag, offset + latency, answer);
    return offset + latency;
  }
  // count requests one at a time, gap apart, each answered at once.
  milliseconds Steady(milliseconds offset, int count, milliseconds gap) {
    for (int i = 0; i < count; ++i, offset += gap) Answer(Start(offset, 1), offset + 1ms);
    return offset;
  }

 private:
  Pacer& pacer_;
  Clock::time_point t0_ = Clock::time_point() + 1000s;
  std::size_t next_ = 0;
};

struct Case {
  const char* name;
  std::function<milliseconds(Script&)> run;  // returns the time it ends at
  std::size_t limit;                          // in flight afterwards
  std::optional<double> rate;                 // the paced rate afterwards (starts per second), to 0.01
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  Pacer pacer;
  Script script(pacer);
  const milliseconds end = c.run(script);
  EXPECT_EQ(pacer.InFlightLimit(), c.limit);
  const std::optional<double> rate = pacer.PacedRate(script.At(end));
  ASSERT_EQ(rate.has_value(), c.rate.has_value());
  if (rate) {
    EXPECT_NEAR(*rate, *c.rate, 0.01);
  }
}

TEST(PacerTest, InFlightFollowsTheAnswersPace) {
  const Case cases[] = {
      {"at first: two", [](Script&) { return 0ms; }, 2, std::nullopt},
      // 2, 3, 5, 8: the first answer of a round shows only itself in flight.
      {"answers that keep their pace nearly double it each round",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 100ms);
         return t;
       },
       8, std::nullopt},
      {"never past 64",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 12; ++round) t = s.Round(t, 100ms);
         return t;
       },
       64, std::nullopt},
      // Instant answers would otherwise double it at every answer.
      {"instant answers: one doubling per 20 ms at most",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 10; ++round) t = s.Round(t, 1ms);
         return t;
       },
       2, std::nullopt},
      {"a number never in flight is not doubled to",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 5; ++round) t = s.Steady(t, 1, 100ms);
         return t;
       },
       2, std::nullopt},
      // Every request in flight looks slow at once when the run itself was
      // kept from reading its answers (a busy machine): that alone lowers
      // nothing, but what the first phase added beyond the answers' showing
      // is taken back while it is unclear.
      {"slow answers alone: back to what kept the pace",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 100ms);  // 8, shown for 5
         return s.Round(t, 300ms);
       },
       5, std::nullopt},
      {"a request started a round trip later that keeps the pace: it passed, the first phase goes on",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 100ms);  // 8
         t = s.Round(t, 300ms);                                           // 5
         t = s.Round(t, 100ms);  // started at once: perhaps served out of turn
         return s.Round(t, 100ms);
       },
       10, std::nullopt},
      {"nothing grows until then",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 100ms);  // 8
         t = s.Round(t, 300ms);                                           // 5
         return s.Round(t, 100ms);
       },
       5, std::nullopt},
      {"slower than 1.5 times the lowest after a slow answer: a tenth lower",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 100ms);  // 8
         t = s.Round(t, 300ms);                                           // 5
         return s.Round(t, 300ms);                                        // 4.5
       },
       4, std::nullopt},
      {"once per round trip: a round of slow answers lowers it once",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 100ms);  // 8
         for (int round = 0; round < 5; ++round) t = s.Round(t, 300ms);  // 5, then 4.5, 4.05, 3.6, 3.3
         return t;
       },
       3, std::nullopt},
      // A slowness that passed must not leave the run probing upwards one
      // round trip at a time.
      {"in time again: back where it was lowered from at once, then one more per round trip",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 30ms);  // 8
         for (int round = 0; round < 5; ++round) t = s.Round(t, 90ms);  // 5, then 4.5, 4.05, 3.6, 3.3
         t = s.Round(t, 30ms);  // not yet clear
         // One more per answer up to 5, then a fifth each; probing alone
         // would have come to 4.1.
         return s.Round(t, 30ms);
       },
       5, std::nullopt},
      // A service that has begun to queue answers within the pace for a
      // while; doubling on those would run past the queue's end.
      {"answers within the pace but slower than 1.25 times the lowest: one more per round trip",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 100ms);  // 8
         return s.Round(t, 140ms);                                        // 8.9
       },
       8, std::nullopt},
      {"a little noise is no growth of latency (within 10 ms)",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 52ms);  // 8
         return s.Round(t, 60ms);
       },
       13, std::nullopt},
      {"a time-out halves it",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 100ms);
         const std::size_t a = s.Start(t, 8);
         s.Answer(a, t + 5000ms, PaceAnswer::kTimedOut);
         return t + 5000ms;
       },
       4, std::nullopt},
      {"a connection failure halves it, never below one",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int i = 0; i < 4; ++i, t += 10ms) s.Answer(s.Start(t, 1), t + 5ms, PaceAnswer::kConnectionFailed);
         return t;
       },
       1, std::nullopt},
      {"after a time-out: one more per round trip",
       [](Script& s) {
         milliseconds t = 0ms;
         for (int round = 0; round < 3; ++round) t = s.Round(t, 100ms);  // 8
         s.Answer(s.Start(t, 8), t + 5000ms, PaceAnswer::kTimedOut);      // 4
         t += 5000ms;
         // A round uses the whole number only: 4.9, 5.7, 6.6.
         for (int round = 0; round < 3; ++round) t = s.Round(t, 100ms);
         return t;
       },
       6, std::nullopt},
  };
  for (const Case& c : cases) Check(c);
}

TEST(PacerTest, AComeBackLaterPacesTheStartsAtTheAcceptedRate) {
  const Case cases[] = {
      {"no refusal: no rate",
       [](Script& s) { return s.Steady(0ms, 30, 10ms); }, 2, std::nullopt},
      {"10 accepted in the second before the refusal: a little below 10 a second",
       [](Script& s) {
         const milliseconds t = s.Steady(0ms, 10, 50ms);  // 10 starts in 500 ms
         s.Answer(s.Start(t, 1), t + 1ms, PaceAnswer::kComeBackLater, 1000ms);
         s.Start(t + 1001ms, 1);  // the first start after the hold takes up the rate
         return t + 1001ms;
       },
       2, 10 * kBelow},
      {"the refusals of one episode lower it once",
       [](Script& s) {
         const milliseconds t = s.Steady(0ms, 10, 50ms);
         const std::size_t a = s.Start(t, 1), b = s.Start(t, 2);
         s.Answer(a, t + 1ms, PaceAnswer::kComeBackLater, 1000ms);
         s.Answer(b, t + 2ms, PaceAnswer::kComeBackLater, 1000ms);
         const std::size_t retry = s.Start(t + 1001ms, 1);
         // A request sent before the run took up the rate comes back refused too.
         s.Answer(retry, t + 1002ms, PaceAnswer::kServed);
         return t + 1002ms;
       },
       2, 10 * kBelow},
      {"a start that overtook the refused one on another connection counts",
       [](Script& s) {
         const milliseconds t = s.Steady(0ms, 9, 50ms);
         const std::size_t refused = s.Start(t, 1), overtook = s.Start(t + 1ms, 2);
         s.Answer(overtook, t + 2ms);
         s.Answer(refused, t + 3ms, PaceAnswer::kComeBackLater, 1000ms);
         s.Start(t + 1003ms, 1);
         return t + 1003ms;
       },
       3, 10 * kBelow},
      {"refused starts are not counted as accepted",
       [](Script& s) {
         milliseconds t = s.Steady(0ms, 5, 100ms);
         s.Answer(s.Start(t, 1), t + 1ms, PaceAnswer::kComeBackLater, 1000ms);
         s.Start(t + 1001ms, 1);                     // about 5 a second from here on
         t = s.Steady(t + 1101ms, 4, 250ms);
         // Over the 5 s this refusal asks to wait: 10 accepted, 1 refused.
         s.Answer(s.Start(t, 1), t + 1ms, PaceAnswer::kComeBackLater, 5000ms);
         s.Start(t + 5001ms, 1);
         return t + 5001ms;
       },
       2, 10 * kBelow / 5},
      {"a pause of 5 s measures over 5 s",
       [](Script& s) {
         const milliseconds t = s.Steady(0ms, 20, 200ms);  // 20 in 4 s
         s.Answer(s.Start(t, 1), t + 1ms, PaceAnswer::kComeBackLater, 5000ms);
         s.Start(t + 5001ms, 1);
         return t + 5001ms;
       },
       2, 20 * kBelow / 5},
      {"the rate grows slowly",
       [](Script& s) {
         const milliseconds t = s.Steady(0ms, 10, 50ms);
         s.Answer(s.Start(t, 1), t + 1ms, PaceAnswer::kComeBackLater, 1000ms);
         s.Start(t + 1001ms, 1);
         return t + 1001ms + 10'000ms;
       },
       2, 10 * kBelow * (1 + kGrowth * 10)},
      {"the next refusal measures anew",
       [](Script& s) {
         milliseconds t = s.Steady(0ms, 10, 50ms);
         s.Answer(s.Start(t, 1), t + 1ms, PaceAnswer::kComeBackLater, 1000ms);
         t = s.Steady(t + 1001ms, 8, 125ms);  // 8 a second from here on
         s.Answer(s.Start(t, 1), t + 1ms, PaceAnswer::kComeBackLater, 1000ms);
         s.Start(t + 1001ms, 1);
         return t + 1001ms;
       },
       2, 8 * kBelow},
      {"never above the rate it was refused at",
       [](Script& s) {
         milliseconds t = s.Steady(0ms, 10, 50ms);
         s.Answer(s.Start(t, 1), t + 1ms, PaceAnswer::kComeBackLater, 1000ms);
         // The accepted count says 20 a second; the run went slower when refused.
         t = s.Steady(t + 1001ms, 20, 50ms);
         s.Answer(s.Start(t, 1), t + 1ms, PaceAnswer::kComeBackLater, 1000ms);
         s.Start(t + 1001ms, 1);
         return t + 1001ms;
       },
       2, 10 * kBelow * (1 + kGrowth * 2.001) * kBelow},
      {"refused at once: one start per span",
       [](Script& s) {
         s.Answer(s.Start(0ms, 1), 1ms, PaceAnswer::kComeBackLater, 1000ms);
         s.Start(1001ms, 1);
         return 1001ms;
       },
       2, kBelow},
  };
  for (const Case& c : cases) Check(c);
}

TEST(PacerTest, StartsKeepTheirGapAndWhatWasFoundIsTold) {
  Pacer pacer;
  Script s(pacer);
  // Unpaced: the round trip spread over twice the number in flight, and
  // nothing below a millisecond.
  s.Round(0ms, 100ms);
  EXPECT_EQ(pacer.MinGap(s.At(100ms)), std::chrono::nanoseconds(100ms) / (2 * pacer.InFlightLimit()));
  Pacer fast;
  Script quick(fast);
  quick.Round(0ms, 1ms);
  EXPECT_EQ(fast.MinGap(quick.At(1ms)), std::chrono::nanoseconds(0));
  EXPECT_FALSE(pacer.Found(s.At(100ms)).rateLimited);

  milliseconds t = s.Steady(1000ms, 10, 50ms);
  s.Answer(s.Start(t, 1), t + 1ms, PaceAnswer::kComeBackLater, 1000ms);
  s.Start(t + 1001ms, 1);
  // Paced: about a tenth of a second apart, and the next start keeps to that schedule.
  const auto gap = pacer.MinGap(s.At(t + 1001ms));
  EXPECT_NEAR(std::chrono::duration<double>(gap).count(), 1 / (10 * kBelow), 1e-4);
  EXPECT_GE(pacer.NextStartAt(), s.At(t + 1001ms) + gap * 4 / 5);
  const PaceFound found = pacer.Found(s.At(t + 1001ms));
  EXPECT_TRUE(found.rateLimited);
  EXPECT_NEAR(found.perSecond, 10 * kBelow, 0.01);
  EXPECT_EQ(found.intervalMs, static_cast<long long>(std::ceil(100 / kBelow)));  // rounded up
}

}  // namespace
}  // namespace quorvel
