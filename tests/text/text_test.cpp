// Edge rules of the text and byte-set operations, one table per operation.
#include "text/text.h"

#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/text/hex.h"

namespace quorvel {
namespace {

TEST(TextSliceTest, LeftRightMid) {
  struct Case {
    std::string text;
    int start, n;
    std::string left, right, mid;
  };
  // left and right use n; mid uses start and n.
  const Case cases[] = {
      {"abc", 1, 0, "", "", ""},
      {"abc", 1, 5, "abc", "abc", "abc"},
      {"abc", 1, -1, "", "", ""},
      {"abc", 4, 1, "a", "c", ""},           // start just past the end
      {"abcdef", 0, 2, "ab", "ef", ""},      // start below 1 is empty, not clipped
      {"abcdef", 5, 10, "abcdef", "abcdef", "ef"},
      {"abcdef", -3, 2, "ab", "ef", ""},
      {"abcdef", 2, INT_MAX, "abcdef", "abcdef", "bcdef"},
      {"", 1, 3, "", "", ""},
      {"\xB0\xA1" "A", 2, 1, "\xB0", "A", "\xA1"},  // bytes, not characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text) + " start " + std::to_string(c.start) + " n " + std::to_string(c.n));
    EXPECT_EQ(TextLeft(c.text, c.n), c.left);
    EXPECT_EQ(TextRight(c.text, c.n), c.right);
    EXPECT_EQ(TextMid(c.text, c.start, c.n), c.mid);
  }
  EXPECT_EQ(TextLength("\xB0\xA1"), 2);
  EXPECT_EQ(TextLength(""), 0);
}

TEST(FindTextTest, Table) {
  struct Case {
    std::string text, sought;
    std::optional<int> start;
    bool ignoreCase;
    int want;
  };
  const Case cases[] = {
      {"abcabc", "c", {}, false, 3},
      {"abcabc", "c", 4, false, 6},
      {"abcabc", "c", 7, false, -1},
      {"abcabc", "c", 0, false, 3},
      {"abcabc", "c", -5, false, 3},
      {"abcabc", "abcabcx", {}, false, -1},  // longer than the text
      {"abc", "", {}, false, 1},
      {"abc", "", 2, false, 1},              // 1, not the start position
      {"abc", "", 4, false, -1},
      {"", "", {}, false, -1},
      {"", "a", {}, false, -1},
      {"Cookie: a", "cookie:", {}, true, 1},
      {"Cookie: a", "cookie:", {}, false, -1},
      {"xAy", "a", {}, true, 2},
      {"x[y", "{", {}, true, -1},  // only letters fold: [ and { stay apart
      {"x@y", "`", {}, true, -1},
      {"\xB0\xA1" "A", "\xA1", {}, false, -1},  // never inside a double-byte character
      {"\xB0\xA1" "A", "A", {}, false, 3},
      {"\xB0\xA1" "A", "\xA1", 2, false, 2},    // the walk starts on the trail byte
      {"\xB0" "A" "A", "A", {}, false, 3},     // 0x41 is the trail byte of B0 41
      {"\xB0" "A" "A", "a", {}, true, 3},
      {"\xB0" "a", "\xB0" "A", {}, true, 1},   // the trail byte folds like any other
      {"a\xB0", "\xB0", {}, false, 2},         // a lone byte at the end is visited
      {"\xB0\xB0\xB0", "\xB0", {}, false, 1},
      {"\xB0\xB0\xB0", "\xB0", 2, false, 2},
      {"\xB0\xB0\xB0\xB0" "a", "\xB0" "a", {}, false, -1},
      {"\xB0\xB0\xB0" "a", "\xB0" "a", {}, false, 3},
      // "€域名正常": 0x80 is one character, so the verdict after it is found
      // where it stands, as it is after "€ ".
      {"\x80\xD3\xF2\xC3\xFB\xD5\xFD\xB3\xA3", "\xD3\xF2\xC3\xFB\xD5\xFD\xB3\xA3", {}, false, 2},
      {"\x80 \xD3\xF2\xC3\xFB\xD5\xFD\xB3\xA3", "\xD3\xF2\xC3\xFB\xD5\xFD\xB3\xA3", {}, false, 3},
      {"\xFF\xB0\xA1", "\xB0\xA1", {}, false, 2},
      {"\xB0\n\xB0\xA1", "\n", {}, false, 2},  // LF cannot trail: the lead stands alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text) + " / " + Hex(c.sought) + " start " +
                 (c.start ? std::to_string(*c.start) : "none") + (c.ignoreCase ? " nocase" : ""));
    EXPECT_EQ(FindText(c.text, c.sought, c.start, c.ignoreCase), c.want);
  }
}

TEST(FindTextReverseTest, Table) {
  struct Case {
    std::string text, sought;
    std::optional<int> start;
    bool ignoreCase;
    int want;
  };
  const Case cases[] = {
      {"a.b.c", ".", {}, false, 4},
      {"a.b.c", ".", 4, false, 2},   // an occurrence that ends at start is not found
      {"a.b.c", ".", 5, false, 4},
      {"a.b.c", ".", 2, false, -1},
      {"a.b.c", ".", 1, false, -1},
      {"a.b.c", ".", INT_MIN, false, -1},
      {"a.b.c", ".", INT_MAX, false, 4},
      {"a.b.c", ".", -7, false, -1},
      {"a.b.c", ".", 9, false, 4},
      {"abab", "ab", 4, false, 1},
      {"abab", "ab", 5, false, 3},
      {"abc", "", {}, false, 1},
      {"abc", "", 2, false, 1},
      {"abc", "", 1, false, -1},
      {"", "", {}, false, -1},
      {"aXbx", "x", {}, true, 4},
      {"aXbx", "X", {}, false, 2},
      {"A\xB0" "A", "A", {}, false, 1},        // the last A is a trail byte
      {"\xB0\xA1\xA1", "\xA1", {}, false, 3},
      {"\xB0\xA1\xA1", "\xA1", 3, false, -1},  // start at 3 cuts to B0 A1, no A1 start
      {"a\xB0", "\xB0", {}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text) + " / " + Hex(c.sought) + " start " +
                 (c.start ? std::to_string(*c.start) : "none") + (c.ignoreCase ? " nocase" : ""));
    EXPECT_EQ(FindTextReverse(c.text, c.sought, c.start, c.ignoreCase), c.want);
  }
}

TEST(ReplaceTextTest, Table) {
  struct Case {
    std::string text, find;
    std::optional<std::string> replacement;
    std::optional<int> start, count;
    bool caseSensitive;
    std::string want;
  };
  const Case cases[] = {
      {"aXbxc", "x", "-", {}, {}, false, "a-b-c"},
      {"aXbxc", "x", "-", {}, {}, true, "aXb-c"},
      {"aaa", "a", "b", {}, 2, true, "bba"},
      {"aaa", "a", "b", {}, 0, true, "aaa"},
      {"aaa", "a", "b", {}, -3, true, "bbb"},
      {"aa", "a", "aa", {}, {}, true, "aaaa"},  // replacements are not searched again
      {"abab", "ab", {}, 2, {}, true, "ab"},
      {"abab", "ab", {}, 0, {}, true, ""},
      {"abab", "ab", "x", 4, {}, true, "abab"},
      {"abab", "ab", "x", 5, {}, true, "abab"},  // start past the end
      {"", "a", "b", {}, {}, true, ""},
      {"abc", "", "x", {}, {}, true, "abc"},
      {"aaaa", "aa", "b", {}, {}, true, "bb"},
      {"aaa", "aa", "b", {}, {}, true, "ba"},
      {"\xB0\xA1" "A", "\xA1", "x", {}, {}, true, "\xB0\xA1" "A"},
      {"\xB0\xA1\xA1", "\xA1", "x", 2, {}, true, "\xB0" "xx"},  // start on a trail byte
      {"\xB0" "a" "a", "A", "x", {}, {}, false, "\xB0" "ax"},
      // A lone high-bit byte at the end: dropped when the walk reaches it
      // unmatched, replaced when it is what is sought.
      {"ab\xB0", "a", "x", {}, {}, true, "xb"},
      {"ab\xB0", "\xB0", "x", {}, {}, true, "abx"},
      {"ab\xB0", "ab", "x", {}, {}, true, "x\xB0"},  // fewer than two bytes remain: kept
      {"ab\xB0", "a", "x", {}, 1, true, "xb\xB0"},   // the walk stopped at the count first
      {"\xB0\xB0\xB0", "a", "x", {}, {}, true, "\xB0\xB0"},
      {"\xB0\xB0\xB0\xB0", "a", "x", {}, {}, true, "\xB0\xB0\xB0\xB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text) + " / " + Hex(c.find) + " -> " +
                 (c.replacement ? Hex(*c.replacement) : "none") + " start " +
                 (c.start ? std::to_string(*c.start) : "none") + " count " +
                 (c.count ? std::to_string(*c.count) : "none"));
    std::optional<std::string_view> replacement;
    if (c.replacement) replacement = *c.replacement;
    EXPECT_EQ(Hex(ReplaceText(c.text, c.find, replacement, c.start, c.count, c.caseSensitive)),
              Hex(c.want));
  }
}

std::vector<std::string> Members(const TextList& list) { return {list.begin(), list.end()}; }

TEST(SplitTextTest, Table) {
  using Members_ = std::vector<std::string>;
  struct Case {
    std::string text;
    std::optional<std::string> separator;
    std::optional<int> maxCount;
    Members_ want;
  };
  const Case cases[] = {
      {"a,b", ",", {}, {"a", "b"}},
      {"a,,b", ",", {}, {"a", "", "b"}},
      {",a", ",", {}, {"", "a"}},
      {"a,", ",", {}, {"a"}},  // no empty member after a closing separator
      {",", ",", {}, {""}},
      {",,", ",", {}, {"", ""}},
      {"", ",", {}, {}},
      {"abc", "", {}, {"abc"}},
      {"a,b", {}, {}, {"a", "b"}},  // "," by default
      {"a;b", {}, {}, {"a;b"}},
      {"a,b,c", ",", 2, {"a", "b"}},
      {"a,b,c", ",", 0, {}},
      {"a,b,c", ",", -1, {}},
      {"a,b,c", ",", 5, {"a", "b", "c"}},
      {"a,b,c", ",", 3, {"a", "b", "c"}},
      {"a,b,", ",", 2, {"a", "b"}},
      {"", "", {}, {}},
      {"a\r\n\r\nb\r\n", "\r\n", {}, {"a", "", "b"}},
      {"a\r\r\nb", "\r\n", {}, {"a\r", "b"}},
      {"aXbxc", "x", {}, {"aXb", "c"}},  // exact case
      {"\xB0@\xA1@", "@", {}, {"\xB0@\xA1@"}},  // the @ signs are trail bytes
      {"\xB0,\xA1,", ",", {}, {"\xB0", "\xA1"}},  // a comma cannot trail: the lead stands alone
      {"\x80,a", ",", {}, {"\x80", "a"}},          // 0x80 (the euro sign) is a character of its own
      {"\xFF,a", ",", {}, {"\xFF", "a"}},
      {"\xB0\xA1\xA1", "\xA1", {}, {"\xB0\xA1"}},
      {"a,\xB0", ",", {}, {"a", "\xB0"}},        // a lone byte at the end stays in the last member
      {"a\xB0", "\xB0", {}, {"a"}},              // and may itself be the separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text) + " at " + (c.separator ? Hex(*c.separator) : "none") + " max " +
                 (c.maxCount ? std::to_string(*c.maxCount) : "none"));
    std::optional<std::string_view> separator;
    if (c.separator) separator = *c.separator;
    const TextList list = SplitText(c.text, separator, c.maxCount);
    EXPECT_EQ(list.Count(), static_cast<int>(c.want.size()));
    EXPECT_EQ(Members(list), c.want);
  }
}

TEST(SpacesTest, TrimBothAndRemoveAllSpaces) {
  struct Case {
    std::string text, trimmed, removed;
  };
  const Case cases[] = {
      {"\x20\x09" "ab\xA1\xA1", "\x09" "ab", "\x09" "ab"},  // the tab stays
      {"   ", "", ""},
      {"\xA1\xA1 \xA1\xA1", "", ""},
      {"", "", ""},
      {"a\xB0", "a", "a"},
      {"\xB0", "", ""},
      {"a  \xB0", "a", "a"},                   // spaces, then a lone byte: both go
      {"a \xB0\xA1 ", "a \xB0\xA1", "a\xB0\xA1"},
      {"\xB0\xA1\xA1", "\xB0\xA1", "\xB0\xA1"},  // A1 A1 is no space here: B0 A1, lone A1
      {"a\xA1\xA1\xA1", "a", "a"},             // full-width space, then a lone A1
      {" a b ", "a b", "ab"},
      {"\r\na\r\n", "\r\na\r\n", "\r\na\r\n"},
      {"a\xA1\xA1" "b", "a\xA1\xA1" "b", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    EXPECT_EQ(Hex(TrimBoth(c.text)), Hex(c.trimmed));
    EXPECT_EQ(Hex(RemoveAllSpaces(c.text)), Hex(c.removed));
  }
}

TEST(CaseTest, UpperAndLower) {
  struct Case {
    std::string text, upper, lower;
  };
  const Case cases[] = {
      {"aB1z", "AB1Z", "ab1z"},
      {"a\xB0" "a", "A\xB0" "a", "a\xB0" "a"},  // the trail byte stays
      {"A\xB0" "A", "A\xB0" "A", "a\xB0" "A"},
      {"@[`{", "@[`{", "@[`{"},
      {"\xC1\xE1", "\xC1\xE1", "\xC1\xE1"},
      {"a\xB0", "A\xB0", "a\xB0"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    EXPECT_EQ(Hex(ToUpper(c.text)), Hex(c.upper));
    EXPECT_EQ(Hex(ToLower(c.text)), Hex(c.lower));
  }
}

TEST(ToIntTest, Table) {
  struct Case {
    std::string text;
    int want;
  };
  const Case cases[] = {
      {"  -12ab", -12},
      {"", 0},
      {"abc", 0},
      {"+7", 7},
      {"\xA3\xB1\xA3\xB2", 12},                   // full-width 1 2
      {"\xA1\xA1\xA3\xAD\xA3\xB3", -3},           // full-width space, minus, 3
      {"2147483648", INT_MIN},                    // wraps modulo 2^32
      {"4294967297", 1},
      {"-2147483648", INT_MIN},
      {"\t\n\v\f\r 5", 5},
      {"--5", 0},
      {"+-5", 0},
      {"- 5", 0},
      {"1 2", 1},
      {"\xB0\xB1" "3", 0},                        // a double-byte character is no blank
      {"\xB3" "5", 0},                            // B3 35 is one character, not a digit
      {"7\xB3", 7},                               // a lone byte at the end is dropped
      {"1\xA3", 1},
      {"0x10", 0},
      {"007", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    EXPECT_EQ(ToInt(c.text), c.want);
  }
}

TEST(CharCodeTest, SignedBytesAndClipping) {
  struct Case {
    std::string text;
    std::optional<int> position;
    int want;
  };
  const Case cases[] = {
      {"A", {}, 65},   {"\xB0\xA1", {}, -80}, {"\xFF", 1, -1}, {"\x80", 1, -128},
      {"abc", 4, 0},   {"abc", 0, 0},         {"abc", -1, 0},  {"", {}, 0},
      {"abc", 3, 99},  {"\xB0\xA1", 2, -95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text) + " at " + (c.position ? std::to_string(*c.position) : "none"));
    EXPECT_EQ(CharCode(c.text, c.position), c.want);
  }
}

TEST(SmallTextTest, CharFromCodeBlankCompare) {
  EXPECT_EQ(CharFromCode(0), "");
  EXPECT_EQ(CharFromCode(65), "A");
  EXPECT_EQ(CharFromCode(256 + 65), "A");
  EXPECT_EQ(CharFromCode(256), "");
  EXPECT_EQ(CharFromCode(-1), "\xFF");
  EXPECT_EQ(CharFromCode(0xB0), "\xB0");

  EXPECT_EQ(BlankText(3), "   ");
  EXPECT_EQ(BlankText(0), "");
  EXPECT_EQ(BlankText(-2), "");

  struct Case {
    std::string first, second;
    int want;
  };
  const Case cases[] = {
      {"abc", "ABC", 1}, {"ABC", "abc", -1}, {"", "", 0}, {"abc", "abc", 0},
      {"ab", "abc", -1}, {"abc", "ab", 1},   {"", "a", -1},
      {"\xB0", "a", 1},  // unsigned bytes: B0 is above 61
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.first) + " vs " + Hex(c.second));
    EXPECT_EQ(CompareText(c.first, c.second), c.want);
  }
  EXPECT_EQ(ConcatText("a", "", "bc", std::string("d")), "abcd");
  EXPECT_EQ(ConcatText("", ""), "");
}

ByteSet Bytes(std::initializer_list<int> values) {
  ByteSet out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(ByteSetTest, Table) {
  EXPECT_EQ(BytesToText(Bytes({0x61, 0x62, 0x00, 0x63})), "ab");
  EXPECT_EQ(BytesToText(Bytes({0x00, 0x63})), "");
  EXPECT_EQ(BytesToText(ByteSet{}), "");
  EXPECT_EQ(BytesToText(Bytes({0xB0, 0xA1})), "\xB0\xA1");
  EXPECT_EQ(TextToBytes(""), ByteSet{});
  EXPECT_EQ(TextToBytes("a\xB0"), Bytes({0x61, 0xB0}));
  EXPECT_EQ(ConcatBytes(ByteSet{}, ByteSet{}), ByteSet{});
  EXPECT_EQ(ConcatBytes(Bytes({0}), ByteSet{}, Bytes({1, 0})), Bytes({0, 1, 0}));
  EXPECT_EQ(BlankBytes(3), Bytes({0, 0, 0}));
  EXPECT_EQ(BlankBytes(-1), ByteSet{});
  EXPECT_EQ(BytesLength(Bytes({0, 0})), 2);

  struct Case {
    int start, n;
    ByteSet left, mid;  // left uses n only
  };
  const ByteSet b = Bytes({1, 2, 3});
  const Case cases[] = {
      {0, 2, Bytes({1, 2}), Bytes({1, 2})},  // a start below 1 reads from the first byte
      {-5, 1, Bytes({1}), Bytes({1})},
      {2, 5, Bytes({1, 2, 3}), Bytes({2, 3})},
      {3, 1, Bytes({1}), Bytes({3})},
      {4, 1, Bytes({1}), {}},
      {9, 1, Bytes({1}), {}},
      {1, 0, {}, {}},
      {1, -1, {}, {}},
      {1, INT_MAX, Bytes({1, 2, 3}), Bytes({1, 2, 3})},
      {INT_MIN, INT_MAX, Bytes({1, 2, 3}), Bytes({1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " n " + std::to_string(c.n));
    EXPECT_EQ(BytesLeft(b, c.n), c.left);
    EXPECT_EQ(BytesMid(b, c.start, c.n), c.mid);
  }
}

// A default string_view has a null data pointer; every routine must take it
// as the empty text (the sanitizer build catches a null reaching memchr).
TEST(EmptyValueTest, NullViewIsTheEmptyText) {
  const std::string_view none;
  EXPECT_EQ(FindText(none, "a"), -1);
  EXPECT_EQ(FindText("a", none), 1);
  EXPECT_EQ(FindTextReverse(none, "a"), -1);
  EXPECT_EQ(ReplaceText(none, "a", "b"), "");
  EXPECT_EQ(ReplaceText("a", none, "b"), "a");
  EXPECT_EQ(SplitText(none, ",").Count(), 0);
  EXPECT_EQ(SplitText("a", none).Count(), 1);
  EXPECT_EQ(TrimBoth(none), "");
  EXPECT_EQ(RemoveAllSpaces(none), "");
  EXPECT_EQ(ToUpper(none), "");
  EXPECT_EQ(ToInt(none), 0);
  EXPECT_EQ(CharCode(none), 0);
  EXPECT_EQ(TextMid(none, 1, 1), "");
  EXPECT_EQ(TextToBytes(none), ByteSet{});
  EXPECT_EQ(CompareText(none, ""), 0);
}

}  // namespace
}  // namespace quorvel
