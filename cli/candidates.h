#pragma once
// The suffixes of a command line, and the candidate list of a run, made by
// the check run's own extraction (check/extraction.h), so for the same pool
// and the same suffixes it is the window's candidate box line for line.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/extraction.h"
#include "text/text.h"

namespace quorvel::cli {

// The ticks for the suffix names in names ("com", "cn", "fun", "top", "net",
// "com.cn"; a leading dot is allowed, letter case is not ignored). The order
// of names does not matter and repeats do no harm; an empty list ticks
// nothing. An unknown or empty name gives nullopt with *bad set to it.
std::optional<SuffixTicks> TicksForSuffixes(const std::vector<std::string>& names, std::string* bad);

// "com, cn, fun, top, net, com.cn": the names TicksForSuffixes takes, in order.
std::string SuffixNames();

// The candidates of pool (code page 936) with the ticked suffixes, each
// followed by CR LF (ExtractCandidates). Takes the pool, since its memory is
// given back before the candidates are handed on.
Text CandidateText(Text pool, const SuffixTicks& ticks);

// The lines of a candidate text as views into it.
std::vector<std::string_view> CandidateLines(std::string_view candidateText);

}  // namespace quorvel::cli
