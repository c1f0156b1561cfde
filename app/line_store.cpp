#include "app/line_store.h"

#include <algorithm>

#include "text/fatal.h"

namespace quorvel {
namespace {

// The length text takes once its line breaks are CR LF.
std::size_t NormalisedSize(std::string_view text) {
  std::size_t size = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++size;
    } else if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      } else {
        ++size;
      }
    }
  }
  return size;
}

}  // namespace

int LineStore::LineOf(std::size_t offset) const {
  // The last line whose start is at or before offset.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<int>(after - starts_.begin()) - 1;
}

void LineStore::Clear() {
  Text().swap(bytes_);
  std::vector<std::uint32_t>{0}.swap(starts_);
  endsInLoneCr_ = false;
}

void LineStore::AppendNormalised(std::string_view text, Text& out, std::size_t base, std::size_t tail,
                                 std::vector<std::uint32_t>& starts) const {
  // Every byte a line break at worst, each becoming two; only near the limit
  // is the exact length worth a walk over the text.
  const std::size_t kept = base + out.size() + tail;
  if (kept + text.size() * 2 > maxBytes_) {
    const std::size_t total = kept + NormalisedSize(text);
    if (total > maxBytes_) FatalOutOfMemory(total);
  }
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    out.append(text.substr(from, i - from));
    out.append("\r\n");
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    from = i + 1;
    starts.push_back(static_cast<std::uint32_t>(base + out.size()));
  }
  out.append(text.substr(from));
}

void LineStore::Assign(std::string_view text) {
  Clear();
  bytes_.reserve(text.size());
  starts_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  AppendNormalised(text, bytes_, 0, 0, starts_);
  endsInLoneCr_ = !text.empty() && text.back() == '\r';
}

void LineStore::Append(std::string_view text) {
  if (text.empty()) return;
  if (endsInLoneCr_ && text.front() == '\n') text.remove_prefix(1);
  // Straight onto bytes_, so the offsets it notes are the store's own.
  AppendNormalised(text, bytes_, 0, 0, starts_);
  endsInLoneCr_ = !text.empty() && text.back() == '\r';
}

std::size_t LineStore::Replace(std::size_t from, std::size_t to, std::string_view text) {
  to = std::min(to, bytes_.size());
  from = std::min(from, to);
  if (from == 0 && to == bytes_.size()) {
    // Everything replaced (a paste over Ctrl+A, or into an empty box): built
    // in place, without a second buffer of the new text's size.
    Assign(text);
    endsInLoneCr_ = false;
    return bytes_.size();
  }
  Text inserted;
  std::vector<std::uint32_t> newStarts;
  // The untouched tail stays behind the new text and moves with it.
  AppendNormalised(text, inserted, from, bytes_.size() - to, newStarts);
  const int firstLine = LineOf(from);
  const int lastLine = LineOf(to);
  bytes_.replace(from, to - from, inserted);
  const std::int64_t delta = static_cast<std::int64_t>(inserted.size()) - static_cast<std::int64_t>(to - from);
  // Lines after the replaced part move by delta; the breaks inside it are
  // those of the new text.
  auto first = starts_.begin() + firstLine + 1;
  auto last = starts_.begin() + lastLine + 1;
  for (auto it = last; it != starts_.end(); ++it) *it = static_cast<std::uint32_t>(*it + delta);
  first = starts_.erase(first, last);
  starts_.insert(first, newStarts.begin(), newStarts.end());
  endsInLoneCr_ = false;
  return inserted.size();
}

}  // namespace quorvel
