#pragma once
// Conversion between multibyte code pages and UTF-16, numbered as on the
// desktop: 0 is the system's multibyte code page (a setting, 936 by default),
// 936 is GBK, 65001 is UTF-8. Nothing here fails: bytes that do not decode
// become U+FFFD, characters that the target lacks become "?".

#include "text/text.h"

namespace quorvel {

inline constexpr int kCodePageSystem = 0;
inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageUtf8 = 65001;

// The code page that 0 stands for; 936 unless changed.
int SystemCodePage();
void SetSystemCodePage(int codePage);

// Decodes text from codePage (default UTF-8) into UTF-16 code units, low
// byte first, followed by one zero unit. The empty text gives the empty set.
ByteSet TextToWide(std::string_view text, std::optional<int> codePage = std::nullopt);
// Encodes the UTF-16 units up to the first zero unit (or the end; an odd last
// byte is ignored) into codePage (default 0, the system code page).
Text WideToText(const ByteSet& wide, std::optional<int> codePage = std::nullopt);
// UTF-8 bytes to the same characters in code page 936.
Text Utf8ToGbk(std::string_view utf8);

// Conveniences for code that works in UTF-16 or UTF-8 directly (the matcher,
// the window, literals written in UTF-8 source files).
std::u16string DecodeToUtf16(std::string_view text, int codePage);
Text EncodeFromUtf16(std::u16string_view units, int codePage);
// A UTF-8 literal as code page 936 text, for the program's own constants:
// Gbk(u8"域名正常") is the 8-byte code page 936 form.
Text Gbk(std::string_view utf8);
Text Gbk(std::u8string_view utf8);
// Code page 936 text as UTF-8, for standard error and the window.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace quorvel
