#pragma once
// The pace of a run with parallel = "auto": how many requests may be in
// flight, and how far apart two starts must be, worked out from the answers
// as they come. Nothing here reads a clock: every event carries its time, so
// the rule can be followed step by step over a made-up sequence of answers.
//
// Two limits of a service are found:
//  - how many requests it serves at once. The run begins with 2 in flight
//    and, while answers keep their pace (latency within kLatencyFactor of
//    the lowest seen, plus kLatencySlack for noise) and nothing says "come
//    back later", doubles that number per round trip at first (on answers
//    within kDoublingFactor of the lowest; slower ones within the pace add
//    one per round trip), then adds one per round trip. A time-out or a
//    connection failure halves it, at most once per round trip: the answers
//    to requests started before a lowering already show its effect only
//    partly. An answer that took longer is only a suspicion at first, since
//    a run kept from reading its answers (a busy machine) sees every
//    request in flight slow at once: the number stops growing (in the first
//    phase it goes back to the most that was shown to keep the pace), and a
//    tenth comes off once a request started after that answer is slow too;
//    one started a round trip later that keeps its pace ends the suspicion.
//    After such lowerings the number comes back to where they began one
//    per answer that keeps its pace, then adds one per round trip.
//  - how many starts per second it accepts. After a "come back later" the
//    run holds as the service asked (the engine does that); then the starts
//    are paced at the rate the service had accepted over the span it asked
//    to wait (at least a second) before it refused, a little below it, and
//    the rate grows slowly again; the next refusal measures it anew. Every
//    refusal of requests that were started before the last one is part of
//    the same episode and lowers nothing twice.
// The number in flight never exceeds kMaxParallel.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <unordered_map>

#include "check/interfaces.h"

namespace quorvel {

// How an answer went, as far as the pace is concerned.
enum class PaceAnswer {
  kServed,          // an answer with a verdict, or an error status: the service did the work
  kComeBackLater,   // 429, 503, a retry marker or value
  kTimedOut,        // idle or total time-out
  kConnectionFailed // refused, unresolvable, connect time-out, reset
};

// What a user could write down as fixed settings for the same pace.
struct PaceFound {
  int inFlight = 0;        // the number in flight it came to
  double perSecond = 0;    // starts per second the service accepted (0 when none yet)
  bool rateLimited = false;  // the service said "come back later" at least once
  // The interval_ms matching the paced rate; 0 when no rate was needed.
  long long intervalMs = 0;
};

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr double kStartInFlight = 2;
  static constexpr double kLatencyFactor = 1.5;
  static constexpr std::chrono::milliseconds kLatencySlack{10};
  // In the first phase the number doubles only on answers this fast
  // (kDoublingFactor times the lowest, plus kDoublingSlack); slower ones
  // within the pace add one per round trip.
  static constexpr double kDoublingFactor = 1.25;
  static constexpr std::chrono::milliseconds kDoublingSlack{2};
  // After a refusal, the rate the service accepted times this.
  static constexpr double kBelowRefusal = 0.95;
  // How fast the rate grows again after a refusal: this fraction per second.
  static constexpr double kRateGrowthPerSecond = 0.003;
  // The shortest round of the first phase, in which the number in flight
  // doubles: instant answers do not make it grow faster than this.
  static constexpr std::chrono::milliseconds kSlowStartRound{20};
  // The shortest span over which accepted starts are counted.
  static constexpr std::chrono::milliseconds kMeasureSpan{1000};

  // A request (tag: anything unique while it is in flight) goes out;
  // occupied is the number in flight with it.
  void OnStart(std::size_t tag, Clock::time_point now, std::size_t occupied);
  // The request's answer came. pause: for kComeBackLater, how long the
  // service asked the run to wait (the engine's hold).
  void OnAnswer(std::size_t tag, Clock::time_point now, PaceAnswer answer,
                std::chrono::milliseconds pause = std::chrono::milliseconds(0));

  // How many may be in flight now, 1 to kMaxParallel.
  std::size_t InFlightLimit() const;
  // The least time from one start to the next at now: half the round trip
  // spread over the number in flight, and the paced rate once one has been
  // needed.
  std::chrono::nanoseconds MinGap(Clock::time_point now) const;
  // The earliest time the next request may start.
  Clock::time_point NextStartAt() const { return nextStart_; }
  // The paced rate at now (starts per second); nullopt while unpaced.
  std::optional<double> PacedRate(Clock::time_point now) const;
  // Starts accepted per second over the last few seconds, for displays.
  double RecentRate(Clock::time_point now) const;

  PaceFound Found(Clock::time_point now) const;

 private:
  struct Sent {
    Clock::time_point at;
    std::size_t occupied = 0;
  };
  struct StartRecord {
    Clock::time_point at;
    bool refused = false;
    std::size_t tag = 0;
  };

  // Whether it lowered: once per round trip.
  bool Lower(Clock::time_point startedAt, Clock::time_point now, double factor);
  void Refused(std::size_t tag, Clock::time_point startedAt, Clock::time_point now, std::chrono::milliseconds pause);
  void MeasureRate(Clock::time_point now);

  double limit_ = kStartInFlight;
  Clock::time_point nextStart_{};
  bool slowStart_ = true;
  Clock::time_point roundStart_{};
  double roundAllowance_ = kStartInFlight;  // the most the number may grow to in this round
  std::optional<Clock::time_point> fullAt_;  // the last start that filled the number in flight
  std::size_t confirmed_ = 0;           // the most in flight with an answer that kept its pace
  std::optional<Clock::duration> lowest_;
  Clock::time_point loweredAt_{};       // requests started before saw the lowering only partly
  std::optional<Clock::time_point> slowSince_;  // a slow answer came then, not yet borne out or passed
  std::optional<double> regainTo_;      // the number slow answers lowered it from, to come back to
  std::unordered_map<std::size_t, Sent> inFlight_;
  std::deque<StartRecord> starts_;      // the recent starts, oldest first

  // The rate, once a refusal made one necessary.
  std::optional<double> rateBase_;      // starts per second at rateSince_
  Clock::time_point rateSince_{};
  Clock::time_point refusedAt_{};       // when that refusal came
  Clock::time_point refusedStart_{};    // when the request of the episode's first refusal started
  std::chrono::milliseconds refusedPause_{0};
  bool measurePending_ = false;         // the episode's rate is measured at the next start
  bool everRefused_ = false;
};

}  // namespace quorvel
