#pragma once
// The query stage's engine: asks one interface about a list of candidates,
// up to Interface::parallel requests in flight, and hands each candidate's
// verdict to the caller in candidate order, whatever order the answers come
// in. The window's run and the command-line tool both go through it.
//
// A candidate ends as
//   normal     a 2xx answer holding the interface's marker,
//   blocked    a 2xx answer without it,
//   failed     no usable answer: refused, unresolvable, timed out, reset,
//              over a limit, or a status other than 2xx,
//   unchecked  never asked, or dropped in flight: the run was stopped, or the
//              service was found unreachable,
//   skipped    left out by the caller's admit check (nothing sent, not a fault).
// After kUnreachableAfter connection failures in a row (refused,
// unresolvable, connect or idle time-out; counted after retries) the
// remaining candidates are not sent: the service is taken as unreachable.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check/interfaces.h"
#include "text/text.h"
#include "web/fetch.h"

namespace quorvel {

enum class Verdict { kNormal, kBlocked, kFailed, kUnchecked, kSkipped };

// "normal", "blocked", "failed", "unchecked", "skipped".
std::string_view VerdictName(Verdict verdict);

// Why a candidate failed or went unchecked.
enum class FailureReason {
  kNone,
  kUnreachable,  // refused, unresolvable, connect time-out
  kTimedOut,     // idle or total time-out
  kErrorAnswer,  // a status other than 2xx
  kTooLarge,     // the answer was over the size limit
  kBroken,       // reset, not HTTP, TLS failure
  kStopped,      // the run was stopped before an answer came
  kGaveUp,       // not sent: the service had been found unreachable
};

// A short English token: "", "unreachable", "timed-out", "http-error",
// "too-large", "broken", "stopped", "service-unreachable".
std::string_view FailureReasonName(FailureReason reason);

struct QueryResult {
  Verdict verdict = Verdict::kUnchecked;
  FailureReason reason = FailureReason::kNone;
  FetchFailure failure = FetchFailure::kNone;  // the last try's failure
  int status = 0;                              // HTTP status of the last answer, 0 when none
  std::chrono::milliseconds elapsed{0};        // all tries together
  int tries = 0;
};

// The verdict for one answer: normal when status is 2xx and answer, decoded
// with encoding into code page 936, holds marker; blocked when 2xx without
// it; failed otherwise. The body is read up to its first NUL byte.
Verdict JudgeAnswer(int status, const ByteSet& body, const Interface& interface);

// Counts so far, for progress displays.
struct QueryProgress {
  std::size_t total = 0;      // candidates in the run
  std::size_t done = 0;       // verdicts reached (answered, failed, skipped, unchecked)
  std::size_t normal = 0;
  std::size_t blocked = 0;
  std::size_t failed = 0;
  std::size_t unchecked = 0;
  std::size_t inFlight = 0;
};

inline constexpr int kUnreachableAfter = 5;

struct QueryLimits {
  // Bounds for each request of the run: the connect and idle bounds as
  // FetchLimits has them, a total and a size fit for one verdict.
  FetchLimits fetch{.total = std::chrono::seconds(60), .maxBodyBytes = 1u << 20};
  // Longest wait before a retry when the service names none (doubling from 1 s).
  std::chrono::milliseconds maxBackoff{30'000};
  // Longest Retry-After honoured; a longer one is cut to this.
  std::chrono::milliseconds maxRetryAfter{60'000};
};

struct QueryCallbacks {
  // Called once per candidate, in candidate order.
  std::function<void(std::size_t index, const QueryResult& result)> onResult;
  // Called at least every 50 ms while the run lasts (and once at its end);
  // returning false stops the run: requests in flight are dropped and every
  // candidate without a verdict yet ends unchecked.
  std::function<bool(const QueryProgress& progress)> poll;
  // Called just before a candidate's first request; false skips it.
  std::function<bool(std::size_t index)> admit;
};

struct QuerySummary {
  QueryProgress counts;          // the final counts
  bool stopped = false;          // poll returned false
  bool gaveUp = false;           // the service was taken as unreachable
  std::string host;              // the interface's host, for messages
};

// Runs the queries; returns when every candidate has its verdict. The URL of
// a candidate is interface.prefix followed by the candidate byte for byte.
QuerySummary RunQueries(const std::vector<std::string_view>& candidates, const Interface& interface,
                        const QueryCallbacks& callbacks, const QueryLimits& limits = {});

}  // namespace quorvel
