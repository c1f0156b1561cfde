#pragma once
// The secrets of an interface (the values of the environment variables its
// ${NAME} stand for) and the one way text that may hold them is shown.
//
// A secret can come back from a service in more than one spelling: as sent,
// percent-encoded (any byte as %XX in upper or lower hex, a blank as "+"),
// or escaped inside a JSON string. Mask covers every spelling, the longest
// match first, and a text leaves it only as a MaskedText, the type every
// place that shows text to the user takes: what was never masked cannot be
// printed by mistake.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// Text that is safe to show: it went through Secrets::Mask, or it is our
// own words (Ours), which hold no secret.
class MaskedText {
 public:
  MaskedText() = default;
  // Words of the program itself: reason tokens, counts, fixed messages.
  static MaskedText Ours(std::string text) { return MaskedText(std::move(text)); }
  const std::string& Str() const { return text_; }
  bool empty() const { return text_.empty(); }
  // The first bytes: a part of a text without a secret holds none either.
  MaskedText Head(std::size_t bytes) const { return MaskedText(text_.substr(0, bytes)); }
  MaskedText& operator+=(const MaskedText& more) {
    text_ += more.text_;
    return *this;
  }
  friend MaskedText operator+(MaskedText a, const MaskedText& b) { return a += b; }
  bool operator==(const MaskedText&) const = default;

 private:
  friend class Secrets;
  explicit MaskedText(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class Secrets {
 public:
  Secrets() = default;
  // Values without names, as an interface built in code holds them.
  Secrets(std::initializer_list<std::string> values);

  // Records NAME's value; an empty value, or one already known, is ignored.
  void Add(std::string_view name, std::string value);
  bool empty() const { return entries_.empty(); }
  // The values, in the order they were added.
  std::vector<std::string> Values() const;

  // tmpl with {domain} written as domain and each ${NAME} this holds written
  // as its value, in one pass from left to right: a value is never read again,
  // so a secret that holds "{domain}" or "${...}" stays as it is. ${NAME} of a
  // name this does not hold stays as written.
  std::string Fill(std::string_view tmpl, std::string_view domain) const;
  // The same for a text without a place for the domain.
  std::string Fill(std::string_view tmpl) const;

  // Whether text holds a secret in any spelling Mask covers.
  bool AnyIn(std::string_view text) const;
  // text with every stretch that spells a secret written "***"; overlapping
  // and adjoining stretches become one. The result holds no secret in any
  // spelling, also where "***" and what surrounds it would form one again.
  MaskedText Mask(std::string_view text) const;

 private:
  struct Entry {
    std::string name;
    std::string value;
    std::vector<std::string> escaped;  // its JSON-escaped spellings other than the value itself
  };
  // The end of the longest spelling of a secret that starts at text[at], or at when none does.
  std::size_t LongestAt(std::string_view text, std::size_t at) const;
  std::string MaskOnce(std::string_view text) const;

  std::vector<Entry> entries_;
};

}  // namespace quorvel
