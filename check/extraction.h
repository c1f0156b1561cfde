#pragma once
// Picking the candidate domains of the ticked suffixes out of a pool, and
// removing repeats: what the start button does before it asks the service,
// and what quorvel-check -n prints. One routine serves the window, the
// command line and the benchmarks alike.
//
// A candidate is a whole domain of the pool cut to its last label and the
// suffix: one label (1 to 63 letters, digits or "-", neither starting nor
// ending with "-"), a dot, the suffix, ASCII letter case ignored, with
// nothing of a name touching it on either side ("_" and the letters of
// Latin, Greek and Cyrillic words count as part of a name). "www.abc.com"
// gives "abc.com"; "best.community", "telecom", "-abc.com", "tail-.com",
// "config_h.com", "bücher.com", a 64-letter label and "pearl7.com" inside
// "pearl7.com.cn" give nothing.

#include <array>
#include <string_view>

#include "match/regex_matcher.h"
#include "text/text.h"

namespace quorvel {

// One suffix: its check box in the window, the suffix as the box shows it,
// and the pattern searched for it. The pattern is the rule written out in
// full; CandidateScan (candidate_scan.h) finds the same matches in one pass
// over the bytes, and a test holds the two equal.
//
// The label is a letter or digit, then up to 61 letters, digits or "-", and
// a letter or digit at its end (a one-letter label ends where it starts).
// The lookbehind says what cannot stand before the label: a letter, digit,
// "-" or "_", nor a letter or combining mark of a script written with
// spaces between words (Latin, Greek, Cyrillic: "bücher.com" holds no
// "cher.com"); Chinese, Japanese and Korean characters, and the full-width
// forms Chinese text writes Latin letters in, stay boundaries. The
// lookahead says what cannot follow the suffix: a letter, digit, "-" or
// "_", nor a dot that starts another label. The engine sees characters,
// not bytes, so the second byte of a double-byte character before the
// label (which may be an ASCII letter or "_") is never taken for one.
struct SuffixStage {
  std::string_view checkBox;
  std::string_view suffix;
  std::string_view pattern;
};

#define QUORVEL_DOMAIN_PATTERN(suffix)                                                  \
  "(?<![-a-zA-Z0-9_]|\\p{M}|(?![\\uFF00-\\uFFEF])(?=\\p{L})[\\p{Latin}\\p{Greek}\\p{Cyrillic}])" \
  "[a-zA-Z0-9](?:[-a-zA-Z0-9]{0,61}[a-zA-Z0-9])?" suffix "(?![-a-zA-Z0-9_]|\\.[a-zA-Z0-9])"

// The stages in the order they run.
inline constexpr SuffixStage kSuffixStages[] = {
    {"选择框1", ".com", QUORVEL_DOMAIN_PATTERN("\\.com")},
    {"选择框2", ".cn", QUORVEL_DOMAIN_PATTERN("\\.cn")},
    {"选择框3", ".fun", QUORVEL_DOMAIN_PATTERN("\\.fun")},
    {"选择框4", ".top", QUORVEL_DOMAIN_PATTERN("\\.top")},
    {"选择框5", ".net", QUORVEL_DOMAIN_PATTERN("\\.net")},
    {"选择框6", ".com.cn", QUORVEL_DOMAIN_PATTERN("\\.com\\.cn")},
};

#undef QUORVEL_DOMAIN_PATTERN

inline constexpr std::size_t kSuffixCount = std::size(kSuffixStages);

// Which suffixes are ticked, in the order of kSuffixStages.
using SuffixTicks = std::array<bool, kSuffixCount>;

// How the bytes of a pool are to be read.
enum class PoolEncoding { kCp936, kUtf8 };

// The candidates of pool (code page 936, any line breaks) for the ticked
// suffixes, each followed by CR LF: every match of each ticked stage in
// stage order, within a stage in pool order (leftmost first, never
// overlapping); a match equal to an earlier one but for ASCII letter case is
// left out, so each domain stays once, spelt as it was first met; a match
// that is itself a public suffix ("com.cn", "Gov.Cn", public_suffix.h) is
// left out too. Nothing ticked, an empty pool or no match give "".
//
// The pool is read in encoding; a UTF-8 pool gives what its code page 936
// form would (candidate_scan.h). One pass over the bytes finds the matches
// of every ticked stage at once; nothing is decoded or copied but the
// candidates.
Text ExtractCandidates(std::string_view pool, const SuffixTicks& ticks,
                       PoolEncoding encoding = PoolEncoding::kCp936);

// The same candidates of a code page 936 pool found by the stages' patterns,
// one search per ticked stage with matcher (which keeps the last stage's
// search until its next Create): the rule as the regular expressions spell
// it, kept to hold the scan to it and to measure it against.
Text ExtractCandidatesWithPatterns(std::string_view pool, const SuffixTicks& ticks, RegexMatcher& matcher);

}  // namespace quorvel
