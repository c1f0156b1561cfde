#include "match/jit_choice.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "match/engine_text.h"
#include "match/regex_matcher.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

std::vector<Text> AllMatches(const RegexMatcher& matcher) {
  std::vector<Text> out;
  for (int i = 1; i <= matcher.MatchCount(); ++i) out.push_back(matcher.MatchText(i));
  return out;
}

// Patterns the JIT of the engine we build against gets wrong, each with
// the answer of the interpreter (global, case-sensitive, not multiline).
TEST(JitChoiceTest, PatternsTheJitGetsWrong) {
  struct Case {
    std::string pattern, subject;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // An alternative that can match nothing, before a repeat and the
      // character the other alternative takes.
      {"(1|)b*1", "1", {"1"}},
      {"(?:1|)b*1", "1", {"1"}},
      {"(?:1|)b*?1", "1", {"1"}},
      {"(?:1|\\b)b*1", "1", {"1"}},
      {"(?:1|^)b*1", "1", {"1"}},
      {"(?:1|c{0})b*1", "1", {"1"}},
      {"(?:1|(?:))b*1", "1", {"1"}},
      {"(?:1|)(?:2|)b*1", "1", {"1"}},
      // A repeated backreference to a group that took no part matches the
      // empty text, so it cannot stop the match.
      {"(a)?\\1+x", "x", {"x"}},
      {"(a)?\\1+?x", "x", {"x"}},
      {"(a)?(?=\\1+?)x", "x", {"x"}},
      {"\\1+?()", "a", {"", ""}},
      // ... and a negative lookahead of one always fails.
      {"(a)?(?!\\1+?)x", "x", {}},
      {"(a)?(?!\\1+)x", "x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " over " + c.subject);
    EXPECT_FALSE(SuitsJit(ToEngineText(c.pattern)));
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Create(c.pattern, c.subject, true, false, true));
    EXPECT_EQ(AllMatches(matcher), std::vector<Text>(c.want.begin(), c.want.end()));
  }
}

TEST(JitChoiceTest, Subset) {
  struct Case {
    std::string pattern;
    bool want;
  };
  const Case cases[] = {
      {"[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.com", true},
      {"[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.com.cn", true},
      {"", true},
      {"x*", true},
      {"cat|dog", true},
      {"(a|b)+c", true},
      {"(?:a|bc?)*", true},
      {"a(?=b)|c(?!d)", true},
      {"^\\w+\\s\\W\\b\\B$", true},
      {"[^]x[]|[\\]a-z\\d]", true},
      {"\\x41\\u0042\\.\\$\\-{2,}", true},
      {Gbk(u8"中+文{1,3}"), true},
      // An alternative that can match the empty text, including through
      // an assertion or a repeat that allows zero times.
      {"a|", false},
      {"|a", false},
      {"(|)", false},
      {"a||b", false},
      {"(?:a|(?:))", false},
      {"(?:a|\\b)", false},
      {"(?:a|b?)", false},
      {"(?:a|b{0,2})", false},
      {"(?:a|(?=b))", false},
      {"(?:a|b(?:c|d)*)", true},
      // Lazy and possessive repeats.
      {"a*?", false},
      {"a+?", false},
      {"a??", false},
      {"a{1,2}?", false},
      {"a*+", false},
      // Backreferences and every other escaped digit.
      {"(a)\\1", false},
      {"\\0", false},
      // Everything outside the subset.
      {"(?i)a", false},
      {"(?<=a)b", false},
      {"(?>a)", false},
      {"(?<n>a)", false},
      {"(*UTF)a", false},
      {"\\p{L}", false},
      {"\\Qa\\E", false},
      {"\\ca", false},
      {"\\x4", false},
      {"a{", false},
      {"a{,2}", false},
      {"{1}", false},
      {"[[:alpha:]]", false},
      {"[\\b]", false},
      {"(?=a)*", false},
      {"\\b+", false},
      {"(a", false},
      {"a)", false},
      {"[a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(SuitsJit(ToEngineText(c.pattern)), c.want);
  }
}

const char kMiddle[] = "\xE4\xB8\xAD";  // a CJK character, in UTF-8

// Random patterns and subjects over a small alphabet, so that repeats,
// alternatives and backreferences keep meeting the same few characters.
class RandomPatterns {
 public:
  explicit RandomPatterns(std::uint32_t seed) : random_(seed) {}

  std::string Pattern() {
    groups_ = 0;
    return Alternation(3);
  }

  std::string Subject() {
    static const char* const kPieces[] = {"a", "b", "1", "A", "\n", " ", kMiddle, "k", "K"};
    std::string out;
    for (int n = Below(8); n > 0; --n) out += kPieces[Below(std::size(kPieces))];
    return out;
  }

  int Below(std::size_t n) { return static_cast<int>(random_() % n); }

 private:
  std::string Alternation(int depth) {
    std::string out = Sequence(depth);
    while (Below(3) == 0) out += "|" + Sequence(depth);
    return out;
  }

  std::string Sequence(int depth) {
    static const char* const kRepeats[] = {"", "", "", "?", "*", "+", "{0,2}", "{1,2}", "{2}", "{2,}",
                                           "??", "*?", "+?", "{0,2}?", "{1,3}?"};
    std::string out;
    for (int n = Below(4); n > 0; --n) {
      bool assertion = false;
      std::string atom = Atom(depth, &assertion);
      if (!assertion) atom += kRepeats[Below(std::size(kRepeats))];
      out += atom;
    }
    return out;
  }

  std::string Atom(int depth, bool* assertion) {
    static const char* const kLiterals[] = {"a", "b", "1", "a", "b", "k", kMiddle, "."};
    static const char* const kClasses[] = {"[ab]", "[^a]", "\\d", "\\w", "\\s", "[a1]", "[^]", "[]", "[a-z]"};
    static const char* const kAssertions[] = {"^", "$", "\\b", "\\B"};
    switch (Below(depth > 0 ? 16 : 10)) {
      case 0: case 1: case 2: case 3:
        return kLiterals[Below(std::size(kLiterals))];
      case 4: case 5:
        return kClasses[Below(std::size(kClasses))];
      case 6:
        *assertion = true;
        return kAssertions[Below(std::size(kAssertions))];
      case 7: case 8:
        // Also a group still to come, or one inside which the reference
        // stands.
        return "\\" + std::to_string(1 + Below(groups_ + 1));
      case 9:
        return "b";
      case 10: case 11: case 12:
        ++groups_;
        return "(" + Alternation(depth - 1) + ")";
      case 13:
        return "(?:" + Alternation(depth - 1) + ")";
      case 14:
        *assertion = true;
        return "(?=" + Alternation(depth - 1) + ")";
      default:
        *assertion = true;
        return "(?!" + Alternation(depth - 1) + ")";
    }
  }

  std::mt19937 random_;
  int groups_ = 0;
};

using CodePtr = std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>;
using DataPtr = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// The pattern compiled as RegexMatcher compiles it; null when refused.
CodePtr Compile(std::u16string_view pattern, bool caseSensitive, bool multiline) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);
  std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS |
                          PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY;
  if (!caseSensitive) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX;
  int error = 0;
  PCRE2_SIZE offset = 0;
  return CodePtr(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                               &error, &offset, context.get()),
                 pcre2_code_free);
}

// One search from start: the result code and the offset pairs it set.
std::vector<PCRE2_SIZE> Search(const pcre2_code* code, std::u16string_view subject, std::size_t start,
                               bool jit, pcre2_match_data* data) {
  const auto units = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int rc = jit ? pcre2_jit_match(code, units, subject.size(), start, 0, data, nullptr)
               : pcre2_match(code, units, subject.size(), start, PCRE2_NO_JIT, data, nullptr);
  std::vector<PCRE2_SIZE> out{static_cast<PCRE2_SIZE>(rc)};
  const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
  for (int k = 0; k < 2 * rc; ++k) out.push_back(vector[k]);
  return out;
}

// Every match of a global search by the interpreter alone, each as the
// texts of the whole match and of every group; false when it gave up.
bool InterpreterMatches(const pcre2_code* code, std::u16string_view subject,
                        std::vector<std::vector<Text>>* matches) {
  DataPtr data(pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
  std::uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  for (std::size_t start = 0; start <= subject.size();) {
    std::vector<PCRE2_SIZE> found = Search(code, subject, start, false, data.get());
    const int rc = static_cast<int>(found[0]);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return false;
    std::vector<Text> texts;
    for (std::uint32_t g = 0; g <= groups; ++g) {
      const bool set = static_cast<int>(g) < rc && found[1 + 2 * g] != PCRE2_UNSET;
      texts.push_back(set ? FromEngineText(subject.substr(found[1 + 2 * g], found[2 + 2 * g] - found[1 + 2 * g]))
                          : Text());
    }
    matches->push_back(texts);
    start = found[2] > found[1] ? found[2] : found[1] + 1;
  }
  return true;
}

// The claim behind SuitsJit, checked on random patterns: where it admits the
// JIT, the JIT finds what the interpreter finds from every start position;
// and RegexMatcher, whichever way it searches, gives the interpreter's
// matches and groups for every pattern.
TEST(JitChoiceTest, RandomPatternsAgreeWithTheInterpreter) {
  constexpr int kPatterns = 4000;
  constexpr int kSubjects = 6;
  RandomPatterns random(20240611);
  int compiled = 0;
  int admitted = 0;
  int jitDisagreementsRefused = 0;
  for (int n = 0; n < kPatterns; ++n) {
    const Text pattern = Gbk(random.Pattern());
    const bool caseSensitive = random.Below(2) == 0;
    const bool multiline = random.Below(2) == 0;
    const std::u16string pattern16 = ToEngineText(pattern);
    CodePtr code = Compile(pattern16, caseSensitive, multiline);
    if (!code) continue;
    ++compiled;
    std::uint32_t groups = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
    const bool suits = SuitsJit(pattern16);
    admitted += suits;
    CodePtr jitCode(pcre2_code_copy(code.get()), pcre2_code_free);
    ASSERT_EQ(pcre2_jit_compile(jitCode.get(), PCRE2_JIT_COMPLETE), 0);
    DataPtr data(pcre2_match_data_create_from_pattern(code.get(), nullptr), pcre2_match_data_free);
    bool disagreed = false;
    for (int s = 0; s < kSubjects; ++s) {
      const Text subject = Gbk(random.Subject());
      const std::u16string subject16 = ToEngineText(subject);
      SCOPED_TRACE(testing::PrintToString(pattern) + " over " + testing::PrintToString(subject) +
                   (caseSensitive ? "" : " ignoring case") + (multiline ? " multiline" : ""));
      for (std::size_t start = 0; start <= subject16.size() && !disagreed; ++start) {
        std::vector<PCRE2_SIZE> interpreted = Search(code.get(), subject16, start, false, data.get());
        std::vector<PCRE2_SIZE> compiledRun = Search(jitCode.get(), subject16, start, true, data.get());
        if (interpreted == compiledRun) continue;
        // Running out of stack or steps is no wrong answer (RegexMatcher
        // goes on in the interpreter when the JIT runs out of stack).
        auto gaveUp = [](const std::vector<PCRE2_SIZE>& run) {
          const int rc = static_cast<int>(run[0]);
          return rc < 0 && rc != PCRE2_ERROR_NOMATCH;
        };
        if (gaveUp(interpreted) || gaveUp(compiledRun)) continue;
        disagreed = true;
        EXPECT_FALSE(suits) << "from " << start;
      }

      std::vector<std::vector<Text>> want;
      const bool searched = InterpreterMatches(code.get(), subject16, &want);
      RegexMatcher matcher;
      ASSERT_EQ(matcher.Create(pattern, subject, caseSensitive, multiline, true), searched);
      if (!searched) {
        // The engine gave up at its backtracking limit: no matches at all.
        EXPECT_EQ(matcher.MatchCount(), 0);
        continue;
      }
      std::vector<std::vector<Text>> got;
      for (int m = 1; m <= matcher.MatchCount(); ++m) {
        got.push_back({matcher.MatchText(m)});
        for (std::uint32_t g = 1; g <= groups; ++g) {
          got.back().push_back(matcher.SubMatchText(m, static_cast<int>(g)));
        }
      }
      ASSERT_EQ(got, want);
    }
    jitDisagreementsRefused += disagreed;
  }
  // The walk must leave the JIT a real share of the patterns to be worth
  // having, and the generator must make patterns the rule is about.
  EXPECT_GT(admitted, compiled / 4);
  EXPECT_GT(compiled - admitted, compiled / 4);
  RecordProperty("compiled", compiled);
  RecordProperty("admitted", admitted);
  RecordProperty("jit_disagreements_refused", jitDisagreementsRefused);
}

}  // namespace
}  // namespace quorvel
