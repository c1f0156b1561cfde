// The scan against the rule's regular expressions: the same matches, stage
// by stage, and the same candidates, on every double-byte character and
// every character of the Basic Multilingual Plane before a name, on random
// pools in both encodings, and on real text.
#include "check/candidate_scan.h"

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/extraction.h"
#include "match/regex_matcher.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

const SuffixTicks kAll = {true, true, true, true, true, true};

// Each stage's matches as the patterns find them in a code page 936 pool.
std::vector<std::vector<std::string>> PatternMatches(std::string_view cp936, const SuffixTicks& ticks) {
  std::vector<std::vector<std::string>> stages(kSuffixCount);
  RegexMatcher matcher;
  for (std::size_t stage = 0; stage < kSuffixCount; ++stage) {
    if (!ticks[stage]) continue;
    EXPECT_TRUE(matcher.Create(kSuffixStages[stage].pattern, cp936, false, false, true, false));
    for (int i = 1; i <= matcher.MatchCount(); ++i) stages[stage].push_back(matcher.MatchText(i));
  }
  return stages;
}

std::vector<std::vector<std::string>> ScannedMatches(std::string_view pool, PoolEncoding encoding,
                                                     const SuffixTicks& ticks) {
  std::vector<std::vector<std::string>> stages(kSuffixCount);
  for (const ScanMatch& match : ScanMatches(pool, encoding, ticks)) {
    stages[match.stage].emplace_back(pool.substr(match.start, match.length));
  }
  return stages;
}

// Equal lists, or the first place they part.
void ExpectSameList(const std::vector<std::string>& got, const std::vector<std::string>& want, const char* what) {
  if (got == want) return;
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  ADD_FAILURE() << what << ": " << got.size() << " matches, the patterns " << want.size() << "; first difference at "
                << i << ": " << testing::PrintToString(i < got.size() ? got[i] : "(none)") << " against "
                << testing::PrintToString(i < want.size() ? want[i] : "(none)");
}

// The scan of utf8 and of its code page 936 form against the patterns.
void ExpectSameAsPatterns(const std::string& utf8, const SuffixTicks& ticks = kAll) {
  const Text cp936 = Utf8ToGbk(utf8);
  const auto want = PatternMatches(cp936, ticks);
  for (std::size_t stage = 0; stage < kSuffixCount; ++stage) {
    SCOPED_TRACE(kSuffixStages[stage].suffix);
    ExpectSameList(ScannedMatches(cp936, PoolEncoding::kCp936, ticks)[stage], want[stage], "code page 936");
    ExpectSameList(ScannedMatches(utf8, PoolEncoding::kUtf8, ticks)[stage], want[stage], "UTF-8");
  }
  RegexMatcher matcher;
  const Text candidates = ExtractCandidatesWithPatterns(cp936, ticks, matcher);
  EXPECT_EQ(ExtractCandidates(cp936, ticks, PoolEncoding::kCp936), candidates);
  EXPECT_EQ(ExtractCandidates(utf8, ticks, PoolEncoding::kUtf8), candidates);
}

std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Every character of the plane (as UTF-8, and as its code page 936 form)
// just before a name, just after one, and before and after "_".
TEST(CandidateScanTest, EveryCharacterAroundAName) {
  std::string pool;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string label = "q" + std::to_string(c);
    const std::string ch = Utf8(c);
    pool += ch + label + ".com " + label + "x.cn" + ch + " " + ch + "_" + label + "y.net\n";
  }
  for (char32_t c : {U'\U0001F44D', U'\U00020000', U'\U0001D400'}) pool += Utf8(c) + "a" + std::to_string(c) + ".top\n";
  ExpectSameAsPatterns(pool);
}

// Every double-byte character of code page 936 before a name, after a run
// of double-byte characters of either parity, and after an ASCII letter.
TEST(CandidateScanTest, EveryDoubleByteCharacterBeforeAName) {
  std::string pool;
  int n = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
      // Only characters a box can hold: the pair decodes to one character
      // and encodes back to itself.
      const std::u16string units = DecodeToUtf16(pair, kCodePageGbk);
      if (units.size() != 1 || units[0] == u'\uFFFD' || EncodeFromUtf16(units, kCodePageGbk) != pair) continue;
      const std::string label = std::to_string(++n);
      pool += pair + "a" + label + ".com " + "\xD6\xD0" + pair + "b" + label + ".com z" + pair + "c" + label +
              ".com " + pair + "_d" + label + ".com\r\n";
    }
  }
  // The code page 936 pool is the pool; its UTF-8 form gives the same.
  const std::string utf8 = GbkToUtf8(pool);
  ASSERT_EQ(Utf8ToGbk(utf8), pool);
  ExpectSameAsPatterns(utf8);
}

// Pools of random pieces: names, suffixes and their near misses, "_", "-",
// dots, line breaks of every kind, letters of other scripts (with and
// without a code page 936 form), Chinese and full-width characters, and
// double-byte characters whose second byte is an ASCII letter or "_".
TEST(CandidateScanTest, RandomPools) {
  const std::vector<std::string> pieces = {
      "a", "b", "z", "Q", "x7", "0", "9", "-", "--", "_", ".", "..", "com", "COM", "Com", "cn", "CN", "fun", "top",
      "net", "NET", "com.cn", ".com", ".cn", ".net", ".top", ".fun", ".com.cn", "comm", "cnn", "www.", " ", "\t",
      "\r\n", "\n", "\r", "@", "/", ":", "(", ")", "gov", "bj", "中", "网址", "，", "。", "é", "ü",
      "ā", "ǹ", "ḿ", "ɑ", "λ", "Ж", "ё", "Ａ", "ｚ", "€", "ç", "ß", "\u0301", "👍",
      "乤", "乢", "丄", "亅", "ⅲ", "№", "\x01", "\x7f"};
  std::mt19937 random(28);
  for (int round = 0; round < 300; ++round) {
    std::string pool;
    const int count = 50 + static_cast<int>(random() % 1500);
    for (int i = 0; i < count; ++i) {
      if (random() % 40 == 0) {
        // A long label: around the 63-character limit, or far beyond it.
        pool += std::string(55 + random() % 20, "abcXYZ019-"[random() % 10]);
      } else {
        pool += pieces[random() % pieces.size()];
      }
    }
    SuffixTicks ticks{};
    for (bool& tick : ticks) tick = random() % 3 != 0;
    SCOPED_TRACE(testing::PrintToString(pool));
    ExpectSameAsPatterns(pool, ticks);
    if (testing::Test::HasFailure()) break;
  }
}

TEST(CandidateScanTest, RealText) {
  std::ifstream file(QUORVEL_REAL_TEXT, std::ios::binary);
  ASSERT_TRUE(file) << QUORVEL_REAL_TEXT;
  std::stringstream text;
  text << file.rdbuf();
  ExpectSameAsPatterns(text.str());
  EXPECT_NE(ExtractCandidates(text.str(), kAll, PoolEncoding::kUtf8), "");
}

}  // namespace
}  // namespace quorvel
