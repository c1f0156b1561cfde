/*
 * Merges two cookie texts by splitting them into lists, adding old members whose names are still
 * free, and joining the result without repeats. Positions from FindText and IndexOfText count from
 * 1, with -1 for no match.
 */
#include "web/cookies.h"

namespace quorvel {

Text MergeCookies(Text* oldCookies, Text* newCookies) {
  *oldCookies = RemoveAllSpaces(*oldCookies);
  *newCookies = RemoveAllSpaces(*newCookies);
  const TextList oldList = SplitText(*oldCookies, ";");
  TextList newList = SplitText(*newCookies, ";");
  for (const Text& member : oldList) {
    // newList grows as it is searched, so a second old cookie of the same name is dropped too.
    if (!HasCookieNamed(newList, CookieName(member))) newList.Append(member);
  }
  Text r;
  for (const Text& member : newList) {
    // Filtered after the merge, so a deletion also removes the old value: old "a=1" with new
    // "a=deleted" leaves neither.
    if (TextRight(member, 8) == "=deleted") continue;
    r += member;
    r += "; ";
  }
  r = TextLeft(r, TextLength(r) - 2);
  r = JoinDistinct(r, "; ");
  *oldCookies = r;
  return r;
}

Text CookieName(std::string_view cookie) {
  const int equals = FindText(cookie, "=");
  if (equals == -1) return TrimBoth(cookie);
  // For "a=1" the sign is at 2, so one byte is kept.
  return TrimBoth(TextLeft(cookie, equals - 1));
}

bool HasCookieNamed(const TextList& list, std::string_view name) {
  for (const Text& member : list) {
    if (CookieName(member) == name) return true;
  }
  return false;
}

Text JoinDistinct(std::string_view text, std::optional<std::string_view> separator) {
  TextList members;
  if (separator) {
    members = SplitText(text, *separator);
  } else {
    SplitChars(text, &members);
  }
  const std::string_view sep = separator.value_or(std::string_view());
  TextList seen;
  Text out;
  for (const Text& member : members) {
    if (IndexOfText(seen, member) != -1) continue;
    seen.Append(member);
    out += member;
    out += sep;
  }
  return TextLeft(out, TextLength(out) - TextLength(sep));
}

int SplitChars(std::string_view text, TextList* pieces) {
  TextList scratch;
  TextList& out = pieces ? *pieces : scratch;
  // Clears what the caller's list held before.
  out = TextList();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool hasNext = i + 1 < text.size();
    std::size_t width = 1;
    // hasNext is tested first, so text[i + 1] is never read past the end.
    if (hasNext && (byte > 0x80 || (byte == '\r' && text[i + 1] == '\n'))) width = 2;
    out.Append(text.substr(i, width));
    i += width;
  }
  return out.Count();
}

int IndexOfText(const TextList& list, std::string_view text) {
  int index = 1;
  for (const Text& member : list) {
    if (member == text) return index;
    ++index;
  }
  return -1;
}

}  // namespace quorvel
