#pragma once
// A shortcut for simple patterns such as the check run's
// "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.com": when every match has bounded length
// and holds a fixed literal at a bounded distance from its start, the only
// places a match can start lie just before an occurrence of that literal.
// The matcher then looks for the literal with a plain scan and hands the
// engine only those narrow ranges of start positions, which gives exactly
// the matches (leftmost first, never overlapping) of a full search.

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct LiteralPlan {
  // One fixed step of what a match holds from its literal on: a character
  // (compared after OR-ing fold into the subject's unit, which folds ASCII
  // letter case when ignoring it) or, with any set, one character that is
  // not a line feed.
  struct Step {
    char16_t unit = 0;
    char16_t fold = 0;
    bool any = false;
  };
  // The literal (literalLength steps, never "any"), then the fixed steps
  // that follow it in every match, checked before the engine is asked.
  std::vector<Step> anchor;
  std::size_t literalLength = 0;
  // Distance in UTF-16 units from a match's start to its literal.
  std::size_t prefixMin = 0;
  std::size_t prefixMax = 0;
  // Whether the part before the literal can take a line feed; when it
  // cannot, a match never starts before the last line feed ahead of it.
  bool prefixTakesLineFeed = true;
  // When the part before the literal is a run of characters from one set
  // followed by a few single characters (at most tailUnits units), a match
  // never starts before the last character outside that set which lies
  // ahead of those units: for "[a-z][a-z]{0,9}.com" no start lies before
  // the last non-letter ahead of the character before "com".
  bool hasHeadSet = false;
  std::bitset<128> headSet;
  bool headSetHasKelvin = false;  // U+212A, caselessly a "k"
  bool headSetHasLongS = false;   // U+017F, caselessly an "s"
  std::size_t tailUnits = 0;

  bool InHeadSet(char16_t unit) const {
    if (unit < 128) return headSet[unit];
    return (unit == 0x212A && headSetHasKelvin) || (unit == 0x017F && headSetHasLongS);
  }
};

// The plan for pattern, or nothing when the pattern uses anything beyond
// the small set of constructs understood here: ASCII literals and escaped
// punctuation, ".", bracket classes of ASCII characters and ranges without
// escapes or negation, and bounded repetition ("?", "{n}", "{m,n}"), with
// at most a lookbehind in front and a lookahead at the end, which the plan
// leaves to the engine.
std::optional<LiteralPlan> PlanLiteralSearch(std::string_view pattern, bool ignoreCase);

// First position at or after from where the plan's anchor (its literal and
// the fixed steps after it) occurs in subject, or npos.
std::size_t FindLiteral(const LiteralPlan& plan, std::u16string_view subject, std::size_t from);

}  // namespace quorvel
