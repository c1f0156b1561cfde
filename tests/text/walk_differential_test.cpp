// The searches, replacement and split against a plain byte-by-byte walk on
// random GBK-like texts. The library skips ahead with a fast byte search and
// then checks alignment; these slow references step one character at a time
// and show where that shortcut lands on a trail byte.
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/text.h"
#include "tests/text/hex.h"

namespace quorvel {
namespace {

using Size = std::size_t;

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool Same(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  for (Size i = 0; i < a.size(); ++i) {
    if (ignoreCase ? Fold(a[i]) != Fold(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

// Next offset of a walk: two bytes for a lead byte (0x81 to 0xFE) with a
// trail byte (0x40 to 0xFE but 0x7F) after it, else one.
Size Step(std::string_view t, Size p) {
  const auto lead = static_cast<unsigned char>(t[p]);
  if (lead < 0x81 || lead == 0xFF || p + 1 >= t.size()) return 1;
  const auto trail = static_cast<unsigned char>(t[p + 1]);
  return trail >= 0x40 && trail != 0x7F && trail != 0xFF ? 2 : 1;
}

int RefFind(std::string_view t, std::string_view s, std::optional<int> start, bool ic) {
  const Size b = start && *start > 1 ? static_cast<Size>(*start - 1) : 0;
  if (b >= t.size()) return -1;
  if (s.empty()) return 1;
  for (Size p = b; p < t.size(); p += Step(t, p)) {
    if (t.size() - p >= s.size() && Same(t.substr(p, s.size()), s, ic)) return static_cast<int>(p) + 1;
  }
  return -1;
}

int RefFindReverse(std::string_view t, std::string_view s, std::optional<int> start, bool ic) {
  Size limit = t.size();
  if (start) limit = *start <= 1 ? 0 : std::min(t.size(), static_cast<Size>(*start - 1));
  if (s.empty()) return limit > 0 ? 1 : -1;
  int last = -1;
  for (Size p = 0; p < t.size(); p += Step(t, p)) {
    if (p + s.size() <= limit && Same(t.substr(p, s.size()), s, ic)) last = static_cast<int>(p) + 1;
  }
  return last;
}

std::string RefReplace(std::string_view t, std::string_view f, std::string_view with,
                       std::optional<int> start, std::optional<int> count, bool caseSensitive) {
  const Size b = start && *start > 1 ? static_cast<Size>(*start - 1) : 0;
  if (t.empty() || f.empty() || b >= t.size() || (count && *count == 0)) return std::string(t);
  int left = count && *count > 0 ? *count : -1;
  std::string out(t.substr(0, b));
  Size p = b;
  while (p < t.size() && t.size() - p >= f.size()) {
    if (Same(t.substr(p, f.size()), f, !caseSensitive)) {
      out += with;
      p += f.size();
      if (left > 0 && --left == 0) break;
    } else if (p + 1 == t.size() && static_cast<unsigned char>(t[p]) >= 0x81 && static_cast<unsigned char>(t[p]) <= 0xFE) {
      p = t.size();  // the lone lead byte at the end is dropped
    } else {
      out += t.substr(p, Step(t, p));
      p += Step(t, p);
    }
  }
  out += t.substr(p);
  return out;
}

std::vector<std::string> RefSplit(std::string_view t, std::string_view sep, std::optional<int> max) {
  std::vector<std::string> out;
  const Size limit = max ? static_cast<Size>(std::max(*max, 0)) : 0;
  if (t.empty() || (max && limit == 0)) return out;
  if (sep.empty()) return {std::string(t)};
  Size member = 0;
  Size p = 0;
  while (p < t.size() && t.size() - p >= sep.size()) {
    if (t.substr(p, sep.size()) == sep) {
      out.emplace_back(t.substr(member, p - member));
      p += sep.size();
      member = p;
      if (max && out.size() >= limit) return out;
    } else {
      p += Step(t, p);
    }
  }
  if (member < t.size() && (!max || out.size() < limit)) out.emplace_back(t.substr(member));
  return out;
}

// A few bytes that make alignment matter: letters in both cases (also as
// trail bytes), separators, high-bit bytes that lead or trail, and the
// bytes above ASCII that stand alone (0x80, 0xFF) or cannot trail (0x7F).
const char kAlphabet[] = {'a', 'A', 'b', ',', '\r', '\n', ' ', '\xB0', '\xA1', '\xC1', '\xE1', '\x81',
                          '\x80', '\xFF', '\x7F'};

std::string RandomText(std::mt19937& rng, Size maxLength) {
  std::uniform_int_distribution<Size> length(0, maxLength);
  std::uniform_int_distribution<Size> pick(0, sizeof kAlphabet - 1);
  std::string out(length(rng), ' ');
  for (char& c : out) c = kAlphabet[pick(rng)];
  return out;
}

// Half the time a slice of the text itself, so hits (aligned or not) are common.
std::string RandomSought(std::mt19937& rng, const std::string& text) {
  if (!text.empty() && rng() % 2 == 0) {
    const Size from = rng() % text.size();
    return text.substr(from, 1 + rng() % 4);
  }
  return RandomText(rng, 3);
}

std::optional<int> RandomPosition(std::mt19937& rng, Size length) {
  if (rng() % 3 == 0) return std::nullopt;
  return static_cast<int>(rng() % (length + 5)) - 2;
}

std::optional<int> RandomCount(std::mt19937& rng) {
  if (rng() % 2 == 0) return std::nullopt;
  return static_cast<int>(rng() % 5) - 1;
}

TEST(WalkDifferentialTest, MatchesByteByByteWalk) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 30000; ++round) {
    // Mostly short texts; now and then a long one so the fast search runs far.
    const std::string text = RandomText(rng, round % 50 == 0 ? 400 : 24);
    const std::string sought = RandomSought(rng, text);
    const std::string with = RandomText(rng, 3);
    const std::optional<int> start = RandomPosition(rng, text.size());
    const std::optional<int> count = RandomCount(rng);
    const bool flag = rng() % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round) + " text " + Hex(text) + "sought " + Hex(sought) +
                 "with " + Hex(with) + "start " + (start ? std::to_string(*start) : "none") +
                 " count " + (count ? std::to_string(*count) : "none") + " flag " +
                 std::to_string(flag));
    ASSERT_EQ(FindText(text, sought, start, flag), RefFind(text, sought, start, flag));
    ASSERT_EQ(FindTextReverse(text, sought, start, flag), RefFindReverse(text, sought, start, flag));
    ASSERT_EQ(Hex(ReplaceText(text, sought, with, start, count, flag)),
              Hex(RefReplace(text, sought, with, start, count, flag)));
    const TextList list = SplitText(text, sought, count);
    ASSERT_EQ(std::vector<std::string>(list.begin(), list.end()), RefSplit(text, sought, count));
  }
}

}  // namespace
}  // namespace quorvel
