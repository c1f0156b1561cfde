#pragma once
// RegexMatcher runs one regular expression over one subject text and hands
// out the matches by a 1-based index. The dialect is ECMAScript-3 style on a
// backtracking engine (PCRE2, 16-bit, UTF mode): "." is any character but a
// line feed, "$" without multiline matches only at the very end, a
// backreference to a group that took no part matches the empty text.
//
// Texts cross into the engine decoded from the system code page and come
// back encoded into it, so the engine counts characters: a double-byte
// character is one character for ".", for repetition counts and for the
// character offsets the engine reports.
//
// One difference from that dialect is kept on purpose: a group inside a
// repeated group keeps what it took in the last iteration it took part in,
// where the dialect clears it at the start of every iteration. So
// "(z)((a+)?(b+)?(c))*" over "zaacbbbcac" gives "bbb" for group 4 here (the
// dialect: "", as group 4 took no part in the last iteration), and inside
// the loop a backreference sees the earlier iteration's text: "(?:(a)|b\1)+"
// over "abb" matches "a" here and "abb" in the dialect. The second half
// changes which text matches, so clearing the groups after the search could
// not make up for it; only an engine that clears them while it searches
// could, and the check run's patterns have no groups at all.
//
// Nothing here fails loudly: a refused pattern, an index out of range or a
// search that found nothing gives false, 0 or the empty text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace quorvel {

namespace match_detail {
struct Engine;
struct Matches;
}  // namespace match_detail

class RegexMatcher {
 public:
  // All handles empty: no pattern, no matches, no subject.
  RegexMatcher();
  ~RegexMatcher();
  // A copy shares the compiled pattern and the match collection and holds
  // its own copy of the subject. A later Create on either side does not
  // disturb the other.
  RegexMatcher(const RegexMatcher& other);
  RegexMatcher& operator=(const RegexMatcher& other);
  RegexMatcher(RegexMatcher&& other) noexcept;
  RegexMatcher& operator=(RegexMatcher&& other) noexcept;

  // Compiles pattern and searches subject, dropping everything from an
  // earlier call first. Defaults: caseSensitive false (letters match without
  // regard to case), multiline true ("^" and "$" also match at line feeds),
  // global true (every non-overlapping match, not only the first),
  // quoteEscape false (when true, each "#引号" in the pattern becomes a
  // double quote before use). True when the search ran, also when it found
  // nothing; false when the pattern was refused or the search gave up at
  // the engine's backtracking limit, either of which leaves no matches.
  bool Create(std::string_view pattern, std::string_view subject,
              std::optional<bool> caseSensitive = std::nullopt,
              std::optional<bool> multiline = std::nullopt,
              std::optional<bool> global = std::nullopt,
              std::optional<bool> quoteEscape = std::nullopt);

  // The pattern of the last Create after quote escaping, also when it was
  // refused; "" before the first Create.
  Text GetPattern() const;

  // The subject of the last Create with the matches replaced (every match
  // when global was on, only the first otherwise). The replacement
  // (default "": delete the matches) may use $1..$99, $&, $`, $' and $$;
  // a "$" that starts none of these stays literal. "" when there is no
  // usable pattern.
  Text Replace(std::optional<std::string_view> replacement = std::nullopt) const;

  // Number of matches of the last Create; 0 when it was refused.
  int MatchCount() const;

  // Text of match index (1 to MatchCount()), "" outside that range. When
  // startPosition is given it receives a 0-based byte offset: the first
  // occurrence of the match text in the subject searched from the byte
  // before the match's character offset (from the start when that offset is
  // 0), folding case when the last Create did; -2 when not found or when the
  // index is out of range.
  Text MatchText(int index, int* startPosition = nullptr) const;

  // Text that capturing group groupIndex (1-based) took in match
  // matchIndex; "" when the group took no part or an index is out of range.
  // startPosition as for MatchText, searching for the group's text from the
  // match's character offset (a group has no offset of its own); -2 when an
  // index is out of range.
  Text SubMatchText(int matchIndex, int groupIndex, int* startPosition = nullptr) const;

  // Number of capturing groups of the pattern; 0 when there is no match.
  int SubMatchCount() const;

 private:
  using Engine = match_detail::Engine;
  using Matches = match_detail::Matches;

  Text Piece(int matchIndex, int group, int* startPosition) const;
  int StartPosition(std::string_view found, std::size_t characterOffset) const;
  const Text& SubjectText() const;

  std::shared_ptr<const Engine> engine_;
  std::shared_ptr<const Matches> matches_;
  std::u16string subject_;
  // The subject re-encoded from subject_, built the first time a start
  // position is asked for, so position searches see the same text the
  // engine saw.
  mutable std::optional<Text> subjectText_;
};

}  // namespace quorvel
