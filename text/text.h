#pragma once
// Texts, byte sets, lists and maps: the value types every subsystem passes
// around, with the exact edge rules the callers rely on.
//
// A Text holds code page 936 (GBK) bytes and never a NUL. Positions are
// 1-based byte positions and -1 means "not found". A byte with its high bit
// set starts a two-byte character; the character-aware operations (searches,
// splits, trimming, case changes, ToInt) step over such pairs, so a match
// never begins on the second byte of one. Ignoring case folds only the ASCII
// letters, byte by byte. Optional parameters are std::optional: an empty
// optional means "not supplied" and takes the documented default.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

using Text = std::string;
using ByteSet = std::vector<std::uint8_t>;

// ---- Characters --------------------------------------------------------------

// The one walk over code page 936 text that the text operations, the edit
// box and the decoders share. A lead byte 0x81 to 0xFE followed by a trail
// byte (0x40 to 0xFE but 0x7F) is one character of two bytes; every other
// byte is a character by itself: ASCII, 0x80 (the euro sign), 0xFF, and a
// lead byte with no trail after it, so that the next byte starts anew.
inline constexpr bool IsLead936(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
inline constexpr bool IsTrail936(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }
// Bytes (1 or 2) of the character that starts at offset p of text.
inline constexpr std::size_t CharBytes936(std::string_view text, std::size_t p) {
  return IsLead936(static_cast<unsigned char>(text[p])) && p + 1 < text.size() &&
                 IsTrail936(static_cast<unsigned char>(text[p + 1]))
             ? 2
             : 1;
}
// Whether the character at p is a lead byte that is the text's last byte:
// half a character, its trail byte still to come.
inline constexpr bool HalfCharacterAt(std::string_view text, std::size_t p) {
  return p + 1 == text.size() && IsLead936(static_cast<unsigned char>(text[p]));
}

// ---- Texts -----------------------------------------------------------------

// Number of bytes; a double-byte character counts two.
int TextLength(std::string_view text);
// First n bytes; n <= 0 gives "", n >= length the whole text. May cut a
// double-byte character in two.
Text TextLeft(std::string_view text, int n);
// Last n bytes, clipped like TextLeft.
Text TextRight(std::string_view text, int n);
// n bytes from 1-based start; "" when start < 1, start > length or n <= 0.
Text TextMid(std::string_view text, int start, int n);

// 1-based position of the first occurrence of sought at or after start
// (default 1; values below 1 count as 1), or -1. An empty sought is found at
// 1 whenever the search range is non-empty. The walk over characters starts
// at start itself, so a start on a trail byte makes that byte a candidate.
int FindText(std::string_view text, std::string_view sought,
             std::optional<int> start = std::nullopt, bool ignoreCase = false);
// 1-based position of the last occurrence that ends before position start
// (default: the whole text), or -1. start <= 1 gives -1; a start past the
// end searches the whole text. An empty sought gives 1 when the range is
// non-empty.
int FindTextReverse(std::string_view text, std::string_view sought,
                    std::optional<int> start = std::nullopt, bool ignoreCase = false);

// ASCII a-z to A-Z (resp. A-Z to a-z); double-byte characters stay as they are.
Text ToUpper(std::string_view text);
Text ToLower(std::string_view text);
// Spaces are 0x20 and the full-width 0xA1 0xA1 at a character start; tabs and
// line breaks are not. A lone lead byte at the very end is dropped too.
Text TrimBoth(std::string_view text);
Text RemoveAllSpaces(std::string_view text);

// Occurrences of find from start (default 1) replaced by replacement
// (default ""), at most replaceCount of them when it is positive (negative:
// no limit, 0: nothing replaced). caseSensitive false folds ASCII letters.
// Unchanged when text or find is empty or start lies past the end.
Text ReplaceText(std::string_view text, std::string_view find,
                 std::optional<std::string_view> replacement = std::nullopt,
                 std::optional<int> start = std::nullopt,
                 std::optional<int> replaceCount = std::nullopt, bool caseSensitive = false);

class TextList;
// Pieces between separators (default ","), at most maxCount of them when
// given (a negative maxCount counts as 0). Empty pieces between separators
// and before a leading one are kept; a separator at the very end adds none;
// the empty text gives no members; an empty separator gives the whole text.
TextList SplitText(std::string_view text, std::optional<std::string_view> separator = std::nullopt,
                   std::optional<int> maxCount = std::nullopt);

// The members SplitText(text, separator) gives with no limit, handed to visit
// one at a time, in order, as views into text, without building a list (a
// million lines need no second copy). visit returns false to stop early.
void ForEachSplitMember(std::string_view text, std::string_view separator,
                        const std::function<bool(std::string_view)>& visit);

// Leading decimal integer after blanks and one sign, full-width forms read as
// ASCII; wraps modulo 2^32; no digits give 0.
int ToInt(std::string_view text);
// The byte at 1-based position (default 1) as a signed 8-bit value; 0 when
// the position lies outside the text.
int CharCode(std::string_view text, std::optional<int> position = std::nullopt);
// One-byte text of code modulo 256; code 0 gives "".
Text CharFromCode(int code);
// n spaces; "" for n <= 0.
Text BlankText(int n);
// -1, 0 or 1 comparing bytes as unsigned values; a proper prefix is smaller.
int CompareText(std::string_view first, std::string_view second);

// The operands joined in order.
template <typename... Rest>
Text ConcatText(std::string_view first, std::string_view second, const Rest&... rest) {
  Text out;
  out.reserve(first.size() + second.size() + (std::string_view(rest).size() + ... + 0));
  out.append(first).append(second);
  (out.append(std::string_view(rest)), ...);
  return out;
}

// ---- Byte sets -------------------------------------------------------------

// The text's bytes, no terminator.
ByteSet TextToBytes(std::string_view text);
// The bytes before the first NUL (all of them when there is none).
Text BytesToText(const ByteSet& bytes);
int BytesLength(const ByteSet& bytes);
// First n bytes, n clipped to 0..count.
ByteSet BytesLeft(const ByteSet& bytes, int n);
// n bytes from 1-based start. Unlike TextMid, a start below 1 reads from the
// first byte; a start past the end or a negative n gives the empty set.
ByteSet BytesMid(const ByteSet& bytes, int start, int n);
// n zero bytes; empty for n <= 0.
ByteSet BlankBytes(int n);

template <typename... Rest>
ByteSet ConcatBytes(const ByteSet& first, const ByteSet& second, const Rest&... rest) {
  ByteSet out;
  out.reserve(first.size() + second.size() + (rest.size() + ... + 0));
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  (out.insert(out.end(), rest.begin(), rest.end()), ...);
  return out;
}

// ---- Lists and maps --------------------------------------------------------

// A list of texts indexed from 1 to Count(). An index outside that range is a
// fatal run-time error (see fatal.h): below 1 is error 4, above the count 1.
class TextList {
 public:
  int Count() const { return static_cast<int>(members_.size()); }
  const Text& operator[](int index) const;
  Text& operator[](int index);
  void Append(std::string_view member) { members_.emplace_back(member); }
  void Append(Text&& member) { members_.push_back(std::move(member)); }
  // A literal would otherwise be ambiguous between the two above.
  void Append(const char* member) { members_.emplace_back(member); }

  // Iteration in order, for callers that walk the whole list.
  auto begin() const { return members_.begin(); }
  auto end() const { return members_.end(); }

 private:
  std::vector<Text> members_;
};

// A date-time value, in days since 1899-12-30 as the desktop world counts them.
struct DateTime {
  double days = 0;
};
using MapValue = std::variant<double, bool, DateTime, Text, ByteSet>;

// A map from texts to values that keeps insertion order. Keys compare byte
// for byte (letter case matters; "" is an ordinary key). Insert is expected
// constant time: entries are found through a hash table, not by a walk.
class TextMap {
 public:
  TextMap() = default;
  // Adds a copy of key and value after the last entry and returns true, or
  // returns false and changes nothing when key is already present.
  bool Insert(std::string_view key, MapValue value);
  int Count() const { return static_cast<int>(keyStarts_.size()); }
  // Makes room for count entries whose keys take keyBytes bytes in all, so
  // that filling a big map does not copy it over and over as it grows.
  void Reserve(int count, std::size_t keyBytes);
  // Key and value of the entry at a 0-based place in insertion order.
  std::string_view KeyAt(int index) const;
  MapValue ValueAt(int index) const;

 private:
  void Grow(std::size_t capacity);
  // A map used as a set holds a million short keys, so entries are kept
  // lean: the keys side by side in one buffer, and no values at all while
  // every value inserted is the number 0 (the common case of a set).
  std::string keys_;
  std::vector<std::uint32_t> keyStarts_;  // offsets into keys_, which stays below 4 GiB
  std::vector<MapValue> values_;       // empty while every value is 0
  std::vector<std::uint64_t> slots_;   // open addressing: hash tag << 32 | (entry index + 1)
};

}  // namespace quorvel
