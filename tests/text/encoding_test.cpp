// Code-page conversion: the routines' edge rules, and code page 936 against
// a table of every GBK double-byte character made with an independent codec.
#include "text/encoding.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/text/hex.h"

namespace quorvel {
namespace {

ByteSet Units(std::u16string_view units) {
  ByteSet out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::string Bytes(std::u8string_view s) { return std::string(s.begin(), s.end()); }

TEST(Utf8ToGbkTest, Table) {
  struct Case {
    std::string utf8;
    std::string gbk;
  };
  const Case cases[] = {
      {Bytes(u8"域名正常"), "\xD3\xF2\xC3\xFB\xD5\xFD\xB3\xA3"},
      {"", ""},
      {"abc", "abc"},
      {Bytes(u8"a域b"), "a\xD3\xF2" "b"},
      {"a\xFF" "b", "a?b"},           // a byte that never occurs in UTF-8
      {"a\x80" "b", "a?b"},           // a stray continuation byte
      {"a\xE5\x9F" "b", "a?b"},       // a three-byte sequence cut short: one "?"
      {"a\xC0\xAF" "b", "a??b"},      // an overlong form: each byte is refused on its own
      {"a\xED\xA0\x80" "b", "a???b"}, // an encoded surrogate, likewise
      {"a\xE5", "a?"},                // cut short at the very end
      {Bytes(u8"a한b"), "a?b"},        // a character code page 936 lacks
      {Bytes(u8"a😀b"), "a?b"},        // outside the Basic Multilingual Plane: one "?"
      {Bytes(u8"€"), "\x80"},         // the euro sign has its single byte
      {Bytes(u8"·—"), "\xA1\xA4\xA1\xAA"},
      {std::string("a\0b", 3), "a"},  // decoding stops at a NUL, as a Text would
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.utf8));
    EXPECT_EQ(Hex(Utf8ToGbk(c.utf8)), Hex(c.gbk));
  }
}

TEST(TextToWideTest, Table) {
  struct Case {
    std::string text;
    std::optional<int> codePage;
    std::u16string units;  // without the terminating zero unit
  };
  const Case cases[] = {
      {"abc", {}, u"abc"},
      {Bytes(u8"域"), {}, u"域"},                 // UTF-8 by default
      {"\xD3\xF2", 936, u"域"},
      {"\xD3\xF2", 0, u"域"},                     // 0 is the system code page, not UTF-8
      {"\xD3", 936, u"\uFFFD"},                   // a lead byte without its trail
      {"a\xFF" "b", {}, u"a\uFFFDb"},
      {Bytes(u8"😀"), {}, u"\U0001F600"},         // a surrogate pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text) + " from " + (c.codePage ? std::to_string(*c.codePage) : "default"));
    std::u16string withZero = c.units;
    withZero.push_back(u'\0');
    EXPECT_EQ(Hex(TextToWide(c.text, c.codePage)), Hex(Units(withZero)));
  }
  EXPECT_EQ(TextToWide("abc"), (ByteSet{0x61, 0, 0x62, 0, 0x63, 0, 0, 0}));
  EXPECT_EQ(TextToWide(""), ByteSet{});
  EXPECT_EQ(TextToWide("", 936), ByteSet{});
  EXPECT_EQ(TextToWide(std::string_view()), ByteSet{});
  EXPECT_EQ(Utf8ToGbk(std::string_view()), "");
}

TEST(WideToTextTest, Table) {
  struct Case {
    ByteSet wide;
    std::optional<int> codePage;
    std::string text;
  };
  const Case cases[] = {
      {{}, {}, ""},
      {Units(u"abc"), {}, "abc"},                       // no terminator: read to the end
      {Units(std::u16string(u"ab\0cd", 5)), {}, "ab"},  // stops at a zero unit
      {Units(u"\0a"), {}, ""},
      {ByteSet{0x61, 0x00, 0x62}, {}, "a"},             // an odd last byte is not read
      {Units(u"域"), {}, "\xD3\xF2"},                   // the system code page by default
      {Units(u"域"), 0, "\xD3\xF2"},
      {Units(u"域"), 936, "\xD3\xF2"},
      {Units(u"域"), 65001, "\xE5\x9F\x9F"},
      {Units(u"a한"), 936, "a?"},
      // A character a single-byte code page lacks is "?" too, never the
      // converter's own substitute byte (0x1A in these tables).
      {Units(u"a한b"), 1252, "a?b"},
      {Units(u"a한b"), 28591, "a?b"},
      {Units(u"a한b"), 20127, "a?b"},
      {Units(u"a\u00E9b"), 20127, "a?b"},                // beyond ASCII
      {Units(u"\u00E9\u20AC"), 1252, "\xE9\x80"},         // both have their byte here
      {Units(u"\u00E9\u20AC"), 28591, "\xE9?"},            // the euro sign is not in Latin-1
      {Units(u"a\xD800" "b"), 936, "a?b"},              // a lone surrogate
      {Units(u"a\xD800" "b"), 65001, "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.wide) + " to " + (c.codePage ? std::to_string(*c.codePage) : "default"));
    EXPECT_EQ(Hex(WideToText(c.wide, c.codePage)), Hex(c.text));
  }
}

// Random bytes that are mostly UTF-8 with broken and cut sequences mixed in.
TEST(Utf8ToGbkTest, SameAsDecodeThenEncode) {
  const std::string pieces[] = {"a", " ", Bytes(u8"域"), Bytes(u8"€"), Bytes(u8"한"), Bytes(u8"😀"),
                                "\xE5", "\x9F", "\xF0\x9F", "\xC0", "\xED\xA0\x80", "\xFF", "\x80"};
  std::mt19937 rng(3);
  for (int round = 0; round < 5000; ++round) {
    std::string utf8;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) utf8 += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(Hex(utf8));
    ASSERT_EQ(Hex(Utf8ToGbk(utf8)), Hex(WideToText(TextToWide(utf8), 936)));
  }
}

TEST(CodePageTest, SystemCodePageIsASetting) {
  ASSERT_EQ(SystemCodePage(), 936);
  SetSystemCodePage(65001);
  EXPECT_EQ(WideToText(Units(u"域")), "\xE5\x9F\x9F");
  EXPECT_EQ(Hex(TextToWide("\xE5\x9F\x9F", 0)), Hex(Units(std::u16string(u"域\0", 2))));
  EXPECT_EQ(Utf8ToGbk(Bytes(u8"域")), "\xD3\xF2");  // always 936, whatever the setting
  SetSystemCodePage(0);                             // back to the default
  EXPECT_EQ(SystemCodePage(), 936);
  EXPECT_EQ(WideToText(Units(u"域")), "\xD3\xF2");
}

TEST(CodePageTest, UnknownCodePageGivesEmptyResult) {
  EXPECT_EQ(WideToText(Units(u"abc"), 12345), "");
  EXPECT_EQ(TextToWide("abc", 12345), ByteSet{});
}

// ---- Code page 936 against the table ----------------------------------------

std::string DataDir() {
  if (const char* root = std::getenv("QUORVEL_SOURCE_DIR")) return std::string(root) + "/tests/text/data";
  return QUORVEL_TEXT_TEST_DATA;
}

// "LLTT XXXX" lines: two bytes and a code point. Lines from the user-defined
// areas end in "U"; they decode the same way and need no separate handling.
std::map<std::string, char16_t> LoadTable() {
  std::ifstream in(DataDir() + "/gbk_table.txt");
  std::map<std::string, char16_t> table;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const int both = std::stoi(line.substr(0, 4), nullptr, 16);
    const int unit = std::stoi(line.substr(5, 4), nullptr, 16);
    table[std::string{static_cast<char>(both >> 8), static_cast<char>(both & 0xFF)}] =
        static_cast<char16_t>(unit);
  }
  return table;
}

// Where the table's codec and the desktop code page part ways on purpose.
// Each entry is two bytes or one, and what the desktop code page makes of it.
struct Exception {
  std::string bytes;
  char16_t unit;
  const char* reason;
};
const Exception kExceptions[] = {
    {"\x80", u'\u20AC', "the desktop code page puts the euro sign at 80; plain GBK leaves it empty"},
};

TEST(CodePage936Test, EveryDoubleByteCharacterBothWays) {
  const std::map<std::string, char16_t> table = LoadTable();
  // 21791 characters from the codec and 1894 user-defined positions.
  ASSERT_EQ(table.size(), 23685u) << "fixture missing or truncated";
  for (const auto& [bytes, unit] : table) {
    const std::u16string one(1, unit);
    const std::u16string oneWithZero{unit, u'\0'};
    ASSERT_EQ(Hex(TextToWide(bytes, 936)), Hex(Units(oneWithZero))) << "decoding " << Hex(bytes);
    ASSERT_EQ(Hex(WideToText(Units(one), 936)), Hex(bytes)) << "encoding U+" << std::hex << +unit;
  }
}

// The positions the table leaves out are those that GBK leaves unassigned
// inside its symbol rows. The desktop code page still gives each of them a
// private-use code point of its own, and encodes that code point back.
TEST(CodePage936Test, PositionsOutsideTheTableAreOwnPrivateUseCharacters) {
  const std::map<std::string, char16_t> table = LoadTable();
  std::set<char16_t> seen;
  for (const auto& entry : table) seen.insert(entry.second);
  int outside = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      if (table.count(bytes) != 0) continue;
      ++outside;
      const std::u16string units = DecodeToUtf16(bytes, 936);
      ASSERT_EQ(units.size(), 1u) << Hex(bytes);
      EXPECT_GE(units[0], 0xE000) << Hex(bytes);
      EXPECT_LE(units[0], 0xF8FF) << Hex(bytes);
      EXPECT_TRUE(seen.insert(units[0]).second) << Hex(bytes) << " shares its code point";
      EXPECT_EQ(Hex(EncodeFromUtf16(units, 936)), Hex(bytes));
    }
  }
  EXPECT_EQ(outside, 255);
}

// Utf8ToGbk takes a shorter road than WideToText(TextToWide(...), 936); both
// must agree on every character of the table at once.
TEST(CodePage936Test, Utf8ToGbkAgreesOnTheWholeTable) {
  std::u16string units;
  std::string gbk;
  for (const auto& [bytes, unit] : LoadTable()) {
    units.push_back(unit);
    gbk += bytes;
  }
  ASSERT_FALSE(units.empty());
  EXPECT_TRUE(Utf8ToGbk(EncodeFromUtf16(units, 65001)) == gbk);
}

TEST(CodePage936Test, DocumentedExceptions) {
  for (const Exception& e : kExceptions) {
    SCOPED_TRACE(e.reason);
    EXPECT_EQ(DecodeToUtf16(e.bytes, 936), std::u16string(1, e.unit));
    EXPECT_EQ(EncodeFromUtf16(std::u16string(1, e.unit), 936), e.bytes);
  }
}

TEST(CodePage936Test, BrokenDoubleByteInput) {
  struct Case {
    std::string bytes;
    std::u16string units;
  };
  const Case cases[] = {
      {"\xB0\x7F", u"\uFFFD\x7F"},  // 7F is never a trail byte: the lead alone is refused
      {"\xB0\x30", u"\uFFFD" "0"},
      {"a\xB0", u"a\uFFFD"},
      {"\x81 b", u"\uFFFD b"},     // the space after a broken lead is kept, not swallowed with it
      {"a\xFF@b", u"a\uF8F5@b"},   // FF stands alone (a private-use character), never a lead
      {"\x80\xD3\xF2", u"\u20AC\u57DF"},  // 80 is the euro sign alone; the pair after it is "域"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(DecodeToUtf16(c.bytes, 936), c.units);
  }
}

// The decoder and the text operations walk code page 936 alike: every
// character of the walk gives exactly one UTF-16 unit.
TEST(CodePage936Test, DecoderFollowsTheTextWalk) {
  const char alphabet[] = {'a', '\r', ' ', '@', '\x7F', '\x80', '\x81', '\xB0', '\xD3', '\xF2', '\xFE', '\xFF'};
  std::uint32_t seed = 1;
  for (int round = 0; round < 5000; ++round) {
    std::string text(round % 9, ' ');
    for (char& c : text) {
      seed = seed * 1103515245u + 12345u;
      c = alphabet[(seed >> 16) % sizeof alphabet];
    }
    std::size_t characters = 0;
    for (std::size_t p = 0; p < text.size(); p += CharBytes936(text, p)) ++characters;
    ASSERT_EQ(DecodeToUtf16(text, 936).size(), characters) << Hex(text);
  }
}

}  // namespace
}  // namespace quorvel
