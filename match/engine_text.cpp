#include "match/engine_text.h"

#include <cstdint>
#include <cstring>

#include "text/encoding.h"

namespace quorvel {
namespace {

// Code pages in which a byte below 0x80 is always that ASCII character and
// is never part of a multibyte sequence started earlier, and a decoder
// never reaches across two ASCII bytes in a row.
bool AsciiCompatible(int codePage) { return codePage == kCodePageGbk || codePage == kCodePageUtf8; }

bool IsAscii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// Length of the run of ASCII bytes at the start of text.
std::size_t AsciiRun(std::string_view text) {
  std::size_t i = 0;
  // Eight bytes at a time while no high bit is set.
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < text.size() && IsAscii(text[i])) ++i;
  return i;
}

}  // namespace

std::u16string ToEngineText(std::string_view text) {
  const int codePage = SystemCodePage();
  if (!AsciiCompatible(codePage)) return DecodeToUtf16(text, codePage);

  std::u16string out(text.size(), u'\0');  // never more units than bytes
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = AsciiRun(text.substr(i));
    for (std::size_t k = 0; k < run; ++k) out[written + k] = static_cast<unsigned char>(text[i + k]);
    written += run;
    i += run;
    if (i >= text.size()) break;
    // A stretch with multibyte characters ends where two ASCII bytes follow
    // each other: the second of them starts a character whatever came
    // before (a GBK trail byte may be ASCII, a lead byte never is), so
    // decoding the stretch alone gives what decoding the whole text gives.
    std::size_t end = i + 1;
    while (end < text.size() && !(IsAscii(text[end]) && IsAscii(text[end - 1]))) ++end;
    const std::u16string decoded = DecodeToUtf16(text.substr(i, end - i), codePage);
    if (written + decoded.size() > out.size()) out.resize(written + decoded.size());
    out.replace(written, decoded.size(), decoded);
    written += decoded.size();
    i = end;
  }
  out.resize(written);
  return out;
}

Text FromEngineText(std::u16string_view units) {
  const int codePage = SystemCodePage();
  if (!AsciiCompatible(codePage)) return EncodeFromUtf16(units, codePage);

  std::size_t ascii = 0;
  while (ascii < units.size() && units[ascii] < 0x80) ++ascii;
  Text out(ascii, '\0');
  for (std::size_t k = 0; k < ascii; ++k) out[k] = static_cast<char>(units[k]);
  std::size_t i = ascii;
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
