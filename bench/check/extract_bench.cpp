// Extraction and de-duplication without a window, beside the shell
// pipelines a user could run instead (reference.sh: six searches with the
// same boundaries, then awk keeping the first spelling of each domain and
// dropping public suffixes). Prints a markdown table; every pipeline's
// output is compared with ours.
//
// Usage: check_extract_bench [--work DIR] [--grep-up-to N] [sizes...]
//   sizes default to 10000 100000 1000000; grep runs only up to --grep-up-to
//   names (default 100000) because it is far slower.

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/check/bench_util.h"
#include "check/check_run.h"
#include "check/extraction.h"
#include "check/memory_controls.h"
#include "match/regex_matcher.h"
#include "text/encoding.h"

namespace quorvel::bench {
namespace {

struct OurFigures {
  double totalSeconds = 0, extractSeconds = 0;
  long peakKiB = 0;       // peak resident size while the run lasted
  long beforeKiB = 0;     // resident size just before it (pool and window)
  int candidates = 0;
};

MemoryControls WindowWithPool(const std::string& pool) {
  MemoryControls window;
  window.texts[std::string(kPoolBox)] = pool;
  for (const SuffixStage& stage : kSuffixStages) window.ticks[std::string(stage.checkBox)] = 1;
  // Another interface selected: the status stage reads the box and sends nothing.
  window.indexes[std::string(kInterfaceList)] = -1;
  return window;
}

// One whole click in a child process, so its peak memory is its own; the
// child writes the candidate box (as UTF-8, LF line ends) to outFile.
OurFigures MeasureOurs(const std::string& pool, const std::string& outFile) {
  int channel[2];
  if (pipe(channel) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    OurFigures figures;
    {
      MemoryControls window = WindowWithPool(pool);
      RegexMatcher matcher;
      malloc_trim(0);
      ResetPeak();
      figures.beforeKiB = CurrentKiB();
      auto start = std::chrono::steady_clock::now();
      OnStartClicked(window, matcher);
      figures.totalSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      figures.peakKiB = PeakKiB();
      std::string box = GbkToUtf8(window.texts[std::string(kCandidateBox)]);
      std::string lines;
      lines.reserve(box.size());
      for (char c : box) {
        if (c == '\r') continue;
        lines.push_back(c);
        figures.candidates += c == '\n';
      }
      WriteFile(outFile, lines);
    }
    {
      // The extraction on its own, as quorvel-check calls it.
      SuffixTicks ticks;
      ticks.fill(true);
      auto start = std::chrono::steady_clock::now();
      const Text candidates = ExtractCandidates(pool, ticks);
      figures.extractSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    [[maybe_unused]] ssize_t written = write(channel[1], &figures, sizeof figures);
    _exit(0);
  }
  close(channel[1]);
  OurFigures figures;
  if (read(channel[0], &figures, sizeof figures) != sizeof figures) std::abort();
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return figures;
}

std::string Pipeline(const std::string& tool, const std::string& rules, const std::string& poolFile,
                     const std::string& outFile) {
  return std::string("bash '") + QUORVEL_REFERENCE_SCRIPT + "' " + tool + " '" + rules + "' '" + poolFile +
         "' > '" + outFile + "'";
}

std::string Seconds(double s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, s < 10 ? "%.3f s" : "%.1f s", s);
  return buffer;
}

std::string MiB(long kib) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MiB", kib / 1024.0);
  return buffer;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) {
  using namespace quorvel::bench;
  std::string work = "/tmp/quorvel-check-bench";
  long grepUpTo = 100000;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (arg == "--grep-up-to" && i + 1 < argc) {
      grepUpTo = std::atol(argv[++i]);
    } else {
      sizes.push_back(std::atoi(arg.c_str()));
    }
  }
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  if (RunShell("mkdir -p '" + work + "'").exitCode != 0) return 1;

  const std::string rules = work + "/public-suffixes.txt";
  if (RunShell(std::string("bash '") + QUORVEL_REFERENCE_SCRIPT + "' rules '" + rules + "'").exitCode != 0) return 1;
  std::printf("| names | pool | ours: whole click, no queries (extraction alone) | ours: peak memory (x pool) |"
              " rg -P -E gbk + awk | grep -P (UTF-8) + awk | same output |\n");
  std::printf("|---:|---:|---|---|---|---|---|\n");
  bool allSame = true;
  for (int size : sizes) {
    const std::string pool = GeneratePool(size);
    const std::string gbkFile = work + "/pool.gbk.txt", utf8File = work + "/pool.utf8.txt";
    WriteFile(gbkFile, pool);
    WriteFile(utf8File, quorvel::GbkToUtf8(pool));
    RunShell("cat '" + gbkFile + "' '" + utf8File + "' > /dev/null");  // warm the page cache

    OurFigures ours{};
    for (int round = 0; round < (size >= 1000000 ? 1 : 3); ++round) {
      OurFigures once = MeasureOurs(pool, work + "/ours.txt");
      if (round == 0 || once.totalSeconds < ours.totalSeconds) ours = once;
    }
    const std::string expected = ReadFile(work + "/ours.txt");

    Measured rg = RunShell(Pipeline("rg", rules, gbkFile, work + "/rg.txt"));
    const bool rgSame = rg.exitCode == 0 && ReadFile(work + "/rg.txt") == expected;
    std::string grepCell = "skipped";
    bool grepSame = true;
    if (size <= grepUpTo) {
      Measured grep = RunShell(Pipeline("grep", rules, utf8File, work + "/grep.txt"));
      grepSame = grep.exitCode == 0 && ReadFile(work + "/grep.txt") == expected;
      grepCell = Seconds(grep.seconds) + ", " + MiB(grep.peakKiB);
    }
    allSame = allSame && rgSame && grepSame;
    std::printf("| %d | %s | %s (%s) | %s (%.1fx) | %s, %s | %s | %s |\n", size,
                MiB(static_cast<long>(pool.size() / 1024)).c_str(),
                Seconds(ours.totalSeconds).c_str(), Seconds(ours.extractSeconds).c_str(),
                MiB(ours.peakKiB).c_str(),
                ours.peakKiB * 1024.0 / static_cast<double>(pool.size()),
                Seconds(rg.seconds).c_str(), MiB(rg.peakKiB).c_str(), grepCell.c_str(),
                rgSame && grepSame ? "yes" : "NO");
    std::fprintf(stderr, "%d names: %d candidates kept; resident before the run %s\n", size,
                 ours.candidates, MiB(ours.beforeKiB).c_str());
    std::fflush(stdout);
  }
  return allSame ? 0 : 1;
}
