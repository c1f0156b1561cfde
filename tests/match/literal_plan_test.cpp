#include "match/literal_plan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "match/regex_matcher.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

std::string Describe(const std::optional<LiteralPlan>& plan) {
  if (!plan) return "none";
  std::string out;
  for (const LiteralPlan::Step& step : plan->anchor) {
    out += step.any ? '.' : static_cast<char>(step.unit);
  }
  return out + " literal " + std::to_string(plan->literalLength) + " prefix " +
         std::to_string(plan->prefixMin) + ".." + std::to_string(plan->prefixMax) +
         (plan->prefixTakesLineFeed ? " LF" : "") +
         (plan->hasHeadSet ? " head " + std::to_string(plan->headSet.count()) + " tail " +
                                 std::to_string(plan->tailUnits)
                           : "");
}

TEST(LiteralPlanTest, Plans) {
  struct Case {
    std::string pattern;
    bool ignoreCase;
    std::string want;
  };
  const Case cases[] = {
      {"[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.com", true, "com literal 3 prefix 2..65 head 63 tail 2"},
      {"[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.com.cn", true, "com.cn literal 3 prefix 2..65 head 63 tail 2"},
      {"[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.COM", true, "com literal 3 prefix 2..65 head 63 tail 2"},
      {"[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.COM", false, "COM literal 3 prefix 2..65 head 63 tail 2"},
      // Case folds into the head set when case is ignored.
      {"[a-c]{0,5}x", true, "x literal 1 prefix 0..5 head 6 tail 0"},
      {"[a-c]{0,5}x", false, "x literal 1 prefix 0..5 head 3 tail 0"},
      {"a?\\.bx{2}", false, ".b literal 2 prefix 0..1 head 1 tail 0"},
      {"[\n-\r]x", false, "x literal 1 prefix 1..1 LF"},
      // A lookbehind in front and a lookahead at the end are left to the
      // engine; the plan is the core's.
      {"(?<![-a-zA-Z0-9])[a-zA-Z0-9][-a-zA-Z0-9]{0,62}\\.com(?![-a-zA-Z0-9]|\\.[a-zA-Z0-9])", true,
       ".com literal 4 prefix 1..63 head 63 tail 0"},
      {"(?<![-a-zA-Z0-9])[a-zA-Z0-9][-a-zA-Z0-9]{0,62}\\.com\\.cn(?![-a-zA-Z0-9]|\\.[a-zA-Z0-9])",
       true, ".com.cn literal 7 prefix 1..63 head 63 tail 0"},
      {"(?<=[)])ab(?=[(])", false, "ab literal 2 prefix 0..0"},
      {"(?<!\\))ab", false, "ab literal 2 prefix 0..0"},
      // Anywhere else, or holding a group, they keep the planner out.
      {"a(?<!b)c", false, "none"},
      {"a(?!b)c", false, "none"},
      {"(?<!(b))ac", false, "none"},
      {"ac(?!(b))", false, "none"},
      // ... and in a class they are plain characters.
      {"ac[(?!b)]", false, "ac literal 2 prefix 0..0"},
      // A "." in the head leaves no set to narrow by.
      {".?[ab]x", false, "x literal 1 prefix 1..3"},
      // Caseless k and s also match non-ASCII characters: no literal.
      {"sk", true, "none"},
      {"sk", false, "sk literal 2 prefix 0..0"},
      {"x.s", true, "x. literal 1 prefix 0..0"},
      // Anything unbounded or beyond plain items goes to the engine alone.
      {"a+b", false, "none"},
      {"a*b", false, "none"},
      {"a{2,}b", false, "none"},
      {"a{1,2}?b", false, "none"},
      {"(a)b", false, "none"},
      {"a|b", false, "none"},
      {"^ab", false, "none"},
      {"[^a]b", false, "none"},
      {"[\\d]b", false, "none"},
      {"\\db", false, "none"},
      {"a{b", false, "none"},
      {"", false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Describe(PlanLiteralSearch(c.pattern, c.ignoreCase)), c.want);
  }
}

// The shortcut must give exactly what the engine alone gives. Wrapping a
// pattern in a non-capturing group changes nothing for the engine but keeps
// the planner out, so the two matchers below take the two roads.
class PrefilterAgreesWithEngine : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { SetSystemCodePage(GetParam()); }
  void TearDown() override { SetSystemCodePage(kCodePageGbk); }
};

std::string Render(const RegexMatcher& matcher) {
  std::string out = std::to_string(matcher.MatchCount()) + ":";
  for (int i = 1; i <= matcher.MatchCount(); ++i) {
    int position = 0;
    out += matcher.MatchText(i, &position) + "@" + std::to_string(position) + "|";
  }
  return out + matcher.Replace("<$&>");
}

TEST_P(PrefilterAgreesWithEngine, OnRandomPatternsAndSubjects) {
  const bool utf8 = GetParam() == kCodePageUtf8;
  const std::vector<std::string> prefixItems = {
      "[a-z0-9]", "[-a-zA-Z0-9]{0,6}", ".", "x", "\\.", "[co]{1,2}", "m?", "-", "[\n-\r]", ".{0,3}",
      "[j-l]{0,3}", "s?"};
  const std::vector<std::string> literals = {"com", "cn", "c", "o.m", "k", "Co", "n-", "."};
  const std::vector<std::string> tails = {"", ".cn", "m", ".", "[a-c]", "x?"};
  std::vector<std::string> pieces = {"a", "c", "o", "m", "C", "O", "M", "n", "N", ".", "-",
                                     "\n", "\r", "x", "0", "k", "K", "s", Gbk(u8"中")};
  if (utf8) {
    pieces.back() = "\xE4\xB8\xAD";                 // the same character in UTF-8
    pieces.push_back("\xF0\x9F\x98\x80");           // outside the basic plane
    pieces.push_back("\xE2\x84\xAA");               // KELVIN SIGN
  }
  std::mt19937 random(777);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  for (int round = 0; round < 3000; ++round) {
    std::string pattern;
    for (int n = std::uniform_int_distribution<int>(0, 3)(random); n > 0; --n) pattern += pick(prefixItems);
    pattern += pick(literals) + pick(tails);
    std::string subject;
    for (int n = std::uniform_int_distribution<int>(0, 60)(random); n > 0; --n) subject += pick(pieces);
    const bool caseSensitive = random() % 2 == 0;
    const bool global = random() % 4 != 0;
    SCOPED_TRACE(testing::PrintToString(pattern) + " over " + testing::PrintToString(subject) +
                 (caseSensitive ? " case" : "") + (global ? " global" : ""));

    RegexMatcher shortcut, engineAlone;
    ASSERT_EQ(shortcut.Create(pattern, subject, caseSensitive, false, global),
              engineAlone.Create("(?:" + pattern + ")", subject, caseSensitive, false, global));
    ASSERT_EQ(Render(shortcut), Render(engineAlone));
  }
}

TEST_P(PrefilterAgreesWithEngine, OnTheCheckRunPatterns) {
  const std::vector<std::string> suffixes = {"com", "cn", "fun", "top", "net", "com.cn"};
  const std::vector<std::string> pieces = {"www.", "abc", "-", "COM", "com", ".", "cn", "Cn", "fun", "t",
                                           "op", "NET", "\r\n", "\n", "\r", std::string(30, 'z'),
                                           GetParam() == kCodePageUtf8 ? "\xE4\xB8\xAD" : Gbk(u8"中")};
  std::mt19937 random(4242);
  for (int round = 0; round < 2000; ++round) {
    std::string subject;
    for (int n = std::uniform_int_distribution<int>(0, 40)(random); n > 0; --n) {
      subject += pieces[random() % pieces.size()];
    }
    for (const std::string& suffix : suffixes) {
      std::string escaped = suffix;
      for (std::size_t at = escaped.find('.'); at != std::string::npos; at = escaped.find('.', at + 2)) {
        escaped.insert(at, "\\");
      }
      // The patterns of the first release, and those of whole domains.
      for (const std::string& pattern :
           {"[a-zA-Z0-9][-a-zA-Z0-9]{0,62}." + suffix,
            "(?<![-a-zA-Z0-9])[a-zA-Z0-9][-a-zA-Z0-9]{0,62}\\." + escaped +
                "(?![-a-zA-Z0-9]|\\.[a-zA-Z0-9])"}) {
        ASSERT_TRUE(PlanLiteralSearch(pattern, true).has_value()) << pattern;
        SCOPED_TRACE(testing::PrintToString(subject) + " " + pattern);
        RegexMatcher shortcut, engineAlone;
        shortcut.Create(pattern, subject, false, false, true, false);
        engineAlone.Create("(?:" + pattern + ")", subject, false, false, true, false);
        ASSERT_EQ(Render(shortcut), Render(engineAlone));
      }
    }
  }
}

// Patterns that look behind before their start and ahead after their end,
// as the check run's do: the shortcut searches from start positions the
// core allows and the engine looks around them on its own.
TEST_P(PrefilterAgreesWithEngine, WithLookarounds) {
  const std::vector<std::string> behind = {"", "(?<![-a-z0-9])", "(?<![-a-zA-Z0-9])", "(?<=[.x])",
                                           "(?<!\\.)", "(?<=[]x])"};
  const std::vector<std::string> cores = {"[a-z0-9][-a-z0-9]{0,6}\\.com", "[a-zA-Z0-9]{0,3}\\.cn",
                                          "[-a-z]?.com", "x.?c"};
  const std::vector<std::string> ahead = {"", "(?![-a-zA-Z0-9]|\\.[a-zA-Z0-9])", "(?=\\.)",
                                          "(?![a-z])", "(?=[)]|$)"};
  const std::vector<std::string> pieces = {"a", "c", "o", "m", "C", "O", "M", "n", ".", "-", "x", "\n",
                                           "0", ")", "]", std::string(8, 'z'),
                                           GetParam() == kCodePageUtf8 ? "\xE4\xB9\xA4" : Gbk(u8"乤")};
  std::mt19937 random(1717);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 3000; ++round) {
    const std::string pattern = pick(behind) + pick(cores) + pick(ahead);
    std::string subject;
    for (int n = std::uniform_int_distribution<int>(0, 40)(random); n > 0; --n) subject += pick(pieces);
    const bool caseSensitive = random() % 2 == 0;
    SCOPED_TRACE(testing::PrintToString(pattern) + " over " + testing::PrintToString(subject));
    ASSERT_TRUE(PlanLiteralSearch(pattern, !caseSensitive).has_value());
    RegexMatcher shortcut, engineAlone;
    ASSERT_EQ(shortcut.Create(pattern, subject, caseSensitive, false, true),
              engineAlone.Create("(?:" + pattern + ")", subject, caseSensitive, false, true));
    ASSERT_EQ(Render(shortcut), Render(engineAlone));
  }
}

INSTANTIATE_TEST_SUITE_P(CodePages, PrefilterAgreesWithEngine,
                         testing::Values(kCodePageGbk, kCodePageUtf8));

}  // namespace
}  // namespace quorvel
