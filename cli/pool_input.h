#pragma once
// Reading the pool for a run from files or standard input, and turning it
// into the text the window's pool box would hold for the same paste: code
// page 936 with CR LF line breaks.

#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace quorvel::cli {

enum class InputEncoding { kUtf8, kGbk };

// The pool as the window would hold it, from raw bytes in encoding:
//  - UTF-8: decoded like a paste, so each malformed sequence and each
//    character without a code page 936 form becomes "?"; a byte order mark
//    at the very start is dropped (an editor would not copy it).
//  - GBK: decoded and encoded again, so bytes that are not code page 936
//    become "?" just as they would on the way into a text box.
//  - A NUL byte (which a text never holds) becomes "?".
//  - CR LF, a lone LF and a lone CR each become one CR LF, as a text box
//    has a single kind of line break.
Text PoolText(std::string bytes, InputEncoding encoding);

struct PoolRead {
  // The bytes as read, files joined (each starting on a line of its own),
  // a UTF-8 byte order mark at the start of a file dropped. The extraction
  // reads them as they are; PoolText(bytes, encoding) is the text the
  // window's pool box would hold, and gives the same candidates.
  std::string bytes;
  std::string error;  // "" or one line naming the file and what went wrong
  bool stopped = false;  // a stop was asked for while reading
};

// Reads paths in order ("-" is standard input; no path at all reads standard
// input too) and joins them, starting each file on a line of its own.
// Reading stops at the first file that cannot be opened or read (missing, a
// directory, a read error), with error set; and when stopRequested() turns
// true during a read of standard input that a signal interrupted.
PoolRead ReadPool(const std::vector<std::string>& paths, InputEncoding encoding,
                  bool (*stopRequested)());

}  // namespace quorvel::cli
