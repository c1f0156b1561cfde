#include "check/extraction.h"

#include "check/public_suffix.h"

namespace quorvel {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Text ExtractCandidates(std::string_view pool, const SuffixTicks& ticks, RegexMatcher& matcher) {
  Text candidates;
  // Keys are the matches in lower case: two spellings of one domain are one
  // key, and the first spelling met is the one written out. A new map per
  // call, so nothing is remembered from one run to the next.
  TextMap seen;
  Text key;
  for (std::size_t stage = 0; stage < kSuffixCount; ++stage) {
    if (!ticks[stage]) continue;
    matcher.Create(kSuffixStages[stage].pattern, pool, /*caseSensitive=*/false,
                   /*multiline=*/false, /*global=*/true, /*quoteEscape=*/false);
    const int count = matcher.MatchCount();
    for (int i = 1; i <= count; ++i) {
      const Text match = matcher.MatchText(i);
      key.resize(match.size());
      for (std::size_t k = 0; k < match.size(); ++k) key[k] = AsciiLower(match[k]);
      // A public suffix goes into the map too, so its repeats are not asked
      // about again; it is never written out.
      if (!seen.Insert(key, 0.0) || IsPublicSuffix(key)) continue;
      candidates.append(match).append(kLineBreak);
    }
  }
  return candidates;
}

Text ExtractCandidates(std::string_view pool, const SuffixTicks& ticks) {
  RegexMatcher matcher;
  return ExtractCandidates(pool, ticks, matcher);
}

}  // namespace quorvel
