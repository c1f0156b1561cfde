#include "match/literal_plan.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {
namespace {

struct Item {
  std::bitset<128> set;      // the characters a class or a literal takes
  bool any = false;          // "."
  bool lineFeed = false;     // can take a line feed
  char literal = 0;          // a single literal character, 0 for "." and classes
  std::size_t minCount = 1;  // repetition bounds
  std::size_t maxCount = 1;
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters that stand for themselves outside a class.
bool IsPlainLiteral(char c) {
  return IsAsciiLetter(c) || IsDigit(c) || (c > ' ' && c < 0x7F && !std::strchr("\\^$.|?*+()[]{}", c)) ||
         c == ' ';
}

// "{n}" or "{m,n}" at pattern[*i]; advances *i past it.
bool ParseBounds(std::string_view pattern, std::size_t* i, std::size_t* low, std::size_t* high) {
  std::size_t j = *i + 1;
  auto number = [&](std::size_t* out) {
    std::size_t start = j;
    *out = 0;
    while (j < pattern.size() && IsDigit(pattern[j]) && j - start < 5) *out = *out * 10 + (pattern[j++] - '0');
    return j > start && (j >= pattern.size() || !IsDigit(pattern[j]));
  };
  if (!number(low)) return false;
  *high = *low;
  if (j < pattern.size() && pattern[j] == ',') {
    ++j;
    if (!number(high) || *high < *low) return false;
  }
  if (j >= pattern.size() || pattern[j] != '}') return false;
  *i = j + 1;
  return true;
}

bool ParseItems(std::string_view pattern, std::vector<Item>* items) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    Item item;
    const char c = pattern[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (c == '.') {
      item.any = true;
      ++i;
    } else if (c == '[') {
      // Members up to the closing bracket; a "-" first or last is literal.
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '^' || pattern[j] == ']')) return false;
      bool closed = false;
      while (j < pattern.size()) {
        const char m = pattern[j];
        if (m == ']') {
          closed = true;
          break;
        }
        if (m == '\\' || m == '[' || static_cast<unsigned char>(m) >= 0x80) return false;
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          const char high = pattern[j + 2];
          if (high == '\\' || high == '[' || high < m || static_cast<unsigned char>(high) >= 0x80) return false;
          for (int member = m; member <= high; ++member) item.set.set(member);
          j += 3;
        } else {
          item.set.set(static_cast<unsigned char>(m));
          ++j;
        }
      }
      if (!closed) return false;
      item.lineFeed = item.set['\n'];
      i = j + 1;
    } else if (c == '\\') {
      // Escaped punctuation is that character; letters and digits are
      // classes, anchors or references, which this plan does not handle.
      if (i + 1 >= pattern.size()) return false;
      const char e = pattern[i + 1];
      if (IsAsciiLetter(e) || IsDigit(e) || static_cast<unsigned char>(e) >= 0x80 || e < ' ') return false;
      item.literal = e;
      item.set.set(static_cast<unsigned char>(e));
      i += 2;
    } else if (IsPlainLiteral(c)) {
      item.literal = c;
      item.set.set(static_cast<unsigned char>(c));
      ++i;
    } else {
      return false;
    }
    if (i < pattern.size()) {
      if (pattern[i] == '?') {
        item.minCount = 0;
        ++i;
      } else if (pattern[i] == '{') {
        if (!ParseBounds(pattern, &i, &item.minCount, &item.maxCount)) return false;
      } else if (pattern[i] == '*' || pattern[i] == '+') {
        return false;
      }
      // A lazy or possessive mark, or a second quantifier: leave it to the engine.
      if (i < pattern.size() && (pattern[i] == '?' || pattern[i] == '+' || pattern[i] == '*' ||
                                 pattern[i] == '{')) {
        return false;
      }
    }
    items->push_back(item);
  }
  return true;
}

// Letters that also match a non-ASCII character when case is ignored
// (KELVIN SIGN, LATIN SMALL LETTER LONG S); an ASCII scan would miss those.
bool FoldsBeyondAscii(char c) { return c == 'k' || c == 'K' || c == 's' || c == 'S'; }

// Where the group opened at pattern[open] closes: the index of its ")", or
// npos when it holds a group of its own or does not close. Escapes and
// bracket classes are stepped over, so "\\)" and "[)]" do not close it.
std::size_t FlatGroupEnd(std::string_view pattern, std::size_t open) {
  bool inClass = false;
  for (std::size_t i = open + 1; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (inClass) {
      inClass = c != ']';
    } else if (c == '[') {
      inClass = true;  // "[]" is the empty class here, so the next "]" closes it
    } else if (c == '(') {
      return std::string_view::npos;
    } else if (c == ')') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The pattern without a lookbehind that opens it and a lookahead that ends
// it ("(?<![a-z])abc(?!x|\\.y)" gives "abc"). Both only narrow which of the
// core's matches count, never move where the core's literal lies within a
// match, so a plan made for the core holds for the whole pattern: the
// engine, searching the whole pattern from the start positions the plan
// allows, still looks behind and ahead on its own.
std::string_view WithoutLookarounds(std::string_view pattern) {
  if (pattern.starts_with("(?<!") || pattern.starts_with("(?<=")) {
    const std::size_t end = FlatGroupEnd(pattern, 0);
    if (end == std::string_view::npos) return pattern;
    pattern.remove_prefix(end + 1);
  }
  for (const std::string_view opening : {std::string_view("(?!"), std::string_view("(?=")}) {
    for (std::size_t at = pattern.find(opening); at != std::string_view::npos;
         at = pattern.find(opening, at + 1)) {
      // An opening that is itself escaped or inside a class is no group.
      if (at > 0 && (pattern[at - 1] == '\\' || pattern[at - 1] == '[')) continue;
      if (FlatGroupEnd(pattern, at) == pattern.size() - 1) return pattern.substr(0, at);
    }
  }
  return pattern;
}

}  // namespace

std::optional<LiteralPlan> PlanLiteralSearch(std::string_view pattern, bool ignoreCase) {
  std::vector<Item> items;
  pattern = WithoutLookarounds(pattern);
  if (pattern.empty() || !ParseItems(pattern, &items)) return std::nullopt;

  // The longest run of items that are one fixed character each.
  auto usable = [&](const Item& item) {
    return item.literal != 0 && item.minCount == 1 && item.maxCount == 1 &&
           !(ignoreCase && FoldsBeyondAscii(item.literal));
  };
  std::size_t bestStart = 0, bestLength = 0;
  for (std::size_t i = 0; i < items.size();) {
    if (!usable(items[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < items.size() && usable(items[j])) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  if (bestLength == 0) return std::nullopt;

  LiteralPlan plan;
  plan.prefixTakesLineFeed = false;
  for (std::size_t i = 0; i < bestStart; ++i) {
    const Item& item = items[i];
    plan.prefixMin += item.minCount;
    // "." may take a character outside the basic plane: two units.
    plan.prefixMax += item.maxCount * (item.any ? 2 : 1);
    if (item.lineFeed) plan.prefixTakesLineFeed = true;
  }
  // A head of classes and literals, then single characters up to the literal.
  std::size_t head = bestStart;
  while (head > 0 && items[head - 1].minCount == 1 && items[head - 1].maxCount == 1) {
    --head;
    plan.tailUnits += items[head].any ? 2 : 1;
  }
  plan.hasHeadSet = head > 0;
  for (std::size_t i = 0; i < head; ++i) {
    if (items[i].any) plan.hasHeadSet = false;
    plan.headSet |= items[i].set;
  }
  if (ignoreCase) {
    for (char c = 'a'; c <= 'z'; ++c) {
      const char upper = static_cast<char>(c - 'a' + 'A');
      if (plan.headSet[c] || plan.headSet[upper]) plan.headSet.set(c).set(upper);
    }
    plan.headSetHasKelvin = plan.headSet['k'];
    plan.headSetHasLongS = plan.headSet['s'];
  }

  plan.literalLength = bestLength;
  for (std::size_t i = bestStart; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.minCount != 1 || item.maxCount != 1) break;
    LiteralPlan::Step step;
    if (item.any) {
      step.any = true;
    } else if (item.literal != 0 && !(ignoreCase && FoldsBeyondAscii(item.literal))) {
      const bool letter = IsAsciiLetter(item.literal);
      step.fold = ignoreCase && letter ? 0x20 : 0;
      step.unit = static_cast<char16_t>(static_cast<unsigned char>(item.literal)) | step.fold;
    } else {
      break;
    }
    plan.anchor.push_back(step);
  }
  return plan;
}

namespace {

// Whether the anchor matches at position at.
bool AnchorAt(const LiteralPlan& plan, std::u16string_view subject, std::size_t at) {
  for (const LiteralPlan::Step& step : plan.anchor) {
    if (at >= subject.size()) return false;
    const char16_t unit = subject[at];
    if (step.any) {
      if (unit == u'\n') return false;
      at += (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < subject.size()) ? 2 : 1;
    } else {
      if ((unit | step.fold) != step.unit) return false;
      ++at;
    }
  }
  return true;
}

}  // namespace

std::size_t FindLiteral(const LiteralPlan& plan, std::u16string_view subject, std::size_t from) {
  const std::size_t literalLength = plan.literalLength;
  if (subject.size() < literalLength || from > subject.size() - literalLength) {
    return std::u16string_view::npos;
  }
  const std::size_t last = subject.size() - literalLength;
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixteen units at a time, narrowed to bytes (a unit above 0xFF becomes
  // 0xFF, which no ASCII literal character equals): compare up to the first
  // three literal characters at once and look closer only where all agree.
  const std::size_t lanes = literalLength < 3 ? literalLength : 3;
  __m128i want[3], fold[3];
  for (std::size_t k = 0; k < lanes; ++k) {
    want[k] = _mm_set1_epi8(static_cast<char>(plan.anchor[k].unit));
    fold[k] = _mm_set1_epi8(static_cast<char>(plan.anchor[k].fold));
  }
  const char16_t* data = subject.data();
  while (i + lanes - 1 + 16 <= subject.size() && i <= last) {
    int bits = 0xFFFF;
    for (std::size_t k = 0; k < lanes; ++k) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + k));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + k + 8));
      const __m128i bytes = _mm_packus_epi16(low, high);
      bits &= _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, fold[k]), want[k]));
    }
    while (bits != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
      if (at > last) return std::u16string_view::npos;
      if (AnchorAt(plan, subject, at)) return at;
      bits &= bits - 1;
    }
    i += 16;
  }
#endif
  for (; i <= last; ++i) {
    if (AnchorAt(plan, subject, i)) return i;
  }
  return std::u16string_view::npos;
}

}  // namespace quorvel
