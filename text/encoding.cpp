#include "text/encoding.h"

#include <atomic>
#include <string>

// The parts of code-page conversion that are the same on every system; the
// conversions themselves are in encoding_icu.cpp and encoding_windows.cpp.

namespace quorvel {
namespace {

std::atomic<int> systemCodePage{kCodePageGbk};

}  // namespace

int SystemCodePage() { return systemCodePage.load(std::memory_order_relaxed); }
void SetSystemCodePage(int codePage) {
  systemCodePage.store(codePage == kCodePageSystem ? kCodePageGbk : codePage,
                       std::memory_order_relaxed);
}

ByteSet TextToWide(std::string_view text, std::optional<int> codePage) {
  ByteSet wide;
  const std::u16string units = DecodeToUtf16(text, codePage.value_or(kCodePageUtf8));
  // Nothing decoded (empty text, or a code page we do not know): no terminator either.
  if (units.empty()) return wide;
  wide.resize((units.size() + 1) * 2);  // the zero unit that ends every result
  for (std::size_t i = 0; i < units.size(); ++i) {
    wide[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    wide[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return wide;
}

Text WideToText(const ByteSet& wide, std::optional<int> codePage) {
  std::u16string units;
  units.reserve(wide.size() / 2);
  for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(wide[i] | (wide[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  Text out = EncodeFromUtf16(units, codePage.value_or(kCodePageSystem));
  const std::size_t nul = out.find('\0');
  if (nul != Text::npos) out.resize(nul);
  return out;
}

Text Gbk(std::string_view utf8) { return Utf8ToGbk(utf8); }
Text Gbk(std::u8string_view utf8) {
  return Utf8ToGbk(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

std::string GbkToUtf8(std::string_view gbk) {
  return EncodeFromUtf16(DecodeToUtf16(gbk, kCodePageGbk), kCodePageUtf8);
}

}  // namespace quorvel
