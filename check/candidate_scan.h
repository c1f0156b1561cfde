#pragma once
// The candidates of a pool found in one pass over its bytes, for every
// ticked suffix at once, without decoding the pool: the dots are found with
// a fast byte search, and only around a dot that starts a ticked suffix is
// anything looked at (the suffix and what follows it, then the label back
// to its start, then the character before it). The rule is the one the
// suffix stages' patterns spell out (extraction.h); a test holds the two
// equal on random and real pools.
//
// The pool is read as the caller holds it: code page 936 (the window's
// boxes) or UTF-8 (quorvel-check's input). A UTF-8 pool gives the
// candidates its code page 936 form would give, so the window and the
// command line agree: a letter with no code page 936 form (which becomes
// "?" in a box) ends a name as any other boundary does.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "check/extraction.h"

namespace quorvel {

// Every candidate of pool for the ticked suffixes, in the order of
// ExtractCandidates (stage by stage in kSuffixStages' order, pool order
// within a stage, a repeat but for ASCII letter case left out so the first
// spelling stays, public suffixes left out), each handed to take as a view
// into pool. Holds, besides the pool, a table of the candidates met (four
// bytes a slot) and the places of the matches of the later stages (four
// bytes each); nothing else grows with the pool.
void ForEachCandidate(std::string_view pool, PoolEncoding encoding, const SuffixTicks& ticks,
                      const std::function<void(std::string_view)>& take);

// Where a match of one stage starts and how long it is, in bytes, pool order:
// the matches of the rule before repeats and public suffixes are left out
// (what the stage's pattern finds).
struct ScanMatch {
  std::size_t stage;
  std::size_t start;
  std::size_t length;
};
std::vector<ScanMatch> ScanMatches(std::string_view pool, PoolEncoding encoding, const SuffixTicks& ticks);

}  // namespace quorvel
