#include "match/regex_matcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/encoding.h"

namespace quorvel {
namespace {

// The check run's domain pattern, before its suffix.
const char kDomain[] = "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.";

std::vector<Text> AllMatches(const RegexMatcher& matcher) {
  std::vector<Text> out;
  for (int i = 1; i <= matcher.MatchCount(); ++i) out.push_back(matcher.MatchText(i));
  return out;
}

struct DialectCase {
  std::string pattern, subject;
  bool caseSensitive, multiline, global;
  std::vector<std::string> want;
};

void PrintTo(const DialectCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.pattern) << " over " << testing::PrintToString(c.subject)
       << (c.caseSensitive ? " case" : "") << (c.multiline ? " multiline" : "")
       << (c.global ? " global" : "");
}

TEST(RegexMatcherTest, Dialect) {
  const DialectCase cases[] = {
      // "." takes a carriage return but never a line feed.
      {"a.b", "a\nb a\rb", false, false, true, {"a\rb"}},
      // Without multiline "$" is the very end only, not before a final LF.
      {"a$", "a\na", false, false, true, {"a"}},
      {"a$", "a\n", false, false, true, {}},
      // With multiline, LF (not CR) breaks lines, and "^" also matches
      // after a line feed at the very end.
      {"^a$", "a\na\r\na", false, true, true, {"a", "a"}},
      {"^", "a\n", false, true, true, {"", ""}},
      {"com", "COM com", false, false, true, {"COM", "com"}},
      {"com", "COM com", true, false, true, {"com"}},
      {"[-a]+", "x-a-y", true, false, true, {"-a-"}},
      {"a{2,3}", "aaaaaaa", true, false, true, {"aaa", "aaa"}},
      {"a+?", "aaa", true, false, true, {"a", "a", "a"}},
      {"cat|dog", "dog cat", true, false, true, {"dog", "cat"}},
      {"a(?=b)", "ab ac", true, false, true, {"a"}},
      {"a(?!b)\\w", "ab ac", true, false, true, {"ac"}},
      {"(a)\\1", "aa a", true, false, true, {"aa"}},
      // A backreference to a group that took no part matches nothing.
      {"(x)?\\1y", "y", true, false, true, {"y"}},
      {"\\d+", "a12b3", true, false, true, {"12", "3"}},
      {"\\w+\\s\\W", "ab_1 !", true, false, true, {"ab_1 !"}},
      {"\\bb\\B", "b bb", true, false, true, {"b"}},
      {"\\u0041\\x42", "AB", true, false, true, {"AB"}},
      // An unknown escape stands for the character itself; [^] is any
      // character, [] none.
      {"\\q", "q", true, false, true, {"q"}},
      {"a[^]b", "a\nb", true, false, true, {"a\nb"}},
      {"a[]|b", "ab", true, false, true, {"b"}},
      // After an empty match the search moves on one character: no
      // retry at the same place for a longer alternative.
      {"a*", "baaa", true, false, true, {"", "aaa", ""}},
      {"x*|b", "b", true, false, true, {"", ""}},
      {"a", "aaa", true, false, false, {"a"}},
      {"x*", "", true, false, true, {""}},
  };
  for (const DialectCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    RegexMatcher matcher;
    EXPECT_TRUE(matcher.Create(c.pattern, c.subject, c.caseSensitive, c.multiline, c.global));
    EXPECT_EQ(AllMatches(matcher), c.want);
  }
}

TEST(RegexMatcherTest, DefaultsAreIgnoreCaseMultilineGlobal) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Create("^A$", "a\nA\nb"));
  EXPECT_EQ(AllMatches(matcher), (std::vector<Text>{"a", "A"}));
}

TEST(RegexMatcherTest, DoubleByteCharactersCountOnce) {
  RegexMatcher matcher;
  const Text word = Gbk(u8"中文");
  ASSERT_TRUE(matcher.Create("^.{2}$", word, false, false));
  EXPECT_EQ(AllMatches(matcher), std::vector<Text>{word});
  ASSERT_TRUE(matcher.Create(Gbk(u8"文"), word));
  EXPECT_EQ(AllMatches(matcher), std::vector<Text>{Gbk(u8"文")});
}

TEST(RegexMatcherTest, CheckRunPatterns) {
  struct Case {
    std::string suffix, subject;
    std::vector<std::string> want;
  };
  const Text seventy(70, 'a');
  const Case cases[] = {
      // No start before the last 63 letters can reach the ".".
      {"com", seventy + ".com", {seventy.substr(7) + ".com"}},
      {"com", "abc" + Gbk(u8"中") + "com", {"abc" + Gbk(u8"中") + "com"}},
      {"com", "abc\ncom", {}},
      {"com", "abc\rcom", {"abc\rcom"}},
      {"com", "www.EXAMPLE.COM\r\nb.cn", {"EXAMPLE.COM"}},
      // The class stops at a ".", so ".cn" finds the "com.cn" of a.com.cn.
      {"cn", "a.com.cn\r\nb.cn", {"com.cn", "b.cn"}},
      {"com.cn", "a.com.cn\r\nb.comxcn\r\nc.cn", {"a.com.cn", "b.comxcn"}},
      // Matches never overlap: the second "top" is too short on its own.
      {"top", "x.top.top", {"x.top"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.subject));
    RegexMatcher matcher;
    EXPECT_TRUE(matcher.Create(kDomain + c.suffix, c.subject, false, false, true, false));
    EXPECT_EQ(AllMatches(matcher), c.want);
  }
}

TEST(RegexMatcherTest, FreshMatcherGivesEmptyValues) {
  RegexMatcher matcher;
  int position = 7;
  EXPECT_EQ(matcher.MatchCount(), 0);
  EXPECT_EQ(matcher.MatchText(1, &position), "");
  EXPECT_EQ(position, -2);
  EXPECT_EQ(matcher.SubMatchText(1, 1), "");
  EXPECT_EQ(matcher.SubMatchCount(), 0);
  EXPECT_EQ(matcher.GetPattern(), "");
  EXPECT_EQ(matcher.Replace("x"), "");
}

TEST(RegexMatcherTest, RefusedPatternLeavesNothingOfTheLastSearch) {
  for (const char* refused : {"[a", "(a", "a{2,1}", "*a", "(?<=a+)b"}) {
    SCOPED_TRACE(refused);
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Create("(a)", "aa"));
    ASSERT_EQ(matcher.MatchCount(), 2);
    EXPECT_FALSE(matcher.Create(refused, "aa"));
    EXPECT_EQ(matcher.MatchCount(), 0);
    EXPECT_EQ(matcher.MatchText(1), "");
    EXPECT_EQ(matcher.SubMatchCount(), 0);
    EXPECT_EQ(matcher.GetPattern(), refused);
    EXPECT_EQ(matcher.Replace("x"), "");
  }
}

TEST(RegexMatcherTest, SearchWithoutMatches) {
  RegexMatcher matcher;
  const Text subject = "no digits " + Gbk(u8"在这里");
  EXPECT_TRUE(matcher.Create("\\d", subject));
  EXPECT_EQ(matcher.MatchCount(), 0);
  EXPECT_EQ(matcher.MatchText(1), "");
  EXPECT_EQ(matcher.SubMatchCount(), 0);
  EXPECT_EQ(matcher.GetPattern(), "\\d");
  EXPECT_EQ(matcher.Replace("x"), subject);
}

TEST(RegexMatcherTest, RunawayBacktrackingFailsTheSearch) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Create("a", "a"));
  EXPECT_FALSE(matcher.Create("(\\w+\\s?)+$", std::string(40, 'a') + "!"));
  EXPECT_EQ(matcher.MatchCount(), 0);
}

TEST(RegexMatcherTest, IndexOutOfRange) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Create("(b)", "abab"));
  for (int index : {-1, 0, 3}) {
    SCOPED_TRACE(index);
    int position = 7;
    EXPECT_EQ(matcher.MatchText(index, &position), "");
    EXPECT_EQ(position, -2);
    EXPECT_EQ(matcher.SubMatchText(index, 1), "");
  }
  for (int group : {-1, 0, 2}) {
    SCOPED_TRACE(group);
    int position = 7;
    EXPECT_EQ(matcher.SubMatchText(1, group, &position), "");
    EXPECT_EQ(position, -2);
  }
}

TEST(RegexMatcherTest, QuoteEscape) {
  const Text pattern = Gbk(u8"a#引号b");
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Create(pattern, "a\"b", false, true, true, true));
  EXPECT_EQ(matcher.GetPattern(), "a\"b");
  EXPECT_EQ(AllMatches(matcher), std::vector<Text>{"a\"b"});

  ASSERT_TRUE(matcher.Create(pattern, "a\"b " + pattern, false, true, true, false));
  EXPECT_EQ(matcher.GetPattern(), pattern);
  EXPECT_EQ(AllMatches(matcher), std::vector<Text>{pattern});
}

TEST(RegexMatcherTest, ReplaceGlobalAndFirstOnly) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Create("\\d", "a1b2c3"));
  EXPECT_EQ(matcher.Replace(), "abc");
  ASSERT_TRUE(matcher.Create("\\d", "a1b2c3", false, true, false));
  EXPECT_EQ(matcher.Replace(), "ab2c3");
  ASSERT_TRUE(matcher.Create(".", Gbk(u8"中a")));
  EXPECT_EQ(matcher.Replace(Gbk(u8"字")), Gbk(u8"字字"));
  ASSERT_TRUE(matcher.Create("x*", "ab"));
  EXPECT_EQ(matcher.Replace("-"), "-a-b-");
}

TEST(RegexMatcherTest, ReplacementNotation) {
  struct Case {
    std::string pattern, replacement, want;
  };
  const Case cases[] = {
      {"(\\w)(\\d)", "$2$1", "x 1a 2b y"},
      {"(\\w)(\\d)", "[$&]", "x [a1] [b2] y"},
      {"(\\w)(\\d)", "<$`>", "x <x > <x a1 > y"},
      {"(\\w)(\\d)", "<$'>", "x < b2 y> < y> y"},
      {"(\\w)(\\d)", "$$1", "x $1 $1 y"},
      // $0, a group beyond the count and a lone "$" stay as written; two
      // digits beyond the count fall back to one digit and a literal.
      {"(\\w)(\\d)", "$0$3$", "x $0$3$ $0$3$ y"},
      {"(\\w)(\\d)", "$10", "x a0 b0 y"},
      {"(\\w)(\\d)", "$02", "x 1 2 y"},
      {"(\\w)(\\d)", "$x", "x $x $x y"},
      {"(q)?(\\d)", "[$1]", "x a[] b[] y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " -> " + c.replacement);
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Create(c.pattern, "x a1 b2 y"));
    EXPECT_EQ(matcher.Replace(c.replacement), c.want);
  }
  RegexMatcher eleven;
  ASSERT_TRUE(eleven.Create("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "abcdefghijk"));
  EXPECT_EQ(eleven.Replace("$11$10$1"), "kja");
}

TEST(RegexMatcherTest, Groups) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Create("(\\w+)@(\\w+)", "me@host you@there"));
  EXPECT_EQ(matcher.SubMatchCount(), 2);
  EXPECT_EQ(matcher.SubMatchText(2, 1), "you");
  EXPECT_EQ(matcher.SubMatchText(2, 2), "there");
  EXPECT_EQ(matcher.SubMatchText(1, 3), "");
  EXPECT_EQ(matcher.SubMatchText(3, 1), "");

  ASSERT_TRUE(matcher.Create("(a)|(b)", "b"));
  EXPECT_EQ(matcher.SubMatchText(1, 1), "");  // took no part
  EXPECT_EQ(matcher.SubMatchText(1, 2), "b");

  ASSERT_TRUE(matcher.Create("(a)(b)", "xyz"));
  EXPECT_EQ(matcher.SubMatchCount(), 0);

  // A group inside a repeated group keeps the text of an earlier iteration,
  // also for a backreference inside the loop (see regex_matcher.h).
  ASSERT_TRUE(matcher.Create("(z)((a+)?(b+)?(c))*", "zaacbbbcac"));
  EXPECT_EQ(matcher.SubMatchText(1, 2), "ac");
  EXPECT_EQ(matcher.SubMatchText(1, 3), "a");
  EXPECT_EQ(matcher.SubMatchText(1, 4), "bbb");
  ASSERT_TRUE(matcher.Create("(?:(a)|b\\1)+", "abb"));
  EXPECT_EQ(AllMatches(matcher), (std::vector<Text>{"a", "bb"}));
}

TEST(RegexMatcherTest, StartPositions) {
  struct Case {
    std::string pattern, subject;
    bool caseSensitive;
    int index, group;  // group 0: MatchText
    std::string want;
    int wantPosition;
  };
  const Case cases[] = {
      // Match 2 is at character 2, but the search runs from byte offset 1
      // and finds "aa" there first.
      {"aa", "aaaa", true, 2, 0, "aa", 1},
      {"a", Gbk(u8"中") + "a", true, 1, 0, "a", 2},
      {"b", Gbk(u8"中中") + "ab", true, 1, 0, "b", 5},
      {"A", "xaA", true, 1, 0, "A", 2},
      // Ignoring case, the search also accepts the earlier "a".
      {"A", "xaA", false, 2, 0, "A", 1},
      {"\\w", Gbk(u8"中") + "x" + Gbk(u8"文") + "y", true, 2, 0, "y", 5},
      // A group has no offset of its own: its text is sought from the match's.
      {"(\\w)=(\\w)", "k=v", true, 1, 2, "v", 2},
      {"(\\w)=(\\w)", "a=a", true, 1, 2, "a", 0},
      // An empty match in an empty subject cannot be found again.
      {"x*", "", true, 1, 0, "", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " over " + c.subject + " #" + std::to_string(c.index));
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Create(c.pattern, c.subject, c.caseSensitive));
    int position = 7;
    Text got = c.group == 0 ? matcher.MatchText(c.index, &position)
                            : matcher.SubMatchText(c.index, c.group, &position);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(position, c.wantPosition);
  }
}

TEST(RegexMatcherTest, CopySharesResultsAndKeepsItsSubject) {
  RegexMatcher original;
  ASSERT_TRUE(original.Create("a(.)", "a1a2"));
  RegexMatcher copy(original);
  RegexMatcher assigned;
  assigned = original;

  // A new search on the original disturbs neither copy.
  EXPECT_FALSE(original.Create("[", "zzz"));
  EXPECT_EQ(original.MatchCount(), 0);
  for (const RegexMatcher* m : {&copy, &assigned}) {
    EXPECT_EQ(m->GetPattern(), "a(.)");
    EXPECT_EQ(AllMatches(*m), (std::vector<Text>{"a1", "a2"}));
    EXPECT_EQ(m->SubMatchText(2, 1), "2");
    int position = 0;
    m->MatchText(2, &position);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(m->Replace("<$1>"), "<1><2>");
  }

  ASSERT_TRUE(copy.Create("z", "zz"));
  EXPECT_EQ(assigned.MatchCount(), 2);
  EXPECT_EQ(copy.MatchCount(), 2);
  EXPECT_EQ(copy.GetPattern(), "z");
}

// Characters outside the basic plane only arise from a UTF-8 system code
// page; they must count as one character, and stepping past an empty match
// must not land inside one.
class Utf8SystemCodePage : public testing::Test {
 protected:
  void SetUp() override { SetSystemCodePage(kCodePageUtf8); }
  void TearDown() override { SetSystemCodePage(kCodePageGbk); }
};

TEST_F(Utf8SystemCodePage, SupplementaryCharacters) {
  const std::string smile = "\xF0\x9F\x98\x80";
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.Create("^.$", smile, false, false));
  EXPECT_EQ(AllMatches(matcher), std::vector<Text>{smile});
  ASSERT_TRUE(matcher.Create("x*", smile + smile));
  EXPECT_EQ(matcher.MatchCount(), 3);
  EXPECT_EQ(matcher.Replace("-"), "-" + smile + "-" + smile + "-");
}

}  // namespace
}  // namespace quorvel
