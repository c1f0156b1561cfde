// Code-page conversion on Windows, through the system's own tables
// (MultiByteToWideChar and WideCharToMultiByte) and no ICU.
//
// Bytes that do not decode must come out the same as on every other system:
// each becomes one U+FFFD, and a byte that cannot continue a character (a
// space after a lead byte, say) starts the next one instead of being
// swallowed with the broken lead. The system functions differ from release
// to release (and Wine from Windows) in exactly that, so code pages 936 and
// 65001 are walked here byte by byte: for 936 the system is asked only for
// the characters of well-formed pairs, once, into a table.
#include "text/encoding.h"

#include <windows.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// ---- UTF-8 ------------------------------------------------------------------

// Each maximal part of a broken sequence becomes one U+FFFD: a sequence cut
// short is one, a byte that can never start or continue one (C0, C1, F5 to
// FF, an overlong or surrogate second byte) is one on its own.
std::u16string DecodeUtf8(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      units.push_back(lead);
      ++i;
      continue;
    }
    int trail = 0;
    char32_t code = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2, code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3, code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      units.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool whole = true;
    for (int k = 0; k < trail; ++k, ++j) {
      const unsigned char next = j < size ? bytes[j] : 0;
      const bool fits = j < size && (k == 0 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF);
      if (!fits) {
        whole = false;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    if (!whole) {
      units.push_back(kReplacement);
      i = j;  // the bytes that fitted go with the lead; the misfit starts anew
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
    i = j;
  }
  return units;
}

// A lone surrogate becomes U+FFFD, which UTF-8 can carry.
Text EncodeUtf8(std::u16string_view units) {
  Text out;
  out.reserve(units.size() * 3);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t code = units[i];
    if (IsHighSurrogate(units[i]) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i])) {
      code = kReplacement;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

// ---- Code page 936 ------------------------------------------------------------

// Both directions of the double-byte part, filled once from the system's
// table; 0 marks a pair or a character the code page lacks.
struct Table936 {
  std::array<char16_t, 0x10000> decode{};  // index: lead << 8 | trail
  std::array<std::uint16_t, 0x10000> encode{};  // index: UTF-16 unit; value: lead << 8 | trail
};

const Table936& Get936() {
  static const std::unique_ptr<Table936> table = [] {
    auto made = std::make_unique<Table936>();
    std::string pairs;
    std::vector<std::uint16_t> where;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (!IsTrail936(static_cast<unsigned char>(trail))) continue;
        pairs.push_back(static_cast<char>(lead));
        pairs.push_back(static_cast<char>(trail));
        where.push_back(static_cast<std::uint16_t>(lead << 8 | trail));
      }
    }
    // One call for the whole table; should any pair not give exactly one
    // character, each is asked on its own.
    std::vector<wchar_t> all(where.size() + 1);
    const int got = MultiByteToWideChar(kCodePageGbk, MB_ERR_INVALID_CHARS, pairs.data(),
                                        static_cast<int>(pairs.size()), all.data(),
                                        static_cast<int>(all.size()));
    for (std::size_t k = 0; k < where.size(); ++k) {
      wchar_t unit[2] = {0, 0};
      if (got == static_cast<int>(where.size())) {
        unit[0] = all[k];
      } else if (MultiByteToWideChar(kCodePageGbk, MB_ERR_INVALID_CHARS, pairs.data() + 2 * k, 2, unit,
                                     2) != 1) {
        continue;
      }
      made->decode[where[k]] = static_cast<char16_t>(unit[0]);
    }
    for (std::size_t k = 0; k < where.size(); ++k) {
      const char16_t unit = made->decode[where[k]];
      if (unit >= 0x80 && made->encode[unit] == 0) made->encode[unit] = where[k];
    }
    return made;
  }();
  return *table;
}

std::u16string Decode936(std::string_view text) {
  const Table936& table = Get936();
  std::u16string units;
  units.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // The text layer's walk decides where each character starts.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = bytes[i];
    if (byte < 0x80) {
      units.push_back(byte);
    } else if (byte == 0x80) {
      units.push_back(u'\u20AC');  // the two single bytes above ASCII
    } else if (byte == 0xFF) {
      units.push_back(u'\uF8F5');
    } else if (CharBytes936(text, i) == 2) {
      const char16_t unit = table.decode[byte << 8 | bytes[i + 1]];
      units.push_back(unit != 0 ? unit : kReplacement);
      ++i;
    } else {
      units.push_back(kReplacement);  // a lead without a trail: the next byte starts anew
    }
  }
  return units;
}

Text Encode936(std::u16string_view units) {
  const Table936& table = Get936();
  Text out;
  out.reserve(units.size() * 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit == u'\u20AC') {
      out.push_back('\x80');
    } else if (unit == u'\uF8F5') {
      out.push_back('\xFF');
    } else if (const std::uint16_t pair = table.encode[unit]; pair != 0) {
      out.push_back(static_cast<char>(pair >> 8));
      out.push_back(static_cast<char>(pair & 0xFF));
    } else {
      // A character beyond the code page; a surrogate pair is one character.
      if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) ++i;
      out.push_back('?');
    }
  }
  return out;
}

// ---- Other code pages: the system's functions as they are ----------------------

std::u16string DecodeOther(std::string_view text, int codePage) {
  std::u16string units;
  if (IsValidCodePage(static_cast<UINT>(codePage)) == 0) return units;
  const int size = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(static_cast<UINT>(codePage), 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return units;
  units.resize(static_cast<std::size_t>(needed));
  const int got = MultiByteToWideChar(static_cast<UINT>(codePage), 0, text.data(), size,
                                      reinterpret_cast<wchar_t*>(units.data()), needed);
  units.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return units;
}

Text EncodeOther(std::u16string_view units, int codePage) {
  Text out;
  if (IsValidCodePage(static_cast<UINT>(codePage)) == 0) return out;
  const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
  const int size = static_cast<int>(units.size());
  // No "best fit": a character the code page lacks is "?", never a look-alike.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  const int needed =
      WideCharToMultiByte(static_cast<UINT>(codePage), flags, wide, size, nullptr, 0, "?", nullptr);
  if (needed <= 0) return out;
  out.resize(static_cast<std::size_t>(needed));
  const int got = WideCharToMultiByte(static_cast<UINT>(codePage), flags, wide, size, out.data(), needed,
                                      "?", nullptr);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

int Resolve(int codePage) { return codePage == kCodePageSystem ? SystemCodePage() : codePage; }

}  // namespace

std::u16string DecodeToUtf16(std::string_view text, int codePage) {
  if (text.empty()) return {};
  switch (codePage = Resolve(codePage)) {
    case kCodePageUtf8: return DecodeUtf8(text);
    case kCodePageGbk: return Decode936(text);
    default: return DecodeOther(text, codePage);
  }
}

Text EncodeFromUtf16(std::u16string_view units, int codePage) {
  if (units.empty()) return {};
  switch (codePage = Resolve(codePage)) {
    case kCodePageUtf8: return EncodeUtf8(units);
    case kCodePageGbk: return Encode936(units);
    default: return EncodeOther(units, codePage);
  }
}

Text Utf8ToGbk(std::string_view utf8) {
  // The UTF-16 side would end at the first zero unit, and only a NUL byte
  // decodes to one, so the input ends at the first NUL.
  if (const void* nul = std::memchr(utf8.data(), 0, utf8.size())) {
    utf8 = utf8.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - utf8.data()));
  }
  return Encode936(DecodeUtf8(utf8));
}

}  // namespace quorvel
