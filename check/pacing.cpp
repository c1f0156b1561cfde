#include "check/pacing.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

using std::chrono::duration;
using std::chrono::milliseconds;

// Starts older than this are no longer counted for anything: longer than the
// longest pause a service may ask for, with room to spare.
constexpr std::chrono::seconds kKeepStarts{70};
// The span the displayed rate is measured over.
constexpr std::chrono::seconds kRecentSpan{2};

double Seconds(std::chrono::steady_clock::duration d) { return duration<double>(d).count(); }

}  // namespace

void Pacer::OnStart(std::size_t tag, Clock::time_point now, std::size_t occupied) {
  if (starts_.empty()) roundStart_ = now;
  if (measurePending_) MeasureRate(now);
  // The next start keeps to the schedule: a start that came late by less
  // than a fifth of a gap (a late wake-up) does not push the rest back;
  // no more than that, so two starts never come much closer than the gap.
  const std::chrono::nanoseconds gap = MinGap(now);
  nextStart_ = std::max(nextStart_ + gap, now + gap * 4 / 5);
  inFlight_[tag] = {now, occupied};
  if (occupied >= InFlightLimit()) fullAt_ = now;
  starts_.push_back({now, false, tag});
  while (!starts_.empty() && now - starts_.front().at > kKeepStarts) starts_.pop_front();
}

void Pacer::OnAnswer(std::size_t tag, Clock::time_point now, PaceAnswer answer, milliseconds pause) {
  const auto found = inFlight_.find(tag);
  if (found == inFlight_.end()) return;
  const Sent sent = found->second;
  inFlight_.erase(found);
  switch (answer) {
    case PaceAnswer::kComeBackLater: Refused(tag, sent.at, now, pause); return;
    case PaceAnswer::kTimedOut:
    case PaceAnswer::kConnectionFailed:
      // From here on the number only grows by probing.
      regainTo_.reset();
      Lower(sent.at, now, 0.5);
      return;
    case PaceAnswer::kServed: break;
  }
  const Clock::duration latency = now - sent.at;
  lowest_ = lowest_ ? std::min(*lowest_, latency) : latency;
  const auto allowed = std::chrono::duration_cast<Clock::duration>(*lowest_ * kLatencyFactor) + kLatencySlack;
  if (latency > allowed) {
    // A slow answer alone may be this run's own doing: on a busy machine the
    // run is kept from reading what already came back, and every request in
    // flight then looks slow at once. It is the service's pace that grew
    // when a request started after that slow answer is slow as well.
    if (slowSince_ && sent.at >= *slowSince_) {
      slowSince_.reset();
      const double before = limit_;
      // Several lowerings in a row come back to where the first began.
      if (Lower(sent.at, now, 0.9)) regainTo_ = std::max(regainTo_.value_or(0), before);
    } else if (!slowSince_) {
      slowSince_ = now;
      // In the first phase the number ran ahead of what answers had shown
      // to keep the pace; it goes back to that while it is unclear.
      if (slowStart_) limit_ = std::min(limit_, std::max(1.0, static_cast<double>(confirmed_)));
    }
    return;
  }
  if (slowSince_) {
    // Nothing grows until it is clear which it was. A slowness has passed
    // when a request started a round trip after the slow answer keeps its
    // pace: one started sooner may have been served out of turn by a
    // service whose other requests still wait.
    if (sent.at < *slowSince_ + *lowest_) return;
    slowSince_.reset();
  }
  // Doubling needs answers nearly as fast as the fastest: a service that
  // has begun to queue still answers within the pace for a while, and
  // doubling on such answers runs past a queue's end before the first slow
  // answer comes back.
  const auto brisk = std::chrono::duration_cast<Clock::duration>(*lowest_ * kDoublingFactor) + kDoublingSlack;
  if (slowStart_ && latency <= brisk) {
    // One more per answer that kept its pace doubles the number each round
    // trip. Never past twice the most that was in flight with an answer that
    // kept its pace (a number never tried has not been shown to keep it),
    // and never past twice what
    // the round began with: a round lasts a round trip, but at least
    // kSlowStartRound, so instant answers do not make it grow at once.
    if (now - roundStart_ >= std::max<Clock::duration>(kSlowStartRound, *lowest_)) {
      roundStart_ = now;
      roundAllowance_ = 2 * limit_;
    }
    confirmed_ = std::max(confirmed_, sent.occupied);
    limit_ = std::max(limit_, std::min({limit_ + 1, 2 * static_cast<double>(confirmed_), roundAllowance_}));
  } else if (regainTo_) {
    // After slow answers that have passed (a busy spell of this machine
    // looks the same), the number comes back to where it was lowered from
    // one more per answer that keeps its pace, as fast as in the first
    // phase, rather than one more per round trip: it was in flight before
    // without a refusal. A service that is still slow gives no such answers
    // and stays lowered. Past that number it grows one per round trip only:
    // the first phase does not resume, as its doubling would run past a
    // limit that lies just above.
    limit_ = std::min(limit_ + 1, *regainTo_);
    if (limit_ >= *regainTo_) regainTo_.reset();
  } else if (fullAt_ && *fullAt_ + *lowest_ >= sent.at) {
    // One more per round trip, and only while the run uses what it has: it
    // was full within a round trip of this request's start. (In the first
    // phase, for answers within the pace but not brisk; the phase goes on for
    // those that come briskly again. A lowering ends the phase, so there is
    // nothing to regain in it.)
    limit_ += 1 / limit_;
  }
  limit_ = std::min(limit_, static_cast<double>(kMaxParallel));
}

bool Pacer::Lower(Clock::time_point startedAt, Clock::time_point now, double factor) {
  slowStart_ = false;
  if (startedAt < loweredAt_) return false;
  limit_ = std::max(1.0, limit_ * factor);
  loweredAt_ = now;
  return true;
}

void Pacer::Refused(std::size_t tag, Clock::time_point startedAt, Clock::time_point now, milliseconds pause) {
  slowStart_ = false;
  regainTo_.reset();
  everRefused_ = true;
  for (auto it = starts_.rbegin(); it != starts_.rend(); ++it) {
    if (it->tag == tag && it->at == startedAt) {
      it->refused = true;
      break;
    }
    if (it->at < startedAt) break;
  }
  // A request sent before the run took up the last measured rate belongs
  // to the refusal already counted.
  if (measurePending_ || (rateBase_ && startedAt < rateSince_)) return;
  measurePending_ = true;
  refusedStart_ = startedAt;
  refusedAt_ = now;
  refusedPause_ = pause;
}

void Pacer::MeasureRate(Clock::time_point now) {
  measurePending_ = false;
  const Clock::duration span = std::max<Clock::duration>(kMeasureSpan, refusedPause_);
  // The service had no room left when the refused request reached it: what
  // it accepted over the span before then is its rate. A request started a
  // moment later may have overtaken it on another connection, so the count
  // runs until the refusal came back.
  const Clock::time_point from = refusedStart_ - span;
  std::size_t accepted = 0;
  for (const StartRecord& start : starts_) {
    if (start.at >= from && start.at < refusedAt_ && !start.refused) ++accepted;
  }
  double rate = std::max<double>(1.0, static_cast<double>(accepted)) / Seconds(span);
  if (const auto current = PacedRate(now)) rate = std::min(rate, *current);
  rateBase_ = rate * kBelowRefusal;
  rateSince_ = now;
}

std::size_t Pacer::InFlightLimit() const {
  return static_cast<std::size_t>(std::clamp(std::floor(limit_), 1.0, static_cast<double>(kMaxParallel)));
}

std::optional<double> Pacer::PacedRate(Clock::time_point now) const {
  if (!rateBase_) return std::nullopt;
  const double grown = Seconds(std::max<Clock::duration>(Clock::duration::zero(), now - rateSince_));
  return *rateBase_ * (1 + kRateGrowthPerSecond * grown);
}

std::chrono::nanoseconds Pacer::MinGap(Clock::time_point now) const {
  // The starts spread over a round trip rather than leaving in bursts as
  // answers come back together: a burst that meets a full limit is refused
  // as a whole before the first refusal comes back.
  std::chrono::nanoseconds gap(0);
  // Twice the rate the number in flight gives leaves room to catch up after
  // a stall.
  if (lowest_) gap = std::chrono::duration_cast<std::chrono::nanoseconds>(*lowest_) / (2 * InFlightLimit());
  // Below a millisecond answers come too fast for bursts to matter, and the
  // run does not wait that finely.
  if (gap < std::chrono::milliseconds(1)) gap = std::chrono::nanoseconds(0);
  if (const auto rate = PacedRate(now)) gap = std::max(gap, std::chrono::nanoseconds(static_cast<long long>(1e9 / *rate)));
  return gap;
}

double Pacer::RecentRate(Clock::time_point now) const {
  if (starts_.empty()) return 0;
  const Clock::time_point from = std::max(now - kRecentSpan, starts_.front().at);
  const double span = Seconds(now - from);
  if (span <= 0) return 0;
  std::size_t accepted = 0;
  for (auto it = starts_.rbegin(); it != starts_.rend() && it->at >= from; ++it) accepted += !it->refused;
  return static_cast<double>(accepted) / span;
}

PaceFound Pacer::Found(Clock::time_point now) const {
  PaceFound found;
  found.inFlight = static_cast<int>(InFlightLimit());
  found.rateLimited = everRefused_;
  if (const auto rate = PacedRate(now)) {
    found.perSecond = *rate;
    found.intervalMs = static_cast<long long>(std::ceil(1000.0 / *rate));
  } else {
    found.perSecond = RecentRate(now);
  }
  return found;
}

}  // namespace quorvel
