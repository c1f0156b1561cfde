#pragma once
// The talk on standard error while the queries run: a one-line progress bar
// (checked/total, normal, failed, rate, time left) redrawn in place at most
// ten times a second, and the one-line summary at the end.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "check/query_engine.h"

namespace quorvel::cli {

// "1,234,567": counts read better with thousands marked.
std::string Count(std::size_t n);

// "0:42", "12:05", "2:03:09".
std::string ClockText(std::chrono::seconds left);

// The terminal columns of a UTF-8 text: two for an East Asian wide
// character, one for any other.
std::size_t Columns(std::string_view utf8);
// The longest start of utf8 that fits width columns, never cutting a character.
std::string CutToColumns(std::string_view utf8, std::size_t width);

// The bar's text for progress after elapsed, at most width columns, in the
// user's language.
std::string ProgressText(const QueryProgress& progress, std::chrono::milliseconds elapsed,
                         std::size_t width);

class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on file when shown is true; otherwise every call does nothing.
  ProgressBar(std::FILE* file, bool shown);
  ~ProgressBar() { Erase(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool Shown() const { return shown_; }
  // True when a redraw is due (the last was at least 100 ms ago).
  bool Due() const;
  // Redraws the line for progress.
  void Draw(const QueryProgress& progress);
  // Clears the line, so other output starts on an empty one.
  void Erase();

 private:
  std::FILE* file_;
  bool shown_;
  bool drawn_ = false;
  std::size_t width_ = 80;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
};

}  // namespace quorvel::cli
