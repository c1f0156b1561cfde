#include "match/jit_choice.h"

#include <cstddef>

namespace quorvel {
namespace {

bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A recursive-descent walk over the accepted subset. Each part reports
// whether it can match the empty text ("nullable"), which is what decides
// whether an alternation is accepted. The caller only asks about patterns
// the engine compiled, so group nesting is bounded by the engine's own limit.
class Walk {
 public:
  explicit Walk(std::u16string_view pattern) : p_(pattern) {}

  bool Accepts() {
    bool nullable = false;
    return Alternation(&nullable) && i_ == p_.size();
  }

 private:
  bool More() const { return i_ < p_.size(); }
  bool Next(char16_t c) const { return More() && p_[i_] == c; }

  bool Alternation(bool* nullable) {
    int alternatives = 0;
    bool anyNullable = false;
    for (;;) {
      bool one = false;
      if (!Sequence(&one)) return false;
      ++alternatives;
      anyNullable = anyNullable || one;
      if (!Next(u'|')) break;
      ++i_;
    }
    if (alternatives > 1 && anyNullable) return false;
    *nullable = anyNullable;
    return true;
  }

  bool Sequence(bool* nullable) {
    *nullable = true;
    while (More() && p_[i_] != u'|' && p_[i_] != u')') {
      bool atomNullable = false;
      bool assertion = false;
      if (!Atom(&atomNullable, &assertion)) return false;
      bool repeated = false;
      bool optional = false;
      if (!Repetition(&repeated, &optional)) return false;
      if (repeated && assertion) return false;
      if (!atomNullable && !optional) *nullable = false;
    }
    return true;
  }

  bool Atom(bool* nullable, bool* assertion) {
    const char16_t c = p_[i_++];
    switch (c) {
      case u'(': {
        bool lookahead = false;
        if (Next(u'?')) {
          if (i_ + 1 >= p_.size()) return false;
          const char16_t kind = p_[i_ + 1];
          if (kind == u'=' || kind == u'!') {
            lookahead = true;
          } else if (kind != u':') {
            return false;
          }
          i_ += 2;
        } else if (Next(u'*')) {
          return false;
        }
        bool inner = false;
        if (!Alternation(&inner) || !Next(u')')) return false;
        ++i_;
        *nullable = lookahead || inner;
        *assertion = lookahead;
        return true;
      }
      case u'^':
      case u'$':
        *nullable = *assertion = true;
        return true;
      case u'[':
        return Class();
      case u'\\':
        return Escape(false, nullable, assertion);
      case u'*':
      case u'+':
      case u'?':
      case u'{':
        return false;
      default:
        // A character outside the basic plane is one atom of two units.
        if (IsHighSurrogate(c) && More() && IsLowSurrogate(p_[i_])) ++i_;
        return true;
    }
  }

  bool Escape(bool inClass, bool* nullable, bool* assertion) {
    if (!More()) return false;
    const char16_t c = p_[i_++];
    switch (c) {
      case u'b':
      case u'B':
        if (inClass) return false;
        *nullable = *assertion = true;
        return true;
      case u'd': case u'D': case u'w': case u'W': case u's': case u'S':
      case u'n': case u'r': case u't': case u'f': case u'v':
        return true;
      case u'x':
        return Hex(2);
      case u'u':
        return Hex(4);
      default:
        return c < 0x80 && !IsAsciiAlnum(c);
    }
  }

  bool Hex(std::size_t digits) {
    for (std::size_t k = 0; k < digits; ++k) {
      if (!More() || !IsHex(p_[i_])) return false;
      ++i_;
    }
    return true;
  }

  // After the "[": up to and including the closing "]". "[]" takes nothing
  // and "[^]" anything, as the engine is told to read them.
  bool Class() {
    if (Next(u'^')) ++i_;
    while (More()) {
      const char16_t c = p_[i_++];
      if (c == u']') return true;
      if (c == u'\\') {
        bool unused = false;
        if (!Escape(true, &unused, &unused)) return false;
      } else if (c == u'[' && More() && (p_[i_] == u':' || p_[i_] == u'.' || p_[i_] == u'=')) {
        return false;
      }
    }
    return false;
  }

  // An optional greedy repetition after an atom; optional is set when it
  // allows zero times.
  bool Repetition(bool* repeated, bool* optional) {
    if (!More()) return true;
    const char16_t c = p_[i_];
    if (c == u'*' || c == u'?') {
      *optional = true;
      ++i_;
    } else if (c == u'+') {
      ++i_;
    } else if (c == u'{') {
      ++i_;
      std::size_t start = i_;
      bool zero = true;
      while (More() && p_[i_] >= u'0' && p_[i_] <= u'9') zero = zero && p_[i_++] == u'0';
      if (i_ == start) return false;
      if (Next(u',')) {
        ++i_;
        while (More() && p_[i_] >= u'0' && p_[i_] <= u'9') ++i_;
      }
      if (!Next(u'}')) return false;
      ++i_;
      *optional = zero;
    } else {
      return true;
    }
    *repeated = true;
    // Lazy and possessive forms, and a repetition of a repetition.
    return !(More() && (p_[i_] == u'?' || p_[i_] == u'+' || p_[i_] == u'*' || p_[i_] == u'{'));
  }

  std::u16string_view p_;
  std::size_t i_ = 0;
};

}  // namespace

bool SuitsJit(std::u16string_view pattern) { return Walk(pattern).Accepts(); }

}  // namespace quorvel
