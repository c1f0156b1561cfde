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
#include "cli/output.h"
#include "cli/pool_input.h"
#include "text/text.h"

namespace quorvel::cli {

// The ticks for the suffix names in names ("com", "cn", "fun", "top", "net",
// "com.cn"; a leading dot is allowed, letter case is not ignored). The order
// of names does not matter and repeats do no harm; an empty list ticks
// nothing. An unknown or empty name gives nullopt with *bad set to it.
std::optional<SuffixTicks> TicksForSuffixes(const std::vector<std::string>& names, std::string* bad);

// "com, cn, fun, top, net, com.cn": the names TicksForSuffixes takes, in order.
std::string SuffixNames();

// The candidates of pool (bytes in encoding, as ReadPool gives them) with
// the ticked suffixes, each followed by CR LF (ExtractCandidates): those of
// the pool's text as the window would hold it. Takes the pool, since its
// memory is given back before the candidates are handed on.
Text CandidateText(std::string pool, InputEncoding encoding, const SuffixTicks& ticks);

// The same candidates written to sink as lines of an extract-only run
// (WriteCandidateText's form), as they are found: no list of them is kept.
// Gives how many there were.
std::size_t WriteCandidates(std::string_view pool, InputEncoding encoding, const SuffixTicks& ticks,
                            LineSink& sink);

// The lines of a candidate text as views into it.
std::vector<std::string_view> CandidateLines(std::string_view candidateText);

}  // namespace quorvel::cli
