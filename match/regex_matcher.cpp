#include "match/regex_matcher.h"

namespace quorvel {

struct RegexMatcher::Engine {};
struct RegexMatcher::Matches {};

RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(const RegexMatcher& other) = default;
RegexMatcher& RegexMatcher::operator=(const RegexMatcher& other) = default;
RegexMatcher::RegexMatcher(RegexMatcher&& other) noexcept = default;
RegexMatcher& RegexMatcher::operator=(RegexMatcher&& other) noexcept = default;

bool RegexMatcher::Create(std::string_view, std::string_view, std::optional<bool>,
                          std::optional<bool>, std::optional<bool>, std::optional<bool>) {
  return false;
}
Text RegexMatcher::GetPattern() const { return {}; }
Text RegexMatcher::Replace(std::optional<std::string_view>) const { return {}; }
int RegexMatcher::MatchCount() const { return 0; }
Text RegexMatcher::MatchText(int, int*) const { return {}; }
Text RegexMatcher::SubMatchText(int, int, int*) const { return {}; }
int RegexMatcher::SubMatchCount() const { return 0; }

}  // namespace quorvel
