#pragma once
// "Did you mean ...?" for a word that is close to one the program knows.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// Edits (a byte inserted, removed or changed, or two neighbours swapped)
// that turn a into b.
int EditDistance(std::string_view a, std::string_view b);

// The known word one or two edits from word (ASCII letters compared without
// case); nullopt when none is that close, when word is itself known, or when
// two known words are equally close. A word of fewer than four bytes takes
// one edit at most, so "url" does not suggest every short key.
std::optional<std::string> NearestKnown(std::string_view word, std::span<const std::string_view> known);

}  // namespace quorvel
