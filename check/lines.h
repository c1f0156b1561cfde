#pragma once
// Walking the CR LF-separated lines of a box's text without making a list of
// them: the same pieces, in the same order, as SplitText(text, "\r\n") with
// no limit, handed out as views into text. A run over a million candidates
// then needs no second copy of every line.

#include <string_view>

#include "text/text.h"

namespace quorvel {

inline constexpr std::string_view kLineBreak = "\r\n";

// Calls visit(line) for each member SplitText(text, "\r\n") would give: empty
// pieces between breaks are kept, a break at the very end adds none, the
// empty text gives none, and a break is never found on the second byte of a
// double-byte character.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
  ForEachSplitMember(text, kLineBreak, [&](std::string_view line) {
    visit(line);
    return true;
  });
}

}  // namespace quorvel
