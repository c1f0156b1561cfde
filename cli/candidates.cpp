/*
 * Turns suffix names into ticks and a pool into its candidates. The ticks come first, since both
 * ways of extracting need them. A query run takes the candidates as one text and then splits it
 * into views, while an extract-only run streams them to a sink and keeps no list.
 */
#include "cli/candidates.h"

#include "check/candidate_scan.h"
#include "check/lines.h"
#include "check/memory_controls.h"
#include "match/regex_matcher.h"
#include "platform/platform.h"

namespace quorvel::cli {
namespace {

// Drops the leading dot, which each stage's suffix must have: ".com.cn" gives "com.cn".
std::string_view SuffixName(const SuffixStage& stage) { return stage.suffix.substr(1); }

// The C library keeps big freed buffers for reuse; after a million-name
// extraction that would keep the pool and the engine's copies of it around
// for the whole query stage.
void ReturnFreedMemory() {
  platform::ReturnFreedMemory();
}

PoolEncoding PoolEncodingOf(InputEncoding encoding) {
  return encoding == InputEncoding::kGbk ? PoolEncoding::kCp936 : PoolEncoding::kUtf8;
}

}  // namespace

std::optional<SuffixTicks> TicksForSuffixes(const std::vector<std::string>& names, std::string* bad) {
  SuffixTicks ticks{};
  for (const std::string& name : names) {
    std::string_view wanted = name;
    // Only one dot is taken off, so "..com" stays unknown, as does a lone ".".
    if (!wanted.empty() && wanted.front() == '.') wanted.remove_prefix(1);
    bool known = false;
    for (std::size_t i = 0; i < kSuffixCount; ++i) {
      if (SuffixName(kSuffixStages[i]) == wanted) {
        ticks[i] = true;
        known = true;
      }
    }
    if (!known) {
      // The name is handed back as it was given, with its dot, for the message.
      if (bad != nullptr) *bad = name;
      return std::nullopt;
    }
  }
  return ticks;
}

std::string SuffixNames() {
  std::string names;
  for (const SuffixStage& stage : kSuffixStages) {
    if (!names.empty()) names += ", ";
    names += SuffixName(stage);
  }
  return names;
}

Text CandidateText(std::string pool, InputEncoding encoding, const SuffixTicks& ticks) {
  Text candidates = ExtractCandidates(pool, ticks, PoolEncodingOf(encoding));
  // Assigning a new string lets go of the buffer, which clear() would keep. It has to happen after
  // the extraction and before ReturnFreedMemory.
  pool = std::string();
  ReturnFreedMemory();
  return candidates;
}

std::size_t WriteCandidates(std::string_view pool, InputEncoding encoding, const SuffixTicks& ticks,
                            LineSink& sink) {
  // Candidates are ASCII, the same bytes in either encoding.
  std::size_t count = 0;
  // Kept outside the callback so its buffer is reused for each candidate.
  std::string line;
  ForEachCandidate(pool, PoolEncodingOf(encoding), ticks, [&](std::string_view candidate) {
    line.assign(candidate).push_back('\n');
    sink.Add(line);
    ++count;
  });
  return count;
}

// The views point into candidateText, which must outlive them unchanged.
std::vector<std::string_view> CandidateLines(std::string_view candidateText) {
  std::vector<std::string_view> lines;
  ForEachLine(candidateText, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

}  // namespace quorvel::cli
