#include "match/engine_text.h"

#include "text/encoding.h"

namespace quorvel {
namespace {

// Code pages in which a byte below 0x80 is always that ASCII character and
// is never part of a multibyte sequence started earlier, and a decoder
// never reaches across two ASCII bytes in a row.
bool AsciiCompatible(int codePage) { return codePage == kCodePageGbk || codePage == kCodePageUtf8; }

bool IsAscii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

}  // namespace

std::u16string ToEngineText(std::string_view text) {
  const int codePage = SystemCodePage();
  if (!AsciiCompatible(codePage)) return DecodeToUtf16(text, codePage);

  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsAscii(text[i])) {
      out.push_back(static_cast<char16_t>(text[i]));
      ++i;
      continue;
    }
    // A stretch with multibyte characters ends where two ASCII bytes follow
    // each other: the second of them starts a character whatever came
    // before (a GBK trail byte may be ASCII, a lead byte never is), so
    // decoding the stretch alone gives what decoding the whole text gives.
    std::size_t end = i + 1;
    while (end < text.size() && !(IsAscii(text[end]) && IsAscii(text[end - 1]))) ++end;
    out.append(DecodeToUtf16(text.substr(i, end - i), codePage));
    i = end;
  }
  return out;
}

Text FromEngineText(std::u16string_view units) {
  const int codePage = SystemCodePage();
  if (!AsciiCompatible(codePage)) return EncodeFromUtf16(units, codePage);

  Text out;
  out.reserve(units.size());
  std::size_t i = 0;
  while (i < units.size()) {
    if (units[i] < 0x80) {
      out.push_back(static_cast<char>(units[i]));
      ++i;
      continue;
    }
    // Encoding goes character by character, so any stretch boundary at an
    // ASCII unit is safe.
    std::size_t end = i + 1;
    while (end < units.size() && units[end] >= 0x80) ++end;
    out.append(EncodeFromUtf16(units.substr(i, end - i), codePage));
    i = end;
  }
  return out;
}

}  // namespace quorvel
