/*
 * Formats the state of a running batch of queries as one terminal line and redraws it in place.
 * Draw takes a progress snapshot, measures the time since the bar was constructed and lets
 * ProgressText lay out the bar and figures by terminal columns rather than bytes, so translated
 * text still fits. Due only reports whether enough time has passed; Draw does not check it, which
 * leaves the throttling to the caller. Draw and Erase share drawn_, which records whether a line
 * is on screen.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

#include "check/messages.h"
#include "platform/platform.h"

namespace quorvel::cli {
namespace {

// The bytes of the UTF-8 character at i (1 for a stray byte).
std::size_t CharacterLength(std::string_view utf8, std::size_t i) {
  const unsigned char lead = static_cast<unsigned char>(utf8[i]);
  std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A character cut off at the end of the text counts only the bytes that are there, so callers
  // never step past the end.
  return std::min(length, utf8.size() - i);
}

// Whether a terminal gives the character two columns: the East Asian wide
// and full-width blocks (CJK, Hangul, the full-width forms).
bool Wide(std::string_view character) {
  // One- and two-byte characters end at U+07FF, below the first wide block.
  if (character.size() < 3) return false;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(character[k]); };
  // The lead byte's payload bits go on top, then six bits from each following byte: E4 B8 AD gives
  // 0x4E2D, which is wide.
  char32_t code = character.size() == 3 ? (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu)
                                        : (b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
  return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
         (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
         (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
         (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
}

}  // namespace


std::string Count(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: 1234567 gets one with 6 left
    // and one with 3 left. The i > 0 test keeps 123 from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string ClockText(std::chrono::seconds left) {
  const long long total = std::max<long long>(0, left.count());
  char buffer[32];
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
  }
  return buffer;
}

std::size_t Columns(std::string_view utf8) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = CharacterLength(utf8, i);
    columns += Wide(utf8.substr(i, length)) ? 2 : 1;
    i += length;
  }
  return columns;
}

std::string CutToColumns(std::string_view utf8, std::size_t width) {
  std::size_t columns = 0, i = 0;
  while (i < utf8.size()) {
    const std::size_t length = CharacterLength(utf8, i);
    const std::size_t add = Wide(utf8.substr(i, length)) ? 2 : 1;
    // A wide character that would straddle the limit is left out whole, so three of them cut to
    // width 5 give 4 columns.
    if (columns + add > width) break;
    columns += add;
    i += length;
  }
  return std::string(utf8.substr(0, i));
}

std::string ProgressText(const QueryProgress& progress, std::chrono::milliseconds elapsed,
                         std::size_t width) {
  const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
  const double rate = seconds > 0 ? static_cast<double>(progress.done) / seconds : 0.0;
  std::string left = "--:--";
  // The estimate uses the average rate of the whole run: 50 of 200 done in 10 s is 5.0/s, leaving
  // 0:30. The second test keeps the unsigned subtraction from wrapping.
  if (rate > 0 && progress.total >= progress.done) {
    left = ClockText(std::chrono::seconds(
        static_cast<long long>(static_cast<double>(progress.total - progress.done) / rate)));
  }
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.1f/s", rate);
  std::string tail = Fill(Tr(" {1}/{2}  normal {3}  failed {4}  {5}  {6} left"),
                          {Count(progress.done), Count(progress.total), Count(progress.normal),
                           Count(progress.failed), rateText, left});
  if (progress.pacePerSecond > 0) {
    // The pace parallel "auto" has found of late.
    char pace[32];
    std::snprintf(pace, sizeof pace, "%.0f/s", progress.pacePerSecond);
    tail += Fill(Tr("  pace {1}"), {pace});
  }
  const std::size_t tailColumns = Columns(tail);
  // The bar takes what the numbers leave, between 10 and 30 columns.
  std::string line;
  // 12 is the shortest bar, 10, plus its brackets; with less room the bar is dropped.
  if (width >= tailColumns + 12) {
    const std::size_t barWidth = std::min<std::size_t>(30, width - tailColumns - 2);
    const std::size_t filled =
        progress.total == 0 ? barWidth : barWidth * std::min(progress.done, progress.total) / progress.total;
    line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
  }
  line += tail;
  // On a narrow terminal the figures alone can be too long, and a wrapped line could not be
  // redrawn with a carriage return.
  return CutToColumns(line, width);
}

ProgressBar::ProgressBar(std::FILE* file, bool shown) : file_(file), shown_(shown) {
  // A column count of 0 leaves the default of 80.
  if (const std::size_t columns = shown_ ? platform::TerminalColumns(file_) : 0; columns > 0) {
    width_ = columns;
  }
  // The last column stays free: writing into it makes some terminals wrap.
  width_ = std::max<std::size_t>(width_, 20) - 1;
}

bool ProgressBar::Due() const {
  return shown_ && Clock::now() - lastDraw_ >= std::chrono::milliseconds(100);
}

void ProgressBar::Draw(const QueryProgress& progress) {
  if (!shown_) return;
  lastDraw_ = Clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(lastDraw_ - start_);
  const std::string text = ProgressText(progress, elapsed, width_);
  // Clearing to the end of the line removes what a longer previous text left behind.
  std::fprintf(file_, "\r%s\033[K", text.c_str());
  std::fflush(file_);
  drawn_ = true;
}

void ProgressBar::Erase() {
  // Without the drawn_ test, a second call, such as the destructor's, could wipe other output
  // written on that line since.
  if (!shown_ || !drawn_) return;
  std::fputs("\r\033[K", file_);
  std::fflush(file_);
  drawn_ = false;
}

}  // namespace quorvel::cli
