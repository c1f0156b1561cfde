/*
 * Runs the cookie text helpers through tables of input and expected output: merging two cookie
 * lists, naming and finding entries, joining distinct pieces and splitting text into characters.
 * Byte strings such as "\xD6\xD0" are GBK, where one character may take two bytes.
 */
#include "web/cookies.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace quorvel {
namespace {

std::vector<std::string> Members(const TextList& list) { return {list.begin(), list.end()}; }

// New cookies lead and old ones follow unless their name came again: "a=1; b=2" with "b=3; c=4"
// gives "b=3; c=4; a=1". Names are case-sensitive, and so is the value "deleted", which drops a
// cookie.
TEST(CookiesTest, MergeCookies) {
  struct Case { std::string oldCookies, newCookies, want; };
  const Case cases[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1"},
      {"a=1; b=2", "a=deleted", "b=2"},
      {"a=deleted", "", ""},
      {"a=1", "a=DELETED", "a=DELETED"},
      {"a=1", "a=2; a=deleted", "a=2"},
      {"a=1", "b=2; b=3", "b=2; b=3; a=1"},
      {"", "x=1; x=1", "x=1"},
      {"x=1; y=2; x=1", "", "x=1; y=2"},
      {"a=1; a=2", "", "a=1"},
      {"a=hello world", "b=2", "b=2; a=helloworld"},
      {"A=1", "a=2", "a=2; A=1"},
      {"a", "b=1", "b=1; a"},
      {"", "a=1;;b=2", "a=1; ; b=2"},
      {"a=1;", "", "a=1"},
      {"", "", ""},
      {Gbk("a=值　x"), "", Gbk("a=值x")},  // full-width spaces go too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldCookies + " + " + c.newCookies);
    Text oldCookies = c.oldCookies, newCookies = c.newCookies;
    // The merged text is both returned and written over the old cookies; the new cookies lose just
    // their spaces.
    EXPECT_EQ(MergeCookies(&oldCookies, &newCookies), c.want);
    EXPECT_EQ(oldCookies, c.want);
    EXPECT_EQ(newCookies, RemoveAllSpaces(c.newCookies));
  }
}

TEST(CookiesTest, CookieNameAndLookup) {
  EXPECT_EQ(CookieName(" a =1"), "a");
  EXPECT_EQ(CookieName("a"), "a");
  EXPECT_EQ(CookieName("=v"), "");
  EXPECT_EQ(CookieName("a=b=c"), "a");

  TextList list;
  EXPECT_FALSE(HasCookieNamed(list, ""));
  EXPECT_EQ(IndexOfText(list, "b"), -1);
  list.Append("a=1");
  list.Append("b");
  EXPECT_TRUE(HasCookieNamed(list, "a"));
  EXPECT_TRUE(HasCookieNamed(list, "b"));
  EXPECT_FALSE(HasCookieNamed(list, "A"));
  // Positions count from one, and the whole entry must match: "a" is a cookie name here, but the
  // entry reads "a=1", hence -1 below.
  EXPECT_EQ(IndexOfText(list, "b"), 2);
  EXPECT_EQ(IndexOfText(list, "a"), -1);
}

TEST(CookiesTest, JoinDistinct) {
  struct Case {
    std::string text;
    std::optional<std::string> separator;
    std::string want;
  };
  // Without a separator the text is taken character by character. "a;;b;;" splits into a, "", b,
  // "", "", and dropping repeats leaves "a;;b".
  const Case cases[] = {
      {"abcabc", {}, "abc"},
      {"a, b, a", ", ", "a, b"},
      {"", {}, ""},
      {"", ", ", ""},
      {"a;;b;;", ";", "a;;b"},
      {"\xD6\xD0\xD6\xD0" "a\r\n\r\n", {}, "\xD6\xD0" "a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string_view> separator =
        c.separator ? std::optional<std::string_view>(*c.separator) : std::nullopt;
    EXPECT_EQ(JoinDistinct(c.text, separator), c.want);
  }
}

TEST(CookiesTest, SplitChars) {
  TextList pieces;
  const std::string text = "a\xD6\xD0\r\nb\rc\x80" "d";
  // Ten bytes make eight pieces, since the two-byte character and the CR LF pair count once each.
  EXPECT_EQ(SplitChars(text, &pieces), 8);
  EXPECT_EQ(Members(pieces), (std::vector<std::string>{"a", "\xD6\xD0", "\r\n", "b", "\r", "c", "\x80", "d"}));

  EXPECT_EQ(SplitChars("\xD6", &pieces), 1);  // a lead byte alone
  EXPECT_EQ(Members(pieces), std::vector<std::string>{"\xD6"});
  EXPECT_EQ(SplitChars("", &pieces), 0);
  EXPECT_EQ(pieces.Count(), 0);
  EXPECT_EQ(SplitChars("\x80" "a"), 2);  // 0x80 is not a lead byte here
}

}  // namespace
}  // namespace quorvel
