#pragma once
// The text of a big edit box as the check run reads it: code page 936 bytes
// with CR LF line breaks, and where each line starts. A box with a million
// lines keeps them in about the bytes of its text plus four bytes a line,
// reads back with one copy and takes an appended line in constant time;
// the view (edit_box.h) decodes only the lines it shows.
//
// Line breaks are kept one way, as an edit box has only one kind: CR LF, a
// lone CR and a lone LF each become CR LF when they come in. Other bytes are
// kept as they come, so what went in comes back byte for byte.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace quorvel {

// The most bytes a store holds: offsets are kept in 32 bits, half the index
// of a million-line box. A text that would grow past it is a fatal
// out-of-memory error, as any allocation that cannot be met.
inline constexpr std::size_t kLineStoreMaxBytes = 0xFFFFFFF0u;

class LineStore {
 public:
  // maxBytes below kLineStoreMaxBytes lets a test reach the limit without
  // gigabytes of text.
  explicit LineStore(std::size_t maxBytes = kLineStoreMaxBytes) : maxBytes_(maxBytes) { Clear(); }

  // The whole content, CR LF line breaks.
  const Text& Bytes() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }

  // Lines are numbered from 0; the empty text and a text ending in a line
  // break have an empty last line, so there is always at least one.
  int LineCount() const { return static_cast<int>(starts_.size()); }
  std::size_t LineStart(int line) const { return starts_[static_cast<std::size_t>(line)]; }
  // Where the line's content ends: before its CR LF, or at the very end.
  std::size_t LineEnd(int line) const {
    return line + 1 < LineCount() ? starts_[static_cast<std::size_t>(line) + 1] - 2 : bytes_.size();
  }
  std::string_view Line(int line) const {
    return std::string_view(bytes_).substr(LineStart(line), LineEnd(line) - LineStart(line));
  }
  // The line holding offset (a line break belongs to the line it ends).
  int LineOf(std::size_t offset) const;

  // Empties the store and gives back its memory.
  void Clear();
  // Replaces the whole content.
  void Assign(std::string_view text);
  // Whether the last line break came in as a CR alone, for a text assigned
  // from elsewhere that kept that note (see Append).
  void MarkEndsInLoneCr(bool loneCr) { endsInLoneCr_ = loneCr; }
  // Adds text at the end. A CR that ended the last appended text and an LF
  // that opens this one make a single line break, as long as nothing else
  // changed the text in between.
  void Append(std::string_view text);
  // Replaces the bytes from..to (offsets on character boundaries, never
  // inside a CR LF; clipped to the text) with text; returns the length the
  // inserted text has in the store.
  std::size_t Replace(std::size_t from, std::size_t to, std::string_view text);

 private:
  // Appends text to out with its line breaks made CR LF; the start of every
  // line it begins (offset in out plus base) goes to starts. base bytes
  // before out and tail bytes after it stay in the store; together with out
  // they must fit maxBytes_, or the store gives up as out of memory.
  void AppendNormalised(std::string_view text, Text& out, std::size_t base, std::size_t tail,
                        std::vector<std::uint32_t>& starts) const;

  std::size_t maxBytes_;
  Text bytes_;
  std::vector<std::uint32_t> starts_;  // offset of each line's first byte
  bool endsInLoneCr_ = false;
};

}  // namespace quorvel
