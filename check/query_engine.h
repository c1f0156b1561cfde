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
//              over a limit, a status other than 2xx, an empty or
//              undecodable answer, an answer the rules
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
// verdict); or after kRateLimitedAfter candidates in a row still told "come
// back later" after their last try. Anything else settled in between starts
// the count afresh.
//
// A 429, a 503 or a retry marker or value is "come back later": no request
// of the run starts before the service's Retry-After or the back-off is
// over, since the service spoke of all of them, whether or not the candidate
// has a try left. With one left it is tried again then; without, it fails
// as rate-limited.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/failure_reasons.h"
#include "check/interface_request.h"
#include "check/interfaces.h"
#include "check/secrets.h"
#include "check/pacing.h"
#include "text/text.h"
#include "web/fetch.h"

namespace quorvel {

enum class Verdict { kNormal, kBlocked, kFailed, kUnchecked, kSkipped };

// "normal", "blocked", "failed", "unchecked", "skipped".
std::string_view VerdictName(Verdict verdict);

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
  FailureReason reason = FailureReason::kNone;  // kErrorAnswer, kEmpty, kUnrecognised or kRateLimited when failed
  bool comeBackLater = false;          // a retry marker or value: try again when retries allow
  std::string rule;                    // UTF-8, the rule that decided, for people writing interfaces
};

// The verdict for one answer. A status other than 2xx fails (kErrorAnswer),
// and so does a 2xx answer without a byte (kEmpty). Any other 2xx answer,
// read up to its first NUL byte in the encoding AnswerEncodingOf names:
//  - with json_field: parsed as JSON (decoded from GBK first when that is
//    the encoding); the field's value in retry_values is "come back later",
//    in blocked_values blocked, in normal_values normal, in that order; not
//    JSON, no such field or a value in no list: failed, unrecognised.
//  - else decoded with the encoding into code page 936 and searched for the
//    markers: a retry marker is "come back later", then a blocked marker
//    means blocked, then a marker normal; none of them: blocked, or, when
//    blocked markers are set, failed, unrecognised.
// "Come back later" has verdict failed and reason kRateLimited.
// responseHeaders is the answer's header block, for its charset.
Judgement JudgeAnswer(int status, const ByteSet& body, const Interface& interface,
                      std::string_view responseHeaders = {});

// How an answer is read: the interface's encoding when it names one, else the
// charset of the answer's Content-Type (GBK, GB2312 and GB18030 read as GBK),
// else UTF-8.
AnswerEncoding AnswerEncodingOf(const Interface& interface, std::string_view responseHeaders);

// The first chars characters of an answer, decoded as AnswerEncodingOf says,
// each control character a blank, secrets hidden: what the service said, for
// messages. UTF-8.
MaskedText AnswerQuote(const ByteSet& body, const Interface& interface, std::size_t chars = 60,
                       std::string_view responseHeaders = {});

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
// Candidates in a row refused with "come back later" after their last try
// that make the run give up: far more than the other kinds, since such a
// service does give verdicts once it is asked slowly enough.
inline constexpr int kRateLimitedAfter = 20;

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
  // Called as each candidate settles with an answer or a failure, in the
  // order they settle (not for skipped or unchecked ones), with the start of
  // the answer (AnswerQuote: secrets masked) or "" when there was none. For
  // recording verdicts the moment they are known.
  std::function<void(std::size_t index, const QueryResult& result, const MaskedText& quote)> onSettled;
  // Called just before a candidate's first request; false skips it.
  std::function<bool(std::size_t index)> admit;
};

struct QuerySummary {
  QueryProgress counts;          // the final counts
  bool stopped = false;          // poll returned false
  bool gaveUp = false;           // the service was taken as unreachable
  bool gaveUpUnusable = false;   // the service was given up for answering without verdicts
  MaskedText serviceSaid;        // then: the start of its last answer, or its status line (UTF-8)
  int gaveUpAfter = 0;           // then: how many answers in a row made the run give up
  MaskedText host;               // the interface's host, for messages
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
