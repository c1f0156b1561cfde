#include "check/extraction.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "check/candidate_scan.h"
#include "check/public_suffix.h"
#include "platform/platform.h"

namespace quorvel {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// FNV-1a over the lower-case bytes.
std::uint64_t HashIgnoringCase(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
  return hash;
}

// The domains already met, letter case folded. A million-name pool gives
// most of a million candidates, so the set keeps no copy of them: each entry
// is where the candidate starts in the candidate text (which ends it with
// CR LF), beside a tag of its hash, in one open-addressing table.
class SeenDomains {
 public:
  explicit SeenDomains(const Text& candidates) : candidates_(candidates) {}

  // True when a domain equal to domain but for ASCII letter case was met;
  // otherwise false, and *slot is where to Add it.
  bool Contains(std::string_view domain, std::uint64_t hash, std::size_t* slot) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint64_t entry = slots_[s];
      if (entry == 0) {
        *slot = s;
        return false;
      }
      if (static_cast<std::uint32_t>(entry >> 32) == tag) {
        const std::size_t start = static_cast<std::uint32_t>(entry) - 1;
        if (EqualIgnoringCase(domain, std::string_view(candidates_).substr(start, domain.size())) &&
            candidates_.compare(start + domain.size(), kLineBreak.size(), kLineBreak) == 0) {
          return true;
        }
      }
    }
  }

  // Records the candidate that starts at start, its hash given, in the slot
  // Contains named.
  void Add(std::size_t slot, std::size_t start, std::uint64_t hash) {
    slots_[slot] = (hash >> 32 << 32) | (static_cast<std::uint64_t>(start) + 1);
    ++count_;
  }

 private:
  void Grow() {
    std::vector<std::uint64_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (const std::uint64_t entry : slots_) {
      if (entry == 0) continue;
      const std::size_t start = static_cast<std::uint32_t>(entry) - 1;
      const std::size_t end = candidates_.find('\r', start);
      std::size_t s = HashIgnoringCase(std::string_view(candidates_).substr(start, end - start)) & mask;
      while (slots[s] != 0) s = (s + 1) & mask;
      slots[s] = entry;
    }
    slots_.swap(slots);
  }

  const Text& candidates_;
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

}  // namespace

Text ExtractCandidatesWithPatterns(std::string_view pool, const SuffixTicks& ticks, RegexMatcher& matcher) {
  Text candidates;
  // A new set per call, so nothing is remembered from one run to the next.
  // Offsets of 32 bits suffice: the candidates are shorter than the pool,
  // and a box never holds 4 GiB.
  SeenDomains seen(candidates);
  // Public suffixes met, in lower case: few, and each asked about once.
  std::unordered_set<std::string> publicSuffixes;
  std::string key;
  // Most candidates are a piece of the pool, each once, so the pool's size
  // is room enough nearly always; pages never written take no memory.
  candidates.reserve(pool.size());
  for (std::size_t stage = 0; stage < kSuffixCount; ++stage) {
    if (!ticks[stage]) continue;
    matcher.Create(kSuffixStages[stage].pattern, pool, /*caseSensitive=*/false,
                   /*multiline=*/false, /*global=*/true, /*quoteEscape=*/false);
    const int count = matcher.MatchCount();
    for (int i = 1; i <= count; ++i) {
      const Text match = matcher.MatchText(i);
      const std::uint64_t hash = HashIgnoringCase(match);
      std::size_t slot = 0;
      if (seen.Contains(match, hash, &slot)) continue;
      key.resize(match.size());
      for (std::size_t k = 0; k < match.size(); ++k) key[k] = AsciiLower(match[k]);
      if (publicSuffixes.contains(key)) continue;
      if (IsPublicSuffix(key)) {
        publicSuffixes.insert(key);
        continue;
      }
      seen.Add(slot, candidates.size(), hash);
      candidates.append(match).append(kLineBreak);
    }
  }
  return candidates;
}

Text ExtractCandidates(std::string_view pool, const SuffixTicks& ticks, PoolEncoding encoding) {
  Text candidates;
  // Most candidates are a piece of the pool, each once, so the pool's size
  // is room enough nearly always; pages never written take no memory.
  candidates.reserve(pool.size());
  platform::PreferLargePages(candidates.data(), candidates.capacity());
  ForEachCandidate(pool, encoding, ticks, [&](std::string_view candidate) {
    candidates.append(candidate).append(kLineBreak);
  });
  return candidates;
}

}  // namespace quorvel
