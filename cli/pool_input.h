#pragma once
// Reading the pool for a run from files or standard input. The bytes are
// kept as they come: the extraction reads UTF-8 or code page 936 directly
// and gives the candidates the window's pool box would give for the same
// paste (where each malformed sequence or character without a code page
// 936 form becomes "?", a NUL too, and every line break CR LF).

#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace quorvel::cli {

enum class InputEncoding { kUtf8, kGbk };

struct PoolRead {
  // The bytes as read, files joined (each starting on a line of its own),
  // a UTF-8 byte order mark at the start of a file dropped (an editor
  // would not copy it).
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
