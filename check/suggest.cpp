/*
 * Scores a word against known ones with an edit-distance table and gives back the single closest,
 * or nothing when the closest is shared or too far.
 */
#include "check/suggest.h"

#include <algorithm>
#include <vector>

#include "text/text.h"

namespace quorvel {

int EditDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment: Levenshtein plus the swap of two neighbours.
  const std::size_t n = a.size(), m = b.size();
  // d[i][j] holds the edits between the first i bytes of a and the first j of b.
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapped neighbours cost one edit: "prot" against "port" gets 1 here instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

std::optional<std::string> NearestKnown(std::string_view word, std::span<const std::string_view> known) {
  const std::string folded = ToLower(word);
  const int reach = folded.size() < 4 ? 1 : 2;
  std::optional<std::string> best;
  // One past reach, so a candidate at exactly reach still wins.
  int bestDistance = reach + 1;
  bool tie = false;
  for (std::string_view candidate : known) {
    const int distance = EditDistance(folded, ToLower(candidate));
    // A word with capitals goes on at distance 0: "URL" can still suggest "url".
    if (distance == 0 && folded == word) return std::nullopt;
    if (distance < bestDistance) {
      best = std::string(candidate);
      bestDistance = distance;
      tie = false;
    } else if (distance == bestDistance) {
      tie = true;
    }
  }
  if (tie || bestDistance > reach) return std::nullopt;
  return best;
}

}  // namespace quorvel
