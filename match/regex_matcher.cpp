#include "match/regex_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "match/engine_text.h"
#include "match/jit_choice.h"
#include "match/literal_plan.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

using CodePtr = std::shared_ptr<pcre2_code>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

PCRE2_SPTR Units(std::u16string_view text) {
  return reinterpret_cast<PCRE2_SPTR>(text.data());
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// PCRE2 in UTF mode must not see a lone surrogate (we switch its per-call
// check off, which would otherwise rescan the whole subject on every call of
// a global search). Decoding GBK never makes one, but another system code
// page might; such a unit becomes U+FFFD.
void ReplaceLoneSurrogates(std::u16string* text) {
  for (std::size_t i = 0; i < text->size(); ++i) {
    char16_t unit = (*text)[i];
    if (IsHighSurrogate(unit) && i + 1 < text->size() && IsLowSurrogate((*text)[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      (*text)[i] = u'\uFFFD';
    }
  }
}

}  // namespace

namespace match_detail {

// What the engine object carries: the options and the pattern as written,
// and the compiled form (null when the pattern was refused).
struct Engine {
  Text pattern;
  bool ignoreCase = false;
  bool multiline = false;
  bool global = false;
  CodePtr code;
  bool jit = false;
  std::shared_ptr<pcre2_jit_stack> jitStack;
  std::uint32_t groupCount = 0;
  // Set for simple patterns; see literal_plan.h.
  std::optional<LiteralPlan> plan;
};

// The match collection: for each match, (1 + groupCount) pairs of UTF-16
// offsets into the subject, kUnset for a group that took no part. Texts are
// made from these only when asked for.
struct Matches {
  std::uint32_t groupCount = 0;
  std::vector<std::uint32_t> offsets;

  std::size_t Stride() const { return 2 * (groupCount + 1); }
  int Count() const { return static_cast<int>(offsets.size() / Stride()); }
  const std::uint32_t* Match(int index) const { return offsets.data() + Stride() * index; }
};

}  // namespace match_detail

namespace {

using match_detail::Engine;
using match_detail::Matches;

// One search from start; the result as pcre2_match gives it.
int SearchOnce(const Engine& engine, pcre2_match_context* context, std::u16string_view subject,
               std::size_t start, pcre2_match_data* data) {
  if (engine.jit) {
    int rc = pcre2_jit_match(engine.code.get(), Units(subject), subject.size(), start, 0, data,
                             context);
    if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
    // The compiled matcher ran out of stack; the interpreter keeps its
    // backtracking state on the heap and may still succeed.
  }
  return pcre2_match(engine.code.get(), Units(subject), subject.size(), start,
                     PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data, context);
}

void Record(pcre2_match_data* data, int rc, Matches* matches) {
  const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
  for (std::size_t pair = 0; pair <= matches->groupCount; ++pair) {
    bool set = pair < static_cast<std::size_t>(rc) && vector[2 * pair] != PCRE2_UNSET;
    matches->offsets.push_back(set ? static_cast<std::uint32_t>(vector[2 * pair]) : kUnset);
    matches->offsets.push_back(set ? static_cast<std::uint32_t>(vector[2 * pair + 1]) : kUnset);
  }
}

// Every match from the start of subject, each search going on where the
// last match ended. False when the engine gave up (a resource limit).
bool CollectPlain(const Engine& engine, pcre2_match_context* context, std::u16string_view subject,
                  pcre2_match_data* data, Matches* matches) {
  const std::size_t length = subject.size();
  std::size_t start = 0;
  while (start <= length) {
    int rc = SearchOnce(engine, context, subject, start, data);
    if (rc == PCRE2_ERROR_NOMATCH) return true;
    if (rc < 0) return false;
    Record(data, rc, matches);
    if (!engine.global) return true;
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
    std::size_t end = vector[1];
    if (end <= vector[0]) {
      // An empty match: move on by one character so the loop ends and the
      // same empty match is not found again.
      end = vector[0] + 1;
      if (end < length && IsHighSurrogate(subject[end - 1]) && IsLowSurrogate(subject[end])) ++end;
    }
    start = end;
  }
  return true;
}

// The same matches as CollectPlain for a pattern with a literal plan: a
// match starting at s holds the literal at s + prefixMin to s + prefixMax,
// so for the first occurrence q of the literal the leftmost match, if it
// starts before q - prefixMin at all, starts no earlier than q - prefixMax
// (nor before a line feed the prefix cannot cross). The engine searches
// just those start positions; its offset limit keeps it from wandering on.
bool CollectWithPlan(const Engine& engine, const LiteralPlan& plan, pcre2_match_context* context,
                     std::u16string_view subject, pcre2_match_data* data, Matches* matches) {
  std::size_t lower = 0;  // no match starts before this
  for (;;) {
    const std::size_t found = FindLiteral(plan, subject, lower + plan.prefixMin);
    if (found == std::u16string_view::npos) return true;
    const std::size_t limit = found - plan.prefixMin;
    std::size_t first = found > lower + plan.prefixMax ? found - plan.prefixMax : lower;
    if (!plan.prefixTakesLineFeed) {
      for (std::size_t k = found; k > first; --k) {
        if (subject[k - 1] == u'\n') {
          first = k;
          break;
        }
      }
    }
    if (plan.hasHeadSet && found >= first + plan.tailUnits) {
      for (std::size_t k = found - plan.tailUnits; k > first; --k) {
        if (!plan.InHeadSet(subject[k - 1])) {
          first = k;
          break;
        }
      }
    }
    if (first <= limit) {
      pcre2_set_offset_limit(context, limit);
      int rc = SearchOnce(engine, context, subject, first, data);
      if (rc >= 0) {
        Record(data, rc, matches);
        if (!engine.global) return true;
        // The literal makes every match non-empty.
        lower = pcre2_get_ovector_pointer(data)[1];
        continue;
      }
      if (rc != PCRE2_ERROR_NOMATCH) return false;
    }
    lower = limit + 1;
  }
}

}  // namespace

RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(const RegexMatcher& other) = default;
RegexMatcher& RegexMatcher::operator=(const RegexMatcher& other) = default;
RegexMatcher::RegexMatcher(RegexMatcher&& other) noexcept = default;
RegexMatcher& RegexMatcher::operator=(RegexMatcher&& other) noexcept = default;

bool RegexMatcher::Create(std::string_view pattern, std::string_view subject,
                          std::optional<bool> caseSensitive, std::optional<bool> multiline,
                          std::optional<bool> global, std::optional<bool> quoteEscape) {
  engine_.reset();
  matches_.reset();
  subjectText_.reset();

  auto engine = std::make_shared<Engine>();
  engine->ignoreCase = !caseSensitive.value_or(false);
  engine->multiline = multiline.value_or(true);
  engine->global = global.value_or(true);
  if (quoteEscape.value_or(false)) {
    static const Text kQuoteMark = Gbk(u8"#引号");
    engine->pattern = ReplaceText(pattern, kQuoteMark, "\"", 1, std::nullopt, true);
  } else {
    engine->pattern = Text(pattern);
  }
  engine_ = engine;

  // Let go of the old subject before the new one is built: with a big pool
  // the two together would double the peak.
  std::u16string().swap(subject_);
  bool surrogates = false;
  subject_ = ToEngineText(subject, &surrogates);
  if (surrogates) ReplaceLoneSurrogates(&subject_);

  std::shared_ptr<pcre2_compile_context> compileContext(pcre2_compile_context_create(nullptr),
                                                        pcre2_compile_context_free);
  if (!compileContext) return false;
  // Only a line feed ends a line: "." takes a carriage return, and "^"/"$"
  // in multiline mode break at line feeds alone.
  pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_LF);
  // "\q" for an unknown letter means the letter itself, as in the dialect.
  pcre2_set_compile_extra_options(compileContext.get(), PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);

  std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS |
                          PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY;
  if (engine->ignoreCase) options |= PCRE2_CASELESS;
  engine->plan = PlanLiteralSearch(engine->pattern, engine->ignoreCase);
  if (engine->plan) options |= PCRE2_USE_OFFSET_LIMIT;
  if (engine->multiline) options |= PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX;

  std::u16string pattern16 = ToEngineText(engine->pattern);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  engine->code = CodePtr(pcre2_compile(Units(pattern16), pattern16.size(), options, &errorCode,
                                       &errorOffset, compileContext.get()),
                         pcre2_code_free);
  if (!engine->code) return false;
  pcre2_pattern_info(engine->code.get(), PCRE2_INFO_CAPTURECOUNT, &engine->groupCount);

  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
      pcre2_match_context_create(nullptr), pcre2_match_context_free);
  MatchDataPtr data(pcre2_match_data_create_from_pattern(engine->code.get(), nullptr),
                    pcre2_match_data_free);
  if (!context || !data) return false;
  // The compiled matcher only for the patterns it is known to get right
  // (see jit_choice.h); the interpreter for the rest.
  engine->jit = SuitsJit(pattern16) && pcre2_jit_compile(engine->code.get(), PCRE2_JIT_COMPLETE) == 0;
  if (engine->jit) {
    engine->jitStack.reset(pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr),
                           pcre2_jit_stack_free);
    if (engine->jitStack) pcre2_jit_stack_assign(context.get(), nullptr, engine->jitStack.get());
  }

  auto matches = std::make_shared<Matches>();
  matches->groupCount = engine->groupCount;
  bool searched = engine->plan
                      ? CollectWithPlan(*engine, *engine->plan, context.get(), subject_, data.get(),
                                        matches.get())
                      : CollectPlain(*engine, context.get(), subject_, data.get(), matches.get());
  if (!searched) return false;
  matches_ = std::move(matches);
  return true;
}

Text RegexMatcher::GetPattern() const { return engine_ ? engine_->pattern : Text(); }

Text RegexMatcher::Replace(std::optional<std::string_view> replacement) const {
  if (!engine_ || !engine_->code || !matches_) return {};
  const std::u16string with = ToEngineText(replacement.value_or(std::string_view()));
  const std::u16string_view subject = subject_;
  const std::uint32_t groupCount = matches_->groupCount;

  std::u16string out;
  out.reserve(subject.size());
  std::size_t copied = 0;
  for (int m = 0; m < matches_->Count(); ++m) {
    const std::uint32_t* match = matches_->Match(m);
    out.append(subject.substr(copied, match[0] - copied));
    auto group = [&](std::uint32_t n) {
      if (match[2 * n] != kUnset) out.append(subject.substr(match[2 * n], match[2 * n + 1] - match[2 * n]));
    };
    for (std::size_t i = 0; i < with.size(); ++i) {
      char16_t c = with[i];
      if (c != u'$' || i + 1 >= with.size()) {
        out.push_back(c);
        continue;
      }
      char16_t next = with[i + 1];
      auto digit = [](char16_t d) { return d >= u'0' && d <= u'9' ? static_cast<int>(d - u'0') : -1; };
      if (next == u'$') {
        out.push_back(u'$');
        ++i;
      } else if (next == u'&') {
        group(0);
        ++i;
      } else if (next == u'`') {
        out.append(subject.substr(0, match[0]));
        ++i;
      } else if (next == u'\'') {
        if (match[1] < subject.size()) out.append(subject.substr(match[1]));
        ++i;
      } else if (int first = digit(next); first >= 0) {
        // Two digits name a group when that group exists; otherwise one
        // digit does and the second is literal; "$0" and "$" before an
        // absent group stay as written.
        int second = i + 2 < with.size() ? digit(with[i + 2]) : -1;
        int both = second >= 0 ? first * 10 + second : -1;
        if (both >= 1 && static_cast<std::uint32_t>(both) <= groupCount) {
          group(both);
          i += 2;
        } else if (first >= 1 && static_cast<std::uint32_t>(first) <= groupCount) {
          group(first);
          i += 1;
        } else {
          out.push_back(c);
        }
      } else {
        out.push_back(c);
      }
    }
    copied = match[1];
  }
  out.append(subject.substr(copied));
  return FromEngineText(out);
}

int RegexMatcher::MatchCount() const { return matches_ ? matches_->Count() : 0; }

Text RegexMatcher::MatchText(int index, int* startPosition) const {
  return Piece(index, 0, startPosition);
}

Text RegexMatcher::SubMatchText(int matchIndex, int groupIndex, int* startPosition) const {
  if (groupIndex < 1) {
    if (startPosition) *startPosition = -2;
    return {};
  }
  return Piece(matchIndex, groupIndex, startPosition);
}

// Group 0 is the whole match.
Text RegexMatcher::Piece(int matchIndex, int groupIndex, int* startPosition) const {
  if (!matches_ || matchIndex < 1 || matchIndex > matches_->Count() ||
      static_cast<std::uint32_t>(groupIndex) > matches_->groupCount) {
    if (startPosition) *startPosition = -2;
    return {};
  }
  const std::uint32_t* match = matches_->Match(matchIndex - 1);
  // Callers mostly walk the matches in order, and by then the subject has
  // long left the cache: fetch the text of a match a little ahead.
  constexpr int kAhead = 8;
  if (matchIndex + kAhead <= matches_->Count()) {
    __builtin_prefetch(subject_.data() + matches_->Match(matchIndex - 1 + kAhead)[0]);
  }
  Text found;
  if (match[2 * groupIndex] != kUnset) {
    found = FromEngineText(std::u16string_view(subject_).substr(
        match[2 * groupIndex], match[2 * groupIndex + 1] - match[2 * groupIndex]));
  }
  if (startPosition) *startPosition = StartPosition(found, match[0]);
  return found;
}

int RegexMatcher::SubMatchCount() const {
  return matches_ && matches_->Count() > 0 ? static_cast<int>(matches_->groupCount) : 0;
}

int RegexMatcher::StartPosition(std::string_view found, std::size_t characterOffset) const {
  // The engine reports characters and the caller wants bytes, so look for
  // the text itself, starting one byte before the character offset: a
  // double-byte character before the match pushes the byte offset past the
  // character offset, never below it.
  int start = static_cast<int>(std::min<std::size_t>(characterOffset, std::numeric_limits<int>::max()));
  int position = FindText(SubjectText(), found, start, engine_ && engine_->ignoreCase);
  return position < 0 ? -2 : position - 1;
}

const Text& RegexMatcher::SubjectText() const {
  if (!subjectText_) subjectText_ = FromEngineText(subject_);
  return *subjectText_;
}

}  // namespace quorvel
