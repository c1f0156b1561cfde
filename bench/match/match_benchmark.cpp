// Extracting the candidate domains of each suffix from a pool of a million
// names, as the check run does: Create, then MatchText of every match.
//
//   match_benchmark                       the benchmarks
//   match_benchmark --write-pool=DIR      writes DIR/pool.gbk and DIR/pool.utf8
//                                         (the same pool) for the command-line tools

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/match/domain_pool.h"
#include "match/regex_matcher.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

constexpr int kPoolLines = 1000000;

const Text& Pool() {
  static const Text pool = MakeDomainPool(kPoolLines);
  return pool;
}

void BM_ExtractSuffix(benchmark::State& state) {
  const Text& pool = Pool();
  const char* pattern = kSuffixPatterns[state.range(0)];
  state.SetLabel(pattern + std::strlen(kSuffixPatterns[0]) - 4);
  int count = 0;
  for (auto _ : state) {
    RegexMatcher matcher;
    matcher.Create(pattern, pool, false, false, true, false);
    count = matcher.MatchCount();
    for (int i = 1; i <= count; ++i) {
      Text match = matcher.MatchText(i);
      benchmark::DoNotOptimize(match);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(pool.size()));
  state.counters["matches"] = count;
}
BENCHMARK(BM_ExtractSuffix)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(1.0);

bool WritePool(const std::string& dir) {
  const Text& pool = Pool();
  std::ofstream gbk(dir + "/pool.gbk", std::ios::binary);
  gbk.write(pool.data(), static_cast<std::streamsize>(pool.size()));
  const std::string utf8 = GbkToUtf8(pool);
  std::ofstream out(dir + "/pool.utf8", std::ios::binary);
  out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
  return gbk.good() && out.good();
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  constexpr std::string_view kWritePool = "--write-pool=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, kWritePool.size()) == kWritePool) {
      return quorvel::WritePool(std::string(arg.substr(kWritePool.size()))) ? 0 : 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
