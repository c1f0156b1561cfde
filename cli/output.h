#pragma once
// What quorvel-check writes: the result lines of each format, the candidate
// list of an extract-only run, and a buffered sink for standard output and
// the failed-domains file. Everything written is UTF-8 with LF line ends;
// candidates arrive as code page 936.

#include <cstdio>
#include <string>
#include <string_view>

#include "check/query_engine.h"

namespace quorvel::cli {

enum class OutputFormat { kPlain, kTsv, kJsonl };

// A candidate (code page 936) as UTF-8.
std::string Utf8Domain(std::string_view gbk);

// utf8 as a JSON string literal, quotes included: ", \ and the control
// characters are escaped (\n, \t, ... or \u00XX); everything else, non-ASCII
// included, stays as it is.
std::string JsonString(std::string_view utf8);

// utf8 as one field of a tab-separated line: backslash, tab, CR and LF
// become \\, \t, \r and \n, so a field never splits a line or a row.
std::string TsvField(std::string_view utf8);

// The output line for one candidate, LF-ended, or "" when format leaves it
// out (plain lists the normal domains only).
//   tsv    domain TAB verdict TAB reason
//   jsonl  {"domain":..,"verdict":..,"reason":..,"status":200 or null,"ms":..}
// A verdict taken from the verdict store (--max-age) instead of asked says
// so: tsv adds a fourth field "store", jsonl the key "source":"store"; its
// status is null and its ms 0.
enum class ResultSource { kAsked, kStore };
std::string ResultLine(std::string_view domainGbk, const QueryResult& result, OutputFormat format,
                       ResultSource source = ResultSource::kAsked);

// Collects lines and writes them in big pieces; Flush writes what is
// pending, all of it also when a signal interrupts the write. A write error
// is remembered, not reported at once.
class LineSink {
 public:
  // flushWhenLarge false keeps everything until Flush.
  explicit LineSink(std::FILE* file, bool flushWhenLarge = true)
      : file_(file), flushWhenLarge_(flushWhenLarge) {}
  ~LineSink() { Flush(); }
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  void Add(std::string_view text) {
    pending_.append(text);
    if (flushWhenLarge_ && pending_.size() >= kChunk) Flush();
  }
  bool HasPending() const { return !pending_.empty(); }
  void Flush();
  // False when any write so far failed.
  bool Ok() const { return ok_; }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  std::FILE* file_;
  bool flushWhenLarge_;
  std::string pending_;
  bool ok_ = true;
};

// Writes a candidate text (code page 936, CR LF breaks) to sink as UTF-8
// lines with LF ends, a large piece at a time.
void WriteCandidateText(std::string_view candidateText, LineSink& sink);

}  // namespace quorvel::cli
