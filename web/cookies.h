#pragma once
// Merging the cookies a server set into the cookie text a caller keeps. A
// cookie is name "=" value (a member without "=" is all name); input texts
// separate cookies by ";", results by "; ". Names compare byte for byte.

#include <optional>
#include <string_view>

#include "text/text.h"

namespace quorvel {

// Spaces (half- and full-width) are removed from both texts, and both
// variables keep that form. The result lists the new cookies in their order,
// then the old cookies whose names no new cookie uses (the first of equal
// names only), leaves out every cookie ending in "=deleted" (exact case) and
// every repeat of an identical member. *oldCookies receives the result too.
Text MergeCookies(Text* oldCookies, Text* newCookies);

// The bytes before the first "=" (all of them without one), trimmed.
Text CookieName(std::string_view cookie);

// Whether some member's CookieName equals name; false for an empty list.
bool HasCookieNamed(const TextList& list, std::string_view name);

// The members of text (split at separator, or its characters as SplitChars
// makes them when separator is omitted), each distinct one once at the place
// of its first occurrence, joined by the separator. Empty members count.
Text JoinDistinct(std::string_view text, std::optional<std::string_view> separator = std::nullopt);

// Takes text apart into characters: a byte above 0x80 with a byte after it
// makes a pair, as does CR followed by LF; every other byte (0x80 itself, a
// lead byte at the end) stands alone. Fills *pieces when given and returns
// the count.
int SplitChars(std::string_view text, TextList* pieces = nullptr);

// 1-based index of the first member equal to text, or -1.
int IndexOfText(const TextList& list, std::string_view text);

}  // namespace quorvel
