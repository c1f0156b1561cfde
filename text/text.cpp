#include "text/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "text/fatal.h"

namespace quorvel {
namespace {

using Size = std::size_t;

inline bool HighBit(char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; }

inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

inline Size CharBytes(std::string_view text, Size p) { return CharBytes936(text, p); }

bool EqualFolded(const char* a, const char* b, Size n) {
  for (Size i = 0; i < n; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Reserves room for a result and turns an allocation failure into the fatal
// out-of-memory report naming the size that was asked for.
template <typename Buffer>
void ReserveOrDie(Buffer& buffer, Size bytes) {
  try {
    buffer.reserve(bytes);
  } catch (const std::bad_alloc&) {
    FatalOutOfMemory(bytes);
  } catch (const std::length_error&) {
    FatalOutOfMemory(bytes);
  }
}

// The first offset at or after q that a walk started at the character start
// `from` visits. A byte below 0x80 is a character of its own or the trail of
// the one before it, so the offset after one is always a character start:
// the walk only has to be replayed from the last such byte before q.
Size WalkTo(std::string_view text, Size from, Size q) {
  if (q <= from) return from;
  Size k = q;
  while (k > from && HighBit(text[k - 1])) --k;
  while (k < q) k += CharBytes(text, k);
  return k;
}

// Plain byte search for sought in text from offset from, alignment unchecked.
// The C library's memmem handles one- and two-byte needles with a plain byte
// loop; memchr on the first byte is several times faster there, and a split
// at CR LF is exactly that case.
Size RawFind(std::string_view text, Size from, std::string_view sought) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const Size m = sought.size();
  if (m <= 2) {
    const char* p = begin + from;
    while (end - p >= static_cast<std::ptrdiff_t>(m)) {
      const void* hit = std::memchr(p, sought[0], static_cast<Size>(end - p) - (m - 1));
      if (hit == nullptr) return std::string_view::npos;
      p = static_cast<const char*>(hit);
      if (m == 1 || p[1] == sought[1]) return static_cast<Size>(p - begin);
      ++p;
    }
    return std::string_view::npos;
  }
#if defined(_WIN32)
  // The Windows C library has no memmem; the standard search walks memchr too.
  return text.find(sought, from);
#else
  const void* hit = memmem(begin + from, text.size() - from, sought.data(), m);
  return hit == nullptr ? std::string_view::npos
                        : static_cast<Size>(static_cast<const char*>(hit) - begin);
#endif
}

// Finds the next occurrence of sought that begins at a character start of a
// walk over text that is known to visit *cursor; the search begins there.
// Returns the offset or npos. *cursor is left at a character start at or
// before the next place to look, so repeated calls stay linear overall.
Size FindAligned(std::string_view text, std::string_view sought, Size* cursor, bool ignoreCase) {
  const Size len = text.size();
  const Size m = sought.size();
  Size from = *cursor;
  while (from < len && len - from >= m) {
    Size q = std::string_view::npos;
    if (!ignoreCase) {
      q = RawFind(text, from, sought);
      if (q == std::string_view::npos) return q;
    } else {
      const char first = FoldAscii(sought[0]);
      for (Size i = from; i + m <= len; ++i) {
        if (FoldAscii(text[i]) == first && EqualFolded(text.data() + i + 1, sought.data() + 1, m - 1)) {
          q = i;
          break;
        }
      }
      if (q == std::string_view::npos) return q;
    }
    const Size walk = WalkTo(text, *cursor, q);
    *cursor = walk;
    if (walk == q) return q;
    from = q + 1;  // q was the second byte of a double-byte character
  }
  return std::string_view::npos;
}

}  // namespace

// ---- Texts -------------------------------------------------------------------

int TextLength(std::string_view text) { return static_cast<int>(text.size()); }

Text TextLeft(std::string_view text, int n) {
  if (n <= 0) return {};
  return Text(text.substr(0, static_cast<Size>(n)));
}

Text TextRight(std::string_view text, int n) {
  if (n <= 0) return {};
  const Size k = static_cast<Size>(n);
  if (k >= text.size()) return Text(text);
  return Text(text.substr(text.size() - k));
}

Text TextMid(std::string_view text, int start, int n) {
  if (start < 1 || static_cast<Size>(start) > text.size() || n <= 0) return {};
  return Text(text.substr(static_cast<Size>(start) - 1, static_cast<Size>(n)));
}

int FindText(std::string_view text, std::string_view sought, std::optional<int> start,
             bool ignoreCase) {
  const Size len = text.size();
  Size b = 0;
  if (start && *start > 1) b = static_cast<Size>(*start) - 1;
  if (b >= len) return -1;
  if (sought.empty()) return 1;
  Size cursor = b;
  const Size q = FindAligned(text, sought, &cursor, ignoreCase);
  return q == std::string_view::npos ? -1 : static_cast<int>(q) + 1;
}

int FindTextReverse(std::string_view text, std::string_view sought, std::optional<int> start,
                    bool ignoreCase) {
  const Size len = text.size();
  Size limit = len;
  if (start) {
    limit = *start <= 1 ? 0 : std::min(static_cast<Size>(*start) - 1, len);
  }
  const Size m = sought.size();
  if (m == 0) return limit > 0 ? 1 : -1;
  if (m > limit) return -1;
  // Every match must end by limit, so only the first limit bytes take part;
  // the walk itself is the same as over the whole text.
  const std::string_view range = text.substr(0, limit);
  Size cursor = 0;
  Size last = std::string_view::npos;
  for (;;) {
    const Size q = FindAligned(range, sought, &cursor, ignoreCase);
    if (q == std::string_view::npos) break;
    last = q;
    cursor = q + CharBytes(range, q);
  }
  return last == std::string_view::npos ? -1 : static_cast<int>(last) + 1;
}

namespace {
// Shifts each one-byte character from first to last by delta; double-byte
// characters are stepped over whole, so their second byte never changes.
Text ShiftAsciiLetters(std::string_view text, char first, char last, int delta) {
  Text out(text);
  for (Size p = 0; p < out.size();) {
    if (CharBytes(out, p) == 2) {
      p += 2;
      continue;
    }
    if (out[p] >= first && out[p] <= last) out[p] = static_cast<char>(out[p] + delta);
    ++p;
  }
  return out;
}
}  // namespace

Text ToUpper(std::string_view text) { return ShiftAsciiLetters(text, 'a', 'z', -0x20); }

Text ToLower(std::string_view text) { return ShiftAsciiLetters(text, 'A', 'Z', 0x20); }

namespace {
// Length of the space character at p (1 or 2), or 0 when none starts there.
inline Size SpaceAt(std::string_view text, Size p) {
  if (text[p] == ' ') return 1;
  if (text[p] == '\xA1' && p + 1 < text.size() && text[p + 1] == '\xA1') return 2;
  return 0;
}
inline bool LoneHighAtEnd(std::string_view text, Size p) { return HalfCharacterAt(text, p); }
}  // namespace

Text TrimBoth(std::string_view text) {
  Size p = 0;
  while (p < text.size()) {
    const Size s = SpaceAt(text, p);
    if (s == 0) break;
    p += s;
  }
  const Size begin = p;
  Size end = text.size();
  Size runStart = std::string_view::npos;
  while (p < text.size()) {
    if (LoneHighAtEnd(text, p)) {
      if (runStart == std::string_view::npos) runStart = p;
      break;
    }
    const Size s = SpaceAt(text, p);
    if (s != 0) {
      if (runStart == std::string_view::npos) runStart = p;
      p += s;
    } else {
      runStart = std::string_view::npos;
      p += CharBytes(text, p);
    }
  }
  if (runStart != std::string_view::npos) end = runStart;
  if (begin >= end) return {};
  return Text(text.substr(begin, end - begin));
}

Text RemoveAllSpaces(std::string_view text) {
  Text out;
  ReserveOrDie(out, text.size());
  for (Size p = 0; p < text.size();) {
    if (LoneHighAtEnd(text, p)) break;
    const Size s = SpaceAt(text, p);
    if (s != 0) {
      p += s;
      continue;
    }
    const Size c = CharBytes(text, p);
    out.append(text.substr(p, c));
    p += c;
  }
  return out;
}

Text ReplaceText(std::string_view text, std::string_view find,
                 std::optional<std::string_view> replacement, std::optional<int> start,
                 std::optional<int> replaceCount, bool caseSensitive) {
  const Size len = text.size();
  const Size m = find.size();
  Size b = 0;
  if (start && *start > 1) b = static_cast<Size>(*start) - 1;
  if (len == 0 || m == 0 || b >= len || (replaceCount && *replaceCount == 0)) return Text(text);
  const std::string_view with = replacement.value_or(std::string_view());
  const bool limited = replaceCount && *replaceCount > 0;
  int left = limited ? *replaceCount : 0;

  Text out;
  ReserveOrDie(out, len);
  out.append(text.substr(0, b));
  Size p = b;
  Size cursor = b;
  for (;;) {
    const Size q = FindAligned(text, find, &cursor, !caseSensitive);
    if (q == std::string_view::npos) break;
    out.append(text.substr(p, q - p));
    out.append(with);
    p = q + m;
    cursor = p;
    if (limited && --left == 0) break;
  }
  // A lone lead byte that the walk meets as the very last byte is dropped
  // rather than copied. Only a one-byte find gets that far (with a longer one
  // fewer than m bytes remain there and the rest is copied unchanged), and a
  // byte equal to find would already have been replaced above.
  std::string_view rest = text.substr(p);
  const bool stoppedByCount = limited && left == 0;
  if (!stoppedByCount && m == 1 && p < len && HalfCharacterAt(text, len - 1) &&
      WalkTo(text, std::max(cursor, p), len - 1) == len - 1) {
    rest.remove_suffix(1);
  }
  out.append(rest);
  return out;
}

void ForEachSplitMember(std::string_view text, std::string_view separator,
                        const std::function<bool(std::string_view)>& visit) {
  if (text.empty()) return;
  if (separator.empty()) {
    visit(text);
    return;
  }
  Size memberStart = 0;
  Size cursor = 0;
  for (;;) {
    const Size q = FindAligned(text, separator, &cursor, false);
    if (q == std::string_view::npos) break;
    if (!visit(text.substr(memberStart, q - memberStart))) return;
    memberStart = q + separator.size();
    cursor = memberStart;
  }
  if (memberStart < text.size()) visit(text.substr(memberStart));
}

TextList SplitText(std::string_view text, std::optional<std::string_view> separator,
                   std::optional<int> maxCount) {
  TextList list;
  const bool limited = maxCount.has_value();
  const int limit = limited ? (*maxCount < 0 ? 0 : *maxCount) : 0;
  if (limited && limit == 0) return list;
  ForEachSplitMember(text, separator.value_or(","), [&](std::string_view member) {
    list.Append(member);
    return !limited || list.Count() < limit;
  });
  return list;
}

int ToInt(std::string_view text) {
  // Full-width forms to ASCII first.
  Text ascii;
  ascii.reserve(text.size());
  for (Size p = 0; p < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[p]);
    if (HalfCharacterAt(text, p)) break;  // lone lead byte at the end
    if (CharBytes(text, p) == 1) {
      ascii.push_back(text[p]);
      ++p;
      continue;
    }
    const unsigned char d = static_cast<unsigned char>(text[p + 1]);
    if (c == 0xA3 && d >= 0xA1 && d <= 0xFE) {
      ascii.push_back(static_cast<char>(d - 0x80));
    } else if (c == 0xA1 && d == 0xA1) {
      ascii.push_back(' ');
    } else if (c == 0xA1 && d == 0xAB) {
      ascii.push_back('~');
    } else if (c == 0xA1 && (d == 0xEE || d == 0xEF)) {
      ascii.push_back('*');
    } else {
      ascii.append(text.substr(p, 2));
    }
    p += 2;
  }
  Size p = 0;
  while (p < ascii.size() && (ascii[p] == ' ' || (ascii[p] >= 0x09 && ascii[p] <= 0x0D))) ++p;
  bool negative = false;
  if (p < ascii.size() && (ascii[p] == '+' || ascii[p] == '-')) {
    negative = ascii[p] == '-';
    ++p;
  }
  std::uint32_t value = 0;
  while (p < ascii.size() && ascii[p] >= '0' && ascii[p] <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(ascii[p] - '0');
    ++p;
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

int CharCode(std::string_view text, std::optional<int> position) {
  const int pos = position.value_or(1);
  if (pos < 1 || static_cast<Size>(pos) > text.size()) return 0;
  return static_cast<int>(static_cast<std::int8_t>(text[static_cast<Size>(pos) - 1]));
}

Text CharFromCode(int code) {
  const auto byte = static_cast<unsigned char>(static_cast<unsigned int>(code) & 0xFFu);
  if (byte == 0) return {};
  return Text(1, static_cast<char>(byte));
}

Text BlankText(int n) {
  if (n <= 0) return {};
  Text out;
  ReserveOrDie(out, static_cast<Size>(n));
  out.assign(static_cast<Size>(n), ' ');
  return out;
}

int CompareText(std::string_view first, std::string_view second) {
  const int c = first.compare(second);  // char_traits<char> compares as unsigned char
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- Byte sets -----------------------------------------------------------------

ByteSet TextToBytes(std::string_view text) {
  ByteSet out;
  ReserveOrDie(out, text.size());
  out.assign(text.begin(), text.end());
  return out;
}

Text BytesToText(const ByteSet& bytes) {
  if (bytes.empty()) return {};  // data() may be null, which memchr must not see
  const void* nul = std::memchr(bytes.data(), 0, bytes.size());
  const Size n = nul ? static_cast<Size>(static_cast<const std::uint8_t*>(nul) - bytes.data())
                     : bytes.size();
  return Text(reinterpret_cast<const char*>(bytes.data()), n);
}

int BytesLength(const ByteSet& bytes) { return static_cast<int>(bytes.size()); }

ByteSet BytesLeft(const ByteSet& bytes, int n) {
  const Size k = n <= 0 ? 0 : std::min(static_cast<Size>(n), bytes.size());
  return ByteSet(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(k));
}

ByteSet BytesMid(const ByteSet& bytes, int start, int n) {
  const long long count = static_cast<long long>(bytes.size());
  long long b = static_cast<long long>(start) - 1;
  if (b < 0) b = 0;
  if (b > count) b = count;
  long long k = n < 0 ? 0 : n;
  if (k > count - b) k = count - b;
  return ByteSet(bytes.begin() + b, bytes.begin() + b + k);
}

ByteSet BlankBytes(int n) {
  if (n <= 0) return {};
  ByteSet out;
  ReserveOrDie(out, static_cast<Size>(n));
  out.assign(static_cast<Size>(n), 0);
  return out;
}

// ---- Lists and maps --------------------------------------------------------

const Text& TextList::operator[](int index) const {
  if (index < 1 || index > Count()) FatalIndexError(index, Count());
  return members_[static_cast<Size>(index) - 1];
}

Text& TextList::operator[](int index) {
  if (index < 1 || index > Count()) FatalIndexError(index, Count());
  return members_[static_cast<Size>(index) - 1];
}

namespace {
inline std::uint64_t HashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }
constexpr std::uint64_t kIndexMask = 0xFFFFFFFFu;
inline bool IsZeroNumber(const MapValue& value) {
  const double* number = std::get_if<double>(&value);
  return number != nullptr && *number == 0.0 && !std::signbit(*number);
}
}  // namespace

std::string_view TextMap::KeyAt(int index) const {
  const Size i = static_cast<Size>(index);
  const Size end = i + 1 < keyStarts_.size() ? keyStarts_[i + 1] : keys_.size();
  return std::string_view(keys_).substr(keyStarts_[i], end - keyStarts_[i]);
}

MapValue TextMap::ValueAt(int index) const {
  if (values_.empty()) return 0.0;
  return values_[static_cast<Size>(index)];
}

void TextMap::Reserve(int count, std::size_t keyBytes) {
  if (count <= 0) return;
  keyStarts_.reserve(static_cast<Size>(count));
  keys_.reserve(keyBytes);
  Size wanted = 16;
  while (wanted < static_cast<Size>(count) * 2) wanted *= 2;
  if (wanted > slots_.size()) Grow(wanted);
}

void TextMap::Grow(std::size_t capacity) {
  std::vector<std::uint64_t> slots(capacity, 0);
  const Size mask = capacity - 1;
  for (const std::uint64_t slot : slots_) {
    if (slot == 0) continue;
    // The tag holds the hash's low 32 bits, which is all the placement uses
    // while the table has at most 2^32 slots.
    Size s = (slot >> 32) & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = slot;
  }
  slots_.swap(slots);
}

bool TextMap::Insert(std::string_view key, MapValue value) {
  // Keep the table at most half full so probe runs stay short.
  if ((keyStarts_.size() + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 16 : slots_.size() * 2);
  const std::uint64_t tag = HashKey(key) & kIndexMask;
  const Size mask = slots_.size() - 1;
  Size s = tag & mask;
  while (slots_[s] != 0) {
    if ((slots_[s] >> 32) == tag && KeyAt(static_cast<int>((slots_[s] & kIndexMask) - 1)) == key) {
      return false;
    }
    s = (s + 1) & mask;
  }
  const Size index = keyStarts_.size();
  if (keys_.size() + key.size() > kIndexMask) FatalOutOfMemory(keys_.size() + key.size());
  keyStarts_.push_back(static_cast<std::uint32_t>(keys_.size()));
  keys_.append(key);
  if (!values_.empty() || !IsZeroNumber(value)) {
    if (values_.empty()) values_.assign(index, MapValue(0.0));
    values_.push_back(std::move(value));
  }
  slots_[s] = (tag << 32) | (index + 1);
  return true;
}

}  // namespace quorvel
