#pragma once
// Why a candidate failed or went unchecked, and everything each reason is
// called: its token in tsv, jsonl, the verdict store and --probe; the words
// of quorvel-check's summary; the line of the window's report; the counter
// that report adds it to. One row per reason (FailureReasons()), so a new
// reason cannot be named in one place and missed in another.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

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
  kEmpty,        // a 2xx answer without a single byte
  // A new reason goes here, last, and gets its row in failure_reasons.cpp
  // (the build checks that every reason has exactly one).
};

// How many candidates were left without an answer, by reason, for the
// window's report (UncheckedMessage).
struct UncheckedCounts {
  std::size_t unreachable = 0, timedOut = 0, errorAnswer = 0, tooLarge = 0, broken = 0;
  std::size_t unrecognised = 0, rateLimited = 0, empty = 0;
  std::size_t stopped = 0, gaveUp = 0, gaveUpUnusable = 0;
  std::size_t Total() const;
  void Add(FailureReason reason);
};

struct FailureReasonRow {
  FailureReason reason;
  std::string_view token;  // short English, as in tsv and jsonl
  // The summary's words for n candidates, translated (Tr), in number with
  // n; nullptr: the token itself.
  std::string (*summaryWords)(std::size_t n);
  std::string_view reportWords;  // the window's report, UTF-8 Chinese
  std::size_t UncheckedCounts::*count;
};

// Every reason but kNone, in the order the window's report lists them.
std::span<const FailureReasonRow> FailureReasons();

// The token: "", "unreachable", "timed-out", "http-error", "too-large",
// "broken", "stopped", "service-unreachable", "unrecognised",
// "rate-limited", "service-unusable", "empty".
std::string_view FailureReasonName(FailureReason reason);

// Why n candidates failed, in the words of quorvel-check's summary line.
std::string FailureSummaryWords(FailureReason reason, std::size_t n);

}  // namespace quorvel
