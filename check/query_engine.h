#pragma once
// The query stage's engine: asks one interface about a list of candidates,
// up to Interface::parallel requests in flight (or as many as the service's
// pace allows, with parallel "auto": check/pacing.h), and hands each candidate's
// verdict to the caller in candidate order, whatever order the answers come
// in. The window's run and the command-line tool both go through it.
//
// A candidate ends as
//   normal     a 2xx answer the interface's rules call normal (JudgeAnswer),
//   blocked    a 2xx answer they call blocked,
//   failed     no usable answer: refused, unresolvable, timed out, reset,
//              over a limit, a status other than 2xx, an answer the rules
//              do not recognise, or "too many requests" more often than
//              the interface retries,
//   unchecked  never asked, or dropped in flight: the run was stopped, or the
//              service was given up,
//   skipped    left out by the caller's admit check (nothing sent, not a fault).
// The service is given up, and the remaining candidates are not sent, after
// kUnreachableAfter settled candidates in a row of one kind: connection
// failures (refused, unresolvable, connect or idle time-out; the service is
// unreachable), unrecognised answers, or answers with one and the same
// error status other than 429 and 503 (the service answers, but never with a
// verdict). Anything else settled in between starts the count afresh.
//
// A 429, a 503 or a retry marker or value is "come back later": the
// candidate is tried again (while it has retries left) after the service's
// Retry-After or the back-off, and no request of the run starts before then,
// since the service spoke of all of them.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/interfaces.h"
#include "check/pacing.h"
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
  kUnrecognised, // an answer the interface's rules do not recognise
  kRateLimited,  // "too many requests" (a retry marker or value) after the last retry
  kGaveUpUnusable,  // not sent: the service had answered without verdicts
};

// A short English token: "", "unreachable", "timed-out", "http-error",
// "too-large", "broken", "stopped", "service-unreachable", "unrecognised",
// "rate-limited", "service-unusable".
std::string_view FailureReasonName(FailureReason reason);

struct QueryResult {
  Verdict verdict = Verdict::kUnchecked;
  FailureReason reason = FailureReason::kNone;
  FetchFailure failure = FetchFailure::kNone;  // the last try's failure
  int status = 0;                              // HTTP status of the last answer, 0 when none
  std::chrono::milliseconds elapsed{0};        // all tries together
  int tries = 0;
};

// What one answer says under an interface's rules.
struct Judgement {
  Verdict verdict = Verdict::kFailed;  // normal, blocked or failed
  FailureReason reason = FailureReason::kNone;  // kErrorAnswer, kUnrecognised or kRateLimited when failed
  bool comeBackLater = false;          // a retry marker or value: try again when retries allow
  std::string rule;                    // UTF-8, the rule that decided, for people writing interfaces
};

// The verdict for one answer. A status other than 2xx fails (kErrorAnswer).
// A 2xx answer, read up to its first NUL byte:
//  - with json_field: parsed as JSON (decoded from GBK first when that is
//    the encoding); the field's value in retry_values is "come back later",
//    in blocked_values blocked, in normal_values normal, in that order; not
//    JSON, no such field or a value in no list: failed, unrecognised.
//  - else decoded with the encoding into code page 936 and searched for the
//    markers: a retry marker is "come back later", then a blocked marker
//    means blocked, then a marker normal; none of them: blocked, or, when
//    blocked markers are set, failed, unrecognised.
// "Come back later" has verdict failed and reason kRateLimited.
Judgement JudgeAnswer(int status, const ByteSet& body, const Interface& interface);

// The first chars characters of an answer, decoded as the interface's
// encoding says, each control character a blank, secrets hidden: what the
// service said, for messages. UTF-8.
std::string AnswerQuote(const ByteSet& body, const Interface& interface, std::size_t chars = 60);

// What goes on the wire for one candidate: the URL, and besides it for an
// interface with a URL template its method, header lines and body (plain:
// a GET exactly as the prefix form has always sent it). When the URL holds a
// secret, the Referer line names only the URL's origin. When a header line
// holds one, redirects are not followed: the client would carry that line
// to wherever the service points, another host included, so a redirect is
// then the answer (a failure, 3xx).
struct InterfaceRequest {
  Text url;
  bool plain = true;
  bool noRedirect = false;
  RefererForm referer = RefererForm::kUrl;
  int method = kMethodGet;
  Text headers;  // "\r\n"-joined lines
  ByteSet body;
};
InterfaceRequest RequestFor(const Interface& interface, std::string_view domain);

// Counts so far, for progress displays.
struct QueryProgress {
  std::size_t total = 0;      // candidates in the run
  std::size_t done = 0;       // verdicts reached (answered, failed, skipped, unchecked)
  std::size_t normal = 0;
  std::size_t blocked = 0;
  std::size_t failed = 0;
  std::size_t unchecked = 0;
  std::size_t inFlight = 0;
  double pacePerSecond = 0;   // with parallel "auto": the starts per second of late, else 0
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
  bool gaveUpUnusable = false;   // the service was given up for answering without verdicts
  std::string serviceSaid;       // then: the start of its last answer, or its status line (UTF-8)
  std::string host;              // the interface's host, for messages
  std::optional<PaceFound> pace; // with parallel "auto": the pace the run found
};

// Runs the queries; returns when every candidate has its verdict. The
// request for a candidate is RequestFor's.
QuerySummary RunQueries(const std::vector<std::string_view>& candidates, const Interface& interface,
                        const QueryCallbacks& callbacks, const QueryLimits& limits = {});

// When a run with nothing to collect must look again: at the next poll of
// the caller, or when the next start is allowed (the later of a retry's due
// time and the end of the interval or of a pause the service asked for),
// whichever comes first. Never earlier than now, so a retry that is due
// while the interval holds waits instead of spinning.
struct WakeUpInputs {
  std::chrono::steady_clock::time_point now;
  std::chrono::steady_clock::time_point nextPoll;
  std::chrono::steady_clock::time_point startsAllowedAt;   // interval and pause
  std::vector<std::chrono::steady_clock::time_point> retriesDue;
  bool newCandidateMayStart = false;  // room in flight and candidates left
};
std::chrono::steady_clock::time_point NextWakeUp(const WakeUpInputs& inputs);

}  // namespace quorvel
