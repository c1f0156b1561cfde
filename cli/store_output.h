#pragma once
// What quorvel-check says about the verdict store on standard output: the
// times, durations and points in time its options take, and the lines of
// --changes and --history in each format.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "check/alerts.h"
#include "cli/output.h"
#include "store/verdict_store.h"

namespace quorvel::cli {

// "90s", "30m", "12h", "7d": a whole number and one unit. nullopt for
// anything else, a zero included.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);

// A point in time for --changes: a duration back from now, or an ISO 8601
// time "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.mmm]]" with an optional "Z" or
// "+HH:MM"/"-HH:MM" (a space may stand for the T); without an offset it is
// local time. nullopt when it is neither.
std::optional<store::TimeMs> ParseSince(std::string_view text, store::TimeMs now);

// One line of --changes (LF-ended): jsonl ChangeJson's object; plain and tsv
// its values in the same order, tab-separated (tsv escaping).
std::string ChangeLine(const store::Change& change, OutputFormat format);

// One line of --history: the keys of a run's jsonl rows (domain, verdict,
// reason, status, ms) after time and interface; plain and tsv the values in
// that order.
std::string HistoryLine(const store::VerdictRow& row, OutputFormat format);

}  // namespace quorvel::cli
