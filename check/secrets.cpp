#include "check/secrets.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

constexpr std::string_view kPlaceholder = "{domain}";
constexpr std::string_view kMask = "***";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The end of the longest stretch from text[at] that spells value byte by
// byte, each byte as itself or as "%" and two hex digits (either case), a
// blank also as "+"; npos when none does. A "%" in the value may stand as
// itself or as "%25", so more than one place can be reached: all are kept.
std::size_t LongestSpelling(std::string_view text, std::size_t at, std::string_view value) {
  if (value.empty() || at >= text.size()) return std::string_view::npos;
  const char first = text[at];
  if (first != value[0] && first != '%' && !(first == '+' && value[0] == ' ')) return std::string_view::npos;
  std::vector<std::size_t> now{at}, next;
  for (const char want : value) {
    next.clear();
    for (const std::size_t j : now) {
      if (j >= text.size()) continue;
      if (text[j] == want) next.push_back(j + 1);
      if (want == ' ' && text[j] == '+') next.push_back(j + 1);
      if (text[j] == '%' && j + 2 < text.size()) {
        const int high = HexValue(text[j + 1]), low = HexValue(text[j + 2]);
        if (high >= 0 && low >= 0 && (high << 4 | low) == static_cast<unsigned char>(want)) next.push_back(j + 3);
      }
    }
    if (next.empty()) return std::string_view::npos;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    now.swap(next);
  }
  return now.back();
}

// The spellings of value inside a JSON string other than value itself:
// escaped as a JSON writer does, with "/" also as "\/", and with every
// non-ASCII character as \uXXXX.
std::vector<std::string> JsonSpellings(const std::string& value) {
  std::vector<std::string> spellings;
  auto add = [&](std::string spelling) {
    if (spelling != value && std::find(spellings.begin(), spellings.end(), spelling) == spellings.end()) {
      spellings.push_back(std::move(spelling));
    }
  };
  for (const bool ascii : {false, true}) {
    std::string dumped = nlohmann::json(value).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
    dumped = dumped.substr(1, dumped.size() - 2);
    std::string slashed;
    for (const char c : dumped) {
      if (c == '/') slashed += '\\';
      slashed += c;
    }
    add(std::move(dumped));
    add(std::move(slashed));
  }
  return spellings;
}

}  // namespace

Secrets::Secrets(std::initializer_list<std::string> values) {
  for (const std::string& value : values) Add("", value);
}

void Secrets::Add(std::string_view name, std::string value) {
  if (value.empty()) return;
  const bool known = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.value == value; });
  if (known) {
    // The same value under a second name: the name must still be found.
    if (!name.empty()) entries_.push_back({std::string(name), value, {}});
    return;
  }
  Entry entry{std::string(name), value, JsonSpellings(value)};
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Secrets::Values() const {
  std::vector<std::string> values;
  for (const Entry& e : entries_) {
    if (std::find(values.begin(), values.end(), e.value) == values.end()) values.push_back(e.value);
  }
  return values;
}

std::string Secrets::Fill(std::string_view tmpl, std::string_view domain) const {
  std::string out;
  out.reserve(tmpl.size() + domain.size());
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl.compare(i, kPlaceholder.size(), kPlaceholder) == 0) {
      out.append(domain);
      i += kPlaceholder.size();
      continue;
    }
    if (tmpl.compare(i, 2, "${") == 0) {
      const std::size_t close = tmpl.find('}', i + 2);
      if (close != std::string_view::npos) {
        const std::string_view name = tmpl.substr(i + 2, close - i - 2);
        const auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
        if (!name.empty() && entry != entries_.end()) {
          out.append(entry->value);
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(tmpl[i++]);
  }
  return out;
}

std::string Secrets::Fill(std::string_view tmpl) const {
  // The placeholder stays where it stands: split around each one.
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = tmpl.find(kPlaceholder); at != std::string_view::npos; at = tmpl.find(kPlaceholder, from)) {
    out += Fill(tmpl.substr(from, at - from), "");
    out += kPlaceholder;
    from = at + kPlaceholder.size();
  }
  out += Fill(tmpl.substr(from), "");
  return out;
}

std::size_t Secrets::LongestAt(std::string_view text, std::size_t at) const {
  std::size_t end = at;
  for (const Entry& e : entries_) {
    const std::size_t spelled = LongestSpelling(text, at, e.value);
    if (spelled != std::string_view::npos) end = std::max(end, spelled);
    for (const std::string& escaped : e.escaped) {
      if (text.compare(at, escaped.size(), escaped) == 0) end = std::max(end, at + escaped.size());
    }
  }
  return end;
}

bool Secrets::AnyIn(std::string_view text) const {
  if (entries_.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (LongestAt(text, i) > i) return true;
  }
  return false;
}

std::string Secrets::MaskOnce(std::string_view text) const {
  // Every stretch any spelling covers, then each run of covered bytes as one mask.
  std::vector<bool> covered(text.size(), false);
  std::size_t reach = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    reach = std::max(reach, LongestAt(text, i));
    if (i < reach) covered[i] = true;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!covered[i]) {
      out.push_back(text[i]);
    } else if (i == 0 || !covered[i - 1]) {
      out += kMask;
    }
  }
  return out;
}

MaskedText Secrets::Mask(std::string_view text) const {
  if (entries_.empty()) return MaskedText(std::string(text));
  // A mask and the bytes beside it can spell a secret again ("a***" in
  // "aa***"): mask until nothing changes. Each round that changes the text
  // covers a secret of more than a mask's length, so few rounds are needed;
  // a text that still changes after them is not shown at all.
  std::string shown(text);
  for (int round = 0; round < 8; ++round) {
    std::string next = MaskOnce(shown);
    if (next == shown) return MaskedText(std::move(shown));
    shown = std::move(next);
  }
  return MaskedText(std::string(kMask));
}

}  // namespace quorvel
