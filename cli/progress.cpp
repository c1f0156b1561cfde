#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

namespace quorvel::cli {

std::string Count(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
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

std::string ProgressText(const QueryProgress& progress, std::chrono::milliseconds elapsed,
                         std::size_t width) {
  const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
  const double rate = seconds > 0 ? static_cast<double>(progress.done) / seconds : 0.0;
  std::string left = "--:--";
  if (rate > 0 && progress.total >= progress.done) {
    left = ClockText(std::chrono::seconds(
        static_cast<long long>(static_cast<double>(progress.total - progress.done) / rate)));
  }
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.1f/s", rate);
  const std::string tail = " " + Count(progress.done) + "/" + Count(progress.total) + "  normal " +
                           Count(progress.normal) + "  failed " + Count(progress.failed) + "  " +
                           rateText + "  " + left + " left";
  // The bar takes what the numbers leave, between 10 and 30 columns.
  std::string line;
  if (width >= tail.size() + 12) {
    const std::size_t barWidth = std::min<std::size_t>(30, width - tail.size() - 2);
    const std::size_t filled =
        progress.total == 0 ? barWidth : barWidth * std::min(progress.done, progress.total) / progress.total;
    line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
  }
  line += tail;
  if (line.size() > width) line.resize(width);
  return line;
}

ProgressBar::ProgressBar(std::FILE* file, bool shown) : file_(file), shown_(shown) {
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
  std::fprintf(file_, "\r%s\033[K", text.c_str());
  std::fflush(file_);
  drawn_ = true;
}

void ProgressBar::Erase() {
  if (!shown_ || !drawn_) return;
  std::fputs("\r\033[K", file_);
  std::fflush(file_);
  drawn_ = false;
}

}  // namespace quorvel::cli
