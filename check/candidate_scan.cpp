#include "check/candidate_scan.h"

#include <array>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "check/public_suffix.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

// ---- Bytes -----------------------------------------------------------------

enum : std::uint8_t {
  kLabelByte = 1,  // a letter, digit or "-": may stand in a label
  kAlnum = 2,      // a letter or digit: may start or end one
  kNameByte = 4,   // a label byte or "_": no name may touch it
};

constexpr std::array<std::uint8_t, 256> MakeByteClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) classes[c] = kLabelByte | kAlnum | kNameByte;
  }
  classes['-'] = kLabelByte | kNameByte;
  classes['_'] = kNameByte;
  return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClass = MakeByteClasses();

inline bool Is(std::uint8_t byte, std::uint8_t what) { return (kByteClass[byte] & what) != 0; }
inline std::uint8_t Lower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c; }
inline bool IsAsciiLetter(std::uint8_t c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; }

// ---- Code page 936 ---------------------------------------------------------
//
// A lead byte (0x81-0xFE) takes the next byte as its second when that byte
// is 0x40-0x7E or 0x80-0xFE; every other byte is a character of its own.
// Going backwards, a run of bytes 0x81-0xFE after any other byte starts on
// a character (that byte ends one, single or second), so its pairs line up
// from its start: whether a byte is a second byte follows from how many
// such bytes lie right before it.

inline bool IsLead(std::uint8_t c) { return c >= 0x81 && c <= 0xFE; }
inline bool IsTrail(std::uint8_t c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Whether the byte at p is the second byte of a pair.
bool IsSecondByte(const std::uint8_t* s, std::size_t p) {
  if (!IsTrail(s[p])) return false;
  std::size_t leads = 0;
  while (leads < p && IsLead(s[p - 1 - leads])) ++leads;
  return leads % 2 == 1;
}

// The double-byte characters that are letters of Latin, Greek or Cyrillic
// words: the Greek and Cyrillic alphabets and the letters of Chinese
// phonetic spelling (ā á ǎ à … ü ê ɑ ń ň ɡ; 0xA8BC and 0xA8BF decode to
// private-use characters, no letters). The full-width Latin letters
// (0xA3C1…) are how Chinese text writes Latin letters, and stay boundaries.
bool IsNameLetterPair(std::uint8_t lead, std::uint8_t trail) {
  const unsigned code = lead << 8 | trail;
  return (code >= 0xA6A1 && code <= 0xA6B8) || (code >= 0xA6C1 && code <= 0xA6D8) ||
         (code >= 0xA7A1 && code <= 0xA7C1) || (code >= 0xA7D1 && code <= 0xA7F1) ||
         (code >= 0xA8A1 && code <= 0xA8BB) || code == 0xA8BD || code == 0xA8BE || code == 0xA8C0;
}

// Whether the character that ends at p (p > 0, on a character start) keeps
// a name from starting at p.
bool NameCharacterBeforeCp936(const std::uint8_t* s, std::size_t p) {
  const std::uint8_t last = s[p - 1];
  if (p >= 2 && IsSecondByte(s, p - 1)) return IsNameLetterPair(s[p - 2], last);
  return Is(last, kNameByte);
}

// ---- UTF-8 -----------------------------------------------------------------

// The code points (below U+10000) whose code page 936 form is one of the
// letters above: what a UTF-8 pool's character must be to keep a name
// from starting after it. Worked out once from the encoder, so the UTF-8
// reading gives exactly what the pool's code page 936 form would.
const std::bitset<0x10000>& Utf8NameLetters() {
  static const std::bitset<0x10000> letters = [] {
    std::bitset<0x10000> set;
    // Latin, Greek and Cyrillic letters lie in these blocks; everything
    // outside them is a boundary whatever its form.
    const std::pair<char16_t, char16_t> blocks[] = {
        {0x00C0, 0x02AF}, {0x0370, 0x052F}, {0x1E00, 0x1FFF}, {0x2C60, 0x2C7F}, {0xA640, 0xA69F},
        {0xA720, 0xA7FF}, {0xAB30, 0xAB6F}};
    std::u16string units;
    for (const auto& [from, to] : blocks) {
      for (char32_t c = from; c <= to; ++c) units.push_back(static_cast<char16_t>(c));
    }
    const Text encoded = EncodeFromUtf16(units, kCodePageGbk);
    // Each character becomes a pair or a single byte ("?" when it has no
    // form); walk the two in step.
    std::size_t at = 0;
    for (const char16_t unit : units) {
      if (at >= encoded.size()) break;
      const auto lead = static_cast<std::uint8_t>(encoded[at]);
      if (IsLead(lead) && at + 1 < encoded.size()) {
        if (IsNameLetterPair(lead, static_cast<std::uint8_t>(encoded[at + 1]))) set.set(unit);
        at += 2;
      } else {
        at += 1;
      }
    }
    return set;
  }();
  return letters;
}

// Whether the character that ends at p (p > 0) keeps a name from starting
// at p. A byte sequence that is not well-formed UTF-8 becomes "?".
bool NameCharacterBeforeUtf8(const std::uint8_t* s, std::size_t p) {
  const std::uint8_t last = s[p - 1];
  if (last < 0x80) return Is(last, kNameByte);
  std::size_t i = p - 1;
  int continuation = 0;
  while (continuation < 3 && i > 0 && (s[i] & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  const std::uint8_t lead = s[i];
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF && continuation == 1) {
    code = (lead & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu);
  } else if (lead >= 0xE0 && lead <= 0xEF && continuation == 2) {
    code = (lead & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
    if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)) return false;
  } else {
    return false;  // four bytes (beyond every letter that counts) or not well-formed
  }
  return Utf8NameLetters().test(code);
}

// ---- The rule ----------------------------------------------------------------

// The suffixes after the dot, without it, in stage order.
constexpr std::size_t kCom = 0, kCn = 1, kFun = 2, kTop = 3, kNet = 4, kComCn = 5;
constexpr std::size_t kSuffixLength[kSuffixCount] = {4, 3, 4, 4, 4, 7};
static_assert(kSuffixCount == 6);

// Whether a name may end right before end: no name byte after it, nor a dot
// that starts another label. The byte at end starts a character in either
// encoding, since an ASCII letter comes before it.
inline bool EndsName(const std::uint8_t* s, std::size_t size, std::size_t end) {
  if (end >= size) return true;
  if (Is(s[end], kNameByte)) return false;
  return !(s[end] == '.' && end + 1 < size && Is(s[end + 1], kAlnum));
}

// The stage whose suffix starts with the dot at d and may end a name there,
// or kSuffixCount.
inline std::size_t SuffixAt(const std::uint8_t* s, std::size_t size, std::size_t d) {
  const std::size_t left = size - d - 1;
  if (left < 2) return kSuffixCount;
  const std::uint8_t a = Lower(s[d + 1]), b = Lower(s[d + 2]);
  const std::uint8_t c = left >= 3 ? Lower(s[d + 3]) : 0;
  std::size_t stage = kSuffixCount;
  if (a == 'c') {
    if (b == 'n') {
      stage = kCn;
    } else if (b == 'o' && c == 'm') {
      stage = kCom;
      if (left >= 6 && s[d + 4] == '.' && Lower(s[d + 5]) == 'c' && Lower(s[d + 6]) == 'n') stage = kComCn;
    }
  } else if (a == 'f') {
    if (b == 'u' && c == 'n') stage = kFun;
  } else if (a == 't') {
    if (b == 'o' && c == 'p') stage = kTop;
  } else if (a == 'n') {
    if (b == 'e' && c == 't') stage = kNet;
  }
  if (stage == kSuffixCount || !EndsName(s, size, d + kSuffixLength[stage])) return kSuffixCount;
  return stage;
}

// Finds every match of the ticked stages, in pool order, and hands each to
// found(stage, start, length).
template <typename Found>
void Scan(std::string_view pool, PoolEncoding encoding, const SuffixTicks& ticks, Found&& found) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(pool.data());
  const std::size_t size = pool.size();
  const bool cp936 = encoding == PoolEncoding::kCp936;
  std::size_t from = 0;
  while (from < size) {
    const void* hit = std::memchr(s + from, '.', size - from);
    if (hit == nullptr) break;
    const std::size_t d = static_cast<const std::uint8_t*>(hit) - s;
    from = d + 1;
    if (d == 0) continue;
    const std::size_t stage = SuffixAt(s, size, d);
    if (stage == kSuffixCount || !ticks[stage]) continue;
    // Back over the label: no more than 63 bytes, and one more that may be
    // the second byte of a double-byte character.
    std::size_t start = d;
    while (start > 0 && d - start < 65 && Is(s[start - 1], kLabelByte)) --start;
    if (start > 0 && Is(s[start - 1], kLabelByte)) continue;  // longer than any label
    bool blocked;
    if (cp936 && start > 0 && IsAsciiLetter(s[start]) && IsSecondByte(s, start)) {
      // The run begins with the second byte of a pair: the label starts
      // after it, and the pair is the character before it.
      blocked = IsNameLetterPair(s[start - 1], s[start]);
      ++start;
    } else if (start == 0) {
      blocked = false;
    } else {
      blocked = cp936 ? NameCharacterBeforeCp936(s, start) : NameCharacterBeforeUtf8(s, start);
    }
    const std::size_t label = d - start;
    if (blocked || label == 0 || label > 63 || !Is(s[start], kAlnum) || !Is(s[d - 1], kAlnum)) continue;
    found(stage, start, label + kSuffixLength[stage]);
  }
}

// ---- Repeats -----------------------------------------------------------------

inline std::uint64_t HashIgnoringCase(const std::uint8_t* text, std::size_t length) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < length; ++i) hash = (hash ^ Lower(text[i])) * 1099511628211ull;
  return hash ^ (hash >> 29);
}

// The candidates met, as places in the pool in one open-addressing table:
// no copy of any name. An entry is the place plus one (0 is empty) in its
// low bits and, in the bits the pool's size leaves free, a few bits of the
// hash, which spare most comparisons with the pool (each a cache miss).
// Two candidates are the same when their bytes agree but for ASCII letter
// case; a candidate ends where the name ends in the pool (EndsName), so its
// length need not be kept.
template <typename Offset>
class SeenCandidates {
 public:
  SeenCandidates(const std::uint8_t* pool, std::size_t size) : pool_(pool), size_(size) {
    while (placeBits_ < kBits && (Offset{1} << placeBits_) <= size) ++placeBits_;
    placeMask_ = placeBits_ >= kBits ? ~Offset{0} : (Offset{1} << placeBits_) - 1;
    // A list of names has about one candidate in every 16 bytes; starting
    // at that size spares a dense pool the rehashing (each entry a read of
    // the pool far from the last), and the pages of a sparse pool's table
    // that are never written take no memory.
    std::size_t slots = 1024;
    while (slots < size / 16) slots *= 2;
    slots_ = Table(slots);
  }

  // True when a candidate equal to [start, start + length) was met;
  // otherwise records it and gives false.
  bool Insert(std::size_t start, std::size_t length) {
    // Up to four fifths full: the tags keep the longer probe runs (a cache
    // line or two of the table) from reaching into the pool.
    if ((count_ + 1) * 5 > slots_.size() * 4) Grow();
    const std::uint64_t hash = HashIgnoringCase(pool_ + start, length);
    const Offset tag = Tag(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const Offset entry = slots_[slot];
      if (entry == 0) {
        slots_[slot] = tag | static_cast<Offset>(start + 1);
        ++count_;
        return false;
      }
      if ((entry & ~placeMask_) == tag && Same((entry & placeMask_) - 1, start, length)) return true;
    }
  }

 private:
  static constexpr unsigned kBits = sizeof(Offset) * 8;

  Offset Tag(std::uint64_t hash) const {
    return placeBits_ >= kBits ? 0 : static_cast<Offset>(hash >> 40) << placeBits_;
  }

  bool Same(std::size_t seen, std::size_t start, std::size_t length) const {
    if (seen + length > size_) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (Lower(pool_[seen + i]) != Lower(pool_[start + i])) return false;
    }
    return EndsName(pool_, size_, seen + length);
  }

  std::size_t LengthAt(std::size_t start) const {
    std::size_t dot = start;
    while (pool_[dot] != '.') ++dot;
    return dot - start + kSuffixLength[SuffixAt(pool_, size_, dot)];
  }

  void Grow() {
    Table slots(slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    constexpr std::size_t kAhead = 16;  // entries whose names are fetched ahead
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (i + kAhead < slots_.size() && slots_[i + kAhead] != 0) {
        __builtin_prefetch(pool_ + (slots_[i + kAhead] & placeMask_) - 1);
      }
      const Offset entry = slots_[i];
      if (entry == 0) continue;
      const std::size_t start = (entry & placeMask_) - 1;
      std::size_t slot = HashIgnoringCase(pool_ + start, LengthAt(start)) & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = entry;
    }
    slots_ = std::move(slots);
  }

  // Zeroed slots straight from the system, so a page is paid for only once
  // an entry lands in it.
  class Table {
   public:
    Table() = default;
    explicit Table(std::size_t size)
        : slots_(static_cast<Offset*>(std::calloc(size, sizeof(Offset)))), size_(size) {
      // No large pages: a sparse pool's few entries would each take one.
      if (slots_ == nullptr) throw std::bad_alloc();
    }
    std::size_t size() const { return size_; }
    Offset& operator[](std::size_t i) { return slots_.get()[i]; }
    Offset operator[](std::size_t i) const { return slots_.get()[i]; }

   private:
    struct Free {
      void operator()(Offset* slots) const { std::free(slots); }
    };
    std::unique_ptr<Offset, Free> slots_;
    std::size_t size_ = 0;
  };

  const std::uint8_t* pool_;
  std::size_t size_;
  unsigned placeBits_ = 1;
  Offset placeMask_ = 0;
  Table slots_;
  std::size_t count_ = 0;
};

template <typename Offset>
void Candidates(std::string_view pool, PoolEncoding encoding, const SuffixTicks& ticks,
                const std::function<void(std::string_view)>& take) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(pool.data());
  SeenCandidates<Offset> seen(s, pool.size());
  // A public suffix is recorded as met like any other candidate, so the
  // list is asked about each distinct name once.
  auto offer = [&](std::size_t start, std::size_t length) {
    if (seen.Insert(start, length)) return;
    const std::string_view candidate = pool.substr(start, length);
    if (IsPublicSuffix(candidate)) return;
    take(candidate);
  };
  // The first ticked stage's matches go out as they are found; the later
  // stages' wait, as places in the pool, for the stages before them.
  std::size_t first = kSuffixCount;
  for (std::size_t stage = 0; stage < kSuffixCount; ++stage) {
    if (ticks[stage]) {
      first = stage;
      break;
    }
  }
  if (first == kSuffixCount) return;
  std::array<std::vector<Offset>, kSuffixCount> later;
  Scan(pool, encoding, ticks, [&](std::size_t stage, std::size_t start, std::size_t length) {
    if (stage == first) {
      offer(start, length);
    } else {
      later[stage].push_back(static_cast<Offset>(start));
    }
  });
  for (std::size_t stage = first + 1; stage < kSuffixCount; ++stage) {
    for (const Offset start : later[stage]) {
      std::size_t dot = start;
      while (s[dot] != '.') ++dot;
      offer(start, dot - start + kSuffixLength[stage]);
    }
    std::vector<Offset>().swap(later[stage]);
  }
}

}  // namespace

void ForEachCandidate(std::string_view pool, PoolEncoding encoding, const SuffixTicks& ticks,
                      const std::function<void(std::string_view)>& take) {
  // Places of 32 bits while they suffice, as they nearly always do.
  if (pool.size() < std::numeric_limits<std::uint32_t>::max()) {
    Candidates<std::uint32_t>(pool, encoding, ticks, take);
  } else {
    Candidates<std::uint64_t>(pool, encoding, ticks, take);
  }
}

std::vector<ScanMatch> ScanMatches(std::string_view pool, PoolEncoding encoding, const SuffixTicks& ticks) {
  std::vector<ScanMatch> matches;
  Scan(pool, encoding, ticks, [&](std::size_t stage, std::size_t start, std::size_t length) {
    matches.push_back({stage, start, length});
  });
  return matches;
}

}  // namespace quorvel
