#pragma once
// Bytes as hexadecimal pairs ("B0 A1"), for trace lines of tests whose texts
// hold double-byte characters and control bytes.

#include <string>
#include <string_view>

#include "text/text.h"

namespace quorvel {

inline std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string Hex(const ByteSet& bytes) {
  return Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quorvel
