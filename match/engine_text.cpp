#include "match/engine_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>

#include "text/encoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {
namespace {

// Code pages in which a byte below 0x80 is always that ASCII character and
// is never part of a multibyte sequence started earlier, and a decoder
// never reaches across two ASCII bytes in a row.
bool AsciiCompatible(int codePage) { return codePage == kCodePageGbk || codePage == kCodePageUtf8; }

bool IsAscii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// Appends the leading ASCII bytes of text to out, widened, and returns how
// many there were.
std::size_t WidenAscii(std::string_view text, std::u16string* out) {
  char16_t buffer[1024];
  std::size_t filled = 0;
  std::size_t i = 0;
  for (;;) {
    if (filled + 16 > std::size(buffer)) {
      out->append(buffer, filled);
      filled = 0;
    }
#if defined(__SSE2__)
    if (i + 16 <= text.size()) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      if (_mm_movemask_epi8(bytes) == 0) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + filled), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + filled + 8), _mm_unpackhi_epi8(bytes, zero));
        filled += 16;
        i += 16;
        continue;
      }
    }
#endif
    // Byte by byte up to the next high byte (at most 16 of them here).
    const std::size_t stop = std::min(text.size(), i + 16);
    while (i < stop && IsAscii(text[i])) buffer[filled++] = static_cast<unsigned char>(text[i++]);
    if (i < stop || i == text.size()) break;
  }
  out->append(buffer, filled);
  return i;
}

bool HasSurrogates(std::u16string_view units) {
  bool any = false;
  for (char16_t unit : units) any |= (unit & 0xF800) == 0xD800;
  return any;
}

}  // namespace

std::u16string ToEngineText(std::string_view text, bool* surrogates) {
  const int codePage = SystemCodePage();
  if (surrogates) *surrogates = false;
  if (!AsciiCompatible(codePage)) {
    std::u16string out = DecodeToUtf16(text, codePage);
    if (surrogates) *surrogates = HasSurrogates(out);
    return out;
  }

  std::u16string out;
  out.reserve(text.size());  // never more units than bytes
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = WidenAscii(text.substr(i), &out);
    i += run;
    if (i >= text.size()) break;
    // A stretch with multibyte characters ends where two ASCII bytes follow
    // each other: the second of them starts a character whatever came
    // before (a GBK trail byte may be ASCII, a lead byte never is), so
    // decoding the stretch alone gives what decoding the whole text gives.
    std::size_t end = i + 1;
    while (end < text.size() && !(IsAscii(text[end]) && IsAscii(text[end - 1]))) ++end;
    const std::u16string decoded = DecodeToUtf16(text.substr(i, end - i), codePage);
    if (surrogates && !*surrogates) *surrogates = HasSurrogates(decoded);
    out.append(decoded);
    i = end;
  }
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
