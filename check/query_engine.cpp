#include "check/query_engine.h"

#include "check/pacing.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "text/encoding.h"
#include "web/fetch_batch.h"
#include "web/url.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the caller's poll runs at the least.
constexpr milliseconds kPollInterval{40};

FailureReason ReasonFor(FetchFailure failure, int status) {
  switch (failure) {
    case FetchFailure::kNone: return status >= 200 && status < 300 ? FailureReason::kNone : FailureReason::kErrorAnswer;
    case FetchFailure::kUnresolved:
    case FetchFailure::kRefused:
    case FetchFailure::kConnectTimeout: return FailureReason::kUnreachable;
    case FetchFailure::kIdleTimeout:
    case FetchFailure::kTotalTimeout: return FailureReason::kTimedOut;
    case FetchFailure::kTooLarge: return FailureReason::kTooLarge;
    case FetchFailure::kBroken:
    case FetchFailure::kTls: return FailureReason::kBroken;
    case FetchFailure::kCancelled: return FailureReason::kStopped;
  }
  return FailureReason::kBroken;
}

// The status line of a response header block, "" when none.
std::string StatusLine(std::string_view headers) {
  return std::string(headers.substr(0, std::min(headers.find("\r\n"), headers.size())));
}

// A candidate waiting for its next try.
struct Waiting {
  std::size_t index = 0;
  Clock::time_point readyAt;
};

// What the run knows of a candidate that has been started.
struct Attempt {
  int tries = 0;
  milliseconds elapsed{0};
};

// The kinds of settled candidates whose run in a row makes the service be given up.
enum class Streak { kNone, kConnection, kUnrecognised, kErrorStatus, kRateLimited };

// The run-wide hold a "come back later" puts on every start: the service
// spoke of the run as a whole, so nothing starts before it is over, whether
// or not the candidate that was told gets another try.
struct RunHold {
  Clock::time_point until{};
  void Extend(Clock::time_point to) { until = std::max(until, to); }
};

// How long to wait after a "come back later" or a connection failure: the
// service's Retry-After (capped), else a back-off doubling from 1 s with
// each try (capped).
milliseconds ComeBackDelay(const FetchOutcome& outcome, int tries, const QueryLimits& limits) {
  if (outcome.retryAfter.count() >= 0) return std::min<milliseconds>(limits.maxRetryAfter, outcome.retryAfter);
  return std::min(limits.maxBackoff, milliseconds(1000LL << std::min(tries - 1, 16)));
}

// One run of RunQueries, step by step: start what is due, wait for and
// collect finished requests, settle each into a verdict or a retry, hand
// verdicts on in candidate order, and work out when to look again.
class QueryRun {
 public:
  QueryRun(const std::vector<std::string_view>& candidates, const Interface& interface,
           const QueryCallbacks& callbacks, const QueryLimits& limits)
      : candidates_(candidates),
        interface_(interface),
        callbacks_(callbacks),
        limits_(limits),
        count_(candidates.size()),
        parallel_(static_cast<std::size_t>(std::clamp(interface.parallel, 1, kMaxParallel))),
        pacer_(interface.parallelAuto ? std::optional<Pacer>(Pacer()) : std::nullopt),
        results_(count_),
        attempts_(count_) {
    // An IPv6 address whole, brackets included.
    summary_.host = ServiceHost(interface, /*withPort=*/false);
    summary_.counts.total = count_;
  }

  QuerySummary Run() {
    // A stop asked for before the queries began sends nothing at all.
    if (count_ > 0 && !PollCaller()) Stop();
    while (nextReported_ < count_) {
      StartDueRequests(Clock::now());
      ReportInOrder();
      if (nextReported_ >= count_) break;
      CollectFinished();
      ReportInOrder();
      if (Clock::now() - lastPoll_ >= kPollInterval || nextReported_ >= count_) {
        if (!PollCaller() && nextReported_ < count_) Stop();
      }
    }
    PollCaller();
    if (pacer_) summary_.pace = pacer_->Found(Clock::now());
    return summary_;
  }

 private:
  std::size_t Occupied() const { return batch_.InFlight() + waiting_.size(); }
  bool NewCandidateMayStart() const { return Occupied() < InFlightLimit() && nextCandidate_ < count_; }
  Clock::time_point StartsAllowedAt() const {
    Clock::time_point at = hold_.until;
    if (lastStart_) at = std::max(at, *lastStart_ + interface_.interval);
    if (pacer_) at = std::max(at, pacer_->NextStartAt());
    return at;
  }

  // With parallel "auto" the pacer sets the number in flight and the gap
  // between starts (the interval stays the least gap); these hand it what
  // the run sees.
  std::size_t InFlightLimit() const { return pacer_ ? pacer_->InFlightLimit() : parallel_; }
  void PaceStart(std::size_t index, Clock::time_point now) {
    if (pacer_) pacer_->OnStart(index, now, Occupied());
  }
  void NotePaceAnswer(std::size_t index, Clock::time_point now, const FetchOutcome& outcome, bool busy) {
    if (!pacer_) return;
    using enum quorvel::PaceAnswer;
    const quorvel::PaceAnswer kind = busy                                  ? kComeBackLater
                                     : IsConnectionFailure(outcome.failure) ? kConnectionFailed
                                     : ReasonFor(outcome.failure, outcome.status) == FailureReason::kTimedOut
                                         ? kTimedOut
                                         : kServed;
    // The span the service named for its pause; a second when it named none.
    const milliseconds pause = outcome.retryAfter.count() >= 0
                                   ? std::min<milliseconds>(limits_.maxRetryAfter, outcome.retryAfter)
                                   : milliseconds(1000);
    pacer_->OnAnswer(index, now, kind, pause);
  }

  // Step 1: start what may start: a retry that is due first, then the next
  // candidate, never more than parallel at once (a candidate waiting for its
  // retry keeps its place), never two starts closer than the interval, and
  // nothing while the service's pause lasts.
  void StartDueRequests(Clock::time_point now) {
    while (now >= StartsAllowedAt()) {
      const auto due =
          std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.readyAt <= now; });
      if (due != waiting_.end()) {
        const std::size_t index = due->index;
        waiting_.erase(due);
        Send(index, now);
        continue;
      }
      if (!NewCandidateMayStart()) return;
      const std::size_t index = nextCandidate_++;
      if (callbacks_.admit && !callbacks_.admit(index)) {
        Settle(index, {.verdict = Verdict::kSkipped});
        continue;
      }
      Send(index, now);
    }
  }

  void Send(std::size_t index, Clock::time_point now) {
    ++attempts_[index].tries;
    InterfaceRequest request = RequestFor(interface_, candidates_[index]);
    batch_.Start(index, request.url,
                 BatchRequest{.method = request.method, .headers = std::move(request.headers),
                              .body = std::move(request.body), .noRedirect = false,
                              .sameOriginRedirectsOnly = request.sameOriginRedirectsOnly,
                              .referer = request.referer},
                 limits_.fetch);
    lastStart_ = now;
    PaceStart(index, now);
  }

  // Step 2: wait for answers, but not past the next wake-up, and settle
  // what finished.
  void CollectFinished() {
    WakeUpInputs inputs{.now = Clock::now(),
                        .nextPoll = lastPoll_ + kPollInterval,
                        .startsAllowedAt = StartsAllowedAt(),
                        .retriesDue = {},
                        .newCandidateMayStart = NewCandidateMayStart()};
    for (const Waiting& w : waiting_) inputs.retriesDue.push_back(w.readyAt);
    // Rounded up: a start due in less than a millisecond is waited for, not spun for.
    const auto wait = std::chrono::ceil<milliseconds>(NextWakeUp(inputs) - inputs.now);
    if (batch_.InFlight() > 0) {
      for (FetchDone& done : batch_.Poll(std::max(wait, milliseconds(0)))) SettleAnswer(done);
    } else if (wait.count() > 0) {
      // Nothing on the wire: only a retry, the interval or a pause is awaited.
      std::this_thread::sleep_for(wait);
    }
    if (giveUp_ && !summary_.gaveUp && !summary_.gaveUpUnusable) {
      if (giveUpKind_ == Streak::kConnection) {
        summary_.gaveUp = true;
        Abandon(FailureReason::kGaveUp);
      } else {
        summary_.gaveUpUnusable = true;
        Abandon(FailureReason::kGaveUpUnusable);
      }
    }
  }

  // Step 3: one finished request becomes a verdict, or a retry when the
  // service asked to come back later or could not be reached.
  void SettleAnswer(const FetchDone& done) {
    const std::size_t index = static_cast<std::size_t>(done.tag);
    if (index >= count_ || results_[index]) return;
    const auto now = Clock::now();
    Attempt& attempt = attempts_[index];
    attempt.elapsed += done.outcome.elapsed;
    const FetchOutcome& outcome = done.outcome;
    const bool answered = outcome.failure == FetchFailure::kNone;
    Judgement judgement;
    if (answered) judgement = JudgeAnswer(outcome.status, done.body, interface_, done.responseHeaders);
    const bool busy = answered && (outcome.status == 429 || outcome.status == 503 || judgement.comeBackLater);
    const milliseconds delay = ComeBackDelay(outcome, attempt.tries, limits_);
    if (busy) hold_.Extend(now + delay);
    NotePaceAnswer(index, now, outcome, busy);
    if ((busy || IsConnectionFailure(outcome.failure)) && attempt.tries <= interface_.retries) {
      waiting_.push_back({index, now + delay});
      return;
    }
    QueryResult result;
    result.failure = outcome.failure;
    result.status = outcome.status;
    if (busy) {
      // Still told to come back later after the last try.
      result.verdict = Verdict::kFailed;
      result.reason = FailureReason::kRateLimited;
    } else if (answered) {
      result.verdict = judgement.verdict;
      result.reason = judgement.reason;
    } else {
      result.verdict = Verdict::kFailed;
      result.reason = ReasonFor(outcome.failure, outcome.status);
    }
    Settle(index, result);
    if (callbacks_.onSettled) {
      callbacks_.onSettled(index, *results_[index], answered ? AnswerQuote(done.body, interface_, 60, done.responseHeaders) : MaskedText());
    }

    Streak kind = Streak::kNone;
    // The status line, and what the page says when it says anything.
    auto statusAndPage = [&] {
      MaskedText said = interface_.secrets.Mask(StatusLine(done.responseHeaders));
      const MaskedText page = AnswerQuote(done.body, interface_, 60, done.responseHeaders);
      if (page.Str().find_first_not_of(' ') != std::string::npos) said += MaskedText::Ours(": ") + page;
      return said;
    };
    if (IsConnectionFailure(outcome.failure)) {
      kind = Streak::kConnection;
    } else if (result.reason == FailureReason::kRateLimited) {
      kind = Streak::kRateLimited;
      lastSaid_ = statusAndPage();
    } else if (result.reason == FailureReason::kUnrecognised) {
      kind = Streak::kUnrecognised;
      lastSaid_ = AnswerQuote(done.body, interface_, 60, done.responseHeaders);
    } else if (result.reason == FailureReason::kEmpty) {
      // An empty answer gives no verdict either: the same kind of streak.
      kind = Streak::kUnrecognised;
      lastSaid_ = interface_.secrets.Mask(StatusLine(done.responseHeaders)) + MaskedText::Ours(" (empty)");
    } else if (result.reason == FailureReason::kErrorAnswer) {
      kind = Streak::kErrorStatus;
      lastSaid_ = statusAndPage();
    }
    const bool same = kind != Streak::kNone && kind == streak_ &&
                      (kind != Streak::kErrorStatus || outcome.status == streakStatus_);
    inARow_ = kind == Streak::kNone ? 0 : same ? inARow_ + 1 : 1;
    streak_ = kind;
    streakStatus_ = outcome.status;
    if (!giveUp_ && inARow_ >= (kind == Streak::kRateLimited ? kRateLimitedAfter : kUnreachableAfter)) {
      giveUp_ = true;
      giveUpKind_ = kind;
      summary_.serviceSaid = lastSaid_;
      summary_.gaveUpAfter = inARow_;
    }
  }

  void Settle(std::size_t index, QueryResult result) {
    result.tries = attempts_[index].tries;
    result.elapsed = attempts_[index].elapsed;
    QueryProgress& progress = summary_.counts;
    switch (result.verdict) {
      case Verdict::kNormal: ++progress.normal; break;
      case Verdict::kBlocked: ++progress.blocked; break;
      case Verdict::kFailed: ++progress.failed; break;
      case Verdict::kUnchecked: ++progress.unchecked; break;
      case Verdict::kSkipped: break;
    }
    ++progress.done;
    results_[index] = result;
  }

  // Everything without a verdict ends unchecked, for the given reason.
  void Abandon(FailureReason reason) {
    batch_.CancelAll();
    waiting_.clear();
    for (std::size_t i = 0; i < count_; ++i) {
      if (!results_[i]) Settle(i, {.verdict = Verdict::kUnchecked, .reason = reason});
    }
    nextCandidate_ = count_;
  }

  void Stop() {
    summary_.stopped = true;
    Abandon(FailureReason::kStopped);
    ReportInOrder();
  }

  // Step 4: verdicts go to the caller in candidate order.
  void ReportInOrder() {
    while (nextReported_ < count_ && results_[nextReported_]) {
      if (callbacks_.onResult) callbacks_.onResult(nextReported_, *results_[nextReported_]);
      ++nextReported_;
    }
  }

  bool PollCaller() {
    summary_.counts.inFlight = Occupied();
    if (pacer_) summary_.counts.pacePerSecond = pacer_->RecentRate(Clock::now());
    lastPoll_ = Clock::now();
    return !callbacks_.poll || callbacks_.poll(summary_.counts);
  }

  const std::vector<std::string_view>& candidates_;
  const Interface& interface_;
  const QueryCallbacks& callbacks_;
  const QueryLimits& limits_;
  const std::size_t count_;
  const std::size_t parallel_;
  std::optional<Pacer> pacer_;
  QuerySummary summary_;
  std::vector<std::optional<QueryResult>> results_;
  std::vector<Attempt> attempts_;
  std::vector<Waiting> waiting_;  // retries not yet started, in the order they were put off
  std::size_t nextCandidate_ = 0;
  std::size_t nextReported_ = 0;
  std::optional<Clock::time_point> lastStart_;
  RunHold hold_;
  Clock::time_point lastPoll_ = Clock::now();
  Streak streak_ = Streak::kNone;
  int streakStatus_ = 0;
  int inARow_ = 0;
  bool giveUp_ = false;
  Streak giveUpKind_ = Streak::kNone;
  MaskedText lastSaid_;
  FetchBatch batch_;
};

}  // namespace

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kNormal: return "normal";
    case Verdict::kBlocked: return "blocked";
    case Verdict::kFailed: return "failed";
    case Verdict::kUnchecked: return "unchecked";
    case Verdict::kSkipped: return "skipped";
  }
  return "";
}

Clock::time_point NextWakeUp(const WakeUpInputs& inputs) {
  Clock::time_point wake = inputs.nextPoll;
  for (const Clock::time_point due : inputs.retriesDue) wake = std::min(wake, std::max(due, inputs.startsAllowedAt));
  if (inputs.newCandidateMayStart) wake = std::min(wake, inputs.startsAllowedAt);
  return std::max(wake, inputs.now);
}

QuerySummary RunQueries(const std::vector<std::string_view>& candidates, const Interface& interface,
                        const QueryCallbacks& callbacks, const QueryLimits& limits) {
  return QueryRun(candidates, interface, callbacks, limits).Run();
}

}  // namespace quorvel
