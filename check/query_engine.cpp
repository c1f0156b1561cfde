#include "check/query_engine.h"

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

std::string_view FailureReasonName(FailureReason reason) {
  switch (reason) {
    case FailureReason::kNone: return "";
    case FailureReason::kUnreachable: return "unreachable";
    case FailureReason::kTimedOut: return "timed-out";
    case FailureReason::kErrorAnswer: return "http-error";
    case FailureReason::kTooLarge: return "too-large";
    case FailureReason::kBroken: return "broken";
    case FailureReason::kStopped: return "stopped";
    case FailureReason::kGaveUp: return "service-unreachable";
  }
  return "";
}

Verdict JudgeAnswer(int status, const ByteSet& body, const Interface& interface) {
  if (status < 200 || status > 299) return Verdict::kFailed;
  const Text answer = BytesToText(body);
  const Text converted = interface.encoding == AnswerEncoding::kUtf8 ? Utf8ToGbk(answer) : answer;
  return FindText(converted, interface.marker) != -1 ? Verdict::kNormal : Verdict::kBlocked;
}

QuerySummary RunQueries(const std::vector<std::string_view>& candidates, const Interface& interface,
                        const QueryCallbacks& callbacks, const QueryLimits& limits) {
  const std::size_t count = candidates.size();
  QuerySummary summary;
  summary.host = ParseRequestUrl(interface.prefix).host;  // an IPv6 address whole, brackets included
  QueryProgress& progress = summary.counts;
  progress.total = count;

  std::vector<std::optional<QueryResult>> results(count);
  std::vector<Attempt> attempts(count);
  std::vector<Waiting> waiting;  // retries not yet due, in the order they were put off
  std::size_t nextCandidate = 0;
  std::size_t nextReported = 0;
  int connectionFailuresInARow = 0;
  const int parallel = std::clamp(interface.parallel, 1, kMaxParallel);
  std::optional<Clock::time_point> lastStart;
  FetchBatch batch;

  auto settle = [&](std::size_t index, QueryResult result) {
    result.tries = attempts[index].tries;
    result.elapsed = attempts[index].elapsed;
    switch (result.verdict) {
      case Verdict::kNormal: ++progress.normal; break;
      case Verdict::kBlocked: ++progress.blocked; break;
      case Verdict::kFailed: ++progress.failed; break;
      case Verdict::kUnchecked: ++progress.unchecked; break;
      case Verdict::kSkipped: break;
    }
    ++progress.done;
    results[index] = result;
  };
  // Everything without a verdict ends unchecked, for the given reason.
  auto abandon = [&](FailureReason reason) {
    batch.CancelAll();
    waiting.clear();
    for (std::size_t i = 0; i < count; ++i) {
      if (!results[i]) settle(i, {.verdict = Verdict::kUnchecked, .reason = reason});
    }
    nextCandidate = count;
  };
  auto report = [&] {
    while (nextReported < count && results[nextReported]) {
      if (callbacks.onResult) callbacks.onResult(nextReported, *results[nextReported]);
      ++nextReported;
    }
  };
  auto start = [&](std::size_t index, Clock::time_point now) {
    ++attempts[index].tries;
    batch.Start(index, ConcatText(interface.prefix, candidates[index]), limits.fetch);
    lastStart = now;
  };

  auto lastPoll = Clock::now();
  auto pollNow = [&]() -> bool {
    progress.inFlight = batch.InFlight() + waiting.size();
    lastPoll = Clock::now();
    return !callbacks.poll || callbacks.poll(progress);
  };

  // A stop asked for before the queries began sends nothing at all.
  if (count > 0 && !pollNow()) {
    summary.stopped = true;
    abandon(FailureReason::kStopped);
    report();
  }

  while (nextReported < count) {
    auto now = Clock::now();
    // Start what may start: a retry that is due first, then the next
    // candidate, never more than parallel at once (a candidate waiting for its
    // retry keeps its place), and never two starts closer than the interval.
    std::optional<Clock::time_point> nextStartAt;
    while (true) {
      const auto due = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.readyAt <= now; });
      const bool room = batch.InFlight() + waiting.size() < static_cast<std::size_t>(parallel);
      if (due == waiting.end() && (!room || nextCandidate >= count)) break;
      if (lastStart && now < *lastStart + interface.interval) {
        nextStartAt = *lastStart + interface.interval;
        break;
      }
      if (due != waiting.end()) {
        const std::size_t index = due->index;
        waiting.erase(due);
        start(index, now);
        continue;
      }
      const std::size_t index = nextCandidate++;
      if (callbacks.admit && !callbacks.admit(index)) {
        settle(index, {.verdict = Verdict::kSkipped});
        continue;
      }
      start(index, now);
    }
    report();
    if (nextReported >= count) break;

    // Wait for answers, but not past the next poll, retry or start slot.
    auto wakeAt = lastPoll + kPollInterval;
    for (const Waiting& w : waiting) wakeAt = std::min(wakeAt, w.readyAt);
    if (nextStartAt) wakeAt = std::min(wakeAt, *nextStartAt);
    const auto wait = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(wakeAt - Clock::now()));
    std::vector<FetchDone> finished;
    if (batch.InFlight() > 0) {
      finished = batch.Poll(wait);
    } else if (wait.count() > 0) {
      // Nothing on the wire: only a retry or the interval is awaited.
      std::this_thread::sleep_for(std::min(wait, milliseconds(10)));
    }
    now = Clock::now();
    for (FetchDone& done : finished) {
      const std::size_t index = static_cast<std::size_t>(done.tag);
      Attempt& attempt = attempts[index];
      attempt.elapsed += done.outcome.elapsed;
      const FetchOutcome& outcome = done.outcome;
      const bool retryable = IsConnectionFailure(outcome.failure) ||
                             (outcome.failure == FetchFailure::kNone && (outcome.status == 429 || outcome.status == 503));
      if (retryable && attempt.tries <= interface.retries) {
        milliseconds delay = std::min(limits.maxBackoff, milliseconds(1000LL << std::min(attempt.tries - 1, 16)));
        if (outcome.retryAfter.count() >= 0) {
          delay = std::min<milliseconds>(limits.maxRetryAfter, outcome.retryAfter);
        }
        waiting.push_back({index, now + delay});
        continue;
      }
      QueryResult result;
      result.failure = outcome.failure;
      result.status = outcome.status;
      result.verdict = outcome.failure == FetchFailure::kNone ? JudgeAnswer(outcome.status, done.body, interface)
                                                              : Verdict::kFailed;
      result.reason = result.verdict == Verdict::kFailed ? ReasonFor(outcome.failure, outcome.status)
                                                         : FailureReason::kNone;
      settle(index, result);
      connectionFailuresInARow = IsConnectionFailure(outcome.failure) ? connectionFailuresInARow + 1 : 0;
    }
    if (connectionFailuresInARow >= kUnreachableAfter && !summary.gaveUp) {
      summary.gaveUp = true;
      abandon(FailureReason::kGaveUp);
    }
    report();
    if (Clock::now() - lastPoll >= kPollInterval || nextReported >= count) {
      if (!pollNow() && nextReported < count) {
        summary.stopped = true;
        abandon(FailureReason::kStopped);
        report();
      }
    }
  }
  pollNow();
  return summary;
}

}  // namespace quorvel
