#pragma once
// The candidate list of a run, made by the check run's own extraction and
// de-duplication over a window without a window, so for the same pool and
// the same suffixes it is the window's candidate box line for line.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_run.h"
#include "text/text.h"

namespace quorvel::cli {

inline constexpr std::size_t kSuffixCount = std::size(kSuffixStages);

// Which suffix boxes are ticked, in the order of kSuffixStages.
using SuffixTicks = std::array<bool, kSuffixCount>;

// The ticks for the suffix names in names ("com", "cn", "fun", "top", "net",
// "com.cn"; a leading dot is allowed, letter case is not ignored). The order
// of names does not matter and repeats do no harm; an empty list ticks
// nothing. An unknown or empty name gives nullopt with *bad set to it.
std::optional<SuffixTicks> TicksForSuffixes(const std::vector<std::string>& names, std::string* bad);

// "com, cn, fun, top, net, com.cn": the names TicksForSuffixes takes, in order.
std::string SuffixNames();

// The candidate box after extraction and de-duplication of pool (code page
// 936, CR LF breaks) with the ticked suffixes: each candidate once, in the
// window's order, followed by CR LF. Takes the pool, since its memory is
// given back before de-duplication starts.
Text CandidateText(Text pool, const SuffixTicks& ticks);

// The lines of a candidate text as views into it.
std::vector<std::string_view> CandidateLines(std::string_view candidateText);

}  // namespace quorvel::cli
